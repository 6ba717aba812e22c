// scene_bench.cpp - CPU side of scene drawing for 3200 cloned items (the food scene's item
// cap): draw-list walk and sort alone, and the whole lit and shadow passes with their uniform
// uploads and draws submitted into a 16 x 16 target (little to rasterise; the shadow pass
// still clears and fills its 2048 x 2048 map), and both passes with no pass open.
//
// Needs a display (GL context): DISPLAY=:N ./scene_bench
#include <benchmark/benchmark.h>

#include <cstdio>

#include "app/app_window.h"
#include "gfx/gfx.h"
#include "render/render_model.h"
#include "render/render_scene.h"
#include "render/render_target.h"
#include "tests/gltf_fixture.h"

namespace {

const int item_count = 3200;

struct bench_world {
    scene* s;
    scene_handle camera;
    scene_handle light_camera;
    scene_render_context* ctx;
    gfx_pass pass;
};

bench_world* world() {
    static bench_world* w = nullptr;
    if (w) return w;
    app_desc d = {};
    d.width = 320;
    d.height = 180;
    d.window_title = "scene bench";
    if (!app_window_open(&d)) return nullptr;
    gfx_desc g = {};
    g.image_pool_size = 256;
    gfx_setup(&g);
    target_resize(320, 180);
    std::vector<uint8_t> bytes = fixture_glb(fixture_two_mesh_nodes());
    model* m = model_load(bytes.size(), bytes.data(), 0);
    if (!m) return nullptr;
    w = new bench_world;
    w->s = scene_create();
    w->ctx = new scene_render_context;
    // Two item kinds, 1600 clones each, interleaved so that the sort has work to do.
    scene_handle kinds[2] = {model_make_node(m, "Left", w->s), model_make_node(m, "Right", w->s)};
    for (int i = 0; i < item_count - 2; i++) {
        scene_handle n = node_clone(w->s, kinds[i % 2], scene_root(w->s));
        node_set_position(w->s, n, vec3_make((float)(i % 40), (float)(i / 40), 0));
    }
    node_set_casts_shadow(w->s, scene_root(w->s), true);
    for (int k = 0; k < 4; k++) {
        scene_handle ln = node_add(w->s, scene_root(w->s));
        scene_handle l = scene_add_light(w->s);
        light_set(w->s, l, vec3_make(1, 1, 1), 1);
        node_set_light(w->s, ln, l);
        node_set_position(w->s, ln, vec3_make((float)k, 10, 0));
    }
    w->camera = scene_add_camera(w->s);
    camera_set_perspective(w->s, w->camera, 1.0f, 16.0f / 9.0f, 0.1f, 100.0f);
    camera_look_at(w->s, w->camera, vec3_make(20, 20, 60), vec3_make(20, 20, 0), vec3_make(0, 1, 0));
    w->light_camera = scene_add_camera(w->s);
    camera_set_ortho(w->s, w->light_camera, -40, 40, -40, 40, 1, 100);
    camera_look_at(w->s, w->light_camera, vec3_make(20, 60, 20), vec3_make(20, 0, 0), vec3_make(0, 0, 1));
    gfx_image_desc id = {};
    id.render_target = true;
    id.width = 16;
    id.height = 16;
    id.sample_count = target_sample_count();
    id.pixel_format = target_color_format();
    gfx_image color = gfx_make_image(&id);
    id.pixel_format = target_depth_format();
    gfx_image depth = gfx_make_image(&id);
    gfx_pass_desc pd = {};
    pd.color_attachments[0] = color;
    pd.depth_stencil_attachment = depth;
    w->pass = gfx_make_pass(&pd);
    return w;
}

bench_world* world_or_skip(benchmark::State& state) {
    bench_world* w = world();
    if (!w) state.SkipWithError("no window or model");
    return w;
}

void collect(benchmark::State& state, bool shadow_pass) {
    bench_world* w = world_or_skip(state);
    if (!w) return;
    for (auto _ : state) {
        scene_collect_draws(w->s, shadow_pass, w->ctx);
        benchmark::DoNotOptimize(w->ctx->items[0]);
    }
    state.counters["items"] = w->ctx->item_count;
}

void BM_collect_lit(benchmark::State& state) { collect(state, false); }
void BM_collect_shadow(benchmark::State& state) { collect(state, true); }

void BM_scene_render(benchmark::State& state) {
    bench_world* w = world_or_skip(state);
    if (!w) return;
    gfx_pass_action action = {};
    for (auto _ : state) {
        gfx_begin_pass(w->pass, &action);
        scene_render(w->s, w->camera, w->light_camera);
        gfx_end_pass();
        gfx_commit();
    }
    state.counters["items"] = item_count;
}

void BM_scene_render_shadow(benchmark::State& state) {
    bench_world* w = world_or_skip(state);
    if (!w) return;
    for (auto _ : state) {
        shadow_pass_begin();
        scene_render_shadow(w->s, w->light_camera);
        shadow_pass_end();
        gfx_commit();
    }
    state.counters["items"] = item_count;
}

// The same calls with no pass open: the graphics layer drops them before reaching GL, which
// leaves this program's own share (walk, sort, per-item set-up, gfx entry checks).
void BM_scene_render_without_gl(benchmark::State& state) {
    bench_world* w = world_or_skip(state);
    if (!w) return;
    for (auto _ : state) {
        scene_render(w->s, w->camera, w->light_camera);
        scene_render_shadow(w->s, w->light_camera);
    }
    state.counters["items"] = item_count;
}

BENCHMARK(BM_collect_lit)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_collect_shadow)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_scene_render)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_scene_render_shadow)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_scene_render_without_gl)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
