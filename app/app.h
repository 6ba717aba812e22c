// app.h - the program's entry, its four callbacks and the frame order. The frame state they
// write, and the part protocol, are in core/core_frame.h.
//
// app_run (app_window.cpp) is the application layer: it opens the window described by
// app_description, calls init once on the first tick, then frame once per tick, event for
// every input event and cleanup once at the end.
#pragma once

#include <cstdint>

#include "app/app_window.h"
#include "core/core_frame.h"

// empty, rings, food; indexed by app_part mod 3.
extern const part_fn part_table[3];

extern uint64_t app_last_ticks;  // timer at the previous frame (ns); main thread only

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
