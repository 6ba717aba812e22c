// tool_clock.h - the substitute clock of the review tools: time 0 at the first frame, then a
// fixed step per frame, handed to the frame loop through app_clock_override (app/app.h); and
// the start of such a run in a hidden window.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "app/app.h"
#include "audio/audio.h"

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

// Starts the program's frame loop under *clock in a hidden window of width x height: no audio
// device (the soundtrack is decoded offline, as the frames ask for it), the substitute clock
// installed, the init callback run. *clock and *override must outlive the run. False, with
// the window layer's one line, when no window could be made.
inline bool tool_start_frame_loop(sim_clock* clock, app_clock_override* override, int width, int height) {
    // Review runs make no sound and must not depend on an audio device.
    setenv("SDL_AUDIODRIVER", "dummy", 0);
    music_set_offline(true);
    *override = {clock_ticks, clock_music, clock};
    app_set_clock_override(override);
    app_desc desc = app_description();
    desc.hidden = true;
    desc.width = width;
    desc.height = height;
    if (!app_window_open(&desc)) return false;
    desc.init_cb();
    return true;
}
