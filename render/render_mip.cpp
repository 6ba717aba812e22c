// render_mip.cpp - halved mip levels for RGBA8 images, each made from the level before it.
//
// Depends on stb_image and stb_image_resize (Debian's libstb carries the implementation).
#include "render/render_mip.h"

#include <cstdlib>
#include <cstring>

#include <stb/stb_image.h>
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

// PNG's eight-byte signature, or JPEG's start-of-image marker followed by a marker's first byte.
static bool png_or_jpeg(const unsigned char* p, int size) {
    static const unsigned char png[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (size >= 8 && std::memcmp(p, png, sizeof png) == 0) return true;
    return size >= 3 && p[0] == 0xFF && p[1] == 0xD8 && p[2] == 0xFF;
}

bool decode_mip_image(const void* bytes, int size, gfx_image_desc* desc) {
    *desc = gfx_image_desc{};
    if (!bytes || size <= 0) return false;
    const stbi_uc* data = (const stbi_uc*)bytes;
    if (!png_or_jpeg(data, size)) return false;
    int w = 0, h = 0, channels = 0;
    // The header alone: stb would otherwise decode a damaged file's claimed size in full.
    if (!stbi_info_from_memory(data, size, &w, &h, &channels)) return false;
    if (w < 1 || h < 1 || w > decode_max_side || h > decode_max_side ||
        (long long)w * h > decode_max_pixels)
        return false;
    stbi_uc* pixels = stbi_load_from_memory(data, size, &w, &h, &channels, mip_channels);
    if (!pixels) return false;
    desc->width = w;
    desc->height = h;
    desc->num_mipmaps = 1;
    desc->usage = GFX_USAGE_IMMUTABLE;
    desc->pixel_format = GFX_PIXELFORMAT_RGBA8;
    desc->min_filter = GFX_FILTER_LINEAR_MIPMAP_LINEAR;
    desc->mag_filter = GFX_FILTER_LINEAR;
    desc->mip[0].ptr = pixels;
    desc->mip[0].size = (size_t)w * (size_t)h * mip_channels;
    build_mip_chain(desc);
    return true;
}

void free_decoded_image(gfx_image_desc* desc) {
    free_mip_chain(desc);
    stbi_image_free((void*)desc->mip[0].ptr);
    desc->mip[0].ptr = nullptr;
    desc->mip[0].size = 0;
}
