// food_measure.cpp - measures the food scene in the real frame loop (hidden window, substitute
// clock from time 0 at a fixed step, as tools/capture.cpp drives it). Test tooling, not part of
// the program.
//
// At each row given with --profile, it times a few extra rounds of the scene's pieces on the
// live state: the whole frame (with the GL work finished by a pixel read), food_update, the
// physics step alone, the item transform copy, and the walk and sort of both passes; it counts
// the heap allocations (malloc and operator new) of each food_update and of the physics step
// inside it. The extra rounds step the world too, so the run after a profiled row differs a
// little from a plain one.
//
// At each row given with --count (and at the last frame of every environment), it prints how
// many items the scene holds and how many are lost: below the given height, or outside the
// camera's view volume.
//
// usage: food_measure [--step S] [--profile ROW ...] [--count ROW ...] [--lost-below Y]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "app/app.h"
#include "core/core_track.h"
#include "effects/effects.h"
#include "gfx/gfx.h"
#include "scenes/scenes.h"

// Counting allocation: every malloc, calloc and realloc of the process while counting is on
// (libstdc++'s operator new and Bullet's aligned allocator both end in malloc).
extern "C" void* __libc_malloc(size_t);
extern "C" void* __libc_calloc(size_t, size_t);
extern "C" void* __libc_realloc(void*, size_t);
static bool counting = false;
static uint64_t counted = 0;
extern "C" void* malloc(size_t n) {
    if (counting) counted++;
    return __libc_malloc(n);
}
extern "C" void* calloc(size_t a, size_t b) {
    if (counting) counted++;
    return __libc_calloc(a, b);
}
extern "C" void* realloc(void* p, size_t n) {
    if (counting) counted++;
    return __libc_realloc(p, n);
}

namespace {

struct sim_clock {
    uint64_t frame;
    double step;
};
sim_clock clk = {0, 1.0 / 60.0};

uint64_t clock_ticks(void*) { return (uint64_t)((double)(clk.frame + 1) * clk.step * 1e9); }
double clock_music(void*) { return (double)clk.frame * clk.step; }

double now_ms() {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void finish_gl() {
    uint8_t p[4];
    gfx_read_window_pixels(0, 0, 1, 1, p);
}

const int rounds = 5;

void profile(int row) {
    food_scene_state& st = food_state;
    scene_render_context* ctx = new scene_render_context;
    double t_frame = 0, t_update = 0, t_step = 0, t_copy = 0, t_walk = 0;
    uint64_t alloc_update = 0, alloc_step = 0;
    int sub = food_sub_steps(st.item_count);
    float dt = (float)(part_track_value(track_sim_speed) * (double)app_dt);
    for (int r = 0; r < rounds; r++) {
        double t0 = now_ms();
        app_frame();
        finish_gl();
        double t1 = now_ms();
        counted = 0;
        counting = true;
        food_update();
        counting = false;
        alloc_update += counted;
        double t2 = now_ms();
        counted = 0;
        counting = true;
        physics_step(st.world, dt, sub);
        counting = false;
        alloc_step += counted;
        double t3 = now_ms();
        food_copy_transforms();
        double t4 = now_ms();
        scene_collect_draws(st.scene, false, ctx);
        scene_collect_draws(st.scene, true, ctx);
        double t5 = now_ms();
        t_frame += t1 - t0;
        t_update += t2 - t1;
        t_step += t3 - t2;
        t_copy += t4 - t3;
        t_walk += t5 - t4;
        app_window_swap();
    }
    double n = rounds;
    // The frame holds one update (step, copy and the rest) and one walk of each pass; what is
    // left is the drawing: background, overlays, post chain and the GL work of both passes.
    double gl = t_frame / n - t_update / n - t_walk / n;
    std::printf("row %d env %d items %d sub-steps %d | frame %.1f ms: update %.1f (step %.1f, copy %.2f), "
                "walk+sort %.2f, draw+GL %.1f | allocations per update %.1f (in the step %.1f)\n",
                row, st.env, st.item_count, sub, t_frame / n, t_update / n, t_step / n, t_copy / n, t_walk / n, gl,
                alloc_update / n, alloc_step / n);
    delete ctx;
}

// Items below y_min, and items whose position lies outside the camera's view volume.
void count(int row, float y_min) {
    food_scene_state& st = food_state;
    if (st.camera_node == 0) return;
    scene_camera& cam = st.scene->cameras[scene_handle_slot(node_camera(st.scene, st.camera_node))];
    mat4 vp = mat4_mul(cam.proj, cam.view);
    int below = 0, outside = 0;
    for (int i = 0; i < st.item_count; i++) {
        vec3 p = node_position(st.scene, st.items[i]);
        if (p.y < y_min) below++;
        vec4 c = mat4_mul_vec4(vp, vec4_make(p.x, p.y, p.z, 1.0f));
        if (!(c.w > 0 && c.x >= -c.w && c.x <= c.w && c.y >= -c.w && c.y <= c.w && c.z <= c.w)) outside++;
    }
    std::printf("row %.1f env %d param %.3f items %d below %.0f: %d, outside the view: %d\n", app_row, st.env,
                part_track_value(track_param), st.item_count, y_min, below, outside);
    (void)row;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<int> profile_rows, count_rows;
    float lost_below = -60.0f;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--step")) clk.step = std::atof(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--profile")) profile_rows.push_back(std::atoi(argv[i + 1]));
        else if (!std::strcmp(argv[i], "--count")) count_rows.push_back(std::atoi(argv[i + 1]));
        else if (!std::strcmp(argv[i], "--lost-below")) lost_below = (float)std::atof(argv[i + 1]);
        else return 2;
    }
    int last = 0;
    for (int r : profile_rows) last = r > last ? r : last;
    for (int r : count_rows) last = r > last ? r : last;
    setenv("SDL_AUDIODRIVER", "dummy", 0);
    app_clock_override co = {clock_ticks, clock_music, nullptr};
    app_set_clock_override(&co);
    app_desc desc = app_description();
    desc.hidden = true;
    if (!app_window_open(&desc)) return 1;
    app_init();
    size_t next_profile = 0, next_count = 0;
    while (clock_music(nullptr) * rows_per_second <= last + 1) {
        app_window_poll();
        app_frame();
        double row = clock_music(nullptr) * rows_per_second;
        // The last frame of an environment: the next frame's "param" names another one.
        double next_param = sync_get_val(tracks[track_param], (clock_music(nullptr) + clk.step) * rows_per_second);
        int next_env = (int)next_param;
        if (app_part % 3 == 2 && food_state.camera_node != 0 && next_env != food_state.env && next_env != -1)
            count((int)row, lost_below);
        while (next_count < count_rows.size() && row >= count_rows[next_count]) {
            count(count_rows[next_count], lost_below);
            next_count++;
        }
        while (next_profile < profile_rows.size() && row >= profile_rows[next_profile]) {
            profile(profile_rows[next_profile]);
            next_profile++;
        }
        app_window_swap();
        clk.frame++;
        std::fflush(stdout);
    }
    app_cleanup();
    app_window_close();
    return 0;
}
