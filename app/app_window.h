// app_window.h - the application layer over SDL2: one window with an OpenGL 3.3 core context,
// its events, the run loop and the monotonic timer.
//
// Thread rule: main thread only.
#pragma once

#include <cstdint>

enum app_event_type {
    app_event_none,
    app_event_key_down,  // auto-repeats included
    app_event_key_up,
    app_event_resized,
    app_event_quit_requested,
};

enum { app_keycode_escape = 256 };

struct app_event_record {
    app_event_type type;
    int key_code;  // app_keycode_* for known keys, 0 otherwise
    bool key_repeat;
    int framebuffer_width;
    int framebuffer_height;
};

struct app_desc {
    void (*init_cb)();
    void (*frame_cb)();
    void (*cleanup_cb)();
    void (*event_cb)(const app_event_record* event);
    int width;
    int height;
    int sample_count;
    int swap_interval;  // 0 = the default of 1
    bool high_dpi;
    bool fullscreen;
    bool alpha;
    const char* window_title;
    bool hidden;  // test and tool support: the window is created hidden
};

// Opens the window, runs the loop until the window closes or quit is requested, calls the
// cleanup callback and closes the window. Returns the process exit status (0; 1 when no
// window or GL context could be made, with one line on standard error: standard output
// carries only the program's own failure lines).
int app_run(app_desc desc);

// Window and context without the loop (GPU tests and tools). Returns false, with one line on
// standard error, when it cannot be made.
bool app_window_open(const app_desc* desc);
void app_window_close();
// Pumps pending events into desc.event_cb; returns false once the window should close.
bool app_window_poll();
// Presents the back buffer; where the display does not pace frames, waits so that ticks
// come at most 60 times a second.
void app_window_present();
// Presents the back buffer without the 60-tick wait (tools that run faster than real time).
void app_window_swap();
void app_window_resize(int width, int height);  // test support

int app_width();   // framebuffer size in pixels
int app_height();
void app_request_quit();

// Monotonic clock in nanoseconds.
void app_timer_setup();
uint64_t app_timer_now();
// Nanoseconds since *last (0 on the first call, when *last is 0); stores now in *last.
uint64_t app_timer_laptime(uint64_t* last);
