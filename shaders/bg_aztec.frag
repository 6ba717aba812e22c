#version 330 core
// aztec_shader: a scrolling triangle lattice; columns move in opposite directions, the width
// of the cells' outer band follows one bin of the spectrum.

layout(std140) uniform fs_aztec_params {
    vec4 color0;  // not read
    vec4 color1;  // not read
    vec2 dir;     // not read
    float u_angle;   // radians
    float u_rows;    // lattice cells across the half target
    float u_time;    // 4 x seconds
    float u_thresh;  // row parity threshold: 0.5 alternates rows, 0.25 shows kind B only
    vec2 reserved;
};

uniform sampler2D tex_fft;

in vec2 frag_uv;
out vec4 frag_color;

// Hermite smoothstep with the clamp written out (edges never equal here).
float ss(float e0, float e1, float v) {
    float x = clamp((v - e0) / (e1 - e0), 0.0, 1.0);
    return x * x * (3.0 - 2.0 * x);
}

void main() {
    vec2 p = frag_uv * 2.0 - 1.0;
    float ca = cos(u_angle);
    float sa = sin(u_angle);
    vec2 r = vec2(ca * p.x - sa * p.y, sa * p.x + ca * p.y);
    vec2 q = r * u_rows;

    // Skew into a triangular lattice (1/1.73 and 2/1.73).
    vec2 s = vec2(q.x - 0.5780347 * q.y, 1.1560694 * q.y);
    bool even = mod(floor(s.x) + 0.5, 2.0) < 1.0;
    s.y = even ? s.y - u_time * 0.25 : s.y + u_time * 0.25;

    vec2 cell = floor(s) + 0.5;
    vec3 f = fract(vec3(s.x, s.y, 1.0 - s.x - s.y));
    if (length(f) > 1.0) f = 1.0 - f;
    vec3 g = fract(f);

    vec3 e = abs(g * 2.0 - 1.0);
    float m = max(e.x, max(e.y, e.z));
    float h = 0.43 * (1.0 - m);

    // Bin 32 of the spectrum (texel boundary 31/32, nearest sampling).
    float b = texture(tex_fft, vec2(0.0625, 0.5)).r;
    float w = 0.08 + (0.2 - 0.08) * b * b * b;

    const vec3 K1 = vec3(0.251, 0.067, 0.114);
    const vec3 K2 = vec3(0.941, 0.24, 0.184);
    const vec3 K3 = vec3(0.976, 0.423, 0.124);
    const vec3 K4 = vec3(0.984, 0.886, 0.012);

    vec3 A = mix(K1, mix(K3, K4, ss(0.145, 0.155, h)), ss(0.065, 0.075, h));
    bool even2 = mod(cell.x, 2.0) < 1.0;
    vec3 P = even2 ? K2 : K1;
    vec3 Q = even2 ? K1 : K2;
    vec3 B = mix(K4, mix(P, Q, ss(w - 0.005, w + 0.005, h)), ss(0.025, 0.035, h));

    frag_color = vec4(mod(cell.y, 2.0) > u_thresh ? B : A, 1.0);
}
