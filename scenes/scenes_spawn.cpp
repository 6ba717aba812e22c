// scenes_spawn.cpp - items: a render node bound to a dynamic body, listed in food_state.items
// under the 3200-item cap. The first item of a kind after a rebuild is the model's own node
// (the prototype, found again by name); later ones are its clones. Placement scatters items
// with normal deviates around an emitter; the node filters pick model nodes for instancing.
#include "scenes/scenes.h"

#include <cstdio>
#include <cstring>

static const double pi_double = 3.141592653589793;

float spawn_friction = 0.2f;
float spawn_restitution = 0.8f;

//                                     rate  timer  rotation yaw    pos                 pos_sigma        vel              vel_sigma          rot
food_emitter emitter_stomp =           {32, 0, true,  false, {0, 17, -40}, {2, 2, 0},    {0, 0, 60},   {2, 2, 25}, {0, 0, 0, 0}};
food_emitter emitter_greeting =        {0,  0, false, false, {0, 30, 0},   {4, 2, 4},    {0, -50, 0},  {0, 0, 0},  {0, 0, 0, 0}};
food_emitter emitter_greetings_above = {0,  0, false, true,  {0, 100, 0},  {30, 30, 30}, {0, -100, 0}, {0, 10, 0}, {0, 0, 0, 0}};
food_emitter emitter_greetings_below = {0,  0, false, true,  {0, -100, 0}, {30, 30, 30}, {0, 100, 0},  {0, 10, 0}, {0, 0, 0, 0}};

// The twelve greeting nodes of the greetings model, in ascending byte order of their names.
const char* const food_greeting_names[food_greeting_count] = {
    "Cheddar Flux", "Chipotle Loop", "Crema Raster", "Elote Shader",   "Frijol Tracker", "Guac Rocket",
    "Nacho Vector", "Pico Pixel",    "Quesonauts",   "Salsa Syntax",   "Tomatillo Sync", "Tortilla Orbit",
};

// n items of kind from model m; see food_spawn. Prints nothing when quiet.
static int spawn_from(model* m, int n, const char* kind) {
    food_scene_state& st = food_state;
    int first = st.item_count;
    int room = food_item_cap - st.item_count;
    if (room == 0) return first;
    if (n > room) {
        std::printf("reached max spawn count attempting %d %s!\n", n, kind);
        n = room;
    }
    if (n <= 0) return first;
    scene* s = st.scene;
    scene_handle root = scene_root(s);
    scene_handle prototype = scene_find_node(s, kind);
    shape_id shape = model_mesh_shape(m, kind);
    for (int i = 0; i < n; i++) {
        scene_handle node;
        if (prototype == 0) {
            node = model_make_node(m, kind, s);
            node_set_casts_shadow(s, node, true);
            prototype = node;
        } else {
            node = node_clone(s, prototype, root);
        }
        st.items[st.item_count] = node;
        body_id body = physics_add_body(st.world, shape, true);
        physics_set_friction_restitution(st.world, body, spawn_friction, spawn_restitution);
        node_set_body(s, node, body);
        st.item_count++;
    }
    return first;
}

int food_spawn(int n, const char* kind) { return spawn_from(ingredients_model, n, kind); }

void food_spawn_greeting(const char* name) { spawn_from(env_models[5], 1, name); }

enum rotation_rule { rotation_random, rotation_yaw, rotation_given };

// One item, draws in this order: three g for the position, three for the velocity, then the
// rotation's draws (four r, or one g for a yaw, or none).
static void place_item(int index, vec3 pos, vec3 pos_sigma, vec3 vel, vec3 vel_sigma, rotation_rule rule,
                       quat given) {
    food_scene_state& st = food_state;
    rng_state* rng = &st.rng;
    vec3 p;
    p.x = pos.x + rng_gauss(rng) * pos_sigma.x;
    p.y = pos.y + rng_gauss(rng) * pos_sigma.y;
    p.z = pos.z + rng_gauss(rng) * pos_sigma.z;
    vec3 v;
    v.x = vel.x + rng_gauss(rng) * vel_sigma.x;
    v.y = vel.y + rng_gauss(rng) * vel_sigma.y;
    v.z = vel.z + rng_gauss(rng) * vel_sigma.z;
    quat rotation = given;
    if (rule == rotation_random) {
        rotation = food_random_rotation();
    } else if (rule == rotation_yaw) {
        float g = rng_gauss(rng);
        rotation = quat_from_axis_angle(vec3_make(0.0f, 1.0f, 0.0f), (float)((double)g * pi_double * 0.125));
    }
    body_id body = node_body(st.scene, st.items[index]);
    physics_set_position(st.world, body, false, p);
    physics_set_rotation(st.world, body, true, rotation);
    physics_set_velocity(st.world, body, v);
}

void food_place_emitter(int first, const food_emitter* e) {
    rotation_rule rule = e->random_rotation ? rotation_random : e->random_yaw ? rotation_yaw : rotation_given;
    for (int i = first; i < food_state.item_count; i++)
        place_item(i, e->pos, e->pos_sigma, e->vel, e->vel_sigma, rule, e->rot);
}

void food_place_gauss(int first, vec3 pos, vec3 pos_sigma, vec3 vel, vec3 vel_sigma) {
    for (int i = first; i < food_state.item_count; i++)
        place_item(i, pos, pos_sigma, vel, vel_sigma, rotation_random, quat_make(0, 0, 0, 0));
}

void food_respawn_below(float y_min, vec3 pos, vec3 pos_sigma, vec3 vel, vec3 vel_sigma) {
    food_scene_state& st = food_state;
    for (int i = 0; i < st.item_count; i++) {
        if (node_position(st.scene, st.items[i]).y < y_min)
            place_item(i, pos, pos_sigma, vel, vel_sigma, rotation_random, quat_make(0, 0, 0, 0));
    }
}

bool food_filter_face_teeth(const char* user, const char* node_name) {
    return std::strcmp(node_name, "Face") == 0 || std::strcmp(node_name, "TeethBottom") == 0 ||
           std::strcmp(node_name, "TeethTop") == 0;
}

bool food_filter_face2(const char* user, const char* node_name) { return std::strcmp(node_name, "Face2") == 0; }

bool food_filter_name_equals(const char* user, const char* node_name) {
    return user && std::strcmp(user, node_name) == 0;
}
