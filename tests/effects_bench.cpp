// effects_bench.cpp - the processor side of the effects' per-frame work: building the 64 ring
// matrices and staging the 512 spectrum bars (no GPU).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <vector>

#include "core/core_frame.h"
#include "audio/audio.h"
#include "effects/effects.h"

// Starting at 10 s puts four times the beat at 10 x 40/3 = 133, past slot 63, so all 64 rings are
// built from the first iteration.
static void BM_RingInstances(benchmark::State& state) {
    std::vector<mat4> models(64);
    std::vector<vec4> colors(64);
    float t = 10.0f;
    for (auto _ : state) {
        int n = part_rings_instances(t, vec4_make(1, 1, 1, 1), models.data(), colors.data());
        benchmark::DoNotOptimize(n);
        benchmark::DoNotOptimize(models.data());
        t += 1.0f / 60.0f;
    }
}
BENCHMARK(BM_RingInstances);

static void BM_StageSpectrumBars(benchmark::State& state) {
    // Static because the global fft_values still points here after the function returns, and the
    // library may call it several times.
    static std::vector<float> values(512, 0.5f);
    fft_count = 512;
    fft_values = values.data();
    // Allocated on the first call only; later calls reuse the same block.
    if (!app_scratch) app_scratch = std::calloc(1, app_scratch_size);
    for (auto _ : state) {
        mat4* m = nullptr;
        vec4* c = nullptr;
        int n = shapes_stage_bars(vec4_make(1, 1, 1, 0.75f), &m, &c);
        benchmark::DoNotOptimize(n);
        benchmark::DoNotOptimize(m);
    }
}
BENCHMARK(BM_StageSpectrumBars);
BENCHMARK_MAIN();
