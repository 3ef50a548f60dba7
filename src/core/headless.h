// The run that ends by itself (--headless, --offscreen): the race it starts, its progress
// lines, when it ends (results final, the recording played, the server's race over or the
// connection gone), its report on standard output, and the run's exit code.
#pragma once
#include <cstdio>
#include <string>

struct CommandLine;

// The run began at this wall-clock time: nothing decided yet, the report to stdout.
void headless_begin(double started);
// The report goes to `report` (stderr while standard output carries video frames).
void headless_report_to(std::FILE *report);
// The main loop started at this wall-clock time (the progress lines' real-time factor).
void headless_loop_started(double wall_clock);
// The race the menu's "New Race" starts, with the command line's overrides for this run,
// the autopilot riding for the humans; said on stderr. False when it did not start.
bool headless_race_start(const CommandLine &cl);
// --series: the points series (a ".series" file's name, a leading "@" ignored) this run
// rides. kHeadlessGoOn to go on, else the exit code: 1 when no such series is loaded (the
// loaded ones are listed on stderr), 0 when every event is recorded (its standings are
// printed).
constexpr int kHeadlessGoOn = -1;
int headless_series_find(const std::string &name, int &series);
// A points-series event is about to start in a run that ends by itself: the autopilot
// rides for the player, the race is capped by the event's length, and the report ends
// with the series standings. Then whether it started (said on stderr either way).
void headless_series_begin(int series, bool state_hash);
void headless_series_started(bool started);
// The started session is the playback of a demo: the run ends with its recording.
void headless_playback_begin();
// A race on the server being connected to: the autopilot rides, and the run ends once
// the server's race has final standings (or the connection ends).
void headless_online_begin();
// Whether the run races by itself (a race, a playback or a server's race), whether that
// race is a playback, and whether it is on a server.
bool headless_racing();
bool headless_playback();
bool headless_online();
// The default cap on the race's simulated seconds (0 when no race was started).
double headless_race_cap();

// Around each race step: before it, the first step's time (the start-up time of the
// report); after it, a progress line per leader lap and the end of the run once the
// results are final (offline) or the recording was played.
void headless_before_step();
void headless_after_step();
// After each network step: an online run ends when the server announces the next race or
// some time after its standings became final, or when the connection ended (exit code 1
// unless the standings were final).
void headless_after_network();

// The main loop ended after `wall` seconds: the results table and where "@results.txt"
// went (or why there are none); for a series event its standings (the event recorded
// from the running order when the results never became final) and where they were
// written; the state hash when asked, the simulated time and, on stderr, the start-up
// time.
void headless_report(double wall, bool state_hash);

// The run failed (exit code 1); the run's exit code (0 or 1).
void headless_fail();
int headless_exit_code();

// The default cap on a headless race's simulated seconds: the time limit, then time for
// every lap and a margin, so that no race that can finish is cut short.
double race_time_cap(int minutes, int laps);
// The race's length in a few words: "3 laps", "10 min", "60 min + 1 lap".
std::string race_length_short(int minutes, int laps);
