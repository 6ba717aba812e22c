// effects_background.cpp - the background layer: the first thing painted in the offscreen
// pass, covering the whole 16:9 target without blending. Track "bg.index" picks a cosine
// gradient (still or moving), the triangle pattern, or the spectrum display; negative values
// add a row of spectrum bars over the gradient.
#include "effects/effects.h"

#include <cmath>

#include "core/core_track.h"

// Track "bg.index" is read afresh in every draw call and its truncated value selects one of three
// full-target programs, each drawing the shared quad. The parameter functions turn that value and
// the time into a uniform block, which the draw code uploads after applying pipeline and bindings.
// The init mode must have run first, and needs the quad's buffers, because drawing relies on the
// handles it leaves in the shared state. The spectrum texture is the one input that other code
// supplies.
static const uint32_t background_color_a = 0xFFF7AD28;
static const uint32_t background_color_b = 0xFFDD6C42;
static const uint32_t background_black = 0xFF000000;
static const uint32_t background_bar_color = 0x00FAECBF;  // alpha replaced by 0.75
static const float background_bar_alpha = 0.75f;

// 120 degrees in radians with pi taken as 3.14159.
static const float background_pattern_angle = 2.0943933f;

// Written by background_init and only read by the draws. The stored bindings serve the gradient
// alone; the other two programs need an image too, so draw_with_fft builds its own.
static struct {
    gfx_bindings background_bindings;
    gfx_shader gradient_shader;
    gfx_shader aztec_shader;
    gfx_shader fft_shader;
    gfx_pipeline background_gradient_pipeline;
    gfx_pipeline background_aztec_pipeline;
    gfx_pipeline background_fft_pipeline;
} state;

static gfx_pipeline make_pipeline(gfx_shader shader, const char* label) {
    gfx_pipeline_desc pd = effects_pipeline_desc(shader, false, label);
    // One vertex is a float2, two 4-byte floats, hence 8 bytes.
    pd.layout.buffers[0].stride = 8;
    pd.layout.attrs[0] = {0, 0, GFX_VERTEXFORMAT_FLOAT2};
    return gfx_make_pipeline(&pd);
}

// A background program: the shared quad vertex stage and the given fragment stage, with an
// optional fragment uniform block and an optional fragment image.
static gfx_shader make_shader(const char* frag, const char* block, size_t block_size,
                              const char* image, const char* label) {
    gfx_shader_desc sd = {};
    sd.attrs[0] = "position";
    sd.vs.source = gfx_shader_source("bg_quad.vert");
    sd.fs.source = gfx_shader_source(frag);
    if (block) {
        sd.fs.uniform_blocks[0].size = block_size;
        sd.fs.uniform_blocks[0].name = block;
    }
    // A null image leaves the zeroed descriptor's entry as it was, which is how the gradient
    // declares that it samples nothing.
    sd.fs.images[0].name = image;
    sd.label = label;
    return gfx_make_shader(&sd);
}

static void background_init() {
    state.background_bindings = gfx_bindings{};
    state.background_bindings.vertex_buffers[0] = quad_vertex_buffer();
    state.background_bindings.index_buffer = quad_index_buffer();

    state.gradient_shader = make_shader("bg_gradient.frag", "fs_gradient_params",
                                        sizeof(fs_gradient_params), nullptr, "gradient-shader");
    state.background_gradient_pipeline =
        make_pipeline(state.gradient_shader, "background-gradient-pipeline");
    state.aztec_shader = make_shader("bg_aztec.frag", "fs_aztec_params", sizeof(fs_aztec_params),
                                     "tex_fft", "aztec-shader");
    state.background_aztec_pipeline =
        make_pipeline(state.aztec_shader, "background-aztec-pipeline");
    state.fft_shader = make_shader("bg_fft.frag", nullptr, 0, "tex", "fft-shader");
    state.background_fft_pipeline = make_pipeline(state.fft_shader, "background-fft-pipeline");
}

// Depends on its arguments alone. The zeroed block means a case that sets no phase stands still,
// and out may be null when only the bars answer is wanted.
bool background_gradient_params(int v, float t, fs_gradient_params* out) {
    fs_gradient_params p = {};
    p.color0 = color_from_argb(background_color_a);
    p.color1 = color_from_argb(background_color_b);
    p.dir = vec2_make(0.0f, 1.0f);
    bool bars = v < 0;
    switch (v) {
        case -5: p.phase = 16.0f * t; break;
        // The one variant that runs along x. At t = 0.5 its phase is 4 radians.
        case -4: p.dir = vec2_make(1.0f, 0.0f); p.phase = 8.0f * t; break;
        case -3: p.phase = 4.0f * t; break;
        // Equal end colours make the gradient flat, here plain colour A behind the bars.
        case -1: p.color1 = p.color0; break;
        case 0: p.color0 = p.color1 = color_from_argb(background_black); break;
        case 2: p.phase = t; break;
        case 3: p.phase = 2.0f * t; break;
        case 4: p.phase = 4.0f * t; break;
        case 5: p.phase = 8.0f * t; break;
        case 6: p.phase = 16.0f * t; break;
        default: break;  // -2, every v <= -6, 1 and 7 to 9: the still A-to-B gradient
    }
    if (out) *out = p;
    return bars;
}

void background_pattern_params(double value, float t, fs_aztec_params* out) {
    fs_aztec_params p = {};
    // The offset is taken from the untruncated value, since the fraction selects the variant: 10.3
    // gives about 0.3. A value of 12.3 gives 2.3, which matches no centre and keeps the defaults.
    float x = (float)(value - 10.0);
    p.u_angle = -background_pattern_angle;
    p.u_rows = 2.5f;
    p.u_thresh = 0.25f;
    p.u_time = t * 4.0f;
    const float centres[5] = {0.1f, 0.2f, 0.3f, 0.4f, 0.5f};
    int match = -1;
    for (int i = 0; i < 5 && match < 0; i++) {
        // Track values are 32-bit floats, so 10.3 less 10 is not exactly 0.3f and an equality test
        // would miss it.
        if (std::fabs(x - centres[i]) < 0.001f) match = i;
    }
    if (match >= 0) p.u_thresh = 0.5f;
    switch (match) {
        // Same angle as the default; only the raised threshold sets this variant apart.
        case 0: p.u_angle = -background_pattern_angle; break;
        case 1: p.u_angle = background_pattern_angle; break;
        case 2: p.u_angle = 0.0f; break;
        case 3: p.u_angle = 0.0f; p.u_rows = 10.0f; break;
        case 4: {
            p.u_angle = 0.0f;
            float beat = t / (60.0f / beats_per_minute);
            double c = std::cos(M_PI * (double)beat);
            // A beat lasts 0.3 s. The cube keeps the cosine's sign, so rows swing from 7.5 on even
            // beats to 2.5 on odd ones and pass 5 halfway between.
            p.u_rows = (float)(5.0 + 2.5 * std::pow(c, 3.0));
            break;
        }
        default: break;
    }
    if (out) *out = p;
}

static void draw_bars() {
    vec4 color = color_from_argb(background_bar_color);
    color.w = background_bar_alpha;
    mat4* models = nullptr;
    vec4* colors = nullptr;
    int n = shapes_stage_bars(color, &models, &colors);
    // No spectrum or staging memory yet; leaving here also keeps the width below from dividing by
    // zero.
    if (n == 0) return;
    vec3 eye = vec3_make(0.0f, 0.0f, 1.0f);
    mat4 proj = mat4_perspective(90.0f, 1.7777778f, 0.0625f, 16.0f);
    mat4 view = mat4_look_at(eye, vec3_make(0.0f, 0.0f, 0.0f), vec3_make(0.0f, 1.0f, 0.0f));
    mat4 vp = mat4_mul(proj, view);
    // The field of view is the 90 degrees of the projection, given in radians. The line width 2/n
    // equals the bar spacing, so 512 bars are 0.00390625 wide each.
    shapes_draw(shape_kind_bar, &vp, n, models, colors, eye, 1.5707964f, 2.0f / (float)n);
}

// One full-target draw with the spectrum texture as fragment image 0.
static void draw_with_fft(gfx_pipeline pipeline, const void* block, size_t size) {
    gfx_apply_pipeline(pipeline);
    gfx_bindings b = {};
    b.vertex_buffers[0] = quad_vertex_buffer();
    b.index_buffer = quad_index_buffer();
    // Read at draw time because the texture is created after init; a handle stored there would
    // stay invalid.
    b.fs_images[0] = fft_img;
    gfx_apply_bindings(&b);
    if (block) gfx_apply_uniforms(GFX_SHADERSTAGE_FS, 0, block, size);
    gfx_draw(0, 6, 1);
}

static void background_draw() {
    double value = part_track_value(track_bg_index);
    // Truncation is toward zero, so -0.5 selects 0, the black background without bars, and not -1.
    int v = part_track_int(track_bg_index);
    if (v == 11) {
        draw_with_fft(state.background_fft_pipeline, nullptr, 0);
        return;
    }
    if (v == 10 || v >= 12) {
        fs_aztec_params p;
        background_pattern_params(value, app_time, &p);
        draw_with_fft(state.background_aztec_pipeline, &p, sizeof(p));
        return;
    }
    fs_gradient_params g;
    bool bars = background_gradient_params(v, app_time, &g);
    gfx_apply_pipeline(state.background_gradient_pipeline);
    gfx_apply_bindings(&state.background_bindings);
    gfx_apply_uniforms(GFX_SHADERSTAGE_FS, 0, &g, sizeof(g));
    gfx_draw(0, 6, 1);
    if (bars) draw_bars();
}

bool background_effect(part_mode mode, void* arg) {
    if (mode == part_mode_init) {
        background_init();
        return true;
    }
    if (mode == part_mode_draw) {
        const frame_info* info = (const frame_info*)arg;
        // Reports the mode as handled although nothing is painted. A null arg counts as an
        // ordinary pass and draws.
        if (info && info->shadow_pass) return true;
        background_draw();
        return true;
    }
    return false;
}

gfx_image fft_img = {0};
