// mip_test.cpp - the mip chain builder: level counts and sizes, and that levels are filtered in
// linear light rather than on the stored sRGB bytes.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <stb/stb_image.h>
#include <stb/stb_image_write.h>

#include "core/core_asset.h"
#include "render/render_image.h"
#include "render/render_mip.h"

namespace {

struct level_size { int w, h; };

// Builds the chain for a w x h image filled with one grey value and returns the description.
gfx_image_desc chain_for(int w, int h, std::vector<uint8_t>& pixels, uint8_t grey = 200) {
    pixels.assign((size_t)w * h * 4, grey);
    gfx_image_desc d = {};
    d.width = w;
    d.height = h;
    d.num_mipmaps = 1;
    d.pixel_format = GFX_PIXELFORMAT_RGBA8;
    d.mip[0].ptr = pixels.data();
    d.mip[0].size = pixels.size();
    build_mip_chain(&d);
    return d;
}

void expect_levels(const gfx_image_desc& d, const std::vector<level_size>& added) {
    ASSERT_EQ(d.num_mipmaps, 1 + (int)added.size());
    for (size_t k = 0; k < added.size(); k++) {
        SCOPED_TRACE(testing::Message() << "added level " << k + 1);
        ASSERT_NE(d.mip[k + 1].ptr, nullptr);
        EXPECT_EQ(d.mip[k + 1].size, (size_t)added[k].w * added[k].h * 4);
    }
    for (int k = (int)added.size() + 1; k < GFX_MAX_MIPMAPS; k++) EXPECT_EQ(d.mip[k].ptr, nullptr);
}

TEST(MipChain, Overlay1024x512HasTenLevelsDownTo2x1) {
    std::vector<uint8_t> px;
    gfx_image_desc d = chain_for(1024, 512, px);
    expect_levels(d, {{512, 256}, {256, 128}, {128, 64}, {64, 32}, {32, 16}, {16, 8}, {8, 4},
                      {4, 2}, {2, 1}});
    EXPECT_EQ(d.mip[0].ptr, px.data());  // level 0 is left alone
    free_mip_chain(&d);
    for (int k = 1; k < GFX_MAX_MIPMAPS; k++) EXPECT_EQ(d.mip[k].ptr, nullptr);
}

TEST(MipChain, OddSidesRoundDown) {
    std::vector<uint8_t> px;
    gfx_image_desc d = chain_for(1000, 750, px);
    expect_levels(d, {{500, 375}, {250, 187}, {125, 93}, {62, 46}, {31, 23}, {15, 11}, {7, 5},
                      {3, 2}, {1, 1}});
    EXPECT_EQ(d.mip[8].size, 24u);  // 3 x 2 level, made from 7 x 5
    free_mip_chain(&d);
}

TEST(MipChain, SquareEndsAt1x1) {
    std::vector<uint8_t> px;
    gfx_image_desc d = chain_for(2048, 2048, px);
    EXPECT_EQ(d.num_mipmaps, 12);
    EXPECT_EQ(d.mip[11].size, 4u);
    free_mip_chain(&d);
}

TEST(MipChain, SideOfOneOrBadInputAddsNothing) {
    std::vector<uint8_t> px;
    const level_size cases[] = {{1, 64}, {64, 1}, {1, 1}};
    for (const level_size& c : cases) {
        gfx_image_desc d = chain_for(c.w, c.h, px);
        SCOPED_TRACE(testing::Message() << c.w << " x " << c.h);
        expect_levels(d, {});
    }
    // No level-0 data, or fewer bytes than the size says: nothing is read, nothing added.
    gfx_image_desc none = {};
    none.width = 64;
    none.height = 64;
    none.num_mipmaps = 1;
    build_mip_chain(&none);
    EXPECT_EQ(none.num_mipmaps, 1);
    gfx_image_desc short_data = {};
    short_data.width = 64;
    short_data.height = 64;
    short_data.num_mipmaps = 1;
    px.assign(64 * 64 * 4 - 1, 0);
    short_data.mip[0].ptr = px.data();
    short_data.mip[0].size = px.size();
    build_mip_chain(&short_data);
    EXPECT_EQ(short_data.num_mipmaps, 1);
    EXPECT_EQ(short_data.mip[1].ptr, nullptr);
}

TEST(MipChain, FlatColourStaysFlat) {
    std::vector<uint8_t> px;
    gfx_image_desc d = chain_for(64, 32, px, 77);
    for (int k = 1; k < d.num_mipmaps; k++) {
        const uint8_t* p = (const uint8_t*)d.mip[k].ptr;
        for (size_t i = 0; i < d.mip[k].size; i++) ASSERT_NEAR(p[i], 77, 1) << "level " << k;
    }
    free_mip_chain(&d);
}

// Black and white stripes average to half the light: linear 0.5 is sRGB byte 188, whereas
// averaging the stored bytes would give 128. Alpha is averaged linearly.
TEST(MipChain, StripesAverageInLinearLight) {
    const int w = 64, h = 64;
    std::vector<uint8_t> px((size_t)w * h * 4);
    for (int y = 0; y < h; y++) {
        for (int x = 0; x < w; x++) {
            uint8_t* p = &px[((size_t)y * w + x) * 4];
            uint8_t v = (x % 2) ? 255 : 0;
            p[0] = p[1] = p[2] = v;
            p[3] = 255;
        }
    }
    gfx_image_desc d = {};
    d.width = w;
    d.height = h;
    d.num_mipmaps = 1;
    d.mip[0].ptr = px.data();
    d.mip[0].size = px.size();
    build_mip_chain(&d);
    ASSERT_GE(d.num_mipmaps, 2);
    const uint8_t* l1 = (const uint8_t*)d.mip[1].ptr;
    const uint8_t* centre = &l1[((size_t)16 * 32 + 16) * 4];
    EXPECT_NEAR(centre[0], 188, 3);
    EXPECT_NEAR(centre[3], 255, 1);
    free_mip_chain(&d);
}

// ---------------------------------------------------------------------------------------------
// Decoding: PNG and JPEG only, sizes bounded before anything is decoded.

void collect(void* context, void* data, int size) {
    std::vector<uint8_t>* out = (std::vector<uint8_t>*)context;
    out->insert(out->end(), (uint8_t*)data, (uint8_t*)data + size);
}

enum picture_format { as_png, as_jpeg, as_bmp };

std::vector<uint8_t> encoded(picture_format format, int w, int h) {
    std::vector<uint8_t> pixels((size_t)w * h * 4, 180), out;
    if (format == as_png) stbi_write_png_to_func(collect, &out, w, h, 4, pixels.data(), w * 4);
    if (format == as_jpeg) stbi_write_jpg_to_func(collect, &out, w, h, 4, pixels.data(), 90);
    if (format == as_bmp) stbi_write_bmp_to_func(collect, &out, w, h, 4, pixels.data());
    return out;
}

void put_be16(uint8_t* p, int v) {
    p[0] = (uint8_t)(v >> 8);
    p[1] = (uint8_t)v;
}

// A small PNG whose header claims w x h (width and height are the first fields of IHDR, big
// endian at bytes 16 and 20; stb does not check the chunk's CRC).
std::vector<uint8_t> png_claiming(int w, int h) {
    std::vector<uint8_t> b = encoded(as_png, 2, 2);
    for (int k = 0; k < 4; k++) {
        b[16 + k] = (uint8_t)(w >> (24 - 8 * k));
        b[20 + k] = (uint8_t)(h >> (24 - 8 * k));
    }
    return b;
}

// A small JPEG whose frame header (SOF0: FF C0, length, precision, height, width) claims w x h.
std::vector<uint8_t> jpeg_claiming(int w, int h) {
    std::vector<uint8_t> b = encoded(as_jpeg, 8, 8);
    for (size_t k = 2; k + 9 < b.size(); k++) {
        if (b[k] == 0xFF && b[k + 1] == 0xC0) {
            put_be16(&b[k + 5], h);
            put_be16(&b[k + 7], w);
            break;
        }
    }
    return b;
}

// A JPEG whose scan names Huffman tables 3, which no DHT defines (SOS: FF DA, length, count,
// then per component its id and DC / AC table numbers).
std::vector<uint8_t> jpeg_with_undefined_tables() {
    std::vector<uint8_t> b = encoded(as_jpeg, 16, 16);
    for (size_t k = 2; k + 5 < b.size(); k++) {
        if (b[k] == 0xFF && b[k + 1] == 0xDA) {
            int components = b[k + 4];
            for (int c = 0; c < components; c++) b[k + 6 + 2 * c] = 0x33;
            break;
        }
    }
    return b;
}

// A PNG whose first IDAT chunk claims 1 GiB.
std::vector<uint8_t> png_with_huge_idat() {
    std::vector<uint8_t> b = encoded(as_png, 16, 16);
    for (size_t k = 12; k + 4 < b.size(); k++) {
        if (std::memcmp(&b[k], "IDAT", 4) == 0) {
            b[k - 4] = 0x40, b[k - 3] = 0, b[k - 2] = 0, b[k - 1] = 0;
            break;
        }
    }
    return b;
}

// 57 bytes of an uncompressed 32-bit TGA whose header claims 4354 x 4355 pixels.
std::vector<uint8_t> truncated_tga() {
    std::vector<uint8_t> b(57, 0x55);
    const uint8_t header[18] = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x02, 0x11, 0x03, 0x11, 32, 0};
    std::memcpy(b.data(), header, sizeof header);
    return b;
}

TEST(DecodeImage, OnlyPngAndJpegWithinTheSizeBounds) {
    struct decode_case {
        const char* name;
        std::vector<uint8_t> bytes;
        int w, h;  // 0: refused
    };
    std::vector<uint8_t> signature_alone = encoded(as_png, 2, 2);
    signature_alone.resize(8);
    const decode_case cases[] = {
        {"PNG", encoded(as_png, 3, 2), 3, 2},
        {"JPEG", encoded(as_jpeg, 8, 4), 8, 4},
        {"PNG of 8192 x 2", encoded(as_png, 8192, 2), 8192, 2},
        {"BMP", encoded(as_bmp, 2, 2), 0, 0},
        {"truncated TGA of 4354 x 4355", truncated_tga(), 0, 0},
        {"PNG header of 8193 x 1", png_claiming(8193, 1), 0, 0},
        {"PNG header of 1 x 8193", png_claiming(1, 8193), 0, 0},
        {"PNG header of 4097 x 4096, past the pixel budget", png_claiming(4097, 4096), 0, 0},
        {"JPEG header of 8192 x 8192", jpeg_claiming(8192, 8192), 0, 0},
        {"PNG signature alone", signature_alone, 0, 0},
        // SOI and one DHT whose first two code counts (255 + 179) already exceed the 256 codes
        // a table can hold; the file ends there.
        {"JPEG of 9 bytes with an overfull DHT", {0xFF, 0xD8, 0xFF, 0xC4, 0x00, 0x13, 0x00, 0xFF, 0xB3},
         0, 0},
        {"JPEG scan with undefined Huffman tables", jpeg_with_undefined_tables(), 0, 0},
        {"JPEG header of 4096 x 4096 over 8 x 8 of data", jpeg_claiming(4096, 4096), 0, 0},
        {"PNG with an IDAT claiming 1 GiB", png_with_huge_idat(), 0, 0},
    };
    for (const decode_case& c : cases) {
        SCOPED_TRACE(c.name);
        gfx_image_desc d;
        bool ok = decode_mip_image(c.bytes.data(), (int)c.bytes.size(), nullptr, &d);
        ASSERT_EQ(ok, c.w > 0);
        if (!ok) {
            EXPECT_EQ(d.mip[0].ptr, nullptr);
            continue;
        }
        EXPECT_EQ(d.width, c.w);
        EXPECT_EQ(d.height, c.h);
        EXPECT_EQ(d.mip[0].size, (size_t)c.w * c.h * 4);
        free_decoded_image(&d);
    }
}

// The budget is charged by each header that goes on to decoding, damaged data included, and
// a picture claiming more than is left is refused before its pixels are decoded.
TEST(DecodeImage, PixelBudgetSharedByPictures) {
    std::vector<uint8_t> png = encoded(as_png, 64, 32), damaged = jpeg_claiming(4096, 4096);
    int64_t budget = 64 * 32 * 2 + 100;
    gfx_image_desc d;
    for (int k = 0; k < 2; k++) {
        ASSERT_TRUE(decode_mip_image(png.data(), (int)png.size(), &budget, &d)) << k;
        free_decoded_image(&d);
    }
    EXPECT_EQ(budget, 100);
    EXPECT_FALSE(decode_mip_image(png.data(), (int)png.size(), &budget, &d));
    EXPECT_EQ(budget, 100);
    budget = 4096 * 4096;
    EXPECT_FALSE(decode_mip_image(damaged.data(), (int)damaged.size(), &budget, &d));
    EXPECT_EQ(budget, 0);
    EXPECT_EQ(d.mip[0].ptr, nullptr);
}

// Pixels as stb_image gives them with four channels requested: the channel rules of PNG (grey,
// grey and alpha, RGB, RGBA) and the overlay images, byte for byte.
TEST(DecodeImage, PngPixelsEqualTheReferenceDecoder) {
    std::vector<std::vector<uint8_t>> files;
    const int w = 7, h = 5;
    for (int channels = 1; channels <= 4; channels++) {
        std::vector<uint8_t> px((size_t)w * h * channels), out;
        for (size_t i = 0; i < px.size(); i++) px[i] = (uint8_t)(i * 37 + channels * 11);
        stbi_write_png_to_func(collect, &out, w, h, channels, px.data(), w * channels);
        files.push_back(out);
    }
    for (int k = 0; k < 12; k++) {
        asset_get(asset_overlay_base + k, [](void* user, int, int32_t size, const uint8_t* data) {
            ((std::vector<std::vector<uint8_t>>*)user)->emplace_back(data, data + size);
            return 0;
        }, &files);
    }
    ASSERT_EQ(files.size(), 16u);
    for (size_t f = 0; f < files.size(); f++) {
        SCOPED_TRACE(testing::Message() << "file " << f);
        int rw = 0, rh = 0, rn = 0;
        uint8_t* ref = stbi_load_from_memory(files[f].data(), (int)files[f].size(), &rw, &rh, &rn, 4);
        ASSERT_NE(ref, nullptr);
        gfx_image_desc d;
        ASSERT_TRUE(decode_mip_image(files[f].data(), (int)files[f].size(), nullptr, &d));
        ASSERT_EQ(d.width, rw);
        ASSERT_EQ(d.height, rh);
        EXPECT_EQ(std::memcmp(d.mip[0].ptr, ref, (size_t)rw * rh * 4), 0);
        stbi_image_free(ref);
        free_decoded_image(&d);
    }
}

}  // namespace
