/*
 * Fills in and changes a bike's setup. Defaults come from the bike model, and setters clamp each
 * value to its range, keep the old value for a NaN and ignore a null bike. Suspension setters turn
 * factors or fractions into values scaled from the model's base values. setup_apply copies the
 * settings store onto a bike, but only one that stands still; the run time of its last refusal is
 * the only shared state. The text helpers turn a 0..100 setting into display units from the
 * model's ranges.
 */
#include "sim/setup.h"

#include <cmath>
#include <cstdio>
#include <numbers>

#include "files/setup.h"
#include "platform/messages.h"
#include "sim/bike.h"
#include "sim/catalogue.h"

namespace {

// v clamped to lo..hi; a NaN keeps old.
float clamp_keep(float v, float lo, float hi, float old) {
    if (std::isnan(v)) return old;
    // Infinities clamp to the nearer bound: clamp_keep(150, 0, 100, x) gives 100.
    return v < lo ? lo : v > hi ? hi : v;
}

float mix(float a, float b, float t) {
    // t = 0.5 gives the midpoint of a and b.
    return a + t * (b - a);
}

float fraction(double v) {
    // Reads v as a percentage: 75 gives 0.75, 150 gives 1, and NaN or negative values give 0.
    double t = 0.01 * v;
    if (std::isnan(t)) t = 0;
    return float(t < 0 ? 0 : t > 1 ? 1 : t);
}

float sprocket_ratio(const BikeModel &m, float front_adj, float rear_adj) {
    // Teeth are floored and held to at least 3, so the divisor is never zero. Example: rear 48 +
    // 1.5 floors to 49, front 13 + 0 stays 13, and the ratio is 3.77.
    float rear = std::floor(m.rear_sprocket + rear_adj);
    float front = std::floor(m.front_sprocket + front_adj);
    if (rear < 3) rear = 3;
    if (front < 3) front = 3;
    return rear / front;
}

std::string format(const char *fmt, double v) {
    char buf[64];
    // Text longer than 63 characters is cut by snprintf.
    std::snprintf(buf, sizeof buf, fmt, v);
    return buf;
}

// A setup reaches only a bike that stands: not above this speed (ft/s).
constexpr double kApplyMaxSpeed = 0.125;
// A second refusal within this many seconds of run time says why.
constexpr double kRefusalMessageWindow = 10.0;
struct ApplyState {
    // The first refusal can only show the message if it comes within 10 s of run time -20, so a
    // start at run time 0 is silent.
    double last_refusal = -20.0; // run time of the last refusal
};
ApplyState g_apply;

} // namespace

void bike_setup_reset(BikeSetup &s, const BikeModel &m) {
    // Value-initialises every field first, then sets the defaults. Model-derived values match the
    // setters' neutral inputs: high-speed damping equals the model base (factor 1), low-speed
    // damping is 0 (factor 0), springs and preloads sit at mid-range and fork oil at its minimum.
    s = BikeSetup{};
    s.leveling = 20;
    s.roll_damping = 60;
    s.roll_limit_factor = 10;
    s.roll_limit_angle = float(std::numbers::pi / 4);
    s.steering_damping = 45;
    s.steering_strength = 75;
    s.max_steering_force = 400;
    s.direct_steering = 1;
    s.slow_damping_speed = 0;
    s.slow_damping_factor = 1;
    s.landing_damping_falloff = 0.25f;
    s.landing_damping_factor = 2;
    s.full_lock_speed = 10;
    s.restricted_lock_speed = 50;
    s.restricted_lock_angle = 0.0872665f; // 5 degrees
    s.auto_clutch_rpm = 5000;
    s.front_brake_torque = 250;
    s.rear_brake_torque = 250;
    s.max_dab_speed = 30;
    s.front_sprocket_adjustment = 0;
    s.rear_sprocket_adjustment = 0;
    // The ratio from the model's teeth with no adjustment.
    s.sprocket_ratio = sprocket_ratio(m, 0, 0);
    s.fork_hs_compression = m.fork_hs_compression;
    s.fork_ls_compression = 0;
    s.fork_hs_rebound = m.fork_hs_rebound;
    s.fork_ls_rebound = 0;
    s.fork_spring = mix(m.fork_spring_min, m.fork_spring_max, 0.5f);
    s.fork_preload = mix(m.fork_preload_min, m.fork_preload_max, 0.5f);
    s.fork_oil = m.fork_oil_min;
    s.shock_hs_compression = m.shock_hs_compression;
    s.shock_ls_compression = 0;
    s.shock_hs_rebound = m.shock_hs_rebound;
    s.shock_ls_rebound = 0;
    s.shock_spring = mix(m.shock_spring_min, m.shock_spring_max, 0.5f);
    s.shock_preload = mix(m.shock_preload_min, m.shock_preload_max, 0.5f);
    s.rider_vertical_spring = 0.5f;
    s.rider_vertical_damping = 0.5f;
    s.rider_forward_spring = 0.5f;
    s.rider_forward_damping = 0.5f;
    s.rider_mass_distribution = 1.0f / 3.0f; // the bodies are built with a third
    s.stop_wheelies = 2;
    s.front_antilock = true;
    s.rear_antilock = false;
    s.auto_shift = false;
    s.auto_dab = false;
    s.auto_align = true;
    s.arcade = false;
    s.spare = true;
}

void bike_setup_reset(Bike *bike) {
    // A null bike is ignored.
    if (bike) bike_setup_reset(bike->setup, bike->model);
}

// Defines a setter that ignores a null bike, clamps to lo..hi, and keeps the field's current value
// for a NaN.
#define SIMPLE_SETTER(fn, field, lo, hi)                                                           \
    void fn(Bike *bike, float v) {                                                                 \
        if (bike) bike->setup.field = clamp_keep(v, lo, hi, bike->setup.field);                    \
    }

// Most ranges start at 0; the damping factors and lock speeds start at 1, and max_dab_speed at 7.
SIMPLE_SETTER(bike_set_leveling, leveling, 0, 100)
SIMPLE_SETTER(bike_set_roll_damping, roll_damping, 0, 100)
SIMPLE_SETTER(bike_set_roll_limit_factor, roll_limit_factor, 0, 64)
SIMPLE_SETTER(bike_set_roll_limit_angle, roll_limit_angle, 0, float(std::numbers::pi))
SIMPLE_SETTER(bike_set_steering_damping, steering_damping, 0, 100)
SIMPLE_SETTER(bike_set_steering_strength, steering_strength, 0, 100)
SIMPLE_SETTER(bike_set_max_steering_force, max_steering_force, 0, 1000)
SIMPLE_SETTER(bike_set_direct_steering, direct_steering, 0, 1)
SIMPLE_SETTER(bike_set_slow_damping_speed, slow_damping_speed, 0, 100)
SIMPLE_SETTER(bike_set_slow_damping_factor, slow_damping_factor, 1, 10)
SIMPLE_SETTER(bike_set_landing_damping_falloff, landing_damping_falloff, 0, 0.5f)
SIMPLE_SETTER(bike_set_landing_damping_factor, landing_damping_factor, 1, 3)
SIMPLE_SETTER(bike_set_full_lock_speed, full_lock_speed, 1, 100)
SIMPLE_SETTER(bike_set_restricted_lock_speed, restricted_lock_speed, 1, 100)
SIMPLE_SETTER(bike_set_restricted_lock_angle, restricted_lock_angle, 0, float(std::numbers::pi / 4))
SIMPLE_SETTER(bike_set_auto_clutch_rpm, auto_clutch_rpm, 0, 5000)
SIMPLE_SETTER(bike_set_front_brake_torque, front_brake_torque, 0, 500)
SIMPLE_SETTER(bike_set_rear_brake_torque, rear_brake_torque, 0, 500)
SIMPLE_SETTER(bike_set_max_dab_speed, max_dab_speed, 7, 100)

#undef SIMPLE_SETTER

void bike_set_sprockets(Bike *bike, float front_adjustment, float rear_adjustment) {
    if (!bike) return;
    BikeSetup &s = bike->setup;
    // Each adjustment is held to -2..2 teeth. The ratio is then recomputed from the stored
    // adjustments, so it stays consistent even when an argument was NaN and kept its old value.
    s.front_sprocket_adjustment = clamp_keep(front_adjustment, -2, 2, s.front_sprocket_adjustment);
    s.rear_sprocket_adjustment = clamp_keep(rear_adjustment, -2, 2, s.rear_sprocket_adjustment);
    s.sprocket_ratio =
        sprocket_ratio(bike->model, s.front_sprocket_adjustment, s.rear_sprocket_adjustment);
}

namespace {

// A high-speed factor (0.25..4) times base; keeps old for a NaN.
float high_speed(float factor, float base, float old) {
    // Example: factor 2 with base 30 gives 60, and a factor of 10 is held to 4, giving 120.
    if (std::isnan(factor)) return old;
    return clamp_keep(factor, 0.25f, 4, 1) * base;
}
// A low-speed factor (-1..1) times base.
float low_speed(float factor, float base, float old) {
    // Example: factor -0.5 with base 40 gives -20.
    if (std::isnan(factor)) return old;
    return clamp_keep(factor, -1, 1, 0) * base;
}
// A fraction 0..1 of the range lo..hi.
float in_range(float t, float lo, float hi, float old) {
    // Example: t = 0.25 of 100..200 gives 125.
    if (std::isnan(t)) return old;
    return mix(lo, hi, clamp_keep(t, 0, 1, 0));
}

} // namespace

void bike_set_fork(Bike *bike, float hs_compression, float ls_compression, float hs_rebound,
                   float ls_rebound, float spring, float preload, float oil) {
    // Each argument is handled on its own: a NaN leaves just that field as it was.
    if (!bike) return;
    BikeSetup &s = bike->setup;
    const BikeModel &m = bike->model;
    s.fork_hs_compression =
        high_speed(hs_compression, m.fork_hs_compression, s.fork_hs_compression);
    s.fork_ls_compression = low_speed(ls_compression, m.fork_ls_compression, s.fork_ls_compression);
    s.fork_hs_rebound = high_speed(hs_rebound, m.fork_hs_rebound, s.fork_hs_rebound);
    s.fork_ls_rebound = low_speed(ls_rebound, m.fork_ls_rebound, s.fork_ls_rebound);
    s.fork_spring = in_range(spring, m.fork_spring_min, m.fork_spring_max, s.fork_spring);
    s.fork_preload = in_range(preload, m.fork_preload_min, m.fork_preload_max, s.fork_preload);
    s.fork_oil = in_range(oil, m.fork_oil_min, m.fork_oil_max, s.fork_oil);
}

void bike_set_shock(Bike *bike, float hs_compression, float ls_compression, float hs_rebound,
                    float ls_rebound, float spring, float preload) {
    // Works like bike_set_fork, but the shock has no oil setting.
    if (!bike) return;
    BikeSetup &s = bike->setup;
    const BikeModel &m = bike->model;
    s.shock_hs_compression =
        high_speed(hs_compression, m.shock_hs_compression, s.shock_hs_compression);
    s.shock_ls_compression =
        low_speed(ls_compression, m.shock_ls_compression, s.shock_ls_compression);
    s.shock_hs_rebound = high_speed(hs_rebound, m.shock_hs_rebound, s.shock_hs_rebound);
    s.shock_ls_rebound = low_speed(ls_rebound, m.shock_ls_rebound, s.shock_ls_rebound);
    s.shock_spring = in_range(spring, m.shock_spring_min, m.shock_spring_max, s.shock_spring);
    s.shock_preload = in_range(preload, m.shock_preload_min, m.shock_preload_max, s.shock_preload);
}

void bike_set_rider_springs(Bike *bike, float vertical, float forward) {
    if (!bike) return;
    BikeSetup &s = bike->setup;
    // Both rider springs are held to 0..1; bike_set_rider_dampings below does the same for the
    // dampings.
    s.rider_vertical_spring = clamp_keep(vertical, 0, 1, s.rider_vertical_spring);
    s.rider_forward_spring = clamp_keep(forward, 0, 1, s.rider_forward_spring);
}

void bike_set_rider_dampings(Bike *bike, float vertical, float forward) {
    if (!bike) return;
    BikeSetup &s = bike->setup;
    s.rider_vertical_damping = clamp_keep(vertical, 0, 1, s.rider_vertical_damping);
    s.rider_forward_damping = clamp_keep(forward, 0, 1, s.rider_forward_damping);
}

void bike_set_rider_mass_distribution(Bike *bike, float d) {
    if (!bike) return;
    BikeSetup &s = bike->setup;
    // Held to 0.33..0.5 (the 1/3 default lies inside); the rider bodies' masses are then reapplied
    // from the new value.
    s.rider_mass_distribution = clamp_keep(d, 0.33f, 0.5f, s.rider_mass_distribution);
    bike_rider_masses_apply(bike);
}

void bike_set_stop_wheelies(Bike *bike, int v) {
    // Clamped before narrowing to a byte, so 300 becomes 3 instead of wrapping.
    if (bike) bike->setup.stop_wheelies = std::uint8_t(v < 0 ? 0 : v > 3 ? 3 : v);
}
void bike_set_front_antilock(Bike *bike, int on) {
    // Any nonzero value turns a flag on.
    if (bike) bike->setup.front_antilock = on != 0;
}
void bike_set_rear_antilock(Bike *bike, int on) {
    if (bike) bike->setup.rear_antilock = on != 0;
}
void bike_set_auto_shift(Bike *bike, int on) {
    if (bike) bike->setup.auto_shift = on != 0;
}
void bike_set_auto_dab(Bike *bike, int on) {
    if (bike) bike->setup.auto_dab = on != 0;
}
void bike_set_auto_align(Bike *bike, int on) {
    if (bike) bike->setup.auto_align = on != 0;
}
void bike_set_arcade(Bike *bike, int on) {
    if (bike) bike->setup.arcade = on != 0;
}

bool setup_apply(Bike *bike) {
    if (!bike) return false;
    // Refuses a bike moving faster than 0.125 ft/s. Each refusal records its run time, and one
    // coming less than 10 s after the last shows a message. Example: refusals at 3 s and 8 s show
    // the message at 8 s; a refusal at 25 s is silent.
    if (bike_frame_speed(bike) > kApplyMaxSpeed) {
        double now = messages_state().run_time;
        if (now - g_apply.last_refusal < kRefusalMessageWindow)
            show_message("Settings not applied.  Mechanic can't keep up error.");
        g_apply.last_refusal = now;
        return false;
    }
    // Every value passes through its setter, so out-of-range settings are clamped and NaN ones
    // leave the bike's current value.
    const SetupValues v = setup_values();
    bike_set_leveling(bike, v.leveling);
    bike_set_roll_damping(bike, v.roll_damping);
    bike_set_roll_limit_angle(bike, v.roll_limit_angle);
    bike_set_roll_limit_factor(bike, v.roll_limit_factor);
    bike_set_steering_damping(bike, v.steering_damping);
    bike_set_steering_strength(bike, v.steering_strength);
    bike_set_max_steering_force(bike, v.max_steering_force);

    bike_set_arcade(bike, v.arcade);
    bike_set_front_antilock(bike, v.front_antilock);
    bike_set_rear_antilock(bike, v.rear_antilock);
    bike_set_stop_wheelies(bike, v.stop_wheelies);
    bike_set_auto_shift(bike, v.auto_shift);
    bike_set_auto_dab(bike, v.auto_dab);
    bike_set_auto_align(bike, v.auto_align);

    bike_set_direct_steering(bike, v.direct_steering);
    bike_set_slow_damping_speed(bike, v.slow_damping_speed);
    bike_set_slow_damping_factor(bike, v.slow_damping_factor);
    bike_set_landing_damping_falloff(bike, v.landing_damping_falloff);
    bike_set_landing_damping_factor(bike, v.landing_damping_factor);
    bike_set_full_lock_speed(bike, v.full_lock_speed);
    bike_set_restricted_lock_speed(bike, v.restricted_lock_speed);
    bike_set_restricted_lock_angle(bike, v.restricted_lock_angle);
    bike_set_auto_clutch_rpm(bike, v.auto_clutch_rpm);
    bike_set_front_brake_torque(bike, v.front_brake_torque);
    bike_set_rear_brake_torque(bike, v.rear_brake_torque);
    bike_set_max_dab_speed(bike, v.max_dab_speed);

    bike_set_sprockets(bike, v.front_sprocket, v.rear_sprocket);
    bike_set_fork(bike, v.fork_hs_compression, v.fork_ls_compression, v.fork_hs_rebound,
                  v.fork_ls_rebound, v.fork_spring, v.fork_preload, v.fork_oil);
    bike_set_shock(bike, v.shock_hs_compression, v.shock_ls_compression, v.shock_hs_rebound,
                   v.shock_ls_rebound, v.shock_spring, v.shock_preload);
    bike_set_rider_springs(bike, v.rider_vertical_spring, v.rider_forward_spring);
    bike_set_rider_dampings(bike, v.rider_vertical_damping, v.rider_forward_damping);
    // The mass distribution setter also reapplies the rider body masses.
    bike_set_rider_mass_distribution(bike, v.rider_mass_distribution);
    return true;
}

void setup_apply_reset_for_tests() {
    // Back to the start-up refusal time, so the next refusal is silent.
    g_apply.last_refusal = -20.0;
    setup_reset_for_tests();
}

std::string setup_text_fork_spring(const BikeModel &m, double v) {
    // v is a percentage of the model's range; the result is printed in kg/mm with three decimals.
    return format("%.3f kg/mm",
                  mix(m.fork_spring_min, m.fork_spring_max, fraction(v)) * 0.00074408197);
}
std::string setup_text_fork_preload(const BikeModel &m, double v) {
    // 304.8 turns feet into millimetres. Example: a 0.01..0.03 ft range at v = 50 gives 0.02 ft,
    // printed as "6.10 mm".
    return format("%.2f mm", mix(m.fork_preload_min, m.fork_preload_max, fraction(v)) * 304.8);
}
std::string setup_text_fork_oil(const BikeModel &m, double v) {
    return format("%.2f mm", mix(m.fork_oil_min, m.fork_oil_max, fraction(v)) * 304.8);
}
std::string setup_text_shock_spring(const BikeModel &m, double v) {
    return format("%.2f kg/mm",
                  mix(m.shock_spring_min, m.shock_spring_max, fraction(v)) * 0.0014881639);
}
std::string setup_text_shock_preload(const BikeModel &m, double v) {
    return format("%.2f mm", mix(m.shock_preload_min, m.shock_preload_max, fraction(v)) * 304.8);
}
std::string setup_text_front_sprocket(const BikeModel &m, double adjustment) {
    // Prints the model's teeth plus the adjustment without flooring: 13 + 1.5 shows "14.50 teeth".
    return format("%.2f teeth", m.front_sprocket + adjustment);
}
std::string setup_text_rear_sprocket(const BikeModel &m, double adjustment) {
    return format("%.2f teeth", m.rear_sprocket + adjustment);
}
