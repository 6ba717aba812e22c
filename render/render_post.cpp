// render_post.cpp - blur passes and composite.
//
// Notes: every pass draws the same unit quad; the shaders take texture coordinates with a
// top-left origin and read render targets at v' = 1 - v (render/render_target.h, gfx/gfx.h),
// and the quads' clip y is +1 at the top, so the window shows the picture upright.
// post_draw allocates nothing.
#include "render/render_post.h"

#include "gfx/gfx.h"
#include "render/render_target.h"

// Blur passes of a frame: four down, three up.
enum { post_blur_pass_count = 7 };

// One layout serves both blur programs, so make_post_shader needs only the block's name to tell
// them apart and blur_pass fills the same record in either direction.
struct post_half_pixel_params {  // fs_down_params, fs_up_params: 16 bytes
    float HalfPixel[2];
    float unused[2];
};

struct post_vs_combine_params {  // vs_combine_params: 16 bytes
    float rect[4];
};

// The three settings follow HalfPixel directly, at byte offsets 8, 12 and 16; the trailing floats
// pad the 20 used bytes to 32. The order must match the block in the fragment shader, because the
// record is uploaded as raw bytes.
struct post_fs_combine_params {  // fs_combine_params: 32 bytes
    float HalfPixel[2];
    float Glow;
    float Vignette;
    float VignetteSize;
    float unused[3];
};

// The initialiser is positional: the first braces fill glow, vignette and vignette_size in that
// order, so moving params or its fields means moving the values too.
static struct {
    post_params params;
    gfx_shader down_shd, up_shd, combine_shd;
    gfx_pipeline down_pip, up_pip, combine_pip;
    gfx_buffer quad_vb, quad_ib;
    gfx_bindings quad_bindings;  // post_quad_bindings; fs image 0 set per pass
} post = {{1.25f, 1.0f, 1.0f}, {}, {}, {}, {}, {}, {}, {}, {}, {}};

static gfx_shader make_post_shader(const char* vs, const char* fs, const char* block, const char* label) {
    gfx_shader_desc d = {};
    d.attrs[0] = "position";
    d.vs.source = gfx_shader_source(vs);
    d.fs.source = gfx_shader_source(fs);
    d.fs.uniform_blocks[0] = {sizeof(post_half_pixel_params), block};
    d.fs.images[0].name = "tex0";
    d.label = label;
    return gfx_make_shader(&d);
}

// The colour format is the window's for all three pipelines, so the blur targets have to use that
// format as well. Only the depth format differs between callers.
static gfx_pipeline make_post_pipeline(gfx_shader shd, gfx_pixel_format depth_format) {
    gfx_pipeline_desc d = {};
    d.shader = shd;
    d.layout.buffers[0].stride = 8;
    d.layout.attrs[0].format = GFX_VERTEXFORMAT_FLOAT2;
    d.index_type = GFX_INDEXTYPE_UINT16;
    d.cull_mode = GFX_CULLMODE_NONE;
    d.depth.pixel_format = depth_format;
    // With the test always passing and writes off, the quad is drawn whatever the depth buffer
    // holds.
    d.depth.compare = GFX_COMPAREFUNC_ALWAYS;
    d.depth.write_enabled = false;
    d.colors[0].pixel_format = gfx_window_color_format();
    d.sample_count = 1;
    return gfx_make_pipeline(&d);
}

void post_setup() {
    post.down_shd = make_post_shader("post.vert", "post_down.frag", "fs_down_params", "down_shader");
    post.up_shd = make_post_shader("post.vert", "post_up.frag", "fs_up_params", "up_shader");

    gfx_shader_desc c = {};
    c.attrs[0] = "position";
    c.vs.source = gfx_shader_source("post_combine.vert");
    c.vs.uniform_blocks[0] = {sizeof(post_vs_combine_params), "vs_combine_params"};
    c.fs.source = gfx_shader_source("post_combine.frag");
    c.fs.uniform_blocks[0] = {sizeof(post_fs_combine_params), "fs_combine_params"};
    c.fs.images[0].name = "blur";
    c.fs.images[1].name = "base";
    c.label = "combine_shader";
    post.combine_shd = gfx_make_shader(&c);

    // The blur passes draw into targets without depth, while the composite draws into the window's
    // pass and has to match its depth format.
    post.down_pip = make_post_pipeline(post.down_shd, GFX_PIXELFORMAT_NONE);
    post.up_pip = make_post_pipeline(post.up_shd, GFX_PIXELFORMAT_NONE);
    post.combine_pip = make_post_pipeline(post.combine_shd, gfx_window_depth_format());

    // Corners run (0,1), (1,1), (1,0), (0,0); the two triangles share the diagonal from corner 0
    // to corner 2. The six indices are the element count given to each gfx_draw here.
    static const float corners[8] = {0, 1, 1, 1, 1, 0, 0, 0};
    static const uint16_t indices[6] = {0, 1, 2, 0, 2, 3};
    gfx_buffer_desc vb = {};
    vb.size = sizeof(corners);
    vb.data = corners;
    post.quad_vb = gfx_make_buffer(&vb);
    gfx_buffer_desc ib = {};
    ib.size = sizeof(indices);
    ib.type = GFX_BUFFERTYPE_INDEXBUFFER;
    ib.data = indices;
    post.quad_ib = gfx_make_buffer(&ib);
    post.quad_bindings = gfx_bindings{};
    post.quad_bindings.vertex_buffers[0] = post.quad_vb;
    post.quad_bindings.index_buffer = post.quad_ib;
}

void post_set_glow(float glow) { post.params.glow = glow; }

void post_set_vignette(float amount, float size) {
    post.params.vignette = amount;
    post.params.vignette_size = size;
}

// 0.5 / size of an image; 0 for an image that is not valid (its draw is skipped anyway).
static void half_pixel(gfx_image img, float out[2]) {
    gfx_image_info info = gfx_query_image_info(img);
    out[0] = info.width > 0 ? 0.5f / (float)info.width : 0.0f;
    out[1] = info.height > 0 ? 0.5f / (float)info.height : 0.0f;
}

// Source and target must be different images, since the pass samples one while writing the other.
// The half pixel comes from the source, the image being sampled: a 640 by 320 source gives
// 0.00078125 and 0.0015625.
static void blur_pass(gfx_pipeline pip, gfx_image source, gfx_pass target) {
    post.quad_bindings.fs_images[0] = source;
    post_half_pixel_params u = {};
    half_pixel(source, u.HalfPixel);
    gfx_pass_action a = {};
    a.colors[0].action = GFX_ACTION_DONTCARE;  // every pixel is overwritten
    gfx_begin_pass(target, &a);
    gfx_apply_pipeline(pip);
    gfx_apply_bindings(&post.quad_bindings);
    gfx_apply_uniforms(GFX_SHADERSTAGE_FS, 0, &u, sizeof(u));
    gfx_draw(0, 6, 1);
    gfx_end_pass();
}

void post_draw() {
    // This comes first because the blur passes sample the picture this pass was drawing, and each
    // of them opens a pass of its own. The caller must therefore arrive with that pass still open.
    gfx_end_pass();  // the offscreen pass

    struct step { bool up; int source; int target; };  // source -1 = the offscreen picture
    // The picture travels through images 0, 1, 2, 3, 2, 1, 0. The way up overwrites images 2, 1
    // and 0, whose earlier contents have already been read, so the finished blur ends in image 0.
    static const step steps[post_blur_pass_count] = {
        {false, -1, 0}, {false, 0, 1}, {false, 1, 2}, {false, 2, 3}, {true, 3, 2}, {true, 2, 1}, {true, 1, 0},
    };
    for (const step& s : steps) {
        gfx_image source = s.source < 0 ? target_color_image() : target_blur_image(s.source);
        blur_pass(s.up ? post.up_pip : post.down_pip, source, target_blur_pass(s.target));
    }

    int W = target_window_width(), H = target_window_height();
    target_rect r = target_viewport();
    post_vs_combine_params vs = {};
    // The viewport becomes fractions of the window: a 1600 by 900 picture at y 150 in a 1600 by
    // 1200 window gives (0, 0.125, 1, 0.75). A window without area keeps the zero rectangle and
    // avoids dividing by zero.
    if (W > 0 && H > 0) {
        vs.rect[0] = r.x / (float)W;
        vs.rect[1] = r.y / (float)H;
        vs.rect[2] = r.width / (float)W;
        vs.rect[3] = r.height / (float)H;
    }
    post_fs_combine_params fs = {};
    half_pixel(target_blur_image(0), fs.HalfPixel);
    fs.Glow = post.params.glow;
    fs.Vignette = post.params.vignette;
    fs.VignetteSize = post.params.vignette_size;

    // Working on a copy keeps the second image out of the shared bindings, which the blur programs
    // use with one image only. Slots 0 and 1 follow the "blur" and "base" order declared in
    // post_setup.
    gfx_bindings bind = post.quad_bindings;
    bind.fs_images[0] = target_blur_image(0);
    bind.fs_images[1] = target_color_image();
    // The clear matters because the quad covers just the viewport rectangle; the bars around it
    // show the cleared colour.
    gfx_pass_action a = {};  // colour cleared to (0, 0, 0, 0), depth 1, stencil 0
    gfx_begin_default_pass(&a, W, H);
    gfx_apply_pipeline(post.combine_pip);
    gfx_apply_bindings(&bind);
    gfx_apply_uniforms(GFX_SHADERSTAGE_VS, 0, &vs, sizeof(vs));
    gfx_apply_uniforms(GFX_SHADERSTAGE_FS, 0, &fs, sizeof(fs));
    gfx_draw(0, 6, 1);
    gfx_end_pass();
}
