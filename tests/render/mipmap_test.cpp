// Mip chains, the reduction and the power-of-two rule, and pictures with their own levels.
#include "render/mipmap.h"
#include "support/test_images.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

std::vector<int> pixel_of(const std::vector<std::uint8_t> &chain, int width, int height,
                          int channels, int level, int x, int y) {
    int lw, lh;
    mip_level_size(width, height, level, lw, lh);
    std::size_t at =
        mip_level_offset(width, height, channels, level) + (std::size_t(y) * lw + x) * channels;
    return std::vector<int>(chain.begin() + at, chain.begin() + at + channels);
}

TEST(Mipmap, BlocksAreAveragedByAlpha) {
    struct Case {
        const char *what;
        std::vector<std::uint8_t> block; // 2 x 2 RGBA, row by row
        int flags;
        std::vector<int> expected;
    };
    const Case cases[] = {
        // Transparent texels carry no colour into the level below.
        {"two opaque, two clear",
         {200, 0, 0, 255, 100, 50, 0, 255, 0, 0, 255, 0, 0, 0, 255, 0},
         0,
         {150, 25, 0, 127}},
        {"all clear: plain average",
         {200, 0, 0, 0, 100, 50, 0, 0, 0, 0, 255, 0, 0, 0, 255, 0},
         0,
         {75, 12, 127, 0}},
        {"all opaque: plain average",
         {200, 0, 0, 255, 100, 50, 0, 255, 0, 0, 255, 255, 0, 0, 255, 255},
         0,
         {75, 12, 127, 255}},
        {"weighted", {255, 0, 0, 192, 0, 0, 0, 64, 0, 0, 0, 0, 0, 0, 0, 0}, 0, {191, 0, 0, 64}},
        {"maximum alpha",
         {200, 0, 0, 255, 100, 50, 0, 255, 0, 0, 255, 0, 0, 0, 255, 0},
         kMipMaxAlpha,
         {150, 25, 0, 255}},
    };
    for (const Case &c : cases) {
        std::vector<std::uint8_t> chain = mip_chain_from(c.block.data(), 2, 2, 4, c.flags);
        ASSERT_EQ(chain.size(), 20u);
        EXPECT_EQ(pixel_of(chain, 2, 2, 4, 1, 0, 0), c.expected) << c.what;
    }
    // Three channels: plain means, truncated.
    const std::uint8_t rgb[12] = {1, 2, 3, 2, 2, 3, 2, 2, 3, 2, 2, 4};
    std::vector<std::uint8_t> chain = mip_chain_from(rgb, 2, 2, 3, 0);
    EXPECT_EQ(pixel_of(chain, 2, 2, 3, 1, 0, 0), (std::vector<int>{1, 2, 3}));
}

TEST(Mipmap, ChainsRunDownToOnePixelInPairsOnceASideIsOne) {
    // 4 x 1: levels 4 x 1, 2 x 1, 1 x 1, pairs weighted by alpha.
    const std::uint8_t row[16] = {255, 0, 0, 255, 0, 0, 0, 0, 0, 255, 0, 255, 0, 0, 255, 255};
    std::vector<std::uint8_t> chain = mip_chain_from(row, 4, 1, 4, 0);
    EXPECT_EQ(mip_level_count(4, 1), 3);
    ASSERT_EQ(chain.size(), 4u * (4 + 2 + 1));
    EXPECT_EQ(pixel_of(chain, 4, 1, 4, 1, 0, 0), (std::vector<int>{255, 0, 0, 127}));
    EXPECT_EQ(pixel_of(chain, 4, 1, 4, 1, 1, 0), (std::vector<int>{0, 127, 127, 255}));
    EXPECT_EQ(pixel_of(chain, 4, 1, 4, 2, 0, 0), (std::vector<int>{84, 84, 84, 191}));
    // A column halves the same way; a wide picture keeps height 1 to the end.
    EXPECT_EQ(mip_level_count(1, 8), 4);
    EXPECT_EQ(mip_level_count(16, 2), 5);
    EXPECT_EQ(mip_chain_bytes(16, 2, 3), 3u * (32 + 8 + 4 + 2 + 1));
}

TEST(Mipmap, ReductionDropsLevelsAboveTheFloor) {
    struct Case {
        int width, height, reduction;
        int out_width, out_height;
    };
    const Case cases[] = {
        {1024, 1024, 3, 128, 128}, {1024, 1024, 1, 512, 512}, {1024, 1024, 0, 1024, 1024},
        {256, 256, 10, 128, 128},  {128, 64, 5, 128, 64},     {1024, 256, 4, 512, 128},
        {64, 1, 2, 64, 1},
    };
    for (const Case &c : cases) {
        std::vector<std::uint8_t> level0 = solid_pixels(c.width, c.height, 3, {9, 8, 7});
        level0[0] = 200; // level 0's corner: gone once level 0 is dropped
        std::vector<std::uint8_t> chain = mip_chain_from(level0.data(), c.width, c.height, 3, 0);
        int w = c.width, h = c.height;
        bool resampled = true;
        std::vector<std::uint8_t> out =
            image_reduce(chain.data(), w, h, 3, c.reduction, &resampled);
        EXPECT_EQ(w, c.out_width) << c.width << "x" << c.height << " by " << c.reduction;
        EXPECT_EQ(h, c.out_height);
        EXPECT_FALSE(resampled);
        ASSERT_EQ(out.size(), mip_chain_bytes(w, h, 3));
        // The remaining chain is the tail of the original one.
        EXPECT_TRUE(std::equal(out.begin(), out.end(), chain.end() - long(out.size())));
    }
}

TEST(Mipmap, OtherSizesAreResampledToPowersOfTwoByNearestNeighbour) {
    // 300 x 200: column x of the result takes source column x * 300 / 512.
    std::vector<std::uint8_t> level0(300 * 200 * 3);
    for (int y = 0; y < 200; y++)
        for (int x = 0; x < 300; x++) {
            level0[(y * 300 + x) * 3] = std::uint8_t(x);
            level0[(y * 300 + x) * 3 + 1] = std::uint8_t(y);
        }
    std::vector<std::uint8_t> chain = mip_chain_from(level0.data(), 300, 200, 3, 0);
    int w = 300, h = 200;
    bool resampled = false;
    std::vector<std::uint8_t> out = image_reduce(chain.data(), w, h, 3, 0, &resampled);
    EXPECT_TRUE(resampled);
    EXPECT_EQ(w, 512);
    EXPECT_EQ(h, 256);
    ASSERT_EQ(out.size(), mip_chain_bytes(512, 256, 3));
    EXPECT_EQ(pixel_of(out, w, h, 3, 0, 511, 255), (std::vector<int>{std::uint8_t(299), 199, 0}));
    EXPECT_EQ(pixel_of(out, w, h, 3, 0, 100, 100), (std::vector<int>{58, 78, 0}));
    // Then reduced like any power-of-two texture.
    w = 300, h = 200;
    out = image_reduce(chain.data(), w, h, 3, 2);
    EXPECT_EQ(w, 256);
    EXPECT_EQ(h, 128);
}

// A picture with its own levels, each level's area filled with one grey value.
std::vector<std::uint8_t> custom_picture(int w, int stored_h, int channels) {
    std::vector<std::uint8_t> p(std::size_t(w) * stored_h * channels, 0);
    auto fill = [&](int x0, int y0, int lw, int lh, int v) {
        for (int y = y0; y < y0 + lh && y < stored_h; y++)
            for (int x = x0; x < x0 + lw && x < w; x++)
                for (int c = 0; c < channels; c++) p[(std::size_t(y) * w + x) * channels + c] = v;
    };
    int h = stored_h * 2 / 3;
    fill(0, 0, w, h, 10);
    fill(0, h, w / 2, h / 2, 11);
    int y = h, lw = w / 4, lh = h / 4, v = 12;
    while (lw >= 1 && lh >= 1) {
        fill(w / 2, y, lw, lh, v++);
        y += lh;
        if (lw == 1 && lh == 1) break;
        lw = std::max(1, lw / 2);
        lh = std::max(1, lh / 2);
    }
    return p;
}

TEST(Mipmap, CustomLevelsComeFromThePicture) {
    // 64 x 96: level 0 is 64 x 64, every level taken from its place in the picture.
    std::vector<std::uint8_t> picture = custom_picture(64, 96, 3);
    std::vector<std::uint8_t> chain;
    int h = 0;
    ASSERT_TRUE(mip_chain_from_custom(picture.data(), 64, 96, 3, 0, chain, h));
    EXPECT_EQ(h, 64);
    ASSERT_EQ(chain.size(), mip_chain_bytes(64, 64, 3));
    for (int level = 0; level < mip_level_count(64, 64); level++)
        EXPECT_EQ(pixel_of(chain, 64, 64, 3, level, 0, 0)[0], 10 + level) << "level " << level;

    // A wide picture: its levels of height 1 would run past the picture's bottom; those
    // are built by averaging the last level that fits.
    picture = custom_picture(256, 24, 4);
    ASSERT_TRUE(mip_chain_from_custom(picture.data(), 256, 24, 4, 0, chain, h));
    EXPECT_EQ(h, 16);
    ASSERT_EQ(chain.size(), mip_chain_bytes(256, 16, 4));
    for (int level = 0; level < mip_level_count(256, 16); level++) {
        int expected = level <= 5 ? 10 + level : 15; // 8 x 1 (level 5) is the last that fits
        EXPECT_EQ(pixel_of(chain, 256, 16, 4, level, 0, 0)[0], expected) << "level " << level;
    }

    // A stored height that is not 1.5 times a level-0 height: no custom levels.
    EXPECT_FALSE(mip_chain_from_custom(picture.data(), 64, 100, 3, 0, chain, h));
}

} // namespace
