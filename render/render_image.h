// render_image.h - PNG and JPEG bytes decoded into RGBA8 image descriptions with their mip
// chains (render/render_mip.h), for the model textures and the overlay images.
//
// The decoders are libspng (PNG) and libjpeg-turbo (JPEG), both made for hostile input. The
// picture's header is read first, and its size checked, before any pixel memory is taken:
// a small damaged file cannot cost seconds or gigabytes. Pixels come out as 8-bit RGBA, row 0
// at the top: PNG palette and transparency (tRNS) expanded, 16-bit samples cut to their high
// byte, no gamma applied; JPEG grey or colour with alpha 255 (CMYK JPEG is refused).
//
// Thread rule: main thread only (model loading and overlay set-up). No state.
#pragma once

#include <cstdint>

#include "gfx/gfx.h"

// Largest picture decode_mip_image takes: at most 8192 pixels a side and 16,777,216 pixels
// (4096 x 4096, 64 MiB of RGBA8) in all. The embedded pictures are 1024 x 512 at most.
enum { decode_max_side = 8192, decode_max_pixels = 4096 * 4096 };

// Decodes PNG or JPEG bytes into a 2D RGBA8 description with trilinear filtering and its full
// mip chain. pixel_budget, when not null, is what the caller still allows for all its pictures
// together: a picture whose header claims more is refused, and one that goes on to be decoded
// takes its pixels from the budget (also when its data then turns out damaged). Returns false,
// with nothing allocated and desc left zeroed, when the bytes are not PNG or JPEG (by their
// signature), when the header's size is outside the bounds above or the budget, or when they
// do not decode. After the image is made from it, the caller releases level 0 and the chain
// with free_decoded_image.
bool decode_mip_image(const void* bytes, int size, int64_t* pixel_budget, gfx_image_desc* desc);
void free_decoded_image(gfx_image_desc* desc);
