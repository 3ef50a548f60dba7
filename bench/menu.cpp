// The menus offscreen on Mesa, over a running race on "rabbithill" (five robots and the
// player, two seconds after the gate dropped, seen from the rider's eyes):
//
//   bench_menu [--shots DIR] [Google Benchmark options]
//
// Without --shots: the cost of the busiest page, "New Race" (47 items), at 640 x 480 over
// the race: frames of the race (the scene drawn, finished with glFinish) with the page
// laid out and drawn over them, against the same frames without it; the difference is the
// page's cost (llvmpipe shades all of a frame's drawing per tile in one pass, so a page
// drawn alone would also pay the frame's tile traffic). Times are the process's processor
// time (llvmpipe rasterises on threads of its own); the counter is the 2D draw calls of one
// page. The layout alone is timed too.
//
// With --shots DIR: every page at 640 x 480 and 1920 x 1080 as DIR/<page>-<W>x<H>.png
// (DIR is made when missing), for a person to look at.
//
// Uses the game data beside the program: run it from the build's bin/ folder.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "core/frame.h"
#include "files/graphics_presets.h"
#include "files/settings.h"
#include "files/skins.h"
#include "files/vfs.h"
#include "platform/messages.h"
#include "platform/window.h"
#include "race/demo_files.h"
#include "race/race_track.h"
#include "race/scenery.h"
#include "race/series.h"
#include "race/session.h"
#include "render/render.h"
#include "render/text.h"
#include "sim/catalogue.h"
#include "sim/roost.h"
#include "sim/step_rate.h"
#include "sim/world.h"
#include "track/grid_image.h"
#include "track/track.h"
#include "ui/hud.h"
#include "ui/menu.h"
#include "ui/menu_draw.h"
#include "ui/views.h"

namespace {

Window *g_window = nullptr;
std::string g_home;

// A fresh home folder, so that nothing of the user's is read or written.
void fresh_home() {
    char templ[] = "/tmp/vq-bench-menu-XXXXXX";
    if (!mkdtemp(templ)) std::abort();
    g_home = templ;
    setenv("XDG_DATA_HOME", g_home.c_str(), 1);
    vfs_reset_for_tests();
}

// The settings a new player has, with the lists the program fills at start-up.
void new_player_settings() {
    settings_set_bike_models(bike_model_names(), kBikeModelCount);
    skin_lists_install();
    const VideoMode modes[] = {{1920, 1080, 32}, {1280, 720, 32}, {1024, 768, 32}, {800, 600, 32}};
    video_modes_build(modes, 4);
    settings_reset();
    graphics_preset_apply(settings(), kPresetCompatibility);
}

bool open_context(int width, int height) {
    WindowSpec spec;
    spec.backend = WindowBackend::offscreen;
    spec.width = width;
    spec.height = height;
    spec.depth_bits = 24;
    spec.flags = 32;
    g_window = window_open(spec);
    FrameInfo info{};
    RenderOptions o;
    o.width = width;
    o.height = height;
    if (!g_window || !frame_begin(g_window, &info) || !render_start(o, &scenery())) {
        std::fprintf(stderr, "bench_menu: no offscreen context: %s\n", window_error().c_str());
        return false;
    }
    roost_count_set(render_roost_count());
    hud_textures_load();
    // As start-up joins them: the caches' registration and the riders' parts with the
    // session, the drawing with track loading.
    frame_join();
    frame_end(g_window);
    return true;
}

// Everything that holds OpenGL objects goes with the context (the next size opens
// another): the riders, the track's ground and textures, models and materials.
void close_context() {
    session_free_riders();
    race_track_free(); // the scenery's statues hold models of this context
    hud_release();
    render_stop();
    window_close(g_window);
    g_window = nullptr;
}

// Five robots and the player on rabbithill, two seconds after the gate dropped.
bool start_race() {
    track_list_build();
    if (track_list_find("rabbithill") < 0) {
        std::fprintf(stderr, "bench_menu: the generated track rabbithill is not beside the program\n");
        return false;
    }
    const TrackList &tl = track_list();
    settings_set_track_list(tl.dirs, tl.long_names, "rabbithill");
    demo_list_build();
    menu_demo_rows_fill();
    int *lineup = race_lineup();
    lineup_from_settings(lineup);
    if (!session_start(lineup, false, false, 0, 5, 0)) return false;
    while (session().clock < session().gate_drop + 2 * kStepsPerSecond) session_step();
    return true;
}

// One frame: the rider's view (and the HUD's message lines), then the open page.
void draw_frame(int width, int height, bool with_scene, bool with_menu, double run_time = 20) {
    FrameInfo info{};
    frame_begin(g_window, &info);
    if (with_scene) {
        ViewListener listener;
        if (!view_draw_rider(width, height, listener)) render_frame_clear(width, height);
        render_overlay_space(width, height, settings().fov.value);
        // As the game does: behind a page only the HUD's status lines, at the bottom
        // left (none behind the chat page, which shows the messages itself).
        if (!with_menu)
            hud_draw(session().camera_slot);
        else if (menu_state().page != kMenuChatPage)
            hud_status_draw(session().camera_slot, true);
    }
    if (with_menu) menu_draw(width, height, run_time);
}

// A page as a player sees it: what each shows and where the cursor is (the main page as
// the program starts, its notice not yet faded).
struct Shot {
    const char *name;
    int page;
    int hovered;
};
const Shot kShots[] = {
    {"main", kMenuMainPage, 0},          {"new_race", kMenuNewRacePage, 1},
    {"picker_bike", kMenuPickerPage, 4}, {"playback", kMenuPlaybackPage, 3},
    {"series_list", kMenuSeriesListPage, 0}, {"series", kMenuSeriesPage, 1},
    {"time_trial", kMenuTimeTrialPage, 2}, {"bike_setup", kMenuBikeSetupPage, 4},
    {"suspension", kMenuSuspensionPage, 5}, {"stability", kMenuStabilityPage, 3},
    {"controls", kMenuControlsPage, 3},  {"graphics", kMenuGraphicsPage, 10},
    {"advanced_graphics", kMenuAdvancedGraphicsPage, 6}, {"multiplayer", kMenuMultiplayerPage, 3},
    {"chat", kMenuChatPage, 0},          {"chat_scrolled", kMenuChatPage, 0},
    {"quit", kMenuQuitPage, 0},
};

// The installed points series with a few events of each run: the entrants finish in a
// shifting order and the player, the last entrant index, moves through the field.
void series_for_shots() {
    series_load_all();
    for (PointsSeries &s : series_state().list) {
        const int n = s.entrant_count, events = std::min(3, int(s.events.size()));
        s.completed = 0;
        for (int e = 0; e < events; ++e) {
            std::vector<SeriesFinisher> order;
            for (int i = 0; i <= n; ++i) {
                int k = (i + 2 * e) % (n + 1);
                order.push_back(k == n ? SeriesFinisher{"", true, true}
                                       : SeriesFinisher{std::to_string(s.entrant_numbers[k]), false, true});
            }
            series_record_order(s, e, order);
        }
    }
    series_choose(0);
    for (std::size_t i = 0; i < series_state().list.size(); ++i)
        if (series_state().list[i].entrant_count > 14) series_choose(int(i));
}

void prepare_page(const Shot &s) {
    MenuState &m = menu_state();
    m.page_guard = false;
    if (s.page == kMenuPickerPage) {
        picker_open(&settings().setup.bike, "Choose Bike", picker_choose_bike, kMenuBikeSetupPage);
    } else if (s.page == kMenuSeriesListPage || s.page == kMenuSeriesPage) {
        series_for_shots();
        menu_series_rows_fill();
    } else if (s.page == kMenuChatPage) {
        m.chat_line.text = "see you at the finish";
        m.chat_line.cursor = int(m.chat_line.text.size());
        m.chat_scroll = std::strcmp(s.name, "chat_scrolled") == 0 ? 3 : 0; // Page Up three times
    }
    m.page = s.page;
    m.hovered = s.hovered;
}

int write_shots(const std::string &dir) {
    std::filesystem::create_directories(dir);
    const int sizes[2][2] = {{640, 480}, {1920, 1080}};
    for (const auto &z : sizes) {
        if (!open_context(z[0], z[1]) || !start_race()) return 1;
        messages_clear();
        for (int i = 0; i < 12; ++i) show_messagef("\033[33mRider%d\033[0m: message number %d", i, i);
        messages_state().shown = 2; // the others have expired
        for (const Shot &s : kShots) {
            prepare_page(s);
            // The ground's pages are composed a few a frame: let them settle first.
            const double run_time = s.page == kMenuMainPage ? 5 : 20;
            for (int k = 0; k < 6; ++k) {
                draw_frame(z[0], z[1], true, true, run_time);
                frame_end(g_window);
            }
            draw_frame(z[0], z[1], true, true, run_time);
            std::vector<unsigned char> rgb;
            render_frame_read(z[0], z[1], rgb);
            frame_end(g_window);
            std::string path = dir + "/" + s.name + "-" + std::to_string(z[0]) + "x" + std::to_string(z[1]) + ".png";
            if (!png_write_rgb_top_down(path.c_str(), rgb.data(), z[0], z[1])) {
                std::fprintf(stderr, "bench_menu: can't write %s\n", path.c_str());
                return 1;
            }
            std::printf("wrote %s\n", path.c_str());
        }
        close_context();
    }
    return 0;
}

// ---- The benchmark ----

constexpr int kWidth = 640, kHeight = 480;

bool bench_ready() {
    static bool ready = [] { return open_context(kWidth, kHeight) && start_race(); }();
    return ready;
}

// One frame of the race: the rider's view and the HUD's message lines, as behind a page.
void BM_RaceFrame(benchmark::State &state) {
    if (!bench_ready()) {
        state.SkipWithError("no context or no race");
        return;
    }
    menu_state().page = kMenuClosed;
    for (auto _ : state) {
        draw_frame(kWidth, kHeight, true, false);
        hud_status_draw(session().camera_slot);
        render_frame_finish();
        frame_end(g_window);
    }
}
BENCHMARK(BM_RaceFrame)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

// The same frame with the New Race page over it: the difference is the page's cost.
void BM_RaceFrameWithNewRacePage(benchmark::State &state) {
    if (!bench_ready()) {
        state.SkipWithError("no context or no race");
        return;
    }
    MenuState &m = menu_state();
    m.page = kMenuNewRacePage;
    m.hovered = 9;
    int calls = 0;
    for (auto _ : state) {
        draw_frame(kWidth, kHeight, true, false);
        hud_status_draw(session().camera_slot);
        overlay_draw_calls() = 0;
        menu_draw(kWidth, kHeight, 20);
        calls = overlay_draw_calls();
        render_frame_finish();
        frame_end(g_window);
    }
    state.counters["draw_calls"] = calls;
}
BENCHMARK(BM_RaceFrameWithNewRacePage)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

// The page alone over a cleared frame (as bench_hud times the HUD).
void BM_NewRacePageAlone(benchmark::State &state) {
    if (!bench_ready()) {
        state.SkipWithError("no context or no race");
        return;
    }
    MenuState &m = menu_state();
    m.page = kMenuNewRacePage;
    m.hovered = 9;
    for (auto _ : state) {
        FrameInfo info{};
        frame_begin(g_window, &info);
        render_frame_clear(kWidth, kHeight);
        menu_draw(kWidth, kHeight, 20);
        render_frame_finish();
        frame_end(g_window);
    }
}
BENCHMARK(BM_NewRacePageAlone)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

// The layout alone (no GL): rectangles, boxes and texts of the page.
void BM_NewRaceLayout(benchmark::State &state) {
    if (!bench_ready()) {
        state.SkipWithError("no context or no race");
        return;
    }
    MenuState &m = menu_state();
    m.page = kMenuNewRacePage;
    MenuPicture picture;
    for (auto _ : state) {
        menu_layout(kWidth, kHeight, 20, picture);
        benchmark::DoNotOptimize(picture.boxes.data());
    }
    state.counters["boxes"] = double(picture.boxes.size());
    state.counters["texts"] = double(picture.texts.size());
}
BENCHMARK(BM_NewRaceLayout)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv) {
    fresh_home();
    new_player_settings();
    physics_world_create();
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--shots") == 0) {
            int rc = write_shots(argv[i + 1]);
            physics_world_destroy();
            std::filesystem::remove_all(g_home);
            return rc;
        }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (g_window) close_context();
    physics_world_destroy();
    std::filesystem::remove_all(g_home);
    return 0;
}
