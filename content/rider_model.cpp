/*
 * Builds the rider's skinned body, helmet and back-number meshes, and the list of generated files
 * for them, all measured from the rider geometry and bone centres of the first catalogue bike
 * model. rider_bind_pose reads the joint landmarks from those bone centres. The body builders add
 * torso rings, limb tubes, gloves and boots through one MeshBuilder. Before each shape they set
 * its atlas rectangle and a weight function that gives a vertex position its bone weights. Detail
 * per Lod thins rings and path points. The first-person body also drops every triangle near the
 * eye line.
 */
#include "rider_model.h"

#include <algorithm>
#include <cmath>
#include <functional>

#include "atlas.h"
#include "sim/catalogue.h"

using namespace geom;

namespace {

// Indices into bone_centres and into the per-vertex weight arrays, in the order of the header's
// bone list; left and right sit in pairs, so kForeL + s picks side s.
enum Bone { kForeL, kForeR, kUpperL, kUpperR, kShinL, kShinR, kThighL, kThighR, kTorso };

// Every rider measurement here comes from the first catalogue entry.
const BikeModel &model() {
    return bike_models()[0];
}

// The torso bone's frame in torso body coordinates: origin at the hip line's middle, y
// along the spine to the shoulder line, x the body's x.
struct TorsoFrame {
    V3 origin, x, y, z;
};

// The frame is orthonormal: ms - mh has no x component, so y is perpendicular to x = (1, 0, 0),
// and z = x cross y completes a right-handed set.
TorsoFrame torso_frame() {
    const RiderGeometry &g = model().rider;
    V3 mh{0, g.hips[0][1], g.hips[0][2]}, ms{0, g.shoulders[0][1], g.shoulders[0][2]};
    TorsoFrame f;
    f.origin = mh;
    f.x = {1, 0, 0};
    f.y = unit(ms - mh);
    f.z = cross(f.x, f.y);
    return f;
}

// The torso bone's centre, to which the torso frame's origin is mapped.
V3 pelvis_centre() {
    return v3(model().bone_centres[kTorso]);
}

// Hermite ramp 3t^2 - 2t^3 with t clamped to [0, 1]. Edges given high-to-low give a falling ramp:
// smoothstep(-0.9, -1.16, -1.03) has t = 0.5 and returns 0.5.
double smoothstep(double e0, double e1, double x) {
    double t = std::clamp((x - e0) / (e1 - e0), 0.0, 1.0);
    return t * t * (3 - 2 * t);
}

// Weights blending bone a into bone b as k goes from 0 to 1.
void blend(float *w, int a, int b, double k) {
    w[a] = float(1 - k);
    w[b] = float(k);
}

struct Detail {
    int ring;  // points round the torso
    int limb;  // sides of arms and legs
    int steps; // path points per limb: full paths or every other point
};

// steps 3 keeps path points 0, 3, 6, ... and steps 4 keeps 0, 4, 8, ... (see thin); the last
// return covers values outside the three cases.
Detail detail(Lod lod) {
    switch (lod) {
    case Lod::kFull: return {16, 10, 1};
    case Lod::kLod5: return {10, 5, 3};
    case Lod::kLod7: return {6, 3, 4};
    }
    return {16, 10, 1};
}

// A torso ring at height y, from the left side through the chest, the right side and the
// back (superellipse of half width w and half depth d, centred at z = zc). Mapped from
// outside, s runs the other way: 0.25 the back, 0.75 the chest.
std::vector<V3> torso_ring(double y, double w, double d, double zc, int n) {
    // Exponent 2/2.6 gives the superellipse |x/w|^2.6 + |(zc - z)/d|^2.6 = 1, squarer than an
    // ellipse. k = 0 is the left side (x = -w); a quarter turn later s = 1 gives z = zc - d, the
    // chest, since the body faces -z.
    std::vector<V3> ring;
    for (int k = 0; k < n; ++k) {
        double a = 2 * kPi * k / n;
        double c = std::cos(a), s = std::sin(a);
        double e = 2.0 / 2.6;
        ring.push_back({-w * (c < 0 ? -1 : 1) * std::pow(std::fabs(c), e), y,
                        zc - d * (s < 0 ? -1 : 1) * std::pow(std::fabs(s), e)});
    }
    return ring;
}

// Every other entry (keeping the first and last) `steps` times coarser.
template <class T> std::vector<T> thin(const std::vector<T> &v, int steps) {
    // Whole-vector copy when nothing is thinned.
    if (steps <= 1) return v;
    std::vector<T> out;
    for (std::size_t i = 0; i < v.size(); i += std::size_t(steps)) out.push_back(v[i]);
    // Appends the last entry when the stride skips it. Example: 11 arm points at steps 3 keep 0,
    // 3, 6, 9 and then 10. With 13 leg points at steps 4, the kept 0, 4, 8, 12 already end on the
    // last one.
    if ((v.size() - 1) % std::size_t(steps)) out.push_back(v.back());
    return out;
}

// Torso rings (top down): height, half width, half depth, centre z.
struct TorsoLevel {
    double y, w, d, zc;
};
// Heights run top down, from the collar at 1.02 to the seat at -1.16. build_torso numbers these
// levels from 1 to skip some of them at lower detail.
const TorsoLevel kTorsoLevels[] = {
    {1.02, 0.26, 0.2, 0.02},  {0.93, 0.56, 0.33, 0.02},  {0.66, 0.62, 0.41, 0.0},
    {0.3, 0.58, 0.41, -0.01}, {-0.08, 0.5, 0.37, 0.0},   {-0.45, 0.47, 0.34, 0.0},
    {-0.8, 0.52, 0.37, 0.02}, {-1.04, 0.47, 0.36, 0.05}, {-1.16, 0.28, 0.24, 0.04},
};

// A top_y of 0.95 (first person) skips the 1.02 collar ring. kLod5 also skips levels 4 and 6, and
// kLod7 skips 2, 4, 6 and 8. loft's flag is true at every detail but kLod7.
void build_torso(MeshBuilder &b, const Detail &d, double top_y) {
    b.set_rect(atlas::kTorso);
    std::vector<std::vector<V3>> rings;
    int n = 0;
    for (const TorsoLevel &l : kTorsoLevels) {
        ++n;
        if (l.y > top_y) continue;
        if (d.steps > 1 && (n == 4 || n == 6 || (d.steps > 2 && (n == 2 || n == 8)))) continue;
        rings.push_back(torso_ring(l.y, l.w, l.d, l.zc, d.ring));
    }
    // x of the right thigh's centre, used as the width at which the seat blend reaches full
    // strength.
    const double thigh_x = model().bone_centres[kThighR][0];
    b.set_weights([thigh_x](V3 p, float *w) {
        std::fill(w, w + kZmMaxBones, 0.0f);
        w[kTorso] = 1;
        // The seat of the pants follows the thighs a little.
        double k = 0.45 * smoothstep(-0.9, -1.16, p.y) * std::min(1.0, std::fabs(p.x) / thigh_x);
        if (k > 0) blend(w, kTorso, p.x < 0 ? kThighL : kThighR, k);
        // The shoulders follow the upper arms.
        double a = 0.5 * smoothstep(0.42, 0.62, std::fabs(p.x)) * smoothstep(0.55, 0.9, p.y);
        if (a > 0) blend(w, kTorso, p.x < 0 ? kUpperL : kUpperR, a);
    });
    b.loft(rings, d.steps < 4);
}

// The neck is a two-point tube from inside the top torso ring to just above the head point. It has
// radius 0.15 and at least 4 sides, and is weighted wholly to the torso.
void build_neck(MeshBuilder &b, const Detail &d, const RiderBindPose &bind) {
    b.set_rect(atlas::kNeck);
    b.set_weights([](V3, float *w) {
        std::fill(w, w + kZmMaxBones, 0.0f);
        w[kTorso] = 1;
    });
    b.tube({{0, 0.96, 0.03}, {0, bind.head.y + 0.05, 0.02}}, 0.15, std::max(4, d.limb - 2), false);
}

// The T-pose arm runs straight out along -x or +x at the elbow's height and depth. The fixed
// distances from the centre line in xs, with radii in rs, reach past the elbow to the fist. Points
// within 0.6 of the centre sit 0.02 higher.
void build_arm(MeshBuilder &b, const Detail &d, int side, const RiderBindPose &bind) {
    double sx = side ? 1 : -1;
    double shoulder = std::fabs(bind.shoulder[side].x), elbow = std::fabs(bind.elbow[side].x);
    double y = bind.elbow[side].y, z = bind.elbow[side].z;
    const double xs[] = {0.36, 0.56, 0.8, 1.1, 1.34, 1.46, 1.58, 1.82, 2.1, 2.36, 2.46};
    const double rs[] = {0.2, 0.21, 0.19, 0.175, 0.165, 0.16, 0.155, 0.145, 0.125, 0.11, 0.115};
    std::vector<V3> path;
    std::vector<double> radii;
    for (int i = 0; i < 11; ++i) {
        path.push_back({sx * xs[i], y + (xs[i] < 0.6 ? 0.02 : 0), z});
        radii.push_back(rs[i]);
    }
    path = thin(path, d.steps);
    radii = thin(radii, d.steps);
    b.set_rect(atlas::kArm);
    int upper = side ? kUpperR : kUpperL, fore = side ? kForeR : kForeL;
    b.set_weights([=](V3 p, float *w) {
        std::fill(w, w + kZmMaxBones, 0.0f);
        double ax = std::fabs(p.x);
        // Inside shoulder + 0.15 the skin blends from torso to upper arm across the shoulder.
        // Beyond it, the skin blends from upper arm to forearm across the elbow. So the weight
        // follows the distance from the body's centre plane.
        if (ax < shoulder + 0.15) {
            blend(w, kTorso, upper, smoothstep(shoulder - 0.12, shoulder + 0.15, ax));
        } else {
            blend(w, upper, fore, smoothstep(elbow - 0.14, elbow + 0.12, ax));
        }
    });
    b.tube(path, radii, d.limb, true);
    // The gloved fist round the grip point.
    b.set_rect(atlas::kGlove);
    b.set_weights([fore](V3, float *w) {
        std::fill(w, w + kZmMaxBones, 0.0f);
        w[fore] = 1;
    });
    // The full-detail fist is an ellipsoid just off the grip point. The coarser levels use a box
    // centred on it, also held wholly by the forearm.
    if (d.steps == 1)
        b.ellipsoid(bind.hand[side] + V3{0, 0.01, -0.01}, {0.17, 0.14, 0.15}, {}, 4, 8);
    else
        b.box(bind.hand[side], {0.15, 0.12, 0.13});
}

void build_leg(MeshBuilder &b, const Detail &d, int side, const RiderBindPose &bind) {
    double x = bind.hip[side].x, z = bind.hip[side].z;
    double hip = bind.hip[side].y, knee = bind.knee[side].y;
    const double ys[] = {-0.7, -0.95, -1.3, -1.7, -2.02, -2.21, -2.38, -2.56, -2.6, -2.95, -3.35, -3.64, -3.8};
    const double rs[] = {0.3, 0.31, 0.29, 0.26, 0.245, 0.25, 0.225, 0.215, 0.225, 0.205, 0.185, 0.17, 0.165};
    std::vector<V3> path;
    std::vector<double> radii;
    for (int i = 0; i < 13; ++i) {
        // Knee braces bulge to the front.
        double front = std::exp(-std::pow((ys[i] - knee) / 0.18, 2)) * 0.03;
        path.push_back({x, ys[i], z - front});
        radii.push_back(rs[i]);
    }
    path = thin(path, d.steps);
    radii = thin(radii, d.steps);
    b.set_rect(atlas::kLeg);
    int thigh = side ? kThighR : kThighL, shin = side ? kShinR : kShinL;
    b.set_weights([=](V3 p, float *w) {
        std::fill(w, w + kZmMaxBones, 0.0f);
        // Across the hip, at hip ± 0.16, the weight moves from torso to thigh; below it, from
        // thigh to shin across the knee. Example: a point at exactly hip height gets torso 0.5,
        // thigh 0.5.
        if (p.y > hip - 0.16)
            blend(w, kTorso, thigh, smoothstep(hip + 0.16, hip - 0.16, p.y));
        else
            blend(w, thigh, shin, smoothstep(knee + 0.14, knee - 0.14, p.y));
    });
    b.tube(path, radii, d.limb, true);
    // The boot's foot: from the heel behind the footpeg point to the toe ahead of it.
    b.set_rect(atlas::kBootFoot);
    b.set_weights([shin](V3, float *w) {
        std::fill(w, w + kZmMaxBones, 0.0f);
        w[shin] = 1;
    });
    V3 f = bind.foot[side];
    // The sole lies 0.07 below the footpeg point. kLod7 replaces the shaped boot with one box.
    double sole = f.y - 0.07;
    if (d.steps >= 4) {
        b.box({f.x, sole + 0.12, f.z - 0.12}, {0.15, 0.12, 0.4});
        return;
    }
    struct Sec {
        double z, w, top, round;
    };
    // Each section gives z offset (positive behind the peg, so 0.3 is the heel and -0.58 the toe),
    // half width, height and superellipse exponent. Lower exponents round the toe.
    const Sec secs[] = {{0.3, 0.13, 0.2, 3}, {0.12, 0.16, 0.26, 4}, {-0.2, 0.16, 0.2, 4},
                        {-0.45, 0.13, 0.12, 3}, {-0.58, 0.07, 0.07, 2.5}};
    std::vector<std::vector<V3>> rings;
    int n = d.steps > 1 ? 6 : 8;
    for (int i = 0; i < 5; ++i) {
        if (d.steps > 1 && (i == 1 || i == 3)) continue;
        const Sec &s = secs[i];
        std::vector<V3> r;
        for (int k = 0; k < n; ++k) {
            // The -pi/2 start puts ring point 0 at the bottom centre. There c = 0 and sn = -1, so
            // y = sole exactly, and every boot ring shares the sole's height there.
            double a = 2 * kPi * k / n - kPi / 2;
            double c = std::cos(a), sn = std::sin(a), e = 2.0 / s.round;
            r.push_back({f.x + s.w * (c < 0 ? -1 : 1) * std::pow(std::fabs(c), e),
                         sole + s.top / 2 + s.top / 2 * (sn < 0 ? -1 : 1) * std::pow(std::fabs(sn), e),
                         f.z + s.z});
        }
        rings.push_back(r);
    }
    b.loft(rings, true);
}

// Removes the triangles with a corner for which drop() holds, and unused vertices.
void drop_triangles(BuiltMesh &m, const std::function<bool(const MeshVertex &)> &drop) {
    std::vector<int> tris;
    for (std::size_t t = 0; t + 2 < m.tris.size(); t += 3) {
        bool gone = false;
        for (int k = 0; k < 3; ++k) gone = gone || drop(m.verts[std::size_t(m.tris[t + std::size_t(k)])]);
        if (!gone) tris.insert(tris.end(), m.tris.begin() + long(t), m.tris.begin() + long(t) + 3);
    }
    std::vector<int> remap(m.verts.size(), -1);
    std::vector<MeshVertex> verts;
    for (int &i : tris) {
        if (remap[std::size_t(i)] < 0) {
            remap[std::size_t(i)] = int(verts.size());
            verts.push_back(m.verts[std::size_t(i)]);
        }
        i = remap[std::size_t(i)];
    }
    m.verts = std::move(verts);
    m.tris = std::move(tris);
}

// Distance from p to the closest point of segment a-b, with the projection parameter clamped to
// [0, 1] so points beyond an end measure to that end.
double segment_distance(V3 p, V3 a, V3 b) {
    V3 ab = b - a;
    double t = std::clamp(dot(p - a, ab) / dot(ab, ab), 0.0, 1.0);
    return norm(p - (a + ab * t));
}

} // namespace

// Takes q's components along the torso frame's axes and adds them to the pelvis centre. The frame
// origin lands on the pelvis, and the spine direction becomes bind-pose +y.
V3 torso_to_bind(V3 q) {
    TorsoFrame f = torso_frame();
    V3 d = q - f.origin;
    return pelvis_centre() + V3{dot(d, f.x), dot(d, f.y), dot(d, f.z)};
}

// Inverse of torso_to_bind: it rebuilds the point from the axes, which works because the frame is
// orthonormal.
V3 bind_to_torso(V3 p) {
    TorsoFrame f = torso_frame();
    V3 d = p - pelvis_centre();
    return f.origin + f.x * d.x + f.y * d.y + f.z * d.z;
}

// The joints sit at bone centres: the forearm bone's centre is the elbow, the upper arm's the
// shoulder, the shin's the knee and the thigh's the hip. Hands lie a forearm length further out
// along x, and feet a shin length below the knees.
RiderBindPose rider_bind_pose() {
    const BikeModel &m = model();
    RiderBindPose p;
    for (int s = 0; s < 2; ++s) {
        double sx = s ? 1 : -1;
        p.elbow[s] = v3(m.bone_centres[kForeL + s]);
        p.shoulder[s] = v3(m.bone_centres[kUpperL + s]);
        p.hand[s] = p.elbow[s] + V3{sx * m.rider.forearm, 0, 0};
        p.knee[s] = v3(m.bone_centres[kShinL + s]);
        p.hip[s] = v3(m.bone_centres[kThighL + s]);
        p.foot[s] = p.knee[s] - V3{0, m.rider.shin, 0};
    }
    p.pelvis = pelvis_centre();
    p.head = torso_to_bind(v3(m.rider.head));
    // The first-person eye moves along this line in the torso body's frame.
    p.eye_line[0] = torso_to_bind({0, 0.5, -0.4});
    p.eye_line[1] = torso_to_bind({0, 1.0583829879760742, -1.1933695077896118});
    return p;
}

// Parts are added in a fixed order: torso, optional neck, then arm and leg for the left side
// before the right.
BuiltModel rider_body_model(Lod lod, bool first_person) {
    Detail d = detail(lod);
    RiderBindPose bind = rider_bind_pose();
    BuiltModel model;
    model.bones = kRiderBones;
    model.bone_set = "rider";
    model.meshes.resize(1);
    BuiltMesh &mesh = model.meshes[0];
    mesh.header[0] = 8; // fabric: a broad, weak highlight
    mesh.header[1] = 1;
    mesh.header[2] = mesh.header[3] = mesh.header[4] = 0.15f;
    MeshBuilder b(mesh);
    build_torso(b, d, first_person ? 0.95 : 10.0);
    // No neck in first person or at kLod7.
    if (!first_person && lod != Lod::kLod7) build_neck(b, d, bind);
    for (int side = 0; side < 2; ++side) {
        build_arm(b, d, side, bind);
        build_leg(b, d, side, bind);
    }
    if (first_person) {
        V3 a = bind.eye_line[0], e = bind.eye_line[1];
        // Removes any triangle with a corner within 0.5 of the eye segment, so the camera does not
        // see the inside of the body.
        drop_triangles(mesh, [&](const MeshVertex &v) { return segment_distance(v.p, a, e) < 0.5; });
    }
    return model;
}

// The helmet has no bones and its meshes use the head model's own frame. kFull gets the finest
// shell, all four chin-bar sections and the strap. kLod7 ("far") drops the peak and goggles and
// uses the coarsest rings.
BuiltModel rider_head_model(Lod lod) {
    BuiltModel model;
    model.meshes.resize(1);
    BuiltMesh &mesh = model.meshes[0];
    mesh.header[0] = 48; // glossy shell
    mesh.header[1] = 1;
    mesh.header[2] = mesh.header[3] = mesh.header[4] = 0.6f;
    MeshBuilder b(mesh);
    bool full = lod == Lod::kFull, far = lod == Lod::kLod7;
    // Shell: taller at the back, the crown over the head point.
    b.set_rect(atlas::kShell);
    V3 c{0, 0.42, 0.04};
    // Shell detail passes 3, 4 or 7 and 6, 8 or 14 for kLod7, kLod5 and kFull.
    b.ellipsoid(c, {0.41, 0.44, 0.5}, {}, far ? 3 : full ? 7 : 4, far ? 6 : full ? 14 : 8);
    // Chin bar: a beak reaching forward and down under the face.
    b.set_rect(atlas::kChinBar);
    {
        std::vector<std::vector<V3>> rings;
        const double zs[] = {-0.2, -0.42, -0.6, -0.68};
        const double ws[] = {0.36, 0.3, 0.18, 0.06};
        const double yt[] = {0.32, 0.28, 0.18, 0.1};
        const double yb[] = {-0.02, -0.04, -0.01, 0.04};
        for (int i = 0; i < 4; ++i) {
            // Below full detail the second chin-bar section is skipped, leaving three rings.
            if (!full && (i == 1)) continue;
            std::vector<V3> r;
            int n = far ? 4 : 8;
            for (int k = 0; k < n; ++k) {
                double a = 2 * kPi * k / n;
                r.push_back({ws[i] * std::cos(a), (yt[i] + yb[i]) / 2 + (yt[i] - yb[i]) / 2 * std::sin(a), zs[i]});
            }
            rings.push_back(r);
        }
        b.loft(rings, true);
    }
    // Peak over the face.
    b.set_rect(atlas::kPeak);
    if (!far) b.box({0, 0.8, -0.52}, {0.3, 0.015, 0.24}, rot_x(-0.22));
    if (!far) {
        // Goggles: the lens across the eye port, its frame and the strap round the shell.
        b.set_rect(atlas::kLens);
        std::vector<V3> top, bottom;
        // Seven columns over angles -0.95 to 0.95 rad around the front of the shell. The top row
        // sits at y 0.6 and the bottom at 0.38, forming a 2 by 7 point grid.
        for (int k = 0; k <= 6; ++k) {
            double a = -0.95 + 1.9 * k / 6;
            top.push_back({0.46 * std::sin(a), 0.6, c.z - 0.53 * std::cos(a)});
            bottom.push_back({0.46 * std::sin(a), 0.38, c.z - 0.53 * std::cos(a)});
        }
        std::vector<V3> pts;
        for (const V3 &p : top) pts.push_back(p);
        for (const V3 &p : bottom) pts.push_back(p);
        b.grid(pts, 2, 7, false, nullptr, false);
    }
    if (full) {
        b.set_rect(atlas::kStrap);
        std::vector<std::vector<V3>> strap;
        for (double y : {0.46, 0.55}) {
            std::vector<V3> r;
            int n = full ? 14 : 8;
            for (int k = 0; k < n; ++k) {
                double a = 2 * kPi * k / n;
                // Each strap ring follows the shell's ellipsoid at its height plus 0.025. Example:
                // y = 0.46 gives sy ≈ 0.091 and scale ≈ 1.021, a half width of 0.419 against the
                // shell's 0.408 there.
                double sy = (y - c.y) / 0.44, scale = std::sqrt(std::max(0.0, 1 - sy * sy)) + 0.025;
                r.push_back({c.x + 0.41 * scale * std::cos(a), y, c.z - 0.5 * scale * std::sin(a)});
            }
            strap.push_back(r);
        }
        b.loft(strap, false);
    }
    return model;
}

BuiltModel rider_plate_model() {
    BuiltModel model;
    model.meshes.resize(1);
    BuiltMesh &mesh = model.meshes[0];
    mesh.header[0] = 16;
    mesh.header[1] = 1;
    mesh.header[2] = mesh.header[3] = mesh.header[4] = 0.2f;
    MeshBuilder b(mesh);
    b.set_rect(atlas::kPlate);
    // On the jersey's back between the shoulder blades, slightly proud of the cloth.
    const TorsoLevel &l = kTorsoLevels[3];
    // The back of torso level 3 plus 0.015: -0.01 + 0.41 + 0.015 = 0.415.
    double back = l.zc + l.d + 0.015;
    std::vector<V3> pts;
    for (auto q : {std::array<double, 2>{-0.3, 0.0}, {0.3, 0.0}, {0.3, 0.58}, {-0.3, 0.58}})
        pts.push_back(bind_to_torso({q[0], q[1], back}));
    TorsoFrame f = torso_frame();
    // Read from behind: the viewer's right is +x.
    b.polygon(pts, f.z, {1, 0, 0}, -f.y);
    return model; // torso body coordinates already
}

// Produces eight files: body and helmet at each of the three levels (the full level without a
// suffix), the first-person body at full detail, and the plate.
std::vector<GeneratedFile> rider_model_files() {
    std::vector<GeneratedFile> out;
    const std::pair<Lod, const char *> lods[3] = {{Lod::kFull, ""}, {Lod::kLod5, "_lod5"}, {Lod::kLod7, "_lod7"}};
    for (const auto &[lod, suffix] : lods) {
        out.push_back({std::string("rider_body") + suffix + ".zm", zm_text(rider_body_model(lod, false))});
        out.push_back({std::string("rider_head") + suffix + ".zm", zm_text(rider_head_model(lod))});
    }
    out.push_back({"rider_body_fp.zm", zm_text(rider_body_model(Lod::kFull, true))});
    out.push_back({"rider_plate.zm", zm_text(rider_plate_model())});
    return out;
}
