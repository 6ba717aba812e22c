// render_image.cpp - PNG (libspng) and JPEG (libjpeg-turbo) decoding into RGBA8 with mip chains.
#include "render/render_image.h"

#include <cstdlib>
#include <cstring>

#include <spng.h>
#include <turbojpeg.h>

#include "render/render_mip.h"

static const int rgba_channels = 4;
// libspng keeps ancillary chunks (text, colour profiles, ...) in memory: one may be 1 MiB
// long and all together 4 MiB, so a damaged length cannot make the decoder reserve more (a
// longer one fails the picture). Image data (IDAT) is read in place, whatever its length.
static const size_t png_max_chunk = 1u << 20;
static const size_t png_max_chunk_cache = 4u << 20;

static bool is_png(const unsigned char* p, int size) {
    static const unsigned char png[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    return size >= 8 && std::memcmp(p, png, sizeof png) == 0;
}

// JPEG's start-of-image marker followed by a marker's first byte.
static bool is_jpeg(const unsigned char* p, int size) {
    return size >= 3 && p[0] == 0xFF && p[1] == 0xD8 && p[2] == 0xFF;
}

// A header's size within the bounds and the budget; charges the budget.
static bool size_allowed(long long w, long long h, int64_t* pixel_budget) {
    if (w < 1 || h < 1 || w > decode_max_side || h > decode_max_side || w * h > decode_max_pixels)
        return false;
    if (pixel_budget) {
        if (w * h > *pixel_budget) return false;
        *pixel_budget -= w * h;
    }
    return true;
}

static unsigned char* decode_png(const unsigned char* data, int size, int64_t* pixel_budget,
                                 int* w, int* h) {
    spng_ctx* ctx = spng_ctx_new(0);
    if (!ctx) return nullptr;
    unsigned char* pixels = nullptr;
    spng_ihdr ihdr = {};
    size_t bytes = 0;
    bool ok = spng_set_image_limits(ctx, decode_max_side, decode_max_side) == 0 &&
              spng_set_chunk_limits(ctx, png_max_chunk, png_max_chunk_cache) == 0 &&
              spng_set_png_buffer(ctx, data, (size_t)size) == 0 &&
              spng_get_ihdr(ctx, &ihdr) == 0 &&
              size_allowed(ihdr.width, ihdr.height, pixel_budget) &&
              spng_decoded_image_size(ctx, SPNG_FMT_RGBA8, &bytes) == 0 &&
              bytes == (size_t)ihdr.width * ihdr.height * rgba_channels;
    if (ok) pixels = (unsigned char*)std::malloc(bytes);
    if (pixels && spng_decode_image(ctx, pixels, bytes, SPNG_FMT_RGBA8, SPNG_DECODE_TRNS) != 0) {
        std::free(pixels);
        pixels = nullptr;
    }
    spng_ctx_free(ctx);
    *w = (int)ihdr.width;
    *h = (int)ihdr.height;
    return pixels;
}

static unsigned char* decode_jpeg(const unsigned char* data, int size, int64_t* pixel_budget,
                                  int* w, int* h) {
    tjhandle tj = tjInitDecompress();
    if (!tj) return nullptr;
    unsigned char* pixels = nullptr;
    int subsampling = 0, colorspace = 0;
    // Colour conversion to RGBA exists for grey and YCbCr / RGB pictures only.
    bool ok = tjDecompressHeader3(tj, data, (unsigned long)size, w, h, &subsampling,
                                  &colorspace) == 0 &&
              colorspace != TJCS_CMYK && colorspace != TJCS_YCCK &&
              size_allowed(*w, *h, pixel_budget);
    if (ok) pixels = (unsigned char*)std::malloc((size_t)*w * (size_t)*h * rgba_channels);
    // A warning (damaged or truncated data) ends the decode as an error does; progressive
    // pictures with an unreasonable number of scans are refused.
    const int flags = TJFLAG_ACCURATEDCT | TJFLAG_STOPONWARNING | TJFLAG_LIMITSCANS;
    if (pixels && tjDecompress2(tj, data, (unsigned long)size, pixels, *w, 0, *h, TJPF_RGBA,
                                flags) != 0) {
        std::free(pixels);
        pixels = nullptr;
    }
    tjDestroy(tj);
    return pixels;
}

bool decode_mip_image(const void* bytes, int size, int64_t* pixel_budget, gfx_image_desc* desc) {
    *desc = gfx_image_desc{};
    if (!bytes || size <= 0) return false;
    const unsigned char* data = (const unsigned char*)bytes;
    int w = 0, h = 0;
    unsigned char* pixels = nullptr;
    if (is_png(data, size))
        pixels = decode_png(data, size, pixel_budget, &w, &h);
    else if (is_jpeg(data, size))
        pixels = decode_jpeg(data, size, pixel_budget, &w, &h);
    if (!pixels) return false;
    desc->width = w;
    desc->height = h;
    desc->num_mipmaps = 1;
    desc->usage = GFX_USAGE_IMMUTABLE;
    desc->pixel_format = GFX_PIXELFORMAT_RGBA8;
    desc->min_filter = GFX_FILTER_LINEAR_MIPMAP_LINEAR;
    desc->mag_filter = GFX_FILTER_LINEAR;
    desc->mip[0].ptr = pixels;
    desc->mip[0].size = (size_t)w * (size_t)h * rgba_channels;
    build_mip_chain(desc);
    return true;
}

void free_decoded_image(gfx_image_desc* desc) {
    free_mip_chain(desc);
    std::free((void*)desc->mip[0].ptr);
    desc->mip[0].ptr = nullptr;
    desc->mip[0].size = 0;
}
