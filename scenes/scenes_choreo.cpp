// scenes_choreo.cpp - food_choreograph, the per-frame work of the environment in force before
// the physics step: mill doors, chip stream and wheel; the chomping teeth; the pyramid's two
// streams; the donkey's toppings and tilt; the greeting drops; the stomp stream. Streams are
// tied to per-update timers and fire at most once per update.
//
// The moved environment parts are static bodies: they are posed without activation and their
// nodes take the body's transform.
#include "scenes/scenes.h"

#include <cmath>
#include <cstdlib>

#include "core/core_track.h"
#include "effects/effects.h"

// Double precision for the teeth's phase, which is narrowed to float only after the
// multiplication.
static const double pi_double = 3.141592653589793;

float greeting_last_fraction = -1.0f;
const char* const pyramid_stream_names[2] = {"tomatodice", "cheese"};
const char* const stomp_stream_names[4] = {"corn", "bean", "onion", "tomatodice"};

// Fractions of "param" that drop greeting node k (k = position in this list).
static const float greeting_fractions[food_greeting_count] = {0.1f, 0.2f, 0.3f, 0.4f, 0.5f,  0.6f,
                                                              0.7f, 0.8f, 0.9f, 0.92f, 0.93f, 0.94f};

// A placement set: (pos; pos_sigma; vel; vel_sigma).
struct placement {
    // The order matches the arguments of food_place_gauss, and the tables below fill it by
    // position: swapping two vectors would still compile.
    vec3 pos, pos_sigma, vel, vel_sigma;
};

static const placement mill_high = {{0, 100, 0}, {8, 5, 8}, {-20, -40, 25}, {0, 0, 1}};
static const placement mill_low = {{0, 4, 0}, {8, 5, 8}, {0, -40, 0}, {0, 0, 1}};
static const placement pyramid_mix = {{0, 200, 30}, {5, 10, 5}, {0, -10, 40}, {10, 10, 10}};
static const placement pyramid_chips = {{0, 190, 50}, {0, 10, 0}, {0, -30, 40}, {0, 0, 10}};
static const placement donkey_toppings = {{0, 0, 0}, {2, 1, 5}, {0, -10, 0}, {4, 4, 4}};

// At 0.3 s a beat, 80.4 s is beat 268, where the mill doors start to open.
float food_beat() { return app_time / (60.0f / beats_per_minute); }

// A stream fires (and its timer restarts) when timer x rate exceeds one beat; the caller
// grows the timer by the frame step first.
static bool stream_fires(float* timer, float rate) {
    // With rate 16 and 60 updates a second, the product is 0.267 after one update and 0.533 after
    // two, so the stream fires on every second update. The restart at zero drops the excess over
    // 0.3 instead of carrying it on.
    if (!((double)(*timer * rate) > 60.0 / (double)beats_per_minute)) return false;
    *timer = 0.0f;
    return true;
}

// first must be item_count from before the spawn. If the cap let nothing in, the range is empty
// and no item is moved.
static void place(int first, const placement& p) { food_place_gauss(first, p.pos, p.pos_sigma, p.vel, p.vel_sigma); }

static void respawn(float y_min, const placement& p) {
    food_respawn_below(y_min, p.pos, p.pos_sigma, p.vel, p.vel_sigma);
}

// Node's local matrix from its body.
static void pose_from_body(scene_handle node) {
    // The body is the source of the pose; copying it back at once lets the node show a move that
    // bypassed activation.
    food_scene_state& st = food_state;
    node_set_matrix(st.scene, node, physics_body_transform(st.world, node_body(st.scene, node)));
}

// The angle is absolute, not a step, so calling this every update builds up no drift. A node
// missing from the current model is skipped.
static void rotate_node(const char* name, vec3 axis, float angle) {
    food_scene_state& st = food_state;
    scene_handle node = scene_find_node(st.scene, name);
    if (node == 0) return;
    physics_set_rotation(st.world, node_body(st.scene, node), false, quat_from_axis_angle(axis, angle));
    pose_from_body(node);
}

// Unlike rotate_node this does no lookup, so the caller has to rule out handle 0.
static void move_node(scene_handle node, vec3 position) {
    food_scene_state& st = food_state;
    physics_set_position(st.world, node_body(st.scene, node), false, position);
    pose_from_body(node);
}

static bool mill(vec3* wheel_position) {
    food_scene_state& st = food_state;
    float beat = food_beat();
    physics_set_gravity(st.world, vec3_make(0.0f, -100.0f, 0.0f));
    if (beat >= 268.0f) {
        // The doors take two beats with a slow start: at beat 269 t is 0.5 and a is 0.25, so they
        // stand at 22.5 and -22.5 degrees. From beat 270 the clamp holds them at 90 and -90.
        float t = std::fmin(1.0f, (beat - 268.0f) * 0.5f);
        float a = t * t;
        rotate_node("door1", vec3_make(0, 0, 1), deg_to_rad(90.0f) * a);
        rotate_node("door2", vec3_make(0, 0, 1), deg_to_rad(-90.0f) * a);
    }
    // From beat 276 new and recycled chips alike start around height 4 instead of 100, because the
    // spawn and the respawn share p.
    const placement& p = beat < 276.0f ? mill_high : mill_low;
    st.mill_timer += app_dt;
    if (stream_fires(&st.mill_timer, 16.0f)) {
        int first = st.item_count;
        food_spawn(1, "chip001");
        place(first, p);
    }
    respawn(-200.0f, p);
    scene_handle wheel = scene_find_node(st.scene, "wheel");
    // Without a wheel *wheel_position stays unwritten, so the caller may read it only after a true
    // result. The doors and the chip stream have already run by then.
    if (wheel == 0) return false;
    body_id body = node_body(st.scene, wheel);
    *wheel_position = physics_body_position(st.world, body);
    // The angle comes from the playback time at half a radian per second, so it does not depend on
    // the frame rate. Only the body is turned here; the node's matrix is left as it was.
    physics_set_rotation(st.world, body, false, quat_from_axis_angle(vec3_make(0, 0, 1), -0.5f * app_time));
    return true;
}

// The jaws run one cycle per beat. On the beat h is 0.5 and o is 0.75, so they sit at 3 and -3; a
// quarter beat later o is 0 and both are at height 0; at three quarters o is 1 and they reach 4
// and -4. If either node is missing, neither moves.
static void teeth() {
    food_scene_state& st = food_state;
    scene_handle top = scene_find_node(st.scene, "TeethTop");
    scene_handle bottom = scene_find_node(st.scene, "TeethBottom");
    if (top == 0 || bottom == 0) return;
    float phi = (float)(2.0 * pi_double * (double)food_beat());
    double h = 0.5 * std::sin((double)phi) + 0.5;
    double o = 1.0 - h * h;
    move_node(top, vec3_make(0.0f, (float)(4.0 * o), 0.0f));
    move_node(bottom, vec3_make(0.0f, (float)(-4.0 * o), 0.0f));
}

static void pyramid() {
    food_scene_state& st = food_state;
    st.shadow_extent = vec2_make(300.0f, 500.0f);
    // Both timers grow before either stream is tested.
    st.chip_timer += app_dt;
    st.mix_timer += app_dt;
    physics_set_gravity(st.world, vec3_make(0.0f, -100.0f, 0.0f));
    // This stream is tested before the chips, and rand() is drawn only when it fires. Swapping the
    // two blocks would change the order of the random draws. All four items share the one kind
    // drawn.
    if (stream_fires(&st.mix_timer, 64.0f)) {
        int first = st.item_count;
        food_spawn(4, pyramid_stream_names[std::rand() % 2]);
        place(first, pyramid_mix);
    }
    if (stream_fires(&st.chip_timer, 32.0f)) {
        int first = st.item_count;
        food_spawn(1, "chip001");
        food_spawn(1, "chip002");
        food_spawn(1, "chip003");
        // One call covers all three chips, since first was taken before the first of them was
        // spawned.
        place(first, pyramid_chips);
    }
    // The test covers every item, so tomato and cheese pieces that fall below 0 also come back at
    // the chips' placement, not at pyramid_mix.
    respawn(0.0f, pyramid_chips);
}

static void donkey() {
    food_scene_state& st = food_state;
    static const char* const kinds[8] = {"cheese", "bean", "corn", "jalapeno",
                                         "onion", "tomatodice", "meatblob1", "meatblob2"};
    physics_set_gravity(st.world, vec3_make(0.0f, -50.0f, 0.0f));
    float f = (float)(part_track_value(track_param) - 12.0);
    float theta = 45.0f * f;
    // A batch needs a change of at least 0.1 in either direction since the last one, so a slow
    // track releases toppings in steps rather than on every update.
    if (std::fabs(f - st.donkey_fraction) >= 0.1f) {
        st.donkey_fraction = f;
        int first = st.item_count;
        // At f = 0.5 this is 0.354 x 16 = 5.66, so 5 of each of the eight kinds, 40 in all. At f =
        // 0.1 it is 0.51 and the batch is empty, though donkey_fraction has still moved on.
        float count = std::pow(f, 1.5f) * 16.0f;
        // pow of a negative f with exponent 1.5 is NaN, which differs from itself; converting it
        // to int would be undefined, so it counts as 0.
        int n = count == count ? (int)count : 0;
        for (const char* kind : kinds) food_spawn(n, kind);
        place(first, donkey_toppings);
    }
    respawn(-40.0f, donkey_toppings);
    // The halves tilt in opposite directions straight from the track: f = 0.5 gives -22.5 and 22.5
    // degrees.
    rotate_node("DonkeyFront", vec3_make(1, 0, 0), deg_to_rad(-theta));
    rotate_node("DonkeyBack", vec3_make(1, 0, 0), deg_to_rad(theta));
}

static void greeting() {
    food_scene_state& st = food_state;
    int first = st.item_count;
    float f = (float)(part_track_value(track_param) - 13.0);
    // Keeps a track resting on one value from dropping the same piece on every update.
    if (f != greeting_last_fraction) {
        greeting_last_fraction = f;
        for (int k = 0; k < food_greeting_count; k++) {
            // The tolerance absorbs rounding left by the subtraction of 13. The closest fractions
            // are 0.01 apart, so at most one k can match.
            if (std::fabs(f - greeting_fractions[k]) < 0.001f) {
                food_spawn_greeting(food_greeting_names[k]);
                break;
            }
        }
    }
    // The yaw is used in radians as computed: it spans 30 radians around -90.
    float r = food_rand_r();
    // The draw behind r happens on every update, even when nothing was dropped; moving it into the
    // branch above would shift all later rand() values.
    emitter_greeting.rot = quat_from_axis_angle(vec3_make(0, 1, 0), 15.0f * r - 90.0f);
    spawn_friction = 0.2f;
    spawn_restitution = 0.4f;
    food_place_emitter(first, &emitter_greeting);
}

static void stomp() {
    food_scene_state& st = food_state;
    physics_set_gravity(st.world, vec3_make(0.0f, -98.0f, 0.0f));
    st.shadow_extent = vec2_make(64.0f, 128.0f);
    scene_handle face = scene_find_node(st.scene, "Face2");
    if (face != 0) move_node(face, vec3_make(0.0f, 17.0f, -40.0f));
    spawn_friction = 0.2f;
    spawn_restitution = 0.4f;
    food_emitter& e = emitter_stomp;
    e.timer += app_dt;
    if (stream_fires(&e.timer, e.rate)) {
        float beat = food_beat();
        // Strictly between beats 406 and 412 each firing adds four cheese pieces without drawing
        // rand(); otherwise it adds one piece of a random kind.
        int first;
        if (beat > 406.0f && beat < 412.0f)
            first = food_spawn(4, "cheese");
        else
            first = food_spawn(1, stomp_stream_names[std::rand() % 4]);
        food_place_emitter(first, &e);
    }
    // Recycled items reuse the emitter's vectors but get a random rotation, whatever the emitter's
    // own rotation flags say.
    food_respawn_below(-100.0f, e.pos, e.pos_sigma, e.vel, e.vel_sigma);
}

// Only the mill writes *wheel_position or can return true. Environments without a case get no work
// here, and their gravity is left as it stands.
bool food_choreograph(int env, vec3* wheel_position) {
    switch (env) {
        case food_env_mill:
            return mill(wheel_position);
        case food_env_face:
        case food_env_add_chips:
            teeth();
            return false;
        case food_env_pyramid:
            pyramid();
            return false;
        case food_env_donkey:
            donkey();
            return false;
        case food_env_greeting:
            greeting();
            return false;
        case food_env_stomp:
            stomp();
            return false;
        default:
            return false;
    }
}
