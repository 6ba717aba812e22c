#version 330 core
// shape_shader, fragment stage: the instance's colour, unchanged.

in vec4 color;
out vec4 frag_color;

void main() {
    frag_color = color;
}
