#include "core/startup.h"

#include "core/cmdline.h"
#include "core/controls.h"
#include "core/datacheck.h"
#include "core/frame.h"
#include "core/mainloop.h"
#include "files/config.h"
#include "files/graphics_presets.h"
#include "files/settings.h"
#include "files/setup.h"
#include "files/skins.h"
#include "files/vfs.h"
#include "net/netclient.h"
#include "platform/clock.h"
#include "platform/dialog.h"
#include "platform/input.h"
#include "platform/log.h"
#include "platform/memory.h"
#include "platform/messages.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/signals.h"
#include "platform/system.h"
#include "platform/window.h"
#include "platform/workers.h"
#include "race/demo.h"
#include "race/demo_files.h"
#include "race/race_track.h"
#include "race/session.h"
#include "race/standings.h"
#include "race/timing.h"
#include "render/render.h"
#include "sim/bike.h"
#include "sim/catalogue.h"
#include "sim/rider.h"
#include "sim/rider_input.h"
#include "sim/roost.h"
#include "sim/setup.h"
#include "sim/world.h"
#include "sound/audio.h"
#include "sound/engine_sound.h"
#include "sound/race_sound.h"
#include "sound/recording.h"
#include "track/hooks.h"
#include "track/track.h"
#include "ui/menu.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace {

// A server that does not answer is said on stderr after 5 s, then every 10 s; a headless
// client gives up after 60 s.
constexpr double kFirstSilenceReport = 5;
constexpr double kSilenceReportEvery = 10;
constexpr double kSilenceGiveUp = 60;
// After its standings are final a headless client keeps racing (sending its state, so the
// others hear it while its last gate reports reach them) until the server announces the
// next race, at most this long.
constexpr double kFinalLinger = 20;

struct App {
    CommandLine cl;
    std::string home;
    Window *window = nullptr;
    bool skip_loop = false; // the window never became drawable, or its first frame failed
    bool batch = false;     // --headless or --offscreen: the run ends by itself
    bool record_video = false;
    std::FILE *report = stdout; // stderr while stdout carries video frames
    bool audio_open = false;
    int exit_code = 0;
    std::string config_track; // the configured track, kept when --track chose another
    std::string cli_track;    // the track named by --track
    bool headless_race = false;
    bool headless_playback = false; // headless_race is the playback of a demo
    int progress_lap = 0;           // leader laps last reported
    double loop_start = 0;          // wall-clock start of the main loop
    double started = 0;             // wall clock on entering app_main
    double first_step = 0;          // wall clock at the first race step (0: none yet)
    bool headless_online = false;   // headless race on a server (--connect)
    bool was_connected = false;
    double final_since = 0;  // online: wall clock at which the standings became final
    std::uint32_t final_race = 0; // online: the server's race number then
    int failures_told = 0;        // connection failures already said on stderr
    std::string failure_told;     // the last reason said
    double next_silence_report = kFirstSilenceReport; // seconds without an answer
    // The configured name and number, kept while --name / --number ride this run.
    std::optional<std::string> config_name, config_number;
    double race_cap = 0;      // headless: the default cap on simulated seconds (0 = none)
    bool keep_config = true;  // false: a damaged configuration could not be set aside
};
App g_app;

double clock_now(void *) {
    return clock_seconds();
}
void clock_wait(void *, double seconds) {
    clock_sleep(seconds);
}
// With a window the loop's sleep keeps taking its messages, so that their stamps stay
// within a millisecond of the moment they happened.
void window_wait(void *, double seconds) {
    window_sleep(seconds);
}

// ---- The race as the main loop sees it ----

bool hook_track_loaded() {
    return track_state().loaded;
}
bool hook_viewed_riding() {
    return session_slot_riding(session().camera_slot);
}
bool hook_viewed_has_bike() {
    return session_slot(session().camera_slot).bike != nullptr;
}
std::int64_t hook_local_step() {
    return session().clock;
}
std::int64_t hook_race_start_step() {
    return session().gate_drop;
}
bool hook_time_trial() {
    return session().practice;
}
bool hook_time_trial_abort_enabled() {
    return settings().time_trial_abort.index == 1;
}
void hook_warp_restart() {
    const Settings &st = settings();
    lineup_rotate(race_lineup(), 1);
    session_start(race_lineup(), false, st.record.index == 1, int(st.minutes.value) * 60 * 128,
                  int(st.laps.value), st.skill.index);
}
void hook_controls(const ControlVector &cv) {
    const RiderSlot &rs = session_slot(session().camera_slot);
    if (!rs.bike || rs.kind != kRiderLocal) return;
    RiderControls rc;
    rc.steer = float(cv.steer);
    rc.throttle = float(cv.throttle);
    rc.front_brake = float(cv.brake_front);
    rc.rear_brake = float(cv.brake_rear);
    rc.shift = float(cv.shift);
    rc.clutch = float(cv.clutch);
    rc.dab = float(cv.dab);
    rc.back_up = float(cv.back_up);
    rc.lean = float(cv.lean);
    rider_controls_apply(rs.bike, rc);
}
// The previous or next rider of the running order becomes the viewed one.
void view_step(int direction) {
    const std::vector<StandingRecord> &order = standings().live;
    if (order.empty()) return;
    int at = 0;
    for (std::size_t i = 0; i < order.size(); ++i)
        if (order[i].slot == session().camera_slot) at = int(i);
    at = std::clamp(at + direction, 0, int(order.size()) - 1);
    session().camera_slot = order[std::size_t(at)].slot;
}
void hook_view_previous() {
    view_step(-1);
}
void hook_view_next() {
    view_step(+1);
}
// The rewind and skip keys (only during pure playback).
void hook_playback_seek(double seconds) {
    demo_seek(seconds);
}

// Headless races report about one line per leader lap on stderr.
void headless_progress() {
    int leader = standings_leader();
    if (leader < 0) return;
    const Bike *b = session_slot(leader).bike;
    int laps = lap_of(gates(), b->gates).lap;
    if (laps <= g_app.progress_lap) return;
    g_app.progress_lap = laps;
    const RaceSession &rs = session();
    double simulated = double(loop_state().steps_run) * kStep;
    double wall = std::max(clock_seconds() - g_app.loop_start, 1e-6);
    char total[32] = "";
    if (rs.total_laps < kOpenLaps) std::snprintf(total, sizeof total, "/%d", rs.total_laps);
    std::fprintf(stderr, "lap %d%s  race time %.1f s  leader %s (%s)  %.1fx real time\n", laps,
                 total, (rs.clock - rs.gate_drop) / 128.0, b->number_text,
                 b->model.name ? b->model.name : "", simulated / wall);
}

void hook_race_step() {
    if (g_app.first_step == 0) g_app.first_step = clock_seconds();
    session_step();
    if (!g_app.headless_race) return;
    headless_progress();
    // Online the network step ends the run, once the last gate reports have been taken.
    if (session().results_final && !g_app.headless_online) menu_state().quit_requested = true;
    // A replay ends with its recording, once the standings had time to become final.
    if (g_app.headless_playback && demo_playback_done(kDemoEndMargin))
        menu_state().quit_requested = true;
}

// Says on stderr why a connection failed, and that a server does not answer: a window
// shows it as message lines, but neither a headless run nor a user watching a terminal
// should be left guessing.
void report_connection() {
    const NetClient &c = net_client();
    if (c.failures != g_app.failures_told) {
        g_app.failures_told = c.failures;
        if (c.failure != g_app.failure_told) std::fprintf(stderr, "vantorq: %s\n", c.failure.c_str());
        g_app.failure_told = c.failure;
    }
    if (c.socket < 0 || c.state != kNetConnecting) {
        g_app.next_silence_report = kFirstSilenceReport;
        return;
    }
    double waited = clock_seconds() - c.connected_since;
    if (waited >= g_app.next_silence_report) {
        std::fprintf(stderr, "vantorq: the server at %s does not answer (%.0f s); still trying\n",
                     c.server_text.c_str(), waited);
        g_app.next_silence_report += kSilenceReportEvery;
    }
    if (g_app.headless_online && waited >= kSilenceGiveUp) {
        std::fprintf(stderr, "vantorq: no answer from the server at %s after %.0f s; giving up\n",
                     c.server_text.c_str(), kSilenceGiveUp);
        net_leave();
        g_app.exit_code = 1;
        menu_state().quit_requested = true;
    }
}

// The network step; a headless client ends when its connection does (exit code 1 unless
// its standings were final).
void hook_network_step() {
    net_poll();
    report_connection();
    if (!g_app.headless_online || menu_state().quit_requested) return;
    const NetClient &c = net_client();
    bool connected = net_connected();
    // Admitted once the server sent its track (a refusal comes before).
    if (connected && c.state != kNetConnecting && c.state != kNetIntroducing &&
        c.state != kNetLeaving)
        g_app.was_connected = true;
    if (connected && session().results_final) {
        double t = clock_seconds();
        if (g_app.final_since == 0) {
            g_app.final_since = t;
            g_app.final_race = c.track_seq;
        }
        bool next_race = c.state == kNetRestarting || c.track_seq != g_app.final_race;
        if (next_race || t - g_app.final_since > kFinalLinger) menu_state().quit_requested = true;
        return;
    }
    if (connected || !c.pending_address.empty()) return;
    if (!session().results_final) {
        std::fputs(g_app.was_connected ? "vantorq: the server connection ended\n"
                                       : "vantorq: could not connect to the server\n",
                   stderr);
        g_app.exit_code = 1;
    }
    menu_state().quit_requested = true;
}
std::int64_t hook_server_step() {
    return net_server_step(session().clock);
}

// The race the menu's "New Race" starts, with the command line's overrides for this run.
bool headless_race_start() {
    const CommandLine &cl = g_app.cl;
    const Settings &st = settings();
    int *lineup = race_lineup();
    if (cl.robots)
        lineup_robots(lineup, *cl.robots);
    else
        lineup_from_settings(lineup);
    bool record = cl.record || st.record.index == 1;
    int minutes = cl.minutes ? *cl.minutes : int(st.minutes.value);
    int laps = cl.laps ? *cl.laps : int(st.laps.value);
    int skill = cl.skill ? *cl.skill : st.skill.index;
    session_options().autopilot_humans = true;
    session_options().state_hash = cl.state_hash;
    off_course_settings().scale = 1.5;
    g_app.headless_race = true;
    g_app.race_cap = race_time_cap(minutes, laps);
    if (!session_start(lineup, false, record, minutes * 60 * 128, laps, skill)) return false;
    static const char *const kSkills[] = {"novice", "amateur", "expert"};
    int riders = session_rider_count();
    std::fprintf(stderr, "race on %s: %s, %d rider%s, %s robots\n", track_state().dir.c_str(),
                 race_length_short(minutes, laps).c_str(), riders, riders == 1 ? "" : "s",
                 kSkills[std::clamp(skill, 0, 2)]);
    return true;
}

// "m:ss.mmm" of a time in steps.
std::string race_clock_text(long long steps) {
    char text[32];
    long long ms = steps * 1000 / 128;
    std::snprintf(text, sizeof text, "%lld:%02lld.%03lld", ms / 60000, ms / 1000 % 60, ms % 1000);
    return text;
}

// The final order as a table a person reads at a glance; the local rider marked.
std::string results_table() {
    std::vector<ResultRow> rows = result_rows();
    std::string out;
    char line[256];
    std::snprintf(line, sizeof line, "%4s  %4s  %-20s %-14s %4s  %10s  %9s  %10s\n", "Pos", "No.",
                  "Name", "Bike", "Laps", "Total", "Gap", "Best lap");
    out += line;
    const ResultRow *winner = rows.empty() || !rows[0].finished ? nullptr : &rows[0];
    int position = 0;
    for (const ResultRow &r : rows) {
        ++position;
        bool local = r.slot == session().local_slot;
        std::string gap = "";
        if (!r.finished)
            gap = "DNF";
        else if (winner && &r != winner && r.laps < winner->laps)
            gap = "+" + std::to_string(winner->laps - r.laps) +
                  (winner->laps - r.laps == 1 ? " lap" : " laps");
        else if (winner && &r != winner) {
            char g[32];
            std::snprintf(g, sizeof g, "+%.3f", (r.total_steps - winner->total_steps) / 128.0);
            gap = g;
        }
        std::string best = r.best_lap > 0 ? race_clock_text(r.best_steps) : "-";
        std::snprintf(line, sizeof line, "%3d%s  %4s  %-20.20s %-14.14s %4d  %10s  %9s  %10s\n",
                      position, local ? "*" : " ", r.number.c_str(), r.name.c_str(),
                      r.bike.c_str(), r.laps, r.finished ? race_clock_text(r.total_steps).c_str() : "-",
                      gap.c_str(), best.c_str());
        out += line;
        if (!r.penalty.empty()) out += "        " + r.penalty + "\n";
    }
    if (session().local_slot >= 0 && session_slot(session().local_slot).bike)
        out += "(* your rider)\n";
    return out;
}

// The end of a headless race: the results table and where "@results.txt" went, then the
// summary.
void headless_report(double wall) {
    const LoopState &ls = loop_state();
    double simulated = double(ls.steps_run) * kStep;
    wall = std::max(wall, 1e-6);
    if (session().results_final && !standings().results.empty()) {
        std::fputs(results_table().c_str(), g_app.report);
        if (!standings().results_path.empty())
            std::fprintf(g_app.report, "results written to %s\n", standings().results_path.c_str());
        else
            g_app.exit_code = 1; // the failure was said on stderr
    } else if (session().results_final) {
        std::fputs("vantorq: the race ended without a finisher; no results\n", stderr);
    } else if (g_app.headless_online && !g_app.was_connected) {
        // the connection's failure was said already
    } else {
        std::fprintf(stderr,
                     "vantorq: the race was not over after %.1f simulated seconds; no results\n",
                     simulated);
    }
    if (g_app.cl.state_hash)
        std::fprintf(g_app.report, "state hash %016llx\n",
                     static_cast<unsigned long long>(session().state_hash));
    std::fprintf(g_app.report, "simulated %.1f s in %.2f s (%.1fx real time), %d riders, %d steps\n",
                 simulated, wall, simulated / wall, session_rider_count(), int(ls.steps_run));
    std::fflush(g_app.report);
    if (g_app.first_step > 0)
        std::fprintf(stderr, "start-up %.3f s to the first race step, track load %.3f s\n",
                     g_app.first_step - g_app.started, track_state().load_seconds);
}

// Why a file named to play or inspect is no demo, as "'<name>': <reason>": missing, a
// folder, or not readable as a demo.
std::string demo_problem(const std::string &name) {
    std::string reason;
    switch (vfs_kind(name.c_str())) {
    case VfsKind::missing:
        reason = "no such file (demos live in " + demo_folder() + ")";
        break;
    case VfsKind::folder:
        reason = "is a directory, not a demo";
        break;
    case VfsKind::special:
        reason = "is " + vfs_special_text(name.c_str()) + ", not a demo";
        break;
    case VfsKind::file: {
        std::string text, error;
        if (demo_info_text(name, text, error)) {
            reason = "could not be played";
        } else {
            // "<name> is not a readable demo: <why>"
            std::size_t colon = error.find(": ");
            std::string why = colon == std::string::npos ? error : error.substr(colon + 2);
            reason = why.rfind("not a demo", 0) == 0 ? why : "not a readable demo: " + why;
        }
        break;
    }
    }
    return "'" + name + "': " + reason;
}

void close_audio() {
    if (audio_current()) audio_close(audio_current());
    audio_recording_finish();
}

void fatal_cleanup() {
    close_audio();
    // (Closing the audio output belongs here too, once it exists.)
    if (g_app.window) window_close(g_app.window);
    g_app.window = nullptr;
}

// ---- The window and the frames ----

// Start-up step 14: the window in the configured video mode ("Windowed": xres x yres;
// any other choice full-screen at its size, 0 x 0 being the desktop's), or with
// --offscreen an offscreen context of xres x yres. False (exit code 1) when it failed.
bool open_window() {
    const ProcessFlags &pf = process_flags();
    const Settings &st = settings();
    const StartupSettings &ss = g_app.cl.startup;
    WindowSpec spec;
    spec.title = "Vantorq";
    spec.depth_bits = ss.depth_bits;
    spec.flags = ss.colour_bits & kWindowColourMask;
    spec.width = st.xres;
    spec.height = st.yres;
    if (pf.offscreen) {
        spec.backend = WindowBackend::offscreen;
    } else if (st.video_mode.index != 1) {
        std::size_t i = std::size_t(std::max(0, st.video_mode.index));
        VideoMode m = i < st.video_mode_sizes.size() ? st.video_mode_sizes[i] : VideoMode{0, 0, 0};
        spec.width = m.width;
        spec.height = m.height;
        spec.flags |= kWindowFullscreen;
    }
    g_app.window = window_open(spec);
    if (g_app.window) return true;
    std::fprintf(stderr, "vantorq: can't open %s: %s\n",
                 pf.offscreen ? "an offscreen OpenGL context" : "the game window",
                 window_error().c_str());
    std::fputs("vantorq: run with --headless to race without a display\n", stderr);
    return false;
}

// The command line's overrides of the render settings.
RenderOptions render_options(const CommandLine &cl) {
    RenderOptions o;
    o.flat_shading = cl.flat_shading;
    o.no_vertex_arrays = cl.no_vertex_arrays;
    o.width = cl.xres;
    o.height = cl.yres;
    o.model_texture_reduction = cl.model_texture_reduction;
    o.ground_texture_reduction = cl.ground_texture_reduction;
    o.roost_count = cl.roost_count;
    o.ground_lod_error = cl.ground_lod_error;
    o.model_lod_bias = cl.model_lod_bias;
    o.model_lod_scale = cl.model_lod_scale;
    return o;
}

// The cursor reading; hovering and dragging belong to the menus.
void hook_menu_frame() {
    controls_cursor_frame();
}

// The first start-up steps need to know about --headless and --help before the
// command line proper is parsed (step 9): a headless run never shows a dialog, and
// help and version work without game data.
bool early_flag(int argc, char **argv, const char *name) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--") == 0) return false;
        if (std::strcmp(argv[i], name) == 0) return true;
    }
    return false;
}

// Whether the run may open a window: not headless or offscreen, and not one of the
// commands that print something and end (the display is not even asked for its modes).
bool window_wanted(int argc, char **argv) {
    for (const char *name : {"--headless", "--offscreen", "--list-tracks", "--open-home"})
        if (early_flag(argc, argv, name)) return false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--") == 0) break;
        if (std::strncmp(argv[i], "--demo-info", 11) == 0 && (!argv[i][11] || argv[i][11] == '='))
            return false;
    }
    return true;
}

int startup(int argc, char **argv, const DataDigests &digests) {
    ProcessFlags &pf = process_flags();
    // 1. start-up settings and the message ring
    g_app.cl = CommandLine{};
    messages_clear();
    set_fatal_cleanup(fatal_cleanup);
    if (early_flag(argc, argv, "--help") || early_flag(argc, argv, "--version")) {
        std::string err, out;
        int rc = parse_command_line(argc, argv, g_app.cl, err, out);
        std::fputs(err.c_str(), stderr);
        std::fputs(out.c_str(), stdout);
        return rc < 0 ? 0 : rc;
    }
    signals_install();
    dialog_set_headless(early_flag(argc, argv, "--headless") || early_flag(argc, argv, "--offscreen"));
    dialog_set_backend(window_message_box);

    // 2. standard output carries raw video frames with --record-video; on this
    //    system streams are always binary.

    // 3. home folder, log, data check
    g_app.home = home_folder();
    if (!g_app.home.empty()) {
        make_folders(g_app.home);
        log_printf("ZELK_LOGFILE=%slastlog.txt", g_app.home.c_str());
    } else {
        log_printf("ZELK_LOGFILE=");
    }
    if (!log_open_error().empty()) report_save_failure("the log", log_open_error());
    // Saves of a run that was killed left their temporary files behind.
    vfs_remove_stale_temps();
    int data_root = data_check(digests.game_data);
    if (data_root < 0) {
        show_error_box("Problem starting Vantorq", "Can't find game data\n");
        return 0;
    }
    if (pf.debug_level > 0 || early_flag(argc, argv, "--debug"))
        log_printf("Game data found in %s\n", vfs_root(data_root));

    // 4. physics-file digest (stock physics flag); the video-mode list from the display
    //    modes (none without a display: just "Default Fullscreen" and "Windowed").
    pf.stock_physics = physics_files_digest() == digests.physics_files;
    {
        std::vector<VideoMode> modes;
        if (window_wanted(argc, argv))
            for (const DisplayMode &m : display_modes())
                modes.push_back(VideoMode{m.width, m.height, m.bits});
        video_modes_build(modes.data(), int(modes.size()));
    }

    // 5. processor features
    pf.mmx = cpu_has_mmx();
    if (!pf.mmx) log_printf("This CPU does not have MMX!\n");

    // 6. assists from the default Stability, the "Compatibility" graphics preset, and the
    //    skin lists (so that the skins the configuration names resolve)
    assist_from_stability(settings().setup.stability.value);
    settings_set_bike_models(bike_model_names(), kBikeModelCount);
    graphics_preset_apply(settings(), kPresetCompatibility);
    skin_lists_install();

    // 7. the configuration file overrides the defaults; a damaged one is set aside as
    //    "config.bad" and the defaults stay.
    {
        std::string damage;
        if (!config_read(&damage)) {
            bool kept = vfs_rename("@config", "@config.bad");
            std::string home_config = g_app.home + "config";
            char text[1024];
            std::snprintf(text, sizeof text,
                          "the configuration %s is damaged (%s); %s; starting with the default "
                          "settings",
                          home_config.c_str(), damage.c_str(),
                          kept ? ("kept as " + g_app.home + "config.bad").c_str()
                               : "it could not be kept as config.bad and is left alone");
            std::fprintf(stderr, "vantorq: %s\n", text);
            log_printf("%s\n", text);
            g_app.keep_config = kept;
        }
    }
    g_app.config_track = settings_track_id();
    {
        Settings &st = settings();
        pf.draw_fps = st.draw_fps;
        pf.draw_time = st.draw_time;
        pf.draw_ping = st.draw_ping;
        messages_state().max_shown = std::max(0, std::min(st.message_lines, kMessageRingSize));
    }

    // 8. derived render settings: from the configuration here, and again with the command
    //    line's overrides (step 9) and the driver's capabilities (step 17).
    render_configure(RenderOptions());

    // 9. command line
    {
        std::string err, out;
        int rc = parse_command_line(argc, argv, g_app.cl, err, out);
        std::fputs(err.c_str(), stderr);
        std::fputs(out.c_str(), stdout);
        if (rc >= 0) return rc;
    }
    g_app.cli_track = pf.startup_track;
    if (pf.headless) pf.offscreen = false; // --headless draws nothing at all
    g_app.batch = pf.headless || pf.offscreen;
    g_app.record_video = g_app.cl.startup.record_video && !pf.headless;
    if (g_app.record_video) g_app.report = stderr; // standard output carries the frames only
    {
        Settings &st = settings();
        const CommandLine &cl = g_app.cl;
        if (cl.xres) st.xres = *cl.xres;
        if (cl.yres) st.yres = *cl.yres;
        if (cl.draw_fps) pf.draw_fps = st.draw_fps = *cl.draw_fps;
        if (cl.draw_time) pf.draw_time = st.draw_time = *cl.draw_time;
        if (cl.draw_ping) pf.draw_ping = st.draw_ping = *cl.draw_ping;
        if (cl.draw_render_stats) pf.draw_render_stats = *cl.draw_render_stats;
        if (cl.rider_name) {
            g_app.config_name = st.setup.name.text;
            st.setup.name.text = *cl.rider_name;
            st.setup.name.cursor = int(st.setup.name.text.size());
        }
        if (cl.rider_number) {
            g_app.config_number = st.setup.number.text;
            st.setup.number.text = *cl.rider_number;
            st.setup.number.cursor = int(st.setup.number.text.size());
        }
        render_configure(render_options(cl));
        // Roost particles per wheel and step: the "Roost Density" setting, or the
        // command line's count for this run.
        roost_count_set(render_roost_count());
    }
    if (g_app.cl.open_home) {
        if (!g_app.home.empty()) make_folders(g_app.home);
        if (g_app.home.empty() || !open_folder_in_browser(g_app.home))
            std::fprintf(stderr, "vantorq: home folder: %s\n",
                         g_app.home.empty() ? "(none: neither XDG_DATA_HOME nor HOME is set)"
                                            : g_app.home.c_str());
        return 0;
    }
    // A demo named without its folder is also looked for in the demos folder.
    if (!pf.play_file.empty()) pf.play_file = demo_find(pf.play_file);
    if (!g_app.cl.demo_info.empty()) g_app.cl.demo_info = demo_find(g_app.cl.demo_info);
    if (!g_app.cl.demo_info.empty()) {
        std::string text, error;
        if (vfs_kind(g_app.cl.demo_info.c_str()) != VfsKind::file ||
            !demo_info_text(g_app.cl.demo_info, text, error)) {
            std::fprintf(stderr, "vantorq: %s\n", demo_problem(g_app.cl.demo_info).c_str());
            return 1;
        }
        std::fputs(text.c_str(), stdout);
        return 0;
    }

    // 10. the server chooses the track
    if (!pf.connect_address.empty()) pf.startup_track.clear();

    // 11. track discovery
    if (track_list_build() == 0) {
        std::fputs("No tracks found\n", stderr);
        return 1;
    }
    if (!pf.startup_track.empty() && track_list_find(pf.startup_track.c_str()) < 0) {
        const TrackList &tl = track_list();
        std::string names;
        for (int i = 0; i < tl.count; ++i) names += (i ? ", " : "") + tl.dirs[i];
        std::fprintf(stderr, "vantorq: no track '%s'; the installed tracks are: %s\n",
                     pf.startup_track.c_str(), names.c_str());
        return 1;
    }
    if (g_app.cl.list_tracks) {
        const TrackList &tl = track_list();
        for (int i = 0; i < tl.count; ++i)
            std::printf("%s\t%s\n", tl.dirs[i].c_str(), tl.long_names[i].c_str());
        return 0;
    }

    // 12. demo discovery; the points-series list: wired in by the series layer.
    demo_list_build();

    // 13. the start-up track: the one named on the command line, else the configured one
    {
        const TrackList &tl = track_list();
        std::string wanted = !pf.startup_track.empty() ? pf.startup_track : settings_track_id();
        settings_set_track_list(tl.dirs, tl.long_names, wanted);
        // Without a server the first race runs on the selected entry (the first track
        // when the wanted one is not installed); a server chooses its own track.
        pf.startup_track = pf.connect_address.empty() ? settings_track_id() : std::string();
        if (track_list_find(pf.startup_track.c_str()) < 0) pf.startup_track.clear();
    }

    // 14.-17. window, audio, first frame with GL set-up
    if (pf.headless) {
        log_printf("Window and OpenGL context skipped (headless)\n");
        log_printf("OpenGL set-up, fonts and HUD textures skipped (headless)\n");
    } else if (!open_window()) {
        return 1;
    }
    // 15. the audio output: a recording with --record-audio (also headless), else the
    //     sound device unless --nosound or the run shows nothing to a player.
    {
        const StartupSettings &su = g_app.cl.startup;
        if (!su.record_audio.empty())
            g_app.audio_open = audio_recording_start(su.record_audio.c_str());
        else if (!su.nosound && !g_app.batch)
            g_app.audio_open = audio_open() != nullptr;
        else
            log_printf("Audio output skipped (%s)\n",
                       su.nosound ? "--nosound" : pf.headless ? "headless" : "offscreen");
    }
    // 16.-17. the first frame with the GL set-up
    if (g_app.window) {
        const StartupSettings &su = g_app.cl.startup;
        FrameSetup fs;
        fs.render = render_options(g_app.cl);
        fs.draw_hud = su.draw_hud;
        fs.draw_paused = su.draw_paused;
        fs.glfinish = su.glfinish;
        fs.record_video = g_app.record_video;
        fs.chase_centre = Vec3{su.chase_center[0], su.chase_center[1], su.chase_center[2]};
        g_app.skip_loop = !frame_first(g_app.window, fs);
    }
    // Roost particles are only drawn: without a display the spray makes none.
    roost_particles_keep(!pf.headless);

    // 18. input bindings: the configured controls, the command and the fixed menu keys;
    //     a pad plugged in later resolves the controls still unbound.
    if (g_app.window) {
        controls_resolve();
        devices_set_join_listener(controls_rejoin);
    }
    // 19. the physics world with its contact group
    physics_world_create();
    {
        int threads = g_app.cl.threads ? *g_app.cl.threads : settings().threads;
        physics_set_threads(threads > 0 ? threads : std::min(workers_cores(), kDefaultThreadsMax));
    }
    // 20. the network, the caches and the engine sounds join the race session; a demo file
    //     named on the command line is opened and its track becomes the start-up track.
    {
        SessionHooks h = session_hooks();
        net_fill_session_hooks(h);
        session_hooks_install(h);
    }
    frame_join();
    if (!pf.play_file.empty()) {
        demo_set_play_file(pf.play_file);
        if (demo_open()) {
            pf.startup_track = demo_header().track;
            std::string damage;
            if (demo_damage_text(pf.play_file, damage)) {
                std::fprintf(stderr, "vantorq: %s\n", damage.c_str());
                log_printf("%s\n", damage.c_str());
            }
        } else {
            std::string why = demo_problem(pf.play_file);
            std::fprintf(stderr, "vantorq: can't play %s\n", why.c_str());
            show_messagef("Can't play %.200s", why.c_str());
            if (g_app.batch) {
                g_app.exit_code = 1;
                pf.startup_track.clear();
            }
        }
    }
    // 21. the rider slots: the local human in slot 0 unless a demo is played.
    int *lineup = race_lineup();
    std::fill(lineup, lineup + kSlotCount, int(kSlotEmpty));
    if (pf.play_file.empty()) lineup[0] = kSlotHuman;
    // 22. the first race on the start-up track; headless, the race the menu's "New Race"
    //     would start, run until its standings are final.
    if (!pf.startup_track.empty()) {
        bool race = g_app.batch && pf.play_file.empty();
        bool started = race ? headless_race_start()
                            : session_start(lineup, !pf.play_file.empty(), false, 0, 1000,
                                            settings().skill.index);
        if (started && !race && g_app.batch && !pf.play_file.empty())
            g_app.headless_race = g_app.headless_playback = true;
        if (!started) {
            const std::string &why = track_load_error();
            log_printf("Can't load track %s: %s\n", pf.startup_track.c_str(), why.c_str());
            std::fprintf(stderr, "vantorq: can't load track '%s'%s%s\n", pf.startup_track.c_str(),
                         why.empty() ? "" : ": ", why.c_str());
            if (g_app.batch) {
                g_app.exit_code = 1;
                g_app.headless_race = false;
            }
        }
    }

    // The connection starts at the first network step; headless, the autopilot rides and
    // the run ends once the server's race has final standings.
    if (!pf.connect_address.empty()) {
        net_connect(pf.connect_address.c_str());
        if (g_app.batch) {
            session_options().autopilot_humans = true;
            g_app.headless_race = g_app.headless_online = true;
        }
    }

    // 23. the menu opens on its main page, unless connecting
    menu_state().page = pf.connect_address.empty() ? kMenuMainPage : kMenuClosed;
    if (g_app.batch) menu_state().page = kMenuClosed;
    // The menu pages cannot be drawn or used yet: an open menu would freeze the ride
    // behind nothing, so the run starts on the bike (esc still opens the menu state).
    menu_state().page = kMenuClosed;
    return -1;
}

void run_loop() {
    ProcessFlags &pf = process_flags();
    LoopClock clock{clock_now, g_app.window ? window_wait : clock_wait, nullptr};
    LoopHooks hooks{};
    hooks.track_loaded = hook_track_loaded;
    hooks.viewed_riding = hook_viewed_riding;
    hooks.viewed_has_bike = hook_viewed_has_bike;
    hooks.local_step = hook_local_step;
    hooks.race_start_step = hook_race_start_step;
    hooks.time_trial = hook_time_trial;
    hooks.time_trial_abort_enabled = hook_time_trial_abort_enabled;
    hooks.time_trial_restart = practice_restart;
    hooks.leader_finished_race = session_leader_finished_race;
    hooks.warp_restart = hook_warp_restart;
    hooks.race_step = hook_race_step;
    hooks.rider_controls_apply = hook_controls;
    hooks.view_previous = hook_view_previous;
    hooks.view_next = hook_view_next;
    hooks.playback_seek = hook_playback_seek;
    hooks.connected = net_connected;
    hooks.server_started = net_server_started;
    hooks.server_step = hook_server_step;
    hooks.network_step = hook_network_step;
    hooks.sound_frame = frame_sound;
    hooks.record_audio_step = frame_record_audio_step;
    hooks.stop_requested = signal_stop_requested;
    if (g_app.window) {
        hooks.begin_frame = frame_begin_hook;
        hooks.draw_frame = frame_draw;
        hooks.end_frame = frame_end_hook;
        hooks.screenshot = frame_screenshot;
        hooks.camera_step = frame_camera_step;
        hooks.select_camera = frame_select_camera;
        hooks.menu_frame = hook_menu_frame;
        hooks.terrain_frame = render_terrain_frame;
        hooks.axis_value = controls_axis_value;
        hooks.capture_key = controls_capture_key;
        hooks.capture_axes = controls_capture_axes;
    }
    mainloop_init(clock, hooks);
    LoopState &s = loop_state();
    s.lock_fps = g_app.cl.startup.lock_fps;
    s.warp = g_app.cl.startup.warp;
    s.editor_enabled = pf.editor_enabled;
    s.headless = pf.headless;
    if (g_app.batch)
        s.max_steps = std::llround(g_app.cl.max_seconds.value_or(g_app.race_cap) * 128.0);
    // Offscreen frames follow each other without waiting, each 1/F s of race time.
    if (pf.offscreen) {
        s.never_sleep = true;
        if (!(s.lock_fps > 0)) s.lock_fps = 60;
    }
    // Start-up step 18 resolved the bindings; the loop's table was reset since.
    if (g_app.window) controls_publish();
    s.orbit_distance = g_app.cl.startup.orbit_distance;
    s.orbit_height = g_app.cl.startup.orbit_height;
    s.orbit_angle = g_app.cl.startup.orbit_angle;
    double start = clock_seconds();
    g_app.loop_start = start;
    frame_loop_started(start);
    if (g_app.exit_code == 0 && !g_app.skip_loop) mainloop_run();
    double wall = clock_seconds() - start;
    log_printf("Main loop ended after %lld steps (%.1f s simulated, %.2f s real)\n",
               (long long)s.steps_run, double(s.steps_run) * kStep, wall);
    if (g_app.headless_race) headless_report(wall);
    if (pf.offscreen) frame_offscreen_report();
}

void shutdown() {
    // 1. leave the server. 2. series result and learned lines, 3. bikes: the race
    // session. 5. the per-race containers are wired in by their layer.
    net_leave();
    session_shutdown();
    // 4. the track and the physics world
    race_track_free();
    physics_world_destroy();
    // 6. audio output, the recording file and the engine-sound tables (the voices went
    //    with the bikes).
    race_sound_free_all();
    close_audio();
    engine_sound_free_all();
    // 5. the axis handles of the bindings; 6. the window (after the audio output)
    if (g_app.window) {
        controls_capture_cancel();
        controls_release();
        devices_set_join_listener(nullptr);
        frame_shutdown();
        window_close(g_app.window);
        g_app.window = nullptr;
    }
    // 7. the configuration (a safe save: the old file survives a failed write). A track
    //    chosen with --track is for this run only.
    if (!g_app.cli_track.empty() && settings_track_id() == g_app.cli_track &&
        g_app.config_track != g_app.cli_track) {
        const TrackList &tl = track_list();
        settings_set_track_list(tl.dirs, tl.long_names, g_app.config_track);
    }
    if (g_app.config_name) settings().setup.name.text = *g_app.config_name;
    if (g_app.config_number) settings().setup.number.text = *g_app.config_number;
    if (g_app.keep_config) config_write();
    // A demo asked for with --record: where it went, or a failure (said on stderr).
    if (g_app.cl.record && g_app.headless_race && !g_app.headless_playback) {
        if (!demo_saved_path().empty())
            std::fprintf(stderr, "demo written to %s\n", demo_saved_path().c_str());
        else
            g_app.exit_code = 1;
    }
    // 8. close the log; the pause lets a leave message reach the server.
    log_printf(nullptr);
    if (!g_app.batch) clock_sleep(1.0);
}

} // namespace

double race_time_cap(int minutes, int laps) {
    // Ten minutes a lap is far beyond the slowest robot's; the minute covers the start.
    constexpr double kLapAllowance = 600;
    constexpr double kStartAllowance = 60;
    return kStartAllowance + 60.0 * std::max(minutes, 0) + kLapAllowance * (std::max(laps, 0) + 1);
}

std::string race_length_short(int minutes, int laps) {
    std::string lap_text = std::to_string(laps) + (laps == 1 ? " lap" : " laps");
    if (minutes <= 0) return lap_text;
    std::string text = std::to_string(minutes) + " min";
    return laps > 0 ? text + " + " + lap_text : text;
}

int app_main(int argc, char **argv, const DataDigests &digests) {
    g_app.started = clock_seconds();
    int rc = startup(argc, argv, digests);
    if (rc >= 0) {
        log_printf(nullptr);
        return rc;
    }
    run_loop();
    shutdown();
    return g_app.exit_code;
}
