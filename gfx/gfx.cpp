// gfx.cpp - the graphics layer over OpenGL 3.3 core (entry points through libepoxy).
//
// Notes:
//   - Objects live in fixed pools allocated once by gfx_setup; a handle is
//     (generation << 16) | slot, so a stale handle never names a newer object.
//   - One global vertex array object is re-specified by every gfx_apply_bindings from the
//     applied pipeline's layout; the element-array binding is VAO state, so buffers are
//     created and updated through GL_COPY_WRITE_BUFFER and never disturb it.
//   - Uniform data of a frame is appended to one uniform buffer and bound per block with
//     glBindBufferRange at GL_UNIFORM_BUFFER_OFFSET_ALIGNMENT; gfx_commit restarts it.
//   - A multisampled render target is a multisampled renderbuffer plus, for colour, a
//     single-sampled texture that gfx_end_pass resolves into; the texture is what gets sampled.
//   - Texture unit GFX_SCRATCH_UNIT is used for creation and read-back only, so uploads never
//     disturb the units a draw has bound.
//   - Nothing here allocates after gfx_setup.
#include "gfx/gfx.h"

#include <epoxy/gl.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/core_embed.h"

// Wraps OpenGL objects in five handle pools and turns a per-frame sequence of calls into GL state
// and draws. Making an object takes an id and marks its slot VALID only once its checks have
// passed; later calls look the id up again and give up when it names nothing usable. A frame opens
// a pass, applies a pipeline, then bindings and uniforms, draws, ends the pass and commits.
// Opening a pass drops the pipeline and the bindings, and applying a pipeline drops the bindings,
// so that order matters. The shared gfx struct holds the flags that gfx_draw tests before it
// issues anything.
enum {
    GFX_DEFAULT_BUFFER_POOL = 128,
    GFX_DEFAULT_IMAGE_POOL = 128,
    GFX_DEFAULT_SHADER_POOL = 64,
    GFX_DEFAULT_PIPELINE_POOL = 128,
    GFX_DEFAULT_PASS_POOL = 32,
    // Has to hold the uniform data of a whole frame. With an offset alignment of 256, these
    // 8,388,608 bytes take 32,768 blocks of up to 256 bytes.
    GFX_DEFAULT_UNIFORM_BUFFER = 8 * 1024 * 1024,
    // Handles keep the slot in their low 16 bits.
    GFX_MAX_POOL_SIZE = 65535,
    // Counts the terminating zero, so a slot keeps at most 47 characters of a label.
    GFX_LABEL_SIZE = 48,
    // One unit past the VS image units, for uploads and read-back.
    GFX_SCRATCH_UNIT = 2 * GFX_MAX_STAGE_IMAGES,
    // The largest uniform block the Parts use is far below GL 3.3's guaranteed 16 KiB.
    GFX_SHADER_SOURCE_NAME = 128,
};

// ---------------------------------------------------------------------------------------------
// Pools

struct pool {
    int size;            // slots including the unused slot 0
    // pool_lookup compares the whole id with this entry, so an id from an earlier use of the slot
    // does not match.
    uint32_t* ids;       // live id per slot, 0 = free
    // Kept when a slot is freed, because the next pool_alloc counts on from it to give the slot a
    // different id.
    uint16_t* gens;      // generation last handed out per slot
    int* free_slots;     // stack of free slot indices
    // Also the index of the next push; 0 means that every usable slot is taken.
    int free_count;
};

// What is needed to write a buffer without asking GL: buffer_write re-creates the storage from
// size and usage. cursor and overflow last for one frame and are reset by gfx_commit.
struct buffer_slot {
    gfx_resource_state state;
    GLuint gl;
    size_t size;
    gfx_buffer_type type;
    gfx_usage usage;
    size_t cursor;          // append cursor of the current frame
    bool overflow;          // an append or update of this frame did not fit
    // Holds gfx.frame + 1, so the 0 of a cleared slot means "not written yet" even in frame 0.
    uint32_t written_frame; // frame counter of the last orphaning write
    char label[GFX_LABEL_SIZE];
};

// Samples and format decide which GL names are set: a single-sampled image has only tex,
// multisampled colour has rb and tex, multisampled depth has only rb. attach prefers rb, so
// drawing goes to the samples while a shader reads tex.
struct image_slot {
    gfx_resource_state state;
    GLuint tex;          // sampled texture (resolve texture for multisampled colour), 0 if none
    GLuint rb;           // multisampled renderbuffer, 0 if single-sampled
    bool render_target;
    int width, height, num_mipmaps, sample_count;
    gfx_pixel_format format;
    gfx_usage usage;
    char label[GFX_LABEL_SIZE];
};

struct shader_slot {
    gfx_resource_state state;
    GLuint program;
    // gfx_apply_uniforms accepts data of exactly this size and nothing else.
    int ub_size[2][GFX_MAX_UNIFORM_BLOCKS];   // declared bytes per stage and slot, 0 = unused
    bool image_used[2][GFX_MAX_STAGE_IMAGES]; // sampler declared per stage and slot
    char label[GFX_LABEL_SIZE];
};

// A vertex attribute already translated to GL terms. offset counts from the start of a vertex;
// gfx_apply_bindings adds the offset of the bound buffer.
struct pipeline_attr {
    bool enabled;
    int buffer_index;
    int offset;
    GLint components;
    GLenum type;
    GLboolean normalized;
};

struct pipeline_slot {
    gfx_resource_state state;
    // Kept beside the program name so that gfx_apply_pipeline can tell that the shader has been
    // destroyed; the bare GL name would not show it.
    uint32_t shader_id;
    GLuint program;
    pipeline_attr attrs[GFX_MAX_VERTEX_ATTRIBUTES];
    int stride[GFX_MAX_VERTEX_BUFFERS];
    // 0 steps the buffer per vertex, n steps it once every n instances.
    GLuint divisor[GFX_MAX_VERTEX_BUFFERS];
    bool buffer_used[GFX_MAX_VERTEX_BUFFERS];
    GLenum primitive;
    gfx_index_type index_type;
    gfx_cull_mode cull_mode;
    gfx_face_winding winding;
    bool depth_test, depth_write;
    GLenum depth_func;
    gfx_blend_state blend;  // defaults resolved; GL 3.3 has one blend state for all targets
    char label[GFX_LABEL_SIZE];
};

struct pass_slot {
    gfx_resource_state state;
    GLuint fbo;
    GLuint resolve_fbo;  // 0 unless the colour attachments are multisampled
    // Ids, not pointers, so pass_still_valid can notice an attachment that has been destroyed,
    // even if its slot holds another image by then.
    uint32_t colors[GFX_MAX_COLOR_ATTACHMENTS];
    int color_count;
    uint32_t depth;
    gfx_pixel_format depth_format;
    int width, height, sample_count;
    char label[GFX_LABEL_SIZE];
};

// The whole state of the layer. All zero means "not set up", which is how it starts and what
// gfx_shutdown returns it to, counters included.
static struct {
    bool valid;
    gfx_desc desc;
    pool buffer_pool, image_pool, shader_pool, pipeline_pool, pass_pool;
    buffer_slot* buffers;
    image_slot* images;
    shader_slot* shaders;
    pipeline_slot* pipelines;
    pass_slot* passes;

    GLuint vao;
    GLuint ubo;
    int ub_size;
    int ub_align;
    // Next free byte of the uniform buffer: a multiple of ub_align, or ub_size once the buffer is
    // full.
    int ub_cursor;
    bool ub_overflow;  // a gfx_apply_uniforms of this frame did not fit

    bool has_khr_debug;
    int max_samples;
    int max_texture_size;
    int max_renderbuffer_size;  // bounds multisampled targets

    bool in_pass;
    // Can be false while in_pass is true: a pass with destroyed attachments or a window without
    // size still opens, so its draws are dropped and counted and its gfx_end_pass still has a
    // partner.
    bool pass_valid;
    uint32_t pass_id;  // 0 for the default pass
    int window_height; // height of the latest default pass, for read-back
    uint32_t pipeline_id;
    bool pipeline_valid;
    bool bindings_valid;
    uint32_t enabled_attrs;  // bit per attribute location enabled in the VAO
    int index_offset;        // bytes, from the latest gfx_apply_bindings
    uint32_t frame;

    // Draws with usable arguments that were dropped because the pass, pipeline, bindings or
    // uniforms were not in order.
    uint64_t skipped_draws;
    uint64_t gl_errors;
} gfx;

// First index into ub_size and image_used of a shader slot.
static const int stage_index_vs = 0;
static const int stage_index_fs = 1;

// Gives the pool size slots, of which size - 1 can be handed out. On failure the arrays already
// allocated stay in p, for pool_release to free.
static bool pool_init(pool* p, int size) {
    p->ids = (uint32_t*)calloc((size_t)size, sizeof(uint32_t));
    p->gens = (uint16_t*)calloc((size_t)size, sizeof(uint16_t));
    p->free_slots = (int*)calloc((size_t)size, sizeof(int));
    if (!p->ids || !p->gens || !p->free_slots) return false;
    p->size = size;  // only once the arrays exist: shutdown walks size slots
    // Lowest slots first out of the stack.
    p->free_count = 0;
    // Pushed from the top down so that slot 1 is popped first: size 4 leaves 3, 2, 1 on the stack.
    for (int i = size - 1; i >= 1; i--) p->free_slots[p->free_count++] = i;
    return true;
}

// Works on a pool that was set up only in part, because free accepts null, and the memset lets it
// run twice.
static void pool_release(pool* p) {
    free(p->ids);
    free(p->gens);
    free(p->free_slots);
    memset(p, 0, sizeof(*p));
}

// Pops the slot freed last and gives it the next generation: generation 3 in slot 5 becomes id
// 0x00030005. Returns 0 when no slot is left.
static uint32_t pool_alloc(pool* p) {
    if (p->free_count == 0) return 0;
    int slot = p->free_slots[--p->free_count];
    p->gens[slot] = (uint16_t)(p->gens[slot] + 1);
    // The 16-bit count wraps from 65535 to 0, and 0 is kept out of use as a generation.
    if (p->gens[slot] == 0) p->gens[slot] = 1;
    uint32_t id = ((uint32_t)p->gens[slot] << 16) | (uint32_t)slot;
    p->ids[slot] = id;
    return id;
}

// Slot of a live id, or 0.
static int pool_lookup(const pool* p, uint32_t id) {
    int slot = (int)(id & 0xFFFFu);
    // The tests run from left to right, so ids is not read with a slot beyond the pool. That also
    // covers a pool of size 0, whose ids is null.
    if (id == 0 || slot == 0 || slot >= p->size || p->ids[slot] != id) return 0;
    return slot;
}

static void pool_free(pool* p, uint32_t id) {
    // Looking the id up first makes a second free do nothing; otherwise the slot would be on the
    // stack twice and two objects would share it.
    int slot = pool_lookup(p, id);
    if (slot == 0) return;
    p->ids[slot] = 0;
    p->free_slots[p->free_count++] = slot;
}

// The slot of a live id in slots, or null.
template <typename T>
static T* lookup_in(const pool* p, T* slots, uint32_t id) {
    // Before gfx_setup and after gfx_shutdown no handle resolves, so callers need only test for
    // null.
    int s = gfx.valid ? pool_lookup(p, id) : 0;
    return s ? &slots[s] : nullptr;
}
// An id does not record which kind of object it names. The typed handles of the interface keep the
// pools apart; a raw id given to the wrong one of these five can match an unrelated live object.
static buffer_slot* lookup_buffer(uint32_t id) { return lookup_in(&gfx.buffer_pool, gfx.buffers, id); }
static image_slot* lookup_image(uint32_t id) { return lookup_in(&gfx.image_pool, gfx.images, id); }
static shader_slot* lookup_shader(uint32_t id) { return lookup_in(&gfx.shader_pool, gfx.shaders, id); }
static pipeline_slot* lookup_pipeline(uint32_t id) { return lookup_in(&gfx.pipeline_pool, gfx.pipelines, id); }
static pass_slot* lookup_pass(uint32_t id) { return lookup_in(&gfx.pass_pool, gfx.passes, id); }

// A fresh id of the pool, or 0 (with a line on stderr) when the layer is not set up or the
// pool is full.
static uint32_t alloc_id(pool* p, const char* kind) {
    if (!gfx.valid) return 0;
    uint32_t id = pool_alloc(p);
    if (!id) fprintf(stderr, "gfx: %s pool exhausted\n", kind);
    return id;
}

// Clears a slot for a new object with its label and first state.
template <typename T>
static T* fresh_slot(T* slot, const char* label, gfx_resource_state state) {
    // Wipes what the slot's previous object left, so the fields a maker does not set are 0. A
    // label that is too long is cut, not refused.
    memset(slot, 0, sizeof(*slot));
    if (label) snprintf(slot->label, sizeof(slot->label), "%s", label);
    slot->state = state;
    return slot;
}

// GL objects behind a slot. Pipelines own none (one global vertex array object).
static void release_gl(buffer_slot* b) {
    if (b->gl) glDeleteBuffers(1, &b->gl);
}
// Multisampled colour owns both a texture and a renderbuffer, so these are two separate tests.
static void release_gl(image_slot* img) {
    if (img->tex) glDeleteTextures(1, &img->tex);
    if (img->rb) glDeleteRenderbuffers(1, &img->rb);
}
static void release_gl(shader_slot* sh) {
    if (sh->program) glDeleteProgram(sh->program);
}
static void release_gl(pipeline_slot*) {}
// Frees only the framebuffers. The attached images belong to whoever made them.
static void release_gl(pass_slot* p) {
    if (p->fbo) glDeleteFramebuffers(1, &p->fbo);
    if (p->resolve_fbo) glDeleteFramebuffers(1, &p->resolve_fbo);
}

// Deletes the object of a live id and frees its slot; 0 or a stale id does nothing.
template <typename T>
static void destroy_in(pool* p, T* slots, uint32_t id) {
    T* slot = lookup_in(p, slots, id);
    if (!slot) return;
    // GL objects go first, because the memset wipes their names. The slot is given back last,
    // while the id still matches.
    release_gl(slot);
    memset(slot, 0, sizeof(*slot));
    pool_free(p, id);
}

// State of the object of an id; INVALID when the id names no live object.
template <typename T>
static gfx_resource_state state_in(const pool* p, T* slots, uint32_t id) {
    // A FAILED object still counts as live here, so INVALID can only mean that the handle itself
    // is dead or the layer is not set up.
    T* slot = lookup_in(p, slots, id);
    return slot ? slot->state : GFX_RESOURCESTATE_INVALID;
}

// Deletes the GL objects of every live slot (shutdown).
template <typename T>
static void release_all(const pool* p, T* slots) {
    if (!slots) return;
    // Slot 0 is never used. ids decides what is live, and the zeroed GL names of a failed object
    // are passed over by release_gl.
    for (int i = 1; i < p->size; i++) {
        if (p->ids[i]) release_gl(&slots[i]);
    }
}

// ---------------------------------------------------------------------------------------------
// Helpers

static void count_gl_errors(const char* where) {
    // Drains the queue of GL errors, with a bound, because glGetError may go on returning an
    // error, for example when no context is current.
    for (int guard = 0; guard < 16; guard++) {
        GLenum e = glGetError();
        if (e == GL_NO_ERROR) return;
        gfx.gl_errors++;
        fprintf(stderr, "gfx: GL error 0x%04x in %s\n", (unsigned)e, where);
    }
}

#if defined(ZELKO_GL_CHECKS)
// With ZELKO_GL_CHECKS defined, an error is reported under the call that caused it. Without it,
// errors wait in GL until gfx_query_gl_errors collects them and reports them under its own name.
#define GL_CHECK(where) count_gl_errors(where)
#else
#define GL_CHECK(where) ((void)0)
#endif

// Sets only the label, unlike fresh_slot: gfx_init_image gets a slot that gfx_alloc_image has
// already put in use. dst must have room for GFX_LABEL_SIZE bytes.
static void copy_label(char* dst, const char* label) {
    dst[0] = 0;
    if (label) snprintf(dst, GFX_LABEL_SIZE, "%s", label);
}

// Call it once the name has been bound, because a name that only comes from glGen is not an object
// yet for glObjectLabel. The -1 says that the label ends at its zero byte.
static void gl_label(GLenum kind, GLuint name, const char* label) {
    if (gfx.has_khr_debug && label && label[0] && name) glObjectLabel(kind, name, -1, label);
}

struct format_info {
    GLenum internal_format, format, type;
    int bytes_per_pixel;
    bool depth, stencil;
};

// Writes *out only when it returns true. A default format has no entry, so image_desc_ok turns it
// into RGBA8 before asking.
static bool pixel_format_info(gfx_pixel_format f, format_info* out) {
    switch (f) {
    case GFX_PIXELFORMAT_RGBA8:
        *out = {GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, 4, false, false};
        return true;
    case GFX_PIXELFORMAT_R32F:
        *out = {GL_R32F, GL_RED, GL_FLOAT, 4, false, false};
        return true;
    case GFX_PIXELFORMAT_DEPTH:
        *out = {GL_DEPTH_COMPONENT32F, GL_DEPTH_COMPONENT, GL_FLOAT, 4, true, false};
        return true;
    case GFX_PIXELFORMAT_DEPTH_STENCIL:
        *out = {GL_DEPTH24_STENCIL8, GL_DEPTH_STENCIL, GL_UNSIGNED_INT_24_8, 4, true, true};
        return true;
    default:
        return false;
    }
}

// An unset filter becomes GL_NEAREST, which needs no further mipmap levels.
static GLenum gl_filter(gfx_filter f) {
    switch (f) {
    case GFX_FILTER_LINEAR: return GL_LINEAR;
    case GFX_FILTER_NEAREST_MIPMAP_NEAREST: return GL_NEAREST_MIPMAP_NEAREST;
    case GFX_FILTER_NEAREST_MIPMAP_LINEAR: return GL_NEAREST_MIPMAP_LINEAR;
    case GFX_FILTER_LINEAR_MIPMAP_NEAREST: return GL_LINEAR_MIPMAP_NEAREST;
    case GFX_FILTER_LINEAR_MIPMAP_LINEAR: return GL_LINEAR_MIPMAP_LINEAR;
    default: return GL_NEAREST;
    }
}

static GLenum gl_wrap(gfx_wrap w) {
    switch (w) {
    case GFX_WRAP_CLAMP_TO_EDGE: return GL_CLAMP_TO_EDGE;
    case GFX_WRAP_MIRRORED_REPEAT: return GL_MIRRORED_REPEAT;
    default: return GL_REPEAT;
    }
}

// An unset comparison becomes GL_ALWAYS, the same choice gfx_make_pipeline makes for its
// depth_test decision.
static GLenum gl_compare(gfx_compare_func f) {
    switch (f) {
    case GFX_COMPAREFUNC_NEVER: return GL_NEVER;
    case GFX_COMPAREFUNC_LESS: return GL_LESS;
    case GFX_COMPAREFUNC_EQUAL: return GL_EQUAL;
    case GFX_COMPAREFUNC_LESS_EQUAL: return GL_LEQUAL;
    case GFX_COMPAREFUNC_GREATER: return GL_GREATER;
    case GFX_COMPAREFUNC_NOT_EQUAL: return GL_NOTEQUAL;
    case GFX_COMPAREFUNC_GREATER_EQUAL: return GL_GEQUAL;
    default: return GL_ALWAYS;
    }
}

// What an unset factor means depends on its place, so the caller passes it: one for a source and
// zero for a destination, which together overwrite the target.
static GLenum gl_blend_factor(gfx_blend_factor f, GLenum fallback) {
    switch (f) {
    case GFX_BLENDFACTOR_ZERO: return GL_ZERO;
    case GFX_BLENDFACTOR_ONE: return GL_ONE;
    case GFX_BLENDFACTOR_SRC_COLOR: return GL_SRC_COLOR;
    case GFX_BLENDFACTOR_ONE_MINUS_SRC_COLOR: return GL_ONE_MINUS_SRC_COLOR;
    case GFX_BLENDFACTOR_SRC_ALPHA: return GL_SRC_ALPHA;
    case GFX_BLENDFACTOR_ONE_MINUS_SRC_ALPHA: return GL_ONE_MINUS_SRC_ALPHA;
    case GFX_BLENDFACTOR_DST_COLOR: return GL_DST_COLOR;
    case GFX_BLENDFACTOR_ONE_MINUS_DST_COLOR: return GL_ONE_MINUS_DST_COLOR;
    case GFX_BLENDFACTOR_DST_ALPHA: return GL_DST_ALPHA;
    case GFX_BLENDFACTOR_ONE_MINUS_DST_ALPHA: return GL_ONE_MINUS_DST_ALPHA;
    default: return fallback;
    }
}

static GLenum gl_blend_op(gfx_blend_op op) {
    switch (op) {
    case GFX_BLENDOP_SUBTRACT: return GL_FUNC_SUBTRACT;
    case GFX_BLENDOP_REVERSE_SUBTRACT: return GL_FUNC_REVERSE_SUBTRACT;
    default: return GL_FUNC_ADD;
    }
}

// Fills in the type fields of *a and the attribute's size in bytes. The formats ending in N are
// normalised: a UBYTE4N byte of 255 reaches the shader as 1.0.
static bool vertex_format_info(gfx_vertex_format f, pipeline_attr* a, int* bytes) {
    switch (f) {
    case GFX_VERTEXFORMAT_FLOAT: a->components = 1; a->type = GL_FLOAT; a->normalized = GL_FALSE; *bytes = 4; return true;
    case GFX_VERTEXFORMAT_FLOAT2: a->components = 2; a->type = GL_FLOAT; a->normalized = GL_FALSE; *bytes = 8; return true;
    case GFX_VERTEXFORMAT_FLOAT3: a->components = 3; a->type = GL_FLOAT; a->normalized = GL_FALSE; *bytes = 12; return true;
    case GFX_VERTEXFORMAT_FLOAT4: a->components = 4; a->type = GL_FLOAT; a->normalized = GL_FALSE; *bytes = 16; return true;
    case GFX_VERTEXFORMAT_UBYTE4N: a->components = 4; a->type = GL_UNSIGNED_BYTE; a->normalized = GL_TRUE; *bytes = 4; return true;
    case GFX_VERTEXFORMAT_SHORT2N: a->components = 2; a->type = GL_SHORT; a->normalized = GL_TRUE; *bytes = 4; return true;
    case GFX_VERTEXFORMAT_SHORT4N: a->components = 4; a->type = GL_SHORT; a->normalized = GL_TRUE; *bytes = 8; return true;
    default: return false;
    }
}

// Rounds v up to a multiple of a: 100 and 256 both give 256 for a = 256, and 257 gives 512. a need
// not be a power of two, but it must not be 0.
static size_t align_up(size_t v, size_t a) { return (v + a - 1) / a * a; }

// ---------------------------------------------------------------------------------------------
// Set-up

static int pick(int v, int fallback) { return v > 0 ? v : fallback; }

// Needs a current GL context. A second call does nothing, a null desc takes the defaults, and
// failure shows only in gfx_isvalid staying false and a line on stderr.
void gfx_setup(const gfx_desc* desc) {
    if (gfx.valid) return;
    gfx_desc d = {};
    if (desc) d = *desc;
    d.buffer_pool_size = pick(d.buffer_pool_size, GFX_DEFAULT_BUFFER_POOL);
    d.image_pool_size = pick(d.image_pool_size, GFX_DEFAULT_IMAGE_POOL);
    d.shader_pool_size = pick(d.shader_pool_size, GFX_DEFAULT_SHADER_POOL);
    d.pipeline_pool_size = pick(d.pipeline_pool_size, GFX_DEFAULT_PIPELINE_POOL);
    d.pass_pool_size = pick(d.pass_pool_size, GFX_DEFAULT_PASS_POOL);
    d.uniform_buffer_size = pick(d.uniform_buffer_size, GFX_DEFAULT_UNIFORM_BUFFER);
    int* sizes[] = {&d.buffer_pool_size, &d.image_pool_size, &d.shader_pool_size,
                    &d.pipeline_pool_size, &d.pass_pool_size};
    for (int* s : sizes) {
        // With slot 0 added, the largest pool has 65,535 slots and a highest index of 65,534,
        // which still fits the low 16 bits of an id.
        if (*s > GFX_MAX_POOL_SIZE - 1) *s = GFX_MAX_POOL_SIZE - 1;
    }
    gfx.desc = d;

    // +1: slot 0 is never handed out.
    bool ok = pool_init(&gfx.buffer_pool, d.buffer_pool_size + 1) &&
              pool_init(&gfx.image_pool, d.image_pool_size + 1) &&
              pool_init(&gfx.shader_pool, d.shader_pool_size + 1) &&
              pool_init(&gfx.pipeline_pool, d.pipeline_pool_size + 1) &&
              pool_init(&gfx.pass_pool, d.pass_pool_size + 1);
    gfx.buffers = (buffer_slot*)calloc((size_t)d.buffer_pool_size + 1, sizeof(buffer_slot));
    gfx.images = (image_slot*)calloc((size_t)d.image_pool_size + 1, sizeof(image_slot));
    gfx.shaders = (shader_slot*)calloc((size_t)d.shader_pool_size + 1, sizeof(shader_slot));
    gfx.pipelines = (pipeline_slot*)calloc((size_t)d.pipeline_pool_size + 1, sizeof(pipeline_slot));
    gfx.passes = (pass_slot*)calloc((size_t)d.pass_pool_size + 1, sizeof(pass_slot));
    // The pool_init chain stops at its first failure while the slot arrays are allocated
    // regardless, so anything from none to all of them may exist; gfx_shutdown copes with each
    // mix.
    if (!ok || !gfx.buffers || !gfx.images || !gfx.shaders || !gfx.pipelines || !gfx.passes) {
        fprintf(stderr, "gfx: out of memory for the object pools\n");
        gfx_shutdown();
        return;
    }

    // Clear errors left by whoever made the context.
    while (glGetError() != GL_NO_ERROR) {}

    // KHR_debug became core in GL 4.3, so either that version or the extension provides
    // glObjectLabel.
    gfx.has_khr_debug = epoxy_gl_version() >= 43 || epoxy_has_gl_extension("GL_KHR_debug");
    glGetIntegerv(GL_MAX_SAMPLES, &gfx.max_samples);
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &gfx.max_texture_size);
    glGetIntegerv(GL_MAX_RENDERBUFFER_SIZE, &gfx.max_renderbuffer_size);
    glGetIntegerv(GL_UNIFORM_BUFFER_OFFSET_ALIGNMENT, &gfx.ub_align);
    // align_up divides by this value, so it must not stay 0 if the query yields nothing.
    if (gfx.ub_align < 1) gfx.ub_align = 256;

    // The core profile draws only with a vertex array object bound; this one serves every
    // pipeline.
    glGenVertexArrays(1, &gfx.vao);
    glBindVertexArray(gfx.vao);
    glGenBuffers(1, &gfx.ubo);
    glBindBuffer(GL_UNIFORM_BUFFER, gfx.ubo);
    glBufferData(GL_UNIFORM_BUFFER, d.uniform_buffer_size, nullptr, GL_STREAM_DRAW);
    gfx.ub_size = d.uniform_buffer_size;
    gl_label(GL_BUFFER, gfx.ubo, "gfx-uniforms");

    // Rows of pixels in client memory follow each other without padding; gfx_read_window_pixels
    // counts on that when it steps by w * 4 bytes.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glEnable(GL_PROGRAM_POINT_SIZE);
    glDisable(GL_SCISSOR_TEST);
    glDisable(GL_STENCIL_TEST);
    glDisable(GL_FRAMEBUFFER_SRGB);

    // Set last, because alloc_id and the lookups refuse to work until it is true.
    gfx.valid = true;
    count_gl_errors("gfx_setup");
}

// Deletes the GL objects before the pools, since release_all finds the live slots through ids.
// Pipelines are left out of that step because they own no GL object. It needs the GL context to be
// current still, and it also cleans up after a gfx_setup that ran out of memory.
void gfx_shutdown() {
    release_all(&gfx.buffer_pool, gfx.buffers);
    release_all(&gfx.image_pool, gfx.images);
    release_all(&gfx.shader_pool, gfx.shaders);
    release_all(&gfx.pass_pool, gfx.passes);
    if (gfx.vao) glDeleteVertexArrays(1, &gfx.vao);
    if (gfx.ubo) glDeleteBuffers(1, &gfx.ubo);
    pool_release(&gfx.buffer_pool);
    pool_release(&gfx.image_pool);
    pool_release(&gfx.shader_pool);
    pool_release(&gfx.pipeline_pool);
    pool_release(&gfx.pass_pool);
    free(gfx.buffers);
    free(gfx.images);
    free(gfx.shaders);
    free(gfx.pipelines);
    free(gfx.passes);
    // Generations start again with the next gfx_setup, so an old handle kept across a shutdown can
    // match a new object; drop all handles here.
    memset(&gfx, 0, sizeof(gfx));
}

bool gfx_isvalid() { return gfx.valid; }

gfx_features gfx_query_features() {
    gfx_features f = {};
    // A context that offers fewer than 4 samples counts as having no multisampling.
    f.msaa_render_targets = gfx.valid && gfx.max_samples >= 4 && !gfx.desc.disable_msaa;
    return f;
}

gfx_pixel_format gfx_window_color_format() { return GFX_PIXELFORMAT_RGBA8; }
gfx_pixel_format gfx_window_depth_format() { return GFX_PIXELFORMAT_DEPTH_STENCIL; }
int gfx_window_sample_count() { return 1; }

// ---------------------------------------------------------------------------------------------
// Buffers

static GLenum buffer_gl_usage(gfx_usage u) {
    return u == GFX_USAGE_STREAM ? GL_STREAM_DRAW : (u == GFX_USAGE_DYNAMIC ? GL_DYNAMIC_DRAW : GL_STATIC_DRAW);
}

// The id is 0 only for a null desc, a full pool or a layer that is not set up. A bad description
// still gives a handle: its slot stays FAILED and occupied until gfx_destroy_buffer. The other
// makers follow the same scheme.
gfx_buffer gfx_make_buffer(const gfx_buffer_desc* desc) {
    gfx_buffer result = {desc ? alloc_id(&gfx.buffer_pool, "buffer") : 0};
    if (!result.id) return result;
    buffer_slot* b = fresh_slot(lookup_buffer(result.id), desc->label, GFX_RESOURCESTATE_FAILED);
    b->type = desc->type == GFX_BUFFERTYPE_DEFAULT ? GFX_BUFFERTYPE_VERTEXBUFFER : desc->type;
    b->usage = desc->usage == GFX_USAGE_DEFAULT ? GFX_USAGE_IMMUTABLE : desc->usage;
    b->size = desc->size;
    bool immutable = b->usage == GFX_USAGE_IMMUTABLE;
    // The size limit keeps every offset within the int that gfx_append_buffer returns. Immutable
    // buffers need their data now, because update and append refuse them later.
    if (desc->size == 0 || desc->size > 0x7fffffffu || (immutable && !desc->data)) {
        fprintf(stderr, "gfx: buffer '%s': bad size or missing data\n", b->label);
        return result;
    }
    glGenBuffers(1, &b->gl);
    glBindBuffer(GL_COPY_WRITE_BUFFER, b->gl);
    // For stream and dynamic buffers data may be null; GL then reserves the storage with undefined
    // contents.
    glBufferData(GL_COPY_WRITE_BUFFER, (GLsizeiptr)desc->size, desc->data, buffer_gl_usage(b->usage));
    glBindBuffer(GL_COPY_WRITE_BUFFER, 0);
    gl_label(GL_BUFFER, b->gl, desc->label);
    b->state = GFX_RESOURCESTATE_VALID;
    GL_CHECK("gfx_make_buffer");
    return result;
}

void gfx_destroy_buffer(gfx_buffer buf) { destroy_in(&gfx.buffer_pool, gfx.buffers, buf.id); }

// Writes size bytes at offset; the first write of a frame orphans the storage so the
// driver need not wait for draws of the previous frame.
static void buffer_write(buffer_slot* b, size_t offset, const void* data, size_t size) {
    glBindBuffer(GL_COPY_WRITE_BUFFER, b->gl);
    if (b->written_frame != gfx.frame + 1) {
        // Discards the whole contents, so a frame that writes any part of a buffer has to write
        // everything it draws from it.
        glBufferData(GL_COPY_WRITE_BUFFER, (GLsizeiptr)b->size, nullptr, buffer_gl_usage(b->usage));
        b->written_frame = gfx.frame + 1;
    }
    glBufferSubData(GL_COPY_WRITE_BUFFER, (GLintptr)offset, (GLsizeiptr)size, data);
    glBindBuffer(GL_COPY_WRITE_BUFFER, 0);
}

// Replaces the data from byte 0 on, and appends of the same frame continue after it.
void gfx_update_buffer(gfx_buffer buf, const void* data, size_t size) {
    buffer_slot* b = lookup_buffer(buf.id);
    if (!b || b->state != GFX_RESOURCESTATE_VALID || b->usage == GFX_USAGE_IMMUTABLE) return;
    if (!data || size == 0) return;
    // Data that is too large is not cut. The flag makes usable_buffer reject the buffer until
    // gfx_commit, so nothing is drawn from the old contents by mistake.
    if (size > b->size) {
        b->overflow = true;
        return;
    }
    buffer_write(b, 0, data, size);
    b->cursor = align_up(size, 4);
    GL_CHECK("gfx_update_buffer");
}

// Adds data behind what the frame has written so far and returns its byte offset, meant for
// vertex_buffer_offsets or index_buffer_offset. An unusable buffer gives 0, which is also a normal
// first offset, so the result does not tell failure.
int gfx_append_buffer(gfx_buffer buf, const void* data, size_t size) {
    buffer_slot* b = lookup_buffer(buf.id);
    if (!b || b->state != GFX_RESOURCESTATE_VALID || b->usage == GFX_USAGE_IMMUTABLE) return 0;
    int at = (int)b->cursor;
    // After one append that did not fit, the rest of the frame's appends are refused as well, even
    // small ones. The offset returned then points at no new data, and gfx_apply_bindings rejects
    // the buffer.
    if (b->overflow || size > b->size - b->cursor || !data) {
        if (data && size > 0) b->overflow = true;
        return at;
    }
    if (size > 0) buffer_write(b, b->cursor, data, size);
    // Keeps offsets on multiples of 4: 10 bytes at offset 0 move the cursor to 12.
    b->cursor = align_up(b->cursor + size, 4);
    // In a buffer of 10 bytes that 12 lies past the end. Pulled back to 10, the space left comes
    // out as 0 rather than wrapping round as an unsigned value.
    if (b->cursor > b->size) b->cursor = b->size;
    GL_CHECK("gfx_append_buffer");
    return at;
}

// Ask before gfx_commit, which clears the flag.
bool gfx_query_buffer_overflow(gfx_buffer buf) {
    buffer_slot* b = lookup_buffer(buf.id);
    return b && b->overflow;
}

gfx_resource_state gfx_query_buffer_state(gfx_buffer buf) { return state_in(&gfx.buffer_pool, gfx.buffers, buf.id); }

// ---------------------------------------------------------------------------------------------
// Images

static int max_mip_levels(int w, int h) {
    // Counts the halvings of the longer side down to 1: 5 goes 5, 2, 1 and gives 3 levels; 256
    // gives 9.
    int n = 1;
    int s = w > h ? w : h;
    while (s > 1) {
        s >>= 1;
        n++;
    }
    return n;
}

// Splits making an image in two: the handle can be passed on at once, and gfx_init_image or
// gfx_fail_image later settles its state. Until then it is ALLOC and bindings that use it are
// refused.
gfx_image gfx_alloc_image() {
    gfx_image result = {alloc_id(&gfx.image_pool, "image")};
    if (result.id) fresh_slot(lookup_image(result.id), nullptr, GFX_RESOURCESTATE_ALLOC);
    return result;
}

// Checks a descriptor against the format, size and sample limits; fills the resolved
// defaults into *out.
static bool image_desc_ok(const gfx_image_desc* d, gfx_image_desc* out, format_info* fi) {
    *out = *d;
    // From here on the checks read the resolved values in *out, so a zeroed descriptor field is
    // judged as its default.
    if (out->num_mipmaps == 0) out->num_mipmaps = 1;
    if (out->usage == GFX_USAGE_DEFAULT) out->usage = GFX_USAGE_IMMUTABLE;
    if (out->pixel_format == GFX_PIXELFORMAT_DEFAULT) out->pixel_format = GFX_PIXELFORMAT_RGBA8;
    if (out->sample_count == 0) out->sample_count = 1;
    if (!pixel_format_info(out->pixel_format, fi)) return false;
    if (out->width < 1 || out->height < 1 || out->width > gfx.max_texture_size ||
        out->height > gfx.max_texture_size) return false;
    if (out->num_mipmaps < 1 || out->num_mipmaps > GFX_MAX_MIPMAPS ||
        out->num_mipmaps > max_mip_levels(out->width, out->height)) return false;
    if (out->sample_count < 1) return false;
    // Only render targets can be multisampled, and as their samples live in a renderbuffer, that
    // limit applies in addition to the texture limit.
    if (out->sample_count > 1 && (!d->render_target || out->sample_count > gfx.max_samples ||
                                  out->width > gfx.max_renderbuffer_size || out->height > gfx.max_renderbuffer_size))
        return false;
    if (fi->depth && !d->render_target) return false;
    // An immutable image cannot be filled in later, so each level must bring enough data now. For
    // 5x2 in RGBA8 that is 40, 8 and 4 bytes for 5x2, 2x1 and 1x1.
    if (!d->render_target && out->usage == GFX_USAGE_IMMUTABLE) {
        for (int k = 0; k < out->num_mipmaps; k++) {
            int w = out->width >> k, h = out->height >> k;
            size_t need = (size_t)(w > 0 ? w : 1) * (size_t)(h > 0 ? h : 1) * (size_t)fi->bytes_per_pixel;
            if (!out->mip[k].ptr || out->mip[k].size < need) return false;
        }
    }
    return true;
}

// Acts only on an image still in ALLOC, so a second call changes nothing. A null desc leaves it in
// ALLOC; a bad one makes it FAILED.
void gfx_init_image(gfx_image handle, const gfx_image_desc* desc) {
    image_slot* img = lookup_image(handle.id);
    if (!img || img->state != GFX_RESOURCESTATE_ALLOC || !desc) return;
    copy_label(img->label, desc->label);
    gfx_image_desc d;
    format_info fi;
    if (!image_desc_ok(desc, &d, &fi)) {
        fprintf(stderr, "gfx: image '%s' (%dx%d): bad description\n", img->label, desc->width, desc->height);
        img->state = GFX_RESOURCESTATE_FAILED;
        return;
    }
    img->render_target = d.render_target;
    img->width = d.width;
    img->height = d.height;
    img->num_mipmaps = d.num_mipmaps;
    img->sample_count = d.sample_count;
    img->format = d.pixel_format;
    img->usage = d.usage;

    // The renderbuffer is what a pass draws into; for colour, the texture made below receives the
    // resolved result.
    if (d.sample_count > 1) {
        glGenRenderbuffers(1, &img->rb);
        glBindRenderbuffer(GL_RENDERBUFFER, img->rb);
        glRenderbufferStorageMultisample(GL_RENDERBUFFER, d.sample_count, fi.internal_format, d.width, d.height);
        glBindRenderbuffer(GL_RENDERBUFFER, 0);
        gl_label(GL_RENDERBUFFER, img->rb, desc->label);
    }
    // Multisampled depth is never sampled, so it has no texture.
    if (d.sample_count == 1 || !fi.depth) {
        glActiveTexture(GL_TEXTURE0 + GFX_SCRATCH_UNIT);
        glGenTextures(1, &img->tex);
        glBindTexture(GL_TEXTURE_2D, img->tex);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, (GLint)gl_filter(d.min_filter));
        // Magnification knows only nearest and linear; a mipmap filter given here falls back to
        // nearest.
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER,
                        d.mag_filter == GFX_FILTER_LINEAR ? GL_LINEAR : GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, (GLint)gl_wrap(d.wrap_u));
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, (GLint)gl_wrap(d.wrap_v));
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_BASE_LEVEL, 0);
        // GL's own default is 1000. Without this line a mipmap filter would look for levels that
        // were never given and treat the texture as incomplete.
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, d.num_mipmaps - 1);
        for (int k = 0; k < d.num_mipmaps; k++) {
            int w = d.width >> k, h = d.height >> k;
            // The shorter side reaches 0 first, as 2 >> 2 does for level 2 of a 5x2 image, but a
            // level is at least one pixel wide and high.
            w = w > 0 ? w : 1;
            h = h > 0 ? h : 1;
            // A target gets storage only; its contents come from the passes that draw into it.
            const void* data = d.render_target ? nullptr : d.mip[k].ptr;
            glTexImage2D(GL_TEXTURE_2D, k, (GLint)fi.internal_format, w, h, 0, fi.format, fi.type, data);
        }
        glBindTexture(GL_TEXTURE_2D, 0);
        gl_label(GL_TEXTURE, img->tex, desc->label);
    }
    img->state = GFX_RESOURCESTATE_VALID;
    GL_CHECK("gfx_init_image");
}

gfx_image gfx_make_image(const gfx_image_desc* desc) {
    gfx_image img = gfx_alloc_image();
    if (img.id) {
        if (desc) {
            gfx_init_image(img, desc);
        } else {
            // Without a descriptor the caller still gets a nonzero handle, in state FAILED, as a
            // bad descriptor would give.
            gfx_fail_image(img);
        }
    }
    return img;
}

void gfx_fail_image(gfx_image handle) {
    // Leaves a VALID image alone; only one still waiting for its contents can fail this way.
    image_slot* img = lookup_image(handle.id);
    if (img && img->state == GFX_RESOURCESTATE_ALLOC) img->state = GFX_RESOURCESTATE_FAILED;
}

void gfx_destroy_image(gfx_image handle) { destroy_in(&gfx.image_pool, gfx.images, handle.id); }

// Replaces the whole of level 0 and leaves smaller levels as they are. Targets and immutable
// images are refused without a message.
void gfx_update_image(gfx_image handle, const void* data, size_t size) {
    image_slot* img = lookup_image(handle.id);
    if (!img || img->state != GFX_RESOURCESTATE_VALID || img->render_target || !img->tex) return;
    if (img->usage != GFX_USAGE_DYNAMIC && img->usage != GFX_USAGE_STREAM) return;
    format_info fi;
    if (!pixel_format_info(img->format, &fi) || !data) return;
    size_t need = (size_t)img->width * (size_t)img->height * (size_t)fi.bytes_per_pixel;
    // GL reads need bytes whatever size says, so shorter data must be stopped here.
    if (size < need) return;
    glActiveTexture(GL_TEXTURE0 + GFX_SCRATCH_UNIT);
    glBindTexture(GL_TEXTURE_2D, img->tex);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, img->width, img->height, fi.format, fi.type, data);
    glBindTexture(GL_TEXTURE_2D, 0);
    GL_CHECK("gfx_update_image");
}

gfx_resource_state gfx_query_image_state(gfx_image handle) { return state_in(&gfx.image_pool, gfx.images, handle.id); }

gfx_image_info gfx_query_image_info(gfx_image handle) {
    // Stays all zero for an image that is not VALID, so a width of 0 means "no image yet".
    gfx_image_info info = {};
    image_slot* img = lookup_image(handle.id);
    if (img && img->state == GFX_RESOURCESTATE_VALID) {
        info.width = img->width;
        info.height = img->height;
        info.num_mipmaps = img->num_mipmaps;
        info.sample_count = img->sample_count;
        info.pixel_format = img->format;
    }
    return info;
}

// ---------------------------------------------------------------------------------------------
// Shaders

static GLuint compile_stage(GLenum kind, const char* source, const char* label) {
    GLuint s = glCreateShader(kind);
    // No length is passed, so source must be non-null and end in a zero byte.
    glShaderSource(s, 1, &source, nullptr);
    glCompileShader(s);
    GLint ok = 0;
    glGetShaderiv(s, GL_COMPILE_STATUS, &ok);
    if (!ok) {
        char log[2048];
        GLsizei n = 0;
        glGetShaderInfoLog(s, (GLsizei)sizeof(log), &n, log);
        // Prints exactly the n characters GL wrote; a log longer than the array is cut.
        fprintf(stderr, "gfx: shader '%s' (%s) does not compile:\n%.*s\n", label ? label : "",
                kind == GL_VERTEX_SHADER ? "vertex" : "fragment", (int)n, log);
        glDeleteShader(s);
        return 0;
    }
    return s;
}

// Binds the uniform blocks and samplers of one stage; false when a block in GL is larger than
// its declared size (the bound range would be too short).
static bool setup_stage_resources(shader_slot* sh, int stage, const gfx_shader_stage_desc* sd) {
    // The stages share GL's binding points without overlap: vertex blocks from 0, fragment blocks
    // after them. gfx_apply_uniforms computes the same numbers and has to change along with this.
    int binding_base = stage == stage_index_vs ? 0 : GFX_MAX_UNIFORM_BLOCKS;
    // Texture units run the other way round: fragment images from 0, vertex images after them, as
    // in the bind_stage_images calls of gfx_apply_bindings.
    int unit_base = stage == stage_index_vs ? GFX_MAX_STAGE_IMAGES : 0;
    for (int k = 0; k < GFX_MAX_UNIFORM_BLOCKS; k++) {
        const gfx_shader_uniform_block_desc* ub = &sd->uniform_blocks[k];
        if (ub->size == 0 || !ub->name) continue;
        // Recorded before asking GL, so uploading a block that the compiler has removed still
        // passes the size check.
        sh->ub_size[stage][k] = (int)ub->size;
        GLuint index = glGetUniformBlockIndex(sh->program, ub->name);
        if (index == GL_INVALID_INDEX) continue;  // declared but optimised away
        GLint gl_size = 0;
        glGetActiveUniformBlockiv(sh->program, index, GL_UNIFORM_BLOCK_DATA_SIZE, &gl_size);
        if ((size_t)gl_size > ub->size) {
            fprintf(stderr, "gfx: shader '%s': block %s is %d bytes in GLSL, %d declared\n", sh->label,
                    ub->name, gl_size, (int)ub->size);
            return false;
        }
        glUniformBlockBinding(sh->program, index, (GLuint)(binding_base + k));
    }
    for (int k = 0; k < GFX_MAX_STAGE_IMAGES; k++) {
        const char* name = sd->images[k].name;
        if (!name) continue;
        // As with blocks, a declared sampler demands an image even when GL has removed it from the
        // program.
        sh->image_used[stage][k] = true;
        GLint loc = glGetUniformLocation(sh->program, name);
        // glUniform1i writes to the program in use, which is why gfx_make_shader calls
        // glUseProgram before coming here.
        if (loc >= 0) glUniform1i(loc, unit_base + k);
    }
    return true;
}

// Compiles, links and then assigns blocks and samplers once, so that drawing only has to bind. It
// may be called while a pipeline is applied.
gfx_shader gfx_make_shader(const gfx_shader_desc* desc) {
    gfx_shader result = {desc ? alloc_id(&gfx.shader_pool, "shader") : 0};
    if (!result.id) return result;
    shader_slot* sh = fresh_slot(lookup_shader(result.id), desc->label, GFX_RESOURCESTATE_FAILED);
    if (!desc->vs.source || !desc->fs.source) {
        fprintf(stderr, "gfx: shader '%s': missing source\n", sh->label);
        return result;
    }
    GLuint vs = compile_stage(GL_VERTEX_SHADER, desc->vs.source, desc->label);
    GLuint fs = compile_stage(GL_FRAGMENT_SHADER, desc->fs.source, desc->label);
    // Both stages are compiled before this test, so one run reports the errors of both. Whichever
    // one succeeded has to be deleted.
    if (!vs || !fs) {
        if (vs) glDeleteShader(vs);
        if (fs) glDeleteShader(fs);
        return result;
    }
    GLuint prog = glCreateProgram();
    glAttachShader(prog, vs);
    glAttachShader(prog, fs);
    for (int i = 0; i < GFX_MAX_VERTEX_ATTRIBUTES; i++) {
        // Locations take effect at link time, so this comes before glLinkProgram. Name i gets
        // location i, the index that gfx_apply_bindings uses for the pipeline's attribute i.
        if (desc->attrs[i]) glBindAttribLocation(prog, (GLuint)i, desc->attrs[i]);
    }
    glLinkProgram(prog);
    // The linked program no longer needs the stage objects; once detached, glDeleteShader frees
    // them at once.
    glDetachShader(prog, vs);
    glDetachShader(prog, fs);
    glDeleteShader(vs);
    glDeleteShader(fs);
    GLint ok = 0;
    glGetProgramiv(prog, GL_LINK_STATUS, &ok);
    if (!ok) {
        char log[2048];
        GLsizei n = 0;
        glGetProgramInfoLog(prog, (GLsizei)sizeof(log), &n, log);
        fprintf(stderr, "gfx: shader '%s' does not link:\n%.*s\n", sh->label, (int)n, log);
        glDeleteProgram(prog);
        return result;
    }
    sh->program = prog;
    glUseProgram(prog);
    bool resources_ok = setup_stage_resources(sh, stage_index_vs, &desc->vs) &&
                        setup_stage_resources(sh, stage_index_fs, &desc->fs);
    // Give the applied pipeline its program back.
    pipeline_slot* cur = lookup_pipeline(gfx.pipeline_id);
    glUseProgram(cur ? cur->program : 0);
    if (!resources_ok) {
        glDeleteProgram(prog);
        // Clears the name so that destroying the failed shader does not delete the program a
        // second time.
        sh->program = 0;
        return result;
    }
    gl_label(GL_PROGRAM, prog, desc->label);
    sh->state = GFX_RESOURCESTATE_VALID;
    GL_CHECK("gfx_make_shader");
    return result;
}

void gfx_destroy_shader(gfx_shader shd) { destroy_in(&gfx.shader_pool, gfx.shaders, shd.id); }

gfx_resource_state gfx_query_shader_state(gfx_shader shd) { return state_in(&gfx.shader_pool, gfx.shaders, shd.id); }

// Finds the embedded text of a shader: "shapes.vert" becomes "shaders/shapes.vert". A null result
// can go straight to gfx_make_shader, which reports it as a missing source.
const char* gfx_shader_source(const char* file) {
    if (!file) return nullptr;
    char name[GFX_SHADER_SOURCE_NAME];
    int n = snprintf(name, sizeof(name), "shaders/%s", file);
    // snprintf returns the length it wanted, so a name of 128 characters or more is refused
    // instead of being looked up in cut form.
    if (n < 0 || n >= (int)sizeof(name)) return nullptr;
    return (const char*)embed_find(name, nullptr);
}

// ---------------------------------------------------------------------------------------------
// Pipelines

static bool pipeline_layout(pipeline_slot* p, const gfx_layout_desc* layout) {
    // Two passes over the attributes: whether a buffer uses explicit offsets must be known before
    // its first attribute is placed.
    int packed_offset[GFX_MAX_VERTEX_BUFFERS] = {};
    bool explicit_offsets[GFX_MAX_VERTEX_BUFFERS] = {};
    for (int i = 0; i < GFX_MAX_VERTEX_ATTRIBUTES; i++) {
        const gfx_vertex_attr_desc* a = &layout->attrs[i];
        // The list ends at the first unset format, so attributes after a gap are ignored.
        if (a->format == GFX_VERTEXFORMAT_INVALID) break;
        if (a->buffer_index < 0 || a->buffer_index >= GFX_MAX_VERTEX_BUFFERS) return false;
        // One nonzero offset makes all offsets of that buffer count as given, so a 0 beside it
        // really means byte 0.
        if (a->offset != 0) explicit_offsets[a->buffer_index] = true;
    }
    for (int i = 0; i < GFX_MAX_VERTEX_ATTRIBUTES; i++) {
        const gfx_vertex_attr_desc* a = &layout->attrs[i];
        if (a->format == GFX_VERTEXFORMAT_INVALID) break;
        pipeline_attr* pa = &p->attrs[i];
        int bytes = 0;
        if (!vertex_format_info(a->format, pa, &bytes)) return false;
        int b = a->buffer_index;
        pa->enabled = true;
        pa->buffer_index = b;
        // With all offsets 0 the attributes are packed in order: FLOAT3 then FLOAT2 land at 0 and
        // 12, and an unset stride becomes 20.
        pa->offset = explicit_offsets[b] ? a->offset : packed_offset[b];
        packed_offset[b] += bytes;
        int end = pa->offset + bytes;
        if (end > packed_offset[b]) packed_offset[b] = end;
        p->buffer_used[b] = true;
    }
    for (int b = 0; b < GFX_MAX_VERTEX_BUFFERS; b++) {
        const gfx_buffer_layout_desc* bl = &layout->buffers[b];
        p->stride[b] = bl->stride > 0 ? bl->stride : packed_offset[b];
        bool per_instance = bl->step_func == GFX_VERTEXSTEP_PER_INSTANCE;
        // A step rate of 0 becomes 1, because a divisor of 0 would make the buffer advance per
        // vertex again.
        p->divisor[b] = per_instance ? (GLuint)(bl->step_rate > 0 ? bl->step_rate : 1) : 0;
    }
    return true;
}

// Resolves the description once into GL terms, so that applying it needs no further checks of the
// layout. The shader must be VALID at this moment; a pipeline made too early stays FAILED.
gfx_pipeline gfx_make_pipeline(const gfx_pipeline_desc* desc) {
    gfx_pipeline result = {desc ? alloc_id(&gfx.pipeline_pool, "pipeline") : 0};
    if (!result.id) return result;
    pipeline_slot* p = fresh_slot(lookup_pipeline(result.id), desc->label, GFX_RESOURCESTATE_FAILED);
    shader_slot* sh = lookup_shader(desc->shader.id);
    if (!sh || sh->state != GFX_RESOURCESTATE_VALID) {
        fprintf(stderr, "gfx: pipeline '%s': shader not valid\n", p->label);
        return result;
    }
    if (!pipeline_layout(p, &desc->layout)) {
        fprintf(stderr, "gfx: pipeline '%s': bad vertex layout\n", p->label);
        return result;
    }
    p->shader_id = desc->shader.id;
    p->program = sh->program;
    switch (desc->primitive_type) {
    case GFX_PRIMITIVETYPE_TRIANGLE_STRIP: p->primitive = GL_TRIANGLE_STRIP; break;
    case GFX_PRIMITIVETYPE_LINES: p->primitive = GL_LINES; break;
    case GFX_PRIMITIVETYPE_POINTS: p->primitive = GL_POINTS; break;
    default: p->primitive = GL_TRIANGLES; break;
    }
    // Without an index type the pipeline draws straight from the vertices, and gfx_draw's
    // base_element counts vertices instead of indices.
    p->index_type = desc->index_type == GFX_INDEXTYPE_DEFAULT ? GFX_INDEXTYPE_NONE : desc->index_type;
    p->cull_mode = desc->cull_mode == GFX_CULLMODE_DEFAULT ? GFX_CULLMODE_NONE : desc->cull_mode;
    p->winding = desc->face_winding == GFX_FACEWINDING_DEFAULT ? GFX_FACEWINDING_CW : desc->face_winding;
    // Only NONE switches depth off; a format left at its default counts as having depth.
    bool has_depth = desc->depth.pixel_format != GFX_PIXELFORMAT_NONE;
    gfx_compare_func cmp = desc->depth.compare == GFX_COMPAREFUNC_DEFAULT ? GFX_COMPAREFUNC_ALWAYS : desc->depth.compare;
    // GL writes no depth while its test is off, so "always, with writes" keeps the test on.
    p->depth_test = has_depth && (cmp != GFX_COMPAREFUNC_ALWAYS || desc->depth.write_enabled);
    p->depth_write = has_depth && desc->depth.write_enabled;
    p->depth_func = gl_compare(cmp);
    // Copied as given from the first colour target; gfx_apply_pipeline turns unset factors and
    // operations into GL values.
    p->blend = desc->colors[0].blend;
    p->state = GFX_RESOURCESTATE_VALID;
    return result;
}

void gfx_destroy_pipeline(gfx_pipeline pip) {
    // gfx_draw uses the applied pipeline without testing for null, so destroying that one must
    // also withdraw pipeline_valid.
    if (pip.id && gfx.pipeline_id == pip.id) {
        gfx.pipeline_id = 0;
        gfx.pipeline_valid = false;
    }
    destroy_in(&gfx.pipeline_pool, gfx.pipelines, pip.id);
}

gfx_resource_state gfx_query_pipeline_state(gfx_pipeline pip) { return state_in(&gfx.pipeline_pool, gfx.pipelines, pip.id); }

// ---------------------------------------------------------------------------------------------
// Passes

static void attach(GLenum point, const image_slot* img) {
    // A renderbuffer takes precedence: multisampled colour also has a texture, but that one
    // belongs on the resolve framebuffer.
    if (img->rb) {
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, point, GL_RENDERBUFFER, img->rb);
    } else {
        glFramebufferTexture2D(GL_FRAMEBUFFER, point, GL_TEXTURE_2D, img->tex, 0);
    }
}

// A format with stencil needs the combined point, or its stencil part would not be attached.
static GLenum depth_attachment_point(gfx_pixel_format f) {
    return f == GFX_PIXELFORMAT_DEPTH_STENCIL ? GL_DEPTH_STENCIL_ATTACHMENT : GL_DEPTH_ATTACHMENT;
}

static const GLenum color_points[GFX_MAX_COLOR_ATTACHMENTS] = {
    GL_COLOR_ATTACHMENT0, GL_COLOR_ATTACHMENT1, GL_COLOR_ATTACHMENT2, GL_COLOR_ATTACHMENT3};

// Checks that every attachment is a live render target of one size and sample count.
static bool pass_attachments_ok(const gfx_pass_desc* desc, pass_slot* p) {
    // Width 0 stands for "nothing attached yet": the first image sets the size and sample count
    // that the others must match.
    p->width = 0;
    p->color_count = 0;
    for (int i = 0; i < GFX_MAX_COLOR_ATTACHMENTS; i++) {
        // Colour attachments have to be listed without gaps, as the first empty entry ends the
        // list.
        if (!desc->color_attachments[i].id) break;
        image_slot* img = lookup_image(desc->color_attachments[i].id);
        format_info fi;
        if (!img || img->state != GFX_RESOURCESTATE_VALID || !img->render_target ||
            !pixel_format_info(img->format, &fi) || fi.depth) return false;
        if (p->width == 0) {
            p->width = img->width;
            p->height = img->height;
            p->sample_count = img->sample_count;
        } else if (img->width != p->width || img->height != p->height || img->sample_count != p->sample_count) {
            return false;
        }
        p->colors[i] = desc->color_attachments[i].id;
        p->color_count = i + 1;
    }
    if (desc->depth_stencil_attachment.id) {
        image_slot* img = lookup_image(desc->depth_stencil_attachment.id);
        format_info fi;
        if (!img || img->state != GFX_RESOURCESTATE_VALID || !img->render_target ||
            !pixel_format_info(img->format, &fi) || !fi.depth) return false;
        if (p->width == 0) {
            p->width = img->width;
            p->height = img->height;
            p->sample_count = img->sample_count;
        } else if (img->width != p->width || img->height != p->height || img->sample_count != p->sample_count) {
            return false;
        }
        p->depth = desc->depth_stencil_attachment.id;
        p->depth_format = img->format;
    }
    // A pass with no attachment at all is refused; depth alone is enough.
    return p->width > 0;
}

// Builds the framebuffer and, for multisampled colour, a second one holding the textures to
// resolve into. It ends with framebuffer 0 bound, so it belongs outside an open pass.
gfx_pass gfx_make_pass(const gfx_pass_desc* desc) {
    gfx_pass result = {desc ? alloc_id(&gfx.pass_pool, "pass") : 0};
    if (!result.id) return result;
    pass_slot* p = fresh_slot(lookup_pass(result.id), desc->label, GFX_RESOURCESTATE_FAILED);
    if (!pass_attachments_ok(desc, p)) {
        fprintf(stderr, "gfx: pass '%s': attachments not valid or not matching\n", p->label);
        return result;
    }
    glGenFramebuffers(1, &p->fbo);
    glBindFramebuffer(GL_FRAMEBUFFER, p->fbo);
    for (int i = 0; i < p->color_count; i++) attach(color_points[i], lookup_image(p->colors[i]));
    if (p->depth) attach(depth_attachment_point(p->depth_format), lookup_image(p->depth));
    if (p->color_count > 0) {
        glDrawBuffers(p->color_count, color_points);
    } else {
        // A new framebuffer draws to and reads from colour attachment 0 by default. With depth
        // alone that attachment does not exist, and GL 3.3 would call the framebuffer incomplete.
        glDrawBuffer(GL_NONE);
        glReadBuffer(GL_NONE);
    }
    bool complete = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    gl_label(GL_FRAMEBUFFER, p->fbo, desc->label);
    if (complete && p->sample_count > 1 && p->color_count > 0) {
        glGenFramebuffers(1, &p->resolve_fbo);
        glBindFramebuffer(GL_FRAMEBUFFER, p->resolve_fbo);
        for (int i = 0; i < p->color_count; i++) {
            // The lookups cannot fail here, since pass_attachments_ok has just found each of these
            // images, and multisampled colour has a texture as well as a renderbuffer.
            glFramebufferTexture2D(GL_FRAMEBUFFER, color_points[i], GL_TEXTURE_2D, lookup_image(p->colors[i])->tex, 0);
        }
        complete = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    }
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    if (!complete) {
        fprintf(stderr, "gfx: pass '%s': framebuffer incomplete\n", p->label);
        // resolve_fbo may still be 0, which glDeleteFramebuffers ignores.
        glDeleteFramebuffers(1, &p->fbo);
        glDeleteFramebuffers(1, &p->resolve_fbo);
        p->fbo = p->resolve_fbo = 0;
        GL_CHECK("gfx_make_pass");
        return result;
    }
    p->state = GFX_RESOURCESTATE_VALID;
    GL_CHECK("gfx_make_pass");
    return result;
}

void gfx_destroy_pass(gfx_pass pass) { destroy_in(&gfx.pass_pool, gfx.passes, pass.id); }

gfx_resource_state gfx_query_pass_state(gfx_pass pass) { return state_in(&gfx.pass_pool, gfx.passes, pass.id); }

// The attachments of a valid pass may have been destroyed since; such a pass draws nothing.
static bool pass_still_valid(const pass_slot* p) {
    if (!p || p->state != GFX_RESOURCESTATE_VALID) return false;
    for (int i = 0; i < p->color_count; i++) {
        // The id carries its generation, so a new image in the same slot does not pass for the old
        // attachment.
        if (!lookup_image(p->colors[i])) return false;
    }
    return !p->depth || lookup_image(p->depth);
}

static void clear_attachments(const gfx_pass_action* action, int color_count, bool has_depth, bool has_stencil) {
    // A null action stays all zero, which means DEFAULT throughout: colour is cleared to its zero
    // value, depth to 1 and stencil to 0.
    gfx_pass_action a = {};
    if (action) a = *action;
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    // Clears obey the write masks, and the last pipeline may have turned depth writes off; without
    // this line the depth clear would then do nothing.
    glDepthMask(GL_TRUE);
    glStencilMask(0xFF);
    glDisable(GL_SCISSOR_TEST);
    for (int i = 0; i < color_count; i++) {
        if (a.colors[i].action == GFX_ACTION_DEFAULT || a.colors[i].action == GFX_ACTION_CLEAR) {
            glClearBufferfv(GL_COLOR, i, a.colors[i].value);
        }
    }
    if (has_depth && (a.depth.action == GFX_ACTION_DEFAULT || a.depth.action == GFX_ACTION_CLEAR)) {
        // In a DEFAULT action a depth of 0 cannot be told from an unset one and becomes 1, the far
        // end. To clear to 0, ask for GFX_ACTION_CLEAR.
        float depth = (a.depth.action == GFX_ACTION_DEFAULT && a.depth.value == 0.0f) ? 1.0f : a.depth.value;
        glClearBufferfv(GL_DEPTH, 0, &depth);
    }
    if (has_stencil && (a.stencil.action == GFX_ACTION_DEFAULT || a.stencil.action == GFX_ACTION_CLEAR)) {
        GLint s = a.stencil.value;
        glClearBufferiv(GL_STENCIL, 0, &s);
    }
}

static void open_pass_state(uint32_t id, bool valid) {
    // The open pass must be ended before the fields below change, because gfx_end_pass needs its
    // pass_id to resolve it.
    if (gfx.in_pass) {
        fprintf(stderr, "gfx: a pass was opened inside another; the open one is ended first\n");
        gfx_end_pass();
    }
    gfx.in_pass = true;
    gfx.pass_valid = valid;
    gfx.pass_id = id;
    // Pipeline and bindings do not carry over: each pass has to apply its own before drawing.
    gfx.pipeline_id = 0;
    gfx.pipeline_valid = false;
    gfx.bindings_valid = false;
}

// With an unusable pass it still opens, but touches no GL state; the draws are counted as skipped
// until gfx_end_pass.
void gfx_begin_pass(gfx_pass pass, const gfx_pass_action* action) {
    if (!gfx.valid) return;
    pass_slot* p = lookup_pass(pass.id);
    bool valid = pass_still_valid(p);
    open_pass_state(pass.id, valid);
    if (!valid) return;
    glBindFramebuffer(GL_FRAMEBUFFER, p->fbo);
    glViewport(0, 0, p->width, p->height);
    clear_attachments(action, p->color_count, p->depth != 0, p->depth_format == GFX_PIXELFORMAT_DEPTH_STENCIL);
    GL_CHECK("gfx_begin_pass");
}

void gfx_begin_default_pass(const gfx_pass_action* action, int width, int height) {
    if (!gfx.valid) return;
    // A window may have no size, for example when minimised; the pass then opens without drawing.
    bool valid = width > 0 && height > 0;
    open_pass_state(0, valid);
    if (!valid) return;
    gfx.window_height = height;
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glViewport(0, 0, width, height);
    // The window is taken to have one colour buffer with depth and stencil, as
    // gfx_window_depth_format states.
    clear_attachments(action, 1, true, true);
    GL_CHECK("gfx_begin_default_pass");
}

// For a multisampled pass, resolves the samples into the colour textures; until this has run,
// sampling such an image shows its earlier contents. Without an open pass it does nothing.
void gfx_end_pass() {
    if (!gfx.valid || !gfx.in_pass) return;
    // A pass destroyed while open gives null here and is closed without resolving.
    pass_slot* p = gfx.pass_id ? lookup_pass(gfx.pass_id) : nullptr;
    if (gfx.pass_valid && p && p->resolve_fbo) {
        glBindFramebuffer(GL_READ_FRAMEBUFFER, p->fbo);
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, p->resolve_fbo);
        for (int i = 0; i < p->color_count; i++) {
            // A blit writes to every enabled draw buffer, so one attachment is enabled at a time:
            // for attachment 1 the list is GL_NONE, GL_COLOR_ATTACHMENT1.
            GLenum only[GFX_MAX_COLOR_ATTACHMENTS] = {GL_NONE, GL_NONE, GL_NONE, GL_NONE};
            only[i] = color_points[i];
            glReadBuffer(color_points[i]);
            glDrawBuffers(i + 1, only);
            // Both rectangles cover the full size, because resolving samples does not allow
            // scaling.
            glBlitFramebuffer(0, 0, p->width, p->height, 0, 0, p->width, p->height, GL_COLOR_BUFFER_BIT, GL_NEAREST);
        }
        // Undoes the per-attachment settings: the resolve framebuffer, still bound for drawing,
        // gets its full list back, and the pass framebuffer reads from attachment 0 again.
        glDrawBuffers(p->color_count, color_points);
        glBindFramebuffer(GL_READ_FRAMEBUFFER, p->fbo);
        glReadBuffer(GL_COLOR_ATTACHMENT0);
    }
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    gfx.in_pass = false;
    gfx.pass_valid = false;
    gfx.pass_id = 0;
    gfx.pipeline_id = 0;
    gfx.pipeline_valid = false;
    gfx.bindings_valid = false;
    GL_CHECK("gfx_end_pass");
}

// Call once at the end of each frame. Without it the stream cursors and the uniform cursor run on
// until they overflow and draws are skipped.
void gfx_commit() {
    if (!gfx.valid) return;
    if (gfx.in_pass) gfx_end_pass();
    for (int i = 1; i < gfx.buffer_pool.size; i++) {
        if (!gfx.buffer_pool.ids[i]) continue;
        // Only the bookkeeping is rewound; the data stays until the buffer is next written.
        gfx.buffers[i].cursor = 0;
        gfx.buffers[i].overflow = false;
    }
    gfx.ub_cursor = 0;
    gfx.ub_overflow = false;
    // Orphan the uniform storage: the next frame's writes need not wait for this frame's draws.
    glBindBuffer(GL_UNIFORM_BUFFER, gfx.ubo);
    glBufferData(GL_UNIFORM_BUFFER, gfx.ub_size, nullptr, GL_STREAM_DRAW);
    // The new number is what makes the next buffer_write to each buffer orphan its storage.
    gfx.frame++;
    GL_CHECK("gfx_commit");
}

// ---------------------------------------------------------------------------------------------
// Drawing

void gfx_apply_pipeline(gfx_pipeline pip) {
    if (!gfx.valid || !gfx.in_pass) return;
    pipeline_slot* p = lookup_pipeline(pip.id);
    gfx.pipeline_id = pip.id;
    // Vertex attributes are set from the pipeline's layout, so bindings have to be applied again
    // after each pipeline change.
    gfx.bindings_valid = false;
    // A pipeline outlives its shader in the pool, so the shader is looked up afresh each time.
    gfx.pipeline_valid = p && p->state == GFX_RESOURCESTATE_VALID && lookup_shader(p->shader_id) != nullptr;
    if (!gfx.pipeline_valid || !gfx.pass_valid) return;
    glUseProgram(p->program);
    if (p->cull_mode == GFX_CULLMODE_NONE) {
        glDisable(GL_CULL_FACE);
    } else {
        glEnable(GL_CULL_FACE);
        glCullFace(p->cull_mode == GFX_CULLMODE_FRONT ? GL_FRONT : GL_BACK);
    }
    glFrontFace(p->winding == GFX_FACEWINDING_CCW ? GL_CCW : GL_CW);
    if (p->depth_test) {
        glEnable(GL_DEPTH_TEST);
        glDepthFunc(p->depth_func);
    } else {
        glDisable(GL_DEPTH_TEST);
    }
    // Stays in force after the draw, which is why clear_attachments turns depth writes on again.
    glDepthMask(p->depth_write ? GL_TRUE : GL_FALSE);
    const gfx_blend_state* b = &p->blend;
    if (b->enabled) {
        glEnable(GL_BLEND);
        // Unset factors give one and zero, so enabling blending without choosing any overwrites
        // the target.
        glBlendFuncSeparate(gl_blend_factor(b->src_factor_rgb, GL_ONE), gl_blend_factor(b->dst_factor_rgb, GL_ZERO),
                            gl_blend_factor(b->src_factor_alpha, GL_ONE), gl_blend_factor(b->dst_factor_alpha, GL_ZERO));
        glBlendEquationSeparate(gl_blend_op(b->op_rgb), gl_blend_op(b->op_alpha));
    } else {
        glDisable(GL_BLEND);
    }
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    GL_CHECK("gfx_apply_pipeline");
}

// A bound buffer must be live, valid, not overflowed in this frame and of the given type.
static buffer_slot* usable_buffer(uint32_t id, gfx_buffer_type type) {
    buffer_slot* b = lookup_buffer(id);
    if (!b || b->state != GFX_RESOURCESTATE_VALID || b->overflow || b->type != type) return nullptr;
    return b;
}

// A bound image must be live, valid and have a texture to sample.
static image_slot* usable_image(uint32_t id) {
    image_slot* img = lookup_image(id);
    if (!img || img->state != GFX_RESOURCESTATE_VALID || !img->tex) return nullptr;
    return img;
}

static bool stage_images_ok(const gfx_image* images, const bool* used) {
    for (int k = 0; k < GFX_MAX_STAGE_IMAGES; k++) {
        // An image that is given must be usable even when the shader declares no sampler for it.
        if ((used[k] || images[k].id) && !usable_image(images[k].id)) return false;
    }
    return true;
}

static bool bindings_ok(const pipeline_slot* p, const shader_slot* sh, const gfx_bindings* bnd) {
    for (int b = 0; b < GFX_MAX_VERTEX_BUFFERS; b++) {
        // Buffers the layout reads are required; others may be left empty, but if given they are
        // checked too.
        bool needed = p->buffer_used[b];
        if ((needed || bnd->vertex_buffers[b].id) &&
            !usable_buffer(bnd->vertex_buffers[b].id, GFX_BUFFERTYPE_VERTEXBUFFER)) return false;
        if (bnd->vertex_buffer_offsets[b] < 0) return false;
    }
    bool needs_index = p->index_type != GFX_INDEXTYPE_NONE;
    if ((needs_index || bnd->index_buffer.id) && !usable_buffer(bnd->index_buffer.id, GFX_BUFFERTYPE_INDEXBUFFER))
        return false;
    if (bnd->index_buffer_offset < 0) return false;
    return stage_images_ok(bnd->vs_images, sh->image_used[stage_index_vs]) &&
           stage_images_ok(bnd->fs_images, sh->image_used[stage_index_fs]);
}

// Binds the images a stage declares or is given; other units keep what they hold.
static void bind_stage_images(const gfx_image* images, const bool* used, int unit_base) {
    for (int k = 0; k < GFX_MAX_STAGE_IMAGES; k++) {
        if (!used[k] && !images[k].id) continue;
        image_slot* img = images[k].id ? lookup_image(images[k].id) : nullptr;
        glActiveTexture(GL_TEXTURE0 + unit_base + k);
        glBindTexture(GL_TEXTURE_2D, img ? img->tex : 0);
    }
}

void gfx_apply_bindings(const gfx_bindings* bnd) {
    if (!gfx.valid || !gfx.in_pass) return;
    // Cleared before the checks, so that a refused call does not leave the previous bindings in
    // use for the next draw.
    gfx.bindings_valid = false;
    pipeline_slot* p = lookup_pipeline(gfx.pipeline_id);
    if (!gfx.pipeline_valid || !gfx.pass_valid || !p || !bnd) return;
    shader_slot* sh = lookup_shader(p->shader_id);
    // Everything is checked before the first GL call, so the lookups below need no null tests for
    // required buffers.
    if (!sh || !bindings_ok(p, sh, bnd)) return;

    glBindVertexArray(gfx.vao);
    uint32_t enabled = 0;
    for (int i = 0; i < GFX_MAX_VERTEX_ATTRIBUTES; i++) {
        const pipeline_attr* a = &p->attrs[i];
        if (!a->enabled) continue;
        buffer_slot* b = lookup_buffer(bnd->vertex_buffers[a->buffer_index].id);
        // glVertexAttribPointer stores whichever buffer is bound to GL_ARRAY_BUFFER at that
        // moment, so this bind must precede it for each attribute.
        glBindBuffer(GL_ARRAY_BUFFER, b->gl);
        size_t offset = (size_t)bnd->vertex_buffer_offsets[a->buffer_index] + (size_t)a->offset;
        glVertexAttribPointer((GLuint)i, a->components, a->type, a->normalized, p->stride[a->buffer_index],
                              (const void*)offset);
        glVertexAttribDivisor((GLuint)i, p->divisor[a->buffer_index]);
        glEnableVertexAttribArray((GLuint)i);
        enabled |= 1u << i;
    }
    // An attribute that the previous layout enabled and this one lacks would keep reading from its
    // old buffer, so it is switched off.
    for (int i = 0; i < GFX_MAX_VERTEX_ATTRIBUTES; i++) {
        if ((gfx.enabled_attrs & (1u << i)) && !(enabled & (1u << i))) glDisableVertexAttribArray((GLuint)i);
    }
    gfx.enabled_attrs = enabled;
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    buffer_slot* ib = lookup_buffer(bnd->index_buffer.id);
    // This binding belongs to the vertex array object bound above. Pipelines without indices may
    // leave it at 0.
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, ib ? ib->gl : 0);
    gfx.index_offset = bnd->index_buffer_offset;
    bind_stage_images(bnd->fs_images, sh->image_used[stage_index_fs], 0);
    bind_stage_images(bnd->vs_images, sh->image_used[stage_index_vs], GFX_MAX_STAGE_IMAGES);
    gfx.bindings_valid = true;
    GL_CHECK("gfx_apply_bindings");
}

// Appends the block to the frame's uniform buffer and points the stage's binding at that range.
// Each call gets fresh bytes, so earlier draws keep the values they were issued with.
void gfx_apply_uniforms(gfx_shader_stage stage, int slot, const void* data, size_t size) {
    if (!gfx.valid || !gfx.in_pass || !gfx.pipeline_valid || !gfx.pass_valid) return;
    if (slot < 0 || slot >= GFX_MAX_UNIFORM_BLOCKS || !data) return;
    pipeline_slot* p = lookup_pipeline(gfx.pipeline_id);
    shader_slot* sh = p ? lookup_shader(p->shader_id) : nullptr;
    if (!sh) return;
    int s = stage == GFX_SHADERSTAGE_VS ? stage_index_vs : stage_index_fs;
    // The size must match the declaration exactly; a slot that the shader did not declare has size
    // 0 and is refused.
    if (sh->ub_size[s][slot] == 0 || (size_t)sh->ub_size[s][slot] != size) {
        fprintf(stderr, "gfx: uniforms for '%s' stage %d slot %d: %d bytes, block has %d\n", sh->label, s, slot,
                (int)size, sh->ub_size[s][slot]);
        return;
    }
    if (gfx.ub_overflow || size > (size_t)(gfx.ub_size - gfx.ub_cursor)) {
        // Stays set until gfx_commit and makes gfx_draw skip, as a draw would otherwise use an
        // older block's values.
        gfx.ub_overflow = true;
        return;
    }
    glBindBuffer(GL_UNIFORM_BUFFER, gfx.ubo);
    glBufferSubData(GL_UNIFORM_BUFFER, gfx.ub_cursor, (GLsizeiptr)size, data);
    GLuint binding = (GLuint)((s == stage_index_vs ? 0 : GFX_MAX_UNIFORM_BLOCKS) + slot);
    glBindBufferRange(GL_UNIFORM_BUFFER, binding, gfx.ubo, gfx.ub_cursor, (GLsizeiptr)size);
    // Range offsets must be multiples of ub_align: with 256, a block of 100 bytes at 0 puts the
    // next one at 256.
    size_t next = align_up((size_t)gfx.ub_cursor + size, (size_t)gfx.ub_align);
    // Rounding can pass the end of the buffer; the limit keeps the space left from becoming
    // negative.
    gfx.ub_cursor = next > (size_t)gfx.ub_size ? gfx.ub_size : (int)next;
    GL_CHECK("gfx_apply_uniforms");
}

// Draws with the applied state. Counts of 0 or less return silently and are not counted as
// skipped, so callers may pass an empty instance list.
void gfx_draw(int base_element, int num_elements, int num_instances) {
    if (!gfx.valid || num_elements <= 0 || num_instances <= 0 || base_element < 0) return;
    if (!gfx.in_pass || !gfx.pass_valid || !gfx.pipeline_valid || !gfx.bindings_valid || gfx.ub_overflow) {
        gfx.skipped_draws++;
        return;
    }
    // pipeline_valid implies a live pipeline, since gfx_destroy_pipeline clears it, so p is not
    // null.
    pipeline_slot* p = lookup_pipeline(gfx.pipeline_id);
    if (p->index_type == GFX_INDEXTYPE_NONE) {
        glDrawArraysInstanced(p->primitive, base_element, num_elements, num_instances);
    } else {
        bool u16 = p->index_type == GFX_INDEXTYPE_UINT16;
        // base_element counts indices: the ring's first index 6 is byte 12 with 16-bit indices and
        // would be byte 24 with 32-bit ones.
        size_t offset = (size_t)gfx.index_offset + (size_t)base_element * (u16 ? 2 : 4);
        glDrawElementsInstanced(p->primitive, num_elements, u16 ? GL_UNSIGNED_SHORT : GL_UNSIGNED_INT,
                                (const void*)offset, num_instances);
    }
    GL_CHECK("gfx_draw");
}

// ---------------------------------------------------------------------------------------------
// Test and tool support

void gfx_read_window_pixels(int x, int y, int w, int h, void* pixels) {
    // pixels must have room for w * h * 4 bytes. The rectangle is given from the top left corner.
    if (!gfx.valid || !pixels || w <= 0 || h <= 0) return;
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    glReadBuffer(GL_BACK);
    // GL counts rows from the bottom: in a window 720 high, 20 rows from y = 10 start at GL row
    // 690. The height is that of the latest default pass, so one must have been opened before.
    int gl_y = gfx.window_height - y - h;
    glReadPixels(x, gl_y, w, h, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
    // GL hands rows bottom-up; swap them so row 0 is the top.
    uint8_t* rows = (uint8_t*)pixels;
    size_t pitch = (size_t)w * 4;
    // Swaps from the outside in; with an odd h the middle row stays where it is.
    for (int r = 0; r < h / 2; r++) {
        uint8_t* a = rows + (size_t)r * pitch;
        uint8_t* b = rows + (size_t)(h - 1 - r) * pitch;
        for (size_t i = 0; i < pitch; i++) {
            uint8_t t = a[i];
            a[i] = b[i];
            b[i] = t;
        }
    }
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    GL_CHECK("gfx_read_window_pixels");
}

// pixels must hold 4 bytes per pixel of level 0, in either format. Rows come in the order GL
// stores them, without the swap of gfx_read_window_pixels. A multisampled image gives what its
// last gfx_end_pass resolved.
bool gfx_read_image_pixels(gfx_image handle, void* pixels) {
    image_slot* img = lookup_image(handle.id);
    if (!img || img->state != GFX_RESOURCESTATE_VALID || !img->tex || !pixels) return false;
    if (img->format != GFX_PIXELFORMAT_RGBA8 && img->format != GFX_PIXELFORMAT_R32F) return false;
    glActiveTexture(GL_TEXTURE0 + GFX_SCRATCH_UNIT);
    glBindTexture(GL_TEXTURE_2D, img->tex);
    if (img->format == GFX_PIXELFORMAT_RGBA8) {
        glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
    } else {
        glGetTexImage(GL_TEXTURE_2D, 0, GL_RED, GL_FLOAT, pixels);
    }
    glBindTexture(GL_TEXTURE_2D, 0);
    GL_CHECK("gfx_read_image_pixels");
    return true;
}

uint64_t gfx_query_skipped_draws() { return gfx.skipped_draws; }

uint64_t gfx_query_gl_errors() {
    // Collects what is still waiting in GL first, so the total covers errors up to this call.
    // After gfx_shutdown it returns 0.
    if (gfx.valid) count_gl_errors("gfx_query_gl_errors");
    return gfx.gl_errors;
}

// The label GL holds for an object when KHR_debug is there (what a GL debugger shows), else
// the copy in the slot; null when empty. The result lives until the next query.
static const char* object_label(GLenum kind, GLuint name, const char* copy) {
    // One array serves all four label queries, so copy a label before asking for another.
    static char gl_label_text[GFX_LABEL_SIZE];
    const char* label = copy;
    if (gfx.has_khr_debug && name) {
        GLsizei n = 0;
        glGetObjectLabel(kind, name, (GLsizei)sizeof(gl_label_text), &n, gl_label_text);
        // Ends the text where GL says it stops; a length outside the array gives an empty label.
        gl_label_text[n >= 0 && n < (GLsizei)sizeof(gl_label_text) ? n : 0] = 0;
        label = gl_label_text;
    }
    return label[0] ? label : nullptr;
}

const char* gfx_query_image_label(gfx_image img) {
    image_slot* s = lookup_image(img.id);
    if (!s) return nullptr;
    // An image without a texture is multisampled depth, or not made yet; in the second case both
    // names are 0 and the slot's own copy is used.
    return s->tex ? object_label(GL_TEXTURE, s->tex, s->label) : object_label(GL_RENDERBUFFER, s->rb, s->label);
}
const char* gfx_query_pass_label(gfx_pass pass) {
    pass_slot* s = lookup_pass(pass.id);
    return s ? object_label(GL_FRAMEBUFFER, s->fbo, s->label) : nullptr;
}
const char* gfx_query_pipeline_label(gfx_pipeline pip) {
    pipeline_slot* s = lookup_pipeline(pip.id);  // a pipeline is no GL object
    return s ? object_label(0, 0, s->label) : nullptr;
}
const char* gfx_query_shader_label(gfx_shader shd) {
    shader_slot* s = lookup_shader(shd.id);
    return s ? object_label(GL_PROGRAM, s->program, s->label) : nullptr;
}
