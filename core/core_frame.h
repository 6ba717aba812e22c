// core_frame.h - the frame state and the part protocol that effects and scenes read.
//
// The frame loop (app/app.cpp) writes the state below once per frame, on the main thread only,
// before any part function runs; everything else only reads it. Part functions, the background
// layer and the overlays all follow the part_mode protocol.
#pragma once

#include <cstdint>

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

// Frame state, written by the frame loop on the main thread only.
extern float app_time;   // seconds: playback clock narrowed; 0 until the soundtrack starts
extern float app_dt;     // seconds: the frame's step; 0 on the first frame
extern float app_row;    // timeline row: playback time x rows_per_second
extern int app_part;     // value of track "part" truncated, 0 or more
extern bool app_loaded;  // first-frame loading done
extern void* app_scratch;  // 2 MiB zeroed staging memory, from the first-frame loading

static const double rows_per_second = 20.0 / 3.0;
static const uint32_t app_scratch_size = 2097152;
