/*
 * Paints scenery textures on Canvas, builds the static scenery models and their sphere collision
 * shapes, and draws the people and tree billboards and flagger sprites. scenery_model and
 * kit_image serve models and images by "@"-prefixed kit name. scenery_files encodes the same
 * content as named files: PNG, plain PPM, the delta format, and .seq animations. Each UvRect ties
 * a model part to a region of its texture canvas, so a rectangle and the painting of that region
 * have to agree. The flagger names in scenery_flaggers are shared by kit_image and must match the
 * files scenery_files writes.
 */
#include "scenery.h"

#include <algorithm>
#include <cmath>
#include <functional>

#include "canvas.h"
#include "image_writers.h"
#include "noise.h"
#include "png_writer.h"

using namespace geom;

namespace {

// ---- Painting helpers ----

std::string png_of(const Canvas &c, bool alpha, const std::vector<std::string> &texts = {}) {
    // alpha picks 4-channel RGBA over 3-channel RGB. texts go into the PNG along with the pixels;
    // the billboards use them for "[mip_max_alpha]".
    std::vector<std::uint8_t> px = alpha ? c.rgba() : c.rgb();
    std::vector<std::uint8_t> png = png_encode(px.data(), c.width(), c.height(), alpha ? 4 : 3, texts);
    return std::string(png.begin(), png.end());
}

std::string ppm_of(const Canvas &c) {
    std::vector<std::uint8_t> px = c.rgb();
    return ppm_file(px.data(), c.width(), c.height());
}

// The same RGB pixels as ppm_of, written by delta_file with 3 channels.
std::string z6_of(const Canvas &c) {
    std::vector<std::uint8_t> px = c.rgb();
    return delta_file(px.data(), c.width(), c.height(), 3);
}

// A rectangle of a square texture of side n: pixels.
UvRect tex(double x, double y, double w, double h, double n) {
    return {x, y, w, h, n, n};
}

// Multiplies a rectangle of the canvas by fn(x, y).
void modulate(Canvas &c, int x0, int y0, int x1, int y1, const std::function<double(double, double)> &fn) {
    c.shade(x0, y0, x1, y1, [&](double x, double y, Rgba p) { return scaled(p, fn(x, y)); });
}

// ---- Start gate ----

constexpr int kGateTex = 128;
// Rows 64 to 96 of the gate texture hold the striped rail and rows 96 to 128 the plain steel; rows
// 0 to 64 are the board plate.
const UvRect kGateRail = tex(0, 64, 128, 32, kGateTex);
const UvRect kGateSteel = tex(0, 96, 128, 32, kGateTex);

Canvas gate_texture() {
    Canvas c(kGateTex, kGateTex, rgb255(150, 152, 156));
    // A plate for the number board (not on the bar gates model).
    c.clip(0, 0, 128, 64);
    c.fill(rgb255(214, 214, 210));
    c.rect(0, 22, 128, 42, rgb255(30, 90, 170));
    for (int i = 0; i < 8; ++i) {
        c.ellipse(8 + i * 16, 5, 1.5, 1.5, rgb255(90, 90, 94));
        c.ellipse(8 + i * 16, 59, 1.5, 1.5, rgb255(90, 90, 94));
    }
    modulate(c, 0, 0, 128, 64, [](double x, double y) { return 0.94 + 0.06 * value_noise(x * 0.3, y * 0.3, 201); });
    // The rail: warning stripes.
    c.clip(0, 64, 128, 96);
    c.fill(rgb255(240, 200, 20));
    // Stripes start two places left of x = 0 and run past 128. Their slant (8 px wide, leaning 16
    // px over the band's height) then covers both edges of the band.
    for (int i = -2; i < 10; ++i)
        c.poly({{i * 16.0, 96}, {i * 16.0 + 8, 96}, {i * 16.0 + 24, 64}, {i * 16.0 + 16, 64}}, rgb255(24, 24, 26));
    c.clip(0, 96, 128, 128);
    c.fill(rgb255(110, 112, 116));
    modulate(c, 0, 96, 128, 128, [](double x, double y) { return 0.9 + 0.1 * value_noise(x * 0.5, y * 0.5, 202); });
    c.unclip();
    return c;
}

// ---- Statues ----

constexpr int kStatueTex = 256;

// Rows 0 to 160 hold the bale's sides and rows 160 to 256 its cut ends.
const UvRect kStrawSide = tex(0, 0, 256, 160, kStatueTex);
const UvRect kStrawEnd = tex(0, 160, 256, 96, kStatueTex);

Canvas hay_texture() {
    Canvas c(kStatueTex, kStatueTex, rgb255(206, 176, 96));
    // Fibres along the bale (s along its length), two twine bands, a cut end.
    c.shade(0, 0, 256, 160, [](double x, double y, Rgba) {
        // The noise is slow in x and fast in y, so the streaks run along x, the bale's length. The
        // second, finer term adds single fibres.
        double k = 0.82 + 0.18 * value_noise(x * 0.05, y * 0.9, 211) + 0.1 * value_noise(x * 0.3, y * 3, 212);
        Rgba straw = mix(rgb255(214, 186, 104), rgb255(176, 146, 74), 0.5 + 0.5 * value_noise(x * 0.02, y * 0.2, 213));
        return scaled(straw, k);
    });
    // Two 4 px twine bands at x 70 and 186, across the full height of the side region.
    for (double x : {70.0, 186.0}) c.rect(x, 0, x + 4, 160, rgb255(120, 90, 50));
    c.shade(0, 160, 256, 256, [](double x, double y, Rgba) {
        double k = 0.75 + 0.25 * value_noise(x * 0.4, y * 0.4, 214);
        return scaled(rgb255(196, 164, 86), k);
    });
    return c;
}

// Greyscale heights with the same stretch as the fibres, turned into haybale_norm.png by
// normal_map.
Canvas hay_heights() {
    Canvas h(kStatueTex, kStatueTex, {0, 0, 0, 1});
    h.shade(0, 0, 256, 256, [](double x, double y, Rgba) {
        float v = float(0.5 + 0.5 * value_noise(x * 0.3, y * 2.5, 215));
        return Rgba{v, v, v, 1};
    });
    return h;
}

// The side region takes rows 0 to 192, its last 16 rows being the dark foot; the end caps take
// rows 192 to 256.
const UvRect kBlockSide = tex(0, 0, 256, 192, kStatueTex);
const UvRect kBlockEnd = tex(0, 192, 256, 64, kStatueTex);

Canvas block_texture(Rgba colour) {
    Canvas c(kStatueTex, kStatueTex, colour);
    // Moulded ridges along the block and a darker foot.
    modulate(c, 0, 0, 256, 256, [](double x, double y) {
        // Every 48 rows a 4 px ridge band is darkened to 80%. Example: y = 98 gives fmod 2, so
        // 0.8; y = 100 gives 4, so 1.0.
        double ridge = std::fmod(y, 48.0) < 4 ? 0.8 : 1.0;
        return ridge * (0.95 + 0.05 * value_noise(x * 0.1, y * 0.1, 221));
    });
    // The foot band, rows 176 to 192, sits at 60% of the colour.
    c.rect(0, 176, 256, 192, scaled(colour, 0.6));
    return c;
}

const UvRect kBannerCloth = tex(0, 0, 256, 128, kStatueTex);
const UvRect kBannerPost = tex(0, 128, 256, 32, kStatueTex);

// The cloth takes rows 0 to 128 and the post strip rows 128 to 160.
Canvas banner_texture() {
    Canvas c(kStatueTex, kStatueTex, rgb255(200, 200, 204));
    c.clip(0, 0, 256, 128);
    c.fill(rgb255(245, 245, 242));
    // A chequered band and bold diagonal shapes; no writing.
    for (int i = 0; i < 16; ++i)
        for (int j = 0; j < 2; ++j)
            if ((i + j) % 2) c.rect(i * 16, 96 + j * 16, i * 16 + 16, 112 + j * 16, rgb255(20, 20, 22));
    c.poly({{0, 0}, {120, 0}, {70, 90}, {0, 90}}, rgb255(220, 40, 30));
    c.poly({{140, 0}, {256, 0}, {256, 90}, {90, 90}}, rgb255(30, 80, 180));
    c.poly({{125, 0}, {135, 0}, {85, 90}, {75, 90}}, rgb255(250, 200, 20));
    c.clip(0, 128, 256, 160);
    c.fill(rgb255(160, 162, 166));
    c.unclip();
    return c;
}

// The tree texture is split into columns: bark 0 to 64, needles 64 to 160, leaves 160 to 256. The
// pine and the leafy tree share it.
const UvRect kBark = tex(0, 0, 64, 256, kStatueTex);
const UvRect kNeedles = tex(64, 0, 96, 256, kStatueTex);
const UvRect kLeaves = tex(160, 0, 96, 256, kStatueTex);

Canvas tree_texture() {
    Canvas c(kStatueTex, kStatueTex, rgb255(90, 70, 50));
    // Fast noise in x and slow in y gives vertical bark streaks.
    c.shade(0, 0, 64, 256, [](double x, double y, Rgba) {
        return scaled(rgb255(96, 74, 54), 0.7 + 0.3 * value_noise(x * 0.6, y * 0.08, 231));
    });
    c.shade(64, 0, 160, 256, [](double x, double y, Rgba) {
        double k = 0.6 + 0.4 * value_noise(x * 0.5, y * 0.5, 232);
        return scaled(rgb255(44, 92, 50), k);
    });
    c.shade(160, 0, 256, 256, [](double x, double y, Rgba) {
        double k = 0.6 + 0.4 * value_noise(x * 0.35, y * 0.35, 233);
        return scaled(rgb255(70, 126, 48), k);
    });
    return c;
}

// Wood takes the top half of the tower texture; the roof, planks and lamp share the rows below.
const UvRect kWood = tex(0, 0, 256, 128, kStatueTex);
const UvRect kRoof = tex(0, 128, 128, 64, kStatueTex);
const UvRect kPlank = tex(128, 128, 128, 64, kStatueTex);
const UvRect kLamp = tex(0, 192, 64, 64, kStatueTex);

Canvas tower_texture() {
    Canvas c(kStatueTex, kStatueTex, rgb255(140, 110, 76));
    c.shade(0, 0, 256, 128, [](double x, double y, Rgba) {
        return scaled(rgb255(150, 116, 80), 0.75 + 0.25 * value_noise(x * 0.6, y * 0.05, 241));
    });
    c.shade(0, 128, 128, 192, [](double x, double y, Rgba) {
        // The roof region has a 2 px darker seam every 12 columns, like metal sheets.
        return scaled(rgb255(120, 124, 130), std::fmod(x, 12.0) < 2 ? 0.75 : 1.0 - 0.05 * value_noise(x, y, 242));
    });
    c.shade(128, 128, 256, 192, [](double x, double y, Rgba) {
        // The plank region has a 1 px dark gap every 10 rows.
        return scaled(rgb255(160, 126, 88), std::fmod(y, 10.0) < 1 ? 0.6 : 0.85 + 0.15 * value_noise(x * 0.1, y, 243));
    });
    c.rect(0, 192, 64, 256, rgb255(255, 240, 200));
    return c;
}

// ---- Models ----

BuiltModel rigid(float shininess, float spec) {
    BuiltModel m;
    m.meshes.resize(1);
    m.meshes[0].header[0] = shininess;
    m.meshes[0].header[1] = 1;
    m.meshes[0].header[2] = m.meshes[0].header[3] = m.meshes[0].header[4] = spec;
    return m;
}

// A boxy loft along x: rounded-rectangle sections (half depth dz, height h) at the xs.
std::vector<V3> bale_ring(double x, double dz, double h, double shrink, int n) {
    std::vector<V3> r;
    for (int k = 0; k < n; ++k) {
        double a = 2 * kPi * k / n;
        double c = std::cos(a), s = std::sin(a), e = 2.0 / 6;
        r.push_back({x, h / 2 + (h / 2 - shrink) * (s < 0 ? -1 : 1) * std::pow(std::fabs(s), e),
                     (dz - shrink) * (c < 0 ? -1 : 1) * std::pow(std::fabs(c), e)});
    }
    return r;
}

BuiltModel haybale_model() {
    BuiltModel m = rigid(4, 0.05f);
    MeshBuilder b(m.meshes[0]);
    b.set_rect(kStrawSide);
    const double L = 2.0, D = 0.8, H = 1.6;
    std::vector<std::vector<V3>> rings = {bale_ring(-L, D, H, 0.08, 12), bale_ring(-L + 0.06, D, H, 0, 12),
                                          bale_ring(L - 0.06, D, H, 0, 12), bale_ring(L, D, H, 0.08, 12)};
    b.loft(rings, false);
    b.set_rect(kStrawEnd);
    for (double sx : {-1.0, 1.0}) {
        // Each cap reuses its end ring, with its normal pointing out along x.
        std::vector<V3> cap = rings[sx < 0 ? 0 : 3];
        b.polygon(cap, {sx, 0, 0});
    }
    return m;
}

BuiltModel tuffblock_model() {
    BuiltModel m = rigid(30, 0.4f);
    MeshBuilder b(m.meshes[0]);
    b.set_rect(kBlockSide);
    // Cross-section (z, y), extruded along x.
    std::vector<std::array<double, 2>> profile = {{-1.0, 0},  {1.0, 0},    {1.0, 0.25}, {0.46, 1.86},
                                                  {0.3, 2.1}, {-0.3, 2.1}, {-0.46, 1.86}, {-1.0, 0.25}};
    b.extrude({0, 0, 0}, {0, 0, 1}, {0, 1, 0}, profile, -3.0, 3.0, true);
    return m;
}

BuiltModel banner_model() {
    BuiltModel m = rigid(10, 0.2f);
    MeshBuilder b(m.meshes[0]);
    b.set_rect(kBannerPost);
    // Posts stand at x = ±4 and are 5 tall; the crossbar runs at 4.7 and the cloth spans y 1.8 to
    // 4.6.
    for (double x : {-4.0, 4.0}) b.tube({{x, 0, 0}, {x, 5.0, 0}}, 0.1, 6, true);
    b.tube({{-4.0, 4.7, 0}, {4.0, 4.7, 0}}, 0.06, 5, false);
    b.set_rect(kBannerCloth);
    b.quad({-3.9, 1.8, 0}, {3.9, 1.8, 0}, {3.9, 4.6, 0}, {-3.9, 4.6, 0}, true);
    // The cloth faces -z (the course side); its back shows the same picture mirrored.
    return m;
}

BuiltModel pine_model() {
    BuiltModel m = rigid(2, 0.05f);
    MeshBuilder b(m.meshes[0]);
    b.set_rect(kBark);
    // The trunk tapers from radius 0.45 to 0.25 up to y 6.
    b.tube({{0, -0.3, 0}, {0, 6.0, 0}}, std::vector<double>{0.45, 0.25}, 8, false);
    b.set_rect(kNeedles);
    for (int i = 0; i < 4; ++i) {
        // Four cone tiers, each 2.8 higher and 0.95 narrower than the last: tier 0 starts at y 3.0
        // with radius 4.6, tier 3 at 11.4 with radius 1.75. Each profile starts just inside the
        // axis, flares out at the base and closes to a tip 4.4 above it.
        double base = 3.0 + 2.8 * i, r = 4.6 - 0.95 * i;
        b.lathe({0, 0, 0}, {0, 1, 0}, {1, 0, 0}, {{r * 0.15, base + 0.3}, {r, base}, {r * 0.5, base + 2.2}, {0, base + 4.4}}, 10, true);
    }
    return m;
}

BuiltModel leafy_model() {
    BuiltModel m = rigid(2, 0.05f);
    MeshBuilder b(m.meshes[0]);
    b.set_rect(kBark);
    // The trunk bends above y 5, and a branch forks there toward -x.
    b.tube({{0, -0.3, 0}, {0, 5.0, 0}, {0.3, 8.5, 0.2}}, std::vector<double>{0.55, 0.4, 0.25}, 8, false);
    b.tube({{0, 5.0, 0}, {-1.8, 8.0, 0.6}}, 0.2, 6, false);
    b.set_rect(kLeaves);
    const double blobs[][4] = {{0, 10.5, 0, 4.0},  {-2.6, 9.0, 1.0, 3.0}, {2.4, 9.2, -0.8, 3.2},
                               {0.5, 8.6, 2.4, 2.8}, {-0.8, 8.4, -2.5, 2.7}};
    // Five leaf blobs, each squashed to 0.8 of its width in height.
    for (const auto &q : blobs) b.ellipsoid({q[0], q[1], q[2]}, {q[3], q[3] * 0.8, q[3]}, {}, 5, 9);
    return m;
}

BuiltModel tower_model() {
    BuiltModel m = rigid(6, 0.1f);
    // Mesh 1 carries only the lamp, with its own header; mesh 0 carries the structure.
    m.meshes.resize(2);
    // The lamp over the platform is lit by itself.
    m.meshes[1].header[0] = -2;
    m.meshes[1].header[1] = 1;
    m.meshes[1].header[2] = 1.0f;
    m.meshes[1].header[3] = 0.9f;
    m.meshes[1].header[4] = 0.6f;
    MeshBuilder b(m.meshes[0]);
    b.set_rect(kWood);
    const double half = 3.0, deck = 12.0;
    for (double x : {-half, half})
        for (double z : {-half, half}) b.box({x, (deck + 3.2) / 2, z}, {0.18, (deck + 3.2) / 2, 0.18});
    // Cross braces on each side.
    for (int side = 0; side < 4; ++side) {
        // r turns the same brace pattern onto each of the four faces.
        Mat3 r = rot_y(side * kPi / 2);
        for (double y0 : {1.0, 6.5}) {
            // Each diagonal climbs 5 over the face's 6 width, about 7.81 long. The box's long half
            // axis of 3.9 is laid along it through the frame.
            V3 a = r * V3{-half, y0, half}, e = r * V3{half, y0 + 5.0, half};
            V3 mid = (a + e) * 0.5, dir = unit(e - a);
            Mat3 frame{unit(cross(dir, r * V3{0, 0, 1})), dir, r * V3{0, 0, 1}};
            b.box(mid, {0.08, norm(e - a) / 2, 0.08}, frame);
        }
    }
    b.set_rect(kPlank);
    b.box({0, deck, 0}, {half + 0.5, 0.2, half + 0.5});
    for (int side = 0; side < 4; ++side) {
        Mat3 r = rot_y(side * kPi / 2);
        // On each side a top rail at deck + 1.1 and a solid panel at deck + 0.6 stand 0.4 outside
        // the legs.
        b.box(r * V3{0, deck + 1.1, half + 0.4}, {half + 0.5, 0.08, 0.06}, r);
        b.box(r * V3{0, deck + 0.6, half + 0.4}, {half + 0.5, 0.3, 0.03}, r);
    }
    b.set_rect(kRoof);
    // Four segments make a four-sided pyramid roof. It runs from radius half + 1.2 at the legs'
    // tops to an almost closed apex 2 higher.
    b.lathe({0, 0, 0}, {0, 1, 0}, {1, 0, 1}, {{half + 1.2, deck + 3.2}, {0.01, deck + 5.2}}, 4, true);
    // A second builder feeds mesh 1, so the lamp box gets that mesh's self-lit header.
    MeshBuilder lamp(m.meshes[1]);
    lamp.set_rect(kLamp);
    lamp.box({0, deck + 2.9, -half + 0.3}, {0.35, 0.2, 0.2});
    return m;
}

BuiltModel gate_model() {
    BuiltModel m = rigid(24, 0.4f);
    MeshBuilder b(m.meshes[0]);
    // Dropped: two arms lying forward from the hinge along x at the origin, joined at
    // their far end by the bar the riders wait behind when the gate is raised (the one
    // solid part of its shape). The arms run outside the wheels' track.
    b.set_rect(kGateSteel);
    b.tube({{-1.72, 0.12, 0}, {1.72, 0.12, 0}}, 0.12, 8, true); // hinge
    // The arms reach from near the hinge out to z = -1.82, just past the bar at -1.8.
    for (double x : {-1.58, 1.58}) b.box({x, 0.12, -0.92}, {0.08, 0.12, 0.9});
    b.set_rect(kGateRail);
    b.tube({{-1.66, 0.18, -1.8}, {1.66, 0.18, -1.8}}, 0.18, 10, true); // the bar
    return m;
}

// ---- Shapes ----

std::string haybale_shape() {
    std::vector<ShapeSphereSpec> s;
    // Three spheres of radius 0.8 centred at height 0.8 along the bale's length.
    for (double x : {-1.25, 0.0, 1.25}) s.push_back({x, 0.8, 0, 0.8, 0.8});
    // Straw gives: softer than the bikes' parts.
    return shape_file_text(s, 1500, 220);
}

std::string tuffblock_shape() {
    std::vector<ShapeSphereSpec> s;
    // Ten spheres: a wider lower row and a narrower upper row at five points along the block.
    for (double x : {-2.4, -1.2, 0.0, 1.2, 2.4}) {
        s.push_back({x, 0.6, 0, 0.62, 0.5});
        s.push_back({x, 1.5, 0, 0.45, 0.5});
    }
    return shape_file_text(s);
}

std::string posts_shape(const std::vector<std::array<double, 2>> &posts, double r, double top) {
    std::vector<ShapeSphereSpec> s;
    for (const auto &p : posts)
        for (double y = r; y <= top; y += 1.2 * r) s.push_back({p[0], y, p[1], r, 0.6});
    return shape_file_text(s);
}

// ---- Billboards and flaggers: people and trees seen from the track ----

struct Person {
    Rgba shirt, pants, skin, hat;
    // An angle of 0 hangs straight down and pi points straight up.
    double arm_l = 0.3, arm_r = 0.3; // angles from hanging down (rad), + outward and up
    double stride = 0;                  // legs apart while walking
};

// Draws a standing person of height h with the feet at (cx, base).
void draw_person(Canvas &c, const Person &p, double cx, double base, double h) {
    // All sizes are in head units, 7.5 to the height. Canvas y grows downward, so the shoulders (6
    // units above the feet) have the smaller y. Later shapes paint over earlier ones: legs and
    // shoes, torso, belt, arms and hands, neck, head, then hat.
    double u = h / 7.5; // head units
    double hip = base - 3.4 * u, shoulder = base - 6.0 * u;
    for (int side = -1; side <= 1; side += 2) {
        double foot = cx + side * (0.35 * u + p.stride * u);
        c.line(cx + side * 0.35 * u, hip, foot, base - 0.15 * u, 0.75 * u, p.pants);
        c.ellipse(foot + side * 0.1 * u, base - 0.12 * u, 0.45 * u, 0.16 * u, rgb255(40, 34, 30));
    }
    c.poly({{cx - 0.95 * u, shoulder}, {cx + 0.95 * u, shoulder}, {cx + 0.75 * u, hip + 0.2 * u}, {cx - 0.75 * u, hip + 0.2 * u}}, p.shirt);
    c.rect(cx - 0.78 * u, hip - 0.1 * u, cx + 0.78 * u, hip + 0.5 * u, p.pants);
    for (int side = -1; side <= 1; side += 2) {
        double a = side < 0 ? p.arm_l : p.arm_r;
        double sx = cx + side * 0.85 * u, sy = shoulder + 0.25 * u;
        // The hand sits 2.6 units from the shoulder point, sideways by sin(a) and downward by
        // cos(a). Example: a = 2.7 has cos ≈ -0.90, putting the hand about 2.35 units above the
        // shoulder point.
        double ex = sx + side * std::sin(a) * 2.6 * u, ey = sy + std::cos(a) * 2.6 * u;
        c.line(sx, sy, ex, ey, 0.55 * u, p.shirt);
        c.ellipse(ex, ey, 0.28 * u, 0.28 * u, p.skin);
    }
    c.rect(cx - 0.25 * u, shoulder - 0.35 * u, cx + 0.25 * u, shoulder + 0.05 * u, p.skin);
    c.ellipse(cx, shoulder - 0.9 * u, 0.55 * u, 0.65 * u, p.skin);
    c.poly({{cx - 0.62 * u, shoulder - 1.1 * u}, {cx + 0.62 * u, shoulder - 1.1 * u}, {cx + 0.5 * u, shoulder - 1.6 * u}, {cx - 0.5 * u, shoulder - 1.6 * u}}, p.hat);
}

// The hand position of an arm drawn by draw_person.
Pt hand_of(const Person &p, int side, double cx, double base, double h) {
    // Repeats the arm geometry of draw_person, so both must change together for props to stay in
    // the hand.
    double u = h / 7.5, shoulder = base - 6.0 * u;
    double a = side < 0 ? p.arm_l : p.arm_r;
    double sx = cx + side * 0.85 * u, sy = shoulder + 0.25 * u;
    return {sx + side * std::sin(a) * 2.6 * u, sy + std::cos(a) * 2.6 * u};
}

// A flag on a short stick held at `hand`, the cloth blowing to one side; `wave` bends it.
void draw_flag(Canvas &c, Pt hand, double len, double side, Rgba colour, double wave, bool chequer) {
    // The stick runs len upward from the hand, leaning 0.15 len toward side.
    double tx = hand[0] + side * 0.15 * len, ty = hand[1] - len;
    c.line(hand[0], hand[1], tx, ty, 1.5, rgb255(60, 50, 40));
    double w = 0.8 * len, h = 0.55 * len;
    std::vector<Pt> cloth;
    int n = 8;
    for (int i = 0; i <= n; ++i) {
        double f = double(i) / n;
        // The polygon goes out along the top edge and back along the bottom edge, nine points
        // each. The ripple grows with f, so the edge at the stick stays straight.
        cloth.push_back({tx + side * w * f, ty + h * 0.05 + std::sin(f * 3.1 + wave) * 0.12 * h * f});
    }
    for (int i = n; i >= 0; --i) {
        double f = double(i) / n;
        cloth.push_back({tx + side * w * f, ty + h + std::sin(f * 3.1 + wave) * 0.12 * h * f});
    }
    c.poly(cloth, colour);
    if (chequer)
        for (int i = 0; i < 4; ++i)
            for (int j = 0; j < 3; ++j)
                if ((i + j) % 2) {
                    // The chequer has 4 by 3 cells, black where i + j is odd. It uses the same
                    // ripple as the cloth so the squares bend with it.
                    double f0 = i / 4.0, f1 = (i + 1) / 4.0;
                    double y0 = ty + h * j / 3.0, y1 = ty + h * (j + 1) / 3.0;
                    auto yy = [&](double f, double y) { return y + std::sin(f * 3.1 + wave) * 0.12 * h * f; };
                    c.poly({{tx + side * w * f0, yy(f0, y0)}, {tx + side * w * f1, yy(f1, y0)},
                            {tx + side * w * f1, yy(f1, y1)}, {tx + side * w * f0, yy(f0, y1)}},
                           rgb255(20, 20, 20));
                }
}

// Every flagger frame shares this size, which anim_file is also given.
constexpr int kFlaggerW = 64, kFlaggerH = 128;

Person marshal() {
    Person p;
    p.shirt = rgb255(240, 120, 20); // a high-visibility vest
    p.pants = rgb255(40, 44, 60);
    p.skin = rgb255(214, 170, 130);
    p.hat = rgb255(30, 30, 34);
    return p;
}

Canvas flagger_canvas() {
    // A fully transparent canvas, so only the drawn figure shows.
    return Canvas(kFlaggerW, kFlaggerH, {0, 0, 0, 0});
}

// The start flagger holds a board with a digit: up, turning, down; then walks aside.
Canvas start_flagger(int stage, int step) {
    Canvas c = flagger_canvas();
    Person p = marshal();
    double cx = 24, base = 126, h = 84;
    // Stage 0 holds the board above the hand with the arm near upright. Stage 1 turns it: the arm
    // is lower and the board is 6 px wide with no digit. Stage 2 hangs the board from the lowered
    // hand.
    if (stage <= 2) {
        p.arm_r = stage == 0 ? 2.7 : stage == 1 ? 1.9 : 0.4;
        p.arm_l = 0.3;
        draw_person(c, p, cx, base, h);
        Pt hand = hand_of(p, 1, cx, base, h);
        double bw = stage == 1 ? 6 : 26, bh = 20;
        // A raised board ends 2 px above the hand. When lowered it starts 4 px above the hand and
        // hangs below it.
        double by = stage == 2 ? hand[1] - 4 : hand[1] - bh - 2;
        c.rect(hand[0] - bw / 2, by, hand[0] + bw / 2, by + bh, rgb255(245, 245, 240));
        if (stage != 1) draw_digit(c, 5, hand[0] - 5, by + 3, 10, 14, rgb255(20, 20, 20));
    } else {
        // Walking aside (two steps of a stride) or standing with the board down.
        p.stride = stage == 3 ? (step % 2 ? 0.5 : -0.1) : 0;
        p.arm_l = stage == 3 ? (step % 2 ? 0.5 : -0.2) : 0.2;
        p.arm_r = stage == 3 ? (step % 2 ? 0.3 : -0.4) : 0.25;
        draw_person(c, p, cx, base, h);
        Pt hand = hand_of(p, 1, cx, base, h);
        c.rect(hand[0] - 2, hand[1] - 6, hand[0] + 2, hand[1] + 14, rgb255(245, 245, 240));
    }
    return c;
}

// The lap flagger: idle with the flags furled, the halfway board, the white flag, the
// chequered flag.
Canvas lap_flagger(int stage) {
    Canvas c = flagger_canvas();
    Person p = marshal();
    p.shirt = rgb255(30, 30, 34);
    double cx = 22, base = 126, h = 84;
    // Stage 0 has both arms hanging, 1 raises the board, 2 waves the white flag, and 3 waves the
    // same flag chequered.
    if (stage == 0) {
        p.arm_l = p.arm_r = 0.1;
        draw_person(c, p, cx, base, h);
    } else if (stage == 1) {
        p.arm_r = 2.6;
        draw_person(c, p, cx, base, h);
        Pt hand = hand_of(p, 1, cx, base, h);
        c.rect(hand[0] - 11, hand[1] - 24, hand[0] + 11, hand[1] - 2, rgb255(245, 245, 240));
        // "1/2" drawn as a one, a slash and a two.
        c.rect(hand[0] - 8, hand[1] - 21, hand[0] - 5, hand[1] - 11, rgb255(20, 20, 20));
        c.line(hand[0] + 2, hand[1] - 22, hand[0] - 2, hand[1] - 4, 1.5, rgb255(20, 20, 20));
        draw_digit(c, 2, hand[0] + 3, hand[1] - 15, 6, 10, rgb255(20, 20, 20));
    } else {
        p.arm_r = 2.8;
        draw_person(c, p, cx, base, h);
        draw_flag(c, hand_of(p, 1, cx, base, h), 28, 1, rgb255(250, 250, 250), 0.4, stage == 3);
    }
    return c;
}

// The corner flagger: the yellow flag held down, or waved (frame k of 4).
Canvas corner_flagger(bool alert, int frame) {
    Canvas c = flagger_canvas();
    Person p = marshal();
    double cx = 22, base = 126, h = 84;
    // Idle: a short stick points down from the hand with the yellow cloth furled along it.
    if (!alert) {
        p.arm_r = 0.5;
        draw_person(c, p, cx, base, h);
        Pt hand = hand_of(p, 1, cx, base, h);
        c.line(hand[0], hand[1], hand[0] + 6, hand[1] + 16, 1.5, rgb255(60, 50, 40));
        c.poly({{hand[0] + 2, hand[1] + 2}, {hand[0] + 9, hand[1] + 4}, {hand[0] + 8, hand[1] + 22}, {hand[0] + 4, hand[1] + 20}}, rgb255(250, 220, 10));
    } else {
        const double arm[4] = {2.3, 2.7, 3.0, 2.6};
        p.arm_r = arm[frame % 4];
        draw_person(c, p, cx, base, h);
        // Frames change the arm angle by frame % 4, the flag's side factor by parity and the
        // ripple phase by 1.6 a frame, so successive frames read as a flutter.
        draw_flag(c, hand_of(p, 1, cx, base, h), 26, frame % 2 ? 1 : 0.85, rgb255(250, 220, 10), frame * 1.6, false);
    }
    return c;
}

Canvas spectator(int variant) {
    Canvas c(64, 128, {0, 0, 0, 0});
    const Rgba shirts[3] = {rgb255(200, 40, 40), rgb255(40, 90, 180), rgb255(230, 230, 226)};
    const Rgba pants[3] = {rgb255(40, 50, 80), rgb255(60, 60, 62), rgb255(120, 100, 70)};
    const Rgba skins[3] = {rgb255(226, 184, 150), rgb255(150, 104, 70), rgb255(200, 150, 110)};
    Person p;
    p.shirt = shirts[variant % 3];
    p.pants = pants[variant % 3];
    p.skin = skins[variant % 3];
    // Only variant 1 gets a yellow cap; the others get a skin-coloured hat that merges with the
    // head.
    p.hat = variant == 1 ? rgb255(240, 200, 20) : p.skin;
    p.arm_l = variant == 2 ? 2.6 : 0.25; // one of them cheers
    p.arm_r = variant == 2 ? 2.9 : 0.3;
    // The cheering variant is drawn smaller so its raised hands stay on the canvas. At 118 its
    // right hand would land near y -4; at 104 it lands near y 11.
    draw_person(c, p, 32, 126, variant == 2 ? 104 : 118);
    return c;
}

Canvas crowd() {
    Canvas c(256, 128, {0, 0, 0, 0});
    for (int i = 0; i < 14; ++i) {
        Person p;
        // Each person's noise_unit values use seed 251 and a separate second argument for shirt,
        // pants, skin and height, so each colour varies independently.
        double k = noise_unit(i, 1, 251);
        p.shirt = mix(rgb255(200, 40, 40), rgb255(40, 90, 200), k);
        if (i % 3 == 0) p.shirt = rgb255(235, 235, 230);
        // Applied after the white override, so a person matching both rules (i = 6) wears yellow.
        if (i % 5 == 1) p.shirt = rgb255(240, 190, 20);
        p.pants = mix(rgb255(30, 40, 70), rgb255(90, 80, 60), noise_unit(i, 2, 251));
        p.skin = mix(rgb255(230, 190, 160), rgb255(120, 84, 60), noise_unit(i, 3, 251));
        p.hat = i % 4 == 0 ? rgb255(30, 30, 34) : p.skin;
        p.arm_l = i % 6 == 2 ? 2.7 : 0.2;
        p.arm_r = i % 6 == 2 ? 2.8 : 0.25;
        // Sixteen-odd columns of 17.5 px; odd people stand 4 px right and 10 px higher, forming a
        // staggered second row.
        double row = i % 2, x = 12 + i * 17.5 + row * 4;
        draw_person(c, p, x, 126 - row * 10, 88 + 20 * noise_unit(i, 4, 251));
    }
    return c;
}

Canvas pine_billboard() {
    Canvas c(128, 256, {0, 0, 0, 0});
    c.rect(58, 200, 70, 256, rgb255(90, 66, 46));
    for (int i = 0; i < 6; ++i) {
        // Six tiers, each 34 px lower and 22 px wider than the last. The bottom edges wobble by a
        // sine, and every tier closes at an apex on the centre line x = 64.
        double top = 10 + i * 34, w = 18 + i * 11;
        std::vector<Pt> tri;
        for (int k = 0; k <= 10; ++k) {
            double f = k / 10.0;
            tri.push_back({64 - w + 2 * w * f, top + 60 + 6 * std::sin(f * 31 + i)});
        }
        tri.push_back({64, top});
        c.poly(tri, mix(rgb255(36, 80, 44), rgb255(52, 104, 58), i / 6.0));
    }
    c.shade(0, 0, 128, 256, [](double x, double y, Rgba p) {
        // Transparent pixels are passed through so the outline stays unchanged.
        if (p.a <= 0) return p;
        return scaled(p, 0.75 + 0.35 * value_noise(x * 0.3, y * 0.3, 261));
    });
    return c;
}

Canvas leafy_billboard() {
    Canvas c(256, 256, {0, 0, 0, 0});
    c.poly({{120, 256}, {136, 256}, {134, 150}, {122, 150}}, rgb255(96, 72, 50));
    for (int i = 0; i < 26; ++i) {
        // The square root of the random radius spreads the 26 blobs evenly over a disc, squashed
        // to 0.75 in height around (128, 100).
        double a = noise_unit(i, 1, 271) * 2 * kPi, r = 70 * std::sqrt(noise_unit(i, 2, 271));
        double cx = 128 + r * std::cos(a), cy = 100 + 0.75 * r * std::sin(a);
        double rr = 28 + 16 * noise_unit(i, 3, 271);
        c.ellipse(cx, cy, rr, rr * 0.85, mix(rgb255(58, 110, 44), rgb255(88, 140, 54), noise_unit(i, 4, 271)));
    }
    c.shade(0, 0, 256, 256, [](double x, double y, Rgba p) {
        if (p.a <= 0) return p;
        // Gaps between the leaves: thin alpha.
        if (value_noise(x * 0.09, y * 0.09, 272) > 0.62) p.a = 0;
        return scaled(p, 0.7 + 0.4 * value_noise(x * 0.2, y * 0.2, 273));
    });
    return c;
}

Canvas bush_billboard() {
    Canvas c(128, 64, {0, 0, 0, 0});
    for (int i = 0; i < 12; ++i) {
        double cx = 14 + i * 9 + 6 * noise_unit(i, 1, 281), cy = 40 - 12 * noise_unit(i, 2, 281);
        c.ellipse(cx, cy, 14, 20, mix(rgb255(60, 96, 40), rgb255(90, 120, 50), noise_unit(i, 3, 281)));
    }
    // Clears the bottom 8 rows.
    c.rect(0, 56, 128, 64, {0, 0, 0, 0});
    return c;
}

Canvas flag_billboard() {
    // White, so that a "#rrggbb#" billboard colour tints the cloth; the pole is grey.
    Canvas c(64, 128, {0, 0, 0, 0});
    c.rect(4, 4, 8, 128, rgb255(170, 170, 170));
    std::vector<Pt> cloth;
    for (int i = 0; i <= 10; ++i) cloth.push_back({8 + 5.0 * i, 6 + 3 * std::sin(i * 0.7)});
    for (int i = 10; i >= 0; --i) cloth.push_back({8 + 5.0 * i, 40 + 3 * std::sin(i * 0.7)});
    c.poly(cloth, rgb255(255, 255, 255));
    // Brightness ripples along x, between 0.7 and 1.0 of white, to suggest folds; transparent
    // pixels are left alone.
    c.shade(8, 4, 64, 46, [](double x, double, Rgba p) { return p.a > 0 ? scaled(p, 0.85 + 0.15 * std::sin(x * 0.7)) : p; });
    return c;
}

const std::vector<KitStatue> &statue_list() {
    // The two block colours share one model and shape. The two trees share trees.png. The two
    // numbers are the shape radius and the height.
    static const std::vector<KitStatue> list = {
        {"@haybale.zm", "@haybale.png", "@haybale.shp", 2.2, 1.6},
        {"@tuffblock.zm", "@tuffblock_red.ppm", "@tuffblock.shp", 3.2, 2.1},
        {"@tuffblock.zm", "@tuffblock_white.ppm", "@tuffblock.shp", 3.2, 2.1},
        // The radius of the banner's shape: its posts 4 ft either side, 5 ft tall.
        {"@banner.zm", "@banner.png", "@banner.shp", 6.65, 5.0},
        {"@tree_pine.zm", "@trees.png", "@tree_pine.shp", 4.6, 17.0},
        {"@tree_leafy.zm", "@trees.png", "@tree_leafy.shp", 6.5, 14.5},
        {"@tower.zm", "@tower.ppm", "@tower.shp", 4.5, 17.2},
    };
    return list;
}

} // namespace

// The same model scenery_model returns for "@startgate.zm".
BuiltModel startgate_model() {
    return gate_model();
}

const std::vector<KitStatue> &scenery_statues() {
    return statue_list();
}

const std::vector<KitBillboard> &scenery_billboards() {
    // The last field is set only for the flag billboard.
    static const std::vector<KitBillboard> list = {
        {"@bb_pine.png", 18, 0.5, false},       {"@bb_tree.png", 16, 1.0, false},
        {"@bb_bush.png", 3, 2.0, false},        {"@bb_spectator1.png", 5.8, 0.5, false},
        {"@bb_spectator2.png", 5.8, 0.5, false}, {"@bb_spectator3.png", 5.8, 0.5, false},
        {"@bb_crowd.png", 6.5, 2.0, false},     {"@bb_flag.png", 9, 0.5, true},
    };
    return list;
}

const KitFlaggers &scenery_flaggers() {
    // Built once on first use. Start stage 3 is named .seq because it is the animated walk; the
    // other start stages and all lap stages are still PNGs.
    static const KitFlaggers k = [] {
        KitFlaggers f;
        for (int i = 0; i < 5; ++i)
            f.start[i] = "@flagger_start" + std::to_string(i) + (i == 3 ? ".seq" : ".png");
        for (int i = 0; i < 4; ++i) f.lap[i] = "@flagger_lap" + std::to_string(i) + ".png";
        f.corner_idle = "@flagger_corner.png";
        f.corner_alert = "@flagger_corner_alert.seq";
        f.height = 6.2;
        // 0.5 matches the 64 by 128 flagger canvas.
        f.aspect = 0.5;
        return f;
    }();
    return k;
}

BuiltModel scenery_model(const std::string &name) {
    if (name == "@haybale.zm") return haybale_model();
    if (name == "@tuffblock.zm") return tuffblock_model();
    if (name == "@banner.zm") return banner_model();
    if (name == "@tree_pine.zm") return pine_model();
    if (name == "@tree_leafy.zm") return leafy_model();
    if (name == "@tower.zm") return tower_model();
    if (name == "@startgate.zm") return gate_model();
    // An unknown name gives an empty model.
    return {};
}

Canvas kit_image(const std::string &name) {
    if (name == "@startgate.ppm") return gate_texture();
    if (name == "@haybale.png") return hay_texture();
    if (name == "@tuffblock_red.ppm") return block_texture(rgb255(200, 36, 30));
    if (name == "@tuffblock_white.ppm") return block_texture(rgb255(236, 236, 232));
    if (name == "@banner.png") return banner_texture();
    if (name == "@trees.png") return tree_texture();
    if (name == "@tower.ppm") return tower_texture();
    if (name == "@bb_pine.png") return pine_billboard();
    if (name == "@bb_tree.png") return leafy_billboard();
    if (name == "@bb_bush.png") return bush_billboard();
    if (name == "@bb_crowd.png") return crowd();
    if (name == "@bb_flag.png") return flag_billboard();
    // The three spectator names are numbered from 1 while the variants are numbered from 0.
    for (int v = 0; v < 3; ++v)
        if (name == "@bb_spectator" + std::to_string(v + 1) + ".png") return spectator(v);
    const KitFlaggers &f = scenery_flaggers();
    for (int i = 0; i < 5; ++i)
        if (name == f.start[i]) return start_flagger(i, 0);
    for (int i = 0; i < 4; ++i)
        if (name == f.lap[i]) return lap_flagger(i);
    if (name == f.corner_idle) return corner_flagger(false, 0);
    if (name == f.corner_alert) return corner_flagger(true, 1);
    // An unknown name gives a 1 by 1 canvas.
    return Canvas(1, 1);
}

std::vector<GeneratedFile> scenery_files() {
    std::vector<GeneratedFile> out;
    // The start gate: model and texture (a plain binary PPM, as its name says).
    out.push_back({"startgate.zm", zm_text(gate_model())});
    out.push_back({"startgate.ppm", ppm_of(gate_texture())});
    // Statues.
    for (const char *m : {"haybale", "tuffblock", "banner", "tree_pine", "tree_leafy", "tower"})
        out.push_back({std::string(m) + ".zm", zm_text(scenery_model("@" + std::string(m) + ".zm"))});
    out.push_back({"haybale.shp", haybale_shape()});
    out.push_back({"tuffblock.shp", tuffblock_shape()});
    out.push_back({"banner.shp", posts_shape({{-4, 0}, {4, 0}}, 0.22, 5.0)});
    out.push_back({"tree_pine.shp", posts_shape({{0, 0}}, 0.45, 4.0)});
    out.push_back({"tree_leafy.shp", posts_shape({{0, 0}}, 0.55, 4.5)});
    out.push_back({"tower.shp", posts_shape({{-3, -3}, {3, -3}, {-3, 3}, {3, 3}}, 0.4, 3.0)});
    out.push_back({"haybale.png", png_of(hay_texture(), false)});
    // The normal map is derived from hay_heights, with 2.0 passed as its strength.
    out.push_back({"haybale_norm.png", png_of(normal_map(hay_heights(), 2.0), false)});
    out.push_back({"haybale_spec.png", png_of(Canvas(kStatueTex, kStatueTex, {0.05f, 0.05f, 0.05f, 4 / 128.0f}), true)});
    // The plastic blocks in the program's own predictive delta format.
    out.push_back({"tuffblock_red.ppm", z6_of(block_texture(rgb255(200, 36, 30)))});
    out.push_back({"tuffblock_white.ppm", z6_of(block_texture(rgb255(236, 236, 232)))});
    out.push_back({"banner.png", png_of(banner_texture(), false)});
    out.push_back({"trees.png", png_of(tree_texture(), false)});
    out.push_back({"tower.ppm", z6_of(tower_texture())});
    // Billboards; the foliage keeps its thin alpha in the small mip levels.
    out.push_back({"bb_pine.png", png_of(pine_billboard(), true)});
    out.push_back({"bb_pine.png.info", "[mip_max_alpha]\n"});
    out.push_back({"bb_tree.png", png_of(leafy_billboard(), true)});
    out.push_back({"bb_tree.png.info", "[mip_max_alpha]\n"});
    out.push_back({"bb_bush.png", png_of(bush_billboard(), true, {"[mip_max_alpha]"})});
    for (int v = 0; v < 3; ++v)
        out.push_back({"bb_spectator" + std::to_string(v + 1) + ".png", png_of(spectator(v), true)});
    out.push_back({"bb_crowd.png", png_of(crowd(), true)});
    out.push_back({"bb_flag.png", png_of(flag_billboard(), true, {"[mip_max_alpha]"})});
    // Flaggers.
    for (int s = 0; s < 5; ++s) {
        if (s == 3) {
            // Walking aside: two steps, looping.
            Canvas a = start_flagger(3, 0), b = start_flagger(3, 1);
            // pa and pb must outlive the anim_file call, since only their data pointers are
            // passed.
            std::vector<std::uint8_t> pa = a.rgba(), pb = b.rgba();
            out.push_back({"flagger_start3.seq", anim_file({0, 1}, 24, true, {pa.data(), pb.data()}, kFlaggerW, kFlaggerH)});
        } else {
            out.push_back({"flagger_start" + std::to_string(s) + ".png", png_of(start_flagger(s, 0), true)});
        }
    }
    for (int s = 0; s < 4; ++s)
        out.push_back({"flagger_lap" + std::to_string(s) + ".png", png_of(lap_flagger(s), true)});
    out.push_back({"flagger_corner.png", png_of(corner_flagger(false, 0), true)});
    {
        std::vector<std::vector<std::uint8_t>> frames;
        // The frame vectors are kept alive until anim_file returns; ptrs only points into them.
        for (int k = 0; k < 4; ++k) frames.push_back(corner_flagger(true, k).rgba());
        std::vector<const std::uint8_t *> ptrs;
        for (const auto &f : frames) ptrs.push_back(f.data());
        // Waved back and forth: 0 1 2 3 2 1, 8 ticks (1/16 s) a frame.
        out.push_back({"flagger_corner_alert.seq",
                       anim_file({0, 1, 2, 3, 2, 1}, 8, true, ptrs, kFlaggerW, kFlaggerH)});
    }
    return out;
}
