/*
 * Keeps the race order while a session runs and turns it into the final result once the race is
 * over. Each standings_update rebuilds the live order from every bike's gate times, lets a timed
 * race fix its lap count, then asks race_over whether every rider has finished or no longer holds
 * the race open. Only then are cutting penalties charged, the final order sorted and the results
 * file written, after which results_final freezes everything. The module-wide g holds the
 * standings and the off-course settings, and reference_time, off_course and is_ghost read the live
 * order from the latest update.
 */
#include "race/standings.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>

#include "files/vfs.h"
#include "platform/log.h"
#include "platform/messages.h"
#include "race/history.h"
#include "race/series.h"
#include "race/session.h"
#include "race/timing.h"
#include "sim/bike.h"
#include "track/gates.h"
#include "track/track.h"

namespace {

// Module-wide state: the standings every function here reads, and the off-course settings that
// off_course_settings hands out for changing.
struct Module {
    Standings standings;
    OffCourseSettings off_course;
};
Module g;

// Null when the slot has no bike, so callers must check before using the gates.
RiderGates *gates_of(int slot) {
    Bike *b = session_slot(slot).bike;
    return b ? &b->gates : nullptr;
}

// Time of sequence index s of a rider; index -1 is the gate drop.
int time_at(const RiderGates &rg, long long s) {
    return s < 0 ? session().gate_drop : gate_time(rg, s);
}

int last_gate_time(const RiderGates &rg) {
    // Index next_gate - 1 is the last one passed; the max turns a missing time (-1) into 0, and a
    // rider with no gate passed also gets 0.
    return rg.next_gate > 0 ? std::max(0, gate_time(rg, rg.next_gate - 1)) : 0;
}

// The standings order: more gates first, then the earlier last-gate time, then the slot.
bool ahead(const StandingRecord &a, const StandingRecord &b) {
    if (a.next_gate != b.next_gate) return a.next_gate > b.next_gate;
    if (a.time != b.time) return a.time < b.time;
    return a.slot < b.slot;
}

// The rider's time over a..b when it has a time at every index from a to b, else -1.
int section_time(const RiderGates &rg, long long a, long long b) {
    // Every index must be recorded, so a section containing a skipped gate yields -1 rather than a
    // time across the gap.
    for (long long k = a; k <= b; ++k)
        if (time_at(rg, k) < 0) return -1;
    int t = time_at(rg, b) - time_at(rg, a);
    return t >= 0 ? t : -1;
}

int completed_laps(const GateData &d, int next_gate) {
    int first = int(d.first_lap.size()), normal = int(d.normal_lap.size());
    if (next_gate < first || normal == 0) return 0;
    // Laps end after the first-lap gates and then after every normal block. With first = 5 and
    // normal = 4, next_gate 5 is 1 lap, 9 is 2 and 13 is (13 - 5) / 4 + 1 = 3.
    return (next_gate - first) / normal + 1;
}

RaceLaps race_laps() {
    // Pairs the session's lap count with the current leader's gates, the input has_finished and
    // gates_check need.
    return RaceLaps{session().total_laps, standings_leader_gates()};
}

// The timed race: the halfway lap at half time, and the laps once the time ran out.
void timed_race_extension() {
    RaceSession &s = session();
    const GateData &d = gates();
    if (s.time_limit <= 0 || g.standings.live.empty() || d.checkpoints.empty()) return;
    const RiderGates *leader = standings_leader_gates();
    int leader_laps = leader ? lap_of(d, *leader).lap : 0;
    // Fixed once, the first update at or after half time: the lap the leader is on.
    if (s.halfway_lap == kOpenLaps && s.clock >= s.gate_drop + s.time_limit / 2)
        s.halfway_lap = leader_laps + 1;
    int time_up = s.gate_drop + s.time_limit;
    if (s.clock < time_up) return;
    // Scans finish lines from one lap behind the leader. Each lap whose first crossing by any
    // rider came before the time ran out keeps the race at least s.laps + 1 laps longer. The first
    // lap crossed after it sets o + s.laps. Example: total_laps kOpenLaps, s.laps 2, lap 4 first
    // crossed after time_up gives min(kOpenLaps, 6) = 6 laps.
    for (int o = std::max(1, std::min(s.total_laps, leader_laps - 1));; ++o) {
        long long finish = gate_lap_end_index(d, o);
        int earliest = -1;
        for (const StandingRecord &r : g.standings.live) {
            int t = gate_time(*gates_of(r.slot), finish);
            if (t >= 0 && (earliest < 0 || t < earliest)) earliest = t;
        }
        // Nobody has crossed this finish line yet, so later laps cannot be decided on this update.
        if (earliest < 0) break;
        // The time limit counts from the gate drop.
        if (earliest >= time_up) {
            s.total_laps = std::min(s.total_laps, o + s.laps);
            break;
        }
        s.total_laps = std::max(s.total_laps, o + s.laps + 1);
        if (o >= kOpenLaps) break;
    }
}

// When the leader crossed the race's final finish line, or -1.
int leader_finish_time() {
    const RiderGates *leader = standings_leader_gates();
    const GateData &d = gates();
    if (!leader || d.checkpoints.empty()) return -1;
    long long end = final_lap_end(d, session().total_laps);
    // next_gate beyond the final finish index means the leader has passed it.
    if (leader->next_gate <= end) return -1;
    return gate_time(*leader, end);
}

// Whether a rider that has not finished still holds the race open.
bool holds_race_open(int slot, int leader_finish) {
    const RaceSession &s = session();
    const RiderSlot &rs = session_slot(slot);
    bool open;
    if (s.online) {
        if (slot == s.local_slot)
            open = true;
        else
            open = rs.kind == kRiderRecorded && remote_heard(slot);
    } else if (rs.kind == kRiderRecorded) {
        // A demo rider until its recording ended more than 10 s ago.
        int last = std::max(0, history_latest_time(slot));
        open = s.clock - last <= 1280;
    } else {
        open = true;
    }
    if (!open) return false;
    // The local player offline may take as long as it likes; nobody else holds the race
    // open once the leader has finished and it has passed no gate for a while.
    bool may_stall_out = s.online || rs.kind != kRiderLocal;
    const RiderGates *rg = gates_of(slot);
    int last_gate = rg ? last_gate_time(*rg) : 0;
    // Example: leader finished at step 10000 and the rider's last gate was at 9000, so with
    // kStallSteps 7680 the rider stops holding the race open at clock 17680.
    if (may_stall_out && leader_finish >= 0 &&
        s.clock >= std::max(leader_finish, last_gate) + kStallSteps)
        return false;
    return true;
}

// The race is over once no live rider is both unfinished and holding it open; with no live riders
// it is over at once. has_finished also sets the finished flag of riders it finds done.
bool race_over() {
    RaceLaps race = race_laps();
    int finish = leader_finish_time();
    for (const StandingRecord &r : g.standings.live) {
        RiderGates *rg = gates_of(r.slot);
        if (rg && has_finished(gates(), *rg, race)) continue;
        if (holds_race_open(r.slot, finish)) return false;
    }
    return true;
}

// A run of skipped gates is only charged when a recorded gate follows it; a trailing run costs
// nothing. Example: indices 3 and 4 skipped, index 2 at 4000, index 5 at 5000, reference_time(2,
// 5) = 1500 gives T = 1628 and a penalty of 628 steps.
int penalty_of(const RiderGates &rg) {
    int o = session().gate_drop; // a run of skipped gates at index 0 starts at the drop
    int penalty = 0, run = 0;
    for (std::size_t s = 0; s < rg.gate_times.size(); ++s) {
        int t = rg.gate_times[s];
        if (t < 0) {
            ++run;
            continue;
        }
        if (run > 0) {
            int r = int(s);
            // r - run - 1 is the last recorded index before the run, -1 for a run starting at
            // index 0, which time_at maps to the gate drop.
            int T = reference_time(r - run - 1, r) + kStepsPerSecond;
            if (t - o < T) penalty += T - (t - o);
            run = 0;
        }
        o = t;
    }
    return penalty;
}

// Works on a copy of the live order, so the live records keep their unpenalised values.
void build_final_order() {
    const GateData &d = gates();
    const RaceSession &s = session();
    int first = int(d.first_lap.size()), normal = int(d.normal_lap.size());
    std::vector<StandingRecord> order = g.standings.live;
    for (StandingRecord &r : order) {
        const RiderGates *rg = gates_of(r.slot);
        if (!rg) continue;
        int penalty = penalty_of(*rg);
        int best = best_lap(d, *rg, s.gate_drop);
        int v = best > 0 ? lap_steps(d, *rg, best, s.gate_drop) : 0;
        // While the penalty exceeds a best lap, whole laps are taken off instead; the first lap is
        // never removed. Example: penalty 5000, best lap 2000 steps: 5000, 3000, 1000, so laps_off
        // 2 and 1000 steps are added to the time.
        if (v > 0 && v < penalty) {
            while (v < penalty && r.next_gate > first && normal > 0) {
                r.next_gate -= normal;
                penalty -= v;
                r.laps_off++;
            }
        }
        r.penalty = penalty;
        r.time += penalty;
    }
    // Riders with laps taken off have fewer gates and so sort behind everyone with more, whatever
    // their time.
    std::sort(order.begin(), order.end(), ahead);
    g.standings.final_order = order;
}

void append(std::string &out, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
// Formats into a 512-byte buffer; vsnprintf truncates longer output, so at most 511 characters are
// appended per call.
void append(std::string &out, const char *fmt, ...) {
    char buffer[512];
    va_list args;
    va_start(args, fmt);
    std::vsnprintf(buffer, sizeof buffer, fmt, args);
    va_end(args);
    out += buffer;
}

void append_clock(std::string &out, long long steps) {
    // Negative times print as zero. Example at 128 steps per second: 7700 steps is 60156 ms,
    // printed as "  1:00.156".
    long long ms = std::max(0LL, steps) * 1000 / kStepsPerSecond;
    append(out, "%3d:%02d.%03d", int(ms / 60000), int(ms / 1000 % 60), int(ms % 1000));
}

} // namespace

const Standings &standings() {
    return g.standings;
}

OffCourseSettings &off_course_settings() {
    return g.off_course;
}

// The last results text and its path survive a reset.
void standings_reset() {
    g.standings.live.clear();
    g.standings.final_order.clear();
    g.standings.riders = 0;
}

int standings_leader() {
    // The live order is sorted leader first, so its front is the leader.
    return g.standings.live.empty() ? -1 : g.standings.live.front().slot;
}

RiderGates *standings_leader_gates() {
    int slot = standings_leader();
    return slot >= 0 ? gates_of(slot) : nullptr;
}

double standings_lead_seconds(int slot) {
    const std::vector<StandingRecord> &order = g.standings.live;
    if (order.size() < 2 || order[0].slot != slot) return 0;
    const Bike *leader = session_slot(slot).bike;
    const Bike *second = session_slot(order[1].slot).bike;
    if (!leader || !second) return 0;
    // Both riders are compared at the last index the second rider passed. Example: second at 3000,
    // leader at 2744 gives 256 steps, 2 s at 128 steps per second.
    int passed = second->gates.next_gate - 1;
    if (passed < 0) return 0;
    int t2 = gate_time(second->gates, passed), t1 = gate_time(leader->gates, passed);
    if (t1 < 0 || t2 < 0) return 0;
    return steps_to_seconds(t2 - t1);
}

void standings_update() {
    RaceSession &s = session();
    // Once results_final is set, the live order, the final order and the results stay as they
    // were.
    if (s.results_final) return;

    // The live order.
    std::vector<StandingRecord> &live = g.standings.live;
    // Rebuilt from scratch every update: every slot with a bike gets a record, whether or not it
    // has passed a gate.
    live.clear();
    for (int m = 0; m < kSlotCount; ++m) {
        RiderGates *rg = gates_of(m);
        if (!rg) continue;
        StandingRecord r;
        r.slot = m;
        r.next_gate = rg->next_gate;
        r.time = last_gate_time(*rg);
        live.push_back(r);
    }
    std::sort(live.begin(), live.end(), ahead);
    g.standings.riders = int(live.size());

    // A timed race fixes its laps once the time ran out.
    timed_race_extension();

    // Is the race over?
    if (!race_over()) return;

    // The final order with penalties; the results.
    build_final_order();
    const std::vector<StandingRecord> &order = g.standings.final_order;
    if (!order.empty()) {
        RiderGates *winner = gates_of(order.front().slot);
        // The file is written only when the first rider of the final order has finished;
        // results_final is set and the series result recorded either way.
        if (winner && has_finished(gates(), *winner, race_laps())) results_write();
    }
    s.results_final = true;
    series_record_result();
}

int cutting_penalty(int slot) {
    const RiderGates *rg = gates_of(slot);
    return rg ? penalty_of(*rg) : 0;
}

int reference_time(int a, int b) {
    const GateData &d = gates();
    const RaceSession &s = session();
    int first = int(d.first_lap.size()), normal = int(d.normal_lap.size());
    long long sum = 0;
    int contributions = 0;
    for (const StandingRecord &r : g.standings.live) {
        // The online local rider is left out while it has passed no gate.
        if (s.online && r.slot == s.local_slot && gates_of(r.slot)->next_gate == 0) continue;
        const RiderGates &rg = *gates_of(r.slot);
        if (a < first || normal == 0) {
            int t = section_time(rg, a, b);
            if (t >= 0) {
                sum += t;
                ++contributions;
            }
            continue;
        }
        // A section after the first lap is mapped to its copy in the first normal lap, then every
        // later copy the rider has already completed is timed. Example: first 5, normal 4, a 10, b
        // 12 give a1 6 and b1 8, then sections 6..8, 10..12, 14..16 while the end is below
        // next_gate.
        long long a1 = first + (a - first) % normal, b1 = b - a + a1;
        long long lap_sum = 0;
        int laps = 0;
        for (long long j = 0; b1 + j * normal < rg.next_gate; ++j) {
            int t = section_time(rg, a1 + j * normal, b1 + j * normal);
            if (t >= 0) {
                lap_sum += t;
                ++laps;
            }
        }
        if (laps > 0) {
            // Each rider contributes once, with its integer mean over laps, so riders with more
            // laps do not weigh more.
            sum += lap_sum / laps;
            ++contributions;
        }
    }
    return contributions > 0 ? int(sum / contributions) : kDefaultReferenceSteps;
}

bool off_course(int slot, int m) {
    const RiderGates *rg = gates_of(slot);
    if (!rg) return false;
    const RaceSession &s = session();
    // b is the latest recorded time among the up to three gates before m, else the gate drop.
    int b = s.gate_drop;
    for (int k = m - 1; k >= std::max(0, m - 3); --k) {
        if (gate_time(*rg, k) >= 0) {
            b = gate_time(*rg, k);
            break;
        }
    }
    // c is the first recorded time from m on, else the current clock, so a rider still short of m
    // is timed up to now.
    int c = s.clock;
    for (int k = m; k < rg->next_gate; ++k) {
        if (gate_time(*rg, k) >= 0) {
            c = gate_time(*rg, k);
            break;
        }
    }
    for (const StandingRecord &r : g.standings.live) {
        const RiderGates &other = *gates_of(r.slot);
        // The live order is sorted by gates passed, so once one rider has not passed m, no later
        // one has either.
        if (other.next_gate <= m) return false;
        int t0 = time_at(other, m - 1), t1 = gate_time(other, m);
        if (t0 < 0 || t1 < 0) continue;
        const OffCourseSettings &oc = g.off_course;
        // Compares with the first rider in live order that has times at both m - 1 and m. Example:
        // that rider took 4 s, scale 1.5, bias 10, so the test holds from 16 s.
        return steps_to_seconds(c - b) >= oc.scale * steps_to_seconds(t1 - t0) + oc.bias;
    }
    return false;
}

bool is_ghost(int slot) {
    const RiderSlot &rs = session_slot(slot);
    if (!rs.bike) return true;
    const RaceSession &s = session();
    bool local_has_gate = s.local_slot >= 0 && session_slot(s.local_slot).bike &&
                          session_slot(s.local_slot).bike->gates.next_gate > 0;
    // Online, while the local rider has passed no gate, local riders other than the one the camera
    // follows are ghosts.
    if (s.online && !local_has_gate && rs.kind == kRiderLocal && slot != s.camera_slot) return true;
    if (rs.kind != kRiderRecorded) return false;
    if (!s.online) {
        int last = history_latest_time(slot);
        // Offline, a recorded rider is a ghost when it has no history or its latest history time
        // is more than one second from the clock, either way.
        return last < 0 || std::abs(s.clock - last) > kStepsPerSecond;
    }
    if (!remote_heard(slot)) return true;
    const OffCourseSettings &oc = g.off_course;
    // Online contacts stay on with at most one rider and for the first bias seconds after the gate
    // drop.
    if (g.standings.riders <= 1 || s.clock < s.gate_drop + oc.bias * kStepsPerSecond) return false;
    // Out of it: no gates, finished, no gate passed yet, or off course at one of its last up to
    // three gates or at next_gate. At next_gate the test times the stretch since the last gate up
    // to the current clock.
    auto out_of_it = [](int who) {
        RiderGates *rg = gates_of(who);
        if (!rg || rg->finished || rg->next_gate == 0) return true;
        for (int m = std::max(rg->next_gate - 3, 1); m <= rg->next_gate; ++m)
            if (off_course(who, m)) return true;
        return false;
    };
    // When the local rider is itself out of it, nobody is drawn as a ghost.
    if (s.local_slot < 0 || out_of_it(s.local_slot)) return false;
    return out_of_it(slot);
}

std::vector<ResultRow> result_rows() {
    const RaceSession &s = session();
    const GateData &d = gates();
    std::vector<ResultRow> rows;
    for (const StandingRecord &r : g.standings.final_order) {
        const RiderSlot &rs = session_slot(r.slot);
        const Bike *b = rs.bike;
        if (!b) continue;
        ResultRow row;
        row.slot = r.slot;
        row.number = b->number_text;
        row.name = rs.name;
        row.bike = b->model.name ? b->model.name : "";
        row.finished = b->gates.finished;
        row.laps = completed_laps(d, r.next_gate);
        // The time includes the penalty, and the laps come from next_gate after laps were taken
        // off.
        row.total_steps = r.time - s.gate_drop;
        row.best_lap = best_lap(d, b->gates, s.gate_drop);
        row.best_steps = row.best_lap > 0 ? lap_steps(d, b->gates, row.best_lap, s.gate_drop) : 0;
        row.penalty = penalty_text(r);
        rows.push_back(std::move(row));
    }
    return rows;
}

std::string results_text(std::time_t date) {
    const RaceSession &s = session();
    const GateData &d = gates();
    std::string out;
    // The header line carries the time limit in seconds, the laps added after it, the track
    // directory and the date as an integer.
    append(out, "Time=%.2f|Laps=%d|Track=%s|Date=%ld\r\n", steps_to_seconds(s.time_limit), s.laps,
           track_state().dir.c_str(), long(date));
    append(out, "%4s | %12s | %4s | %10s | %4s | %10s\r\n", "No.", "Bike", "Laps", "Total Time",
           "BLap", "Best Time");
    // Both loops walk final_order, so the table and the gate-time blocks list finished riders in
    // the same order.
    std::vector<const StandingRecord *> finished;
    for (const StandingRecord &r : g.standings.final_order) {
        Bike *b = session_slot(r.slot).bike;
        if (b && b->gates.finished) finished.push_back(&r);
    }
    for (const ResultRow &row : result_rows()) {
        if (!row.finished) continue;
        append(out, "%4s | %12s | %4d | ", row.number.c_str(), row.bike.c_str(), row.laps);
        append_clock(out, row.total_steps);
        append(out, " | %4d | ", row.best_lap);
        append_clock(out, row.best_steps);
        out += "\r\n";
    }
    for (const StandingRecord *r : finished) {
        const RiderGates &rg = session_slot(r->slot).bike->gates;
        out += "\r\n";
        append(out, "%d\r\n", int(rg.gate_times.size()));
        for (std::size_t k = 0; k < rg.gate_times.size(); ++k) {
            int t = rg.gate_times[k];
            if (t < 0)
                append(out, "%8d", -1);
            else
                append(out, "%8.3f", steps_to_seconds(t - s.gate_drop));
            // Each lap-end index ends a line, giving one line of gate times per lap.
            out += gate_is_lap_end(d, int(k)) ? "\r\n" : " ";
        }
    }
    return out;
}

bool results_write() {
    std::string text = results_text(std::time(nullptr));
    g.standings.results = text;
    // Cleared first, so it stays empty when the save fails, while results still holds the new
    // text.
    g.standings.results_path.clear();
    Stream *f = vfs_open("@results.txt", "wb");
    if (f) stream_write(f, text.data(), text.size());
    // A failed close counts as a failed save.
    if (!f || !vfs_close(f)) {
        report_save_failure("the results", vfs_write_error());
        return false;
    }
    g.standings.results_path = vfs_saved_path();
    return true;
}

void race_length_text(char *buffer, std::size_t size) {
    if (!buffer || size == 0) return;
    const RaceSession &s = session();
    // Minutes are rounded to the nearest whole: 150 s is 2.5 minutes and prints as 3.
    int minutes = int(std::lround(steps_to_seconds(s.time_limit) / 60.0));
    if (s.time_limit > 0 && s.laps > 0)
        std::snprintf(buffer, size, "%d minutes + %d laps", minutes, s.laps);
    else if (s.time_limit > 0)
        std::snprintf(buffer, size, "%d minutes", minutes);
    else
        std::snprintf(buffer, size, "%d laps", s.laps);
}

std::string penalty_text(const StandingRecord &r) {
    // A rider with laps taken off but no remaining penalty still gets a text, ending in "0.00
    // seconds". Example: number "7", 1 lap off, 256 steps prints "  7 penalized 1 lap 2.00 seconds
    // for cutting track".
    if (r.penalty <= 0 && r.laps_off <= 0) return std::string();
    const Bike *b = session_slot(r.slot).bike;
    std::string out;
    append(out, "%3s penalized ", b ? b->number_text : "");
    if (r.laps_off > 0) append(out, "%d %s ", r.laps_off, r.laps_off == 1 ? "lap" : "laps");
    append(out, "%.2f seconds for cutting track", steps_to_seconds(r.penalty));
    return out;
}
