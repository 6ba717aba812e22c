// render_target.h - the render targets of a frame: the offscreen colour/depth target, the 16:9
// letterbox rectangle inside the window, the four blur levels of the post chain and the
// 2048 x 2048 shadow map with its pass and pipeline.
//
// Thread rule: main thread only. Every GL object lives through gfx/; targets are rebuilt by
// target_resize only when the letterboxed size changes.
#pragma once

#include "gfx/gfx.h"

enum {
    target_blur_levels = 4,      // blur level k is target_size / 2^(k+1), at least 1 x 1
    target_shadow_map_side = 2048,
};

// A rectangle in window pixels, origin at the window's top-left corner.
struct target_rect {
    float x, y, width, height;
};

// The 16:9 rectangle inside a w x h window (single precision, halves rounded away from zero,
// the letterboxed side at least 64 pixels). Sizes below 1 count as 1.
target_rect target_letterbox(int window_width, int window_height);

// Letterbox on every call; rebuilds the targets (and, the first time, the post chain's and
// the shadow map's pipelines) when the letterboxed size changed.
void target_resize(int window_width, int window_height);
// Opens the offscreen pass with colour 0 cleared to clear_color (r, g, b, a), depth to 1 and
// stencil to 0; post_draw ends it.
void target_pass_begin(const float clear_color[4]);

// Sample count of the offscreen images and of every pipeline drawing into the offscreen pass:
// 4 where multisampled render targets exist, else 1.
int target_sample_count();
gfx_pixel_format target_color_format();  // the window's colour format
gfx_pixel_format target_depth_format();  // the window's depth format
int target_width();   // letterboxed size in pixels; 0 before the first target_resize
int target_height();

// The shadow map: pipeline "shadow-map-pipeline", R32F colour sampled as shadowMap.
gfx_pipeline shadow_pipeline();
int shadow_map_size();  // 2048, valid before any call
gfx_image shadow_map_image();
// Opens the shadow-map pass (colour cleared to 1, depth to 1) / ends it.
void shadow_pass_begin();
void shadow_pass_end();

// What the post chain reads: the letterbox rectangle and window size of the latest
// target_resize, the offscreen colour image and the blur levels with their passes.
target_rect target_viewport();
int target_window_width();
int target_window_height();
gfx_image target_color_image();
gfx_image target_blur_image(int level);  // level 0..3; id 0 outside
gfx_pass target_blur_pass(int level);

// Test support.
gfx_image target_depth_image();
gfx_pass target_offscreen_pass();
gfx_image shadow_map_depth_image();
