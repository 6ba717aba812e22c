// gltf_fixture.cpp - glTF binary writer for the model tests.
#include "tests/gltf_fixture.h"

#include <cmath>
#include <cstring>

#include <stb/stb_image_write.h>

using nlohmann::json;

// The document starts with one buffer of length 0 and without "images", "textures" or "materials".
// Those keys appear only when something is first added to them, so an untextured fixture never
// carries empty lists.
gltf_fixture fixture_new() {
    gltf_fixture f;
    f.doc = json::object();
    f.doc["asset"] = {{"version", "2.0"}};
    f.doc["buffers"] = json::array({json{{"byteLength", 0}}});
    f.doc["bufferViews"] = json::array();
    f.doc["accessors"] = json::array();
    f.doc["meshes"] = json::array();
    f.doc["nodes"] = json::array();
    return f;
}

// Objects in glTF refer to each other by list position, so the returned index is the reference to
// write elsewhere. A list that does not exist yet is a null value, which push_back turns into an
// array.
static int append(json& list, const json& item) {
    list.push_back(item);
    return (int)list.size() - 1;
}

// Padding goes in before the offset is taken, so it lies between views and belongs to neither:
// after a 5-byte view at 0, the next one starts at 8.
int fixture_add_view(gltf_fixture* f, const void* data, size_t size) {
    while (f->bin.size() % 4) f->bin.push_back(0);
    size_t offset = f->bin.size();
    const uint8_t* p = (const uint8_t*)data;
    f->bin.insert(f->bin.end(), p, p + size);
    // Rewritten on every call, so a test that wants a wrong byteLength must edit it after its last
    // added view.
    f->doc["buffers"][0]["byteLength"] = f->bin.size();
    return append(f->doc["bufferViews"], json{{"buffer", 0}, {"byteOffset", offset}, {"byteLength", size}});
}

// element_size must be the byte size of one element of component and type, for example 12 for a
// float VEC3. It is not checked, and a wrong value makes the view disagree with the accessor.
int fixture_add_accessor(gltf_fixture* f, const void* data, size_t count, int component,
                         const char* type, size_t element_size) {
    int view = fixture_add_view(f, data, count * element_size);
    return append(f->doc["accessors"],
                  json{{"bufferView", view}, {"componentType", component}, {"count", count}, {"type", type}});
}

// The vertex count comes from the positions alone, so normals and texcoords must cover as many
// vertices or the copy reads past their ends. The cube has 72 position floats, hence n = 24 and
// views of 288, 288, 192 and 72 bytes. Tests find these views by number, so the order of the four
// calls matters.
fixture_accessors fixture_add_geometry(gltf_fixture* f, const fixture_geometry& g) {
    size_t n = g.positions.size() / 3;
    fixture_accessors a;
    a.position = fixture_add_accessor(f, g.positions.data(), n, fixture_float, "VEC3", 12);
    a.normal = fixture_add_accessor(f, g.normals.data(), n, fixture_float, "VEC3", 12);
    a.texcoord = fixture_add_accessor(f, g.texcoords.data(), n, fixture_float, "VEC2", 8);
    a.indices = fixture_add_accessor(f, g.indices.data(), g.indices.size(), fixture_ushort, "SCALAR", 2);
    return a;
}

json fixture_primitive(const fixture_accessors& a, int material) {
    json p = {{"attributes", {{"POSITION", a.position}, {"NORMAL", a.normal}, {"TEXCOORD_0", a.texcoord}}},
              {"indices", a.indices},
              {"mode", 4}};
    // The key is left out for no material, because -1 is not a valid glTF index.
    if (material >= 0) p["material"] = material;
    return p;
}

int fixture_add_mesh(gltf_fixture* f, const std::vector<json>& primitives) {
    return append(f->doc["meshes"], json{{"primitives", primitives}});
}

// Rotation is a quaternion in the order x, y, z, w. Nodes are written without children, so the
// list is flat.
int fixture_add_node(gltf_fixture* f, const char* name, int mesh, const float* translation,
                     const float* rotation, const float* scale) {
    json n = {{"name", name}};
    if (mesh >= 0) n["mesh"] = mesh;
    if (translation) n["translation"] = {translation[0], translation[1], translation[2]};
    if (rotation) n["rotation"] = {rotation[0], rotation[1], rotation[2], rotation[3]};
    if (scale) n["scale"] = {scale[0], scale[1], scale[2]};
    return append(f->doc["nodes"], n);
}

// Appends to the vector passed as context, so the result is complete however many pieces the
// writer delivers.
static void collect_bytes(void* context, void* data, int size) {
    std::vector<uint8_t>* out = (std::vector<uint8_t>*)context;
    out->insert(out->end(), (uint8_t*)data, (uint8_t*)data + size);
}

int fixture_add_png_image(gltf_fixture* f, int w, int h, const uint8_t* rgba) {
    std::vector<uint8_t> png;
    stbi_write_png_to_func(collect_bytes, &png, w, h, 4, rgba, w * 4);
    int view = fixture_add_view(f, png.data(), png.size());
    return append(f->doc["images"], json{{"bufferView", view}, {"mimeType", "image/png"}});
}

int fixture_add_uri_image(gltf_fixture* f, const std::string& uri) {
    return append(f->doc["images"], json{{"uri", uri}});
}

int fixture_add_texture(gltf_fixture* f, int image) {
    return append(f->doc["textures"], json{{"source", image}});
}

int fixture_add_material(gltf_fixture* f, const json& material) {
    return append(f->doc["materials"], material);
}

// Shifting fixes the little-endian order GLB needs on any host: 2 becomes the bytes 2, 0, 0, 0.
static void put_u32(std::vector<uint8_t>* out, uint32_t v) {
    for (int k = 0; k < 4; k++) out->push_back((uint8_t)(v >> (8 * k)));
}

std::vector<uint8_t> fixture_glb(const gltf_fixture& f) { return fixture_glb_text(f.doc.dump(), f.bin); }

std::vector<uint8_t> fixture_glb_text(std::string text, const std::vector<uint8_t>& chunk) {
    while (text.size() % 4) text.push_back(' ');
    // Padding works on a copy, so the caller's bytes stay as they are.
    std::vector<uint8_t> bin = chunk;
    while (bin.size() % 4) bin.push_back(0);
    std::vector<uint8_t> out;
    // The total counts the 12-byte header, 8 bytes per chunk header and the padded contents. Text
    // of 5 bytes with 6 binary bytes gives 12 + 8 + 8 + 8 + 8 = 44.
    uint32_t length = (uint32_t)(12 + 8 + text.size() + (bin.empty() ? 0 : 8 + bin.size()));
    put_u32(&out, 0x46546C67);
    put_u32(&out, 2);
    put_u32(&out, length);
    // The chunk length includes the padding but not its own 8-byte header. The text therefore
    // starts at byte 20, where tests patch it.
    put_u32(&out, (uint32_t)text.size());
    put_u32(&out, 0x4E4F534A);
    out.insert(out.end(), text.begin(), text.end());
    // With no binary data the whole chunk is dropped, header included, in step with the length
    // above.
    if (!bin.empty()) {
        put_u32(&out, (uint32_t)bin.size());
        put_u32(&out, 0x004E4942);
        out.insert(out.end(), bin.begin(), bin.end());
    }
    return out;
}

// One face of the cube: normal axis a with sign s; corners counter-clockwise seen from outside.
static void cube_face(fixture_geometry* g, int axis, float sign) {
    // Taking the axes in cyclic order makes u cross v point along +axis; for axis 1, u is z and v
    // is x.
    int u = (axis + 1) % 3, v = (axis + 2) % 3;
    // Must be read before the corners are pushed, as it numbers this face's first vertex.
    uint16_t base = (uint16_t)(g->positions.size() / 3);
    const float corners[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
    for (int c = 0; c < 4; c++) {
        float p[3];
        p[axis] = sign;
        // Swapping u and v on the negative side keeps the winding counter-clockwise outside.
        p[u] = sign > 0 ? corners[c][0] : corners[c][1];
        p[v] = sign > 0 ? corners[c][1] : corners[c][0];
        float n[3] = {0, 0, 0};
        n[axis] = sign;
        g->positions.insert(g->positions.end(), p, p + 3);
        g->normals.insert(g->normals.end(), n, n + 3);
        // Maps -1..1 to 0..1 from the unswapped corner, so corner 1 gets (1, 0) on both signs.
        g->texcoords.push_back((corners[c][0] + 1) * 0.5f);
        g->texcoords.push_back((corners[c][1] + 1) * 0.5f);
    }
    const uint16_t quad[6] = {0, 1, 2, 0, 2, 3};
    for (uint16_t q : quad) g->indices.push_back((uint16_t)(base + q));
}

fixture_geometry fixture_cube() {
    fixture_geometry g;
    // Faces share no vertices, since each corner needs a different normal per face.
    for (int axis = 0; axis < 3; axis++) {
        cube_face(&g, axis, 1.0f);
        cube_face(&g, axis, -1.0f);
    }
    return g;
}

fixture_geometry fixture_quad(float cx, float cy, float w, float h) {
    fixture_geometry g;
    const float corners[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    for (const auto& c : corners) {
        // Corners run from 0 to 1, so subtracting 0.5 centres them: cx = 0.5 and w = 1 cover x
        // from 0 to 1.
        g.positions.insert(g.positions.end(), {cx + (c[0] - 0.5f) * w, cy + (c[1] - 0.5f) * h, 0.0f});
        g.normals.insert(g.normals.end(), {0.0f, 0.0f, 1.0f});
        // v runs down the picture, as glTF texture coordinates do.
        g.texcoords.insert(g.texcoords.end(), {c[0], 1.0f - c[1]});
    }
    g.indices = {0, 1, 2, 0, 2, 3};
    return g;
}

gltf_fixture fixture_textured_cube() {
    gltf_fixture f = fixture_new();
    uint8_t pixels[4 * 4 * 4];
    for (int i = 0; i < 16; i++) {
        // Red climbs from 0 to 240 and blue falls from 255 to 15, so all 16 texels differ.
        pixels[4 * i + 0] = (uint8_t)(i * 16);
        pixels[4 * i + 1] = 200;
        pixels[4 * i + 2] = (uint8_t)(255 - i * 16);
        pixels[4 * i + 3] = 255;
    }
    // Added before the geometry so that the PNG takes view 0 and the cube views 1 to 4, which the
    // refusal tests count on.
    int image = fixture_add_png_image(&f, 4, 4, pixels);
    int texture = fixture_add_texture(&f, image);
    int material = fixture_add_material(
        &f, json{{"pbrMetallicRoughness",
                  {{"baseColorTexture", {{"index", texture}}}, {"metallicFactor", 0.25}, {"roughnessFactor", 0.5}}}});
    fixture_accessors a = fixture_add_geometry(&f, fixture_cube());
    int mesh = fixture_add_mesh(&f, {fixture_primitive(a, material)});
    fixture_add_node(&f, "Cube", mesh, nullptr, nullptr, nullptr);
    return f;
}

gltf_fixture fixture_two_mesh_nodes() {
    gltf_fixture f = fixture_new();
    fixture_accessors cube = fixture_add_geometry(&f, fixture_cube());
    fixture_accessors quad = fixture_add_geometry(&f, fixture_quad(0, 0, 1, 1));
    int cube_mesh = fixture_add_mesh(&f, {fixture_primitive(cube, -1)});
    int quad_mesh = fixture_add_mesh(&f, {fixture_primitive(quad, -1)});
    const float t[3] = {1, 2, 3};
    // A quarter turn has sine and cosine of 45 degrees, both about 0.7071, in y and w.
    const float half = std::sqrt(0.5f);
    const float r[4] = {0, half, 0, half};
    const float s[3] = {2, 2, 2};
    // Nodes without a mesh come before each one with a mesh, so node and mesh numbers differ:
    // "Right" is node 3 but mesh 1.
    fixture_add_node(&f, "Light", -1, t, nullptr, nullptr);
    fixture_add_node(&f, "Left", cube_mesh, t, nullptr, nullptr);
    fixture_add_node(&f, "Camera", -1, nullptr, r, nullptr);
    fixture_add_node(&f, "Right", quad_mesh, nullptr, r, s);
    return f;
}

gltf_fixture fixture_shared_indices() {
    gltf_fixture f = fixture_new();
    fixture_geometry a = fixture_quad(0, 0, 1, 1);
    fixture_geometry b = fixture_quad(5, 0, 1, 1);
    fixture_accessors first = fixture_add_geometry(&f, a);
    fixture_accessors second = fixture_add_geometry(&f, b);
    // Both quads number their corners 0 to 3, so the first indices fit either. Accessor 7 stays in
    // the document unreferenced, and both primitives name accessor 3.
    second.indices = first.indices;  // one index accessor for both primitives
    int m1 = fixture_add_mesh(&f, {fixture_primitive(first, -1)});
    int m2 = fixture_add_mesh(&f, {fixture_primitive(second, -1)});
    fixture_add_node(&f, "door1", m1, nullptr, nullptr, nullptr);
    fixture_add_node(&f, "door2", m2, nullptr, nullptr, nullptr);
    return f;
}
