// overlay_text.cpp - font loading, line layout and glyph outlines for the overlay generator.
#include "assets/overlays/overlay_text.h"

#include <cmath>
#include <cstdio>

namespace {

const float pi_f = 3.14159265f;
// Curve flattening: one line segment per this many pixels of control-polygon length, at least 4.
const float flatten_step = 1.5f;
// A font file larger than this is not a font we mean to read.
const long max_font_bytes = 32L << 20;

// Decodes one UTF-8 code point at s[*i] and advances *i; malformed bytes give U+FFFD.
int next_codepoint(const std::string& s, size_t* i) {
    unsigned char c = (unsigned char)s[*i];
    // The lead byte's top bits give the number of continuation bytes: 0xxxxxxx none, 110xxxxx one,
    // 1110xxxx two, 11110xxx three. Anything else, such as a stray continuation byte, gives -1.
    int extra = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : -1;
    // The whole sequence must fit in the string before its bytes are read. On failure only the
    // lead byte is skipped, so decoding still moves forward and the next byte gets its own try.
    if (extra < 0 || *i + extra >= s.size()) {
        ++*i;
        return 0xFFFD;
    }
    // The mask keeps the payload bits of the lead byte: 0x1F, 0x0F or 0x07 for one, two or three
    // extra bytes. For C3 A9, 0xC3 gives 3, and (3 << 6) | 0x29 gives 0xE9.
    int cp = extra == 0 ? c : (c & (0x3F >> extra));
    for (int k = 1; k <= extra; ++k) {
        unsigned char cc = (unsigned char)s[*i + k];
        // Stops on the offending byte rather than past it, so that it is decoded next as a
        // possible lead byte.
        if ((cc & 0xC0) != 0x80) {
            *i += k;
            return 0xFFFD;
        }
        cp = (cp << 6) | (cc & 0x3F);
    }
    *i += extra + 1;
    return cp;
}

std::vector<int> codepoints(const std::string& s) {
    std::vector<int> out;
    size_t i = 0;
    while (i < s.size()) out.push_back(next_codepoint(s, &i));
    return out;
}

// Top edge of the character's box above the baseline, in font units (y upward); 0 when the font
// has no box for it.
float glyph_height(const stbtt_fontinfo* info, int cp) {
    int x0, y0, x1, y1;
    if (!stbtt_GetCodepointBox(info, cp, &x0, &y0, &x1, &y1)) return 0.0f;
    return (float)y1;
}

// Maps font units of one glyph to image pixels: the glyph's pen position (font units scaled),
// then the line's turn about its centre.
struct glyph_xform {
    float scale;          // pixels per font unit
    float pen_x, base_y;  // glyph origin in the unturned line, pixels
    float gcx, gcy;       // the glyph's own centre (for wobble), pixels, unturned line
    float g_cos, g_sin;   // the glyph's wobble
    float cx, cy;         // the line's centre
    float l_cos, l_sin;   // the line's turn
};

// The order matters: scale and flip y (fonts count upward, the image downward), then wobble about
// the glyph's centre, then turn about the line's centre. With y downward a positive angle turns
// clockwise: at 90 degrees the offset (1, 0) becomes (0, 1), from right to below.
ov_point apply(const glyph_xform* t, float fx, float fy) {
    float x = t->pen_x + fx * t->scale, y = t->base_y - fy * t->scale;
    float dx = x - t->gcx, dy = y - t->gcy;
    x = t->gcx + dx * t->g_cos - dy * t->g_sin;
    y = t->gcy + dx * t->g_sin + dy * t->g_cos;
    dx = x - t->cx;
    dy = y - t->cy;
    return {t->cx + dx * t->l_cos - dy * t->l_sin, t->cy + dx * t->l_sin + dy * t->l_cos};
}

// Clamped to 4..64 segments: 3 px asks for 2 and gets 4, 30 px gets 20, 200 px asks for 134 and
// gets 64.
int curve_steps(float len_px) {
    int n = (int)std::ceil(len_px / flatten_step);
    return n < 4 ? 4 : (n > 64 ? 64 : n);
}

// Flattens a glyph's outline (lines, quadratic and cubic curves) into contours.
void glyph_path(const ov_font* font, int glyph, const glyph_xform* t, ov_path* out) {
    stbtt_vertex* v = nullptr;
    int n = stbtt_GetGlyphShape(&font->info, glyph, &v);
    ov_contour cur;
    float lx = 0, ly = 0;  // last point, font units
    for (int i = 0; i < n; ++i) {
        float x = v[i].x, y = v[i].y;
        switch (v[i].type) {
        case STBTT_vmove:
            // A move starts a new contour, so the finished one is stored first; fewer than three
            // points enclose no area and are dropped.
            if (cur.size() >= 3) out->contours.push_back(cur);
            cur.clear();
            cur.push_back(apply(t, x, y));
            break;
        case STBTT_vline:
            cur.push_back(apply(t, x, y));
            break;
        case STBTT_vcurve: {
            float qx = v[i].cx, qy = v[i].cy;
            // The control polygon is at least as long as the curve, so this never underestimates
            // its length. The turns in apply keep lengths, so scale alone converts it to pixels.
            float len = (std::hypot(qx - lx, qy - ly) + std::hypot(x - qx, y - qy)) * t->scale;
            int steps = curve_steps(len);
            // Starts at 1 because the curve's start point is already in cur; the last step lands
            // on its end point.
            for (int k = 1; k <= steps; ++k) {
                float s = (float)k / (float)steps, r = 1.0f - s;
                cur.push_back(apply(t, r * r * lx + 2 * r * s * qx + s * s * x, r * r * ly + 2 * r * s * qy + s * s * y));
            }
            break;
        }
        case STBTT_vcubic: {
            float ax = v[i].cx, ay = v[i].cy, bx = v[i].cx1, by = v[i].cy1;
            float len = (std::hypot(ax - lx, ay - ly) + std::hypot(bx - ax, by - ay) + std::hypot(x - bx, y - by)) * t->scale;
            int steps = curve_steps(len);
            for (int k = 1; k <= steps; ++k) {
                float s = (float)k / (float)steps, r = 1.0f - s;
                float w0 = r * r * r, w1 = 3 * r * r * s, w2 = 3 * r * s * s, w3 = s * s * s;
                cur.push_back(apply(t, w0 * lx + w1 * ax + w2 * bx + w3 * x, w0 * ly + w1 * ay + w2 * by + w3 * y));
            }
            break;
        }
        default:
            break;
        }
        lx = x;
        ly = y;
    }
    // No move follows the last contour, so it is stored here.
    if (cur.size() >= 3) out->contours.push_back(cur);
    stbtt_FreeShape(&font->info, v);
}

}  // namespace

bool font_load(ov_font* font, const char* path) {
    FILE* f = std::fopen(path, "rb");
    if (!f) {
        std::fprintf(stderr, "gen_overlays: cannot open font %s\n", path);
        return false;
    }
    bool ok = std::fseek(f, 0, SEEK_END) == 0;
    long size = ok ? std::ftell(f) : -1;
    // The size is checked before the buffer is allocated; a failed ftell gives -1 and is rejected
    // with empty files.
    ok = ok && size > 0 && size <= max_font_bytes && std::fseek(f, 0, SEEK_SET) == 0;
    if (ok) {
        font->bytes.resize((size_t)size);
        ok = std::fread(font->bytes.data(), 1, (size_t)size, f) == (size_t)size;
    }
    std::fclose(f);
    if (!ok) {
        std::fprintf(stderr, "gen_overlays: cannot read font %s\n", path);
        return false;
    }
    int offset = stbtt_GetFontOffsetForIndex(font->bytes.data(), 0);
    // stb_truetype keeps a pointer into bytes, so the vector must not be resized or freed while
    // info is in use.
    if (offset < 0 || !stbtt_InitFont(&font->info, font->bytes.data(), offset)) {
        std::fprintf(stderr, "gen_overlays: %s is not a font stb_truetype can read\n", path);
        return false;
    }
    font->x_height = glyph_height(&font->info, 'x');
    font->cap_height = glyph_height(&font->info, 'H');
    return true;
}

float text_width(const ov_font* font, const ov_text_style* style, const std::string& text) {
    float scale = stbtt_ScaleForMappingEmToPixels(&font->info, style->size);
    std::vector<int> cps = codepoints(text);
    float w = 0.0f;
    for (size_t i = 0; i < cps.size(); ++i) {
        int adv, lsb;
        stbtt_GetCodepointHMetrics(&font->info, cps[i], &adv, &lsb);
        w += (float)adv * scale;
        // Kerning and tracking apply between neighbours only: three letters get two trackings, and
        // an empty string measures 0.
        if (i + 1 < cps.size()) w += (float)stbtt_GetCodepointKernAdvance(&font->info, cps[i], cps[i + 1]) * scale + style->tracking;
    }
    return w;
}

void text_add_to_field(ov_field* field, const ov_font* font, const ov_text_style* style,
                       const std::string& text, float cx, float cy, float deg) {
    float scale = stbtt_ScaleForMappingEmToPixels(&font->info, style->size);
    std::vector<int> cps = codepoints(text);
    float la = deg * pi_f / 180.0f;
    glyph_xform t = {};
    t.scale = scale;
    t.cx = cx;
    t.cy = cy;
    t.l_cos = std::cos(la);
    t.l_sin = std::sin(la);
    // Centring relies on text_width adding up the same advances, kerning and tracking as the loop
    // below.
    float pen = cx - text_width(font, style, text) * 0.5f;
    // Puts the baseline half an x-height below cy: with an x-height of 50 px, lowercase letters
    // span cy - 25 to cy + 25.
    float base = cy + font->x_height * scale * 0.5f;
    int letter = 0;  // counts visible letters, so that spaces do not break the alternation
    for (size_t i = 0; i < cps.size(); ++i) {
        int glyph = stbtt_FindGlyphIndex(&font->info, cps[i]);
        int adv, lsb;
        stbtt_GetGlyphHMetrics(&font->info, glyph, &adv, &lsb);
        int x0, y0, x1, y1;
        // Blank glyphs such as the space add no outline, but the pen still advances past them
        // below.
        if (!stbtt_IsGlyphEmpty(&font->info, glyph) && stbtt_GetGlyphBox(&font->info, glyph, &x0, &y0, &x1, &y1)) {
            // Even letters turn clockwise and rise for positive settings; odd ones do the
            // opposite.
            float sign = (letter & 1) ? -1.0f : 1.0f;
            float wa = sign * style->wobble * pi_f / 180.0f;
            t.pen_x = pen;
            t.base_y = base - sign * style->bounce;
            t.gcx = pen + 0.5f * (float)(x0 + x1) * scale;
            // Half the x-height above the letter's own bounced baseline, so ascenders and
            // descenders do not move the pivot.
            t.gcy = t.base_y - 0.5f * font->x_height * scale;
            t.g_cos = std::cos(wa);
            t.g_sin = std::sin(wa);
            ov_path p;
            glyph_path(font, glyph, &t, &p);
            field_add_path(field, &p);
            ++letter;
        }
        // The pen follows the unturned, unbounced line, so wobble and bounce leave the spacing
        // unchanged.
        pen += (float)adv * scale;
        if (i + 1 < cps.size()) pen += (float)stbtt_GetGlyphKernAdvance(&font->info, glyph, stbtt_FindGlyphIndex(&font->info, cps[i + 1])) * scale + style->tracking;
    }
}
