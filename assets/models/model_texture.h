// model_texture.h - procedural material textures for the model generator: tiling noise, and a
// material's three pictures (base colour, occlusion-roughness-metallic, normal map) painted from
// one sampling function and encoded as PNG or JPEG. Build-time tool code.
//
// Every noise tiles over the unit square (u, v in [0, 1), period in cells), so textures repeat
// without seams. The metallic-roughness picture packs, as the scene shader reads it, direct-light
// occlusion in red, roughness in green and metalness in blue.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

// What a material looks like at one texture coordinate.
struct tex_sample {
    float r, g, b;    // base colour, 0..1, display gamma (sRGB-like)
    float height;     // relief in texels (the normal map's source)
    float roughness;  // 0..1
    float metallic;   // 0..1
    float occlusion;  // 0..1, 1 = fully lit
};
typedef std::function<tex_sample(float u, float v)> tex_fn;

// The three pictures of one material, RGBA8 squares: base colour of size x size, the other two
// of their own sizes (smaller where a material's roughness and relief need less detail).
struct texture_set {
    int size, orm_size, normal_size;
    std::vector<uint8_t> base, orm, normal;
};

// Samples fn at every texel centre and derives the normal map from the height (tiling
// differences); bump scales the relief.
texture_set texture_paint(int size, float bump, const tex_fn& fn);
// Halves the occlusion-roughness-metallic picture orm_halvings times and the normal map
// normal_halvings times (2 x 2 box filter), which cuts decoding and mip building at load.
void texture_shrink(texture_set* t, int orm_halvings, int normal_halvings);
// PNG (RGBA) or JPEG (quality 92) bytes of a size x size RGBA8 picture.
std::vector<uint8_t> texture_encode(const std::vector<uint8_t>& rgba, int size, bool jpeg);

// Noise, all in [0, 1] and tiling over the unit square.
uint32_t noise_hash(uint32_t x, uint32_t y, uint32_t seed);
// Smooth value noise on a period x period lattice.
float noise_value(float u, float v, int period, uint32_t seed);
// Sum of octaves of value noise, period doubling, amplitude halving; normalised to [0, 1].
float noise_fbm(float u, float v, int period, int octaves, uint32_t seed);
// Distance to the nearest of one random point per cell (period x period cells), in cells.
float noise_cells(float u, float v, int period, uint32_t seed);

// Small helpers for the sampling functions.
float smooth01(float e0, float e1, float x);
float mixf(float a, float b, float t);
// sRGB-like hex colour 0xRRGGBB to components 0..1.
void hex_rgb(uint32_t hex, float* r, float* g, float* b);
// A sample of a flat colour with the given roughness and metalness.
tex_sample tex_plain(uint32_t hex, float roughness, float metallic);
// Mixes two samples (every field).
tex_sample tex_mix(const tex_sample& a, const tex_sample& b, float t);
