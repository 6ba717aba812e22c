// gltf_fixture.h - writes small glTF 2.0 binary files for the model tests.
//
// A fixture is the JSON document (nlohmann::json, editable by a test that wants to break one
// requirement) plus the bytes of its binary chunk. Views are appended 4-byte aligned; every
// accessor fills its own view exactly unless a test edits it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

struct gltf_fixture {
    nlohmann::json doc;
    std::vector<uint8_t> bin;
};

// One primitive's geometry: n vertices (float3 positions and normals, float2 texcoords) and
// 16-bit indices.
struct fixture_geometry {
    std::vector<float> positions;
    std::vector<float> normals;
    std::vector<float> texcoords;
    std::vector<uint16_t> indices;
};

// Component type codes of glTF.
enum { fixture_ushort = 5123, fixture_uint = 5125, fixture_float = 5126 };

gltf_fixture fixture_new();
// A buffer view of the bytes; returns its index.
int fixture_add_view(gltf_fixture* f, const void* data, size_t size);
// A view plus an accessor over it; returns the accessor index.
int fixture_add_accessor(gltf_fixture* f, const void* data, size_t count, int component,
                         const char* type, size_t element_size);
// The four accessors of a geometry: {position, normal, texcoord, indices}.
struct fixture_accessors {
    int position, normal, texcoord, indices;
};
fixture_accessors fixture_add_geometry(gltf_fixture* f, const fixture_geometry& g);
// A primitive object over accessors (material -1 = none).
nlohmann::json fixture_primitive(const fixture_accessors& a, int material);
// A mesh with the given primitives; returns its index.
int fixture_add_mesh(gltf_fixture* f, const std::vector<nlohmann::json>& primitives);
// A node (mesh -1 = none); translation / rotation / scale are written when non-null.
int fixture_add_node(gltf_fixture* f, const char* name, int mesh, const float* translation,
                     const float* rotation, const float* scale);
// A PNG image of w x h RGBA pixels stored in a buffer view; returns the image index.
int fixture_add_png_image(gltf_fixture* f, int w, int h, const uint8_t* rgba);
// An image named by a file path.
int fixture_add_uri_image(gltf_fixture* f, const std::string& uri);
// A texture of an image; returns the texture index.
int fixture_add_texture(gltf_fixture* f, int image);
// A material object as given; returns its index.
int fixture_add_material(gltf_fixture* f, const nlohmann::json& material);
// The GLB bytes: header, JSON chunk (space padded), binary chunk (zero padded).
std::vector<uint8_t> fixture_glb(const gltf_fixture& f);
// The same with the JSON chunk given as text (for JSON that the document cannot hold).
std::vector<uint8_t> fixture_glb_text(std::string json_text, const std::vector<uint8_t>& bin);

// Geometry: an axis-aligned cube of side 2 centred on the origin (24 vertices, 36 indices,
// counter-clockwise outside); a w x h quad in the z = 0 plane facing +z, centred on (cx, cy).
fixture_geometry fixture_cube();
fixture_geometry fixture_quad(float cx, float cy, float w, float h);

// The standard fixtures.
// "Cube": one node with the cube, a material with a 4 x 4 base colour texture.
gltf_fixture fixture_textured_cube();
// Nodes "Light" (no mesh), "Left" (cube, translation (1, 2, 3)), "Camera" (no mesh), "Right"
// (quad, rotation 90 degrees about y, scale 2).
gltf_fixture fixture_two_mesh_nodes();
// Nodes "door1" and "door2": two meshes whose primitives share one index accessor.
gltf_fixture fixture_shared_indices();
