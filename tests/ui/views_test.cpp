// The views of a race on a fixture track: the digit keys choose trackside cameras, the
// timing gates switch them (the dab control toggles that), a chosen camera aims at the
// rider at once, and the rider's eyes, the chase and orbit cameras and the free camera
// stand where they should with the listener on them.
#include "race/race_fixture.h"
#include "race/scenery.h"
#include "race/history.h"
#include "sim/pose.h"
#include "sim/shapes.h"
#include "sim/state_record.h"
#include "ui/views.h"
#include "ui/world_view.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

const char *const kCourse = "startinggate:\n"
                            "[200 0 300] 0\n"
                            "checkpoints:\n"
                            "10 [204 0 200] [0 0 -1]\n"
                            "10 [300 0 100] [1 0 0]\n"
                            "10 [216 0 50] [0 0 1]\n"
                            "firstlap:\n0 1 2\nnormallap:\n0 1 2\n";
// Camera 0 sees checkpoint 0, camera 1 checkpoints 1 and 2.
const char *const kCameras = "fov 60\n"
                             "gate 0\n"
                             "addcamera 190 6 260\n"
                             "gate 1 2\n"
                             "autofovsize 8\n"
                             "addcamera 320 6 100\n";

Vec3 column(const double m[9], int c) {
    return {m[c], m[3 + c], m[6 + c]};
}
Vec3 looking(const CameraView &v) {
    return -column(v.rotation, 2);
}

class Views : public RaceTrackTest {
protected:
    Bike *bike = nullptr;

    void SetUp() override {
        RaceTrackTest::SetUp();
        view_reset();
        write_track(kCourse);
        sandbox.write_home("tracks/fixture/cameras", kCameras);
        sandbox.reset();
        int lineup[kSlotCount] = {};
        lineup[0] = kSlotHuman;
        ASSERT_TRUE(session_start(lineup, false, false, 0, 2, 0));
        bike = session_slot(0).bike;
        ASSERT_TRUE(bike);
        ASSERT_EQ(scenery().cameras.size(), 2u);
    }
    void TearDown() override {
        RaceTrackTest::TearDown();
        scenery_clear();
        shapes_free_all(); // the fixture track's start gates found no shape file
        view_reset();
    }
    Vec3 frame() const { return body_position(bike->body[kBodyFrame]); }
    // One camera-view step with only the dab control.
    static void step(double dab) { view_camera_step(0, 0, 0, 0, dab, false, 1.0 / 128); }
};

TEST_F(Views, DigitsChooseTracksideCamerasAndZeroTheFreeCamera) {
    const struct {
        int digit, selected;
    } cases[] = {{1, 0}, {2, 1}, {9, 1}, {0, -1}, {3, 1}};
    for (const auto &c : cases) {
        view_select_camera(c.digit);
        EXPECT_EQ(view_state().selected, c.selected) << c.digit;
    }
}

// With switching on, the camera of the rider's last passed gate takes over and aims at it
// at once; the dab control's rising edge turns switching off and on again.
TEST_F(Views, TheGatesSwitchCamerasUntilDabTurnsItOff) {
    view_select_camera(1);
    step(0);
    EXPECT_EQ(view_state().selected, 0); // no gate passed yet: the choice stands
    bike->gates.next_gate = 2;            // passed checkpoint 1
    step(0);
    EXPECT_EQ(view_state().selected, 1);
    CameraView v;
    ViewListener listener;
    view_camera_camera(v, listener);
    EXPECT_NEAR(v.position.x, 320, 1e-4);
    EXPECT_GT(dot(normalised(frame() - v.position), looking(v)), 0.9999);
    // The auto field of view of camera 1: 2 atan(8 / distance).
    EXPECT_NEAR(v.fov, 2 * std::atan(8 / length(frame() - v.position)) * 180 / M_PI, 1e-6);
    EXPECT_EQ(listener.position.x, v.position.x);

    step(1); // dab pressed: switching off
    EXPECT_FALSE(view_state().auto_switch);
    bike->gates.next_gate = 1; // back at checkpoint 0's camera's gate
    step(1);
    step(0);
    EXPECT_EQ(view_state().selected, 1);
    step(1); // pressed again: on, and camera 0 takes over
    EXPECT_TRUE(view_state().auto_switch);
    EXPECT_EQ(view_state().selected, 0);
    view_camera_camera(v, listener);
    EXPECT_EQ(v.fov, 60);
}

TEST_F(Views, RiderChaseAndOrbitCamerasStandByTheBike) {
    CameraView v;
    ViewListener listener;
    // The rider's eyes: at the head, looking the way the head looks.
    ASSERT_TRUE(view_rider_camera(v, listener));
    HeadPose head = rider_head_pose(bike);
    EXPECT_LT(length(v.position - head.position), 1.5);
    Vec3 head_back{head.rotation[6], head.rotation[7], head.rotation[8]};
    EXPECT_GT(dot(looking(v), -head_back), 0.99);
    EXPECT_EQ(v.fov, settings().fov.value);
    EXPECT_NEAR(length(listener.right - column(v.rotation, 0)), 0, 1e-12);

    // Riding: the chase camera behind the bike (which faces along the start heading).
    OrbitSettings o;
    o.riding = true;
    ASSERT_TRUE(view_orbit_camera(o, v, listener));
    Vec3 forward = -body_vector_to_world(bike->body[kBodyFrame], {0, 0, 1});
    Vec3 away = v.position - frame();
    EXPECT_NEAR(std::hypot(away.x, away.z), settings().third_person_distance.value, 1.0);
    EXPECT_LT(dot(Vec3{away.x, 0, away.z}, forward), 0);
    EXPECT_GT(v.position.y, frame().y + 2);
    // Not riding: circling at the orbit angle, distance and height, off to +x at pi/2.
    o.riding = false;
    o.angle = M_PI / 2;
    o.distance = 20;
    o.height = 3;
    ASSERT_TRUE(view_orbit_camera(o, v, listener));
    away = v.position - frame();
    EXPECT_NEAR(away.x, 20, 1.0);
    EXPECT_NEAR(away.z, 0, 1.0);
    EXPECT_LT(looking(v).x, -0.9);
}

// The free camera first stands behind and above the viewed rider looking at it, and flies
// towards it on the throttle, the listener moving with it.
TEST_F(Views, TheFreeCameraStartsByTheRiderAndFlies) {
    CameraView v;
    ViewListener listener;
    view_camera_camera(v, listener);
    Vec3 to_bike = frame() - v.position;
    EXPECT_GT(length(to_bike), 20);
    EXPECT_GT(v.position.y, frame().y + 5);
    EXPECT_GT(dot(normalised(to_bike), looking(v)), 0.999);
    double before = length(to_bike);
    for (int k = 0; k < 128; ++k) view_camera_step(1, 0, 0, 0, 0, false, 1.0 / 128);
    view_camera_camera(v, listener);
    EXPECT_LT(length(frame() - v.position), before - 8); // 20 ft/s after a second
    EXPECT_GT(dot(normalised(listener.velocity), looking(v)), 0.999);
    EXPECT_NEAR(length(listener.velocity), 20, 1e-6);
}

// How solid riders are drawn: a recorded rider without a state within a second is not
// drawn; riders are solid; the time-trial ghost fades out as the camera comes close
// (ghost fade distance 10: gone within 5 ft, solid from 10 ft).
TEST_F(Views, RidersFadeAsGhostsOnlyWhenTheRaceSaysSo) {
    ASSERT_TRUE(session_create_rider(1, human_identity(), kRiderRecorded));
    const Bike *ghost = session_slot(1).bike;
    const Vec3 at = body_position(ghost->body[kBodyFrame]);
    EXPECT_EQ(rider_fade(0, at), 1);
    EXPECT_EQ(rider_fade(1, at), 0); // no state yet
    EXPECT_EQ(rider_fade(2, at), 0); // nobody
    history_clear_all();
    ASSERT_TRUE(history_add(1, bike_state_encode(ghost), session().clock));
    EXPECT_EQ(rider_fade(1, at + Vec3{2, 0, 0}), 1);
    session().practice = true;
    const struct {
        double d, fade;
    } cases[] = {{2, 0}, {7.5, 0.5}, {20, 1}};
    for (const auto &c : cases)
        EXPECT_NEAR(rider_fade(1, at + Vec3{c.d, 0, 0}), c.fade, 1e-9) << c.d;
    session().clock += 200; // the state is old now
    EXPECT_EQ(rider_fade(1, at + Vec3{20, 0, 0}), 0);
    history_clear_all();
}

} // namespace
