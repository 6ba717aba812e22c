// physics_shape.cpp - convex hull and triangle mesh builders and the process-wide shape list.
//
// Hulls: a render mesh has hundreds of vertices, most of them within a hair of the hull, and
// Bullet's hull support function visits every point it is given. The builder keeps only the
// points the hull needs: starting from a tetrahedron it adds, per face, the point farthest
// outside that face, until no point lies more than the hull tolerance outside. The result
// is then shrunk by the convex radius and rounded back out by Bullet's collision margin, so
// the collision surface stays (within the tolerance) where the points are.
//
// Mass properties come from the kept hull (true volume at density 1000) and are stored with
// the principal frame that Bullet needs (physics_world.h).
#include "physics/physics_world.h"

#include <LinearMath/btConvexHullComputer.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

static const float hull_tolerance = 0.025f;       // points this close outside are dropped
static const float hull_convex_radius = 0.05f;    // rounding of the hull's edges
// The convex radius never exceeds this fraction of the hull's smallest half extent, so thin
// pieces keep a solid core.
static const float hull_radius_clamp = 0.5f;
// Largest magnitude of a hull point's coordinate (world units). A dynamic cube hull at density
// 1000 touching a sphere of radius 0.5 steps to NaN from a half side of about 1,300 on (mass
// 1.8e13 against 520: the solver's impulses lose every digit); up to 1,250 it stays finite.
// 500 keeps a factor of 2.5 below that. The pieces the program builds are a few units across.
static const float hull_max_coordinate = 500.0f;
// Bullet's internal-edge pass takes two vertices closer than 1e-4 for one and then indexes a
// triangle's fourth vertex. With every edge at least twice that long, no vertex of a
// neighbour lies within 1e-4 of two vertices of one triangle (triangle inequality), so each
// vertex is matched once. Squared, with room for rounding.
static const float mesh_min_edge_squared = 2.01e-4f * 2.01e-4f;

// The shape list: one counted reference per built shape, in build order.
static struct {
    physics_shape** entries;
    int32_t count;
    int32_t capacity;
} shape_list;

static int shape_list_init(void) {
    shape_list.entries = nullptr;
    shape_list.count = 0;
    shape_list.capacity = 0;
    std::atexit(shape_list_free);
    return 0;
}

static const int shape_list_registered = shape_list_init();

// ---------------------------------------------------------------------------------------------
// Shape records

void physics_shape_retain(physics_shape* shape) { shape->refs++; }

void physics_shape_release(physics_shape* shape) {
    if (--shape->refs > 0) return;
    delete shape->shape;
    delete shape->edge_info;
    delete shape->mesh_arrays;
    std::free(shape->mesh_vertices);
    std::free(shape->mesh_indices);
    delete shape;
}

static physics_shape* shape_new(btCollisionShape* bullet_shape) {
    physics_shape* shape = new physics_shape();
    shape->shape = bullet_shape;
    shape->frame.setIdentity();
    shape->mass = 0.0f;
    shape->inertia = btVector3(0.0f, 0.0f, 0.0f);
    shape->refs = 1;
    return shape;
}

// Appends the shape and returns its id, or releases it and returns -1 if the list cannot grow.
static shape_id shape_list_append(physics_shape* shape) {
    int32_t before = shape_list.count;
    shape_list_add(shape);
    physics_shape_release(shape);  // the list holds its own reference now, if it took one
    return shape_list.count > before ? shape_list.count - 1 : -1;
}

// ---------------------------------------------------------------------------------------------
// Shape list

void shape_list_add(physics_shape* shape) {
    (void)shape_list_registered;
    if (shape_list.count == shape_list.capacity) {
        int32_t capacity = shape_list.capacity * 2;
        if (capacity < shape_list.count + 1) capacity = shape_list.count + 1;
        void* grown = std::realloc(shape_list.entries, sizeof(physics_shape*) * (size_t)capacity);
        if (!grown) return;
        shape_list.entries = (physics_shape**)grown;
        shape_list.capacity = capacity;
    }
    physics_shape_retain(shape);
    shape_list.entries[shape_list.count++] = shape;
}

int32_t shape_list_count(void) { return shape_list.count; }

physics_shape* shape_list_get(shape_id id) {
    if (id < 0 || id >= shape_list.count) return nullptr;
    return shape_list.entries[id];
}

void shape_list_free(void) {
    for (int32_t i = shape_list.count - 1; i >= 0; i--) physics_shape_release(shape_list.entries[i]);
    std::free(shape_list.entries);
    shape_list.entries = nullptr;
    shape_list.count = 0;
    shape_list.capacity = 0;
}

// ---------------------------------------------------------------------------------------------
// Hull shape

physics_hull_shape::physics_hull_shape() : lanes(nullptr), lane_groups(0) {
    m_shapeType = physics_hull_shape_type;
}

physics_hull_shape::~physics_hull_shape() { btAlignedFree(lanes); }

void physics_hull_shape::finish() {
    int n = getNumPoints();
    btAlignedFree(lanes);
    lane_groups = (n + 3) / 4;
    lanes = (float*)btAlignedAlloc(sizeof(float) * 12 * (size_t)lane_groups, 16);
    const btVector3* points = getUnscaledPoints();
    for (int g = 0; g < lane_groups; g++) {
        for (int k = 0; k < 4; k++) {
            int i = 4 * g + k < n ? 4 * g + k : 0;  // padding repeats point 0: never first
            lanes[12 * g + k] = points[i].x();
            lanes[12 * g + 4 + k] = points[i].y();
            lanes[12 * g + 8 + k] = points[i].z();
        }
    }
}

btVector3 physics_hull_shape::localGetSupportingVertexWithoutMargin(const btVector3& d) const {
    // The builder never scales a hull (local scaling stays 1, which Bullet's support would
    // multiply by exactly).
    const btVector3* points = getUnscaledPoints();
    int best = -1;
#if defined(__SSE2__)
    // Per lane: the largest dot product so far and the index of its first point; strictly
    // greater replaces, so each lane keeps its earliest maximum, as the scalar loop does.
    const __m128 dx = _mm_set1_ps(d.x()), dy = _mm_set1_ps(d.y()), dz = _mm_set1_ps(d.z());
    __m128 best_dot = _mm_set1_ps(-SIMD_INFINITY);
    __m128i best_index = _mm_set1_epi32(-1);
    __m128i index = _mm_set_epi32(3, 2, 1, 0);
    const __m128i four = _mm_set1_epi32(4);
    for (int g = 0; g < lane_groups; g++) {
        const float* l = lanes + 12 * g;
        __m128 dot = _mm_add_ps(_mm_add_ps(_mm_mul_ps(_mm_load_ps(l), dx),
                                           _mm_mul_ps(_mm_load_ps(l + 4), dy)),
                                _mm_mul_ps(_mm_load_ps(l + 8), dz));
        __m128 greater = _mm_cmpgt_ps(dot, best_dot);
        best_dot = _mm_max_ps(dot, best_dot);  // keeps best_dot on ties and NaN dots
        __m128i take = _mm_castps_si128(greater);
        best_index = _mm_or_si128(_mm_and_si128(take, index), _mm_andnot_si128(take, best_index));
        index = _mm_add_epi32(index, four);
    }
    // Across lanes: the largest value, then the smallest index among the lanes holding it.
    __m128 top = _mm_max_ps(best_dot, _mm_shuffle_ps(best_dot, best_dot, _MM_SHUFFLE(2, 3, 0, 1)));
    top = _mm_max_ps(top, _mm_shuffle_ps(top, top, _MM_SHUFFLE(1, 0, 3, 2)));
    __m128i at_top = _mm_castps_si128(_mm_cmpeq_ps(best_dot, top));
    __m128i candidates = _mm_or_si128(_mm_and_si128(at_top, best_index),
                                      _mm_andnot_si128(at_top, _mm_set1_epi32(0x7fffffff)));
    __m128i other = _mm_shuffle_epi32(candidates, _MM_SHUFFLE(2, 3, 0, 1));
    __m128i less = _mm_cmplt_epi32(other, candidates);
    candidates = _mm_or_si128(_mm_and_si128(less, other), _mm_andnot_si128(less, candidates));
    other = _mm_shuffle_epi32(candidates, _MM_SHUFFLE(1, 0, 3, 2));
    less = _mm_cmplt_epi32(other, candidates);
    candidates = _mm_or_si128(_mm_and_si128(less, other), _mm_andnot_si128(less, candidates));
    best = _mm_cvtsi128_si32(candidates);
    if (best == 0x7fffffff) best = -1;
#else
    btScalar best_value = -SIMD_INFINITY;
    for (int i = 0; i < getNumPoints(); i++) {
        btScalar dot = points[i].dot(d);
        if (dot > best_value) { best_value = dot; best = i; }
    }
#endif
    if (best < 0) return btVector3(0.0f, 0.0f, 0.0f);  // no points, or a direction of NaNs
    return points[best];
}

// ---------------------------------------------------------------------------------------------
// Hull geometry

struct plane {
    btVector3 normal;  // unit, pointing out of the hull
    btScalar d;        // normal . x = d on the plane
};

// The outward face planes of a computed hull.
static void face_planes(const btConvexHullComputer& hull, std::vector<plane>& planes) {
    planes.clear();
    btVector3 centre(0.0f, 0.0f, 0.0f);
    for (int i = 0; i < hull.vertices.size(); i++) centre += hull.vertices[i];
    centre /= (btScalar)hull.vertices.size();
    for (int f = 0; f < hull.faces.size(); f++) {
        const btConvexHullComputer::Edge* first = &hull.edges[hull.faces[f]];
        const btConvexHullComputer::Edge* e = first;
        btVector3 normal(0.0f, 0.0f, 0.0f), sum(0.0f, 0.0f, 0.0f);
        int count = 0;
        do {  // Newell's normal of the face polygon
            const btVector3& a = hull.vertices[e->getSourceVertex()];
            const btVector3& b = hull.vertices[e->getTargetVertex()];
            normal += btVector3((a.y() - b.y()) * (a.z() + b.z()), (a.z() - b.z()) * (a.x() + b.x()),
                                (a.x() - b.x()) * (a.y() + b.y()));
            sum += a;
            count++;
            e = e->getNextEdgeOfFace();
        } while (e != first);
        if (normal.length2() <= 0.0f) continue;
        normal.normalize();
        btScalar d = normal.dot(sum / (btScalar)count);
        if (normal.dot(centre) > d) {
            normal = -normal;
            d = -d;
        }
        plane p = {normal, d};
        planes.push_back(p);
    }
}

static int farthest_from(const btVector3* points, int n, const btVector3& from) {
    int best = 0;
    btScalar best_d = -1.0f;
    for (int i = 0; i < n; i++) {
        btScalar d = (points[i] - from).length2();
        if (d > best_d) { best_d = d; best = i; }
    }
    return best;
}

// Four points spanning a tetrahedron thicker than the tolerance, or false for a cloud that
// is a point, a line or flat.
static bool initial_simplex(const btVector3* points, int n, int out[4]) {
    out[0] = farthest_from(points, n, points[0]);
    out[1] = farthest_from(points, n, points[out[0]]);
    btVector3 a = points[out[0]], ab = points[out[1]] - a;
    if (ab.length() <= hull_tolerance) return false;
    btScalar best = -1.0f;
    for (int i = 0; i < n; i++) {
        btScalar d = ab.cross(points[i] - a).length() / ab.length();
        if (d > best) { best = d; out[2] = i; }
    }
    if (best <= hull_tolerance) return false;
    btVector3 normal = ab.cross(points[out[2]] - a).normalized();
    best = -1.0f;
    for (int i = 0; i < n; i++) {
        btScalar d = std::fabs(normal.dot(points[i] - a));
        if (d > best) { best = d; out[3] = i; }
    }
    return best > hull_tolerance;
}

static bool compute_hull(btConvexHullComputer& hull, const std::vector<btVector3>& points) {
    hull.compute(&points[0].x(), (int)sizeof(btVector3), (int)points.size(), 0.0f, 0.0f);
    return hull.vertices.size() >= 4 && hull.faces.size() >= 4;
}

// Volume, centre of mass and inertia tensor about it, at density 1, of a closed hull.
static bool hull_mass(const btConvexHullComputer& hull, double* volume, btVector3* com,
                      btMatrix3x3* tensor) {
    btVector3 origin(0.0f, 0.0f, 0.0f);
    for (int i = 0; i < hull.vertices.size(); i++) origin += hull.vertices[i];
    origin /= (btScalar)hull.vertices.size();
    double v_sum = 0.0, m[3] = {0, 0, 0}, c[3][3] = {{0}};
    for (int f = 0; f < hull.faces.size(); f++) {
        const btConvexHullComputer::Edge* first = &hull.edges[hull.faces[f]];
        btVector3 p0 = hull.vertices[first->getSourceVertex()] - origin;
        for (const btConvexHullComputer::Edge* e = first->getNextEdgeOfFace(); e != first;
             e = e->getNextEdgeOfFace()) {
            if (e->getTargetVertex() == first->getSourceVertex()) break;
            btVector3 p1 = hull.vertices[e->getSourceVertex()] - origin;
            btVector3 p2 = hull.vertices[e->getTargetVertex()] - origin;
            // Tetrahedron (origin, p0, p1, p2): signed volume, first and second moments.
            double t[3][3] = {{p0.x(), p0.y(), p0.z()}, {p1.x(), p1.y(), p1.z()},
                              {p2.x(), p2.y(), p2.z()}};
            double v = (t[0][0] * (t[1][1] * t[2][2] - t[1][2] * t[2][1]) -
                        t[0][1] * (t[1][0] * t[2][2] - t[1][2] * t[2][0]) +
                        t[0][2] * (t[1][0] * t[2][1] - t[1][1] * t[2][0])) / 6.0;
            double s[3] = {t[0][0] + t[1][0] + t[2][0], t[0][1] + t[1][1] + t[2][1],
                           t[0][2] + t[1][2] + t[2][2]};
            v_sum += v;
            for (int r = 0; r < 3; r++) {
                m[r] += v * s[r] / 4.0;
                for (int k = 0; k < 3; k++) {
                    double sq = t[0][r] * t[0][k] + t[1][r] * t[1][k] + t[2][r] * t[2][k];
                    c[r][k] += v / 20.0 * (sq + s[r] * s[k]);
                }
            }
        }
    }
    // The faces' winding decides the sign; a hull has one winding throughout.
    if (v_sum < 0.0) {
        v_sum = -v_sum;
        for (int r = 0; r < 3; r++) {
            m[r] = -m[r];
            for (int k = 0; k < 3; k++) c[r][k] = -c[r][k];
        }
    }
    if (!(v_sum > 1e-12)) return false;
    double g[3] = {m[0] / v_sum, m[1] / v_sum, m[2] / v_sum};
    for (int r = 0; r < 3; r++) {
        for (int k = 0; k < 3; k++) c[r][k] -= v_sum * g[r] * g[k];  // about the centre of mass
    }
    double trace = c[0][0] + c[1][1] + c[2][2];
    for (int r = 0; r < 3; r++) {
        for (int k = 0; k < 3; k++) (*tensor)[r][k] = (btScalar)((r == k ? trace : 0.0) - c[r][k]);
    }
    *volume = v_sum;
    *com = origin + btVector3((btScalar)g[0], (btScalar)g[1], (btScalar)g[2]);
    return true;
}

// Builds the hull record, or null for a degenerate cloud; *planes gets the face count.
static physics_shape* build_hull(int32_t n, const float* points, int32_t* planes) {
    *planes = 0;
    if (n < 4 || !points) return nullptr;
    std::vector<btVector3> cloud((size_t)n);
    for (int32_t i = 0; i < n; i++) {
        cloud[i] = btVector3(points[3 * i], points[3 * i + 1], points[3 * i + 2]);
        // Also refuses NaN and infinities, which fail the comparison.
        for (int axis = 0; axis < 3; axis++) {
            if (!(std::fabs(cloud[i][axis]) <= hull_max_coordinate)) return nullptr;
        }
    }
    int start[4];
    if (!initial_simplex(cloud.data(), n, start)) return nullptr;

    std::vector<char> taken((size_t)n, 0);
    std::vector<btVector3> kept;
    for (int i = 0; i < 4; i++) {
        taken[start[i]] = 1;
        kept.push_back(cloud[start[i]]);
    }
    btConvexHullComputer hull;
    std::vector<plane> faces;
    std::vector<int> farthest;
    std::vector<btScalar> distance;
    for (;;) {
        if (!compute_hull(hull, kept)) return nullptr;
        face_planes(hull, faces);
        farthest.assign(faces.size(), -1);
        distance.assign(faces.size(), hull_tolerance);
        for (int32_t i = 0; i < n; i++) {
            if (taken[i]) continue;
            for (size_t f = 0; f < faces.size(); f++) {
                btScalar d = faces[f].normal.dot(cloud[i]) - faces[f].d;
                if (d > distance[f]) { distance[f] = d; farthest[f] = i; }
            }
        }
        int added = 0;
        for (size_t f = 0; f < faces.size(); f++) {
            if (farthest[f] >= 0 && !taken[farthest[f]]) {
                taken[farthest[f]] = 1;
                kept.push_back(cloud[farthest[f]]);
                added++;
            }
        }
        if (added == 0) break;
    }
    *planes = hull.faces.size();

    double volume;
    btVector3 com;
    btMatrix3x3 tensor;
    if (!hull_mass(hull, &volume, &com, &tensor)) return nullptr;
    btMatrix3x3 axes;
    tensor.diagonalize(axes, 0.00001f, 20);  // tensor is now diagonal in the frame axes
    btTransform frame(axes, com);

    float inner = BT_LARGE_FLOAT, outer = 0.0f;
    for (size_t f = 0; f < faces.size(); f++) {
        inner = btMin(inner, (float)(faces[f].d - faces[f].normal.dot(com)));
    }
    for (int i = 0; i < hull.vertices.size(); i++) {
        outer = btMax(outer, (float)(hull.vertices[i] - com).length());
    }

    // Shrink by the convex radius along each principal axis (less for thin hulls); Bullet's
    // margin adds it back. An affine shrink keeps the number of points (shrinking the face
    // planes would split every vertex where more than three faces meet). Boxes, discs and
    // spheres get every face back in place; faces of other hulls move by about the radius.
    btVector3 lo(BT_LARGE_FLOAT, BT_LARGE_FLOAT, BT_LARGE_FLOAT), hi = -lo;
    for (int i = 0; i < hull.vertices.size(); i++) {
        btVector3 p = frame.invXform(hull.vertices[i]);
        lo.setMin(p);
        hi.setMax(p);
    }
    btVector3 half = (hi - lo) * 0.5f, mid = (hi + lo) * 0.5f;
    float radius = btMin(hull_convex_radius, hull_radius_clamp * half[half.minAxis()]);
    btVector3 scale((half.x() - radius) / half.x(), (half.y() - radius) / half.y(),
                    (half.z() - radius) / half.z());
    physics_hull_shape* convex = new physics_hull_shape();
    for (int i = 0; i < hull.vertices.size(); i++) {
        btVector3 p = frame.invXform(hull.vertices[i]);
        convex->addPoint(mid + (p - mid) * scale, false);
    }
    convex->setMargin(radius);
    convex->recalcLocalAabb();
    convex->finish();

    physics_shape* shape = shape_new(convex);
    shape->frame = frame;
    shape->mass = (float)(volume * physics_density);
    shape->inertia = btVector3(tensor[0][0], tensor[1][1], tensor[2][2]) * physics_density;
    // A principal moment is never negative; for a sliver the least one lies below the float
    // precision of the largest, and the diagonalization's rounding can leave it a little under
    // zero. Zero is as close as float gets (Bullet then keeps the body from turning about it).
    shape->inertia.setMax(btVector3(0.0f, 0.0f, 0.0f));
    shape->inner_radius = inner > 0.0f ? inner : 0.0f;
    shape->outer_radius = outer;
    shape->planes = *planes;
    return shape;
}

shape_id shape_from_hull(int32_t n, const float* points) {
    int32_t planes = 0;
    physics_shape* shape = build_hull(n, points, &planes);
    std::printf("  %d convex planes\n", (int)planes);
    if (!shape) return -1;
    return shape_list_append(shape);
}

// ---------------------------------------------------------------------------------------------
// Triangle meshes

shape_id shape_from_mesh(int32_t vertex_count, const float* vertices, int32_t index_count,
                         const uint16_t* indices) {
    if (vertex_count <= 0 || !vertices || index_count < 3 || !indices) return -1;
    for (int32_t i = 0; i < vertex_count * 3; i++) {
        // Also refuses NaN and infinities, which fail the comparison.
        if (!(std::fabs(vertices[i]) <= physics_max_mesh_coordinate)) return -1;
    }
    // Triangles that name a missing vertex make the mesh invalid; triangles without area are
    // dropped (they can give contact normals of any direction), and so are slivers with an
    // edge shorter than Bullet's vertex threshold allows (see mesh_min_edge_squared).
    int32_t triangles = index_count / 3, kept = 0;
    std::vector<int32_t> keep;
    keep.reserve((size_t)triangles * 3);
    for (int32_t k = 0; k < triangles; k++) {
        int32_t a = indices[3 * k], b = indices[3 * k + 1], c = indices[3 * k + 2];
        if (a >= vertex_count || b >= vertex_count || c >= vertex_count) return -1;
        btVector3 pa(vertices[3 * a], vertices[3 * a + 1], vertices[3 * a + 2]);
        btVector3 pb(vertices[3 * b], vertices[3 * b + 1], vertices[3 * b + 2]);
        btVector3 pc(vertices[3 * c], vertices[3 * c + 1], vertices[3 * c + 2]);
        if ((pb - pa).cross(pc - pa).length2() <= 1e-12f) continue;
        if ((pb - pa).length2() < mesh_min_edge_squared ||
            (pc - pb).length2() < mesh_min_edge_squared ||
            (pa - pc).length2() < mesh_min_edge_squared)
            continue;
        keep.push_back(a);
        keep.push_back(b);
        keep.push_back(c);
        kept++;
    }
    if (kept == 0) return -1;

    float* vertex_copy = (float*)std::malloc(sizeof(float) * 3 * (size_t)vertex_count);
    int32_t* index_copy = (int32_t*)std::malloc(sizeof(int32_t) * 3 * (size_t)kept);
    if (!vertex_copy || !index_copy) {
        std::free(vertex_copy);
        std::free(index_copy);
        return -1;
    }
    for (int32_t i = 0; i < vertex_count * 3; i++) vertex_copy[i] = vertices[i];
    for (int32_t i = 0; i < kept * 3; i++) index_copy[i] = keep[i];

    btTriangleIndexVertexArray* arrays = new btTriangleIndexVertexArray(
        kept, index_copy, 3 * (int)sizeof(int32_t), vertex_count, vertex_copy,
        3 * (int)sizeof(float));
    btBvhTriangleMeshShape* mesh = new btBvhTriangleMeshShape(arrays, true);
    btTriangleInfoMap* edges = new btTriangleInfoMap();
    btGenerateInternalEdgeInfo(mesh, edges);

    physics_shape* shape = shape_new(mesh);
    shape->mesh_arrays = arrays;
    shape->edge_info = edges;
    shape->mesh_vertices = vertex_copy;
    shape->mesh_indices = index_copy;
    btVector3 lo, hi;
    mesh->getAabb(btTransform::getIdentity(), lo, hi);
    shape->outer_radius = btMax(lo.length(), hi.length());
    return shape_list_append(shape);
}
