// effects_test.cpp - the 2D effects drawn into the real offscreen target at 1920 x 1080 under a
// GL context, read back and checked against values worked out by hand from the effects'
// definitions: background variants, spectrum display and bars, triangle pattern, overlay
// placement, turn, tint and fade, the rings scene and the instanced shapes' frame budget.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

#include <stb/stb_image_write.h>

#include "app/app.h"
#include "core/core_asset.h"
#include "core/core_track.h"
#include "audio/audio.h"
#include "effects/effects.h"
#include "gfx/gfx.h"
#include "render/render_target.h"

namespace {

const int W = 1920;
const int H = 1080;

struct rgba {
    int r, g, b, a;
};

// A frame read back from the offscreen colour image, row 0 = top of the picture.
struct frame {
    std::vector<uint8_t> px;
    rgba at(int x, int y) const {
        const uint8_t* p = &px[((size_t)y * W + x) * 4];
        return {p[0], p[1], p[2], p[3]};
    }
};

::testing::AssertionResult near(rgba got, rgba want, int tol, bool alpha = true) {
    int d = std::max(std::max(std::abs(got.r - want.r), std::abs(got.g - want.g)),
                     std::abs(got.b - want.b));
    if (alpha) d = std::max(d, std::abs(got.a - want.a));
    if (d <= tol) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "got (" << got.r << ", " << got.g << ", " << got.b << ", " << got.a << "), want ("
           << want.r << ", " << want.g << ", " << want.b << ", " << want.a << ") +- " << tol;
}

rgba bytes_of(uint32_t argb) {
    return {(int)((argb >> 16) & 255), (int)((argb >> 8) & 255), (int)(argb & 255),
            (int)(argb >> 24)};
}

const rgba colour_a = {247, 173, 40, 255};
const rgba colour_b = {221, 108, 66, 255};

// ---- tracks: each value is a one-key track file served from memory by a device of its own

struct mem_stream {
    std::vector<uint8_t> bytes;
    size_t pos;
};
std::vector<uint8_t> next_track_file;
std::vector<sync_device*> devices;

void* mem_open(const char*, const char*) { return new mem_stream{next_track_file, 0}; }
size_t mem_read(void* ptr, size_t size, size_t n, void* stream) {
    mem_stream* s = (mem_stream*)stream;
    size_t want = size * n;
    size_t left = s->bytes.size() - s->pos;
    if (want > left) want = left;
    std::memcpy(ptr, s->bytes.data() + s->pos, want);
    s->pos += want;
    return want;
}
int mem_close(void* stream) {
    delete (mem_stream*)stream;
    return 0;
}

void set_track(int index, float value) {
    next_track_file.assign(13, 0);
    int32_t count = 1, row = 0;
    std::memcpy(&next_track_file[0], &count, 4);
    std::memcpy(&next_track_file[4], &row, 4);
    std::memcpy(&next_track_file[8], &value, 4);
    next_track_file[12] = 0;  // step
    sync_device* d = sync_create_device("t");
    sync_io_cb cb = {mem_open, mem_read, mem_close};
    sync_set_io_cb(d, &cb);
    tracks[index] = sync_get_track(d, track_names[index]);
    ASSERT_EQ(sync_get_val(tracks[index], 0.0), (double)value);
    devices.push_back(d);
}

void clear_tracks() {
    for (int i = 0; i < track_count; i++) tracks[i] = nullptr;
    for (sync_device* d : devices) sync_destroy_device(d);
    devices.clear();
}

// ---- spectrum: values for the bars (fft_values) and the texture (fft_img)

std::vector<float> spectrum(512, 0.0f);

void upload_spectrum() {
    if (fft_img.id) gfx_destroy_image(fft_img);
    gfx_image_desc d = {};
    d.width = 512;
    d.height = 1;
    d.pixel_format = GFX_PIXELFORMAT_R32F;
    d.mip[0].ptr = spectrum.data();
    d.mip[0].size = spectrum.size() * sizeof(float);
    d.label = "fft";
    fft_img = gfx_make_image(&d);
    fft_count = 512;
    fft_values = spectrum.data();
}

// ---- overlay test images

// 1024 x 512: 32 x 32 blocks whose red grows to the right and green downwards, a one-pixel
// white column at x = 100 and row at y = 50, and a transparent bottom-right block.
std::vector<uint8_t> block_image() {
    std::vector<uint8_t> px(1024 * 512 * 4);
    for (int y = 0; y < 512; y++) {
        for (int x = 0; x < 1024; x++) {
            uint8_t* p = &px[((size_t)y * 1024 + x) * 4];
            p[0] = (uint8_t)(40 + 6 * (x / 32));
            p[1] = (uint8_t)(40 + 12 * (y / 32));
            p[2] = 120;
            p[3] = (x / 32 == 31 && y / 32 == 15) ? 0 : 255;
            if (x == 100 || y == 50) p[0] = p[1] = p[2] = 255;
        }
    }
    return px;
}

rgba block_texel(int x, int y) {
    if (x == 100 || y == 50) return {255, 255, 255, 255};
    return {40 + 6 * (x / 32), 40 + 12 * (y / 32), 120, (x / 32 == 31 && y / 32 == 15) ? 0 : 255};
}

void png_append(void* context, void* data, int size) {
    std::vector<uint8_t>* out = (std::vector<uint8_t>*)context;
    out->insert(out->end(), (uint8_t*)data, (uint8_t*)data + size);
}

void load_overlay(int slot, const std::vector<uint8_t>& rgba_px, int w, int h) {
    std::vector<uint8_t> png;
    ASSERT_TRUE(stbi_write_png_to_func(png_append, &png, w, h, 4, rgba_px.data(), w * 4));
    overlay_image_loaded((void*)(intptr_t)slot, asset_overlay_base + slot, (int32_t)png.size(),
                         png.data());
    ASSERT_NE(overlay_get_slot(slot)->image.id, 0u);
}

// ---- the fixture: one window and context for the whole suite

frame_info draw_info() {
    frame_info info = {};
    info.width = (float)W;
    info.height = (float)H;
    return info;
}

class Effects : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        app_desc d = {};
        d.width = 320;
        d.height = 180;
        d.window_title = "effects-test";
        d.hidden = true;
        ASSERT_TRUE(app_window_open(&d));
        gfx_desc g = {};
        g.image_pool_size = 256;
        gfx_setup(&g);
        target_resize(W, H);
        ASSERT_EQ(target_width(), W);
        quad_init();
        ASSERT_TRUE(background_effect(part_mode_init, nullptr));
        ASSERT_TRUE(overlay_effect(part_mode_init, nullptr));
        app_scratch = std::calloc(1, app_scratch_size);
        load_overlay(0, block_image(), 1024, 512);
        std::vector<uint8_t> white(1024 * 512 * 4, 255);
        load_overlay(1, white, 1024, 512);
        load_overlay(2, white, 1024, 512);
    }
    static void TearDownTestSuite() {
        clear_tracks();
        gfx_shutdown();
        app_window_close();
    }
    void SetUp() override {
        clear_tracks();
        app_time = 0.0f;
        app_row = 0.0f;
        std::fill(spectrum.begin(), spectrum.end(), 0.0f);
        upload_spectrum();
        // Both overlay layers off unless a test turns them on.
        set_track(track_img0_index, 12.0f);
        set_track(track_img1_index, 12.0f);
    }

    // One frame of the offscreen pass cleared to clear, drawn by draw, read back.
    frame render(const std::function<void()>& draw, rgba clear = {0, 0, 0, 255}) {
        float c[4] = {clear.r / 255.0f, clear.g / 255.0f, clear.b / 255.0f, clear.a / 255.0f};
        target_pass_begin(c);
        draw();
        gfx_end_pass();
        gfx_commit();
        frame f;
        std::vector<uint8_t> raw((size_t)W * H * 4);
        EXPECT_TRUE(gfx_read_image_pixels(target_color_image(), raw.data()));
        f.px.resize(raw.size());
        for (int y = 0; y < H; y++) {  // render targets keep row 0 at the bottom
            std::memcpy(&f.px[(size_t)y * W * 4], &raw[(size_t)(H - 1 - y) * W * 4], (size_t)W * 4);
        }
        return f;
    }
    frame background(float index) {
        set_track(track_bg_index, index);
        return render([] {
            frame_info info = draw_info();
            background_effect(part_mode_draw, &info);
        });
    }
    frame overlays(rgba clear = {0, 0, 0, 255}) {
        return render([] {
            frame_info info = draw_info();
            overlay_effect(part_mode_draw, &info);
        }, clear);
    }
    // Layer tracks: index, alpha, x, y, scale, angle, mode.
    void set_layer(int layer, float index, float alpha, float scale = 1.0f, float angle = 0.0f,
                   float mode = 0.0f, float x = 0.0f, float y = 0.0f) {
        int base = layer == 0 ? track_img0_alpha : track_img1_alpha;
        set_track(base + 2, index);  // alpha, angle, index, mode, scale, x, y in name order
        set_track(base + 0, alpha);
        set_track(base + 1, angle);
        set_track(base + 3, mode);
        set_track(base + 4, scale);
        set_track(base + 5, x);
        set_track(base + 6, y);
    }
};

// ---- background ---------------------------------------------------------------------------

TEST_F(Effects, GradientEdgesFollowDirAndPhase) {
    struct edge_case {
        float index;
        float time;
        rgba top, bottom, left, right;
    };
    const rgba mid_ab = {234, 141, 53, 255};  // s = 0.5 halfway along dir (0, 1)
    const rgba black = {0, 0, 0, 255};
    const edge_case cases[] = {
        {1.0f, 0.0f, colour_a, colour_b, mid_ab, mid_ab},     // dir (0, 1), phase 0
        {-4.0f, 0.0f, mid_ab, mid_ab, colour_b, colour_a},    // dir (1, 0): colour1 on the left
        {6.0f, 0.19634954f, colour_b, colour_a, mid_ab, mid_ab},  // phase 16 t = pi: flipped
        {-1.5f, 0.0f, colour_a, colour_a, colour_a, colour_a},    // variant -1: uniform A
        {-0.5f, 0.0f, black, black, black, black},                // truncates to 0: black
        {-9.0f, 0.0f, colour_a, colour_b, mid_ab, mid_ab},    // below -5: as -6, still A to B
    };
    for (const edge_case& c : cases) {
        SCOPED_TRACE(testing::Message() << "bg.index " << c.index);
        app_time = c.time;
        frame f = background(c.index);
        EXPECT_TRUE(near(f.at(W / 2, 0), c.top, 2));
        EXPECT_TRUE(near(f.at(W / 2, H - 1), c.bottom, 2));
        EXPECT_TRUE(near(f.at(0, H / 2), c.left, 2));
        EXPECT_TRUE(near(f.at(W - 1, H / 2), c.right, 2));
    }
}

TEST_F(Effects, SpectrumDisplayShowsOneColumnPerBin) {
    // Bins 4k: 0.5 (bar height 0.25 of the target), bins 4k + 1: 1.0 (full height), others 0.
    for (int i = 0; i < 512; i++) spectrum[i] = (i % 4 == 0) ? 0.5f : (i % 4 == 1) ? 1.0f : 0.0f;
    upload_spectrum();
    frame f = background(11.7f);
    const rgba cyan = {22, 249, 255, 255};
    const rgba clear = {0, 0, 0, 0};
    const int bins[] = {0, 1, 2, 3, 100, 101, 102, 510, 511};
    for (int b : bins) {
        SCOPED_TRACE(testing::Message() << "bin " << b);
        int x = (int)(3.75 * b + 1.875);  // middle of the bin's 3.75-pixel column
        float v = spectrum[b];
        EXPECT_TRUE(near(f.at(x, H / 2), v > 0 ? clear : cyan, 1));
        // Height v^2: 0.25 spans rows 405 to 675; 1 spans everything.
        EXPECT_TRUE(near(f.at(x, 395), v == 1.0f ? clear : cyan, 1));
        EXPECT_TRUE(near(f.at(x, 415), v > 0 ? clear : cyan, 1));
        EXPECT_TRUE(near(f.at(x, 2), v == 1.0f ? clear : cyan, 1));
    }
}

TEST_F(Effects, SpectrumBarsStartOnTheLeftEdge) {
    spectrum[0] = 1.0f;    // centred on x = -1: pixel column 0 whole, column 1 mostly
    spectrum[128] = 0.5f;  // centred on x = -0.5: pixel 480, rows 300 to 780
    spectrum[511] = 1.0f;  // centred on x = 1 - 2/512: pixel 1916.25
    upload_spectrum();
    frame f = background(-1.0f);
    // 0.75 of the bar colour (250, 236, 191) over colour A; the bar's alpha is written.
    const rgba bar = {249, 220, 153, 191};
    EXPECT_TRUE(near(f.at(0, H / 2), bar, 2));
    EXPECT_TRUE(near(f.at(2, H / 2), colour_a, 1));
    EXPECT_TRUE(near(f.at(0, 50), colour_a, 1));    // full height ends at row 60
    EXPECT_TRUE(near(f.at(0, 70), bar, 2));
    EXPECT_TRUE(near(f.at(480, 310), bar, 2));
    EXPECT_TRUE(near(f.at(480, 290), colour_a, 1));
    EXPECT_TRUE(near(f.at(480, 770), bar, 2));
    EXPECT_TRUE(near(f.at(480, 790), colour_a, 1));
    EXPECT_TRUE(near(f.at(475, H / 2), colour_a, 1));
    EXPECT_TRUE(near(f.at(1916, H / 2), bar, 2));
    EXPECT_TRUE(near(f.at(1919, H / 2), colour_a, 1));
    EXPECT_TRUE(near(f.at(W / 2, H / 2), colour_a, 1));  // bin 256 is 0: zero height
}

TEST_F(Effects, BackgroundModesAndShadowPass) {
    EXPECT_FALSE(background_effect(part_mode_update, nullptr));
    EXPECT_FALSE(background_effect(part_mode_clear_color, nullptr));
    set_track(track_bg_index, 1.0f);
    frame f = render([] {
        frame_info info = draw_info();
        info.shadow_pass = true;
        EXPECT_TRUE(background_effect(part_mode_draw, &info));
    }, {10, 20, 30, 255});
    EXPECT_TRUE(near(f.at(W / 2, 0), {10, 20, 30, 255}, 0));
    EXPECT_TRUE(near(f.at(W / 2, H - 1), {10, 20, 30, 255}, 0));
}

TEST_F(Effects, PatternTableMatching) {
    struct pattern_case {
        double value;
        float angle, rows, thresh;
    };
    const pattern_case cases[] = {
        {10.0, -2.0943933f, 2.5f, 0.25f},  {10.05, -2.0943933f, 2.5f, 0.25f},
        {10.1, -2.0943933f, 2.5f, 0.5f},   {10.2, 2.0943933f, 2.5f, 0.5f},
        {10.3, 0.0f, 2.5f, 0.5f},          {10.4, 0.0f, 10.0f, 0.5f},
        {12.1, -2.0943933f, 2.5f, 0.25f},  {10.3009, 0.0f, 2.5f, 0.5f},
        {10.302, -2.0943933f, 2.5f, 0.25f},
    };
    for (const pattern_case& c : cases) {
        SCOPED_TRACE(testing::Message() << "bg.index " << c.value);
        fs_aztec_params p;
        background_pattern_params(c.value, 1.5f, &p);
        EXPECT_EQ(p.u_angle, c.angle);
        EXPECT_EQ(p.u_rows, c.rows);
        EXPECT_EQ(p.u_thresh, c.thresh);
        EXPECT_EQ(p.u_time, 6.0f);
        EXPECT_EQ(p.color0.x, 0.0f);
    }
    // 10.5: 5 + 2.5 cos(pi beat)^3 swings from 7.5 (beat 0) to 2.5 (beat 1 = 0.3 s) and 5
    // half-way (beat 0.5 = 0.15 s).
    fs_aztec_params p;
    background_pattern_params(10.5, 0.0f, &p);
    EXPECT_FLOAT_EQ(p.u_rows, 7.5f);
    background_pattern_params(10.5, 0.3f, &p);
    EXPECT_NEAR(p.u_rows, 2.5f, 1e-5);
    background_pattern_params(10.5, 0.15f, &p);
    EXPECT_NEAR(p.u_rows, 5.0f, 1e-5);
}

// The pattern program worked out on the processor from its definition, for comparison.
float ss(float e0, float e1, float v) {
    float x = std::min(std::max((v - e0) / (e1 - e0), 0.0f), 1.0f);
    return x * x * (3.0f - 2.0f * x);
}
float glsl_mod(float x, float y) { return x - y * std::floor(x / y); }
float fract(float x) { return x - std::floor(x); }
struct c3 {
    float r, g, b;
};
c3 mix3(c3 a, c3 b, float t) {
    return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
}

c3 pattern_reference(float u, float v, const fs_aztec_params& prm, float bin32) {
    float px = u * 2 - 1, py = v * 2 - 1;
    float ca = std::cos(prm.u_angle), sa = std::sin(prm.u_angle);
    float qx = (ca * px - sa * py) * prm.u_rows, qy = (sa * px + ca * py) * prm.u_rows;
    float sx = qx - 0.5780347f * qy, sy = 1.1560694f * qy;
    bool even = glsl_mod(std::floor(sx) + 0.5f, 2) < 1;
    sy += even ? -prm.u_time * 0.25f : prm.u_time * 0.25f;
    float cellx = std::floor(sx) + 0.5f, celly = std::floor(sy) + 0.5f;
    float f[3] = {fract(sx), fract(sy), fract(1 - sx - sy)};
    if (std::sqrt(f[0] * f[0] + f[1] * f[1] + f[2] * f[2]) > 1)
        for (float& c : f) c = 1 - c;
    float m = 0;
    for (float c : f) m = std::max(m, std::fabs(fract(c) * 2 - 1));
    float h = 0.43f * (1 - m);
    float w = 0.08f + (0.2f - 0.08f) * bin32 * bin32 * bin32;
    const c3 k1 = {0.251f, 0.067f, 0.114f}, k2 = {0.941f, 0.24f, 0.184f},
             k3 = {0.976f, 0.423f, 0.124f}, k4 = {0.984f, 0.886f, 0.012f};
    c3 a = mix3(k1, mix3(k3, k4, ss(0.145f, 0.155f, h)), ss(0.065f, 0.075f, h));
    bool even2 = glsl_mod(cellx, 2) < 1;
    c3 b = mix3(k4, mix3(even2 ? k2 : k1, even2 ? k1 : k2, ss(w - 0.005f, w + 0.005f, h)),
                ss(0.025f, 0.035f, h));
    return glsl_mod(celly, 2) > prm.u_thresh ? b : a;
}

TEST_F(Effects, PatternPictureMatchesItsDefinition) {
    spectrum[32] = 0.6f;  // the pattern's band width reads bin 32
    spectrum[31] = 0.0f;
    upload_spectrum();
    const struct {
        float index, time;
    } cases[] = {{10.3f, 0.0f}, {10.0f, 1.3f}, {10.2f, 0.7f}, {10.4f, 2.0f}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "bg.index " << c.index << " at " << c.time << " s");
        app_time = c.time;
        frame f = background(c.index);
        fs_aztec_params prm;
        background_pattern_params(c.index, c.time, &prm);
        int total = 0, matched = 0;
        for (int y = 5; y < H; y += 30) {
            for (int x = 7; x < W; x += 30) {
                float u = (x + 0.5f) / W, v = 1.0f - (y + 0.5f) / H;  // frag_uv: y up
                c3 want = pattern_reference(u, v, prm, 0.6f);
                rgba got = f.at(x, y);
                total++;
                if (near(got, {(int)std::lround(want.r * 255), (int)std::lround(want.g * 255),
                               (int)std::lround(want.b * 255), 255}, 6))
                    matched++;
            }
        }
        // Pixels on a cell boundary may fall either way between the two computations.
        EXPECT_GE(matched, total * 97 / 100) << matched << " of " << total;
    }
}

// ---- overlays -----------------------------------------------------------------------------

rgba tinted(rgba tex, rgba tint) {
    return {(int)std::lround(tex.r * tint.r / 255.0), (int)std::lround(tex.g * tint.g / 255.0),
            (int)std::lround(tex.b * tint.b / 255.0), tex.a};
}

TEST_F(Effects, OverlayScaleOneIsPixelForPixel) {
    set_layer(0, 0.0f, 1.0f);
    frame f = overlays({0, 0, 0, 255});
    const rgba tint = bytes_of(0xFFFAECBF);
    // The 1024 x 512 image is centred: its pixel (x, y) lands on (448 + x, 284 + y).
    for (int by = 0; by < 16; by++) {
        for (int bx = 0; bx < 32; bx++) {
            int x = 32 * bx + 16, y = 32 * by + 16;
            rgba tex = block_texel(x, y);
            rgba want = tex.a ? tinted(tex, tint) : rgba{0, 0, 0, 0};
            ASSERT_TRUE(near(f.at(448 + x, 284 + y), want, 2)) << "block " << bx << ", " << by;
        }
    }
    // The one-pixel lines stay one pixel wide.
    rgba line = tinted({255, 255, 255, 255}, tint);
    EXPECT_TRUE(near(f.at(448 + 100, 284 + 200), line, 2));
    EXPECT_FALSE(near(f.at(448 + 99, 284 + 200), line, 20));
    EXPECT_FALSE(near(f.at(448 + 101, 284 + 200), line, 20));
    EXPECT_TRUE(near(f.at(448 + 300, 284 + 50), line, 2));
    EXPECT_FALSE(near(f.at(448 + 300, 284 + 49), line, 20));
    EXPECT_FALSE(near(f.at(448 + 300, 284 + 51), line, 20));
    // Nothing outside the image.
    const rgba clear = {0, 0, 0, 255};
    EXPECT_TRUE(near(f.at(447, 540), clear, 0));
    EXPECT_TRUE(near(f.at(1472, 540), clear, 0));
    EXPECT_TRUE(near(f.at(960, 283), clear, 0));
    EXPECT_TRUE(near(f.at(960, 796), clear, 0));
}

TEST_F(Effects, OverlayAngle90TurnsClockwise) {
    set_layer(0, 0.0f, 1.0f, 1.0f, 90.0f);
    frame f = overlays();
    const rgba tint = bytes_of(0xFFFAECBF);
    // Clockwise: the image's right goes down the screen, its top becomes the right edge.
    // Texel (x, y) lands on screen (1215 - y, 28 + x).
    for (int by = 0; by < 16; by++) {
        for (int bx = 0; bx < 31; bx++) {
            int x = 32 * bx + 16, y = 32 * by + 16;
            ASSERT_TRUE(near(f.at(1215 - y, 28 + x), tinted(block_texel(x, y), tint), 3))
                << "block " << bx << ", " << by;
        }
    }
}

TEST_F(Effects, OverlayPlacementAndHalfScale) {
    // x = 0.5 moves the centre to three quarters of the width; y = 0.25 moves it up by a
    // quarter of half the width (240 pixels); scale 0.5 halves the image to 512 x 256.
    set_layer(0, 0.0f, 1.0f, 0.5f, 0.0f, 0.0f, 0.5f, 0.25f);
    frame f = overlays();
    const rgba tint = bytes_of(0xFFFAECBF);
    // Centre at (1440, 300); top-left at (1184, 172); texel (x, y) at (1184 + x/2, 172 + y/2).
    const int blocks[][2] = {{0, 0}, {5, 3}, {30, 14}, {17, 8}};
    for (const auto& b : blocks) {
        int x = 32 * b[0] + 16, y = 32 * b[1] + 16;
        EXPECT_TRUE(near(f.at(1184 + x / 2, 172 + y / 2), tinted(block_texel(x, y), tint), 3))
            << "block " << b[0] << ", " << b[1];
    }
    EXPECT_TRUE(near(f.at(1180, 300), {0, 0, 0, 255}, 0));
    EXPECT_TRUE(near(f.at(1440, 432), {0, 0, 0, 255}, 0));
}

TEST_F(Effects, OverlayFadeCoversTheTarget) {
    const rgba bg = {50, 100, 150, 255};
    struct fade_case {
        float alpha;
        rgba want;
        bool check_alpha;
    };
    const fade_case cases[] = {
        {1.0f, {0, 0, 0, 255}, true},
        {0.5f, {25, 50, 75, 128}, true},
        {0.0f, bg, false},  // drawn, but changes no colour
    };
    for (const fade_case& c : cases) {
        SCOPED_TRACE(testing::Message() << "alpha " << c.alpha);
        set_layer(0, -1.0f, c.alpha);
        frame f = overlays(bg);
        const int points[][2] = {{0, 0}, {W - 1, 0}, {0, H - 1}, {W - 1, H - 1}, {W / 2, H / 2}};
        for (const auto& p : points) EXPECT_TRUE(near(f.at(p[0], p[1]), c.want, 1, c.check_alpha));
    }
}

TEST_F(Effects, OverlayIndexAndAlphaRules) {
    const rgba bg = {50, 100, 150, 255};
    struct index_case {
        float index, alpha;
        bool drawn;
    };
    const index_case cases[] = {
        {-0.5f, 1.0f, true},   // truncates to image 0
        {0.0f, 1.0f, true},
        {12.0f, 1.0f, false},  // above 11: nothing
        {40.0f, 1.0f, false},
        {5.0f, 1.0f, false},   // slot 5 holds no image (emptied below)
        {0.0f, 0.0f, false},   // alpha 0 or less hides the image
        {0.0f, -1.0f, false},
    };
    const uint8_t junk[] = {1, 2, 3};
    overlay_image_loaded((void*)(intptr_t)5, asset_overlay_base + 5, sizeof(junk), junk);
    ASSERT_EQ(overlay_get_slot(5)->image.id, 0u);
    for (const index_case& c : cases) {
        SCOPED_TRACE(testing::Message() << "index " << c.index << " alpha " << c.alpha);
        set_layer(0, c.index, c.alpha);
        frame f = overlays(bg);
        rgba centre = f.at(448 + 16, 284 + 16);
        EXPECT_EQ(!near(centre, bg, 0), c.drawn);
    }
    EXPECT_FALSE(overlay_effect(part_mode_update, nullptr));
}

TEST_F(Effects, OverlayTintByMode) {
    // The white image shows the tint itself. Rows 2 and 509 of the image are near its top and
    // bottom, where the gradient's cosine is at its ends.
    struct mode_case {
        float mode, time;
        uint32_t top, bottom;
    };
    const mode_case cases[] = {
        {0.0f, 0.0f, 0xFFFAECBF, 0xFFFAECBF}, {1.0f, 0.0f, 0xFFF7AD28, 0xFFF7AD28},
        {2.0f, 0.0f, 0xFFDD6C42, 0xFFDD6C42}, {3.0f, 0.0f, 0xFFCAE1A9, 0xFFCAE1A9},
        {4.0f, 0.0f, 0xFF140C19, 0xFF140C19}, {5.0f, 0.0f, 0xFFDD6C42, 0xFFF7AD28},
        {-2.0f, 0.0f, 0xFFDD6C42, 0xFFF7AD28},
        {5.0f, 0.25f, 0xFFF7AD28, 0xFFDD6C42},  // phase 4 pi t = pi: the bands have moved
    };
    for (const mode_case& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << " at " << c.time << " s");
        app_time = c.time;
        set_layer(0, 1.0f, 1.0f, 1.0f, 0.0f, c.mode);
        frame f = overlays();
        EXPECT_TRUE(near(f.at(960, 284 + 2), bytes_of(c.top), 1));
        EXPECT_TRUE(near(f.at(960, 284 + 509), bytes_of(c.bottom), 1));
    }
}

TEST_F(Effects, OverlayLayerOneLiesOverLayerZero) {
    set_layer(0, 1.0f, 1.0f, 1.0f, 0.0f, 1.0f);
    set_layer(1, 2.0f, 1.0f, 1.0f, 0.0f, 3.0f);
    frame f = overlays();
    EXPECT_TRUE(near(f.at(960, 540), bytes_of(0xFFCAE1A9), 1));
    // A fade on layer 0 with an image on layer 1: the image over black.
    set_layer(0, -1.0f, 1.0f);
    frame g = overlays({200, 200, 200, 255});
    EXPECT_TRUE(near(g.at(960, 540), bytes_of(0xFFCAE1A9), 1));
    EXPECT_TRUE(near(g.at(10, 10), {0, 0, 0, 255}, 0));
}

TEST_F(Effects, OverlayUndecodableBytesLeaveTheSlotEmpty) {
    std::vector<uint8_t> white(64 * 32 * 4, 255);
    load_overlay(7, white, 64, 32);
    EXPECT_EQ(overlay_get_slot(7)->width, 64);
    EXPECT_EQ(overlay_get_slot(7)->height, 32);
    const uint8_t junk[] = {0x89, 'P', 'N', 'G', 1, 2, 3, 4, 5};
    EXPECT_EQ(overlay_image_loaded((void*)(intptr_t)7, 13, sizeof(junk), junk), 0);
    EXPECT_EQ(overlay_get_slot(7)->image.id, 0u);
    EXPECT_EQ(overlay_get_slot(7)->width, 0);
    load_overlay(7, white, 64, 32);
    EXPECT_EQ(overlay_image_loaded((void*)(intptr_t)7, 13, 0, nullptr), 0);
    EXPECT_EQ(overlay_get_slot(7)->image.id, 0u);
    // Slots outside 0..11 are ignored.
    EXPECT_EQ(overlay_image_loaded((void*)(intptr_t)12, 18, sizeof(junk), junk), 0);
    EXPECT_EQ(overlay_get_slot(12), nullptr);
    EXPECT_EQ(overlay_get_slot(0)->width, 1024);
    EXPECT_EQ(overlay_get_slot(0)->height, 512);
}

// ---- rings and empty scenes ---------------------------------------------------------------

TEST_F(Effects, RingSlotsAppearFourTimesABeat) {
    struct count_case {
        float time;
        int rings;
    };
    // 4 x beat = time x 40/3; slot k shows from 4 x beat = k.
    const count_case cases[] = {{0.0f, 1}, {0.07f, 1}, {0.08f, 2}, {1.0f, 14},
                                {4.71f, 63}, {4.728f, 64}, {100.0f, 64}};
    std::vector<mat4> models(64);
    std::vector<vec4> colors(64);
    vec4 c = vec4_make(0.1f, 0.2f, 0.3f, 0.4f);
    for (const count_case& cc : cases) {
        SCOPED_TRACE(testing::Message() << "time " << cc.time);
        EXPECT_EQ(part_rings_instances(cc.time, c, models.data(), colors.data()), cc.rings);
    }
    // At time 0 slot 0 is born: scale 0.01, not turned.
    ASSERT_EQ(part_rings_instances(0.0f, c, models.data(), colors.data()), 1);
    EXPECT_NEAR(models[0].m[0], 0.01f, 1e-7);
    EXPECT_NEAR(models[0].m[1], 0.0f, 1e-7);
    EXPECT_NEAR(models[0].m[10], 0.01f, 1e-7);
    EXPECT_EQ(colors[0].w, 0.4f);
    // Beat 64 (19.2 s): slot 0 is reborn as ring 256 at scale 0.01, turned 256 x 15 + 96
    // = 3936 degrees (336).
    ASSERT_EQ(part_rings_instances(19.2f, c, models.data(), colors.data()), 64);
    double turn = 336.0 * M_PI / 180.0;
    EXPECT_NEAR(models[0].m[0], 0.01 * std::cos(turn), 2e-5);
    EXPECT_NEAR(models[0].m[1], 0.01 * std::sin(turn), 2e-5);
    // The oldest ring (slot 1, born 63 quarter beats ago) has grown by e^(63/4).
    EXPECT_NEAR(models[1].m[10], 0.01 * std::exp(63.0 / 4.0), 0.01 * std::exp(63.0 / 4.0) * 1e-3);
}

TEST_F(Effects, RingPalette) {
    struct palette_case {
        float param;
        uint32_t color;
    };
    const palette_case cases[] = {{-0.5f, 0xBFFAECBF}, {0.0f, 0xBFFAECBF}, {1.9f, 0xBFF7AD28},
                                  {2.0f, 0xBFDD6C42},  {3.0f, 0xFFCAE1A9}, {4.5f, 0x64140C19},
                                  {-1.0f, 0x00DD577A}, {5.0f, 0x00DD577A}, {15.1f, 0x00DD577A}};
    for (const palette_case& c : cases) {
        set_track(track_param, c.param);
        EXPECT_EQ(part_rings_color(part_track_int(track_param)), c.color) << "param " << c.param;
    }
}

TEST_F(Effects, RingsDrawInTheirColourAndNotInTheShadowPass) {
    app_time = 4.8f;  // beat 16: all 64 slots, the biggest rings cross the view
    const rgba bg = {30, 60, 90, 255};
    auto rings_frame = [&](float param, bool shadow) {
        set_track(track_param, param);
        return render([shadow] {
            frame_info info = draw_info();
            info.shadow_pass = shadow;
            EXPECT_TRUE(part_rings(part_mode_draw, &info));
        }, bg);
    };
    auto count = [&](const frame& f, rgba want, bool alpha) {
        int n = 0;
        for (int y = 0; y < H; y += 2) {
            for (int x = 0; x < W; x += 2) {
                rgba p = f.at(x, y);
                bool same = std::abs(p.r - want.r) <= 1 && std::abs(p.g - want.g) <= 1 &&
                            std::abs(p.b - want.b) <= 1 && (!alpha || std::abs(p.a - want.a) <= 1);
                n += same ? 1 : 0;
            }
        }
        return n;
    };
    const int samples = (W / 2) * (H / 2);

    frame opaque = rings_frame(3.0f, false);
    int ring_px = count(opaque, bytes_of(0xFFCAE1A9), true);
    EXPECT_GT(ring_px, 1000);
    EXPECT_LT(ring_px, samples / 2);

    // Transparent colour: no colour changes, alpha 0 where the rings cover.
    frame clear = rings_frame(5.0f, false);
    EXPECT_EQ(count(clear, bg, false), samples);
    EXPECT_EQ(count(clear, {bg.r, bg.g, bg.b, 0}, true), ring_px);

    frame shadow = rings_frame(3.0f, true);
    EXPECT_EQ(count(shadow, bg, true), samples);
}

// The rings camera takes the window's proportions, not the 16:9 target's: a unit-high bar
// spans half-height / vertical half-extent of the target, 0.5 / 0.5625 at 16:9 (rows 60 to
// 1020) and 0.5 / 0.75 in a 4:3 window (rows 180 to 900).
TEST_F(Effects, RingsCameraFollowsTheWindowAspect) {
    spectrum[128] = 1.0f;  // bar centred on x = -0.5: pixel column 480 whatever the aspect
    upload_spectrum();
    set_track(track_param, 5.0f);  // transparent rings
    const rgba bg = {30, 60, 90, 255};
    const rgba bar = {250, 236, 191, 255};
    const struct {
        float width, height;
        int first_row, last_row;
    } cases[] = {{1920.0f, 1080.0f, 60, 1020}, {1280.0f, 960.0f, 180, 900}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "window " << c.width << " x " << c.height);
        frame f = render([&c] {
            frame_info info = draw_info();
            info.width = c.width;
            info.height = c.height;
            part_rings(part_mode_draw, &info);
        }, bg);
        EXPECT_TRUE(near(f.at(480, c.first_row + 4), bar, 1));
        EXPECT_TRUE(near(f.at(480, c.first_row - 4), bg, 0));
        EXPECT_TRUE(near(f.at(480, c.last_row - 4), bar, 1));
        EXPECT_TRUE(near(f.at(480, c.last_row + 4), bg, 0));
    }
}

TEST_F(Effects, SceneProtocols) {
    float clear[4] = {0, 0, 0, 0};
    EXPECT_TRUE(part_rings(part_mode_clear_color, clear));
    EXPECT_FLOAT_EQ(clear[0], 247 / 255.0f);
    EXPECT_FLOAT_EQ(clear[1], 173 / 255.0f);
    EXPECT_FLOAT_EQ(clear[2], 40 / 255.0f);
    EXPECT_EQ(clear[3], 0.0f);
    EXPECT_TRUE(part_rings(part_mode_init, nullptr));
    EXPECT_FALSE(part_rings(part_mode_update, nullptr));
    EXPECT_FALSE(part_rings(part_mode_relaunch, nullptr));

    float untouched[4] = {0.5f, 0.5f, 0.5f, 0.5f};
    EXPECT_FALSE(part_empty(part_mode_clear_color, untouched));
    for (float v : untouched) EXPECT_EQ(v, 0.5f);
    EXPECT_TRUE(part_empty(part_mode_init, nullptr));
    EXPECT_FALSE(part_empty(part_mode_update, nullptr));
    frame_info info = draw_info();
    const rgba bg = {30, 60, 90, 255};
    frame f = render([&info] { EXPECT_TRUE(part_empty(part_mode_draw, &info)); }, bg);
    EXPECT_TRUE(near(f.at(W / 2, H / 2), bg, 0));
}

// ---- instanced shapes ---------------------------------------------------------------------

const mat4 identity = mat4_diagonal(1.0f);
const vec3 eye = {0.0f, 0.0f, 1.0f};

TEST_F(Effects, ShapeGeometryFollowsTheLineWidth) {
    frame f = render([] {
        mat4 bar = identity;
        vec4 red = vec4_make(1, 0, 0, 1);
        shapes_draw(shape_kind_bar, &identity, 1, &bar, &red, eye, 1.0f, 0.2f);
        mat4 ring = mat4_scale(vec3_make(0.4f, 0.4f, 0.4f));
        vec4 green = vec4_make(0, 1, 0, 1);
        shapes_draw(shape_kind_ring, &identity, 1, &ring, &green, eye, 1.0f, 0.1f);
    });
    const rgba red = {255, 0, 0, 255}, green = {0, 255, 0, 255}, black = {0, 0, 0, 255};
    // Bar: x from -0.1 to 0.1 (pixels 864 to 1056), y from -0.5 to 0.5 (rows 270 to 810).
    EXPECT_TRUE(near(f.at(870, 500), red, 0));
    EXPECT_TRUE(near(f.at(858, 500), black, 0));
    EXPECT_TRUE(near(f.at(1050, 500), red, 0));
    EXPECT_TRUE(near(f.at(1062, 500), black, 0));
    EXPECT_TRUE(near(f.at(960, 275), red, 0));
    EXPECT_TRUE(near(f.at(960, 265), black, 0));
    // Ring corner 0 on the +x axis: the band runs from 0.95 x 0.4 to 1.05 x 0.4 (pixels 1324.8
    // to 1363.2); the second call's instance comes from its own place in the streams.
    EXPECT_TRUE(near(f.at(1330, 540), green, 0));
    EXPECT_TRUE(near(f.at(1358, 540), green, 0));
    EXPECT_TRUE(near(f.at(1318, 540), black, 0));
    EXPECT_TRUE(near(f.at(1370, 540), black, 0));
}

TEST_F(Effects, ShapesCountZeroAndFrameOverflow) {
    std::vector<mat4> models(1100, mat4_translate(vec3_make(-0.5f, 0.0f, 0.0f)));
    std::vector<vec4> colors(1100, vec4_make(0, 0, 1, 1));
    const rgba blue = {0, 0, 255, 255}, black = {0, 0, 0, 255};
    const int bar_x = 480, bar_y = 540;  // x = -0.5

    // Count 0 draws nothing, even without data, and the next draw of the frame still shows.
    frame zero = render([&] {
        shapes_draw(shape_kind_bar, &identity, 0, nullptr, nullptr, eye, 1.0f, 0.1f);
    });
    EXPECT_TRUE(near(zero.at(bar_x, bar_y), black, 0));
    frame one = render([&] {
        shapes_draw(shape_kind_bar, &identity, 0, nullptr, nullptr, eye, 1.0f, 0.1f);
        shapes_draw(shape_kind_bar, &identity, 1, models.data(), colors.data(), eye, 1.0f, 0.1f);
    });
    EXPECT_TRUE(near(one.at(bar_x, bar_y), blue, 0));

    // 1000 instances of an unknown kind draw nothing but take room; 100 more bars overflow the
    // frame's 1024 and are dropped, and so is every later shape draw of that frame.
    frame over = render([&] {
        shapes_draw(7, &identity, 1000, models.data(), colors.data(), eye, 1.0f, 0.1f);
        shapes_draw(shape_kind_bar, &identity, 100, models.data(), colors.data(), eye, 1.0f, 0.1f);
        shapes_draw(shape_kind_bar, &identity, 1, models.data(), colors.data(), eye, 1.0f, 0.1f);
    });
    EXPECT_TRUE(near(over.at(bar_x, bar_y), black, 0));
    // The next frame starts empty again; exactly 1024 fit.
    frame fits = render([&] {
        shapes_draw(7, &identity, 1000, models.data(), colors.data(), eye, 1.0f, 0.1f);
        shapes_draw(shape_kind_bar, &identity, 24, models.data(), colors.data(), eye, 1.0f, 0.1f);
    });
    EXPECT_TRUE(near(fits.at(bar_x, bar_y), blue, 0));
}

TEST_F(Effects, ShapeEyeAndFovDoNotChangeThePicture) {
    mat4 ring = mat4_scale(vec3_make(0.4f, 0.4f, 0.4f));
    vec4 c = vec4_make(0.2f, 0.9f, 0.4f, 0.7f);
    frame a = render([&] { shapes_draw(shape_kind_ring, &identity, 1, &ring, &c, eye, 1.5f, 0.1f); });
    frame b = render([&] {
        shapes_draw(shape_kind_ring, &identity, 1, &ring, &c, vec3_make(5, -3, 2), 0.2f, 0.1f);
    });
    EXPECT_EQ(a.px, b.px);
}

}  // namespace
