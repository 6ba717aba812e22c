// render_post.h - the post chain: the offscreen picture blurred down four levels and up three
// (dual-filter kernels), then composited with glow and vignette into the letterbox rectangle
// of the window, black around it.
//
// Thread rule: main thread only. The images and passes it reads belong to render_target.
#pragma once

// Settings of the composite; the frame loop sets all three every frame before post_draw.
struct post_params {
    float glow;           // strength of the blurred picture added (initially 1.25)
    float vignette;       // 0 = none, 1 = full (initially 1)
    float vignette_size;  // rectangle-relative distance of full darkness (initially 1)
};

// One-time set-up: the three programs and pipelines and the unit quad. target_resize runs it
// during its first rebuild.
void post_setup();
void post_set_glow(float glow);
void post_set_vignette(float amount, float size);
// Ends the open offscreen pass, runs the seven blur passes and the composite into the window;
// the caller commits the frame.
void post_draw();
