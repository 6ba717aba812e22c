// contact_sheet.cpp - tiles captured frames into one PNG for review, each tile shrunk and
// labelled with its file name. Review tooling, not part of the program.
//
// usage: contact_sheet --out SHEET.png [--columns N] [--tile-width W] FRAME.png...
//   Tiles keep the first frame's proportions; frames are placed left to right, top to bottom,
//   in the order given. Every input must be a PNG; one that does not decode fails the run.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <stb/stb_easy_font.h>
#include <stb/stb_image.h>
#include <stb/stb_image_resize.h>
#include <stb/stb_image_write.h>

namespace {

// Gap between tiles and around the sheet, in pixels; label text scale (easy-font units).
const int sheet_gap = 4;
const int label_scale = 2;
// Vertex buffer for one label: easy-font needs about 270 bytes a character.
const int label_buffer_size = 64 * 1024;

struct image {
    int w = 0, h = 0;
    std::vector<unsigned char> px;  // RGBA8, row 0 at the top
};

void fill_rect(image& img, int x0, int y0, int x1, int y1, const unsigned char c[4]) {
    if (x0 < 0) x0 = 0;
    if (y0 < 0) y0 = 0;
    if (x1 > img.w) x1 = img.w;
    if (y1 > img.h) y1 = img.h;
    for (int y = y0; y < y1; y++) {
        for (int x = x0; x < x1; x++) std::memcpy(&img.px[((size_t)y * img.w + x) * 4], c, 4);
    }
}

// Draws text with its top-left corner at (x, y) on a dark backing box.
void draw_label(image& img, int x, int y, const std::string& text) {
    static char vbuf[label_buffer_size];
    std::vector<char> s(text.begin(), text.end());
    s.push_back(0);
    const unsigned char backing[4] = {0, 0, 0, 200};
    const unsigned char ink[4] = {255, 255, 255, 255};
    int tw = stb_easy_font_width(s.data()) * label_scale;
    int th = stb_easy_font_height(s.data()) * label_scale;
    fill_rect(img, x, y, x + tw + 6, y + th + 4, backing);
    int quads = stb_easy_font_print(0, 0, s.data(), nullptr, vbuf, sizeof vbuf);
    for (int q = 0; q < quads; q++) {
        // Four vertices of 16 bytes (x, y, z floats, colour); axis-aligned quads.
        const float* v0 = (const float*)(vbuf + q * 64);
        const float* v2 = (const float*)(vbuf + q * 64 + 32);
        int qx0 = x + 3 + (int)(v0[0] * label_scale), qy0 = y + 2 + (int)(v0[1] * label_scale);
        int qx1 = x + 3 + (int)(v2[0] * label_scale), qy1 = y + 2 + (int)(v2[1] * label_scale);
        fill_rect(img, qx0, qy0, qx1, qy1, ink);
    }
}

std::string stem(const std::string& path) {
    size_t slash = path.find_last_of('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    size_t dot = name.find_last_of('.');
    return dot == std::string::npos ? name : name.substr(0, dot);
}

int usage() {
    std::fprintf(stderr, "usage: contact_sheet --out SHEET.png [--columns N] [--tile-width W] FRAME.png...\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::string out;
    int columns = 8;
    int tile_w = 320;
    std::vector<std::string> inputs;
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        if (a == "--out" || a == "--columns" || a == "--tile-width") {
            if (i + 1 >= argc) return usage();
            const char* v = argv[++i];
            if (a == "--out") out = v;
            if (a == "--columns") columns = std::atoi(v);
            if (a == "--tile-width") tile_w = std::atoi(v);
        } else {
            inputs.push_back(a);
        }
    }
    if (out.empty() || inputs.empty() || columns < 1 || tile_w < 16 || tile_w > 4096) return usage();

    image sheet;
    int tile_h = 0;
    int rows = ((int)inputs.size() + columns - 1) / columns;
    for (size_t k = 0; k < inputs.size(); k++) {
        int w = 0, h = 0, n = 0;
        unsigned char* px = stbi_load(inputs[k].c_str(), &w, &h, &n, 4);
        if (!px) {
            std::fprintf(stderr, "contact_sheet: cannot read %s\n", inputs[k].c_str());
            return 1;
        }
        if (k == 0) {
            tile_h = (int)((long long)tile_w * h / w);
            if (tile_h < 1) tile_h = 1;
            sheet.w = sheet_gap + columns * (tile_w + sheet_gap);
            sheet.h = sheet_gap + rows * (tile_h + sheet_gap);
            sheet.px.assign((size_t)sheet.w * sheet.h * 4, 0);
            const unsigned char frame_colour[4] = {40, 40, 40, 255};
            fill_rect(sheet, 0, 0, sheet.w, sheet.h, frame_colour);
        }
        std::vector<unsigned char> tile((size_t)tile_w * tile_h * 4);
        int ok = stbir_resize_uint8(px, w, h, 0, tile.data(), tile_w, tile_h, 0, 4);
        stbi_image_free(px);
        if (!ok) {
            std::fprintf(stderr, "contact_sheet: cannot scale %s\n", inputs[k].c_str());
            return 1;
        }
        int x0 = sheet_gap + (int)(k % columns) * (tile_w + sheet_gap);
        int y0 = sheet_gap + (int)(k / columns) * (tile_h + sheet_gap);
        for (int y = 0; y < tile_h; y++) {
            unsigned char* dst = &sheet.px[((size_t)(y0 + y) * sheet.w + x0) * 4];
            std::memcpy(dst, &tile[(size_t)y * tile_w * 4], (size_t)tile_w * 4);
            for (int x = 0; x < tile_w; x++) dst[x * 4 + 3] = 255;  // frames are opaque
        }
        draw_label(sheet, x0 + 4, y0 + 4, stem(inputs[k]));
    }
    if (!stbi_write_png(out.c_str(), sheet.w, sheet.h, 4, sheet.px.data(), sheet.w * 4)) {
        std::fprintf(stderr, "contact_sheet: cannot write %s\n", out.c_str());
        return 1;
    }
    std::fprintf(stderr, "contact_sheet: %s (%d frames, %d x %d)\n", out.c_str(), (int)inputs.size(),
                 sheet.w, sheet.h);
    return 0;
}
