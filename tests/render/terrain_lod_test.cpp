// The level-of-detail errors: the incremental rebuild under any budget ends with exactly
// the values of a full rebuild, and with ruts every frame the drawn errors keep up.
#include "render/terrain_lod.h"
#include "support/fixture_track.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>

namespace {

Terrain hills(int n) {
    FixtureTrack track;
    track.size_exp = n;
    track.spacing = 1.5f;
    return fixture_terrain(track);
}

bool same_bits(const std::vector<float> &a, const std::vector<float> &b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

void raise(Terrain &t, TerrainLod &lod, int i, int j, float by) {
    int r = 3;
    for (int b = std::max(0, j - r); b <= std::min(t.side - 1, j + r); ++b)
        for (int a = std::max(0, i - r); a <= std::min(t.side - 1, i + r); ++a)
            t.heights[std::size_t(b) * t.side + a] += by;
    lod_heights_changed(lod, i - r, j - r, i + r, j + r);
}

TEST(TerrainLod, AnyBudgetEndsWithTheValuesOfAFullRebuild) {
    Terrain flat;
    terrain_init_flat(flat, 7, 1.5f, 10.0f);
    Terrain t = hills(7);
    TerrainLod reference;
    lod_init(reference, t, 0.01f);
    for (int budget : {1, 97, 8000}) {
        TerrainLod lod;
        lod_init(lod, flat, 0.01f);
        lod_heights_changed(lod, 0, 0, t.side - 1, t.side - 1);
        int calls = 0;
        while (!lod_update(lod, t, budget)) ++calls;
        EXPECT_TRUE(same_bits(lod_errors(lod), lod_errors(reference))) << "budget " << budget;
        EXPECT_GT(calls, budget == 8000 ? 10 : 1000) << "the budget bounds each call";
        EXPECT_TRUE(lod_update(lod, t, budget)) << "nothing more to do";
    }
}

TEST(TerrainLod, ErrorsGrowWithRoughnessAndSaturateUpwards) {
    Terrain t;
    terrain_init_flat(t, 7, 1.5f, 10.0f);
    TerrainLod flat;
    lod_init(flat, t, 0.1f);
    const int n = t.size_exp;
    // Flat ground: a finest node's error is its radius squared.
    double radius = t.extent / double(1 << n) * 0.7071067811865476;
    EXPECT_NEAR(lod_errors(flat)[lod_node_index(n, 5, 9)], radius * radius, 1e-3);
    // A bump raises the nodes over it, and every ancestor is at least its children.
    t.heights[std::size_t(41) * t.side + 83] += 2.0f;
    TerrainLod bump;
    lod_init(bump, t, 0.1f);
    const std::vector<float> &e = lod_errors(bump);
    EXPECT_GT(e[lod_node_index(n, 83 / 2, 41 / 2)], e[lod_node_index(n, 5, 9)]);
    for (int level = bump.lowest_level; level < n; ++level)
        for (int z = 0; z < (1 << level); ++z)
            for (int x = 0; x < (1 << level); ++x)
                for (int c = 0; c < 4; ++c)
                    ASSERT_GE(e[lod_node_index(level, x, z)],
                              e[lod_node_index(level + 1, 2 * x + (c & 1), 2 * z + (c >> 1))]);
}

TEST(TerrainLod, WithRutsEveryFrameTheDrawnErrorsCatchUp) {
    Terrain t = hills(9);
    TerrainLod lod;
    lod_init(lod, t, 0.0125f);
    // 300 frames of ruts along a line, several a frame, each followed by the frame's budget.
    int last_swap = 0, longest_wait = 0, swaps = 0;
    int drawn = lod.drawn;
    for (int frame = 1; frame <= 300; ++frame) {
        for (int k = 0; k < 4; ++k) raise(t, lod, 100 + frame * 2 + k, 300 + frame, -0.01f);
        lod_update(lod, t, 8000);
        if (lod.drawn != drawn) {
            drawn = lod.drawn;
            longest_wait = std::max(longest_wait, frame - last_swap);
            last_swap = frame;
            ++swaps;
        }
    }
    EXPECT_GT(swaps, 30) << "rebuilds finish while the ground keeps changing";
    EXPECT_LE(longest_wait, 16);
    // Once the ruts stop, the errors equal a full rebuild within a few frames.
    int frames = 0;
    while (!lod_update(lod, t, 8000) || lod.pending_any) ASSERT_LT(++frames, 20);
    TerrainLod reference;
    lod_init(reference, t, 0.0125f);
    EXPECT_TRUE(same_bits(lod_errors(lod), lod_errors(reference)));
}

} // namespace
