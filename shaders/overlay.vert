#version 330 core
// image_grad_shader, vertex stage: places, scales and turns the unit quad. pos and scale are in
// units of half the target's width; y is multiplied by aspect, and the y flip puts image row 0
// (uv.y = 0) at the top and makes positive angles turn clockwise on screen.

layout(std140) uniform vs_image_params {
    vec2 pos;
    vec2 scale;
    float angle;   // radians
    float aspect;  // target width / height
    vec2 reserved;
};

in vec2 position;
out vec2 uv;

void main() {
    vec2 q = position * 2.0 - 1.0;
    float c = cos(angle);
    float s = sin(angle);
    vec2 p = pos + (scale.x * q.x) * vec2(c, s) + (scale.y * q.y) * vec2(-s, c);
    gl_Position = vec4(p.x, -(aspect * p.y), 0.0, 1.0);
    uv = position;
}
