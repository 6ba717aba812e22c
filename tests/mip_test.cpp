// mip_test.cpp - the mip chain builder: level counts and sizes, and that levels are filtered in
// linear light rather than on the stored sRGB bytes.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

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

}  // namespace
