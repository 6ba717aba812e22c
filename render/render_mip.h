// render_mip.h - completes an RGBA8 image description with its chain of halved mip levels.
//
// Every level is made from the level before it with stb_image_resize's sRGB-aware filter
// (scaled in linear light, channel 3 treated as alpha). The chain stops as soon as one side
// reaches 1 or 15 levels have been added: 1024 x 512 gives 10 levels in all (down to 2 x 1),
// 2048 x 2048 gives 12, and no image gets more than 16 (level 0 and 15 added).
//
// Ownership: the added level buffers are allocated with malloc and belong to the caller from
// the moment they are stored in desc->mip[1..]; after gfx_make_image the caller releases them
// with free_mip_chain (entries that were not added are null).
//
// Thread rule: main thread only (model loading and overlay set-up). No state.
#pragma once

#include "gfx/gfx.h"

// Levels that build_mip_chain adds at most on top of level 0.
static const int mip_max_added_levels = GFX_MAX_MIPMAPS - 1;

// On entry: a 2D RGBA8 description of width x height with level 0 in mip[0] (width * height * 4
// bytes) and num_mipmaps 1 (0 is taken as 1). On return: levels 1, 2, ... in mip[1..] and
// num_mipmaps counting level 0 and every added level. A description without level-0 data, with
// a level-0 size smaller than width * height * 4 or with a side below 1 gets no level; a level
// whose buffer cannot be allocated ends the chain there.
void build_mip_chain(gfx_image_desc* desc);

// Frees the buffers that build_mip_chain stored in mip[1..15] and clears those entries; level 0
// and num_mipmaps are left as they are.
void free_mip_chain(gfx_image_desc* desc);
