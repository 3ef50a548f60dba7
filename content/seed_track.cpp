#include "seed_track.h"

#include "design_kit.h"
#include "ground_tiles.h"
#include "noise.h"

#include "files/stream.h"
#include "files/vfs.h"
#include "platform/paths.h"
#include "race/timing.h"
#include "track/gates.h"
#include "track/track.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <system_error>

namespace {

using namespace kit;

constexpr double kPi = 3.14159265358979323846;
constexpr double kG = 32.0;
// The course and its blend zones keep this far inside the ground (ft).
constexpr double kGroundMargin = 60;
// The steepest grade of the loop between features.
constexpr double kMaxGrade = 0.15;
// The start straight holds the finish line, the join of the chute and some straight
// after it: at least this long.
constexpr double kStartStraight = 330;
// The chute: the level straight from the gate, then a jog onto the loop (150 ft across).
const std::vector<Piece> kChute = {S(320), R(100, 45), S(129.3), L(100, 45)};

// A small deterministic generator (splitmix64): the same numbers on every machine.
struct Rng {
    std::uint64_t state;
    std::uint64_t next() {
        std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    double unit() { return double(next() >> 11) * (1.0 / 9007199254740992.0); }
    double range(double lo, double hi) { return lo + (hi - lo) * unit(); }
    int below(int n) { return int(next() % std::uint64_t(n)); }
};

// The features a straight may get. No triples: the robots overshoot their landings where
// they come after a short run-up.
enum Pick { kTable, kDouble, kWhoops, kRollers, kRhythm, kNothing, kPicks };

// What a style asks of its ground, its course and its features.
struct StyleParams {
    int size_exp;
    float spacing;
    int vertices_min, vertices_max;
    double radius_min, radius_max;
    double loop_min, loop_max; // ft
    double half_width, berm_extra, berm_max, blend, gate_half_width;
    int loop_surface;
    double rut_depth;
    // Weights of the features a straight may get: tabletop, double, whoops,
    // rollers, rhythm section, nothing.
    double weights[kPicks];
};

StyleParams style_params(TrackStyle style) {
    switch (style) {
    case TrackStyle::Stadium:
        return {9,  1.25f, 6,   9,  32, 60,           1400, 2600,
                12, 5,     4.5, 20, 72, kSurfaceDirt, 0,    {1, 2.5, 2, 0.5, 3, 0.5}};
    case TrackStyle::Sand:
        return {9,  1.5f, 7,   10, 40, 110,          2200, 4000,
                12, 5,    5.0, 20, 72, kSurfaceSand, 0,    {3, 1, 3, 1.5, 0, 1}};
    case TrackStyle::Clay:
        return {10, 1.0f, 7,   10, 45, 120,          2200, 4200,
                13, 6,    5.0, 22, 72, kSurfaceClay, 0.35, {3, 2, 1.5, 2, 0, 1}};
    case TrackStyle::Outdoor:
    default:
        return {9,  1.5f, 7,   10, 55, 200,          2200, 4400,
                14, 6,    5.5, 24, 74, kSurfaceDirt, 0,    {3, 2, 1.5, 1.5, 0, 1}};
    }
}

// ---- The loop: a polygon with its corners rounded ----

struct Vertex {
    double x, z;
};

struct Layout {
    CourseDesign course;
    std::vector<double> radius_before; // per loop piece: the radius of the turn before it
};

double wrap_angle(double a) {
    while (a > kPi) a -= 2 * kPi;
    while (a <= -kPi) a += 2 * kPi;
    return a;
}

// A polygon around the origin: vertices in order of increasing angle (right turns in
// the course's sense), each at a random share of the ellipse's radius, except the two
// that bound the start straight: they lie on the ellipse, a wide angle apart.
std::vector<Vertex> random_polygon(Rng &rng, const StyleParams &sp, double half_x, double half_z) {
    int n = sp.vertices_min + rng.below(sp.vertices_max - sp.vertices_min + 1);
    double rotate = rng.range(0, 2 * kPi);
    // Wide enough for the start straight with the corners at its ends.
    double chord = (kStartStraight + 0.8 * sp.radius_max) / (2 * std::min(half_x, half_z));
    double start_gap =
        std::max(2 * kPi * rng.range(0.15, 0.2), 2 * std::asin(std::min(0.9, chord)));
    double gap = (2 * kPi - start_gap) / (n - 1);
    std::vector<Vertex> v;
    for (int i = 0; i < n; ++i) {
        bool start = i == 0 || i == n - 1;
        double a = gap * (i + (start ? 0.0 : rng.range(-0.3, 0.3)));
        double r = start ? 1.0 : rng.range(0.5, 1.0);
        double x = half_x * r * std::cos(a), z = half_z * r * std::sin(a);
        v.push_back({x * std::cos(rotate) - z * std::sin(rotate),
                     x * std::sin(rotate) + z * std::cos(rotate)});
    }
    return v;
}

// Rounds the corners of the polygon and lays the loop out from the join point on its
// longest straight. False with why when the corners cannot be rounded under the rules.
bool round_polygon(Rng &rng, const StyleParams &sp, const std::vector<Vertex> &v, Layout &out,
                   std::string &why) {
    const int n = int(v.size());
    std::vector<double> len(n), head(n), turn(n), radius(n), tangent(n);
    for (int i = 0; i < n; ++i) {
        const Vertex &a = v[i], &b = v[(i + 1) % n];
        len[i] = std::hypot(b.x - a.x, b.z - a.z);
        head[i] = std::atan2(b.z - a.z, b.x - a.x);
    }
    double total = 0;
    for (int i = 0; i < n; ++i) {
        turn[i] = wrap_angle(head[i] - head[(i + n - 1) % n]); // at vertex i
        total += turn[i];
        if (std::fabs(turn[i]) > 165.0 * kPi / 180) {
            why = "a corner turns back on itself";
            return false;
        }
    }
    if (std::fabs(total - 2 * kPi) > 1e-6) {
        why = "the polygon crosses itself";
        return false;
    }
    // Radii: gentle corners become sweepers, sharp ones tight turns.
    for (int i = 0; i < n; ++i) {
        double sharp = std::fabs(turn[i]) / kPi; // 0..1
        double hi = sp.radius_max - (sp.radius_max - sp.radius_min) * std::min(1.0, sharp * 1.6);
        radius[i] = rng.range(sp.radius_min, std::max(sp.radius_min, hi));
        tangent[i] = radius[i] * std::tan(std::fabs(turn[i]) / 2);
    }
    // Tighter corners where two would overlap on one edge; never below the minimum.
    for (int pass = 0; pass < 3; ++pass)
        for (int i = 0; i < n; ++i) {
            int j = (i + 1) % n;
            double room = len[i] - kMinStraight;
            if (tangent[i] + tangent[j] <= room) continue;
            double f = room / (tangent[i] + tangent[j]);
            for (int k : {i, j}) {
                radius[k] *= f;
                tangent[k] = radius[k] * std::tan(std::fabs(turn[k]) / 2);
            }
        }
    std::vector<double> straight(n);
    for (int i = 0; i < n; ++i) {
        if (radius[i] < sp.radius_min - 1e-9) {
            why = "two corners too close for the smallest turn";
            return false;
        }
        straight[i] = len[i] - tangent[i] - tangent[(i + 1) % n];
    }
    // The start straight: the longest.
    int s = int(std::max_element(straight.begin(), straight.end()) - straight.begin());
    if (straight[s] < kStartStraight) {
        why = "no straight long enough for the start";
        return false;
    }
    double after = std::max(90.0, 0.3 * straight[s]);
    double before = straight[s] - after;
    const Vertex &a = v[s];
    double ux = std::cos(head[s]), uz = std::sin(head[s]);
    double at = tangent[s] + before; // the join, from vertex s
    CourseDesign &c = out.course;
    c.join_x = a.x + ux * at;
    c.join_z = a.z + uz * at;
    c.join_heading_deg = head[s] * 180 / kPi;
    c.loop.clear();
    out.radius_before.clear();
    c.loop.push_back(S(after));
    out.radius_before.push_back(radius[(s + 1) % n]);
    for (int k = 1; k <= n; ++k) {
        int vtx = (s + k) % n; // the corner, then the edge leaving it
        double deg = turn[vtx] * 180 / kPi;
        c.loop.push_back(deg > 0 ? R(radius[vtx], deg) : L(radius[vtx], -deg));
        out.radius_before.push_back(0);
        double len_straight = vtx == s ? before : straight[vtx];
        c.loop.push_back(S(len_straight, vtx == s));
        out.radius_before.push_back(radius[vtx]);
    }
    // The second straight the closure may adjust: the one most across the start straight.
    int other = -1;
    double best = 0.3;
    for (std::size_t i = 1; i + 1 < c.loop.size(); ++i) {
        const Piece &p = c.loop[i];
        if (p.turn_deg != 0 || p.length < 80) continue;
        // Its heading: the start heading plus the turns before it.
        double h = head[s];
        for (std::size_t k = 0; k < i; ++k) h += c.loop[k].turn_deg * kPi / 180;
        double across = std::fabs(std::sin(h - head[s]));
        if (across > best) {
            best = across;
            other = int(i);
        }
    }
    if (other < 0) {
        why = "no straight across the start straight to close the loop with";
        return false;
    }
    c.loop[std::size_t(other)].solve = true;
    c.finish_piece = int(c.loop.size()) - 1;
    c.finish_offset = 0.55 * before;
    c.chute = kChute;
    return true;
}

// ---- Features ----

// The speed a jump is taken off at to land on the middle of its landing on level ground
// (its lip's slope as the launch angle), less the share a double is jumped short by.
double takeoff_speed(const FeatureSpec &f) {
    JumpSpot jump;
    PlacedFeature p = feature_alone(f, jump);
    double lip_h = feature_height_at(p, jump.lip_s);
    double land_h = feature_height_at(p, jump.land_s);
    double slope = (lip_h - feature_height_at(p, jump.lip_s - 2.0)) / 2.0;
    double th = std::atan(slope);
    double d = jump.land_s - jump.lip_s, dh = land_h - lip_h;
    double denom = 2 * std::cos(th) * std::cos(th) * (d * std::tan(th) - dh);
    if (denom <= 0) return 1e9;
    double v = std::sqrt(kG * d * d / denom);
    return v * (f.kind == FeatureKind::Tabletop ? 0.9
                : f.kind == FeatureKind::Triple ? 0.84
                                                : 0.88);
}

// Feet of run-up from speed v0 to speed v on level ground at a skill's acceleration.
double runup(double v0, double v, const SkillProfile &sk) {
    double d = 0;
    for (double s = v0; s < v && d < 5000; d += 1.0) {
        double a = std::max(2.0, sk.accel * (1.0 - s / (sk.top_speed * 1.15)));
        s = std::sqrt(s * s + 2 * a);
    }
    return d;
}

// The speed out of a turn of radius r for the slowest skill that jumps (its berm helps).
double turn_exit(double r, const StyleParams &sp) {
    const SkillProfile sk = skill_profile(kAmateur);
    double bank = sp.berm_max / (sp.half_width + sp.berm_extra);
    if (r <= 0) return sk.top_speed;
    return std::min(sk.top_speed, std::sqrt(kG * (sk.grip + 0.8 * bank * 0.5) * r));
}

FeatureSpec pick_feature(Rng &rng, Pick kind, TrackStyle style) {
    switch (kind) {
    case kTable:
        return tabletop(0, 0, rng.range(4.0, 5.5), rng.range(18, 32));
    case kDouble:
        return double_jump(0, 0, rng.range(4.0, 5.0), rng.range(6, 11), rng.range(3.5, 4.5), 0.38);
    case kWhoops:
        return bumps(FeatureKind::Whoops, 0, 0, rng.range(1.0, 1.2), rng.range(14, 16),
                     6 + rng.below(6), style == TrackStyle::Sand || rng.unit() < 0.25);
    case kRollers:
    default:
        return bumps(FeatureKind::Rollers, 0, 0, rng.range(1.4, 1.8), rng.range(36, 40), 3, false);
    }
}

// Features along the loop's straights (not the start straight nor the one after the
// join): each after the run-up it needs from the turn (or feature) before it, ending at
// least 40 ft before the next turn (60 ft after a double, landed fast).
void place_features(Rng &rng, TrackStyle style, const StyleParams &sp, Layout &layout) {
    CourseDesign &c = layout.course;
    const SkillProfile amateur = skill_profile(kAmateur);
    double total = 0;
    for (double w : sp.weights) total += w;
    for (std::size_t i = 1; i + 1 < c.loop.size(); ++i) {
        const Piece &p = c.loop[i];
        if (p.turn_deg != 0) continue;
        double at = 0, v0 = turn_exit(layout.radius_before[i], sp);
        for (int n = 0; n < 2; ++n) {
            double w = rng.unit() * total;
            int kind = 0;
            while (kind < kNothing && w >= sp.weights[kind]) w -= sp.weights[kind++];
            if (kind == kNothing) break;
            std::vector<FeatureSpec> group;
            if (kind == kRhythm) {
                double h = rng.range(2.8, 3.2);
                for (int t = 0; t < 3; ++t) group.push_back(tabletop(0, 0, h, 6));
            } else {
                group.push_back(pick_feature(rng, Pick(kind), style));
            }
            double lead = 40;
            if (group[0].kind == FeatureKind::Tabletop || group[0].kind == FeatureKind::Double)
                lead = std::max(40.0, runup(v0, takeoff_speed(group[0]) + 1, amateur) * 1.3);
            const double tail = group[0].kind == FeatureKind::Double ? 60 : 40, apart = 18;
            double span = 0;
            for (const FeatureSpec &f : group) span += feature_span(f) + apart;
            if (at + lead + span + tail > p.length) break;
            double offset = at + lead;
            for (FeatureSpec f : group) {
                f.piece = int(i);
                f.offset = offset;
                offset += feature_span(f) + apart;
                c.features.push_back(f);
            }
            at = offset + 20;
            v0 = 30; // the speed after a feature, more or less
        }
    }
}

// ---- Checks of the layout ----

// The box the course covers with its blend zones and the margin around them.
void course_bounds(const Course &c, double &x0, double &z0, double &x1, double &z1) {
    x0 = z0 = 1e30;
    x1 = z1 = -1e30;
    for (const CourseLeg *leg : {&c.loop, &c.chute})
        for (const CoursePoint &p : leg->points) {
            double reach = std::max(p.edge_left, p.edge_right) + c.design.blend + kGroundMargin;
            x0 = std::min(x0, p.x - reach);
            z0 = std::min(z0, p.z - reach);
            x1 = std::max(x1, p.x + reach);
            z1 = std::max(z1, p.z + reach);
        }
}

// Two stretches of the course keep their riding surfaces and blend zones apart.
bool course_clear_of_itself(const Course &c, std::string &why) {
    const double blend = c.design.blend;
    auto edge = [](const CoursePoint &p) { return std::max(p.edge_left, p.edge_right); };
    const std::vector<CoursePoint> &lp = c.loop.points;
    const double L = c.loop.length;
    const int step = std::max(1, int(3.0 / c.loop.step));
    for (std::size_t i = 0; i < lp.size(); i += step)
        for (std::size_t j = i + step; j < lp.size(); j += step) {
            double apart = edge(lp[i]) + edge(lp[j]) + blend;
            double along = std::fabs(lp[i].s - lp[j].s);
            along = std::min(along, L - along);
            if (along < 2 * apart) continue;
            if (std::hypot(lp[i].x - lp[j].x, lp[i].z - lp[j].z) < apart) {
                char buf[128];
                std::snprintf(buf, sizeof buf, "the loop comes near itself at %.0f, %.0f", lp[i].x,
                              lp[i].z);
                why = buf;
                return false;
            }
        }
    // The chute and the loop, away from where they join.
    const double chute_end = c.chute.points.back().s;
    for (const CoursePoint &q : c.chute.points) {
        if (q.s > chute_end - 260) continue;
        for (std::size_t j = 0; j < lp.size(); j += step) {
            double along = std::min(lp[j].s, L - lp[j].s); // from the join
            if (along < 200) continue;
            if (std::hypot(q.x - lp[j].x, q.z - lp[j].z) < edge(q) + edge(lp[j]) + blend) {
                why = "the start chute runs into the loop";
                return false;
            }
        }
    }
    return true;
}

// A rider along the centre line passes every gate of three laps in order and finishes.
bool gates_in_order(const BuiltTrack &b, std::string &why) {
    const GateData &g = b.gates.data;
    RiderGates rider;
    RaceLaps race;
    race.total_laps = 3;
    race.leader = &rider;
    double end = b.gates.sequence_r.back();
    int step = 0, expected = 0;
    for (double r = 0; r < end + 100 && !rider.finished; r += 0.5, ++step) {
        CoursePoint p = ride_point(b.course, r);
        int s = gates_check(g, rider, p.x, p.z, step, race);
        if (s < 0) continue;
        if (s != expected) {
            why = "a timing gate is passed out of order";
            return false;
        }
        expected = s + 1;
    }
    if (!rider.finished || expected != int(g.first_lap.size() + 2 * g.normal_lap.size())) {
        why = "a lap along the centre line misses a timing gate";
        return false;
    }
    return true;
}

bool grades_ok(const Course &c, std::string &why) {
    const std::vector<CoursePoint> &p = c.loop.points;
    for (std::size_t i = 0; i + 1 < p.size(); ++i)
        if (std::fabs(p[i + 1].base - p[i].base) / c.loop.step > kMaxGrade) {
            why = "the loop is too steep";
            return false;
        }
    return true;
}

// Every skill that jumps a jump reaches its take-off speed on the run-up.
bool jumps_reachable(const BuiltTrack &b, std::string &why) {
    for (int k = 0; k < 3; ++k) {
        RideProfile prof = ride_profile(b.course, b.terrain, b.gates, Skill(k));
        for (const ProfileJump &j : prof.jumps) {
            double slack = j.tabletop ? 1.5 : 0.5;
            if (j.jumped && j.reached < j.wanted - slack) {
                why = "a jump's run-up is too short to clear it";
                return false;
            }
        }
    }
    return true;
}

// ---- The ground, the light and the look of a style ----

struct Arena {
    double cx, cz, hx, hz, corner;
};
double arena_outside(const Arena &a, double x, double z) {
    double qx = std::fabs(x - a.cx) - (a.hx - a.corner);
    double qz = std::fabs(z - a.cz) - (a.hz - a.corner);
    return std::hypot(std::max(qx, 0.0), std::max(qz, 0.0)) + std::min(std::max(qx, qz), 0.0) -
           a.corner;
}

void set_ground(Rng &rng, TrackStyle style, const Course &course, double extent, GroundSpec &g) {
    const unsigned seed = unsigned(rng.next() & 0xffffff);
    switch (style) {
    case TrackStyle::Stadium: {
        double x0, z0, x1, z1;
        course_bounds(course, x0, z0, x1, z1);
        // The floor reaches past the course's blend zones; the stands rise beyond it.
        Arena a{(x0 + x1) / 2, (z0 + z1) / 2, (x1 - x0) / 2 - kGroundMargin + 30,
                (z1 - z0) / 2 - kGroundMargin + 30, 100};
        g.natural = [a, seed](double x, double z) {
            double d = arena_outside(a, x, z);
            double floor = 10 + 0.25 * fractal_noise(x / 90.0, z / 90.0, 2, seed);
            return d <= 0 ? floor : floor + 34 * smooth01(d / 80.0);
        };
        // A hard, grey floor sets the course's loose dirt off; the stands are concrete.
        g.offcourse = [](double, double) { return int(kSurfaceHardpack); };
        break;
    }
    case TrackStyle::Sand: {
        double dir = rng.range(0, kPi), wave = rng.range(220, 300), amp = rng.range(3.0, 4.5);
        double cx = std::cos(dir), sz = std::sin(dir);
        g.natural = [=](double x, double z) {
            double u = (x * cx + z * sz) / wave;
            double dunes =
                amp * std::sin(2 * kPi * u) * (0.6 + 0.4 * value_noise(x / 300.0, z / 300.0, seed));
            return 12.0 + dunes + 2.5 * fractal_noise(x / 150.0, z / 150.0, 3, seed + 1);
        };
        g.offcourse = [seed](double x, double z) {
            return fractal_noise(x / 25.0, z / 25.0, 2, seed + 2) > 0.35 ? int(kSurfaceGrass)
                                                                         : int(kSurfaceSand);
        };
        break;
    }
    case TrackStyle::Clay: {
        double sx = rng.range(0.25, 0.75) * extent, sz = rng.range(0.25, 0.75) * extent;
        double amp = rng.range(4, 7);
        g.natural = [=](double x, double z) {
            double dx = x - sx, dz = z - sz;
            double swell = amp * std::exp(-(dx * dx + dz * dz) / (2 * 220.0 * 220.0));
            return 8.0 + swell + 2.5 * fractal_noise(x / 300.0, z / 300.0, 3, seed);
        };
        g.offcourse = [seed](double x, double z) {
            return fractal_noise(x / 30.0, z / 30.0, 2, seed + 1) > 0.45 ? int(kSurfaceClay)
                                                                         : int(kSurfaceGrass);
        };
        break;
    }
    case TrackStyle::Outdoor:
    default: {
        double hx = rng.range(0.3, 0.7) * extent, hz = rng.range(0.3, 0.7) * extent;
        double amp = rng.range(15, 32), sigma = rng.range(150, 240);
        double tilt = rng.range(0, 0.01), tdir = rng.range(0, 2 * kPi);
        double tx = tilt * std::cos(tdir), tz = tilt * std::sin(tdir);
        g.natural = [=](double x, double z) {
            double dx = x - hx, dz = z - hz;
            double hill = amp * std::exp(-(dx * dx + dz * dz) / (2 * sigma * sigma));
            double roll = 3.5 * fractal_noise(x / 260.0, z / 260.0, 3, seed);
            return 20.0 + hill + roll + tx * (x - extent / 2) + tz * (z - extent / 2);
        };
        g.offcourse = [seed](double x, double z) {
            return fractal_noise(x / 40.0, z / 40.0, 2, seed + 1) > 0.45 ? int(kSurfaceDirt)
                                                                         : int(kSurfaceGrass);
        };
        break;
    }
    }
}

// The sun at an azimuth and an elevation (degrees).
void set_sun(Lighting &l, double azimuth, double elevation) {
    double a = azimuth * kPi / 180, e = elevation * kPi / 180;
    l.sun[0] = std::cos(e) * std::cos(a);
    l.sun[1] = std::sin(e);
    l.sun[2] = std::cos(e) * std::sin(a);
}

void set_light_and_look(Rng &rng, TrackStyle style, TrackDesign &d) {
    Lighting &l = d.ground.lighting;
    TrackLook &look = d.look;
    look.own_sky = true;
    look.seed = unsigned(rng.next() & 0xffff);
    const unsigned sky_seed = unsigned(rng.next() & 0xffff);
    const double azimuth = rng.range(0, 360);
    l.dynamic_lighting = true;
    switch (style) {
    case TrackStyle::Stadium:
        set_sun(l, azimuth, rng.range(10, 18));
        l.sun_color[0] = 0.80, l.sun_color[1] = 0.60, l.sun_color[2] = 0.44;
        l.ambient[0] = 0.58, l.ambient[1] = 0.58, l.ambient[2] = 0.64;
        l.fog[0] = 0.34, l.fog[1] = 0.32, l.fog[2] = 0.42, l.fog[3] = 0.0005;
        look.sky = sky_style({0.07, 0.12, 0.30}, {0.86, 0.56, 0.38}, kHazeBelow, {1.0, 0.62, 0.32},
                             rng.range(0.1, 0.35), sky_seed);
        look.woods = 0.3;
        look.stands_above = 6;
        break;
    case TrackStyle::Sand:
        set_sun(l, azimuth, rng.range(40, 62));
        l.sun_color[0] = 0.76, l.sun_color[1] = 0.70, l.sun_color[2] = 0.60;
        l.ambient[0] = 0.42, l.ambient[1] = 0.42, l.ambient[2] = 0.46;
        l.fog[0] = 0.86, l.fog[1] = 0.82, l.fog[2] = 0.74, l.fog[3] = 0.0006;
        look.sky = sky_style({0.25, 0.47, 0.80}, {0.86, 0.84, 0.78}, {0.70, 0.62, 0.50},
                             {1.0, 0.86, 0.62}, rng.range(0.05, 0.25), sky_seed);
        look.dunes = true;
        break;
    case TrackStyle::Clay:
        set_sun(l, azimuth, rng.range(55, 70));
        l.sun_color[0] = 0.46, l.sun_color[1] = 0.46, l.sun_color[2] = 0.47;
        l.ambient[0] = 0.56, l.ambient[1] = 0.57, l.ambient[2] = 0.60;
        l.fog[0] = 0.62, l.fog[1] = 0.64, l.fog[2] = 0.66, l.fog[3] = 0.0011;
        look.sky = sky_style({0.52, 0.55, 0.60}, {0.70, 0.71, 0.72}, kHazeBelow, {0.30, 0.30, 0.30},
                             1.0, sky_seed);
        look.sky.cloud_light = 0.78;
        look.sky.disc = 0;
        look.sun_flare = false;
        look.woods = rng.range(1.0, 1.4);
        break;
    case TrackStyle::Outdoor:
    default:
        set_sun(l, azimuth, rng.range(24, 48));
        l.sun_color[0] = 0.86, l.sun_color[1] = 0.80, l.sun_color[2] = 0.70;
        l.ambient[0] = 0.46, l.ambient[1] = 0.47, l.ambient[2] = 0.52;
        look.sky = sky_style({0.14, 0.36, 0.78}, {0.72, 0.80, 0.90}, kHazeBelow, {1.0, 0.90, 0.70},
                             rng.range(0.2, 0.6), sky_seed);
        look.woods = rng.range(0.7, 1.3);
        break;
    }
}

// ---- One layout from its own seed ----

std::string capitalised(const char *name) {
    std::string s = name;
    if (!s.empty()) s[0] = char(s[0] - 'a' + 'A');
    return s;
}

// Lays out, builds and checks one layout. False with why for the first rule it breaks.
bool try_layout(std::uint64_t layout_seed, TrackStyle style, TrackDesign &d, BuiltTrack &b,
                std::string &why) {
    Rng rng{layout_seed};
    const StyleParams sp = style_params(style);
    const double extent = double(sp.spacing) * double(1 << (sp.size_exp + 1));
    // The polygon leaves room on the ground for the blend zones, the margin and the chute
    // beside the start straight.
    const double room =
        extent / 2 - (sp.half_width + sp.berm_extra + sp.blend + kGroundMargin) - 60;
    const double aspect = rng.range(0.7, 1.0);
    const double half_x = room * rng.range(0.8, 1.0), half_z = half_x * aspect;
    std::vector<Vertex> poly = random_polygon(rng, sp, half_x, half_z);
    Layout layout;
    CourseDesign &c = layout.course;
    c.name = d.dir;
    c.half_width = sp.half_width;
    c.berm_extra = sp.berm_extra;
    c.berm_max = sp.berm_max;
    c.blend = sp.blend;
    c.gate_half_width = sp.gate_half_width;
    c.loop_surface = sp.loop_surface;
    c.chute_surface = kSurfaceHardpack;
    c.rut_depth = sp.rut_depth;
    if (style == TrackStyle::Stadium) c.plateau_blend = 30;
    if (!round_polygon(rng, sp, poly, layout, why)) return false;
    place_features(rng, style, sp, layout);

    // Lay the course out once where it falls, then centre it on the ground.
    Course course;
    std::string error;
    if (!course_build(c, course, error)) {
        why = error;
        return false;
    }
    if (course.loop.length < sp.loop_min || course.loop.length > sp.loop_max) {
        char buf[96];
        std::snprintf(buf, sizeof buf, "the lap of %.0f ft is outside the style's %.0f to %.0f ft",
                      course.loop.length, sp.loop_min, sp.loop_max);
        why = buf;
        return false;
    }
    double x0, z0, x1, z1;
    course_bounds(course, x0, z0, x1, z1);
    if (x1 - x0 > extent || z1 - z0 > extent) {
        why = "the course does not fit on the ground";
        return false;
    }
    c.join_x += (extent - (x1 - x0)) / 2 - x0;
    c.join_z += (extent - (z1 - z0)) / 2 - z0;
    if (!course_build(c, course, error)) {
        why = error;
        return false;
    }
    if (!course_clear_of_itself(course, why)) return false;
    if (course.jumps.empty()) {
        why = "no straight has room for a jump";
        return false;
    }

    d.course = c;
    d.sand_track = style == TrackStyle::Sand;
    d.ground.size_exp = sp.size_exp;
    d.ground.spacing = sp.spacing;
    set_ground(rng, style, course, extent, d.ground);
    set_light_and_look(rng, style, d);
    if (!track_build(d, b, error)) {
        why = error;
        return false;
    }
    return grades_ok(b.course, why) && gates_in_order(b, why) && jumps_reachable(b, why);
}

} // namespace

const char *track_style_name(TrackStyle style) {
    switch (style) {
    case TrackStyle::Stadium:
        return "stadium";
    case TrackStyle::Sand:
        return "sand";
    case TrackStyle::Clay:
        return "clay";
    case TrackStyle::Outdoor:
    default:
        return "outdoor";
    }
}

bool track_style_from_name(const std::string &name, TrackStyle &style) {
    for (TrackStyle s :
         {TrackStyle::Outdoor, TrackStyle::Stadium, TrackStyle::Sand, TrackStyle::Clay})
        if (name == track_style_name(s)) {
            style = s;
            return true;
        }
    return false;
}

std::string seed_track_default_name(std::uint64_t seed, TrackStyle style) {
    return std::string(track_style_name(style)) + std::to_string(seed);
}

bool track_name_valid(const std::string &name, std::string &error) {
    if (name.find('/') != std::string::npos || name.find("..") != std::string::npos) {
        error = "the track name '" + name + "' may not hold \"/\" or \"..\"";
        return false;
    }
    if (name.empty() || name.size() > 40 || name[0] == '.') {
        error = "the track name '" + name + "' must be 1 to 40 characters, not starting with \".\"";
        return false;
    }
    for (char ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch)) && ch != '-' && ch != '_' && ch != '.') {
            error = "the track name '" + name +
                    "' may hold only letters, digits, \"-\", \"_\" and \".\"";
            return false;
        }
    return true;
}

bool seed_track_build(std::uint64_t seed, TrackStyle style, const std::string &dir, SeedTrack &out,
                      std::string &error, int tries) {
    std::string why = "no layout was tried";
    for (int t = 0; t < tries; ++t) {
        auto design = std::make_unique<TrackDesign>();
        design->dir = dir;
        design->long_name = capitalised(track_style_name(style)) + " " + std::to_string(seed);
        design->description = "A " + std::string(track_style_name(style)) +
                              " track made from the seed " + std::to_string(seed) + ".\n";
        // Each try has a seed of its own, mixed from the track's seed and the try.
        Rng mix{seed ^ (0xA0761D6478BD642Full * std::uint64_t(t + 1))};
        BuiltTrack built;
        if (try_layout(mix.next(), style, *design, built, why)) {
            out.design = std::move(design);
            out.built = std::move(built);
            out.built.design = out.design.get();
            out.tries = t + 1;
            return true;
        }
    }
    char buf[96];
    std::snprintf(buf, sizeof buf, " after %d tries (the last: ", tries);
    error = "no " + std::string(track_style_name(style)) + " layout from the seed " +
            std::to_string(seed) + " meets the rules" + buf + why + ")";
    return false;
}

bool new_track_write(std::uint64_t seed, TrackStyle style, const std::string &name,
                     const std::string &home, NewTrackReport &report, std::string &error,
                     int tries) {
    namespace fs = std::filesystem;
    if (!track_name_valid(name, error)) return false;
    const std::string target = home + name;
    std::error_code ec;
    // An installed track or one of the user's already has the name.
    track_list_build();
    if (track_list_find(name.c_str()) >= 0 || fs::exists(target, ec)) {
        error = "a track named '" + name + "' exists already" +
                (fs::exists(target, ec) ? " (" + target + ")" : std::string(" (installed)"));
        return false;
    }
    SeedTrack track;
    if (!seed_track_build(seed, style, name, track, error, tries)) return false;
    // Ground tiles the installed data lacks are written into the track's own folder.
    std::vector<GroundTileKey> own;
    for (std::size_t k = 0; k < track.built.terrain.tiles.size(); ++k) {
        TileType &tile = track.built.terrain.tiles[k];
        if (vfs_kind(("@" + tile.name).c_str()) == VfsKind::file) continue;
        tile.texture_path = "@" + name + "/" + tile.name;
        own.push_back(track.built.tile_keys[k]);
    }
    // Written beside the target, then renamed into place.
    const std::string temp = home + "." + name + ".partial";
    fs::remove_all(temp, ec);
    bool ok = make_folders(temp + "/") || fs::is_directory(temp, ec);
    for (const GeneratedFile &f : ok ? ground_tile_files(own) : std::vector<GeneratedFile>{}) {
        Stream *s = vfs_open((temp + "/" + f.name).c_str(), "wb");
        ok = s && stream_write(s, f.data.data(), f.data.size()) == f.data.size();
        if (s) ok = ok ? vfs_close(s) : (vfs_close_discard(s), false);
        if (!ok) break;
    }
    if (!ok) error = "can't write the ground tiles into " + temp;
    if (ok) ok = track_write_folder(track.built, temp, error);
    if (ok) {
        fs::rename(temp, target, ec);
        if (ec) {
            ok = false;
            error = "can't move " + temp + " to " + target + ": " + ec.message();
        }
    }
    if (!ok) {
        fs::remove_all(temp, ec);
        return false;
    }
    report.folder = target;
    report.long_name = track.design->long_name;
    report.loop_ft = track.built.course.loop.length;
    for (int k = 0; k < 3; ++k) report.lap_seconds[k] = track.built.lines[k].normal_lap_seconds;
    report.gates = int(track.built.gates.data.checkpoints.size());
    report.jumps = int(track.built.course.jumps.size());
    report.tries = track.tries;
    report.own_tiles = int(own.size());
    return true;
}
