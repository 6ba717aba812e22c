// physics_bench.cpp - step time of a pile of chips in a bowl (Google Benchmark).
//
// The pile of tests/physics_pile.h with N chips, at a chosen number of worker threads (second
// argument; the scheduler caps it at hardware threads - 1) and the food scene's sub-steps.
// Reported per run: median, 99th percentile and maximum ms of one physics_step over steps 100
// to 600 (the maximum is one step, on a virtual machine often one that the host held up; the
// percentile leaves out the five slowest steps), the
// items still in the bowl, the mean ms per step of each phase of the step, a hash of every
// item's final pose (the same hash means the same motion), the steps that took more than
// twice the median, and the time the host took the machine's virtual CPUs away over those
// steps (steal time of /proc/stat, all CPUs summed; 0 where there is none). A loop of the step
// waits for its slowest chunk, so a chunk whose CPU the host stops holds the whole step up
// for as long, whatever this process does. scripts/bench-physics.sh runs the benchmark and
// tabulates the "pile:" lines it prints on standard error.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <unistd.h>
#include <vector>

#include "physics/physics_world.h"
#include "tests/physics_pile.h"

namespace {

const int step_count = 600;
const int first_timed_step = 100;

// Steal time of all CPUs so far, ms (the eighth number of /proc/stat's "cpu" line, in clock
// ticks); 0 where it cannot be read.
double host_steal_ms() {
    FILE* f = std::fopen("/proc/stat", "r");
    if (!f) return 0.0;
    unsigned long long v[8] = {};
    int got = std::fscanf(f, "cpu %llu %llu %llu %llu %llu %llu %llu %llu", &v[0], &v[1], &v[2],
                          &v[3], &v[4], &v[5], &v[6], &v[7]);
    std::fclose(f);
    long tick = sysconf(_SC_CLK_TCK);
    return got == 8 && tick > 0 ? (double)v[7] * 1000.0 / (double)tick : 0.0;
}

void pile(benchmark::State& state) {
    static physics_world* world = physics_world_create();
    const int n = (int)state.range(0);
    physics_set_workers((int)state.range(1));
    const int sub_steps = pile_sub_steps(n);

    for (auto _ : state) {
        std::vector<body_id> items = pile_fill(world, n);
        std::vector<double> ms;
        physics_phase_times phases = {};
        double steal_start = 0.0;
        for (int s = 0; s <= step_count; s++) {
            if (s == first_timed_step) steal_start = host_steal_ms();
            auto t0 = std::chrono::steady_clock::now();
            physics_step(world, 1.0f / 60.0f, sub_steps);
            auto t1 = std::chrono::steady_clock::now();
            if (s >= first_timed_step) {
                ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
                const physics_phase_times& p = world->phases;
                phases.bounds += p.bounds;
                phases.broadphase += p.broadphase;
                phases.narrowphase += p.narrowphase;
                phases.islands += p.islands;
                phases.solver += p.solver;
                phases.integrate += p.integrate;
                phases.rest += p.rest;
            }
        }
        double steal = host_steal_ms() - steal_start;
        int in_bowl = pile_in_bowl(world, items);
        uint64_t hash = pile_hash(world, items);
        std::sort(ms.begin(), ms.end());
        double steps = (double)ms.size();
        double median = ms[ms.size() / 2];
        int over_twice = (int)(ms.end() - std::upper_bound(ms.begin(), ms.end(), 2.0 * median));
        state.counters["median_ms"] = median;
        double p99 = ms[(ms.size() * 99) / 100];
        state.counters["max_ms"] = ms.back();
        state.counters["p99_ms"] = p99;
        state.counters["in_bowl"] = in_bowl;
        state.counters["sub_steps"] = sub_steps;
        state.counters["workers"] = physics_workers();
        state.counters["over_twice_median"] = over_twice;
        state.counters["host_steal_ms"] = steal;
        std::fprintf(stderr,
                     "pile: n %d workers %d median %.2f max %.2f in_bowl %d hash %016llx "
                     "phases bounds %.2f broadphase %.2f narrowphase %.2f islands %.2f "
                     "solver %.2f integrate %.2f rest %.2f p99 %.2f over_twice_median %d "
                     "host_steal_ms %.0f\n",
                     n, physics_workers(), median, ms.back(), in_bowl,
                     (unsigned long long)hash, phases.bounds / steps, phases.broadphase / steps,
                     phases.narrowphase / steps, phases.islands / steps, phases.solver / steps,
                     phases.integrate / steps,
                     phases.rest / steps, p99, over_twice, steal);
    }
}

}  // namespace

BENCHMARK(pile)
    ->ArgsProduct({{1000, 2000, 3200}, {1, 4, 8, 14}})
    ->ArgNames({"n", "workers"})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
