// capture.cpp - runs the demo's frame loop in a hidden window with a substitute clock and
// writes PNG pictures of chosen frames. Test and review tooling, not part of the program.
//
// The clock starts at time 0 and advances by a fixed step per frame (1/60 s unless --step is
// given); every frame up to the last one asked for is run in order, so physics and spawn timers
// see the same steps as in a real run at that rate. No audio device is opened: before each
// frame the soundtrack is decoded up to the frame's time through the playback's own callback,
// so the history, the spectrum and everything that follows the music are those a viewer sees
// at that time, however slowly the frames are drawn.
//
// usage: capture --out DIR [--step SECONDS] [--rows A:B:S] [--row R ...] [--time T ...]
//                [--size WxH]
//   --rows A:B:S  rows A, A+S, ... up to B;  --row R  one row;  --time T  one time in seconds.
// Files are named row-RRRR.png or time-T.TTT.png. Prints one line per written file on stderr.
// SIGINT or SIGTERM ends the run before the next frame (exit status 1).
#include <stb/stb_image_write.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app/app.h"
#include "audio/audio.h"
#include "gfx/gfx.h"
#include "tools/tool_clock.h"

namespace {

struct request {
    double time;       // seconds
    std::string name;  // file name without folder
};

bool parse_size(const char* s, int* w, int* h) { return std::sscanf(s, "%dx%d", w, h) == 2 && *w > 0 && *h > 0; }

int usage() {
    std::fprintf(stderr, "usage: capture --out DIR [--step S] [--rows A:B:S] [--row R] [--time T] [--size WxH]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::string out;
    double step = 1.0 / 60.0;
    int width = 1280, height = 720;
    std::vector<request> requests;
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        const char* v = i + 1 < argc ? argv[i + 1] : nullptr;
        if (!v) return usage();
        char name[64];
        if (a == "--out") {
            out = v;
        } else if (a == "--step") {
            step = std::atof(v);
            if (!(step > 0.0)) return usage();
        } else if (a == "--size") {
            if (!parse_size(v, &width, &height)) return usage();
        } else if (a == "--row") {
            double r = std::atof(v);
            std::snprintf(name, sizeof name, "row-%04d.png", (int)r);
            requests.push_back({r / rows_per_second, name});
        } else if (a == "--time") {
            double t = std::atof(v);
            std::snprintf(name, sizeof name, "time-%07.3f.png", t);
            requests.push_back({t, name});
        } else if (a == "--rows") {
            int r0 = 0, r1 = 0, rs = 1;
            if (std::sscanf(v, "%d:%d:%d", &r0, &r1, &rs) != 3 || rs <= 0 || r1 < r0) return usage();
            for (int r = r0; r <= r1; r += rs) {
                std::snprintf(name, sizeof name, "row-%04d.png", r);
                requests.push_back({r / rows_per_second, name});
            }
        } else {
            return usage();
        }
        i++;
    }
    if (out.empty() || requests.empty()) return usage();
    std::sort(requests.begin(), requests.end(), [](const request& a, const request& b) { return a.time < b.time; });

    sim_clock clock = {0, step};
    app_clock_override co;
    if (!tool_start_frame_loop(&clock, &co, width, height)) return 1;

    std::vector<unsigned char> pixels((size_t)width * height * 4);
    size_t next = 0;
    int status = 0;
    while (next < requests.size()) {
        // SDL turns SIGINT and SIGTERM into a quit event: stop before the next frame.
        if (!app_window_poll()) {
            std::fprintf(stderr, "capture: interrupted, %zu of %zu pictures written\n", next,
                         requests.size());
            status = 1;
            break;
        }
        if (music_started) {
            music_render_to((uint64_t)std::llround(clock_music(&clock) * music_dec.sample_rate));
        }
        // The frame whose clock first reaches the requested time is the one captured
        // (frame 0 is the black loading frame).
        app_frame();
        double now = clock_music(&clock);
        while (next < requests.size() && requests[next].time <= now + 1e-9) {
            gfx_read_window_pixels(0, 0, width, height, pixels.data());
            std::string path = out + "/" + requests[next].name;
            if (!stbi_write_png(path.c_str(), width, height, 4, pixels.data(), width * 4)) {
                std::fprintf(stderr, "capture: cannot write %s\n", path.c_str());
                status = 1;
            } else {
                std::fprintf(stderr, "capture: %s (t = %.3f s, row %.2f)\n", path.c_str(), now, now * rows_per_second);
            }
            next++;
        }
        app_window_swap();
        clock.frame++;
    }
    app_cleanup();
    app_window_close();
    return status;
}
