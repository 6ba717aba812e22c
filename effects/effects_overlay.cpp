// effects_overlay.cpp - the two overlay image layers over everything else in the offscreen
// pass: one of twelve embedded images (assets 6 to 17) placed, scaled, turned and tinted by
// the layer's tracks, or a black full-target fade for a negative index.
//
// Depends on stb_image (PNG decoding) and the mip chain builder.
#include "effects/effects.h"

#include <cmath>
#include <cstdint>


#include "core/core_asset.h"
#include "core/core_track.h"
#include "render/render_mip.h"
#include "render/render_target.h"

// The tracks of one layer, as track indices.
struct overlay_layer_tracks {
    int index, alpha, x, y, scale, angle, mode;
};

static const overlay_layer_tracks overlay_layers[2] = {
    {track_img0_index, track_img0_alpha, track_img0_x, track_img0_y, track_img0_scale,
     track_img0_angle, track_img0_mode},
    {track_img1_index, track_img1_alpha, track_img1_x, track_img1_y, track_img1_scale,
     track_img1_angle, track_img1_mode},
};

// Image width that shows pixel for pixel at scale 1: the target's width on a 1080p screen.
static const float overlay_reference_width = 1920.0f;
// Side of the white image that the fade samples.
static const int overlay_white_side = 8;

// Tints of modes 0 to 4 (flat); any other mode runs from colour A to colour B.
static const uint32_t overlay_mode_colors[5] = {0xFFFAECBF, 0xFFF7AD28, 0xFFDD6C42, 0xFFCAE1A9,
                                                0xFF140C19};
static const uint32_t overlay_gradient_a = 0xFFF7AD28;
static const uint32_t overlay_gradient_b = 0xFFDD6C42;
static const uint32_t overlay_fade_color = 0xFF000000;

static struct {
    overlay_slot overlay_slots[overlay_image_count];
    gfx_image overlay_white_image;
    gfx_shader shader;
    gfx_pipeline overlay_pipeline;
} state;

int overlay_image_loaded(void* user, int id, int32_t size, const uint8_t* data) {
    intptr_t k = (intptr_t)user;
    if (k < 0 || k >= overlay_image_count) return 0;
    overlay_slot& slot = state.overlay_slots[k];
    if (slot.image.id != 0) gfx_destroy_image(slot.image);
    slot = overlay_slot{};
    gfx_image_desc d;
    if (!decode_mip_image(data, (int)size, &d)) return 0;  // the slot stays empty; layers
                                                           // that select it draw nothing
    d.label = "overlay-image";
    gfx_image img = gfx_make_image(&d);
    int w = d.width, h = d.height;
    free_decoded_image(&d);

    slot.image = img;
    slot.width = w;
    slot.height = h;
    return 0;
}

const overlay_slot* overlay_get_slot(int k) {
    if (k < 0 || k >= overlay_image_count) return nullptr;
    return &state.overlay_slots[k];
}

static void overlay_init() {
    for (int k = 0; k < overlay_image_count; k++) {
        asset_get((asset_id)(asset_overlay_base + k), overlay_image_loaded, (void*)(intptr_t)k);
    }

    static uint8_t white[overlay_white_side * overlay_white_side * 4];
    for (uint8_t& b : white) b = 255;
    gfx_image_desc wd = {};
    wd.width = overlay_white_side;
    wd.height = overlay_white_side;
    wd.pixel_format = GFX_PIXELFORMAT_RGBA8;
    wd.mip[0].ptr = white;
    wd.mip[0].size = sizeof(white);
    wd.label = "overlay-white-image";
    state.overlay_white_image = gfx_make_image(&wd);

    gfx_shader_desc sd = {};
    sd.attrs[0] = "position";
    sd.vs.source = gfx_shader_source("overlay.vert");
    sd.vs.uniform_blocks[0].size = sizeof(vs_image_params);
    sd.vs.uniform_blocks[0].name = "vs_image_params";
    sd.fs.source = gfx_shader_source("overlay.frag");
    sd.fs.uniform_blocks[0].size = sizeof(fs_image_grad_params);
    sd.fs.uniform_blocks[0].name = "fs_image_grad_params";
    sd.fs.images[0].name = "tex";
    sd.label = "image-grad-shader";
    state.shader = gfx_make_shader(&sd);

    gfx_pipeline_desc pd = effects_pipeline_desc(state.shader, true, "overlay-pipeline");
    pd.layout.attrs[0] = {0, 0, GFX_VERTEXFORMAT_FLOAT2};
    state.overlay_pipeline = gfx_make_pipeline(&pd);
}

static void overlay_draw_quad(gfx_image texture, const vs_image_params* vs,
                              const fs_image_grad_params* fs) {
    gfx_apply_pipeline(state.overlay_pipeline);
    gfx_bindings b = {};
    b.vertex_buffers[0] = quad_vertex_buffer();
    b.index_buffer = quad_index_buffer();
    b.fs_images[0] = texture;
    gfx_apply_bindings(&b);
    gfx_apply_uniforms(GFX_SHADERSTAGE_VS, 0, vs, sizeof(*vs));
    gfx_apply_uniforms(GFX_SHADERSTAGE_FS, 0, fs, sizeof(*fs));
    gfx_draw(0, 6, 1);
}

static void overlay_draw_layer(const overlay_layer_tracks& t) {
    int index = part_track_int(t.index);
    if (index > overlay_image_count - 1) return;

    vs_image_params vs = {};
    fs_image_grad_params fs = {};
    if (index < 0) {
        // Fade: the white image over the whole target, tinted black at the track's alpha.
        vs.scale = vec2_make(1.0f, 1.0f);
        vs.aspect = 1.0f;
        fs.color_a = color_from_argb(overlay_fade_color);
        fs.color_a.w = (float)part_track_value(t.alpha);
        fs.color_b = fs.color_a;
        overlay_draw_quad(state.overlay_white_image, &vs, &fs);
        return;
    }

    const overlay_slot& slot = state.overlay_slots[index];
    if (slot.image.id == 0 || slot.width <= 0) return;
    float alpha = (float)part_track_value(t.alpha);
    if (!(alpha > 0.0f)) return;

    int mode = part_track_int(t.mode);
    float k = (float)slot.width / overlay_reference_width;
    float s = (float)(part_track_value(t.scale) * (double)k);
    vs.pos = vec2_make((float)part_track_value(t.x), -(float)part_track_value(t.y));
    vs.scale = vec2_make(s, (float)slot.height * s / (float)slot.width);
    vs.angle = (float)(part_track_value(t.angle) / 180.0 * M_PI);
    int tw = target_width();
    int th = target_height();
    vs.aspect = th > 0 ? (float)tw / (float)th : 1.0f;

    if (mode >= 0 && mode <= 4) {
        fs.color_a = color_from_argb(overlay_mode_colors[mode]);
        fs.color_b = fs.color_a;
    } else {
        fs.color_a = color_from_argb(overlay_gradient_a);
        fs.color_b = color_from_argb(overlay_gradient_b);
    }
    fs.color_a.w = alpha;
    fs.color_b.w = alpha;
    fs.phase = (float)((double)app_time * M_PI * 4.0);
    overlay_draw_quad(slot.image, &vs, &fs);
}

bool overlay_effect(part_mode mode, void* arg) {
    if (mode == part_mode_init) {
        overlay_init();
        return true;
    }
    if (mode == part_mode_draw) {
        overlay_draw_layer(overlay_layers[0]);
        overlay_draw_layer(overlay_layers[1]);
        return true;
    }
    return false;
}
