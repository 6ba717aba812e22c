// models_test.cpp - the seven embedded models: what the program relies on in each file (GLB
// container, node names, the "Light" and "Camera" nodes, image formats, 16-bit indices, one
// primitive per mesh, tightly packed accessors, varying texture coordinates, the three
// textures of every material), and their loading through the program's own loader into
// models with shapes and valid textures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/core_asset.h"
#include "physics/physics.h"
#include "render/render_model.h"
#include "render/render_target.h"
#include "tests/gfx_test_window.h"

using nlohmann::json;

namespace {

class render_environment : public ::testing::Environment {
public:
    void SetUp() override { target_resize(640, 360); }
};

const ::testing::Environment* const environments[] = {
    ::testing::AddGlobalTestEnvironment(new gpu_environment),
    ::testing::AddGlobalTestEnvironment(new render_environment),
};

struct asset_bytes {
    const uint8_t* data = nullptr;
    int32_t size = 0;
};

int take_bytes(void* user, int, int32_t size, const uint8_t* data) {
    asset_bytes* b = (asset_bytes*)user;
    b->data = data;
    b->size = size;
    return 0;
}

asset_bytes asset(asset_id id) {
    asset_bytes b;
    asset_get(id, take_bytes, &b);
    return b;
}

uint32_t u32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | ((uint32_t)p[3] << 24); }

// What each model must hold: its mesh node names (greetings: any twelve), image format, shape.
struct expected_model {
    asset_id id;
    std::vector<std::string> mesh_nodes;
    bool jpeg;
    bool hulls;
};

const expected_model expected[] = {
    {0, {"DonkeyFront", "DonkeyBack"}, false, false},
    {1, {"wheel", "helix", "door1", "door2", "door_funnel"}, false, false},
    {2, {"TeethBottom", "Face", "TeethTop", "Face2"}, true, false},
    {3, {"Plate", "Bowl1", "Bowl2"}, true, false},
    {4, {"pyra"}, true, false},
    {5, {}, true, true},
    {22,
     {"cheese", "bean", "corn", "jalapeno", "meatblob1", "meatblob2", "onion", "tomatodice", "chip001", "chip002",
      "chip003", "chip004"},
     false,
     true},
};

// A parsed file: JSON document and binary chunk.
struct glb {
    json doc;
    const uint8_t* bin = nullptr;
    uint32_t bin_size = 0;
};

::testing::AssertionResult parse_glb(asset_bytes b, glb* out) {
    if (!b.data || b.size < 28) return ::testing::AssertionFailure() << "no asset";
    if (u32(b.data) != 0x46546C67 || u32(b.data + 4) != 2) return ::testing::AssertionFailure() << "not GLB 2";
    if (u32(b.data + 8) != (uint32_t)b.size) return ::testing::AssertionFailure() << "length field";
    uint32_t json_size = u32(b.data + 12);
    if (u32(b.data + 16) != 0x4E4F534A || 20 + json_size + 8 > (uint32_t)b.size)
        return ::testing::AssertionFailure() << "JSON chunk";
    const uint8_t* bin = b.data + 20 + json_size;
    out->bin_size = u32(bin);
    if (u32(bin + 4) != 0x004E4942 || 20 + json_size + 8 + out->bin_size != (uint32_t)b.size)
        return ::testing::AssertionFailure() << "binary chunk";
    out->bin = bin + 8;
    out->doc = json::parse(b.data + 20, b.data + 20 + json_size, nullptr, false);
    if (out->doc.is_discarded()) return ::testing::AssertionFailure() << "JSON does not parse";
    return ::testing::AssertionSuccess();
}

const uint8_t* view_data(const glb& g, int view) {
    const json& v = g.doc["bufferViews"][view];
    return g.bin + v.value("byteOffset", 0);
}

// The accessor fills its view exactly, as the loader copies whole views.
void expect_packed(const glb& g, int accessor, int component, const char* type, size_t element) {
    const json& a = g.doc["accessors"][accessor];
    EXPECT_EQ(a["componentType"], component);
    EXPECT_EQ(a["type"], type);
    EXPECT_EQ(a.value("byteOffset", 0), 0);
    EXPECT_FALSE(a.contains("sparse"));
    const json& v = g.doc["bufferViews"][a["bufferView"].get<int>()];
    EXPECT_FALSE(v.contains("byteStride"));
    EXPECT_EQ(v["byteLength"].get<size_t>(), a["count"].get<size_t>() * element);
    EXPECT_LE(v.value("byteOffset", 0) + v["byteLength"].get<size_t>(), g.bin_size);
}

class embedded_model : public ::testing::TestWithParam<expected_model> {};

TEST_P(embedded_model, file_holds_what_the_program_relies_on) {
    const expected_model& e = GetParam();
    glb g;
    ASSERT_TRUE(parse_glb(asset(e.id), &g));
    const json& d = g.doc;
    EXPECT_EQ(d["asset"]["version"], "2.0");
    ASSERT_EQ(d["scenes"].size(), 1u);
    ASSERT_EQ(d["buffers"].size(), 1u);
    EXPECT_FALSE(d["buffers"][0].contains("uri"));
    EXPECT_LE(d["buffers"][0]["byteLength"].get<uint32_t>(), g.bin_size);

    // Nodes: the named mesh nodes, and "Light" and "Camera" without a mesh.
    std::vector<std::string> mesh_nodes;
    std::set<std::string> bare;
    for (const json& n : d["nodes"]) {
        if (n.contains("mesh"))
            mesh_nodes.push_back(n["name"]);
        else
            bare.insert(n["name"].get<std::string>());
    }
    EXPECT_EQ(bare, (std::set<std::string>{"Camera", "Light"}));
    if (e.id == asset_greetings) {
        ASSERT_EQ(mesh_nodes.size(), 12u);
        // The scene graph keeps 15 characters of a name, and the food scene finds pieces by it.
        std::set<std::string> short_names;
        for (const std::string& n : mesh_nodes) short_names.insert(n.substr(0, 15));
        EXPECT_EQ(short_names.size(), 12u);
        std::vector<std::string> sorted = mesh_nodes;
        std::sort(sorted.begin(), sorted.end());
        EXPECT_NE(sorted, mesh_nodes) << "the model's own order differs from the greeting order";
    } else {
        std::vector<std::string> got = mesh_nodes, want = e.mesh_nodes;
        std::sort(got.begin(), got.end());
        std::sort(want.begin(), want.end());
        EXPECT_EQ(got, want);
    }

    // Meshes: one triangle primitive each, packed accessors, texture coordinates that vary.
    for (const json& mesh : d["meshes"]) {
        ASSERT_EQ(mesh["primitives"].size(), 1u);
        const json& p = mesh["primitives"][0];
        EXPECT_EQ(p.value("mode", 4), 4);
        const json& at = p["attributes"];
        ASSERT_TRUE(at.contains("POSITION") && at.contains("NORMAL") && at.contains("TEXCOORD_0"));
        expect_packed(g, p["indices"], 5123, "SCALAR", 2);
        expect_packed(g, at["POSITION"], 5126, "VEC3", 12);
        expect_packed(g, at["NORMAL"], 5126, "VEC3", 12);
        expect_packed(g, at["TEXCOORD_0"], 5126, "VEC2", 8);
        size_t count = d["accessors"][at["POSITION"].get<int>()]["count"];
        EXPECT_EQ(d["accessors"][at["NORMAL"].get<int>()]["count"], count);
        const json& uva = d["accessors"][at["TEXCOORD_0"].get<int>()];
        EXPECT_EQ(uva["count"], count);
        std::vector<float> uv(2 * count);
        std::memcpy(uv.data(), view_data(g, uva["bufferView"]), 8 * count);
        float lo[2] = {1e30f, 1e30f}, hi[2] = {-1e30f, -1e30f};
        for (size_t i = 0; i < count; i++)
            for (int k = 0; k < 2; k++) lo[k] = std::min(lo[k], uv[2 * i + k]), hi[k] = std::max(hi[k], uv[2 * i + k]);
        EXPECT_GT(hi[0] - lo[0], 0.1f) << mesh["name"] << ": u does not vary";
        EXPECT_GT(hi[1] - lo[1], 0.1f) << mesh["name"] << ": v does not vary";
        ASSERT_TRUE(p.contains("material"));
    }

    // Materials: base colour, metallic-roughness and normal textures.
    ASSERT_GE(d["materials"].size(), 1u);
    for (const json& m : d["materials"]) {
        EXPECT_TRUE(m["pbrMetallicRoughness"].contains("baseColorTexture"));
        EXPECT_TRUE(m["pbrMetallicRoughness"].contains("metallicRoughnessTexture"));
        EXPECT_TRUE(m.contains("normalTexture"));
    }

    // Images: in buffer views, in the asset's format, by MIME type and by their first bytes.
    ASSERT_GE(d["images"].size(), 3u);
    EXPECT_LE(d["images"].size(), (size_t)model_max_images);
    for (const json& im : d["images"]) {
        EXPECT_FALSE(im.contains("uri"));
        ASSERT_TRUE(im.contains("bufferView"));
        const uint8_t* p = view_data(g, im["bufferView"]);
        if (e.jpeg) {
            EXPECT_EQ(im["mimeType"], "image/jpeg");
            EXPECT_TRUE(p[0] == 0xFF && p[1] == 0xD8 && p[2] == 0xFF);
        } else {
            EXPECT_EQ(im["mimeType"], "image/png");
            EXPECT_EQ(std::memcmp(p, "\x89PNG\r\n\x1a\n", 8), 0);
        }
    }
}

// Models live until the process ends, as the program's do: loaded ones stay reachable here.
std::vector<model*>* const loaded_models = new std::vector<model*>;

TEST_P(embedded_model, loads_into_a_model_with_shapes_and_textures) {
    const expected_model& e = GetParam();
    asset_bytes b = asset(e.id);
    model* m = nullptr;
    ::testing::internal::CaptureStdout();
    int32_t shapes_before = shape_list_count();
    model_asset_loaded(&m, (int)e.id, b.size, b.data);
    std::string out = ::testing::internal::GetCapturedStdout();
    ASSERT_NE(m, nullptr) << out;
    loaded_models->push_back(m);
    EXPECT_EQ(out.find("Error decoding image!"), std::string::npos);
    size_t want_nodes = e.id == asset_greetings ? 12 : e.mesh_nodes.size();
    ASSERT_EQ((size_t)m->node_count, want_nodes);
    int32_t hull_lines = 0;
    for (size_t at = out.find("convex planes"); at != std::string::npos; at = out.find("convex planes", at + 1)) hull_lines++;
    // One hull line per primitive for the moving pieces, none for the environments.
    EXPECT_EQ(hull_lines, e.hulls ? m->node_count : 0);
    EXPECT_EQ(shape_list_count() - shapes_before, m->node_count);
    for (int k = 0; k < m->node_count; k++) {
        const model_node& n = m->nodes[k];
        ASSERT_EQ(n.prim_count, 1) << n.name;
        EXPECT_GE(n.prims[0].shape, 0) << n.name;
        EXPECT_EQ(model_mesh_shape(m, n.name), n.prims[0].shape);
        // Normal, metallic-roughness and base colour come from the file, not the defaults.
        for (int slot = 0; slot < 3; slot++) {
            gfx_image im = n.prims[0].bindings.fs_images[slot];
            EXPECT_EQ(gfx_query_image_state(im), GFX_RESOURCESTATE_VALID) << n.name << " slot " << slot;
            EXPECT_TRUE(std::any_of(m->images, m->images + model_max_images,
                                    [&](gfx_image x) { return x.id != 0 && x.id == im.id; }))
                << n.name << " slot " << slot;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(models, embedded_model, ::testing::ValuesIn(expected),
                         [](const ::testing::TestParamInfo<expected_model>& i) {
                             return "asset_" + std::to_string(i.param.id);
                         });

}  // namespace
