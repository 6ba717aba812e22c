// scene_test.cpp - the render scene graph (pools, handles, tree edits, lookup) and the CPU side
// of scene drawing (walk, lights, draw lists, sort orders, uniform block layouts).
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <vector>

#include "render/render_scene.h"

namespace {

// Checks scene graph edits and the draw lists built from them, with no drawing done. The fixture
// gives each of its tests a fresh scene and context, so the first handles of every pool are
// predictable and tests can compare against literal values. A test edits the scene through
// handles, then has scene_collect_draws walk it from the root and fill ctx, whose items and lights
// it reads back; pool entries are also inspected directly through the low 16 bits of a handle. The
// uniform layout, shadow bias and box culling tests at the end need no scene.
struct scene_fixture : ::testing::Test {
    scene* s = nullptr;
    scene_render_context* ctx = nullptr;
    void SetUp() override {
        s = scene_create();
        ASSERT_NE(s, nullptr);
        // On failure the assertion above returns from SetUp, so ctx stays null and the test body
        // is skipped; TearDown still runs, and deleting a null ctx does nothing.
        ctx = new scene_render_context;
    }
    void TearDown() override {
        delete ctx;
        scene_destroy(s);
    }
    // Masks off the generation without checking it, so a stale handle yields whatever node holds
    // the slot now, and handle 0 yields entry 0. The reference points into the scene's own array,
    // so writes through it change the scene.
    scene_node& node(scene_handle h) { return s->nodes[h & 0xFFFF]; }
    // A node under parent carrying mesh and material (both may be 0).
    scene_handle mesh_node(scene_handle parent, scene_handle mesh, scene_handle material) {
        scene_handle n = node_add(s, parent);
        node_set_mesh(s, n, mesh);
        node_set_material(s, n, material);
        return n;
    }
    // Refills ctx on each call, discarding the previous list, and returns mesh handles in sorted
    // draw order. Items point at nodes rather than holding copies of the mesh handle, so the
    // handles are read out here, before the test edits the scene again.
    std::vector<scene_handle> meshes_drawn(bool shadow_pass) {
        scene_collect_draws(s, shadow_pass, ctx);
        std::vector<scene_handle> out;
        for (int i = 0; i < ctx->item_count; i++) out.push_back(ctx->items[i].node->mesh);
        return out;
    }
};

// Builds the expected handle value: generation in the upper 16 bits, slot in the lower 16. For
// example handle(2, 3) is 2 * 65536 + 3 = 131075.
scene_handle handle(uint32_t generation, uint32_t slot) { return (generation << 16) | slot; }

mat4 identity() { return mat4_diagonal(1.0f); }

TEST_F(scene_fixture, new_scene_holds_only_the_root) {
    EXPECT_EQ(scene_root(s), handle(1, 1));
    EXPECT_STREQ(node(scene_root(s)).name, "root");
    EXPECT_EQ(node(scene_root(s)).local.m[0], 1.0f);
    EXPECT_EQ(node(scene_root(s)).local.m[15], 1.0f);
    // The root took slot 1; a slot field of 0 in the next entry shows that no second node was
    // handed out.
    EXPECT_EQ(s->nodes[2].slot, 0u);
    EXPECT_EQ(meshes_drawn(false).size(), 0u);
    EXPECT_EQ(meshes_drawn(true).size(), 0u);
}

// Each pool hands out slots 1..N-1 in order; the next add returns 0 and changes nothing.
TEST_F(scene_fixture, pool_limits) {
    // The add functions have different parameters, so each is wrapped in a lambda taking just the
    // scene. The lambdas must capture nothing, or they would not convert to this plain function
    // pointer.
    struct pool_case {
        const char* name;
        int capacity;
        scene_handle (*add)(scene*);
    };
    // Capacities count the adds that succeed after scene_create. The root already holds node slot
    // 1, so nodes get 4094 adds, slots 2 to 4095. The cases share one scene with no reset between
    // them, which works because each fills a different pool.
    const pool_case cases[] = {
        {"cameras", 3, [](scene* sc) { return scene_add_camera(sc); }},
        {"lights", 7, [](scene* sc) { return scene_add_light(sc); }},
        {"meshes", 255, [](scene* sc) { return scene_add_mesh(sc, 3, gfx_bindings{}); }},
        {"materials", 255, [](scene* sc) { return scene_add_material(sc, gfx_pipeline{7}); }},
        {"nodes", 4094, [](scene* sc) { return node_add(sc, scene_root(sc)); }},
    };
    // Kept on the heap because a scene is large: the 64-byte local matrices of 4095 nodes alone
    // take about 256 KB.
    std::vector<unsigned char> before(sizeof(scene));
    for (const pool_case& c : cases) {
        SCOPED_TRACE(c.name);
        uint32_t first_slot = std::strcmp(c.name, "nodes") == 0 ? 2 : 1;
        // Stops at the first wrong handle instead of reporting thousands. For cameras the expected
        // run is handle(1, 1), handle(1, 2), handle(1, 3).
        for (int i = 0; i < c.capacity; i++) ASSERT_EQ(c.add(s), handle(1, first_slot + (uint32_t)i));
        std::memcpy(before.data(), s, sizeof(scene));
        EXPECT_EQ(c.add(s), 0u);
        // Comparing raw bytes covers every pool, link and counter at once, so a failed add that
        // merely bumped a count or a generation would be caught.
        EXPECT_EQ(std::memcmp(before.data(), s, sizeof(scene)), 0);
    }
}

TEST_F(scene_fixture, initial_values_of_new_entries) {
    scene_handle cam = scene_add_camera(s);
    // View and projection start out equal byte for byte, so checking one diagonal element of the
    // view below speaks for both.
    EXPECT_EQ(std::memcmp(&s->cameras[1].view, &s->cameras[1].proj, sizeof(mat4)), 0);
    EXPECT_EQ(s->cameras[1].view.m[5], 1.0f);
    EXPECT_TRUE(vec3_equal(s->cameras[1].eye, vec3_make(0, 0, 0)));
    scene_handle mat = scene_add_material(s, gfx_pipeline{9});
    EXPECT_EQ(s->materials[mat & 0xFFFF].shadow_image_slot, 4);
    EXPECT_EQ(s->materials[mat & 0xFFFF].pipeline.id, 9u);
    gfx_bindings b = {};
    b.index_buffer.id = 42;
    b.index_buffer_offset = 8;
    scene_handle mesh = scene_add_mesh(s, 36, b);
    EXPECT_EQ(s->meshes[mesh & 0xFFFF].element_count, 36);
    EXPECT_EQ(s->meshes[mesh & 0xFFFF].bindings.index_buffer.id, 42u);
    // The bindings passed in go to the lit set alone; the shadow set starts with no index buffer.
    EXPECT_EQ(s->meshes[mesh & 0xFFFF].shadow_bindings.index_buffer.id, 0u);
    (void)cam;
}

TEST_F(scene_fixture, generations_survive_reset) {
    scene_handle a = node_add(s, scene_root(s));
    node_set_name(s, a, "first");
    scene_handle cam = scene_add_camera(s);
    EXPECT_EQ(a, handle(1, 2));
    EXPECT_EQ(cam, handle(1, 1));
    // Reset frees the entries but keeps their generation counters. Node slot 2 and camera slot 1
    // were used once, so their next handles carry generation 2, while the root comes back under
    // its old handle.
    scene_reset(s);
    EXPECT_EQ(node(scene_root(s)).first_child, 0u);
    EXPECT_EQ(scene_root(s), handle(1, 1));
    EXPECT_STREQ(node(scene_root(s)).name, "root");
    scene_handle b = node_add(s, scene_root(s));
    EXPECT_EQ(b, handle(2, 2));
    EXPECT_EQ(scene_add_camera(s), handle(2, 1));
    EXPECT_EQ(scene_add_light(s), handle(1, 1));  // never used before the reset
    // A stale handle acts on whatever occupies its slot now.
    node_set_name(s, a, "renamed");
    EXPECT_STREQ(node(b).name, "renamed");
    EXPECT_EQ(node(b).local.m[0], 1.0f);  // the new node starts afresh
}

TEST_F(scene_fixture, find_node_by_name) {
    scene_handle a = node_add(s, scene_root(s));
    scene_handle b = node_add(s, scene_root(s));
    scene_handle c = node_add(s, scene_root(s));
    node_set_name(s, a, "abcdefghijklmnopqrst");  // 20 characters
    node_set_name(s, b, "twin");
    node_set_name(s, c, "twin");
    // Names keep 15 characters plus the terminator. The lookup does not shorten its argument in
    // the same way, so the 20-character original no longer matches while the 15-character form
    // does.
    EXPECT_STREQ(node(a).name, "abcdefghijklmno");
    EXPECT_EQ(scene_find_node(s, "abcdefghijklmnopqrst"), 0u);
    EXPECT_EQ(scene_find_node(s, "abcdefghijklmno"), a);
    EXPECT_EQ(scene_find_node(s, "twin"), b);  // the oldest of two
    // The root is skipped by the search although its name is "root"; the next check shows that a
    // prefix is not a match either.
    EXPECT_EQ(scene_find_node(s, "root"), 0u);
    EXPECT_EQ(scene_find_node(s, "tw"), 0u);
    // After a reset the old names linger in free slots; the search stops at the first one.
    scene_reset(s);
    scene_handle d = node_add(s, scene_root(s));
    node_set_name(s, d, "new");
    // The new node reuses slot 2, and the two old "twin" names still sit in slots 3 and 4. The
    // search compares slot 2, meets free slot 3 and stops before reading its name.
    EXPECT_EQ(scene_find_node(s, "twin"), 0u);
    EXPECT_EQ(scene_find_node(s, "new"), d);
}

TEST_F(scene_fixture, clone_copies_subtree_shape_and_order) {
    scene_handle holder = node_add(s, scene_root(s));
    // The mesh, material, camera and light numbers refer to no real entries; cloning copies them
    // as plain values. They differ from node to node, so a field copied from the wrong node shows
    // up.
    scene_handle src = mesh_node(holder, 11, 21);
    scene_handle c1 = mesh_node(src, 12, 22);
    scene_handle c2 = mesh_node(src, 13, 23);
    scene_handle g1 = mesh_node(c1, 14, 24);
    node_set_name(s, src, "src");
    node_set_name(s, c1, "c1");
    node_set_name(s, c2, "c2");
    node_set_name(s, g1, "g1");
    node_set_camera(s, c2, 5);
    node_set_light(s, g1, 6);
    // Bodies are set to nonzero values here so that the zeros expected in the clone prove that
    // they were cleared, not merely never set.
    node_set_body(s, src, 77);
    node_set_body(s, g1, 78);
    node_set_casts_shadow(s, c1, true);
    node_set_matrix(s, c2, mat4_translate(vec3_make(1, 2, 3)));
    scene_handle other = node_add(s, scene_root(s));  // the clone goes after this child

    scene_handle copy = node_clone(s, src, scene_root(s));
    ASSERT_NE(copy, 0u);
    EXPECT_EQ(node(other).next_sibling, copy);  // last child of the root
    EXPECT_EQ(node(copy).parent, scene_root(s));
    EXPECT_EQ(node(copy).next_sibling, 0u);

    // Walk both subtrees in parallel: same shape, same fields, bodies 0.
    std::vector<std::pair<scene_handle, scene_handle>> pending = {{src, copy}};
    int visited = 0;
    while (!pending.empty()) {
        // The pair is copied out before pop_back, so a and b stay valid while children are pushed.
        // The stack visits pairs in no particular sibling order, which is harmless since each pair
        // is compared on its own.
        auto [a, b] = pending.back();
        pending.pop_back();
        visited++;
        EXPECT_NE(a, b);
        EXPECT_STREQ(node(a).name, node(b).name);
        EXPECT_EQ(node(a).mesh, node(b).mesh);
        EXPECT_EQ(node(a).material, node(b).material);
        EXPECT_EQ(node(a).camera, node(b).camera);
        EXPECT_EQ(node(a).light, node(b).light);
        EXPECT_EQ(node(a).flags, node(b).flags);
        EXPECT_EQ(std::memcmp(&node(a).local, &node(b).local, sizeof(mat4)), 0);
        EXPECT_EQ(node(b).body, 0u);
        scene_handle ca = node(a).first_child, cb = node(b).first_child;
        while (ca && cb) {
            EXPECT_EQ(node(cb).parent, b);
            pending.push_back({ca, cb});
            ca = node(ca).next_sibling;
            cb = node(cb).next_sibling;
        }
        // The loop ends as soon as either child list does. Both handles must then be 0; a missing
        // or extra child in the clone would leave one of them nonzero.
        EXPECT_EQ(ca, 0u);
        EXPECT_EQ(cb, 0u);
    }
    // Counts src, c1, c2 and g1, so the walk cannot pass by comparing too little, as it would if
    // both subtrees looked childless.
    EXPECT_EQ(visited, 4);
    EXPECT_STREQ(node(node(copy).first_child).name, "c1");
}

TEST_F(scene_fixture, clone_without_parent_is_never_drawn) {
    scene_handle src = mesh_node(scene_root(s), 3, 4);
    node_set_casts_shadow(s, src, true);
    scene_handle copy = node_clone(s, src, 0);
    ASSERT_NE(copy, 0u);
    EXPECT_EQ(node(copy).parent, 0u);
    // The clone has its mesh and shadow flag but hangs from nothing, so a walk from the root
    // cannot reach it; the single item in each pass is the source node.
    EXPECT_EQ(meshes_drawn(false).size(), 1u);
    EXPECT_EQ(meshes_drawn(true).size(), 1u);
}

TEST_F(scene_fixture, clone_into_a_full_pool_writes_nothing) {
    scene_handle src = node_add(s, scene_root(s));
    node_add(s, src);
    // Parent 0 adds nodes outside the tree until the pool is full and node_add returns 0, leaving
    // the links of the root and src untouched.
    while (node_add(s, 0)) {
    }
    std::vector<unsigned char> before(sizeof(scene));
    std::memcpy(before.data(), s, sizeof(scene));
    EXPECT_EQ(node_clone(s, src, scene_root(s)), 0u);
    EXPECT_EQ(std::memcmp(before.data(), s, sizeof(scene)), 0);
}

TEST_F(scene_fixture, casts_shadow_over_a_subtree_only) {
    scene_handle a = node_add(s, scene_root(s));
    scene_handle b = node_add(s, a);
    scene_handle c = node_add(s, b);
    // d is the next sibling of b, and outside is the next sibling of a. Clearing the flag on b
    // must therefore go down to c without following b's own sibling link.
    scene_handle d = node_add(s, a);
    scene_handle outside = node_add(s, scene_root(s));
    node_set_casts_shadow(s, scene_root(s), true);
    node(c).flags |= 8;  // an undefined bit stays as it is
    node_set_casts_shadow(s, b, false);
    EXPECT_EQ(node(scene_root(s)).flags, (uint32_t)node_casts_shadow);
    EXPECT_EQ(node(a).flags, (uint32_t)node_casts_shadow);
    EXPECT_EQ(node(b).flags, 0u);
    // c held the shadow bit plus 8; clearing removes just the shadow bit, so 8 is left.
    EXPECT_EQ(node(c).flags, 8u);
    EXPECT_EQ(node(d).flags, (uint32_t)node_casts_shadow);
    EXPECT_EQ(node(outside).flags, (uint32_t)node_casts_shadow);
}

TEST_F(scene_fixture, position_and_matrix) {
    scene_handle n = node_add(s, scene_root(s));
    mat4 m = mat4_mul(mat4_translate(vec3_make(4, 5, 6)), mat4_rotate(30.0f, vec3_make(0, 0, 1)));
    node_set_matrix(s, n, m);
    EXPECT_TRUE(vec3_equal(node_position(s, n), vec3_make(4, 5, 6)));
    // Setting a position replaces the whole local matrix, so the 30 degree rotation is lost. The
    // expected result is an identity with the translation in elements 12 to 14.
    node_set_position(s, n, vec3_make(-1, 2, 0.5f));
    mat4 expected = identity();
    expected.m[12] = -1;
    expected.m[13] = 2;
    expected.m[14] = 0.5f;
    EXPECT_EQ(std::memcmp(&node(n).local, &expected, sizeof(mat4)), 0);
}

TEST_F(scene_fixture, camera_perspective_takes_radians) {
    scene_handle cam = scene_add_camera(s);
    // The angle is pi / 2 radians, while mat4_perspective takes degrees, hence 90 in the expected
    // matrix. The conversion may round, so elements are compared with EXPECT_FLOAT_EQ.
    camera_set_perspective(s, cam, 1.5707963267948966f, 16.0f / 9.0f, 0.5f, 100.0f);
    mat4 expected = mat4_perspective(90.0f, 16.0f / 9.0f, 0.5f, 100.0f);
    for (int i = 0; i < 16; i++) EXPECT_FLOAT_EQ(s->cameras[1].proj.m[i], expected.m[i]) << i;
    camera_look_at(s, cam, vec3_make(0, 0, 5), vec3_make(0, 0, 0), vec3_make(0, 1, 0));
    EXPECT_TRUE(vec3_equal(s->cameras[1].eye, vec3_make(0, 0, 5)));
    // The view matrix moves the world by minus the eye position, so the origin ends up 5 units
    // ahead, along -z.
    EXPECT_FLOAT_EQ(s->cameras[1].view.m[14], -5.0f);
}

// ---------------------------------------------------------------------------------------------
// Walk and lights

TEST_F(scene_fixture, lights_in_walk_order_fifth_ignored) {
    // Tree: root -> p (light 1) -> { q (light 2) -> r (light 3) ; t (light 4) } ; u (light 5)
    scene_handle lights[5];
    for (int i = 0; i < 5; i++) {
        lights[i] = scene_add_light(s);
        light_set(s, lights[i], vec3_make((float)i + 1, 0, 0), 10.0f * (float)(i + 1));
    }
    // Creation order is p, u, q, t, r, deliberately unlike the depth-first order p, q, r, t, u.
    // Gathering by slot would give lights 1, 5, 2, 4 and fail the colour checks below.
    scene_handle p = node_add(s, scene_root(s));
    scene_handle u = node_add(s, scene_root(s));
    scene_handle q = node_add(s, p);
    scene_handle t = node_add(s, p);
    scene_handle r = node_add(s, q);
    node_set_light(s, p, lights[0]);
    node_set_light(s, q, lights[1]);
    node_set_light(s, r, lights[2]);
    node_set_light(s, t, lights[3]);
    node_set_light(s, u, lights[4]);
    node_set_mesh(s, u, 9);  // a light node with a mesh also yields an item
    node_set_material(s, u, 1);
    scene_collect_draws(s, false, ctx);
    ASSERT_EQ(ctx->light_count, 4);
    for (int k = 0; k < 4; k++) {
        EXPECT_EQ(ctx->lights.light_color[k].x, (float)k + 1) << k;
        // The intensity travels in the w component beside the colour: the third light has x = 3
        // and w = 30.
        EXPECT_EQ(ctx->lights.light_color[k].w, 10.0f * (float)(k + 1)) << k;
    }
    EXPECT_EQ(ctx->item_count, 1);
    // The shadow pass gathers no light.
    scene_collect_draws(s, true, ctx);
    EXPECT_EQ(ctx->light_count, 0);
    // The lit collection left 10 here, so a 0 shows that the light block is cleared at each
    // collection and does not keep old values.
    EXPECT_EQ(ctx->lights.light_color[0].w, 0.0f);
}

TEST_F(scene_fixture, light_position_is_world_translation) {
    scene_handle parent = node_add(s, scene_root(s));
    node_set_position(s, parent, vec3_make(1, 0, 0));
    scene_handle ln = node_add(s, parent);
    node_set_position(s, ln, vec3_make(0, 10, 0));
    scene_handle light = scene_add_light(s);
    node_set_light(s, ln, light);
    scene_collect_draws(s, false, ctx);
    ASSERT_EQ(ctx->light_count, 1);
    // Translations add up along the tree: (1, 0, 0) from the parent and (0, 10, 0) from the node
    // give (1, 10, 0). The light counts although light_set was never called on it.
    vec4 p = ctx->lights.light_pos[0];
    EXPECT_EQ(p.x, 1.0f);
    EXPECT_EQ(p.y, 10.0f);
    EXPECT_EQ(p.z, 0.0f);
    EXPECT_EQ(p.w, 0.0f);
}

TEST_F(scene_fixture, parent_rotation_turns_child_offset) {
    scene_handle parent = node_add(s, scene_root(s));
    node_set_matrix(s, parent, mat4_rotate(90.0f, vec3_make(0, 1, 0)));
    scene_handle child = mesh_node(parent, 1, 1);
    node_set_position(s, child, vec3_make(1, 0, 0));
    scene_collect_draws(s, false, ctx);
    ASSERT_EQ(ctx->item_count, 1);
    const mat4& w = ctx->items[0].world;
    // A turn of +90 degrees about y takes +x to -z, so the child's offset (1, 0, 0) becomes (0, 0,
    // -1). The cosine of 90 degrees is not exactly 0 in floats, hence the tolerance.
    EXPECT_NEAR(w.m[12], 0.0f, 1e-6);
    EXPECT_NEAR(w.m[13], 0.0f, 1e-6);
    EXPECT_NEAR(w.m[14], -1.0f, 1e-6);
    (void)child;
}

TEST_F(scene_fixture, shadow_flag_and_mesh_select_the_passes) {
    scene_handle lit_only = mesh_node(scene_root(s), 1, 1);
    scene_handle both = mesh_node(scene_root(s), 2, 1);
    scene_handle no_mesh = node_add(s, scene_root(s));
    node_set_casts_shadow(s, both, true);
    node_set_casts_shadow(s, no_mesh, true);
    // Both nodes use material 1, so the mesh handle decides their order. The node without a mesh
    // appears in neither list, even with its shadow flag set.
    EXPECT_EQ(meshes_drawn(false), (std::vector<scene_handle>{1, 2}));
    EXPECT_EQ(meshes_drawn(true), (std::vector<scene_handle>{2}));
    (void)lit_only;
}

// ---------------------------------------------------------------------------------------------
// Sort orders

TEST_F(scene_fixture, lit_sort_by_pipeline_material_mesh) {
    // Materials 1..4: pipelines 30, 20, 20, 10.
    scene_handle m[4];
    // Pipeline ids run against material order, so sorting by material first would fail. The shared
    // id 20 makes the material break a tie, and two meshes on m[1] make the mesh break the next.
    const uint32_t pipelines[4] = {30, 20, 20, 10};
    for (int i = 0; i < 4; i++) m[i] = scene_add_material(s, gfx_pipeline{pipelines[i]});
    // Insertion order deliberately scrambled.
    mesh_node(scene_root(s), handle(1, 5), m[1]);
    mesh_node(scene_root(s), handle(1, 9), m[0]);
    mesh_node(scene_root(s), handle(1, 3), m[1]);
    mesh_node(scene_root(s), handle(1, 4), m[2]);
    mesh_node(scene_root(s), handle(1, 2), m[3]);
    scene_collect_draws(s, false, ctx);
    ASSERT_EQ(ctx->item_count, 5);
    // pipeline 10 (material 4), then pipeline 20: material 2 (meshes 3, 5), material 3; then 30.
    const scene_handle want_material[5] = {m[3], m[1], m[1], m[2], m[0]};
    // handle(1, 5) comes before handle(1, 4) because its material sorts earlier; the mesh is
    // compared only within one material.
    const scene_handle want_mesh[5] = {handle(1, 2), handle(1, 3), handle(1, 5), handle(1, 4), handle(1, 9)};
    for (int i = 0; i < 5; i++) {
        EXPECT_EQ(ctx->items[i].node->material, want_material[i]) << i;
        EXPECT_EQ(ctx->items[i].node->mesh, want_mesh[i]) << i;
    }
}

TEST_F(scene_fixture, shadow_sort_by_whole_mesh_handle) {
    scene_handle a = mesh_node(scene_root(s), handle(2, 3), 1);
    scene_handle b = mesh_node(scene_root(s), handle(1, 5), 1);
    scene_handle c = mesh_node(scene_root(s), handle(1, 4), 2);
    node_set_casts_shadow(s, scene_root(s), true);
    // The generation sits in the high bits and so outweighs the slot: 65540, 65541, 131075.
    // Sorting by slot alone would put handle(2, 3) first, and sorting by material would put
    // handle(1, 4) last.
    EXPECT_EQ(meshes_drawn(true), (std::vector<scene_handle>{handle(1, 4), handle(1, 5), handle(2, 3)}));
    (void)a, (void)b, (void)c;
}

// ---------------------------------------------------------------------------------------------
// Uniform block layouts (std140 offsets of the shader blocks)

TEST(scene_uniforms, byte_layouts) {
    struct field {
        const char* name;
        size_t offset, expected;
    };
    // These structs are uploaded as raw bytes, so a shifted member would feed the shader wrong
    // values without any error. Four vec4 lights fill 64 bytes, which puts light_color at 64 and
    // extra at 128; metallic_factor at 28 uses the 4 bytes left after the three floats of
    // emissive_factor.
    const field fields[] = {
        {"vs_params.world", offsetof(vs_params, world), 0},
        {"vs_params.view_proj", offsetof(vs_params, view_proj), 64},
        {"vs_params.light_wvp", offsetof(vs_params, light_wvp), 128},
        {"vs_params.eye_pos", offsetof(vs_params, eye_pos), 192},
        {"light_params.light_pos", offsetof(light_params, light_pos), 0},
        {"light_params.light_color", offsetof(light_params, light_color), 64},
        {"light_params.extra", offsetof(light_params, extra), 128},
        {"light_params.shadowMapSize", offsetof(light_params, shadowMapSize), 136},
        {"light_params.lightDir", offsetof(light_params, lightDir), 144},
        {"metallic_params.base_color_factor", offsetof(metallic_params, base_color_factor), 0},
        {"metallic_params.emissive_factor", offsetof(metallic_params, emissive_factor), 16},
        {"metallic_params.metallic_factor", offsetof(metallic_params, metallic_factor), 28},
        {"metallic_params.roughness_factor", offsetof(metallic_params, roughness_factor), 32},
        {"vs_shadow_params.mvp", offsetof(vs_shadow_params, mvp), 0},
    };
    for (const field& f : fields) EXPECT_EQ(f.offset, f.expected) << f.name;
    // Block sizes are multiples of 16, as std140 rounds them up, so trailing padding has to be
    // part of the struct.
    EXPECT_EQ(sizeof(vs_params), 208u);
    EXPECT_EQ(sizeof(light_params), 160u);
    EXPECT_EQ(sizeof(metallic_params), 48u);
    EXPECT_EQ(sizeof(vs_shadow_params), 64u);
}

TEST(scene_uniforms, shadow_bias_maps_clip_to_unit_square) {
    // (x, y, z, w) -> (0.5x + 0.5w, 0.5y + 0.5w, z, w)
    vec4 r = mat4_mul_vec4(shadow_bias, vec4_make(-2, 4, 0.3f, 2));
    // Here x = 0.5 * -2 + 0.5 * 2 = 0 and y = 0.5 * 4 + 0.5 * 2 = 3. Dividing by w later maps
    // -1..1 to 0..1; y becomes 1.5, off the map, because 4 exceeds w = 2.
    EXPECT_EQ(r.x, 0.0f);
    EXPECT_EQ(r.y, 3.0f);
    EXPECT_EQ(r.z, 0.3f);
    EXPECT_EQ(r.w, 2.0f);
}

}  // namespace

// Culling boxes against the clip volume: identity (clip = object space, w = 1) and a
// perspective camera at the origin looking down -z.
TEST(scene_culling, box_outside_clip_volume) {
    mat4 identity = mat4_diagonal(1.0f);
    // With a 90 degree view and aspect 1, the visible half-width equals the distance from the
    // camera, which makes the cases below easy to work out by hand.
    mat4 persp = mat4_perspective(90.0f, 1.0f, 1.0f, 100.0f);
    struct box_case {
        const char* what;
        const mat4* m;
        vec3 lo, hi;
        bool outside;
    };
    // A box counts as outside when it lies wholly beyond one plane, and touching a plane is still
    // inside. In the 90 degree case the box is at most 11 away, so the view reaches x = -11 while
    // the box ends at -12. Behind the camera clip w is negative, -5 to -9, where dividing by w
    // would flip the signs.
    const box_case cases[] = {
        {"inside", &identity, {-0.5f, -0.5f, -0.5f}, {0.5f, 0.5f, 0.5f}, false},
        {"beyond +x", &identity, {2, -0.5f, -0.5f}, {3, 0.5f, 0.5f}, true},
        {"beyond -y", &identity, {-0.5f, -3, -0.5f}, {0.5f, -2, 0.5f}, true},
        {"beyond far z", &identity, {-0.5f, -0.5f, 1.5f}, {0.5f, 0.5f, 2}, true},
        {"straddles the +x plane", &identity, {0.9f, 0, 0}, {1.1f, 0.1f, 0.1f}, false},
        {"touches the +x plane", &identity, {1, 0, 0}, {2, 0.1f, 0.1f}, false},
        {"encloses the volume", &identity, {-5, -5, -5}, {5, 5, 5}, false},
        // Corners beyond different planes, yet the box crosses the volume.
        {"crosses from -x to +x", &identity, {-3, -0.1f, -0.1f}, {3, 0.1f, 0.1f}, false},
        {"in front of the camera", &persp, {-1, -1, -11}, {1, 1, -9}, false},
        {"behind the camera", &persp, {-1, -1, 5}, {1, 1, 9}, true},
        {"beyond the far plane", &persp, {-1, -1, -300}, {1, 1, -200}, true},
        {"left of the 90 degree view", &persp, {-30, -1, -11}, {-12, 1, -9}, true},
    };
    for (const box_case& c : cases)
        EXPECT_EQ(scene_box_outside(c.m, c.lo, c.hi), c.outside) << c.what;
}
