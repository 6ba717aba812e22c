// overlay_text.h - text outlines for the overlay generator: a TrueType or OpenType (CFF) font
// read at build time through stb_truetype, laid out with the font's advances and kerning and
// turned into polygons for the distance-field engine (overlay_raster.h). Build-time tool code.
#pragma once

#include <stb/stb_truetype.h>

#include <cstdint>
#include <string>
#include <vector>

#include "assets/overlays/overlay_raster.h"

struct ov_font {
    std::vector<uint8_t> bytes;  // the whole font file; stb_truetype reads from it
    stbtt_fontinfo info;
    float x_height;  // height of the lowercase "x" in font units
    float cap_height;  // height of "H" in font units
};

// How one line of text is set.
struct ov_text_style {
    float size;      // pixels per em
    float tracking;  // extra space after every letter, pixels
    float wobble;    // letters turn alternately by +-wobble degrees about their own centres
    float bounce;    // and rise and sink alternately by +-bounce pixels
};

// Reads and parses a font file; false (with a line on stderr) when it cannot be read or parsed.
bool font_load(ov_font* font, const char* path);

// Width in pixels of the line as set (advances, kerning and tracking, without the last tracking).
float text_width(const ov_font* font, const ov_text_style* style, const std::string& text);

// Adds the outlines of one line of text to the field: centred on (cx, cy), where cy is the middle
// of the lowercase letters (lowercase text sits centred whatever its ascenders and descenders),
// the whole line turned by deg clockwise about that centre. Text is UTF-8; each glyph goes in as
// its own path so that distances are computed near the glyph only.
void text_add_to_field(ov_field* field, const ov_font* font, const ov_text_style* style,
                       const std::string& text, float cx, float cy, float deg);
