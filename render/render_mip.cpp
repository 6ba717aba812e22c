// render_mip.cpp - halved mip levels for RGBA8 images, each made from the level before it.
//
// Depends on stb_image_resize (Debian's libstb carries the implementation).
#include "render/render_mip.h"

#include <cstdlib>
#include <cstring>

#include <stb/stb_image_resize.h>

// Channels of an RGBA8 pixel and the index of its alpha channel.
static const int mip_channels = 4;
static const int mip_alpha_channel = 3;

void build_mip_chain(gfx_image_desc* desc) {
    if (!desc) return;
    if (desc->num_mipmaps < 1) desc->num_mipmaps = 1;
    int w = desc->width;
    int h = desc->height;
    if (w < 1 || h < 1 || !desc->mip[0].ptr) return;
    if (desc->mip[0].size < (size_t)w * (size_t)h * mip_channels) return;

    const unsigned char* prev = (const unsigned char*)desc->mip[0].ptr;
    int added = 0;
    while (w >= 2 && h >= 2 && added < mip_max_added_levels) {
        int nw = w / 2;
        int nh = h / 2;
        size_t size = (size_t)nw * (size_t)nh * mip_channels;
        unsigned char* level = (unsigned char*)std::malloc(size);
        if (!level) break;
        if (!stbir_resize_uint8_srgb(prev, w, h, 0, level, nw, nh, 0, mip_channels,
                                     mip_alpha_channel, 0)) {
            std::free(level);
            break;
        }
        added++;
        desc->mip[added].ptr = level;
        desc->mip[added].size = size;
        desc->num_mipmaps += 1;
        prev = level;
        w = nw;
        h = nh;
    }
}

void free_mip_chain(gfx_image_desc* desc) {
    if (!desc) return;
    for (int k = 1; k < GFX_MAX_MIPMAPS; k++) {
        std::free((void*)desc->mip[k].ptr);
        desc->mip[k].ptr = nullptr;
        desc->mip[k].size = 0;
    }
}
