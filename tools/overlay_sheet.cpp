// overlay_sheet.cpp - review tooling, not part of the program: composes overlay images onto the
// demo's backgrounds the way the overlay layers draw them (image colour x tint of the mode, then
// source-over), half size, one row per image, one column per background.
//
// usage: overlay_sheet [--full] OUT.png MODE IMAGE.png [IMAGE.png ...]
//   --full: full size, one column (the orange gradient) instead of three at half size.
//   MODE 0..4: flat tint; 5: the orange-to-red gradient (phase 0).
// Columns: black, the orange/red background gradient, the cyan spectrum field.
#include <stb/stb_image.h>
#include <stb/stb_image_write.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

int cell_w = 512, cell_h = 256, columns = 3, first_column = 0;

struct rgb {
    float r, g, b;
};

rgb hex(unsigned v) { return {((v >> 16) & 255) / 255.0f, ((v >> 8) & 255) / 255.0f, (v & 255) / 255.0f}; }

rgb background(int column, float v) {  // v: 0 at the top of the cell, 1 at the bottom
    if (column == 0) return {0, 0, 0};
    if (column == 2) return {22 / 255.0f, 249 / 255.0f, 1.0f};
    // Gradient with dir (0, 1), phase 0: colour A at the top, colour B at the bottom.
    rgb a = hex(0xF7AD28), b = hex(0xDD6C42);
    float s = 0.5f + 0.5f * std::cos(3.14159f * (1.0f - v));
    return {a.r * (1 - s) + b.r * s, a.g * (1 - s) + b.g * s, a.b * (1 - s) + b.b * s};
}

rgb tint(int mode, float v) {
    const unsigned flat[5] = {0xFAECBF, 0xF7AD28, 0xDD6C42, 0xCAE1A9, 0x140C19};
    if (mode >= 0 && mode <= 4) return hex(flat[mode]);
    rgb a = hex(0xF7AD28), b = hex(0xDD6C42);
    float t = 0.5f + 0.5f * std::cos(3.14159f * v);
    return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "--full") == 0) {
        cell_w = 1024;
        cell_h = 512;
        columns = 1;
        first_column = 1;
        --argc;
        ++argv;
    }
    if (argc < 4) {
        std::fprintf(stderr, "usage: overlay_sheet [--full] OUT.png MODE IMAGE.png [IMAGE.png ...]\n");
        return 1;
    }
    int mode = std::atoi(argv[2]);
    int rows = argc - 3;
    int W = cell_w * columns, H = cell_h * rows;
    std::vector<unsigned char> out((size_t)W * H * 3, 0);
    for (int r = 0; r < rows; ++r) {
        int w, h, n;
        unsigned char* img = stbi_load(argv[3 + r], &w, &h, &n, 4);
        if (!img) {
            std::fprintf(stderr, "overlay_sheet: cannot read %s\n", argv[3 + r]);
            return 1;
        }
        for (int c = 0; c < columns; ++c)
            for (int y = 0; y < cell_h; ++y)
                for (int x = 0; x < cell_w; ++x) {
                    float acc[4] = {0, 0, 0, 0};  // 2x2 box, premultiplied
                    for (int j = 0; j < 2; ++j)
                        for (int i = 0; i < 2; ++i) {
                            int sx = (x * 2 + i) * w / (cell_w * 2), sy = (y * 2 + j) * h / (cell_h * 2);
                            const unsigned char* p = img + ((size_t)sy * w + sx) * 4;
                            float a = p[3] / 255.0f;
                            for (int k = 0; k < 3; ++k) acc[k] += p[k] / 255.0f * a * 0.25f;
                            acc[3] += a * 0.25f;
                        }
                    float v = (y + 0.5f) / cell_h;
                    rgb bg = background(first_column + c, v), t = tint(mode, v);
                    float o[3] = {acc[0] * t.r + bg.r * (1 - acc[3]), acc[1] * t.g + bg.g * (1 - acc[3]),
                                  acc[2] * t.b + bg.b * (1 - acc[3])};
                    unsigned char* q = &out[((size_t)(r * cell_h + y) * W + c * cell_w + x) * 3];
                    for (int k = 0; k < 3; ++k) q[k] = (unsigned char)std::lround(std::fmin(1.0f, o[k]) * 255.0f);
                }
        stbi_image_free(img);
    }
    if (!stbi_write_png(argv[1], W, H, 3, out.data(), W * 3)) {
        std::fprintf(stderr, "overlay_sheet: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
