#include "bikes.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "atlas.h"
#include "noise.h"
#include "files/skins.h"
#include "sim/catalogue.h"

using namespace geom;

namespace {

// ---- Families ----

bool starts_with(const std::string &s, const char *p) {
    return s.compare(0, std::strlen(p), p) == 0;
}

// The colour family from the leading letters of a prefix.
int brand_of(const std::string &prefix) {
    if (starts_with(prefix, "cr")) return 0;
    if (starts_with(prefix, "kx")) return 1;
    if (starts_with(prefix, "rm")) return 2;
    if (starts_with(prefix, "yz")) return 3;
    return 4;
}

std::uint32_t hash_of(const std::string &s) {
    std::uint32_t h = 2166136261u;
    for (char c : s) h = (h ^ std::uint8_t(c)) * 16777619u;
    return h;
}

std::vector<BikeFamily> build_families() {
    std::vector<BikeFamily> out;
    const BikeModel *models = bike_models();
    for (int i = 0; i < kBikeModelCount; ++i) {
        const BikeModel &m = models[i];
        bool seen = false;
        for (const BikeFamily &f : out) seen = seen || f.prefix == m.prefix;
        if (seen) continue;
        BikeFamily f;
        f.prefix = m.prefix;
        f.skin_prefix = bike_skin_prefix_of(m.name);
        std::string cls = m.class_name;
        f.two_stroke = cls == "250" || cls == "125" || cls == "50";
        f.displacement = cls == "450f" ? 450 : cls == "125" || cls == "50" ? 125 : 250;
        if (starts_with(f.prefix, "350")) f.displacement = 350;
        f.brand = brand_of(f.prefix);
        f.modern = f.prefix.find("v201") != std::string::npos;
        f.seed = hash_of(f.prefix);
        out.push_back(f);
    }
    return out;
}

// ---- Geometry helpers ----

struct Detail {
    int tube;   // sides of thin tubes
    int round;  // sides of round bodies (silencer, covers)
    bool small; // small parts (levers, hoses, covers)
    bool reflect;
};

Detail detail_of(Lod lod) {
    switch (lod) {
    case Lod::kFull: return {8, 12, true, true};
    case Lod::kLod5: return {5, 7, false, false};
    case Lod::kLod7: return {3, 4, false, false};
    }
    return {8, 12, true, true};
}

// A centripetal-free Catmull-Rom resampling of a path: `per` points per segment.
std::vector<V3> smooth(const std::vector<V3> &p, int per) {
    if (p.size() < 3 || per <= 1) return p;
    std::vector<V3> out;
    int n = int(p.size());
    for (int i = 0; i + 1 < n; ++i) {
        V3 p0 = p[std::size_t(std::max(i - 1, 0))], p1 = p[std::size_t(i)],
           p2 = p[std::size_t(i + 1)], p3 = p[std::size_t(std::min(i + 2, n - 1))];
        for (int k = 0; k < per; ++k) {
            double t = double(k) / per, t2 = t * t, t3 = t2 * t;
            out.push_back((p1 * 2 + (p2 - p0) * t + (p0 * 2 - p1 * 5 + p2 * 4 - p3) * t2 +
                           (p1 * 3 - p0 - p2 * 3 + p3) * t3) *
                          0.5);
        }
    }
    out.push_back(p.back());
    return out;
}

// Radii along a resampled path, interpolated from the control radii.
std::vector<double> smooth_radii(const std::vector<double> &r, int per) {
    if (r.size() < 3 || per <= 1) return r;
    std::vector<double> out;
    for (std::size_t i = 0; i + 1 < r.size(); ++i)
        for (int k = 0; k < per; ++k) out.push_back(r[i] + (r[i + 1] - r[i]) * k / per);
    out.push_back(r.back());
    return out;
}

using Outline = std::vector<std::array<double, 2>>;

// A side profile (z, y) extruded across x from x0 to x1.
void side_extrude(MeshBuilder &b, const Outline &zy, double x0, double x1, bool walls = true) {
    // a = z, b = y: the extrusion direction z x y is -x.
    b.extrude({0, 0, 0}, {0, 0, 1}, {0, 1, 0}, zy, -x1, -x0, walls);
}

// Builds the part on the right (+x) side, then its mirror image on the left.
template <class F> void both_sides(MeshBuilder &b, F &&build) {
    bool was = b.mirror();
    b.set_mirror(false);
    build();
    b.set_mirror(true);
    build();
    b.set_mirror(was);
}

// A closed ring in the plane z = const: a rounded box section of half width w, from
// y_bottom to y_top, with `n` points (n divisible by 4), starting at the bottom centre.
std::vector<V3> section(double z, double w, double y_bottom, double y_top, double round, int n) {
    std::vector<V3> ring;
    double cy = (y_bottom + y_top) / 2, h = (y_top - y_bottom) / 2;
    for (int k = 0; k < n; ++k) {
        double a = 2 * kPi * k / n - kPi / 2; // from the bottom, counter-clockwise seen from -z
        double c = std::cos(a), s = std::sin(a);
        // Superellipse: round = 2 is an ellipse, larger is boxier.
        double e = 2.0 / round;
        double x = w * (c < 0 ? -1 : 1) * std::pow(std::fabs(c), e);
        double y = h * (s < 0 ? -1 : 1) * std::pow(std::fabs(s), e);
        ring.push_back({x, cy + y, z});
    }
    return ring;
}

// The steering axis (unit, pointing up) and the front fork's leg line: the line through
// the front axle along the axis.
struct ForkGeometry {
    V3 head, up, axle;
    V3 leg(double t, double x) const { return axle + up * t + V3{x, 0, 0}; }
};

ForkGeometry fork_geometry(const BikeModel &m) {
    ForkGeometry g;
    g.head = v3(m.steer_head);
    g.up = unit(v3(m.steer_head) - v3(m.fork_lower_pos));
    g.axle = v3(m.front_wheel.axle);
    return g;
}

// Distance along the leg line from the axle to the point nearest p.
double leg_t(const ForkGeometry &g, V3 p) {
    return dot(p - g.axle, g.up);
}

// A rotation whose z axis is along dir and whose y axis is as near world up as it can be.
Mat3 along(V3 dir) {
    V3 z = unit(dir);
    V3 up = std::fabs(z.y) > 0.95 ? V3{0, 0, -1} : V3{0, 1, 0};
    V3 y = unit(up - z * dot(up, z));
    return {cross(y, z), y, z};
}

BuiltModel rigid_model(int meshes) {
    BuiltModel m;
    m.meshes.resize(std::size_t(meshes));
    return m;
}

// Material of the opaque bike mesh (specular exponent, specular colour) and of the
// environment-reflection mesh (strength, tint).
void set_opaque(BuiltMesh &m, float shininess, float spec) {
    m.header[0] = shininess;
    m.header[1] = 1;
    m.header[2] = m.header[3] = m.header[4] = spec;
}
void set_reflection(BuiltMesh &m, float strength) {
    m.header[0] = -1;
    m.header[1] = strength;
    m.header[2] = m.header[3] = m.header[4] = 1;
}

// Per-family outline variation in [-1, 1].
double vary(const BikeFamily &f, int k) {
    return noise_unit(int(f.seed & 0xffff), k, f.seed >> 16) * 2 - 1;
}

} // namespace

const std::vector<BikeFamily> &bike_families() {
    static const std::vector<BikeFamily> families = build_families();
    return families;
}

int bike_brand_of(const std::string &prefix) {
    return brand_of(prefix);
}

std::string bike_skin_prefix_of(const std::string &model_name) {
    const char *prefix = bike_skin_prefix(model_name.c_str());
    return prefix ? prefix : "";
}

// ---- Frame ----

namespace {

// The seat's top height along z (model space): a long, nearly flat motocross seat.
double seat_top(double z) {
    const double zs[] = {3.40, 3.75, 4.30, 4.80, 5.40, 5.95};
    const double ys[] = {3.28, 3.40, 3.50, 3.55, 3.56, 3.50};
    if (z <= zs[0]) return ys[0];
    for (int i = 0; i + 1 < 6; ++i)
        if (z <= zs[i + 1]) return ys[i] + (ys[i + 1] - ys[i]) * (z - zs[i]) / (zs[i + 1] - zs[i]);
    return ys[5];
}

void engine(MeshBuilder &b, const BikeFamily &f, const Detail &d) {
    double k = f.displacement >= 350 ? 1.0 : f.displacement == 250 ? 0.94 : 0.86;
    V3 c{0, 1.62, 3.45}; // centre of the cases
    auto sc = [&](double z, double y) {
        return std::array<double, 2>{c.z + (z - c.z) * k, c.y + (y - c.y) * k};
    };
    b.set_rect(atlas::kCases);
    Outline cases = {sc(2.86, 1.58), sc(2.98, 1.34), sc(3.22, 1.22), sc(3.72, 1.2), sc(3.98, 1.32),
                     sc(4.06, 1.60), sc(3.96, 1.92), sc(3.62, 2.04), sc(3.18, 2.04), sc(2.94, 1.86)};
    side_extrude(b, cases, -0.25 * k, 0.25 * k);
    if (d.small) {
        // Clutch cover on the right, ignition cover on the left.
        b.ellipsoid({0.25 * k, 1.60, 3.55}, {0.07, 0.30 * k, 0.32 * k}, {}, 4, 8);
        b.ellipsoid({-0.24 * k, 1.66, 3.22}, {0.06, 0.24 * k, 0.24 * k}, {}, 4, 8);
    }
    // Cylinder and head, leaning forward.
    b.set_rect(atlas::kCylinder);
    double cr = f.two_stroke ? 0.21 * k + 0.02 : 0.23 * k;
    V3 base{0, 1.95, 3.25}, top{0, 2.55, 3.05};
    b.tube({base, top}, cr, d.round, true);
    Mat3 lean = frame_from(unit(top - base), {0, 0, 1});
    if (f.two_stroke) {
        // A finned head and the power-valve housing.
        b.box(top + unit(top - base) * 0.07, {cr * 1.15, 0.08, cr * 1.1}, lean);
        if (d.small) b.box({0, 2.2, 2.98}, {0.09, 0.09, 0.06});
    } else {
        b.box(top + unit(top - base) * 0.12, {cr * 1.2, 0.14, cr * 1.15}, lean);
    }
    if (d.small) {
        b.set_rect(atlas::kBlack);
        b.tube({{0, 2.38, 3.42}, {0, 2.33, 3.82}}, 0.085, d.tube, true); // carburettor
        b.set_rect(atlas::kSteel);
        b.lathe({-0.3, 1.56, 3.93}, {1, 0, 0}, {0, 1, 0}, {{0.18, 0}, {0.18, -0.03}}, d.tube,
                true); // front sprocket
    }
    // Skid plate under the cases.
    b.set_rect(atlas::kSkid);
    Outline skid = {{2.78, 1.46}, {2.96, 1.16}, {3.92, 1.13}, {4.06, 1.24},
                    {4.0, 1.28},  {3.90, 1.19}, {3.0, 1.22},  {2.86, 1.47}};
    side_extrude(b, skid, -0.29, 0.29);
}

void frame_tubes(MeshBuilder &b, const BikeFamily &f, const Detail &d, const BikeModel &m) {
    ForkGeometry g = fork_geometry(m);
    b.set_rect(atlas::kFrame);
    // Head tube between the triple clamps.
    b.tube({g.head - g.up * 0.38, g.head + g.up * 0.12}, 0.1, d.round, true);
    bool spar = f.modern && !f.two_stroke;
    if (spar) {
        // Aluminium twin spars from the head tube round the engine to the pivot.
        Outline beam = {{2.25, 3.02}, {2.5, 3.04}, {3.1, 2.86}, {3.72, 2.58}, {4.1, 2.14},
                        {4.26, 1.76}, {4.22, 1.42}, {3.94, 1.42}, {3.9, 1.8},  {3.7, 2.2},
                        {3.15, 2.46}, {2.5, 2.66}, {2.25, 2.72}};
        both_sides(b, [&] {
            side_extrude(b, beam, 0.22, 0.34);
        });
        b.tube({{0, 2.62, 2.12}, {0, 2.05, 2.46}, {0, 1.55, 2.74}}, 0.085, d.tube, false);
    } else {
        both_sides(b, [&] {
            b.tube(smooth({{0.1, 2.97, 2.32},
                           {0.28, 2.88, 2.9},
                           {0.34, 2.62, 3.7},
                           {0.34, 2.2, 4.04},
                           {0.34, 1.72, 4.12}},
                          1),
                   0.075, d.tube, false);
        });
        b.tube({{0, 2.66, 2.14}, {0, 2.05, 2.46}, {0, 1.58, 2.72}}, 0.08, d.tube, false);
    }
    // Cradle rails under the engine up to the pivot.
    both_sides(b, [&] {
        if (d.small)
            b.tube({{0.02, 1.6, 2.7}, {0.18, 1.32, 2.86}, {0.22, 1.2, 3.3}, {0.24, 1.2, 3.9},
                    {0.3, 1.44, 4.16}},
                   0.06, 6, false);
        else
            b.tube({{0.02, 1.6, 2.7}, {0.22, 1.2, 3.1}, {0.3, 1.44, 4.16}}, 0.06, d.tube, false);
    });
    // Subframe: upper rails to the tail and the struts below them.
    both_sides(b, [&] {
        b.tube({{0.31, 2.68, 3.85}, {0.27, 2.98, 4.8}, {0.23, 3.04, 5.7}}, 0.05, d.tube, false);
        if (d.small) b.tube({{0.33, 2.02, 4.16}, {0.26, 2.88, 5.45}}, 0.045, d.tube, false);
    });
    // Pivot plates.
    if (d.small) both_sides(b, [&] { b.box({0.36, 1.68, 4.1}, {0.05, 0.24, 0.17}); });
}

void bodywork(MeshBuilder &b, const BikeFamily &f, const Detail &d) {
    int ring = d.small ? 12 : 8;
    // Tank between the shrouds, under the front of the seat.
    b.set_rect(atlas::kTank);
    {
        std::vector<std::vector<V3>> rings;
        const double zs[] = {2.42, 2.7, 3.1, 3.5, 3.75};
        const double top[] = {3.05, 3.17, 3.22, 3.2, 3.1};
        const double wid[] = {0.16, 0.3, 0.36, 0.34, 0.26};
        for (int i = 0; i < 5; i += d.small ? 1 : 2)
            rings.push_back(section(zs[i], wid[i], 2.75, top[i] + 0.02 * vary(f, 1), 3.0, ring));
        b.loft(rings, true);
    }
    // Seat.
    b.set_rect(atlas::kSeat);
    {
        std::vector<std::vector<V3>> rings;
        const double zs[] = {3.45, 3.8, 4.3, 4.8, 5.4, 5.95};
        const double wid[] = {0.16, 0.24, 0.27, 0.28, 0.26, 0.2};
        for (int i = 0; i < 6; ++i) {
            if (!d.small && (i == 1 || i == 3 || i == 4)) continue;
            double top = seat_top(zs[i]);
            rings.push_back(section(zs[i], wid[i], top - 0.32, top, 4.0, ring));
        }
        b.loft(rings, true);
    }
    // Rear fender, sweeping up to the tail.
    b.set_rect(atlas::kRearFender);
    {
        double tail = 6.7 + 0.08 * vary(f, 2), lift = 3.62 + 0.06 * vary(f, 3);
        std::vector<std::vector<V3>> rings;
        const double ts[] = {0.0, 0.4, 0.75, 1.0};
        for (double t : ts) {
            if (!d.small && t == 0.4) continue;
            double z = 5.3 + (tail - 5.3) * t;
            double y = 3.42 + (lift - 3.42) * t * t;
            double w = 0.3 - 0.1 * t;
            rings.push_back(section(z, w, y - 0.05 - 0.22 * (1 - t) * (1 - t), y, 5.0, 8));
        }
        b.loft(rings, true);
    }
    // Radiators behind the shrouds.
    if (d.small) {
        b.set_rect(atlas::kRadiator);
        both_sides(b, [&] { b.box({0.25, 2.45, 2.64}, {0.05, 0.36, 0.2}, rot_x(-0.22)); });
    }
    // Shrouds over the radiators.
    b.set_rect(atlas::kShroud);
    {
        double v1 = 0.1 * vary(f, 4), v2 = 0.1 * vary(f, 5);
        Outline shroud;
        if (f.modern)
            shroud = {{2.24, 3.14}, {3.3, 3.26}, {3.58, 3.08}, {3.4, 2.7},     {3.05, 2.3 + v1},
                      {2.5, 2.0},   {2.3, 2.06}, {2.16, 2.4}, {2.12, 2.8 + v2}};
        else
            shroud = {{2.26, 3.1},  {3.2, 3.22}, {3.5, 3.12}, {3.42, 2.85}, {3.1, 2.45 + v1},
                      {2.62, 2.12}, {2.4, 2.1},  {2.2, 2.34}, {2.14, 2.75 + v2}};
        both_sides(b, [&] { side_extrude(b, shroud, 0.33, 0.37, d.small); });
    }
    // Side covers under the seat (the number plates sit on them).
    b.set_rect(atlas::kSidePanel);
    {
        Outline panel = {{4.22, 3.12}, {5.55, 3.22}, {5.5, 2.86}, {5.05, 2.52},
                         {4.38, 2.46}, {4.16, 2.68}};
        both_sides(b, [&] { side_extrude(b, panel, 0.26, 0.31, d.small); });
    }
    b.set_rect(atlas::kBlack);
    b.box({0, 2.82, 4.85}, {0.25, 0.3, 0.5}); // airbox
}

void shock(MeshBuilder &b, const Detail &d) {
    V3 top{0, 2.74, 4.28}, bottom{0, 1.55, 4.52};
    b.set_rect(atlas::kBlack);
    b.tube({top, bottom}, 0.07, d.tube, true);
    if (d.small) b.tube({{0.13, 2.6, 4.25}, {0.13, 2.22, 4.3}}, 0.07, d.tube, true); // reservoir
    b.set_rect(atlas::kSpring);
    b.tube({lerp(top, bottom, 0.2), lerp(top, bottom, 0.78)}, 0.13, d.small ? d.round : d.tube, true);
}

void exhaust(MeshBuilder &b, const BikeFamily &f, const Detail &d) {
    b.set_rect(atlas::kPipe);
    int per = d.small ? 2 : 1;
    if (f.two_stroke) {
        std::vector<V3> path = {{0.0, 2.22, 2.92}, {0.03, 2.05, 2.62}, {0.14, 1.78, 2.52},
                                {0.28, 1.58, 2.82}, {0.36, 1.62, 3.35}, {0.38, 1.92, 3.95},
                                {0.38, 2.3, 4.5},  {0.39, 2.45, 4.8}};
        std::vector<double> r = {0.09, 0.12, 0.17, 0.2, 0.2, 0.16, 0.09, 0.07};
        if (f.displacement < 250)
            for (double &v : r) v *= 0.85;
        b.tube(smooth(path, per), smooth_radii(r, per), d.tube, false);
    } else {
        std::vector<V3> path = {{0.05, 2.56, 2.86}, {0.14, 2.34, 2.64}, {0.29, 2.0, 2.72},
                                {0.37, 1.9, 3.22},  {0.4, 2.06, 3.9},   {0.4, 2.36, 4.5},
                                {0.41, 2.5, 4.86}};
        if (!d.small) path = {path[0], path[2], path[3], path[5], path[6]};
        b.tube(smooth(path, per), 0.075, d.tube, false);
    }
    b.set_rect(atlas::kSilencer);
    double r = f.two_stroke ? (f.displacement < 250 ? 0.13 : 0.15) : 0.19;
    V3 a{0.41, 2.5, 4.82}, e{0.42, 2.78, 6.15};
    V3 dir = unit(e - a);
    if (d.small)
        b.lathe(a, dir, {0, 1, 0},
                {{r * 0.5, 0}, {r, 0.22}, {r, 1.05}, {r * 0.92, 1.3}, {r * 0.5, 1.36}}, d.round,
                true);
    else
        b.lathe(a, dir, {0, 1, 0}, {{r * 0.5, 0}, {r, 0.22}, {r, 1.25}}, d.tube, true);
    if (d.small) {
        b.set_rect(atlas::kSteel);
        b.tube({a + dir * 1.34, a + dir * 1.46}, r * 0.35, d.tube, true); // tail pipe
    }
}

void controls(MeshBuilder &b, const Detail &d, const BikeModel &m) {
    b.set_rect(atlas::kSteel);
    V3 fp = v3(m.frame_pos);
    V3 peg = fp + v3(m.rider.footpegs[1]);
    both_sides(b, [&] {
        b.box(peg, {0.16, 0.035, 0.075});
        if (d.small) b.box({0.38, peg.y + 0.03, peg.z + 0.02}, {0.04, 0.06, 0.06});
    });
    if (d.small) {
        // Brake pedal on the right, gear lever on the left.
        b.box({0.44, 1.52, 3.82}, {0.025, 0.025, 0.28}, rot_x(0.1));
        b.box({-0.44, 1.66, 3.72}, {0.025, 0.025, 0.22}, rot_x(-0.12));
    }
}

} // namespace

BuiltModel frame_model(const BikeFamily &f, Lod lod) {
    const BikeModel &m = bike_models()[0];
    Detail d = detail_of(lod);
    BuiltModel model = rigid_model(1);
    set_opaque(model.meshes[0], 20, 0.35f);
    MeshBuilder b(model.meshes[0]);
    if (lod == Lod::kLod7) {
        // Far away: the silhouette of bodywork, engine and exhaust.
        b.set_rect(atlas::kShroud);
        Outline body = {{2.16, 2.8}, {2.26, 3.14}, {3.3, 3.28}, {4.8, 3.55}, {5.6, 3.56},
                        {6.7, 3.62}, {6.0, 3.3},  {5.4, 2.86}, {4.4, 2.5},  {3.4, 2.7},
                        {2.5, 2.0},  {2.3, 2.06}};
        side_extrude(b, body, -0.34, 0.34);
        b.set_rect(atlas::kCases);
        b.box({0, 1.7, 3.4}, {0.25, 0.48, 0.55});
        b.set_rect(atlas::kSilencer);
        b.tube({{0.41, 2.5, 4.82}, {0.42, 2.78, 6.15}}, 0.17, 3, false);
        controls(b, d, m);
    } else {
        engine(b, f, d);
        frame_tubes(b, f, d, m);
        bodywork(b, f, d);
        shock(b, d);
        exhaust(b, f, d);
        controls(b, d, m);
    }
    model_translate(model, v3(m.frame_pos));
    return model;
}

// ---- Front fork, swingarm and plates ----

namespace {

constexpr double kTopClamp = 0.4;    // along the steering axis above the steering head
constexpr double kLowerClamp = -0.4; // and below it

// An arched shell across x (half width w, the sides `drop` lower than the top), `thick`
// thick, at z; n points along the top surface.
std::vector<V3> arch(double z, double y_top, double w, double drop, double thick, int n) {
    std::vector<V3> ring;
    for (int k = 0; k < n; ++k) {
        double a = -1 + 2.0 * k / (n - 1);
        ring.push_back({w * a, y_top - drop * a * a, z});
    }
    for (int k = n - 1; k >= 0; --k) {
        double a = -1 + 2.0 * k / (n - 1);
        ring.push_back({w * a * 0.97, y_top - drop * a * a - thick, z});
    }
    return ring;
}

} // namespace

BuiltModel fork_upper_model(const BikeFamily &f, Lod lod) {
    const BikeModel &m = bike_models()[0];
    Detail d = detail_of(lod);
    ForkGeometry g = fork_geometry(m);
    BuiltModel model = rigid_model(1);
    set_opaque(model.meshes[0], 40, 0.5f);
    MeshBuilder b(model.meshes[0]);
    double half = m.fork_leg_spacing / 2;
    V3 top_clamp = g.head + g.up * kTopClamp, low_clamp = g.head + g.up * kLowerClamp;
    double t_top = leg_t(g, top_clamp), t_low = leg_t(g, low_clamp);
    Mat3 clamp_frame = frame_from(g.up, {0, 0, 1});
    // Outer fork tubes, held by the two clamps.
    b.set_rect(atlas::kForkTube);
    for (double x : {-half, half})
        b.lathe(g.leg(0.85, x), g.up, {0, 0, -1},
                lod != Lod::kFull ? std::vector<std::array<double, 2>>{{0.12, 0}, {0.12, t_top + 0.1 - 0.85}}
                                  : std::vector<std::array<double, 2>>{{0.13, 0}, {0.115, 0.1}, {0.115, t_top + 0.1 - 0.85}},
                lod == Lod::kFull ? 10 : lod == Lod::kLod5 ? 5 : 3, true);
    b.set_rect(atlas::kClamp);
    for (auto [c, t, hy] : {std::tuple{top_clamp, t_top, 0.055}, std::tuple{low_clamp, t_low, 0.09}}) {
        if (lod == Lod::kLod7 && hy < 0.06) continue;
        V3 on_leg = g.leg(t, 0);
        V3 centre = lerp(c, on_leg, 0.5) + g.up * 0.0;
        double depth = norm(on_leg - c) / 2 + 0.17;
        b.box(centre, {half + 0.15, hy, depth}, clamp_frame);
    }
    // Risers and the handlebar through the grips.
    V3 S = g.head;
    V3 g1 = S + v3(m.rider.grips[1]);
    std::vector<V3> bar = {{-1.32, 1.165, 0.768}, {-0.96, 1.145, 0.753}, {-0.62, 1.07, 0.69},
                           {-0.34, 0.84, 0.56},   {0, 0.78, 0.53},       {0.34, 0.84, 0.56},
                           {0.62, 1.07, 0.69},    {0.96, 1.145, 0.753},  {1.32, 1.165, 0.768}};
    for (V3 &p : bar) p = S + p;
    b.set_rect(atlas::kClamp);
    for (double x : {-0.2, 0.2}) {
        if (lod == Lod::kLod7) break;
        V3 foot = top_clamp + V3{x, 0, 0} + g.up * 0.05;
        V3 head = S + V3{x, 0.76, 0.52};
        b.box(lerp(foot, head, 0.5), {0.05, norm(head - foot) / 2, 0.06},
              frame_from(head - foot, {0, 0, 1}));
    }
    b.set_rect(atlas::kBar);
    if (lod == Lod::kLod7)
        b.tube({bar[0], bar[4], bar[8]}, 0.06, 3, false);
    else if (lod == Lod::kLod5)
        b.tube({bar[0], bar[2], bar[4], bar[6], bar[8]}, 0.05, 5, false);
    else
        b.tube(bar, 0.048, 6, true);
    if (d.small) {
        b.set_rect(atlas::kBlack);
        b.box(S + V3{0, 0.9, 0.6}, {0.26, 0.06, 0.06}); // bar pad
    }
    b.set_rect(atlas::kGrip);
    if (lod != Lod::kLod7) both_sides(b, [&] {
        V3 dir = unit(bar[8] - bar[7]);
        b.tube({g1 - dir * 0.19, g1 + dir * 0.19}, 0.072, d.tube, lod == Lod::kFull);
    });
    if (d.small) {
        // Levers in front of the grips and the front brake's master cylinder.
        b.set_rect(atlas::kSteel);
        both_sides(b, [&] {
            V3 pivot = S + V3{0.78, 1.1, 0.68};
            V3 tip = S + V3{1.2, 1.12, 0.5};
            b.box(lerp(pivot, tip, 0.5), {0.03, 0.02, norm(tip - pivot) / 2}, along(tip - pivot));
        });
        b.set_rect(atlas::kBlack);
        b.box(S + V3{0.72, 1.16, 0.72}, {0.08, 0.05, 0.06});
    }
    // Front fender under the lower clamp.
    b.set_rect(atlas::kFrontFender);
    {
        const double zr[] = {0.32, 0.0, -0.4, -0.8, -1.2, -1.55 - 0.06 * vary(f, 7)};
        const double yr[] = {-0.52, -0.37, -0.33, -0.35, -0.42, -0.44 + 0.04 * vary(f, 8)};
        const double wr[] = {0.25, 0.29, 0.3, 0.28, 0.24, 0.18};
        std::vector<std::vector<V3>> rings;
        int n = lod == Lod::kFull ? 5 : 3;
        for (int i = 0; i < 6; ++i) {
            if (lod != Lod::kFull && (i == 1 || i == 3)) continue;
            if (lod == Lod::kLod7 && (i == 2 || i == 4)) continue;
            std::vector<V3> r = arch(zr[i], yr[i], wr[i], 0.14, 0.03, n);
            for (V3 &p : r) p = S + p;
            rings.push_back(r);
        }
        b.loft(rings, true);
    }
    model_translate(model, g.head);
    return model;
}

BuiltModel fork_lower_model(const BikeFamily &, Lod lod) {
    const BikeModel &m = bike_models()[0];
    Detail d = detail_of(lod);
    ForkGeometry g = fork_geometry(m);
    BuiltModel model = rigid_model(d.reflect ? 2 : 1);
    set_opaque(model.meshes[0], 60, 0.7f);
    MeshBuilder b(model.meshes[0]);
    double half = m.fork_leg_spacing / 2;
    Mat3 leg_frame = frame_from(g.up, {0, 0, 1});
    auto stanchions = [&](MeshBuilder &mb) {
        mb.set_rect(atlas::kStanchion);
        for (double x : {-half, half})
            mb.tube({g.leg(lod == Lod::kLod7 ? -0.1 : 0.1, x), g.leg(1.2, x)}, 0.085,
                    lod == Lod::kFull ? d.round : d.tube, lod != Lod::kLod7);
    };
    stanchions(b);
    b.set_rect(atlas::kClamp);
    if (lod != Lod::kLod7)
        for (double x : {-half, half}) b.box(g.leg(0.02, x), {0.075, 0.15, 0.1}, leg_frame);
    if (lod == Lod::kFull) {
        // Fork guards in front of the stanchions.
        b.set_rect(atlas::kForkGuard);
        V3 fwd = unit(cross({1, 0, 0}, g.up));
        for (double x : {-half, half})
            b.box(g.leg(0.48, x) + fwd * 0.1, {0.1, 0.34, 0.025}, leg_frame);
        b.set_rect(atlas::kSteel);
        b.tube({g.axle + V3{-half - 0.1, 0, 0}, g.axle + V3{half + 0.1, 0, 0}}, 0.05, d.tube, true);
    }
    if (d.small) {
        b.set_rect(atlas::kBlack);
        b.box(g.leg(0.3, -half) + V3{0.08, 0, 0.12}, {0.05, 0.12, 0.1}, leg_frame); // caliper
    }
    if (d.reflect) {
        set_reflection(model.meshes[1], 0.35f);
        MeshBuilder r(model.meshes[1]);
        stanchions(r);
    }
    model_translate(model, v3(m.fork_lower_pos));
    return model;
}

BuiltModel swingarm_model(const BikeFamily &f, Lod lod) {
    const BikeModel &m = bike_models()[0];
    Detail d = detail_of(lod);
    BuiltModel model = rigid_model(1);
    set_opaque(model.meshes[0], 30, 0.45f);
    MeshBuilder b(model.meshes[0]);
    V3 P = v3(m.swingarm_pivot), A = v3(m.rear_wheel.axle);
    double pz = P.z, py = P.y, az = A.z, ay = A.y;
    double len = std::hypot(az - pz, ay - py);
    double dz = (az - pz) / len, dy = (ay - py) / len, uz = -dy, uy = dz;
    auto at = [&](double s, double h) {
        return std::array<double, 2>{pz + dz * s + uz * h, py + dy * s + uy * h};
    };
    double hump = f.modern ? 0.2 : 0.17;
    Outline arm = {at(-0.14, 0.14), at(len * 0.35, hump), at(len + 0.1, 0.08),
                   at(len + 0.1, -0.08), at(len * 0.45, -0.12), at(-0.14, -0.14)};
    b.set_rect(atlas::kSwingarm);
    if (lod == Lod::kLod7) {
        both_sides(b, [&] { b.box(lerp(P, A, 0.5) + V3{0.4, 0, 0}, {0.05, 0.1, len / 2 + 0.1}, along(A - P)); });
    } else {
        both_sides(b, [&] { side_extrude(b, arm, 0.35, 0.45); });
        b.set_rect(atlas::kSteel);
        b.tube({P + V3{-0.47, 0, 0}, P + V3{0.47, 0, 0}}, 0.09, d.tube, true);
    }
    if (lod == Lod::kFull) {
        // The cross member behind the pivot and the chain on the left.
        b.set_rect(atlas::kSwingarm);
        b.box(lerp(P, A, 0.22) + V3{0, 0.02, 0}, {0.36, 0.09, 0.12}, along(A - P));
        b.set_rect(atlas::kChain);
        V3 front{-0.28, 1.56, 3.93};
        V3 rear{-0.28, A.y, A.z};
        for (double side : {1.0, -1.0}) {
            V3 p0 = front + V3{0, 0.18 * side, 0}, p1 = rear + V3{0, 0.3 * side, 0};
            b.box(lerp(p0, p1, 0.5), {0.03, 0.025, norm(p1 - p0) / 2}, along(p1 - p0));
        }
    }
    if (d.small) {
        b.set_rect(atlas::kSteel);
        both_sides(b, [&] { b.box(A + V3{0.4, 0, 0}, {0.06, 0.07, 0.09}); }); // axle blocks
        b.set_rect(atlas::kBlack);
        b.box(lerp(P, A, 0.18) + V3{-0.4, 0.15, 0}, {0.04, 0.03, 0.3}, along(A - P)); // chain slider
    }
    model_translate(model, v3(m.swingarm_pos));
    return model;
}

namespace {

// A rounded rectangle outline (a, b) with `corner` radius, 3 points per corner.
Outline rounded_rect(double a0, double b0, double a1, double b1, double corner) {
    Outline o;
    const double cs[4][3] = {{a1 - corner, b0 + corner, -0.5}, {a1 - corner, b1 - corner, 0.0},
                             {a0 + corner, b1 - corner, 0.5},  {a0 + corner, b0 + corner, 1.0}};
    for (const auto &c : cs)
        for (int i = 0; i <= 2; ++i) {
            double a = (c[2] + i / 4.0) * kPi;
            o.push_back({c[0] + corner * std::cos(a), c[1] + corner * std::sin(a)});
        }
    return o;
}

} // namespace

BuiltModel side_plates_model(const BikeFamily &) {
    const BikeModel &m = bike_models()[0];
    BuiltModel model = rigid_model(1);
    set_opaque(model.meshes[0], 24, 0.35f);
    MeshBuilder b(model.meshes[0]);
    b.set_rect(atlas::kPlate);
    Outline o = rounded_rect(4.42, 2.47, 5.17, 3.1, 0.09);
    for (double side : {-1.0, 1.0}) {
        std::vector<V3> pts;
        for (const auto &q : o) pts.push_back({0.335 * side, q[1], q[0]});
        // Read from outside: toward the rear on the left, toward the front on the right.
        b.polygon(pts, {side, 0, 0}, {0, 0, -side}, {0, -1, 0});
    }
    model_translate(model, v3(m.frame_pos));
    return model;
}

BuiltModel front_plate_model(const BikeFamily &) {
    const BikeModel &m = bike_models()[0];
    ForkGeometry g = fork_geometry(m);
    BuiltModel model = rigid_model(1);
    set_opaque(model.meshes[0], 24, 0.35f);
    MeshBuilder b(model.meshes[0]);
    b.set_rect(atlas::kPlate);
    V3 normal = unit(cross(g.up, {1, 0, 0})); // forward and a little up
    V3 centre = g.head + V3{0, 0.52, -0.07};
    Outline o = {{-0.42, 0.38}, {0.42, 0.38}, {0.43, 0.02}, {0.33, -0.28},
                 {0.16, -0.38}, {-0.16, -0.38}, {-0.33, -0.28}, {-0.43, 0.02}};
    std::vector<V3> pts;
    for (const auto &q : o) pts.push_back(centre + V3{q[0], 0, 0} + g.up * q[1]);
    // Read from ahead: the viewer's right is the bike's -x.
    b.polygon(pts, normal, {-1, 0, 0}, -g.up);
    model_translate(model, g.head);
    return model;
}

// ---- Wheels ----

namespace {

// A knob: a box on the tread at angle a (about the axle), its base on radius base.
void knob(MeshBuilder &b, double a, double x, double base, double height, double width,
          double length) {
    V3 radial{0, std::cos(a), std::sin(a)};
    Mat3 rot{{1, 0, 0}, radial, cross({1, 0, 0}, radial)};
    b.box(radial * (base + height / 2) + V3{x, 0, 0}, {width / 2, height / 2, length / 2}, rot,
          1 << 2);
}

// A flat disc of radius r in the plane x = const, seen from both sides, mapped onto rect.
void disc_quad(MeshBuilder &b, double x, double r) {
    b.quad({x, -r, r}, {x, -r, -r}, {x, r, -r}, {x, r, r}, true);
}

} // namespace

BuiltModel wheel_model(bool front, Lod lod) {
    const BikeModel &m = bike_models()[0];
    const WheelSpec &w = front ? m.front_wheel : m.rear_wheel;
    double outer = w.rim_radius + w.tube_radius;
    double rim = front ? 0.875 : 0.79;
    double half = front ? 0.15 : 0.2;
    double knob_h = 0.05;
    double tread = outer - knob_h;
    BuiltModel model = rigid_model(1);
    set_opaque(model.meshes[0], 12, 0.25f);
    MeshBuilder b(model.meshes[0]);
    V3 axis{1, 0, 0}, ref{0, 1, 0};
    int sides = lod == Lod::kFull ? 16 : lod == Lod::kLod5 ? 10 : 6;
    // Tyre: bead, sidewall, shoulder and tread. Without knobs the tread itself reaches
    // the outer radius.
    double top = lod == Lod::kFull ? tread : outer;
    std::vector<std::array<double, 2>> tyre;
    if (lod == Lod::kLod7)
        tyre = {{rim - 0.05, -half * 0.6}, {top - 0.06, -half}, {top, 0}, {top - 0.06, half}, {rim - 0.05, half * 0.6}};
    else if (lod == Lod::kLod5)
        tyre = {{rim, -half * 0.6}, {top - 0.06, -half}, {top, 0}, {top - 0.06, half}, {rim, half * 0.6}};
    else
        tyre = {{rim, -half * 0.55},       {rim + 0.11, -half},        {top - 0.07, -half * 0.98},
                {top - 0.005, -half * 0.6}, {top - 0.005, half * 0.6}, {top - 0.07, half * 0.98},
                {rim + 0.11, half},         {rim, half * 0.55}};
    b.set_rect(atlas::kTyre);
    b.lathe({0, 0, 0}, axis, ref, tyre, sides, false);
    if (lod == Lod::kFull) {
        b.set_rect(atlas::kKnob);
        int n = front ? 11 : 12;
        for (int i = 0; i < n; ++i) {
            double a = 2 * kPi * i / n;
            knob(b, a, 0, tread - 0.01, knob_h + 0.01, half * 0.7, 0.12);
            double s = i % 2 ? 1 : -1;
            knob(b, a + kPi / n, s * half * 0.62, tread - 0.02, knob_h + 0.01, half * 0.5, 0.11);
        }
    }
    // Rim: a closed channel section.
    b.set_rect(atlas::kRim);
    if (lod != Lod::kLod7)
        b.lathe({0, 0, 0}, axis, ref,
                {{rim - 0.07, -0.11}, {rim + 0.01, -0.12}, {rim + 0.01, 0.12}, {rim - 0.07, 0.11},
                 {rim - 0.07, -0.11}},
                lod == Lod::kFull ? 14 : 8, false);
    // Hub with its spoke flanges.
    if (lod != Lod::kLod7) {
        b.set_rect(atlas::kHub);
        b.lathe({0, 0, 0}, axis, ref,
                lod == Lod::kFull
                    ? std::vector<std::array<double, 2>>{{0.06, -0.27}, {0.16, -0.14}, {0.11, 0},
                                                         {0.16, 0.14}, {0.06, 0.27}}
                    : std::vector<std::array<double, 2>>{{0.06, -0.26}, {0.15, -0.14}, {0.15, 0.14}, {0.06, 0.26}},
                lod == Lod::kFull ? 8 : 5, lod == Lod::kFull);
    }
    // The axle's ends, out to the fork legs or swingarm arms.
    b.set_rect(atlas::kHub);
    b.tube({{-0.45, 0, 0}, {0.45, 0, 0}}, 0.045, lod == Lod::kFull ? 6 : 3, lod == Lod::kFull);
    // Spokes from the flanges to the rim, a disc on each side cut out by alpha.
    b.set_rect(atlas::kSpokes);
    for (double x : {-0.07, 0.07}) disc_quad(b, x, rim - 0.04);
    if (lod != Lod::kLod7) {
        b.set_rect(atlas::kDisc);
        disc_quad(b, front ? -0.19 : 0.22, front ? 0.45 : 0.36);
        if (!front) {
            b.set_rect(atlas::kSprocket);
            disc_quad(b, -0.26, 0.31);
        }
    }
    return model; // the wheel body sits at the axle: no offset
}

std::vector<GeneratedFile> bike_model_files() {
    std::vector<GeneratedFile> out;
    auto put = [&](const std::string &name, const BuiltModel &m) { out.push_back({name, zm_text(m)}); };
    const std::pair<Lod, const char *> lods[3] = {{Lod::kFull, ""}, {Lod::kLod5, "_lod5"}, {Lod::kLod7, "_lod7"}};
    for (const BikeFamily &f : bike_families()) {
        for (const auto &[lod, suffix] : lods) {
            put(f.prefix + "_frame" + suffix + ".zm", frame_model(f, lod));
            put(f.prefix + "_fork_upper" + suffix + ".zm", fork_upper_model(f, lod));
            put(f.prefix + "_fork_lower" + suffix + ".zm", fork_lower_model(f, lod));
            put(f.prefix + "_swingarm" + suffix + ".zm", swingarm_model(f, lod));
        }
        put(f.prefix + "_side_plates.zm", side_plates_model(f));
        put(f.prefix + "_front_plate.zm", front_plate_model(f));
    }
    for (const auto &[lod, suffix] : lods) {
        put(std::string("front_wheel") + suffix + ".zm", wheel_model(true, lod));
        put(std::string("rear_wheel") + suffix + ".zm", wheel_model(false, lod));
    }
    return out;
}
