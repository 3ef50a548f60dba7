/*
 * Turns race state into the text the HUD and the results views draw: pitboard lines, the
 * riders-ahead banner, the results table, the running-order strip and the status lines. Most
 * functions read the session, standings and gate data afresh on each call and return plain
 * strings, so drawing code never reads race state itself. Gaps between riders come from gate_gap,
 * which compares two riders' times at the latest gate both have passed. Times are in simulation
 * steps and become text through time_tenths and time_millis.
 */
#include "sim/step_rate.h"
#include "ui/hud_text.h"

#include "race/session.h"
#include "race/standings.h"
#include "race/timing.h"
#include "render/frame_state.h"
#include "sim/bike.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>

namespace {

std::string format(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
// Formats into a 256-byte buffer; vsnprintf cuts longer output short and terminates it, so a
// result holds at most 255 characters.
std::string format(const char *fmt, ...) {
    char buffer[256];
    va_list args;
    va_start(args, fmt);
    std::vsnprintf(buffer, sizeof buffer, fmt, args);
    va_end(args);
    return buffer;
}

// Out-of-range slots give null, so callers may pass -1 for "no rider", as pitboard_text does when
// there is no other rider.
const Bike *bike_of(int slot) {
    if (slot < 0 || slot >= kSlotCount) return nullptr;
    return session_slot(slot).bike;
}

// The rider's place in the running order (0 = leader), or -1.
int place_of(int slot) {
    const std::vector<StandingRecord> &live = standings().live;
    for (std::size_t i = 0; i < live.size(); ++i)
        if (live[i].slot == slot) return int(i);
    return -1;
}

// The lap being ridden: completed laps + 1, not beyond the race's laps.
int current_lap(const RiderGates &g) {
    // lap_of counts completed laps. The cap applies only to a race with a real lap count (1 to
    // kOpenLaps - 1): with 5 laps, 5 completed gives 6, shown as 5.
    int lap = lap_of(gates(), g).lap + 1;
    int total = session().total_laps;
    if (total > 0 && total < kOpenLaps) lap = std::min(lap, total);
    return lap;
}

} // namespace

std::string time_tenths(int steps) {
    steps = std::max(steps, 0);
    // Negative times show as zero, and the product is taken in long long so that long times do not
    // overflow. Tenths are truncated: 754 tenths gives "1:15.4".
    int tenths = int(static_cast<long long>(steps) * 10 / kStepsPerSecond);
    return format("%d:%02d.%d", tenths / 600, tenths / 10 % 60, tenths % 10);
}

std::string time_millis(int steps) {
    steps = std::max(steps, 0);
    // 75432 ms gives "1:15.432".
    long long ms = static_cast<long long>(steps) * 1000 / kStepsPerSecond;
    return format("%lld:%02lld.%03lld", ms / 60000, ms / 1000 % 60, ms % 1000);
}

bool gate_gap(const RiderGates &a, const RiderGates &b, int &steps) {
    // next_gate is the gate still to come, so this starts at the last gate both riders have
    // passed, never beyond either times vector. Negative entries mean no time, so the loop walks
    // back to a gate both have timed. steps is positive when a passed after b; without a shared
    // gate it stays unchanged and the result is false.
    int s = std::min({a.next_gate, b.next_gate, int(a.gate_times.size()), int(b.gate_times.size())}) - 1;
    for (; s >= 0; --s) {
        int ta = a.gate_times[std::size_t(s)], tb = b.gate_times[std::size_t(s)];
        if (ta >= 0 && tb >= 0) {
            steps = ta - tb;
            return true;
        }
    }
    return false;
}

PitboardText pitboard_text(int slot) {
    PitboardText out;
    const Bike *bike = bike_of(slot);
    if (!bike) return out;
    const RaceSession &s = session();
    const GateData &d = gates();
    out.number = bike->number_text;
    int place = place_of(slot);
    // A rider missing from the standings shows position 0.
    int position = place >= 0 ? place + 1 : 0;
    if (s.practice)
        out.lap_pos = format("P%d", position);
    else
        out.lap_pos = format("L%d P%d", current_lap(bike->gates), position);

    // The gap to the rider ahead; the leader's to the second.
    const std::vector<StandingRecord> &live = standings().live;
    // A rider missing from the standings (place -1) gets other = -1 and so no gap line.
    int other = place > 0 ? live[std::size_t(place - 1)].slot
                          : (place == 0 && live.size() > 1 ? live[1].slot : -1);
    const Bike *ob = bike_of(other);
    int steps = 0;
    if (ob && gate_gap(bike->gates, ob->gates, steps)) {
        // The leader's gap is its lead: negative.
        if (place == 0) steps = -std::abs(steps);
        out.gap = format("%+.1f ", steps_to_seconds(steps));
    }

    int last = 0, best = 0;
    // Practice takes its lap times from the session; a race computes them from the gates, and only
    // once first_lap holds data.
    if (s.practice) {
        last = s.last_lap;
        best = s.best_lap;
    } else if (!d.first_lap.empty()) {
        int completed = lap_of(d, bike->gates).lap;
        if (completed >= 1) last = lap_steps(d, bike->gates, completed, s.gate_drop);
        int lap = best_lap(d, bike->gates, s.gate_drop);
        if (lap > 0) best = lap_steps(d, bike->gates, lap, s.gate_drop);
    }
    if (last > 0) out.last = "Last - " + time_tenths(last) + " ";
    if (best > 0) out.best = "Best - " + time_tenths(best);
    return out;
}

std::string riders_ahead_text(int slot) {
    const Bike *bike = bike_of(slot);
    int place = place_of(slot);
    // The leader and riders missing from the standings get no banner.
    if (!bike || place <= 0) return "";
    const RiderGates &me = bike->gates;
    // The last gate this rider has passed; riders ahead are compared there.
    int shared = std::min(me.next_gate, int(me.gate_times.size())) - 1;
    if (shared < 0 || me.gate_times[std::size_t(shared)] < 0) return "";
    const int mine = me.gate_times[std::size_t(shared)];
    const int clock = session().clock;
    std::string text;
    const std::vector<StandingRecord> &live = standings().live;
    for (int i = 0; i < place; ++i) {
        int other = live[std::size_t(i)].slot;
        const Bike *ob = bike_of(other);
        if (!ob || int(ob->gates.gate_times.size()) <= shared) continue;
        int theirs = ob->gates.gate_times[std::size_t(shared)];
        // A rider ahead shows only when they passed that gate at most kAheadGapSteps before this
        // rider and at most kAheadRecentSteps before the current clock. Names are cut to 5
        // characters by %.5s.
        if (theirs < 0 || mine - theirs > kAheadGapSteps || clock - theirs > kAheadRecentSteps)
            continue;
        text += format(" %.5s (%.1f) ", session_slot(other).name.c_str(),
                       steps_to_seconds(mine - theirs));
    }
    return text;
}

ResultsTable results_table() {
    ResultsTable t;
    // Until the results are final the title stays empty, and results_draw draws nothing.
    if (!session().results_final) return t;
    std::vector<ResultRow> rows = result_rows();
    bool leader_finished = !rows.empty() && rows.front().finished;
    t.title = leader_finished ? "Final Results" : "Unofficial Results";
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const ResultRow &r = rows[i];
        ResultsTable::Row row;
        row.slot = r.slot;
        row.pos = format("%d", int(i) + 1);
        row.plate = format("%3s", r.number.c_str());
        row.laps = format("L%d", r.laps);
        row.name = r.name;
        const ResultRow &lead = rows.front();
        // Leader 10 laps, rider 9 gives "+1 lap"; a finisher on the leader's lap gets the time
        // behind; the leader itself gets no gap.
        if (!r.finished) {
            row.gap = "DNF";
        } else if (i > 0 && r.laps < lead.laps) {
            int down = lead.laps - r.laps;
            row.gap = format("+%d %s", down, down == 1 ? "lap" : "laps");
        } else if (i > 0) {
            row.gap = format("%7.3f", steps_to_seconds(r.total_steps - lead.total_steps));
        }
        if (r.best_lap > 0) {
            row.best = time_millis(r.best_steps);
            row.best_lap = format("(%d)", r.best_lap);
        }
        t.rows.push_back(std::move(row));
        // Penalties are kept in row order, apart from the rows, for lines under the table.
        if (!r.penalty.empty()) t.penalties.push_back(r.penalty);
    }
    // The total race time shows only when the leader has finished.
    if (leader_finished) t.total = "Total Race Time: " + time_millis(rows.front().total_steps);
    return t;
}

RunningOrder running_order() {
    RunningOrder out;
    const std::vector<StandingRecord> &live = standings().live;
    if (live.empty()) return out;
    const Bike *leader = bike_of(live.front().slot);
    for (std::size_t i = 0; i < live.size(); ++i) {
        const Bike *b = bike_of(live[i].slot);
        if (!b) continue;
        StripBox box;
        box.slot = live[i].slot;
        box.pos = format("%d", int(i) + 1);
        // %3s right-aligns the plate in three characters.
        box.plate = format("%3s", b->number_text);
        box.name = session_slot(live[i].slot).name;
        int steps = 0;
        // Unlike the pitboard, each gap is measured to the leader rather than the rider ahead, and
        // it is positive when behind.
        if (i > 0 && leader && gate_gap(b->gates, leader->gates, steps))
            box.gap = format("%7.3f", steps_to_seconds(steps));
        out.boxes.push_back(std::move(box));
    }
    if (leader && !gates().first_lap.empty()) {
        int lap = current_lap(leader->gates);
        int total = session().total_laps;
        out.lap = format("Lap %d", lap);
        out.finished = leader->gates.finished || session().results_final;
        // The yellow last-lap box shows only for a race with a real lap count that is not yet
        // finished.
        out.last_lap = !out.finished && total > 0 && total < kOpenLaps && lap == total;
    }
    return out;
}

std::vector<std::string> status_lines_text(const StatusInput &in) {
    std::vector<std::string> lines;
    if (in.draw_fps) lines.push_back(format("FPS - %d", in.fps));
    if (in.draw_time) lines.push_back("Time - " + time_tenths(in.race_steps) + " ");
    if (in.draw_ping && in.online)
        lines.push_back(format("Ping - %dms (%dms offset)", in.ping_ms, in.offset_ms));
    if (in.draw_render_stats && in.stats && in.maxima) {
        const RenderStats &c = *in.stats, &m = *in.maxima;
        lines.push_back(format("Ground polygons - %d max=%d", c.ground_polygons, m.ground_polygons));
        lines.push_back(format("Model polygons - %d max=%d", c.model_polygons, m.model_polygons));
        lines.push_back(format("Billboards - %d max=%d", c.billboards, m.billboards));
        lines.push_back(format("Decals - %d max=%d", c.decals, m.decals));
        lines.push_back(format("Texture Changes - %d max=%d", c.texture_changes, m.texture_changes));
        lines.push_back(format("Shader Changes - %d max=%d", c.shader_changes, m.shader_changes));
    }
    if (in.dabbing) lines.push_back("Dabbing!");
    // Messages follow the other lines, in the reverse of their stored order.
    for (auto it = in.messages.rbegin(); it != in.messages.rend(); ++it) lines.push_back(*it);
    return lines;
}
