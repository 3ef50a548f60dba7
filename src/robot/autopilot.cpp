#include "robot/autopilot.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

#include "platform/log.h"
#include "platform/process.h"
#include "platform/random.h"
#include "sim/assists.h"
#include "sim/bike.h"
#include "sim/engine.h"
#include "sim/forces.h"
#include "sim/setup.h"
#include "sim/step_rate.h"
#include "sim/world.h"
#include "track/gates.h"
#include "track/terrain.h"

namespace {

constexpr double kPi = std::numbers::pi;
// The robots rev from 5 s before the gate drop and let the clutch out over 0.25 s.
constexpr int kCountdown = 5 * kStepsPerSecond;
constexpr int kClutchRelease = kStepsPerSecond / 4;
// No path progress for 3 s: stuck; for 40 s: the index moves on; after 10 s the debug log
// says so.
constexpr int kStuckSteps = 3 * kStepsPerSecond;
constexpr int kLostSteps = 40 * kStepsPerSecond;
constexpr int kReportStuckSteps = 10 * kStepsPerSecond;
constexpr int kLeanLimitHold = kStepsPerSecond / 8; // gentle throttle after the lean limit
constexpr double kThrottleRate = 1.0 / 32.0;
constexpr double kNoAir = 1000000;       // t_air without an airborne point ahead
constexpr double kLargeRadius = 1000000; // the turn radius of a bike riding upright
constexpr double kCreepSpeed = 10;       // the lowest target speed along a path, ft/s
constexpr double kAirClutch = 0.5;       // clutch while spinning up the rear wheel in the air
// Leans (rad) at which the front and the rear brake are fully released.
constexpr double kFrontBrakeLean = 0.7, kRearBrakeLean = 1.0;
// Corners ahead: the lean the robot plans to ride them at (rad), its braking for them
// (ft/s^2) and how far ahead it looks (s). With another rider within kTrafficReach ft
// (ahead, alongside or up to kTrafficBehind ft behind) it keeps a margin: kTrafficLean,
// and no more for a berm. Touching bars with a rider, or braking for one, in a turn ridden
// at the limit puts both down.
constexpr double kCornerLean = 0.7, kCornerBrake = 16, kCornerLookahead = 3;
constexpr double kTrafficLean = 0.6, kTrafficReach = 40, kTrafficBehind = 10;
// Of a berm's bank toward the turn's centre, the share the lean may add: the wheels ride
// across the berm's face, not along it (all of it threw bikes out of a banked turn).
constexpr double kBermShare = 0.5;
constexpr double kCornerTurnIn = 0.75; // s before a bend the bike starts to lean into it
// Bumps ahead (whoops, rollers): the ground is sampled along the path every kRoughStep ft;
// a crest and a hollow within kRoughSpan ft of each other make a bump, ridden no faster
// than the speed at which its crest would lift the bike off the ground (the downward
// acceleration the crest asks for reaching kRoughLoad g).
constexpr double kRoughStep = 2, kRoughSpan = 12, kRoughLoad = 1.3;
constexpr double kMaxLean = 0.8;         // rad, the most lean the law asks for
// Leaving the path and getting back onto it: lateral distance (ft) and the cosine of the
// heading against the path's direction, to start and to end rejoining.
constexpr double kRejoinEnter = 12, kRejoinLeave = 6;
constexpr double kRejoinHeadingEnter = 0.5, kRejoinHeadingLeave = 0.87;
constexpr double kRejoinPassReach = 150; // ft: points passed this far off count while rejoining
// Rejoining without progress for more than kStuckSteps, the robot aims kStuckReachRate ft
// farther along the path for every second more, up to kStuckReachMax ft farther.
constexpr double kStuckReachRate = 10, kStuckReachMax = 100;
// A bike slower than kWedgedSpeed (ft/s) for kWedgedSteps while it wants to go backs up for
// kBackUpSteps.
constexpr double kWedgedSpeed = 2;
// Below this speed (ft/s) and beyond this lean (rad) the bike is picked up with a foot.
constexpr double kPickUpSpeed = 8, kPickUpLean = 0.9;
constexpr int kWedgedSteps = 256, kBackUpSteps = 256, kKeepRightSteps = 384;
// Tangled with other bikes almost at a stop within kTangleReach ft, the robot that has one
// of them ahead of it (or alongside, with a lower slot) backs off first; the others wait
// kWedgedSteps more before they do, so that they do not all back off and meet again.
constexpr double kTangleReach = 6;
// A robot that has made no path progress for kStuckSteps, or that would back up from a
// bike within kTangleReach ft, works free of the bikes that near instead: the pairs stop
// touching each other (the riders lift their bikes apart) until their frames are more
// than kClearReach ft apart, far enough that no two parts can overlap.
constexpr double kClearReach = 10;
constexpr double kRejoinSpeed = 25;   // ft/s at most while rejoining
constexpr double kNoLeanSpeed = 7.5;  // ft/s below which the law asks for no lean
constexpr double kWalkSteerGain = 2;  // bars per radian of heading error at walking pace
constexpr double kWalkSteerLean = 0.3; // rad of lean at which the law has the bars back
// A rider slower than this in the way is passed at kPassSpeed, kPassOffset ft to its side;
// the offset is eased in at kDodgeRate (ft/s) and kept kPassHoldSteps after the rider was
// last seen in the way.
constexpr double kBlockedSpeed = 4, kPassSpeed = 12, kPassOffset = 6, kDodgeRate = 8;
constexpr int kPassHoldSteps = kStepsPerSecond;
// Below kSpinSpeed (ft/s) the throttle is eased while the rear tyre slides faster than
// kSpinSlideHigh (ft/s), down to kSpinFloor, and opened again below kSpinSlideLow. A tyre
// grips best barely sliding: let spin to 5 ft/s on grass it has lost a sixth of its grip,
// and a bike starting up a steep bank stalls on it.
constexpr double kSpinSpeed = 20, kSpinSlideHigh = 1.5, kSpinSlideLow = 0.75, kSpinFloor = 0.2;
constexpr double kTurnRoundSpeed = 12; // ft/s while the path lies behind (leaning, not crawling)
// Below kPivotSpeed (ft/s) a target more than acos(kPivotEnter) off the nose (behind) is
// turned toward on the spot, walking the bike round below kPivotWalk, until it lies within
// acos(kPivotLeave); for at most kPivotSteps, then not again for kPivotRestSteps (a bike
// that cannot turn where it stands rides out of there instead).
constexpr double kPivotSpeed = 8, kPivotWalk = 4, kPivotEnter = 0, kPivotLeave = 0.5;
constexpr int kPivotSteps = 5 * kStepsPerSecond, kPivotRestSteps = 3 * kStepsPerSecond;
// The path position is looked for from this many points before the current one: a robot
// that got off its path or turned round never aims back at points it already passed.
constexpr int kBehindWindow = 2;

const Personality kPersonalities[kPersonalityCount] = {
    {"empty", 0, 0, 0.0, 0.0, 0.0},  {"zorv", 0, 0, 1.0, 0.2, 0.4},
    {"brell", 2, 1, 10.0, 0.2, 0.4}, {"tamsk", 1, 0, 10.0, 0.0, 0.1},
    {"tester", 3, 3, 1.0, 0.2, 0.4},
};
constexpr int kPersonalityTester = 4;

struct SlotState {
    int personality = 0; // 0: not a robot
    int reaction = 0;    // steps after the gate drop
    bool fallen = false; // off the bike in the last step (for the debug log)
};

// Every rider's frame as the robots see it: the slots with a bike and a frame body, in
// slot order, with the frame's position and velocity.
struct RiderFrames {
    int count = 0;
    int slot[kSlotCount];
    const Bike *bike[kSlotCount];
    Vec3 p[kSlotCount], v[kSlotCount];
};

struct AutopilotModule {
    SlotState slots[kSlotCount];
    RiderFrames frames;
    bool frames_held = false;  // the race's rider loop runs: frames stand still
    bool frames_taken = false; // frames holds the snapshot of this rider loop
    std::vector<double> rough_segments; // working list of rough_speed
};
AutopilotModule g;

double clampd(double v, double lo, double hi) {
    return v < lo ? lo : v > hi ? hi : v;
}
double finite_or(double v, double fallback) {
    return std::isfinite(v) ? v : fallback;
}
bool valid_slot(int slot) {
    return slot >= 0 && slot < kSlotCount;
}

Vec3 point_of(const LinePoint &p) {
    return {p.x, p.y, p.z};
}
const LinePoint &point_at(const std::vector<LinePoint> &path, long long i) {
    long long n = (long long)path.size();
    return path[std::size_t(std::clamp(i, 0LL, n - 1))];
}
Vec3 horizontal(Vec3 v) {
    return {v.x, 0, v.z};
}
double horizontal_distance(Vec3 a, Vec3 b) {
    return length(horizontal(a - b));
}

// The frame's forward axis (-z), horizontal and unit; from its x axis when it points
// straight up or down.
Vec3 forward_axis(dBodyID frame) {
    Vec3 f = horizontal(body_vector_to_world(frame, {0, 0, -1}));
    if (length(f) > 1e-6) return normalised(f);
    Vec3 x = horizontal(body_vector_to_world(frame, {1, 0, 0}));
    if (length(x) > 1e-6) return normalised(Vec3{x.z, 0, -x.x});
    return {0, 0, -1};
}

// The horizontal direction of the path at point i: toward the next point that lies
// elsewhere (the path begins with copies of its first point), or from the previous one at
// the end; fallback for a path of one place.
Vec3 path_direction(const std::vector<LinePoint> &path, int i, Vec3 fallback) {
    int n = int(path.size());
    Vec3 c = point_of(path[std::size_t(i)]);
    for (int j = i + 1; j < n; ++j) {
        Vec3 d = horizontal(point_of(path[std::size_t(j)]) - c);
        if (length(d) > 0.5) return normalised(d);
    }
    for (int j = i - 1; j >= 0; --j) {
        Vec3 d = horizontal(c - point_of(path[std::size_t(j)]));
        if (length(d) > 0.5) return normalised(d);
    }
    return fallback;
}

// The point of the path `distance` feet (horizontally) on from fractional index s; the
// path's last point when it ends sooner; p for an empty path.
Vec3 path_ahead(const std::vector<LinePoint> &path, double s, double distance, Vec3 p) {
    int n = int(path.size());
    if (n == 0) return p;
    Vec3 at = path_point(path, s, p);
    for (int k = std::clamp(int(std::floor(s)) + 1, 0, n - 1); k < n; ++k) {
        Vec3 next = point_of(path[std::size_t(k)]);
        double d = horizontal_distance(at, next);
        if (d >= distance && d > 0) return at + (next - at) * (distance / d);
        distance -= d;
        at = next;
    }
    return at;
}

// The fastest speed from which the bike slows to `speed` at kCornerBrake within `room` ft.
double braking_speed(double speed, double room) {
    return std::sqrt(speed * speed + 2 * kCornerBrake * room);
}

// The fastest speed here from which the bike can still slow, at kCornerBrake, to the
// speed it can ride the path's bends at within kCornerLean of lean (more in a berm;
// kTrafficLean in traffic), for the path points from w on that lie within
// kCornerLookahead seconds (at speed v).
double corner_speed(const std::vector<LinePoint> &path, Vec3 p, int w, double v, bool traffic) {
    int n = int(path.size());
    double best = INFINITY, along = 0;
    Vec3 prev = p;
    double reach = std::max(v, 10.0) * kCornerLookahead;
    for (int k = std::max(w, 1); k + 1 < n && along < reach; ++k) {
        Vec3 c = point_of(path[std::size_t(k)]);
        along += horizontal_distance(prev, c);
        prev = c;
        const LinePoint &a = path[std::size_t(k - 1)], &b = path[std::size_t(k)],
                        &d = path[std::size_t(k + 1)];
        if (horizontal_distance(point_of(a), point_of(b)) < 1 ||
            horizontal_distance(point_of(b), point_of(d)) < 1)
            continue;
        LinePoint centre = line_turn_centre(a, b, d);
        double radius = horizontal_distance(point_of(centre), point_of(b));
        if (!std::isfinite(radius) || radius > 5000) continue;
        // A berm banked toward the turn's centre holds the bike at more lean (a slope
        // falling away from it, at less): the lean counts against the ground across the
        // bike, not against the level. In traffic neither.
        Vec3 in = horizontal(point_of(centre) - point_of(b)) * (1 / radius);
        TerrainVector tn = terrain_normal(b.x, b.z);
        double bank = std::asin(clampd(in.x * tn.x + in.z * tn.z, -1, 1));
        double lean = traffic ? kTrafficLean
                              : clampd(kCornerLean + kBermShare * bank, kCornerLean / 2, kMaxLean);
        double ride = std::sqrt(kGravity * std::tan(lean) * radius);
        // The braking is done before the turn-in, which begins as the look-ahead target
        // enters the bend.
        double room = std::max(0.0, along - kCornerTurnIn * v);
        best = std::min(best, braking_speed(ride, room));
    }
    return best;
}

// The fastest speed here from which the bike can still slow, at kCornerBrake, to the
// speed at which it rolls over the bumps on the path ahead (within kCornerLookahead
// seconds at speed v) with its wheels on the ground. A lone crest or hollow (a hill top,
// the foot of a slope) is no bump: a bump needs both within kRoughSpan of each other.
double rough_speed(const std::vector<LinePoint> &path, double s, Vec3 p, double v) {
    if (path.empty()) return INFINITY;
    double reach = std::max(v, 10.0) * kCornerLookahead;
    int count = int(reach / kRoughStep) + 3;
    std::vector<double> ground(std::size_t(count), 0.0);
    // The samples are path_ahead(path, s, (i - 1) * kRoughStep, p), with the walk's
    // segment lengths measured once for all of them (each sample still subtracts them
    // one by one, as path_ahead does, for the very same point).
    const int n = int(path.size());
    const int first = std::clamp(int(std::floor(s)) + 1, 0, n - 1);
    const Vec3 start = path_point(path, s, p);
    std::vector<double> &seg = g.rough_segments;
    seg.clear();
    auto corner = [&](int k) { return k == first ? start : point_of(path[std::size_t(k - 1)]); };
    for (int i = 0; i < count; ++i) {
        double distance = (i - 1) * kRoughStep;
        Vec3 at = start, q = start;
        bool found = false;
        for (int k = first; k < n; ++k) {
            std::size_t j = std::size_t(k - first);
            Vec3 next = point_of(path[std::size_t(k)]);
            if (j == seg.size()) seg.push_back(horizontal_distance(corner(k), next));
            double d = seg[j];
            if (d >= distance && d > 0) {
                q = at + (next - at) * (distance / d);
                found = true;
                break;
            }
            distance -= d;
            at = next;
        }
        if (!found) q = at;
        ground[std::size_t(i)] = terrain_height(q.x, q.z);
    }
    // Curvature of the ground along the path: positive in a hollow, negative on a crest.
    std::vector<double> bend(std::size_t(count), 0.0);
    for (int i = 1; i + 1 < count; ++i)
        bend[std::size_t(i)] =
            (ground[std::size_t(i + 1)] - 2 * ground[std::size_t(i)] + ground[std::size_t(i - 1)]) /
            (kRoughStep * kRoughStep);
    int span = int(kRoughSpan / kRoughStep);
    double best = INFINITY;
    for (int i = 1; i + 1 < count; ++i) {
        double crest = -bend[std::size_t(i)];
        if (!(crest > 0)) continue;
        double hollow = 0;
        for (int j = std::max(1, i - span); j <= std::min(count - 2, i + span); ++j)
            hollow = std::max(hollow, bend[std::size_t(j)]);
        double rough = std::min(crest, hollow);
        if (!(rough > 0)) continue;
        double ride = std::sqrt(kRoughLoad * kGravity / rough);
        double room = std::max(0.0, (i - 1) * kRoughStep - kCornerTurnIn * v);
        best = std::min(best, braking_speed(ride, room));
    }
    return best;
}

// Pure pursuit: the radius of the circle through the frame, tangent to the direction of
// travel, through a target at offset x to the right and d ahead; +-10 when it is not ahead.
double pursuit_radius(double x, double d) {
    if (!(d > 0)) return x >= 0 ? 10 : -10;
    if (std::fabs(x) < 1e-6) x = x < 0 ? -1e-6 : 1e-6;
    return (x * x + d * d) / (2 * x);
}

// e moved toward 0 by band, 0 when it would cross.
double dead_band(double e, double band) {
    if (e > band) return e - band;
    if (e < -band) return e + band;
    return 0;
}

// Inputs are written only as finite values.
void set_throttle(Bike *b, double v) {
    rider_set_throttle(b, float(finite_or(v, 0)));
}
void set_clutch(Bike *b, double v) {
    rider_set_clutch(b, float(finite_or(v, 0)));
}
void set_brakes(Bike *b, double front, double rear) {
    rider_set_front_brake(b, float(finite_or(front, 0)));
    rider_set_rear_brake(b, float(finite_or(rear, 0)));
}
void set_steer(Bike *b, double v) {
    rider_set_steer(b, float(finite_or(clampd(v, -1, 1), 0)));
}

// A rider's rectangle in the horizontal plane: 2 ft to either side of its frame, from
// 4 ft behind to 4 + speed ft ahead along its direction of travel.
struct Rect {
    Vec3 corner[4];
};
Rect rider_rect(Vec3 p, Vec3 dir, double speed) {
    Vec3 side{-dir.z, 0, dir.x};
    Vec3 c = horizontal(p);
    Vec3 back = c - dir * 4.0, ahead = c + dir * (4.0 + speed);
    return {{back - side * 2.0, back + side * 2.0, ahead + side * 2.0, ahead - side * 2.0}};
}
// Separating-axis test of two rectangles (edges of both as axes).
bool rects_meet(const Rect &a, const Rect &b) {
    for (const Rect *r : {&a, &b}) {
        for (int e = 0; e < 2; ++e) {
            Vec3 edge = r->corner[e + 1] - r->corner[e];
            Vec3 axis{-edge.z, 0, edge.x};
            double alo = INFINITY, ahi = -INFINITY, blo = INFINITY, bhi = -INFINITY;
            for (int k = 0; k < 4; ++k) {
                double pa = dot(a.corner[k], axis), pb = dot(b.corner[k], axis);
                alo = std::min(alo, pa);
                ahi = std::max(ahi, pa);
                blo = std::min(blo, pb);
                bhi = std::max(bhi, pb);
            }
            if (ahi < blo || bhi < alo) return false;
        }
    }
    return true;
}

// Everything the law reads of the robot's own bike in one step.
struct Sensed {
    dBodyID frame = nullptr;
    Vec3 p, vel, dir, fwd, L;
    double v = 0, phi = 0, wz = 0;
    double load = 1;          // b = max(n - 1, 1)
    double r0 = kLargeRadius; // current turn radius, positive to the right
    double front_slide = 0;   // front tyre's sliding speed (0 off the ground)
    double rear_slide = 0;    // rear tyre's sliding speed (0 off the ground)
};

Sensed sense(const Bike *b) {
    Sensed s;
    s.frame = b->body[kBodyFrame];
    s.p = body_position(s.frame);
    s.vel = body_linear_vel(s.frame);
    s.v = finite_or(length(s.vel), 0);
    s.fwd = forward_axis(s.frame);
    Vec3 hv = horizontal(s.vel);
    double hs = length(hv);
    // Rolling backward (after backing up, or pushed back in a pack) the bike still heads
    // where its nose points: steering against the roll would turn it the wrong way.
    bool rolling = hs > 0.25 && std::isfinite(hs) && dot(hv, s.fwd) > 0;
    s.dir = rolling ? hv * (1.0 / hs) : s.fwd;
    s.L = {-s.dir.z, 0, s.dir.x};
    s.phi = finite_or(roll_angle(s.frame), 0);
    s.wz = finite_or(body_vector_from_world(s.frame, body_angular_vel(s.frame)).z, 0);
    double mass = b->total_mass > 0 ? double(b->total_mass) : bike_mass_total(b);
    double n = mass > 0 ? (double(b->wheels[0].force.f1[1]) + double(b->wheels[1].force.f1[1])) /
                              (kGravity * mass)
                        : 1;
    s.load = std::max(finite_or(n, 1) - 1, 1.0);
    double t = std::tan(s.phi);
    // Upright (tan phi = 0) the turn radius is a very large one, never infinite.
    double r0 = std::fabs(t) > 1e-12 ? -s.v * s.v / (kGravity * s.load * t) : kLargeRadius;
    s.r0 = clampd(finite_or(r0, kLargeRadius), -kLargeRadius, kLargeRadius);
    if (b->wheels[0].depth > 0)
        s.front_slide = finite_or(length(vec3(b->wheels[0].point_velocity)), 0);
    if (b->wheels[1].depth > 0)
        s.rear_slide = finite_or(length(vec3(b->wheels[1].point_velocity)), 0);
    return s;
}

// The other riders' bikes by slot (from riders, every slot's bike), null for the robot's
// own slot and for slots without a bike; false (and nothing filled in) without riders.
bool other_riders(const Bike *const *riders, int slot, const Bike *b,
                  const Bike *(&out)[kSlotCount]) {
    if (!riders) return false;
    std::copy(riders, riders + kSlotCount, out);
    for (int m = 0; m < kSlotCount; ++m)
        if (m == slot || out[m] == b || (out[m] && !out[m]->body[kBodyFrame])) out[m] = nullptr;
    return true;
}

// Every rider's frame: the rider loop's snapshot while one is held (taken at the first
// look), else read from the bodies of riders (every slot's bike) now. Null without riders.
const RiderFrames *rider_frames(const Bike *const *riders) {
    if (!riders) return nullptr;
    RiderFrames &f = g.frames;
    if (g.frames_held && g.frames_taken) return &f;
    f.count = 0;
    for (int m = 0; m < kSlotCount; ++m) {
        const Bike *o = riders[m];
        if (!o || !o->body[kBodyFrame]) continue;
        f.slot[f.count] = m;
        f.bike[f.count] = o;
        f.p[f.count] = body_position(o->body[kBodyFrame]);
        f.v[f.count] = body_linear_vel(o->body[kBodyFrame]);
        ++f.count;
    }
    g.frames_taken = g.frames_held;
    return &f;
}

// Whether entry k of the frames is a rider other than the robot in slot on bike b.
bool other_rider(const RiderFrames &f, int k, int slot, const Bike *b) {
    return f.slot[k] != slot && f.bike[k] != b;
}

// Whether another rider is near enough to ride the corners with a margin: within
// kTrafficReach ft, and not more than kTrafficBehind ft behind.
bool in_traffic(const Bike *const *riders, int slot, const Bike *b, const Sensed &s) {
    const RiderFrames *f = rider_frames(riders);
    if (!f) return false;
    for (int k = 0; k < f->count; ++k) {
        if (!other_rider(*f, k, slot, b)) continue;
        Vec3 off = horizontal(f->p[k] - s.p);
        if (finite(off) && length(off) < kTrafficReach && dot(off, s.dir) > -kTrafficBehind)
            return true;
    }
    return false;
}

// Whether the robot in slot should back off first from a tangle of bikes: another bike
// slower than kWedgedSpeed within kTangleReach ft lies ahead of it, or alongside it with a
// lower slot.
bool gives_way(const Bike *const *riders, int slot, const Bike *b, const Sensed &s) {
    const RiderFrames *f = rider_frames(riders);
    if (!f) return true;
    for (int k = 0; k < f->count; ++k) {
        if (!other_rider(*f, k, slot, b)) continue;
        int m = f->slot[k];
        Vec3 off = horizontal(f->p[k] - s.p);
        if (!finite(off) || length(off) > kTangleReach) continue;
        if (!(length(f->v[k]) < kWedgedSpeed)) continue;
        double along = dot(off, s.fwd);
        if (along > 1 || (along >= -1 && m < slot)) return true;
    }
    return false;
}

bool listed_clear_of(const RobotState &r, int other) {
    return std::find(r.clear_of, r.clear_of + kClearOfCount, other) != r.clear_of + kClearOfCount;
}

// Ends working free of bikes that are gone or far enough away; then, when start is set,
// begins it with every other bike within kTangleReach ft (as many as there is room for).
// True when a bike was added.
bool update_clear_of(const Bike *const *riders, int slot, const Bike *b, RobotState &r,
                     const Sensed &s, bool start) {
    // Most steps of most robots: nothing listed and nothing to begin.
    if (!start && std::count(r.clear_of, r.clear_of + kClearOfCount, -1) == kClearOfCount)
        return false;
    const Bike *bikes[kSlotCount];
    if (!other_riders(riders, slot, b, bikes)) return false;
    auto distance_to = [&](int m) {
        double d = length(body_position(bikes[m]->body[kBodyFrame]) - s.p);
        return std::isfinite(d) ? d : INFINITY;
    };
    for (int &m : r.clear_of)
        if (m >= 0 && (!bikes[m] || distance_to(m) > kClearReach)) m = -1;
    if (!start) return false;
    bool added = false;
    for (int m = 0; m < kSlotCount; ++m) {
        if (!bikes[m] || listed_clear_of(r, m) || distance_to(m) > kTangleReach) continue;
        int *free = std::find(r.clear_of, r.clear_of + kClearOfCount, -1);
        if (free == r.clear_of + kClearOfCount) break;
        *free = m;
        added = true;
    }
    return added;
}

// Debug log of a robot that has made no path progress for a while: where it is, how it
// stands, and the nearest other rider (most stops are two bikes caught on each other).
void log_stuck(const Bike *const *riders, int slot, const Bike *b, const RobotState &r,
               const Sensed &s, int clock, int drop) {
    const Bike *bikes[kSlotCount];
    int near = -1;
    double near_d = INFINITY, near_along = 0, near_v = 0;
    if (other_riders(riders, slot, b, bikes)) {
        for (int m = 0; m < kSlotCount; ++m) {
            if (!bikes[m]) continue;
            Vec3 off = horizontal(body_position(bikes[m]->body[kBodyFrame]) - s.p);
            if (length(off) < near_d) {
                near = m;
                near_d = length(off);
                near_along = dot(off, s.fwd);
                near_v = length(body_linear_vel(bikes[m]->body[kBodyFrame]));
            }
        }
    }
    const std::vector<LinePoint> &path = r.path;
    Vec3 c = path.empty() ? s.p : point_of(point_at(path, r.path_index));
    double rise = body_position(b->body[kBodyFrontWheel]).y -
                  body_position(b->body[kBodyRearWheel]).y;
    log_printf("auto pilot: %d stuck (%.1f s) at %.1f %.1f, %.1f ft/s, lean %.2f, front wheel "
               "%.1f ft above the rear, on the ground %s%s, path %d/%d %.1f ft away, nearest "
               "rider %d %.1f ft (%.1f ahead, %.1f ft/s)\n",
               slot, steps_to_seconds(clock - drop), s.p.x, s.p.z, s.v, s.phi, rise,
               b->wheels[0].depth > 0 ? "F" : "-", b->wheels[1].depth > 0 ? "R" : "-", r.path_index,
               int(path.size()), horizontal_distance(s.p, c), near, near_d, near_along, near_v);
}

// Rider avoidance: the nearest rider ahead whose rectangle meets the robot's slows the
// robot to its speed, or brings its target speed down so as to stop closing in time.
// A rider that stands or crawls in the way is ridden round instead of waited for (the
// robot's pass_until and pass_dodge).
void avoid_riders(const Bike *const *riders, int slot, const Bike *b, const Sensed &s, int clock,
                  int drop, double &O) {
    // A rider stopped in the way is looked for twice as far ahead: there is time to ride
    // round it instead of braking hard.
    Rect mine = rider_rect(s.p, s.dir, s.v), mine_far = rider_rect(s.p, s.dir, 2 * s.v);
    const Bike *nearest = nullptr;
    double nearest_d = INFINITY;
    Vec3 nearest_dir;
    const RiderFrames *f = rider_frames(riders);
    if (!f) return;
    for (int k = 0; k < f->count; ++k) {
        if (!other_rider(*f, k, slot, b)) continue;
        int m = f->slot[k];
        const Bike *o = f->bike[k];
        if (autopilot_passes_through(slot, m)) continue;
        Vec3 op = f->p[k], ov = f->v[k];
        if (!finite(op) || !finite(ov)) continue;
        Vec3 ohv = horizontal(ov);
        double ohs = length(ohv);
        Vec3 odir = ohs > 0.25 ? ohv * (1.0 / ohs) : forward_axis(o->body[kBodyFrame]);
        Vec3 off = horizontal(op - s.p);
        if (dot(off, s.dir + odir) <= 0) continue;
        // Each rectangle lies within 2 + 4 + its length ahead of its frame: frames
        // farther apart than both reaches cannot have rectangles that meet (a hair of
        // slack against the rounding of the corners).
        double mine_reach = 6 + (ohs < kBlockedSpeed ? 2 : 1) * s.v, their_reach = 6 + length(ov);
        if (length(off) > (mine_reach + their_reach) * (1 + 1e-9) + 1e-9) continue;
        Rect theirs = rider_rect(op, odir, length(ov));
        if (!rects_meet(ohs < kBlockedSpeed ? mine_far : mine, theirs)) continue;
        double d = length(op - s.p);
        if (d < nearest_d) {
            nearest_d = d;
            nearest = o;
            nearest_dir = odir;
        }
    }
    if (!nearest) return;
    double T = std::min(steps_to_seconds(clock - drop), 100.0);
    double A = clampd((T - 3) / 2, 0, 1) * clampd((120 - T) / 100, 0, 1);
    Vec3 op = body_position(nearest->body[kBodyFrame]);
    Vec3 ov = horizontal(body_linear_vel(nearest->body[kBodyFrame]));
    // The other's speed along the robot's turn: its velocity without the part toward or
    // away from the robot's turning centre.
    Vec3 centre = s.p + s.L * s.r0;
    Vec3 radial = horizontal(op - centre);
    double rl = length(radial);
    if (rl > 1e-9) {
        radial = radial * (1.0 / rl);
        ov = ov - radial * dot(ov, radial);
    }
    double vo = dot(ov, s.dir) > 0 ? length(ov) : 0;
    double D = 8 * A + 12;
    double dist = nearest_d;
    if (vo < kBlockedSpeed) {
        // A rider stopped or down ahead: queueing behind it would wait for ever (and a
        // queue in a rough section becomes a pile). The robot rides round it on the side
        // away from it, slowing to kPassSpeed by the time it is alongside, and keeps that
        // side for a while so as not to swing back into it.
        RobotState &r = robot_state(slot);
        if (clock >= r.pass_until) {
            double side = dot(horizontal(op - s.p), s.L);
            r.pass_dodge = float(side > 0 ? -kPassOffset : kPassOffset);
        }
        r.pass_until = clock + kPassHoldSteps;
        double room = std::max(dist - D, 0.0);
        O = std::min(O, braking_speed(kPassSpeed, room));
        return;
    }
    if (dist >= D && vo < O) {
        double a = (s.v - vo) / 5;
        double gap = s.v * a - 2.5 * a * a - a * vo - dist;
        if (gap > -D) {
            O = O + (vo - O) * clampd((gap + D) / 3, 0, 1);
            RobotState &r = robot_state(slot);
            for (int &id : r.picked) id = 0; // this section is not credited
        }
    } else if (dist < D) {
        O = std::min(O, (1 - A / 4) * vo);
    }
}

// The traction limit at a point: the lean relative to the ground there stays within the
// friction angle of its surface.
void traction_limit(const Sensed &s, Vec3 q, double &lambda) {
    TerrainVector tn = terrain_normal(q.x, q.z);
    Vec3 N = body_vector_from_world(s.frame, {tn.x, tn.y, tn.z});
    // The ground's tilt across the bike, from the normal in the frame's cross plane; a
    // bike pitched far over it (the normal nearly along its length) gives no limit.
    if (!(N.y > 0.25 * length(N))) return;
    double beta = std::atan2(N.x, N.y);
    double mu = surface_friction(terrain_tile(q.x, q.z), 0.0f);
    double m = std::min(std::atan(std::max(0.0, double(mu))), 3 * kPi / 8);
    double ground = s.phi - beta;
    if (!std::isfinite(ground)) return;
    lambda = clampd(lambda, ground - m, ground + m);
}

// At walking pace a target behind (offset off) is turned toward on the spot, the rider
// walking the bike round, until it lies well ahead; the lean then rides the rest of the
// turn. Leaning into a U-turn from a standstill would need speed and room that a robot
// getting up in a pack does not have. Sets or clears r.pivot_side; never pivots without a
// path (has_path false).
void update_pivot(RobotState &r, const Bike *b, const Sensed &s, Vec3 off, int clock,
                  bool has_path) {
    bool grounded = b->wheels[0].depth > 0 && b->wheels[1].depth > 0;
    double reach = length(off);
    double toward = reach > 1e-6 ? dot(off, s.fwd) / reach : 1;
    Vec3 right{-s.fwd.z, 0, s.fwd.x};
    // Not before the first gate: a bike stopped to turn in the pack off the start would
    // be ridden into.
    bool able = has_path && grounded && b->crash_timer <= 0 && b->gates.next_gate > 0 &&
                std::fabs(s.phi) < kPickUpLean;
    if (r.pivot_side != 0 && (!able || toward > kPivotLeave || s.v > kPivotSpeed + 4 ||
                              clock - r.pivot_since > kPivotSteps)) {
        r.pivot_side = 0;
    } else if (r.pivot_side == 0 && able && toward < kPivotEnter && s.v < kPivotSpeed &&
               clock - r.pivot_since > kPivotSteps + kPivotRestSteps) {
        r.pivot_side = dot(off, right) >= 0 ? 1 : -1;
        r.pivot_since = clock;
    }
}

// The most throttle the rear tyre's grip allows. Pulling away or climbing slowly, a
// spinning rear tyre loses most of its grip (a bank of grass is not climbed at the rev
// limiter): the limit eases while the tyre slides faster than kSpinSlideHigh and opens
// again once it grips; 1 at speed or with the rear wheel off the ground.
double grip_throttle(RobotState &r, const Bike *b, const Sensed &s) {
    if (!(b->wheels[1].depth > 0) || s.v >= kSpinSpeed) {
        r.grip_throttle = 1;
        return 1;
    }
    if (s.rear_slide > kSpinSlideHigh)
        r.grip_throttle = float(std::max(kSpinFloor, r.grip_throttle - kThrottleRate / 2));
    else if (s.rear_slide < kSpinSlideLow)
        r.grip_throttle = float(std::min(1.0, r.grip_throttle + kThrottleRate / 4));
    return r.grip_throttle;
}

// The rider walks the bike backward on foot, the bars turned to steer (+1: the nose goes
// right): throttle shut, brakes off.
void walk_round(Bike *b, RobotState &r, double steer) {
    set_throttle(b, 0);
    set_brakes(b, 0, 0);
    rider_set_back_up(b, 1);
    set_steer(b, steer);
    r.last_throttle = 0;
}

// The start: hold and rev before the release, then let the clutch out with full
// throttle. Returns true while the robot is still held.
bool start_hold(Bike *b, RobotState &r, int clock, int drop, int release) {
    if (clock >= release) return false;
    set_brakes(b, 1, 1);
    set_clutch(b, 0);
    rider_set_sit_dab(b, 1);
    set_steer(b, 0);
    bool revving = clock >= drop - kCountdown;
    set_throttle(b, revving ? 1.0 : 0.0);
    r.last_throttle = b->input.throttle;
    r.progress_time = clock;
    bike_set_auto_shift(b, 0);
    return true;
}

} // namespace

const Personality &personality(int index) {
    return kPersonalities[std::clamp(index, 0, kPersonalityCount - 1)];
}

void autopilot_frames_hold(bool hold) {
    g.frames_held = hold;
    g.frames_taken = false;
}

int autopilot_apply(int slot, const char *name) {
    int index = 0;
    for (int i = 1; i < kPersonalityCount && name; ++i)
        if (std::strcmp(name, kPersonalities[i].name) == 0) index = i;
    if (index == 0) {
        log_printf("auto pilot personality '%s' not found\n", name ? name : "");
        index = kPersonalityDefault;
    }
    if (process_flags().practice) index = kPersonalityTester;
    if (valid_slot(slot)) {
        g.slots[slot].personality = index;
        robot_state(slot).personality = index;
    }
    return index;
}

void autopilot_create(int slot, Bike *bike, const char *name) {
    if (!valid_slot(slot)) return;
    int index = autopilot_apply(slot, name);
    const Personality &p = personality(index);
    double u = double(random_next()) / 4294967296.0;
    double seconds = p.reaction_min + (p.reaction_max - p.reaction_min) * u;
    g.slots[slot].reaction = int(std::lround(seconds * kStepsPerSecond));
    RobotState &r = robot_state(slot);
    r.reaction = g.slots[slot].reaction;
    r.last_throttle = 0;
    if (!bike) return;
    // The robot's assists: the reset setup, with the wheelie cut added to the stoppie
    // guard and the automatic dab; the automatic shifting is switched on as the clutch comes out at
    // the start.
    bike_set_stop_wheelies(bike, 3);
    // Stopped or nearly so, the foot goes down: the bike is held upright and realigned.
    bike_set_auto_dab(bike, 1);
    bike_set_auto_shift(bike, 0);
}

void autopilot_keep(int slot, bool robot) {
    if (!valid_slot(slot)) return;
    RobotState &r = robot_state(slot);
    if (!robot) {
        g.slots[slot] = SlotState{};
        r.personality = 0;
        return;
    }
    r.personality = g.slots[slot].personality;
    r.reaction = g.slots[slot].reaction;
}

int autopilot_mode(int slot, double lead_seconds) {
    if (!valid_slot(slot)) return 0;
    const Personality &p = personality(g.slots[slot].personality);
    return lead_seconds > p.lead_margin ? p.mode_far : p.mode_near;
}

int autopilot_reaction(int slot) {
    return valid_slot(slot) ? g.slots[slot].reaction : 0;
}

bool autopilot_course_point(const Bike *b, Vec3 *out) {
    if (!b || !out || !valid_slot(b->rider_id)) return false;
    const RobotState &r = robot_state(b->rider_id);
    if (r.personality == 0 || r.path.empty()) return false;
    if (r.path_index < 0 || r.path_index >= int(r.path.size())) return false;
    *out = point_of(r.path[std::size_t(r.path_index)]);
    return finite(*out);
}

double path_position(const std::vector<LinePoint> &path, Vec3 p, Vec3 fwd, int first, int last) {
    int n = int(path.size());
    if (n == 0) return 0;
    first = std::clamp(first, 0, n - 1);
    last = std::min(last, n - 1);
    // Ahead or behind along the path itself (not along the frame, which may point across
    // the path while it turns, slides or stands).
    auto offset = [&](int k) {
        return dot(horizontal(point_of(point_at(path, k)) - p),
                   path_direction(path, std::clamp(k, 0, n - 1), fwd));
    };
    int i = -1;
    for (int k = last; k >= first; --k)
        if (offset(k) < 0) {
            i = k;
            break;
        }
    if (i < 0) return first;
    double oi = offset(i), oj = offset(i + 1);
    double f = oj > 0 ? clampd(-oi / (oj - oi), 0, 1) : 0;
    return i + 1 + f;
}

double path_speed(const std::vector<LinePoint> &path, double s) {
    if (path.empty() || !std::isfinite(s)) return 0;
    double w = std::floor(s);
    long long i = (long long)clampd(w, -1, double(path.size()));
    double a = std::fabs(point_at(path, i).speed), b = std::fabs(point_at(path, i + 1).speed);
    return a + (s - w) * (b - a);
}

Vec3 path_point(const std::vector<LinePoint> &path, double s, Vec3 p) {
    if (path.empty() || !std::isfinite(s)) return p;
    double w = std::floor(s);
    long long i = (long long)clampd(w, -1, double(path.size()));
    Vec3 a = point_of(point_at(path, i)), b = point_of(point_at(path, i + 1));
    return a + (b - a) * (s - w);
}

double turn_radius(double x, double d, double r0) {
    if (!(d > 0)) return x >= 0 ? 10 : -10;
    // The point of the current turning circle (centre r0 to the right) nearest the target.
    double cx = x - r0, cd = d;
    double len = std::sqrt(cx * cx + cd * cd);
    double qx = 0, qd = 0;
    if (len > 1e-12) {
        qx = r0 + cx / len * std::fabs(r0);
        qd = cd / len * std::fabs(r0);
    }
    double tx = x + 2 * (x - qx), td = d + 2 * (d - qd);
    if (std::fabs(tx) < 1e-6) tx = tx < 0 ? -1e-6 : 1e-6;
    double R = (tx * tx + td * td) / (2 * tx);
    return std::isfinite(R) ? R : (tx < 0 ? -kLargeRadius : kLargeRadius);
}

double wanted_roll_rate(double lambda, double phi, double G, double S) {
    double want = G * (lambda - phi);
    bool opposite = (want >= 0) != (phi >= 0);
    double limit = opposite ? 2 * S : S;
    return clampd(want, -limit, limit);
}

void speed_control(Bike *b, double v, double O) {
    if (!b || !b->body[kBodyFrame]) return;
    if (b->wheels[1].depth > 0) {
        double throttle = 0, brake = 0;
        if (v < O - 1)
            throttle = 1;
        else if (v < O)
            throttle = O - v;
        else
            brake = clampd(v - O, 0, 1);
        if (b->crash_timer > 0) throttle = 0;
        set_throttle(b, throttle);
        // Hard over, the brakes would slide a tyre out from under the bike: they ease off
        // with the lean (the front one sooner), and the line is left a little wide instead.
        double lean = std::fabs(finite_or(roll_angle(b->body[kBodyFrame]), 0));
        set_brakes(b, brake * clampd(1 - lean / kFrontBrakeLean, 0, 1),
                   brake * clampd(1 - lean / kRearBrakeLean, 0, 1));
        double clutch = 1;
        if (bike_gear(b) == 0)
            clutch = clampd((bike_rpm(b) - (b->model.downshift_rpm - 1000)) / 1000, 0, 1);
        set_clutch(b, clutch);
        return;
    }
    // In the air: the rear wheel's spin pitches the bike.
    set_brakes(b, 0, 0);
    dBodyID frame = b->body[kBodyFrame];
    double wp = finite_or(body_vector_from_world(frame, body_angular_vel(frame)).x, 0);
    double yf = body_position(b->body[kBodyFrontWheel]).y;
    double yr = body_position(b->body[kBodyRearWheel]).y;
    if ((yf >= yr || wp >= 0) && wp >= -kPi / 4) {
        set_throttle(b, 0);
        if (yf > yr + 1 && wp >= -kPi / 8) {
            // Stopping the rear wheel tips the nose down.
            set_clutch(b, 0);
            set_brakes(b, 0, 1);
        } else {
            set_clutch(b, 0.125);
        }
    } else {
        // Nose low and falling: spinning up the rear wheel lifts it.
        set_throttle(b, b->crash_timer > 0 ? 0.0 : 1.0);
        set_clutch(b, kAirClutch);
    }
}

namespace {

// One robot's step: the bike and what it senses, where it is on its path, and the values
// the law works out, handed from one named step to the next.
struct RobotStep {
    int slot = 0;
    Bike *b = nullptr;
    SlotState *me = nullptr;
    RobotState *r = nullptr;
    const Bike *const *riders = nullptr; // every slot's bike, null: no other rider seen
    Sensed s;
    int clock = 0, drop = 0;
    int release = 0;       // clock at which the robot lets the clutch out at the start
    bool timing = false;   // the track has checkpoints and laps
    bool down = false;     // fallen, or lying over until the bike is picked up
    double launch = 1;     // how far the clutch is out at the start (1: away)
    int idle = 0;          // steps since the last path progress
    int n = 0;             // points on the path
    double G = 4, S = 0;   // the roll law's gain and roll-rate limit
    double O = 0;          // the target speed
    double t_air = kNoAir; // seconds to the next take-off
    double sp = 0;         // the fractional path position
    int w = 0, a = -1;     // the path point at sp, and the next take-off point (-1 none)
    Vec3 target;           // the point steered at
    Vec3 off;              // the target's horizontal offset from the frame
    double R = 0;          // the turn radius that reaches the target
    double lambda = 0;     // the lean that rides it
    double F = 1;          // the share of the throttle the front tyre's slide allows
    double want = 0;       // the wanted roll rate
};

// The robot's slot records, the clocks and what the bike senses; notes a fall, and picks
// lines when the path runs short.
RobotStep step_begin(int slot, Bike *b, const Bike *const *riders, double lead_seconds) {
    RobotStep k;
    k.slot = slot;
    k.b = b;
    k.riders = riders;
    SlotState &me = g.slots[slot];
    if (me.personality == 0) me.personality = kPersonalityDefault;
    RobotState &r = robot_state(slot);
    r.personality = me.personality;
    r.reaction = me.reaction;
    k.me = &me;
    k.r = &r;
    const SimClock &sc = sim_clock();
    k.clock = int(sc.race_clock);
    k.drop = int(sc.race_start);
    const GateData &gd = gates();
    k.timing = !gd.checkpoints.empty() && !gd.first_lap.empty() && !gd.normal_lap.empty();
    if (b->crash_timer > 0) {
        lines_record_upset(slot);
        if (!me.fallen && process_flags().debug_level > 0)
            log_printf("auto pilot: %d fell (%.1f s)\n", slot, steps_to_seconds(k.clock - k.drop));
    }
    me.fallen = b->crash_timer > 0;
    if (k.timing) lines_pick(slot, b, k.clock, autopilot_mode(slot, lead_seconds));
    k.s = sense(b);
    k.release = k.drop + me.reaction;
    return k;
}

// Progress along the path: the next point is reached within the reach radius (or passed
// wide while riding back onto the path); the path ends once its last point is reached.
// Time on the ground after a fall, or with the bike lying over until it is picked up, is
// not time without progress: the robot is not lost, only down.
void advance_along_path(RobotStep &k) {
    RobotState &r = *k.r;
    const Sensed &s = k.s;
    std::vector<LinePoint> &path = r.path;
    k.down = k.b->crash_timer > 0 || (s.v < kPickUpSpeed && std::fabs(s.phi) > kPickUpLean);
    if (path.empty() || k.clock < k.release || k.down) {
        r.progress_time = k.clock;
        r.path_index = std::clamp(r.path_index, 0, int(path.size()));
        return;
    }
    int n = int(path.size());
    r.path_index = std::clamp(r.path_index, 0, n - 1);
    Vec3 c = point_of(path[std::size_t(r.path_index)]);
    double radius = r.stuck > 0 ? 30 : 60;
    double dist = horizontal_distance(s.p, c);
    // A point within a foot of the one before it (the copies a path begins with) is
    // reached at once; any other once the frame has passed it.
    bool from_previous =
        r.path_index == 0 || length(c - point_of(path[std::size_t(r.path_index - 1)])) > 1;
    bool ahead = dot(horizontal(c - s.p), path_direction(path, r.path_index, s.dir)) > 0;
    // A robot riding back onto its path from wide of it also passes points farther off
    // than the reach: it aims at the path ahead of where it is, not back at them.
    bool passed_wide = r.rejoining && !ahead && dist < kRejoinPassReach;
    if ((dist < radius || passed_wide) && !(from_previous && ahead)) {
        r.path_index++;
        r.progress_time = k.clock;
        if (r.stuck > 0) r.stuck--;
        if (r.path_index >= n) {
            path.clear();
            r.path_index = 0;
        }
    }
}

// Stuck: the reach radius shrinks, and after a long time the index moves on. The law
// keeps riding meanwhile: a robot left with its last inputs (after a fall those are a
// closed throttle) would stand still until the index moved.
void handle_stuck(RobotStep &k) {
    RobotState &r = *k.r;
    k.idle = k.clock - r.progress_time;
    if (k.idle > kStuckSteps) r.stuck = 3;
    if (update_clear_of(k.riders, k.slot, k.b, r, k.s, k.idle > kStuckSteps && !k.down)) {
        // Free of them, it rides on instead of backing up.
        r.stopped_since = -1;
        r.backing_until = std::min(r.backing_until, k.clock);
    }
    if (k.idle == kReportStuckSteps && process_flags().debug_level > 0)
        log_stuck(k.riders, k.slot, k.b, r, k.s, k.clock, k.drop);
    if (k.idle > kLostSteps && !r.path.empty()) r.path_index = k.clock % int(r.path.size());
}

// Where on the path the robot is, how fast the path goes there and where it next takes
// off; without a line, toward the next checkpoint, slowly.
void aim_along_path(RobotStep &k) {
    Bike *b = k.b;
    const Sensed &s = k.s;
    const std::vector<LinePoint> &path = k.r->path;
    rider_set_sit_dab(b, 0);
    rider_set_lean(b, 0);
    rider_set_back_up(b, 0);
    k.G = 4;
    k.S = kPi / s.load;
    k.n = int(path.size());
    k.target = s.p + s.dir * 10.0;
    if (k.n > 0) {
        k.sp =
            path_position(path, s.p, s.fwd, k.r->path_index - kBehindWindow, k.r->path_index + 3);
        k.w = int(std::floor(k.sp));
        // A line ridden from a standing start begins at walking speed: the robot creeps
        // at least, so that it does not wait at the start of its path for ever.
        k.O = std::max(path_speed(path, k.sp), kCreepSpeed);
        for (int i = k.w; i <= k.w + 19 && i < k.n; ++i)
            if (point_at(path, i).speed < 0 && point_at(path, i + 1).speed < 0) {
                k.a = i;
                break;
            }
        if (k.a >= 0)
            k.t_air = length(s.p - point_of(point_at(path, k.w))) / std::max(s.v, 0.5) +
                      0.25 * (k.a - k.w);
    } else if (k.timing) {
        const GateData &gd = gates();
        int cp = gate_checkpoint(gd, std::max(0, b->gates.next_gate));
        if (cp >= 0 && cp < int(gd.checkpoints.size())) {
            k.target = vec3(gd.checkpoints[std::size_t(cp)].centre);
            k.O = kNoLineSpeed;
        }
    }
}

// Corners ahead: a line recorded faster than this bike can lean round it is ridden at the
// speed it can, braking for it in time (the traction limits only act once the robot is
// already in the turn, too late for a tight one). Bumps ahead, unless a jump comes first:
// its take-off is meant to lift the bike.
void slow_for_the_way_ahead(RobotStep &k) {
    const std::vector<LinePoint> &path = k.r->path;
    const Sensed &s = k.s;
    if (k.n > 2)
        k.O =
            std::min(k.O, corner_speed(path, s.p, k.w, s.v, in_traffic(k.riders, k.slot, k.b, s)));
    if (k.n > 0 && k.t_air >= kCornerLookahead)
        k.O = std::min(k.O, rough_speed(path, k.sp, s.p, s.v));
}

// The look-ahead target: farther ahead on a straight, lined up with the take-off before a
// jump; the gains shrink with the straight ahead.
void look_ahead(RobotStep &k) {
    if (k.n == 0) return;
    const std::vector<LinePoint> &path = k.r->path;
    const Sensed &s = k.s;
    if (k.b->gates.next_gate <= 0) {
        k.target = path_point(path, k.sp + 4, s.p);
        return;
    }
    int c = 0;
    for (int i = k.w + 1; i <= k.w + 6 && i < k.n; ++i) {
        Vec3 off = horizontal(point_of(path[std::size_t(i)]) - s.p);
        double fd = dot(off, s.dir), lat = std::fabs(dot(off, s.L));
        if (!(fd > 0 && lat <= fd / 8)) break;
        ++c;
    }
    double shrink = clampd((20.0 - c) / 17.0, 0, 1);
    k.G *= shrink;
    k.S *= shrink;
    if (k.t_air < 2) {
        Vec3 base = point_of(point_at(path, k.w + 3));
        Vec3 lined_up = s.p + point_of(point_at(path, k.a + 3)) - point_of(point_at(path, k.a));
        k.target = base + (lined_up - base) * clampd((2 - k.t_air) * 2, 0, 1);
    } else {
        bool straight = c >= 5 && std::fabs(s.phi) < kPi / 8;
        k.target = path_point(path, k.sp + (straight ? 3 : 2), s.p);
    }
}

// Off the path (wide of it, or heading across or against it, after a fall, a bump or a
// turn missed): the robot rides back onto it at a moderate speed, aiming at the path a
// fixed distance ahead of where it is, and turns round slowly when that lies behind.
void rejoin_path(RobotStep &k) {
    RobotState &r = *k.r;
    if (k.n == 0) {
        r.rejoining = false;
        return;
    }
    const std::vector<LinePoint> &path = r.path;
    const Sensed &s = k.s;
    double proj = std::max(k.sp - 1, 0.0);
    Vec3 on = path_point(path, proj, s.p);
    Vec3 pdir = path_direction(path, std::clamp(int(proj), 0, k.n - 1), s.dir);
    double off_path = horizontal_distance(s.p, on), along = dot(s.dir, pdir);
    r.rejoining = r.rejoining ? (off_path > kRejoinLeave || along < kRejoinHeadingLeave)
                              : (off_path > kRejoinEnter || along < kRejoinHeadingEnter);
    if (!r.rejoining) return;
    // The longer it has not got back (a bank too steep to climb straight up, a pile in
    // the way), the farther along the path it aims: the way back turns along the bank and
    // round the pile.
    double reach =
        clampd(0.75 * s.v, 15, 40) +
        clampd(steps_to_seconds(k.idle - kStuckSteps) * kStuckReachRate, 0, kStuckReachMax);
    k.target = path_ahead(path, proj, reach, s.p);
    k.O = std::min(k.O, kRejoinSpeed);
    k.G = 4;
    k.S = kPi / s.load;
}

// The turn radius to the target and the lean that rides it. The offset round a stopped
// rider is eased in and out: a target jumping sideways would throw the bike into a swerve.
void turn_toward_target(RobotStep &k) {
    RobotState &r = *k.r;
    const Sensed &s = k.s;
    double dodge_want = k.clock < r.pass_until ? double(r.pass_dodge) : 0.0;
    double rate = kDodgeRate / kStepsPerSecond;
    r.dodge_now = float(r.dodge_now + clampd(dodge_want - r.dodge_now, -rate, rate));
    double dodge = r.dodge_now;
    if (k.clock < r.keep_right_until) dodge = kPassOffset;
    k.target = k.target + s.L * dodge;
    k.off = horizontal(k.target - s.p);
    k.R = r.rejoining ? pursuit_radius(dot(k.off, s.L), dot(k.off, s.dir))
                      : turn_radius(dot(k.off, s.L), dot(k.off, s.dir), s.r0);
    if (r.rejoining && !(dot(k.off, s.dir) > 0)) k.O = std::min(k.O, kTurnRoundSpeed);
    update_pivot(r, k.b, s, k.off, k.clock, k.n > 0);
    k.lambda = std::atan2(-s.v * s.v / k.R, kGravity * s.load);
}

// Traction limits along the path ahead and a quarter second ahead of the front wheel.
// However good the grip, the lean stays within what the bike can hold: a turn tighter
// than that at this speed (a robot that got wide of its path) is ridden slower.
void limit_lean_to_grip(RobotStep &k) {
    const Sensed &s = k.s;
    double unlimited = k.lambda;
    if (k.n > 0)
        for (int i = k.w + 4; i >= k.w; --i)
            traction_limit(s, point_of(point_at(k.r->path, i)), k.lambda);
    dBodyID front = k.b->body[kBodyFrontWheel];
    if (front) traction_limit(s, body_position(front) + body_linear_vel(front) * 0.25, k.lambda);
    k.lambda = clampd(k.lambda, -kMaxLean, kMaxLean);
    if (k.lambda != unlimited) {
        k.r->lean_limit_time = k.clock;
        k.O = std::min(
            k.O, std::sqrt(std::tan(std::fabs(k.lambda)) * s.load * std::fabs(k.R) * kGravity));
    }
}

// The throttle factor from the front tyre's slide; no lean at walking speed.
void throttle_factor(RobotStep &k) {
    const Sensed &s = k.s;
    k.F = clampd((16 - s.front_slide) / 16, 0, 1);
    if (s.v < kNoLeanSpeed) {
        k.lambda = 0;
        k.F = 1;
    } else if (s.v < 10) {
        double share = (s.v - kNoLeanSpeed) * 0.4;
        k.lambda *= share;
        k.F = 1 - share * (1 - k.F);
    }
}

// Jump anticipation, for a robot on its path: one riding back onto it is not lined up
// with the take-off, and speeding up with its lean held small would carry it straight
// across the path and away from it.
void anticipate_jump(RobotStep &k) {
    if (!(k.t_air < 3 && !k.r->rejoining)) return;
    double share = clampd((3 - k.t_air) / 2, 0, 1);
    k.F = k.F + share * (1 - k.F);
    k.O = k.O + share * (std::max(path_speed(k.r->path, k.w) + 2, k.s.v) - k.O);
    double lim = kPi / 2 - 1.3744469 * share;
    k.lambda = clampd(k.lambda, -lim, lim);
    k.S = k.S + clampd((3 - k.t_air) / 3, 0, 1) * (kPi / 8 - k.S);
}

// The wanted roll rate, and the robot's own steering lock that allows it.
void steering_lock(RobotStep &k) {
    k.want = wanted_roll_rate(finite_or(k.lambda, 0), k.s.phi, k.G, k.S);
    bike_set_full_lock_speed(k.b, 1);
    bike_set_restricted_lock_speed(k.b, 50);
    bike_set_restricted_lock_angle(
        k.b, float((1 + 4 * std::min(std::fabs(k.want) / kPi, 1.0)) * kPi / 180));
}

// Steering: the front wheel pointed where it goes, blended on the ground into the
// countersteer that brings the roll rate to the wanted one. The bars are held straight in
// the air and while landing on the front wheel alone: steering a spinning wheel in the
// air rolls the bike, and a front wheel turned to its slip angle as it lands tucks under.
void steer_bars(RobotStep &k) {
    Bike *b = k.b;
    const Sensed &s = k.s;
    bool rear_down = b->wheels[1].depth > 0;
    double u = steer_servo(b, rear_down ? steer_slip_angle(b) : 0.0);
    if (b->wheels[0].depth > 0 && b->wheels[1].depth > 0) {
        double e = dead_band(k.want - s.wz, 0.125);
        double blend = clampd((4 - s.front_slide) / 4, 0, 1);
        u = u + blend * (-4 * e - u);
    }
    // Off its path at walking pace (run wide onto a bank, or pushed out of a pile) the lean
    // law has nothing to steer with: the rider puts his feet down and turns the bars
    // toward the point where he rejoins, instead of crawling straight up the bank. The
    // more the bike leans, the more the bars are left to the law, which steers into the
    // lean: turned hard against it at walking pace (climbing a bank across its slope) the
    // bike falls over.
    if (k.r->rejoining && s.v < kNoLeanSpeed && b->wheels[0].depth > 0) {
        double heading = std::atan2(dot(k.off, s.L), dot(k.off, s.dir));
        double turn = clampd(kWalkSteerGain * heading, -1, 1);
        double upright = clampd(1 - std::fabs(s.phi) / kWalkSteerLean, 0, 1);
        u = u + upright * (turn - u);
        rider_set_sit_dab(b, 1);
    }
    set_steer(b, u);
}

// Speed control, then the throttle shaped by grip and limited in its rate; the launch
// lets the clutch out over a quarter second at full throttle.
void throttle_and_launch(RobotStep &k) {
    Bike *b = k.b;
    RobotState &r = *k.r;
    speed_control(b, k.s.v, finite_or(k.O, 0));
    double throttle = k.F * b->input.throttle;
    if (k.clock - r.lean_limit_time <= kLeanLimitHold)
        throttle = std::max(std::min(throttle, r.last_throttle + kThrottleRate), 0.0);
    else
        throttle = std::min(std::max(throttle, r.last_throttle - kThrottleRate), 1.0);
    if (b->crash_timer >= 1) throttle = 0;
    throttle = std::min(throttle, grip_throttle(r, b, k.s));
    if (k.launch < 1) {
        throttle = 1;
        set_clutch(b, k.launch);
        set_brakes(b, 0, 0);
        rider_set_sit_dab(b, float(1 - k.launch));
    }
    if (k.launch >= 0.75) bike_set_auto_shift(b, 1);
    set_throttle(b, throttle);
    r.last_throttle = b->input.throttle;
}

// Walking the bike round on the spot (stopped first if it still rolls), and a bike lying
// over at walking pace with the rider still on: throttle shut and a foot down, so that
// the rider's dab pushes the bike up and turns it back toward the course.
void pivot_and_pick_up(RobotStep &k) {
    Bike *b = k.b;
    RobotState &r = *k.r;
    const Sensed &s = k.s;
    if (r.pivot_side != 0) {
        if (s.v < kPivotWalk) {
            walk_round(b, r, r.pivot_side);
        } else {
            speed_control(b, s.v, 0);
            set_steer(b, 0);
            r.last_throttle = b->input.throttle;
        }
    }
    if (s.v < kPickUpSpeed && std::fabs(s.phi) > kPickUpLean && b->crash_timer <= 0) {
        set_throttle(b, 0);
        rider_set_sit_dab(b, 1);
        r.last_throttle = 0;
    }
}

// Wedged against another bike or the scenery: a robot that has hardly moved for a while
// although it wants to go works free of a bike it is caught on, or backs up on foot for a
// moment, turning toward its target, and then keeps to the right for a while (two riders
// stuck nose to nose both do, and pass each other).
void back_out_when_wedged(RobotStep &k) {
    Bike *b = k.b;
    RobotState &r = *k.r;
    const Sensed &s = k.s;
    const int clock = k.clock;
    bool wants_to_go = k.O > kWedgedSpeed && b->crash_timer <= 0 && k.launch >= 1;
    if (s.v >= kWedgedSpeed || !wants_to_go) {
        r.stopped_since = -1;
    } else if (r.stopped_since < 0) {
        r.stopped_since = clock;
    } else if (clock - r.stopped_since > kWedgedSteps &&
               update_clear_of(k.riders, k.slot, b, r, s, true)) {
        r.stopped_since = -1; // caught on a bike: it works free of it and rides on
    } else if (clock - r.stopped_since > kWedgedSteps &&
               (clock - r.stopped_since > 2 * kWedgedSteps || gives_way(k.riders, k.slot, b, s))) {
        r.backing_until = clock + kBackUpSteps;
        r.keep_right_until = r.backing_until + kKeepRightSteps;
        r.stopped_since = -1;
    }
    // Riding away from where it was stuck (a hole dug by the tyres, say) it lets the
    // clutch out fully instead of slipping it at low revs.
    if (clock >= r.backing_until && clock < r.keep_right_until && b->wheels[1].depth > 0)
        set_clutch(b, 1);
    if (clock < r.backing_until && b->crash_timer <= 0) {
        // Backing up, the steering turns the bike on the spot: toward the target.
        walk_round(b, r, dot(k.off, k.s.L) > 0 ? 1 : -1);
    }
}

} // namespace

void autopilot_step(int slot, Bike *b, const Bike *const *riders, double lead_seconds) {
    if (!valid_slot(slot) || !b || !b->body[kBodyFrame]) return;
    RobotStep k = step_begin(slot, b, riders, lead_seconds);
    advance_along_path(k);
    if (start_hold(b, *k.r, k.clock, k.drop, k.release)) return;
    k.launch = clampd((k.clock - k.release) / double(kClutchRelease), 0, 1);
    handle_stuck(k);
    aim_along_path(k);
    slow_for_the_way_ahead(k);
    avoid_riders(riders, slot, b, k.s, k.clock, k.drop, k.O);
    look_ahead(k);
    rejoin_path(k);
    turn_toward_target(k);
    limit_lean_to_grip(k);
    throttle_factor(k);
    anticipate_jump(k);
    steering_lock(k);
    steer_bars(k);
    throttle_and_launch(k);
    pivot_and_pick_up(k);
    back_out_when_wedged(k);
}

bool autopilot_passes_through(int a, int b) {
    if (!valid_slot(a) || !valid_slot(b)) return false;
    return listed_clear_of(robot_state(a), b) || listed_clear_of(robot_state(b), a);
}
