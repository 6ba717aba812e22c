// fuzz_image.cpp - PNG and JPEG decoding: refused with nothing allocated, or a picture within
// the size bounds and the budget, with its full mip chain.
#include <cstddef>
#include <cstdint>

#include "render/render_image.h"
#include "tests/fuzz/fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (size_t)1 << 30) return 0;
    // A budget a little above one picture at the bound, as a model's would be part-spent.
    const int64_t start = (int64_t)decode_max_pixels + 12345;
    int64_t budget = start;
    gfx_image_desc d;
    bool ok = decode_mip_image(data, (int)size, &budget, &d);
    if (!ok) {
        FUZZ_CHECK(d.mip[0].ptr == nullptr && d.width == 0 && d.num_mipmaps == 0);
        return 0;
    }
    int64_t pixels = (int64_t)d.width * d.height;
    FUZZ_CHECK(d.width >= 1 && d.height >= 1);
    FUZZ_CHECK(d.width <= decode_max_side && d.height <= decode_max_side);
    FUZZ_CHECK(pixels <= decode_max_pixels && budget == start - pixels);
    FUZZ_CHECK(d.mip[0].size == (size_t)pixels * 4);
    // Levels down to a side of 1: one more than the halvings of the shorter side.
    int levels = 1;
    for (int w = d.width, h = d.height; w >= 2 && h >= 2; w /= 2, h /= 2) levels++;
    FUZZ_CHECK(d.num_mipmaps == levels);
    free_decoded_image(&d);
    return 0;
}
