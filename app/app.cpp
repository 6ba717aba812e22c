// app.cpp - the four callbacks and the order of everything that happens in a frame.
//
// Frame order: time step, fetch responses, spectrum, clock and row, part index, "fft" texture,
// updates, targets and post amounts, shadow pass and clear colour, offscreen pass, post chain
// and commit; on the first frame only, after the commit, everything heavy is loaded in one
// blocking step. All state here is written and read on the main thread only.
#include "app/app.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "app/app_asset.h"

float app_time = 0.0f;
float app_dt = 0.0f;
float app_row = 0.0f;
int app_part = 0;
bool app_loaded = false;
uint64_t app_last_ticks = 0;
void* app_scratch = nullptr;
model* env_models[6] = {};
model* ingredients_model = nullptr;
gfx_image fft_img = {0};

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
    return 0.0;
}

}  // namespace

const part_fn part_table[3] = {nullptr, nullptr, nullptr};

uint64_t app_round_to_common_refresh_rate(uint64_t ticks) {
    for (const refresh_row& r : refresh_table) {
        if (ticks > r.period_ns - r.tolerance_ns && ticks < r.period_ns + r.tolerance_ns) return r.period_ns;
    }
    return ticks;
}

int app_part_index(float value) {
    // NaN and values beyond int's range do not convert; they count like negatives.
    if (!(value > -1.0f) || value >= 2147483648.0f) return 0;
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
    gfx_desc gd = {};
    gd.image_pool_size = 256;
    gfx_setup(&gd);
}

void app_frame() {
    // 1. Time step, snapped to a common refresh period.
    double dt = (double)app_round_to_common_refresh_rate(frame_laptime()) / 1e9;
    app_dt = (float)dt;

    // 4. Clock and row: two readings, as the audio thread may move the clock in between.
    app_time = (float)frame_music_time();
    app_row = (float)(frame_music_time() * rows_per_second);

    gfx_pass_action action = {};
    gfx_begin_default_pass(&action, app_width(), app_height());
    gfx_end_pass();
    gfx_commit();

    if (!app_loaded) {
        app_scratch = std::calloc(1, app_scratch_size);
        app_loaded = true;
    }
}

void app_event(const app_event_record* event) {
    if (event->type == app_event_key_down && event->key_code == app_keycode_escape) app_request_quit();
}

void app_cleanup() { gfx_shutdown(); }
