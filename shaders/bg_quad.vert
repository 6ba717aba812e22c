#version 330 core
// Full-target quad of the background programs: the unit quad corner (0..1) spans clip space;
// frag_uv runs from (0, 0) at the lower left to (1, 1) at the upper right.

in vec2 position;
out vec2 frag_uv;

void main() {
    gl_Position = vec4(2.0 * position.x - 1.0, 2.0 * position.y - 1.0, 0.0, 1.0);
    frag_uv = position;
}
