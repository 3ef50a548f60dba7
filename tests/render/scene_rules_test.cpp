// The scene's rules without OpenGL: flagger timelines, ghost fading, statue detail and
// facing, companion texture names, billboard depth keys and their order, linear depth.
#include "render/scene_rules.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

namespace {

// With the gate at 14.6 and a period of 3, the texture steps 0, 1, 2, 3 through the second before
// the drop. The walk then rises from 0 at 15.0 to 1 at 18.0, so 16.5 is halfway, and texture 4
// shows once the walk is done.
TEST(SceneRules, TheStartFlaggerRaisesTurnsAndWalksAway) {
    // The gate drops at 14.6 s: the flagger's second starts at 14 s.
    struct Case {
        double t;
        int texture;
        // The share of the walk away that is done, from 0 to 1.
        double walk;
    } cases[] = {{13.0, 0, 0},  {14.05, 0, 0}, {14.1, 1, 0},  {14.39, 1, 0},
                 {14.4, 2, 0},  {14.99, 2, 0}, {15.0, 3, 0},  {16.5, 3, 0.5},
                 {18.0, 4, 1},  {100, 4, 1}};
    for (const Case &c : cases) {
        EXPECT_EQ(start_flagger_texture(c.t, 14.6, 3), c.texture) << c.t;
        EXPECT_DOUBLE_EQ(start_flagger_walk(c.t, 14.6, 3), c.walk) << c.t;
    }
    // A period of 0 or less: aside at once.
    EXPECT_EQ(start_flagger_texture(15.5, 14.6, 0), 4);
    // A negative period acts like 0: the walk is over at once after the drop.
    EXPECT_EQ(start_flagger_walk(15.5, 14.6, -2), 1);
    // Before the drop the walk stays 0, even with no period.
    EXPECT_EQ(start_flagger_walk(14.5, 14.6, 0), 0);
}

TEST(SceneRules, TheLapFlaggerShowsTheSpecialLastAndFinish) {
    struct Case {
        // Before the special lap the texture is 0, on it 1, on the last lap (race_laps - 1) 2, and
        // from race_laps on 3. In a one-lap race with special lap 1, lap 0 shows the last-lap
        // texture.
        int laps, race_laps, special, texture;
    } cases[] = {{0, 5, 3, 0}, {2, 5, 3, 0}, {3, 5, 3, 1}, {4, 5, 3, 2},
                 {5, 5, 3, 3}, {7, 5, 3, 3}, {0, 1, 1, 2}};
    for (const Case &c : cases)
        EXPECT_EQ(lap_flagger_texture(c.laps, c.race_laps, c.special), c.texture)
            << c.laps << "/" << c.race_laps;
}

TEST(SceneRules, GhostsFadeWithinTheFadeDistance) {
    struct Case {
        // d is the distance, g the fade distance. The fade stays 0 up to g / 2 and reaches 1 at g,
        // so 7.5 of 10 gives 0.5. A g of 0 or less means fully faded.
        double d, g, fade;
    } cases[] = {{0, 10, 0}, {5, 10, 0}, {7.5, 10, 0.5}, {10, 10, 1}, {50, 10, 1},
                 {3, 0, 1},  {3, -4, 1}};
    for (const Case &c : cases) EXPECT_DOUBLE_EQ(ghost_fade(c.d, c.g), c.fade) << c.d << " " << c.g;
}

TEST(SceneRules, StatuesByDetailAndFacing) {
    EXPECT_TRUE(statue_in_detail(499, 5));
    EXPECT_FALSE(statue_in_detail(501, 5));
    EXPECT_TRUE(statue_in_detail(1e6, 11));
    EXPECT_FALSE(statue_in_detail(1, 0));
    // Face-camera distance 16: turned beyond 16 ft (scale 1, bias 0), never with 0.
    EXPECT_FALSE(statue_faces_camera(16, 15, 0, 1));
    EXPECT_TRUE(statue_faces_camera(16, 17, 0, 1));
    // Scale 2 turns a statue only 9 ft away.
    EXPECT_TRUE(statue_faces_camera(16, 9, 0, 2));
    EXPECT_FALSE(statue_faces_camera(0, 1000, 0, 1));
    // The suffix goes before "-repeat" and before the last extension. Each stem gives .seq, .png
    // and .ppm, the texture's stems before the model's.
    EXPECT_EQ(statue_companion_names("@rock-repeat.png", "@rock.zm", "_norm"),
              (std::vector<std::string>{"@rock_norm-repeat.seq", "@rock_norm-repeat.png",
                                        "@rock_norm-repeat.ppm", "@rock_norm.seq",
                                        "@rock_norm.png", "@rock_norm.ppm"}));
    // Only the last dot starts the extension, and an empty model name adds no names.
    EXPECT_EQ(statue_companion_names("@bale.v2.png", "", "_spec"),
              (std::vector<std::string>{"@bale.v2_spec.seq", "@bale.v2_spec.png", "@bale.v2_spec.ppm"}));
}

TEST(SceneRules, BillboardKeysSortFarToNearLikeAReferenceSort) {
    const double back[3] = {0, 0, 1}, cam[3] = {10, 5, 100};
    const double ahead[3] = {10, 5, 90}, behind[3] = {10, 5, 101}, far[3] = {0, 0, -1e7};
    // A point 10 ft ahead of the camera gives 10240 below the camera's key, 1024 per foot. Points
    // behind the camera stay at the camera's key, and distant or NaN points clamp to 0.
    EXPECT_EQ(billboard_depth_key(back, cam, ahead), kCameraDepthKey - 10240);
    EXPECT_EQ(billboard_depth_key(back, cam, behind), kCameraDepthKey);
    EXPECT_EQ(billboard_depth_key(back, cam, far), 0u);
    const double nan_point[3] = {NAN, 0, 0};
    EXPECT_EQ(billboard_depth_key(back, cam, nan_point), 0u);
    // Keys across every byte boundary, with duplicates: the same order as a stable sort.
    std::mt19937 rng(7);
    std::vector<BillboardKey> keys, scratch;
    for (int i = 0; i < 5000; ++i) {
        // A quarter of the keys are 0xFF, 0x100FF or 0x200FF: duplicates right at byte boundaries.
        // The rest are any 24-bit value.
        std::uint32_t k = rng() % 4 == 0 ? (rng() % 3) * 0x10000u + 0xFF : rng() & 0xFFFFFF;
        keys.push_back({k, i});
    }
    std::vector<BillboardKey> reference = keys;
    std::stable_sort(reference.begin(), reference.end(),
                     [](const BillboardKey &a, const BillboardKey &b) { return a.key < b.key; });
    billboard_sort(keys, scratch);
    ASSERT_EQ(keys.size(), reference.size());
    for (std::size_t i = 0; i < keys.size(); ++i) {
        ASSERT_EQ(keys[i].key, reference[i].key) << i;
        // Matching indices as well as keys proves equal keys keep their input order.
        ASSERT_EQ(keys[i].index, reference[i].index) << i;
    }
}

TEST(SceneRules, DepthBecomesLinear) {
    EXPECT_DOUBLE_EQ(depth_to_linear(0, 0.25, 5000), 0);
    EXPECT_NEAR(depth_to_linear(1, 0.25, 5000), 1, 1e-12);
    // The depth of a point 2500 ft away (z_ndc mapped to 0..1) is halfway.
    double n = 0.25, f = 5000, z = 2500;
    // The OpenGL perspective depth in -1..1 for a point z ft away.
    double ndc = (f + n) / (f - n) - 2 * f * n / ((f - n) * z);
    EXPECT_NEAR(depth_to_linear((ndc + 1) / 2, n, f), (z - n) / (f - n), 1e-9);
    // Equal planes give 0 rather than a division by zero.
    EXPECT_EQ(depth_to_linear(0.5, 1, 1), 0);
}

} // namespace
