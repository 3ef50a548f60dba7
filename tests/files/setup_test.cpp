/*
 * Tests the bike setup block of the settings. setup_text writes the 57 setup keys in order, and
 * setup_read_line applies one key and value, returning whether the key belongs to the setup.
 * assist_from_stability spreads one stability number over the assist values. setup_values converts
 * the stored values into what a bike is handed. The fixture resets the settings and the setup
 * state before and after each test, so values and the arcade lock set in one test start from
 * defaults in the next. handed_over lists the converted values as named lines in the order a bike
 * receives them.
 */
#include "files/settings.h"
#include "files/setup.h"
#include "files/vfs.h"
#include "platform/messages.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

namespace {

class SetupTest : public ::testing::Test {
protected:
    void SetUp() override {
        settings_reset();
        setup_reset_for_tests();
    }
    void TearDown() override {
        settings_reset();
        setup_reset_for_tests();
        messages_set_run_time(0);
    }
};

TEST_F(SetupTest, SetupTextHoldsOnlyTheSetupKeysInOrder) {
    std::string text = setup_text();
    std::istringstream in(text);
    std::vector<std::string> keys;
    std::string line;
    while (std::getline(in, line)) keys.push_back(line.substr(0, line.find('=')));
    // These 57 keys are the same block the config file writes between time_trial_abort and
    // video_mode.
    ASSERT_EQ(keys.size(), 57u);
    EXPECT_EQ(keys[0], "bike");
    EXPECT_EQ(keys[5], "bike_texture");
    EXPECT_EQ(keys[7], "stability");
    EXPECT_EQ(keys[22], "restricted_lock");
    EXPECT_EQ(keys[23], "arcade");
    EXPECT_EQ(keys[33], "auto_clutch_rpms");
    EXPECT_EQ(keys.back(), "rider_mass_distribution");
    // Every written key is recognised, even with an empty value. A general key such as laps is
    // refused, and so is a key with a trailing blank.
    for (const std::string &k : keys) EXPECT_TRUE(setup_read_line(k.c_str(), "")) << k;
    EXPECT_FALSE(setup_read_line("laps", "3"));
    EXPECT_FALSE(setup_read_line("bike ", "cr125"));
}

TEST_F(SetupTest, SetupFileRoundTrip) {
    VfsSandbox box;
    SetupSettings &u = settings().setup;
    setup_read_line("stability", "47"); // assists such as roll_limit_factor 17.7
    setup_read_line("stop_wheelies", "Front Only");
    setup_read_line("max_dab_speed", "33");
    setup_read_line("fork_preload_adjustment", "71.5");
    setup_read_line("number", "42");
    // "@setups/fast" maps to xdg/Vantorq/setups/fast in the sandbox. Both the write and the close
    // must succeed before the file is read.
    Stream *s = vfs_open("@setups/fast", "wb");
    ASSERT_NE(s, nullptr);
    ASSERT_TRUE(setup_write(s));
    ASSERT_TRUE(vfs_close(s));
    std::string written = box.dir().read("xdg/Vantorq/setups/fast");
    EXPECT_EQ(written, setup_text());

    settings_reset();
    std::istringstream in(written);
    std::string line;
    // Each line is split at its first '=', as the config reader does. Reading the whole file back
    // must restore every value, so setup_text reproduces it exactly.
    while (std::getline(in, line)) {
        std::size_t eq = line.find('=');
        setup_read_line(line.substr(0, eq).c_str(), line.substr(eq + 1).c_str());
    }
    EXPECT_EQ(choice_text(u.stop_wheelies), "Front Only");
    EXPECT_EQ(u.max_dab_speed.value, 33);
    EXPECT_EQ(u.fork_preload_adjustment.value, 71.5);
    EXPECT_EQ(u.number.text, "42");
    EXPECT_EQ(setup_text(), written);
}

TEST_F(SetupTest, AssistLevels) {
    const SetupSettings &u = settings().setup;
    struct Case {
        double stability;
        double roll_damping, roll_limit_angle, roll_limit_factor, direct_steering;
        double slow_damping_factor, land_damping_falloff, restricted_lock;
    };
    // Stability is clamped to 0..100, so -10 gives the 0 row and 250 the 100 row. Fractions are
    // cut to whole numbers: 59.9 becomes 59, which is level 59 / 20 = 2.95.
    const Case cases[] = {
        {0, 40, 90, 0, 1, 1, 0, 45},
        {100, 80, 35, 32, 0, 2, 0.25, 5},
        {50, 65, 42.5, 21, 1, 1.75, 0.25, 7.5},
        {90, 77.5, 35, 32, 0.5, 2, 0.25, 5},
        {59.9, 69.5, 40.25, 30.9, 1, 1.975, 0.25, 5.25}, // cut to 59: level 2.95
        {-10, 40, 90, 0, 1, 1, 0, 45},
        {250, 80, 35, 32, 0, 2, 0.25, 5},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.stability);
        assist_from_stability(c.stability);
        EXPECT_NEAR(u.roll_damping.value, c.roll_damping, 1e-5);
        EXPECT_NEAR(u.roll_limit_angle.value, c.roll_limit_angle, 1e-5);
        EXPECT_NEAR(u.roll_limit_factor.value, c.roll_limit_factor, 1e-5);
        EXPECT_NEAR(u.direct_steering.value, c.direct_steering, 1e-5);
        EXPECT_NEAR(u.slow_damping_factor.value, c.slow_damping_factor, 1e-5);
        EXPECT_NEAR(u.land_damping_falloff.value, c.land_damping_falloff, 1e-5);
        EXPECT_NEAR(u.restricted_lock.value, c.restricted_lock, 1e-5);
        // leveling and max_steering_force do not depend on stability; they stay 20 and 400 on
        // every row.
        EXPECT_EQ(u.leveling.value, 20);
        EXPECT_EQ(u.max_steering_force.value, 400);
    }
}

// Angles are converted from degrees to radians, multiplying by pi/180. max_dab_speed is multiplied
// by 1.4666666666666666, so 20 gives about 29.33. Adjustment percentages map onto factors: fork
// compression 0 gives 0.25 and fork rebound 100 gives 4. rider_zdamping 25 becomes 0.25.
TEST_F(SetupTest, ConvertedValues) {
    setup_read_line("roll_limit_angle", "90");
    setup_read_line("restricted_lock", "45");
    setup_read_line("max_dab_speed", "20");
    setup_read_line("fork_compression_adjustment", "0");
    setup_read_line("fork_rebound_adjustment", "100");
    setup_read_line("shock_slow_compression_adjustment", "100");
    setup_read_line("rider_zdamping", "25");
    setup_read_line("front_sprocket_adjustment", "-2");
    SetupValues v = setup_values();
    EXPECT_EQ(v.roll_limit_angle, float(90 * 0.017453292519943295));
    EXPECT_EQ(v.restricted_lock_angle, float(45 * 0.017453292519943295));
    EXPECT_EQ(v.max_dab_speed, float(20 * 1.4666666666666666));
    EXPECT_EQ(v.fork_hs_compression, 0.25f);
    EXPECT_EQ(v.fork_hs_rebound, 4.0f);
    EXPECT_EQ(v.shock_hs_compression, 1.0f);
    EXPECT_EQ(v.shock_ls_compression, 1.0f);
    EXPECT_EQ(v.fork_ls_compression, 0.0f);
    EXPECT_EQ(v.rider_forward_damping, 0.25f);
    EXPECT_EQ(v.rider_mass_distribution, 0.33f);
    EXPECT_EQ(v.front_sprocket, -2.0f);

    const struct {
        const char *choice;
        int code;
    } wheelies[] = {{"No", 0}, {"Yes", 3}, {"Front Only", 2}};
    // Choice texts map onto codes by meaning, not list order: "No" is 0, "Yes" is 3 and "Front
    // Only" is 2.
    for (const auto &w : wheelies) {
        setup_read_line("stop_wheelies", w.choice);
        EXPECT_EQ(setup_values().stop_wheelies, w.code) << w.choice;
    }
    setup_read_line("arcade", "Yes");
    EXPECT_EQ(setup_values().arcade, 1);
    // The lock forces arcade to 0 even while the setting reads "Yes".
    setup_set_arcade_locked(true);
    EXPECT_EQ(setup_values().arcade, 0);
}

// The converted setup as "name value ..." lines, in the order a bike receives the values.
std::vector<std::string> handed_over(const SetupValues &v) {
    std::vector<std::string> out;
    auto note = [&out](const char *name, std::initializer_list<double> values) {
        std::string text = name;
        char buf[32];
        for (double x : values) {
            std::snprintf(buf, sizeof buf, " %g", x);
            text += buf;
        }
        out.push_back(text);
    };
    note("leveling", {v.leveling});
    note("roll_damping", {v.roll_damping});
    note("roll_limit_angle", {v.roll_limit_angle});
    note("roll_limit_factor", {v.roll_limit_factor});
    note("steering_damping", {v.steering_damping});
    note("steering_strength", {v.steering_strength});
    note("max_steering_force", {v.max_steering_force});
    note("arcade", {double(v.arcade)});
    note("front_antilock", {double(v.front_antilock)});
    note("rear_antilock", {double(v.rear_antilock)});
    note("stop_wheelies", {double(v.stop_wheelies)});
    note("auto_shift", {double(v.auto_shift)});
    note("auto_dab", {double(v.auto_dab)});
    note("auto_align", {double(v.auto_align)});
    note("direct_steering", {v.direct_steering});
    note("slow_damping_speed", {v.slow_damping_speed});
    note("slow_damping_factor", {v.slow_damping_factor});
    note("landing_damping_falloff", {v.landing_damping_falloff});
    note("landing_damping_factor", {v.landing_damping_factor});
    note("full_lock_speed", {v.full_lock_speed});
    note("restricted_lock_speed", {v.restricted_lock_speed});
    note("restricted_lock_angle", {v.restricted_lock_angle});
    note("auto_clutch_rpm", {v.auto_clutch_rpm});
    note("front_brake_torque", {v.front_brake_torque});
    note("rear_brake_torque", {v.rear_brake_torque});
    note("max_dab_speed", {v.max_dab_speed});
    note("sprockets", {v.front_sprocket, v.rear_sprocket});
    note("fork", {v.fork_hs_compression, v.fork_ls_compression, v.fork_hs_rebound,
                  v.fork_ls_rebound, v.fork_spring, v.fork_preload, v.fork_oil});
    note("shock", {v.shock_hs_compression, v.shock_ls_compression, v.shock_hs_rebound,
                   v.shock_ls_rebound, v.shock_spring, v.shock_preload});
    note("rider_springs", {v.rider_vertical_spring, v.rider_forward_spring});
    note("rider_dampings", {v.rider_vertical_damping, v.rider_forward_damping});
    note("rider_mass_distribution", {v.rider_mass_distribution});
    return out;
}

// Every value here is a default except rider_yspring 80, which turns up as the 0.8 in
// "rider_springs 0.8 0.5".
TEST_F(SetupTest, ValuesAsABikeReceivesThem) {
    setup_read_line("rider_yspring", "80");
    const std::vector<std::string> calls = handed_over(setup_values());
    const std::vector<std::string> expected = {
        "leveling 20",
        "roll_damping 60",
        "roll_limit_angle 0.785398",
        "roll_limit_factor 10",
        "steering_damping 45",
        "steering_strength 75",
        "max_steering_force 400",
        "arcade 1",
        "front_antilock 1",
        "rear_antilock 0",
        "stop_wheelies 0",
        "auto_shift 1",
        "auto_dab 1",
        "auto_align 1",
        "direct_steering 1",
        "slow_damping_speed 40",
        "slow_damping_factor 2",
        "landing_damping_falloff 0.25",
        "landing_damping_factor 2",
        "full_lock_speed 10",
        "restricted_lock_speed 50",
        "restricted_lock_angle 0.130900",
        "auto_clutch_rpm 5000",
        "front_brake_torque 250",
        "rear_brake_torque 250",
        "max_dab_speed 29.3333",
        "sprockets 0 0",
        "fork 1 0 1 0 0.5 0.5 0.5",
        "shock 1 0 1 0 0.5 0.5",
        "rider_springs 0.8 0.5",
        "rider_dampings 0.5 0.5",
        "rider_mass_distribution 0.33",
    };
    // Sizes are checked on their own, and the loop stops at the shorter list so neither is indexed
    // past its end.
    EXPECT_EQ(calls.size(), expected.size());
    for (std::size_t i = 0; i < expected.size() && i < calls.size(); i++) {
        // "%g" prints 6 significant digits; compare names exactly and numbers loosely.
        std::istringstream want(expected[i]), got(calls[i]);
        std::string wn, gn;
        want >> wn;
        got >> gn;
        EXPECT_EQ(gn, wn) << i;
        double a, b;
        // Every number expected must have a matching number in the output, within 1e-5. This
        // absorbs %g rounding such as 0.785398.
        while (want >> a) {
            ASSERT_TRUE(got >> b) << calls[i];
            EXPECT_NEAR(b, a, 1e-5) << calls[i];
        }
    }
}

} // namespace
