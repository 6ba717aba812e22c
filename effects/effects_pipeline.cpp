// effects_pipeline.cpp - the pipeline state and buffer set-up that every effect shares: all of
// them draw into the offscreen pass, over whatever is already there, without depth.
#include "effects/effects.h"

#include "render/render_target.h"

// Builds the descriptors every effect starts from. effects_pipeline_desc fills in all but the
// vertex layout, which the caller adds before making the pipeline, and effects_make_buffer packs
// its arguments into one gfx_make_buffer call.
gfx_pipeline_desc effects_pipeline_desc(gfx_shader shader, bool blend, const char* label) {
    gfx_pipeline_desc pd = {};
    pd.shader = shader;
    pd.primitive_type = GFX_PRIMITIVETYPE_TRIANGLES;
    pd.index_type = GFX_INDEXTYPE_UINT16;
    pd.cull_mode = GFX_CULLMODE_NONE;
    // The depth format is the offscreen target's, but comparing with ALWAYS and writing nothing
    // leaves the depth test off.
    pd.depth.pixel_format = target_depth_format();
    pd.depth.compare = GFX_COMPAREFUNC_ALWAYS;
    pd.depth.write_enabled = false;
    pd.color_count = 1;
    pd.colors[0].pixel_format = target_color_format();
    if (blend) {
        gfx_blend_state& b = pd.colors[0].blend;
        b.enabled = true;
        b.src_factor_rgb = GFX_BLENDFACTOR_SRC_ALPHA;
        b.dst_factor_rgb = GFX_BLENDFACTOR_ONE_MINUS_SRC_ALPHA;
        b.op_rgb = GFX_BLENDOP_ADD;
        // Alpha is replaced, not mixed: source alpha 0.25 over a stored 1.0 leaves 0.25.
        b.src_factor_alpha = GFX_BLENDFACTOR_ONE;
        b.dst_factor_alpha = GFX_BLENDFACTOR_ZERO;
        b.op_alpha = GFX_BLENDOP_ADD;
    }
    pd.sample_count = target_sample_count();
    pd.label = label;
    return pd;
}

gfx_buffer effects_make_buffer(gfx_buffer_type type, gfx_usage usage, const void* data,
                               size_t size, const char* label) {
    gfx_buffer_desc d = {};
    d.size = size;
    d.type = type;
    d.usage = usage;
    d.data = data;
    d.label = label;
    return gfx_make_buffer(&d);
}
