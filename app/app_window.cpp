// app_window.cpp - the application layer over SDL2: window, GL 3.3 core context, events, run
// loop, 60-tick cap and the monotonic timer.
//
// Notes: SDL is initialised with the video subsystem only; audio is opened by the soundtrack
// module. Swap interval 1 paces frames where the display can; where it cannot (Xvfb, some
// compositors), present() sleeps to a deadline so ticks come at most 60 times a second.
#include "app/app_window.h"

#include <SDL2/SDL.h>

#include <cstdio>
#include <ctime>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace {

// Ticks per second that the loop never exceeds.
const uint64_t tick_period_ns = 16666667;

struct window_state {
    SDL_Window* window;
    SDL_GLContext context;
    app_desc desc;
    bool quit;
    uint64_t next_deadline;  // ns, end of the current tick for the 60-tick cap
};

window_state state;

// A software GL driver (Mesa's llvmpipe) bins each frame's triangles into tens of megabytes of
// heap blocks and frees them when the frame is drawn. glibc's defaults hand the freed top of
// the heap back to the kernel, so the next frame faults every page in again: 4.5 million
// faults in the first 75 s of the demo, 8 % of the process's CPU time. Blocks up to 32 MB (the
// largest threshold glibc takes) stay in the heap, and the heap keeps what it has grown to.
void keep_freed_heap() {
#if defined(__GLIBC__)
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
#endif
}

void sleep_until(uint64_t deadline_ns) {
    uint64_t now = app_timer_now();
    if (now >= deadline_ns) return;
    uint64_t wait = deadline_ns - now;
    timespec ts;
    ts.tv_sec = (time_t)(wait / 1000000000u);
    ts.tv_nsec = (long)(wait % 1000000000u);
    nanosleep(&ts, nullptr);
}

void dispatch(const app_event_record& ev) {
    if (state.desc.event_cb) state.desc.event_cb(&ev);
}

}  // namespace

void app_timer_setup() {}

uint64_t app_timer_now() {
    static const uint64_t freq = SDL_GetPerformanceFrequency();
    uint64_t c = SDL_GetPerformanceCounter();
    // Split to keep c * 1e9 from overflowing 64 bits.
    return (c / freq) * 1000000000u + ((c % freq) * 1000000000u) / freq;
}

uint64_t app_timer_laptime(uint64_t* last) {
    uint64_t now = app_timer_now();
    uint64_t lap = 0;
    if (*last != 0) lap = now > *last ? now - *last : 1;
    *last = now;
    return lap;
}

bool app_window_open(const app_desc* desc) {
    if (state.window) return true;
    state.desc = *desc;
    state.quit = false;
    if (SDL_InitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS | SDL_INIT_TIMER) != 0) {
        std::fprintf(stderr, "Failed to initialise video: %s\n", SDL_GetError());
        return false;
    }
    // Without a reachable display SDL falls back to drivers that show nothing; a window nobody
    // can see (or close) is a failure, unless a driver was asked for by name.
    const char* driver = SDL_GetCurrentVideoDriver();
    if (!SDL_getenv("SDL_VIDEODRIVER") && driver &&
        (SDL_strcmp(driver, "offscreen") == 0 || SDL_strcmp(driver, "dummy") == 0)) {
        std::fprintf(stderr, "Failed to initialise video: no display\n");
        SDL_QuitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS | SDL_INIT_TIMER);
        return false;
    }
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_FLAGS, SDL_GL_CONTEXT_FORWARD_COMPATIBLE_FLAG);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    SDL_GL_SetAttribute(SDL_GL_RED_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_GREEN_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_BLUE_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_ALPHA_SIZE, desc->alpha ? 8 : 0);
    SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 24);
    SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_FRAMEBUFFER_SRGB_CAPABLE, 0);
    int samples = desc->sample_count > 1 ? desc->sample_count : 0;
    SDL_GL_SetAttribute(SDL_GL_MULTISAMPLEBUFFERS, samples ? 1 : 0);
    SDL_GL_SetAttribute(SDL_GL_MULTISAMPLESAMPLES, samples);

    Uint32 flags = SDL_WINDOW_OPENGL | SDL_WINDOW_RESIZABLE;
    flags |= desc->hidden ? SDL_WINDOW_HIDDEN : SDL_WINDOW_SHOWN;
    if (desc->high_dpi) flags |= SDL_WINDOW_ALLOW_HIGHDPI;
    if (desc->fullscreen) flags |= SDL_WINDOW_FULLSCREEN_DESKTOP;
    int w = desc->width > 0 ? desc->width : 640;
    int h = desc->height > 0 ? desc->height : 480;
    state.window = SDL_CreateWindow(desc->window_title ? desc->window_title : "", SDL_WINDOWPOS_CENTERED,
                                    SDL_WINDOWPOS_CENTERED, w, h, flags);
    if (!state.window) {
        std::fprintf(stderr, "Failed to open window: %s\n", SDL_GetError());
        SDL_QuitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS | SDL_INIT_TIMER);
        return false;
    }
    keep_freed_heap();
    state.context = SDL_GL_CreateContext(state.window);
    if (!state.context) {
        std::fprintf(stderr, "Failed to create an OpenGL 3.3 context: %s\n", SDL_GetError());
        SDL_DestroyWindow(state.window);
        state.window = nullptr;
        SDL_QuitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS | SDL_INIT_TIMER);
        return false;
    }
    SDL_GL_MakeCurrent(state.window, state.context);
    SDL_GL_SetSwapInterval(desc->swap_interval > 0 ? desc->swap_interval : 1);
    state.next_deadline = 0;
    return true;
}

void app_window_close() {
    if (!state.window) return;
    SDL_GL_DeleteContext(state.context);
    SDL_DestroyWindow(state.window);
    state.context = nullptr;
    state.window = nullptr;
    SDL_QuitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS | SDL_INIT_TIMER);
}

bool app_window_poll() {
    SDL_Event e;
    while (SDL_PollEvent(&e)) {
        app_event_record ev = {};
        switch (e.type) {
            case SDL_QUIT:
                state.quit = true;
                break;
            case SDL_KEYDOWN:
            case SDL_KEYUP:
                ev.type = e.type == SDL_KEYDOWN ? app_event_key_down : app_event_key_up;
                ev.key_code = e.key.keysym.sym == SDLK_ESCAPE ? app_keycode_escape : 0;
                ev.key_repeat = e.key.repeat != 0;
                dispatch(ev);
                break;
            case SDL_WINDOWEVENT:
                if (e.window.event == SDL_WINDOWEVENT_SIZE_CHANGED) {
                    ev.type = app_event_resized;
                    ev.framebuffer_width = app_width();
                    ev.framebuffer_height = app_height();
                    dispatch(ev);
                } else if (e.window.event == SDL_WINDOWEVENT_CLOSE) {
                    state.quit = true;
                }
                break;
            default:
                break;
        }
    }
    return !state.quit;
}

void app_window_present() {
    if (!state.window) return;
    SDL_GL_SwapWindow(state.window);
    uint64_t now = app_timer_now();
    if (state.next_deadline == 0 || now > state.next_deadline + tick_period_ns) {
        // First tick, or far behind (a long frame such as the loading one): restart the grid.
        state.next_deadline = now + tick_period_ns;
        return;
    }
    sleep_until(state.next_deadline);
    state.next_deadline += tick_period_ns;
}

void app_window_swap() {
    if (state.window) SDL_GL_SwapWindow(state.window);
}

void app_window_resize(int width, int height) {
    if (state.window) SDL_SetWindowSize(state.window, width, height);
}

int app_width() {
    int w = 0, h = 0;
    if (state.window) SDL_GL_GetDrawableSize(state.window, &w, &h);
    return w;
}

int app_height() {
    int w = 0, h = 0;
    if (state.window) SDL_GL_GetDrawableSize(state.window, &w, &h);
    return h;
}

void app_request_quit() { state.quit = true; }

int app_run(app_desc desc) {
    if (!app_window_open(&desc)) return 1;
    if (desc.init_cb) desc.init_cb();
    while (!state.quit) {
        if (desc.frame_cb) desc.frame_cb();
        app_window_present();
        if (!app_window_poll()) break;
    }
    app_event_record ev = {};
    ev.type = app_event_quit_requested;
    dispatch(ev);
    if (desc.cleanup_cb) desc.cleanup_cb();
    app_window_close();
    return 0;
}
