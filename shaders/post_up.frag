#version 330 core
// up_shader: the dual-filter upsample, weight 1 on the four axis taps two half-pixels away and
// 2 on the four diagonal taps, divided by 12.
layout(std140) uniform fs_up_params {
    vec2 HalfPixel;  // 0.5 / source size in pixels
    vec2 unused;
};
uniform sampler2D tex0;
in vec2 vTexCoord0;
out vec4 fragColor;

// The source is a render target (row 0 at the bottom): p is top-left based, so read 1 - p.y.
vec3 S(vec2 p) { return texture(tex0, vec2(p.x, 1.0 - p.y)).rgb; }

void main() {
    vec2 uv = vTexCoord0;
    vec2 h = HalfPixel;
    vec3 sum = S(uv + vec2(-2.0 * h.x, 0.0)) + S(uv + vec2(2.0 * h.x, 0.0)) + S(uv + vec2(0.0, 2.0 * h.y)) +
               S(uv + vec2(0.0, -2.0 * h.y)) +
               2.0 * (S(uv + vec2(-h.x, h.y)) + S(uv + vec2(h.x, h.y)) + S(uv + vec2(h.x, -h.y)) +
                      S(uv + vec2(-h.x, -h.y)));
    fragColor = vec4(sum * 0.083333336, 1.0);
}
