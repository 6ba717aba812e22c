// scenes_setup.cpp - food_setup_environment: builds environment env. Environments 4, 5, 8
// and 10, and 13 to 15 above a fraction of 0.01, keep the scene standing and add to it; every
// other call rebuilds (all bodies, items and nodes removed; camera, shadow camera and four
// lights made anew). Then the shadow extent and the spawn friction and restitution are reset,
// the environment's model is instanced, its first items spawned and placed.
#include "scenes/scenes.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "core/core_asset.h"
#include "core/core_track.h"
#include "effects/effects.h"
#include "render/render_target.h"

// Each name serves food_spawn both as the node to look up in the scene and as the mesh to take
// from the ingredients model, so the spelling has to match both.
static const char* const chip_kinds[4] = {"chip001", "chip002", "chip003", "chip004"};

// The node of the plate model that environment 9 instances: the kept balls need a container
// (the name "Bowl" names no node of the plate model).
static const char* const balls_container = "Bowl2";

// The shadow extent and the friction and restitution of a row, written before its items.
static void row_values(vec2 extent, float friction, float restitution) {
    // place_shadow_camera reads the pair as half-width and depth: (32, 128) gives a box 64 units
    // wide seen from 128 units along the light. The other two values are given to each body as it
    // is spawned, so changing them later leaves existing items as they were.
    food_state.shadow_extent = extent;
    spawn_friction = friction;
    spawn_restitution = restitution;
}

// Adds n of each kind, 4n items in all unless the cap cuts it short. After a rebuild,
// spawn_chips(32) fills indices 0 to 127, exactly the group that launch pattern 1 sends upward;
// whatever is spawned next comes down from above.
static void spawn_chips(int n) {
    for (const char* kind : chip_kinds) food_spawn(n, kind);
}

// Empties the world and the scene but keeps both objects, and leaves the generator state alone, so
// the random sequence runs on across environments. The item count must drop to 0 together with the
// bodies and nodes, since every loop over items would otherwise use handles that were just
// removed.
static void rebuild() {
    food_scene_state& st = food_state;
    scene* s = st.scene;
    physics_clear(st.world);
    std::memset(st.items, 0, sizeof st.items);
    st.item_count = 0;
    scene_reset(s);
    scene_handle root = scene_root(s);
    float aspect = (float)target_width() / (float)target_height();

    // A nonzero camera_node is also the sign that a scene has been built: food_draw, food_update
    // and keeps_scene all test it.
    st.camera_node = node_add(s, root);
    node_set_name(s, st.camera_node, "camera");
    scene_handle camera = scene_add_camera(s);
    // Only a starting view. food_update_view sets projection and pose again later in the same
    // update, and it also gives the shadow camera and the lights their values.
    camera_set_perspective(s, camera, deg_to_rad(75.0f), aspect, 0.1f, 1024.0f);
    camera_look_at(s, camera, vec3_make(0, 0, 1), vec3_make(0, 0, 0), vec3_make(0, 1, 0));
    node_set_camera(s, st.camera_node, camera);

    st.shadow_camera_node = node_add(s, root);
    node_set_name(s, st.shadow_camera_node, "shadow camera");
    node_set_camera(s, st.shadow_camera_node, scene_add_camera(s));

    for (int k = 0; k < 4; k++) {
        scene_handle light = scene_add_light(s);
        scene_handle node = node_add(s, root);
        char name[16];
        std::snprintf(name, sizeof name, "light%d", k);
        node_set_name(s, node, name);
        node_set_light(s, node, light);
        st.light_nodes[k] = node;
    }
}

// The instanced nodes are not entered in items, so launches, drops and shuffle kicks pass them by.
// The name must not equal an ingredient kind, because spawning finds its prototype by node name.
static void instance(model* m, model_filter_fn filter, const char* user, const char* name) {
    if (!m) return;
    food_scene_state& st = food_state;
    scene_handle top = model_instantiate(m, st.scene, st.world, filter, user);
    node_set_name(st.scene, top, name);
}

// Disc (radius 15, rim included) or ring (8 <= x^2 + z^2 <= 225) drop of items first..count-1
// at height base + spread x g.
static void drop(int first, float base, float spread, bool ring) {
    // The range ends at the current item count, so the caller must read first before spawning and
    // call this before anything else is spawned. If the cap let nothing in, the loop does not run.
    food_scene_state& st = food_state;
    for (int i = first; i < st.item_count; i++) {
        float x, z;
        // Redrawing points outside the circle keeps the spread even over its area. With ring set,
        // the middle stays free out to a radius of about 2.83: (1, 2) gives 5 and is redrawn, (2,
        // 2) gives 8 and is kept.
        do {
            x = 15.0f * food_rand_r();
            z = 15.0f * food_rand_r();
        } while (z * z + x * x > 225.0f || (ring && z * z + x * x < 8.0f));
        body_id body = node_body(st.scene, st.items[i]);
        float g = rng_gauss(&st.rng);
        physics_set_position(st.world, body, false, vec3_make(x, base + spread * g, z));
        physics_set_rotation(st.world, body, true, food_random_rotation());
        // Separate variables fix the order of the draws; C++ leaves the evaluation order of
        // function arguments open.
        float g1 = rng_gauss(&st.rng);
        float g2 = rng_gauss(&st.rng);
        float g3 = rng_gauss(&st.rng);
        physics_set_velocity(st.world, body, vec3_make(g1, -20.0f - 2.0f * g2, g3));
    }
}

// These bodies get no node and no entry in items, so item loops never reach them; physics_clear in
// the next rebuild removes them. Only rand() is used, so the normal-deviate sequence does not
// advance.
static void sphere_field() {
    food_scene_state& st = food_state;
    for (int i = 0; i < 256; i++) {
        float x, z;
        do {
            x = 22.0f * food_rand_r();
            z = 22.0f * food_rand_r();
        } while (z * z + x * x > 484.0f);
        body_id body = physics_add_sphere(st.world, true, 2.0f);
        float u = food_rand_u();
        physics_set_position(st.world, body, true, vec3_make(x, -5.0f * u, z));
        physics_set_friction_restitution(st.world, body, 0.0f, 0.9f);
    }
}

// The fraction of the track value sets the amount: 1.0 gives 64, 1.25 gives 192, and just under 2
// gives 575, which with 128 chips stays well below the item cap.
static int cheese_count(float v) {
    float f = v - std::floor(v);
    return (int)(64.0f + 512.0f * f);
}

// The tolerance is needed because 3.1 and 3.2 have no exact binary form. Values between the steps,
// such as 3.15, fall through to the plain plate.
static const char* plate_name(float v) {
    if (std::fabs((double)(float)((double)v - 3.1)) < 0.01) return "Bowl1";
    if (std::fabs((double)(float)((double)v - 3.2)) < 0.01) return "Bowl2";
    return "Plate";
}

// The steps lie 0.1 apart and the tolerance is 0.01, so at most one branch matches. A value such
// as 7.05 matches none, and the launch that follows then has no items to move.
static void face_load(float v) {
    if (std::fabs(v - 7.0f) < 0.01f) {
        spawn_chips(32);
        food_spawn(256, "cheese");
    } else if (std::fabs(v - 7.1f) < 0.01f) {
        food_spawn(512, "bean");
        food_spawn(512, "corn");
    } else if (std::fabs(v - 7.2f) < 0.01f) {
        food_spawn(512, "jalapeno");
    } else if (std::fabs(v - 7.3f) < 0.01f) {
        food_spawn(256, "onion");
        food_spawn(256, "tomatodice");
    } else if (std::fabs(v - 7.4f) < 0.01f) {
        food_spawn(128, "meatblob1");
        food_spawn(128, "meatblob2");
        food_spawn(256, "corn");
    } else if (std::fabs(v - 7.5f) < 0.01f) {
        food_spawn(512, "cheese");
    }
}

// Each batch is placed before the next is spawned, because food_place_emitter runs from its first
// index to the end of the list; placing the upper batch later would move the lower one too.
static void greeting_batches() {
    food_scene_state& st = food_state;
    int first = st.item_count;
    for (const char* name : food_greeting_names) food_spawn_greeting(name);
    spawn_friction = 0.2f;
    spawn_restitution = 0.4f;
    food_place_emitter(first, &emitter_greetings_above);
    int second = st.item_count;
    for (const char* name : food_greeting_names) food_spawn_greeting(name);
    spawn_friction = 0.2f;
    spawn_restitution = 0.4f;
    food_place_emitter(second, &emitter_greetings_below);
}

// Without a built scene even the adding environments rebuild, so starting directly at 4 gives
// cheese with no plate under it.
static bool keeps_scene(int env, float x) {
    if (food_state.camera_node == 0) return false;
    if (env == food_env_add_cheese || env == food_env_add_toppings || env == food_env_add_chips ||
        env == food_env_add_few_chips)
        return true;
    return (env == food_env_greeting || env == food_env_greetings_all || env == food_env_stomp) && (double)x > 0.01;
}

// food_update calls this when the integer part of the track changes or no scene exists yet. A
// change of fraction alone, say 3.0 to 3.1, has no effect until another value, which may be -1,
// comes between.
void food_setup_environment(int env) {
    food_scene_state& st = food_state;
    // 1. Fraction of "param" over the environment number.
    double param = part_track_value(track_param);
    // Subtracting in double keeps x exactly 0 for a whole track value, which the comparisons with
    // 0.0f below depend on.
    float x = (float)(param - (double)env);
    float v = (float)param;

    // 2-3. Keep or rebuild.
    if (!keeps_scene(env, x)) rebuild();

    // 4. Resets on every call.
    st.shadow_extent = vec2_make(64.0f, 128.0f);
    // Both are globals that keep the last environment's values; without the reset, chips after a
    // plate scene would still have friction 1 and no bounce.
    spawn_friction = 0.2f;
    spawn_restitution = 0.8f;

    // 5. The environment.
    int first = st.item_count;
    switch (env) {
        case food_env_chips_cheese:
            spawn_chips(32);
            food_spawn(cheese_count(v), "cheese");
            // food_launch poses every item from index 0, so it belongs only in cases that have
            // just rebuilt. Cases that add to a standing scene use drop with first, which leaves
            // the earlier items where they lie.
            food_launch(env);
            break;
        case food_env_chips_sides:
            spawn_chips(32);
            food_launch(env);
            break;
        case food_env_plate:
            row_values(vec2_make(32.0f, 128.0f), 1.0f, 0.0f);
            instance(env_models[asset_plate], food_filter_name_equals, plate_name(v), "env_plate");
            spawn_chips(32);
            food_launch(env);
            break;
        case food_env_add_cheese:
            row_values(vec2_make(32.0f, 128.0f), 1.0f, 0.0f);
            food_spawn(256, "cheese");
            drop(first, 24.0f, 4.0f, false);
            break;
        case food_env_add_toppings:
            row_values(vec2_make(64.0f, 128.0f), 1.0f, 0.0f);
            food_spawn(64, "bean");
            food_spawn(32, "corn");
            food_spawn(16, "jalapeno");
            food_spawn(16, "onion");
            food_spawn(64, "tomatodice");
            food_spawn(64, "meatblob1");
            food_spawn(64, "meatblob2");
            drop(first, 24.0f, 4.0f, false);
            break;
        case food_env_mill:
            row_values(vec2_make(128.0f, 256.0f), 0.0f, 0.2f);
            instance(env_models[asset_mill], nullptr, nullptr, "env_drop");
            food_spawn(2, "chip001");
            food_spawn(2, "chip002");
            food_spawn(2, "chip003");
            food_spawn(4, "chip004");
            food_launch(env);
            break;
        case food_env_face:
            instance(env_models[asset_face], food_filter_face_teeth, nullptr, "env_face");
            face_load(v);
            food_launch(env);
            break;
        case food_env_add_chips:
            spawn_chips(64);
            drop(first, 60.0f, 6.0f, false);
            break;
        case food_env_bowl_balls:
            instance(env_models[asset_plate], food_filter_name_equals, balls_container, "env_plate");
            sphere_field();
            break;
        case food_env_add_few_chips:
            spawn_chips(8);
            drop(first, 20.0f, 6.0f, false);
            break;
        case food_env_pyramid:
            instance(env_models[asset_pyramid], nullptr, nullptr, "env_pyramid");
            spawn_chips(1);
            food_launch(env);
            break;
        case food_env_donkey:
            instance(env_models[asset_donkey], nullptr, nullptr, "env_donkey");
            break;
        case food_env_greeting:
            if (x == 0.0f) {
                instance(env_models[asset_plate], food_filter_name_equals, "Plate", "env_plate");
                // The same load as the plate environment, but with the reset friction 0.2 and
                // restitution 0.8 instead of 1 and 0.
                spawn_chips(32);
                food_launch(env);
            }
            break;
        case food_env_greetings_all:
            greeting_batches();
            break;
        case food_env_stomp:
            if (x == 0.0f) {
                instance(env_models[asset_face], food_filter_face2, nullptr, "env_stomp");
                instance(env_models[asset_plate], food_filter_name_equals, "Bowl2", "env_plate");
            } else {
                // Track values 15.0, -1, 15.5 show both branches: the first rebuilds with face and
                // bowl, -1 only arms the next change, and 15.5 keeps that scene and drops 32 chips
                // in a ring from a height of about 50.
                spawn_chips(8);
                drop(first, 50.0f, 6.0f, true);
            }
            break;
        default:
            // Also reached with -1 when the first update finds no scene, so there is a camera to
            // draw with from then on.
            spawn_chips(32);
            food_launch(env);
            break;
    }
}
