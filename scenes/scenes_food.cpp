// scenes_food.cpp - part_food, the part function of the falling-food scene, and its state
// record. The world, the render scene and the record live until the process ends and survive
// part switches: leaving the scene and coming back continues where it stopped.
#include "scenes/scenes.h"

food_scene_state food_state;

static const uint32_t food_clear_color = 0x00F7AD28;
static const uint32_t food_rng_seed = 0x31337;

bool food_models_ready() {
    if (!ingredients_model) return false;
    for (int k = 1; k <= 5; k++)
        if (!env_models[k]) return false;
    return true;
}

static void food_draw(const frame_info* info) {
    if (!food_models_ready() || !info || food_state.camera_node == 0) return;
    scene* s = food_state.scene;
    scene_handle camera = node_camera(s, food_state.camera_node);
    scene_handle shadow_camera = node_camera(s, food_state.shadow_camera_node);
    if (info->shadow_pass)
        scene_render_shadow(s, shadow_camera);
    else
        scene_render(s, camera, shadow_camera);
}

bool part_food(part_mode mode, void* arg) {
    switch (mode) {
        case part_mode_init:
            rng_seed(&food_state.rng, food_rng_seed);
            food_state.env = -1;
            food_state.world = physics_world_create();
            food_state.scene = scene_create();
            return true;
        case part_mode_update:
            food_update();
            return true;
        case part_mode_draw:
            food_draw((const frame_info*)arg);
            return true;
        case part_mode_clear_color: {
            float* clear = (float*)arg;
            if (!clear) return true;
            vec4 c = color_from_argb(food_clear_color);
            clear[0] = c.x;
            clear[1] = c.y;
            clear[2] = c.z;
            clear[3] = c.w;
            return true;
        }
        case part_mode_relaunch:
            food_launch(food_state.env);
            return true;
        default:
            return false;
    }
}
