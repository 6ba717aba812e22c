// food_frames_test.cpp - the real frame loop with the embedded models: at a few rows of every
// environment the picture differs from the same frame without the food scene (the frame drawn
// again at the same time with the scene's models hidden, which draws the background and the
// overlays only). A control frame drawn the same way again shows what changes from one frame to
// the next anyway (the smoothed spectrum moves on every frame); those pixels are not counted.
//
// The clock is a substitute: frames advance by a fixed step, and the playback time jumps to the
// start row of each stretch (the frame step does not jump, so physics sees normal steps).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "app/app.h"
#include "gfx/gfx.h"
#include "render/render_model.h"
#include "scenes/scenes.h"

namespace {

const double frame_step = 1.0 / 30.0;

struct test_clock {
    uint64_t frame;
    double music;  // seconds
};
test_clock clock_state = {0, 0.0};

uint64_t clock_ticks(void*) { return (uint64_t)((double)(clock_state.frame + 1) * frame_step * 1e9); }
double clock_music(void*) { return clock_state.music; }

std::vector<uint8_t> frame_pixels() {
    std::vector<uint8_t> p((size_t)1280 * 720 * 4);
    gfx_read_window_pixels(0, 0, 1280, 720, p.data());
    return p;
}

void run_frame() {
    app_window_poll();
    app_frame();
    clock_state.frame++;
}

// The frame at the current time, drawn without the food scene.
std::vector<uint8_t> frame_without_scene() {
    model* saved = ingredients_model;
    ingredients_model = nullptr;
    run_frame();
    std::vector<uint8_t> p = frame_pixels();
    app_window_swap();
    ingredients_model = saved;
    return p;
}

bool pixel_differs(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, size_t i) {
    for (int c = 0; c < 3; c++)
        if (std::abs((int)a[i + c] - (int)b[i + c]) > 24) return true;
    return false;
}

// Share of pixels whose colour differs by more than 24 in some channel between a and b, and
// not between b and control (what moves from frame to frame anyway, as the spectrum bars).
double differing_share(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b,
                       const std::vector<uint8_t>& control) {
    size_t n = 0;
    for (size_t i = 0; i < a.size(); i += 4)
        if (pixel_differs(a, b, i) && !pixel_differs(b, control, i)) n++;
    return (double)n / (double)(a.size() / 4);
}

struct stretch {
    int start;              // playback jumps here
    std::vector<int> rows;  // rows checked, in order, run through from start
};

// One stretch per environment (or group of kept environments), checked a few rows in.
const stretch stretches[] = {
    {256, {262, 280}},  // 1: chips up, cheese down
    {320, {326}},       // 2: from both sides
    {384, {392, 404, 424}},  // 3 plate, 4 cheese, 5 toppings
    {456, {470}},       // 6 mill
    {552, {560}},       // 6 mill, chips pour
    {584, {592}},       // 7 face
    {600, {606}},       // 7.1
    {680, {690}},       // 8 chips on the face
    {696, {702, 712}},  // 9 bowl with balls, 10 chips
    {728, {745}},       // 11 pyramid
    {792, {800, 818}},  // 15 stomp
    {856, {870, 896}},  // 12 donkey, dark then lit
    {912, {930}},       // 13 greeting
    {992, {1000}},      // 14 greetings all, onto the kept plate
    {1136, {1144}},     // 5 finale, toppings onto the kept plate
};

TEST(FoodFrames, SceneShowsAtEveryEnvironment) {
    app_clock_override co = {clock_ticks, clock_music, nullptr};
    app_set_clock_override(&co);
    app_desc desc = app_description();
    ASSERT_TRUE(app_window_open(&desc)) << "no window: is DISPLAY set?";
    app_init();
    run_frame();  // the loading frame
    app_window_swap();
    if (!food_models_ready()) {
        app_cleanup();
        app_window_close();
        GTEST_SKIP() << "the models are not embedded in this build";
    }
    // The scene's fixed list names the greetings model's twelve pieces.
    for (const char* name : food_greeting_names) EXPECT_GE(model_mesh_shape(env_models[5], name), 0) << name;
    EXPECT_EQ(env_models[5]->node_count, food_greeting_count);
    for (const stretch& s : stretches) {
        clock_state.music = s.start / rows_per_second;
        for (int row : s.rows) {
            while (clock_state.music * rows_per_second < row - 1e-6) {
                run_frame();
                app_window_swap();
                clock_state.music += frame_step;
            }
            run_frame();
            std::vector<uint8_t> with_scene = frame_pixels();
            app_window_swap();
            std::vector<uint8_t> without = frame_without_scene();
            std::vector<uint8_t> control = frame_without_scene();
            double noise = differing_share(without, control, control);  // plain difference
            double share = differing_share(with_scene, without, control);
            EXPECT_GT(share, 0.002) << "row " << row << ": the food scene changes " << share * 100 << "% of the frame";
            std::printf("row %d: env %d, %d items, the scene changes %.1f%% of the frame (frame to frame %.1f%%)\n",
                        row, food_state.env, food_state.item_count, share * 100, noise * 100);
        }
    }
    app_cleanup();
    app_window_close();
    app_set_clock_override(nullptr);
}

}  // namespace
