/*
 * Reads and writes the rider and bike setup as "key=value" lines. A table built once maps each key
 * to its field in settings().setup and to its kind. setup_read_line looks a key up and parses the
 * value by that kind, and setup_text walks the same table in order to write every line back. Two
 * keys have side effects on reading: a new bike rebuilds its skin list, and a new stability
 * rewrites the fifteen assist sliders by interpolating between six levels. setup_values turns the
 * slider and choice values into the units the physics takes, with arcade forced off while the lock
 * flag is set.
 */
#include "files/setup.h"

#include "files/settings.h"

#include <cmath>
#include <cstring>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace {

// Picks how target is cast and which reader and formatter handle the value; it must match the
// field's real type.
enum class Kind { Choice, Number, Text };

// One setup key: its file name, its kind, and a pointer into the global settings record.
struct SetupKey {
    const char *key;
    Kind kind;
    void *target;
};

// The setup keys in file order.
const std::vector<SetupKey> &setup_keys() {
    // Built on the first call and never changed after, so the pointers into settings().setup and
    // the element addresses stay valid for the program's life. The order here is the order of the
    // written file.
    static const std::vector<SetupKey> keys = [] {
        SetupSettings &u = settings().setup;
        // Each helper accepts only the field type that fits its kind, so a key cannot be paired
        // with a mismatched target.
        auto c = [](const char *k, ChoiceSetting &s) { return SetupKey{k, Kind::Choice, &s}; };
        auto n = [](const char *k, NumberSetting &s) { return SetupKey{k, Kind::Number, &s}; };
        auto t = [](const char *k, TextSetting &s) { return SetupKey{k, Kind::Text, &s}; };
        return std::vector<SetupKey>{
            c("bike", u.bike),
            t("name", u.name),
            t("number", u.number),
            c("rider_texture", u.rider_texture),
            c("head_texture", u.head_texture),
            c("bike_texture", u.bike_texture),
            c("wheel_texture", u.wheel_texture),
            n("stability", u.stability),
            n("leveling", u.leveling),
            n("roll_damping", u.roll_damping),
            n("roll_limit_angle", u.roll_limit_angle),
            n("roll_limit_factor", u.roll_limit_factor),
            n("steering_damping", u.steering_damping),
            n("steering_strength", u.steering_strength),
            n("max_steering_force", u.max_steering_force),
            n("direct_steering", u.direct_steering),
            n("slow_damping_speed", u.slow_damping_speed),
            n("slow_damping_factor", u.slow_damping_factor),
            n("land_damping_falloff", u.land_damping_falloff),
            n("land_damping_factor", u.land_damping_factor),
            n("full_lock_speed", u.full_lock_speed),
            n("restricted_lock_speed", u.restricted_lock_speed),
            n("restricted_lock", u.restricted_lock),
            c("arcade", u.arcade),
            c("front_brake", u.front_brake),
            c("rear_brake", u.rear_brake),
            c("stop_wheelies", u.stop_wheelies),
            c("auto_shift", u.auto_shift),
            c("auto_dab", u.auto_dab),
            c("auto_align", u.auto_align),
            c("sticky_dab", u.sticky_dab),
            c("reverse_steering", u.reverse_steering),
            c("lean_indicator", u.lean_indicator),
            n("auto_clutch_rpms", u.auto_clutch_rpms),
            n("brake_torque", u.brake_torque),
            n("rear_brake_torque", u.rear_brake_torque),
            n("max_dab_speed", u.max_dab_speed),
            n("front_sprocket_adjustment", u.front_sprocket_adjustment),
            n("rear_sprocket_adjustment", u.rear_sprocket_adjustment),
            n("fork_compression_adjustment", u.fork_compression_adjustment),
            n("fork_slow_compression_adjustment", u.fork_slow_compression_adjustment),
            n("fork_rebound_adjustment", u.fork_rebound_adjustment),
            n("fork_slow_rebound_adjustment", u.fork_slow_rebound_adjustment),
            n("fork_spring_rate_adjustment", u.fork_spring_rate_adjustment),
            n("fork_preload_adjustment", u.fork_preload_adjustment),
            n("fork_oil_level_adjustment", u.fork_oil_level_adjustment),
            n("shock_compression_adjustment", u.shock_compression_adjustment),
            n("shock_slow_compression_adjustment", u.shock_slow_compression_adjustment),
            n("shock_rebound_adjustment", u.shock_rebound_adjustment),
            n("shock_slow_rebound_adjustment", u.shock_slow_rebound_adjustment),
            n("shock_spring_rate_adjustment", u.shock_spring_rate_adjustment),
            n("shock_preload_adjustment", u.shock_preload_adjustment),
            n("rider_yspring", u.rider_yspring),
            n("rider_ydamping", u.rider_ydamping),
            n("rider_zspring", u.rider_zspring),
            n("rider_zdamping", u.rider_zdamping),
            n("rider_mass_distribution", u.rider_mass_distribution),
        };
    }();
    return keys;
}

const SetupKey *find_setup_key(const char *key) {
    // Built on the first lookup from the static table. The views point at the string literals and
    // the values at the table's elements, both of which outlive the map. Matching is exact and
    // case-sensitive.
    static const std::unordered_map<std::string_view, const SetupKey *> index = [] {
        std::unordered_map<std::string_view, const SetupKey *> m;
        for (const SetupKey &k : setup_keys()) m.emplace(k.key, &k);
        return m;
    }();
    // The key is turned into a string_view by its terminating null, so it must be a
    // null-terminated string.
    auto it = index.find(key);
    return it == index.end() ? nullptr : it->second;
}

// Bike names of older versions and the models they stand for now.
const char *translate_bike_name(const char *name) {
    // Exact, case-sensitive matches only; for example "crf250" becomes "crf250(2008)", and any
    // name not listed is returned unchanged.
    static const struct {
        const char *old_name, *new_name;
    } kOld[] = {{"crf250", "crf250(2008)"},
                {"kx250f", "kx250f(2008)"},
                {"rmz250", "rmz250(2008)"},
                {"yz250f", "yz250f(2008)"}};
    for (const auto &o : kOld)
        if (std::strcmp(name, o.old_name) == 0) return o.new_name;
    return name;
}

// State that lives only in this file and is never written to a setup file; setup_set_arcade_locked
// and setup_reset_for_tests are its only writers.
struct ApplyState {
    bool arcade_locked = false;
};
ApplyState g_apply;

} // namespace

// Returns false only for a null argument or an unknown key. A known key returns true even when its
// value is rejected and the setting is left unchanged.
bool setup_read_line(const char *key, const char *value) {
    if (!key || !value) return false;
    const SetupKey *k = find_setup_key(key);
    if (!k) return false;
    SetupSettings &u = settings().setup;
    switch (k->kind) {
    case Kind::Choice: {
        ChoiceSetting &c = *static_cast<ChoiceSetting *>(k->target);
        // The bike key is recognised by the address of its field, not by comparing key text.
        if (&c == &u.bike) {
            // The skins belong to the model, so the bike's skin list starts over.
            if (choice_read(c, translate_bike_name(value))) settings_bike_changed();
        } else {
            choice_read(c, value);
        }
        break;
    }
    case Kind::Number: {
        NumberSetting &n = *static_cast<NumberSetting *>(k->target);
        // Only a value that parsed drives the assists. Stability precedes all fifteen assist keys
        // in file order, so assist lines read later override the derived values.
        if (number_read(n, value) && &n == &u.stability) assist_from_stability(n.value);
        break;
    }
    case Kind::Text:
        text_read(*static_cast<TextSetting *>(k->target), value);
        break;
    }
    return true;
}

// One line per table key, in table order. A choice whose list is still empty writes its held text,
// so an unresolved value survives a round trip.
std::string setup_text() {
    std::string out;
    for (const SetupKey &k : setup_keys()) {
        switch (k.kind) {
        case Kind::Choice:
            append_setting_line(out, k.key, choice_text(*static_cast<ChoiceSetting *>(k.target)));
            break;
        case Kind::Number:
            append_setting_line(out, k.key,
                                number_format(static_cast<NumberSetting *>(k.target)->value));
            break;
        case Kind::Text:
            append_setting_line(out, k.key, static_cast<TextSetting *>(k.target)->text);
            break;
        }
    }
    return out;
}

// True only when every byte was written; a null stream gives false without building the text.
bool setup_write(Stream *s) {
    if (!s) return false;
    std::string text = setup_text();
    return stream_write(s, text.data(), text.size()) == text.size();
}

// Maps stability onto six assist levels: the whole part times 0.05, clamped to 0..5, and blended
// linearly between neighbouring levels. For example, stability 50 gives level 2.5, so i = 2 and f
// = 0.5, and roll_damping becomes 60 + 0.5 × (70 − 60) = 65. Non-finite stability counts as 0.
void assist_from_stability(double stability) {
    SetupSettings &u = settings().setup;
    struct Row {
        NumberSetting *setting;
        double level[6];
    };
    const Row rows[] = {
        {&u.leveling, {20, 20, 20, 20, 20, 20}},
        {&u.roll_damping, {40, 50, 60, 70, 75, 80}},
        {&u.roll_limit_angle, {90, 45, 45, 40, 35, 35}},
        {&u.roll_limit_factor, {0, 5, 10, 32, 32, 32}},
        {&u.steering_damping, {45, 45, 45, 45, 45, 45}},
        {&u.steering_strength, {75, 75, 75, 75, 75, 75}},
        {&u.direct_steering, {1, 1, 1, 1, 1, 0}},
        {&u.max_steering_force, {400, 400, 400, 400, 400, 400}},
        {&u.slow_damping_speed, {40, 40, 40, 40, 40, 40}},
        {&u.slow_damping_factor, {1, 1, 1.5, 2, 2, 2}},
        {&u.land_damping_falloff, {0, 0.125, 0.25, 0.25, 0.25, 0.25}},
        {&u.land_damping_factor, {1, 1.5, 2, 2, 2, 2}},
        {&u.full_lock_speed, {10, 10, 10, 10, 10, 10}},
        {&u.restricted_lock_speed, {50, 50, 50, 50, 50, 50}},
        {&u.restricted_lock, {45, 15, 10, 5, 5, 5}},
    };
    double whole = std::isfinite(stability) ? std::trunc(stability) : 0.0;
    double level = whole * 5 * 0.01;
    // Negative stability gives a negative level, which becomes 0, the first level.
    if (!(level >= 0)) level = 0;
    if (level > 5) level = 5;
    int i = int(level);
    // Capping i at 4 keeps i + 1 inside the six entries; at level 5 this gives f = 1, so the
    // result is exactly the last level.
    if (i > 4) i = 4;
    double f = level - i;
    // Slider values are single-precision numbers (as read from the file and as the menu
    // rounds them), so the file written later reads back to the same values.
    for (const Row &r : rows)
        r.setting->value = float(r.level[i] + f * (r.level[i + 1] - r.level[i]));
}

// Copies each slider into its physics value. hs maps 0, 50 and 100 to 0.25, 1 and 4. ls maps
// 0..100 to −1..1, with 50 giving 0. pc turns a percentage into a fraction. The angles are
// converted from degrees to radians.
SetupValues setup_values() {
    const SetupSettings &u = settings().setup;
    const double kDegrees = 0.017453292519943295;
    auto hs = [](const NumberSetting &n) { return float(std::pow(2.0, 0.04 * n.value - 2)); };
    auto ls = [](const NumberSetting &n) { return float(0.02 * n.value - 1); };
    auto pc = [](const NumberSetting &n) { return float(0.01 * n.value); };
    auto f = [](const NumberSetting &n) { return float(n.value); };
    SetupValues v;
    v.leveling = f(u.leveling);
    v.roll_damping = f(u.roll_damping);
    v.roll_limit_angle = float(u.roll_limit_angle.value * kDegrees);
    v.roll_limit_factor = f(u.roll_limit_factor);
    v.steering_damping = f(u.steering_damping);
    v.steering_strength = f(u.steering_strength);
    v.max_steering_force = f(u.max_steering_force);

    // The lock affects only this result; the stored choice, and so the file, keeps the user's
    // selection.
    v.arcade = g_apply.arcade_locked ? 0 : u.arcade.index;
    v.front_antilock = u.front_brake.index;
    v.rear_antilock = u.rear_brake.index;
    // Translates the choice index to the value passed on; an index outside the three choices gives
    // 0.
    static const int kWheelies[3] = {0, 3, 2}; // "No", "Yes", "Front Only"
    int w = u.stop_wheelies.index;
    v.stop_wheelies = (w >= 0 && w < 3) ? kWheelies[w] : 0;
    v.auto_shift = u.auto_shift.index;
    v.auto_dab = u.auto_dab.index;
    v.auto_align = u.auto_align.index;

    v.direct_steering = f(u.direct_steering);
    v.slow_damping_speed = f(u.slow_damping_speed);
    v.slow_damping_factor = f(u.slow_damping_factor);
    v.landing_damping_falloff = f(u.land_damping_falloff);
    v.landing_damping_factor = f(u.land_damping_factor);
    v.full_lock_speed = f(u.full_lock_speed);
    v.restricted_lock_speed = f(u.restricted_lock_speed);
    v.restricted_lock_angle = float(u.restricted_lock.value * kDegrees);
    v.auto_clutch_rpm = f(u.auto_clutch_rpms);
    v.front_brake_torque = f(u.brake_torque);
    v.rear_brake_torque = f(u.rear_brake_torque);
    v.max_dab_speed = float(u.max_dab_speed.value * 1.4666666666666666);

    v.front_sprocket = f(u.front_sprocket_adjustment);
    v.rear_sprocket = f(u.rear_sprocket_adjustment);

    v.fork_hs_compression = hs(u.fork_compression_adjustment);
    v.fork_ls_compression = ls(u.fork_slow_compression_adjustment);
    v.fork_hs_rebound = hs(u.fork_rebound_adjustment);
    v.fork_ls_rebound = ls(u.fork_slow_rebound_adjustment);
    v.fork_spring = pc(u.fork_spring_rate_adjustment);
    v.fork_preload = pc(u.fork_preload_adjustment);
    v.fork_oil = pc(u.fork_oil_level_adjustment);

    v.shock_hs_compression = hs(u.shock_compression_adjustment);
    v.shock_ls_compression = ls(u.shock_slow_compression_adjustment);
    v.shock_hs_rebound = hs(u.shock_rebound_adjustment);
    v.shock_ls_rebound = ls(u.shock_slow_rebound_adjustment);
    v.shock_spring = pc(u.shock_spring_rate_adjustment);
    v.shock_preload = pc(u.shock_preload_adjustment);

    v.rider_vertical_spring = pc(u.rider_yspring);
    v.rider_forward_spring = pc(u.rider_zspring);
    v.rider_vertical_damping = pc(u.rider_ydamping);
    v.rider_forward_damping = pc(u.rider_zdamping);
    v.rider_mass_distribution = f(u.rider_mass_distribution);
    return v;
}

// Takes effect at the next setup_values call; no setting is changed.
void setup_set_arcade_locked(bool locked) {
    g_apply.arcade_locked = locked;
}

// Clears only the lock flag; the settings record is untouched.
void setup_reset_for_tests() {
    g_apply.arcade_locked = false;
}
