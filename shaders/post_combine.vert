#version 330 core
// combine_shader, vertex stage: the unit quad stretched over the letterbox rectangle, given in
// window-relative units with the origin at the window's top-left (clip y = +1 is the top).
layout(std140) uniform vs_combine_params {
    vec4 rect;  // x, y, width, height
};
in vec2 position;
out vec2 vTexCoord0;
void main() {
    float x = rect.x + position.x * rect.z;
    float y = rect.y + position.y * rect.w;
    gl_Position = vec4(2.0 * x - 1.0, -(2.0 * y - 1.0), 0.0, 1.0);
    vTexCoord0 = position;
}
