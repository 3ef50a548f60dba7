/*
 * Keeps, for each timing section of the track, a library of recorded riding lines, learned from
 * the local rider and judged by the robots that ride them. The local rider's frame points go into
 * two buffers that alternate by section parity, so each buffer spans two sections. At every
 * unflagged gate, learn_local offers the finished buffer to lines_offer, which stores it in a free
 * slot or replaces the worst line. Robots call lines_pick_at to add a line to their path every
 * second section, and credit_robot books the ride's time or a crash against that line at its
 * closing gate. All state lives in one static module; the library is read from and written to a
 * text file per skill level in the track directory.
 */
#include "robot/lines.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <new>

#include "files/stream.h"
#include "files/vfs.h"
#include "platform/log.h"
#include "platform/memory.h"
#include "platform/messages.h"
#include "platform/process.h"
#include "sim/bike.h"
#include "sim/step_rate.h"
#include "sim/world.h"
#include "track/gates.h"
#include "track/track.h"

namespace {

// Indexed by lib.skill (0..2) in lines_load and joined to the track directory to form the
// library's file path.
const char *const kLineFiles[3] = {"lines_novice", "lines_amateur", "lines_expert"};

constexpr int kPickPointsLeft = 10;     // a robot picks when this few path points remain
constexpr int kPathKeepBehind = 30;     // path points kept behind the current index
constexpr int kFirstPointCopies = 5;    // copies of the first point into an empty path
constexpr int kRecordMaxPoints = 65536; // a longer recording is not a line (cancelled)
constexpr double kCrashPenalty = 640;   // steps a crash share of 1 costs
// Cost of a free slot in chain tables, so a free slot never wins a comparison; lines_chain_costs
// also returns a row of it when there is no level to search.
constexpr double kFreeSlotCost = std::numeric_limits<double>::infinity();

// The local rider's two recording buffers, one per parity of the section they began at.
struct RecordBuffer {
    // lines_record_point appends points only to buffers with this flag set.
    bool active = false;
    // Set by an upset of the local rider or by a full buffer; learn_local then offers the points
    // as cancelled, and lines_offer rejects them.
    bool cancelled = false;
    int began = -1;     // section index (from the start) the buffer began at
    int began_time = 0; // gate time of that boundary
    std::vector<LinePoint> points;
};

// The module's whole state. robots is indexed by slot and buffers by section parity. local_slot -1
// matches no slot, so nothing is recorded. next_id hands out line ids starting at 1.
struct LinesModule {
    LineLibraryState lib;
    RobotState robots[kSlotCount];
    RecordBuffer buffers[2];
    int gate_drop = 0;
    int local_slot = -1;
    int next_id = 1;
};

// Function-local static, built on first use, so every function here shares one instance.
LinesModule &module() {
    static LinesModule m;
    return m;
}

double clamp(double v, double lo, double hi) {
    return v < lo ? lo : v > hi ? hi : v;
}

// Full 3D distance, worked out in double from the float coordinates.
double distance(const LinePoint &a, const LinePoint &b) {
    double dx = double(a.x) - b.x, dy = double(a.y) - b.y, dz = double(a.z) - b.z;
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

// A turn centre in the horizontal plane, kept in double: for points on a line it lies a
// million times a segment length out to the side.
struct Centre {
    double x = 0, z = 0;
};

// Intersects the perpendicular bisector of p0p1 with the set of points equidistant from p1 and p2,
// in x/z only. Example: p0 = (1,0), p1 = (0,1), p2 = (-1,0) give m = (0.5,0.5), n = (1,1), m2 =
// (-0.5,0.5), h = (-0.5,-0.5), nh = -1, t = 0.5 / -1 = -0.5, centre (0,0). Nearly collinear points
// make nh almost 0, and t is then fixed at a million.
Centre turn_centre(const LinePoint &p0, const LinePoint &p1, const LinePoint &p2) {
    double mx = (double(p0.x) + p1.x) / 2, mz = (double(p0.z) + p1.z) / 2;
    double nx = double(p1.z) - p0.z, nz = -(double(p1.x) - p0.x);
    double m2x = (double(p1.x) + p2.x) / 2, m2z = (double(p1.z) + p2.z) / 2;
    double hx = (double(p2.x) - p1.x) / 2, hz = (double(p2.z) - p1.z) / 2;
    double nh = nx * hx + nz * hz;
    double t = std::fabs(nh) <= 0.000001 ? 1000000.0 : ((m2x - mx) * hx + (m2z - mz) * hz) / nh;
    return {mx + t * nx, mz + t * nz};
}

// Ignores height, matching the x/z turn centres it is measured from.
double horizontal_distance(const Centre &c, const LinePoint &p) {
    double dx = c.x - p.x, dz = c.z - p.z;
    return std::sqrt(dx * dx + dz * dz);
}

// Only gates whose entry is below kGateNoSplitFlag bound sections; lines_gate_passed and line_span
// skip the others.
bool is_unflagged(const GateData &g, int s) {
    return gate_entry(g, s) < kGateNoSplitFlag;
}

// Every piece of lap timing must be present; without it lines_load builds an empty library and
// picking and learning return at once.
bool timing_exists() {
    const GateData &g = gates();
    return !g.checkpoints.empty() && g.normal_lap_segments > 0 && !g.first_lap.empty() &&
           !g.normal_lap.empty();
}

// An id marks one content of a slot. lines_offer gives a new id to each stored line, so a robot's
// remembered id stops matching once its line has been replaced (see slot_by_id).
int new_id() {
    int id = module().next_id++;
    if (module().next_id <= 0) module().next_id = 1; // never 0 (the ring's "none")
    return id;
}

// best_* start at kLineNoTime, so the first std::min in credit_robot takes the first time.
// last_picked is set far back, so the freshness factor in lines_pick_at does not hold a new line
// back.
void reset_statistics(LineSlot &slot) {
    slot.tests = 0;
    slot.best_first = slot.best_total = kLineNoTime;
    slot.sum_first = slot.sum_total = 0;
    slot.crashes = 0;
    slot.last_picked = -1000000;
}

// A slot counts as used exactly when it has points; nothing else marks occupancy.
int used_count(const LineSection &section) {
    int n = 0;
    for (const LineSlot &s : section.slots) n += !s.points.empty();
    return n;
}

// The span of the line that ends at unflagged sequence index i2: the two earlier unflagged
// indices (i0 = -1 for the race start). False when i2 closes the first section.
bool line_span(const GateData &g, int i2, int &i0, int &i1) {
    i1 = -1;
    i0 = -1;
    // Example: with unflagged indices 3, 7 and 12, i2 = 12 gives i1 = 7 and i0 = 3; i2 = 7 gives
    // i1 = 3 and i0 = -1 when no unflagged gate lies before 3.
    int s = i2 - 1;
    for (; s >= 0; --s)
        if (is_unflagged(g, s)) break;
    if (s < 0) return false;
    i1 = s;
    for (s = i1 - 1; s >= 0; --s)
        if (is_unflagged(g, s)) break;
    i0 = s; // -1: the race start
    return true;
}

// The gate times of the span (t0 the gate drop for the race start); false when a gate from
// i0 to i2 has no time.
bool span_times(const RiderGates &rg, int i0, int i1, int i2, int gate_drop, int &t0, int &t1,
                int &t2) {
    if (i2 < 0 || i2 >= int(rg.gate_times.size())) return false;
    for (int s = std::max(i0, 0); s <= i2; ++s)
        if (rg.gate_times[std::size_t(s)] < 0) return false;
    t0 = i0 < 0 ? gate_drop : rg.gate_times[std::size_t(i0)];
    t1 = rg.gate_times[std::size_t(i1)];
    t2 = rg.gate_times[std::size_t(i2)];
    return t1 >= t0 && t2 >= t1;
}

// ---- Reading

bool read_point(Stream *s, LinePoint &p) {
    if (stream_scan(s, " [ %f %f %f ] %f %f ", &p.x, &p.y, &p.z, &p.speed, &p.fifth) != 5)
        return false;
    return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z) &&
           std::isfinite(p.speed) && std::isfinite(p.fifth);
}

// Reads the sections into out (sized already). Stops at the first thing that does not scan.
void read_sections(Stream *s, LineLibraryState &out) {
    const int sections = int(out.sections.size());
    for (int sec = 0; sec < sections; ++sec) {
        int slots = -1;
        if (stream_scan(s, " %d ", &slots) != 1 || slots < 0) return;
        LineSection &section = out.sections[std::size_t(sec)];
        int kept = 0;
        for (int k = 0; k < slots; ++k) {
            int v[9];
            if (stream_scan(s, " %d %d %d %d %d %d %d %d %d ", &v[0], &v[1], &v[2], &v[3], &v[4],
                            &v[5], &v[6], &v[7], &v[8]) != 9 ||
                v[0] < 0)
                return;
            // Points are stored only while the slot fits; beyond 45 they are read and
            // dropped. The vector grows with the data, never with the count.
            bool keep = kept < kLineSlots;
            LineSlot dropped;
            LineSlot &slot = keep ? section.slots[kept] : dropped;
            slot = LineSlot{};
            // The reserve is capped so that a huge count in the file cannot allocate ahead of data
            // that may not be there.
            if (keep) slot.points.reserve(std::size_t(std::min(v[0], 4096)));
            bool broken = false;
            for (int p = 0; p < v[0]; ++p) {
                LinePoint pt;
                if (!read_point(s, pt)) {
                    broken = true;
                    break;
                }
                if (keep) slot.points.push_back(pt);
            }
            if (broken) {
                slot.points.clear();
                if (keep) slot = LineSlot{};
                return; // the rest of the text cannot be trusted
            }
            if (!keep) continue;
            slot.first_time = v[1];
            slot.total_time = v[2];
            slot.tests = v[3];
            slot.best_first = v[4];
            slot.best_total = v[5];
            slot.sum_first = v[6];
            slot.sum_total = v[7];
            slot.crashes = v[8];
            // Clamps negative or oversized statistics from the file before the line is used.
            lines_range_reduce(slot);
            if (!slot.points.empty()) {
                slot.id = new_id();
                ++kept;
            } else {
                slot = LineSlot{}; // a slot without points is free
            }
        }
    }
}

// ---- Chain search

// Chain costs over `levels` lines starting at section s (counted from the start), the
// lines two sections apart; cost(slot) gives each line's own cost. Returns the costs of
// every level; next[l][i] is the slot the cheapest chain continues with (-1 for none).
template <typename Cost>
std::vector<std::vector<double>> chain_search(int s, int levels, Cost cost,
                                              std::vector<std::vector<int>> *next) {
    LineLibraryState &lib = module().lib;
    std::vector<std::vector<double>> chain(std::size_t(std::max(levels, 0)),
                                           std::vector<double>(kLineSlots, kFreeSlotCost));
    if (next) next->assign(chain.size(), std::vector<int>(kLineSlots, -1));
    for (int l = levels - 1; l >= 0; --l) {
        int sec = lines_section(s + 2 * l);
        // Levels that map to no library section keep their row at the free-slot cost.
        if (sec < 0) continue;
        const LineSection &here = lib.sections[std::size_t(sec)];
        int next_sec = l + 1 < levels ? lines_section(s + 2 * (l + 1)) : -1;
        const LineSection *after = next_sec >= 0 ? &lib.sections[std::size_t(next_sec)] : nullptr;
        bool after_has_lines = after && used_count(*after) > 0;
        for (int i = 0; i < kLineSlots; ++i) {
            const LineSlot &a = here.slots[i];
            if (a.points.empty()) continue;
            double own = cost(a);
            // When the next level has no lines, or this is the last level, the chain ends here and
            // adds nothing.
            double best = 0;
            int best_j = -1;
            if (after_has_lines) {
                // When the next section has lines but none can follow, the chain still continues,
                // carrying kLineIncompatible.
                best = kLineIncompatible;
                for (int j = 0; j < kLineSlots; ++j) {
                    const LineSlot &b = after->slots[j];
                    if (b.points.empty()) continue;
                    if (!lines_can_follow(a, b)) continue;
                    double c = chain[std::size_t(l + 1)][std::size_t(j)];
                    if (c < best) {
                        best = c;
                        best_j = j;
                    }
                }
            }
            chain[std::size_t(l)][std::size_t(i)] = own + best;
            if (next) (*next)[std::size_t(l)][std::size_t(i)] = best_j;
        }
    }
    return chain;
}

// Segment ab against segment cd in the horizontal plane, each straddling the other.
bool segments_cross(const LinePoint &a, const LinePoint &b, const LinePoint &c,
                    const LinePoint &d) {
    auto side = [](const LinePoint &p, const LinePoint &q, const LinePoint &r) {
        return (double(q.x) - p.x) * (double(r.z) - p.z) -
               (double(q.z) - p.z) * (double(r.x) - p.x);
    };
    double d1 = side(a, b, c), d2 = side(a, b, d);
    double d3 = side(c, d, a), d4 = side(c, d, b);
    return ((d1 > 0 && d2 < 0) || (d1 < 0 && d2 > 0)) && ((d3 > 0 && d4 < 0) || (d3 < 0 && d4 > 0));
}

// Tests every segment pair in x/z; it is quadratic in the point counts, hence the box tests.
bool lines_cross(const LineSlot &p, const LineSlot &q) {
    if (p.points.size() < 2 || q.points.size() < 2) return false;
    // Bounding boxes first: most pairs of lines are apart for most of their length.
    auto box = [](const LineSlot &s, double b[4]) {
        b[0] = b[2] = s.points[0].x;
        b[1] = b[3] = s.points[0].z;
        for (const LinePoint &pt : s.points) {
            b[0] = std::min(b[0], double(pt.x));
            b[2] = std::max(b[2], double(pt.x));
            b[1] = std::min(b[1], double(pt.z));
            b[3] = std::max(b[3], double(pt.z));
        }
    };
    double bp[4], bq[4];
    box(p, bp);
    box(q, bq);
    if (bp[2] < bq[0] || bq[2] < bp[0] || bp[3] < bq[1] || bq[3] < bp[1]) return false;
    // Each segment of p is first tested against q's whole box before looping over q's segments.
    for (std::size_t i = 0; i + 1 < p.points.size(); ++i) {
        const LinePoint &a = p.points[i], &b = p.points[i + 1];
        double ax0 = std::min(a.x, b.x), ax1 = std::max(a.x, b.x);
        double az0 = std::min(a.z, b.z), az1 = std::max(a.z, b.z);
        if (ax1 < bq[0] || bq[2] < ax0 || az1 < bq[1] || bq[3] < az0) continue;
        for (std::size_t j = 0; j + 1 < q.points.size(); ++j)
            if (segments_cross(a, b, q.points[j], q.points[j + 1])) return true;
    }
    return false;
}

// Removes the line with the most crossings of a section (the tie rules in the comment of
// lines_prune). Returns false when no used slot is left.
bool remove_most_crossed(LineSection &section) {
    int victim = -1, victim_count = -1;
    for (int i = 0; i < kLineSlots; ++i) {
        const LineSlot &s = section.slots[i];
        if (s.points.empty()) continue;
        int count = lines_crossings(section, i);
        bool take = false;
        if (victim < 0 || count > victim_count) {
            take = true;
        } else if (count == victim_count) {
            const LineSlot &v = section.slots[victim];
            if (s.tests > 0 && v.tests <= 0) {
                take = true; // a tested line goes before an untested one
            } else if (s.tests > 0 && v.tests > 0) {
                take = double(s.sum_total) / s.tests < double(v.sum_total) / v.tests;
            } else if (s.tests <= 0 && v.tests <= 0) {
                take = s.total_time < v.total_time;
            }
        }
        if (take) {
            victim = i;
            victim_count = count;
        }
    }
    if (victim < 0) return false;
    // Frees the slot. Its id dies with it, so robots holding it get nothing from slot_by_id.
    section.slots[victim] = LineSlot{};
    return true;
}

// ---- Robots

// Horizontal-and-vertical distance from p to the path near index i (the segments to the
// previous and the next point).
double distance_to_path(const std::vector<LinePoint> &path, int i, const LinePoint &p) {
    int n = int(path.size());
    i = std::clamp(i, 0, n - 1);
    double best = distance(path[std::size_t(i)], p);
    for (int k : {i - 1, i}) {
        if (k < 0 || k + 1 >= n) continue;
        const LinePoint &a = path[std::size_t(k)], &b = path[std::size_t(k + 1)];
        double ab[3] = {double(b.x) - a.x, double(b.y) - a.y, double(b.z) - a.z};
        double ap[3] = {double(p.x) - a.x, double(p.y) - a.y, double(p.z) - a.z};
        double l2 = ab[0] * ab[0] + ab[1] * ab[1] + ab[2] * ab[2];
        // The projection parameter is clamped to the segment, so points past an end measure to
        // that end; a zero-length segment measures to its start.
        double t = l2 > 0 ? clamp((ap[0] * ab[0] + ap[1] * ab[1] + ap[2] * ab[2]) / l2, 0, 1) : 0;
        double d[3] = {ap[0] - t * ab[0], ap[1] - t * ab[1], ap[2] - t * ab[2]};
        best = std::min(best, std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]));
    }
    return best;
}

// Id 0 means none. Only occupied slots match, so a replaced or freed line gives null.
LineSlot *slot_by_id(int section, int id) {
    LineLibraryState &lib = module().lib;
    if (id == 0 || section < 0 || section >= int(lib.sections.size())) return nullptr;
    for (LineSlot &s : lib.sections[std::size_t(section)].slots)
        if (!s.points.empty() && s.id == id) return &s;
    return nullptr;
}

// A robot passed the unflagged gate i2 that closes section g (counted from the start).
void credit_robot(int slot, const RiderGates &rg, const LinePoint &frame, int i2, int g) {
    RobotState &r = robot_state(slot);
    if (g % 2 == 0) return; // the middle gate of a picked line
    int k = g - 1;
    int &entry = r.picked[picked_index(k)];
    int id = entry;
    // The entry is cleared before judging, so each pick is credited at most once.
    entry = 0;
    bool upset = r.upset;
    r.upset = false;
    LineSlot *line = slot_by_id(lines_section(k), id);
    if (!line) return;
    // An upset during the line counts as a crash and forgets every pick in the ring, not just this
    // one.
    if (upset) {
        line->crashes = std::min(line->crashes + 1, INT32_MAX - 1);
        std::fill(r.picked, r.picked + kPickedRing, 0);
        return;
    }
    int i0, i1, t0, t1, t2;
    if (!line_span(gates(), i2, i0, i1) ||
        !span_times(rg, i0, i1, i2, module().gate_drop, t0, t1, t2))
        return;
    if (r.path.empty()) return; // nothing to judge the ride by
    int n = int(r.path.size());
    int cur = std::clamp(r.path_index, 0, n - 1);
    int nxt = std::min(cur + 1, n - 1);
    double path_speed = std::max(std::fabs(double(r.path[std::size_t(cur)].speed)),
                                 std::fabs(double(r.path[std::size_t(nxt)].speed)));
    // The robot must be within 4 of its path near the current index. It must also be no faster
    // than path speed / 0.9375: with path speed 32, up to about 34.13. A ride that fails either
    // test is booked as a crash, not as a time.
    bool on_path = distance_to_path(r.path, cur, frame) <= 4.0;
    bool not_faster = std::fabs(double(frame.speed)) * 0.9375 <= path_speed;
    if (!on_path || !not_faster) {
        line->crashes = std::min(line->crashes + 1, INT32_MAX - 1);
        std::fill(r.picked, r.picked + kPickedRing, 0);
        return;
    }
    // Both times run from the span start t0: first to the middle gate, total to the closing gate.
    int first = t1 - t0, total = t2 - t0;
    line->tests = std::min(line->tests + 1, INT32_MAX - 1);
    line->sum_first += first;
    line->sum_total += total;
    line->best_first = std::min(line->best_first, first);
    line->best_total = std::min(line->best_total, total);
}

// The local rider passed the unflagged gate i2 that closes section g.
void learn_local(const RiderGates &rg, int i2, int g) {
    LinesModule &m = module();
    RecordBuffer &done = m.buffers[(g + 1) & 1]; // began at g - 1 (covers g - 1 and g)
    RecordBuffer &cont = m.buffers[g & 1];       // began at g, runs on
    // A running buffer that began at any other section is left over from a skip and is dropped.
    if (cont.active && cont.began != g) cont = RecordBuffer{};
    int boundary_time = rg.gate_times[std::size_t(i2)];
    // Only a gate passed in order (no gate skipped, none taken again) teaches a line.
    bool expected = i2 == int(rg.gate_times.size()) - 1;
    int i0, i1, t0, t1, t2;
    // g = 0 closes only half a line; at the session start the buffer for parity 1 is not active
    // yet.
    if (g > 0 && expected && line_span(gates(), i2, i0, i1) &&
        span_times(rg, i0, i1, i2, m.gate_drop, t0, t1, t2)) {
        int section = lines_section(g - 1);
        // The buffer must also have begun at the very gate time of the span start. A recording
        // started at another crossing of that boundary is offered as cancelled and logged as such.
        bool matches = done.active && done.began == g - 1 && done.began_time == t0;
        if (section >= 0)
            lines_offer(section, done.points, done.cancelled || !matches, t1 - t0, t2 - t0);
    }
    // Restarts the finished buffer at the boundary just passed, so it records sections g + 1 and g
    // + 2.
    done = RecordBuffer{};
    done.active = true;
    done.began = g + 1;
    done.began_time = boundary_time;
}

} // namespace

// ---- Robot records

RobotState &robot_state(int slot) {
    // Out-of-range slots are clamped onto slot 0 or the last slot, never rejected.
    return module().robots[std::clamp(slot, 0, kSlotCount - 1)];
}

// Everything but personality and reaction goes back to RobotState's defaults: path, picks,
// counters and the upset flag.
void robots_reset() {
    for (RobotState &r : module().robots) {
        RobotState fresh;
        fresh.personality = r.personality;
        fresh.reaction = r.reaction;
        r = std::move(fresh);
    }
}

// ---- The library

void lines_create(int sections) {
    LineLibraryState &lib = module().lib;
    lib.sections.assign(std::size_t(std::clamp(sections, 0, 2 * kMaxLapEntries)), LineSection{});
    lib.best.assign(lib.sections.size(), -1);
}

void lines_free() {
    LineLibraryState &lib = module().lib;
    lib.sections.clear();
    lib.best.clear();
}

// Maps a section counted from the start onto a library index: first-lap sections map directly,
// later ones wrap over the normal lap. Example: first = 3, normal = 4, s = 9 gives 3 + 6 % 4 = 5.
// Gives -1 when the library was not sized for this track.
int lines_section(int s) {
    const GateData &g = gates();
    int first = g.first_lap_segments, normal = g.normal_lap_segments;
    if (s < 0 || normal <= 0 || int(module().lib.sections.size()) != first + normal) return -1;
    if (s < first) return s;
    return first + (s - first) % normal;
}

// Halves tests and crashes while a limit is exceeded, for up to 16 rounds. The sums are rebuilt
// from the integer average, so averages survive apart from rounding down. Example: tests 10,
// sum_total 1005 become tests 5, sum_total 500. Then everything is clamped to the limits.
void lines_range_reduce(LineSlot &slot) {
    slot.tests = std::max(slot.tests, 0);
    slot.crashes = std::max(slot.crashes, 0);
    slot.sum_first = std::max<std::int64_t>(slot.sum_first, 0);
    slot.sum_total = std::max<std::int64_t>(slot.sum_total, 0);
    for (int round = 0;
         round < 16 && (slot.sum_total > kLineSumLimit || slot.tests > kLineCounterLimit ||
                        slot.crashes > kLineCounterLimit);
         ++round) {
        int half = slot.tests / 2;
        if (slot.tests > 0) {
            slot.sum_total = std::int64_t(half) * (slot.sum_total / slot.tests);
            slot.sum_first = std::int64_t(half) * (slot.sum_first / slot.tests);
        }
        slot.tests = half;
        slot.crashes /= 2;
    }
    slot.sum_first = std::min(slot.sum_first, kLineSumLimit);
    slot.sum_total = std::min(slot.sum_total, kLineSumLimit);
    slot.tests = std::min(slot.tests, kLineCounterLimit);
    slot.crashes = std::min(slot.crashes, kLineCounterLimit);
}

// The header count must equal the track's sections. The library is built in a local and moved into
// out only on success, keeping out's skill and file. Sections that read_sections could not finish
// do not fail the parse.
bool lines_parse(Stream *s, int sections, LineLibraryState &out) {
    int count = -1;
    if (!s || sections <= 0 || stream_scan(s, "ct03 %d ", &count) != 1 || count != sections)
        return false;
    LineLibraryState lib;
    try {
        lib.sections.resize(std::size_t(sections));
        read_sections(s, lib);
    } catch (const std::bad_alloc &) {
        die_out_of_memory();
    }
    lib.best.assign(lib.sections.size(), -1);
    lib.skill = out.skill;
    lib.file = out.file;
    out = std::move(lib);
    return true;
}

// Writes the format read_sections expects. The statistics are range-reduced on a copy, so the
// stored line is unchanged; the point count comes from the stored line.
std::string lines_text(const LineLibraryState &lib) {
    std::string out;
    char buf[256];
    std::snprintf(buf, sizeof buf, "ct03 %d\n", int(lib.sections.size()));
    out += buf;
    for (const LineSection &section : lib.sections) {
        std::snprintf(buf, sizeof buf, "%d\n", used_count(section));
        out += buf;
        for (const LineSlot &stored : section.slots) {
            if (stored.points.empty()) continue;
            LineSlot s = stored;
            s.points.clear();
            lines_range_reduce(s);
            std::snprintf(buf, sizeof buf, "%d %d %d %d %d %d %d %d %d\n",
                          int(stored.points.size()), s.first_time, s.total_time, s.tests,
                          s.best_first, s.best_total, int(s.sum_first), int(s.sum_total),
                          s.crashes);
            out += buf;
            for (const LinePoint &p : stored.points) {
                std::snprintf(buf, sizeof buf, "[%f %f %f] %f %f\n", double(p.x), double(p.y),
                              double(p.z), double(p.speed), double(p.fifth));
                out += buf;
            }
        }
    }
    return out;
}

bool lines_load(int skill) {
    LineLibraryState &lib = module().lib;
    const GateData &g = gates();
    int sections = g.first_lap_segments + g.normal_lap_segments;
    lines_create(timing_exists() ? sections : 0);
    lib.skill = skill >= 0 && skill <= 2 ? skill : -1;
    lib.file.clear();
    const TrackState &track = track_state();
    if (lib.skill < 0 || !track.loaded || lib.sections.empty()) return false;
    lib.file = "@" + track.dir + "/" + kLineFiles[lib.skill];
    Stream *s = vfs_open(lib.file.c_str(), "rb");
    if (!s) return false;
    bool ok = lines_parse(s, sections, lib);
    vfs_close(s);
    if (!ok) {
        log_printf("auto pilot: '%s' does not fit the track's %d sections, ignored\n",
                   lib.file.c_str(), sections);
        return false;
    }
    if (process_flags().debug_level >= 1)
        for (int i = 0; i < int(lib.sections.size()); ++i)
            log_printf("%d: %d\n", i, used_count(lib.sections[std::size_t(i)]));
    return true;
}

// Writes only when learning is on. A library with no lines does not overwrite the file.
void lines_save() {
    const LineLibraryState &lib = module().lib;
    if (!process_flags().learn || lib.skill < 0 || lib.file.empty()) return;
    bool any = false;
    for (const LineSection &section : lib.sections) any = any || used_count(section) > 0;
    if (!any) return; // nothing learned and nothing to keep
    std::string text = lines_text(lib);
    Stream *s = vfs_open(lib.file.c_str(), "wb");
    bool ok = s != nullptr;
    if (ok && stream_write(s, text.data(), text.size()) != text.size()) {
        vfs_close_discard(s); // the old file stays
        ok = false;
    } else if (ok) {
        // The close result counts too, so a failed close is reported like a failed write.
        ok = vfs_close(s);
    }
    if (!ok) show_messagef("Can't write '%.900s'\n", lib.file.c_str());
}

// Frees every slot. next_id is not reset, so old ids are not handed out again.
void lines_clear() {
    LineLibraryState &lib = module().lib;
    for (LineSection &section : lib.sections)
        for (LineSlot &s : section.slots) s = LineSlot{};
    std::fill(lib.best.begin(), lib.best.end(), -1);
}

LineLibraryState &lines_library() {
    return module().lib;
}

// ---- Line rules

LinePoint line_turn_centre(const LinePoint &p0, const LinePoint &p1, const LinePoint &p2) {
    Centre c = turn_centre(p0, p1, p2);
    LinePoint out;
    out.x = float(c.x);
    out.z = float(c.z);
    out.y = p0.y;
    return out;
}

// Cost in steps, lower is better. The default mode is average total plus crash share × 640, and
// needs 5 tests. Example: 10 tests, 2 crashes, sum 5000 give 500 + (2/12) × 640 ≈ 606.7. Mode 1
// weighs the share by 8/7 and mode 2 by 4, each capped at 1 × 640; mode 2 needs only 1 test.
// Untested lines cost 1,000,000 in these modes.
double line_cost(const LineSlot &s, int mode) {
    double tests = s.tests, crashes = s.crashes;
    double share = tests + crashes > 0 ? crashes / (tests + crashes) : 0;
    double average = tests > 0 ? double(s.sum_total) / tests : 0;
    switch (mode) {
    case 1:
        if (s.tests < 5) return 1000000;
        return average + std::min(1.0, share * 8 / 7) * kCrashPenalty;
    case 2:
        if (s.tests < 1) return 1000000;
        return average + std::min(1.0, 4 * share) * kCrashPenalty;
    case 3: {
        // Mode 3 grows with use, not with time. It is 1000 × k, where k is the bit length of tests
        // + 4 × crashes minus 1, plus 4 from k = 1 on. Example: 3 tests and 1 crash give n = 7, k
        // = 2, so 6000; an untried line gives -1000. A line crashing more than four times per test
        // after 5 tries costs 100000.
        if (s.tests + s.crashes > 5 && 4.0 * s.tests < s.crashes) return 100000;
        std::int64_t n = std::int64_t(s.tests) + 4 * std::int64_t(s.crashes);
        int k = -1;
        for (; n > 0; n >>= 1) ++k; // bit length minus 1
        if (k >= 1) k += 4;
        return 1000.0 * k;
    }
    default:
        if (s.tests < 5) return 1000000;
        return average + share * kCrashPenalty;
    }
}

// Untested lines are judged by their recorded total × 5/4, plus a full penalty after any crash.
// Tested lines are judged by their average plus crash share × 640.
double line_expected_time(const LineSlot &s) {
    if (s.tests <= 0) return double(s.total_time) * 5 / 4 + (s.crashes > 0 ? kCrashPenalty : 0);
    return kCrashPenalty * s.crashes / (double(s.tests) + s.crashes) +
           double(s.sum_total) / s.tests;
}

// b must start within 2.5 of the circle through a's last three points (radius e); for e = 20, that
// means 17.5..22.5 from the centre. b's second point must lie within 2 of the first point's
// radius, and a may end at most 15 faster than b starts.
bool lines_can_follow(const LineSlot &a, const LineSlot &b) {
    std::size_t n = a.points.size();
    if (n < 3 || b.points.size() < 2) return false;
    const LinePoint &last = a.points[n - 1];
    Centre c = turn_centre(a.points[n - 3], a.points[n - 2], last);
    double e = horizontal_distance(c, last);
    double d = horizontal_distance(c, b.points[0]);
    if (d < std::max(0.0, e - 2.5) || d > e + 2.5) return false;
    if (std::fabs(horizontal_distance(c, b.points[1]) - d) > 2) return false;
    return std::fabs(last.speed) <= std::fabs(b.points[0].speed) + 15;
}

// Searches kLineChainSections / 2 picks ahead, each covering two sections, and returns the first
// level's cost per slot.
std::vector<double> lines_chain_costs(int s, int mode) {
    auto chain = chain_search(
        s, kLineChainSections / 2, [mode](const LineSlot &slot) { return line_cost(slot, mode); },
        nullptr);
    if (chain.empty()) return std::vector<double>(kLineSlots, kFreeSlotCost);
    return chain[0];
}

// Lines with fewer crashes than tests are protected while there are fewer than 23 of them, and
// then only unprotected lines can be chosen. The worst line has the highest expected time. A line
// whose start is 2 or more from every other start counts at 0.75, so lines sharing a start go
// first. Returns -1 when nothing can be chosen.
int lines_worst(const LineSection &section) {
    int protected_count = 0;
    for (const LineSlot &s : section.slots)
        if (!s.points.empty() && s.crashes < s.tests) ++protected_count;
    bool spare_good = protected_count < 23;
    int worst = -1;
    double worst_value = 0;
    for (int i = 0; i < kLineSlots; ++i) {
        const LineSlot &s = section.slots[i];
        if (s.points.empty()) continue;
        if (spare_good && s.crashes < s.tests) continue;
        double value = line_expected_time(s);
        bool alone = true;
        for (int j = 0; j < kLineSlots && alone; ++j) {
            const LineSlot &o = section.slots[j];
            if (j == i || o.points.empty()) continue;
            if (distance(s.points[0], o.points[0]) < 2) alone = false;
        }
        if (alone) value *= 0.75;
        if (worst < 0 || value > worst_value) {
            worst = i;
            worst_value = value;
        }
    }
    return worst;
}

// Counts the other occupied lines that cross line i. A free slot crosses nothing.
int lines_crossings(const LineSection &section, int i) {
    if (i < 0 || i >= kLineSlots || section.slots[i].points.empty()) return 0;
    int count = 0;
    for (int j = 0; j < kLineSlots; ++j)
        if (j != i && lines_cross(section.slots[i], section.slots[j])) ++count;
    return count;
}

// Trims first-lap sections only. Each round frees the most crossed line and then the worst line,
// so one round can remove two.
void lines_prune() {
    LineLibraryState &lib = module().lib;
    int first = gates().first_lap_segments;
    for (int sec = 0; sec < first && sec < int(lib.sections.size()); ++sec) {
        LineSection &section = lib.sections[std::size_t(sec)];
        while (used_count(section) > kLinePruneKeep) {
            if (!remove_most_crossed(section)) break;
            int worst = lines_worst(section);
            if (worst >= 0) section.slots[worst] = LineSlot{};
        }
    }
}

// Fills lib.best with the slots on the chain of lowest expected time, one chain for the first lap
// and one for the normal lap. It logs each lap's time when debugging.
void best_chains() {
    LineLibraryState &lib = module().lib;
    lib.best.assign(lib.sections.size(), -1);
    const GateData &g = gates();
    int first = g.first_lap_segments, normal = g.normal_lap_segments;
    if (lines_section(0) < 0) return;
    auto expected = [](const LineSlot &s) { return line_expected_time(s); };
    // The first lap from the start; the normal lap from the first section a robot picks
    // for in it (picks are two sections apart, so with an odd normal lap the picks cover
    // every section over two laps).
    int first_start = 0, first_levels = (first + 1) / 2;
    // normal_start is the first even section after the first lap. An odd normal lap takes `normal`
    // picks over two laps. Example: first 3, normal 5 gives sections 4, 6, 8, 10, 12, mapping to
    // 4, 6, 3, 5, 7, which covers the whole normal lap.
    int normal_start = first + (first % 2), normal_levels = normal % 2 == 0 ? normal / 2 : normal;
    double lap_seconds[2] = {0, 0};
    for (int lap = 0; lap < 2; ++lap) {
        int start = lap == 0 ? first_start : normal_start;
        int levels = lap == 0 ? first_levels : normal_levels;
        std::vector<std::vector<int>> next;
        auto chain = chain_search(start, levels, expected, &next);
        if (chain.empty()) continue;
        int pick = -1;
        for (int i = 0; i < kLineSlots; ++i)
            if (std::isfinite(chain[0][std::size_t(i)]) &&
                (pick < 0 || chain[0][std::size_t(i)] < chain[0][std::size_t(pick)]))
                pick = i;
        if (pick < 0) continue;
        lap_seconds[lap] = steps_to_seconds(chain[0][std::size_t(pick)]);
        if (lap == 1 && normal % 2 == 1) lap_seconds[lap] /= 2; // the picks ran two laps
        for (int l = 0; l < levels && pick >= 0; ++l) {
            int sec = lines_section(start + 2 * l);
            // A section keeps the first slot any chain gave it.
            if (sec >= 0 && lib.best[std::size_t(sec)] < 0) lib.best[std::size_t(sec)] = pick;
            pick = next[std::size_t(l)][std::size_t(pick)];
        }
    }
    if (process_flags().debug_level >= 1) {
        log_printf("First lap: %f\n", lap_seconds[0]);
        log_printf("Normal lap: %f\n", lap_seconds[1]);
    }
}

// ---- Learning

void lines_session_begin(int gate_drop, int local_slot) {
    LinesModule &m = module();
    m.gate_drop = gate_drop;
    m.local_slot = local_slot;
    m.buffers[0] = RecordBuffer{};
    m.buffers[1] = RecordBuffer{};
    // The race start opens section 0.
    m.buffers[0].active = true;
    m.buffers[0].began = 0;
    m.buffers[0].began_time = gate_drop;
}

// Returns a default LinePoint when there is no bike or frame body. The speed is negated when
// neither wheel has depth, marking an airborne point; readers take fabs where they need the
// magnitude. fifth holds the vertical velocity.
LinePoint lines_frame_point(const Bike *bike) {
    LinePoint p;
    if (!bike || !bike->body[kBodyFrame]) return p;
    Vec3 pos = body_position(bike->body[kBodyFrame]);
    Vec3 vel = body_linear_vel(bike->body[kBodyFrame]);
    p.x = float(pos.x);
    p.y = float(pos.y);
    p.z = float(pos.z);
    float speed = float(length(vel));
    bool airborne = bike->wheels[0].depth <= 0 && bike->wheels[1].depth <= 0;
    p.speed = airborne ? -speed : speed;
    p.fifth = float(vel.y);
    return p;
}

// Only the local rider records, from the gate drop on, every kLineRecordInterval steps. Each point
// goes into both active buffers, since they overlap by a section. A buffer at kRecordMaxPoints is
// cancelled and stops growing.
void lines_record_point(int slot, const LinePoint &point, int clock) {
    LinesModule &m = module();
    if (slot < 0 || slot != m.local_slot) return;
    if (clock < m.gate_drop || clock % kLineRecordInterval != 0) return;
    for (RecordBuffer &b : m.buffers) {
        if (!b.active) continue;
        if (int(b.points.size()) >= kRecordMaxPoints) {
            b.cancelled = true;
            continue;
        }
        b.points.push_back(point);
    }
}

// Checks the interval before lines_frame_point, so off-interval steps skip the body reads.
void lines_record_step(int slot, const Bike *bike, int clock) {
    if (slot < 0 || slot != module().local_slot || !bike) return;
    if (clock % kLineRecordInterval != 0) return;
    lines_record_point(slot, lines_frame_point(bike), clock);
}

// The local rider's upset cancels both running recordings. A robot's upset is kept as a flag until
// credit_robot books it as a crash.
void lines_record_upset(int slot) {
    LinesModule &m = module();
    if (slot >= 0 && slot == m.local_slot) {
        for (RecordBuffer &b : m.buffers)
            if (b.active) b.cancelled = true;
        return;
    }
    if (slot >= 0 && slot < kSlotCount) robot_state(slot).upset = true;
}

// Two lines are duplicates when they have the same point count and every point pair is within 1/16
// in speed and within 1/16 in distance (squared 1/256). The target is the first free slot,
// otherwise lines_worst.
LineOffer lines_offer(int section, const std::vector<LinePoint> &points, bool cancelled, int first,
                      int total) {
    LineLibraryState &lib = module().lib;
    if (section < 0 || section >= int(lib.sections.size())) return kOfferCanceled;
    if (points.empty() || cancelled) {
        log_printf("auto pilot: %d canceled\n", section);
        return kOfferCanceled;
    }
    LineSection &sec = lib.sections[std::size_t(section)];
    for (const LineSlot &s : sec.slots) {
        if (s.points.size() != points.size()) continue;
        bool same = true;
        for (std::size_t i = 0; i < points.size() && same; ++i) {
            const LinePoint &a = s.points[i], &b = points[i];
            double dx = double(a.x) - b.x, dy = double(a.y) - b.y, dz = double(a.z) - b.z;
            same = std::fabs(double(a.speed) - b.speed) <= 1.0 / 16 &&
                   dx * dx + dy * dy + dz * dz <= 1.0 / 256;
        }
        if (same) {
            log_printf("auto pilot: %d rejected (duplicate)\n", section);
            return kOfferDuplicate;
        }
    }
    int target = -1;
    for (int i = 0; i < kLineSlots && target < 0; ++i)
        if (sec.slots[i].points.empty()) target = i;
    if (target < 0) target = lines_worst(sec);
    if (target < 0) {
        log_printf("auto pilot: %d rejected (too slow)\n", section);
        return kOfferTooSlow;
    }
    LineSlot &old = sec.slots[target];
    double expected = line_expected_time(old);
    // The new line must be clearly faster than what it replaces: it is refused when the old line's
    // expected time is below 5/4 of the new total. Example: old expected 1000 accepts totals up to
    // 800 and refuses 820 (1025).
    if (expected < double(total) * 5 / 4) {
        log_printf("auto pilot: %d rejected (too slow)\n", section);
        return kOfferTooSlow;
    }
    if (process_flags().debug_level >= 1) {
        double avg_first = old.tests > 0 ? double(old.sum_first) / old.tests : 0;
        double avg_total = old.tests > 0 ? double(old.sum_total) / old.tests : 0;
        log_printf("auto pilot: evicting %d (times: %.2f %.2f tested (%d %d): %.2f %.2f repl: %f "
                   "%f)\n",
                   section, steps_to_seconds(old.first_time), steps_to_seconds(old.total_time),
                   old.tests, old.crashes, steps_to_seconds(avg_first), steps_to_seconds(avg_total),
                   steps_to_seconds(first), steps_to_seconds(total));
    }
    // Storing resets the statistics and gives a new id, so robots still holding the old id are not
    // credited for this line.
    old.points = points;
    old.first_time = first;
    old.total_time = total;
    reset_statistics(old);
    old.id = new_id();
    return kOfferStored;
}

// Only unflagged gates with a recorded time count. The local rider's gates teach lines; a robot's
// gates credit its picks, unless its personality is 0.
void lines_gate_passed(int slot, const RiderGates &rg, const LinePoint &frame, int passed) {
    const GateData &g = gates();
    if (!timing_exists() || passed < 0 || passed >= int(rg.gate_times.size())) return;
    if (!is_unflagged(g, passed)) return;
    int section = segment_of(g, passed); // the section this gate closes
    LinesModule &m = module();
    if (slot >= 0 && slot == m.local_slot) {
        learn_local(rg, passed, section);
        return;
    }
    if (slot >= 0 && slot < kSlotCount && robot_state(slot).personality != 0)
        credit_robot(slot, rg, frame, passed, section);
}

// The fourth argument is not used.
void learn_at_gate(int slot, const Bike *bike, int passed, int) {
    if (!bike) return;
    lines_gate_passed(slot, bike->gates, lines_frame_point(bike), passed);
}

// ---- Picking

int lines_pick_at(int slot, const RiderGates &rg, const LinePoint &frame, int now, int mode) {
    LineLibraryState &lib = module().lib;
    if (slot < 0 || slot >= kSlotCount || !timing_exists()) return -1;
    RobotState &r = robot_state(slot);
    int n = int(r.path.size());
    if (n - 1 - std::clamp(r.path_index, 0, std::max(n - 1, 0)) > kPickPointsLeft) return -1;
    // A robot that rode on without lines (or past its path) picks again from where it is:
    // the next even section not behind it.
    int current = segment_of(gates(), std::max(rg.next_gate, 0));
    // A robot behind the course catches up to the next even section: current 5 gives 6, current 4
    // gives 4.
    if (r.next_section < current) r.next_section = current + (current % 2);
    int s = r.next_section;
    int sec = lines_section(s);
    if (sec < 0) return -1;
    LineSection &section = lib.sections[std::size_t(sec)];
    if (used_count(section) == 0) return -1;

    std::vector<double> cost = lines_chain_costs(s, mode);
    double lowest = 0;
    bool any = false;
    for (int i = 0; i < kLineSlots; ++i) {
        if (section.slots[i].points.empty()) continue;
        if (!any || cost[std::size_t(i)] < lowest) lowest = cost[std::size_t(i)];
        any = true;
    }
    // Mode 3 gives untried lines a negative cost; the ratio is taken from 1 up so that
    // every score stays within 0 .. 1.
    double floor_lowest = std::max(lowest, 1.0);
    double seconds = steps_to_seconds(now);
    // boost is 0 until 40 s on the clock and reaches 1 at 60 s. It pulls the best chain's slot
    // toward a score of 1, except in mode 3.
    double boost = clamp((seconds - 40) * 0.05, 0, 1);
    int best_slot = sec < int(lib.best.size()) ? lib.best[std::size_t(sec)] : -1;

    // The turn the path ends with, for the match.
    bool short_path = r.path.size() < 3;
    Centre centre;
    double a = 0, path_end_speed = 0;
    if (!short_path) {
        const LinePoint &last = r.path[r.path.size() - 1];
        centre = turn_centre(r.path[r.path.size() - 3], r.path[r.path.size() - 2], last);
        a = horizontal_distance(centre, last);
        path_end_speed = std::fabs(double(last.speed));
    }

    int winner = -1;
    double win_value = 0, win_score = 0, win_match = 0;
    for (int i = 0; i < kLineSlots; ++i) {
        const LineSlot &line = section.slots[i];
        if (line.points.empty()) continue;
        double c = cost[std::size_t(i)];
        // score is the lowest cost over this cost, in (0, 1]: with lowest 500 and cost 625, 0.8,
        // which a boost of 0.5 raises to 0.9 on the best slot. Costs below 1 score 1.
        double score = c < 1 ? 1 : floor_lowest / c;
        if (mode != 3 && i == best_slot) score += boost * (1 - score);
        // In the first section, scores are squeezed into 0.8..1, so how close each line starts
        // counts for more.
        if (s == 0) score = 0.2 * score + 0.8;
        double match = 0;
        if (line.points.size() >= 2) {
            if (short_path) {
                double d = distance(frame, line.points[0]);
                // Without a path to continue, match falls from 10 at 4 or less to 0 at 100 or more
                // from the line's start, cubed. Example: d = 52 gives k = 0.5, so 1.25.
                double k = clamp((100 - d) / 96, 0, 1);
                match = 10 * k * k * k;
            } else {
                double b = horizontal_distance(centre, line.points[0]);
                double cc = horizontal_distance(centre, line.points[1]);
                // k1 is 1 while the path ends at most 10 faster than the line starts and 0 from 15
                // faster. k2 is 1 when the turn radii differ by 1.5 or less and 0 at 5. k3 is 1
                // when the line's first two points differ in radius by 1 or less and 0 at 3.
                double k1 = clamp(
                    (15 - (path_end_speed - std::fabs(double(line.points[0].speed)))) / 5, 0, 1);
                double k2 = clamp((5 - std::fabs(a - b)) * 2 / 7, 0, 1);
                double k3 = clamp((3 - std::fabs(cc - b)) / 2, 0, 1);
                double k23 = k2 * k3;
                match = k1 * k23 * k23 * k23;
            }
        }
        double since = steps_to_seconds(double(now) - line.last_picked);
        // Freshness rises linearly to full 48 s after a line was last picked, so recently ridden
        // lines step back.
        double value = match + clamp(since / 48, 0, 1) * score;
        if (winner < 0 || value > win_value) {
            winner = i;
            win_value = value;
            win_score = score;
            win_match = match;
        }
    }
    if (winner < 0) return -1;
    LineSlot &won = section.slots[winner];
    if (process_flags().debug_level >= 1)
        log_printf("auto pilot: picking %d score = %f match = %f last_picked = %f\n", winner,
                   win_score, win_match, steps_to_seconds(double(now) - won.last_picked));
    const LinePoint end = won.points.back();
    // Lines ending within 3 of the winner's end count as picked too, so the next pick favours a
    // different ending.
    won.last_picked = now;
    for (LineSlot &other : section.slots)
        if (!other.points.empty() && distance(other.points.back(), end) <= 3)
            other.last_picked = now;

    // Remembers the line's id under its start section, for credit_robot at the closing gate.
    r.picked[picked_index(s)] = won.id;
    r.section_counter++;
    r.next_section = s + 2;
    // Old points are trimmed, keeping kPathKeepBehind behind the index, which shifts with them.
    if (r.path_index > kPathKeepBehind) {
        int drop = std::min(r.path_index - kPathKeepBehind, int(r.path.size()));
        r.path.erase(r.path.begin(), r.path.begin() + drop);
        r.path_index -= drop;
    }
    // An empty path is seeded with copies of the line's first point; otherwise the line is
    // appended where the previous one ended.
    if (r.path.empty()) r.path.assign(kFirstPointCopies, won.points[0]);
    r.path.insert(r.path.end(), won.points.begin(), won.points.end());
    return winner;
}

void lines_pick(int slot, const Bike *bike, int now, int mode) {
    if (!bike) return;
    lines_pick_at(slot, bike->gates, lines_frame_point(bike), now, mode);
}
