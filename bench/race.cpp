// One race step on the generated track "rabbithill" with 1, 10 and 40 robots (the game's
// autopilot on the novice lines), measured 20 s after the gate drop (the field strung out
// on the first lap). Reports the simulation speed as a multiple of real time
// ("x_real_time").
// BM_RobotStep: the robots' share of a step: every robot's autopilot step, as the race
// step's rider loop makes it, on the field as it stands 20 s after the drop (the race is
// not stepped meanwhile, so each iteration sees the same field).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "files/settings.h"
#include "race/session.h"
#include "race/standings.h"
#include "robot/autopilot.h"
#include "sim/world.h"
#include "track/track.h"

namespace {

// A private home folder, so that nothing the session writes reaches the user's.
void private_home() {
    static std::string home;
    if (!home.empty()) return;
    char tmpl[] = "/tmp/vqbenchXXXXXX";
    if (mkdtemp(tmpl)) home = tmpl;
    setenv("XDG_DATA_HOME", home.c_str(), 1);
}

bool start_race(int robots) {
    int lineup[kSlotCount];
    lineup_robots(lineup, robots);
    return session_start(lineup, false, false, 0, 1, 0);
}

// Every robot's autopilot step on the field as it stands, as the race step's rider loop
// makes them; the wall time they took.
double robots_step() {
    const Bike *bikes[kSlotCount];
    session_bikes(bikes);
    auto t0 = std::chrono::steady_clock::now();
    autopilot_frames_hold(true);
    for (int m = 0; m < kSlotCount; ++m) {
        RiderSlot &rs = session_slot(m);
        if (rs.bike && rs.kind == kRiderRobot)
            autopilot_step(m, rs.bike, bikes, standings_lead_seconds(m));
    }
    autopilot_frames_hold(false);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Runs the race of state.range(0) robots: each iteration is one race step, timed whole, or
// (robots_only) the robots' share of a step on the field 20 s after the drop.
void race_steps(benchmark::State &state, bool robots_only) {
    const int robots = int(state.range(0));
    private_home();
    settings_reset();
    track_list_build();
    const TrackList &tl = track_list();
    if (track_list_find("rabbithill") < 0) {
        state.SkipWithError("the generated track rabbithill is not installed beside the benchmark");
        return;
    }
    settings_set_track_list(tl.dirs, tl.long_names, "rabbithill");
    physics_world_create();
    auto warm_up = [&] {
        start_race(robots);
        while (session().clock < session().gate_drop + 20 * kStepsPerSecond) session_step();
    };
    warm_up();
    for (auto _ : state) {
        if (robots_only) {
            state.SetIterationTime(robots_step());
            continue;
        }
        session_step();
        if (session().results_final) {
            state.PauseTiming();
            warm_up();
            state.ResumeTiming();
        }
    }
    if (!robots_only)
        state.counters["x_real_time"] = benchmark::Counter(
            steps_to_seconds(double(state.iterations())), benchmark::Counter::kIsRate);
    session_free_riders();
    track_free();
    physics_world_destroy();
}

void BM_RaceStep(benchmark::State &state) {
    race_steps(state, false);
}

void BM_RobotStep(benchmark::State &state) {
    race_steps(state, true);
}

} // namespace

BENCHMARK(BM_RaceStep)->Arg(1)->Arg(10)->Arg(40)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RobotStep)->Arg(1)->Arg(10)->Arg(40)->UseManualTime()->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
