/*
 * Turns the program's arguments into a CommandLine and the process-wide ProcessFlags, and builds
 * the --help text from the same option table. parse_command_line walks the arguments with an
 * OptionCursor and tries each kOptions entry in table order through option_match. A matching
 * entry's value is read as its Kind says, then passed to apply_option, which hands it to the
 * setter for the entry's Group. A bad value returns 1 with the entry's message in err, --help and
 * --version fill out_text and return 0, and -1 means every argument was taken. A non-option
 * argument, or any argument after "--", becomes the single play file.
 */
#include "core/cmdline.h"

#include "files/settings.h"

#include "platform/log.h"
#include "platform/process.h"
#include "platform/workers.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

// Takes the option name at the cursor and, on a match, moves the cursor past it (and past its
// value) and returns true. A value option accepts "NAME VALUE" or "NAME=VALUE"; a flag accepts
// only the exact name, so "--fugly=1" matches no entry.
bool option_match(OptionCursor &c, const char *name, bool takes_value, const char **value) {
    // Cleared first, so the caller sees null whenever no value was found, including a value option
    // given as the last argument.
    if (value) *value = nullptr;
    // Once "--" has been seen, nothing matches any more, so every later argument is handled as a
    // file.
    if (c.remaining <= 0 || c.options_ended) return false;
    const char *arg = *c.position;
    if (!takes_value) {
        if (std::strcmp(arg, name) != 0) return false;
        c.position++;
        c.remaining--;
        return true;
    }
    // Only the value branch consumes "--": it ends the options and reports no match, so the caller
    // goes on with the next argument.
    if (std::strcmp(arg, "--") == 0) {
        c.position++;
        c.remaining--;
        c.options_ended = true;
        return false;
    }
    std::size_t n = std::strlen(name);
    // With "--laps 3", value is "3" and two arguments are taken; with "--laps" last, only it is
    // taken and value stays null, which each Kind handles in its own way.
    if (std::strcmp(arg, name) == 0) {
        if (c.remaining >= 2) {
            if (value) *value = c.position[1];
            c.position += 2;
            c.remaining -= 2;
        } else {
            c.position++;
            c.remaining--;
        }
        return true;
    }
    // Requiring '=' right after the name keeps one name from matching a longer argument:
    // "--laps=3" gives "3", while "--lapsx" does not match "--laps".
    if (std::strncmp(arg, name, n) == 0 && arg[n] == '=') {
        if (value) *value = arg + n + 1;
        c.position++;
        c.remaining--;
        return true;
    }
    return false;
}

namespace {

// How parse_command_line reads an option's value; each comment tells what happens to a missing or
// bad value.
enum class Kind {
    Flag,     // no value
    Int,      // "%d", a bad value ends the process with the option's message
    Real,     // "%f", the same
    IntLoose, // "%d", a bad value is ignored
    Atoi,     // leading digits, 0 if none, never an error
    Text,     // any text; absent when the option is the last argument
    Any,      // consumes a value, absent or not
    Triple,   // "%f,%f,%f"
};

// The sections of --help.
enum class Group { race, online, display, files, debugging, compatibility };

// One identifier per table entry; the apply_* setters switch on it.
enum class Opt {
    fugly, nosound, novertexarrays, learn, nolearn, nommx, debug, super_debug, practice, warp,
    texture_detail, ground_texture_detail, roostfrequency, erode, detail, max_detail_distance,
    lod_scale, lod_bias, lock_fps, fake_lag, fake_loss, record_audio, record_video,
    rotate_lineup, editor, hidden_pause, hidden_hud, bikes, width, height, depth, zdepth,
    draw_fps, draw_time, draw_ping, draw_render_stats, accurate_skip, track, connect,
    password, chase_center, open_home, glfinish, print_orientation, headless, max_seconds,
    list_tracks, laps, minutes, skill, robots, record, demo_info, name, number, offscreen,
    state_hash, threads, series,
};

// The parsed value: only the member that the option's Kind fills carries meaning, and the others
// keep their zeros.
struct OptionValue {
    int i = 0;
    double r = 0;
    const char *text = nullptr;
    double v3[3] = {0, 0, 0};
};

struct OptionDef {
    const char *name;
    Opt id;
    Kind kind;
    Group group;
    const char *arg;  // the value's placeholder in --help, "" for a flag
    const char *help; // what it does
    const char *use;  // the allowed values, told after a bad one
};

// With v inside [lo, hi] v is returned unchanged; otherwise the nearer bound is, e.g. clampd(150,
// 0, 100) gives 100.
double clampd(double v, double lo, double hi) {
    return std::min(hi, std::max(lo, v));
}
int clampi(int v, int lo, int hi) {
    return std::min(hi, std::max(lo, v));
}

// The options in the order they are tried: the classic set, then the program's own
// additions (from --headless on).
const OptionDef kOptions[] = {
    {"--fugly", Opt::fugly, Kind::Flag, Group::display, "", "flat shading", ""},
    {"--nosound", Opt::nosound, Kind::Flag, Group::display, "", "no audio output", ""},
    {"--novertexarrays", Opt::novertexarrays, Kind::Flag, Group::display, "",
     "draw without vertex arrays", ""},
    {"--learn", Opt::learn, Kind::Flag, Group::race, "",
     "robot riders learn lines; the learned lines are written at exit", ""},
    {"--nolearn", Opt::nolearn, Kind::Flag, Group::race, "", "robot riders do not learn", ""},
    {"--nommx", Opt::nommx, Kind::Flag, Group::compatibility, "", "", ""},
    {"--debug", Opt::debug, Kind::Flag, Group::debugging, "", "extra logging", ""},
    {"--super-debug", Opt::super_debug, Kind::Flag, Group::debugging, "", "even more logging",
     ""},
    {"--practice", Opt::practice, Kind::Flag, Group::race, "", "practice race starts", ""},
    {"--warp", Opt::warp, Kind::Flag, Group::race, "",
     "run races back to back as fast as possible", ""},
    {"--texture-detail", Opt::texture_detail, Kind::Int, Group::display, "N",
     "model and ground texture reduction", "use a whole number, 0 (full detail) to 4"},
    {"--ground-texture-detail", Opt::ground_texture_detail, Kind::Int, Group::display, "N",
     "ground texture reduction", "use a whole number, 0 (full detail) to 4"},
    {"--roostfrequency", Opt::roostfrequency, Kind::Int, Group::display, "N",
     "roost particles a wheel throws per step", "use a whole number, 0 to 1000"},
    {"--erode", Opt::erode, Kind::Real, Group::race, "F", "terrain erosion rate",
     "use a number, 0 to 100"},
    {"--detail", Opt::detail, Kind::Real, Group::display, "F",
     "ground level-of-detail error (smaller is finer)", "use a number"},
    {"--max-detail-distance", Opt::max_detail_distance, Kind::Real, Group::compatibility, "F",
     "", "use a number"},
    {"--lod-scale", Opt::lod_scale, Kind::Real, Group::display, "F",
     "model level-of-detail distance scale", "use a positive number"},
    {"--lod-bias", Opt::lod_bias, Kind::Real, Group::display, "F",
     "model level-of-detail distance bias", "use a number"},
    {"--lock-fps", Opt::lock_fps, Kind::Real, Group::display, "F",
     "advance exactly 1/F s per frame; 0 is off", "use a number of frames per second"},
    {"--fake-lag", Opt::fake_lag, Kind::Real, Group::debugging, "MS",
     "simulate a network delay, 0 to 1000 ms", "use a number of milliseconds, 0 to 1000"},
    {"--fake-loss", Opt::fake_loss, Kind::Int, Group::debugging, "P",
     "simulate packet loss, 0 to 100 percent", "use a whole number of percent, 0 to 100"},
    {"--record-audio", Opt::record_audio, Kind::Text, Group::files, "FILE",
     "record the mixed sound to FILE", ""},
    {"--record-video", Opt::record_video, Kind::Flag, Group::files, "",
     "write every frame to standard output (binary PPM)", ""},
    {"--rotate-lineup", Opt::rotate_lineup, Kind::IntLoose, Group::race, "N",
     "rotate the lineup by N places after each race start", ""},
    {"--editor", Opt::editor, Kind::Flag, Group::display, "",
     "make the track editor reachable with TAB", ""},
    {"--hidden-pause", Opt::hidden_pause, Kind::Flag, Group::display, "",
     "do not draw the Paused banner", ""},
    {"--hidden-hud", Opt::hidden_hud, Kind::Flag, Group::display, "", "do not draw the HUD",
     ""},
    {"--bikes", Opt::bikes, Kind::Any, Group::compatibility, "X", "", ""},
    {"--width", Opt::width, Kind::IntLoose, Group::display, "N", "window width in pixels", ""},
    {"--height", Opt::height, Kind::IntLoose, Group::display, "N", "window height in pixels",
     ""},
    {"--depth", Opt::depth, Kind::Atoi, Group::display, "N", "colour bits", ""},
    {"--zdepth", Opt::zdepth, Kind::Atoi, Group::display, "N", "depth-buffer bits", ""},
    {"--draw-fps", Opt::draw_fps, Kind::Atoi, Group::display, "N",
     "show the frame rate (1) or not (0)", ""},
    {"--draw-time", Opt::draw_time, Kind::Atoi, Group::display, "N",
     "show the race time (1) or not (0)", ""},
    {"--draw-ping", Opt::draw_ping, Kind::Atoi, Group::display, "N",
     "show the server ping (1) or not (0)", ""},
    {"--draw-render-stats", Opt::draw_render_stats, Kind::Atoi, Group::debugging, "N",
     "show render statistics (1) or not (0)", ""},
    {"--accurate-skip", Opt::accurate_skip, Kind::Flag, Group::files, "",
     "skip forward in demos by simulating", ""},
    {"--track", Opt::track, Kind::Text, Group::race, "ID",
     "the track to ride (see --list-tracks); for this run only", ""},
    {"--connect", Opt::connect, Kind::Text, Group::online, "HOST[:PORT]",
     "race on a race server (port 19800 unless given)", ""},
    {"--password", Opt::password, Kind::Text, Group::online, "TEXT", "the server's password",
     ""},
    {"--chase-center", Opt::chase_center, Kind::Triple, Group::display, "X,Y,Z",
     "orbit camera centre in the bike's frame (feet)", "use three numbers: X,Y,Z"},
    {"--open-home", Opt::open_home, Kind::Flag, Group::files, "",
     "create the home folder, show it, and exit", ""},
    {"--glfinish", Opt::glfinish, Kind::Flag, Group::debugging, "",
     "wait for the GPU after each frame", ""},
    {"--print-orientation", Opt::print_orientation, Kind::Flag, Group::debugging, "",
     "print the rider camera each time it is set up", ""},
    {"--headless", Opt::headless, Kind::Flag, Group::race, "",
     "race without window, sound or dialogs, as fast as the CPU allows", ""},
    {"--max-seconds", Opt::max_seconds, Kind::Real, Group::race, "S",
     "headless: stop after S simulated seconds (default: the race's length and more)",
     "use a number of seconds"},
    {"--list-tracks", Opt::list_tracks, Kind::Flag, Group::files, "",
     "print the installed tracks (identifier, tab, name) and exit", ""},
    {"--laps", Opt::laps, Kind::Int, Group::race, "N", "the race's laps (the race starts at once)",
     "use a whole number, 0 to 1000"},
    {"--minutes", Opt::minutes, Kind::Int, Group::race, "M",
     "the race's time limit in minutes, then the laps (the race starts at once)",
     "use a whole number, 0 to 60"},
    {"--skill", Opt::skill, Kind::Text, Group::race, "SKILL",
     "the robots' skill, novice, amateur or expert (the race starts at once)",
     "use novice, amateur or expert"},
    {"--robots", Opt::robots, Kind::Int, Group::race, "N",
     "N robots at the middle of the gate, with a window beside the player (the race "
     "starts at once)",
     "use a whole number, 0 to 40"},
    {"--record", Opt::record, Kind::Flag, Group::race, "",
     "record the race as a demo (headless: its path is printed)", ""},
    {"--demo-info", Opt::demo_info, Kind::Any, Group::files, "FILE",
     "print a demo's head, duration and blocks, and exit", "use a demo file's name"},
    {"--name", Opt::name, Kind::Text, Group::online, "TEXT",
     "the rider's name for this run", "use 1 to 63 printable characters"},
    {"--number", Opt::number, Kind::Text, Group::online, "N",
     "the rider's number for this run", "use a number of 1 to 3 digits"},
    {"--offscreen", Opt::offscreen, Kind::Flag, Group::display, "",
     "run as --headless does, drawing every frame offscreen (no display needed) at --width x "
     "--height, 1/F s of race time per frame with --lock-fps F (default 60)", ""},
    {"--threads", Opt::threads, Kind::Int, Group::race, "N",
     "threads of the race step, 1 for one (default: the configuration's \"threads\", 0 "
     "there: the processor's cores, at most 2)",
     "use a whole number, 0 (the default) to 8"},
    {"--state-hash", Opt::state_hash, Kind::Flag, Group::debugging, "",
     "headless: print a hash of every body's state after every world step", ""},
    {"--series", Opt::series, Kind::Text, Group::race, "FILE",
     "headless: ride the next event of the points series FILE (a \".series\" file of the "
     "data or home folder), then print the series standings",
     "use the name of a \".series\" file"},
};

// Applies one of the race options: learning, the race a headless run starts, its length and robots.
// False when its value is out of range.
bool apply_race_option(Opt id, CommandLine &cl, ProcessFlags &pf, const OptionValue &v,
                       std::string &err) {
    switch (id) {
    case Opt::learn:
        // learn and nolearn write the same flag, so whichever comes later on the command line
        // wins.
        pf.learn = true;
        break;
    case Opt::nolearn:
        pf.learn = false;
        break;
    case Opt::practice:
        pf.practice = true;
        break;
    case Opt::warp:
        cl.startup.warp = true;
        break;
    case Opt::erode:
        // Out-of-range values are corrected, not refused: "--erode 250" gives 100 and "-5" gives
        // 0.
        pf.erosion_rate = clampd(v.r, 0, 100);
        break;
    case Opt::rotate_lineup:
        pf.lineup_rotation = v.i;
        break;
    case Opt::track:
        pf.startup_track = v.text;
        break;
    case Opt::headless:
        cl.headless = true;
        pf.headless = true;
        break;
    case Opt::max_seconds:
        // A negative limit becomes 0 rather than an error.
        cl.max_seconds = std::max(0.0, v.r);
        break;
    case Opt::threads:
        // Returning false here makes the caller fail with "Bad arg for --threads", unlike the
        // clamps above, which quietly correct the value.
        if (v.i < 0 || v.i > kMaxWorkerThreads) return false;
        cl.threads = v.i;
        break;
    case Opt::laps:
        if (v.i < 0 || v.i > 1000) return false;
        cl.laps = v.i;
        break;
    case Opt::minutes:
        if (v.i < 0) return false;
        // The "Minutes" setting's range; more is taken as its most, and said.
        if (v.i > kMaxRaceMinutes)
            err += "vantorq: --minutes " + std::to_string(v.i) + " is more than " +
                   std::to_string(kMaxRaceMinutes) + "; the race has " +
                   std::to_string(kMaxRaceMinutes) + " min\n";
        cl.minutes = std::min(v.i, kMaxRaceMinutes);
        break;
    case Opt::skill: {
        static const char *const kSkills[] = {"novice", "amateur", "expert"};
        int skill = -1;
        // The match is exact and case sensitive, so "Expert" fails; the index, 0 to 2, is what is
        // stored.
        for (int k = 0; k < 3; ++k)
            if (std::strcmp(v.text, kSkills[k]) == 0) skill = k;
        if (skill < 0) return false;
        cl.skill = skill;
        break;
    }
    case Opt::robots:
        if (v.i < 0 || v.i > 40) return false;
        cl.robots = v.i;
        break;
    case Opt::record:
        cl.record = true;
        break;
    case Opt::series:
        // Text options never arrive with a null value, but an empty one such as "--series=" is
        // refused.
        if (!v.text || !*v.text) return false;
        cl.series = v.text;
        break;
    default:
        break;
    }
    return true;
}

// Applies one of the online options: the server, its password, the rider's name and number. False
// when its value is out of range.
bool apply_online_option(Opt id, CommandLine &cl, ProcessFlags &pf, const OptionValue &v) {
    switch (id) {
    case Opt::connect:
        // A leading "vantorq:" is dropped, so "vantorq:host:19900" and "host:19900" give the same
        // address.
        pf.connect_address = std::strncmp(v.text, "vantorq:", 8) == 0 ? v.text + 8 : v.text;
        break;
    case Opt::password:
        pf.password = v.text;
        // Set even for an empty password, which "--password=" gives.
        pf.has_password = true;
        break;
    case Opt::name: { // printable: it travels in the rider description's last line
        std::size_t n = std::strlen(v.text);
        if (n == 0 || n > 63) return false;
        for (std::size_t k = 0; k < n; ++k)
            if (static_cast<unsigned char>(v.text[k]) < 32 || v.text[k] == 127) return false;
        cl.rider_name = v.text;
        break;
    }
    case Opt::number: { // one to three digits
        std::size_t n = std::strlen(v.text);
        // "7" and "007" pass and are kept as written, leading zeros included; "1234", "-1" and
        // "1a" fail.
        if (n == 0 || n > 3 || std::strspn(v.text, "0123456789") != n) return false;
        cl.rider_number = v.text;
        break;
    }
    default:
        break;
    }
    return true;
}

// Applies one of the display options: the window, the picture's detail, the HUD. False when its
// value is out of range.
bool apply_display_option(Opt id, CommandLine &cl, ProcessFlags &pf, const OptionValue &v) {
    switch (id) {
    case Opt::fugly:
        cl.flat_shading = true;
        break;
    case Opt::nosound:
        cl.startup.nosound = true;
        break;
    case Opt::novertexarrays:
        cl.no_vertex_arrays = true;
        break;
    case Opt::texture_detail:
        // Sets both reductions, so a later --ground-texture-detail changes only the ground one,
        // because options are applied in argument order.
        cl.model_texture_reduction = cl.ground_texture_reduction = clampi(v.i, 0, 4);
        break;
    case Opt::ground_texture_detail:
        cl.ground_texture_reduction = clampi(v.i, 0, 4);
        break;
    case Opt::roostfrequency:
        cl.roost_count = clampi(v.i, 0, 1000);
        break;
    case Opt::detail:
        cl.ground_lod_error = v.r;
        break;
    case Opt::lod_scale:
        // The lower bound keeps the scale positive: zero or a negative value becomes 0.000001.
        cl.model_lod_scale = clampd(v.r, 0.000001, 1000000);
        break;
    case Opt::lod_bias:
        cl.model_lod_bias = v.r;
        break;
    case Opt::lock_fps:
        cl.startup.lock_fps = v.r;
        break;
    case Opt::editor:
        pf.editor_enabled = true;
        break;
    case Opt::hidden_pause:
        cl.startup.draw_paused = false;
        break;
    case Opt::hidden_hud:
        cl.startup.draw_hud = false;
        break;
    case Opt::width:
        // Width and height get no range check here; a value that does not parse never reaches this
        // point, because IntLoose skips the option.
        cl.xres = v.i;
        break;
    case Opt::height:
        cl.yres = v.i;
        break;
    case Opt::depth:
        cl.startup.colour_bits = v.i;
        break;
    case Opt::zdepth:
        cl.startup.depth_bits = v.i;
        break;
    case Opt::draw_fps:
        cl.draw_fps = v.i;
        break;
    case Opt::draw_time:
        cl.draw_time = v.i;
        break;
    case Opt::draw_ping:
        cl.draw_ping = v.i;
        break;
    case Opt::chase_center:
        // All three parts were already checked to be finite when the Triple was read.
        for (int k = 0; k < 3; ++k) cl.startup.chase_center[k] = v.v3[k];
        break;
    case Opt::offscreen:
        cl.offscreen = true;
        pf.offscreen = true;
        break;
    default:
        break;
    }
    return true;
}

// Applies one of the file options: recordings, the home folder, the demo information. False when
// its value is out of range.
bool apply_files_option(Opt id, CommandLine &cl, ProcessFlags &pf, const OptionValue &v) {
    switch (id) {
    case Opt::record_audio:
        cl.startup.record_audio = v.text;
        break;
    case Opt::record_video:
        cl.startup.record_video = true;
        break;
    case Opt::accurate_skip:
        pf.accurate_skip = true;
        break;
    case Opt::open_home:
        cl.open_home = true;
        break;
    case Opt::list_tracks:
        cl.list_tracks = true;
        break;
    case Opt::demo_info:
        // --demo-info is Kind::Any, so it arrives with a null value when it is the last argument;
        // a null or empty value fails with its message.
        if (!v.text || !*v.text) return false;
        cl.demo_info = v.text;
        break;
    default:
        break;
    }
    return true;
}

// Applies one of the debugging options. False when its value is out of range.
bool apply_debugging_option(Opt id, CommandLine &cl, ProcessFlags &pf, const OptionValue &v) {
    switch (id) {
    case Opt::debug:
        pf.debug_level = 1;
        break;
    case Opt::super_debug:
        pf.debug_level = 2;
        break;
    case Opt::fake_lag:
        // Milliseconds become seconds: 250 gives 0.25, and anything above 1000 ms gives 1.
        pf.fake_lag = clampd(v.r * 0.001, 0, 1);
        break;
    case Opt::fake_loss:
        pf.fake_loss = clampi(v.i, 0, 100);
        break;
    case Opt::draw_render_stats:
        cl.draw_render_stats = v.i;
        break;
    case Opt::glfinish:
        cl.startup.glfinish = true;
        break;
    case Opt::print_orientation:
        pf.print_orientation = true;
        break;
    case Opt::state_hash:
        cl.state_hash = true;
        break;
    default:
        break;
    }
    return true;
}

// Applies one of the options kept for older command lines (err takes the warning of one
// that does nothing).
bool apply_compatibility_option(Opt id, ProcessFlags &pf, std::string &err) {
    switch (id) {
    case Opt::nommx:
        // The note is logged only while the flag is still set, so repeating --nommx logs it once.
        if (pf.mmx) log_printf("Ignoring MMX\n");
        pf.mmx = false;
        break;
    // Read as a real number, so a malformed value still ends parsing with an error, but nothing is
    // stored.
    case Opt::max_detail_distance:
        break;
    case Opt::bikes:
        // Only a warning: the function still returns true and parsing goes on with err already
        // non-empty.
        err += "--bikes doesn't do anything anymore\n";
        break;
    default:
        break;
    }
    return true;
}

// Applies an option, by its section. False when its value is out of range (the caller
// reports the option's message); err takes the warning of an option that does nothing.
bool apply_option(const OptionDef &d, CommandLine &cl, ProcessFlags &pf, const OptionValue &v,
                  std::string &err) {
    switch (d.group) {
    case Group::race:
        return apply_race_option(d.id, cl, pf, v, err);
    case Group::online:
        return apply_online_option(d.id, cl, pf, v);
    case Group::display:
        return apply_display_option(d.id, cl, pf, v);
    case Group::files:
        return apply_files_option(d.id, cl, pf, v);
    case Group::debugging:
        return apply_debugging_option(d.id, cl, pf, v);
    case Group::compatibility:
        return apply_compatibility_option(d.id, pf, err);
    }
    return true;
}

// "%d": optional blanks, sign and at least one digit; trailing text is ignored.
bool parse_int(const char *s, int &out) {
    int v = 0;
    if (std::sscanf(s, "%d", &v) != 1) return false;
    out = v;
    return true;
}

// "%f", restricted to finite values: an infinite or NaN setting is never useful and
// would poison clamps and timing.
bool parse_real(const char *s, double &out) {
    double v = 0;
    if (std::sscanf(s, "%lf", &v) != 1 || !std::isfinite(v)) return false;
    out = v;
    return true;
}

} // namespace

// Lists the options section by section in table order, each name and placeholder padded to 26
// columns before its help. Compatibility options are left out of the sections and named on one
// line at the end. --help, --version and "--", which have no table entries, are written after the
// files section.
std::string command_line_help() {
    struct Section {
        Group group;
        const char *title;
    };
    const Section sections[] = {
        {Group::race, "Racing (headless races use the configuration's race unless told)"},
        {Group::online, "Online"},
        {Group::display, "Display and sound"},
        {Group::files, "Files and data"},
        {Group::debugging, "Debugging"},
    };
    std::string text = "usage: vantorq [options] [demo-file]\n"
                       "Rides, races or plays a demo; with --headless, without a window.\n";
    char line[512];
    for (const Section &sec : sections) {
        text += "\n";
        text += sec.title;
        text += ":\n";
        for (const OptionDef &d : kOptions) {
            if (d.group != sec.group) continue;
            // "--laps" with placeholder "N" gives "--laps N"; a flag, whose placeholder is empty,
            // gives its name alone.
            std::string name = std::string(d.name) + (*d.arg ? " " : "") + d.arg;
            // A name longer than 26 columns pushes its help further right rather than being cut.
            std::snprintf(line, sizeof line, "  %-26s %s\n", name.c_str(), d.help);
            text += line;
        }
        if (sec.group == Group::files) {
            text += "  --help                     print this text and exit\n";
            text += "  --version                  print the version and exit\n";
            text += "  --                         end of options: the next argument is a demo\n";
        }
    }
    text += "\nAccepted for compatibility, without effect:";
    for (const OptionDef &d : kOptions)
        if (d.group == Group::compatibility) (text += " ") += std::string(d.name) + (*d.arg ? " " : "") + d.arg;
    text += "\n\nExamples:\n"
            "  vantorq                                    the menu, over the configured track\n"
            "  vantorq --robots 5 --laps 3 --skill expert race five robots at once\n"
            "  vantorq --track duneside                   race on another track this once\n"
            "  vantorq --headless --robots 10 --laps 3    race ten robots, print the results\n"
            "  vantorq --headless --minutes 20 --laps 2 --record\n"
            "                                             a 20 minute + 2 lap race, as a demo\n"
            "  vantorq --headless --series club.series    the club series' next event, then its\n"
            "                                             standings\n"
            "  vantorq --connect 192.168.1.20 --name Ann --number 11\n"
            "                                             race on a race server\n"
            "  vantorq demos/default.vqdemo               watch the last race again\n";
    return text;
}

int parse_command_line(int argc, char **argv, CommandLine &out, std::string &err,
                       std::string &out_text) {
    ProcessFlags &pf = process_flags();
    // The cursor starts after argv[0]; with argc of 0 or 1 the loop does not run and -1 is
    // returned.
    OptionCursor c{argc - 1, argv + 1, false};
    bool have_file = false;
    while (c.remaining > 0) {
        bool matched = false;
        // The first entry in table order that matches wins, and option_match has already moved the
        // cursor past what it took.
        for (int index = 0; index < int(std::size(kOptions)); ++index) {
            const OptionDef &d = kOptions[index];
            const char *value = nullptr;
            // Every Kind except Flag consumes a value, Any included.
            bool takes_value = d.kind != Kind::Flag;
            if (!option_match(c, d.name, takes_value, &value)) {
                // A value option can take "--" as the last argument, which leaves nothing more to
                // scan.
                if (c.remaining <= 0) break; // "--" was the last argument
                continue;
            }
            matched = true;
            OptionValue v;
            char message[256];
            // Built before the value is read, so a bad value and a refusal by the setter report
            // the same text.
            if (*d.use)
                std::snprintf(message, sizeof message, "Bad arg for %s: %s\n", d.name, d.use);
            else
                std::snprintf(message, sizeof message, "Bad arg for %s\n", d.name);
            switch (d.kind) {
            case Kind::Flag:
                break;
            case Kind::Int:
                // A missing value fails too: "--laps" alone, like "--laps x", returns 1.
                if (!value || !parse_int(value, v.i)) return err += message, 1;
                break;
            case Kind::Real:
                if (!value || !parse_real(value, v.r)) return err += message, 1;
                break;
            case Kind::IntLoose:
                // A bad or missing loose integer drops the option without a word: "--width abc"
                // takes both arguments and changes nothing.
                if (!value || !parse_int(value, v.i)) goto next_argument;
                break;
            case Kind::Atoi:
                // atoi keeps the leading digits: "24bit" gives 24, while "x" or a missing value
                // gives 0, and that value is still applied.
                v.i = value ? std::atoi(value) : 0;
                break;
            case Kind::Text:
                // A Text option given as the last argument is consumed and ignored.
                if (!value) goto next_argument;
                v.text = value;
                break;
            case Kind::Any:
                // Null is passed through, so a setter of an Any option must check for it itself.
                v.text = value;
                break;
            case Kind::Triple:
                // "1,2.5,-3" fills all three parts; "1 2 3", or a part that is infinite or NaN,
                // fails.
                if (!value ||
                    std::sscanf(value, "%lf,%lf,%lf", &v.v3[0], &v.v3[1], &v.v3[2]) != 3 ||
                    !std::isfinite(v.v3[0]) || !std::isfinite(v.v3[1]) || !std::isfinite(v.v3[2]))
                    return err += message, 1;
                break;
            }
            if (!apply_option(d, out, pf, v, err)) return err += message, 1;
            // Skips the other entries and the handling of unmatched arguments for this argument.
            goto next_argument;
        }
        // No entry matched this argument; the remaining check covers "--" taken as the last
        // argument.
        if (matched || c.remaining <= 0) continue;
        {
            const char *arg = *c.position;
            // --help and --version count only when no table entry matched and "--" has not been
            // seen; the first one found ends parsing with 0, and later arguments are never read.
            if (!c.options_ended && std::strcmp(arg, "--help") == 0) {
                out_text += command_line_help();
                return 0;
            }
            if (!c.options_ended && std::strcmp(arg, "--version") == 0) {
                out_text += "vantorq " VQ_VERSION "\n";
                return 0;
            }
            if (!c.options_ended && std::strcmp(arg, "--") == 0) {
                // Only value options consume "--"; a flag-only prefix never reaches here
                // because every value option is tried first.
                c.options_ended = true;
                c.position++;
                c.remaining--;
                continue;
            }
            // Before "--", any other argument starting with '-' is an unknown option; after it,
            // "-x" is taken as a file.
            if (arg[0] == '-' && !c.options_ended) {
                err += "bad option '";
                err += arg;
                err += "'\n";
                err += "Try 'vantorq --help' for the options.\n";
                return 1;
            }
            // A second non-option argument, before or after "--", is an error.
            if (have_file) {
                err += "Too many files!\n";
                return 1;
            }
            have_file = true;
            // Stores the argv pointer itself.
            pf.play_file = arg;
            c.position++;
            c.remaining--;
        }
    next_argument:;
    }
    // Every argument was taken without an error, --help or --version.
    return -1;
}
