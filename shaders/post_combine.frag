#version 330 core
// combine_shader, fragment stage: picture + glow (the up kernel over blur level 0), darkened
// towards the rectangle's edges by the vignette.
layout(std140) uniform fs_combine_params {
    vec2 HalfPixel;      // 0.5 / size of blur level 0
    float Glow;
    float Vignette;      // 0 = none, 1 = full
    float VignetteSize;  // rectangle-relative distance of full darkness
    float unused0;
    float unused1;
    float unused2;
};
uniform sampler2D blur;
uniform sampler2D base;
in vec2 vTexCoord0;
out vec4 fragColor;

// Both images are render targets (row 0 at the bottom): p is top-left based, so read 1 - p.y.
vec3 B(vec2 p) { return texture(blur, vec2(p.x, 1.0 - p.y)).rgb; }

void main() {
    vec2 uv = vTexCoord0;
    vec2 h = HalfPixel;
    vec4 b = texture(base, vec2(uv.x, 1.0 - uv.y));
    vec3 U = B(uv + vec2(-2.0 * h.x, 0.0)) + B(uv + vec2(2.0 * h.x, 0.0)) + B(uv + vec2(0.0, 2.0 * h.y)) +
             B(uv + vec2(0.0, -2.0 * h.y)) +
             2.0 * (B(uv + vec2(-h.x, h.y)) + B(uv + vec2(h.x, h.y)) + B(uv + vec2(h.x, -h.y)) +
                    B(uv + vec2(-h.x, -h.y)));
    vec3 col = b.rgb + U * (Glow * 0.083333336);
    float d = length(uv - vec2(0.5, 0.5));
    // A size of 0 would divide 0 by 0 at the centre and poison the picture with NaN even when
    // Vignette is 0; its limit is full darkness beyond the centre, which Vignette then scales.
    float t = VignetteSize != 0.0 ? clamp((d - VignetteSize) / (-VignetteSize), 0.0, 1.0) : 0.0;
    float s = t * t * (3.0 - 2.0 * t);
    float m = 1.0 + (s - 1.0) * Vignette;
    fragColor = vec4(col * m, b.a + 1.0);
}
