#include "track_scenery.h"

#include "noise.h"
#include "scenery.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

constexpr double kPi = 3.141592653589793;
// An arena's rows of spectators rise this far (ft) above their lowest row.
constexpr double kStandsDepth = 24;

// The kit's entries, in the order scenery_statues() / scenery_billboards() list them.
enum KitStatueIndex { kHayBale, kTuffRed, kTuffWhite, kBanner, kPine, kLeafyTree, kTower };
enum KitBillboardIndex { kBbPine, kBbTree, kBbBush, kBbSpectator1, kBbCrowd = 6, kBbFlag };

// A trackside camera: the checkpoint it covers, where it stands (height above the
// ground) and the point it watches.
struct CameraSpot {
    int gate;
    double x, z, height;
    double tx, tz;
};

// Horizontal distance from (x, z) to the segment from (ax, az) to (bx, bz).
double segment_distance(double x, double z, double ax, double az, double bx, double bz) {
    double dx = bx - ax, dz = bz - az;
    double len2 = dx * dx + dz * dz;
    double t = len2 > 0 ? std::clamp(((x - ax) * dx + (z - az) * dz) / len2, 0.0, 1.0) : 0.0;
    return std::hypot(x - (ax + dx * t), z - (az + dz * t));
}

struct Placer {
    const BuiltTrack &track;
    const Terrain &t;
    std::string statues, billboards;
    std::vector<std::array<double, 3>> solid; // placed solid statues: x, z, radius
    std::vector<CameraSpot> cameras;          // nothing stands in their view of the course

    // Whether something of half width r at (x, z) keeps out of every camera's view of
    // its checkpoint.
    bool out_of_view(double x, double z, double r) const {
        for (const CameraSpot &c : cameras)
            if (segment_distance(x, z, c.x, c.z, c.tx, c.tz) < r + 2) return false;
        return true;
    }

    explicit Placer(const BuiltTrack &b) : track(b), t(b.terrain) {}

    bool on_terrain(double x, double z, double margin) const {
        double extent = double(t.side - 1) * t.spacing;
        return x > margin && z > margin && x < extent - margin && z < extent - margin;
    }
    double ground(double x, double z) const { return terrain_height(t, x, z); }
    // Clear of the riding area by clearance around a footprint of radius r, of the other
    // solid statues, and on the terrain.
    bool clear(double x, double z, double r, double clearance) const {
        if (!on_terrain(x, z, r + 20)) return false;
        for (int k = 0; k < 8; ++k) {
            double a = k * kPi / 4;
            if (riding_edge_distance(track, x + r * std::cos(a), z + r * std::sin(a)) < clearance)
                return false;
        }
        if (riding_edge_distance(track, x, z) < clearance + r) return false;
        if (!out_of_view(x, z, r)) return false;
        for (const auto &s : solid)
            if (std::hypot(s[0] - x, s[1] - z) < s[2] + r + 1.5) return false;
        return true;
    }
    // A statue: yaw about the vertical (object x along (cos yaw, -sin yaw) in x, z), its
    // up axis along the ground normal, or vertical for upright things.
    bool statue(int kit, double x, double z, double yaw, bool upright) {
        const KitStatue &k = scenery_statues()[std::size_t(kit)];
        if (!clear(x, z, k.radius, kStatueClearance)) return false;
        yaw = std::remainder(yaw, 2 * kPi);            // -pi .. pi: on the ground's normal
        double angle = upright ? yaw - 4 * kPi : yaw; // below -2 pi: upright
        char line[512];
        std::snprintf(line, sizeof line, "[ %.2f 0 %.2f ] %.4f %s %s %s\n", x, z, angle,
                      k.model.c_str(), k.texture.c_str(), k.shape.c_str());
        statues += line;
        solid.push_back({x, z, k.radius});
        return true;
    }
    void billboard(int kit, double x, double z, double scale, const char *tint = nullptr) {
        if (!on_terrain(x, z, 4)) return;
        const KitBillboard &k = scenery_billboards()[std::size_t(kit)];
        if (!out_of_view(x, z, 0.5 * k.height * scale * k.aspect)) return;
        char line[512];
        std::snprintf(line, sizeof line, "[ %.2f 0 %.2f ] %.2f %.2f %s%s\n", x, z, k.height * scale,
                      k.aspect, tint ? tint : "", k.texture.c_str());
        billboards += line;
    }
};

// The point of a leg at arc length s with its right-hand normal (x to the rider's right).
struct Frame {
    double x, z, tx, tz, rx, rz;
    CoursePoint p;
};
Frame frame_at(const CourseLeg &leg, double s) {
    CoursePoint p = leg_point_at(leg, s);
    return {p.x, p.z, p.tx, p.tz, -p.tz, p.tx, p};
}

// Hay bales line the outside of every bend, a bale every 14 ft.
void place_bales(Placer &pl) {
    const CourseLeg &loop = pl.track.course.loop;
    for (double s = 0; s < loop.length; s += 14) {
        Frame f = frame_at(loop, s);
        if (std::fabs(f.p.curvature) < 1.0 / 140) continue;
        // Right turns (positive curvature) have their outside on the left.
        double side = f.p.curvature > 0 ? -1 : 1;
        double edge = side > 0 ? f.p.edge_right : f.p.edge_left;
        for (double extra : {4.0, 8.0, 13.0}) {
            double d = edge + kStatueClearance + scenery_statues()[kHayBale].radius + extra;
            double x = f.x + side * f.rx * d, z = f.z + side * f.rz * d;
            if (pl.statue(kHayBale, x, z, std::atan2(-f.tz, f.tx), false)) break;
        }
    }
}

// The start: tuff blocks along both sides of the chute, banners beside the gate, a tower.
void place_start(Placer &pl) {
    const Course &c = pl.track.course;
    const CourseLeg &chute = c.chute;
    int n = 0;
    for (double s = 30; s < chute.length - 20; s += 9, ++n) {
        Frame f = frame_at(chute, s);
        for (int side : {-1, 1}) {
            double edge = side > 0 ? f.p.edge_right : f.p.edge_left;
            double d = edge + kStatueClearance + 2.6;
            int kit = (n + (side > 0)) % 2 ? kTuffRed : kTuffWhite;
            pl.statue(kit, f.x + side * f.rx * d, f.z + side * f.rz * d, std::atan2(-f.tz, f.tx),
                      false);
        }
    }
    // Banners face the riders at the gate from both sides of the pad, and a tower stands
    // behind one of them.
    Frame g = frame_at(chute, 12);
    double half = c.design.gate_half_width;
    for (int side : {-1, 1}) {
        double d = half + kStatueClearance + scenery_statues()[kBanner].radius + 1;
        double yaw = std::atan2(-g.rz, g.rx) + (side > 0 ? kPi : 0);
        pl.statue(kBanner, g.x + side * g.rx * d, g.z + side * g.rz * d, yaw, true);
    }
    for (double back : {40.0, 70.0, 100.0}) {
        double d = half + kStatueClearance + 25;
        double x = c.gate_x - c.gate_tx * (back - 60) + g.rx * d;
        double z = c.gate_z - c.gate_tz * (back - 60) + g.rz * d;
        if (pl.statue(kTower, x, z, std::atan2(-g.tz, g.tx), true)) break;
    }
}

// Trees: a few solid ones beyond the course, many billboard trees and bushes farther out
// (fewer where the look thins the woods); in the dunes bushes and a tree here and there.
void place_trees(Placer &pl, const TrackLook &look, unsigned seed) {
    const double woods = look.woods;
    const Terrain &t = pl.t;
    double extent = double(t.side - 1) * t.spacing;
    const double cell = 36;
    int cells = int(extent / cell);
    for (int j = 0; j < cells; ++j)
        for (int i = 0; i < cells; ++i) {
            double x = (i + 0.15 + 0.7 * noise_unit(i, j, seed)) * cell;
            double z = (j + 0.15 + 0.7 * noise_unit(i, j, seed + 1)) * cell;
            double pick = noise_unit(i, j, seed + 2);
            double e = riding_edge_distance(pl.track, x, z);
            double kind = noise_unit(i, j, seed + 3);
            if (e < 24) continue;
            if (look.stands_above > 0 &&
                pl.ground(x, z) - pl.track.ground.pad_height < look.stands_above + kStandsDepth + 2)
                continue; // the arena and its stands: trees grow beyond the top row
            if (look.dunes) {
                if (pick < 0.25) pl.billboard(kBbBush, x, z, 0.8 + 0.5 * kind);
                else if (pick < 0.30 && e > 60) pl.billboard(kBbTree, x, z, 0.7 + 0.4 * kind);
                continue;
            }
            if (e > 70 && pick < 0.045 * woods) {
                pl.statue(kind < 0.6 ? kPine : kLeafyTree, x, z, 6.283 * kind, true);
            } else if (e > 50 && pick < 0.32 * woods) {
                pl.billboard(kind < 0.65 ? kBbPine : kBbTree, x, z, 0.8 + 0.45 * kind);
            } else if (pick < 0.32 * woods + 0.08) {
                pl.billboard(kBbBush, x, z, 0.7 + 0.6 * kind);
            }
        }
}

// Spectators gather at the jumps and behind the start; flags line the chute.
void place_people(Placer &pl, unsigned seed) {
    const Course &c = pl.track.course;
    int group = 0;
    for (const JumpSpot &j : c.jumps) {
        Frame f = frame_at(c.loop, j.land_s);
        int side = (group++ % 2) ? 1 : -1;
        double edge = side > 0 ? f.p.edge_right : f.p.edge_left;
        for (int k = 0; k < 9; ++k) {
            double along = (k - 4) * 3.2 + 2 * noise_unit(k, group, seed);
            double out = edge + 9 + 4 * noise_unit(k, group, seed + 1);
            double x = f.x + f.tx * along + side * f.rx * out;
            double z = f.z + f.tz * along + side * f.rz * out;
            if (riding_edge_distance(pl.track, x, z) < 6) continue;
            int kit = kBbSpectator1 + int(noise_hash(k, group, seed) % 3);
            pl.billboard(k == 4 ? kBbCrowd : kit, x, z, 0.95 + 0.1 * noise_unit(k, group, seed + 2));
        }
    }
    // Behind the start pad, and flags in the team colours along the chute.
    Frame g = frame_at(c.chute, 0);
    for (int k = 0; k < 14; ++k) {
        double along = -(c.design.pad_behind + 14 + 3 * noise_unit(k, 1, seed));
        double across = (k - 6.5) * 7;
        double x = g.x + g.tx * along + g.rx * across, z = g.z + g.tz * along + g.rz * across;
        pl.billboard(k % 3 ? kBbSpectator1 + k % 3 : kBbCrowd, x, z, 1.0);
    }
    static const char *const kColours[] = {"#e02020#", "#f0f0f0#", "#2050d0#", "#f0c020#"};
    int n = 0;
    for (double s = 40; s < c.chute.length - 30; s += 24, ++n) {
        Frame f = frame_at(c.chute, s);
        for (int side : {-1, 1}) {
            double edge = side > 0 ? f.p.edge_right : f.p.edge_left;
            double d = edge + 7;
            pl.billboard(kBbFlag, f.x + side * f.rx * d, f.z + side * f.rz * d, 1.0,
                         kColours[(n + (side > 0)) % 4]);
        }
    }
}

// An arena: spectators in rows up its stands (the ground at least stands_above over the
// floor), banners facing the floor along the foot of the stands.
void place_stands(Placer &pl, const TrackLook &look, unsigned seed) {
    if (look.stands_above <= 0) return;
    const Terrain &t = pl.t;
    const double pad = pl.track.ground.pad_height;
    const double extent = double(t.side - 1) * t.spacing;
    static const char *const kShirts[] = {"", "#f0d8c8#", "#c8d8f0#", "#e8e0b0#"};
    int row = 0;
    for (double z = 20; z < extent - 20; z += 9, ++row)
        for (double x = 20 + (row % 2) * 6.5; x < extent - 20; x += 13) {
            double rise = pl.ground(x, z) - pad;
            if (rise < look.stands_above || rise > look.stands_above + kStandsDepth) continue;
            if (riding_edge_distance(pl.track, x, z) < 40) continue;
            double jx = x + 3 * (noise_unit(int(x), int(z), seed + 11) - 0.5);
            double jz = z + 3 * (noise_unit(int(x), int(z), seed + 12) - 0.5);
            int shirt = int(noise_hash(int(x), int(z), seed + 13) % 4);
            pl.billboard(kBbCrowd, jx, jz, 1.0, shirt ? kShirts[shirt] : nullptr);
        }
    // Banners on the floor at the foot of the stands, every 60 ft or so, facing downhill.
    for (double z = 30; z < extent - 30; z += 30)
        for (double x = 30; x < extent - 30; x += 30) {
            double rise = pl.ground(x, z) - pad;
            if (rise < 0.3 || rise > 2.5) continue;
            if (noise_unit(int(x), int(z), seed + 14) > 0.5) continue;
            double gx = pl.ground(x + 2, z) - pl.ground(x - 2, z);
            double gz = pl.ground(x, z + 2) - pl.ground(x, z - 2);
            if (std::hypot(gx, gz) < 1e-3) continue;
            pl.statue(kBanner, x, z, std::atan2(gz, -gx), true);
        }
}

// Indices of up to four checkpoints nearest to (x, z) (within 260 ft), -1 for the rest.
void nearest_gates(const GateData &g, double x, double z, int out[4]) {
    std::vector<std::pair<double, int>> d;
    for (std::size_t i = 0; i < g.checkpoints.size(); ++i)
        d.push_back({std::hypot(g.checkpoints[i].centre[0] - x, g.checkpoints[i].centre[2] - z),
                     int(i)});
    std::sort(d.begin(), d.end());
    for (int k = 0; k < 4; ++k) out[k] = k < int(d.size()) && d[std::size_t(k)].first < 260 ? d[std::size_t(k)].second : -1;
}

std::string flaggers_text(const BuiltTrack &track) {
    const Course &c = track.course;
    const KitFlaggers &k = scenery_flaggers();
    std::string out;
    char line[1024];
    // The start flagger beside the gate, walking away from it after the drop.
    Frame g = frame_at(c.chute, 6);
    double half = c.design.gate_half_width;
    double ax = g.x + g.rx * (half + 5), az = g.z + g.rz * (half + 5);
    double bx = g.x + g.rx * (half + 16) - g.tx * 6, bz = g.z + g.rz * (half + 16) - g.tz * 6;
    std::snprintf(line, sizeof line, "[ %.2f 0 %.2f ] [ %.2f 0 %.2f ] %.2f %.2f %.2f\n", ax, az, bx,
                  bz, k.height, k.aspect, 3.0);
    out += line;
    out += k.start[0];
    for (const std::string &t : k.start) out += " " + t;
    out += "\n";
    // The lap flagger at the finish line, on its left.
    const Checkpoint &finish = track.gates.data.checkpoints.front();
    double fx = finish.centre[0], fz = finish.centre[2];
    double dl = std::hypot(finish.direction[0], finish.direction[2]);
    double tx = finish.direction[0] / dl, tz = finish.direction[2] / dl;
    double lx = fx + tz * (finish.radius + 6), lz = fz - tx * (finish.radius + 6);
    std::snprintf(line, sizeof line, "[ %.2f 0 %.2f ] %.2f %.2f %s", lx, lz, k.height, k.aspect,
                  k.lap[0].c_str());
    out += line;
    for (const std::string &t : k.lap) out += " " + t;
    out += "\n";
    // Corner flaggers on the outside of the tightest bends, watching the gates near them.
    std::vector<std::pair<double, double>> bends; // curvature, s
    for (double s = 0; s < c.loop.length; s += 10) {
        CoursePoint p = leg_point_at(c.loop, s);
        if (std::fabs(p.curvature) > 1.0 / 90) bends.push_back({std::fabs(p.curvature), s});
    }
    std::sort(bends.rbegin(), bends.rend());
    std::vector<double> used;
    for (const auto &[curv, s] : bends) {
        if (used.size() >= 4) break;
        bool near = false;
        for (double u : used) near = near || std::fabs(u - s) < 250;
        if (near) continue;
        used.push_back(s);
        Frame f = frame_at(c.loop, s);
        double side = f.p.curvature > 0 ? -1 : 1;
        double edge = side > 0 ? f.p.edge_right : f.p.edge_left;
        double x = f.x + side * f.rx * (edge + 7), z = f.z + side * f.rz * (edge + 7);
        int gates[4];
        nearest_gates(track.gates.data, x, z, gates);
        std::snprintf(line, sizeof line, "[ %.2f 0 %.2f ] %.2f %.2f %d %d %d %d %s %s\n", x, z,
                      k.height, k.aspect, gates[0], gates[1], gates[2], gates[3],
                      k.corner_idle.c_str(), k.corner_alert.c_str());
        out += line;
    }
    return out;
}

// A camera for every checkpoint, beside the course where it sees the checkpoint and the
// course on either side of it.
std::vector<CameraSpot> camera_spots(const BuiltTrack &track) {
    const Terrain &t = track.terrain;
    const GateData &g = track.gates.data;
    std::vector<CameraSpot> out;
    for (std::size_t i = 0; i < g.checkpoints.size(); ++i) {
        const Checkpoint &cp = g.checkpoints[i];
        double dl = std::hypot(cp.direction[0], cp.direction[2]);
        double tx = cp.direction[0] / dl, tz = cp.direction[2] / dl;
        double cx = cp.centre[0], cz = cp.centre[2];
        double target[3] = {cx, terrain_height(t, cx, cz) + 3, cz};
        bool placed = false;
        for (double height : {14.0, 22.0, 32.0}) {
            for (double dist : {cp.radius + 26.0, cp.radius + 45.0, cp.radius + 70.0}) {
                for (double back : {30.0, -30.0, 0.0}) {
                    for (int side : {1, -1}) {
                        double x = cx - tx * back + side * -tz * dist;
                        double z = cz - tz * back + side * tx * dist;
                        double extent = double(t.side - 1) * t.spacing;
                        if (x < 10 || z < 10 || x > extent - 10 || z > extent - 10) continue;
                        if (riding_edge_distance(track, x, z) < 12) continue;
                        double eye[3] = {x, terrain_height(t, x, z) + height, z};
                        if (!terrain_line_of_sight(t, eye, target)) continue;
                        out.push_back({int(i), x, z, height, cx, cz});
                        placed = true;
                        break;
                    }
                    if (placed) break;
                }
                if (placed) break;
            }
            if (placed) break;
        }
    }
    return out;
}

std::string cameras_text(const std::vector<CameraSpot> &spots) {
    std::string out;
    char line[256];
    for (const CameraSpot &c : spots) {
        std::snprintf(line, sizeof line, "fov 55\nautofovsize 14\ngate %d\naddcamera %.2f %.2f %.2f\n",
                      c.gate, c.x, c.height, c.z);
        out += line;
    }
    return out;
}

} // namespace

double riding_edge_distance(const BuiltTrack &track, double x, double z) {
    const Terrain &t = track.terrain;
    int i = std::clamp(int(std::lround(x / t.spacing)), 0, t.side - 1);
    int j = std::clamp(int(std::lround(z / t.spacing)), 0, t.side - 1);
    return track.ground.edge_distance[std::size_t(j) * t.side + i];
}

bool terrain_line_of_sight(const Terrain &t, const double eye[3], const double target[3]) {
    const int n = 96;
    for (int k = 1; k < n; ++k) {
        double f = double(k) / n;
        double x = eye[0] + (target[0] - eye[0]) * f;
        double y = eye[1] + (target[1] - eye[1]) * f;
        double z = eye[2] + (target[2] - eye[2]) * f;
        if (terrain_height(t, x, z) > y - 0.5) return false;
    }
    return true;
}

TrackScenery track_scenery(const BuiltTrack &track) {
    TrackScenery out;
    Placer pl(track);
    pl.cameras = camera_spots(track);
    const TrackLook &look = track.design->look;
    const unsigned seed = look.seed;
    place_start(pl);
    place_bales(pl);
    place_stands(pl, look, seed);
    place_trees(pl, look, seed);
    place_people(pl, seed);
    out.statues = pl.statues;
    out.billboards = pl.billboards;
    out.flaggers = flaggers_text(track);
    out.cameras = cameras_text(pl.cameras);
    out.sky = look.sky;
    const Lighting &l = track.design->ground.lighting;
    for (int k = 0; k < 3; ++k) out.sky.sun[k] = l.sun[k];
    out.own_sky = look.own_sky;
    return out;
}
