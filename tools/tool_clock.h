// tool_clock.h - the substitute clock of the review tools: time 0 at the first frame, then a
// fixed step per frame, handed to the frame loop through app_clock_override (app/app.h).
#pragma once

#include <cmath>
#include <cstdint>

struct sim_clock {
    uint64_t frame;  // frames run so far
    double step;     // seconds
};

// Timer ticks are offset by one step so that the first reading is not 0 (0 means "no
// previous frame" to the lap timer).
inline uint64_t clock_ticks(void* user) {
    sim_clock* c = (sim_clock*)user;
    return (uint64_t)std::llround((double)(c->frame + 1) * c->step * 1e9);
}

// Playback time in seconds: the frames run so far times the step.
inline double clock_music(void* user) {
    sim_clock* c = (sim_clock*)user;
    return (double)c->frame * c->step;
}
