// frame_bench.cpp - times the demo's real frame loop at chosen timeline rows, in a hidden
// window with the substitute clock of the capture tool. Benchmark tooling, not part of the
// program.
//
// Every frame from row 0 is run in order at 1/60 s steps (physics and spawn timers see the
// steps of a real run at 60 fps; the soundtrack is decoded offline up to each frame's time).
// At each requested row the tool optionally writes the frame reached as a PNG, then times
// --frames frames twice, the clock still advancing by one step per frame:
//   1. whole frames: the frame callback, a glFinish and the buffer swap; wall time and the
//      main thread's CPU time (CLOCK_THREAD_CPUTIME_ID) per frame;
//   2. the same number of frames again, split at the frame loop's pass boundaries with a
//      glFinish before each one: update (frame start to the shadow pass), shadow pass,
//      scene pass (offscreen pass: background, scene, overlays) and post chain (blur,
//      composite). A glFinish at each boundary makes each segment carry its own GPU work.
// The boundaries and the draw count are taken by wrapping shadow_pass_begin,
// target_pass_begin, post_draw and gfx_draw at link time (-Wl,--wrap, see the CMake module),
// so the tool needs no hook in the program and times any revision of it alike.
//
// usage: frame_bench --row R [--row R2 ...] [--frames N] [--png DIR] [--size WxH]
// Rows are visited in ascending order in one run. One line per row on stdout, medians in ms.
#include <epoxy/gl.h>
#include <stb/stb_image_write.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "app/app.h"
#include "audio/audio.h"
#include "gfx/gfx.h"
#include "tools/tool_clock.h"

// The wrapped functions, declared as the program declares them (C++ linkage); the linker
// sends the program's calls to the __wrap_ versions below and __real_ to the originals.
void shadow_pass_begin();
void target_pass_begin(const float clear_color[4]);
void post_draw();

extern "C" {
void __real__Z17shadow_pass_beginv();
void __real__Z17target_pass_beginPKf(const float* clear_color);
void __real__Z9post_drawv();
void __real__Z8gfx_drawiii(int base_element, int num_elements, int num_instances);
}

namespace {

enum segment { seg_update, seg_shadow, seg_scene, seg_post, seg_count };
const char* const segment_names[seg_count] = {"update", "shadow", "scene", "post"};

struct bench_state {
    bool split;               // glFinish and a time mark at each pass boundary
    int current;              // segment that the frame is in
    double mark;              // wall time of the latest boundary, ms
    double seg_ms[seg_count];
    int draws[seg_count];     // gfx_draw calls per segment in the current frame
} bench;

double wall_ms() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec * 1e3 + (double)t.tv_nsec / 1e6;
}

double thread_cpu_ms() {
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return (double)t.tv_sec * 1e3 + (double)t.tv_nsec / 1e6;
}

// Closes the current segment at a pass boundary and opens the next one.
void boundary(int next) {
    if (bench.split) {
        glFinish();
        double now = wall_ms();
        bench.seg_ms[bench.current] += now - bench.mark;
        bench.mark = now;
    }
    bench.current = next;
}

void frame_begin() {
    bench.current = seg_update;
    for (int k = 0; k < seg_count; k++) {
        bench.seg_ms[k] = 0.0;
        bench.draws[k] = 0;
    }
    bench.mark = wall_ms();
}

double median(std::vector<double> v) {
    if (v.empty()) return 0.0;
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    return n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

int usage() {
    std::fprintf(stderr, "usage: frame_bench --row R [--row R2 ...] [--frames N] [--png DIR] [--size WxH]\n");
    return 2;
}

}  // namespace

extern "C" {
void __wrap__Z17shadow_pass_beginv() {
    boundary(seg_shadow);
    __real__Z17shadow_pass_beginv();
}

void __wrap__Z17target_pass_beginPKf(const float* clear_color) {
    boundary(seg_scene);
    __real__Z17target_pass_beginPKf(clear_color);
}

void __wrap__Z9post_drawv() {
    boundary(seg_post);
    __real__Z9post_drawv();
    // The post chain ends here; what follows (commit, swap) is timed with the whole frame.
    boundary(seg_post);
}

void __wrap__Z8gfx_drawiii(int base_element, int num_elements, int num_instances) {
    if (num_elements > 0 && num_instances > 0) bench.draws[bench.current]++;
    __real__Z8gfx_drawiii(base_element, num_elements, num_instances);
}
}

int main(int argc, char** argv) {
    std::vector<double> rows;
    int frames = 30;
    int width = 1280, height = 720;
    std::string png_dir;
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        const char* v = i + 1 < argc ? argv[i + 1] : nullptr;
        if (!v) return usage();
        if (a == "--row") {
            double r = std::atof(v);
            if (!(r >= 0.0)) return usage();
            rows.push_back(r);
        } else if (a == "--frames") {
            frames = std::atoi(v);
            if (frames < 1) return usage();
        } else if (a == "--png") {
            png_dir = v;
        } else if (a == "--size") {
            if (std::sscanf(v, "%dx%d", &width, &height) != 2 || width <= 0 || height <= 0)
                return usage();
        } else {
            return usage();
        }
        i++;
    }
    if (rows.empty()) return usage();
    std::sort(rows.begin(), rows.end());

    const double step = 1.0 / 60.0;
    sim_clock clock = {0, step};
    app_clock_override co;
    if (!tool_start_frame_loop(&clock, &co, width, height)) return 1;

    std::vector<unsigned char> pixels((size_t)width * height * 4);
    int status = 0;

    // One frame of the real loop (frame 0 is the black loading frame). The offline decoding
    // of the soundtrack stands in for the audio thread and is left out of the times.
    double frame_wall = 0.0, frame_cpu = 0.0;
    auto run_frame = [&](bool split, bool finish, unsigned char* capture) {
        app_window_poll();
        if (music_started) {
            music_render_to((uint64_t)std::llround(clock_music(&clock) * music_dec.sample_rate));
        }
        bench.split = split;
        double w0 = wall_ms(), c0 = thread_cpu_ms();
        frame_begin();
        app_frame();
        if (capture) gfx_read_window_pixels(0, 0, width, height, capture);
        app_window_swap();
        if (finish) glFinish();
        frame_wall = wall_ms() - w0;
        frame_cpu = thread_cpu_ms() - c0;
        clock.frame++;
    };

    for (double row : rows) {
        double target = row / rows_per_second;
        // Reach the row: the first frame whose clock is at or past it is the frame captured.
        while (clock_music(&clock) + 1e-9 < target) run_frame(false, false, nullptr);
        double reached_row = clock_music(&clock) * rows_per_second;
        bool want_png = !png_dir.empty();
        run_frame(false, true, want_png ? pixels.data() : nullptr);
        if (want_png) {
            char name[64];
            std::snprintf(name, sizeof name, "row-%04d.png", (int)row);
            std::string path = png_dir + "/" + name;
            if (!stbi_write_png(path.c_str(), width, height, 4, pixels.data(), width * 4)) {
                std::fprintf(stderr, "frame_bench: cannot write %s\n", path.c_str());
                status = 1;
            }
        }

        std::vector<double> whole, cpu, seg[seg_count], draws, seg_draws[seg_count];
        for (int f = 0; f < frames; f++) {
            run_frame(false, true, nullptr);
            whole.push_back(frame_wall);
            cpu.push_back(frame_cpu);
            int total = 0;
            for (int k = 0; k < seg_count; k++) {
                total += bench.draws[k];
                seg_draws[k].push_back(bench.draws[k]);
            }
            draws.push_back(total);
        }
        for (int f = 0; f < frames; f++) {
            run_frame(true, true, nullptr);
            for (int k = 0; k < seg_count; k++) seg[k].push_back(bench.seg_ms[k]);
        }
        std::printf("row %.1f (reached %.2f): frame %.2f ms (%.1f fps), main-thread CPU %.2f ms;",
                    row, reached_row, median(whole), 1000.0 / median(whole), median(cpu));
        for (int k = 0; k < seg_count; k++)
            std::printf(" %s %.2f", segment_names[k], median(seg[k]));
        std::printf(" ms; draws %.0f (shadow %.0f, scene %.0f, post %.0f); %d frames\n",
                    median(draws), median(seg_draws[seg_shadow]), median(seg_draws[seg_scene]),
                    median(seg_draws[seg_post]), frames);
        std::fflush(stdout);
    }
    app_cleanup();
    app_window_close();
    return status;
}
