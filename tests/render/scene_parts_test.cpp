// The scene's parts that need no OpenGL: the billboards' order, quads and texture runs,
// where a lens flare lies and whether it shows, and the sky cube's size.
#include "render/billboards.h"
#include "render/camera.h"
#include "render/flares.h"
#include "render/sky.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace {

BillboardInput board(float x, float y, float z, unsigned texture, float height = 2,
                     bool particle = false) {
    BillboardInput b;
    b.position[0] = x;
    b.position[1] = y;
    b.position[2] = z;
    b.height = height;
    b.texture = texture;
    b.particle = particle;
    return b;
}

// Index of the input whose quad comes k-th.
int drawn(const BillboardFrame &f, int k) {
    return f.keys[std::size_t(k)].index;
}

// A camera at (0, 0, 0) looking along -z, far from the origin of the world too: the order
// must not depend on where the camera stands.
TEST(Billboards, FarToNearInFrontOfTheCameraInRunsOfOneTexture) {
    for (double base : {0.0, 40000.0}) {
        CameraView v;
        camera_look_at({base, 0, 0}, {base, 0, -1}, v.rotation);
        const double eye[3] = {base, 0, 0};
        const float b = float(base);
        BillboardFrame f;
        f.input = {
            board(b, 0, -10, 1),        // 0: near
            board(b, 0, -300, 2),       // 1: far
            board(b, 0, 5, 1),          // 2: behind the camera
            board(b + 3, 0, -100, 2),   // 3: middle
            board(b, 0, -50, 0),        // 4: no texture
            board(b, 0, -60, 1, 0),     // 5: no height
            board(b, 0, -20.5f, 1, 1, true), // 6: a particle at 20.5, sorted as at 19.5
            board(b, 0, -20, 1),        // 7: at 20
        };
        f.input[3].colour[3] = 128;
        BillboardInput clear = board(b, 0, -70, 1);
        clear.colour[3] = 0; // fully transparent
        f.input.push_back(clear);
        billboards_prepare(f, eye, v.rotation);
        ASSERT_EQ(f.quads, 5) << base;
        const int order[] = {1, 3, 7, 6, 0};
        for (int k = 0; k < 5; ++k) EXPECT_EQ(drawn(f, k), order[k]) << base << " at " << k;
        // Runs of one texture in drawing order: 2, 2 | 1, 1, 1.
        ASSERT_EQ(f.runs.size(), 2u);
        EXPECT_EQ(f.runs[0].texture, 2u);
        EXPECT_EQ(f.runs[0].count, 2);
        EXPECT_EQ(f.runs[1].texture, 1u);
        EXPECT_EQ(f.runs[1].first, 2);
        EXPECT_EQ(f.runs[1].count, 3);
        // The colour goes to every corner of the quad.
        EXPECT_EQ(f.colours[1 * 16 + 3], 128);
        EXPECT_EQ(f.colours[1 * 16 + 15], 128);
    }
}

// A billboard stands upright on its base point, as wide as height x aspect across the
// camera's level right axis, with the texture's top at the top, whatever the camera's pitch.
TEST(Billboards, QuadsStandOnTheirBasePoint) {
    CameraView v;
    camera_look_at({0, 50, 0}, {-10, 0, -10}, v.rotation); // looking down to the left
    const double eye[3] = {0, 50, 0};
    BillboardFrame f;
    BillboardInput b = board(-10, 2, -10, 7, 4);
    b.aspect = 0.5f;
    f.input = {b};
    billboards_prepare(f, eye, v.rotation);
    ASSERT_EQ(f.quads, 1);
    const float *q = f.vertices.data();
    const double s = std::sqrt(0.5);
    const double corners[4][3] = {{-10 - s, 2, -10 + s},
                                  {-10 + s, 2, -10 - s},
                                  {-10 + s, 6, -10 - s},
                                  {-10 - s, 6, -10 + s}};
    // The camera looks along (-1, -5, -1): its right axis is (1, 0, -1) / sqrt 2.
    for (int c = 0; c < 4; ++c)
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(q[c * 3 + k], corners[c][k], 1e-5) << c << k;
    const float st[8] = {0, 1, 1, 1, 1, 0, 0, 0};
    for (int k = 0; k < 8; ++k) EXPECT_EQ(f.texcoords[std::size_t(k)], st[k]);
}

TEST(Flares, ProjectedOnTheScreenAndFadedAtItsEdges) {
    CameraView v;
    camera_look_at({0, 0, 0}, {0, 0, -1}, v.rotation);
    const double eye[3] = {0, 0, 0};
    const Projection p = projection_extents(640, 480, 90); // tx 1, ty 0.75
    struct Case {
        float position[3];
        bool at_infinity, in_front, on_screen;
        double sx, sy, intensity;
    } cases[] = {
        {{0.5f, 0.25f, -1}, true, true, true, 0.5, 0.25, 1},
        {{10, 5, -20}, false, true, true, 0.5, 0.25, 1},          // a point, relative to the eye
        {{0, 0, 1}, true, false, false, 0, 0, 0},                 // behind
        {{2, 0, -1}, true, true, false, 2, 0, 0},                 // beside the screen
        {{0.99f, 0, -1}, true, true, true, 0.99, 0, 0.4266666667},        // within the edge margin
        {{0, 0.74f, -1}, true, true, true, 0, 0.74, 0.4266666667}, // near the top
    };
    for (const Case &c : cases) {
        FlareSource s;
        std::copy(c.position, c.position + 3, s.position);
        s.at_infinity = c.at_infinity;
        double sx = 0, sy = 0, ez = 0;
        ASSERT_EQ(flare_project(s, eye, v.rotation, sx, sy, ez), c.in_front) << c.position[0];
        if (!c.in_front) continue;
        EXPECT_NEAR(sx, c.sx, 1e-6);
        EXPECT_NEAR(sy, c.sy, 1e-6);
        EXPECT_EQ(flare_on_screen(sx, sy, p), c.on_screen) << c.position[0];
        EXPECT_NEAR(flare_edge_intensity(sx, sy, p), c.intensity, 1e-6) << c.position[0];
    }
}

// Only a bright, unblocked pixel lets a source through; a point is judged against its own
// depth between the track's near and far planes (not fixed planes of 0.25 and 5000).
TEST(Flares, BrightAndUnblockedPixelsLetSourcesThrough) {
    EXPECT_NEAR(flare_point_threshold(-500.5, 1, 1000), 0.5, 1e-12);
    EXPECT_NEAR(flare_point_threshold(-100, 0.25, 5000), (100 - 0.25) / 4999.75, 1e-12);
    EXPECT_EQ(flare_point_threshold(-1e9, 1, 1000), 1);
    EXPECT_EQ(flare_point_threshold(-0.1, 1, 1000), 0);
    EXPECT_EQ(flare_point_threshold(-10, 5, 5), 0); // no depth range: never divides by zero
    const unsigned char white[3] = {255, 250, 230}, dim[3] = {255, 255, 223};
    struct Case {
        const unsigned char *rgb;
        double depth;
        bool at_infinity;
        double threshold;
        bool passes;
    } cases[] = {
        {white, 1.0, true, 0, true},   {white, 0.39, true, 0, false}, // sky / something near
        {dim, 1.0, true, 0, false},    {white, 0.5, false, 0.5, true},
        {white, 0.49, false, 0.5, false}, // something in front of the point
    };
    for (const Case &c : cases)
        EXPECT_EQ(flare_pixel_passes(c.rgb, c.depth, c.at_infinity, c.threshold), c.passes)
            << c.depth << " " << c.threshold;
}

TEST(Sky, TheCubeFitsInsideTheFarPlane) {
    EXPECT_EQ(sky_half_size(5000), kSkyHalfSize);
    EXPECT_LT(kSkyHalfSize * std::sqrt(3.0), 5000);
    for (double far : {4000.0, 100.0, 1.0}) {
        double h = sky_half_size(far);
        EXPECT_GT(h, 0);
        EXPECT_LT(h * std::sqrt(3.0), far) << far;
    }
    EXPECT_EQ(sky_half_size(1e6), kSkyHalfSize);
}

} // namespace
