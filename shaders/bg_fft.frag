#version 330 core
// fft_shader: 512 columns, each a bar of height v^2 (fraction of the target) centred on the
// middle line, as transparent black in a cyan field. tex is the 512 x 1 spectrum, unfiltered.

uniform sampler2D tex;

in vec2 frag_uv;
out vec4 frag_color;

void main() {
    float bin = floor(frag_uv.x * 512.0);
    float v = texture(tex, vec2((bin + 0.5) / 512.0, 0.5)).r;
    bool inside = abs(frag_uv.y - 0.5) < 0.5 * v * v;
    frag_color = inside ? vec4(0.0) : vec4(22.0 / 255.0, 249.0 / 255.0, 1.0, 1.0);
}
