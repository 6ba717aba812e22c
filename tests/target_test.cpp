// Tests of the render targets, the letterbox, the shadow map and the post chain: the
// letterbox and blur-size tables, labels, and GPU read-backs of the composite in a real window
// under Xvfb (glow, vignette, letterbox bars, upright picture, resize edges, no allocation).
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "app/app_window.h"
#include "gfx/gfx.h"
#include "render/render_post.h"
#include "render/render_scene.h"
#include "render/render_target.h"
#include "tests/gfx_test_window.h"

#include "tests/test_alloc_count.h"

namespace {

struct rect_case {
    int w, h;
    float x, y, rw, rh;
};

// The Part's letterbox cases; 1 x 1 worked by hand: a = 1, rh = round(0.5625) = 1 -> 64,
// y = floor((1 - 64) * 0.5) = -32. A size of 0 counts as 1.
const rect_case letterbox_cases[] = {
    {1280, 720, 0, 0, 1280, 720},   {1920, 1080, 0, 0, 1920, 1080}, {1280, 800, 0, 40, 1280, 720},
    {2560, 1080, 320, 0, 1920, 1080}, {1024, 768, 0, 96, 1024, 576}, {800, 600, 0, 75, 800, 450},
    {1366, 768, 0, 0, 1365, 768},   {1000, 1000, 0, 218, 1000, 563}, {1280, 30, 608, 0, 64, 30},
    {50, 720, 0, 328, 50, 64},      {1, 1, 0, -32, 1, 64},          {0, 0, 0, -32, 1, 64},
};

// Everything the frame loop draws around the post chain: the targets follow the window, an
// empty shadow pass, the offscreen pass with the given clear colour, the chain, the commit.
void run_frame(int w, int h, const float clear[4], float glow, float vignette, float vignette_size) {
    target_resize(w, h);
    post_set_glow(glow);
    post_set_vignette(vignette, vignette_size);
    shadow_pass_begin();
    shadow_pass_end();
    target_pass_begin(clear);
}

void finish_frame() {
    gfx_commit();
    app_window_present();
    app_window_poll();
}

std::vector<test_rgba> read_window(int w, int h) {
    std::vector<test_rgba> px((size_t)w * (size_t)h);
    gfx_read_window_pixels(0, 0, w, h, px.data());
    return px;
}

// Resizes the real window; false when the window system did not give that size.
bool resize_window(int w, int h) {
    app_window_resize(w, h);
    for (int i = 0; i < 20 && (app_width() != w || app_height() != h); i++) app_window_poll();
    return app_width() == w && app_height() == h;
}

// A pipeline of the offscreen pass drawing solid quads placed in clip space.
const char* quad_vs =
    "#version 330 core\n"
    "layout(std140) uniform vs_params { vec4 rect; };\n"  // clip x0, y0, x1, y1
    "in vec2 position;\n"
    "void main() { gl_Position = vec4(mix(rect.xy, rect.zw, position), 0.0, 1.0); }\n";
const char* quad_fs =
    "#version 330 core\n"
    "layout(std140) uniform fs_params { vec4 color; };\n"
    "out vec4 frag;\n"
    "void main() { frag = color; }\n";

class Target : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(resize_window(1280, 720));
        errors_before = gfx_query_gl_errors();
    }
    void TearDown() override { EXPECT_EQ(gfx_query_gl_errors(), errors_before) << "GL errors during the test"; }
    uint64_t errors_before = 0;
};

}  // namespace

// Before any target_resize (this test runs first in the program).
TEST(TargetBeforeResize, ShadowMapSizeIsConstant) {
    EXPECT_EQ(shadow_map_size(), 2048);
    EXPECT_EQ(target_width(), 0);
    EXPECT_EQ(target_height(), 0);
}

TEST(Letterbox, PartCases) {
    for (const rect_case& c : letterbox_cases) {
        target_rect r = target_letterbox(c.w, c.h);
        EXPECT_EQ(r.x, c.x) << c.w << "x" << c.h;
        EXPECT_EQ(r.y, c.y) << c.w << "x" << c.h;
        EXPECT_EQ(r.width, c.rw) << c.w << "x" << c.h;
        EXPECT_EQ(r.height, c.rh) << c.w << "x" << c.h;
    }
}

TEST_F(Target, BlurLevelSizesAtLeastOnePixel) {
    struct row { int w, h; int sizes[4][2]; } rows[] = {
        {1280, 720, {{640, 360}, {320, 180}, {160, 90}, {80, 45}}},
        {1920, 1080, {{960, 540}, {480, 270}, {240, 135}, {120, 67}}},
        {10, 720, {{5, 32}, {2, 16}, {1, 8}, {1, 4}}},   // letterboxed 10 x 64: 10 / 16 = 0 -> 1
        {1, 1, {{1, 32}, {1, 16}, {1, 8}, {1, 4}}},      // letterboxed 1 x 64
        {4000, 100, {{89, 50}, {44, 25}, {22, 12}, {11, 6}}},  // letterboxed 178 x 100
    };
    for (const row& r : rows) {
        target_resize(r.w, r.h);
        for (int k = 0; k < 4; k++) {
            gfx_image_info info = gfx_query_image_info(target_blur_image(k));
            EXPECT_EQ(info.width, r.sizes[k][0]) << r.w << "x" << r.h << " level " << k;
            EXPECT_EQ(info.height, r.sizes[k][1]) << r.w << "x" << r.h << " level " << k;
        }
    }
}

TEST_F(Target, ImagesPassesAndLabels) {
    target_resize(1280, 720);
    int samples = gfx_query_features().msaa_render_targets ? 4 : 1;
    EXPECT_EQ(target_sample_count(), samples);
    EXPECT_EQ(target_color_format(), GFX_PIXELFORMAT_RGBA8);
    EXPECT_EQ(target_depth_format(), GFX_PIXELFORMAT_DEPTH_STENCIL);
    EXPECT_EQ(target_width(), 1280);
    EXPECT_EQ(target_height(), 720);

    gfx_image_info color = gfx_query_image_info(target_color_image());
    EXPECT_EQ(color.width, 1280);
    EXPECT_EQ(color.height, 720);
    EXPECT_EQ(color.sample_count, samples);
    EXPECT_STREQ(gfx_query_image_label(target_color_image()), "color-image");
    EXPECT_STREQ(gfx_query_image_label(target_depth_image()), "depth-image");
    EXPECT_STREQ(gfx_query_pass_label(target_offscreen_pass()), "offscreen-pass");
    const char* blur[4] = {"blur-0", "blur-1", "blur-2", "blur-3"};
    const char* blur_pass[4] = {"blur-pass-0", "blur-pass-1", "blur-pass-2", "blur-pass-3"};
    for (int k = 0; k < 4; k++) {
        EXPECT_STREQ(gfx_query_image_label(target_blur_image(k)), blur[k]);
        EXPECT_STREQ(gfx_query_pass_label(target_blur_pass(k)), blur_pass[k]);
        EXPECT_EQ(gfx_query_image_info(target_blur_image(k)).sample_count, 1);
    }

    gfx_image_info shadow = gfx_query_image_info(shadow_map_image());
    EXPECT_EQ(shadow.width, 2048);
    EXPECT_EQ(shadow.height, 2048);
    EXPECT_EQ(shadow.pixel_format, GFX_PIXELFORMAT_R32F);
    EXPECT_EQ(gfx_query_image_label(shadow_map_image()), nullptr);
    EXPECT_EQ(gfx_query_image_info(shadow_map_depth_image()).pixel_format, GFX_PIXELFORMAT_DEPTH);
    EXPECT_STREQ(gfx_query_image_label(shadow_map_depth_image()), "shadow-map-depth-image");
    EXPECT_EQ(gfx_query_pipeline_state(shadow_pipeline()), GFX_RESOURCESTATE_VALID);
    EXPECT_STREQ(gfx_query_pipeline_label(shadow_pipeline()), "shadow-map-pipeline");
}

// Only a change of the letterboxed size rebuilds; the viewport follows every call.
TEST_F(Target, RebuildOnlyWhenTheLetterboxedSizeChanges) {
    target_resize(1280, 720);
    gfx_image color = target_color_image();
    gfx_image blur0 = target_blur_image(0);
    target_resize(1280, 800);
    EXPECT_EQ(target_color_image().id, color.id);
    EXPECT_EQ(target_blur_image(0).id, blur0.id);
    EXPECT_EQ(gfx_query_image_info(color).height, 720);  // the size of the last rebuild
    target_rect r = target_viewport();
    EXPECT_EQ(r.y, 40.0f);
    EXPECT_EQ(r.height, 720.0f);
    EXPECT_EQ(target_window_height(), 800);
    target_resize(1920, 1080);
    EXPECT_NE(target_color_image().id, color.id);
    EXPECT_EQ(gfx_query_image_state(color), GFX_RESOURCESTATE_INVALID);  // the old one is gone
}

// The shadow map starts every pass at 1.0 and keeps the nearest caster's post-projection depth.
TEST_F(Target, ShadowPassStoresNearestDepth) {
    target_resize(1280, 720);
    // Two triangles covering the map at clip depths 0.5 and -0.25 (z / w with w = 2).
    const float tris[18] = {-1, -1, 1, 3, -1, 1, -1, 3, 1,
                            -1, -1, -0.5f, 3, -1, -0.5f, -1, 3, -0.5f};
    const uint16_t idx[6] = {0, 1, 2, 3, 4, 5};
    gfx_buffer_desc vd = {};
    vd.size = sizeof(tris);
    vd.data = tris;
    gfx_buffer vb = gfx_make_buffer(&vd);
    gfx_buffer_desc id = {};
    id.size = sizeof(idx);
    id.data = idx;
    id.type = GFX_BUFFERTYPE_INDEXBUFFER;
    gfx_buffer ib = gfx_make_buffer(&id);
    float mvp[16] = {2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 1, 0, 0, 0, 0, 2};  // w = 2, xy scaled back by 2
    // The program reads each instance's matrix from the instance stream; one instance here.
    gfx_buffer_desc md = {};
    md.size = sizeof(mvp);
    md.data = mvp;
    gfx_buffer mb = gfx_make_buffer(&md);

    static float depth[2048 * 2048];
    shadow_pass_begin();
    shadow_pass_end();
    ASSERT_TRUE(gfx_read_image_pixels(shadow_map_image(), depth));
    EXPECT_EQ(depth[0], 1.0f);
    EXPECT_EQ(depth[2048 * 2048 - 1], 1.0f);

    shadow_pass_begin();
    gfx_apply_pipeline(shadow_pipeline());
    gfx_bindings b = {};
    b.vertex_buffers[0] = vb;
    b.vertex_buffers[scene_shadow_instance_buffer] = mb;
    b.index_buffer = ib;
    gfx_apply_bindings(&b);
    gfx_apply_uniforms(GFX_SHADERSTAGE_VS, 0, mvp, sizeof(mvp));
    gfx_draw(0, 3, 1);  // farther first
    gfx_draw(3, 3, 1);
    gfx_draw(0, 3, 1);  // farther again: the depth test keeps the nearer
    shadow_pass_end();
    gfx_commit();
    ASSERT_TRUE(gfx_read_image_pixels(shadow_map_image(), depth));
    EXPECT_FLOAT_EQ(depth[1024 * 2048 + 1024], -0.25f);
    EXPECT_FLOAT_EQ(depth[0], -0.25f);
    gfx_destroy_buffer(vb);
    gfx_destroy_buffer(ib);
    gfx_destroy_buffer(mb);
}

// A uniform picture stays uniform through every blur level: 0.4 with glow 1.25 becomes 0.9.
TEST_F(Target, UniformPictureWithGlowShowsPointNine) {
    const float clear[4] = {0.4f, 0.4f, 0.4f, 1.0f};
    run_frame(1280, 720, clear, 1.25f, 0.0f, 1.0f);
    post_draw();
    std::vector<test_rgba> px = read_window(1280, 720);
    int bad = 0;
    for (const test_rgba& p : px) bad += !test_rgb_near(p, 230, 230, 230, 1);  // 0.9 x 255 = 229.5
    EXPECT_EQ(bad, 0);
    EXPECT_TRUE(test_rgb_near(px[360 * 1280 + 640], 230, 230, 230, 1));
    finish_frame();
}

// Glow 0 and vignette 0 show the picture unchanged, also with vignette size 0.
TEST_F(Target, NoGlowNoVignetteLeavesThePicture) {
    for (float size : {1.0f, 0.0f}) {
        const float clear[4] = {0.4f, 0.4f, 0.4f, 1.0f};
        run_frame(1280, 720, clear, 0.0f, 0.0f, size);
        post_draw();
        std::vector<test_rgba> px = read_window(1280, 720);
        int bad = 0;
        for (const test_rgba& p : px) bad += !test_rgb_near(p, 102, 102, 102, 0);  // 0.4 x 255
        EXPECT_EQ(bad, 0) << "vignette size " << size;
        finish_frame();
    }
}

// Vignette 1, size 1: factor 1 at the centre, 0.5 at the middle of an edge, about 0.207 at a
// corner, evaluated at the pixel centres by the smoothstep of 1 - d.
TEST_F(Target, VignetteFactors) {
    const float white[4] = {1, 1, 1, 1};
    run_frame(1280, 720, white, 0.0f, 1.0f, 1.0f);
    post_draw();
    struct probe { int x, y; } probes[] = {{639, 359}, {640, 360}, {640, 0}, {0, 360}, {1279, 360}, {640, 719},
                                           {0, 0}, {1279, 0}, {0, 719}, {1279, 719}};
    for (const probe& p : probes) {
        double u = (p.x + 0.5) / 1280.0, v = (p.y + 0.5) / 720.0;
        double d = std::sqrt((u - 0.5) * (u - 0.5) + (v - 0.5) * (v - 0.5));
        double t = 1.0 - d;
        double m = t * t * (3.0 - 2.0 * t);
        int expected = (int)std::lround(m * 255.0);
        EXPECT_TRUE(test_rgb_near(test_window_pixel(p.x, p.y), expected, expected, expected, 1))
            << p.x << "," << p.y << " m " << m;
    }
    // The named factors themselves, within what a pixel centre's offset moves them.
    EXPECT_NEAR(test_window_pixel(640, 360).r / 255.0, 1.0, 0.01);
    EXPECT_NEAR(test_window_pixel(640, 0).r / 255.0, 0.5, 0.01);
    EXPECT_NEAR(test_window_pixel(0, 0).r / 255.0, 0.207, 0.01);
    finish_frame();
}

// Outside the letterbox rectangle the window is black; inside it shows the picture.
TEST_F(Target, LetterboxBarsAreBlack) {
    struct row { int w, h; int x, y, rw, rh; } rows[] = {
        {1280, 800, 0, 40, 1280, 720},
        {2560, 1080, 320, 0, 1920, 1080},
    };
    for (const row& r : rows) {
        if (!resize_window(r.w, r.h)) {
            ADD_FAILURE() << "window did not get " << r.w << "x" << r.h;
            continue;
        }
        const float white[4] = {1, 1, 1, 1};
        run_frame(app_width(), app_height(), white, 0.0f, 0.0f, 0.0f);
        post_draw();
        std::vector<test_rgba> px = read_window(r.w, r.h);
        int wrong_inside = 0, wrong_outside = 0;
        for (int y = 0; y < r.h; y++) {
            for (int x = 0; x < r.w; x++) {
                bool inside = x >= r.x && x < r.x + r.rw && y >= r.y && y < r.y + r.rh;
                const test_rgba& p = px[(size_t)y * r.w + x];
                if (inside) wrong_inside += !test_rgb_near(p, 255, 255, 255, 0);
                else wrong_outside += !test_rgb_near(p, 0, 0, 0, 0);
            }
        }
        EXPECT_EQ(wrong_inside, 0) << r.w << "x" << r.h;
        EXPECT_EQ(wrong_outside, 0) << r.w << "x" << r.h;
        finish_frame();
    }
}

// An asymmetric picture drawn into the offscreen target (clip +y up) arrives upright: red
// top-left, green top-right, blue bottom-left, and a white mark in the top-left corner only.
// With glow on, the blurred copy lands on the same quadrants: a blur level read upside down or
// mirrored would tint the probes with a neighbour's colour.
TEST_F(Target, AsymmetricPictureArrivesUpright) {
    target_resize(1280, 720);
    gfx_shader_desc sd = {};
    sd.attrs[0] = "position";
    sd.vs.source = quad_vs;
    sd.vs.uniform_blocks[0] = {16, "vs_params"};
    sd.fs.source = quad_fs;
    sd.fs.uniform_blocks[0] = {16, "fs_params"};
    gfx_shader shd = gfx_make_shader(&sd);
    gfx_pipeline_desc pd = {};
    pd.shader = shd;
    pd.layout.attrs[0].format = GFX_VERTEXFORMAT_FLOAT2;
    pd.depth.pixel_format = target_depth_format();
    pd.colors[0].pixel_format = target_color_format();
    pd.sample_count = target_sample_count();
    gfx_pipeline pip = gfx_make_pipeline(&pd);
    const float quad[12] = {0, 0, 1, 0, 1, 1, 0, 0, 1, 1, 0, 1};
    gfx_buffer_desc bd = {};
    bd.size = sizeof(quad);
    bd.data = quad;
    gfx_buffer vb = gfx_make_buffer(&bd);

    struct item { float rect[4]; float color[4]; } items[] = {
        {{-1, 0, 0, 1}, {1, 0, 0, 1}},            // top-left red
        {{0, 0, 1, 1}, {0, 1, 0, 1}},             // top-right green
        {{-1, -1, 0, 0}, {0, 0, 1, 1}},           // bottom-left blue
        {{-1, 0.8f, -0.8f, 1}, {1, 1, 1, 1}},     // mark at the top-left corner
    };
    const float black[4] = {0, 0, 0, 1};
    for (float glow : {0.0f, 1.25f}) {
        run_frame(1280, 720, black, glow, 0.0f, 0.0f);
        gfx_apply_pipeline(pip);
        gfx_bindings b = {};
        b.vertex_buffers[0] = vb;
        gfx_apply_bindings(&b);
        for (const item& it : items) {
            gfx_apply_uniforms(GFX_SHADERSTAGE_VS, 0, it.rect, 16);
            gfx_apply_uniforms(GFX_SHADERSTAGE_FS, 0, it.color, 16);
            gfx_draw(0, 6, 1);
        }
        post_draw();
        EXPECT_TRUE(test_rgb_near(test_window_pixel(320, 180), 255, 0, 0, 0)) << "glow " << glow;
        EXPECT_TRUE(test_rgb_near(test_window_pixel(960, 180), 0, 255, 0, 0)) << "glow " << glow;
        EXPECT_TRUE(test_rgb_near(test_window_pixel(320, 540), 0, 0, 255, 0)) << "glow " << glow;
        EXPECT_TRUE(test_rgb_near(test_window_pixel(960, 540), 0, 0, 0, 0)) << "glow " << glow;
        EXPECT_TRUE(test_rgb_near(test_window_pixel(20, 20), 255, 255, 255, 0)) << "glow " << glow;
        EXPECT_TRUE(test_rgb_near(test_window_pixel(20, 700), 0, 0, 255, 0)) << "glow " << glow;
        finish_frame();
    }
    gfx_destroy_buffer(vb);
    gfx_destroy_pipeline(pip);
    gfx_destroy_shader(shd);
}

// Tiny, extreme and rapidly changing window sizes neither crash nor raise GL errors.
TEST_F(Target, ResizeEdgesAndStorm) {
    const float grey[4] = {0.5f, 0.5f, 0.5f, 1};
    struct size { int w, h; } edges[] = {{1, 1}, {10, 720}, {4000, 100}, {0, 0}, {1280, 720}};
    for (const size& s : edges) {
        resize_window(s.w > 0 ? s.w : 1, s.h > 0 ? s.h : 1);  // the window system may refuse some
        run_frame(s.w, s.h, grey, 1.25f, 1.0f, 1.0f);
        post_draw();
        finish_frame();
        for (int k = 0; k < 4; k++) {
            gfx_image_info info = gfx_query_image_info(target_blur_image(k));
            EXPECT_GE(info.width, 1) << s.w << "x" << s.h << " level " << k;
            EXPECT_GE(info.height, 1) << s.w << "x" << s.h << " level " << k;
        }
    }
    uint32_t seed = 12345;
    for (int i = 0; i < 300; i++) {
        seed = seed * 1664525u + 1013904223u;
        int w = 1 + (int)((seed >> 8) % 2600);
        seed = seed * 1664525u + 1013904223u;
        int h = 1 + (int)((seed >> 8) % 1600);
        app_window_resize(w, h);
        app_window_poll();
        run_frame(app_width(), app_height(), grey, 1.25f, 1.0f, 1.0f);
        post_draw();
        gfx_commit();
        app_window_swap();
    }
    EXPECT_EQ(gfx_query_gl_errors(), errors_before);
    ASSERT_TRUE(resize_window(1280, 720));
    run_frame(1280, 720, grey, 0.0f, 0.0f, 0.0f);
    post_draw();
    EXPECT_TRUE(test_rgb_near(test_window_pixel(640, 360), 128, 128, 128, 1));
    finish_frame();
}

// A few hundred frames of targets, shadow pass, offscreen pass and post chain allocate nothing.
TEST_F(Target, FramesAllocateNothing) {
    const float grey[4] = {0.5f, 0.5f, 0.5f, 1};
    for (int i = 0; i < 5; i++) {  // warm-up
        run_frame(1280, 720, grey, 1.25f, 1.0f, 1.0f);
        post_draw();
        finish_frame();
    }
    allocations = 0;
    count_allocations = true;
    for (int i = 0; i < 300; i++) {
        run_frame(app_width(), app_height(), grey, 1.25f, 1.0f, 1.0f);
        post_draw();
        gfx_commit();
        app_window_swap();
    }
    count_allocations = false;
    EXPECT_EQ(allocations.load(), 0u);
}

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // "--no-msaa": the whole suite on a device without multisampled render targets.
    bool no_msaa = argc > 1 && std::string(argv[1]) == "--no-msaa";
    ::testing::AddGlobalTestEnvironment(new gpu_environment(no_msaa));
    return RUN_ALL_TESTS();
}
