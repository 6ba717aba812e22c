#version 330 core
// gradient_shader: a two-colour cosine gradient along dir, moved by phase.

layout(std140) uniform fs_gradient_params {
    vec4 color0;
    vec4 color1;
    vec2 dir;
    float phase;  // radians
    float reserved;
};

in vec2 frag_uv;
out vec4 frag_color;

void main() {
    vec2 grad_pos = frag_uv;
    float s = 0.5 + 0.5 * cos(3.14159 * dot(grad_pos, dir) + phase);
    frag_color = color0 * (1.0 - s) + color1 * s;
}
