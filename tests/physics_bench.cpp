// physics_bench.cpp - step time of a pile of chips in a bowl (Google Benchmark).
//
// N chip-like hulls (24 points on a bumpy disc of radius 1, 0.2 thick) fall into a static
// triangle-mesh bowl (a disc of radius 20 at y = 0, its rim rising to radius 30 at y = 15,
// 48 segments) under gravity -50, friction 0.2, restitution 0.8, dt 1/60, with the food
// scene's sub-steps (4 up to 1024 items, 2 up to 2048, 1 above). Reported per N: median and
// maximum ms of one physics_step over steps 100 to 600, and the items still in the bowl.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <vector>

#include "physics/physics.h"

namespace {

const int bowl_segments = 48;
const int step_count = 600;
const int first_timed_step = 100;

shape_id chip_shape() {
    std::vector<float> p;
    for (int k = 0; k < 12; k++) {
        float a = 6.2831853f * (float)k / 12.0f;
        float r = 1.0f + 0.06f * std::sin(5.0f * a);        // bumpy rim
        float lift = 0.03f * std::sin(3.0f * a);             // and a wavy face
        p.insert(p.end(), {r * std::cos(a), 0.1f + lift, r * std::sin(a)});
        p.insert(p.end(), {r * std::cos(a), -0.1f + lift, r * std::sin(a)});
    }
    std::fflush(stdout);
    return shape_from_hull(24, p.data());
}

shape_id bowl_shape() {
    std::vector<float> v = {0.0f, 0.0f, 0.0f};
    for (int ring = 0; ring < 2; ring++) {
        float r = ring == 0 ? 20.0f : 30.0f, y = ring == 0 ? 0.0f : 15.0f;
        for (int k = 0; k < bowl_segments; k++) {
            float a = 6.2831853f * (float)k / (float)bowl_segments;
            v.insert(v.end(), {r * std::cos(a), y, r * std::sin(a)});
        }
    }
    std::vector<uint16_t> idx;
    for (int k = 0; k < bowl_segments; k++) {
        uint16_t a = (uint16_t)(1 + k), b = (uint16_t)(1 + (k + 1) % bowl_segments);
        uint16_t c = (uint16_t)(a + bowl_segments), d = (uint16_t)(b + bowl_segments);
        // Faces up / inward (counter-clockwise seen from inside the bowl).
        idx.insert(idx.end(), {0, b, a, a, b, d, a, d, c});
    }
    return shape_from_mesh((int32_t)(v.size() / 3), v.data(), (int32_t)idx.size(), idx.data());
}

// Deterministic uniform numbers in [0, 1).
struct lcg {
    uint32_t s;
    float next() {
        s = s * 1664525u + 1013904223u;
        return (float)(s >> 8) / 16777216.0f;
    }
};

void pile(benchmark::State& state) {
    static shape_id chip = chip_shape();
    static shape_id bowl = bowl_shape();
    static physics_world* world = physics_world_create();
    const int n = (int)state.range(0);
    const int sub_steps = n <= 1024 ? 4 : n <= 2048 ? 2 : 1;

    for (auto _ : state) {
        physics_clear(world);
        physics_set_gravity(world, vec3_make(0.0f, -50.0f, 0.0f));
        physics_add_body(world, bowl, false);
        std::vector<body_id> items;
        lcg rng = {12345u};
        // Layers of a grid over the bowl floor, 2.5 units apart, starting 4 units up.
        const int per_row = 12;
        for (int i = 0; i < n; i++) {
            int layer = i / (per_row * per_row), cell = i % (per_row * per_row);
            vec3 p = vec3_make(-13.75f + 2.5f * (float)(cell % per_row) + 0.3f * rng.next(),
                               4.0f + 2.5f * (float)layer,
                               -13.75f + 2.5f * (float)(cell / per_row) + 0.3f * rng.next());
            vec3 axis = vec3_normalize(vec3_make(rng.next() - 0.5f, rng.next() - 0.5f,
                                                 rng.next() - 0.5f));
            body_id b = physics_add_body(world, chip, true);
            physics_set_friction_restitution(world, b, 0.2f, 0.8f);
            physics_set_position(world, b, false, p);
            physics_set_rotation(world, b, true, quat_from_axis_angle(axis, 6.2831853f * rng.next()));
            items.push_back(b);
        }

        std::vector<double> ms;
        for (int s = 0; s <= step_count; s++) {
            auto t0 = std::chrono::steady_clock::now();
            physics_step(world, 1.0f / 60.0f, sub_steps);
            auto t1 = std::chrono::steady_clock::now();
            if (s >= first_timed_step) {
                ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
            }
        }
        int in_bowl = 0;
        for (body_id b : items) {
            vec3 p = physics_body_position(world, b);
            float r = std::sqrt(p.x * p.x + p.z * p.z);
            if (p.y > -1.0f && p.y < 16.0f + 1.0f && r < 31.0f) in_bowl++;
        }
        std::sort(ms.begin(), ms.end());
        state.counters["median_ms"] = ms[ms.size() / 2];
        state.counters["max_ms"] = ms.back();
        state.counters["in_bowl"] = in_bowl;
        state.counters["sub_steps"] = sub_steps;
    }
}

}  // namespace

BENCHMARK(pile)->Arg(1000)->Arg(2000)->Arg(3200)->Iterations(1)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
