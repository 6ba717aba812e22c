// overlay_art_test.cpp - the twelve embedded overlay images (assets 6 to 17) as the overlay
// layers receive them: PNG, 1024 x 512, 8-bit RGBA, not interlaced; each a card on a clear
// ground, so the scene shows around it, with solid parts and anti-aliased edges.
#include <gtest/gtest.h>
#include <stb/stb_image.h>

#include <cstdint>
#include <cstring>

#include "core/core_asset.h"

namespace {

struct asset_bytes {
    const uint8_t* data;
    int32_t size;
    int calls;
};

int keep_bytes(void* user, int id, int32_t size, const uint8_t* data) {
    asset_bytes* out = (asset_bytes*)user;
    out->data = data;
    out->size = size;
    ++out->calls;
    return 0;
}

uint32_t be32(const uint8_t* p) { return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3]; }

asset_bytes overlay_asset(int k) {
    asset_bytes b = {nullptr, 0, 0};
    asset_get((asset_id)(asset_overlay_base + k), keep_bytes, &b);
    return b;
}

class OverlayImage : public ::testing::TestWithParam<int> {};

// The header fields the overlay layers rely on, read straight from the PNG's first chunk.
TEST_P(OverlayImage, IsA1024x512RgbaPngNotInterlaced) {
    asset_bytes b = overlay_asset(GetParam());
    ASSERT_EQ(b.calls, 1);
    ASSERT_GT(b.size, 33);
    static const uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    EXPECT_EQ(std::memcmp(b.data, signature, 8), 0);
    EXPECT_EQ(std::memcmp(b.data + 12, "IHDR", 4), 0);
    EXPECT_EQ(be32(b.data + 16), 1024u);  // width
    EXPECT_EQ(be32(b.data + 20), 512u);   // height
    EXPECT_EQ(b.data[24], 8);             // bits per channel
    EXPECT_EQ(b.data[25], 6);             // colour type: RGB with alpha
    EXPECT_EQ(b.data[28], 0);             // interlace method: none

    int w = 0, h = 0, n = 0;
    ASSERT_TRUE(stbi_info_from_memory(b.data, b.size, &w, &h, &n));
    EXPECT_EQ(w, 1024);
    EXPECT_EQ(h, 512);
    EXPECT_EQ(n, 4);
}

// Decoded as the overlay set-up decodes it: a clear border (corners and edges of the image show
// the scene), solid pixels in the middle part where the card sits, and edge pixels between.
TEST_P(OverlayImage, HasAClearGroundAndASolidAntiAliasedCard) {
    asset_bytes b = overlay_asset(GetParam());
    ASSERT_EQ(b.calls, 1);
    int w = 0, h = 0, n = 0;
    uint8_t* px = stbi_load_from_memory(b.data, b.size, &w, &h, &n, 4);
    ASSERT_NE(px, nullptr) << stbi_failure_reason();
    ASSERT_EQ(w, 1024);
    ASSERT_EQ(h, 512);

    long clear = 0, solid = 0, edge = 0, solid_middle = 0, border_covered = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t a = px[((size_t)y * w + x) * 4 + 3];
            clear += a == 0;
            solid += a == 255;
            edge += a > 0 && a < 255;
            bool middle = x >= 256 && x < 768 && y >= 128 && y < 384;
            solid_middle += middle && a == 255;
            bool border = x < 8 || y < 8 || x >= w - 8 || y >= h - 8;
            border_covered += border && a != 0;
        }
    stbi_image_free(px);
    long total = (long)w * h;
    EXPECT_EQ(border_covered, 0) << "the outer 8 pixels must stay clear";
    EXPECT_GT(clear, total / 4) << "too little of the scene shows through";
    EXPECT_GT(solid, total / 20) << "too little of the card is solid";
    EXPECT_GT(solid_middle, 512L * 256 / 10) << "the middle of the image holds no card";
    EXPECT_GT(edge, 2000) << "edges look aliased (almost no partial alpha)";
}

INSTANTIATE_TEST_SUITE_P(AllTwelve, OverlayImage, ::testing::Range(0, 12));

// Each slot holds its own card: no two of the twelve decode to the same pixels.
TEST(OverlayArt, TwelveDifferentCards) {
    uint64_t hash[12];
    for (int k = 0; k < 12; ++k) {
        asset_bytes b = overlay_asset(k);
        ASSERT_EQ(b.calls, 1);
        int w = 0, h = 0, n = 0;
        uint8_t* px = stbi_load_from_memory(b.data, b.size, &w, &h, &n, 4);
        ASSERT_NE(px, nullptr);
        uint64_t f = 1469598103934665603ull;  // FNV-1a over the decoded pixels
        for (size_t i = 0; i < (size_t)w * h * 4; ++i) f = (f ^ px[i]) * 1099511628211ull;
        stbi_image_free(px);
        hash[k] = f;
        for (int j = 0; j < k; ++j) EXPECT_NE(hash[j], hash[k]) << "images " << j << " and " << k << " are the same";
    }
}

// Cards 6 to 9 are shown nearly full-picture over the chomping face: their art keeps to the top
// and bottom strips, so the middle, where the face's mouth sits, stays clear.
TEST(OverlayArt, BannerCardsLeaveTheMiddleClear) {
    for (int k = 6; k <= 9; ++k) {
        asset_bytes b = overlay_asset(k);
        ASSERT_EQ(b.calls, 1);
        int w = 0, h = 0, n = 0;
        uint8_t* px = stbi_load_from_memory(b.data, b.size, &w, &h, &n, 4);
        ASSERT_NE(px, nullptr);
        long covered = 0;
        for (int y = 240; y < 420; ++y)
            for (int x = 200; x < 824; ++x) covered += px[((size_t)y * w + x) * 4 + 3] != 0;
        stbi_image_free(px);
        EXPECT_EQ(covered, 0) << "card " << k;
    }
}

}  // namespace
