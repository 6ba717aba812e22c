// effects_rings.cpp - entries 0 and 1 of part_table: the empty scene, which leaves the
// background and the overlays alone, and the rings scene: spectrum bars and 64 triangle rings
// born four times a beat at the centre, each turned 15 degrees further, growing until they
// leave the view.
//
// No state: every frame follows from app_time, "param" and the spectrum. Instance data is
// staged in app_scratch: bar matrices from byte 0, bar colours after them; once the bars are
// drawn (shapes_draw copies them), ring matrices from byte 0 and ring colours from byte 4096.
#include "effects/effects.h"

#include <cmath>

#include <stb/stb_perlin.h>

#include "core/core_track.h"

static const int rings_slot_count = 64;
static const size_t rings_color_offset = 4096;  // bytes: after 64 ring matrices
static const uint32_t rings_clear_color = 0x00F7AD28;
static const uint32_t rings_bar_color = 0xFFFAECBF;
static const uint32_t rings_transparent = 0x00DD577A;
static const float rings_line_width = 0.1f;
static const float rings_fov_degrees = 90.0f;
static const float rings_fov_radians = 1.5707964f;
static const float rings_near = 0.0625f;
static const float rings_far = 16.0f;

// Ring colour by the integer part of "param".
static const uint32_t rings_palette[5] = {0xBFFAECBF, 0xBFF7AD28, 0xBFDD6C42, 0xFFCAE1A9,
                                          0x64140C19};

uint32_t part_rings_color(int p) {
    if (p < 0 || p > 4) return rings_transparent;
    return rings_palette[p];
}

int part_rings_instances(float t, vec4 color, mat4* models, vec4* colors) {
    int j = 0;
    for (int k = 0; k < rings_slot_count; k++) {
        // u = (4 x beat - k) / 64: the slot's age in units of its 16-beat life.
        float u = (2.0f * (beats_per_minute * t / 30.0f) - (float)k) * 0.015625f;
        float z = fmodf(u, 1.0f);
        if (z < 0.0f) continue;
        float id = (float)((double)floorf(u) * 64.0 + (double)k);
        float a = (float)(((double)t * 0.25 + (double)id) * (double)0.1f);
        float nx = stb_perlin_noise3(5.9383f, 0.0f, a, 0, 0, 0) * 0.25f;
        float ny = stb_perlin_noise3(-0.9383f, a, 2.22345f, 0, 0, 0) * 0.25f;
        float angle = id * 15.0f + t * 5.0f;
        float s = (float)(std::exp((double)(std::fabs(z) * 16.0f)) * (double)0.01f);
        models[j] = mat4_mul(mat4_translate(vec3_make(nx, ny, 0.0f)),
                             mat4_mul(mat4_rotate(angle, vec3_make(0.0f, 0.0f, 1.0f)),
                                      mat4_scale(vec3_make(s, s, s))));
        colors[j] = color;
        j++;
    }
    return j;
}

static void rings_draw(const frame_info* info) {
    if (!app_scratch) return;
    float aspect = info->height > 0.0f ? info->width / info->height : 1.7777778f;
    vec3 eye = vec3_make(0.0f, 0.0f, 1.0f);
    mat4 proj = mat4_perspective(rings_fov_degrees, aspect, rings_near, rings_far);
    mat4 view = mat4_look_at(eye, vec3_make(0.0f, 0.0f, 0.0f), vec3_make(0.0f, 1.0f, 0.0f));
    mat4 vp = mat4_mul(proj, view);

    mat4* bar_models = nullptr;
    vec4* bar_colors = nullptr;
    int n = shapes_stage_bars(color_from_argb(rings_bar_color), &bar_models, &bar_colors);
    if (n > 0) {
        shapes_draw(shape_kind_bar, &vp, n, bar_models, bar_colors, eye, rings_fov_radians,
                    2.0f / (float)n);
    }

    vec4 color = color_from_argb(part_rings_color(part_track_int(track_param)));
    mat4* models = (mat4*)app_scratch;
    vec4* colors = (vec4*)((uint8_t*)app_scratch + rings_color_offset);
    int j = part_rings_instances(app_time, color, models, colors);
    shapes_draw(shape_kind_ring, &vp, j, models, colors, eye, rings_fov_radians,
                rings_line_width);
}

bool part_rings(part_mode mode, void* arg) {
    switch (mode) {
        case part_mode_init:
            return true;
        case part_mode_draw: {
            const frame_info* info = (const frame_info*)arg;
            if (!info || info->shadow_pass) return true;
            rings_draw(info);
            return true;
        }
        case part_mode_clear_color: {
            float* clear = (float*)arg;
            if (!clear) return true;
            vec4 c = color_from_argb(rings_clear_color);
            clear[0] = c.x;
            clear[1] = c.y;
            clear[2] = c.z;
            clear[3] = c.w;
            return true;
        }
        default:
            return false;
    }
}

bool part_empty(part_mode mode, void* arg) {
    return mode == part_mode_init || mode == part_mode_draw;
}
