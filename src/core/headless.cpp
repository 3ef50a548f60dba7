#include "core/headless.h"

#include "core/cmdline.h"
#include "core/mainloop.h"
#include "files/settings.h"
#include "net/netclient.h"
#include "platform/clock.h"
#include "race/demo.h"
#include "race/series.h"
#include "race/series_table.h"
#include "race/session.h"
#include "race/standings.h"
#include "race/timing.h"
#include "sim/bike.h"
#include "sim/step_rate.h"
#include "track/track.h"
#include "ui/menu.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace {

// After its standings are final a headless client keeps racing (sending its state, so the
// others hear it while its last gate reports reach them) until the server announces the
// next race, at most this long.
constexpr double kFinalLinger = 20;

struct HeadlessRun {
    std::FILE *report = stdout;
    int exit_code = 0;
    bool race = false;     // the run races by itself
    bool playback = false; // that race is the playback of a demo
    bool online = false;   // that race is on a server (--connect)
    int series = -1;       // that race is this points series' next event
    double race_cap = 0;   // the default cap on simulated seconds (0 = none)
    int progress_lap = 0;  // leader laps last reported
    double started = 0;    // wall clock on entering the program
    double loop_start = 0; // wall-clock start of the main loop
    double first_step = 0; // wall clock at the first race step (0: none yet)
    bool was_connected = false;
    double final_since = 0;       // online: wall clock at which the standings became final
    std::uint32_t final_race = 0; // online: the server's race number then
};
HeadlessRun g;

// About one line per leader lap on stderr.
void report_progress() {
    int leader = standings_leader();
    if (leader < 0) return;
    const Bike *b = session_slot(leader).bike;
    int laps = lap_of(gates(), b->gates).lap;
    if (laps <= g.progress_lap) return;
    g.progress_lap = laps;
    const RaceSession &rs = session();
    double simulated = steps_to_seconds(double(loop_state().steps_run));
    double wall = std::max(clock_seconds() - g.loop_start, 1e-6);
    char total[32] = "";
    if (rs.total_laps < kOpenLaps) std::snprintf(total, sizeof total, "/%d", rs.total_laps);
    std::fprintf(stderr, "lap %d%s  race time %.1f s  leader %s (%s)  %.1fx real time\n", laps,
                 total, steps_to_seconds(rs.clock - rs.gate_drop), b->number_text,
                 b->model.name ? b->model.name : "", simulated / wall);
}

// "m:ss.mmm" of a time in steps.
std::string race_clock_text(long long steps) {
    char text[32];
    long long ms = steps * 1000 / kStepsPerSecond;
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
            char gt[32];
            std::snprintf(gt, sizeof gt, "+%.3f", steps_to_seconds(r.total_steps - winner->total_steps));
            gap = gt;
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

// The series event's end: recorded from the running order when the results never became
// final, then the series standings and where they went (a failed write ends the run with
// exit code 1; the failure was shown).
void series_report() {
    if (series_state().in_progress >= 0) {
        std::fputs("vantorq: the event was recorded from the running order\n", stderr);
        series_record_result();
    }
    const PointsSeries &s = series_state().list[std::size_t(g.series)];
    std::fputs(("\n" + series_standings_text(s, settings().setup.number.text)).c_str(), g.report);
    if (!series_state().standings_saved.empty())
        std::fprintf(g.report, "standings written to %s\n", series_state().standings_saved.c_str());
    else
        g.exit_code = 1;
}

} // namespace

void headless_begin(double started) {
    g = HeadlessRun{};
    g.started = started;
}

void headless_report_to(std::FILE *report) {
    g.report = report;
}

void headless_loop_started(double wall_clock) {
    g.loop_start = wall_clock;
}

bool headless_race_start(const CommandLine &cl) {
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
    g.race = true;
    g.race_cap = race_time_cap(minutes, laps);
    if (!session_start(lineup, false, record, minutes * 60 * kStepsPerSecond, laps, skill)) {
        g.race = false;
        return false;
    }
    static const char *const kSkills[] = {"novice", "amateur", "expert"};
    int riders = session_rider_count();
    std::fprintf(stderr, "race on %s: %s, %d rider%s, %s robots\n", track_state().dir.c_str(),
                 race_length_short(minutes, laps).c_str(), riders, riders == 1 ? "" : "s",
                 kSkills[std::clamp(skill, 0, 2)]);
    return true;
}

int headless_series_find(const std::string &name, int &series) {
    series = series_find(name);
    const std::vector<PointsSeries> &list = series_state().list;
    if (series < 0) {
        std::string names;
        for (const PointsSeries &s : list) names += (names.empty() ? "" : ", ") + s.name;
        std::fprintf(stderr, "vantorq: no points series '%s'; the series are: %s\n", name.c_str(),
                     names.empty() ? "(none)" : names.c_str());
        return 1;
    }
    const PointsSeries &s = list[std::size_t(series)];
    if (s.completed < int(s.events.size())) return kHeadlessGoOn;
    std::fputs(series_standings_text(s, settings().setup.number.text).c_str(), stdout);
    std::printf("every event of the series is recorded: nothing left to ride\n");
    return 0;
}

void headless_series_begin(int series, bool state_hash) {
    const PointsSeries &s = series_state().list[std::size_t(series)];
    const SeriesEvent &e = s.events[std::size_t(s.completed)];
    session_options().autopilot_humans = true;
    session_options().state_hash = state_hash;
    g.race = true;
    g.series = series;
    g.race_cap = race_time_cap(e.minutes, e.laps);
}

void headless_series_started(bool started) {
    if (started) return;
    g.race = false;
    g.series = -1;
    g.exit_code = 1;
}

void headless_playback_begin() {
    g.race = g.playback = true;
}

void headless_online_begin() {
    session_options().autopilot_humans = true;
    g.race = g.online = true;
}

bool headless_racing() {
    return g.race;
}
bool headless_playback() {
    return g.playback;
}
bool headless_online() {
    return g.online;
}
double headless_race_cap() {
    return g.race_cap;
}

void headless_before_step() {
    if (g.first_step == 0) g.first_step = clock_seconds();
}

void headless_after_step() {
    if (!g.race) return;
    report_progress();
    // Online the network step ends the run, once the last gate reports have been taken.
    if (session().results_final && !g.online) menu_state().quit_requested = true;
    // A replay ends with its recording, once the standings had time to become final.
    if (g.playback && demo_playback_done(kDemoEndMargin)) menu_state().quit_requested = true;
}

void headless_after_network() {
    if (!g.online || menu_state().quit_requested) return;
    const NetClient &c = net_client();
    bool connected = net_connected();
    // Admitted once the server sent its track (a refusal comes before).
    if (connected && c.state != kNetConnecting && c.state != kNetIntroducing &&
        c.state != kNetLeaving)
        g.was_connected = true;
    if (connected && session().results_final) {
        double t = clock_seconds();
        if (g.final_since == 0) {
            g.final_since = t;
            g.final_race = c.track_seq;
        }
        bool next_race = c.state == kNetRestarting || c.track_seq != g.final_race;
        if (next_race || t - g.final_since > kFinalLinger) menu_state().quit_requested = true;
        return;
    }
    if (connected || !c.pending_address.empty()) return;
    if (!session().results_final) {
        std::fputs(g.was_connected ? "vantorq: the server connection ended\n"
                                   : "vantorq: could not connect to the server\n",
                   stderr);
        g.exit_code = 1;
    }
    menu_state().quit_requested = true;
}

void headless_report(double wall, bool state_hash) {
    const LoopState &ls = loop_state();
    double simulated = steps_to_seconds(double(ls.steps_run));
    wall = std::max(wall, 1e-6);
    if (session().results_final && !standings().results.empty()) {
        std::fputs(results_table().c_str(), g.report);
        if (!standings().results_path.empty())
            std::fprintf(g.report, "results written to %s\n", standings().results_path.c_str());
        else
            g.exit_code = 1; // the failure was said on stderr
    } else if (session().results_final) {
        std::fputs("vantorq: the race ended without a finisher; no results\n", stderr);
    } else if (g.series >= 0) {
        std::fprintf(stderr, "vantorq: the race was not over after %.1f simulated seconds\n",
                     simulated);
    } else if (g.online && !g.was_connected) {
        // the connection's failure was said already
    } else {
        std::fprintf(stderr,
                     "vantorq: the race was not over after %.1f simulated seconds; no results\n",
                     simulated);
    }
    if (g.series >= 0) series_report();
    if (state_hash)
        std::fprintf(g.report, "state hash %016llx\n",
                     static_cast<unsigned long long>(session().state_hash));
    std::fprintf(g.report, "simulated %.1f s in %.2f s (%.1fx real time), %d riders, %d steps\n",
                 simulated, wall, simulated / wall, session_rider_count(), int(ls.steps_run));
    std::fflush(g.report);
    if (g.first_step > 0)
        std::fprintf(stderr, "start-up %.3f s to the first race step, track load %.3f s\n",
                     g.first_step - g.started, track_state().load_seconds);
}

void headless_fail() {
    g.exit_code = 1;
}

int headless_exit_code() {
    return g.exit_code;
}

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
