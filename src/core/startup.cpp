#include "core/startup.h"

#include "core/cmdline.h"
#include "core/controls.h"
#include "core/datacheck.h"
#include "core/frame.h"
#include "core/game.h"
#include "core/headless.h"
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
#include "race/series.h"
#include "race/session.h"
#include "render/render.h"
#include "sim/catalogue.h"
#include "sim/rider.h"
#include "sim/roost.h"
#include "sim/setup.h"
#include "sim/step_rate.h"
#include "sim/world.h"
#include "sound/audio.h"
#include "sound/engine_sound.h"
#include "sound/race_sound.h"
#include "sound/recording.h"
#include "track/track.h"
#include "ui/menu.h"
#include "ui/menu_draw.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace {

// A start-up step that does not end the program returns this; any other value is the
// exit code to end it with.
constexpr int kGoOn = -1;

// What start-up decides and shutdown undoes: the command line, the window, the audio
// output and the configuration's values that this run overrides.
struct App {
    CommandLine cl;
    std::string home;
    Window *window = nullptr;
    bool skip_loop = false; // the window never became drawable, or its first frame failed
    bool batch = false;     // --headless or --offscreen: the run ends by itself
    bool record_video = false;
    bool audio_open = false;
    bool window_race = false; // the command line's race starts in a window without the menu
    std::string config_track; // the configured track, kept when --track chose another
    std::string cli_track;    // the track named by --track
    // The configured name and number, kept while --name / --number ride this run.
    std::optional<std::string> config_name, config_number;
    bool keep_config = true; // false: a damaged configuration could not be set aside
    int series = -1;         // --series: the points series whose next event this run rides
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

// Whether the command line asks for a race ("--robots", "--laps", "--minutes", "--skill",
// "--record", "--track"): a window then starts it at once instead of opening the menu.
bool race_options_given() {
    const CommandLine &cl = g_app.cl;
    return cl.robots || cl.laps || cl.minutes || cl.skill || cl.record || !g_app.cli_track.empty();
}

// The race of the command line's options in a window: the menu's "New Race" with those
// overrides for this run; "--robots N" puts the player at gate 20 among N robots.
bool window_race_start() {
    const CommandLine &cl = g_app.cl;
    const Settings &st = settings();
    int *lineup = race_lineup();
    constexpr int kPlayerGate = 19; // "Gate 20", where the robots gather round
    if (cl.robots) {
        lineup_robots(lineup, *cl.robots + 1);
        lineup[kPlayerGate] = kSlotHuman;
    } else {
        lineup_from_settings(lineup);
    }
    bool record = cl.record || st.record.index == 1;
    int minutes = cl.minutes ? *cl.minutes : int(st.minutes.value);
    int laps = cl.laps ? *cl.laps : int(st.laps.value);
    int skill = cl.skill ? *cl.skill : st.skill.index;
    if (!session_start(lineup, false, record, minutes * 60 * kStepsPerSecond, laps, skill))
        return false;
    log_printf("Race on %s from the command line: %d riders, %s\n", track_state().dir.c_str(),
               session_rider_count(), race_length_short(minutes, laps).c_str());
    return true;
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
    if (g_app.window) window_close(g_app.window);
    g_app.window = nullptr;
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

// The first start-up steps need to know about --headless and --help before the
// command line proper is parsed: a headless run never shows a dialog, and help and
// version work without game data.
bool early_flag(int argc, char **argv, const char *name) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--") == 0) return false;
        if (std::strcmp(argv[i], name) == 0) return true;
    }
    return false;
}

bool no_display_asked(int argc, char **argv) {
    return early_flag(argc, argv, "--headless") || early_flag(argc, argv, "--offscreen");
}

// Whether the run may open a window: not headless or offscreen, and not one of the
// commands that print something and end (the display is not even asked for its modes).
bool window_wanted(int argc, char **argv) {
    for (const char *name : {"--list-tracks", "--open-home"})
        if (early_flag(argc, argv, name)) return false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--") == 0) break;
        if (std::strncmp(argv[i], "--demo-info", 11) == 0 && (!argv[i][11] || argv[i][11] == '='))
            return false;
    }
    return !no_display_asked(argc, argv);
}

// ---- Start-up, step by step ----

// A fresh command line and message ring; --help and --version answer at once (exit code);
// the signals and the dialogs (none without a display).
int begin_run(int argc, char **argv) {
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
    dialog_set_headless(no_display_asked(argc, argv));
    dialog_set_backend(window_message_box);
    // Standard output carries raw video frames with --record-video; on this system
    // streams are always binary.
    return kGoOn;
}

// The home folder and the log in it, then the game data (exit code 0 with an error box
// when it is missing).
int find_home_and_data(int argc, char **argv, const DataDigests &digests) {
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
    if (process_flags().debug_level > 0 || early_flag(argc, argv, "--debug"))
        log_printf("Game data found in %s\n", vfs_root(data_root));
    return kGoOn;
}

// The physics files' digest (the stock physics flag), the video-mode list from the
// display's modes (none without a display: just "Default Fullscreen" and "Windowed") and
// the processor's features.
void look_at_the_system(int argc, char **argv, const DataDigests &digests) {
    ProcessFlags &pf = process_flags();
    pf.stock_physics = physics_files_digest() == digests.physics_files;
    std::vector<VideoMode> modes;
    if (window_wanted(argc, argv))
        for (const DisplayMode &m : display_modes()) modes.push_back(VideoMode{m.width, m.height, m.bits});
    video_modes_build(modes.data(), int(modes.size()));
    pf.mmx = cpu_has_mmx();
    if (!pf.mmx) log_printf("This CPU does not have MMX!\n");
}

// The defaults: assists from the default Stability, the bike models, the "Compatibility"
// graphics preset, and the skin lists (so that the skins the configuration names resolve).
void set_defaults() {
    assist_from_stability(settings().setup.stability.value);
    settings_set_bike_models(bike_model_names(), kBikeModelCount);
    graphics_preset_apply(settings(), kPresetCompatibility);
    skin_lists_install();
}

// The configuration file overrides the defaults; one that is no text file (NUL bytes) is
// set aside as "config.bad", and the settings it held that could be read are used. Then
// the HUD's flags and message lines from it, and the render settings derived from it.
void read_configuration() {
    std::string damage;
    if (!config_read(&damage)) {
        bool kept = vfs_rename("@config", "@config.bad");
        std::string home_config = g_app.home + "config";
        char text[1024];
        std::snprintf(text, sizeof text,
                      "the configuration %s is damaged (%s); %s; the settings that could "
                      "be read are used",
                      home_config.c_str(), damage.c_str(),
                      kept ? ("kept as " + g_app.home + "config.bad").c_str()
                           : "it could not be kept as config.bad and is left alone");
        std::fprintf(stderr, "vantorq: %s\n", text);
        log_printf("%s\n", text);
        g_app.keep_config = kept;
    }
    g_app.config_track = settings_track_id();
    ProcessFlags &pf = process_flags();
    const Settings &st = settings();
    pf.draw_fps = st.draw_fps;
    pf.draw_time = st.draw_time;
    pf.draw_ping = st.draw_ping;
    messages_state().max_shown = std::max(0, std::min(st.message_lines, kMessageRingSize));
    // Derived again with the command line's overrides, and with the driver's capabilities
    // in the first frame.
    render_configure(RenderOptions());
}

// The command line (its diagnostics on stderr, --help text on stdout; an exit code when
// it ends the run), and what it decides about this run.
int read_command_line(int argc, char **argv) {
    std::string err, out;
    int rc = parse_command_line(argc, argv, g_app.cl, err, out);
    std::fputs(err.c_str(), stderr);
    std::fputs(out.c_str(), stdout);
    if (rc >= 0) return rc;
    ProcessFlags &pf = process_flags();
    g_app.cli_track = pf.startup_track;
    if (pf.headless) pf.offscreen = false; // --headless draws nothing at all
    g_app.batch = pf.headless || pf.offscreen;
    g_app.record_video = g_app.cl.startup.record_video && !pf.headless;
    // Standard output carries the frames only while recording video.
    if (g_app.record_video) headless_report_to(stderr);
    return kGoOn;
}

// The command line's overrides of the configuration for this run: the window's size, the
// HUD's flags, the rider's name and number, the render settings and the roost density.
void apply_command_line() {
    ProcessFlags &pf = process_flags();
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
    // Roost particles per wheel and step: the "Roost Density" setting, or the command
    // line's count for this run.
    roost_count_set(render_roost_count());
}

// The requests that end the run at once: --open-home shows the home folder, --demo-info
// prints a demo's head.
int answer_requests() {
    // A demo named without its folder is also looked for in the demos folder.
    ProcessFlags &pf = process_flags();
    if (!pf.play_file.empty()) pf.play_file = demo_find(pf.play_file);
    if (!g_app.cl.demo_info.empty()) g_app.cl.demo_info = demo_find(g_app.cl.demo_info);
    const CommandLine &cl = g_app.cl;
    if (cl.open_home) {
        if (!g_app.home.empty()) make_folders(g_app.home);
        if (g_app.home.empty() || !open_folder_in_browser(g_app.home))
            std::fprintf(stderr, "vantorq: home folder: %s\n",
                         g_app.home.empty() ? "(none: neither XDG_DATA_HOME nor HOME is set)"
                                            : g_app.home.c_str());
        return 0;
    }
    if (!cl.demo_info.empty()) {
        std::string text, error;
        if (vfs_kind(cl.demo_info.c_str()) != VfsKind::file ||
            !demo_info_text(cl.demo_info, text, error)) {
            std::fprintf(stderr, "vantorq: %s\n", demo_problem(cl.demo_info).c_str());
            return 1;
        }
        std::fputs(text.c_str(), stdout);
        return 0;
    }
    return kGoOn;
}

// The installed tracks (none, or a --track that is not among them, ends the run);
// --list-tracks prints them. A server chooses its own track.
int find_tracks() {
    ProcessFlags &pf = process_flags();
    if (!pf.connect_address.empty()) pf.startup_track.clear();
    if (track_list_build() == 0) {
        std::fputs("No tracks found\n", stderr);
        return 1;
    }
    const TrackList &tl = track_list();
    if (!pf.startup_track.empty() && track_list_find(pf.startup_track.c_str()) < 0) {
        std::string names;
        for (int i = 0; i < tl.count; ++i) names += (i ? ", " : "") + tl.dirs[i];
        std::fprintf(stderr, "vantorq: no track '%s'; the installed tracks are: %s\n",
                     pf.startup_track.c_str(), names.c_str());
        return 1;
    }
    if (g_app.cl.list_tracks) {
        for (int i = 0; i < tl.count; ++i)
            std::printf("%s\t%s\n", tl.dirs[i].c_str(), tl.long_names[i].c_str());
        return 0;
    }
    return kGoOn;
}

// The demos and the first page of "Playback Race"; the points series with their
// standings. A series named with --series must be among them; with every event of it
// recorded the run ends here (exit code 0, its standings printed).
int find_demos_and_series() {
    demo_list_build();
    menu_demo_rows_fill();
    series_load_all();
    if (g_app.cl.series.empty()) return kGoOn;
    return headless_series_find(g_app.cl.series, g_app.series);
}

// The start-up track: the one named on the command line, else the configured one.
// Without a server the first race runs on the selected entry (the first track when the
// wanted one is not installed); a server chooses its own track.
void choose_startup_track() {
    ProcessFlags &pf = process_flags();
    const TrackList &tl = track_list();
    std::string wanted = !pf.startup_track.empty() ? pf.startup_track : settings_track_id();
    settings_set_track_list(tl.dirs, tl.long_names, wanted);
    pf.startup_track = pf.connect_address.empty() ? settings_track_id() : std::string();
    if (track_list_find(pf.startup_track.c_str()) < 0) pf.startup_track.clear();
}

// The window in the configured video mode ("Windowed": xres x yres; any other choice
// full-screen at its size, 0 x 0 being the desktop's), or with --offscreen an offscreen
// context of xres x yres; none headless. Exit code 1 when it could not be opened.
int open_window() {
    const ProcessFlags &pf = process_flags();
    if (pf.headless) {
        log_printf("Window and OpenGL context skipped (headless)\n");
        log_printf("OpenGL set-up, fonts and HUD textures skipped (headless)\n");
        return kGoOn;
    }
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
    if (g_app.window) return kGoOn;
    std::fprintf(stderr, "vantorq: can't open %s: %s\n",
                 pf.offscreen ? "an offscreen OpenGL context" : "the game window",
                 window_error().c_str());
    std::fputs("vantorq: run with --headless to race without a display\n", stderr);
    return 1;
}

// The audio output: a recording with --record-audio (also headless), else the sound
// device unless --nosound or the run shows nothing to a player.
void open_audio() {
    const StartupSettings &su = g_app.cl.startup;
    if (!su.record_audio.empty())
        g_app.audio_open = audio_recording_start(su.record_audio.c_str());
    else if (!su.nosound && !g_app.batch)
        g_app.audio_open = audio_open() != nullptr;
    else
        log_printf("Audio output skipped (%s)\n",
                   su.nosound ? "--nosound" : process_flags().headless ? "headless" : "offscreen");
}

// The first frame with the renderer's set-up for the driver; then whether roost
// particles are kept (they are only drawn: without a display the spray makes none).
void draw_first_frame() {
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
    roost_particles_keep(!process_flags().headless);
}

// The input bindings: the configured controls, the command and the fixed menu keys; a
// pad plugged in later resolves the controls still unbound.
void bind_controls() {
    if (!g_app.window) return;
    controls_resolve();
    devices_set_join_listener(controls_rejoin);
}

// The physics world with its contact group, stepped on the threads asked for (else as
// many as the machine has, up to the default's cap).
void create_physics_world() {
    physics_world_create();
    int threads = g_app.cl.threads ? *g_app.cl.threads : settings().threads;
    physics_set_threads(threads > 0 ? threads : std::min(workers_cores(), kDefaultThreadsMax));
}

// The network, the caches and the engine sounds join the race session.
void join_the_session() {
    SessionHooks h;
    net_fill_session_hooks(h);
    session_hooks_install(h);
    frame_join();
}

// A demo file named on the command line is opened and its track becomes the start-up
// track; one that cannot be played is said (and ends a batch run with exit code 1).
void open_play_file() {
    ProcessFlags &pf = process_flags();
    if (pf.play_file.empty()) return;
    demo_set_play_file(pf.play_file);
    if (demo_open()) {
        pf.startup_track = demo_header().track;
        std::string damage;
        if (demo_damage_text(pf.play_file, damage)) {
            std::fprintf(stderr, "vantorq: %s\n", damage.c_str());
            log_printf("%s\n", damage.c_str());
        }
        return;
    }
    std::string why = demo_problem(pf.play_file);
    std::fprintf(stderr, "vantorq: can't play %s\n", why.c_str());
    show_messagef("Can't play %.200s", why.c_str());
    if (g_app.batch) {
        headless_fail();
        pf.startup_track.clear();
    }
}

// --series: the series' next event as "Enter Next Event" starts it (--record records it as
// a demo; the "Record Demo" setting stays as it is); in a run that ends by itself the
// autopilot rides it. False when it did not start.
bool series_event_start() {
    const PointsSeries &s = series_state().list[std::size_t(g_app.series)];
    const int event = s.completed;
    if (g_app.batch) headless_series_begin(g_app.series, g_app.cl.state_hash);
    ChoiceSetting &record = settings().record;
    const int configured = record.index;
    if (g_app.cl.record) record.index = 1;
    series_choose(g_app.series);
    series_enter_next_event();
    record.index = configured;
    const bool started = series_state().in_progress == g_app.series;
    if (g_app.batch) headless_series_started(started);
    if (!started) {
        std::fprintf(stderr, "vantorq: can't start the series event on '%s'\n",
                     settings_track_id().c_str());
        return false;
    }
    const SeriesEvent &e = s.events[std::size_t(event)];
    std::fprintf(stderr, "series %s: event %d of %d, %s on %s: %s, %d riders\n", s.title.c_str(),
                 event + 1, int(s.events.size()), e.title.c_str(), track_state().dir.c_str(),
                 race_length_short(e.minutes, e.laps).c_str(), session_rider_count());
    return true;
}

// The first race on the start-up track, the local human in slot 0 unless a demo is
// played: headless, the race the menu's "New Race" would start, run until its standings
// are final; in a window the same race at once when the command line asks for one; else
// the demo or an empty practice on the track behind the menu.
void start_first_race() {
    const ProcessFlags &pf = process_flags();
    int *lineup = race_lineup();
    std::fill(lineup, lineup + kSlotCount, int(kSlotEmpty));
    if (pf.play_file.empty()) lineup[0] = kSlotHuman;
    g_app.window_race = !g_app.batch && pf.play_file.empty() && pf.connect_address.empty() &&
                        (race_options_given() || g_app.series >= 0);
    if (g_app.series >= 0) {
        series_event_start();
        return;
    }
    if (pf.startup_track.empty()) return;
    const bool race = g_app.batch && pf.play_file.empty();
    const bool started = race               ? headless_race_start(g_app.cl)
                         : g_app.window_race ? window_race_start()
                                             : session_start(lineup, !pf.play_file.empty(), false,
                                                             0, 1000, settings().skill.index);
    if (started && !race && g_app.batch && !pf.play_file.empty()) headless_playback_begin();
    if (started) return;
    const std::string &why = track_load_error();
    log_printf("Can't load track %s: %s\n", pf.startup_track.c_str(), why.c_str());
    std::fprintf(stderr, "vantorq: can't load track '%s'%s%s\n", pf.startup_track.c_str(),
                 why.empty() ? "" : ": ", why.c_str());
    if (g_app.batch) headless_fail();
}

// The connection to a server starts at the first network step; headless, the autopilot
// rides and the run ends once the server's race has final standings.
void start_connection() {
    const ProcessFlags &pf = process_flags();
    if (pf.connect_address.empty()) return;
    net_connect(pf.connect_address.c_str());
    if (g_app.batch) headless_online_begin();
}

// The menu opens on its main page, unless connecting; a race or a demo asked for on the
// command line starts without it.
void open_menu() {
    menu_hooks_install(game_menu_hooks());
    const ProcessFlags &pf = process_flags();
    bool straight_on = g_app.window_race || !pf.play_file.empty();
    menu_state().page =
        pf.connect_address.empty() && !g_app.batch && !straight_on ? kMenuMainPage : kMenuClosed;
    menu_state().hovered = 0;
}

// Start-up: kGoOn to run the main loop, else the exit code to end the program with.
int startup(int argc, char **argv, const DataDigests &digests) {
    int rc = begin_run(argc, argv);
    if (rc == kGoOn) rc = find_home_and_data(argc, argv, digests);
    if (rc != kGoOn) return rc;
    look_at_the_system(argc, argv, digests);
    set_defaults();
    read_configuration();
    rc = read_command_line(argc, argv);
    if (rc != kGoOn) return rc;
    apply_command_line();
    rc = answer_requests();
    if (rc == kGoOn) rc = find_tracks();
    if (rc != kGoOn) return rc;
    rc = find_demos_and_series();
    if (rc != kGoOn) return rc;
    choose_startup_track();
    rc = open_window();
    if (rc != kGoOn) return rc;
    open_audio();
    draw_first_frame();
    bind_controls();
    create_physics_world();
    join_the_session();
    open_play_file();
    start_first_race();
    start_connection();
    open_menu();
    return kGoOn;
}

// ---- The main loop ----

// The loop's settings from the command line: locked frames, warp, the editor, headless
// whole frames and the step cap of a run that ends by itself (offscreen frames follow
// each other without waiting, each 1/F s of race time); the bindings resolved at start-up
// (the loop's table was reset); the orbit camera.
void configure_loop() {
    const ProcessFlags &pf = process_flags();
    const StartupSettings &su = g_app.cl.startup;
    LoopState &s = loop_state();
    s.lock_fps = su.lock_fps;
    s.warp = su.warp;
    s.editor_enabled = pf.editor_enabled;
    s.headless = pf.headless;
    if (g_app.batch)
        s.max_steps =
            std::llround(g_app.cl.max_seconds.value_or(headless_race_cap()) * kStepsPerSecond);
    if (pf.offscreen) {
        s.never_sleep = true;
        if (!(s.lock_fps > 0)) s.lock_fps = 60;
    }
    if (g_app.window) controls_publish();
    s.orbit_distance = su.orbit_distance;
    s.orbit_height = su.orbit_height;
    s.orbit_angle = su.orbit_angle;
}

void run_loop() {
    LoopClock clock{clock_now, g_app.window ? window_wait : clock_wait, nullptr};
    mainloop_init(clock, game_loop_hooks(g_app.window != nullptr));
    configure_loop();
    double start = clock_seconds();
    headless_loop_started(start);
    frame_loop_started(start);
    if (headless_exit_code() == 0 && !g_app.skip_loop) mainloop_run();
    double wall = clock_seconds() - start;
    const LoopState &s = loop_state();
    log_printf("Main loop ended after %lld steps (%.1f s simulated, %.2f s real)\n",
               (long long)s.steps_run, steps_to_seconds(double(s.steps_run)), wall);
    if (headless_racing()) headless_report(wall, g_app.cl.state_hash);
    if (process_flags().offscreen) frame_offscreen_report();
}

// ---- Shutdown, step by step ----

// Leaves the server, ends the race session (the series result and learned lines, the
// bikes), then frees the track and the physics world.
void end_the_race() {
    net_leave();
    session_shutdown();
    race_track_free();
    physics_world_destroy();
}

// The audio output, the recording file and the engine-sound tables (the voices went with
// the bikes).
void close_sound() {
    race_sound_free_all();
    close_audio();
    engine_sound_free_all();
}

// The bindings' axis handles, the renderer and the window (after the audio output).
void close_window() {
    if (!g_app.window) return;
    controls_capture_cancel();
    controls_release();
    devices_set_join_listener(nullptr);
    frame_shutdown();
    window_close(g_app.window);
    g_app.window = nullptr;
}

// The configuration, with this run's overrides undone (a track chosen with --track, the
// track of a series event ridden headless, the name and number of --name / --number), by
// a safe save: the old file survives a failed write.
void save_configuration() {
    const bool track_of_the_run =
        (!g_app.cli_track.empty() && settings_track_id() == g_app.cli_track &&
         g_app.config_track != g_app.cli_track) ||
        (g_app.series >= 0 && g_app.batch);
    if (track_of_the_run) {
        const TrackList &tl = track_list();
        settings_set_track_list(tl.dirs, tl.long_names, g_app.config_track);
    }
    if (g_app.config_name) settings().setup.name.text = *g_app.config_name;
    if (g_app.config_number) settings().setup.number.text = *g_app.config_number;
    if (g_app.keep_config) config_write();
}

// A demo asked for with --record in a run that raced by itself: where it went, or a
// failure (said on stderr, exit code 1).
void report_recorded_demo() {
    if (!g_app.cl.record || !headless_racing() || headless_playback()) return;
    if (!demo_saved_path().empty())
        std::fprintf(stderr, "demo written to %s\n", demo_saved_path().c_str());
    else
        headless_fail();
}

void shutdown() {
    end_the_race();
    close_sound();
    close_window();
    save_configuration();
    report_recorded_demo();
    // The log closes; the pause lets a leave message reach the server.
    log_printf(nullptr);
    if (!g_app.batch) clock_sleep(1.0);
}

} // namespace

int app_main(int argc, char **argv, const DataDigests &digests) {
    headless_begin(clock_seconds());
    int rc = startup(argc, argv, digests);
    if (rc >= 0) {
        log_printf(nullptr);
        return rc;
    }
    run_loop();
    shutdown();
    return headless_exit_code();
}
