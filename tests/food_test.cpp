// food_test.cpp - the food scene on small fixture models of its own (boxes named like the real
// models' nodes) and constant timeline tracks: the generator's sequences, spawning at the cap,
// keep or rebuild per environment and fraction, the "param" -1 rule, shuffle kicks, sub-steps,
// the choreography's timings, camera modes, light presets, the shadow camera and the launch
// patterns' regions; the part protocol and an allocation count of steady updates.
//
// Needs a GL context (models upload their buffers): runs under Xvfb.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include <stb/stb_perlin.h>

#include "core/core_frame.h"
#include "core/core_track.h"
#include "physics/physics.h"
#include "render/render_model.h"
#include "render/render_scene.h"
#include "render/render_target.h"
#include "scenes/scenes.h"
#include "tests/gfx_test_window.h"
#include "tests/gltf_fixture.h"

#include "tests/test_alloc_count.h"

namespace {

const double pi = 3.141592653589793;

// ---------------------------------------------------------------------------------------------
// Fixture models: every node is a box; environment parts are wide, flat or tall as needed.

struct box {
    const char* name;
    float sx, sy, sz;  // half extents
    float cx, cy, cz;  // centre of the geometry in node space
};

fixture_geometry box_geometry(const box& b) {
    fixture_geometry g = fixture_cube();
    for (size_t i = 0; i < g.positions.size(); i += 3) {
        g.positions[i] = g.positions[i] * b.sx + b.cx;
        g.positions[i + 1] = g.positions[i + 1] * b.sy + b.cy;
        g.positions[i + 2] = g.positions[i + 2] * b.sz + b.cz;
    }
    return g;
}

model* load_boxes(const std::vector<box>& boxes, int flags) {
    gltf_fixture f = fixture_new();
    fixture_add_node(&f, "Light", -1, nullptr, nullptr, nullptr);
    fixture_add_node(&f, "Camera", -1, nullptr, nullptr, nullptr);
    for (const box& b : boxes) {
        int mesh = fixture_add_mesh(&f, {fixture_primitive(fixture_add_geometry(&f, box_geometry(b)), -1)});
        fixture_add_node(&f, b.name, mesh, nullptr, nullptr, nullptr);
    }
    std::vector<uint8_t> bytes = fixture_glb(f);
    ::testing::internal::CaptureStdout();  // the hull builds print their plane counts
    model* m = model_load(bytes.size(), bytes.data(), flags);
    ::testing::internal::GetCapturedStdout();
    return m;
}

const box floor_box(const char* name) { return {name, 30, 1, 30, 0, -1, 0}; }
const box small_box(const char* name) { return {name, 1, 1, 1, 0, 0, 0}; }

class food_environment : public ::testing::Environment {
public:
    void SetUp() override {
        target_resize(1280, 720);
        std::vector<box> items;
        for (const char* k : {"cheese", "bean", "corn", "jalapeno", "meatblob1", "meatblob2", "onion",
                              "tomatodice", "chip001", "chip002", "chip003", "chip004"})
            items.push_back(small_box(k));
        ingredients_model = load_boxes(items, model_shape_hull);
        std::vector<box> greetings;
        for (const char* n : food_greeting_names) greetings.push_back(small_box(n));
        env_models[5] = load_boxes(greetings, model_shape_hull);
        env_models[0] = load_boxes({small_box("DonkeyFront"), small_box("DonkeyBack")}, model_shape_mesh);
        env_models[1] = load_boxes({small_box("wheel"), small_box("helix"), small_box("door1"), small_box("door2"),
                                    small_box("door_funnel")},
                                   model_shape_mesh);
        env_models[2] = load_boxes({small_box("TeethBottom"), small_box("Face"), small_box("TeethTop"),
                                    small_box("Face2")},
                                   model_shape_mesh);
        env_models[3] = load_boxes({floor_box("Plate"), floor_box("Bowl1"), floor_box("Bowl2")}, model_shape_mesh);
        env_models[4] = load_boxes({floor_box("pyra")}, model_shape_mesh);
        ASSERT_TRUE(food_models_ready());
        ASSERT_TRUE(env_models[0]);
        ASSERT_TRUE(part_food(part_mode_init, nullptr));
    }
};

const ::testing::Environment* const environments[] = {
    ::testing::AddGlobalTestEnvironment(new gpu_environment),
    ::testing::AddGlobalTestEnvironment(new food_environment),
};

// ---------------------------------------------------------------------------------------------
// Tracks: replaced by tracks of our own (one key per entry, step segments).

struct key {
    int row;
    float value;
};

struct track_bytes {
    std::vector<uint8_t> bytes;
    size_t pos;
};
track_bytes* pending = nullptr;

void* bytes_open(const char*, const char*) {
    pending->pos = 0;
    return pending;
}
size_t bytes_read(void* ptr, size_t size, size_t n, void* stream) {
    track_bytes* t = (track_bytes*)stream;
    size_t k = std::min(size * n, t->bytes.size() - t->pos);
    std::memcpy(ptr, t->bytes.data() + t->pos, k);
    t->pos += k;
    return k;
}
int bytes_close(void*) { return 0; }

// The device that holds each replaced track; a replacement destroys the one before.
sync_device* test_devices[track_count] = {};

void set_track(int index, std::vector<key> keys) {
    track_bytes t = {};
    auto put = [&t](const void* p, size_t n) { t.bytes.insert(t.bytes.end(), (const uint8_t*)p, (const uint8_t*)p + n); };
    int32_t count = (int32_t)keys.size();
    put(&count, 4);
    for (const key& k : keys) {
        int8_t type = 0;
        put(&k.row, 4);
        put(&k.value, 4);
        put(&type, 1);
    }
    pending = &t;
    sync_device* device = sync_create_device("test");
    sync_io_cb io = {bytes_open, bytes_read, bytes_close};
    sync_set_io_cb(device, &io);
    tracks[index] = sync_get_track(device, "t");  // reads the whole file now
    pending = nullptr;
    if (test_devices[index]) sync_destroy_device(test_devices[index]);
    test_devices[index] = device;
}

void set_value(int index, float v) { set_track(index, {{0, v}}); }

// app_time at the beat; nudged by a few ulps so that the scene's single-precision beat is
// exactly the float nearest to the one asked for.
void set_beat(double beat) {
    float want = (float)beat;
    app_time = (float)(beat * 0.3);
    for (int i = 0; i < 16 && food_beat() != want; i++)
        app_time = std::nextafter(app_time, food_beat() < want ? 1e9f : -1e9f);
}

// ---------------------------------------------------------------------------------------------

class Food : public ::testing::Test {
protected:
    void SetUp() override {
        for (int t : {track_param, track_sim_shuffle, track_cam_index, track_cam_x, track_cam_y, track_cam_z,
                      track_cam_at_x, track_cam_at_y, track_cam_at_z, track_cam_dist, track_cam_roll, track_cam_fov,
                      track_light})
            set_value(t, 0.0f);
        set_value(track_sim_speed, 1.0f);
        set_value(track_cam_z, 40.0f);
        app_row = 0.0f;
        app_time = 0.0f;
        app_dt = 1.0f / 60.0f;
        food_state.last_shuffle = 0;
    }

    // Sets "param" and runs the environment set-up for its integer part; with fresh, the
    // scene has no camera first, so the set-up rebuilds.
    void setup(float param, bool fresh = true) {
        set_value(track_param, param);
        if (fresh) food_state.camera_node = 0;
        food_setup_environment((int)param);
        food_state.env = (int)param;
    }

    scene* sc() { return food_state.scene; }
    physics_world* world() { return food_state.world; }
    body_id body(int i) { return node_body(sc(), food_state.items[i]); }
    vec3 item_pos(int i) { return physics_body_position(world(), body(i)); }
    mat4 node_matrix(const char* name) {
        scene_handle n = scene_find_node(sc(), name);
        EXPECT_NE(n, 0u) << name;
        return sc()->nodes[scene_handle_slot(n)].local;
    }
    scene_camera& camera(scene_handle node) { return sc()->cameras[scene_handle_slot(node_camera(sc(), node))]; }
};

// The generator against independently worked-out numbers.
TEST(Rng, SeedOutputsAndDeviates) {
    rng_state a, b;
    rng_seed(&a, 0);
    rng_seed(&b, 2373719);
    EXPECT_EQ(a.s0, b.s0);
    EXPECT_EQ(a.s1, b.s1);

    rng_state r;
    rng_seed(&r, 0x31337);
    EXPECT_EQ(r.has_spare, 0);
    const double outputs[4] = {0.0190495809, 0.0856195879, 0.362540810, 0.826835262};
    rng_state o = r;
    for (double expected : outputs) EXPECT_NEAR(rng_next_double(&o), expected, 1e-9);

    // First pair: a = 2 x 0.019 - 1, b = 2 x 0.086 - 1 has q >= 1 and is rejected; the second
    // pair is accepted and gives the first two deviates. The listed values carry six digits
    // (the second is 1.0808446 worked out by hand, listed as 1.08085), hence 1e-5.
    const float deviates[6] = {-0.454578f, 1.08085f, -0.105696f, -0.0862720f, 1.51043f, -0.971276f};
    rng_state g = r;
    for (int i = 0; i < 6; i++) {
        rng_state before = g;
        float d = rng_gauss(&g);
        EXPECT_NEAR(d, deviates[i], 1e-5) << i;
        if (i % 2 == 1) {  // the spare: state words untouched
            EXPECT_EQ(g.s0, before.s0);
            EXPECT_EQ(g.s1, before.s1);
        }
    }
    // Two deviates took two pair attempts: four outputs.
    rng_state two = r;
    rng_gauss(&two);
    rng_gauss(&two);
    for (int i = 0; i < 4; i++) rng_next_double(&r);
    EXPECT_EQ(two.s0, r.s0);
    EXPECT_EQ(two.s1, r.s1);
}

TEST(Rng, UniformDrawsFollowRand) {
    std::srand(7);
    int a = std::rand(), b = std::rand();
    std::srand(7);
    EXPECT_EQ(food_rand_u(), (float)a * 4.656613e-10f);
    EXPECT_EQ(food_rand_r(), 2.0f * ((float)b * 4.656613e-10f) - 1.0f);
}

TEST(Scenes, SubSteps) {
    const int cases[][2] = {{0, 4}, {1024, 4}, {1025, 2}, {2048, 2}, {2049, 1}, {3200, 1}};
    for (const auto& c : cases) EXPECT_EQ(food_sub_steps(c[0]), c[1]) << c[0];
}

TEST(Scenes, Filters) {
    struct filter_case {
        model_filter_fn fn;
        const char* user;
        const char* name;
        bool accept;
    };
    const filter_case cases[] = {
        {food_filter_face_teeth, nullptr, "Face", true},   {food_filter_face_teeth, nullptr, "TeethTop", true},
        {food_filter_face_teeth, nullptr, "TeethBottom", true}, {food_filter_face_teeth, "Face2", "Face2", false},
        {food_filter_face2, "Face", "Face2", true},        {food_filter_face2, nullptr, "Face", false},
        {food_filter_name_equals, "Bowl", "Bowl", true},   {food_filter_name_equals, "Bowl", "Bowl1", false},
    };
    for (const filter_case& c : cases) EXPECT_EQ(c.fn(c.user, c.name), c.accept) << c.name;
}

TEST(Scenes, GreetingNamesAscend) {
    for (int k = 1; k < food_greeting_count; k++)
        EXPECT_LT(std::strcmp(food_greeting_names[k - 1], food_greeting_names[k]), 0) << k;
}

TEST_F(Food, PartProtocol) {
    float clear[4] = {0, 0, 0, 0};
    EXPECT_TRUE(part_food(part_mode_clear_color, clear));
    EXPECT_FLOAT_EQ(clear[0], 247.0f / 255.0f);
    EXPECT_FLOAT_EQ(clear[1], 173.0f / 255.0f);
    EXPECT_FLOAT_EQ(clear[2], 40.0f / 255.0f);
    EXPECT_EQ(clear[3], 0.0f);
    int env = food_state.env;
    EXPECT_FALSE(part_food((part_mode)1, nullptr));
    EXPECT_FALSE(part_food((part_mode)6, nullptr));
    EXPECT_EQ(food_state.env, env);
}

// A missing model silences the scene: no update touches it.
TEST_F(Food, MissingModelSkipsUpdate) {
    setup(2.0f);
    scene_handle camera = food_state.camera_node;
    int items = food_state.item_count;
    model* saved = env_models[3];
    env_models[3] = nullptr;
    set_value(track_param, 4.0f);
    food_update();
    env_models[3] = saved;
    EXPECT_EQ(food_state.camera_node, camera);
    EXPECT_EQ(food_state.item_count, items);
    EXPECT_EQ(food_state.env, 2);
}

TEST_F(Food, SpawnAtTheCap) {
    setup(-1.0f);
    std::string out;
    food_state.item_count = food_item_cap - 2;
    ::testing::internal::CaptureStdout();
    int first = food_spawn(4, "cheese");
    out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(first, 3198);
    EXPECT_EQ(food_state.item_count, 3200);
    EXPECT_EQ(out, "reached max spawn count attempting 4 cheese!\n");
    ::testing::internal::CaptureStdout();
    first = food_spawn(1, "corn");
    food_spawn_greeting(food_greeting_names[0]);
    out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(first, 3200);
    EXPECT_EQ(food_state.item_count, 3200);
    EXPECT_EQ(out, "");
}

// After a rebuild the first item of a kind is the model's node with the shadow flag, later
// items are its clones under the root; every item has a body of its own.
TEST_F(Food, PrototypeThenClones) {
    setup(-1.0f);
    int first = food_spawn(3, "cheese");
    ASSERT_EQ(first, 128);
    scene_handle proto = scene_find_node(sc(), "cheese");
    EXPECT_EQ(food_state.items[first], proto);
    for (int i = first; i < first + 3; i++) {
        const scene_node& n = sc()->nodes[scene_handle_slot(food_state.items[i])];
        EXPECT_EQ(n.parent, scene_root(sc()));
        EXPECT_TRUE(n.flags & node_casts_shadow);
        EXPECT_STREQ(n.name, "cheese");
        for (int j = first; j < i; j++) EXPECT_NE(body(i), body(j));
    }
}

// Placement with zero sigmas still draws six g per item; nothing is drawn from first = count.
TEST_F(Food, PlacementDraws) {
    setup(-1.0f);
    rng_state before = food_state.rng;
    food_place_gauss(food_state.item_count, vec3_make(0, 0, 0), vec3_make(1, 1, 1), vec3_make(0, 0, 0),
                     vec3_make(1, 1, 1));
    EXPECT_EQ(std::memcmp(&before, &food_state.rng, sizeof before), 0);
    food_emitter e = {0, 0, false, false, {1, 2, 3}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0, 1}};
    food_place_emitter(food_state.item_count - 2, &e);
    for (int i = 0; i < 12; i++) rng_gauss(&before);
    EXPECT_EQ(std::memcmp(&before, &food_state.rng, sizeof before), 0);
    vec3 p = item_pos(food_state.item_count - 1);
    EXPECT_EQ(p.x, 1.0f);
    EXPECT_EQ(p.y, 2.0f);
    EXPECT_EQ(p.z, 3.0f);
    // An item exactly at y_min stays where it is.
    node_set_position(sc(), food_state.items[0], vec3_make(0, -5, 0));
    physics_set_position(world(), body(0), false, vec3_make(7, -5, 7));
    food_respawn_below(-5.0f, vec3_make(0, 100, 0), vec3_make(0, 0, 0), vec3_make(0, 0, 0), vec3_make(0, 0, 0));
    EXPECT_EQ(item_pos(0).x, 7.0f);
}

struct setup_case {
    float param;
    bool with_camera;
    bool rebuilds;
    int items;          // items after the call when it started from an empty scene
    const char* model;  // an instanced node expected in the scene, or null
};

// Keep or rebuild, and what each environment spawns. A kept scene starts with the 128 chips of
// the default environment, so its count grows by the same number on top.
TEST_F(Food, KeepOrRebuild) {
    const setup_case cases[] = {
        {4.0f, false, true, 256, nullptr},    {4.0f, true, false, 256, nullptr},
        {5.0f, true, false, 320, nullptr},    {8.0f, true, false, 256, nullptr},
        {10.0f, true, false, 32, nullptr},    {13.0f, true, true, 128, "Plate"},
        {13.005f, true, true, 0, nullptr},    {13.4f, true, false, 0, nullptr},
        {14.0f, true, true, 24, nullptr},     {14.1f, true, false, 24, nullptr},
        {15.0f, true, true, 0, "Face2"},      {15.1f, true, false, 32, nullptr},
        {15.005f, true, true, 32, nullptr},   {1.0f, true, true, 192, nullptr},
        {1.5f, true, true, 448, nullptr},     {1.99f, true, true, 698, nullptr},
        {2.0f, true, true, 128, nullptr},     {3.1f, true, true, 128, "Bowl1"},
        {3.11f, true, true, 128, "Bowl1"},    {3.2f, true, true, 128, "Bowl2"},
        {3.09f, true, true, 128, "Plate"},    {3.15f, true, true, 128, "Plate"},
        {6.0f, true, true, 10, "wheel"},      {7.0f, true, true, 384, "TeethTop"},
        {7.1f, true, true, 1024, "Face"},     {7.2f, true, true, 512, nullptr},
        {7.3f, true, true, 512, nullptr},     {7.4f, true, true, 512, nullptr},
        {7.5f, true, true, 512, nullptr},     {7.6f, true, true, 0, "Face"},
        {11.0f, true, true, 4, "pyra"},       {12.0f, true, true, 0, "DonkeyBack"},
        {0.0f, true, true, 128, nullptr},     {-1.0f, true, true, 128, nullptr},
        {16.0f, true, true, 128, nullptr},
    };
    for (const setup_case& c : cases) {
        setup(0.0f);  // a default scene with a camera and 128 chips
        scene_handle camera = food_state.camera_node;
        int before = food_state.item_count;
        setup(c.param, !c.with_camera);
        int expected = c.rebuilds ? c.items : before + c.items;
        EXPECT_EQ(food_state.camera_node != camera, c.rebuilds) << c.param;
        EXPECT_EQ(food_state.item_count, expected) << c.param;
        if (c.model) {
            EXPECT_NE(scene_find_node(sc(), c.model), 0u) << c.param << " " << c.model;
        }
    }
    // The plate name is picked by the fraction: the other two are absent.
    setup(3.2f);
    EXPECT_EQ(scene_find_node(sc(), "Plate"), 0u);
    EXPECT_EQ(scene_find_node(sc(), "Bowl1"), 0u);
    // The rebuilt scene: camera, shadow camera and four lights under the root, in that order.
    const char* names[6] = {"camera", "shadow camera", "light0", "light1", "light2", "light3"};
    scene_handle n = sc()->nodes[scene_handle_slot(scene_root(sc()))].first_child;
    for (const char* name : names) {
        ASSERT_NE(n, 0u);
        EXPECT_STREQ(sc()->nodes[scene_handle_slot(n)].name, name);
        n = sc()->nodes[scene_handle_slot(n)].next_sibling;
    }
}

struct reset_case {
    float param;
    vec2 extent;
    float friction, restitution;  // in force after the call
};

TEST_F(Food, ExtentFrictionRestitution) {
    const reset_case cases[] = {
        {3.0f, {32, 128}, 1, 0},   {4.0f, {32, 128}, 1, 0},   {5.0f, {64, 128}, 1, 0},
        {6.0f, {128, 256}, 0, 0.2f}, {14.0f, {64, 128}, 0.2f, 0.4f}, {2.0f, {64, 128}, 0.2f, 0.8f},
    };
    for (const reset_case& c : cases) {
        setup(c.param);
        EXPECT_EQ(food_state.shadow_extent.x, c.extent.x) << c.param;
        EXPECT_EQ(food_state.shadow_extent.y, c.extent.y) << c.param;
        EXPECT_EQ(spawn_friction, c.friction) << c.param;
        EXPECT_EQ(spawn_restitution, c.restitution) << c.param;
    }
}

// Environment 9: 256 balls and no items (the next body id counts the bodies).
TEST_F(Food, BallsAreBodiesNotItems) {
    setup(9.0f);
    EXPECT_EQ(food_state.item_count, 0);
    body_id probe = physics_add_sphere(world(), false, 1.0f);
    EXPECT_EQ(probe & 0x7FFFFFu, 1u + 256u);  // the container's static body, then 256 balls
}

// "param" 2, -1, 2 on three rows runs the set-up of 2 twice; 2, 2.5, 2 once.
TEST_F(Food, MinusOneReRuns) {
    struct rerun_case {
        float middle;
        int rebuilds;
    };
    const rerun_case cases[] = {{-1.0f, 2}, {2.5f, 1}};
    for (const rerun_case& c : cases) {
        food_state.env = 0;
        set_track(track_param, {{0, 2.0f}, {1, c.middle}, {2, 2.0f}});
        int rebuilds = 0;
        for (int row = 0; row < 3; row++) {
            app_row = (float)row;
            scene_handle camera = food_state.camera_node;
            food_update();
            if (food_state.camera_node != camera) rebuilds++;
        }
        EXPECT_EQ(rebuilds, c.rebuilds) << c.middle;
    }
    // -0.5 truncates to 0, not -1.
    set_value(track_param, -0.5f);
    app_row = 0;
    food_update();
    EXPECT_EQ(food_state.env, 0);
}

// A kick draws one g per item in item order; the same integer part, a change in another
// environment, or a change to 0 or less draws nothing.
TEST_F(Food, ShuffleKicks) {
    struct kick_case {
        float param;
        float from, to;
        bool kicks;
    };
    const kick_case cases[] = {
        {3.0f, 1.0f, 1.9f, false}, {3.0f, 1.0f, 2.0f, true}, {15.1f, 1.0f, 3.0f, true},
        {7.0f, 1.0f, 3.0f, false}, {4.0f, 3.0f, -1.0f, false}, {5.0f, 0.0f, 0.5f, false},
    };
    for (const kick_case& c : cases) {
        if (c.param > 15.0f) {
            setup(15.0f);  // 15.1 adds its ring of chips to this scene
            emitter_stomp.timer = -1e9f;  // the stomp stream stays silent
        }
        setup(c.param, c.param < 15.0f);
        set_value(track_sim_speed, 0.0f);
        set_value(track_sim_shuffle, c.from);
        food_update();
        set_value(track_sim_shuffle, c.to);
        rng_state before = food_state.rng;
        int n = food_state.item_count;
        food_update();
        if (c.kicks)
            for (int i = 0; i < n; i++) rng_gauss(&before);
        EXPECT_EQ(std::memcmp(&before, &food_state.rng, sizeof before), 0) << c.param << " " << c.to;
        EXPECT_EQ(food_state.last_shuffle, (int)c.to);
    }
    // The kicked velocity (0, g x 10 s, 0) shows in one short step.
    setup(3.0f);
    set_value(track_sim_shuffle, 1.0f);
    food_update();
    for (int i = 0; i < food_state.item_count; i++)
        physics_set_position(world(), body(i), false, vec3_make(3.0f * (float)(i % 30), 200.0f, 3.0f * (float)(i / 30)));
    set_value(track_sim_shuffle, 2.0f);
    set_value(track_sim_speed, 0.1f);
    rng_state rng = food_state.rng;
    float g = rng_gauss(&rng);
    food_update();
    vec3 p = item_pos(0);
    float dt = 0.1f / 60.0f;
    EXPECT_NEAR(p.y - 200.0f, g * 20.0f * dt, 0.1f * std::fabs(g * 20.0f * dt) + 1e-3f);
}

// Mill doors: untouched before beat 268, +-22.5 degrees at 269, +-90 from 270. Stream start
// heights before and from beat 276.
TEST_F(Food, MillDoorsAndStream) {
    setup(6.0f);
    struct door_case {
        double beat;
        float degrees;
    };
    const door_case cases[] = {{267.9, 0.0f}, {269.0, 22.5f}, {270.0, 90.0f}, {300.0, 90.0f}};
    for (const door_case& c : cases) {
        setup(6.0f);
        set_beat(c.beat);
        vec3 wheel;
        EXPECT_TRUE(food_choreograph(6, &wheel));
        mat4 d1 = node_matrix("door1"), d2 = node_matrix("door2");
        float a = c.degrees * (float)pi / 180.0f;
        EXPECT_NEAR(d1.m[0], std::cos(a), 1e-5) << c.beat;
        EXPECT_NEAR(d1.m[1], std::sin(a), 1e-5) << c.beat;
        EXPECT_NEAR(d2.m[1], -std::sin(a), 1e-5) << c.beat;
    }
    struct stream_case {
        double beat;
        bool high;
    };
    const stream_case streams[] = {{275.9, true}, {276.0, false}};
    for (const stream_case& c : streams) {
        setup(6.0f);
        set_beat(c.beat);
        food_state.mill_timer = 1.0f;  // fires now
        vec3 wheel;
        food_choreograph(6, &wheel);
        ASSERT_EQ(food_state.item_count, 11);
        EXPECT_EQ(item_pos(10).y > 50.0f, c.high) << c.beat;
    }
}

TEST_F(Food, TeethChomp) {
    setup(7.6f);
    struct teeth_case {
        double beat;
        float open;
    };
    const teeth_case cases[] = {{10.25, 0.0f}, {10.75, 4.0f}, {10.0, 3.0f}};
    for (const teeth_case& c : cases) {
        set_beat(c.beat);
        vec3 unused;
        EXPECT_FALSE(food_choreograph(7, &unused));
        EXPECT_NEAR(node_matrix("TeethTop").m[13], c.open, 1e-3) << c.beat;
        EXPECT_NEAR(node_matrix("TeethBottom").m[13], -c.open, 1e-3) << c.beat;
    }
}

// Toppings come in steps of at least 0.1 of the fraction: truncate(f^1.5 x 16) of each kind.
TEST_F(Food, DonkeyToppings) {
    struct donkey_case {
        float from;  // donkey_fraction before
        float param;
        int added;
    };
    const donkey_case cases[] = {
        {0.0f, 12.2f, 8}, {0.0f, 12.9f, 104}, {0.2f, 12.29f, 0}, {0.2f, 12.31f, 16}, {0.0f, 12.0f, 0},
    };
    for (const donkey_case& c : cases) {
        setup(12.0f);
        food_state.donkey_fraction = c.from;
        set_value(track_param, c.param);
        vec3 unused;
        food_choreograph(12, &unused);
        EXPECT_EQ(food_state.item_count, c.added) << c.param;
    }
    // The halves tilt by -+45 f degrees about x.
    setup(12.0f);
    set_value(track_param, 12.5f);
    vec3 unused;
    food_choreograph(12, &unused);
    mat4 front = node_matrix("DonkeyFront");
    mat4 back = node_matrix("DonkeyBack");
    float t = 22.5f * (float)pi / 180.0f;
    EXPECT_NEAR(front.m[6], -std::sin(t), 1e-5);  // m(2,1): sin of the angle about x
    EXPECT_NEAR(back.m[6], std::sin(t), 1e-5);
}

TEST_F(Food, GreetingDrops) {
    struct greeting_case {
        std::vector<float> params;  // successive updates
        int spawned;
        int node;  // greeting node of the first spawned piece
    };
    const greeting_case cases[] = {
        {{13.4f}, 1, 3}, {{13.925f}, 0, -1}, {{13.95f}, 0, -1}, {{13.4f, 13.4f, 13.4f}, 1, 3}, {{13.94f}, 1, 11},
    };
    for (const greeting_case& c : cases) {
        setup(13.0f);
        int before = food_state.item_count;
        greeting_last_fraction = -1.0f;
        for (float p : c.params) {
            set_value(track_param, p);
            vec3 unused;
            food_choreograph(13, &unused);
        }
        EXPECT_EQ(food_state.item_count - before, c.spawned) << c.params[0];
        if (c.node >= 0) {
            EXPECT_STREQ(sc()->nodes[scene_handle_slot(food_state.items[before])].name, food_greeting_names[c.node]);
        }
        EXPECT_EQ(spawn_restitution, 0.4f);
    }
}

// The stomp stream: single pieces at beat 406 exactly and from 412, four cheese in between.
TEST_F(Food, StompStream) {
    struct stomp_case {
        double beat;
        int added;
    };
    const stomp_case cases[] = {{406.0, 1}, {406.1, 4}, {411.9, 4}, {412.0, 1}};
    for (const stomp_case& c : cases) {
        setup(15.0f);
        set_beat(c.beat);
        emitter_stomp.timer = 1.0f;
        vec3 unused;
        food_choreograph(15, &unused);
        EXPECT_EQ(food_state.item_count, c.added) << c.beat;
        EXPECT_NEAR(node_matrix("Face2").m[14], -40.0f, 1e-4);
    }
}

// Pyramid recycling: any item below 0 re-enters from the chip stream's start.
TEST_F(Food, PyramidRecycles) {
    setup(11.0f);
    food_state.chip_timer = 0;
    food_state.mix_timer = 0;
    app_dt = 0;
    node_set_position(sc(), food_state.items[2], vec3_make(0, -1, 0));
    vec3 unused;
    food_choreograph(11, &unused);
    vec3 p = item_pos(2);
    EXPECT_EQ(p.x, 0.0f);  // sigma 0 in x
    EXPECT_NEAR(p.y, 190.0f, 50.0f);
    EXPECT_EQ(p.z, 50.0f);
    EXPECT_EQ(food_state.shadow_extent.x, 300.0f);
}

// Stream rate: timer x rate > 0.3 fires and restarts the timer.
TEST_F(Food, StreamRule) {
    setup(11.0f);
    struct rate_case {
        float dt;
        int added;  // 4 per mixed batch, 3 per chip batch
    };
    const rate_case cases[] = {{0.004f, 0}, {0.0047f, 4}, {0.0094f, 7}};
    for (const rate_case& c : cases) {
        setup(11.0f);
        food_state.chip_timer = 0;
        food_state.mix_timer = 0;
        app_dt = c.dt;
        vec3 unused;
        food_choreograph(11, &unused);
        EXPECT_EQ(food_state.item_count - 4, c.added) << c.dt;
    }
}

struct camera_case {
    int mode;
    vec3 p, target;
    float dist;
    vec3 eye;
};

TEST_F(Food, CameraModes) {
    setup(2.0f);
    const camera_case cases[] = {
        {0, {0, 40, 40}, {0, 0, 0}, 0, {0, 40, 40}},    {5, {0, 40, 40}, {0, 0, 0}, 0, {0, 40, 40}},
        {-1, {0, 40, 40}, {0, 0, 0}, 0, {0, 40, 40}},   {1, {0, 0, 0}, {0, 0, 0}, 50, {50, 0, 0}},
        {1, {0, 90, 0}, {1, 2, 3}, 50, {1, 52, 3}},     {1, {90, 0, 0}, {0, 0, 0}, 10, {0, 0, 10}},
        {1, {0, 0, 0}, {0, 0, 0}, 0, {0, 10, 0}},       {0, {4, 5, 6}, {4, 5, 6}, 0, {0, 10, 0}},
    };
    for (const camera_case& c : cases) {
        set_value(track_cam_index, (float)c.mode);
        set_value(track_cam_x, c.p.x);
        set_value(track_cam_y, c.p.y);
        set_value(track_cam_z, c.p.z);
        set_value(track_cam_at_x, c.target.x);
        set_value(track_cam_at_y, c.target.y);
        set_value(track_cam_at_z, c.target.z);
        set_value(track_cam_dist, c.dist);
        food_update_view();
        vec3 eye = camera(food_state.camera_node).eye;
        EXPECT_NEAR(eye.x, c.eye.x, 1e-4) << c.mode;
        EXPECT_NEAR(eye.y, c.eye.y, 1e-4) << c.mode;
        EXPECT_NEAR(eye.z, c.eye.z, 1e-4) << c.mode;
    }
    // Mode 2 at time 0 reads the noise at (90, 45, 0) and (90, 45, 31.8657).
    app_time = 0;
    set_value(track_cam_index, 2);
    set_value(track_cam_x, 90);
    set_value(track_cam_y, 45);
    set_value(track_cam_z, 0);
    set_value(track_cam_at_x, 0);
    set_value(track_cam_at_y, 0);
    set_value(track_cam_at_z, 0);
    set_value(track_cam_dist, 10);
    food_update_view();
    double a = (90 + 30 * stb_perlin_noise3(90, 45, 0, 0, 0, 0)) * pi / 180;
    double e = (45 + 30 * stb_perlin_noise3(90, 45, 31.8657f, 0, 0, 0)) * pi / 180;
    vec3 eye = camera(food_state.camera_node).eye;
    EXPECT_NEAR(eye.x, 10 * std::cos(a) * std::cos(e), 1e-4);
    EXPECT_NEAR(eye.y, 10 * std::sin(e), 1e-4);
    EXPECT_NEAR(eye.z, 10 * std::sin(a) * std::cos(e), 1e-4);
    EXPECT_EQ(orbit_amplitude, 30.0f);
    EXPECT_EQ(orbit_speed, 10.0f);
}

TEST_F(Food, FieldOfViewAndRoll) {
    setup(2.0f);
    const float fovs[][2] = {{0.0f, 75.0f}, {0.001f, 0.001f}, {90.0f, 90.0f}};
    for (const auto& f : fovs) {
        set_value(track_cam_fov, f[0]);
        food_update_view();
        EXPECT_NEAR(camera(food_state.camera_node).proj.m[0], 1.0 / std::tan(f[1] * pi / 360.0),
                    1e-4 / std::tan(f[1] * pi / 360.0))
            << f[0];
    }
    // A roll of 90 about the view axis (0, 0, -1) turns up from +y to +x: the view's
    // right vector becomes -y.
    set_value(track_cam_roll, 90.0f);
    food_update_view();
    mat4 v = camera(food_state.camera_node).view;
    EXPECT_NEAR(v.m[4], -1.0f, 1e-5);  // row 0 (s) . y
}

struct preset_case {
    int preset;
    double beat;
    float intensity0;
    float azimuth0_degrees;
};

// Preset 5 fades in over beats 444 to 446.4 (in single precision 446.4 lands a hair before the
// end, so the held values are checked just after it).
TEST_F(Food, LightPresets) {
    setup(2.0f);
    const preset_case cases[] = {
        {0, 0, 10.0f, 150.0f},    {5, 443, 0.0f, 180.0f},     {5, 445.2, 1.25f, 163.4375f},
        {5, 446.45, 10.0f, 47.5f}, {5, 500, 10.0f, 47.5f},     {6, 0, 8.0f, 122.0f},
        {2, 0, 10.0f, 131.0f},
    };
    for (const preset_case& c : cases) {
        set_value(track_light, (float)c.preset);
        set_beat(c.beat);
        food_update_view();
        EXPECT_NEAR(light_intensity[0], c.intensity0, 1e-3) << c.preset << " " << c.beat;
        EXPECT_NEAR(light_azimuth[0] * 180.0 / pi, c.azimuth0_degrees, 1e-3) << c.preset << " " << c.beat;
    }
    // 7 and -1 freeze the tables, a half-finished fade included.
    set_value(track_light, 5);
    set_beat(445.2);
    food_update_view();
    for (float frozen : {7.0f, -1.0f}) {
        set_value(track_light, frozen);
        set_beat(500);
        food_update_view();
        EXPECT_NEAR(light_intensity[0], 1.25f, 1e-3) << frozen;
    }
}

// Preset 1 follows the camera: light 0 at 45 degrees past the view's azimuth, 90 radians
// (not degrees) to either side for lights 1 and 2.
TEST_F(Food, PresetFollowsCamera) {
    setup(2.0f);
    set_value(track_light, 1);
    set_value(track_cam_x, 0);
    set_value(track_cam_y, 0);
    set_value(track_cam_z, 40);  // looking down -z: forward (0, 0, -1)
    food_update_view();
    float a0 = (float)(std::atan2(-1.0, 0.0) + pi / 4);
    EXPECT_FLOAT_EQ(light_azimuth[0], a0);
    EXPECT_FLOAT_EQ(light_azimuth[1], a0 + 90.0f);
    EXPECT_FLOAT_EQ(light_azimuth[2], a0 - 90.0f);
    EXPECT_EQ(light_intensity[2], 5.0f);
}

// A change of preset moves the shadow camera at once and the drawn lights one update later;
// the shadow box spans +-w across and -h to 2h in depth, the eye h from the target.
TEST_F(Food, ShadowCameraLeadsLights) {
    setup(2.0f);
    set_value(track_light, 0);
    food_update_view();
    food_update_view();
    set_value(track_light, 4);
    set_value(track_cam_at_x, 1);
    food_update_view();
    vec3 d4 = food_light_direction((float)(47.5 * pi / 180), (float)(29.5 * pi / 180));
    vec3 d0 = food_light_direction((float)(150 * pi / 180), (float)(75 * pi / 180));
    scene_camera& sh = camera(food_state.shadow_camera_node);
    EXPECT_NEAR(sh.eye.x, 1 + d4.x * 128, 1e-3);
    EXPECT_NEAR(sh.eye.y, d4.y * 128, 1e-3);
    vec3 lp = node_position(sc(), food_state.light_nodes[0]);
    EXPECT_NEAR(lp.x, d0.x, 1e-6);
    food_update_view();
    lp = node_position(sc(), food_state.light_nodes[0]);
    EXPECT_NEAR(lp.x, d4.x, 1e-6);
    EXPECT_NEAR(sh.proj.m[0], 2.0 / 128, 1e-7);
    EXPECT_NEAR(sh.proj.m[10], 2.0 / (-128 - 256), 1e-7);
}

// Launch patterns: where each item starts, and which items rise or fall.
TEST_F(Food, LaunchRegions) {
    setup(1.0f);  // 128 chips then 64 cheese
    ASSERT_EQ(food_state.item_count, 192);
    for (int i = 0; i < food_state.item_count; i++) {
        vec3 p = item_pos(i);
        float base = i <= 127 ? -64.0f : 64.0f;
        EXPECT_LE(std::fabs(p.x), 32.0f) << i;
        EXPECT_LE(std::fabs(p.y - base), 4.0f) << i;
        EXPECT_LE(std::fabs(p.z), 4.0f) << i;
    }
    setup(2.0f);
    for (int i = 0; i < food_state.item_count; i++) {
        vec3 p = item_pos(i);
        EXPECT_EQ(std::fabs(p.x), 50.0f);
        EXPECT_GE(p.y, 0.0f);
        EXPECT_LE(p.y, 16.0f);
    }
    for (float env : {3.0f, 13.0f, 4.0f}) {
        setup(env);
        for (int i = 0; i < food_state.item_count; i++) {
            vec3 p = item_pos(i);
            EXPECT_LE(p.x * p.x + p.z * p.z, 225.0f) << env << " " << i;
        }
    }
    setup(15.0f);
    setup(15.1f, false);
    ASSERT_EQ(food_state.item_count, 32);
    for (int i = 0; i < food_state.item_count; i++) {
        vec3 p = item_pos(i);
        EXPECT_GE(p.x * p.x + p.z * p.z, 8.0f);
        EXPECT_LE(p.x * p.x + p.z * p.z, 225.0f);
    }
    setup(6.0f);
    for (int i = 0; i < food_state.item_count; i++) {
        vec3 p = item_pos(i);
        EXPECT_GE(p.y, 100.0f);
        EXPECT_LE(p.y, 110.0f);
    }
    setup(0.0f);
    for (int i = 0; i < food_state.item_count; i++) {
        vec3 p = item_pos(i);
        EXPECT_LE(std::fabs(p.x), 48.0f);
        EXPECT_LE(std::fabs(p.y + 64.0f), 4.0f);
    }
}

// Patterns 9 and 14 draw nothing and pose nothing; with no items no pattern draws.
TEST_F(Food, LaunchWithoutDraws) {
    setup(0.0f);
    vec3 p = item_pos(5);
    for (int env : {9, 14}) {
        rng_state before = food_state.rng;
        std::srand(11);
        food_launch(env);
        int next = std::rand();
        std::srand(11);
        EXPECT_EQ(next, std::rand()) << env;
        EXPECT_EQ(std::memcmp(&before, &food_state.rng, sizeof before), 0);
        EXPECT_EQ(item_pos(5).x, p.x);
    }
    food_state.item_count = 0;
    rng_state before = food_state.rng;
    food_launch(3);
    EXPECT_EQ(std::memcmp(&before, &food_state.rng, sizeof before), 0);
}

// Environment 7: thrown toward the origin from around (0, 5, 80); pattern 2 with a first
// draw r = 0 starts at x = 50.
TEST_F(Food, LaunchTowardTheFace) {
    setup(7.5f);
    double mean_z = 0;
    for (int i = 0; i < food_state.item_count; i++) mean_z += item_pos(i).z;
    EXPECT_NEAR(mean_z / food_state.item_count, 80.0, 3.0);
    physics_step(world(), 0.05f, 4);
    double closer = 0;
    for (int i = 0; i < food_state.item_count; i++) closer += item_pos(i).z;
    EXPECT_LT(closer, mean_z);
}

// Steady updates of a stream environment allocate nothing, neither themselves nor inside
// Bullet: the steps reserve their arrays up front, and the bodies the streams add take their
// broad-phase entries from a pool.
TEST_F(Food, UpdatesAllocateNothing) {
    setup(11.0f);
    set_value(track_param, 11.0f);
    for (int i = 0; i < 10; i++) food_update();
    int items = food_state.item_count;
    allocations = 0;
    bullet_allocations = 0;
    count_allocations = true;
    for (int i = 0; i < 60; i++) food_update();
    count_allocations = false;
    EXPECT_EQ(allocations.load(), 0u);
    EXPECT_GT(food_state.item_count, items);  // the streams added bodies meanwhile
    EXPECT_EQ(bullet_allocations.load(), 0u);
}

}  // namespace
