// model_glb.cpp - glTF 2.0 binary writer of the model generator.
#include "assets/models/model_glb.h"

#include <algorithm>

using nlohmann::json;

// glTF reuses OpenGL enum numbers: the first pair goes into an accessor's componentType, the
// second into a bufferView's target.
static const int gl_float = 5126, gl_unsigned_short = 5123;
static const int gl_array_buffer = 34962, gl_element_array_buffer = 34963;

// The returned position is the item's glTF index. Views, accessors, materials and nodes refer to
// each other by these indices, so lists may only grow at the end; removing or reordering an entry
// would redirect existing references.
static int append(json& list, const json& item) {
    list.push_back(item);
    return (int)list.size() - 1;
}

glb_doc glb_new(bool jpeg) {
    glb_doc g;
    g.jpeg = jpeg;
    g.doc = json::object();
    g.doc["asset"] = {{"version", "2.0"}, {"generator", "zelko gen_models"}};
    g.doc["scene"] = 0;
    g.doc["scenes"] = json::array({json{{"nodes", json::array()}}});
    g.doc["nodes"] = json::array();
    g.doc["meshes"] = json::array();
    g.doc["accessors"] = json::array();
    g.doc["bufferViews"] = json::array();
    // The length starts at zero and add_view refreshes it after each append.
    g.doc["buffers"] = json::array({json{{"byteLength", 0}}});
    g.doc["images"] = json::array();
    g.doc["textures"] = json::array();
    g.doc["materials"] = json::array();
    // 9729 linear, 9987 linear-mipmap-linear, 10497 repeat.
    g.doc["samplers"] = json::array({json{{"magFilter", 9729}, {"minFilter", 9987}, {"wrapS", 10497}, {"wrapT", 10497}}});
    return g;
}

// Pads the shared binary buffer before appending, because float data must start on a 4-byte
// boundary. After a 10-byte image the next view starts at offset 12; the two padding bytes belong
// to neither view's byteLength.
static int add_view(glb_doc* g, const void* data, size_t size, int target) {
    while (g->bin.size() % 4) g->bin.push_back(0);
    size_t offset = g->bin.size();
    const uint8_t* p = (const uint8_t*)data;
    g->bin.insert(g->bin.end(), p, p + size);
    g->doc["buffers"][0]["byteLength"] = g->bin.size();
    json v = {{"buffer", 0}, {"byteOffset", offset}, {"byteLength", size}};
    // Image views pass 0 and get no target, since they hold neither vertices nor indices.
    if (target) v["target"] = target;
    return append(g->doc["bufferViews"], v);
}

// Data must be tightly packed, and element_size must agree with component and type: VEC3 of floats
// is 12 bytes, so 100 vertices take 1200.
static int add_accessor(glb_doc* g, const void* data, size_t count, int component, const char* type,
                        size_t element_size, int target) {
    int view = add_view(g, data, count * element_size, target);
    return append(g->doc["accessors"],
                  json{{"bufferView", view}, {"componentType", component}, {"count", count}, {"type", type}});
}

// Every call stores a new image and texture, even for identical pixels. What it returns is the
// texture index, not the image index, because materials refer to textures.
static int add_image(glb_doc* g, const std::vector<uint8_t>& rgba, int size) {
    std::vector<uint8_t> bytes = texture_encode(rgba, size, g->jpeg);
    int view = add_view(g, bytes.data(), bytes.size(), 0);
    int image = append(g->doc["images"], json{{"bufferView", view}, {"mimeType", g->jpeg ? "image/jpeg" : "image/png"}});
    return append(g->doc["textures"], json{{"source", image}, {"sampler", 0}});
}

int glb_material(glb_doc* g, const char* name, const texture_set& t, float roughness_factor,
                 float metallic_factor) {
    int base = add_image(g, t.base, t.size);
    // One texture serves two material slots below: glTF reads occlusion from red, roughness from
    // green and metalness from blue.
    int orm = add_image(g, t.orm, t.orm_size);
    int normal = add_image(g, t.normal, t.normal_size);
    json m = {{"name", name},
              {"pbrMetallicRoughness",
               {{"baseColorFactor", {1.0, 1.0, 1.0, 1.0}},
                {"baseColorTexture", {{"index", base}}},
                {"metallicRoughnessTexture", {{"index", orm}}},
                {"metallicFactor", metallic_factor},
                {"roughnessFactor", roughness_factor}}},
              {"normalTexture", {{"index", normal}}},
              {"occlusionTexture", {{"index", orm}}}};
    return append(g->doc["materials"], m);
}

void glb_material_emissive(glb_doc* g, int material, float r, float green, float b) {
    g->doc["materials"][material]["emissiveFactor"] = {r, green, b};
}

// A negative indices value means the mesh writes its own index accessor; otherwise the given
// accessor is reused. The vertex count comes from pos alone, so nrm needs 3 floats and uv 2 floats
// for each of those vertices.
static int add_mesh(glb_doc* g, const char* name, const mesh& m, int material, int indices) {
    size_t n = m.pos.size() / 3;
    int position = add_accessor(g, m.pos.data(), n, gl_float, "VEC3", 12, gl_array_buffer);
    // glTF requires min and max on POSITION accessors. Vertices (0,0,0) and (1,2,-1) give min
    // (0,0,-1) and max (1,2,0).
    float lo[3] = {1e30f, 1e30f, 1e30f}, hi[3] = {-1e30f, -1e30f, -1e30f};
    for (size_t i = 0; i < n; i++)
        for (int k = 0; k < 3; k++) {
            lo[k] = std::min(lo[k], m.pos[3 * i + k]);
            hi[k] = std::max(hi[k], m.pos[3 * i + k]);
        }
    g->doc["accessors"][position]["min"] = {lo[0], lo[1], lo[2]};
    g->doc["accessors"][position]["max"] = {hi[0], hi[1], hi[2]};
    int normal = add_accessor(g, m.nrm.data(), n, gl_float, "VEC3", 12, gl_array_buffer);
    int texcoord = add_accessor(g, m.uv.data(), n, gl_float, "VEC2", 8, gl_array_buffer);
    if (indices < 0)
        indices = add_accessor(g, m.idx.data(), m.idx.size(), gl_unsigned_short, "SCALAR", 2,
                               gl_element_array_buffer);
    // Mode 4 draws a triangle list, so each three indices form one triangle.
    json prim = {{"attributes", {{"POSITION", position}, {"NORMAL", normal}, {"TEXCOORD_0", texcoord}}},
                 {"indices", indices},
                 {"material", material},
                 {"mode", 4}};
    return append(g->doc["meshes"], json{{"name", name}, {"primitives", json::array({prim})}});
}

int glb_mesh(glb_doc* g, const char* name, const mesh& m, int material) {
    return add_mesh(g, name, m, material, -1);
}

// Reuses the index accessor of a mesh that must already be in the document. m.idx is ignored, so m
// must keep the same vertex order as that mesh.
int glb_mesh_shared_indices(glb_doc* g, const char* name, const mesh& m, int material,
                            int indices_of_mesh) {
    int indices = g->doc["meshes"][indices_of_mesh]["primitives"][0]["indices"];
    return add_mesh(g, name, m, material, indices);
}

// Every node becomes a root of the single scene. A negative mesh gives a node without geometry,
// and a zero translation or null q is left out because glTF defaults to identity. q is in x, y, z,
// w order.
int glb_node_rotated(glb_doc* g, const char* name, int mesh, v3 t, const float q[4]) {
    json n = {{"name", name}};
    if (mesh >= 0) n["mesh"] = mesh;
    if (t.x != 0 || t.y != 0 || t.z != 0) n["translation"] = {t.x, t.y, t.z};
    if (q) n["rotation"] = {q[0], q[1], q[2], q[3]};
    int index = append(g->doc["nodes"], n);
    g->doc["scenes"][0]["nodes"].push_back(index);
    return index;
}

int glb_node(glb_doc* g, const char* name, int mesh, v3 translation) {
    return glb_node_rotated(g, name, mesh, translation, nullptr);
}

// Writes the low byte first, as GLB requires on any host: 0x46546C67 becomes 67 6C 54 46.
static void put_u32(std::vector<uint8_t>* out, uint32_t v) {
    for (int k = 0; k < 4; k++) out->push_back((uint8_t)(v >> (8 * k)));
}

// Both chunks must have lengths divisible by 4. JSON is padded with spaces, which keep it
// parseable, and binary data with zeros. Padding goes into local copies, so g can still be
// extended and serialized again.
std::vector<uint8_t> glb_bytes(const glb_doc& g) {
    std::string text = g.doc.dump();
    while (text.size() % 4) text.push_back(' ');
    std::vector<uint8_t> bin = g.bin;
    while (bin.size() % 4) bin.push_back(0);
    std::vector<uint8_t> out;
    put_u32(&out, 0x46546C67);  // "glTF"
    put_u32(&out, 2);
    // Total file size: 12 header bytes plus an 8-byte header for each chunk. With 100 bytes of
    // JSON and 40 of binary it is 168.
    put_u32(&out, (uint32_t)(12 + 8 + text.size() + 8 + bin.size()));
    put_u32(&out, (uint32_t)text.size());
    put_u32(&out, 0x4E4F534A);  // "JSON"
    out.insert(out.end(), text.begin(), text.end());
    put_u32(&out, (uint32_t)bin.size());
    put_u32(&out, 0x004E4942);  // "BIN\0"
    out.insert(out.end(), bin.begin(), bin.end());
    return out;
}
