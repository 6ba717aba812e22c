// gfx_test_window.h - shared set-up of the GPU tests: one 1280x720 window with its GL context
// and the graphics layer, for the whole test program, plus pixel read-back helpers.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>

#include "app/app_window.h"
#include "gfx/gfx.h"

struct test_rgba {
    uint8_t r, g, b, a;
};

// Opens the window (visible: Xvfb reads back hidden windows unreliably) and sets up gfx once.
// disable_msaa makes gfx report no multisampled render targets (the single-sample path).
class gpu_environment : public ::testing::Environment {
public:
    explicit gpu_environment(bool disable_msaa = false) : disable_msaa_(disable_msaa) {}
    void SetUp() override {
        app_desc d = {};
        d.width = 1280;
        d.height = 720;
        d.window_title = "gfx test";
        ASSERT_TRUE(app_window_open(&d)) << "no window: is DISPLAY set?";
        gfx_desc g = {};
        g.image_pool_size = 256;
        g.disable_msaa = disable_msaa_;
        gfx_setup(&g);
        ASSERT_TRUE(gfx_isvalid());
    }
    void TearDown() override {
        gfx_shutdown();
        app_window_close();
    }

private:
    bool disable_msaa_;
};

// One window pixel, (x, y) from the window's top-left corner.
inline test_rgba test_window_pixel(int x, int y) {
    test_rgba p = {};
    gfx_read_window_pixels(x, y, 1, 1, &p);
    return p;
}

inline ::testing::AssertionResult test_rgb_near(test_rgba got, int r, int g, int b, int tolerance) {
    int d[3] = {got.r - r, got.g - g, got.b - b};
    for (int v : d) {
        if (v > tolerance || v < -tolerance) {
            return ::testing::AssertionFailure() << "got (" << (int)got.r << ", " << (int)got.g << ", " << (int)got.b
                                                 << "), expected (" << r << ", " << g << ", " << b << ") +-"
                                                 << tolerance;
        }
    }
    return ::testing::AssertionSuccess();
}
