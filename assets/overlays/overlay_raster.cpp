// overlay_raster.cpp - polygon distance fields and anti-aliased painting for the overlay
// generator (see overlay_raster.h). Build-time tool code; speed only has to suit a build step.
#include "assets/overlays/overlay_raster.h"

#include <algorithm>
#include <cmath>

namespace {

const float pi_f = 3.14159265f;
const int pixel_count = overlay_width * overlay_height;

// A directed contour edge from a to b; the direction decides the sign it adds to the winding
// number.
struct segment {
    float ax, ay, bx, by;
};

float clampf(float v, float lo, float hi) { return v < lo ? lo : (v > hi ? hi : v); }

// Turns a signed distance in pixels, negative inside, into an edge ramp one pixel wide: -0.5 gives
// 1, 0 gives 0.5 and 0.5 gives 0.
float coverage(float d) { return clampf(0.5f - d, 0.0f, 1.0f); }

// Source-over of straight colour c at coverage k onto premultiplied pixel p.
void blend(float* p, ov_color c, float k) {
    float a = c.a * k;
    if (a <= 0.0f) return;
    p[0] = c.r * a + p[0] * (1.0f - a);
    p[1] = c.g * a + p[1] * (1.0f - a);
    p[2] = c.b * a + p[2] * (1.0f - a);
    p[3] = a + p[3] * (1.0f - a);
}

// Point at angle deg (0 = up, clockwise on screen, y downward) and radius r around (cx, cy).
ov_point polar(float cx, float cy, float r, float deg) {
    float a = deg * pi_f / 180.0f;
    return {cx + r * std::sin(a), cy - r * std::cos(a)};
}

// Takes image coordinates, where the centre of pixel i lies at i + 0.5, so x = 10.5 with a
// whole-pixel y returns the stored cell unchanged.
float sample(const ov_field* f, float x, float y) {
    // Bilinear between pixel centres; outside the image the shape is absent.
    float fx = x - 0.5f, fy = y - 0.5f;
    // floor is needed because a bare cast rounds toward zero: fx = -0.3 must give cell -1 so that
    // tx stays within 0..1.
    int x0 = (int)std::floor(fx), y0 = (int)std::floor(fy);
    float tx = fx - (float)x0, ty = fy - (float)y0;
    float v[4];
    for (int j = 0; j < 2; ++j)
        for (int i = 0; i < 2; ++i) {
            int xi = x0 + i, yi = y0 + j;
            bool in = xi >= 0 && yi >= 0 && xi < overlay_width && yi < overlay_height;
            v[j * 2 + i] = in ? f->d[(size_t)yi * overlay_width + xi] : field_reach;
        }
    float top = v[0] + (v[1] - v[0]) * tx;
    float bottom = v[2] + (v[3] - v[2]) * tx;
    return top + (bottom - top) * ty;
}

}  // namespace

void canvas_clear(ov_canvas* c) { c->px.assign((size_t)pixel_count * 4, 0.0f); }

// Starts each cell at the largest distance the field can hold, so that later merges by minimum can
// only bring the shape nearer.
void field_clear(ov_field* f) { f->d.assign((size_t)pixel_count, field_reach); }

// Fewer than three points enclose nothing and are ignored. The contour is stored open;
// field_add_path joins the last point to the first.
void path_add_polygon(ov_path* p, const ov_point* pts, int n) {
    if (n < 3) return;
    p->contours.push_back(ov_contour(pts, pts + n));
}

// Alternates outer and inner corners, starting with an outer one at deg. Five points give ten
// corners 36 degrees apart.
void path_add_star(ov_path* p, float cx, float cy, float r_in, float r_out, int n, float deg) {
    if (n < 2) return;
    ov_contour c;
    for (int i = 0; i < 2 * n; ++i)
        c.push_back(polar(cx, cy, (i & 1) ? r_in : r_out, deg + 180.0f * (float)i / (float)n));
    p->contours.push_back(c);
}

void path_add_triangle(ov_path* p, float cx, float cy, float r, float deg) {
    ov_contour c;
    for (int i = 0; i < 3; ++i) c.push_back(polar(cx, cy, r, deg + 120.0f * (float)i));
    p->contours.push_back(c);
}

// The rectangle is centred on (cx, cy) and turned about that centre. A height of 0 is usable: it
// collapses to a line that still yields distances, which the caller can grow into a capsule.
void path_add_rect(ov_path* p, float cx, float cy, float w, float h, float deg) {
    float a = deg * pi_f / 180.0f, cs = std::cos(a), sn = std::sin(a);
    const float corner[4][2] = {{-0.5f, -0.5f}, {0.5f, -0.5f}, {0.5f, 0.5f}, {-0.5f, 0.5f}};
    ov_contour c;
    for (int i = 0; i < 4; ++i) {
        float x = corner[i][0] * w, y = corner[i][1] * h;
        c.push_back({cx + x * cs - y * sn, cy + x * sn + y * cs});
    }
    p->contours.push_back(c);
}

// Merges the path into what the field already holds, so several calls build a union. Each pixel
// centre gets its distance to the nearest edge, made negative where the winding number is not
// zero; overlapping contours of one direction therefore fuse, while an opposite inner contour cuts
// a hole.
void field_add_path(ov_field* f, const ov_path* p) {
    std::vector<segment> segs;
    float minx = 1e30f, miny = 1e30f, maxx = -1e30f, maxy = -1e30f;
    for (const ov_contour& c : p->contours) {
        for (size_t i = 0; i < c.size(); ++i) {
            const ov_point& a = c[i];
            const ov_point& b = c[(i + 1) % c.size()];
            // A zero-length edge would make the projection below divide 0 by 0.
            if (a.x == b.x && a.y == b.y) continue;
            segs.push_back({a.x, a.y, b.x, b.y});
            // Start points are enough for the bounds, since contours are closed and each end point
            // is the start of the next edge.
            minx = std::min(minx, a.x);
            maxx = std::max(maxx, a.x);
            miny = std::min(miny, a.y);
            maxy = std::max(maxy, a.y);
        }
    }
    // Without edges the bounds are still inverted at 1e30, which does not fit the int conversions
    // below.
    if (segs.empty()) return;
    // Pixels farther than field_reach from the bounding box could not get below the cleared value,
    // so they are skipped.
    int x0 = std::max(0, (int)std::floor(minx - field_reach));
    int x1 = std::min(overlay_width - 1, (int)std::ceil(maxx + field_reach));
    int y0 = std::max(0, (int)std::floor(miny - field_reach));
    int y1 = std::min(overlay_height - 1, (int)std::ceil(maxy + field_reach));
    for (int y = y0; y <= y1; ++y) {
        float py = (float)y + 0.5f;
        for (int x = x0; x <= x1; ++x) {
            float px = (float)x + 0.5f;
            // Starting at the squared reach caps distances on both sides: deep inside a shape the
            // field levels off at -field_reach.
            float best = field_reach * field_reach;
            int winding = 0;
            for (const segment& s : segs) {
                float ex = s.bx - s.ax, ey = s.by - s.ay;
                float wx = px - s.ax, wy = py - s.ay;
                // Position of the closest point along the edge, clamped so that beyond either end
                // the distance is taken to the end point.
                float t = clampf((wx * ex + wy * ey) / (ex * ex + ey * ey), 0.0f, 1.0f);
                float dx = wx - ex * t, dy = wy - ey * t;
                best = std::min(best, dx * dx + dy * dy);
                // Crossings of the ray toward +x; the sign of the cross product tells the side.
                float cross = ex * wy - ey * wx;
                // One end of the edge counts and the other does not, so a ray through a shared
                // corner is not counted twice and horizontal edges add nothing. For an edge from
                // (10, 0) to (10, 20) and the point (5, 8.5), cross is 100, so the winding goes up
                // by one.
                if (s.ay <= py && s.by > py && cross > 0.0f) ++winding;
                else if (s.by <= py && s.ay > py && cross < 0.0f) --winding;
            }
            float d = std::sqrt(best);
            if (winding != 0) d = -d;
            float& cell = f->d[(size_t)y * overlay_width + x];
            cell = std::min(cell, d);
        }
    }
}

// Unites steps + 1 shifted copies, both ends included. The offset (6, 8) with 10 steps gives 11
// copies one pixel apart; wider gaps would show as ridges along the swept edge. dst must not be
// src, because it is cleared before src is read.
void field_sweep(ov_field* dst, const ov_field* src, float dx, float dy, int steps) {
    if (steps < 1) {
        dst->d = src->d;
        return;
    }
    field_clear(dst);
    ov_field moved;
    for (int k = 0; k <= steps; ++k) {
        float t = (float)k / (float)steps;
        field_shift(&moved, src, dx * t, dy * t);
        for (int i = 0; i < pixel_count; ++i) dst->d[i] = std::min(dst->d[i], moved.d[i]);
    }
}

// Each target pixel looks back by the offset into src. The result is built in a separate buffer,
// so dst may be the same field as src.
void field_shift(ov_field* dst, const ov_field* src, float dx, float dy) {
    std::vector<float> out((size_t)pixel_count);
    for (int y = 0; y < overlay_height; ++y)
        for (int x = 0; x < overlay_width; ++x)
            out[(size_t)y * overlay_width + x] = sample(src, (float)x + 0.5f - dx, (float)y + 0.5f - dy);
    dst->d.swap(out);
}

// Moves the painted edge outward by grow pixels. grow must stay below field_reach - 0.5, or cells
// holding the cleared value gain coverage and the whole canvas is tinted.
void canvas_paint(ov_canvas* cv, const ov_field* f, float grow, ov_color c) {
    for (int i = 0; i < pixel_count; ++i) {
        float k = coverage(f->d[i] - grow);
        if (k > 0.0f) blend(&cv->px[(size_t)i * 4], c, k);
    }
}

// Dot radius rises linearly from 0 at y0 to max_r at y1, which must differ: with y0 = 100, y1 =
// 300 and max_r = 8, row position 150 gives radius 2.
void canvas_paint_dots(ov_canvas* cv, const ov_field* f, ov_color c, float spacing, float max_r,
                       float y0, float y1) {
    const float s = 0.70710678f;  // the grid turned by 45 degrees
    for (int y = 0; y < overlay_height; ++y)
        for (int x = 0; x < overlay_width; ++x) {
            int i = y * overlay_width + x;
            float inside = coverage(f->d[i]);
            if (inside <= 0.0f) continue;
            float px = (float)x + 0.5f, py = (float)y + 0.5f;
            float u = (px * s + py * s) / spacing, v = (py * s - px * s) / spacing;
            // Offset in pixels from the centre of the grid cell: with spacing 10, u = 3.2 gives du
            // = -3.
            float du = (u - std::floor(u) - 0.5f) * spacing, dv = (v - std::floor(v) - 0.5f) * spacing;
            float t = clampf((py - y0) / (y1 - y0), 0.0f, 1.0f);
            float d = std::sqrt(du * du + dv * dv) - max_r * t;
            // Multiplying by the shape's own coverage clips dots smoothly at its edge.
            float k = coverage(d) * inside;
            if (k > 0.0f) blend(&cv->px[(size_t)i * 4], c, k);
        }
}

// Converts to straight alpha and spreads colour into transparent pixels, whose alpha stays 0, so
// that filtered edges do not pick up black.
void canvas_to_rgba8(const ov_canvas* cv, std::vector<uint8_t>* out) {
    out->assign((size_t)pixel_count * 4, 0);
    std::vector<float> col((size_t)pixel_count * 3, 0.0f);
    std::vector<uint8_t> known((size_t)pixel_count, 0);
    std::vector<uint8_t> alpha((size_t)pixel_count, 0);
    for (int i = 0; i < pixel_count; ++i) {
        const float* p = &cv->px[(size_t)i * 4];
        int a8 = (int)std::lround(clampf(p[3], 0.0f, 1.0f) * 255.0f);
        alpha[i] = (uint8_t)a8;
        // Testing the rounded alpha also keeps the division away from zero; pixels too faint to
        // survive rounding get their colour from neighbours instead.
        if (a8 > 0) {
            for (int ch = 0; ch < 3; ++ch) col[(size_t)i * 3 + ch] = clampf(p[ch] / p[3], 0.0f, 1.0f);
            known[i] = 1;
        }
    }
    // Grow the colours outward one ring of pixels per pass, each new pixel averaging the known
    // neighbours of the previous ring; 16 rings cover the texels that filtering reaches down to
    // the 1/16 mip level.
    const int rings = 16;
    for (int pass = 0; pass < rings; ++pass) {
        // Results go into copies so that a pass reads only the previous state; writing in place
        // would drag colours right and down along the scan order.
        std::vector<uint8_t> next = known;
        std::vector<float> ncol = col;
        bool changed = false;
        for (int y = 0; y < overlay_height; ++y)
            for (int x = 0; x < overlay_width; ++x) {
                int i = y * overlay_width + x;
                if (known[i]) continue;
                float sum[3] = {0, 0, 0};
                int n = 0;
                for (int dy = -1; dy <= 1; ++dy)
                    for (int dx = -1; dx <= 1; ++dx) {
                        int xx = x + dx, yy = y + dy;
                        if (xx < 0 || yy < 0 || xx >= overlay_width || yy >= overlay_height) continue;
                        int j = yy * overlay_width + xx;
                        if (!known[j]) continue;
                        for (int ch = 0; ch < 3; ++ch) sum[ch] += col[(size_t)j * 3 + ch];
                        ++n;
                    }
                if (n == 0) continue;
                for (int ch = 0; ch < 3; ++ch) ncol[(size_t)i * 3 + ch] = sum[ch] / (float)n;
                next[i] = 1;
                changed = true;
            }
        known.swap(next);
        col.swap(ncol);
        // Nothing changes once all pixels are known, or when the canvas is entirely transparent
        // and there is no colour to spread.
        if (!changed) break;
    }
    for (int i = 0; i < pixel_count; ++i) {
        uint8_t* o = &(*out)[(size_t)i * 4];
        for (int ch = 0; ch < 3; ++ch) o[ch] = (uint8_t)std::lround(col[(size_t)i * 3 + ch] * 255.0f);
        o[3] = alpha[i];
    }
}
