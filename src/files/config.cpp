/*
 * Maps each configuration key to a field of the global settings record through one table built
 * once, and uses that table both to apply lines read from "@config" and to write every setting
 * back. Reading runs config_read, then config_read_stream, which cuts the bytes into lines, then
 * config_split_line and config_read_line, which offers each line to setup_read_line first and
 * otherwise converts the value by the key's kind. Writing walks the same table in order through
 * config_text, inserting the setup block where its marker stands, and config_write stores the
 * result. Control bindings are converted to and from text by binding_parse and binding_text.
 */
#include "files/config.h"

#include "files/setup.h"
#include "files/vfs.h"
#include "platform/workers.h"
#include "platform/log.h"
#include "platform/messages.h"
#include "platform/memory.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace {

constexpr int kMinWindowSide = 64;
constexpr int kMaxWindowSide = 16384;
constexpr int kMaxDisplayLevel = 100;
constexpr int kMaxDemoBackups = 9999;

// How a key's value is converted; the kind also fixes what type the ConfigKey target points to,
// which config_read_line and config_text cast to without checking.
enum class Kind {
    Integer,
    Track,
    Choice,
    Number,
    Text,
    SetupBlock, // where the setup keys are written
    History,    // a server history entry: values of 127 characters or more are ignored
    MapScale,   // real, clamped to 0.125..8 on every reading
    Binding,
    Ignored, // older key, read and dropped
    UseFbo,  // older key: sets the terrain rendering method
};

// One table row: the key as written in the file and the settings field it reads and writes. target
// is null for the SetupBlock, Ignored and UseFbo rows, whose cases never dereference it.
struct ConfigKey {
    std::string key;
    Kind kind;
    void *target;
    int low = INT_MIN, high = INT_MAX; // integers: the range a value is clamped into
};

// Every configuration key in writing order (the older keys, never written, at the end).
const std::vector<ConfigKey> &config_keys() {
    // Built once on first use from the fields of settings(). That record is allocated once and
    // never freed, so the target pointers stay valid for the whole run. The vector is never
    // changed afterwards, which find_config_key relies on because its index points into it.
    static const std::vector<ConfigKey> keys = [] {
        Settings &s = settings();
        std::vector<ConfigKey> k;
        auto add = [&k](std::string key, Kind kind, void *target, int low = INT_MIN,
                        int high = INT_MAX) {
            k.push_back({std::move(key), kind, target, low, high});
        };
        // Buffer for the numbered keys; the longest, "server_name_hist" plus two digits, fits with
        // room to spare.
        char key[32];
        // Integers are clamped to what the program can use, so that no value read (a
        // hand-edited or damaged file) turns into an absurd window or one that overflows.
        add("xres", Kind::Integer, &s.xres, kMinWindowSide, kMaxWindowSide);
        add("yres", Kind::Integer, &s.yres, kMinWindowSide, kMaxWindowSide);
        add("draw_fps", Kind::Integer, &s.draw_fps, 0, kMaxDisplayLevel);
        add("draw_time", Kind::Integer, &s.draw_time, 0, kMaxDisplayLevel);
        add("draw_ping", Kind::Integer, &s.draw_ping, 0, kMaxDisplayLevel);
        add("spy", Kind::Integer, &s.spy, 0, 1);
        add("track", Kind::Track, &s.track);
        add("record", Kind::Choice, &s.record);
        add("skill", Kind::Choice, &s.skill);
        add("minutes", Kind::Number, &s.minutes);
        add("laps", Kind::Number, &s.laps);
        // Gate keys are numbered from zero (slot00, slot01, ...), while set_defaults labels the
        // same gates from one (Gate 1, Gate 2, ...).
        for (int i = 0; i < kGateCount; i++) {
            std::snprintf(key, sizeof key, "slot%02d", i);
            add(key, Kind::Choice, &s.gates[i]);
        }
        add("ghost_fade_distance", Kind::Number, &s.ghost_fade_distance);
        add("time_trial_abort", Kind::Choice, &s.time_trial_abort);
        // Marker with an empty key and no target: config_text writes setup_text() at this point,
        // and find_config_key leaves it out of its index.
        add("", Kind::SetupBlock, nullptr);
        add("video_mode", Kind::Choice, &s.video_mode);
        add("server_name", Kind::Text, &s.server_name);
        for (int i = 0; i < kServerHistoryCount; i++) {
            std::snprintf(key, sizeof key, "server_name_hist%02d", i);
            add(key, Kind::History, &s.server_history[i]);
        }
        add("ground_detail", Kind::Number, &s.ground_detail);
        add("ground_texture_detail", Kind::Number, &s.ground_texture_detail);
        add("ground_texture_dim", Kind::Choice, &s.ground_texture_dim);
        add("ground_mipmaps", Kind::Choice, &s.ground_mipmaps);
        add("texture_compress", Kind::Choice, &s.texture_compress);
        add("render_texture", Kind::Choice, &s.render_texture);
        add("use_shader", Kind::Choice, &s.use_shader);
        add("roost_density", Kind::Number, &s.roost_density);
        add("lens_flare", Kind::Choice, &s.lens_flare);
        add("reflections", Kind::Choice, &s.reflections);
        add("hide_rider", Kind::Choice, &s.hide_rider);
        add("rigid_camera", Kind::Choice, &s.rigid_camera);
        add("model_detail", Kind::Number, &s.model_detail);
        add("model_texture_detail", Kind::Number, &s.model_texture_detail);
        add("fov", Kind::Number, &s.fov);
        add("first_person_height", Kind::Number, &s.first_person_height);
        add("first_person_angle", Kind::Number, &s.first_person_angle);
        add("third_person_height", Kind::Number, &s.third_person_height);
        add("third_person_distance", Kind::Number, &s.third_person_distance);
        add("volume", Kind::Number, &s.volume);
        add("comp_volume", Kind::Number, &s.comp_volume);
        add("playback_mode", Kind::Choice, &s.playback_mode);
        add("billboard_optimize_lookahead", Kind::Integer, &s.billboard_optimize_lookahead, 0,
            kMaxBillboardLookahead);
        add("message_lines", Kind::Integer, &s.message_lines, 0, kMessageRingSize);
        add("demo_backups", Kind::Integer, &s.demo_backups, 0, kMaxDemoBackups);
        add("threads", Kind::Integer, &s.threads, 0, kMaxWorkerThreads);
        add("map_scale", Kind::MapScale, &s.map_scale);
        static const char *const kBindingKeys[kControlCount] = {
            "throttle_key", "front_brake_key", "rear_brake_key",   "left_key",
            "right_key",    "clutch_key",      "upshift_key",      "downshift_key",
            "dab_key",      "back_up_key",     "lean_forward_key", "lean_backward_key",
            "pause_key",    "step_key",        "rewind_key",       "skip_key",
            "prev_key",     "next_key",        "console_key",      "screenshot_key",
        };
        // kBindingKeys follows the order of the controls array, so key i binds controls[i].
        for (int i = 0; i < kControlCount; i++) add(kBindingKeys[i], Kind::Binding, &s.controls[i]);
        // The older keys come last: they are in the index, so reading them is accepted, but
        // config_text writes neither.
        add("ground_texture_distance", Kind::Ignored, nullptr);
        add("use_fbo", Kind::UseFbo, nullptr);
        return k;
    }();
    return keys;
}

const ConfigKey *find_config_key(const char *key) {
    // The map's string_view keys point into the strings of config_keys(), which holds only because
    // that vector is static and never modified. If two rows shared a key, emplace would keep the
    // first.
    static const std::unordered_map<std::string_view, const ConfigKey *> index = [] {
        std::unordered_map<std::string_view, const ConfigKey *> m;
        for (const ConfigKey &k : config_keys())
            if (k.kind != Kind::SetupBlock) m.emplace(k.key, &k);
        return m;
    }();
    // An unknown key gives nullptr, which config_read_line treats as a line to ignore.
    auto it = index.find(key);
    return it == index.end() ? nullptr : it->second;
}

// Before a track list exists, the id is only held as text, to be matched when
// settings_set_track_list supplies the list. With a list, an id not found in it leaves the current
// track selected.
void read_track(const char *value) {
    Settings &s = settings();
    if (s.track_ids.empty()) {
        s.track.held_text = value;
        return;
    }
    for (std::size_t i = 0; i < s.track_ids.size(); i++) {
        if (s.track_ids[i] == value) {
            s.track.index = int(i);
            return;
        }
    }
}

// Reads a range such as "(-1.0,1.0)" from the start of value; false when the two numbers are not
// both read.
bool scan_axis_range(const char *value, float *low, float *high) {
    Stream *s = stream_open_memory(value, std::strlen(value), false);
    if (!s) return false;
    bool ok = stream_scan(s, "(%f,%f)", low, high) == 2;
    stream_free(s);
    // An infinite end would turn every axis reading into nonsense.
    return ok && std::isfinite(*low) && std::isfinite(*high);
}

} // namespace

// Every field is reset first, so a value that fits neither form leaves the control unbound. A
// "(k)x" value also starts with "(" and holds ")", but the range scan fails on it, so it falls
// through to the key path. Example: "(0.5,1)joy axis" gives low 0.5, high 1 and axis name "joy
// axis"; "(0.5,1)" alone sets only the range, so binding_text writes nothing for it.
void binding_parse(ControlBinding &b, const char *value) {
    while (*value && std::isspace(static_cast<unsigned char>(*value))) value++;
    b.key_name = nullptr;
    b.key_code = -1;
    b.axis_name = nullptr;
    b.axis_handle = -1;
    b.low = 0;
    b.high = 1;
    const char *close = value[0] == '(' ? std::strchr(value, ')') : nullptr;
    float low = 0, high = 1;
    if (close && scan_axis_range(value, &low, &high)) {
        b.low = low;
        b.high = high;
        if (close[1]) b.axis_name = intern_string(close + 1);
        return;
    }
    if (std::strncmp(value, "(k)", 3) == 0) value += 3;
    if (*value) b.key_name = intern_string(value);
}

std::string binding_text(const ControlBinding &b) {
    // A key name wins when both names are set. Ranges are written with %f, six decimals, so -1..1
    // becomes "(-1.000000,1.000000)" followed by the axis name.
    if (b.key_name) return std::string("(k)") + b.key_name;
    if (b.axis_name) {
        char range[128];
        std::snprintf(range, sizeof range, "(%f,%f)", b.low, b.high);
        return range + std::string(b.axis_name);
    }
    return std::string();
}

// Only the first "=" splits, so a value may itself hold "=": "a=b=c" gives key "a" and value
// "b=c". The key keeps any spaces, so "xres =800" looks up "xres " and is not found in the table.
bool config_split_line(const char *line, std::string &key, std::string &value) {
    const char *eq = std::strchr(line, '=');
    if (!eq) return false;
    key.assign(line, eq - line);
    value.assign(eq + 1);
    while (!value.empty() && (value.back() == '\r' || value.back() == '\n')) value.pop_back();
    return true;
}

void config_read_line(const char *key, const char *value) {
    // setup_read_line gets each line first, so a key it accepts never reaches the table.
    if (setup_read_line(key, value)) return;
    const ConfigKey *k = find_config_key(key);
    if (!k) return;
    Settings &s = settings();
    switch (k->kind) {
    case Kind::Integer: {
        int &v = *static_cast<int *>(k->target);
        // A value that does not parse leaves the integer as it was. One that parses is clamped, so
        // xres=10 becomes 64 and xres=99999 becomes 16384.
        if (integer_read(v, value)) v = std::clamp(v, k->low, k->high);
        break;
    }
    case Kind::Track:
        read_track(value);
        break;
    case Kind::Choice:
        choice_read(*static_cast<ChoiceSetting *>(k->target), value);
        break;
    case Kind::Number:
        number_read(*static_cast<NumberSetting *>(k->target), value);
        break;
    case Kind::Text:
        text_read(*static_cast<TextSetting *>(k->target), value);
        break;
    case Kind::History:
        // A value of kServerNameMax characters or more is dropped, and the entry keeps its old
        // text.
        if (std::strlen(value) < std::size_t(kServerNameMax))
            *static_cast<std::string *>(k->target) = value;
        break;
    case Kind::MapScale: {
        double &v = *static_cast<double *>(k->target);
        // A failed read leaves v as it was, and the clamp runs all the same; the negated test also
        // sends NaN to the minimum.
        real_read(v, value);
        if (!(v >= kMapScaleMin)) v = kMapScaleMin;
        if (v > kMapScaleMax) v = kMapScaleMax;
        break;
    }
    case Kind::Binding:
        binding_parse(*static_cast<ControlBinding *>(k->target), value);
        break;
    case Kind::UseFbo:
        // The older use_fbo key is turned into a terrain method: "Yes" selects Hardware/Direct and
        // any other value Hardware/Copy.
        choice_read(s.render_texture,
                    std::strcmp(value, "Yes") == 0 ? "Hardware/Direct" : "Hardware/Copy");
        break;
    case Kind::Ignored:
    case Kind::SetupBlock:
        break;
    }
}

namespace {

// One line as read (at most 1023 characters with its line feed), up to a NUL byte it
// holds: split at its first "=" and applied; a line without "=" is ignored.
void read_config_line(std::string &line) {
    // c_str() ends at the first NUL byte the line holds, so anything after it on that line is
    // never seen.
    std::string key, value;
    if (config_split_line(line.c_str(), key, value)) config_read_line(key.c_str(), value.c_str());
    // Cleared so that the caller's buffer starts the next line empty.
    line.clear();
}

} // namespace

bool config_read_stream(Stream *s, std::string *damage) {
    // A null stream counts as an empty file and succeeds.
    if (!s) return true;
    constexpr std::size_t kLineMax = 1023; // a longer line is split, the rest read as a line
    std::string line;
    int line_number = 1, nul_line = 0;
    char buffer[4096];
    std::size_t got;
    while ((got = stream_read(s, buffer, sizeof buffer)) > 0) {
        for (std::size_t i = 0; i < got; ++i) {
            char c = buffer[i];
            // Only the first line holding a NUL byte is recorded. line_number counts line feeds
            // only, so a long line cut at kLineMax keeps the number of the line it came from.
            if (c == '\0' && nul_line == 0) nul_line = line_number;
            line += c;
            if (c == '\n') ++line_number;
            // A line is applied at its line feed or once 1023 characters have gathered. The
            // remainder becomes a new line, which is applied only if it holds an "=" of its own.
            if (c == '\n' || line.size() >= kLineMax) read_config_line(line);
        }
    }
    // The last line need not end in a line feed.
    if (!line.empty()) read_config_line(line);
    if (nul_line == 0) return true;
    if (damage) *damage = "binary data on line " + std::to_string(nul_line);
    return false;
}

bool config_read(std::string *damage) {
    // A missing file is not an error: every setting keeps its current value.
    Stream *s = vfs_open("@config", "rb");
    if (!s) return true;
    bool text = config_read_stream(s, damage);
    vfs_close(s);
    return text;
}

// Lines come out in table order, and each value is written in the text form that config_read_line
// reads back.
std::string config_text() {
    std::string out;
    char buf[32];
    for (const ConfigKey &k : config_keys()) {
        switch (k.kind) {
        case Kind::Integer:
            std::snprintf(buf, sizeof buf, "%d", *static_cast<const int *>(k.target));
            append_setting_line(out, k.key.c_str(), buf);
            break;
        case Kind::Track:
            // Writes the selected track id, or the held text while no list exists, and never the
            // display name.
            append_setting_line(out, k.key.c_str(), settings_track_id());
            break;
        case Kind::Choice:
            append_setting_line(out, k.key.c_str(),
                                choice_text(*static_cast<const ChoiceSetting *>(k.target)));
            break;
        case Kind::Number:
            append_setting_line(out, k.key.c_str(),
                                number_format(static_cast<const NumberSetting *>(k.target)->value));
            break;
        case Kind::Text:
            append_setting_line(out, k.key.c_str(),
                                static_cast<const TextSetting *>(k.target)->text);
            break;
        case Kind::SetupBlock:
            out += setup_text();
            break;
        case Kind::History:
            append_setting_line(out, k.key.c_str(), *static_cast<const std::string *>(k.target));
            break;
        case Kind::MapScale:
            append_setting_line(out, k.key.c_str(),
                                number_format(*static_cast<const double *>(k.target)));
            break;
        case Kind::Binding: {
            std::string v = binding_text(*static_cast<const ControlBinding *>(k.target));
            // An unbound control gets no line at all, so on the next read it keeps its default.
            if (!v.empty()) append_setting_line(out, k.key.c_str(), v);
            break;
        }
        case Kind::Ignored:
        // Older keys are read but never written, so they drop out of the file after one save.
        case Kind::UseFbo:
            break;
        }
    }
    return out;
}

bool config_write() {
    // The text is built even when the open failed; that case is reported by the second test below.
    Stream *s = vfs_open("@config", "wb");
    std::string text = config_text();
    // A short write closes through vfs_close_discard and reports its own message. Otherwise a null
    // stream or a failing close is reported with vfs_write_error().
    if (s && stream_write(s, text.data(), text.size()) != text.size()) {
        vfs_close_discard(s);
        report_save_failure("the configuration", "@config: the data could not be written");
        return false;
    }
    if (!s || !vfs_close(s)) {
        report_save_failure("the configuration", vfs_write_error());
        return false;
    }
    return true;
}
