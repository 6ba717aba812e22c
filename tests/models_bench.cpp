// models_bench.cpp - the first-frame load of the seven embedded models through the program's
// loader, as the frame loop does it (ingredients first, then assets 0 to 5): glTF parse, PNG and
// JPEG decoding, mip chains, texture and buffer uploads, hull and triangle-mesh builds. Also
// each model alone.
//
// Models are never freed (the program keeps them for its whole run), so every iteration adds
// its textures to the graphics pools: iterations are fixed and few, and the image pool is made
// large enough for them. The hull lines the loader prints are sent to /dev/null while it runs.
//
// Needs a display (GL context): DISPLAY=:N ./models_bench
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

#include "core/core_asset.h"
#include "app/app_window.h"
#include "gfx/gfx.h"
#include "render/render_model.h"
#include "render/render_target.h"

namespace {

const int iterations = 3;

bool ready() {
    static int state = 0;  // 0 not tried, 1 ready, -1 failed
    if (state) return state > 0;
    state = -1;
    app_desc d = {};
    d.width = 320;
    d.height = 180;
    d.window_title = "models bench";
    if (!app_window_open(&d)) return false;
    gfx_desc g = {};
    g.image_pool_size = 4096;
    g.buffer_pool_size = 1024;
    gfx_setup(&g);
    target_resize(320, 180);
    state = 1;
    return true;
}

// Standard output to /dev/null while the loader prints its hull lines.
struct quiet_stdout {
    int saved;
    quiet_stdout() {
        std::fflush(stdout);
        saved = dup(1);
        int null_fd = open("/dev/null", O_WRONLY);
        if (null_fd >= 0) {
            dup2(null_fd, 1);
            close(null_fd);
        }
    }
    ~quiet_stdout() {
        std::fflush(stdout);
        if (saved >= 0) {
            dup2(saved, 1);
            close(saved);
        }
    }
};

void load(asset_id id) {
    model* m = nullptr;
    asset_get(id, model_asset_loaded, &m);
    benchmark::DoNotOptimize(m);
}

void BM_first_frame_load(benchmark::State& state) {
    if (!ready()) {
        state.SkipWithError("no window: is DISPLAY set?");
        return;
    }
    quiet_stdout quiet;
    for (auto _ : state) {
        load(asset_ingredients);
        for (asset_id k = 0; k < 6; k++) load(k);
    }
}

void BM_model_load(benchmark::State& state) {
    if (!ready()) {
        state.SkipWithError("no window: is DISPLAY set?");
        return;
    }
    quiet_stdout quiet;
    for (auto _ : state) load((asset_id)state.range(0));
}

}  // namespace

BENCHMARK(BM_first_frame_load)->Unit(benchmark::kMillisecond)->Iterations(iterations);
BENCHMARK(BM_model_load)
    ->ArgName("asset")
    ->Arg(22)
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Arg(3)
    ->Arg(4)
    ->Arg(5)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(iterations);

BENCHMARK_MAIN();
