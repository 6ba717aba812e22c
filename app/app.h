// app.h - the program's entry, its four callbacks, the frame order and the frame state that
// effects and scenes read.
//
// app_run (app_window.cpp) is the application layer: it opens the window described by
// app_description, calls init once on the first tick, then frame once per tick, event for
// every input event and cleanup once at the end.
#pragma once

#include <cstdint>

#include "app/app_window.h"
#include "gfx/gfx.h"

struct model;

// The record a part function or effect layer receives in draw mode.
struct frame_info {
    double time;       // seconds: app_time widened
    double dt;         // seconds: the frame's step before narrowing into app_dt
    float width;       // window framebuffer size in pixels (not the letterboxed target's)
    float height;
    bool shadow_pass;  // true while the shadow-map pass is open (casters only)
};

enum part_mode {
    part_mode_init = 0,         // arg: null
    part_mode_update = 2,       // arg: null; before any pass is open
    part_mode_draw = 3,         // arg: frame_info*
    part_mode_clear_color = 4,  // arg: float[4], zeroed by the caller
    part_mode_relaunch = 5,     // arg: null; never sent by the frame loop
};

// Returns whether the mode was handled; the frame loop never reads it.
typedef bool (*part_fn)(part_mode mode, void* arg);

// empty, rings, food; indexed by app_part mod 3.
extern const part_fn part_table[3];

// Frame state, written by the frame loop on the main thread only.
extern float app_time;   // seconds: playback clock narrowed; 0 until the soundtrack starts
extern float app_dt;     // seconds: the frame's step; 0 on the first frame
extern float app_row;    // timeline row: playback time x rows_per_second
extern int app_part;     // value of track "part" truncated, 0 or more
extern bool app_loaded;  // first-frame loading done
extern uint64_t app_last_ticks;  // timer at the previous frame (ns)
extern void* app_scratch;        // 2 MiB zeroed staging memory, from the first-frame loading
extern model* env_models[6];     // models of assets 0..5
extern model* ingredients_model; // model of asset 22
extern gfx_image fft_img;         // the "fft" texture, invalid until the second frame

static const double rows_per_second = 20.0 / 3.0;
static const uint32_t app_scratch_size = 2097152;

app_desc app_description();
void app_init();
void app_frame();
void app_event(const app_event_record* event);
void app_cleanup();

// Replaces lap time by a value in nanoseconds (the eight-row refresh table; other laps
// unchanged).
uint64_t app_round_to_common_refresh_rate(uint64_t ticks);
// Track "part" value to part index: truncation toward zero; negative, NaN or out of range -> 0.
int app_part_index(double value);

// Test and tool support: a substitute clock. When set, the frame loop takes its timer ticks
// and its playback time from these functions instead of the monotonic clock and the
// soundtrack. Pass null to go back to the real clocks.
struct app_clock_override {
    uint64_t (*ticks_ns)(void* user);
    double (*music_time)(void* user);
    void* user;
};
void app_set_clock_override(const app_clock_override* clock);
