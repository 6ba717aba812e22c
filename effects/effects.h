// effects.h - the 2D effects: instanced bars and triangle rings, the unit quad, the background
// layer, the two overlay image layers, and the rings and empty scenes.
//
// Everything here draws into the offscreen pass (render/render_target.h) and takes its
// pipelines' colour format, depth format and sample count from the target getters, so
// quad_init must run after the first target_resize. Order at start-up: quad_init (which also
// sets up the shapes), background_effect(part_mode_init), overlay_effect(part_mode_init).
// Per frame: background_effect, then the current part, then overlay_effect, all in draw mode.
//
// Per-instance data is staged by the callers in app_scratch and copied into per-frame stream
// buffers by shapes_draw; those hold shapes_max_instances instances per frame in all.
//
// Uniform blocks below are the exact std140 byte layouts of the GLSL blocks of the same name.
//
// Thread rule: main thread only, inside the frame callback (or the init callback for set-up).
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/core_frame.h"
#include "core/core_math.h"
#include "gfx/gfx.h"

// The beat: 200 beats a minute, beat 0 at the start of the soundtrack.
static const float beats_per_minute = 200.0f;

// ---------------------------------------------------------------------------------------------
// Instanced shapes

// Which shape shapes_draw draws; any other value draws nothing.
typedef int shape_kind;
enum { shape_kind_bar = 0, shape_kind_ring = 1 };

// A vertex on a shape's centre line, pushed out along dir by half the line width.
struct shape_vertex {
    vec2 pos;
    vec2 dir;
};

// Instances the two stream buffers hold in one frame, summed over every shapes_draw of the
// frame: the busiest frame of the timeline asks 576 (512 bars and 64 rings).
static const int shapes_max_instances = 1024;

struct vs_shape_params {
    mat4 wvp;           // view-projection; the instance matrices carry the model part
    vec3 cam_pos;       // sent, not read by the shader
    float thick;        // line width in model units
    float pixel_scale;  // tan(fov / 2) / target height in pixels; sent, not read
    float reserved[3];
};
static_assert(sizeof(vs_shape_params) == 96, "vs_shape_params is 96 bytes");
static_assert(offsetof(vs_shape_params, cam_pos) == 64 && offsetof(vs_shape_params, thick) == 76 &&
              offsetof(vs_shape_params, pixel_scale) == 80, "vs_shape_params layout");

// Builds the shape buffers, bindings and pipeline; once, after the render targets exist.
void shapes_init();

// Draws count instances of kind with one instanced draw: instance k uses models[k] and
// colors[k] (copied into the stream buffers before returning). fov (radians) only feeds
// pixel_scale; width is the line width. Inside the offscreen pass only. count 0 stores and
// draws nothing; an append that overflows the frame's 1024 drops this draw and every later
// shape draw of the frame.
void shapes_draw(shape_kind kind, const mat4* view_proj, int count, const mat4* models,
                 const vec4* colors, vec3 eye, float fov, float width);

// Stages one bar per spectrum bin in app_scratch (matrices from byte 0, colours right after
// them): bar i centred at x = i * 2/n - 1, 2/n wide, fft_values[i] high, in colour. Returns n
// (fft_count), or 0 when the spectrum or app_scratch does not exist yet.
int shapes_stage_bars(vec4 color, mat4** models, vec4** colors);

// ---------------------------------------------------------------------------------------------
// Unit quad: the square (0, 0) to (1, 1) as 4 float2 corners and 6 16-bit indices.

// Creates the quad's buffers, then calls shapes_init. Once, after the first target_resize.
void quad_init();
gfx_buffer quad_vertex_buffer();
gfx_buffer quad_index_buffer();

// ---------------------------------------------------------------------------------------------
// Background layer: one full-target program chosen by track "bg.index" each frame.

struct fs_gradient_params {
    vec4 color0;
    vec4 color1;
    vec2 dir;
    float phase;  // radians
    float reserved;
};
static_assert(sizeof(fs_gradient_params) == 48, "fs_gradient_params is 48 bytes");
static_assert(offsetof(fs_gradient_params, dir) == 32 && offsetof(fs_gradient_params, phase) == 40,
              "fs_gradient_params layout");

struct fs_aztec_params {
    vec4 color0;  // zero, not read
    vec4 color1;  // zero, not read
    vec2 dir;     // zero, not read
    float u_angle;   // radians
    float u_rows;
    float u_time;    // 4 x app_time
    float u_thresh;
    float reserved[2];
};
static_assert(sizeof(fs_aztec_params) == 64, "fs_aztec_params is 64 bytes");
static_assert(offsetof(fs_aztec_params, u_angle) == 40 && offsetof(fs_aztec_params, u_time) == 48 &&
              offsetof(fs_aztec_params, u_thresh) == 52, "fs_aztec_params layout");

// The "fft" texture (512 x 1, R32F) that the spectrum backgrounds sample: made by the frame
// loop on the second frame and refilled every frame after; invalid until then.
extern gfx_image fft_img;

// Part function protocol: init builds the pipelines (true); draw paints the variant chosen by
// "bg.index" at app_row unless shadow_pass is set (true either way); other modes false.
bool background_effect(part_mode mode, void* arg);

// The gradient row for a truncated "bg.index" value v (all of v < 0 and 0..9; t = app_time in
// seconds) into *out; returns whether the spectrum bars go over it.
bool background_gradient_params(int v, float t, fs_gradient_params* out);
// The pattern settings for a "bg.index" value (10, or 12 and up) at app_time t into *out.
void background_pattern_params(double value, float t, fs_aztec_params* out);

// ---------------------------------------------------------------------------------------------
// Overlay image layers: two layers, each showing one of twelve embedded images (assets 6 to
// 17) placed by its tracks, or a black full-target fade for a negative index.

enum { overlay_image_count = 12 };

// One loaded overlay image; image.id 0 while the slot is empty.
struct overlay_slot {
    gfx_image image;
    int width;   // pixels of the decoded image
    int height;
};

struct vs_image_params {
    vec2 pos;     // image centre; x and y in units of half the target's width
    vec2 scale;   // half extents in the same unit
    float angle;  // radians, positive turns clockwise on screen
    float aspect; // target width / target height
    float reserved[2];
};
static_assert(sizeof(vs_image_params) == 32, "vs_image_params is 32 bytes");
static_assert(offsetof(vs_image_params, angle) == 16 && offsetof(vs_image_params, aspect) == 20,
              "vs_image_params layout");

struct fs_image_grad_params {
    vec4 color_a;
    vec4 color_b;
    float phase;  // radians
    float reserved[3];
};
static_assert(sizeof(fs_image_grad_params) == 48, "fs_image_grad_params is 48 bytes");
static_assert(offsetof(fs_image_grad_params, phase) == 32, "fs_image_grad_params layout");

// Part function protocol: init loads the twelve images and makes the pipeline (true); draw
// paints layer 0, then layer 1 (true); other modes do nothing (false).
bool overlay_effect(part_mode mode, void* arg);

// asset_callback for overlay image user-slot (the user pointer carries 0..11 as an integer):
// decodes the PNG, builds its mip chain and uploads it into that slot, replacing what it held.
// Undecodable bytes leave the slot empty. Always returns 0.
int overlay_image_loaded(void* user, int id, int32_t size, const uint8_t* data);

// The slot record of overlay image k (0..11), for inspection; null outside that range.
const overlay_slot* overlay_get_slot(int k);

// ---------------------------------------------------------------------------------------------
// Scenes of part_table: entry 0 draws nothing, entry 1 spectrum bars and flying rings.

bool part_empty(part_mode mode, void* arg);
bool part_rings(part_mode mode, void* arg);

// Ring colour for the truncated "param" value p (0xAARRGGBB).
uint32_t part_rings_color(int p);
// The rings present at app_time t, in slot order, each with colour: writes up to 64 model
// matrices and colours and returns how many.
int part_rings_instances(float t, vec4 color, mat4* models, vec4* colors);

// ---------------------------------------------------------------------------------------------
// Shared by the effect sources.

// A pipeline for the offscreen pass: triangles, 16-bit indices, no culling, the target's depth
// format with compare always and no depth writes, one colour attachment in the target's format,
// the target's sample count. With blend: colour = source x source alpha + destination x
// (1 - source alpha), alpha = source alpha. The caller adds the vertex layout.
gfx_pipeline_desc effects_pipeline_desc(gfx_shader shader, bool blend, const char* label);
// A buffer of size bytes; data may be null for dynamic and stream usage.
gfx_buffer effects_make_buffer(gfx_buffer_type type, gfx_usage usage, const void* data,
                               size_t size, const char* label);

// Track reads shared by the layers and scenes.

// Value of track index (core/core_track.h enumerators) at app_row.
double part_track_value(int index);
// The same truncated toward zero; NaN gives 0, values beyond int saturate.
int part_track_int(int index);
