// overlay_raster.h - the overlay generator's drawing engine: outlines as polygons, their signed
// distance fields, and anti-aliased painting onto a float RGBA canvas. Build-time tool code.
//
// Units: pixels of the 1024 x 512 image, x to the right, y downward, pixel centres at +0.5.
// A field holds the signed distance to a shape's outline for every pixel (negative inside),
// clamped to +-field_reach; painting turns a distance d into coverage clamp(0.5 - d, 0, 1), a
// one-pixel box filter across the edge, which is what makes every edge anti-aliased.
//
// Determinism: plain float arithmetic in a fixed order and no clock or randomness; the same
// inputs give the same bytes on every build.
#pragma once

#include <cstdint>
#include <vector>

// Image size: the overlay layers expect 1024 x 512 images.
static const int overlay_width = 1024;
static const int overlay_height = 512;
// Largest distance a field keeps (pixels). Outlines, halos and extrusions reach at most this far
// from the shape they belong to.
static const float field_reach = 64.0f;

struct ov_point {
    float x, y;
};

// One closed polygon; the last point joins the first.
typedef std::vector<ov_point> ov_contour;

// A shape outline: contours filled by the non-zero winding rule (the rule of font outlines).
struct ov_path {
    std::vector<ov_contour> contours;
};

struct ov_color {
    float r, g, b, a;  // straight (not premultiplied), 0..1
};

// Signed distances for every pixel of the image, row by row.
struct ov_field {
    std::vector<float> d;  // overlay_width * overlay_height entries
};

// Premultiplied RGBA, 0..1, row by row.
struct ov_canvas {
    std::vector<float> px;  // overlay_width * overlay_height * 4 entries
};

// Empty canvas (transparent everywhere) and an empty field (+field_reach everywhere).
void canvas_clear(ov_canvas* c);
void field_clear(ov_field* f);

// Adds a closed polygon to a path; the rest of the helpers append flattened outlines.
void path_add_polygon(ov_path* p, const ov_point* pts, int n);
// Star with n points between radii r_in and r_out, first tip at angle deg (0 = up, clockwise).
void path_add_star(ov_path* p, float cx, float cy, float r_in, float r_out, int n, float deg);
// Equilateral triangle inscribed in radius r, first tip at angle deg (0 = up, clockwise).
void path_add_triangle(ov_path* p, float cx, float cy, float r, float deg);
// Rectangle w x h centred on (cx, cy), turned by deg clockwise.
void path_add_rect(ov_path* p, float cx, float cy, float w, float h, float deg);

// Merges the path's signed distances into f by union (minimum).
void field_add_path(ov_field* f, const ov_path* p);
// dst = union over k = 0..steps of src moved by k * (dx, dy) / steps: the shape swept along an
// offset, for extruded (3D block) shadows. steps 0 copies src.
void field_sweep(ov_field* dst, const ov_field* src, float dx, float dy, int steps);
// dst = src moved by (dx, dy), sampled bilinearly.
void field_shift(ov_field* dst, const ov_field* src, float dx, float dy);

// Paints colour c over the canvas where the field, grown by `grow` pixels, covers (grow may be
// negative to shrink). Source-over compositing with anti-aliased coverage.
void canvas_paint(ov_canvas* cv, const ov_field* f, float grow, ov_color c);
// Paints a halftone: dots of colour c on a square grid of `spacing` pixels turned by 45 degrees,
// their radius growing from 0 at y0 to `max_r` at y1, only inside the field.
void canvas_paint_dots(ov_canvas* cv, const ov_field* f, ov_color c, float spacing, float max_r,
                       float y0, float y1);

// Turns the canvas into straight-alpha RGBA8 bytes. Fully transparent pixels take the colour of
// a nearby covered pixel (filled outward ring by ring), so that texture filtering at the edges
// blends towards the shape's own colour instead of black.
void canvas_to_rgba8(const ov_canvas* cv, std::vector<uint8_t>* out);
