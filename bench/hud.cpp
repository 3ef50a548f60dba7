// The HUD's cost per frame on Mesa's software driver at 640 x 480, offscreen: the racing HUD
// of a 40-rider race with every status line on (and its elements alone), the HUD with the
// results table of 40 riders, and the running-order strip; each frame cleared, drawn and
// finished (glFinish), against the clear alone. Times are the process's processor time
// (llvmpipe rasterises on threads of its own); the counter is the draw calls of one frame.
//
// Uses the game data beside the program (bin/hud.saf, bin/rabbithill/map.png).
#include <cmath>
#include <filesystem>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "files/settings.h"
#include "files/vfs.h"
#include "platform/messages.h"
#include "platform/process.h"
#include "platform/window.h"
#include "race/session.h"
#include "race/standings.h"
#include "render/caps.h"
#include "render/font.h"
#include "render/frame_gl.h"
#include "render/frame_state.h"
#include "render/gl_api.h"
#include "render/render.h"
#include "render/text.h"
#include "sim/bike.h"
#include "sim/world.h"
#include "track/gates.h"
#include "track/terrain.h"
#include "ui/hud.h"
#include "ui/hud_results.h"
#include "ui/hud_text.h"

namespace {

constexpr int kWidth = 640, kHeight = 480, kRiders = 40;

// A 40-rider race on a three-gate course in its third lap, every rider with a frame body
// on the map; the viewed rider in the middle of the field.
struct HudBench {
    Window *window = nullptr;
    std::vector<std::unique_ptr<Bike>> bikes;
    std::vector<dBodyID> bodies;
    std::string home;

    HudBench() {
        char templ[] = "/tmp/vq-bench-hud-XXXXXX";
        if (!mkdtemp(templ)) std::abort();
        home = templ;
        setenv("XDG_DATA_HOME", home.c_str(), 1);
        vfs_reset_for_tests();
        WindowSpec spec;
        spec.backend = WindowBackend::offscreen;
        spec.width = kWidth;
        spec.height = kHeight;
        window = window_open(spec);
        if (!window || !render_detect_caps()) std::abort();
        if (!fonts_load()) std::fprintf(stderr, "bench_hud: the fonts are missing beside the program\n");
        hud_textures_load();
        map_load("@rabbithill/map.png");
        terrain_init_flat(terrain(), 9, 1.5f, 0);
        physics_world_create();

        GateData d;
        for (int k = 0; k < 3; ++k) {
            Checkpoint c;
            c.centre[0] = 300.0f * float(k + 1);
            c.centre[2] = 500.0f;
            c.direction[0] = 1;
            c.radius = 20;
            d.checkpoints.push_back(c);
        }
        d.first_lap = d.normal_lap = {0, 1, 2};
        d.first_lap_segments = d.normal_lap_segments = 3;
        gates() = d;
        RaceSession &s = session();
        s.gate_drop = 1792;
        s.laps = s.total_laps = 3;
        s.clock = 1792 + 7 * 1400;
        for (int m = 0; m < kRiders; ++m) {
            auto b = std::make_unique<Bike>();
            b->model.name = "kx125";
            std::snprintf(b->number_text, sizeof b->number_text, "%d", 10 + m);
            for (int k = 0; k < 7; ++k) b->gates.gate_times.push_back(1792 + (k + 1) * (1300 + 3 * m) + 7 * m);
            b->gates.next_gate = 7;
            b->engine_speed = 900;
            b->gear = 3;
            dBodyID body = dBodyCreate(physics_world());
            dBodySetPosition(body, 200 + 25 * m, 5, 400 + 12 * m);
            b->body[kBodyFrame] = body;
            bodies.push_back(body);
            RiderSlot &rs = session_slot(m);
            rs.bike = b.get();
            rs.kind = kRiderRobot;
            rs.name = "Rider" + std::to_string(m);
            bikes.push_back(std::move(b));
        }
        session().camera_slot = 20;
        standings_update();

        ProcessFlags &pf = process_flags();
        pf.draw_fps = pf.draw_time = pf.draw_ping = pf.draw_render_stats = 1;
        HudNet net;
        net.online = true;
        net.ping_ms = 60;
        hud_set_net(net);
        messages_state().max_shown = 5;
        for (int i = 0; i < 5; ++i) show_messagef("\033[33mRider%d\033[0m: message number %d", i, i);
    }
    ~HudBench() {
        for (int m = 0; m < kSlotCount; ++m) session_slot(m) = RiderSlot{};
        for (dBodyID b : bodies) dBodyDestroy(b);
        physics_world_destroy();
        hud_release();
        render_stop();
        window_close(window);
        vfs_reset_for_tests();
        std::filesystem::remove_all(home);
    }
    // Everybody finished: the results table.
    void finish() {
        for (auto &b : bikes) {
            for (int k = 7; k < 9; ++k)
                b->gates.gate_times.push_back(b->gates.gate_times.back() + 1300);
            b->gates.next_gate = 9;
            b->gates.finished = true;
        }
        session().clock += 3000;
        standings_update();
    }
};

HudBench &bench() {
    static HudBench b;
    return b;
}

template <class Draw> void frames(benchmark::State &state, Draw draw) {
    HudBench &b = bench();
    int calls = 0;
    for (auto _ : state) {
        FrameInfo info{};
        frame_begin(b.window, &info);
        frame_gl_clear(kWidth, kHeight);
        render_set_projection(kWidth, kHeight, 90);
        overlay_draw_calls() = 0;
        draw();
        calls = overlay_draw_calls();
        frame_gl_finish();
        frame_end(b.window);
    }
    state.counters["draw_calls"] = calls;
}

// One element of the racing HUD alone, in the HUD's space.
void part(benchmark::State &state, void (*draw)()) {
    frames(state, [&] {
        overlay_begin();
        hud_space();
        draw();
        overlay_end();
    });
}

#define HUD_BENCHMARK(name) BENCHMARK(name)->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime()

void BM_ClearOnly(benchmark::State &state) {
    frames(state, [] {});
}
HUD_BENCHMARK(BM_ClearOnly);

// The racing HUD: banner, pitboard, 40 markers on the map, dial, gear and 14 status lines.
void BM_RacingHud40Riders(benchmark::State &state) {
    frames(state, [] { hud_draw(20); });
}
HUD_BENCHMARK(BM_RacingHud40Riders);

void BM_PartPitboard(benchmark::State &state) {
    part(state, [] { pitboard_draw(20); });
}
HUD_BENCHMARK(BM_PartPitboard);
void BM_PartMap40Markers(benchmark::State &state) {
    part(state, [] { map_draw(20); });
}
HUD_BENCHMARK(BM_PartMap40Markers);
void BM_PartDial(benchmark::State &state) {
    part(state, [] { tach_draw(9000, 3); });
}
HUD_BENCHMARK(BM_PartDial);
void BM_PartStatusLines(benchmark::State &state) {
    part(state, [] { status_lines_draw(20); });
}
HUD_BENCHMARK(BM_PartStatusLines);

void BM_RunningOrderStrip40(benchmark::State &state) {
    frames(state, [] {
        overlay_begin();
        running_order_draw(3.0);
        overlay_end();
    });
}
HUD_BENCHMARK(BM_RunningOrderStrip40);

// After the race: the table of 40 (drawn once, then its kept picture), the map, the dial
// and the status lines.
void BM_ResultsHud40Riders(benchmark::State &state) {
    if (!session().results_final) bench().finish();
    frames(state, [] { hud_draw(20); });
}
HUD_BENCHMARK(BM_ResultsHud40Riders);

void BM_PartResultsTable(benchmark::State &state) {
    if (!session().results_final) bench().finish();
    frames(state, [] {
        overlay_begin();
        results_draw(20);
        overlay_end();
    });
}
HUD_BENCHMARK(BM_PartResultsTable);

// The table drawn glyph by glyph every frame (its picture forgotten each time).
void BM_PartResultsTableUncached(benchmark::State &state) {
    if (!session().results_final) bench().finish();
    frames(state, [] {
        results_picture_release();
        overlay_begin();
        results_draw(20);
        overlay_end();
    });
}
HUD_BENCHMARK(BM_PartResultsTableUncached);

} // namespace

BENCHMARK_MAIN();
