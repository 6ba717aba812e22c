// scenes.h - the falling-food scene: entry 2 of part_table. Ingredients and greeting pieces
// are spawned as items (a render node bound to a dynamic body), thrown, dropped and recycled
// inside environment models that the integer part of track "param" picks; the camera, the four
// lights and the shadow camera follow their tracks.
//
// Sources, by purpose:
//   scenes_food.cpp    part_food and the state record food_state
//   scenes_rng.cpp     the normal-deviate generator and the uniform draws from rand()
//   scenes_spawn.cpp   items under the 3200 cap, emitters, placement, node filters
//   scenes_update.cpp  food_update: environment switch, kicks, gravity, step, transforms
//   scenes_choreo.cpp  food_choreograph: the per-environment motion, streams and batches
//   scenes_view.cpp    food_update_view: lights, camera, light presets, shadow camera
//   scenes_setup.cpp   food_setup_environment: rebuild or keep, models, first items
//   scenes_launch.cpp  food_launch: the launch patterns
//
// Random draws: the order of every draw of rng_gauss on food_state.rng and of the C library's
// rand() (never seeded) is part of the behaviour; each operation lists its order.
//
// Thread rule: main thread only; the physics step runs inside food_update and nowhere else.
#pragma once

#include <cstdint>

#include "core/core_frame.h"
#include "core/core_math.h"
#include "physics/physics.h"
#include "render/render_model.h"
#include "render/render_scene.h"

// ---------------------------------------------------------------------------------------------
// Random generator (scenes_rng.cpp): xoroshiro128+ read through the polar method, which keeps
// the second deviate of each accepted pair for the next call.

struct rng_state {
    uint64_t s0;
    uint64_t s1;
    double pair_u;   // coordinates of the last accepted pair
    double pair_v;
    double pair_s;   // pair_u^2 + pair_v^2
    int32_t has_spare;  // 1 while the deviate of pair_v has not been handed out
};

// Seeds every field; seed 0 counts as 2373719.
void rng_seed(rng_state* rng, uint32_t seed);
// One standard normal deviate.
float rng_gauss(rng_state* rng);
// The next output of the state transition as a double in [0, 1) (advances the state).
double rng_next_double(rng_state* rng);

// Uniform draws from rand(): u = rand() x 2^-31 in single precision (0 <= u <= 1), r = 2u - 1.
float food_rand_u();
float food_rand_r();
// Draws r1, r2, r3, r4 in this order: rotation about normalize(r1, r2, r3) by r4 x pi radians.
quat food_random_rotation();

// ---------------------------------------------------------------------------------------------
// State (scenes_food.cpp)

enum { food_item_cap = 3200 };

struct food_scene_state {
    int32_t env;          // environment number of the last switch; -1 until then
    ::scene* scene;  // the render scene
    physics_world* world;
    scene_handle camera_node;         // 0 until the first environment set-up
    scene_handle shadow_camera_node;
    scene_handle items[food_item_cap];  // item nodes in spawn order; each holds its body id
    int32_t item_count;
    scene_handle light_nodes[4];
    rng_state rng;
    vec2 shadow_extent;   // (half size, depth unit) of the shadow camera's box
    int32_t last_shuffle; // integer part of "sim:shuffle" seen last; never reset
    float donkey_fraction;  // fraction of "param" at the last donkey topping batch
    float chip_timer;     // seconds since the pyramid's last chip batch
    float mix_timer;      // seconds since the pyramid's last four-item batch
    float mill_timer;     // seconds since the mill's last chip
};

extern food_scene_state food_state;

// The food scene's part function: init seeds the generator and creates the world and the
// render scene; update runs food_update; draw renders the scene into the open pass (nothing
// while a model is missing); clear colour 0x00F7AD28; relaunch re-runs food_launch(env).
bool part_food(part_mode mode, void* arg);

// True when the ingredients model and environment models 1 to 5 are loaded (the donkey is not
// part of the test).
bool food_models_ready();

// ---------------------------------------------------------------------------------------------
// Spawning and placement (scenes_spawn.cpp)

extern float spawn_friction;     // given to every body spawned from now on; starts 0.2
extern float spawn_restitution;  // starts 0.8

struct food_emitter {
    float rate;    // stream rate in spawns per beat
    float timer;   // seconds since the stream last fired
    bool random_rotation;  // random axis and angle
    bool random_yaw;       // random turn about y (when random_rotation is false)
    vec3 pos;
    vec3 pos_sigma;
    vec3 vel;
    vec3 vel_sigma;
    quat rot;      // given when both flags are false
};

extern food_emitter emitter_stomp;
extern food_emitter emitter_greeting;
extern food_emitter emitter_greetings_above;
extern food_emitter emitter_greetings_below;

// Adds up to n items of the ingredient kind (room under the cap; a request beyond a room that
// is not 0 prints "reached max spawn count attempting %d %s!"). Returns item_count before.
int food_spawn(int n, const char* kind);
// One item of a greeting node of the greetings model; silent at the cap.
void food_spawn_greeting(const char* name);
// Places items first .. item_count - 1 at the emitter (per item: three g for the position,
// three g for the velocity, then the emitter's rotation rule).
void food_place_emitter(int first, const food_emitter* e);
// The same with the given vectors and always a random rotation.
void food_place_gauss(int first, vec3 pos, vec3 pos_sigma, vec3 vel, vec3 vel_sigma);
// Places again, as food_place_gauss, every item whose node y is strictly below y_min.
void food_respawn_below(float y_min, vec3 pos, vec3 pos_sigma, vec3 vel, vec3 vel_sigma);

// Node filters for model_instantiate.
bool food_filter_face_teeth(const char* user, const char* node_name);  // Face, TeethBottom, TeethTop
bool food_filter_face2(const char* user, const char* node_name);       // Face2
bool food_filter_name_equals(const char* user, const char* node_name);

// The greeting nodes of the greetings model in ascending byte order: greeting node k.
enum { food_greeting_count = 12 };
extern const char* const food_greeting_names[food_greeting_count];

// ---------------------------------------------------------------------------------------------
// Update (scenes_update.cpp)

// One frame of the scene; see scenes_update.cpp for the order of its steps.
void food_update();
// Integration sub-steps for an item count: 4 up to 1024, 2 up to 2048, else 1.
int food_sub_steps(int item_count);
// Copies every item body's world transform into its node's local matrix.
void food_copy_transforms();

// ---------------------------------------------------------------------------------------------
// Choreography (scenes_choreo.cpp)

// Environment numbers: the value of "param" truncated toward zero.
enum food_env {
    food_env_chips_cheese = 1,
    food_env_chips_sides = 2,
    food_env_plate = 3,
    food_env_add_cheese = 4,
    food_env_add_toppings = 5,
    food_env_mill = 6,
    food_env_face = 7,
    food_env_add_chips = 8,
    food_env_bowl_balls = 9,
    food_env_add_few_chips = 10,
    food_env_pyramid = 11,
    food_env_donkey = 12,
    food_env_greeting = 13,
    food_env_greetings_all = 14,
    food_env_stomp = 15,
};

extern float greeting_last_fraction;  // last fraction the greeting block acted on; starts -1
extern const char* const pyramid_stream_names[2];
extern const char* const stomp_stream_names[4];

// The beat at app_time, single precision (0.3 s a beat).
float food_beat();
// Per-frame work of env before the physics step. Returns true in the mill after turning its
// wheel, with the wheel body's position from before the turn in *wheel_position.
bool food_choreograph(int env, vec3* wheel_position);

// ---------------------------------------------------------------------------------------------
// Camera, lights and shadow camera (scenes_view.cpp)

extern float light_azimuth[4];    // radians, about y from +x toward +z
extern float light_elevation[4];  // radians above the horizontal
extern float light_intensity[4];
extern float orbit_amplitude;     // degrees; set by camera modes 2 to 4 before each use
extern float orbit_speed;         // factor on seconds

// Direction toward a light of azimuth az and elevation el (radians).
vec3 food_light_direction(float az, float el);
// The main camera as the "cam:" tracks give it at app_row (the field of view already
// defaulted: 0 means 75 degrees).
struct food_camera {
    int mode;     // "cam:index", truncated
    vec3 p;       // the eye in mode 0; azimuth, elevation (degrees) and noise z in modes 1 to 4
    vec3 target;  // "cam:at.x/y/z"
    float dist;   // eye distance from the target in modes 1 to 4
    float roll;   // degrees
    float fov;    // degrees
};
food_camera food_camera_from_tracks();
// The eye of camera c at playback time t (seconds): the orbit with its wobble in modes 1 to 4,
// P otherwise, and (0, 10, 0) where it would sit on the target. Sets orbit_amplitude and
// orbit_speed in modes 2 to 4.
vec3 food_camera_eye(const food_camera& c, float t);
// Lights, camera, light preset and shadow camera, in that order.
void food_update_view();

// ---------------------------------------------------------------------------------------------
// Environment set-up and launch patterns (scenes_setup.cpp, scenes_launch.cpp)

// Builds environment env: rebuilds the scene or keeps it, then its model, items, placement.
void food_setup_environment(int env);
// Poses every item's body by the launch pattern of env.
void food_launch(int env);
