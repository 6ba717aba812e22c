// The real frame loop in a window, driven by a substitute clock: the first frame's step and
// picture, the "fft" texture's life, the row following the clock.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "app/app.h"
#include "audio/audio.h"
#include "effects/effects.h"
#include "gfx/gfx.h"

namespace {

struct test_clock {
    uint64_t ticks;
    double music;
};

uint64_t ticks(void* user) { return ((test_clock*)user)->ticks; }
double music(void* user) { return ((test_clock*)user)->music; }

test_clock clock_state = {1000000000u, 0.0};
app_clock_override clock_hooks = {ticks, music, &clock_state};

class FrameLoop : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        setenv("SDL_AUDIODRIVER", "dummy", 0);
        app_set_clock_override(&clock_hooks);
        desc = app_description();
        desc.hidden = true;
        ASSERT_TRUE(app_window_open(&desc));
        app_init();
    }
    static void TearDownTestSuite() {
        app_cleanup();
        app_window_close();
        app_set_clock_override(nullptr);
    }
    static app_desc desc;
};
app_desc FrameLoop::desc;

// Runs one frame with the clock advanced by lap_ns and the music at music_s.
void frame(uint64_t lap_ns, double music_s) {
    clock_state.ticks += lap_ns;
    clock_state.music = music_s;
    app_window_poll();
    app_frame();
}

}  // namespace

// One test walks the frames in order: the loop's state carries from one frame to the next.
TEST_F(FrameLoop, FirstFramesInOrder) {
    // Frame 1: step 0, nothing loaded before it, a black picture, no spectrum texture yet.
    EXPECT_FALSE(app_loaded);
    frame(0, 0.0);
    EXPECT_EQ(app_dt, 0.0f);
    std::vector<unsigned char> px((size_t)1280 * 720 * 4);
    gfx_read_window_pixels(0, 0, 1280, 720, px.data());
    size_t lit = 0;
    for (size_t i = 0; i < px.size(); i += 4) lit += (px[i] | px[i + 1] | px[i + 2]) != 0;
    EXPECT_EQ(lit, 0u) << "the first frame must be black";
    EXPECT_TRUE(app_loaded);
    EXPECT_NE(app_scratch, nullptr);
    EXPECT_EQ(fft_count, 512);
    EXPECT_EQ(gfx_query_image_state(fft_img), GFX_RESOURCESTATE_INVALID);
    app_window_swap();

    // Frame 2: a lap of 16.2 ms is snapped to 60 Hz; the "fft" texture appears.
    frame(16200000, 0.5);
    EXPECT_EQ(app_dt, (float)(16666667 / 1e9));
    EXPECT_EQ(gfx_query_image_state(fft_img), GFX_RESOURCESTATE_VALID);
    gfx_image_info info = gfx_query_image_info(fft_img);
    EXPECT_EQ(info.width, 512);
    EXPECT_EQ(info.height, 1);
    uint32_t first = fft_img.id;
    app_window_swap();

    // Frame 3: the same texture; a 10 ms lap stays as measured; the row follows the clock.
    frame(10000000, 3.0);
    EXPECT_EQ(fft_img.id, first);
    EXPECT_EQ(app_dt, 0.01f);
    EXPECT_EQ(app_time, 3.0f);
    EXPECT_EQ(app_row, 20.0f);
    app_window_swap();
}
