// The cameras as geometry: the rider's eye, the chase direction and clearance, the free
// camera's flight and clearance, the trackside aim's clamps, rate limits, snap and
// auto field of view, and keyframe paths.
#include "render/camera.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

constexpr double kPi = 3.141592653589793;

Vec3 column(const double m[9], int c) {
    return {m[c], m[3 + c], m[6 + c]};
}
Vec3 looking(const CameraView &v) {
    return -column(v.rotation, 2);
}
double flat_ground(double, double) {
    return 10;
}
// A wall of ground 40 high for x > 100.
double cliff(double x, double) {
    return x > 100 ? 40 : 0;
}

TEST(Cameras, OrientationsAreRightHandedAndLookWhereAsked) {
    CameraView v;
    camera_look_at({0, 0, 0}, {0, 0, -10}, v.rotation); // along -z, as a bike at rest
    EXPECT_NEAR(column(v.rotation, 0).x, 1, 1e-12);     // x to the right
    EXPECT_NEAR(column(v.rotation, 1).y, 1, 1e-12);
    camera_look_at({0, 0, 0}, {3, 4, 0}, v.rotation);
    Vec3 f = looking(v);
    EXPECT_NEAR(f.x, 0.6, 1e-12);
    EXPECT_NEAR(f.y, 0.8, 1e-12);
    Vec3 c = cross(column(v.rotation, 0), column(v.rotation, 1));
    EXPECT_NEAR(length(c - column(v.rotation, 2)), 0, 1e-12);
}

TEST(Cameras, TheFirstPersonEyeLiesOnTheHeadLine) {
    const double identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    struct Case {
        double height, angle;
        Vec3 eye;
        double look_y; // of the unit view direction
    } cases[] = {
        {0, 0, {0, 0.5, -0.4}, 0},
        {1, 0, {0, 1.0583829879760742, -1.1933695077896118}, 0},
        {0.5, 30, {0, 0.7791914939880371, -0.7966847538948059}, -0.5},
        {2, 0, {0, 1.0583829879760742, -1.1933695077896118}, 0}, // clamped
    };
    for (const Case &c : cases) {
        CameraView v = camera_first_person({10, 20, 30}, identity, c.height, c.angle, 95);
        EXPECT_NEAR(v.position.x, 10 + c.eye.x, 1e-9);
        EXPECT_NEAR(v.position.y, 20 + c.eye.y, 1e-9);
        EXPECT_NEAR(v.position.z, 30 + c.eye.z, 1e-9);
        EXPECT_NEAR(looking(v).y, c.look_y, 1e-9) << c.angle;
        EXPECT_EQ(v.fov, 95);
    }
}

TEST(Cameras, TheChaseDirectionTurnsFromTheBikeToItsTravel) {
    const Vec3 forward{0, 0, -1}; // the bike faces -z
    struct Case {
        Vec3 velocity;
        bool rigid;
        Vec3 expected;
    } cases[] = {
        {{0, 0, 0}, false, {0, 0, -1}},     // standing: the bike's axis
        {{20, 0, 0}, false, {0.7071067812, 0, -0.7071067812}}, // halfway between the two
        {{40, 5, 0}, false, {1, 0, 0}},      // fast: the travel, horizontal
        {{40, 0, 0}, true, {0, 0, -1}},      // rigid: the axis
    };
    for (const Case &c : cases) {
        Vec3 d = chase_direction(forward, c.velocity, c.rigid);
        EXPECT_NEAR(length(d - c.expected), 0, 1e-6) << c.velocity.x << " " << c.rigid;
    }
    // Behind the bike by the distance, above by the height, clear of a cliff behind it.
    CameraView v = camera_chase({0, 12, 0}, forward, {}, false, 10, 5, 90, flat_ground);
    EXPECT_NEAR(v.position.z, 10, 1e-9);
    EXPECT_NEAR(v.position.y, 17, 1e-9);
    CameraView c = camera_chase({105, 1, 0}, forward, {}, false, 10, 5, 90, cliff);
    EXPECT_GE(c.position.y, cliff(c.position.x, c.position.z) + 1);
}

TEST(Cameras, TheFreeCameraFliesAndKeepsClearOfTheGround) {
    FreeCamera c;
    c.position = {0, 30, 0};
    for (int k = 0; k < 128; ++k) free_camera_step(c, 1, 0, 0, 0, 1.0 / 128, flat_ground);
    EXPECT_NEAR(c.speed, 20, 1e-6); // +80 - 60 per second
    EXPECT_GT(c.position.z, 9);
    EXPECT_NEAR(c.position.x, 0, 1e-9);
    // Leaning forward pitches it down; it stops 2 above the ground.
    for (int k = 0; k < 3 * 128; ++k) free_camera_step(c, 1, 0, 0, -1, 1.0 / 128, flat_ground);
    EXPECT_NEAR(c.position.y, 12, 1e-9);
    EXPECT_NEAR(c.pitch, -85 * kPi / 180, 1e-9);
    // Let go: the speed decays to rest, never past it.
    for (int k = 0; k < 10 * 128; ++k) free_camera_step(c, 0, 0, 0, 0, 1.0 / 128, flat_ground);
    EXPECT_EQ(c.speed, 0);
}

TEST(Cameras, TrackSideAimFollowsWithinItsLimits) {
    const Vec3 cam{0, 10, 0};
    TracksideAim aim;
    // A snap aims at once, with the auto field of view.
    trackside_update(aim, cam, {0, 10, 100}, {}, 0.02, true, 10, 60);
    EXPECT_NEAR(aim.yaw, 0, 1e-12);
    EXPECT_NEAR(aim.fov, 2 * std::atan(0.1) * 180 / kPi, 1e-9);
    // A target far to the side: the error counts as pi/2 and the rate grows by pi dt.
    trackside_update(aim, cam, {-100, 10, -1}, {}, 0.1, false, 0, 60);
    EXPECT_NEAR(aim.yaw_rate, -kPi * 0.1, 1e-9);
    EXPECT_EQ(aim.fov, 60); // no auto field of view: the fixed one
    // A rider crossing at 40 ft/s 50 ft away: the aim settles on it with a small lag.
    TracksideAim follow;
    Vec3 rider{-100, 10, 50};
    const Vec3 v{40, 0, 0};
    trackside_update(follow, cam, rider, v, 0.02, true, 0, 60);
    for (int k = 0; k < 250; ++k) {
        rider += v * 0.02;
        trackside_update(follow, cam, rider, v, 0.02, false, 0, 60);
    }
    double want = std::atan2(rider.x, rider.z);
    EXPECT_NEAR(follow.yaw, want, 0.1);
    EXPECT_LE(std::fabs(follow.yaw_rate), kTracksideMaxRate + 1e-9);
    // The auto field of view moves by at most dt (2 |difference| + 1) degrees a frame.
    TracksideAim zoom;
    zoom.fov = 90;
    trackside_update(zoom, cam, {0, 10, 100}, {}, 0.1, false, 10, 60);
    double target = 2 * std::atan(0.1) * 180 / kPi;
    EXPECT_NEAR(zoom.fov, 90 - 0.1 * (2 * (90 - target) + 1), 1e-9);
}

TEST(Cameras, KeyframesInterpolateAndHoldAtTheEnds) {
    std::vector<CameraKeyframe> keys(2);
    keys[0].position = {0, 0, 0};
    keys[0].fov = 60;
    keys[0].tick = 100;
    keys[1].position = {10, 0, 0};
    keys[1].fov = 80;
    keys[1].tick = 200;
    // The same turn of 90 degrees about y, written with the opposite sign: the path takes
    // the short way.
    Quat turn = quat_axis_angle({0, 1, 0}, kPi / 2);
    keys[1].orientation = {-turn.w, -turn.x, -turn.y, -turn.z};
    CameraView v;
    EXPECT_FALSE(camera_keyframe({}, 0, v));
    struct Case {
        double tick, x, fov, yaw_degrees;
    } cases[] = {{0, 0, 60, 0}, {150, 5, 70, 45}, {200, 10, 80, 90}, {1000, 10, 80, 90}};
    for (const Case &c : cases) {
        ASSERT_TRUE(camera_keyframe(keys, c.tick, v));
        EXPECT_NEAR(v.position.x, c.x, 1e-9) << c.tick;
        EXPECT_NEAR(v.fov, c.fov, 1e-9) << c.tick;
        Vec3 right = column(v.rotation, 0);
        EXPECT_NEAR(std::atan2(-right.z, right.x) * 180 / kPi, c.yaw_degrees, 1e-6) << c.tick;
    }
}

} // namespace
