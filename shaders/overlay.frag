#version 330 core
// image_grad_shader, fragment stage: the image times a tint that runs half a cosine period
// down the image between color_a and color_b, moved by phase.

layout(std140) uniform fs_image_grad_params {
    vec4 color_a;
    vec4 color_b;
    float phase;  // radians
    float reserved0;
    float reserved1;
    float reserved2;
};

uniform sampler2D tex;

in vec2 uv;
out vec4 frag_color;

void main() {
    float t = 0.5 + 0.5 * cos(3.14159 * uv.y + phase);
    vec4 tint = color_a + (color_b - color_a) * t;
    frag_color = texture(tex, uv) * tint;
}
