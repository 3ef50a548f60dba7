// The texts of the head-up display, the results table and the running-order strip, built
// from the race's state (the session, its standings and every rider's gate times) with
// no drawing, so that what a player reads can be checked without a picture.
//
// Gaps between two riders are taken at the latest timing gate both have passed: the
// difference of their times there, positive for the rider behind.
#pragma once
#include "sim/step_rate.h"
#include <string>
#include <vector>

struct RiderGates;
struct RenderStats;

// Riders at most this far ahead are named on the banner, when they passed the shared
// gate at most kAheadRecentSteps ago.
constexpr int kAheadGapSteps = 3 * kStepsPerSecond;
constexpr int kAheadRecentSteps = 15 * kStepsPerSecond;

// "%d:%02d.%d" (tenths) and "%d:%02d.%03d" (thousandths) of a time in steps; negative
// times count as 0.
std::string time_tenths(int steps);
std::string time_millis(int steps);

// Steps between a and b at the latest sequence index both have a time for (positive
// when a passed it later); false when they share none.
bool gate_gap(const RiderGates &a, const RiderGates &b, int &steps);

// The pitboard of the rider in slot. Fields are empty when unknown.
struct PitboardText {
    std::string number;   // the plate number
    std::string lap_pos;  // "L%d P%d", or "P%d" in a time trial
    std::string gap;      // "%+.1f " to the rider ahead (the leader: to the second)
    std::string last;     // "Last - %d:%02d.%d "
    std::string best;     // "Best - %d:%02d.%d"
};
PitboardText pitboard_text(int slot);

// The banner of the riders ahead of slot: " %.5s (%.1f) " for each, in race order.
std::string riders_ahead_text(int slot);

// The results table, once the standings are final. "Final Results" when the leader
// finished the race; results that became final without that (the riders still out left
// the race, a recording ended) are "Unofficial Results".
struct ResultsTable {
    struct Row {
        int slot = 0;
        std::string pos, plate, laps, gap, best, best_lap, name;
    };
    std::string title;
    std::vector<Row> rows;
    std::string total;                  // "Total Race Time: %d:%02d.%03d" (the leader's)
    std::vector<std::string> penalties; // "%3s penalized ..." for each penalised rider
};
// Empty (no title) until the standings are final.
ResultsTable results_table();

// The running order of the trackside cameras.
struct StripBox {
    int slot = 0;
    std::string pos, plate, name, gap; // gap "%7.3f" to the leader, empty for the leader
};
struct RunningOrder {
    std::vector<StripBox> boxes;
    std::string lap;       // "Lap %d" of the leader, empty before the race has laps
    bool last_lap = false; // the leader is on the last lap
    bool finished = false; // the leader has finished
};
RunningOrder running_order();

// What the status lines show besides the race.
struct StatusInput {
    int draw_fps = 0, draw_time = 0, draw_ping = 0, draw_render_stats = 0;
    int fps = 0;
    bool online = false;
    int ping_ms = 0, offset_ms = 0;
    int race_steps = 0; // race time since the gate dropped
    const RenderStats *stats = nullptr, *maxima = nullptr;
    bool dabbing = false; // the sticky sit/dab latch holds and its display is on
    std::vector<std::string> messages; // the shown messages, newest first
};
// One text per line, top down.
std::vector<std::string> status_lines_text(const StatusInput &in);
