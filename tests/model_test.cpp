// model_test.cpp - glTF loading (fixtures, refusals, textures, fetched images), instancing, and
// rendered fixtures of scene_metallic_shader read back (tone curve, 5 x 5 shadow filter).
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <stb/stb_image_write.h>

#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "app/app_window.h"
#include "gfx/gfx.h"
#include "gfx/gfx_fetch.h"
#include "physics/physics.h"
#include "render/render_model.h"
#include "render/render_scene.h"
#include "render/render_target.h"
#include "tests/gfx_test_window.h"
#include "tests/gltf_fixture.h"

using nlohmann::json;

namespace {

// After the window and graphics set-up of gfx_test_window.h: the fetch service, and the targets
// from which the model pipeline takes its formats and sample count.
class render_environment : public ::testing::Environment {
public:
    void SetUp() override {
        fetch_desc f = {64, 1, 4};
        ASSERT_TRUE(fetch_setup(&f));
        target_resize(640, 360);
    }
    void TearDown() override { fetch_shutdown(); }
};

const ::testing::Environment* const environments[] = {
    ::testing::AddGlobalTestEnvironment(new gpu_environment),
    ::testing::AddGlobalTestEnvironment(new render_environment),
};

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        out.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

// Models and physics worlds live until the process ends, as the program's do; here they stay
// reachable through these lists, which are never destroyed either.
std::vector<model*>* const loaded_models = new std::vector<model*>;
std::vector<physics_world*>* const worlds = new std::vector<physics_world*>;

model* keep(model* m) {
    if (m) loaded_models->push_back(m);
    return m;
}

// Loads bytes with standard output captured.
model* load_captured(const std::vector<uint8_t>& bytes, int flags, std::string* out) {
    ::testing::internal::CaptureStdout();
    model* m = keep(model_load(bytes.size(), bytes.data(), flags));
    *out = ::testing::internal::GetCapturedStdout();
    return m;
}

model* load_fixture(const gltf_fixture& f, int flags = model_shape_mesh) {
    std::vector<uint8_t> bytes = fixture_glb(f);
    std::string out;
    model* m = load_captured(bytes, flags, &out);
    EXPECT_EQ(out.find("Failed"), std::string::npos) << out;
    return m;
}

bool is_default_texture(gfx_image img, uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
    gfx_image_info info = gfx_query_image_info(img);
    if (info.width != 8 || info.height != 8) return false;
    uint8_t pixels[8 * 8 * 4];
    if (!gfx_read_image_pixels(img, pixels)) return false;
    for (int i = 0; i < 64; i++)
        if (pixels[4 * i] != r || pixels[4 * i + 1] != g || pixels[4 * i + 2] != b || pixels[4 * i + 3] != a)
            return false;
    return true;
}

// ---------------------------------------------------------------------------------------------
// Loading

TEST(model_load, textured_cube) {
    gltf_fixture f = fixture_textured_cube();
    model* m = load_fixture(f);
    ASSERT_NE(m, nullptr);
    ASSERT_EQ(m->node_count, 1);
    const model_node& n = m->nodes[0];
    EXPECT_STREQ(n.name, "Cube");
    EXPECT_TRUE(vec3_equal(n.translation, vec3_make(0, 0, 0)));
    EXPECT_EQ(n.rotation.w, 1.0f);
    ASSERT_EQ(n.prim_count, 1);
    const model_primitive& p = n.prims[0];
    EXPECT_EQ(p.index_count, 36);
    EXPECT_GE(p.shape, 0);
    // The material block as sent: file factors, parser defaults for the rest.
    EXPECT_EQ(p.material.base_color_factor.x, 1.0f);
    EXPECT_EQ(p.material.base_color_factor.w, 1.0f);
    EXPECT_TRUE(vec3_equal(p.material.emissive_factor, vec3_make(0, 0, 0)));
    EXPECT_EQ(p.material.metallic_factor, 0.25f);
    EXPECT_EQ(p.material.roughness_factor, 0.5f);
    // Textures: base colour from the file, the other three defaults.
    EXPECT_EQ(p.bindings.fs_images[2].id, m->images[0].id);
    EXPECT_EQ(gfx_query_image_state(m->images[0]), GFX_RESOURCESTATE_VALID);
    EXPECT_EQ(gfx_query_image_info(m->images[0]).width, 4);
    EXPECT_TRUE(is_default_texture(p.bindings.fs_images[0], 128, 128, 128, 128));
    EXPECT_TRUE(is_default_texture(p.bindings.fs_images[1], 0, 0, 0, 255));
    EXPECT_TRUE(is_default_texture(p.bindings.fs_images[3], 255, 255, 255, 255));
    // Four immutable buffers, bound at offset 0 for the only primitive.
    EXPECT_EQ(p.bindings.vertex_buffers[0].id, m->position_buffer.id);
    EXPECT_EQ(p.bindings.vertex_buffers[1].id, m->normal_buffer.id);
    EXPECT_EQ(p.bindings.vertex_buffers[2].id, m->texcoord_buffer.id);
    EXPECT_EQ(p.bindings.index_buffer.id, m->index_buffer.id);
    for (gfx_buffer b : {m->index_buffer, m->position_buffer, m->normal_buffer, m->texcoord_buffer})
        EXPECT_EQ(gfx_query_buffer_state(b), GFX_RESOURCESTATE_VALID);
    EXPECT_EQ(p.bindings.vertex_buffer_offsets[0], 0);
    EXPECT_EQ(p.bindings.index_buffer_offset, 0);
    EXPECT_EQ(gfx_query_pipeline_state(model_pipeline()), GFX_RESOURCESTATE_VALID);
}

TEST(model_load, nodes_without_mesh_are_left_out) {
    model* m = load_fixture(fixture_two_mesh_nodes());
    ASSERT_NE(m, nullptr);
    ASSERT_EQ(m->node_count, 2);
    EXPECT_STREQ(m->nodes[0].name, "Left");
    EXPECT_STREQ(m->nodes[1].name, "Right");
    EXPECT_TRUE(vec3_equal(m->nodes[0].translation, vec3_make(1, 2, 3)));
    EXPECT_NEAR(m->nodes[1].rotation.y, std::sqrt(0.5f), 1e-6);
    EXPECT_NEAR(m->nodes[1].rotation.w, std::sqrt(0.5f), 1e-6);
    // The quad follows the cube's 24 vertices and 36 indices in the packed arrays.
    const gfx_bindings& b = m->nodes[1].prims[0].bindings;
    EXPECT_EQ(b.vertex_buffer_offsets[0], 12 * 24);
    EXPECT_EQ(b.vertex_buffer_offsets[1], 12 * 24);
    EXPECT_EQ(b.vertex_buffer_offsets[2], 8 * 24);
    EXPECT_EQ(b.index_buffer_offset, 2 * 36);
    EXPECT_EQ(m->nodes[1].prims[0].index_count, 6);
    // No material: a zero block and the four defaults.
    const model_primitive& p = m->nodes[1].prims[0];
    metallic_params zero = {};
    EXPECT_EQ(std::memcmp(&p.material, &zero, sizeof zero), 0);
    EXPECT_TRUE(is_default_texture(p.bindings.fs_images[0], 128, 128, 128, 128));
    EXPECT_TRUE(is_default_texture(p.bindings.fs_images[2], 255, 255, 255, 255));
}

TEST(model_load, shared_index_accessor_is_copied_for_each_primitive) {
    model* m = load_fixture(fixture_shared_indices());
    ASSERT_NE(m, nullptr);
    ASSERT_EQ(m->node_count, 2);
    EXPECT_EQ(m->nodes[0].prims[0].bindings.index_buffer_offset, 0);
    EXPECT_EQ(m->nodes[1].prims[0].bindings.index_buffer_offset, 12);
    EXPECT_EQ(m->nodes[1].prims[0].bindings.vertex_buffer_offsets[0], 12 * 4);
    EXPECT_EQ(m->nodes[1].prims[0].index_count, 6);
}

TEST(model_load, long_node_name_is_cut_to_31) {
    gltf_fixture f = fixture_new();
    int mesh = fixture_add_mesh(&f, {fixture_primitive(fixture_add_geometry(&f, fixture_quad(0, 0, 1, 1)), -1)});
    fixture_add_node(&f, "0123456789abcdefghijklmnopqrstuvwxyz", mesh, nullptr, nullptr, nullptr);
    model* m = load_fixture(f);
    ASSERT_NE(m, nullptr);
    EXPECT_STREQ(m->nodes[0].name, "0123456789abcdefghijklmnopqrstu");
}

// Shapes by asset id: hulls (one plane line each) for 5 and 22, meshes (silent) otherwise.
TEST(model_load, shape_kind_follows_the_asset_id) {
    std::vector<uint8_t> bytes = fixture_glb(fixture_two_mesh_nodes());
    struct shape_case {
        int asset;
        int hull_lines;
    };
    for (shape_case c : {shape_case{5, 2}, shape_case{22, 2}, shape_case{0, 0}, shape_case{4, 0}}) {
        model* m = nullptr;
        ::testing::internal::CaptureStdout();
        EXPECT_EQ(model_asset_loaded(&m, c.asset, (int32_t)bytes.size(), bytes.data()), 0);
        std::string out = ::testing::internal::GetCapturedStdout();
        keep(m);
        ASSERT_NE(m, nullptr) << c.asset;
        int hulls = 0;
        for (const std::string& line : lines_of(out)) {
            int planes = 0;
            char rest = 0;
            EXPECT_EQ(std::sscanf(line.c_str(), "  %d convex planes%c", &planes, &rest), 1) << line;
            hulls++;
        }
        EXPECT_EQ(hulls, c.hull_lines) << c.asset;
        EXPECT_GE(m->nodes[0].prims[0].shape, 0);
        // The flat quad of "Right" has no hull, but it is a fine triangle mesh.
        if (c.hull_lines)
            EXPECT_EQ(m->nodes[1].prims[0].shape, -1);
        else
            EXPECT_GT(m->nodes[1].prims[0].shape, m->nodes[0].prims[0].shape);
    }
}

TEST(model_load, undecodable_image_is_reported_and_skipped) {
    gltf_fixture f = fixture_textured_cube();
    const uint8_t junk[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    int view = fixture_add_view(&f, junk, sizeof junk);
    f.doc["images"].push_back(json{{"bufferView", view}, {"mimeType", "image/png"}});
    std::string out;
    model* m = load_captured(fixture_glb(f), model_shape_mesh, &out);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(out, "Error decoding image!\n");
    EXPECT_EQ(gfx_query_image_state(m->images[1]), GFX_RESOURCESTATE_ALLOC);
    EXPECT_EQ(gfx_query_image_state(m->images[0]), GFX_RESOURCESTATE_VALID);
}

// One budget of pixels for all images of a model: a file naming one small JPEG that claims
// 4096 x 4096 (its data ends after 8 x 8) 63 times charges three claims after the cube's
// 4 x 4 texture, 64 Mi - 16 - 3 x 16 Mi pixels are left, and the other 60 are refused unread.
TEST(model_load, image_pixels_share_one_budget) {
    gltf_fixture f = fixture_textured_cube();
    std::vector<uint8_t> jpeg;
    std::vector<uint8_t> grey(8 * 8 * 3, 128);
    stbi_write_jpg_to_func([](void* to, void* data, int size) {
        std::vector<uint8_t>* v = (std::vector<uint8_t>*)to;
        v->insert(v->end(), (uint8_t*)data, (uint8_t*)data + size);
    }, &jpeg, 8, 8, 3, grey.data(), 90);
    for (size_t k = 2; k + 9 < jpeg.size(); k++) {
        if (jpeg[k] == 0xFF && jpeg[k + 1] == 0xC0) {  // SOF0: length, precision, height, width
            jpeg[k + 5] = 0x10, jpeg[k + 6] = 0, jpeg[k + 7] = 0x10, jpeg[k + 8] = 0;
            break;
        }
    }
    int view = fixture_add_view(&f, jpeg.data(), jpeg.size());
    for (int k = 0; k < 63; k++)
        f.doc["images"].push_back(json{{"bufferView", view}, {"mimeType", "image/jpeg"}});
    std::string out;
    model* m = load_captured(fixture_glb(f), model_shape_mesh, &out);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(lines_of(out), std::vector<std::string>(63, "Error decoding image!"));
    EXPECT_EQ(m->image_pixels_left, 64LL * 1024 * 1024 - 16 - 3LL * 4096 * 4096);
    EXPECT_EQ(gfx_query_image_state(m->images[0]), GFX_RESOURCESTATE_VALID);
}

// A model without meshes loads with no buffers, and the graphics layer has nothing to refuse.
TEST(model_load, model_without_meshes_makes_no_buffers) {
    gltf_fixture f = fixture_new();
    const uint8_t white[4] = {255, 255, 255, 255};
    fixture_add_texture(&f, fixture_add_png_image(&f, 1, 1, white));  // a non-empty buffer
    fixture_add_node(&f, "Light", -1, nullptr, nullptr, nullptr);
    ::testing::internal::CaptureStderr();
    std::string out;
    model* m = load_captured(fixture_glb(f), model_shape_mesh, &out);
    std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->node_count, 0);
    for (gfx_buffer b : {m->index_buffer, m->position_buffer, m->normal_buffer, m->texcoord_buffer})
        EXPECT_EQ(b.id, 0u);
    EXPECT_EQ(out, "");
    EXPECT_EQ(err, "");
}

// JSON nesting: the root object is level 1 and asset level 2, so n arrays nested in
// asset.extras reach level 2 + n; 64 levels load, 65 do not. Brackets in strings do not count.
TEST(model_load, json_nesting_is_bounded) {
    struct nesting_case {
        const char* name;
        std::string extras;
        bool loads;
    };
    auto nested = [](int n) { return std::string((size_t)n, '[') + std::string((size_t)n, ']'); };
    const std::string brackets_in_string = "\"\\\" " + std::string(200, '[') + "\"";
    const nesting_case cases[] = {
        {"64 levels", nested(62), true},
        {"65 levels", nested(63), false},
        {"16,000 levels", nested(16000), false},
        {"brackets and an escaped quote in a string", "[" + brackets_in_string + "]", true},
        {"objects count as arrays do", "[{\"a\":" + nested(61) + "}]", false},
    };
    for (const nesting_case& c : cases) {
        SCOPED_TRACE(c.name);
        gltf_fixture f = fixture_textured_cube();
        f.doc["asset"]["extras"] = "EXTRAS";
        std::string text = f.doc.dump();
        size_t at = text.find("\"EXTRAS\"");
        ASSERT_NE(at, std::string::npos);
        text.replace(at, 8, c.extras);
        std::string out;
        model* m = load_captured(fixture_glb_text(text, f.bin), model_shape_mesh, &out);
        EXPECT_EQ(m != nullptr, c.loads) << out;
        std::vector<std::string> lines = lines_of(out);
        if (!c.loads) {
            ASSERT_EQ(lines.size(), 1u) << out;
            EXPECT_EQ(lines[0].rfind("Failed to load glTF model: ", 0), 0u) << lines[0];
        }
    }
}

// Runs fetch_dowork until cond holds or about two seconds have passed.
template <typename F>
bool pump_until(F cond) {
    for (int i = 0; i < 400 && !cond(); i++) {
        fetch_dowork();
        struct timespec ts = {0, 5000000};
        nanosleep(&ts, nullptr);
    }
    return cond();
}

bool write_file(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) return false;
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    return std::fclose(file) == 0 && ok;
}

std::vector<uint8_t> png_bytes(int w, int h) {
    gltf_fixture scratch = fixture_new();
    std::vector<uint8_t> pixels((size_t)w * h * 4, 200);
    fixture_add_png_image(&scratch, w, h, pixels.data());
    return scratch.bin;  // the only view: exactly the PNG (padding aside, which PNG ignores)
}

TEST(model_load, images_with_a_path_arrive_through_the_fetch_service) {
    ASSERT_TRUE(write_file("model_test_image.png", png_bytes(2, 2)));
    std::vector<uint8_t> large(409601, 0);
    ASSERT_TRUE(write_file("model_test_large.png", large));
    gltf_fixture f = fixture_textured_cube();
    fixture_add_uri_image(&f, "model_test_image.png");
    fixture_add_uri_image(&f, "model_test_missing.png");
    fixture_add_uri_image(&f, "model_test_large.png");
    model* m = load_fixture(f);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(gfx_query_image_state(m->images[1]), GFX_RESOURCESTATE_ALLOC);
    ::testing::internal::CaptureStdout();
    bool arrived = pump_until([&] { return gfx_query_image_state(m->images[1]) == GFX_RESOURCESTATE_VALID; });
    // Let the two failing requests finish too.
    pump_until([] { return false; });
    std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_TRUE(arrived);
    EXPECT_EQ(gfx_query_image_info(m->images[1]).width, 2);
    std::vector<std::string> lines = lines_of(out);
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ(lines, (std::vector<std::string>{"Failed to load model_test_large.png!",
                                               "Failed to load model_test_missing.png!"}));
    EXPECT_NE(gfx_query_image_state(m->images[2]), GFX_RESOURCESTATE_VALID);
    EXPECT_NE(gfx_query_image_state(m->images[3]), GFX_RESOURCESTATE_VALID);
    std::remove("model_test_image.png");
    std::remove("model_test_large.png");
}

// The fetch service on its own: a full pool refuses, lanes limit what is in flight, requests of
// a channel are dispatched in send order and each finishes exactly once.
struct fetch_log {
    std::vector<int> dispatched, finished;
    int in_flight = 0, most_in_flight = 0;
    int failures = 0;
};
fetch_log fetch_events;

void log_fetch(const fetch_response* r) {
    int tag;
    std::memcpy(&tag, r->user_data, sizeof tag);
    if (r->dispatched) {
        fetch_events.dispatched.push_back(tag);
        fetch_events.most_in_flight = std::max(fetch_events.most_in_flight, ++fetch_events.in_flight);
        EXPECT_GE(r->lane, 0);
        EXPECT_LT(r->lane, 4);
    }
    if (r->finished) {
        fetch_events.finished.push_back(tag);
        fetch_events.in_flight--;
        if (r->failed && r->error == fetch_error_file_not_found) fetch_events.failures++;
    }
}

TEST(fetch, pool_lanes_and_order) {
    fetch_events = fetch_log{};
    std::vector<int> sent;
    for (int tag = 0; tag < 65; tag++) {
        fetch_request r = {};
        r.path = "model_test_no_such_file";
        r.callback = log_fetch;
        r.user_data = &tag;
        r.user_data_size = sizeof tag;
        fetch_handle h = fetch_send(&r);
        if (tag < 64)
            EXPECT_NE(h.id, 0u) << tag;
        else
            EXPECT_EQ(h.id, 0u);  // the 64-request pool is full
        if (h.id) sent.push_back(tag);
    }
    fetch_request other = {};
    other.channel = 1;  // only channel 0 exists
    other.path = "x";
    other.callback = log_fetch;
    EXPECT_EQ(fetch_send(&other).id, 0u);
    pump_until([] { return fetch_events.finished.size() == 64; });
    EXPECT_EQ(fetch_events.dispatched, sent);
    EXPECT_EQ(fetch_events.finished.size(), 64u);
    EXPECT_EQ(fetch_events.failures, 64);
    EXPECT_EQ(fetch_events.most_in_flight, 4);
}

// A path naming a FIFO, a device or a directory is refused at once with the loader's line,
// and shutting down with such a request in flight returns. Opening a FIFO without O_NONBLOCK
// would wait for a writer for ever: the alarm ends the test program instead of hanging CI.
TEST(model_load, special_files_fail_without_blocking) {
    const char* fifo = "model_test_fifo";
    std::remove(fifo);
    ASSERT_EQ(mkfifo(fifo, 0600), 0);
    alarm(60);

    fetch_events = fetch_log{};
    int tag = 0;
    fetch_request r = {};
    r.path = fifo;
    r.callback = log_fetch;
    r.user_data = &tag;
    r.user_data_size = sizeof tag;
    ASSERT_NE(fetch_send(&r).id, 0u);
    fetch_dowork();  // dispatched: the I/O thread takes it
    struct timespec ts = {0, 100000000};
    nanosleep(&ts, nullptr);
    fetch_shutdown();
    fetch_desc d = {64, 1, 4};
    ASSERT_TRUE(fetch_setup(&d));

    gltf_fixture f = fixture_textured_cube();
    fixture_add_uri_image(&f, fifo);
    fixture_add_uri_image(&f, "/dev/zero");
    fixture_add_uri_image(&f, ".");
    model* m = load_fixture(f);
    ASSERT_NE(m, nullptr);
    ::testing::internal::CaptureStdout();
    pump_until([] { return false; });
    std::string out = ::testing::internal::GetCapturedStdout();
    alarm(0);
    std::vector<std::string> lines = lines_of(out);
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ(lines, (std::vector<std::string>{"Failed to load .!", "Failed to load /dev/zero!",
                                               "Failed to load model_test_fifo!"}));
    for (int k = 1; k <= 3; k++) EXPECT_NE(gfx_query_image_state(m->images[k]), GFX_RESOURCESTATE_VALID);
    std::remove(fifo);
}

// ---------------------------------------------------------------------------------------------
// Refusals: one line on standard output, a null model, no crash.

struct refusal_case {
    const char* name;
    std::vector<uint8_t> (*make)();
};

std::vector<uint8_t> edited_cube(void (*edit)(gltf_fixture*)) {
    gltf_fixture f = fixture_textured_cube();
    edit(&f);
    return fixture_glb(f);
}

// Accessor indices of the cube fixture: 0 position, 1 normal, 2 texcoord, 3 indices; view k is
// accessor k's view plus one (view 0 holds the PNG).
const refusal_case refusal_cases[] = {
    {"not glTF", [] { return std::vector<uint8_t>(64, 'x'); }},
    {"empty", [] { return std::vector<uint8_t>(); }},
    {"truncated", [] {
         std::vector<uint8_t> b = fixture_glb(fixture_textured_cube());
         b.resize(b.size() - 100);
         return b;
     }},
    {"truncated header", [] {
         std::vector<uint8_t> b = fixture_glb(fixture_textured_cube());
         b.resize(16);
         return b;
     }},
    {"binary chunk past the end", [] {
         // Chunk length = bytes after the JSON chunk, not counting the 8-byte chunk header.
         std::vector<uint8_t> b = fixture_glb(fixture_textured_cube());
         uint32_t json_length;
         std::memcpy(&json_length, &b[12], 4);
         uint32_t bin_length = (uint32_t)b.size() - 20 - json_length;
         std::memcpy(&b[20 + json_length], &bin_length, 4);
         return b;
     }},
    {"JSON damaged", [] {
         std::vector<uint8_t> b = fixture_glb(fixture_textured_cube());
         b[20] = '[';
         b[21] = '}';
         return b;
     }},
    {"buffer outside the binary chunk", [] {
         return edited_cube([](gltf_fixture* f) { f->doc["buffers"][0]["uri"] = "outside.bin"; });
     }},
    {"buffer of length 0", [] {
         return edited_cube([](gltf_fixture* f) { f->doc["buffers"][0]["byteLength"] = 0; });
     }},
    {"view outside the buffer", [] {
         return edited_cube([](gltf_fixture* f) { f->doc["bufferViews"][1]["byteOffset"] = 100000; });
     }},
    {"65 images", [] {
         return edited_cube([](gltf_fixture* f) {
             for (int i = 0; i < 64; i++) fixture_add_uri_image(f, "x.png");
         });
     }},
    {"32-bit indices", [] {
         return edited_cube([](gltf_fixture* f) {
             std::vector<uint32_t> wide(36);
             for (int i = 0; i < 36; i++) wide[i] = (uint32_t)i % 24;
             int a = fixture_add_accessor(f, wide.data(), 36, fixture_uint, "SCALAR", 4);
             f->doc["meshes"][0]["primitives"][0]["indices"] = a;
         });
     }},
    {"strided accessor", [] {
         return edited_cube([](gltf_fixture* f) { f->doc["bufferViews"][1]["byteStride"] = 16; });
     }},
    {"offset accessor", [] {
         return edited_cube([](gltf_fixture* f) { f->doc["accessors"][1]["byteOffset"] = 12; });
     }},
    {"position accessor out of range", [] {
         // Far past the accessor list: reading its count before the check would fault.
         return edited_cube([](gltf_fixture* f) {
             f->doc["meshes"][0]["primitives"][0]["attributes"]["POSITION"] = 2147483647;
         });
     }},
    {"missing attribute", [] {
         return edited_cube([](gltf_fixture* f) { f->doc["meshes"][0]["primitives"][0]["attributes"].erase("NORMAL"); });
     }},
    {"attribute counts disagree", [] {
         return edited_cube([](gltf_fixture* f) {
             f->doc["accessors"][1]["count"] = 23;
             f->doc["bufferViews"][2]["byteLength"] = 23 * 12;
         });
     }},
    {"count disagrees with view", [] {
         return edited_cube([](gltf_fixture* f) { f->doc["accessors"][3]["count"] = 30; });
     }},
    {"index past the vertices", [] {
         return edited_cube([](gltf_fixture* f) {
             size_t offset = f->doc["bufferViews"][4]["byteOffset"];
             f->bin[offset] = 24;
             f->bin[offset + 1] = 0;
         });
     }},
    {"position of 1e30", [] {
         return edited_cube([](gltf_fixture* f) {
             size_t offset = f->doc["bufferViews"][1]["byteOffset"];
             float far = 1e30f;
             std::memcpy(&f->bin[offset + 4], &far, 4);
         });
     }},
    {"position not a number", [] {
         return edited_cube([](gltf_fixture* f) {
             size_t offset = f->doc["bufferViews"][1]["byteOffset"];
             float nan = std::nanf("");
             std::memcpy(&f->bin[offset + 12 * 23 + 8], &nan, 4);
         });
     }},
    {"translation beyond single precision", [] {
         return edited_cube([](gltf_fixture* f) { f->doc["nodes"][0]["translation"] = {1e300, 0, 0}; });
     }},
    {"rotation beyond single precision", [] {
         return edited_cube([](gltf_fixture* f) { f->doc["nodes"][0]["rotation"] = {0, 0, -1e39, 1}; });
     }},
    {"material factor beyond single precision", [] {
         return edited_cube([](gltf_fixture* f) {
             f->doc["materials"][0]["pbrMetallicRoughness"]["roughnessFactor"] = 5e38;
         });
     }},
    {"not triangles", [] {
         return edited_cube([](gltf_fixture* f) { f->doc["meshes"][0]["primitives"][0]["mode"] = 1; });
     }},
    {"mesh index out of range", [] {
         return edited_cube([](gltf_fixture* f) { f->doc["nodes"][0]["mesh"] = 5; });
     }},
    {"texture index out of range", [] {
         return edited_cube([](gltf_fixture* f) {
             f->doc["materials"][0]["pbrMetallicRoughness"]["baseColorTexture"]["index"] = 9;
         });
     }},
};

class model_refusal : public ::testing::TestWithParam<refusal_case> {};

TEST_P(model_refusal, one_line_and_no_model) {
    std::vector<uint8_t> bytes = GetParam().make();
    std::string out;
    model* m = load_captured(bytes, model_shape_mesh, &out);
    EXPECT_EQ(m, nullptr);
    std::vector<std::string> lines = lines_of(out);
    ASSERT_EQ(lines.size(), 1u) << out;
    EXPECT_EQ(lines[0].rfind("Failed to load glTF model: ", 0), 0u) << lines[0];
    EXPECT_EQ(out.back(), '\n');
}

INSTANTIATE_TEST_SUITE_P(cases, model_refusal, ::testing::ValuesIn(refusal_cases),
                         [](const ::testing::TestParamInfo<refusal_case>& info) {
                             std::string n = info.param.name;
                             for (char& c : n)
                                 if (!std::isalnum((unsigned char)c)) c = '_';
                             return n;
                         });

// ---------------------------------------------------------------------------------------------
// Instancing

struct instancing : ::testing::Test {
    scene* s = nullptr;
    physics_world* world = nullptr;
    void SetUp() override {
        s = scene_create();
        world = physics_world_create();
        ASSERT_NE(world, nullptr);
        worlds->push_back(world);
    }
    void TearDown() override { scene_destroy(s); }
    int allocated_nodes() {
        int n = 0;
        for (const scene_node& node : s->nodes) n += node.slot != 0;
        return n;
    }
    int allocated_meshes() {
        int n = 0;
        for (const scene_mesh& mesh : s->meshes) n += mesh.slot != 0;
        return n;
    }
    int allocated_materials() {
        int n = 0;
        for (const scene_material& mat : s->materials) n += mat.slot != 0;
        return n;
    }
    scene_node& node(scene_handle h) { return s->nodes[h & 0xFFFF]; }
};

TEST_F(instancing, nodes_materials_meshes_bodies_at_the_gltf_place) {
    model* m = load_fixture(fixture_two_mesh_nodes());
    ASSERT_NE(m, nullptr);
    scene_handle top = model_instantiate(m, s, world, nullptr, nullptr);
    ASSERT_NE(top, 0u);
    EXPECT_STREQ(node(top).name, "gltf scene");
    EXPECT_EQ(node(top).parent, scene_root(s));
    EXPECT_EQ(node(top).local.m[0], 1.0f);
    EXPECT_EQ(node(top).local.m[12], 0.0f);
    EXPECT_EQ(allocated_nodes(), 4);  // root, top, two children
    EXPECT_EQ(allocated_meshes(), 2);
    EXPECT_EQ(allocated_materials(), 2);

    scene_handle left = node(top).first_child;
    scene_handle right = node(left).next_sibling;
    EXPECT_STREQ(node(left).name, "Left");
    EXPECT_STREQ(node(right).name, "Right");
    for (scene_handle h : {left, right}) {
        EXPECT_EQ(node(h).flags, (uint32_t)node_casts_shadow);
        EXPECT_NE(node(h).body, body_id_none);
        const scene_material& mat = s->materials[node(h).material & 0xFFFF];
        EXPECT_EQ(mat.pipeline.id, model_pipeline().id);
        const scene_mesh& mesh = s->meshes[node(h).mesh & 0xFFFF];
        EXPECT_EQ(mesh.shadow_bindings.vertex_buffers[0].id, mesh.bindings.vertex_buffers[0].id);
        EXPECT_EQ(mesh.shadow_bindings.vertex_buffer_offsets[0], mesh.bindings.vertex_buffer_offsets[0]);
        EXPECT_EQ(mesh.shadow_bindings.index_buffer_offset, mesh.bindings.index_buffer_offset);
        EXPECT_EQ(mesh.shadow_bindings.vertex_buffers[1].id, 0u);
        EXPECT_EQ(mesh.shadow_bindings.fs_images[2].id, 0u);
    }
    EXPECT_EQ(s->meshes[node(right).mesh & 0xFFFF].element_count, 6);
    // Left: translation (1, 2, 3), no rotation; the body is there too.
    const mat4& l = node(left).local;
    EXPECT_NEAR(l.m[12], 1.0f, 1e-5);
    EXPECT_NEAR(l.m[13], 2.0f, 1e-5);
    EXPECT_NEAR(l.m[14], 3.0f, 1e-5);
    EXPECT_NEAR(l.m[0], 1.0f, 1e-5);
    vec3 at = physics_body_position(world, node(left).body);
    EXPECT_NEAR(at.x, 1.0f, 1e-5);
    EXPECT_NEAR(at.z, 3.0f, 1e-5);
    // Right: 90 degrees about y turns x into -z; the node's scale of 2 is not applied.
    const mat4& r = node(right).local;
    const float want[16] = {0, 0, -1, 0, 0, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 1};
    for (int i = 0; i < 16; i++) EXPECT_NEAR(r.m[i], want[i], 1e-5) << i;
}

// A primitive whose hull failed (the flat quad) gets no body but still stands at its place.
TEST_F(instancing, primitive_without_shape_is_placed_without_body) {
    std::vector<uint8_t> bytes = fixture_glb(fixture_two_mesh_nodes());
    std::string out;
    model* m = load_captured(bytes, model_shape_hull, &out);
    ASSERT_NE(m, nullptr);
    ASSERT_EQ(m->nodes[1].prims[0].shape, -1);
    scene_handle top = model_instantiate(m, s, world, nullptr, nullptr);
    scene_handle right = node(node(top).first_child).next_sibling;
    EXPECT_EQ(node(right).body, body_id_none);
    const float want[16] = {0, 0, -1, 0, 0, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 1};
    for (int i = 0; i < 16; i++) EXPECT_NEAR(node(right).local.m[i], want[i], 1e-6) << i;
}

std::vector<std::string> filter_calls;
bool record_and_take_right(const char* user, const char* name) {
    filter_calls.push_back(std::string(user) + "/" + name);
    return std::strcmp(name, "Right") == 0;
}
bool take_nothing(const char*, const char*) { return false; }

TEST_F(instancing, filters) {
    model* m = load_fixture(fixture_two_mesh_nodes());
    ASSERT_NE(m, nullptr);
    filter_calls.clear();
    scene_handle top = model_instantiate(m, s, world, record_and_take_right, "user");
    EXPECT_EQ(filter_calls, (std::vector<std::string>{"user/Left", "user/Right"}));
    ASSERT_NE(node(top).first_child, 0u);
    EXPECT_STREQ(node(node(top).first_child).name, "Right");
    EXPECT_EQ(node(node(top).first_child).next_sibling, 0u);
    scene_handle empty = model_instantiate(m, s, world, take_nothing, "");
    EXPECT_NE(empty, 0u);
    EXPECT_STREQ(node(empty).name, "gltf scene");
    EXPECT_EQ(node(empty).first_child, 0u);
}

TEST_F(instancing, make_node_and_mesh_shape) {
    // "Twin" first without primitives, then with two; "Solo" with one.
    gltf_fixture f = fixture_new();
    fixture_accessors a = fixture_add_geometry(&f, fixture_cube());
    fixture_accessors b = fixture_add_geometry(&f, fixture_quad(0, 0, 1, 1));
    int empty = fixture_add_mesh(&f, {});
    int pair = fixture_add_mesh(&f, {fixture_primitive(a, -1), fixture_primitive(b, -1)});
    int solo = fixture_add_mesh(&f, {fixture_primitive(b, -1)});
    fixture_add_node(&f, "Twin", empty, nullptr, nullptr, nullptr);
    fixture_add_node(&f, "Twin", pair, nullptr, nullptr, nullptr);
    const float t[3] = {4, 5, 6};
    fixture_add_node(&f, "Solo", solo, t, nullptr, nullptr);
    model* m = load_fixture(f);
    ASSERT_NE(m, nullptr);
    ASSERT_EQ(m->node_count, 3);

    int before = allocated_nodes();
    EXPECT_EQ(model_make_node(m, "Twin", s), 0u);  // the first "Twin" has no primitives
    EXPECT_EQ(model_make_node(m, "nobody", s), 0u);
    EXPECT_EQ(allocated_nodes(), before);
    EXPECT_EQ(model_mesh_shape(m, "Twin"), m->nodes[1].prims[0].shape);  // passes over it
    EXPECT_EQ(model_mesh_shape(m, "nobody"), -1);
    EXPECT_EQ(model_mesh_shape(m, "Solo"), m->nodes[2].prims[0].shape);

    scene_handle solo_node = model_make_node(m, "Solo", s);
    ASSERT_NE(solo_node, 0u);
    EXPECT_EQ(node(solo_node).parent, scene_root(s));
    EXPECT_EQ(node(solo_node).body, 0u);
    EXPECT_EQ(node(solo_node).flags, 0u);
    EXPECT_EQ(node(solo_node).local.m[12], 0.0f);  // unplaced: identity
    EXPECT_EQ(node(solo_node).first_child, 0u);

    // A glTF node of two primitives: two siblings when instantiated, parent and child here.
    scene_handle top = model_instantiate(m, s, world, [](const char*, const char* n) { return std::strcmp(n, "Twin") == 0; }, "");
    scene_handle c1 = node(top).first_child;
    scene_handle c2 = node(c1).next_sibling;
    EXPECT_STREQ(node(c1).name, "Twin");
    EXPECT_STREQ(node(c2).name, "Twin");
    EXPECT_NE(node(c1).body, node(c2).body);
    EXPECT_EQ(node(c2).next_sibling, 0u);
}

// ---------------------------------------------------------------------------------------------
// Rendered fixtures, read back

// The filmic curve and gamma as written for scene_metallic_shader, in double precision.
double tone(double colour) {
    auto f = [](double x) { return (x * (0.15 * x + 0.05) + 0.004) / (x * (0.15 * x + 0.5) + 0.06) - 0.0666667; };
    double curve = f(2.0 * colour) * 1.3790643;
    return std::pow(std::max(curve, 0.0), 0.4545454);
}

// A 256 x 256 offscreen target with the formats and sample count of the model pipeline.
struct test_target {
    gfx_image color, depth;
    gfx_pass pass;
};

test_target make_target(int side) {
    test_target t;
    gfx_image_desc d = {};
    d.render_target = true;
    d.width = side;
    d.height = side;
    d.pixel_format = target_color_format();
    d.sample_count = target_sample_count();
    t.color = gfx_make_image(&d);
    d.pixel_format = target_depth_format();
    t.depth = gfx_make_image(&d);
    gfx_pass_desc p = {};
    p.color_attachments[0] = t.color;
    p.depth_stencil_attachment = t.depth;
    t.pass = gfx_make_pass(&p);
    return t;
}

// Pixel (x, y) of a read-back target: y counts from the bottom row.
struct picture {
    int side;
    std::vector<uint8_t> rgba;
    const uint8_t* at(int x, int y) const { return &rgba[((size_t)y * side + x) * 4]; }
};

// Both passes of one frame: shadow map, then the scene into the test target.
picture render_frame(scene* s, scene_handle camera, scene_handle light_camera, const test_target& t, int side) {
    shadow_pass_begin();
    scene_render_shadow(s, light_camera);
    shadow_pass_end();
    gfx_pass_action action = {};
    gfx_begin_pass(t.pass, &action);
    scene_render(s, camera, light_camera);
    gfx_end_pass();
    gfx_commit();
    picture p = {side, std::vector<uint8_t>((size_t)side * side * 4)};
    EXPECT_TRUE(gfx_read_image_pixels(t.color, p.rgba.data()));
    return p;
}

struct rendering : instancing {
    model* quads = nullptr;  // node "Quad": a 1 x 1 quad facing +z; "Back": facing -z
    void SetUp() override {
        instancing::SetUp();
        gltf_fixture f = fixture_new();
        // Metallic-roughness texel (255, 255, 0): direct light kept, roughness 1, metallic 0.
        const uint8_t mr[2 * 2 * 4] = {255, 255, 0, 255, 255, 255, 0, 255, 255, 255, 0, 255, 255, 255, 0, 255};
        int mr_texture = fixture_add_texture(&f, fixture_add_png_image(&f, 2, 2, mr));
        int lit = fixture_add_material(&f, json{{"pbrMetallicRoughness", {{"metallicRoughnessTexture", {{"index", mr_texture}}}}}});
        fixture_geometry front = fixture_quad(0.5f, 0.5f, 1, 1);
        fixture_geometry back = front;
        back.indices = {0, 2, 1, 0, 3, 2};
        int front_mesh = fixture_add_mesh(&f, {fixture_primitive(fixture_add_geometry(&f, front), -1)});
        int lit_mesh = fixture_add_mesh(&f, {fixture_primitive(fixture_add_geometry(&f, front), lit)});
        int back_mesh = fixture_add_mesh(&f, {fixture_primitive(fixture_add_geometry(&f, back), -1)});
        fixture_add_node(&f, "Quad", front_mesh, nullptr, nullptr, nullptr);
        fixture_add_node(&f, "Lit", lit_mesh, nullptr, nullptr, nullptr);
        fixture_add_node(&f, "Back", back_mesh, nullptr, nullptr, nullptr);
        quads = load_fixture(f);
        ASSERT_NE(quads, nullptr);
    }
    // A prototype node scaled to cover [x0, x1] x [y0, y1] at height z.
    scene_handle place(const char* name, float x0, float y0, float x1, float y1, float z) {
        scene_handle n = model_make_node(quads, name, s);
        node_set_matrix(s, n, mat4_mul(mat4_translate(vec3_make(x0, y0, z)), mat4_scale(vec3_make(x1 - x0, y1 - y0, 1))));
        return n;
    }
    // Cameras looking down -z from (0, 0, 10); ortho boxes in world units.
    scene_handle ortho_camera(float l, float r, float b, float t) {
        scene_handle cam = scene_add_camera(s);
        camera_set_ortho(s, cam, l, r, b, t, 1, 20);
        camera_look_at(s, cam, vec3_make(0, 0, 10), vec3_make(0, 0, 0), vec3_make(0, 1, 0));
        return cam;
    }
};

// Emissive colour only (default metallic-roughness texel has red 0): three quads with emissive
// 0, 0.5 and 5.6 in red, green and blue columns.
TEST_F(rendering, tone_curve) {
    const int side = 96;
    test_target t = make_target(side);
    scene_handle cam = ortho_camera(0, 3, 0, 3);
    const float values[3] = {0.0f, 0.5f, 5.6f};
    for (int k = 0; k < 3; k++) {
        scene_handle n = place("Quad", (float)k, 0, (float)k + 1, 3, 0);
        metallic_params p = {};
        p.emissive_factor = vec3_make(values[k], values[k], values[k]);
        material_set_params(s, node(n).material, &p);
    }
    picture pic = render_frame(s, cam, cam, t, side);
    const int expected[3] = {0, (int)std::lround(tone(0.5) * 255.0), 255};
    EXPECT_EQ(expected[1], 148);  // the hand calculation of the curve at 0.5
    for (int k = 0; k < 3; k++) {
        const uint8_t* px = pic.at(k * 32 + 16, 48);
        for (int c = 0; c < 3; c++) EXPECT_NEAR(px[c], expected[k], 1) << "quad " << k << " channel " << c;
        EXPECT_EQ(px[3], 255);
    }
}

// Light 0 straight down (0, 0, 10), a caster quad over x < 1, y < 1 at z = 5 whose back faces
// the camera (culled in the lit pass, drawn into the shadow map) and a receiver at z = 0. The
// light camera spans 16 units over the 2048 shadow-map texels and the 256-pixel camera 2 units,
// so pixel (p, q) sits exactly on the centre of shadow-map texel (1024 + p, 1024 + q): its
// taps read texels p + i, q + j, and a tap is shadowed when both lie below 128.
TEST_F(rendering, shadow_filter_and_orientation) {
    const int side = 256;
    test_target t = make_target(side);
    scene_handle cam = ortho_camera(0, 2, 0, 2);
    scene_handle light_cam = ortho_camera(-8, 8, -8, 8);
    place("Lit", -1, -1, 3, 3, 0);
    scene_handle caster = place("Back", -4, -4, 1, 1, 5);
    node_set_casts_shadow(s, caster, true);
    scene_handle light = scene_add_light(s);
    const float intensity = 5.0f;
    light_set(s, light, vec3_make(1, 1, 1), intensity);
    scene_handle light_node = node_add(s, scene_root(s));
    node_set_light(s, light_node, light);
    node_set_position(s, light_node, vec3_make(0, 0, 10));
    picture pic = render_frame(s, cam, light_cam, t, side);

    // The expected output of the Part's shading for this set-up: base colour white, metallic
    // 0, roughness 1 (a2 = 1, D = 1 / pi, F90 = 1); the grey default normal texel turns the
    // normal to normalize(t + b + g) = (1, 1, 1) / sqrt 3 with t = +x, b = +y, g = +z.
    auto expected = [&](int p, int q, int lit_taps) {
        double px = (p + 0.5) / 128.0, py = (q + 0.5) / 128.0;
        double vx = -px, vy = -py, vz = 10.0;
        double vl = std::sqrt(vx * vx + vy * vy + vz * vz);
        vx /= vl, vy /= vl, vz /= vl;
        double n = 1.0 / std::sqrt(3.0);
        double ndotv = std::min(1.0, std::max(0.0, n * (vx + vy + vz)));
        double ndotl = n;  // L = (0, 0, 1)
        double hx = vx, hy = vy, hz = vz + 1.0;
        double hl = std::sqrt(hx * hx + hy * hy + hz * hz);
        double vdoth = (vx * hx + vy * hy + vz * hz) / hl;
        double fresnel = 0.04 + (1.0 - 0.04) * std::pow(1.0 - vdoth, 5.0);
        double vis = 0.5 / (ndotl + ndotv);
        double d = 1.0 / 3.14159274;
        double diffuse = 0.30557746;
        double term = ndotl * ((1.0 - fresnel) * diffuse + fresnel * d * vis);
        return tone(intensity * term * lit_taps * 0.04) * 255.0;
    };
    struct probe {
        int p, q, lit_taps;
    };
    const probe probes[] = {
        {200, 200, 25},  // far from the caster
        {129, 50, 20}, {128, 50, 15}, {127, 50, 10}, {126, 50, 5},  // across the vertical edge
        {50, 129, 20}, {50, 126, 5},                                 // across the horizontal edge
        {127, 126, 13},  // the corner: 3 columns x 4 rows shadowed, 0.52 of the light
        {126, 127, 13},
        {129, 129, 24},  // diagonally past the corner: only tap (127, 127) shadowed
        {130, 130, 25},
        {60, 60, 0},     // deep in the shadow: light 0 is all there is, so black
        {129, 200, 25},  // above the caster: a flipped lookup would darken this one
    };
    for (const probe& pr : probes) {
        const uint8_t* px = pic.at(pr.p, pr.q);
        double want = expected(pr.p, pr.q, pr.lit_taps);
        EXPECT_NEAR(px[0], want, 1.5) << "pixel (" << pr.p << ", " << pr.q << ") with " << pr.lit_taps << " lit taps";
    }
    // 13 of 25 taps is told apart from 12 and 14.
    EXPECT_GT(std::fabs(expected(127, 126, 13) - expected(127, 126, 12)), 3.0);
    EXPECT_GT(std::fabs(expected(127, 126, 13) - expected(127, 126, 14)), 3.0);
}

// Clones share mesh and material, so each pass draws them as one instanced draw: every
// instance must land at its own place in both passes. Receivers: two clones of "Lit" side by
// side over x in [0, 4]; casters: clones of "Back" over x in [0, 1] and [2, 3] (and one far
// outside both cameras, which is culled); light 0 straight down.
TEST_F(rendering, instances_land_at_their_own_places_in_both_passes) {
    const int side = 128;
    test_target t = make_target(side);
    scene_handle cam = ortho_camera(0, 4, 0, 4);
    scene_handle light_cam = ortho_camera(-8, 8, -8, 8);
    scene_handle left = place("Lit", 0, 0, 2, 4, 0);
    scene_handle right = node_clone(s, left, scene_root(s));
    node_set_matrix(s, right, mat4_mul(mat4_translate(vec3_make(2, 0, 0)), mat4_scale(vec3_make(2, 4, 1))));
    scene_handle casters[3];
    casters[0] = place("Back", 0, 0, 1, 4, 5);
    const float caster_x[3] = {0, 2, 100};
    for (int k = 1; k < 3; k++) {
        casters[k] = node_clone(s, casters[0], scene_root(s));
        node_set_matrix(s, casters[k], mat4_mul(mat4_translate(vec3_make(caster_x[k], 0, 5)), mat4_scale(vec3_make(1, 4, 1))));
    }
    for (scene_handle c : casters) node_set_casts_shadow(s, c, true);
    scene_handle light = scene_add_light(s);
    light_set(s, light, vec3_make(1, 1, 1), 5.0f);
    scene_handle light_node = node_add(s, scene_root(s));
    node_set_light(s, light_node, light);
    node_set_position(s, light_node, vec3_make(0, 0, 10));
    picture pic = render_frame(s, cam, light_cam, t, side);
    // Column centres of x = 0.5, 1.5, 2.5, 3.5 (32 pixels per unit): shadowed, lit, shadowed, lit.
    const bool lit[4] = {false, true, false, true};
    for (int k = 0; k < 4; k++) {
        const uint8_t* px = pic.at(32 * k + 16, 64);
        if (lit[k])
            EXPECT_GT(px[0], 100) << "column " << k;
        else
            EXPECT_EQ(px[0], 0) << "column " << k;
        EXPECT_EQ(px[3], 255) << "column " << k << ": the receiver is drawn there";
    }
}

// The lit pass writes the current shadow map into every drawn mesh, also after the targets
// were rebuilt.
TEST_F(rendering, shadow_map_follows_target_rebuilds) {
    test_target t = make_target(32);
    scene_handle cam = ortho_camera(0, 1, 0, 1);
    scene_handle a = place("Quad", 0, 0, 1, 1, 0);
    scene_handle b = node_clone(s, a, scene_root(s));
    render_frame(s, cam, cam, t, 32);
    gfx_image before = shadow_map_image();
    EXPECT_EQ(s->meshes[node(a).mesh & 0xFFFF].bindings.fs_images[4].id, before.id);
    target_resize(800, 450);  // another letterboxed size: every target is made anew
    gfx_image after = shadow_map_image();
    ASSERT_NE(after.id, before.id);
    render_frame(s, cam, cam, t, 32);
    EXPECT_EQ(s->meshes[node(a).mesh & 0xFFFF].bindings.fs_images[4].id, after.id);
    EXPECT_EQ(s->meshes[node(b).mesh & 0xFFFF].bindings.fs_images[4].id, after.id);
    target_resize(640, 360);
}

// Last in the file: the models it loads stay, as all models do, and fill the buffer pool.
// Bytes damaged at random (fixed seed): every file either loads or is refused with one line.
TEST(model_damage, damaged_bytes_never_crash) {
    const std::vector<uint8_t> good = fixture_glb(fixture_textured_cube());
    uint32_t json_length;
    std::memcpy(&json_length, &good[12], 4);
    const size_t json_end = 20 + json_length;
    uint32_t state = 12345;
    auto next = [&state] {
        state = state * 1664525u + 1013904223u;
        return state >> 8;
    };
    int refused = 0, loaded = 0;
    for (int round = 0; round < 300; round++) {
        std::vector<uint8_t> bytes = good;
        int edits = 1 + (int)(next() % 8);
        // Mostly the header and the JSON, where the parser works; sometimes anywhere.
        size_t span = round % 4 == 3 ? bytes.size() : json_end;
        for (int e = 0; e < edits; e++) bytes[next() % span] = (uint8_t)next();
        if (round % 5 == 0) bytes.resize(next() % bytes.size());
        std::string out;
        model* m = load_captured(bytes, model_shape_mesh, &out);
        std::vector<std::string> lines = lines_of(out);
        if (m) {
            loaded++;
            for (const std::string& line : lines) EXPECT_EQ(line, "Error decoding image!") << round;
        } else {
            refused++;
            ASSERT_EQ(lines.size(), 1u) << "round " << round << ": " << out;
            EXPECT_EQ(lines[0].rfind("Failed to load glTF model: ", 0), 0u) << lines[0];
        }
    }
    EXPECT_GT(refused, 0);
    EXPECT_EQ(refused + loaded, 300);
}

}  // namespace
