// model_texture.cpp - tiling noise, material painting and picture encoding.
#include <stb/stb_image_write.h>

#include "assets/models/model_texture.h"

#include <cmath>

// Paints tiling material pictures and encodes them. The noise functions reduce lattice cells
// modulo the period before noise_hash scrambles them with the seed, so opposite edges of the unit
// square match; no state is kept, and equal arguments give equal results. texture_paint calls the
// sampling function once per texel, writes colour and surface values, and derives the normal map
// from the collected heights. texture_shrink may then reduce two of the pictures in place,
// updating their sizes, and texture_encode needs the size that matches the picture it is given.
uint32_t noise_hash(uint32_t x, uint32_t y, uint32_t seed) {
    uint32_t h = x * 0x8da6b343u ^ y * 0xd8163841u ^ seed * 0xcb1ab31fu;
    h ^= h >> 15;
    h *= 0x2c1b3c6du;
    h ^= h >> 12;
    h *= 0x297a2d39u;
    h ^= h >> 15;
    return h;
}

// Keeps the top 24 bits, as many as a float holds exactly, so the result stays below 1.
static float unit(uint32_t h) { return (float)(h >> 8) / 16777216.0f; }

// In C++ the remainder of a negative number is not positive: for i = -1, p = 8 it is -1, and
// adding p before the second remainder gives 7. p must be positive.
static int wrap(int i, int p) { return ((i % p) + p) % p; }

float noise_value(float u, float v, int period, uint32_t seed) {
    float x = u * period, y = v * period;
    int ix = (int)std::floor(x), iy = (int)std::floor(y);
    float fx = x - ix, fy = y - iy;
    // The fade has zero slope at both ends, so no creases show along the lattice lines.
    fx = fx * fx * (3 - 2 * fx);
    fy = fy * fy * (3 - 2 * fy);
    auto at = [&](int a, int b) { return unit(noise_hash(wrap(a, period), wrap(b, period), seed)); };
    float top = mixf(at(ix, iy), at(ix + 1, iy), fx);
    float bottom = mixf(at(ix, iy + 1), at(ix + 1, iy + 1), fx);
    return mixf(top, bottom, fy);
}

float noise_fbm(float u, float v, int period, int octaves, uint32_t seed) {
    float sum = 0, amp = 1, total = 0;
    for (int k = 0; k < octaves; k++) {
        // Doubling the period keeps it whole, so every octave tiles; the changed seed stops
        // octaves from repeating one pattern.
        sum += amp * noise_value(u, v, period << k, seed + 101u * k);
        total += amp;
        amp *= 0.5f;
    }
    // Dividing by the summed amplitudes restores the range: three octaves add up to 1.75. At least
    // one octave is needed, or this is 0 / 0.
    return sum / total;
}

float noise_cells(float u, float v, int period, uint32_t seed) {
    float x = u * period, y = v * period;
    int ix = (int)std::floor(x), iy = (int)std::floor(y);
    // The point in the sample's own cell is at most 1.42 away, so this start value is always
    // replaced.
    float best = 2.0f;
    for (int dy = -1; dy <= 1; dy++)
        for (int dx = -1; dx <= 1; dx++) {
            int cx = ix + dx, cy = iy + dy;
            uint32_t h = noise_hash(wrap(cx, period), wrap(cy, period), seed);
            // The hash uses the wrapped cell but the position the unwrapped one, so distances stay
            // right across the tile's edge. Hashing h again gives y a value of its own.
            float px = cx + unit(h), py = cy + unit(noise_hash(h, 7u, seed));
            float d = std::sqrt((px - x) * (px - x) + (py - y) * (py - y));
            if (d < best) best = d;
        }
    return best;
}

// The edges must differ. With e0 above e1 the ramp falls: smooth01(1, 0, x) starts from t = 1 - x.
float smooth01(float e0, float e1, float x) {
    float t = (x - e0) / (e1 - e0);
    t = t < 0 ? 0 : (t > 1 ? 1 : t);
    return t * t * (3 - 2 * t);
}

float mixf(float a, float b, float t) { return a + (b - a) * t; }

void hex_rgb(uint32_t hex, float* r, float* g, float* b) {
    *r = ((hex >> 16) & 255) / 255.0f;
    *g = ((hex >> 8) & 255) / 255.0f;
    *b = (hex & 255) / 255.0f;
}

tex_sample tex_plain(uint32_t hex, float roughness, float metallic) {
    tex_sample s = {};
    hex_rgb(hex, &s.r, &s.g, &s.b);
    s.roughness = roughness;
    s.metallic = metallic;
    s.occlusion = 1;
    return s;
}

// s starts uninitialised, so a field added to tex_sample must be mixed here too.
tex_sample tex_mix(const tex_sample& a, const tex_sample& b, float t) {
    tex_sample s;
    s.r = mixf(a.r, b.r, t);
    s.g = mixf(a.g, b.g, t);
    s.b = mixf(a.b, b.b, t);
    s.height = mixf(a.height, b.height, t);
    s.roughness = mixf(a.roughness, b.roughness, t);
    s.metallic = mixf(a.metallic, b.metallic, t);
    s.occlusion = mixf(a.occlusion, b.occlusion, t);
    return s;
}

static uint8_t byte_of(float x) {
    float v = x * 255.0f + 0.5f;
    // Clamping comes before the cast because converting an out-of-range float to uint8_t is
    // undefined.
    return (uint8_t)(v < 0 ? 0 : (v > 255 ? 255 : v));
}

texture_set texture_paint(int size, float bump, const tex_fn& fn) {
    texture_set t;
    t.size = size;
    t.orm_size = size;
    t.normal_size = size;
    size_t n = (size_t)size * size;
    t.base.resize(4 * n);
    t.orm.resize(4 * n);
    t.normal.resize(4 * n);
    // Heights are gathered for the whole picture first, since a normal needs neighbours on all
    // four sides.
    std::vector<float> height(n);
    for (int y = 0; y < size; y++)
        for (int x = 0; x < size; x++) {
            tex_sample s = fn((x + 0.5f) / size, (y + 0.5f) / size);
            size_t i = (size_t)y * size + x;
            uint8_t* b = &t.base[4 * i];
            b[0] = byte_of(s.r);
            b[1] = byte_of(s.g);
            b[2] = byte_of(s.b);
            b[3] = 255;
            uint8_t* o = &t.orm[4 * i];
            o[0] = byte_of(s.occlusion);
            o[1] = byte_of(s.roughness);
            o[2] = byte_of(s.metallic);
            o[3] = 255;
            height[i] = s.height;
        }
    // Tangent-space normals: x along +u (columns), y toward the top of the picture, as the
    // scene shader's derivative frame has them.
    for (int y = 0; y < size; y++)
        for (int x = 0; x < size; x++) {
            auto h = [&](int a, int b) { return height[(size_t)wrap(b, size) * size + wrap(a, size)]; };
            float dx = (h(x + 1, y) - h(x - 1, y)) * 0.5f * bump;
            float drow = (h(x, y + 1) - h(x, y - 1)) * 0.5f * bump;
            // A normal leans against the slope, hence -dx. Rows count downwards while y points up,
            // which cancels the minus for drow. If the right neighbour is 2 higher than the left
            // and bump is 1, dx = 1 and the normal (-0.707, 0, 0.707) is stored as 37, 128, 218.
            float nx = -dx, ny = drow, nz = 1.0f;
            float l = std::sqrt(nx * nx + ny * ny + nz * nz);
            uint8_t* p = &t.normal[4 * ((size_t)y * size + x)];
            p[0] = byte_of(nx / l * 0.5f + 0.5f);
            p[1] = byte_of(ny / l * 0.5f + 0.5f);
            p[2] = byte_of(nz / l * 0.5f + 0.5f);
            p[3] = 255;
        }
    return t;
}

static void halve(std::vector<uint8_t>* rgba, int* size) {
    // An odd size loses its last row and column.
    int s = *size / 2;
    std::vector<uint8_t> out((size_t)s * s * 4);
    for (int y = 0; y < s; y++)
        for (int x = 0; x < s; x++)
            for (int c = 0; c < 4; c++) {
                auto at = [&](int a, int b) { return (int)(*rgba)[((size_t)b * *size + a) * 4 + c]; };
                int sum = at(2 * x, 2 * y) + at(2 * x + 1, 2 * y) + at(2 * x, 2 * y + 1) + at(2 * x + 1, 2 * y + 1);
                // Adding 2 rounds to nearest: a sum of 7 gives 2, not 1.
                out[((size_t)y * s + x) * 4 + c] = (uint8_t)((sum + 2) / 4);
            }
    *rgba = out;
    *size = s;
}

void texture_shrink(texture_set* t, int orm_halvings, int normal_halvings) {
    for (int k = 0; k < orm_halvings; k++) halve(&t->orm, &t->orm_size);
    for (int k = 0; k < normal_halvings; k++) halve(&t->normal, &t->normal_size);
}

// stb calls this repeatedly with pieces of the file, so each is appended to the vector behind
// context.
static void collect(void* context, void* data, int size) {
    std::vector<uint8_t>* out = (std::vector<uint8_t>*)context;
    out->insert(out->end(), (uint8_t*)data, (uint8_t*)data + size);
}

// rgba must hold size x size x 4 bytes. JPEG drops the alpha channel; the PNG call also takes the
// row length in bytes.
std::vector<uint8_t> texture_encode(const std::vector<uint8_t>& rgba, int size, bool jpeg) {
    std::vector<uint8_t> out;
    if (jpeg)
        stbi_write_jpg_to_func(collect, &out, size, size, 4, rgba.data(), 92);
    else
        stbi_write_png_to_func(collect, &out, size, size, 4, rgba.data(), size * 4);
    return out;
}
