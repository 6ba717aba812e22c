// app.cpp - the four callbacks and the order of everything that happens in a frame.
//
// Frame order: time step, fetch responses, spectrum, clock and row, part index, "fft" texture,
// updates, targets and post amounts, shadow pass and clear colour, offscreen pass, post chain
// and commit; on the first frame only, after the commit, everything heavy is loaded in one
// blocking step. All state here is written and read on the main thread only.
#include "app/app.h"

#include <cstdlib>

#include "core/core_asset.h"
#include "core/core_track.h"
#include "audio/audio.h"
#include "effects/effects.h"
#include "gfx/gfx_fetch.h"
#include "render/render_model.h"
#include "render/render_post.h"
#include "render/render_target.h"
#include "scenes/scenes.h"

uint64_t app_last_ticks = 0;

namespace {

struct refresh_row {
    uint64_t period_ns;
    uint64_t tolerance_ns;
};

// Common display refresh periods (60, 72, 75, 85, 90, 120, 144, 240 Hz), tried in this order.
// There is deliberately no 100 Hz row.
const refresh_row refresh_table[8] = {
    {16666667, 1000000}, {13888889, 250000}, {13333333, 250000}, {11764706, 250000},
    {11111111, 250000},  {8333333, 500000},  {6944445, 500000},  {4166667, 1000000},
};

const app_clock_override* clock_override = nullptr;

uint64_t frame_laptime() {
    if (!clock_override) return app_timer_laptime(&app_last_ticks);
    uint64_t now = clock_override->ticks_ns(clock_override->user);
    uint64_t lap = app_last_ticks != 0 ? now - app_last_ticks : 0;
    app_last_ticks = now;
    return lap;
}

double frame_music_time() {
    if (clock_override) return clock_override->music_time(clock_override->user);
    return music_time();
}

double track_value(int index) { return sync_get_val(tracks[index], (double)app_row); }

}  // namespace

const part_fn part_table[3] = {part_empty, part_rings, part_food};

uint64_t app_round_to_common_refresh_rate(uint64_t ticks) {
    for (const refresh_row& r : refresh_table) {
        if (ticks > r.period_ns - r.tolerance_ns && ticks < r.period_ns + r.tolerance_ns) return r.period_ns;
    }
    return ticks;
}

int app_part_index(double value) {
    // NaN and values beyond int's range do not convert; they count like negatives.
    if (!(value > -1.0) || value >= 2147483648.0) return 0;
    int v = (int)value;
    return v < 0 ? 0 : v;
}

void app_set_clock_override(const app_clock_override* clock) { clock_override = clock; }

app_desc app_description() {
    app_desc d = {};
    d.init_cb = app_init;
    d.frame_cb = app_frame;
    d.cleanup_cb = app_cleanup;
    d.event_cb = app_event;
    d.width = 1280;
    d.height = 720;
    d.sample_count = 1;
    d.swap_interval = 0;  // the layer's default of 1
    d.high_dpi = false;
    d.fullscreen = false;
    d.alpha = false;
    d.window_title = "zelko zelko zelko";
    return d;
}

void app_init() {
    app_loaded = false;
    app_timer_setup();
    fetch_desc fd = {};
    fd.max_requests = 64;
    fd.num_channels = 1;
    fd.num_lanes = 4;
    fetch_setup(&fd);
    gfx_desc gd = {};
    gd.image_pool_size = 256;
    gfx_setup(&gd);
    target_resize(app_width(), app_height());
    quad_init();
    background_effect(part_mode_init, nullptr);
    overlay_effect(part_mode_init, nullptr);
    track_setup();
}

void app_frame() {
    // 1. Time step, snapped to a common refresh period; 0 on the first frame.
    double dt = (double)app_round_to_common_refresh_rate(frame_laptime()) / 1e9;
    app_dt = (float)dt;

    // 2. Finished file requests are delivered here, on the main thread.
    fetch_dowork();

    // 3. Spectrum of the latest samples.
    spectrum_update();

    // 4. Clock and row: two readings, as the audio thread may move the clock in between.
    app_time = (float)frame_music_time();
    app_row = (float)(frame_music_time() * rows_per_second);

    // 5. Part index.
    app_part = app_part_index(track_value(track_part));

    // 6. Spectrum texture: made once, on the second frame; refilled every frame after.
    if (fft_count != 0) {
        if (gfx_query_image_state(fft_img) != GFX_RESOURCESTATE_VALID) {
            gfx_image_desc d = {};
            d.width = fft_count;
            d.height = 1;
            d.usage = GFX_USAGE_STREAM;
            d.pixel_format = GFX_PIXELFORMAT_R32F;
            d.label = "fft";
            gfx_destroy_image(fft_img);  // a failed earlier attempt must not hold a pool slot
            fft_img = gfx_make_image(&d);
        }
        if (fft_values) gfx_update_image(fft_img, fft_values, (size_t)fft_count * 4);
    }

    // 7. The current part.
    part_fn part = part_table[app_part % 3];

    // 8. Updates.
    background_effect(part_mode_update, nullptr);
    if (app_loaded) part(part_mode_update, nullptr);
    overlay_effect(part_mode_update, nullptr);

    // 9. Targets follow the window; post amounts from the timeline.
    int width = app_width(), height = app_height();
    target_resize(width, height);
    post_set_glow((float)track_value(track_post_glow));
    post_set_vignette((float)track_value(track_post_vignette), 1.0f);

    // 10. Shadow casters, then the part's clear colour.
    float clear[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    frame_info info = {};
    info.time = (double)app_time;
    info.dt = dt;
    info.width = (float)width;
    info.height = (float)height;
    if (app_loaded) {
        shadow_pass_begin();
        info.shadow_pass = true;
        part(part_mode_draw, &info);
        shadow_pass_end();
        part(part_mode_clear_color, clear);
    }

    // 11-12. The offscreen pass: background, part, overlays.
    target_pass_begin(clear);
    info.shadow_pass = false;
    if (app_loaded) {
        background_effect(part_mode_draw, &info);
        part(part_mode_draw, &info);
        overlay_effect(part_mode_draw, &info);
    } else {
        post_set_glow(0.0f);
        post_set_vignette(0.0f, 0.0f);
    }

    // 13. Blur, composite into the window, end of frame.
    post_draw();
    gfx_commit();

    // 14. First frame only, after its black picture is committed: everything heavy.
    if (!app_loaded) {
        part_rings(part_mode_init, nullptr);
        part_food(part_mode_init, nullptr);  // physics world and render scene
        app_scratch = std::calloc(1, app_scratch_size);
        asset_get(asset_ingredients, model_asset_loaded, &ingredients_model);
        for (asset_id k = 0; k < 6; k++) asset_get(k, model_asset_loaded, &env_models[k]);
        fft_count = 512;
        fft_bytes = (uint8_t*)std::calloc(512, 1);
        music_start();
        app_loaded = true;
    }
}

void app_event(const app_event_record* event) {
    if (event->type == app_event_key_down && event->key_code == app_keycode_escape) app_request_quit();
}

void app_cleanup() {
    sync_destroy_device(track_device);
    fetch_shutdown();
    gfx_shutdown();
}
