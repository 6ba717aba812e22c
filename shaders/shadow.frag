#version 330 core
// shadow_shader, fragment stage: the post-projection depth in every channel; the R32F shadow
// map keeps the first.
in vec2 projZW;
out vec4 fragColor;
void main() {
    float depth = projZW.x / projZW.y;
    fragColor = vec4(depth, depth, depth, depth);
}
