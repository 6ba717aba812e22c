// render_target.cpp - letterbox, offscreen target, blur levels and shadow map.
//
// Notes: the offscreen images take the window framebuffer size of the rebuilding call, the
// blur levels derive from the letterboxed size; the composite stretches the offscreen image
// over the letterbox rectangle, which restores the aspect. Nothing is destroyed at exit:
// gfx_shutdown releases it. No allocation outside a rebuild.
#include "render/render_target.h"

#include <cmath>
#include <cstdio>

#include "render/render_post.h"
#include "render/render_scene.h"

// 16/9 rounded to single precision.
static const float target_aspect = 1.7777778f;
// The letterboxed side never gets smaller than this many pixels.
static const float target_min_side = 64.0f;

// Static storage starts at zero, so every id begins at 0 and the stored size at (0, 0). No
// letterbox result has a zero side, so the first target_resize always falls through to rebuild.
static struct {
    int samples;
    int size_w, size_h;         // letterboxed size; (0, 0) before the first call
    target_rect viewport;
    int window_w, window_h;
    gfx_image color;
    gfx_image depth;
    gfx_pass pass;
    gfx_image blur_images[target_blur_levels];
    gfx_pass blur_passes[target_blur_levels];
    gfx_image shadow_color;
    gfx_image shadow_depth;
    gfx_pass shadow_pass;
    gfx_pass_action shadow_action;
    gfx_pipeline shadow_pip;
    gfx_shader shadow_shd;
    bool post_ready;
} tgt;

// Shrinks one side of the window to reach 16:9 and centres the result. A 1920 x 1200 window has
// aspect 1.6, so the height becomes round(0.9 x 1200) = 1080 with y = 60; 2560 x 1080 keeps its
// height and gets width 1920 with x = 320.
target_rect target_letterbox(int window_width, int window_height) {
    int w = window_width > 0 ? window_width : 1;
    int h = window_height > 0 ? window_height : 1;
    float fw = (float)w, fh = (float)h;
    float a = fw / fh;
    target_rect r = {0.0f, 0.0f, fw, fh};
    // 1920 / 1080 rounds to the same float as target_aspect, so an exact 16:9 window keeps its
    // full area. This return also precedes the 64 pixel minimum: a 16 x 9 window stays 16 x 9.
    if (a == target_aspect) return r;
    if (a > target_aspect) {
        float rw = std::round(target_aspect / a * fw);
        // The minimum can exceed the window itself: 40 x 10 gives round(17.8) = 18, raised to 64,
        // and x then becomes -12.
        if (rw < target_min_side) rw = target_min_side;
        // Floor keeps the origin on a whole pixel. At 1366 x 768 the width is 1365, the spare half
        // pixel rounds down to x = 0 and the unused column falls on the right.
        r.x = std::floor((fw - rw) * 0.5f);
        r.width = rw;
    } else {
        float rh = std::round(a / target_aspect * fh);
        if (rh < target_min_side) rh = target_min_side;
        r.y = std::floor((fh - rh) * 0.5f);
        r.height = rh;
    }
    return r;
}

static gfx_image make_target_image(int w, int h, gfx_pixel_format format, int samples, const char* label) {
    gfx_image_desc d = {};
    d.render_target = true;
    d.width = w;
    d.height = h;
    d.pixel_format = format;
    d.sample_count = samples;
    d.min_filter = GFX_FILTER_LINEAR;
    d.mag_filter = GFX_FILTER_LINEAR;
    // Clamping keeps linear filtering at the border from blending in texels of the opposite edge.
    d.wrap_u = GFX_WRAP_CLAMP_TO_EDGE;
    d.wrap_v = GFX_WRAP_CLAMP_TO_EDGE;
    d.label = label;
    return gfx_make_image(&d);
}

static gfx_pass make_target_pass(gfx_image color, gfx_image depth, const char* label) {
    gfx_pass_desc d = {};
    d.color_attachments[0] = color;
    d.depth_stencil_attachment = depth;
    d.label = label;
    return gfx_make_pass(&d);
}

// Nothing here depends on the window size, so one pipeline serves every later shadow pass. The
// depth format, colour format and sample count must agree with the images that rebuild attaches to
// that pass.
static void make_shadow_pipeline() {
    gfx_shader_desc sd = {};
    sd.attrs[0] = "position";
    sd.attrs[scene_shadow_instance_buffer] = "inst_mvp";  // a mat4: locations 1 to 4
    sd.vs.source = gfx_shader_source("shadow.vert");
    sd.vs.uniform_blocks[0] = {64, "vs_shadow_params"};
    sd.fs.source = gfx_shader_source("shadow.frag");
    sd.label = "shadow_shader";
    tgt.shadow_shd = gfx_make_shader(&sd);

    gfx_pipeline_desc pd = {};
    pd.shader = tgt.shadow_shd;
    // Three 4-byte floats: the buffer holds tightly packed positions.
    pd.layout.buffers[0].stride = 12;
    pd.layout.attrs[0].format = GFX_VERTEXFORMAT_FLOAT3;
    // Per-instance light projection x view x world, one column per attribute (render_scene.h).
    pd.layout.buffers[scene_shadow_instance_buffer].stride = scene_instance_stride;
    pd.layout.buffers[scene_shadow_instance_buffer].step_func = GFX_VERTEXSTEP_PER_INSTANCE;
    // A mat4 attribute occupies four consecutive vec4 locations, so column c goes to location 1 +
    // c at byte offset 0, 16, 32 or 48.
    for (int c = 0; c < 4; c++)
        pd.layout.attrs[1 + c] = {scene_shadow_instance_buffer, 16 * c, GFX_VERTEXFORMAT_FLOAT4};
    pd.index_type = GFX_INDEXTYPE_UINT16;
    pd.cull_mode = GFX_CULLMODE_NONE;
    pd.depth.pixel_format = GFX_PIXELFORMAT_DEPTH;
    pd.depth.compare = GFX_COMPAREFUNC_LESS_EQUAL;
    pd.depth.write_enabled = true;
    pd.colors[0].pixel_format = GFX_PIXELFORMAT_R32F;
    pd.sample_count = 1;
    pd.label = "shadow-map-pipeline";
    tgt.shadow_pip = gfx_make_pipeline(&pd);
}

// Replaces the size-dependent targets and creates the lasting objects on the first run. The size
// and sample count are stored first because the images below, and target_sample_count() during
// post_setup, read them. Image and pass ids fetched before a rebuild are stale afterwards.
static void rebuild(int w, int h, const target_rect& r) {
    tgt.size_w = (int)r.width;
    tgt.size_h = (int)r.height;
    tgt.samples = gfx_query_features().msaa_render_targets ? 4 : 1;

    gfx_destroy_image(tgt.color);
    gfx_destroy_image(tgt.depth);
    gfx_destroy_pass(tgt.pass);
    tgt.color = make_target_image(w, h, target_color_format(), tgt.samples, "color-image");
    tgt.depth = make_target_image(w, h, target_depth_format(), tgt.samples, "depth-image");
    tgt.pass = make_target_pass(tgt.color, tgt.depth, "offscreen-pass");

    // Each level halves the letterboxed size with a shift, which rounds down: 1920 x 1080 gives
    // 960 x 540, 480 x 270, 240 x 135 and 120 x 67.
    for (int k = 0; k < target_blur_levels; k++) {
        // A side of 0 cannot be rendered into: every level keeps at least 1 x 1.
        int bw = tgt.size_w >> (k + 1), bh = tgt.size_h >> (k + 1);
        bw = bw > 0 ? bw : 1;
        bh = bh > 0 ? bh : 1;
        char label[16];
        snprintf(label, sizeof(label), "blur-%d", k);
        gfx_destroy_image(tgt.blur_images[k]);
        // Blur levels have one sample whatever tgt.samples holds, and their passes carry no depth
        // image.
        tgt.blur_images[k] = make_target_image(bw, bh, target_color_format(), 1, label);
        snprintf(label, sizeof(label), "blur-pass-%d", k);
        gfx_destroy_pass(tgt.blur_passes[k]);
        tgt.blur_passes[k] = make_target_pass(tgt.blur_images[k], gfx_image{0}, label);
    }

    // Runs once, after the offscreen and blur targets exist; the flag survives later rebuilds.
    if (!tgt.post_ready) {
        post_setup();
        tgt.post_ready = true;
    }

    // The shadow map's side is constant, yet its images and pass are replaced too, so
    // shadow_map_image() has to be asked again after a resize.
    gfx_destroy_image(tgt.shadow_color);
    gfx_destroy_image(tgt.shadow_depth);
    gfx_destroy_pass(tgt.shadow_pass);
    tgt.shadow_action = gfx_pass_action{};
    tgt.shadow_action.colors[0].action = GFX_ACTION_CLEAR;
    for (float& v : tgt.shadow_action.colors[0].value) v = 1.0f;
    tgt.shadow_color = make_target_image(target_shadow_map_side, target_shadow_map_side, GFX_PIXELFORMAT_R32F, 1, nullptr);
    tgt.shadow_depth = make_target_image(target_shadow_map_side, target_shadow_map_side, GFX_PIXELFORMAT_DEPTH, 1,
                                         "shadow-map-depth-image");
    tgt.shadow_pass = make_target_pass(tgt.shadow_color, tgt.shadow_depth, nullptr);

    // The pipeline refers to formats and layout, not to image ids, so it stays usable when the
    // images above are replaced.
    if (tgt.shadow_pip.id == 0) make_shadow_pipeline();
}

void target_resize(int window_width, int window_height) {
    // A minimised window may report 0: treat it as 1 so no image gets a side of 0.
    int w = window_width > 0 ? window_width : 1;
    int h = window_height > 0 ? window_height : 1;
    target_rect r = target_letterbox(w, h);
    // Stored before the size test, because the window can change while the letterboxed size does
    // not, and the composite still needs the new rectangle.
    tgt.viewport = r;
    tgt.window_w = w;
    tgt.window_h = h;
    // Going from 1920 x 1200 to 1920 x 1300 leaves the letterbox at 1920 x 1080, so the offscreen
    // images keep their 1920 x 1200 size and only the viewport's y moves from 60 to 110.
    if ((int)r.width == tgt.size_w && (int)r.height == tgt.size_h) return;
    rebuild(w, h, r);
}

// Needs an earlier target_resize, since the pass id is 0 until then. A null clear_color clears to
// transparent black.
void target_pass_begin(const float clear_color[4]) {
    gfx_pass_action a = {};
    a.colors[0].action = GFX_ACTION_CLEAR;
    for (int i = 0; i < 4; i++) a.colors[0].value[i] = clear_color ? clear_color[i] : 0.0f;
    gfx_begin_pass(tgt.pass, &a);
}

// Reports 1 until the first rebuild has chosen the count, so a pipeline built from this value
// before then may not match a 4-sample target.
int target_sample_count() { return tgt.samples > 0 ? tgt.samples : 1; }
gfx_pixel_format target_color_format() { return gfx_window_color_format(); }
gfx_pixel_format target_depth_format() { return gfx_window_depth_format(); }
int target_width() { return tgt.size_w; }
int target_height() { return tgt.size_h; }

gfx_pipeline shadow_pipeline() { return tgt.shadow_pip; }
int shadow_map_size() { return target_shadow_map_side; }
gfx_image shadow_map_image() { return tgt.shadow_color; }
// The pass and its clear values are filled in by rebuild, so this too depends on an earlier
// target_resize.
void shadow_pass_begin() { gfx_begin_pass(tgt.shadow_pass, &tgt.shadow_action); }
void shadow_pass_end() { gfx_end_pass(); }

target_rect target_viewport() { return tgt.viewport; }
int target_window_width() { return tgt.window_w; }
int target_window_height() { return tgt.window_h; }
gfx_image target_color_image() { return tgt.color; }
// A level outside the range yields id 0 instead of reading past the array; before the first
// rebuild the valid levels hold id 0 as well.
gfx_image target_blur_image(int level) {
    return (level >= 0 && level < target_blur_levels) ? tgt.blur_images[level] : gfx_image{0};
}
gfx_pass target_blur_pass(int level) {
    return (level >= 0 && level < target_blur_levels) ? tgt.blur_passes[level] : gfx_pass{0};
}

gfx_image target_depth_image() { return tgt.depth; }
gfx_pass target_offscreen_pass() { return tgt.pass; }
gfx_image shadow_map_depth_image() { return tgt.shadow_depth; }
