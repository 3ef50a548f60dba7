// Ground pages and decals as bookkeeping: clipmap windows, the order pages are composed
// in, dirty marks, the decal index, and the CPU compositor's output.
#include "render/mipmap.h"
#include "render/terrain_compose.h"
#include "render/terrain_decals.h"
#include "render/terrain_pages.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>

namespace {

TEST(TerrainPages, WindowOriginsFollowTheCameraAndClampAtTheBorder) {
    struct Case {
        int n, level, cell, origin, span;
    } cases[] = {
        {9, 0, 500, 248, 4},   // ((500 - 1) >> 1) - 1
        {9, 3, 500, 29, 4},    // ((500 - 8) >> 4) - 1
        {9, 5, 500, 6, 4},     // ((500 - 32) >> 6) - 1
        {9, 2, -300, 0, 4},    // beyond the near edge
        {9, 2, 100000, 124, 4}, // beyond the far edge: 2^(9-2) - 4
        {9, 5, 100000, 12, 4},
        {7, 5, 200, 0, 4},     // exactly four pages
        {5, 5, 40, 0, 1},      // a page larger than the terrain
        {5, 4, 40, 0, 2},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(window_origin(c.n, c.level, c.cell), c.origin)
            << "n " << c.n << " level " << c.level << " cell " << c.cell;
        EXPECT_EQ(window_span(c.n, c.level), c.span);
    }
    EXPECT_EQ(pages_per_side(9, kCoarseLevel), 8);
    EXPECT_EQ(pages_per_side(5, kCoarseLevel), 1); // small terrains keep one coarse page
}

TEST(TerrainPages, CoarseLevelsComposeFirstAndReducedLevelsNever) {
    PageSet set;
    pages_init(set, 9, 2);
    pages_follow_camera(set, 700, 300);
    std::vector<int> levels;
    PageJob job;
    while (pages_next_job(set, job)) {
        levels.push_back(job.level);
        EXPECT_TRUE(page_in_window(set, job.level, job.row, job.col));
        EXPECT_FALSE(page_valid(set, job.level, job.row, job.col));
        pages_job_done(set, job);
        ASSERT_LT(levels.size(), 100u);
    }
    ASSERT_EQ(levels.size(), 4u * 16u); // levels 5, 4, 3, 2
    EXPECT_TRUE(std::is_sorted(levels.rbegin(), levels.rend()));
    EXPECT_EQ(levels.back(), 2);

    // Moving by one level-2 page (8 cells) invalidates one column of it; the other pages keep
    // their contents.
    pages_follow_camera(set, 708, 300);
    int invalid = 0;
    for (int level = 2; level < kClipLevels; ++level)
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c)
                invalid += !page_valid(set, level, set.origin_row[level] + r,
                                       set.origin_col[level] + c);
    EXPECT_EQ(invalid, 4);

    // Dirty pages are recomposed oldest first (the finest first among equals), coarse
    // pages included.
    while (pages_next_job(set, job)) pages_job_done(set, job);
    for (CoarsePage &c : set.coarse) c.stamp = 0;
    set.frame = 50;
    pages_mark_dirty(set, 720, 309, 721, 311);
    set.frame = 60;
    pages_mark_dirty(set, 700, 100, 701, 101); // only a coarse page
    std::vector<int> order;
    while (pages_next_job(set, job)) {
        order.push_back(job.level);
        pages_job_done(set, job);
    }
    EXPECT_EQ(order, (std::vector<int>{2, 3, 4, 5, kCoarseLevel, kCoarseLevel}));
}

TEST(TerrainDecals, TheIndexFindsEachDecalOnceAndRenumbersOnRemoval) {
    DecalIndex index;
    decal_index_clear(index, 800);
    std::vector<Decal> decals = {
        {50, 50, 0, 10, 1, "a"},          // bin (0, 0)
        {100, 100, 0.7f, 40, 3, "b"},     // straddles bins
        {700, 700, 0, 10, 1, "c"},        // bin (7, 7)
        {-30, 400, 0, 80, 1, "d"},        // partly off the terrain: clamped into column 0
    };
    for (std::size_t i = 0; i < decals.size(); ++i)
        decal_index_insert(index, int(i), decal_bounds(decals[i]));
    EXPECT_EQ(decal_index_query(index, {0, 0, 120, 120}), (std::vector<int>{0, 1}));
    EXPECT_EQ(decal_index_query(index, {0, 0, 800, 800}), (std::vector<int>{0, 1, 2, 3}));
    EXPECT_EQ(decal_index_query(index, {0, 390, 5, 395}), (std::vector<int>{3}));
    decal_index_erase(index, 1);
    EXPECT_EQ(decal_index_query(index, {0, 0, 800, 800}), (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(decal_index_query(index, {690, 690, 710, 710}), (std::vector<int>{1}));

    // Decals that cannot be drawn.
    EXPECT_TRUE(decal_usable(decals[3], 800));
    Decal bad[] = {{NAN, 5, 0, 10, 1, "x"}, {5, 5, 0, 0, 1, "x"}, {5, 5, 0, -3, 1, "x"},
                   {5, 5, 0, 3, 0, "x"},    {5, INFINITY, 0, 3, 1, "x"},
                   {900, 900, 0, 10, 1, "x"}};
    for (const Decal &d : bad) EXPECT_FALSE(decal_usable(d, 800)) << d.x << " " << d.z;
}

TEST(TerrainDecals, LargeDecalsSplitOnlyWithTheWorkaround) {
    struct Case {
        float size;
        bool workaround;
        int per_side;
    } cases[] = {{300, true, 2}, {600, true, 4}, {256, true, 1}, {512, true, 2},
                 {513, true, 4}, {200, true, 1}, {600, false, 1}};
    for (const Case &c : cases)
        EXPECT_EQ(decal_subdivisions(c.size, c.workaround), c.per_side) << c.size;
}

// ---- The software compositor ----

// A tile of a solid inner colour inside a magenta border of 1/16 of its side, with its
// mip chain.
std::vector<std::uint8_t> bordered_tile(int side, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    std::vector<std::uint8_t> chain(mip_chain_bytes(side, side, 4));
    int border = side / 16;
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x) {
            bool edge = x < border || y < border || x >= side - border || y >= side - border;
            std::uint8_t *p = &chain[(std::size_t(y) * side + x) * 4];
            p[0] = edge ? 255 : r;
            p[1] = edge ? 0 : g;
            p[2] = edge ? 255 : b;
            p[3] = 255;
        }
    mipmap_chain_build(chain.data(), side, side, 4, 0);
    return chain;
}

struct ComposeFixture {
    Terrain t;
    std::vector<std::vector<std::uint8_t>> tiles;
    CpuComposeSource src;
    ComposeFixture() {
        terrain_init_flat(t, 4, 2.0f, 0.0f); // 16 x 16 entries, 32 cells, 64 ft
        std::fill(t.shading.begin(), t.shading.end(), 128); // twice 128: unchanged
        const std::uint8_t colours[3][3] = {{200, 40, 40}, {40, 200, 40}, {40, 40, 200}};
        for (const auto &c : colours) tiles.push_back(bordered_tile(64, c[0], c[1], c[2]));
        t.tiles.resize(3);
        for (int cz = 0; cz < 16; ++cz)
            for (int cx = 0; cx < 16; ++cx) t.tilemap[cz * 16 + cx] = std::uint8_t((cx + 2 * cz) % 3);
        src.terrain = &t;
        for (auto &tile : tiles) src.tiles.push_back({tile.data(), 64, 64});
    }
};

TEST(TerrainCompose, EveryEntryShowsItsTileAndNeverTheBorder) {
    ComposeFixture f;
    for (int cells : {4, 8, 32}) { // 2, 4 and 16 entries across a page of 64 texels
        std::vector<std::uint8_t> rgb(64 * 64 * 3);
        const int x0 = cells < 32 ? 8 : 0, z0 = cells < 32 ? 4 : 0;
        compose_page_cpu(f.src, x0, z0, cells, 64, {}, true, rgb.data());
        int per_entry = 64 * 2 / cells;
        for (int py = 0; py < 64; ++py)
            for (int px = 0; px < 64; ++px) {
                const std::uint8_t *p = &rgb[(py * 64 + px) * 3];
                int ex = (x0 + px * cells / 64) / 2, ez = (z0 + py * cells / 64) / 2;
                int tile = (ex + 2 * ez) % 3;
                const std::uint8_t *inner = &f.tiles[std::size_t(tile)][(32 * 64 + 32) * 4];
                for (int c = 0; c < 3; ++c)
                    ASSERT_NEAR(p[c], inner[c], 2)
                        << "cells " << cells << " texel " << px << "," << py << " entry of "
                        << per_entry;
            }
    }
}

TEST(TerrainCompose, ARotatedDecalLandsWhereItsRectangleSays) {
    ComposeFixture f;
    // 32 x 16: the left half (s < 0.5) white, the right half black, opaque; top row clear.
    std::vector<std::uint8_t> decal(mip_chain_bytes(32, 16, 4));
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 32; ++x) {
            std::uint8_t *p = &decal[(std::size_t(y) * 32 + x) * 4];
            p[0] = p[1] = p[2] = x < 16 ? 255 : 0;
            p[3] = 255;
        }
    mipmap_chain_build(decal.data(), 32, 16, 4, 0);
    // At the page's centre, 16 ft wide (aspect 2) and 8 ft high, turned a quarter: its s
    // axis (cos a, -sin a) points along -z.
    Decal d{32, 32, float(M_PI / 2), 8, 2, "d"};
    f.src.decals = {&d};
    f.src.decal_images = {{decal.data(), 32, 16}};
    std::vector<std::uint8_t> rgb(64 * 64 * 3);
    int quads = compose_page_cpu(f.src, 0, 0, 32, 64, {0}, true, rgb.data());
    EXPECT_EQ(quads, 16 * 16 + 1);
    auto at = [&](double wx, double wz) { // world feet -> texel (1 ft per texel)
        return &rgb[(std::size_t(wz) * 64 + std::size_t(wx)) * 3];
    };
    // s < 0.5 lies towards +z (the white half), s > 0.5 towards -z (black); the decal is
    // 8 ft across in x.
    EXPECT_EQ(at(32, 36)[0], 255);
    EXPECT_EQ(at(32, 27)[0], 0);
    EXPECT_EQ(at(29, 38)[1], 255);
    // Outside its rectangle the tiles show.
    EXPECT_NE(at(37, 36)[0], 255);
    EXPECT_NE(at(32, 41)[1], 255);
}

TEST(TerrainCompose, ShadingMultipliesByTwiceItsValue) {
    ComposeFixture f;
    std::fill(f.t.shading.begin(), f.t.shading.end(), 64); // half light
    std::vector<std::uint8_t> rgb(64 * 64 * 3);
    compose_page_cpu(f.src, 0, 0, 4, 64, {}, true, rgb.data());
    EXPECT_NEAR(rgb[(32 * 64 + 32) * 3], 100, 1); // 200 x 0.5
    std::fill(f.t.shading.begin(), f.t.shading.end(), 255); // saturates
    compose_page_cpu(f.src, 0, 0, 4, 64, {}, true, rgb.data());
    EXPECT_EQ(rgb[(32 * 64 + 32) * 3], 255);
    EXPECT_EQ(rgb[(32 * 64 + 32) * 3 + 1], 79); // 40 x 255 / 128
    // Without surface types every entry is the placeholder; off the terrain stays black.
    f.src.tiles.clear();
    compose_page_cpu(f.src, 16, 16, 32, 64, {}, false, rgb.data());
    EXPECT_EQ(rgb[0], f.src.placeholder[0]);
    EXPECT_EQ(rgb[(63 * 64 + 63) * 3], 0);
}

} // namespace
