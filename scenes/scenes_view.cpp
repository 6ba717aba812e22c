// scenes_view.cpp - food_update_view, the last step of the food scene update: the four
// directional lights from the light tables, the main camera from the ten "cam:" tracks, the
// light preset of track "light" (which rewrites the tables), and the orthographic shadow
// camera along light 0 around the camera's target.
//
// The lights are placed before the preset step, so drawn lights follow a preset change one
// update later than the shadow camera does.
#include "scenes/scenes.h"

#include <cmath>

#include <stb/stb_perlin.h>

#include "core/core_track.h"
#include "effects/effects.h"
#include "render/render_target.h"

static constexpr double pi_double = 3.141592653589793;

// Degrees stored as the single-precision value of degrees x pi / 180.
static constexpr float deg(double degrees) { return (float)(degrees * pi_double / 180.0); }

float light_azimuth[4] = {deg(150), deg(56), deg(0), deg(0)};
float light_elevation[4] = {deg(75), deg(45), deg(90), deg(-90)};
float light_intensity[4] = {10.0f, 0.4f, 0.1f, 0.9f};
float orbit_amplitude = 30.0f;
float orbit_speed = 10.0f;

static const vec3 light_colors[4] = {
    {1.0f, 1.0f, 1.0f},
    {1.0f, 120.0f / 255.0f, 0.0f},
    {160.0f / 255.0f, 1.0f, 1.0f},
    {156.0f / 255.0f, 1.0f, 217.0f / 255.0f},
};

// Fixed presets: azimuth, elevation (radians) and intensity of the four lights. Presets 1 and
// 5 are computed and have no row here.
struct light_preset {
    float azimuth[4], elevation[4], intensity[4];
};
static const light_preset presets[7] = {
    {{deg(150), deg(56), deg(0), deg(0)}, {deg(75), deg(45), deg(90), deg(-90)}, {10, 0.4f, 0.1f, 0.9f}},
    {},
    {{deg(131), deg(113), deg(0), deg(0)}, {deg(10), deg(-1.6), deg(90), deg(-90)}, {10, 1.1f, 3.6f, 0.9f}},
    {{deg(145), deg(42.5), deg(0), deg(0)}, {deg(0.8), deg(27.8), deg(90), deg(-90)}, {7.6f, 3.8f, 16.2f, 0.7f}},
    {{deg(47.5), deg(145), deg(0), deg(0)}, {deg(29.5), deg(8), deg(90), deg(-90)}, {10, 0.4f, 1, 0.4f}},
    {{deg(180), deg(56), deg(0), deg(0)}, {deg(29.5), deg(45), deg(90), deg(-90)}, {0, 0, 0, 0}},
    {{deg(122), deg(56), deg(0), deg(0)}, {deg(54.9), deg(45), deg(90), deg(-90)}, {8, 0.4f, 0.1f, 0.9f}},
};

// Beat at which preset 5 starts to fade in; the fade lasts 480 / bpm = 2.4 beats.
static const float fade_beat = 444.0f;

vec3 food_light_direction(float az, float el) {
    double ca = std::cos((double)az), sa = std::sin((double)az);
    double ce = std::cos((double)el), se = std::sin((double)el);
    return vec3_make((float)(ca * ce), (float)se, (float)(sa * ce));
}

static float track_float(int index) { return (float)part_track_value(index); }

static void place_lights() {
    food_scene_state& st = food_state;
    for (int i = 0; i < 4; i++) {
        vec3 d = food_light_direction(light_azimuth[i], light_elevation[i]);
        scene_handle node = st.light_nodes[i];
        if (node == 0) continue;
        light_set(st.scene, node_light(st.scene, node), light_colors[i], light_intensity[i]);
        node_set_position(st.scene, node, d);
    }
}

food_camera food_camera_from_tracks() {
    food_camera c;
    c.mode = part_track_int(track_cam_index);
    c.p = vec3_make(track_float(track_cam_x), track_float(track_cam_y), track_float(track_cam_z));
    c.target = vec3_make(track_float(track_cam_at_x), track_float(track_cam_at_y), track_float(track_cam_at_z));
    c.dist = track_float(track_cam_dist);
    c.roll = track_float(track_cam_roll);
    c.fov = track_float(track_cam_fov);
    if (c.fov == 0.0f) c.fov = 75.0f;
    return c;
}

vec3 food_camera_eye(const food_camera& c, float t) {
    vec3 eye = c.p;
    if (c.mode >= 1 && c.mode <= 4) {
        float a = c.p.x, e = c.p.y;
        if (c.mode >= 2) {
            static const float amplitude[3] = {30.0f, 5.0f, 15.0f};
            static const float speed[3] = {10.0f, 5.0f, 7.5f};
            orbit_amplitude = amplitude[c.mode - 2];
            orbit_speed = speed[c.mode - 2];
            a = c.p.x + orbit_amplitude * stb_perlin_noise3(c.p.x, orbit_speed * t + c.p.y, c.p.z, 0, 0, 0);
            e = c.p.y + orbit_amplitude * stb_perlin_noise3(orbit_speed * t + c.p.x, c.p.y, c.p.z + 31.8657f, 0, 0, 0);
        }
        double ar = (double)deg_to_rad(a), er = (double)deg_to_rad(e);
        vec3 dir = vec3_make((float)(std::cos(ar) * std::cos(er)), (float)std::sin(er),
                             (float)(std::sin(ar) * std::cos(er)));
        eye = vec3_add(c.target, vec3_scale(dir, c.dist));
    }
    if (vec3_equal(eye, c.target)) eye = vec3_make(0.0f, 10.0f, 0.0f);
    return eye;
}

// Places the camera; returns its forward direction (target - eye, normalised).
static vec3 place_camera(vec3* target_out) {
    food_scene_state& st = food_state;
    food_camera c = food_camera_from_tracks();

    // The roll axis runs from P to the target in every mode, also where P holds angles.
    mat4 r = mat4_rotate(c.roll, vec3_normalize(vec3_sub(c.target, c.p)));
    vec4 up4 = mat4_mul_vec4(r, vec4_make(0.0f, 1.0f, 0.0f, 0.0f));
    vec3 up = vec3_make(up4.x, up4.y, up4.z);

    scene_handle camera = node_camera(st.scene, st.camera_node);
    float aspect = (float)target_width() / (float)target_height();
    camera_set_perspective(st.scene, camera, deg_to_rad(c.fov), aspect, 0.1f, 1024.0f);

    vec3 eye = food_camera_eye(c, app_time);
    camera_look_at(st.scene, camera, eye, c.target, up);
    *target_out = c.target;
    return vec3_normalize(vec3_sub(c.target, eye));
}

static void apply_preset(int preset, vec3 forward) {
    if (preset < 0 || preset > 6) return;
    if (preset == 1) {
        light_elevation[0] = deg(45);
        light_azimuth[0] = (float)(std::atan2((double)forward.z, (double)forward.x) + pi_double / 4.0);
        light_elevation[1] = deg(45);
        light_elevation[2] = 0.0f;
        // 90 is added as radians, as the look was tuned.
        light_azimuth[1] = light_azimuth[0] + 90.0f;
        light_azimuth[2] = light_azimuth[0] - 90.0f;
        light_intensity[0] = 10.0f;
        light_intensity[1] = 2.0f;
        light_intensity[2] = 5.0f;
        light_intensity[3] = 0.0f;
        return;
    }
    const light_preset& row = presets[preset];
    for (int i = 0; i < 4; i++) {
        light_azimuth[i] = row.azimuth[i];
        light_elevation[i] = row.elevation[i];
        light_intensity[i] = row.intensity[i];
    }
    if (preset == 5) {
        float beat = food_beat();
        if (beat >= fade_beat) {
            float t = std::fmin(1.0f, (beat - fade_beat) / (480.0f / beats_per_minute));
            float f = t * t * t;
            light_azimuth[0] = deg(180) + (deg(47.5) - deg(180)) * f;
            const float full[4] = {10.0f, 0.4f, 0.1f, 0.9f};
            for (int i = 0; i < 4; i++) light_intensity[i] = full[i] * f;
        }
    }
}

static void place_shadow_camera(vec3 target) {
    food_scene_state& st = food_state;
    vec3 d = food_light_direction(light_azimuth[0], light_elevation[0]);
    float w = st.shadow_extent.x, h = st.shadow_extent.y;
    scene_handle camera = node_camera(st.scene, st.shadow_camera_node);
    camera_set_ortho(st.scene, camera, -w, w, -w, w, -h, 2.0f * h);
    camera_look_at(st.scene, camera, vec3_add(target, vec3_scale(d, h)), target, vec3_make(0.0f, 1.0f, 0.0f));
}

void food_update_view() {
    place_lights();
    vec3 target;
    vec3 forward = place_camera(&target);
    apply_preset(part_track_int(track_light), forward);
    place_shadow_camera(target);
}
