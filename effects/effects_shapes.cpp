// effects_shapes.cpp - instanced bars and triangle rings: one vertex buffer with both shapes'
// centre lines, two per-frame stream buffers for the instance matrices and colours, one
// instanced draw per shapes_draw.
#include "effects/effects.h"

#include <cmath>

#include "audio/audio.h"
#include "render/render_target.h"

// Stream buffer sizes: shapes_max_instances matrices and colours.
static const int shapes_model_stream_size = shapes_max_instances * (int)sizeof(mat4);
// One colour per matrix, so both streams run full at the same instance count.
static const int shapes_color_stream_size = shapes_max_instances * (int)sizeof(vec4);

// Index ranges of the two shapes in shapes_index_buffer.
static const int shapes_bar_first = 0;
static const int shapes_bar_count = 6;
// In indices, not bytes: the ring starts after the bar's 6, and 6 + 18 uses all 24 entries of
// shape_indices.
static const int shapes_ring_first = 6;
static const int shapes_ring_count = 18;

static struct {
    gfx_buffer shapes_vertex_buffer;
    gfx_buffer shapes_index_buffer;
    gfx_buffer shapes_model_stream;
    gfx_buffer shapes_color_stream;
    // Kept between draws; only the two stream offsets change, in shapes_draw.
    gfx_bindings shapes_bindings;
    gfx_shader shader;
    gfx_pipeline shapes_pipeline;
} state;

// Bar: a unit-high vertical segment widened sideways. Ring: the unit triangle's corners at 0,
// 120 and 240 degrees (single-precision cosine and sine), each pushed in and out along itself.
static const shape_vertex shape_vertices[10] = {
    {{0.0f, 0.5f}, {-1.0f, 0.0f}},
    {{0.0f, 0.5f}, {1.0f, 0.0f}},
    {{0.0f, -0.5f}, {1.0f, 0.0f}},
    {{0.0f, -0.5f}, {-1.0f, 0.0f}},
    {{1.0f, 0.0f}, {-1.0f, -0.0f}},
    {{1.0f, 0.0f}, {1.0f, 0.0f}},
    {{-0.50000006f, 0.8660254f}, {0.50000006f, -0.8660254f}},
    {{-0.50000006f, 0.8660254f}, {-0.50000006f, 0.8660254f}},
    {{-0.4999999f, -0.86602545f}, {0.4999999f, 0.86602545f}},
    {{-0.4999999f, -0.86602545f}, {-0.4999999f, -0.86602545f}},
};

static const uint16_t shape_indices[24] = {
    0, 1, 2, 0, 2, 3,                                      // bar
    4, 5, 6, 5, 7, 6, 6, 7, 8, 7, 9, 8, 8, 9, 4, 9, 5, 4,  // ring sides 0-1, 1-2, 2-0
};

// quad_init calls this. It has to run with the graphics layer set up and before the first
// shapes_draw, which uses the pipeline and streams without a test of its own.
void shapes_init() {
    state.shapes_vertex_buffer = effects_make_buffer(
        GFX_BUFFERTYPE_VERTEXBUFFER, GFX_USAGE_IMMUTABLE, shape_vertices, sizeof(shape_vertices),
        "shapes-vertices");
    state.shapes_index_buffer = effects_make_buffer(
        GFX_BUFFERTYPE_INDEXBUFFER, GFX_USAGE_IMMUTABLE, shape_indices, sizeof(shape_indices),
        "shapes-indices");
    state.shapes_model_stream =
        effects_make_buffer(GFX_BUFFERTYPE_VERTEXBUFFER, GFX_USAGE_STREAM, nullptr,
                            (size_t)shapes_model_stream_size, "shapes-model-stream");
    state.shapes_color_stream =
        effects_make_buffer(GFX_BUFFERTYPE_VERTEXBUFFER, GFX_USAGE_STREAM, nullptr,
                            (size_t)shapes_color_stream_size, "shapes-color-stream");

    state.shapes_bindings = gfx_bindings{};
    state.shapes_bindings.vertex_buffers[0] = state.shapes_vertex_buffer;
    state.shapes_bindings.vertex_buffers[1] = state.shapes_model_stream;
    state.shapes_bindings.vertex_buffers[2] = state.shapes_color_stream;
    state.shapes_bindings.index_buffer = state.shapes_index_buffer;

    gfx_shader_desc sd = {};
    const char* attrs[7] = {"pos", "dir", "instance_xformX", "instance_xformY",
                            "instance_xformZ", "instance_xformW", "instance_color"};
    // The position in this list is the attribute location, so it must keep the order of
    // pd.layout.attrs below.
    for (int i = 0; i < 7; i++) sd.attrs[i] = attrs[i];
    sd.vs.source = gfx_shader_source("shapes.vert");
    sd.vs.uniform_blocks[0].size = sizeof(vs_shape_params);
    sd.vs.uniform_blocks[0].name = "vs_shape_params";
    sd.fs.source = gfx_shader_source("shapes.frag");
    sd.label = "shape-shader";
    state.shader = gfx_make_shader(&sd);

    gfx_pipeline_desc pd = effects_pipeline_desc(state.shader, true, "shapes-pipeline");
    pd.layout.buffers[0].stride = (int)sizeof(shape_vertex);
    pd.layout.buffers[1].stride = (int)sizeof(mat4);
    // Matrices and colours advance once per instance, while buffer 0 advances per vertex.
    pd.layout.buffers[1].step_func = GFX_VERTEXSTEP_PER_INSTANCE;
    pd.layout.buffers[1].step_rate = 1;
    pd.layout.buffers[2].stride = (int)sizeof(vec4);
    pd.layout.buffers[2].step_func = GFX_VERTEXSTEP_PER_INSTANCE;
    pd.layout.buffers[2].step_rate = 1;
    pd.layout.attrs[0] = {0, 0, GFX_VERTEXFORMAT_FLOAT2};
    pd.layout.attrs[1] = {0, 8, GFX_VERTEXFORMAT_FLOAT2};
    // A matrix does not fit one attribute, so its 64 bytes are read as four FLOAT4 at offsets 0,
    // 16, 32 and 48.
    pd.layout.attrs[2] = {1, 0, GFX_VERTEXFORMAT_FLOAT4};
    pd.layout.attrs[3] = {1, 16, GFX_VERTEXFORMAT_FLOAT4};
    pd.layout.attrs[4] = {1, 32, GFX_VERTEXFORMAT_FLOAT4};
    pd.layout.attrs[5] = {1, 48, GFX_VERTEXFORMAT_FLOAT4};
    pd.layout.attrs[6] = {2, 0, GFX_VERTEXFORMAT_FLOAT4};
    state.shapes_pipeline = gfx_make_pipeline(&pd);
}

// Copies the instance data into the streams, so the caller may reuse its arrays on return. If a
// stream is full, the append flags an overflow, gfx_apply_bindings then refuses the buffer and
// gfx_draw skips the draw until gfx_commit clears the flag.
void shapes_draw(shape_kind kind, const mat4* view_proj, int count, const mat4* models,
                 const vec4* colors, vec3 eye, float fov, float width) {
    if (!view_proj) return;
    if (count < 0) count = 0;
    if (count > 0 && (!models || !colors)) return;
    // Nothing is appended for count 0, so the next draw of the frame lands at the same offsets.
    if (count > 0) {
        // Several draws of a frame share the stream: after 64 matrices at byte 0, the next draw's
        // matrices start at byte 4096.
        state.shapes_bindings.vertex_buffer_offsets[1] =
            gfx_append_buffer(state.shapes_model_stream, models, (size_t)count * sizeof(mat4));
        state.shapes_bindings.vertex_buffer_offsets[2] =
            gfx_append_buffer(state.shapes_color_stream, colors, (size_t)count * sizeof(vec4));
    }

    vs_shape_params params = {};
    params.wvp = *view_proj;
    params.cam_pos = eye;
    params.thick = width;
    int target_h = target_height();
    // Half the view height at distance 1, divided by the target's height in pixels: a field of
    // view of 90 degrees and 720 rows give 1 / 720. A target without height gives 0 instead of a
    // division by zero.
    params.pixel_scale = target_h > 0 ? tanf(fov * 0.5f) / (float)target_h : 0.0f;

    gfx_apply_pipeline(state.shapes_pipeline);
    gfx_apply_bindings(&state.shapes_bindings);
    gfx_apply_uniforms(GFX_SHADERSTAGE_VS, 0, &params, sizeof(params));

    // The pipeline, bindings and uniforms have been applied by now, even when nothing is drawn.
    if (count == 0) return;
    if (kind == shape_kind_bar) {
        gfx_draw(shapes_bar_first, shapes_bar_count, count);
    } else if (kind == shape_kind_ring) {
        gfx_draw(shapes_ring_first, shapes_ring_count, count);
    }
}

// Stages one matrix and one colour per spectrum value at the start of app_scratch and returns
// their number. On 0 the two output pointers are left untouched. The arrays last only until
// app_scratch is written again, so draw them first.
int shapes_stage_bars(vec4 color, mat4** models, vec4** colors) {
    int n = fft_count;
    if (n <= 0 || !fft_values || !app_scratch) return 0;
    // Each bar takes 64 + 16 bytes; a spectrum that does not fit is dropped whole.
    if ((size_t)n * (sizeof(mat4) + sizeof(vec4)) > app_scratch_size) return 0;
    mat4* m = (mat4*)app_scratch;
    vec4* c = (vec4*)((uint8_t*)app_scratch + (size_t)n * sizeof(mat4));
    float w = 2.0f / (float)n;
    for (int i = 0; i < n; i++) {
        // Spreads the bars from -1 in steps of 2 / n: 4 values give -1, -0.5, 0 and 0.5.
        float x = (float)i * w - 1.0f;
        c[i] = color;
        m[i] = mat4_mul(mat4_translate(vec3_make(x, 0.0f, 0.0f)),
                        mat4_scale(vec3_make(1.0f, fft_values[i], 1.0f)));
    }
    *models = m;
    *colors = c;
    return n;
}
