#include "core/console.h"

#include "core/mainloop.h"
#include "files/config.h"
#include "files/settings.h"
#include "files/setup.h"
#include "files/vfs.h"
#include "net/netclient.h"
#include "net/wire.h"
#include "platform/messages.h"
#include "platform/process.h"
#include "race/demo.h"
#include "race/demo_files.h"
#include "race/session.h"
#include "ui/hud.h"
#include "ui/views.h"
#include "sim/bike.h"
#include "sound/race_sound.h"
#include "track/track.h"
#include "ui/menu.h"
#include "ui/widgets.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr double kDegrees = 0.017453292519943295; // radians per degree
constexpr double kPi = 3.141592653589793;
constexpr int kFileLineMax = 1024; // a setup file's line (1023 characters) and its zero
constexpr int kEntryTextMax = 1024;

ConsoleState g_console;

// ---- Helpers ----

bool is_key(int code, int key) {
    return key >= 0 && code == key;
}

bool blank(char c) {
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

const char *skip_blanks(const char *p) {
    while (*p && blank(*p)) ++p;
    return p;
}

// The text without white space at either end.
std::string trimmed(const char *p) {
    p = skip_blanks(p);
    std::string s(p);
    while (!s.empty() && blank(s.back())) s.pop_back();
    return s;
}

bool contains_ignoring_case(const char *text, const std::string &pattern) {
    auto lower = [](char c) { return char(std::tolower(static_cast<unsigned char>(c))); };
    std::string t(text), p(pattern);
    std::transform(t.begin(), t.end(), t.begin(), lower);
    std::transform(p.begin(), p.end(), p.begin(), lower);
    return t.find(p) != std::string::npos;
}

void toggle_message(const char *name, bool on) {
    show_messagef("%.60s %s", name, on ? "ON" : "OFF");
}

// A display level toggled: what the HUD reads and what the configuration keeps. Any level
// above 0 goes to 0.
void toggle_level(int &shown, int &kept, const char *name) {
    shown = kept = shown ? 0 : 1;
    toggle_message(name, shown != 0);
}

const RiderSlot &viewed_slot() {
    return session_slot(session().camera_slot);
}

// ---- The history ----

void history_store(int entry, const std::string &text) {
    char *e = g_console.history[entry];
    std::snprintf(e, kLineHistoryChars, "%s", text.c_str());
}

void line_show_entry(int entry) {
    TextSetting &line = menu_state().chat_line;
    line.text = g_console.history[entry];
    if (int(line.text.size()) > line.max_length) line.text.resize(std::size_t(line.max_length));
    line.cursor = int(line.text.size());
}

// A line that was run goes in front of the earlier ones (the oldest falls off when full);
// the line starts empty again.
void history_push(const std::string &text) {
    ConsoleState &s = g_console;
    history_store(0, text);
    s.history_count = std::min(s.history_count + 1, kLineHistoryEntries);
    for (int k = s.history_count - 2; k >= 0; --k)
        std::memcpy(s.history[k + 1], s.history[k], kLineHistoryChars);
    s.history[0][0] = 0;
    s.history_position = 0;
}

void history_walk(int direction) {
    ConsoleState &s = g_console;
    history_store(s.history_position, menu_state().chat_line.text);
    s.history_position = std::clamp(s.history_position + direction, 0, s.history_count - 1);
    line_show_entry(s.history_position);
}

// ---- Chat ----

bool chat(const char *line) {
    ConsoleState &s = g_console;
    const double now = loop_state().run_time;
    if (now <= s.last_chat_time + kChatSpacing) {
        show_message("No one likes a spammer");
        return false;
    }
    s.last_chat_time = now;
    if (!net_connected()) {
        show_message("Not connected to server");
        return true;
    }
    std::size_t n = std::min(std::strlen(line), std::size_t(kMaxReliablePayload));
    net_queue_reliable(kKindChat, line, n);
    return true;
}

// ---- Keyframes ----

// The orientation of a camera turned by yaw about the vertical and then pitched about its
// own x axis. The free camera's yaw 0 looks along +z while an unturned camera looks along
// -z, so its yaw is taken half a turn on; w is kept non-negative.
Quat free_camera_orientation(double yaw, double pitch) {
    const double y = yaw + kPi;
    const double cy = std::cos(y / 2), sy = std::sin(y / 2);
    const double cp = std::cos(pitch / 2), sp = std::sin(pitch / 2);
    Quat q{cy * cp, cy * sp, sy * cp, -sy * sp};
    if (q.w < 0) q = Quat{-q.w, -q.x, -q.y, -q.z};
    return q;
}

void keyframe_add() {
    const FreeCamera &f = view_state().free;
    CameraKeyframe k;
    k.position = f.position;
    k.orientation = free_camera_orientation(f.yaw, f.pitch);
    k.fov = settings().fov.value;
    k.tick = session().clock;
    std::vector<CameraKeyframe> &keys = view_state().keyframes;
    // After every keyframe of an equal or earlier tick.
    auto at = std::upper_bound(keys.begin(), keys.end(), k.tick,
                               [](double t, const CameraKeyframe &e) { return t < e.tick; });
    keys.insert(at, k);
}

// Of the two keyframes around the race clock, the nearer goes (the earlier one when both
// are as near); before the first or after the last, that end goes; with fewer than two,
// all of them.
void keyframe_delete() {
    std::vector<CameraKeyframe> &keys = view_state().keyframes;
    if (keys.size() < 2) {
        keys.clear();
        return;
    }
    const double clock = session().clock;
    auto after = std::upper_bound(keys.begin(), keys.end(), clock,
                                  [](double t, const CameraKeyframe &e) { return t < e.tick; });
    if (after == keys.begin()) {
        keys.erase(after);
    } else if (after == keys.end()) {
        keys.pop_back();
    } else {
        auto before = after - 1;
        keys.erase(after->tick - clock < clock - before->tick ? after : before);
    }
}

// ---- Setup files ----

// The setup file of a name: "@setups/" + name. Empty (and a message) for a name that is
// empty, would leave the setups folder, or is too long.
std::string setup_path(const char *args) {
    const std::string name = trimmed(args);
    bool bad = name.empty() || name.find('/') != std::string::npos ||
               name.find('\\') != std::string::npos || name.find("..") != std::string::npos;
    for (char c : name)
        if (static_cast<unsigned char>(c) < 32) bad = true;
    if (bad) {
        show_message("Bad setup name: it must not be empty or hold \"/\", \"\\\" or \"..\"");
        return std::string();
    }
    std::string path = "@setups/" + name;
    if (int(path.size()) > kSetupPathMax) {
        show_message("Setup name too long");
        return std::string();
    }
    return path;
}

void setup_file_read(const std::string &path) {
    Stream *s = vfs_open(path.c_str(), "rb");
    if (!s) {
        show_message("Error reading setup");
    } else {
        char line[kFileLineMax];
        std::string key, value;
        while (stream_gets(s, line, sizeof line))
            if (config_split_line(line, key, value)) setup_read_line(key.c_str(), value.c_str());
        vfs_close(s);
        show_message("Setup updated");
    }
    // Read or not, the description is sent again and the setup (re)applied.
    net_description_changed();
    const RiderSlot &rs = viewed_slot();
    if (rs.bike && rs.kind == kRiderLocal) setup_apply(rs.bike);
}

void setup_file_write(const std::string &path) {
    Stream *s = vfs_open(path.c_str(), "wb");
    bool ok = s != nullptr;
    if (s) {
        // The temporary file replaces the old one only when every write succeeded.
        if (setup_write(s))
            ok = vfs_close(s);
        else {
            vfs_close_discard(s);
            ok = false;
        }
    }
    show_message(ok ? "Setup written" : "Error writing setup");
}

// ---- The commands ----

// Each returns whether the line was handled; args is the text after the command word.

bool cmd_savetrackinfo(const char *) {
    save_track_info();
    return true;
}

bool cmd_renderstats(const char *) {
    process_flags().draw_render_stats = 1;
    render_stats_maxima_reset();
    return true;
}

bool cmd_togglespy(const char *) {
    int &spy = settings().spy;
    spy = spy ? 0 : 1;
    toggle_message("Spy mode", spy != 0);
    return true;
}

bool cmd_bbopt(const char *args) {
    int &n = settings().billboard_optimize_lookahead;
    int v;
    if (integer_read(v, args)) n = std::clamp(v, 0, kMaxBillboardLookahead);
    show_messagef("Billboard optimization window is now %d", n);
    return true;
}

// The class's pipe, of which the numbers given replace the leading values.
bool cmd_pipe(const char *args) {
    const RiderSlot &rs = viewed_slot();
    if (!rs.bike) return false;
    const char *cls = rs.bike->model.class_name ? rs.bike->model.class_name : "";
    const bool four_stroke = std::strcmp(cls, "250f") == 0 || std::strcmp(cls, "450f") == 0;
    float length = four_stroke ? 5.0f : 1.75f;
    float spread = four_stroke ? 0.9182f : 0.3f;
    float gain = four_stroke ? -0.85f : -0.75f;
    int first = 0, last = 15;
    std::sscanf(args, "%f %f %f %d %d", &length, &spread, &gain, &first, &last);
    if (!std::isfinite(length) || !std::isfinite(spread) || !std::isfinite(gain)) {
        show_message("Usage: pipe <length> <spread> <gain> <first tap> <last tap>");
        return true;
    }
    if (engine_sound_set_pipe(session().camera_slot, length, spread, gain, first, last))
        show_message("Pipe updated");
    else
        show_message("No engine sound to change");
    return true;
}

bool cmd_namedemo(const char *args) {
    demo_name_command(args);
    return true;
}

bool cmd_camangle(const char *args) {
    if (!viewed_slot().bike) return false;
    float yaw, pitch;
    if (std::sscanf(args, "%f %f", &yaw, &pitch) == 2 && std::isfinite(yaw) &&
        std::isfinite(pitch)) {
        FreeCamera &f = view_state().free;
        f.yaw = yaw * kDegrees;
        f.pitch = pitch * kDegrees;
        show_message("Camera aimed");
    } else {
        show_message("Usage: camangle <yaw> <pitch>");
    }
    return true;
}

bool cmd_fov(const char *args) {
    NumberSetting &fov = settings().fov;
    double v;
    if (real_read(v, args) && std::isfinite(v)) {
        fov.value = float(number_clamp(fov, v)); // a slider's value, single precision
        show_message("fov set");
    } else {
        show_message("Usage: fov <degrees>");
    }
    return true;
}

bool cmd_fpshist(const char *) {
    int *histogram = loop_state().histogram;
    std::string text;
    char pair[32];
    for (int k = 0; k < 8; ++k) {
        std::snprintf(pair, sizeof pair, "%d=%d ", 128 >> k, histogram[k]);
        text += pair;
        histogram[k] = 0;
    }
    show_message(text.c_str());
    return true;
}

bool cmd_forcereload(const char *) {
    track_force_reload();
    show_message("Track will be reloaded on next restart");
    return true;
}

bool cmd_readsetup(const char *args) {
    std::string path = setup_path(args);
    if (!path.empty()) setup_file_read(path);
    return true;
}

bool cmd_writesetup(const char *args) {
    std::string path = setup_path(args);
    if (!path.empty()) setup_file_write(path);
    return true;
}

bool cmd_addkey(const char *) {
    keyframe_add();
    show_message("Keyframe added");
    return true;
}

bool cmd_deletekey(const char *) {
    keyframe_delete();
    show_message("Keyframe deleted");
    return true;
}

bool cmd_clearkeys(const char *) {
    view_state().keyframes.clear();
    show_message("Keyframes cleared");
    return true;
}

bool cmd_listkeys(const char *) {
    for (const CameraKeyframe &k : view_state().keyframes)
        show_messagef("pos = { %.2f, %.2f, %.2f }, rot = { %.2f, %.2f, %.2f, %.2f }, time = %.2f",
                      k.position.x, k.position.y, k.position.z, k.orientation.x, k.orientation.y,
                      k.orientation.z, k.orientation.w, k.tick * kStep);
    return true;
}

bool cmd_togglekeycam(const char *) {
    bool &on = view_state().keyframes_on;
    on = !on;
    toggle_message("Keycam mode", on);
    return true;
}

bool cmd_togglefps(const char *) {
    toggle_level(process_flags().draw_fps, settings().draw_fps, "FPS display");
    return true;
}

bool cmd_toggletime(const char *) {
    toggle_level(process_flags().draw_time, settings().draw_time, "Time display");
    return true;
}

bool cmd_toggleping(const char *) {
    toggle_level(process_flags().draw_ping, settings().draw_ping, "Ping display");
    return true;
}

bool cmd_sendfile(const char *args) {
    net_send_file(trimmed(args).c_str());
    return true;
}

bool cmd_listfiles(const char *args) {
    const std::string pattern(skip_blanks(args));
    char text[kEntryTextMax];
    for (int i = 0; vfs_entry_text(i, text, sizeof text); ++i)
        if (pattern.empty() || contains_ignoring_case(text, pattern)) show_message(text);
    return true;
}

// The lines shown now follow at once; the ring holds kMessageRingSize.
bool cmd_messagelines(const char *args) {
    int &n = settings().message_lines;
    int v;
    if (integer_read(v, args)) n = std::clamp(v, 0, kMessageRingSize);
    MessageRing &ring = messages_state();
    ring.max_shown = n;
    ring.shown = std::min(ring.shown, n);
    show_messagef("Maximum showing messages is now %d", n);
    return true;
}

// As many backups as the rotation of the demos keeps.
bool cmd_demobackups(const char *args) {
    int &n = settings().demo_backups;
    int v;
    if (integer_read(v, args)) n = std::clamp(v, 0, kDemoMaxBackups);
    show_messagef("Now keeping %d demo backups", n);
    return true;
}

bool cmd_mapscale(const char *args) {
    double &scale = settings().map_scale;
    double v;
    if (real_read(v, args) && std::isfinite(v)) scale = v;
    if (!(scale >= kMapScaleMin)) scale = kMapScaleMin;
    scale = std::min(scale, kMapScaleMax);
    show_messagef("Map scale set to %f", scale);
    return true;
}

// How a command word is matched: the whole rest of the line; the start of it, the
// arguments right after the word; or a word after optional blanks, ending at white space
// or the end of the line.
enum class Match { exact, prefix, word };

struct Command {
    const char *word;
    Match match;
    bool (*run)(const char *args);
};

// Compared in this order.
const Command kCommands[] = {
    {"savetrackinfo", Match::exact, cmd_savetrackinfo},
    {"renderstats", Match::exact, cmd_renderstats},
    {"togglespy", Match::exact, cmd_togglespy},
    {"bbopt", Match::prefix, cmd_bbopt},
    {"pipe", Match::prefix, cmd_pipe},
    {"namedemo", Match::prefix, cmd_namedemo},
    {"camangle", Match::prefix, cmd_camangle},
    {"fov", Match::prefix, cmd_fov},
    {"fpshist", Match::prefix, cmd_fpshist},
    {"forcereload", Match::exact, cmd_forcereload},
    {"readsetup", Match::prefix, cmd_readsetup},
    {"writesetup", Match::prefix, cmd_writesetup},
    {"addkey", Match::exact, cmd_addkey},
    {"deletekey", Match::exact, cmd_deletekey},
    {"rmkey", Match::exact, cmd_deletekey},
    {"clearkeys", Match::exact, cmd_clearkeys},
    {"listkeys", Match::exact, cmd_listkeys},
    {"togglekeycam", Match::exact, cmd_togglekeycam},
    {"togglefps", Match::exact, cmd_togglefps},
    {"toggletime", Match::exact, cmd_toggletime},
    {"toggleping", Match::exact, cmd_toggleping},
    {"sendfile", Match::word, cmd_sendfile},
    {"listfiles", Match::word, cmd_listfiles},
    {"messagelines", Match::word, cmd_messagelines},
    {"demobackups", Match::word, cmd_demobackups},
    {"mapscale", Match::word, cmd_mapscale},
};

// The arguments when rest (the line after its introducer) matches the command, else null.
const char *command_arguments(const char *rest, const Command &c) {
    const std::size_t n = std::strlen(c.word);
    switch (c.match) {
    case Match::exact:
        return std::strcmp(rest, c.word) == 0 ? rest + n : nullptr;
    case Match::prefix:
        return std::strncmp(rest, c.word, n) == 0 ? rest + n : nullptr;
    case Match::word: {
        const char *p = rest;
        while (*p == ' ' || *p == '\t') ++p;
        if (std::strncmp(p, c.word, n) != 0) return nullptr;
        return p[n] == 0 || blank(p[n]) ? p + n : nullptr;
    }
    }
    return nullptr;
}

bool command(const char *rest) {
    for (const Command &c : kCommands)
        if (const char *args = command_arguments(rest, c)) return c.run(args);
    return false;
}

} // namespace

ConsoleState &console_state() {
    return g_console;
}

void console_reset() {
    g_console = ConsoleState{};
    MenuState &m = menu_state();
    m.chat_line = MenuState::chat_line_field();
    m.chat_scroll = 0;
    view_state().keyframes.clear();
    view_state().keyframes_on = false;
}

void console_line_key(int code) {
    const MenuKeys &keys = menu_keys();
    MenuState &m = menu_state();
    if (is_key(code, keys.enter) || is_key(code, keys.keypad_enter)) {
        const std::string text = m.chat_line.text;
        if (!console_execute(text.c_str())) return;
        history_push(text);
        m.chat_line.text.clear();
        m.chat_line.cursor = 0;
    } else if (is_key(code, keys.up)) {
        history_walk(+1);
    } else if (is_key(code, keys.down)) {
        history_walk(-1);
    } else if (is_key(code, keys.page_up)) {
        m.chat_scroll = std::min(m.chat_scroll + 1, kChatScrollMax);
    } else if (is_key(code, keys.page_down)) {
        m.chat_scroll = std::max(m.chat_scroll - 1, 0);
    } else {
        text_key(m.chat_line, code);
    }
}

bool console_execute(const char *line) {
    if (!line || !*skip_blanks(line)) return false; // nothing to send or keep
    if (line[0] == '/' || line[0] == '\\') return command(line + 1);
    return chat(line);
}
