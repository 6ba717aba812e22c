// model_mesh.h - triangle meshes for the model generator: a vertex/index builder and the few
// solids the models are made of (boxes, prisms, surfaces of revolution, deformed spheres,
// sampled surfaces). Build-time tool code, never linked into the program.
//
// Conventions: y up, right-handed, triangles counter-clockwise seen from outside. Every
// triangle is emitted through mesh_tri, which turns it to agree with its vertex normals, so the
// builders below only have to get the normals right. Texture coordinates are in texture repeats
// (the textures tile); v runs down the picture as in glTF.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

struct v3 {
    float x, y, z;
};
struct v2 {
    float x, y;
};

inline v3 V3(float x, float y, float z) { return {x, y, z}; }
inline v3 operator+(v3 a, v3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline v3 operator-(v3 a, v3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline v3 operator*(v3 a, float s) { return {a.x * s, a.y * s, a.z * s}; }
inline v3 operator-(v3 a) { return {-a.x, -a.y, -a.z}; }
float v3_dot(v3 a, v3 b);
v3 v3_cross(v3 a, v3 b);
float v3_len(v3 a);
v3 v3_norm(v3 a);  // the zero vector stays zero

// Rotation (unit quaternion x, y, z, w) and translation applied to a part of a mesh.
struct xform {
    float q[4];
    v3 t;
};
xform xform_identity();
xform xform_translate(v3 t);
xform xform_rotate(v3 axis, float radians, v3 t);
v3 xform_point(const xform& x, v3 p);
v3 xform_dir(const xform& x, v3 d);

// One primitive: float3 positions and normals, float2 texture coordinates, 16-bit indices.
struct mesh {
    std::vector<float> pos, nrm, uv;
    std::vector<uint16_t> idx;
};

int mesh_vertex_count(const mesh& m);
// Appends a vertex; the index is checked to stay below 65536.
uint16_t mesh_vertex(mesh* m, v3 p, v3 n, float u, float v);
// A triangle, turned to face where its vertex normals point; degenerate triangles are dropped.
void mesh_tri(mesh* m, int a, int b, int c);
void mesh_quad(mesh* m, int a, int b, int c, int d);
// Applies a transform to the vertices from first on.
void mesh_transform(mesh* m, int first, const xform& x);
// Appends another mesh.
void mesh_append(mesh* m, const mesh& other);
// Replaces the normals of the vertices from first on by area-weighted face normals, shared by
// vertices at the same place (so seams of a closed surface are smooth).
void mesh_smooth_normals(mesh* m, int first);

// Box of the given half extents around c, hard edges; uv = position x uv_scale on each face.
void mesh_box(mesh* m, v3 c, v3 half, float uv_scale);
// Prism over a convex polygon in the x-z plane (either winding) between heights
// y0 and y1, with a bevel of width bevel around the top edge (0: none). Caps are mapped from
// x, z; walls from the perimeter length and height.
void mesh_prism(mesh* m, const std::vector<v2>& poly, float y0, float y1, float bevel,
                float uv_scale);
// Surface of revolution about the y axis: the profile holds (radius, height) points; drawn with
// the radius to the right and y up, the surface faces to the right of the profile's direction
// (a cup: from the bottom centre outward, up the outside, over the rim, down the inside and
// back to the axis). Corners sharper than 40 degrees stay sharp. u goes around (u_repeat times), v along the profile (v_scale per unit).
void mesh_lathe(mesh* m, const std::vector<v2>& profile, int segments, float u_repeat,
                float v_scale);
// A grid surface p(s, t) over s, t in [0, 1] (ns x nt cells) with smooth normals; outward is the
// side where ds x dt points. uv = (s x us, t x vt).
void mesh_surface(mesh* m, int ns, int nt, float us, float vt,
                  const std::function<v3(float s, float t)>& p);
// Sphere of radii r around c, rings x segments, each point's radius scaled by
// 1 + bump(direction). Smooth normals.
void mesh_blob(mesh* m, v3 c, v3 r, int rings, int segments, float uv_repeat,
               const std::function<float(v3 dir)>& bump);
