// scenes_update.cpp - food_update, one frame of the food scene, in this order: readiness,
// environment switch, shuffle kick, gravity, choreography, physics step, item transforms, mill
// wheel, view. Nothing here allocates.
#include "scenes/scenes.h"

#include "core/core_track.h"
#include "effects/effects.h"

int food_sub_steps(int item_count) {
    if (item_count <= 1024) return 4;
    if (item_count <= 2048) return 2;
    return 1;
}

void food_copy_transforms() {
    food_scene_state& st = food_state;
    for (int i = 0; i < st.item_count; i++) {
        scene_handle node = st.items[i];
        node_set_matrix(st.scene, node, physics_body_transform(st.world, node_body(st.scene, node)));
    }
}

static bool shuffle_env(int env) {
    return env == food_env_plate || env == food_env_add_cheese || env == food_env_add_toppings ||
           env == food_env_stomp;
}

void food_update() {
    // 1. Readiness.
    if (!food_models_ready()) return;
    food_scene_state& st = food_state;

    // 2. Environment switch; -1 in "param" changes nothing but makes the next value a change.
    int env = part_track_int(track_param);
    if (env != st.env) {
        st.env = env;
        if (env != -1) food_setup_environment(env);
    }
    if (st.camera_node == 0) food_setup_environment(env);

    // 3. Shuffle kick: a new integer part above 0 kicks every item up in 3, 4, 5 and 15.
    double shuffle = part_track_value(track_sim_shuffle);
    int shuffle_int = part_track_int(track_sim_shuffle);
    if (shuffle_int != st.last_shuffle) {
        st.last_shuffle = shuffle_int;
        float s = (float)shuffle;
        if (s > 0.0f && shuffle_env(env) && st.item_count > 0) {
            for (int i = 0; i < st.item_count; i++) {
                float g = rng_gauss(&st.rng);
                physics_set_velocity(st.world, node_body(st.scene, st.items[i]),
                                     vec3_make(0.0f, g * (10.0f * s), 0.0f));
            }
        }
    }

    // 4. Gravity; the choreography overrides it for 6, 11, 12 and 15.
    physics_set_gravity(st.world, vec3_make(0.0f, -9.8f, 0.0f));
    if (env == food_env_plate || env == food_env_add_cheese || env == food_env_add_toppings)
        physics_set_gravity(st.world, vec3_make(0.0f, -50.0f, 0.0f));

    // 5. Choreography.
    vec3 wheel_position = {0, 0, 0};
    bool wheel_turned = food_choreograph(env, &wheel_position);

    // 6. Physics step, also with a zero step.
    float dt = (float)(part_track_value(track_sim_speed) * (double)app_dt);
    physics_step(st.world, dt, food_sub_steps(st.item_count));

    // 7. Item transforms: items hang under the root, so local is world.
    food_copy_transforms();

    // 8. The mill wheel turns about a fixed place.
    if (wheel_turned) {
        scene_handle wheel = scene_find_node(st.scene, "wheel");
        if (wheel != 0) {
            body_id body = node_body(st.scene, wheel);
            physics_set_position(st.world, body, true, wheel_position);
            node_set_matrix(st.scene, wheel, physics_body_transform(st.world, body));
        }
    }

    // 9. Lights, camera, shadow camera.
    food_update_view();
}
