// model_mesh.cpp - mesh builder and solids of the model generator.
#include "assets/models/model_mesh.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <tuple>

// Builds indexed triangle meshes by appending to flat arrays of positions, normals, texture
// coordinates and indices. The solids create vertices with mesh_vertex and hand the returned
// indices to mesh_quad or mesh_tri, which orient each triangle by its vertex normals, so the
// normals have to be set first. mesh_surface goes the other way: it fixes the winding from its
// grid and lets mesh_smooth_normals compute the normals afterwards. Solids only append, so a
// vertex count noted before a call serves as the first argument of mesh_transform for that part
// alone. Outgrowing 16-bit indices ends the process.
static const float pi = 3.14159265358979f;

float v3_dot(v3 a, v3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
v3 v3_cross(v3 a, v3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
float v3_len(v3 a) { return std::sqrt(v3_dot(a, a)); }
v3 v3_norm(v3 a) {
    float l = v3_len(a);
    // The length test avoids dividing by zero; mesh_smooth_normals relies on it for vertices that
    // no triangle uses.
    return l > 0 ? a * (1.0f / l) : a;
}

xform xform_identity() { return {{0, 0, 0, 1}, {0, 0, 0}}; }
xform xform_translate(v3 t) { return {{0, 0, 0, 1}, t}; }
// The quaternion holds the half angle because xform_dir applies it twice over. A zero axis leaves
// directions unrotated, whatever the angle.
xform xform_rotate(v3 axis, float radians, v3 t) {
    v3 a = v3_norm(axis);
    float s = std::sin(radians * 0.5f);
    return {{a.x * s, a.y * s, a.z * s, std::cos(radians * 0.5f)}, t};
}
// Rotates without building a matrix: t = 2(u x d), result d + wt + u x t, which holds only for a
// unit quaternion. A quarter turn about y has u = (0, 0.707, 0) and w = 0.707; for d = (1, 0, 0),
// t is (0, 0, -1.414) and the result (0, 0, -1).
v3 xform_dir(const xform& x, v3 d) {
    v3 u = {x.q[0], x.q[1], x.q[2]};
    float w = x.q[3];
    v3 t = v3_cross(u, d) * 2.0f;
    return d + t * w + v3_cross(u, t);
}
v3 xform_point(const xform& x, v3 p) { return xform_dir(x, p) + x.t; }

// ---------------------------------------------------------------------------------------------
// Builder

int mesh_vertex_count(const mesh& m) { return (int)(m.pos.size() / 3); }

static v3 get(const std::vector<float>& a, int i) { return {a[3 * i], a[3 * i + 1], a[3 * i + 2]}; }
static void put(std::vector<float>& a, int i, v3 v) {
    a[3 * i] = v.x;
    a[3 * i + 1] = v.y;
    a[3 * i + 2] = v.z;
}

uint16_t mesh_vertex(mesh* m, v3 p, v3 n, float u, float v) {
    int i = mesh_vertex_count(*m);
    // Index 65535 is the last that fits uint16_t, so a mesh holds at most 65536 vertices.
    if (i >= 65536) {
        std::fprintf(stderr, "gen_models: a mesh outgrew 16-bit indices\n");
        std::exit(1);
    }
    // Callers may pass normals of any length; stored ones have unit length or are zero.
    n = v3_norm(n);
    m->pos.insert(m->pos.end(), {p.x, p.y, p.z});
    m->nrm.insert(m->nrm.end(), {n.x, n.y, n.z});
    m->uv.insert(m->uv.end(), {u, v});
    return (uint16_t)i;
}

// Stores the corners in the order given, with no test for area or facing; callers must have
// settled both.
static void tri_raw(mesh* m, int a, int b, int c) {
    m->idx.insert(m->idx.end(), {(uint16_t)a, (uint16_t)b, (uint16_t)c});
}

// The cross product g points to the side from which a, b, c run counter-clockwise, and its length
// is twice the area. If g opposes the sum of the three normals, swapping b and c flips the
// triangle.
void mesh_tri(mesh* m, int a, int b, int c) {
    v3 pa = get(m->pos, a), pb = get(m->pos, b), pc = get(m->pos, c);
    v3 g = v3_cross(pb - pa, pc - pa);
    if (v3_len(g) < 1e-9f) return;
    v3 n = get(m->nrm, a) + get(m->nrm, b) + get(m->nrm, c);
    if (v3_dot(g, n) < 0) std::swap(b, c);
    tri_raw(m, a, b, c);
}

// Corners must follow the outline, as the split runs along a-c. When two neighbouring corners
// coincide, one half has no area and is dropped, leaving a single triangle.
void mesh_quad(mesh* m, int a, int b, int c, int d) {
    mesh_tri(m, a, b, c);
    mesh_tri(m, a, c, d);
}

// Normals are rotated but not translated. The transform is rigid, so they keep their length and
// the existing indices keep their facing.
void mesh_transform(mesh* m, int first, const xform& x) {
    for (int i = first; i < mesh_vertex_count(*m); i++) {
        put(m->pos, i, xform_point(x, get(m->pos, i)));
        put(m->nrm, i, xform_dir(x, get(m->nrm, i)));
    }
}

void mesh_append(mesh* m, const mesh& o) {
    int base = mesh_vertex_count(*m);
    if (base + mesh_vertex_count(o) > 65536) {
        std::fprintf(stderr, "gen_models: a mesh outgrew 16-bit indices\n");
        std::exit(1);
    }
    m->pos.insert(m->pos.end(), o.pos.begin(), o.pos.end());
    m->nrm.insert(m->nrm.end(), o.nrm.begin(), o.nrm.end());
    m->uv.insert(m->uv.end(), o.uv.begin(), o.uv.end());
    // Indices in o count from its own first vertex, so each is shifted: with 100 vertices already
    // present, index 3 becomes 103.
    for (uint16_t i : o.idx) m->idx.push_back((uint16_t)(base + i));
}

void mesh_smooth_normals(mesh* m, int first) {
    int n = mesh_vertex_count(*m);
    // Vertices at one place (within 1e-4 units) share one normal.
    std::map<std::tuple<long, long, long>, int> place;
    std::vector<int> group(n, -1);
    std::vector<v3> sum;
    for (int i = first; i < n; i++) {
        v3 p = get(m->pos, i);
        // Coordinates are compared after rounding to steps of 1e-4: 0.12341 and 0.12344 both give
        // 1234, while 0.12346 gives 1235.
        auto key = std::make_tuple(std::lround(p.x * 1e4f), std::lround(p.y * 1e4f), std::lround(p.z * 1e4f));
        auto it = place.find(key);
        // The new group's number is the size of sum before the push, which is the slot the push
        // then fills; the comma keeps that order.
        if (it == place.end()) it = place.emplace(key, (int)sum.size()).first, sum.push_back({0, 0, 0});
        group[i] = it->second;
    }
    for (size_t k = 0; k + 2 < m->idx.size(); k += 3) {
        int a = m->idx[k], b = m->idx[k + 1], c = m->idx[k + 2];
        // Vertices before first have group -1, so a triangle touching one must be skipped before
        // sum is indexed.
        if (a < first || b < first || c < first) continue;
        v3 g = v3_cross(get(m->pos, b) - get(m->pos, a), get(m->pos, c) - get(m->pos, a));
        // g is left unnormalised, so a triangle counts in proportion to its area.
        for (int v : {a, b, c}) sum[group[v]] = sum[group[v]] + g;
    }
    for (int i = first; i < n; i++) put(m->nrm, i, v3_norm(sum[group[i]]));
}

// ---------------------------------------------------------------------------------------------
// Solids

void mesh_box(mesh* m, v3 c, v3 h, float uv_scale) {
    const float hs[3] = {h.x, h.y, h.z};
    for (int axis = 0; axis < 3; axis++) {
        for (int sign = -1; sign <= 1; sign += 2) {
            // The next two axes in cyclic order span the face: for axis 1 (y), u is 2 (z) and v is
            // 0 (x). The corners then run counter-clockwise on the positive side, and mesh_tri
            // turns the negative side.
            int u = (axis + 1) % 3, v = (axis + 2) % 3;
            int q[4];
            const float corners[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
            for (int k = 0; k < 4; k++) {
                float p[3], n[3] = {0, 0, 0};
                p[axis] = sign * hs[axis];
                p[u] = corners[k][0] * hs[u];
                p[v] = corners[k][1] * hs[v];
                n[axis] = (float)sign;
                v3 pos = c + V3(p[0], p[1], p[2]);
                // Each face gets four vertices of its own, 24 per box, because shared ones could
                // not carry the separate normals of a hard edge. Adding the centre to the texture
                // coordinates lets the pattern run on across neighbouring boxes.
                q[k] = mesh_vertex(m, pos, V3(n[0], n[1], n[2]), (p[u] + (&c.x)[u]) * uv_scale,
                                   -(p[v] + (&c.x)[v]) * uv_scale);
            }
            mesh_quad(m, q[0], q[1], q[2], q[3]);
        }
    }
}

// Vertex i of a convex polygon moved inward so that both of its edges move by d.
static v2 inward_offset(const std::vector<v2>& poly, v2 centre, int i, float d) {
    int n = (int)poly.size();
    v2 a = poly[(i + n - 1) % n], b = poly[i], c = poly[(i + 1) % n];
    auto inward = [&](v2 p, v2 q) {
        float dx = q.x - p.x, dz = q.y - p.y, l = std::sqrt(dx * dx + dz * dz);
        v2 k = {dz / l, -dx / l};
        // The perpendicular's sign depends on the winding, so it is flipped towards the centre
        // when needed.
        if ((centre.x - p.x) * k.x + (centre.y - p.y) * k.y < 0) k = {-k.x, -k.y};
        return k;
    };
    v2 n1 = inward(a, b), n2 = inward(b, c);
    // Scaling n1 + n2 by d / (1 + n1.n2) gives a shift whose component along either normal is
    // exactly d. At a square corner with normals (1, 0) and (0, 1), d = 0.1 moves the point by
    // (0.1, 0.1). Edges that fold straight back would make the divisor zero.
    float k = d / (1.0f + n1.x * n2.x + n1.y * n2.y);
    return {b.x + (n1.x + n2.x) * k, b.y + (n1.y + n2.y) * k};
}

// The polygon must be convex, since the caps are fans around the mean of its points and that mean
// also decides which side is outward. Neighbouring points must differ, because edge lengths are
// divisors.
void mesh_prism(mesh* m, const std::vector<v2>& poly, float y0, float y1, float bevel,
                float uv_scale) {
    int n = (int)poly.size();
    const std::vector<v2>& p = poly;
    v2 centre = {0, 0};
    for (v2 q : p) centre = {centre.x + q.x / n, centre.y + q.y / n};
    std::vector<v2> top = p;
    float wall_top = y1;
    if (bevel > 0) {
        for (int i = 0; i < n; i++) top[i] = inward_offset(p, centre, i, bevel);
        // The top ring moves in by bevel and the walls stop lower by the same amount, so the bevel
        // slopes at 45 degrees.
        wall_top = y1 - bevel;
    }
    // Caps.
    for (int cap = 0; cap < 2; cap++) {
        const std::vector<v2>& ring = cap ? top : p;
        float y = cap ? y1 : y0;
        v3 nrm = V3(0, cap ? 1.0f : -1.0f, 0);
        int c = mesh_vertex(m, V3(centre.x, y, centre.y), nrm, centre.x * uv_scale, centre.y * uv_scale);
        std::vector<int> r(n);
        for (int i = 0; i < n; i++)
            r[i] = mesh_vertex(m, V3(ring[i].x, y, ring[i].y), nrm, ring[i].x * uv_scale, ring[i].y * uv_scale);
        for (int i = 0; i < n; i++) mesh_tri(m, c, r[i], r[(i + 1) % n]);
    }
    // Walls and bevel.
    float run = 0;
    // Every edge makes its own vertices, which keeps the vertical corners hard; run carries the
    // perimeter length so the texture continues from wall to wall.
    for (int i = 0; i < n; i++) {
        v2 a = p[i], b = p[(i + 1) % n];
        float dx = b.x - a.x, dz = b.y - a.y, l = std::sqrt(dx * dx + dz * dz);
        v3 out = V3(-dz / l, 0, dx / l);
        // Outward is away from the centre whichever the walk.
        if ((a.x - centre.x) * out.x + (a.y - centre.y) * out.z < 0) out = -out;
        float u0 = run * uv_scale, u1 = (run + l) * uv_scale;
        int q0 = mesh_vertex(m, V3(a.x, y0, a.y), out, u0, -y0 * uv_scale);
        int q1 = mesh_vertex(m, V3(b.x, y0, b.y), out, u1, -y0 * uv_scale);
        int q2 = mesh_vertex(m, V3(b.x, wall_top, b.y), out, u1, -wall_top * uv_scale);
        int q3 = mesh_vertex(m, V3(a.x, wall_top, a.y), out, u0, -wall_top * uv_scale);
        mesh_quad(m, q0, q1, q2, q3);
        if (bevel > 0) {
            v3 bn = v3_norm(out + V3(0, 1, 0));
            v2 ta = top[i], tb = top[(i + 1) % n];
            int b0 = mesh_vertex(m, V3(a.x, wall_top, a.y), bn, u0, -wall_top * uv_scale);
            int b1 = mesh_vertex(m, V3(b.x, wall_top, b.y), bn, u1, -wall_top * uv_scale);
            // 1.4 approximates the square root of 2, the slope's length per unit of bevel, so the
            // texture is not squeezed there.
            int b2 = mesh_vertex(m, V3(tb.x, y1, tb.y), bn, u1, -(wall_top + bevel * 1.4f) * uv_scale);
            int b3 = mesh_vertex(m, V3(ta.x, y1, ta.y), bn, u0, -(wall_top + bevel * 1.4f) * uv_scale);
            mesh_quad(m, b0, b1, b2, b3);
        }
        run += l;
    }
}

void mesh_lathe(mesh* m, const std::vector<v2>& profile, int segments, float u_repeat,
                float v_scale) {
    int n = (int)profile.size();
    std::vector<v2> seg_normal(n - 1);
    for (int i = 0; i + 1 < n; i++) {
        float dr = profile[i + 1].x - profile[i].x, dy = profile[i + 1].y - profile[i].y;
        float l = std::sqrt(dr * dr + dy * dy);
        // Turning the direction (dr, dy) into (dy, -dr) gives its right-hand side: a segment going
        // straight up gets (1, 0), away from the axis.
        seg_normal[i] = l > 0 ? v2{dy / l, -dr / l} : v2{0, 1};
    }
    const float sharp = std::cos(40.0f * pi / 180.0f);
    // Normal of segment i at its end e (0 start, 1 end): smooth with the neighbour unless sharp.
    auto end_normal = [&](int i, int e) {
        v2 a = seg_normal[i];
        int j = e ? i + 1 : i - 1;
        if (j < 0 || j >= n - 1) return a;
        v2 b = seg_normal[j];
        // A right-angled corner has dot product 0, below cos 40 = 0.766, so both segments keep
        // their own normals; a 30 degree bend has 0.866 and is averaged.
        if (a.x * b.x + a.y * b.y < sharp) return a;
        float x = a.x + b.x, y = a.y + b.y, l = std::sqrt(x * x + y * y);
        return l > 0 ? v2{x / l, y / l} : a;
    };
    float run = 0;
    for (int i = 0; i + 1 < n; i++) {
        v2 p0 = profile[i], p1 = profile[i + 1];
        float l = std::sqrt((p1.x - p0.x) * (p1.x - p0.x) + (p1.y - p0.y) * (p1.y - p0.y));
        if (l <= 0) continue;
        v2 n0 = end_normal(i, 0), n1 = end_normal(i, 1);
        int base = mesh_vertex_count(*m);
        // One column more than segments: the last repeats the first position but has u = u_repeat,
        // so the texture does not run backwards across the seam.
        for (int j = 0; j <= segments; j++) {
            float a = 2 * pi * j / segments, c = std::cos(a), s = std::sin(a);
            float u = (float)j / segments * u_repeat;
            mesh_vertex(m, V3(p0.x * c, p0.y, p0.x * s), V3(n0.x * c, n0.y, n0.x * s), u, run * v_scale);
            mesh_vertex(m, V3(p1.x * c, p1.y, p1.x * s), V3(n1.x * c, n1.y, n1.x * s), u, (run + l) * v_scale);
        }
        for (int j = 0; j < segments; j++) {
            // Columns are stored in pairs, p0 at even offsets and p1 at odd ones. Where a profile
            // point lies on the axis, two corners coincide and mesh_quad leaves one triangle.
            int a = base + 2 * j, b = a + 2;
            mesh_quad(m, a, b, b + 1, a + 1);
        }
        run += l;
    }
}

void mesh_surface(mesh* m, int ns, int nt, float us, float vt,
                  const std::function<v3(float s, float t)>& p) {
    int base = mesh_vertex_count(*m);
    for (int j = 0; j <= nt; j++)
        for (int i = 0; i <= ns; i++) {
            float s = (float)i / ns, t = (float)j / nt;
            // The upward normal is a placeholder until the last step, so mesh_tri, which trusts
            // normals, cannot be used here.
            mesh_vertex(m, p(s, t), V3(0, 1, 0), s * us, t * vt);
        }
    for (int j = 0; j < nt; j++)
        for (int i = 0; i < ns; i++) {
            // Rows hold ns + 1 vertices. With ns = 4, cell i = 1, j = 2 has a = base + 11, b =
            // base + 12, c = base + 17 and d = base + 16.
            int a = base + j * (ns + 1) + i, b = a + 1, c = b + ns + 1, d = a + ns + 1;
            // Counter-clockwise in (s, t), so the front is where ds x dt points.
            auto keep = [&](int x, int y, int z) {
                v3 g = v3_cross(get(m->pos, y) - get(m->pos, x), get(m->pos, z) - get(m->pos, x));
                if (v3_len(g) > 1e-9f) tri_raw(m, x, y, z);
            };
            keep(a, b, c);
            keep(a, c, d);
        }
    mesh_smooth_normals(m, base);
}

void mesh_blob(mesh* m, v3 c, v3 r, int rings, int segments, float uv_repeat,
               const std::function<float(v3 dir)>& bump) {
    mesh_surface(m, segments, rings, uv_repeat, uv_repeat * 0.5f, [&](float s, float t) {
        // phi climbs from the bottom pole to the top, and theta runs negative so that ds x dt
        // points outward.
        float phi = pi * t, theta = -2 * pi * s;
        v3 d = V3(std::sin(phi) * std::cos(theta), -std::cos(phi), std::sin(phi) * std::sin(theta));
        // At i = ns the division gives exactly 1. Using the direction of s = 0 gives bump the same
        // input, so both seam columns coincide and share normals.
        if (s == 1.0f) d = V3(std::sin(phi), -std::cos(phi), 0);  // close the seam exactly
        float k = 1.0f + bump(d);
        return c + V3(d.x * r.x * k, d.y * r.y * k, d.z * r.z * k);
    });
}
