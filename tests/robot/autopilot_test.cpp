// The robots' riding law: its geometric pieces, the personalities, and the controller's
// signs on a bike riding flat generated ground.
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

#include "platform/log.h"
#include "platform/process.h"
#include "platform/random.h"
#include "robot/autopilot.h"
#include "robot/lines.h"
#include "sim/assists.h"
#include "sim/engine.h"
#include "sim/ride_fixture.h"
#include "track/gates.h"

namespace {

constexpr double kPi = std::numbers::pi;

std::vector<LinePoint> straight_path(Vec3 from, Vec3 dir, int count, double spacing, float speed) {
    std::vector<LinePoint> path;
    for (int k = 0; k < count; ++k) {
        Vec3 p = from + dir * (k * spacing);
        path.push_back({float(p.x), float(p.y), float(p.z), speed, 0});
    }
    return path;
}

// ---- Geometry of the law ----

TEST(AutopilotLaw, TurnRadiusTowardTheTarget) {
    struct Case {
        double x, d, r0;
        double lo, hi; // expected range of R
    };
    const Case cases[] = {
        {5, 40, 1e6, 0, 1e4},      // ahead to the right, riding upright: a right turn
        {-5, 40, 1e6, -1e4, 0},    // to the left: a left turn
        {3, -2, 50, 10, 10},       // behind: the tightest turn to its side
        {-3, 0, 50, -10, -10},     // beside: the same to the left
        {0, 30, 1e6, -1e12, 1e12}, // straight ahead: finite
        {0, 30, 0, -1e12, 1e12},   // standing (r0 = 0): finite
    };
    for (const Case &c : cases) {
        double R = turn_radius(c.x, c.d, c.r0);
        EXPECT_TRUE(std::isfinite(R)) << c.x << " " << c.d;
        EXPECT_GE(R, c.lo) << c.x << " " << c.d << " " << c.r0;
        EXPECT_LE(R, c.hi) << c.x << " " << c.d << " " << c.r0;
    }
    // A target on the current turning circle keeps the radius; one outside it is moved
    // further out, which asks for a tighter turn than the circle through it.
    double r0 = 100;
    double ang = 0.4;
    double x = r0 - r0 * std::cos(ang), d = r0 * std::sin(ang);
    EXPECT_NEAR(turn_radius(x, d, r0), r0, 1e-6);
    double plain = (5.0 * 5.0 + 40.0 * 40.0) / (2 * 5.0);
    EXPECT_LT(turn_radius(5, 40, 1e6), plain / 2);
    EXPECT_GT(std::fabs(turn_radius(0, 30, 1e6)), 1e5); // straight ahead: very large
}

TEST(AutopilotLaw, RollRateLimitDoublesWhileStraighteningUp) {
    EXPECT_DOUBLE_EQ(wanted_roll_rate(0.1, 0.0, 4, 1), 0.4);
    EXPECT_DOUBLE_EQ(wanted_roll_rate(1.0, 0.0, 4, 1), 1.0);   // into a lean: S
    EXPECT_DOUBLE_EQ(wanted_roll_rate(-1.0, 0.5, 4, 1), -2.0); // back up from a lean: 2S
    EXPECT_DOUBLE_EQ(wanted_roll_rate(1.0, -0.5, 4, 1), 2.0);
    EXPECT_DOUBLE_EQ(wanted_roll_rate(-1.0, -0.2, 4, 1), -1.0); // further into it: S
}

TEST(AutopilotLaw, PathPositionSpeedAndPointNeverLeaveThePath) {
    Vec3 fwd{0, 0, -1};
    std::vector<LinePoint> path = straight_path({0, 0, 0}, fwd, 6, 10, 20);
    for (std::size_t k = 0; k < path.size(); ++k) path[k].speed = float(10 * k);
    path[3].speed = -30; // airborne: the magnitude counts
    // The frame 25 ft along: points 0..2 behind, 3 ahead; s = 2 + 1 + 0.5.
    EXPECT_DOUBLE_EQ(path_position(path, {0, 0, -25}, fwd, 0, 10), 3.5);
    EXPECT_DOUBLE_EQ(path_speed(path, 3.5), 35);
    // Only points from `first` to `last` count: the search neither runs ahead along the
    // path nor back to points already passed.
    EXPECT_DOUBLE_EQ(path_position(path, {0, 0, -25}, fwd, 0, 1), 2.0);
    EXPECT_DOUBLE_EQ(path_position(path, {0, 0, 5}, fwd, 4, 10), 4.0);
    // No point behind, past the end, an empty path: clamped, never out of range.
    EXPECT_DOUBLE_EQ(path_position(path, {0, 0, 5}, fwd, 0, 10), 0);
    EXPECT_DOUBLE_EQ(path_position(path, {0, 0, -100}, fwd, 0, 10), 6);
    EXPECT_DOUBLE_EQ(path_speed(path, 40), 50);
    EXPECT_DOUBLE_EQ(path_speed(path, -3), 0);
    Vec3 end = path_point(path, 99, {});
    EXPECT_DOUBLE_EQ(end.z, -50);
    std::vector<LinePoint> none;
    EXPECT_EQ(path_position(none, {}, fwd, 0, 5), 0);
    EXPECT_EQ(path_speed(none, 2.5), 0);
    EXPECT_EQ(path_speed(path, NAN), 0);
    Vec3 p = path_point(none, 3, {1, 2, 3});
    EXPECT_EQ(p.x, 1);
}

// ---- Personalities ----

std::string slurp(const std::string &path) {
    std::ifstream f(path);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

TEST(AutopilotPersonality, LookupModesAndReaction) {
    std::string log = "/tmp/vq_autopilot_log_" + std::to_string(getpid());
    setenv("ZELK_LOGFILE", log.c_str(), 1);
    log_reset_for_tests();
    struct Case {
        const char *name;
        int index;
        bool logged;
    };
    const Case cases[] = {{"zorv", 1, false},   {"brell", 2, false}, {"tamsk", 3, false},
                          {"tester", 4, false}, {"empty", 1, true},  {"nobody", 1, true}};
    for (const Case &c : cases) EXPECT_EQ(autopilot_apply(7, c.name), c.index) << c.name;
    log_printf(nullptr);
    std::string text = slurp(log);
    EXPECT_NE(text.find("auto pilot personality 'empty' not found\n"), std::string::npos);
    EXPECT_NE(text.find("auto pilot personality 'nobody' not found\n"), std::string::npos);
    EXPECT_EQ(text.find("'zorv' not found"), std::string::npos);
    unsetenv("ZELK_LOGFILE");
    log_reset_for_tests();
    std::remove(log.c_str());

    process_flags().practice = true;
    EXPECT_EQ(autopilot_apply(7, "brell"), 4);
    process_flags().practice = false;

    // The mode: near, or far while leading by more than the lead margin.
    autopilot_apply(7, "brell");
    EXPECT_EQ(autopilot_mode(7, 9.5), 2);
    EXPECT_EQ(autopilot_mode(7, 10.5), 1);
    autopilot_apply(7, "tamsk");
    EXPECT_EQ(autopilot_mode(7, 10.5), 0);
    EXPECT_EQ(autopilot_mode(7, 0), 1);

    // The reaction comes from the seeded generator: a session repeats it.
    random_seed(1234);
    autopilot_create(7, nullptr, "zorv");
    autopilot_create(8, nullptr, "tamsk");
    int zorv = autopilot_reaction(7), tamsk = autopilot_reaction(8);
    EXPECT_GE(zorv, 26); // 0.2 .. 0.4 s
    EXPECT_LE(zorv, 51);
    EXPECT_GE(tamsk, 0); // 0 .. 0.1 s
    EXPECT_LE(tamsk, 13);
    random_seed(1234);
    autopilot_create(7, nullptr, "zorv");
    EXPECT_EQ(autopilot_reaction(7), zorv);
    // Kept through the reset of the line choices while a robot; forgotten otherwise.
    autopilot_keep(7, true);
    EXPECT_EQ(robot_state(7).personality, 1);
    autopilot_keep(8, false);
    EXPECT_EQ(robot_state(8).personality, 0);
    EXPECT_EQ(autopilot_reaction(8), 0);
}

// ---- The controller on flat ground ----

// The other rider of the avoidance tests, in slot 0 (null: none).
const Bike *g_other = nullptr;

class AutopilotRide : public RideTest {
protected:
    static constexpr int kSlot = 3;
    // Whether the robot sees the other rider; the riders it is handed.
    bool sees_others_ = false;
    const Bike *const *riders() {
        if (!sees_others_) return nullptr;
        for (int m = 0; m < kSlotCount; ++m) seen_[m] = m == 0 ? g_other : nullptr;
        return seen_;
    }
    const Bike *seen_[kSlotCount] = {};
    void SetUp() override {
        RideTest::SetUp();
        robots_reset();
        sees_others_ = false;
        // The gate dropped long ago and the robot is away.
        sim_clock().race_start = -100000;
        sim_clock().race_clock = 0;
    }
    void TearDown() override {
        robot_state(kSlot) = RobotState{};
        gates() = GateData{};
        RideTest::TearDown();
    }
    Bike *robot(double speed, std::vector<LinePoint> path) {
        Bike *b = bike_at_rest(128, 220, 256);
        autopilot_create(kSlot, b, "zorv");
        RobotState &r = robot_state(kSlot);
        r.path = std::move(path);
        r.path_index = 0;
        r.progress_time = 0;
        if (speed > 0) {
            roll_at(b, speed);
            ride(b, 2);
        }
        return b;
    }
    // Settles bike b, placed without settling, on the ground beside the robot's bike:
    // each bike stepped alone would let the other fall through the ground meanwhile.
    void settle_beside(Bike *robot_bike, Bike *b) {
        for (int i = 0; i < 256; ++i) {
            bike_collide_world(robot_bike);
            ride_step(b);
            bike_step(robot_bike);
        }
    }
    // One step with the autopilot in front of the bike's own.
    void drive(Bike *b, int steps) {
        for (int i = 0; i < steps; ++i) {
            autopilot_step(kSlot, b, riders(), 0);
            check_inputs(b);
            ride_step(b);
            sim_clock().race_clock++;
        }
    }
    static void check_inputs(const Bike *b) {
        const RiderInput &in = b->input;
        for (float v : {in.throttle, in.clutch, in.front_brake, in.rear_brake, in.steer, in.sit_dab,
                        in.back_up, in.lean})
            ASSERT_TRUE(std::isfinite(v));
        ASSERT_TRUE(finite(body_position(b->body[kBodyFrame])));
    }
};

// An arc of radius 90 ft from the bike's position, turning to the right (+x) or left.
std::vector<LinePoint> arc(double side, float speed) {
    std::vector<LinePoint> path;
    double radius = 90;
    for (int k = 0; k < 16; ++k) {
        double a = k * 8.0 / radius;
        double x = 128 + side * radius * (1 - std::cos(a)), z = 220 - radius * std::sin(a);
        path.push_back({float(x), 10.5f, float(z), speed, 0});
    }
    return path;
}

TEST_F(AutopilotRide, TargetToOneSideGivesLeanAndSteerToThatSide) {
    for (double side : {1.0, -1.0}) {
        Bike *b = robot(32, arc(side, 32));
        double lean = 0, steer = 0, heading_x = 0;
        for (int i = 0; i < 160; ++i) {
            drive(b, 1);
            if (i >= 96) {
                lean += roll_angle(b->body[kBodyFrame]) / 64;
                steer += dJointGetHingeAngle(b->joint[kJointSteering]) / 64;
            }
        }
        heading_x = body_linear_vel(b->body[kBodyFrame]).x;
        // Right (+x): roll negative, front wheel turned toward +x (negative angle).
        EXPECT_LT(lean * side, -0.1) << "side " << side;
        EXPECT_LT(steer * side, 0) << "side " << side;
        EXPECT_GT(heading_x * side, 5) << "side " << side;
        EXPECT_EQ(b->crash_timer, 0);
        bike_destroy(b);
        bikes_.clear();
    }
}

TEST_F(AutopilotRide, AboveTheTargetSpeedItBrakesBelowItOpensTheThrottle) {
    Vec3 fwd{0, 0, -1};
    Bike *b = robot(50, straight_path({128, 10.5, 220}, fwd, 20, 12, 20));
    drive(b, 1);
    EXPECT_EQ(b->input.throttle, 0);
    EXPECT_GT(b->input.front_brake, 0.5);
    EXPECT_GT(b->input.rear_brake, 0.5);
    drive(b, 127);
    EXPECT_LT(bike_frame_speed(b), 30);

    Bike *c = robot(10, straight_path({128, 10.5, 220}, fwd, 20, 12, 40));
    drive(c, 1);
    EXPECT_GT(c->input.throttle, 0.9);
    EXPECT_EQ(c->input.front_brake, 0);
    EXPECT_EQ(c->input.rear_brake, 0);
}

TEST_F(AutopilotRide, InTheAirTheThrottleAndRearBrakePitchTheBike) {
    struct Case {
        double pitch, rate; // nose up, rad and rad/s
        float throttle, clutch, rear_brake;
    };
    const Case cases[] = {
        {-0.3, -1.0, 1, 0.5f, 0},   // nose low and falling: throttle lifts it
        {-0.3, -1.0, 1, 0.5f, 0},   // (again, from a rested throttle)
        {0.5, 0.0, 0, 0, 1},        // nose high: the stopped rear wheel tips it down
        {0.05, 0.2, 0, 0.125f, 0},  // level and rising: nothing
    };
    Vec3 fwd{0, 0, -1};
    Bike *b = robot(0, straight_path({128, 40, 220}, fwd, 20, 12, 40));
    for (const Case &c : cases) {
        bike_state_reset(b);
        bike_rotate(b, {1, 0, 0}, c.pitch);
        bike_translate(b, 128, 40, 220);
        for (dBodyID body : b->body) {
            body_set_linear_vel(body, {0, 0, -40});
            body_set_angular_vel(body, {c.rate, 0, 0});
        }
        bike_collide_world(b);
        physics_contacts_clear();
        robot_state(kSlot).last_throttle = 0;
        autopilot_step(kSlot, b, riders(), 0);
        EXPECT_EQ(b->input.throttle, c.throttle) << c.pitch;
        EXPECT_EQ(b->input.clutch, c.clutch) << c.pitch;
        EXPECT_EQ(b->input.rear_brake, c.rear_brake) << c.pitch;
        EXPECT_EQ(b->input.front_brake, 0) << c.pitch;
    }
}

TEST_F(AutopilotRide, StandingOnDegeneratePathsStaysFinite) {
    Vec3 at{128, 10.5, 220};
    std::vector<std::vector<LinePoint>> paths = {
        {},
        {{128, 10.5f, 220, 0, 0}},
        std::vector<LinePoint>(3, LinePoint{128, 10.5f, 220, 0, 0}),
        straight_path(at, {0, 0, 1}, 8, 5, 30),   // all behind
        straight_path(at, {0, 0, -1}, 8, 0, -25), // one airborne spot
    };
    for (const std::vector<LinePoint> &path : paths) {
        Bike *b = robot(0, path);
        drive(b, 384);
        EXPECT_LT(bike_frame_speed(b), 60) << path.size();
        bike_destroy(b);
        bikes_.clear();
    }
}

TEST_F(AutopilotRide, WithoutALineItRidesSlowlyToTheNextCheckpoint) {
    GateData &d = gates();
    Checkpoint cp;
    cp.centre[0] = 60;
    cp.centre[1] = 10;
    cp.centre[2] = 80;
    cp.direction[2] = -1;
    cp.radius = 10;
    d.checkpoints = {cp};
    d.first_lap = {0};
    d.normal_lap = {0};
    d.first_lap_segments = d.normal_lap_segments = 1;
    Bike *b = robot(0, {});
    Vec3 start = body_position(b->body[kBodyFrame]);
    drive(b, 6 * 128);
    Vec3 p = body_position(b->body[kBodyFrame]);
    double before = std::hypot(start.x - 60, start.z - 80), after = std::hypot(p.x - 60, p.z - 80);
    EXPECT_LT(after, before - 70);
    EXPECT_GT(bike_frame_speed(b), 12);
    EXPECT_LT(bike_frame_speed(b), 26);
    EXPECT_EQ(b->crash_timer, 0);
}

TEST_F(AutopilotRide, RidesRoundARiderStoppedOnItsPathWithoutQueueing) {
    Vec3 fwd{0, 0, -1};
    Bike *b = robot(0, straight_path({128, 10.5, 220}, fwd, 30, 10, 30));
    Bike *stopped = bike_at_rest(128, 130, 0); // on the path, 90 ft ahead
    settle_beside(b, stopped);
    roll_at(b, 30);
    g_other = stopped;
    sees_others_ = true;
    Vec3 o = body_position(stopped->body[kBodyFrame]);
    double slowest = 1e9, closest = 1e9;
    int steps = 0, touches = 0;
    for (; steps < 8 * 128 && body_position(b->body[kBodyFrame]).z > o.z - 20; ++steps) {
        autopilot_step(kSlot, b, riders(), 0);
        check_inputs(b);
        bike_collide_world(b);
        bike_collide_world(stopped);
        touches += bike_collide_bikes(b, stopped, false);
        physics_step();
        bike_step(b);
        bike_step(stopped);
        sim_clock().race_clock++;
        Vec3 p = body_position(b->body[kBodyFrame]);
        slowest = std::min(slowest, bike_frame_speed(b));
        closest = std::min(closest, std::hypot(p.x - o.x, p.z - o.z));
    }
    g_other = nullptr;
    EXPECT_LT(steps, 8 * 128) << "never got past";
    EXPECT_GT(slowest, 10) << "stopped behind it";
    EXPECT_EQ(touches, 0) << "passed " << closest << " ft from it";
    EXPECT_EQ(b->crash_timer, 0);
}

// A robot without progress for seconds with a bike right in front of it (two bikes caught
// on each other) passes through that bike until they are apart, and rides on; a robot
// making progress never does.
TEST_F(AutopilotRide, StuckAgainstABikeItWorksFreeOfItAndRidesOn) {
    Vec3 fwd{0, 0, -1};
    Bike *b = robot(0, straight_path({128, 10.5, 220}, fwd, 30, 10, 30));
    Bike *other = bike_at_rest(128, 215, 0); // 5 ft ahead, on the path
    settle_beside(b, other);
    g_other = other;
    sees_others_ = true;
    drive(b, 1);
    EXPECT_FALSE(autopilot_passes_through(kSlot, 0)) << "making progress";
    robot_state(kSlot).progress_time = int(sim_clock().race_clock) - 4 * 128;
    double oz = body_position(other->body[kBodyFrame]).z;
    bool freed = false, apart_again = false;
    int steps = 0;
    for (; steps < 6 * 128 && body_position(b->body[kBodyFrame]).z > oz - 30; ++steps) {
        autopilot_step(kSlot, b, riders(), 0);
        check_inputs(b);
        bool through = autopilot_passes_through(kSlot, 0);
        EXPECT_EQ(through, autopilot_passes_through(0, kSlot));
        freed = freed || through;
        apart_again = freed && !through;
        bike_collide_world(b);
        bike_collide_world(other);
        if (!through) bike_collide_bikes(b, other, false);
        physics_step();
        bike_step(b);
        bike_step(other);
        sim_clock().race_clock++;
    }
    g_other = nullptr;
    EXPECT_TRUE(freed);
    EXPECT_LT(steps, 6 * 128) << "never got past";
    EXPECT_TRUE(apart_again) << "still passing through 30 ft on";
    EXPECT_EQ(b->crash_timer, 0);
}

// The next race's clock starts at 0 again: what a robot was doing late in the last race
// (backing up, keeping right, riding round a rider, working free of a bike) is forgotten
// with the line choices, not carried into the new start.
TEST_F(AutopilotRide, ANewSessionForgetsWhatTheLastRaceLeftTheRobotDoing) {
    Vec3 fwd{0, 0, -1};
    Bike *b = robot(20, straight_path({128, 10.5, 220}, fwd, 30, 10, 20));
    RobotState &r = robot_state(kSlot);
    r.backing_until = 40000;
    r.keep_right_until = 40384;
    r.pass_until = 40000;
    r.pass_dodge = 6;
    r.clear_of[0] = 5;
    robots_reset();
    EXPECT_FALSE(autopilot_passes_through(kSlot, 5));
    r.path = straight_path({128, 10.5, 220}, fwd, 30, 10, 20);
    double widest = 0;
    for (int i = 0; i < 256; ++i) {
        drive(b, 1);
        ASSERT_EQ(b->input.back_up, 0) << "step " << i;
        widest = std::max(widest, std::fabs(body_position(b->body[kBodyFrame]).x - 128));
    }
    EXPECT_LT(widest, 1.5) << "kept to a side";
}

// A bend the robot has to itself is ridden nearer the limit than one with a rider
// alongside: in traffic it keeps a margin of lean, and so of speed. The other rider is a
// bare frame carried along 15 ft to the robot's left, clear of its way.
TEST_F(AutopilotRide, RidesABendSlowerWithARiderAlongside) {
    auto mean_speed = [&](bool traffic) {
        Bike shadow{};
        shadow.body[kBodyFrame] = dBodyCreate(physics_world());
        dBodySetGravityMode(shadow.body[kBodyFrame], 0);
        g_other = traffic ? &shadow : nullptr;
        sees_others_ = true;
        // 56 ft straight on, then a right-hand bend of radius 120 ft, laid at 70 ft/s
        // (faster than either lean allows).
        std::vector<LinePoint> path = straight_path({128, 10.5, 220}, {0, 0, -1}, 8, 8, 70);
        for (int k = 1; k <= 30; ++k) {
            double a = k * 8.0 / 120;
            path.push_back({float(128 + 120 * (1 - std::cos(a))), 10.5f,
                            float(164 - 120 * std::sin(a)), 70, 0});
        }
        Bike *b = robot(40, path);
        double sum = 0;
        for (int i = 0; i < 384; ++i) {
            Vec3 p = body_position(b->body[kBodyFrame]), v = body_linear_vel(b->body[kBodyFrame]);
            Vec3 left = Vec3{v.z, 0, -v.x} * (15 / std::max(1.0, std::hypot(v.x, v.z)));
            body_set_position(shadow.body[kBodyFrame], p + left);
            body_set_linear_vel(shadow.body[kBodyFrame], v);
            drive(b, 1);
            if (i >= 192) sum += bike_frame_speed(b) / 192;
        }
        EXPECT_EQ(b->crash_timer, 0);
        g_other = nullptr;
        dBodyDestroy(shadow.body[kBodyFrame]);
        bike_destroy(b);
        bikes_.clear();
        return sum;
    };
    double alone = mean_speed(false), in_traffic = mean_speed(true);
    EXPECT_GT(alone, in_traffic + 1.5) << "alone " << alone << " ft/s, in traffic " << in_traffic;
}

// Standing still with its path beside or behind it (after a fall, or wedged in a pack), the
// robot turns round at walking pace on the spot it has instead of needing room to lean
// into a wide turn, and rides off along the path.
TEST_F(AutopilotRide, TurnsRoundAtWalkingPaceOntoAPathBesideOrBehindIt) {
    struct Case {
        const char *name;
        Vec3 dir;
    };
    for (const Case &c : {Case{"behind", {0, 0, 1}}, Case{"to the right", {1, 0, 0}},
                          Case{"to the left", {-1, 0, 0}}}) {
        Bike *b = bike_at_rest(128, 128, 256); // facing -z, past the first gate
        b->gates.next_gate = 1;
        autopilot_create(kSlot, b, "zorv");
        RobotState &r = robot_state(kSlot);
        r = RobotState{};
        r.personality = 1;
        r.path = straight_path({128, 10.5, 128}, c.dir, 12, 8, 20);
        r.path_index = 0;
        int steps = 0;
        double worst_lean = 0;
        for (; steps < 8 * 128 && r.path_index < 8; ++steps) {
            drive(b, 1);
            worst_lean = std::max(worst_lean, std::fabs(roll_angle(b->body[kBodyFrame])));
        }
        Vec3 v = body_linear_vel(b->body[kBodyFrame]);
        EXPECT_GE(r.path_index, 8) << c.name << ": never got going along the path";
        EXPECT_GT(dot(v, c.dir), 5) << c.name;
        EXPECT_LT(worst_lean, 1.0) << c.name << ": tipped over turning";
        EXPECT_EQ(b->crash_timer, 0) << c.name;
        bike_destroy(b);
        bikes_.clear();
        r = RobotState{};
    }
}

// Off its path at a standstill, the way back ahead to one side: the robot puts a foot down
// and turns the bars toward it. The lean law alone leaves them straight below walking pace,
// so a bike crawling up a bank off the track never turned back to it.
TEST_F(AutopilotRide, OffThePathAtWalkingPaceItTurnsTheBarsTowardTheWayBack) {
    for (double side : {1.0, -1.0}) {
        Bike *b = bike_at_rest(128, 128, 256); // facing -z
        b->gates.next_gate = 1;
        autopilot_create(kSlot, b, "zorv");
        RobotState &r = robot_state(kSlot);
        r = RobotState{};
        r.personality = 1;
        // The path runs the way the bike faces, 30 ft to its side (+x is to its right).
        r.path = straight_path({128 + 30 * side, 10.5, 128}, {0, 0, -1}, 12, 8, 20);
        r.path_index = 0;
        drive(b, 1);
        EXPECT_TRUE(r.rejoining) << "side " << side;
        EXPECT_GT(b->input.steer * side, 0.5) << "side " << side;
        EXPECT_EQ(b->input.sit_dab, 1) << "side " << side;
        bike_destroy(b);
        bikes_.clear();
        r = RobotState{};
    }
}

// Wide of its path at speed with a take-off on the path abreast of it: the robot rides back
// at the rejoining pace, leaning toward the path. Sped up for the jump with its lean held
// small, it went straight on across the path and far beyond it.
TEST_F(AutopilotRide, RidingBackOntoItsPathItDoesNotSpeedUpForATakeOffThere) {
    for (double side : {1.0, -1.0}) {
        // The path runs the way the bike rides, 30 ft to its side (+x is to its right), and
        // leaves the ground a few points along.
        std::vector<LinePoint> path =
            straight_path({128 + 30 * side, 10.5, 230}, {0, 0, -1}, 24, 10, 36);
        for (int k = 3; k < 8; ++k) path[std::size_t(k)].speed = -36;
        Bike *b = robot(34, path);
        b->gates.next_gate = 1;
        drive(b, 1);
        EXPECT_TRUE(robot_state(kSlot).rejoining) << "side " << side;
        EXPECT_EQ(b->input.throttle, 0) << "side " << side;
        drive(b, 191);
        double toward = (body_position(b->body[kBodyFrame]).x - 128) * side;
        EXPECT_GT(toward, 10) << "side " << side;
        EXPECT_LT(bike_frame_speed(b), 30) << "side " << side;
        EXPECT_EQ(b->crash_timer, 0) << "side " << side;
        bike_destroy(b);
        bikes_.clear();
        robot_state(kSlot) = RobotState{};
    }
}

// Gives tile 0 a surface's friction and rolling-resistance curves (the last key repeated).
void set_surface(TileType &tile, const FrictionPoint (&friction)[4],
                 const RollResistPoint (&roll)[3]) {
    for (int k = 0; k < kCurvePoints; ++k) {
        tile.friction[k] = k < 4 ? friction[k] : FrictionPoint{friction[3].coefficient, 0};
        tile.roll_resist[k] = k < 3 ? roll[k] : RollResistPoint{roll[2].a, roll[2].b, 0};
    }
}

// Flat at height 10 for z >= 120, a face rising toward -z at slope for length ft, flat on top.
void lay_bank(Terrain &t, double slope, double length) {
    for (int j = 0; j < t.side; ++j)
        for (int i = 0; i < t.side; ++i)
            t.heights[std::size_t(i + t.side * j)] =
                float(10 + std::clamp(120 - j * double(t.spacing), 0.0, length) * slope);
    t.max_height = float(10 + length * slope);
}

// Stopped below a grass bank 8 ft high with its path on the top (run wide over a berm),
// the robot pulls away up it feathering the throttle instead of spinning the rear tyre,
// which loses grip as it slides: from a few feet before a 23-degree bank, and from the foot
// of a 27-degree one, where letting the tyre slide at up to 5 ft/s stalled it halfway up.
TEST_F(AutopilotRide, ClimbsAGrassBankFromAStandstillWithoutSpinningTheRearTyre) {
    set_surface(terrain().tiles[0], {{0.85f, 1}, {0.72f, 5}, {0.56f, 15}, {0.50f, 40}},
                {{6, 16, 1}, {7, 19, 30}, {9, 24, 80}}); // grass
    const struct {
        double degrees, start_z;
    } cases[] = {{23, 132}, {27, 123}};
    const double height = 8;
    for (const auto &c : cases) {
        const double slope = std::tan(c.degrees * kPi / 180), length = height / slope;
        lay_bank(terrain(), slope, length);
        Bike *b = bike_at_rest(128, c.start_z, 256); // facing -z, up the bank
        b->gates.next_gate = 1;
        autopilot_create(kSlot, b, "zorv");
        RobotState &r = robot_state(kSlot);
        // The path runs on from 10 ft beyond the top.
        r.path = straight_path({128, float(10.5 + height), float(110 - length)}, {0, 0, -1}, 14,
                               8, 20);
        r.path_index = 0;
        const double top = 120 - length - 2;
        int steps = 0;
        for (; steps < 8 * 128 && body_position(b->body[kBodyFrame]).z > top; ++steps) drive(b, 1);
        EXPECT_LT(steps, 8 * 128) << c.degrees << " degrees: still on the bank at z "
                                  << body_position(b->body[kBodyFrame]).z;
        EXPECT_EQ(b->crash_timer, 0) << c.degrees << " degrees";
        bike_destroy(b);
        bikes_.clear();
        r = RobotState{};
    }
}

// Stopped at the foot of a steep sand bank with the way back up it and off to one side, the
// robot climbs it with a foot down, turning toward its path only as far as the bike stays
// upright: bars turned hard across the slope at walking pace tipped it over, again and again.
TEST_F(AutopilotRide, ClimbsASandBankTowardAPathOffToOneSideWithoutFallingOver) {
    set_surface(terrain().tiles[0], {{0.92f, 1}, {0.86f, 5}, {0.76f, 15}, {0.70f, 40}},
                {{16.1f, 41.4f, 1}, {18.4f, 48.3f, 30}, {23, 57.5f, 80}}); // sand
    // A face rising at 27 degrees for 10 ft.
    const double slope = std::tan(27 * kPi / 180), top = 10 + 10 * slope;
    lay_bank(terrain(), slope, 10);
    for (double side : {1.0, -1.0}) {
        Bike *b = bike_at_rest(128, 122.5, 256); // at the foot, facing up the face (-z)
        b->gates.next_gate = 1;
        autopilot_create(kSlot, b, "zorv");
        RobotState &r = robot_state(kSlot);
        r = RobotState{};
        r.personality = 1;
        // The path runs on along the top, 20 ft to the bike's side (+x is to its right).
        r.path = straight_path({128 + 20 * side, top + 0.5, 100}, {0, 0, -1}, 14, 8, 25);
        r.path_index = 0;
        int steps = 0, worst_step = 0;
        double worst_lean = 0;
        for (; steps < 8 * 128 && body_position(b->body[kBodyFrame]).z > 104; ++steps) {
            drive(b, 1);
            double lean = std::fabs(roll_angle(b->body[kBodyFrame]));
            if (lean > worst_lean) worst_lean = lean, worst_step = steps;
        }
        EXPECT_LT(steps, 6 * 128) << "side " << side << ": still below the top at z "
                                  << body_position(b->body[kBodyFrame]).z;
        EXPECT_LT(worst_lean, 0.9) << "side " << side << ": over at step " << worst_step;
        bike_destroy(b);
        bikes_.clear();
        r = RobotState{};
    }
}

// Whoops: a path laid at 30 ft/s, weaving a little, over a train of whoops 1.2 ft high
// and 16 ft apart. Ridden at the path's speed they buck the bike off its wheels and it
// lies down before the end; the robot rolls them slower instead and comes out upright.
TEST_F(AutopilotRide, RollsThroughWhoopsInsteadOfBeingBuckedDown) {
    Terrain &t = terrain();
    const double wavelength = 16, top = 180, bottom = 30;
    // The crests run a little askew across the path, as dug whoops do.
    auto ground = [&](double x, double z) {
        double u = top - z + 0.25 * (x - 128);
        if (u < 0 || u > top - bottom) return 10.0;
        return 10 + 0.6 * (1 - std::cos(2 * kPi * u / wavelength));
    };
    for (int j = 0; j < t.side; ++j)
        for (int i = 0; i < t.side; ++i)
            t.heights[std::size_t(i + t.side * j)] =
                float(ground(i * double(t.spacing), j * double(t.spacing)));
    t.max_height = 11.2f;
    std::vector<LinePoint> path = straight_path({128, 10.5, 220}, {0, 0, -1}, 30, 8, 30);
    for (LinePoint &p : path) p.x += float(4 * std::sin(double(p.z) / 25));
    Bike *b = robot(30, path);
    double worst_lean = 0;
    for (int steps = 0; steps < 12 * 128 && body_position(b->body[kBodyFrame]).z > 10; ++steps) {
        drive(b, 1);
        worst_lean = std::max(worst_lean, std::fabs(roll_angle(b->body[kBodyFrame])));
    }
    EXPECT_LT(body_position(b->body[kBodyFrame]).z, 10) << "did not get through";
    EXPECT_LT(worst_lean, 0.8) << "lay the bike down in the whoops";
    EXPECT_EQ(b->crash_timer, 0);
}

TEST_F(AutopilotRide, HoldsAtTheGateThenLaunches) {
    Vec3 fwd{0, 0, -1};
    Bike *b = robot(0, straight_path({128, 10.5, 220}, fwd, 30, 10, 40));
    int reaction = autopilot_reaction(kSlot);
    sim_clock().race_start = 800; // the gate drops at 800, the countdown from 160
    sim_clock().race_clock = 0;
    drive(b, 100); // long before the drop: held, not revving
    EXPECT_EQ(b->input.throttle, 0);
    EXPECT_EQ(b->input.clutch, 0);
    EXPECT_EQ(b->input.front_brake, 1);
    drive(b, 699 + reaction); // in the countdown and up to the release: revving
    EXPECT_EQ(b->input.throttle, 1);
    EXPECT_EQ(b->input.clutch, 0);
    EXPECT_GT(bike_rpm(b), 6000);
    EXPECT_LT(bike_frame_speed(b), 1);
    drive(b, 18); // the clutch half out
    EXPECT_NEAR(b->input.clutch, 0.5, 0.05);
    EXPECT_EQ(b->input.front_brake, 0);
    drive(b, 3 * 128);
    EXPECT_TRUE(b->setup.auto_shift);
    EXPECT_GT(bike_frame_speed(b), 25);
    EXPECT_EQ(b->crash_timer, 0);
}

} // namespace
