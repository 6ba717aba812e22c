// gen_overlays.cpp - build-time generator of the twelve overlay images (assets 6 to 17).
//
// Reads the art description (assets/overlays/overlays.txt: colours, texts, shapes, sizes; its own header
// explains the directives), draws every card with the distance-field engine of overlay_raster.h
// and writes overlay_00.png ... overlay_11.png: 1024 x 512, 8-bit RGBA, not interlaced
// (stb_image_write). The output depends only on the description and the font files, so two
// builds write the same bytes.
//
// usage: gen_overlays --art FILE --font NAME=PATH [--font NAME=PATH ...] --out DIR
// Exit status 0 when all twelve images were written; otherwise 1 with a line on stderr.
#include <stb/stb_image_write.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "assets/overlays/overlay_raster.h"
#include "assets/overlays/overlay_text.h"

namespace {

// Twelve overlay images, assets 6 to 17.
const int card_count = 12;
// Fonts and named colours a description may declare; far more than a card set needs.
const int max_fonts = 8;
const int max_colors = 64;
// Points of a star; more would only blur into a disc.
const int max_star_points = 64;
// Description lines longer than this are refused rather than silently cut.
const int max_line = 1024;

struct named_font {
    std::string name;
    ov_font font;
};

struct named_color {
    std::string name;
    ov_color color;
};

// One layer of a style: whether it is painted, its colour and its numbers (see paint_style).
struct paint_layer {
    bool on;
    ov_color color;
    float v[2];
};

// How the next shape (or group of shapes) is painted, bottom to top: halo line and halo (a
// sticker border; v: width beyond the outline, width of its ink line), outline (v: width),
// extrusion (the shape swept along v = (dx, dy): a block shadow), the face's own outline, the
// fill, then halftone dots inside the fill (v: grid spacing, largest radius).
struct paint_style {
    paint_layer fill, ink, extrude, halo, dots;
};

struct gen_state {
    std::vector<named_font> fonts;
    std::vector<named_color> colors;
    paint_style style;
    ov_text_style text;
    float fit;  // widest line of text in pixels (0: any); wider lines are set smaller
    ov_canvas canvas;
    ov_field group;  // shapes collected between "begin" and "end"
    bool in_group;
    int card;  // card being drawn, -1 before the first "card"
    bool written[card_count];
    std::string out_dir;
    const char* file;
    int line;
};

gen_state g;

void fail(const char* what) {
    std::fprintf(stderr, "%s:%d: %s\n", g.file, g.line, what);
    std::exit(1);
}

void reset_style() {
    g.style = paint_style();
    g.style.fill.on = true;
    g.style.fill.color = {1, 1, 1, 1};
    g.text = ov_text_style();
    g.text.size = 100.0f;
    g.fit = 0.0f;
}

// Splits a line into words; a double-quoted word may hold spaces; '#' outside quotes starts a
// comment.
std::vector<std::string> tokenize(const char* s) {
    std::vector<std::string> out;
    size_t i = 0, n = std::strlen(s);
    while (i < n) {
        while (i < n && (s[i] == ' ' || s[i] == '\t' || s[i] == '\r' || s[i] == '\n')) ++i;
        if (i >= n || s[i] == '#') break;
        std::string w;
        if (s[i] == '"') {
            ++i;
            while (i < n && s[i] != '"') w += s[i++];
            if (i >= n) fail("unterminated string");
            ++i;
        } else {
            while (i < n && s[i] != ' ' && s[i] != '\t' && s[i] != '\r' && s[i] != '\n') w += s[i++];
        }
        out.push_back(w);
    }
    return out;
}

float number(const std::string& w) {
    char* end = nullptr;
    float v = std::strtof(w.c_str(), &end);
    if (w.empty() || *end != '\0' || !std::isfinite(v)) fail(("not a number: " + w).c_str());
    return v;
}

bool parse_hex(const std::string& w, ov_color* c) {
    if (w.size() != 6) return false;
    unsigned v = 0;
    for (char ch : w) {
        int d = (ch >= '0' && ch <= '9') ? ch - '0' : (ch >= 'a' && ch <= 'f') ? ch - 'a' + 10 : (ch >= 'A' && ch <= 'F') ? ch - 'A' + 10 : -1;
        if (d < 0) return false;
        v = v * 16 + (unsigned)d;
    }
    *c = {(float)((v >> 16) & 255) / 255.0f, (float)((v >> 8) & 255) / 255.0f, (float)(v & 255) / 255.0f, 1.0f};
    return true;
}

// A colour word: a name declared with "color", or RRGGBB; "NAME/0.5" sets the opacity.
ov_color color(const std::string& w) {
    std::string name = w;
    float alpha = 1.0f;
    size_t slash = w.find('/');
    if (slash != std::string::npos) {
        name = w.substr(0, slash);
        alpha = number(w.substr(slash + 1));
        if (alpha < 0.0f || alpha > 1.0f) fail("opacity outside 0..1");
    }
    ov_color c;
    bool found = false;
    for (const named_color& nc : g.colors)
        if (nc.name == name) {
            c = nc.color;
            found = true;
        }
    if (!found && !parse_hex(name, &c)) fail(("unknown colour: " + w).c_str());
    c.a *= alpha;
    return c;
}

const ov_font* font(const std::string& name) {
    for (const named_font& f : g.fonts)
        if (f.name == name) return &f.font;
    fail(("unknown font: " + name).c_str());
    return nullptr;
}

void expect(const std::vector<std::string>& w, size_t n) {
    if (w.size() != n) fail(("wrong number of words for " + w[0]).c_str());
}

// Rows of the image that the field covers, for the halftone's top-to-bottom growth.
void covered_rows(const ov_field* f, float* y0, float* y1) {
    *y0 = (float)overlay_height;
    *y1 = 0.0f;
    for (int y = 0; y < overlay_height; ++y)
        for (int x = 0; x < overlay_width; ++x)
            if (f->d[(size_t)y * overlay_width + x] < 0.0f) {
                *y0 = std::fmin(*y0, (float)y);
                *y1 = std::fmax(*y1, (float)y + 1.0f);
            }
}

void paint_shape(const ov_field* shape) {
    const paint_style& s = g.style;
    ov_field swept;
    const ov_field* outer = shape;
    if (s.extrude.on) {
        int steps = (int)std::ceil(std::hypot(s.extrude.v[0], s.extrude.v[1]));
        field_sweep(&swept, shape, s.extrude.v[0], s.extrude.v[1], steps);
        outer = &swept;
    }
    float ink_w = s.ink.on ? s.ink.v[0] : 0.0f;
    if (s.halo.on) {
        if (s.halo.v[1] > 0.0f) canvas_paint(&g.canvas, outer, ink_w + s.halo.v[0] + s.halo.v[1], s.ink.color);
        canvas_paint(&g.canvas, outer, ink_w + s.halo.v[0], s.halo.color);
    }
    if (s.ink.on) canvas_paint(&g.canvas, outer, ink_w, s.ink.color);
    if (s.extrude.on) {
        canvas_paint(&g.canvas, outer, 0.0f, s.extrude.color);
        // The face's own outline is half as wide, so that the block shows beside it.
        if (s.ink.on) canvas_paint(&g.canvas, shape, ink_w * 0.5f, s.ink.color);
    }
    if (s.fill.on) canvas_paint(&g.canvas, shape, 0.0f, s.fill.color);
    if (s.dots.on) {
        float y0, y1;
        covered_rows(shape, &y0, &y1);
        canvas_paint_dots(&g.canvas, shape, s.dots.color, s.dots.v[0], s.dots.v[1], y0, y1);
    }
}

// A finished shape: joins the open group, or is painted at once.
void emit(const ov_field* shape) {
    if (g.in_group) {
        for (size_t i = 0; i < shape->d.size(); ++i) g.group.d[i] = std::fmin(g.group.d[i], shape->d[i]);
    } else {
        paint_shape(shape);
    }
}

void write_card() {
    if (g.card < 0) return;
    if (g.in_group) fail("group not closed before the next card");
    std::vector<uint8_t> rgba;
    canvas_to_rgba8(&g.canvas, &rgba);
    char path[4096];
    std::snprintf(path, sizeof path, "%s/overlay_%02d.png", g.out_dir.c_str(), g.card);
    if (!stbi_write_png(path, overlay_width, overlay_height, 4, rgba.data(), overlay_width * 4)) {
        std::fprintf(stderr, "gen_overlays: cannot write %s\n", path);
        std::exit(1);
    }
    g.written[g.card] = true;
}

// The style layer a directive names and how many numbers follow its colour; null otherwise.
paint_layer* style_layer(const std::string& op, int* numbers) {
    struct entry {
        const char* name;
        paint_layer* layer;
        int numbers;
    };
    paint_style& s = g.style;
    const entry table[] = {{"fill", &s.fill, 0}, {"ink", &s.ink, 1}, {"extrude", &s.extrude, 2},
                           {"halo", &s.halo, 2}, {"dots", &s.dots, 2}};
    for (const entry& e : table)
        if (op == e.name) {
            *numbers = e.numbers;
            return e.layer;
        }
    return nullptr;
}

void directive(const std::vector<std::string>& w) {
    const std::string& op = w[0];
    paint_style& s = g.style;
    if (op == "color") {
        expect(w, 3);
        ov_color c;
        if (!parse_hex(w[2], &c)) fail("colour must be RRGGBB");
        if ((int)g.colors.size() >= max_colors) fail("too many colours");
        g.colors.push_back({w[1], c});
        return;
    }
    if (op == "card") {
        expect(w, 2);
        write_card();
        float kf = number(w[1]);
        if (kf < 0.0f || kf >= (float)card_count || kf != std::floor(kf)) fail("card number must be 0 to 11");
        int k = (int)kf;
        if (g.written[k]) fail("card drawn twice");
        g.card = k;
        canvas_clear(&g.canvas);
        reset_style();
        return;
    }
    if (g.card < 0) fail("drawing before the first card");
    bool off = w.size() == 2 && w[1] == "none";
    int layer_numbers = 0;
    if (op == "reset") {
        expect(w, 1);
        reset_style();
    } else if (paint_layer* layer = style_layer(op, &layer_numbers)) {
        // "LAYER none", or "LAYER COLOUR NUMBERS..."
        if (off) {
            layer->on = false;
            return;
        }
        expect(w, 2 + (size_t)layer_numbers);
        layer->on = true;
        layer->color = color(w[1]);
        for (int i = 0; i < layer_numbers; ++i) layer->v[i] = number(w[2 + i]);
        // Everything painted around a shape must lie within the reach of its distance field.
        float around = (s.ink.on ? s.ink.v[0] : 0.0f) + (s.halo.on ? s.halo.v[0] + s.halo.v[1] : 0.0f) +
                       (s.extrude.on ? std::hypot(s.extrude.v[0], s.extrude.v[1]) : 0.0f);
        if (around > field_reach - 2.0f) fail("outline, halo and extrusion reach too far from the shape");
        if (s.dots.on && s.dots.v[0] < 2.0f) fail("dot spacing below 2 pixels");
    } else if (op == "fit") {
        expect(w, 2);
        g.fit = number(w[1]);
    } else if (op == "tracking") {
        expect(w, 2);
        g.text.tracking = number(w[1]);
    } else if (op == "wobble") {
        expect(w, 3);
        g.text.wobble = number(w[1]);
        g.text.bounce = number(w[2]);
    } else if (op == "begin") {
        expect(w, 1);
        if (g.in_group) fail("groups do not nest");
        field_clear(&g.group);
        g.in_group = true;
    } else if (op == "end") {
        expect(w, 1);
        if (!g.in_group) fail("end without begin");
        g.in_group = false;
        paint_shape(&g.group);
    } else {
        // Shapes.
        ov_field f;
        field_clear(&f);
        ov_path p;
        if (op == "text") {
            expect(w, 7);
            g.text.size = number(w[2]);
            if (g.text.size <= 0.0f) fail("text size must be positive");
            float width = text_width(font(w[1]), &g.text, w[6]);
            if (g.fit > 0.0f && width > g.fit) g.text.size *= g.fit / width;
            text_add_to_field(&f, font(w[1]), &g.text, w[6], number(w[3]), number(w[4]), number(w[5]));
        } else if (op == "star") {
            expect(w, 7);
            float points = number(w[5]);
            if (points < 2.0f || points > (float)max_star_points || points != std::floor(points)) fail("a star has 2 to 64 points");
            path_add_star(&p, number(w[1]), number(w[2]), number(w[3]), number(w[4]), (int)points, number(w[6]));
            field_add_path(&f, &p);
        } else if (op == "tri") {
            expect(w, 5);
            path_add_triangle(&p, number(w[1]), number(w[2]), number(w[3]), number(w[4]));
            field_add_path(&f, &p);
        } else if (op == "rect") {
            expect(w, 7);
            float wd = number(w[3]), ht = number(w[4]), r = number(w[5]);
            if (r < 0.0f || 2.0f * r > wd || 2.0f * r > ht) fail("corner radius above half the width or height");
            path_add_rect(&p, number(w[1]), number(w[2]), wd - 2.0f * r, ht - 2.0f * r, number(w[6]));
            field_add_path(&f, &p);
            for (float& d : f.d) d -= r;  // grown by r: rounded corners
        } else if (op == "tag") {
            // A pill sized to its label, painted in the current style, with the label's letters
            // (capitals, centred on their cap height) in their own colour on top.
            expect(w, 8);
            const ov_font* tf = font(w[1]);
            ov_text_style ts = g.text;
            ts.size = number(w[2]);
            if (ts.size <= 0.0f) fail("text size must be positive");
            ts.wobble = ts.bounce = 0.0f;
            float cx = number(w[3]), cy = number(w[4]), deg = number(w[5]);
            float width = text_width(tf, &ts, w[7]);
            float ht = ts.size * 1.7f;
            path_add_rect(&p, cx, cy, width + ts.size * 1.8f - ht, 0.0f, deg);
            field_add_path(&f, &p);
            for (float& d : f.d) d -= ht * 0.5f;  // a capsule: the segment grown by half its height
            if (g.in_group) fail("a tag cannot join a group");
            paint_shape(&f);
            ov_field letters;
            field_clear(&letters);
            float scale = stbtt_ScaleForMappingEmToPixels(&tf->info, ts.size);
            float shift = 0.5f * (tf->cap_height - tf->x_height) * scale;  // caps reach higher: move down
            float a = deg * 3.14159265f / 180.0f;
            text_add_to_field(&letters, tf, &ts, w[7], cx - shift * std::sin(a), cy + shift * std::cos(a), deg);
            canvas_paint(&g.canvas, &letters, 0.0f, color(w[6]));
            return;
        } else {
            fail(("unknown directive: " + op).c_str());
        }
        emit(&f);
    }
}

bool run_file(const char* path) {
    FILE* f = std::fopen(path, "rb");
    if (!f) {
        std::fprintf(stderr, "gen_overlays: cannot open %s\n", path);
        return false;
    }
    g.file = path;
    g.line = 0;
    char buf[max_line + 2];
    while (std::fgets(buf, sizeof buf, f)) {
        ++g.line;
        if (std::strlen(buf) > (size_t)max_line) fail("line too long");
        std::vector<std::string> w = tokenize(buf);
        if (!w.empty()) directive(w);
    }
    bool read_ok = !std::ferror(f);
    std::fclose(f);
    if (!read_ok) {
        std::fprintf(stderr, "gen_overlays: error reading %s\n", path);
        return false;
    }
    write_card();
    for (int k = 0; k < card_count; ++k)
        if (!g.written[k]) {
            std::fprintf(stderr, "gen_overlays: %s draws no card %d\n", path, k);
            return false;
        }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    const char* art = nullptr;
    g.card = -1;
    g.fonts.reserve(max_fonts);  // fonts stay in place: stb_truetype keeps pointers into them
    for (int i = 1; i < argc; ++i) {
        bool has_value = i + 1 < argc;
        if (!std::strcmp(argv[i], "--art") && has_value) {
            art = argv[++i];
        } else if (!std::strcmp(argv[i], "--out") && has_value) {
            g.out_dir = argv[++i];
        } else if (!std::strcmp(argv[i], "--font") && has_value) {
            const char* spec = argv[++i];
            const char* eq = std::strchr(spec, '=');
            if (!eq || eq == spec || (int)g.fonts.size() >= max_fonts) {
                std::fprintf(stderr, "gen_overlays: bad --font %s (NAME=PATH, at most %d)\n", spec, max_fonts);
                return 1;
            }
            g.fonts.emplace_back();
            g.fonts.back().name.assign(spec, eq);
            if (!font_load(&g.fonts.back().font, eq + 1)) return 1;
        } else {
            std::fprintf(stderr, "usage: gen_overlays --art FILE --font NAME=PATH ... --out DIR\n");
            return 1;
        }
    }
    if (!art || g.out_dir.empty()) {
        std::fprintf(stderr, "usage: gen_overlays --art FILE --font NAME=PATH ... --out DIR\n");
        return 1;
    }
    return run_file(art) ? 0 : 1;
}
