// GPU tests of the graphics layer: image and render-target orientation, multisample resolve,
// uniform blocks, stream-buffer overflow, skipped draws and bad descriptors. Pixels are read
// back from a real window under Xvfb.
#include <gtest/gtest.h>

#include <cstring>

#include "gfx/gfx.h"
#include "tests/gfx_test_window.h"

namespace {

// A quad placed by vs_params (xy offset, zw scale) in clip space, coloured by fs_params, which
// sits in fragment slot 1 so that the slot-to-binding mapping is exercised.
const char* solid_vs =
    "#version 330 core\n"
    "layout(std140) uniform vs_params { vec4 offset_scale; };\n"
    "in vec2 position;\n"
    "void main() { gl_Position = vec4(position * offset_scale.zw + offset_scale.xy, 0.0, 1.0); }\n";
const char* solid_fs =
    "#version 330 core\n"
    "layout(std140) uniform fs_params { vec4 color; };\n"
    "out vec4 frag;\n"
    "void main() { frag = color; }\n";

// The unit quad over the whole target with uv (0, 0) at the top-left corner; flip.x = 1 samples
// at v' = 1 - v, the rule for render targets.
const char* tex_vs =
    "#version 330 core\n"
    "in vec2 position;\n"
    "out vec2 uv;\n"
    "void main() { uv = position; gl_Position = vec4(2.0 * position.x - 1.0, -(2.0 * position.y - 1.0), 0.0, 1.0); }\n";
const char* tex_fs =
    "#version 330 core\n"
    "layout(std140) uniform fs_tex { vec4 flip; };\n"
    "uniform sampler2D tex;\n"
    "in vec2 uv;\n"
    "out vec4 frag;\n"
    "void main() { frag = texture(tex, vec2(uv.x, flip.x > 0.5 ? 1.0 - uv.y : uv.y)); }\n";

// Unit square, two triangles, (0,0)..(1,1).
const float unit_quad[12] = {0, 0, 1, 0, 1, 1, 0, 0, 1, 1, 0, 1};

struct fixture_objects {
    gfx_shader solid_shader, tex_shader;
    gfx_pipeline solid_pip, solid_rt_pip, tex_pip;
    gfx_buffer quad;
};

class Gfx : public ::testing::Test {
protected:
    static fixture_objects o;

    static void SetUpTestSuite() {
        gfx_shader_desc sd = {};
        sd.attrs[0] = "position";
        sd.vs.source = solid_vs;
        sd.vs.uniform_blocks[0] = {16, "vs_params"};
        sd.fs.source = solid_fs;
        sd.fs.uniform_blocks[1] = {16, "fs_params"};
        sd.label = "solid";
        o.solid_shader = gfx_make_shader(&sd);

        gfx_shader_desc td = {};
        td.attrs[0] = "position";
        td.vs.source = tex_vs;
        td.fs.source = tex_fs;
        td.fs.uniform_blocks[0] = {16, "fs_tex"};
        td.fs.images[0].name = "tex";
        o.tex_shader = gfx_make_shader(&td);

        gfx_pipeline_desc pd = {};
        pd.shader = o.solid_shader;
        pd.layout.attrs[0].format = GFX_VERTEXFORMAT_FLOAT2;
        pd.label = "solid-pipeline";
        o.solid_pip = gfx_make_pipeline(&pd);
        pd.depth.pixel_format = GFX_PIXELFORMAT_NONE;
        o.solid_rt_pip = gfx_make_pipeline(&pd);
        pd.shader = o.tex_shader;
        pd.label = nullptr;
        o.tex_pip = gfx_make_pipeline(&pd);

        gfx_buffer_desc bd = {};
        bd.size = sizeof(unit_quad);
        bd.data = unit_quad;
        o.quad = gfx_make_buffer(&bd);
    }

    void SetUp() override {
        ASSERT_EQ(gfx_query_pipeline_state(o.solid_pip), GFX_RESOURCESTATE_VALID);
        ASSERT_EQ(gfx_query_pipeline_state(o.tex_pip), GFX_RESOURCESTATE_VALID);
        errors_before = gfx_query_gl_errors();
    }
    void TearDown() override {
        gfx_commit();
        EXPECT_EQ(gfx_query_gl_errors(), errors_before) << "GL errors during the test";
    }
    uint64_t errors_before = 0;
};
fixture_objects Gfx::o;

void begin_window(float r, float g, float b) {
    gfx_pass_action a = {};
    a.colors[0].value[0] = r;
    a.colors[0].value[1] = g;
    a.colors[0].value[2] = b;
    a.colors[0].value[3] = 1;
    gfx_begin_default_pass(&a, 1280, 720);
}

// Draws the unit quad mapped to clip rectangle [x0, x1] x [y0, y1] in the given colour.
void draw_solid(gfx_pipeline pip, gfx_buffer vb, int vb_offset, float x0, float y0, float x1, float y1,
                float r, float g, float b) {
    gfx_apply_pipeline(pip);
    gfx_bindings bind = {};
    bind.vertex_buffers[0] = vb;
    bind.vertex_buffer_offsets[0] = vb_offset;
    gfx_apply_bindings(&bind);
    float vs[4] = {x0, y0, x1 - x0, y1 - y0};
    float fs[4] = {r, g, b, 1};
    gfx_apply_uniforms(GFX_SHADERSTAGE_VS, 0, vs, sizeof(vs));
    gfx_apply_uniforms(GFX_SHADERSTAGE_FS, 1, fs, sizeof(fs));
    gfx_draw(0, 6, 1);
}

void draw_textured(gfx_pipeline pip, gfx_buffer quad, gfx_image img, bool flip) {
    gfx_apply_pipeline(pip);
    gfx_bindings bind = {};
    bind.vertex_buffers[0] = quad;
    bind.fs_images[0] = img;
    gfx_apply_bindings(&bind);
    float f[4] = {flip ? 1.0f : 0.0f, 0, 0, 0};
    gfx_apply_uniforms(GFX_SHADERSTAGE_FS, 0, f, sizeof(f));
    gfx_draw(0, 6, 1);
}

}  // namespace

// Row 0 of uploaded data is the top of the picture and uv (0, 0) samples it; read-back rows
// start at the window's top.
TEST_F(Gfx, UploadedImageArrivesUpright) {
    const uint8_t px[16] = {255, 0, 0, 255, 0, 255, 0, 255,      // top: red, green
                            0, 0, 255, 255, 255, 255, 255, 255}; // bottom: blue, white
    gfx_image_desc d = {};
    d.width = 2;
    d.height = 2;
    d.mip[0] = {px, sizeof(px)};
    gfx_image img = gfx_make_image(&d);
    ASSERT_EQ(gfx_query_image_state(img), GFX_RESOURCESTATE_VALID);
    begin_window(0, 0, 0);
    draw_textured(Gfx::o.tex_pip, Gfx::o.quad, img, false);
    gfx_end_pass();
    EXPECT_TRUE(test_rgb_near(test_window_pixel(320, 180), 255, 0, 0, 0));
    EXPECT_TRUE(test_rgb_near(test_window_pixel(960, 180), 0, 255, 0, 0));
    EXPECT_TRUE(test_rgb_near(test_window_pixel(320, 540), 0, 0, 255, 0));
    EXPECT_TRUE(test_rgb_near(test_window_pixel(960, 540), 255, 255, 255, 0));
    gfx_destroy_image(img);
}

// A picture rendered with clip +y at the top, sampled at v' = 1 - v, shows upright; a
// multisampled target is resolved at the end of its pass.
TEST_F(Gfx, RenderTargetSampledWithFlipIsUpright) {
    for (int samples : {1, 4}) {
        SCOPED_TRACE(samples);
        if (samples > 1 && !gfx_query_features().msaa_render_targets) continue;
        gfx_image_desc d = {};
        d.render_target = true;
        d.width = 64;
        d.height = 32;
        d.sample_count = samples;
        gfx_image color = gfx_make_image(&d);
        d.pixel_format = GFX_PIXELFORMAT_DEPTH_STENCIL;
        gfx_image depth = gfx_make_image(&d);
        gfx_pass_desc pd = {};
        pd.color_attachments[0] = color;
        pd.depth_stencil_attachment = depth;
        pd.label = "test-pass";
        gfx_pass pass = gfx_make_pass(&pd);
        ASSERT_EQ(gfx_query_pass_state(pass), GFX_RESOURCESTATE_VALID);
        EXPECT_STREQ(gfx_query_pass_label(pass), "test-pass");
        EXPECT_EQ(gfx_query_image_info(color).sample_count, samples);

        gfx_pass_action a = {};
        a.colors[0].value[2] = 1;  // blue
        a.colors[0].value[3] = 1;
        gfx_begin_pass(pass, &a);
        draw_solid(Gfx::o.solid_pip, Gfx::o.quad, 0, -1, 0, 1, 1, 1, 0, 0);  // red, upper half of clip
        gfx_end_pass();

        // As stored, GL row 0 is the bottom: blue there, red in the last row.
        static uint8_t stored[64 * 32 * 4];
        ASSERT_TRUE(gfx_read_image_pixels(color, stored));
        EXPECT_EQ(stored[0], 0);
        EXPECT_EQ(stored[2], 255);
        EXPECT_EQ(stored[(31 * 64) * 4 + 0], 255);
        EXPECT_EQ(stored[(31 * 64) * 4 + 2], 0);

        begin_window(0, 0, 0);
        draw_textured(Gfx::o.tex_pip, Gfx::o.quad, color, true);
        gfx_end_pass();
        EXPECT_TRUE(test_rgb_near(test_window_pixel(640, 100), 255, 0, 0, 0));
        EXPECT_TRUE(test_rgb_near(test_window_pixel(640, 620), 0, 0, 255, 0));
        gfx_commit();
        gfx_destroy_pass(pass);
        gfx_destroy_image(color);
        gfx_destroy_image(depth);
    }
}

// Every draw gets its own uniform range: four quads, four positions, four colours, one frame.
TEST_F(Gfx, UniformBlocksPerDraw) {
    begin_window(0, 0, 0);
    const float colors[4][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 1, 0}};
    for (int i = 0; i < 4; i++) {
        float x0 = (i % 2) ? 0.0f : -1.0f;
        float y0 = (i / 2) ? -1.0f : 0.0f;
        draw_solid(Gfx::o.solid_pip, Gfx::o.quad, 0, x0, y0, x0 + 1, y0 + 1, colors[i][0], colors[i][1], colors[i][2]);
    }
    gfx_end_pass();
    EXPECT_TRUE(test_rgb_near(test_window_pixel(320, 180), 255, 0, 0, 0));
    EXPECT_TRUE(test_rgb_near(test_window_pixel(960, 180), 0, 255, 0, 0));
    EXPECT_TRUE(test_rgb_near(test_window_pixel(320, 540), 0, 0, 255, 0));
    EXPECT_TRUE(test_rgb_near(test_window_pixel(960, 540), 255, 255, 0, 0));
}

// Per-instance attributes from a second buffer (packed float2 + normalised bytes), indexed
// draws from an index-buffer offset: four instances land in the four quadrants.
TEST_F(Gfx, InstancedIndexedDraw) {
    gfx_shader_desc sd = {};
    sd.attrs[0] = "position";
    sd.attrs[1] = "offset";
    sd.attrs[2] = "color0";
    sd.vs.source =
        "#version 330 core\n"
        "in vec2 position; in vec2 offset; in vec4 color0; out vec4 color;\n"
        "void main() { color = color0; gl_Position = vec4(position + offset, 0.0, 1.0); }\n";
    sd.fs.source = "#version 330 core\nin vec4 color; out vec4 frag;\nvoid main() { frag = color; }\n";
    gfx_shader shd = gfx_make_shader(&sd);
    gfx_pipeline_desc pd = {};
    pd.shader = shd;
    pd.layout.buffers[1].step_func = GFX_VERTEXSTEP_PER_INSTANCE;
    pd.layout.attrs[0] = {0, 0, GFX_VERTEXFORMAT_FLOAT2};
    pd.layout.attrs[1] = {1, 0, GFX_VERTEXFORMAT_FLOAT2};
    pd.layout.attrs[2] = {1, 0, GFX_VERTEXFORMAT_UBYTE4N};  // packed after the offset: stride 12
    pd.index_type = GFX_INDEXTYPE_UINT16;
    gfx_pipeline pip = gfx_make_pipeline(&pd);
    ASSERT_EQ(gfx_query_pipeline_state(pip), GFX_RESOURCESTATE_VALID);

    struct instance { float offset[2]; uint8_t color[4]; } inst[4] = {
        {{-1, 0}, {255, 0, 0, 255}}, {{0, 0}, {0, 255, 0, 255}}, {{-1, -1}, {0, 0, 255, 255}}, {{0, -1}, {255, 255, 0, 255}}};
    // Two unused indices first: the draw starts at the buffer offset of 4 bytes.
    const uint16_t idx[8] = {9, 9, 0, 1, 2, 0, 2, 3};
    const float corners[8] = {0, 0, 1, 0, 1, 1, 0, 1};
    gfx_buffer_desc bd = {};
    bd.size = sizeof(inst);
    bd.data = inst;
    gfx_buffer ib_inst = gfx_make_buffer(&bd);
    bd.size = sizeof(corners);
    bd.data = corners;
    gfx_buffer vb = gfx_make_buffer(&bd);
    bd.size = sizeof(idx);
    bd.data = idx;
    bd.type = GFX_BUFFERTYPE_INDEXBUFFER;
    gfx_buffer ib = gfx_make_buffer(&bd);

    begin_window(0, 0, 0);
    gfx_apply_pipeline(pip);
    gfx_bindings b = {};
    b.vertex_buffers[0] = vb;
    b.vertex_buffers[1] = ib_inst;
    b.index_buffer = ib;
    b.index_buffer_offset = 4;
    gfx_apply_bindings(&b);
    gfx_draw(0, 6, 4);
    gfx_end_pass();
    EXPECT_TRUE(test_rgb_near(test_window_pixel(320, 180), 255, 0, 0, 0));
    EXPECT_TRUE(test_rgb_near(test_window_pixel(960, 180), 0, 255, 0, 0));
    EXPECT_TRUE(test_rgb_near(test_window_pixel(320, 540), 0, 0, 255, 0));
    EXPECT_TRUE(test_rgb_near(test_window_pixel(960, 540), 255, 255, 0, 0));
    for (gfx_buffer x : {ib_inst, vb, ib}) gfx_destroy_buffer(x);
    gfx_destroy_pipeline(pip);
    gfx_destroy_shader(shd);
}

// An append that does not fit drops its draw and every later draw binding that buffer in the
// frame; the commit restarts the cursor.
TEST_F(Gfx, StreamBufferOverflowDropsDrawsUntilCommit) {
    gfx_buffer_desc bd = {};
    bd.size = 2 * sizeof(unit_quad);
    bd.usage = GFX_USAGE_STREAM;
    gfx_buffer vb = gfx_make_buffer(&bd);
    ASSERT_EQ(gfx_query_buffer_state(vb), GFX_RESOURCESTATE_VALID);

    uint64_t skipped = gfx_query_skipped_draws();
    begin_window(0, 0, 0);
    int a = gfx_append_buffer(vb, unit_quad, sizeof(unit_quad));
    draw_solid(Gfx::o.solid_pip, vb, a, -1, 0, 0, 1, 1, 0, 0);  // top-left
    int b = gfx_append_buffer(vb, unit_quad, sizeof(unit_quad));
    draw_solid(Gfx::o.solid_pip, vb, b, 0, 0, 1, 1, 0, 1, 0);   // top-right
    int c = gfx_append_buffer(vb, unit_quad, sizeof(unit_quad));
    EXPECT_TRUE(gfx_query_buffer_overflow(vb));
    draw_solid(Gfx::o.solid_pip, vb, c, -1, -1, 0, 0, 0, 0, 1);  // bottom-left: dropped
    draw_solid(Gfx::o.solid_pip, vb, a, 0, -1, 1, 0, 1, 1, 1);   // bottom-right: dropped too
    gfx_end_pass();
    EXPECT_EQ(a, 0);
    EXPECT_EQ(b, 48);
    EXPECT_EQ(c, 96);  // the cursor, unchanged
    EXPECT_EQ(gfx_query_skipped_draws() - skipped, 2u);
    EXPECT_TRUE(test_rgb_near(test_window_pixel(320, 180), 255, 0, 0, 0));
    EXPECT_TRUE(test_rgb_near(test_window_pixel(960, 180), 0, 255, 0, 0));
    EXPECT_TRUE(test_rgb_near(test_window_pixel(320, 540), 0, 0, 0, 0));
    EXPECT_TRUE(test_rgb_near(test_window_pixel(960, 540), 0, 0, 0, 0));
    gfx_commit();

    EXPECT_FALSE(gfx_query_buffer_overflow(vb));
    begin_window(0, 0, 0);
    int again = gfx_append_buffer(vb, unit_quad, sizeof(unit_quad));
    draw_solid(Gfx::o.solid_pip, vb, again, 0, -1, 1, 0, 1, 1, 1);
    gfx_end_pass();
    EXPECT_EQ(again, 0);
    EXPECT_TRUE(test_rgb_near(test_window_pixel(960, 540), 255, 255, 255, 0));
    gfx_commit();

    // Offsets stay 4-byte aligned.
    EXPECT_EQ(gfx_append_buffer(vb, unit_quad, 6), 0);
    EXPECT_EQ(gfx_append_buffer(vb, unit_quad, 4), 8);
    gfx_destroy_buffer(vb);
}

// Draws binding something that is not valid are skipped, without GL errors.
TEST_F(Gfx, DrawsWithInvalidResourcesAreSkipped) {
    gfx_image pending = gfx_alloc_image();
    gfx_image_desc bad = {};  // 0 x 0
    gfx_image failed = gfx_make_image(&bad);
    const uint8_t px[4] = {255, 255, 255, 255};
    gfx_image_desc good = {};
    good.width = good.height = 1;
    good.mip[0] = {px, 4};
    gfx_image stale = gfx_make_image(&good);
    gfx_destroy_image(stale);
    gfx_image fresh = gfx_make_image(&good);  // may reuse the slot: a new generation
    EXPECT_NE(fresh.id, stale.id);
    EXPECT_EQ(gfx_query_image_state(stale), GFX_RESOURCESTATE_INVALID);
    EXPECT_EQ(gfx_query_image_state(pending), GFX_RESOURCESTATE_ALLOC);
    EXPECT_EQ(gfx_query_image_state(failed), GFX_RESOURCESTATE_FAILED);

    gfx_shader_desc sd = {};
    sd.vs.source = "#version 330 core\nvoid main() { gl_Position = vec4(0); }\n";
    sd.fs.source = "#version 330 core\nthis does not compile\n";
    gfx_shader broken = gfx_make_shader(&sd);
    EXPECT_EQ(gfx_query_shader_state(broken), GFX_RESOURCESTATE_FAILED);
    gfx_pipeline_desc pd = {};
    pd.shader = broken;
    pd.layout.attrs[0].format = GFX_VERTEXFORMAT_FLOAT2;
    gfx_pipeline broken_pip = gfx_make_pipeline(&pd);
    EXPECT_EQ(gfx_query_pipeline_state(broken_pip), GFX_RESOURCESTATE_FAILED);

    uint64_t skipped = gfx_query_skipped_draws();
    begin_window(0, 0, 0);
    for (gfx_image img : {pending, failed, stale, gfx_image{0}}) draw_textured(Gfx::o.tex_pip, Gfx::o.quad, img, false);
    draw_solid(broken_pip, Gfx::o.quad, 0, -1, -1, 1, 1, 1, 1, 1);
    draw_solid(Gfx::o.solid_pip, gfx_buffer{0}, 0, -1, -1, 1, 1, 1, 1, 1);
    gfx_end_pass();
    EXPECT_EQ(gfx_query_skipped_draws() - skipped, 6u);
    EXPECT_TRUE(test_rgb_near(test_window_pixel(640, 360), 0, 0, 0, 0));

    // The fresh image in the reused slot still draws.
    begin_window(0, 0, 0);
    draw_textured(Gfx::o.tex_pip, Gfx::o.quad, fresh, false);
    gfx_end_pass();
    EXPECT_TRUE(test_rgb_near(test_window_pixel(640, 360), 255, 255, 255, 0));
    for (gfx_image img : {pending, failed, fresh}) gfx_destroy_image(img);
    gfx_destroy_pipeline(broken_pip);
    gfx_destroy_shader(broken);
}

// Bad descriptors give failed objects, never a crash or a GL error.
TEST_F(Gfx, BadDescriptorsFail) {
    const uint8_t px[16] = {};
    struct row { const char* what; gfx_image_desc d; } rows[] = {
        {"zero size", {}},
        {"too wide", {false, 1 << 20, 1}},
        {"mip data too short", {false, 2, 2}},
        {"more mips than the size allows", {false, 2, 2, 3}},
        {"depth that is not a render target", {false, 2, 2, 1, GFX_USAGE_DEFAULT, GFX_PIXELFORMAT_DEPTH}},
        {"multisampled texture", {false, 2, 2, 1, GFX_USAGE_DEFAULT, GFX_PIXELFORMAT_RGBA8, 4}},
    };
    rows[2].d.mip[0] = {px, 15};
    for (row& r : rows) {
        if (!r.d.mip[0].ptr) r.d.mip[0] = {px, sizeof(px)};
        gfx_image img = gfx_make_image(&r.d);
        EXPECT_EQ(gfx_query_image_state(img), GFX_RESOURCESTATE_FAILED) << r.what;
        EXPECT_EQ(gfx_query_image_info(img).width, 0) << r.what;
        gfx_destroy_image(img);
    }

    gfx_buffer_desc empty = {};
    EXPECT_EQ(gfx_query_buffer_state(gfx_make_buffer(&empty)), GFX_RESOURCESTATE_FAILED);
    gfx_buffer_desc no_data = {};
    no_data.size = 16;
    EXPECT_EQ(gfx_query_buffer_state(gfx_make_buffer(&no_data)), GFX_RESOURCESTATE_FAILED);

    gfx_image_desc rt = {};
    rt.render_target = true;
    rt.width = 8;
    rt.height = 8;
    gfx_image a = gfx_make_image(&rt);
    rt.width = 16;
    gfx_image b = gfx_make_image(&rt);
    gfx_pass_desc pd = {};
    pd.color_attachments[0] = a;
    pd.color_attachments[1] = b;
    EXPECT_EQ(gfx_query_pass_state(gfx_make_pass(&pd)), GFX_RESOURCESTATE_FAILED);
    gfx_pass_desc none = {};
    EXPECT_EQ(gfx_query_pass_state(gfx_make_pass(&none)), GFX_RESOURCESTATE_FAILED);

    // A pass whose attachment was destroyed afterwards draws nothing.
    pd.color_attachments[1] = gfx_image{0};
    gfx_pass pass = gfx_make_pass(&pd);
    EXPECT_EQ(gfx_query_pass_state(pass), GFX_RESOURCESTATE_VALID);
    gfx_destroy_image(a);
    uint64_t skipped = gfx_query_skipped_draws();
    gfx_begin_pass(pass, nullptr);
    draw_solid(Gfx::o.solid_rt_pip, Gfx::o.quad, 0, -1, -1, 1, 1, 1, 1, 1);
    gfx_end_pass();
    EXPECT_EQ(gfx_query_skipped_draws() - skipped, 1u);
    gfx_destroy_pass(pass);
    gfx_destroy_image(b);
}

// Clear writes the action's value, load keeps the content; R32F keeps full floats.
TEST_F(Gfx, PassActionsOnAFloatTarget) {
    gfx_image_desc d = {};
    d.render_target = true;
    d.width = 4;
    d.height = 4;
    d.pixel_format = GFX_PIXELFORMAT_R32F;
    gfx_image img = gfx_make_image(&d);
    gfx_pass_desc pd = {};
    pd.color_attachments[0] = img;
    gfx_pass pass = gfx_make_pass(&pd);
    ASSERT_EQ(gfx_query_pass_state(pass), GFX_RESOURCESTATE_VALID);

    float got[16];
    gfx_pass_action clear = {};
    clear.colors[0].action = GFX_ACTION_CLEAR;
    clear.colors[0].value[0] = 0.123456789f;
    gfx_begin_pass(pass, &clear);
    gfx_end_pass();
    ASSERT_TRUE(gfx_read_image_pixels(img, got));
    for (float v : got) EXPECT_EQ(v, 0.123456789f);

    gfx_pass_action load = {};
    load.colors[0].action = GFX_ACTION_LOAD;
    gfx_begin_pass(pass, &load);
    gfx_end_pass();
    ASSERT_TRUE(gfx_read_image_pixels(img, got));
    for (float v : got) EXPECT_EQ(v, 0.123456789f);

    gfx_begin_pass(pass, nullptr);  // default: clear to 0
    gfx_end_pass();
    ASSERT_TRUE(gfx_read_image_pixels(img, got));
    for (float v : got) EXPECT_EQ(v, 0.0f);
    gfx_destroy_pass(pass);
    gfx_destroy_image(img);
}

// Uniform data beyond the frame's buffer is dropped with the draws after it, until the commit.
TEST_F(Gfx, UniformBufferOverflowSkipsDrawsUntilCommit) {
    gfx_shutdown();
    gfx_desc small = {};
    small.uniform_buffer_size = 1024;  // a few 256-byte aligned blocks at most
    gfx_setup(&small);
    ASSERT_TRUE(gfx_isvalid());
    SetUpTestSuite();  // the old objects went with the shutdown
    errors_before = gfx_query_gl_errors();

    uint64_t skipped = gfx_query_skipped_draws();
    begin_window(0, 0, 0);
    // Two blocks per draw: whatever the offset alignment (16 to 512 bytes), some draws fit
    // into 1 KiB and not all 200 do.
    for (int i = 0; i < 200; i++) draw_solid(Gfx::o.solid_pip, Gfx::o.quad, 0, -1, -1, 1, 1, 1, 1, 1);
    gfx_end_pass();
    uint64_t dropped = gfx_query_skipped_draws() - skipped;
    EXPECT_GT(dropped, 0u);
    EXPECT_LT(dropped, 200u);
    gfx_commit();
    begin_window(0, 0, 0);
    draw_solid(Gfx::o.solid_pip, Gfx::o.quad, 0, -1, -1, 1, 1, 0, 1, 0);
    gfx_end_pass();
    EXPECT_EQ(gfx_query_skipped_draws() - skipped, dropped);
    EXPECT_TRUE(test_rgb_near(test_window_pixel(640, 360), 0, 255, 0, 0));

    gfx_shutdown();
    gfx_desc normal = {};
    normal.image_pool_size = 256;
    gfx_setup(&normal);
    SetUpTestSuite();
    errors_before = gfx_query_gl_errors();
}

TEST_F(Gfx, LabelsAndEmbeddedSources) {
    EXPECT_STREQ(gfx_query_shader_label(Gfx::o.solid_shader), "solid");
    EXPECT_STREQ(gfx_query_pipeline_label(Gfx::o.solid_pip), "solid-pipeline");
    EXPECT_EQ(gfx_query_pipeline_label(Gfx::o.tex_pip), nullptr);
    const char* src = gfx_shader_source("post.vert");
    ASSERT_NE(src, nullptr);
    EXPECT_EQ(std::strncmp(src, "#version 330 core", 17), 0);
    EXPECT_EQ(gfx_shader_source("no-such-file.frag"), nullptr);
}

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new gpu_environment);
    return RUN_ALL_TESTS();
}
