// model_view.cpp - review tool for the embedded models: renders each model through the
// program's own loader, scene graph, shadow map and post chain to PNG from a few angles, and
// runs a drop test per container (items started where the food scene starts them, stepped by
// the program's physics with the scene's gravity, turned parts moved as the scene moves them),
// rendered at a few moments, with a count of the items that stayed in. Review tooling, not part
// of the program.
//
// usage: model_view --out DIR [--only NAME]   (NAME: a model or drop test, e.g. mill, drop-mill)
// Prints one line per picture and one per drop-test count on stderr.
#include <stb/stb_image_write.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/core_asset.h"
#include "core/core_math.h"
#include "app/app_window.h"
#include "gfx/gfx.h"
#include "gfx/gfx_fetch.h"
#include "physics/physics.h"
#include "render/render_model.h"
#include "render/render_post.h"
#include "render/render_scene.h"
#include "render/render_target.h"

namespace {

const int width = 960, height = 540;
const float pi = 3.14159265f;

struct item {
    scene_handle node;
    body_id body;
};

struct viewer {
    std::string out, only;
    model* models[23];
    scene* s;
    physics_world* world;
    scene_handle camera, shadow_camera;
    vec2 shadow_extent;
    std::vector<item> items;
    uint64_t rng;
    std::vector<unsigned char> pixels;
} v;

// ---------------------------------------------------------------------------------------------
// Random draws of the drop tests (their own fixed sequence).

float uniform01() {
    v.rng = v.rng * 6364136223846793005ull + 1442695040888963407ull;
    return (float)((v.rng >> 40) & 0xFFFFFF) / 16777216.0f;
}
float r11() { return 2 * uniform01() - 1; }
float gauss() {
    float u1 = uniform01() + 1e-7f, u2 = uniform01();
    return std::sqrt(-2 * std::log(u1)) * std::cos(2 * pi * u2);
}
quat random_rotation() {
    vec3 axis = vec3_normalize(vec3_make(r11(), r11(), r11()));
    return quat_from_axis_angle(axis, r11() * pi);
}

// ---------------------------------------------------------------------------------------------
// Scene

// The food scene's lights in their first preset: azimuth, elevation (degrees), intensity, colour.
void add_lights() {
    const float az[4] = {150, 56, 0, 0}, el[4] = {75, 45, 90, -90}, in[4] = {10, 0.4f, 0.1f, 0.9f};
    const vec3 col[4] = {{1, 1, 1}, {1, 120 / 255.0f, 0}, {160 / 255.0f, 1, 1}, {156 / 255.0f, 1, 217 / 255.0f}};
    for (int k = 0; k < 4; k++) {
        scene_handle light = scene_add_light(v.s);
        light_set(v.s, light, col[k], in[k]);
        scene_handle node = node_add(v.s, scene_root(v.s));
        node_set_light(v.s, node, light);
        float a = deg_to_rad(az[k]), e = deg_to_rad(el[k]);
        node_set_position(v.s, node, vec3_make(std::cos(a) * std::cos(e), std::sin(e), std::sin(a) * std::cos(e)));
    }
}

// A fresh scene and world; every view and test draws the same random sequence whichever ran
// before it.
void reset(vec2 shadow_extent, vec3 gravity) {
    v.rng = 12345;
    physics_clear(v.world);
    physics_set_gravity(v.world, gravity);
    scene_reset(v.s);
    v.items.clear();
    v.camera = node_add(v.s, scene_root(v.s));
    node_set_camera(v.s, v.camera, scene_add_camera(v.s));
    v.shadow_camera = node_add(v.s, scene_root(v.s));
    node_set_camera(v.s, v.shadow_camera, scene_add_camera(v.s));
    v.shadow_extent = shadow_extent;
    add_lights();
}

bool filter_name(const char* user, const char* name) { return std::strcmp(user, name) == 0; }

void add_env(model* m, const char* only_node) {
    model_instantiate(m, v.s, v.world, only_node ? filter_name : nullptr, only_node);
}

// n new items of a kind from a model (its first node made, the rest cloned), as the food scene
// makes them; returns the index of the first.
int spawn(model* m, const char* kind, int n, float friction, float restitution) {
    int first = (int)v.items.size();
    shape_id shape = model_mesh_shape(m, kind);
    scene_handle proto = scene_find_node(v.s, kind);
    for (int i = 0; i < n; i++) {
        scene_handle node;
        if (!proto) {
            node = proto = model_make_node(m, kind, v.s);
            node_set_casts_shadow(v.s, node, true);
        } else {
            node = node_clone(v.s, proto, scene_root(v.s));
        }
        body_id body = physics_add_body(v.world, shape, true);
        physics_set_friction_restitution(v.world, body, friction, restitution);
        node_set_body(v.s, node, body);
        v.items.push_back({node, body});
    }
    return first;
}

void place(int i, vec3 pos, quat rot, vec3 vel) {
    physics_set_position(v.world, v.items[i].body, false, pos);
    physics_set_rotation(v.world, v.items[i].body, true, rot);
    physics_set_velocity(v.world, v.items[i].body, vel);
}

// Places items first.. like the food scene's gaussian placement.
void place_gauss(int first, vec3 pos, vec3 ps, vec3 vel, vec3 vs) {
    for (int i = first; i < (int)v.items.size(); i++) {
        vec3 p = vec3_make(pos.x + gauss() * ps.x, pos.y + gauss() * ps.y, pos.z + gauss() * ps.z);
        vec3 w = vec3_make(vel.x + gauss() * vs.x, vel.y + gauss() * vs.y, vel.z + gauss() * vs.z);
        place(i, p, random_rotation(), w);
    }
}

// The disc drop: within radius 15, at height h + hs g, falling at 20.
void disc_drop(int first, float h, float hs) {
    for (int i = first; i < (int)v.items.size(); i++) {
        float x, z;
        do {
            x = 15 * r11();
            z = 15 * r11();
        } while (x * x + z * z > 225);
        place(i, vec3_make(x, h + hs * gauss(), z), random_rotation(), vec3_make(gauss(), -20 - 2 * gauss(), gauss()));
    }
}

void respawn_below(float y_min, vec3 pos, vec3 ps, vec3 vel, vec3 vs) {
    for (int i = 0; i < (int)v.items.size(); i++) {
        if (physics_body_position(v.world, v.items[i].body).y >= y_min) continue;
        vec3 p = vec3_make(pos.x + gauss() * ps.x, pos.y + gauss() * ps.y, pos.z + gauss() * ps.z);
        vec3 w = vec3_make(vel.x + gauss() * vs.x, vel.y + gauss() * vs.y, vel.z + gauss() * vs.z);
        place(i, p, random_rotation(), w);
    }
}

// Sub-steps as the food scene takes them by item count.
void step(float dt) {
    int n = (int)v.items.size();
    physics_step(v.world, dt, n <= 1024 ? 4 : (n <= 2048 ? 2 : 1));
    for (const item& it : v.items) node_set_matrix(v.s, it.node, physics_body_transform(v.world, it.body));
}

// Poses a static part of an environment (found by name) from its body.
void pose_part(const char* name, vec3* position, quat rotation) {
    scene_handle node = scene_find_node(v.s, name);
    if (!node) return;
    body_id b = node_body(v.s, node);
    if (position) physics_set_position(v.world, b, false, *position);
    physics_set_rotation(v.world, b, false, rotation);
    node_set_matrix(v.s, node, physics_body_transform(v.world, b));
}

bool wanted(const std::string& name) { return v.only.empty() || v.only == name; }

void render(const std::string& name, vec3 eye, vec3 target, float fov) {
    camera_set_perspective(v.s, node_camera(v.s, v.camera), deg_to_rad(fov), (float)width / height, 0.1f, 1024);
    camera_look_at(v.s, node_camera(v.s, v.camera), eye, target, vec3_make(0, 1, 0));
    float w = v.shadow_extent.x, h = v.shadow_extent.y;
    scene_handle sc = node_camera(v.s, v.shadow_camera);
    camera_set_ortho(v.s, sc, -w, w, -w, w, -h, 2 * h);
    float a = deg_to_rad(150), e = deg_to_rad(75);
    vec3 d = vec3_make(std::cos(a) * std::cos(e), std::sin(e), std::sin(a) * std::cos(e));
    camera_look_at(v.s, sc, vec3_add(target, vec3_scale(d, h)), target, vec3_make(0, 1, 0));

    app_window_poll();
    target_resize(width, height);
    post_set_glow(0.4f);
    post_set_vignette(0.5f, 1.0f);
    shadow_pass_begin();
    scene_render_shadow(v.s, sc);
    shadow_pass_end();
    const float clear[4] = {0.32f, 0.30f, 0.36f, 1};
    target_pass_begin(clear);
    scene_render(v.s, node_camera(v.s, v.camera), sc);
    post_draw();
    gfx_commit();
    gfx_read_window_pixels(0, 0, width, height, v.pixels.data());
    app_window_swap();
    std::string path = v.out + "/" + name + ".png";
    if (!stbi_write_png(path.c_str(), width, height, 4, v.pixels.data(), width * 4))
        std::fprintf(stderr, "model_view: cannot write %s\n", path.c_str());
    else
        std::fprintf(stderr, "model_view: %s\n", path.c_str());
}

vec3 orbit(vec3 target, float azimuth, float elevation, float dist) {
    float a = deg_to_rad(azimuth), e = deg_to_rad(elevation);
    return vec3_add(target, vec3_scale(vec3_make(std::cos(a) * std::cos(e), std::sin(e), std::sin(a) * std::cos(e)), dist));
}

// A camera of the timeline (assets/tracks/cam_*.keys at a section's first row, without the
// noise wobble): mode 0 puts the eye at p, the orbit modes take p.x, p.y as azimuth and
// elevation around the target at dist.
struct track_view {
    const char* row;
    bool orbit;
    vec3 p, target;
    float dist, fov;
};

void render_view(const std::string& test, const track_view& t) {
    vec3 eye = t.orbit ? orbit(t.target, t.p.x, t.p.y, t.dist) : t.p;
    render(test + "-row" + t.row, eye, t.target, t.fov);
}

// Items whose body lies inside a box.
int count_inside(vec3 lo, vec3 hi) {
    int n = 0;
    for (const item& it : v.items) {
        vec3 p = physics_body_position(v.world, it.body);
        if (p.x >= lo.x && p.x <= hi.x && p.y >= lo.y && p.y <= hi.y && p.z >= lo.z && p.z <= hi.z) n++;
    }
    return n;
}

void report(const char* test, const char* what, int n) {
    std::fprintf(stderr, "model_view: %s: %d of %d items %s\n", test, n, (int)v.items.size(), what);
}

// ---------------------------------------------------------------------------------------------
// Model views

// A row of the pieces of a model laid side by side.
void view_pieces(const char* name, model* m, float spacing, float dist) {
    reset(vec2_make(64, 128), vec3_make(0, -9.8f, 0));
    int n = m->node_count, per_row = n > 6 ? (n + 1) / 2 : n;
    for (int k = 0; k < n; k++) {
        scene_handle node = model_make_node(m, m->nodes[k].name, v.s);
        node_set_casts_shadow(v.s, node, true);
        float x = ((k % per_row) - (per_row - 1) * 0.5f) * spacing, z = (k / per_row) * spacing * 1.2f;
        mat4 t = mat4_mul(mat4_translate(vec3_make(x, 0, -z)), mat4_rotate(-25.0f, vec3_make(1, 0, 0)));
        node_set_matrix(v.s, node, t);
    }
    vec3 c = vec3_make(0, 0, -spacing * 0.6f);
    render(std::string("model-") + name + "-0", orbit(c, 90, 35, dist), c, 40);
    render(std::string("model-") + name + "-1", orbit(c, 60, 70, dist), c, 40);
    render(std::string("model-") + name + "-2", orbit(c, 120, 10, dist), c, 40);
}

void view_environment(const char* name, model* m, vec3 target, float dist, vec2 shadow) {
    reset(shadow, vec3_make(0, -9.8f, 0));
    add_env(m, nullptr);
    const float az[4] = {90, 30, 160, 250}, el[4] = {20, 45, 10, 30};
    for (int k = 0; k < 4; k++)
        render(std::string("model-") + name + "-" + std::to_string(k), orbit(target, az[k], el[k], dist), target, 50);
}

// ---------------------------------------------------------------------------------------------
// Drop tests

const char* chips[4] = {"chip001", "chip002", "chip003", "chip004"};

// Plate: chips dropped on it, then cheese, then toppings, all on the disc (gravity -50,
// friction 1, restitution 0).
void drop_plate() {
    reset(vec2_make(32, 128), vec3_make(0, -50, 0));
    add_env(v.models[asset_plate], "Plate");
    model* ing = v.models[asset_ingredients];
    int first = (int)v.items.size();
    for (const char* c : chips) spawn(ing, c, 32, 1, 0);
    disc_drop(first, 16, 4);
    for (int f = 0; f < 120; f++) step(1 / 60.0f);
    report("drop-plate", "on the plate after the chips", count_inside(vec3_make(-27, -2, -27), vec3_make(27, 40, 27)));
    render_view("drop-plate-chips", {"384", true, {90, 35, 0}, {0, 4, 0}, 70, 50});
    first = spawn(ing, "cheese", 256, 1, 0);
    disc_drop(first, 24, 4);
    for (int f = 0; f < 120; f++) step(1 / 60.0f);
    report("drop-plate", "on the plate after the cheese", count_inside(vec3_make(-27, -2, -27), vec3_make(27, 40, 27)));
    render_view("drop-plate-cheese", {"400", false, {40, 30, 40}, {0, 4, 0}, 0, 50});
    const struct {
        const char* kind;
        int n;
    } toppings[] = {{"bean", 64}, {"corn", 32}, {"jalapeno", 16}, {"onion", 16}, {"tomatodice", 64}, {"meatblob1", 64}, {"meatblob2", 64}};
    first = (int)v.items.size();
    for (const auto& t : toppings) spawn(ing, t.kind, t.n, 1, 0);
    disc_drop(first, 24, 4);
    for (int f = 0; f < 180; f++) step(1 / 60.0f);
    report("drop-plate", "on the plate after the toppings", count_inside(vec3_make(-27, -2, -27), vec3_make(27, 40, 27)));
    render_view("drop-plate-toppings", {"416", true, {180, 50, 0}, {0, 2, 0}, 60, 50});
    render_view("drop-plate-toppings", {"432", true, {300, 20, 0}, {0, 6, 0}, 45, 55});
}

// Stomp: the big face at (0, 17, -40) throws a stream (32 a beat: every frame at 60 Hz) toward
// +z into Bowl2 under gravity -98; below -100 items come back to the stream.
void drop_stomp() {
    reset(vec2_make(64, 128), vec3_make(0, -98, 0));
    add_env(v.models[asset_face], "Face2");
    vec3 face2 = vec3_make(0, 17, -40);
    pose_part("Face2", &face2, quat_make(0, 0, 0, 1));
    add_env(v.models[asset_plate], "Bowl2");
    model* ing = v.models[asset_ingredients];
    const char* kinds[4] = {"corn", "bean", "onion", "tomatodice"};
    vec3 pos = vec3_make(0, 17, -40), ps = vec3_make(2, 2, 0), vel = vec3_make(0, 0, 60), vs = vec3_make(2, 2, 25);
    for (int f = 0; f < 480; f++) {
        int first = spawn(ing, kinds[f % 4], 1, 0.2f, 0.4f);
        place_gauss(first, pos, ps, vel, vs);
        respawn_below(-100, pos, ps, vel, vs);
        step(1 / 60.0f);
        if (f == 120) render_view("drop-stomp", {"792", false, {0, 40, -130}, {0, 17, 40}, 0, 65});
    }
    report("drop-stomp", "in the bowl", count_inside(vec3_make(-40, -24, -34), vec3_make(40, 10, 46)));
    render_view("drop-stomp", {"800", true, {90, 25, 0}, {0, 10, 0}, 120, 65});
    render_view("drop-stomp", {"812", false, {0, 25, 100}, {0, 15, -40}, 0, 112.6f});
    render_view("drop-stomp", {"824", true, {120, 30, 0}, {0, 10, 0}, 140, 75});
}

// Mill: ten chips dropped from a column, then the chip stream from (0, 100, 0) into the funnel;
// the doors open, the stream moves to (0, 4, 0) falling straight; the wheel turns throughout.
void drop_mill() {
    reset(vec2_make(128, 256), vec3_make(0, -100, 0));
    add_env(v.models[asset_mill], nullptr);
    model* ing = v.models[asset_ingredients];
    const char* first_load[10] = {"chip001", "chip001", "chip002", "chip002", "chip003", "chip003", "chip004", "chip004", "chip004", "chip004"};
    for (const char* c : first_load) {
        int i = spawn(ing, c, 1, 0, 0.2f);
        place(i, vec3_make(3 * gauss(), 10 * uniform01() + 100, 3 * gauss()), random_rotation(), vec3_make(0, 0, 0));
    }
    scene_handle wheel = scene_find_node(v.s, "wheel");
    vec3 wheel_at = physics_body_position(v.world, node_body(v.s, wheel));
    const float beat = 0.3f;
    // Time from the start of the mill (beat 228): doors at beat 268 (12 s), new stream at 276.
    float t = 0;
    int frame = 0, shot = 0;
    const float shots[] = {4, 11.9f, 12.6f, 14.4f, 16, 19};
    for (; t < 19.05f; t += 1 / 60.0f, frame++) {
        float b = t / beat + 228;
        if (b >= 268) {
            float k = std::min(1.0f, (b - 268) * 0.5f), a = k * k;
            pose_part("door1", nullptr, quat_from_axis_angle(vec3_make(0, 0, 1), deg_to_rad(90) * a));
            pose_part("door2", nullptr, quat_from_axis_angle(vec3_make(0, 0, 1), deg_to_rad(-90) * a));
        }
        bool late = b >= 276;
        vec3 pos = late ? vec3_make(0, 4, 0) : vec3_make(0, 100, 0), ps = vec3_make(8, 5, 8);
        vec3 vel = late ? vec3_make(0, -40, 0) : vec3_make(-20, -40, 25), vs = vec3_make(0, 0, 1);
        if (frame % 2 == 0) place_gauss(spawn(ing, "chip001", 1, 0, 0.2f), pos, ps, vel, vs);
        respawn_below(-200, pos, ps, vel, vs);
        pose_part("wheel", nullptr, quat_from_axis_angle(vec3_make(0, 0, 1), -0.5f * (t + 228 * beat)));
        step(1 / 60.0f);
        pose_part("wheel", &wheel_at, quat_from_axis_angle(vec3_make(0, 0, 1), -0.5f * (t + 228 * beat)));
        if (shot < 6 && t >= shots[shot]) {
            if (shot == 1) {
                report("drop-mill", "in the funnel before the doors open", count_inside(vec3_make(-48, 16, -48), vec3_make(48, 56, 48)));
                report("drop-mill", "through the closed doors", count_inside(vec3_make(-1e4, -1e4, -1e4), vec3_make(1e4, 12, 1e4)));
            }
            if (shot >= 3)
                report("drop-mill", "on the wheel", count_inside(vec3_make(-30, -66, -16), vec3_make(30, -6, 16)));
            // Before the doors: the stream at height 100 and the view down into the funnel; then the
            // doors, the chips pouring out below and the wheel.
            static const track_view views[6] = {
                {"456", true, {90, 10, 0}, {0, 100, 0}, 140, 60},     {"520", false, {60, 120, 120}, {0, 60, 0}, 0, 60},
                {"536", true, {90, 5, 0}, {0, 40, 0}, 200, 60},       {"552", false, {-231, -40, 120}, {0, -108, 0}, 0, 70},
                {"568", true, {270, -20, 0}, {0, -60, 0}, 160, 70},   {"568b", true, {320, -20, 0}, {0, -60, 0}, 160, 70},
            };
            render_view("drop-mill", views[shot]);
            shot++;
        }
    }
    render("drop-mill-wheel", vec3_make(30, -20, 110), vec3_make(0, -36, 0), 55);
}

// Face: chips and cheese thrown from around (0, 5, 80) toward the origin, the teeth chomping
// once a beat; gravity -9.8.
void drop_face() {
    reset(vec2_make(64, 128), vec3_make(0, -9.8f, 0));
    add_env(v.models[asset_face], "Face");
    add_env(v.models[asset_face], "TeethTop");
    add_env(v.models[asset_face], "TeethBottom");
    model* ing = v.models[asset_ingredients];
    for (const char* c : chips) spawn(ing, c, 32, 0.2f, 0.8f);
    spawn(ing, "cheese", 256, 0.2f, 0.8f);
    for (int i = 0; i < (int)v.items.size(); i++) {
        float k = -(25 * gauss() + 50);
        vec3 p = vec3_make(8 * gauss(), 8 * gauss() + 5, 16 * gauss() + 80);
        vec3 w = vec3_scale(vec3_normalize(p), k);
        place(i, p, random_rotation(), vec3_make(w.x, w.y + 4, w.z));
    }
    float t0 = 292 * 0.3f;
    for (int f = 0; f <= 240; f++) {
        float beat = (t0 + f / 60.0f) / 0.3f;
        float o = 1 - std::pow(0.5f * std::sin(2 * pi * beat) + 0.5f, 2.0f);
        vec3 top = vec3_make(0, 4 * o, 0), bottom = vec3_make(0, -4 * o, 0);
        pose_part("TeethTop", &top, quat_make(0, 0, 0, 1));
        pose_part("TeethBottom", &bottom, quat_make(0, 0, 0, 1));
        step(1 / 60.0f);
        if (f == 75) render_view("drop-face", {"584", false, {0, 15, 136}, {0, 5, 0}, 0, 50});
    }
    report("drop-face", "in the mouth", count_inside(vec3_make(-18, -11, -16), vec3_make(18, 11, 6)));
    render_view("drop-face", {"600", true, {0, 10, 0}, {0, 5, 30}, 120, 60});
    render_view("drop-face", {"616", true, {60, 20, 0}, {0, 5, 20}, 100, 60});
    render("drop-face-mouth", vec3_make(0, 12, 45), vec3_make(0, 0, 0), 50);
}

// Pyramid: the two streams from around (0, 190, 50) and (0, 200, 30) moving +z under gravity
// -100, both firing every frame; below height 0 items come back to the chip stream.
void drop_pyramid() {
    reset(vec2_make(300, 500), vec3_make(0, -100, 0));
    add_env(v.models[asset_pyramid], nullptr);
    model* ing = v.models[asset_ingredients];
    vec3 cp = vec3_make(0, 190, 50), cps = vec3_make(0, 10, 0), cv = vec3_make(0, -30, 40), cvs = vec3_make(0, 0, 10);
    for (int f = 0; f < 420; f++) {
        if (v.items.size() + 7 <= 3200) {
            int first = spawn(ing, f % 2 ? "cheese" : "tomatodice", 4, 0.2f, 0.8f);
            place_gauss(first, vec3_make(0, 200, 30), vec3_make(5, 10, 5), vec3_make(0, -10, 40), vec3_make(10, 10, 10));
            first = spawn(ing, "chip001", 1, 0.2f, 0.8f);
            spawn(ing, "chip002", 1, 0.2f, 0.8f);
            spawn(ing, "chip003", 1, 0.2f, 0.8f);
            place_gauss(first, cp, cps, cv, cvs);
        }
        respawn_below(0, cp, cps, cv, cvs);
        step(1 / 60.0f);
        if (f == 180) render_view("drop-pyramid", {"728", false, {0, 300, 150}, {0, 231.2f, 50}, 0, 60});
    }
    int bands[4] = {count_inside(vec3_make(-300, 150, -300), vec3_make(300, 400, 300)),
                    count_inside(vec3_make(-300, 100, -300), vec3_make(300, 150, 300)),
                    count_inside(vec3_make(-300, 50, -300), vec3_make(300, 100, 300)),
                    count_inside(vec3_make(-300, 0, -300), vec3_make(300, 50, 300))};
    std::fprintf(stderr, "model_view: drop-pyramid: by height 150+ %d, 100-150 %d, 50-100 %d, 0-50 %d of %d\n", bands[0],
                 bands[1], bands[2], bands[3], (int)v.items.size());
    render_view("drop-pyramid", {"744", false, {0, 280, 200}, {0, 180, 60}, 0, 60});
    render_view("drop-pyramid", {"760", true, {90, 10, 0}, {0, 100, 60}, 350, 60});
    render_view("drop-pyramid", {"776", true, {30, 15, 0}, {0, 30, 136.5f}, 160, 60});
}

// Donkey: the fraction of "param" row by row as the timeline keys it (rows 888 to 911, 0.15 s a
// row): the halves turn by 45 f degrees about x, and every step of f of at least 0.1 adds
// toppings at the origin; gravity -50; below -40 items come back to the origin.
void drop_donkey() {
    reset(vec2_make(64, 128), vec3_make(0, -50, 0));
    add_env(v.models[asset_donkey], nullptr);
    model* ing = v.models[asset_ingredients];
    const char* kinds[8] = {"cheese", "bean", "corn", "jalapeno", "onion", "tomatodice", "meatblob1", "meatblob2"};
    static const float fraction[24] = {0, 0.3f, 0.1f, 0.4f, 0.1f, 0.5f, 0.2f, 0.5f, 0.2f, 0.6f, 0.3f, 0.6f,
                                       0.3f, 0.7f, 0.4f, 0.8f, 0.4f, 0.9f, 0.3f, 0.7f, 0.2f, 0.5f, 0, 0.3f};
    float last = 0;
    vec3 pos = vec3_make(0, 0, 0), ps = vec3_make(2, 1, 5), vel = vec3_make(0, -10, 0), vs = vec3_make(4, 4, 4);
    const int frames = 24 * 9;  // 9 frames of 1/60 s a row
    for (int f = 0; f < frames; f++) {
        int row = f / 9;
        float frac = fraction[row];
        if (std::fabs(frac - last) >= 0.1f) {
            last = frac;
            int n = (int)(std::pow(frac, 1.5f) * 16), first = (int)v.items.size();
            for (const char* k : kinds) spawn(ing, k, n, 0.2f, 0.8f);
            place_gauss(first, pos, ps, vel, vs);
        }
        respawn_below(-40, pos, ps, vel, vs);
        float th = 45 * frac;
        pose_part("DonkeyFront", nullptr, quat_from_axis_angle(vec3_make(1, 0, 0), deg_to_rad(-th)));
        pose_part("DonkeyBack", nullptr, quat_from_axis_angle(vec3_make(1, 0, 0), deg_to_rad(th)));
        step(1 / 60.0f);
        // Shots late in the rows of f = 0.5, 0.9 and 0.3 (rows 893, 905, 911).
        if (f == 5 * 9 + 8 || f == 17 * 9 + 8 || f == frames - 1) {
            static const track_view views[3] = {
                {"893", true, {45, 25, 0}, {0, -10, 0}, 110, 60},
                {"905", false, {60, 20, 60}, {0, -10, 0}, 0, 60},
                {"911", false, {60, 35, 60}, {0, -10, 0}, 0, 60},
            };
            render_view("drop-donkey", views[f == 5 * 9 + 8 ? 0 : (f == frames - 1 ? 2 : 1)]);
            report("drop-donkey", "inside the body", count_inside(vec3_make(-8, -13, -17), vec3_make(8, 4, 17)));
            report("drop-donkey", "spilled below it", count_inside(vec3_make(-1e4, -40, -1e4), vec3_make(1e4, -13, 1e4)));
        }
    }
    render("drop-donkey-below", orbit(vec3_make(0, -8, 0), 120, 5, 70), vec3_make(0, -8, 0), 50);
}

// Greeting: the plate with its chips (gravity -9.8), then the twelve pieces dropped one by one
// from around (0, 30, 0) at 50 units/s, two beats apart, each turned about y.
void drop_greetings() {
    reset(vec2_make(64, 128), vec3_make(0, -9.8f, 0));
    add_env(v.models[asset_plate], "Plate");
    model* ing = v.models[asset_ingredients];
    model* gm = v.models[asset_greetings];
    int first = (int)v.items.size();
    for (const char* c : chips) spawn(ing, c, 32, 0.2f, 0.8f);
    disc_drop(first, 16, 4);
    int pieces = (int)v.items.size();
    for (int f = 0; f < 12 * 36 + 120; f++) {
        if (f % 36 == 0 && f / 36 < 12) {
            int i = spawn(gm, gm->nodes[f / 36].name, 1, 0.2f, 0.4f);
            vec3 p = vec3_make(4 * gauss(), 30 + 2 * gauss(), 4 * gauss());
            place(i, p, quat_from_axis_angle(vec3_make(0, 1, 0), 15 * r11() - 90), vec3_make(0, -50, 0));
        }
        step(1 / 60.0f);
    }
    int on = 0;
    for (int i = pieces; i < (int)v.items.size(); i++) {
        vec3 p = physics_body_position(v.world, v.items[i].body);
        if (p.y > -2 && p.x * p.x + p.z * p.z < 27 * 27) on++;
    }
    std::fprintf(stderr, "model_view: drop-greetings: %d of 12 pieces on the plate\n", on);
    render_view("drop-greetings", {"912", true, {90, 35, 0}, {0, 8, 0}, 80, 60});
    render_view("drop-greetings", {"964", true, {150, 60, 0}, {0, 5, 0}, 60, 55});
}

// Balls: 256 spheres of radius 2 (friction 0, restitution 0.9) started on a disc of radius 22
// between heights -5 and 0 inside a bowl, gravity -9.8. The program never draws them; the count
// says whether the bowl holds them.
void drop_balls(const char* bowl) {
    reset(vec2_make(64, 128), vec3_make(0, -9.8f, 0));
    add_env(v.models[asset_plate], bowl);
    std::vector<body_id> balls;
    for (int i = 0; i < 256; i++) {
        float x, z;
        do {
            x = 22 * r11();
            z = 22 * r11();
        } while (x * x + z * z > 484);
        body_id b = physics_add_sphere(v.world, true, 2);
        physics_set_position(v.world, b, true, vec3_make(x, -5 * uniform01(), z));
        physics_set_friction_restitution(v.world, b, 0, 0.9f);
        balls.push_back(b);
    }
    for (int f = 0; f < 600; f++) step(1 / 60.0f);
    int in = 0;
    for (body_id b : balls) {
        vec3 p = physics_body_position(v.world, b);
        if (p.y > -40 && p.x * p.x + p.z * p.z < 40 * 40) in++;
    }
    std::fprintf(stderr, "model_view: drop-balls in %s: %d of 256 balls still in after 10 s\n", bowl, in);
}

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--out") == 0) v.out = argv[i + 1];
        else if (std::strcmp(argv[i], "--only") == 0) v.only = argv[i + 1];
    }
    if (v.out.empty()) {
        std::fprintf(stderr, "usage: model_view --out DIR [--only NAME]\n");
        return 2;
    }
    mkdir(v.out.c_str(), 0755);  // an existing folder is fine; a failure shows at the first write
    app_desc desc = {};
    desc.width = width;
    desc.height = height;
    desc.hidden = true;
    desc.window_title = "model_view";
    desc.sample_count = 1;
    if (!app_window_open(&desc)) return 1;
    gfx_desc gd = {};
    gd.image_pool_size = 256;
    gfx_setup(&gd);
    fetch_desc fd = {64, 1, 4};
    fetch_setup(&fd);
    target_resize(width, height);
    v.pixels.resize((size_t)width * height * 4);
    for (asset_id id : {22u, 0u, 1u, 2u, 3u, 4u, 5u}) asset_get(id, model_asset_loaded, &v.models[id]);
    for (asset_id id : {22u, 0u, 1u, 2u, 3u, 4u, 5u})
        if (!v.models[id]) {
            std::fprintf(stderr, "model_view: model %u did not load\n", id);
            return 1;
        }
    v.s = scene_create();
    v.world = physics_world_create();

    if (wanted("ingredients")) view_pieces("ingredients", v.models[asset_ingredients], 5, 42);
    if (wanted("greetings")) view_pieces("greetings", v.models[asset_greetings], 16, 120);
    if (wanted("donkey")) view_environment("donkey", v.models[asset_donkey], vec3_make(0, -5, 0), 75, vec2_make(64, 128));
    if (wanted("mill")) view_environment("mill", v.models[asset_mill], vec3_make(0, -40, 0), 380, vec2_make(128, 256));
    if (wanted("face")) view_environment("face", v.models[asset_face], vec3_make(0, 5, -15), 130, vec2_make(64, 128));
    if (wanted("plate")) {
        // The three dishes are used one at a time; each alone.
        for (const char* dish : {"Plate", "Bowl1", "Bowl2"}) {
            reset(vec2_make(64, 128), vec3_make(0, -9.8f, 0));
            add_env(v.models[asset_plate], dish);
            render(std::string("model-plate-") + dish, orbit(vec3_make(0, -8, 0), 90, 35, 95), vec3_make(0, -8, 0), 50);
        }
    }
    if (wanted("pyramid")) view_environment("pyramid", v.models[asset_pyramid], vec3_make(0, 80, 0), 650, vec2_make(300, 500));
    if (wanted("drop-plate")) drop_plate();
    if (wanted("drop-stomp")) drop_stomp();
    if (wanted("drop-mill")) drop_mill();
    if (wanted("drop-face")) drop_face();
    if (wanted("drop-pyramid")) drop_pyramid();
    if (wanted("drop-donkey")) drop_donkey();
    if (wanted("drop-greetings")) drop_greetings();
    if (wanted("drop-balls")) {
        drop_balls("Bowl1");
        drop_balls("Bowl2");
    }
    fetch_shutdown();
    gfx_shutdown();
    app_window_close();
    return 0;
}
