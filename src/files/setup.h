// The rider and bike setup: its keys as a setup file (the same lines as in the
// configuration file), the assist values derived from the Stability slider, and the setup
// converted into the values a bike receives (setup_values). The bike simulation, which
// lives above this layer, reads them and applies them to a bike (sim/setup.h).
#pragma once
#include <string>

#include "files/stream.h"

// Reads one setup key. Returns false when key is not a setup key. Values that do not
// parse or name no choice leave the setting unchanged. "bike" translates the older names
// ("crf250" -> "crf250(2008)", ...) and then rebuilds the bike skins, selecting the first
// one; "stability" then rewrites the fifteen assist values.
bool setup_read_line(const char *key, const char *value);
// The setup lines, in file order ("key=value\n" each).
std::string setup_text();
// Writes setup_text() to s. Returns false when the write failed.
bool setup_write(Stream *s);

// Sets the fifteen assist sliders from a Stability value (0..100, cut to a whole number):
// level = stability x 0.05 clamped to 0..5, interpolated between the rows of the table
// (each result rounded to single precision, like every slider value).
void assist_from_stability(double stability);

// The setup as a bike receives it, converted, in the order it is applied.
struct SetupValues {
    // stability
    float leveling, roll_damping, roll_limit_angle; // angle in radians
    float roll_limit_factor, steering_damping, steering_strength, max_steering_force;
    // flags (choice indexes; stop_wheelies 0 "No", 3 "Yes", 2 "Front Only")
    int arcade, front_antilock, rear_antilock, stop_wheelies, auto_shift, auto_dab, auto_align;
    // steering, clutch, brakes, dab
    float direct_steering, slow_damping_speed, slow_damping_factor;
    float landing_damping_falloff, landing_damping_factor;
    float full_lock_speed, restricted_lock_speed, restricted_lock_angle; // angle in radians
    float auto_clutch_rpm, front_brake_torque, rear_brake_torque;
    float max_dab_speed; // feet per second
    // sprocket adjustments (teeth)
    float front_sprocket, rear_sprocket;
    // fork: high-speed factors 2^(0.04 v - 2), low-speed 0.02 v - 1, the rest 0.01 v
    float fork_hs_compression, fork_ls_compression, fork_hs_rebound, fork_ls_rebound;
    float fork_spring, fork_preload, fork_oil;
    // shock, the same forms
    float shock_hs_compression, shock_ls_compression, shock_hs_rebound, shock_ls_rebound;
    float shock_spring, shock_preload;
    // rider
    float rider_vertical_spring, rider_forward_spring;
    float rider_vertical_damping, rider_forward_damping;
    float rider_mass_distribution;
};

// While the race server forbids arcade physics, "arcade" is handed over as "No".
void setup_set_arcade_locked(bool locked);
// The current setup converted for a bike.
SetupValues setup_values();
// Test support: lifts the arcade lock.
void setup_reset_for_tests();
