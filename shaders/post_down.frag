#version 330 core
// down_shader: the dual-filter downsample, centre weight 4 and four diagonal taps half a
// source pixel away, divided by 8.
layout(std140) uniform fs_down_params {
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
    vec3 sum = 4.0 * S(uv) + S(uv - h) + S(uv + h) + S(uv + vec2(h.x, -h.y)) + S(uv - vec2(h.x, -h.y));
    fragColor = vec4(sum * 0.125, 1.0);
}
