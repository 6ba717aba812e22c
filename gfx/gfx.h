// gfx.h - the graphics layer: the only code of the program that calls OpenGL (3.3 core).
//
// Vocabulary: buffers, images, shaders, pipelines and passes are created from descriptor
// records and addressed by 32-bit handles (id 0 = none). In every descriptor a zero field means
// "the default" written beside it. A frame is a sequence of passes; inside a pass the caller
// applies a pipeline, bindings and uniform blocks and draws; gfx_commit ends the frame.
//
// Thread rule: main thread only, with the GL context of app_window current.
//
// GL conventions callers must know:
//   - clip depth runs from -1 (near) to +1 (far);
//   - images uploaded from memory: row 0 of the data is the top of the picture and texture
//     coordinate (0, 0) samples it;
//   - images that were rendered into (render targets) hold their row 0 at the BOTTOM: a shader
//     that samples a render target at a coordinate (u, v) written for a top-left origin must
//     sample (u, 1 - v) instead;
//   - the window's colour target is 8-bit RGBA without sRGB conversion, depth-stencil 24/8.
//
// Failure rules: creation never crashes on bad descriptors; a failed object is still a
// handle whose state is GFX_RESOURCESTATE_FAILED. A draw whose pipeline or any bound image or
// buffer is not valid is skipped. When the build defines ZELKO_GL_CHECKS (debug builds) every
// gfx_* function checks for GL errors after its GL calls and reports them on stderr;
// gfx_query_gl_errors counts them in every build.
//
// Uniforms: every gfx_apply_uniforms of a frame is appended to one uniform buffer and bound
// to its block with glBindBufferRange at GL_UNIFORM_BUFFER_OFFSET_ALIGNMENT. Vertex input:
// one vertex array object, re-specified by gfx_apply_bindings from the applied pipeline.
// Multisampled render targets are multisampled renderbuffers; a colour one also has a
// single-sampled texture that gfx_end_pass resolves into and that shaders sample.
// Nothing is allocated after gfx_setup.
#pragma once

#include <cstddef>
#include <cstdint>

struct gfx_buffer { uint32_t id; };
struct gfx_image { uint32_t id; };
struct gfx_shader { uint32_t id; };
struct gfx_pipeline { uint32_t id; };
struct gfx_pass { uint32_t id; };

// Capacities. Pools hold this many live objects of each kind (slot 0 is never used).
enum {
    GFX_MAX_COLOR_ATTACHMENTS = 4,
    GFX_MAX_VERTEX_BUFFERS = 8,
    GFX_MAX_VERTEX_ATTRIBUTES = 16,
    GFX_MAX_UNIFORM_BLOCKS = 4,   // per stage
    GFX_MAX_STAGE_IMAGES = 12,    // per stage
    GFX_MAX_MIPMAPS = 16,
};

enum gfx_resource_state {
    GFX_RESOURCESTATE_INITIAL,  // handle not allocated / slot free
    GFX_RESOURCESTATE_ALLOC,    // allocated by gfx_alloc_image, not yet initialised
    GFX_RESOURCESTATE_VALID,
    GFX_RESOURCESTATE_FAILED,
    GFX_RESOURCESTATE_INVALID,  // the handle does not name a live object
};

enum gfx_pixel_format {
    GFX_PIXELFORMAT_DEFAULT,  // means: the window's colour format (RGBA8) for colour,
                              // DEPTH_STENCIL for depth states
    GFX_PIXELFORMAT_NONE,     // no attachment (e.g. a pipeline without depth)
    GFX_PIXELFORMAT_RGBA8,
    GFX_PIXELFORMAT_R32F,
    GFX_PIXELFORMAT_DEPTH,          // 32-bit float depth
    GFX_PIXELFORMAT_DEPTH_STENCIL,  // 24-bit depth, 8-bit stencil
};

enum gfx_usage {
    GFX_USAGE_DEFAULT,    // = IMMUTABLE
    GFX_USAGE_IMMUTABLE,  // content given at creation (render targets: rendered into)
    GFX_USAGE_DYNAMIC,    // updated at most once per frame
    GFX_USAGE_STREAM,     // updated / appended every frame
};

enum gfx_buffer_type {
    GFX_BUFFERTYPE_DEFAULT,  // = VERTEXBUFFER
    GFX_BUFFERTYPE_VERTEXBUFFER,
    GFX_BUFFERTYPE_INDEXBUFFER,
};

enum gfx_filter {
    GFX_FILTER_DEFAULT,  // = NEAREST
    GFX_FILTER_NEAREST,
    GFX_FILTER_LINEAR,
    GFX_FILTER_NEAREST_MIPMAP_NEAREST,
    GFX_FILTER_NEAREST_MIPMAP_LINEAR,
    GFX_FILTER_LINEAR_MIPMAP_NEAREST,
    GFX_FILTER_LINEAR_MIPMAP_LINEAR,
};

enum gfx_wrap {
    GFX_WRAP_DEFAULT,  // = REPEAT
    GFX_WRAP_REPEAT,
    GFX_WRAP_CLAMP_TO_EDGE,
    GFX_WRAP_MIRRORED_REPEAT,
};

enum gfx_vertex_format {
    GFX_VERTEXFORMAT_INVALID,
    GFX_VERTEXFORMAT_FLOAT,
    GFX_VERTEXFORMAT_FLOAT2,
    GFX_VERTEXFORMAT_FLOAT3,
    GFX_VERTEXFORMAT_FLOAT4,
    GFX_VERTEXFORMAT_UBYTE4N,  // 4 unsigned bytes normalised to [0, 1]
    GFX_VERTEXFORMAT_SHORT2N,  // 2 signed shorts normalised to [-1, 1]
    GFX_VERTEXFORMAT_SHORT4N,
};

enum gfx_vertex_step {
    GFX_VERTEXSTEP_DEFAULT,  // = PER_VERTEX
    GFX_VERTEXSTEP_PER_VERTEX,
    GFX_VERTEXSTEP_PER_INSTANCE,
};

enum gfx_primitive_type {
    GFX_PRIMITIVETYPE_DEFAULT,  // = TRIANGLES
    GFX_PRIMITIVETYPE_TRIANGLES,
    GFX_PRIMITIVETYPE_TRIANGLE_STRIP,
    GFX_PRIMITIVETYPE_LINES,
    GFX_PRIMITIVETYPE_POINTS,
};

enum gfx_index_type {
    GFX_INDEXTYPE_DEFAULT,  // = NONE
    GFX_INDEXTYPE_NONE,
    GFX_INDEXTYPE_UINT16,
    GFX_INDEXTYPE_UINT32,
};

enum gfx_cull_mode {
    GFX_CULLMODE_DEFAULT,  // = NONE
    GFX_CULLMODE_NONE,
    GFX_CULLMODE_FRONT,
    GFX_CULLMODE_BACK,
};

enum gfx_face_winding {
    GFX_FACEWINDING_DEFAULT,  // = CW (front faces wind clockwise on screen)
    GFX_FACEWINDING_CCW,
    GFX_FACEWINDING_CW,
};

enum gfx_compare_func {
    GFX_COMPAREFUNC_DEFAULT,  // = ALWAYS
    GFX_COMPAREFUNC_NEVER,
    GFX_COMPAREFUNC_LESS,
    GFX_COMPAREFUNC_EQUAL,
    GFX_COMPAREFUNC_LESS_EQUAL,
    GFX_COMPAREFUNC_GREATER,
    GFX_COMPAREFUNC_NOT_EQUAL,
    GFX_COMPAREFUNC_GREATER_EQUAL,
    GFX_COMPAREFUNC_ALWAYS,
};

enum gfx_blend_factor {
    GFX_BLENDFACTOR_DEFAULT,  // ONE for src factors, ZERO for dst factors
    GFX_BLENDFACTOR_ZERO,
    GFX_BLENDFACTOR_ONE,
    GFX_BLENDFACTOR_SRC_COLOR,
    GFX_BLENDFACTOR_ONE_MINUS_SRC_COLOR,
    GFX_BLENDFACTOR_SRC_ALPHA,
    GFX_BLENDFACTOR_ONE_MINUS_SRC_ALPHA,
    GFX_BLENDFACTOR_DST_COLOR,
    GFX_BLENDFACTOR_ONE_MINUS_DST_COLOR,
    GFX_BLENDFACTOR_DST_ALPHA,
    GFX_BLENDFACTOR_ONE_MINUS_DST_ALPHA,
};

enum gfx_blend_op {
    GFX_BLENDOP_DEFAULT,  // = ADD
    GFX_BLENDOP_ADD,
    GFX_BLENDOP_SUBTRACT,
    GFX_BLENDOP_REVERSE_SUBTRACT,
};

enum gfx_action {
    GFX_ACTION_DEFAULT,  // = CLEAR
    GFX_ACTION_CLEAR,
    GFX_ACTION_LOAD,
    GFX_ACTION_DONTCARE,
};

enum gfx_shader_stage {
    GFX_SHADERSTAGE_VS,
    GFX_SHADERSTAGE_FS,
};

// ---------------------------------------------------------------------------------------------
// Set-up

// Defaults: pool sizes 128 buffers, 128 images (the program asks 256), 64 shaders,
// 128 pipelines, 32 passes; uniform_buffer_size 8 MiB (uniform data of one frame: every
// gfx_apply_uniforms call of a frame appends to it; calls that do not fit are dropped and the
// draws that follow are skipped until the next commit).
struct gfx_desc {
    int buffer_pool_size;
    int image_pool_size;
    int shader_pool_size;
    int pipeline_pool_size;
    int pass_pool_size;
    int uniform_buffer_size;
    bool disable_msaa;  // test support: report no multisampled render targets
};

// Needs the window's GL context current. Calling twice without gfx_shutdown does nothing.
void gfx_setup(const gfx_desc* desc);
// Releases every GPU object; handles become invalid.
void gfx_shutdown();
bool gfx_isvalid();

struct gfx_features {
    bool msaa_render_targets;  // multisampled offscreen colour/depth images can be made
};
gfx_features gfx_query_features();

// Formats and sample count of the window's own framebuffer (the default pass).
gfx_pixel_format gfx_window_color_format();  // RGBA8
gfx_pixel_format gfx_window_depth_format();  // DEPTH_STENCIL
int gfx_window_sample_count();               // 1

// ---------------------------------------------------------------------------------------------
// Buffers

// Defaults: type VERTEXBUFFER, usage IMMUTABLE. Immutable buffers need data and size; dynamic
// and stream buffers need size and may have data null.
struct gfx_buffer_desc {
    size_t size;  // bytes
    gfx_buffer_type type;
    gfx_usage usage;
    const void* data;
    const char* label;
};

gfx_buffer gfx_make_buffer(const gfx_buffer_desc* desc);
void gfx_destroy_buffer(gfx_buffer buf);  // id 0 or a stale handle: nothing happens
// Replaces the content of a dynamic or stream buffer from offset 0 (once per frame); the
// append cursor moves past it. Data larger than the buffer is dropped like an overflowing append.
void gfx_update_buffer(gfx_buffer buf, const void* data, size_t size);
// Appends data to a stream or dynamic buffer at its per-frame cursor (restarts at 0 on every
// gfx_commit) and returns the byte offset where it landed, for gfx_bindings offsets. When it
// does not fit, nothing is written, the buffer is marked overflowed for the rest of the frame,
// the result is the cursor unchanged, and every draw that binds this buffer is skipped until
// the next commit. Offsets are kept 4-byte aligned.
int gfx_append_buffer(gfx_buffer buf, const void* data, size_t size);
bool gfx_query_buffer_overflow(gfx_buffer buf);
gfx_resource_state gfx_query_buffer_state(gfx_buffer buf);

// ---------------------------------------------------------------------------------------------
// Images (2D only)

// One mip level's bytes: row 0 = top of the picture, rows tightly packed.
struct gfx_range {
    const void* ptr;
    size_t size;
};

// Defaults: num_mipmaps 1, usage IMMUTABLE, pixel_format RGBA8 (render targets: the window's
// colour format), sample_count 1, min/mag filter NEAREST, wrap REPEAT.
// An immutable image that is not a render target needs data.mip[0..num_mipmaps-1] of at least
// the level's bytes; level k is max(1, width >> k) x max(1, height >> k). Depth formats are for
// render targets only; a multisampled depth target cannot be sampled. A render target with sample_count > 1 is
// multisampled; sampling it after its pass has ended reads the resolved picture.
struct gfx_image_desc {
    bool render_target;
    int width;
    int height;
    int num_mipmaps;
    gfx_usage usage;
    gfx_pixel_format pixel_format;
    int sample_count;
    gfx_filter min_filter;
    gfx_filter mag_filter;
    gfx_wrap wrap_u;
    gfx_wrap wrap_v;
    gfx_range mip[GFX_MAX_MIPMAPS];
    const char* label;
};

gfx_image gfx_make_image(const gfx_image_desc* desc);
// Two-step creation for images whose content arrives later: alloc gives a handle in state
// ALLOC (draws binding it are skipped), init makes it valid (or failed).
gfx_image gfx_alloc_image();
void gfx_init_image(gfx_image img, const gfx_image_desc* desc);
// Marks an allocated image failed (its content could not be produced).
void gfx_fail_image(gfx_image img);
void gfx_destroy_image(gfx_image img);
// Replaces mip level 0 of a DYNAMIC or STREAM image (once per frame); size must cover it.
void gfx_update_image(gfx_image img, const void* data, size_t size);
gfx_resource_state gfx_query_image_state(gfx_image img);

struct gfx_image_info {
    int width;   // 0 for an invalid handle
    int height;
    int num_mipmaps;
    int sample_count;
    gfx_pixel_format pixel_format;
};
gfx_image_info gfx_query_image_info(gfx_image img);

// ---------------------------------------------------------------------------------------------
// Shaders: GLSL 330 core sources.
//
// Uniform blocks are std140 `uniform` blocks named `name` in the GLSL source; the block of
// stage s, slot k is bound to binding point k (VS) or GFX_MAX_UNIFORM_BLOCKS + k (FS).
// Images are sampler2D uniforms named `name`; FS image slot k uses texture unit k, VS image
// slot k unit GFX_MAX_STAGE_IMAGES + k. Attribute i is bound to location i by name.
// A failed compile or link is reported on stderr and gives a FAILED shader.

struct gfx_shader_uniform_block_desc {
    size_t size;       // bytes, as the std140 layout of the block; 0 = slot unused
    const char* name;  // block name in GLSL
};

struct gfx_shader_image_desc {
    const char* name;  // sampler name in GLSL; null = slot unused
};

struct gfx_shader_stage_desc {
    const char* source;  // full GLSL source, "#version 330 core" first
    gfx_shader_uniform_block_desc uniform_blocks[GFX_MAX_UNIFORM_BLOCKS];
    gfx_shader_image_desc images[GFX_MAX_STAGE_IMAGES];
};

struct gfx_shader_desc {
    const char* attrs[GFX_MAX_VERTEX_ATTRIBUTES];  // attribute names by location
    gfx_shader_stage_desc vs;
    gfx_shader_stage_desc fs;
    const char* label;
};

gfx_shader gfx_make_shader(const gfx_shader_desc* desc);
void gfx_destroy_shader(gfx_shader shd);
gfx_resource_state gfx_query_shader_state(gfx_shader shd);
// The embedded source of shaders/<file> (NUL-terminated), or null when there is none.
const char* gfx_shader_source(const char* file);

// ---------------------------------------------------------------------------------------------
// Pipelines

struct gfx_buffer_layout_desc {
    int stride;  // bytes; 0 = tightly packed from the attributes of this buffer
    gfx_vertex_step step_func;
    int step_rate;  // instances per step; 0 = 1
};

struct gfx_vertex_attr_desc {
    int buffer_index;
    int offset;  // bytes; when every attribute of a buffer has offset 0, offsets are packed
    gfx_vertex_format format;  // INVALID ends the attribute list
};

struct gfx_layout_desc {
    gfx_buffer_layout_desc buffers[GFX_MAX_VERTEX_BUFFERS];
    gfx_vertex_attr_desc attrs[GFX_MAX_VERTEX_ATTRIBUTES];
};

struct gfx_depth_state {
    gfx_pixel_format pixel_format;  // DEFAULT = DEPTH_STENCIL; NONE = the pass has no depth
    gfx_compare_func compare;       // DEFAULT = ALWAYS
    bool write_enabled;
};

struct gfx_blend_state {
    bool enabled;
    gfx_blend_factor src_factor_rgb;
    gfx_blend_factor dst_factor_rgb;
    gfx_blend_op op_rgb;
    gfx_blend_factor src_factor_alpha;
    gfx_blend_factor dst_factor_alpha;
    gfx_blend_op op_alpha;
};

struct gfx_color_state {
    gfx_pixel_format pixel_format;  // DEFAULT = window colour format
    gfx_blend_state blend;
};

// Defaults: color_count 1, primitive TRIANGLES, index type NONE, cull NONE, face winding CW,
// sample_count 1.
struct gfx_pipeline_desc {
    gfx_shader shader;
    gfx_layout_desc layout;
    gfx_depth_state depth;
    int color_count;
    gfx_color_state colors[GFX_MAX_COLOR_ATTACHMENTS];
    gfx_primitive_type primitive_type;
    gfx_index_type index_type;
    gfx_cull_mode cull_mode;
    gfx_face_winding face_winding;
    int sample_count;
    const char* label;
};

gfx_pipeline gfx_make_pipeline(const gfx_pipeline_desc* desc);
void gfx_destroy_pipeline(gfx_pipeline pip);
gfx_resource_state gfx_query_pipeline_state(gfx_pipeline pip);

// ---------------------------------------------------------------------------------------------
// Passes

// Offscreen pass over render-target images; attachments must share one size and sample count.
struct gfx_pass_desc {
    gfx_image color_attachments[GFX_MAX_COLOR_ATTACHMENTS];
    gfx_image depth_stencil_attachment;
    const char* label;
};

gfx_pass gfx_make_pass(const gfx_pass_desc* desc);
void gfx_destroy_pass(gfx_pass pass);
gfx_resource_state gfx_query_pass_state(gfx_pass pass);

struct gfx_color_attachment_action {
    gfx_action action;
    float value[4];  // clear colour r, g, b, a
};
struct gfx_depth_attachment_action {
    gfx_action action;
    float value;  // clear depth; 0 with action DEFAULT means 1.0
};
struct gfx_stencil_attachment_action {
    gfx_action action;
    uint8_t value;
};
// Defaults: a zeroed action clears colours to (0, 0, 0, 0), depth to 1.0 and stencil to 0.
struct gfx_pass_action {
    gfx_color_attachment_action colors[GFX_MAX_COLOR_ATTACHMENTS];
    gfx_depth_attachment_action depth;
    gfx_stencil_attachment_action stencil;
};

// Opens a pass; the viewport covers the whole attachment. A pass that is not valid (or whose
// attachments were destroyed since) opens nothing and every draw until gfx_end_pass is
// skipped. Opening a pass while one is open ends the open one first. Every pass needs its own
// gfx_apply_pipeline and gfx_apply_bindings before it draws.
void gfx_begin_pass(gfx_pass pass, const gfx_pass_action* action);
// Opens the window's framebuffer at width x height pixels.
void gfx_begin_default_pass(const gfx_pass_action* action, int width, int height);
// Ends the open pass; multisampled colour attachments are resolved here.
void gfx_end_pass();
// Ends the frame: resets the per-frame append cursors and the uniform buffer.
void gfx_commit();

// ---------------------------------------------------------------------------------------------
// Drawing

struct gfx_bindings {
    gfx_buffer vertex_buffers[GFX_MAX_VERTEX_BUFFERS];
    int vertex_buffer_offsets[GFX_MAX_VERTEX_BUFFERS];  // bytes
    gfx_buffer index_buffer;
    int index_buffer_offset;  // bytes
    gfx_image vs_images[GFX_MAX_STAGE_IMAGES];
    gfx_image fs_images[GFX_MAX_STAGE_IMAGES];
};

void gfx_apply_pipeline(gfx_pipeline pip);
// A binding of an image or buffer that is not valid (or an overflowed buffer) makes the draws
// skip until the next gfx_apply_bindings.
void gfx_apply_bindings(const gfx_bindings* bindings);
// Copies size bytes of uniform data for the block in (stage, slot) of the applied pipeline's
// shader; size must equal the block's declared size (otherwise the call is ignored, with a
// line on stderr). The data is appended to the frame's uniform buffer (see gfx_desc).
void gfx_apply_uniforms(gfx_shader_stage stage, int slot, const void* data, size_t size);
// Draws num_elements vertices (or indices) from base_element, num_instances times; a count
// or instance number of 0 draws nothing (and is not counted as skipped).
void gfx_draw(int base_element, int num_elements, int num_instances);

// ---------------------------------------------------------------------------------------------
// Test and tool support (not used by the program itself)

// Reads a rectangle of the window framebuffer (origin at the window's TOP-left, row 0 of the
// output = top row) as RGBA8 into pixels (w * h * 4 bytes). Call after the default pass ended
// and before the buffers are swapped.
void gfx_read_window_pixels(int x, int y, int w, int h, void* pixels);
// Reads mip 0 of a single-sampled RGBA8 or R32F image (resolved picture for render targets)
// as stored: row 0 of the output = row 0 of the GL texture (the bottom for render targets).
// pixels must hold width * height * 4 bytes (RGBA8) or width * height floats (R32F).
bool gfx_read_image_pixels(gfx_image img, void* pixels);
// Number of draws skipped (invalid pipeline, image or buffer, overflow) since gfx_setup.
uint64_t gfx_query_skipped_draws();
// Number of GL errors seen since gfx_setup (drains GL's error flags first).
uint64_t gfx_query_gl_errors();
// The label an object was made with, as GL holds it where KHR_debug is there (else gfx's own
// copy), or null (none given, or the handle is not live). Valid until the next such query.
const char* gfx_query_image_label(gfx_image img);
const char* gfx_query_pass_label(gfx_pass pass);
const char* gfx_query_pipeline_label(gfx_pipeline pip);
const char* gfx_query_shader_label(gfx_shader shd);
