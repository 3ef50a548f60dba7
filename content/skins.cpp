/*
 * Paints procedural texture atlases for the bike, its wheels, and the rider's body and helmet,
 * then packs them as PNG files. Each painter scope clips a canvas to one atlas rectangle through
 * InRegion and addresses it in fractions (s, t). Inside that rectangle it fills, draws bands and
 * polygons, and multiplies brightness by noise or periodic patterns. Colour sets chosen per family
 * and variant drive the colour maps. Normal maps are built by passing height canvases to
 * normal_map, and specular maps store strength in colour and exponent / 128 in alpha. skin_files
 * gathers the results into named files and points per-family names at shared images through link
 * files.
 */
#include "skins.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>

#include "atlas.h"
#include "image_writers.h"
#include "noise.h"
#include "png_writer.h"
#include "sim/catalogue.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

// A rectangle of a canvas addressed by fractions: (s, t) -> pixels.
struct Region {
    // Pixel origin and size of the rectangle, copied unchanged from the UvRect.
    double x, y, w, h;
    explicit Region(const UvRect &r) : x(r.x), y(r.y), w(r.w), h(r.h) {}
    // Maps a fraction to a pixel coordinate. For example, x = 64, w = 128 and s = 0.5 give 128.
    // Fractions outside 0..1 land beyond the rectangle; the plastic graphics use -0.05 and 1.05 so
    // that shapes run past the edges.
    double px(double s) const { return x + s * w; }
    double py(double t) const { return y + t * h; }
    Pt at(double s, double t) const { return {px(s), py(t)}; }
    // Integer bounds truncated toward zero, used for clipping and for every shade pass over the
    // region.
    int x0() const { return int(x); }
    int y0() const { return int(y); }
    int x1() const { return int(x + w); }
    int y1() const { return int(y + h); }
};

// Paints inside a region only.
struct InRegion {
    Canvas &c;
    Region r;
    // Clipping lasts for this object's lifetime and the destructor removes it, so each `{ InRegion
    // g(...); ... }` block paints only its own rectangle and leaves the canvas unclipped when the
    // block ends.
    InRegion(Canvas &canvas, const UvRect &rect) : c(canvas), r(rect) {
        c.clip(r.x0(), r.y0(), r.x1(), r.y1());
    }
    ~InRegion() { c.unclip(); }
    // No rectangle is passed here; the clip set in the constructor is what keeps the fill inside
    // the region.
    void fill(Rgba col) { c.fill(col); }
    // Each (s, t) pair is converted to pixels through Region::at before the polygon is drawn.
    void poly(std::initializer_list<std::array<double, 2>> st, Rgba col) {
        std::vector<Pt> p;
        for (const auto &q : st) p.push_back(r.at(q[0], q[1]));
        c.poly(p, col);
    }
    // band_t spans the full width between two t fractions; band_s spans the full height between
    // two s fractions.
    void band_t(double t0, double t1, Rgba col) { c.rect(r.px(0), r.py(t0), r.px(1), r.py(t1), col); }
    void band_s(double s0, double s1, Rgba col) { c.rect(r.px(s0), r.py(0), r.px(s1), r.py(1), col); }
    // Multiplies the region by a factor from fn(s, t).
    void modulate(const std::function<double(double, double)> &fn) {
        c.shade(r.x0(), r.y0(), r.x1(), r.y1(), [&](double x, double y, Rgba p) {
            // Pixel coordinates are turned back into fractions of the region before calling fn. A
            // factor above 1 brightens, one below 1 darkens, and alpha passes through unchanged.
            double k = fn((x - r.x) / r.w, (y - r.y) / r.h);
            return Rgba{float(p.r * k), float(p.g * k), float(p.b * k), p.a};
        });
    }
};

// Thin wrapper over value_noise, so that each call site differs only in frequency and seed.
double grain(double x, double y, std::uint32_t seed) {
    return value_noise(x, y, seed);
}

// ---- Bike ----

struct BikeColours {
    // The colour set for one bike skin. It is filled by bike_colours and read by paint_bike and,
    // through plastic, by bike_plate_colours.
    Rgba plastic, accent, accent2, frame, fork, clamp, stanchion, spring, seat, swingarm;
    Rgba cases;
    // Chooses one of the four plastic graphics layouts in plastic_graphics: 0, 1 and 2, with any
    // other value going to the curved sweep.
    int design = 0;
};

// The brand index is clamped to 0..4, so out-of-range brands get the first or last colour. For
// example, brand 7 reads entry 4.
Rgba brand_colour(int brand) {
    const Rgba c[5] = {rgb255(206, 24, 32), rgb255(102, 188, 38), rgb255(242, 202, 16),
                       rgb255(26, 72, 192), rgb255(246, 112, 18)};
    return c[std::clamp(brand, 0, 4)];
}

// Variant 0 keeps the brand plastic with per-brand graphics colours. Variant 1 switches to white
// plastic and variant 2 to near-black plastic, both with brand-coloured graphics. Any other
// variant keeps the variant-0 colours but still rotates the design further down.
BikeColours bike_colours(const BikeFamily &f, int variant) {
    const Rgba white = rgb255(238, 238, 236), black = rgb255(28, 28, 30);
    const Rgba blue = rgb255(24, 52, 150), alu = rgb255(178, 180, 184);
    Rgba brand = brand_colour(f.brand);
    BikeColours c;
    // Default: the family's colour with contrasting graphics; the alternatives are white
    // and black plastics with the family's colour as the graphics.
    Rgba second[5] = {white, black, blue, white, black};
    Rgba third[5] = {black, white, black, rgb255(40, 150, 230), white};
    c.plastic = brand;
    c.accent = second[f.brand];
    c.accent2 = third[f.brand];
    if (variant == 1) {
        c.plastic = white;
        c.accent = brand;
        c.accent2 = black;
    } else if (variant == 2) {
        c.plastic = rgb255(34, 34, 38);
        c.accent = brand;
        c.accent2 = white;
    }
    // Small per-family differences in the shade of the graphics.
    double v = noise_unit(int(f.seed & 1023), 7, 11) - 0.5;
    c.accent = mix(c.accent, brand, 0.06 + 0.06 * v);
    const Rgba frame_cols[5] = {rgb255(188, 22, 28), rgb255(40, 120, 30), rgb255(70, 72, 80),
                                rgb255(30, 70, 170), rgb255(236, 100, 14)};
    // Modern four-strokes get an aluminium frame. Every other bike gets the per-brand frame
    // colour, except two-strokes of brand 1, which get black.
    bool spar = f.modern && !f.two_stroke;
    c.frame = spar ? alu : (f.brand == 1 && f.two_stroke ? black : frame_cols[f.brand]);
    const Rgba fork_cols[5] = {rgb255(192, 150, 60), rgb255(40, 40, 44), rgb255(60, 80, 170),
                               rgb255(196, 160, 70), rgb255(200, 110, 30)};
    c.fork = fork_cols[f.brand];
    c.clamp = f.modern ? rgb255(30, 30, 34) : alu;
    c.stanchion = f.modern ? rgb255(196, 164, 96) : rgb255(212, 214, 218);
    // Brand 3 gets blue springs, brand 1 green, and all others red. Brand 2 is then overridden to
    // yellow on the next line.
    c.spring = f.brand == 3 ? rgb255(60, 90, 200) : f.brand == 1 ? rgb255(110, 200, 50)
                                                                 : rgb255(220, 40, 30);
    if (f.brand == 2) c.spring = rgb255(240, 200, 20);
    c.seat = rgb255(32, 32, 34);
    c.swingarm = f.two_stroke && !f.modern ? rgb255(150, 152, 156) : alu;
    c.cases = f.two_stroke ? rgb255(110, 112, 116) : rgb255(64, 66, 72);
    // Bits above the low eight of the seed pick the base design, and each variant rotates it. For
    // example, base design 3 with variant 2 gives (3 + 2) % 4 = 1.
    c.design = int((f.seed >> 8) % 4);
    if (variant) c.design = (c.design + variant) % 4;
    return c;
}

// The graphics of a painted plastic part: `front_right` says the part's front is on the
// region's right (side views from the right; mirrored on the left side by the model).
void plastic_graphics(InRegion &g, const BikeColours &c, int design, std::uint32_t seed) {
    // The plastic colour goes down first so that the graphics below are drawn over it; the gloss
    // pass at the end darkens and brightens everything together.
    g.fill(c.plastic);
    switch (design) {
    case 0: // a broad diagonal band rising to the rear, edged with the second accent
        g.poly({{1.05, 0.62}, {1.05, 0.98}, {-0.05, 0.46}, {-0.05, 0.12}}, c.accent);
        // A thin second-accent strip that runs along the smaller-t edge of the broad band, from
        // 0.56..0.62 at the front to 0.06..0.12 at the rear.
        g.poly({{1.05, 0.56}, {1.05, 0.62}, {-0.05, 0.12}, {-0.05, 0.06}}, c.accent2);
        break;
    case 1: // three stripes tapering to the rear
        for (int i = 0; i < 3; ++i) {
            // Stripe centres sit at t = 0.3, 0.5 and 0.7. Each stripe is 0.11 tall at s = 1.05 and
            // 0.03 tall at s = 0, and the middle one uses the second accent.
            double t = 0.3 + 0.2 * i;
            g.poly({{1.05, t - 0.07}, {1.05, t + 0.04}, {0.0, t + 0.02}, {0.0, t - 0.01}},
                   i == 1 ? c.accent2 : c.accent);
        }
        break;
    case 2: // shards from the front
        g.poly({{1.05, 0.1}, {1.05, 0.55}, {0.35, 0.75}}, c.accent);
        g.poly({{1.05, 0.6}, {1.05, 1.05}, {0.15, 1.05}, {0.45, 0.82}}, c.accent2);
        g.poly({{0.0, 0.0}, {0.3, 0.0}, {0.0, 0.35}}, c.accent);
        break;
    default: { // a curved sweep
        std::vector<std::array<double, 2>> top, bottom;
        for (int i = 0; i <= 12; ++i) {
            // Thirteen samples run from s = 1.05 to -0.05. For example, at i = 6, s = 0.5 and t =
            // 0.55 - 0.35·sin(0.4π) ≈ 0.217, and the lower edge lies 0.28 - 0.075 lower, at about
            // 0.422.
            double s = 1.05 - 1.1 * i / 12.0;
            double t = 0.55 - 0.35 * std::sin(i / 12.0 * kPi * 0.8);
            top.push_back({s, t});
            bottom.push_back({s, t + 0.28 - 0.15 * i / 12.0});
        }
        std::vector<Pt> p;
        // The polygon helper only takes an initializer list, so this vertex list is converted by
        // hand. The upper edge runs front to rear and the lower edge is appended in reverse, so
        // the outline is walked once around.
        for (const auto &q : top) p.push_back(g.r.at(q[0], q[1]));
        for (auto it = bottom.rbegin(); it != bottom.rend(); ++it) p.push_back(g.r.at((*it)[0], (*it)[1]));
        g.c.poly(p, c.accent);
        g.band_t(0.92, 1.0, c.accent2);
    }
    }
    // A faint gloss gradient and moulding grain.
    g.modulate([&](double s, double t) {
        // The gloss factor falls from 1.04 at t = 0 to 0.94 at t = 1, plus a small grain term.
        return 1.04 - 0.1 * t + 0.015 * grain(s * 40, t * 20, seed);
    });
}

// Each block paints one atlas region of the shared bike layout. Seed offsets +1 to +7 give each
// part its own grain pattern from the same family seed.
void paint_bike(Canvas &cv, const BikeFamily &f, const BikeColours &c) {
    std::uint32_t seed = f.seed;
    {
        InRegion g(cv, atlas::kShroud);
        plastic_graphics(g, c, c.design, seed);
    }
    {
        InRegion g(cv, atlas::kSidePanel);
        g.fill(c.plastic);
        g.band_t(0.0, 0.12, c.accent);
        g.poly({{0.0, 0.78}, {1.0, 0.66}, {1.0, 1.0}, {0.0, 1.0}}, c.accent2);
        g.modulate([&](double s, double t) { return 1.03 - 0.08 * t + 0.01 * grain(s * 30, t * 15, seed); });
    }
    {
        // Rear fender: the ring starts at the bottom; the top runs along s = 0.5.
        InRegion g(cv, atlas::kRearFender);
        g.fill(c.plastic);
        g.band_s(0.44, 0.56, c.accent);
        // A second-accent patch across the middle 40% of s, over the last fifth of t.
        g.poly({{0.3, 0.8}, {0.7, 0.8}, {0.7, 1.0}, {0.3, 1.0}}, c.accent2);
    }
    {
        // Front fender: the top surface is the second half of s, its centre at 0.75.
        InRegion g(cv, atlas::kFrontFender);
        g.fill(c.plastic);
        // The three nested bands leave two thin accent lines either side of a second-accent
        // stripe, all centred on s = 0.75: accent 0.70..0.80, plastic re-covering 0.715..0.785,
        // and second accent 0.735..0.765.
        g.band_s(0.7, 0.8, c.accent);
        g.band_s(0.715, 0.785, c.plastic);
        g.band_s(0.735, 0.765, c.accent2);
    }
    {
        InRegion g(cv, atlas::kTank);
        // Modern tanks show the plain plastic colour; other tanks are mixed 60% toward an
        // off-white.
        g.fill(mix(c.plastic, rgb255(230, 230, 228), f.modern ? 0.0 : 0.6));
    }
    {
        InRegion g(cv, atlas::kForkGuard);
        g.fill(c.plastic);
        g.band_s(0.0, 0.2, c.accent);
    }
    {
        InRegion g(cv, atlas::kFrame);
        g.fill(c.frame);
        // One sine period across s gives brightness from 0.85 to 1.05, a round-tube shading, with
        // fine grain added.
        g.modulate([&](double s, double t) { return 0.95 + 0.1 * std::sin(s * 2 * kPi) + 0.02 * grain(s * 60, t * 8, seed + 1); });
    }
    {
        InRegion g(cv, atlas::kSwingarm);
        g.fill(c.swingarm);
        g.modulate([&](double s, double t) { return 0.96 + 0.06 * grain(s * 200, t * 3, seed + 2); });
        // This band is drawn after the modulate pass, so it carries no grain.
        g.band_t(0.4, 0.55, mix(c.swingarm, c.accent, 0.8));
    }
    {
        // Seat: ribbed grippy top, smooth sides, a coloured panel on top at the front.
        InRegion g(cv, atlas::kSeat);
        g.fill(c.seat);
        g.poly({{0.32, 0.0}, {0.68, 0.0}, {0.68, 0.35}, {0.32, 0.35}}, mix(c.seat, c.plastic, 0.35));
        g.band_s(0.18, 0.22, mix(c.seat, c.plastic, 0.8));
        g.band_s(0.78, 0.82, mix(c.seat, c.plastic, 0.8));
        g.modulate([&](double s, double t) {
            bool top = s > 0.3 && s < 0.7;
            // Inside the top strip (0.3 < s < 0.7), fmod(t·24, 1) alternates the factor between
            // 1.0 and 0.85, giving 24 ribs along t. The sides keep a factor of 1.
            double rib = top ? 0.85 + 0.15 * (std::fmod(t * 24, 1.0) < 0.5) : 1.0;
            return rib * (0.95 + 0.05 * grain(s * 60, t * 30, seed + 3));
        });
    }
    {
        InRegion g(cv, atlas::kCases);
        g.fill(c.cases);
        g.modulate([&](double s, double t) { return 0.9 + 0.12 * grain(s * 12, t * 6, seed + 4) + 0.05 * grain(s * 90, t * 45, seed + 5); });
        // Eight bolt heads lie on a ring at 0.38 of the region in each direction. Their radius of
        // 2.2 is in pixels, so it does not scale with the region.
        for (int i = 0; i < 8; ++i) {
            double a = 2 * kPi * i / 8;
            Pt p = g.r.at(0.5 + 0.38 * std::cos(a), 0.5 + 0.38 * std::sin(a));
            g.c.ellipse(p[0], p[1], 2.2, 2.2, rgb255(190, 190, 194));
        }
    }
    {
        // Cylinder fins: bands across its length.
        InRegion g(cv, atlas::kCylinder);
        g.fill(f.two_stroke ? rgb255(150, 152, 156) : rgb255(40, 40, 44));
        // Nine light and dark fin pairs along t, alternating factors 1.15 and 0.7.
        g.modulate([&](double, double t) { return std::fmod(t * 9, 1.0) < 0.5 ? 1.15 : 0.7; });
    }
    {
        InRegion g(cv, atlas::kRadiator);
        g.fill(rgb255(70, 72, 76));
        g.modulate([&](double s, double t) {
            // Thirty-two fin columns take 40% of each period at factor 1.35. Elsewhere, 16 rows of
            // tube take 30% of each period at 1.1, and the rest is darkened to 0.6.
            bool fin = std::fmod(s * 32, 1.0) < 0.4, tube = std::fmod(t * 16, 1.0) < 0.3;
            return fin ? 1.35 : tube ? 1.1 : 0.6;
        });
    }
    {
        // Header pipe or expansion chamber: heat colours near the engine.
        InRegion g(cv, atlas::kPipe);
        // The existing pixel is ignored and the colour is built from t alone. Below t = 0.15 it
        // shades from blue to gold, then from gold to steel over the next 0.3, and it is pure
        // steel from t = 0.45. For example, at t = 0.3 it is halfway between gold and steel.
        // Two-strokes are then pulled 70% further toward steel.
        g.c.shade(g.r.x0(), g.r.y0(), g.r.x1(), g.r.y1(), [&](double x, double y, Rgba) {
            double t = (y - g.r.y) / g.r.h, s = (x - g.r.x) / g.r.w;
            Rgba steel = f.two_stroke ? rgb255(90, 92, 98) : rgb255(196, 196, 200);
            Rgba gold = rgb255(190, 150, 80), blue = rgb255(70, 80, 150);
            Rgba col = t < 0.15 ? mix(blue, gold, t / 0.15) : mix(gold, steel, std::min(1.0, (t - 0.15) / 0.3));
            if (f.two_stroke) col = mix(col, steel, 0.7);
            return scaled(col, 0.9 + 0.15 * std::sin(s * 2 * kPi));
        });
    }
    {
        InRegion g(cv, atlas::kSilencer);
        g.fill(rgb255(192, 194, 198));
        g.band_t(0.0, 0.14, rgb255(150, 150, 154));
        g.band_t(0.78, 1.0, rgb255(60, 60, 64));
        // A middle band tinted 25% toward the accent.
        g.band_t(0.3, 0.6, mix(rgb255(200, 200, 204), c.accent, 0.25));
        g.modulate([&](double s, double t) { return 0.95 + 0.05 * grain(s * 100, t * 4, seed + 6); });
    }
    { InRegion g(cv, atlas::kForkTube); g.fill(c.fork); g.modulate([&](double s, double) { return 0.9 + 0.15 * std::sin(s * 2 * kPi); }); }
    {
        InRegion g(cv, atlas::kStanchion);
        g.fill(c.stanchion);
        // Raising the clipped sine to the fourth power narrows the highlight to the half where the
        // sine is positive. The factor peaks at 1.15 at s = 0.25 and stays at 0.8 elsewhere.
        g.modulate([&](double s, double) { return 0.8 + 0.35 * std::pow(std::max(0.0, std::sin(s * 2 * kPi)), 4); });
    }
    { InRegion g(cv, atlas::kClamp); g.fill(c.clamp); }
    { InRegion g(cv, atlas::kBar); g.fill(f.modern ? rgb255(40, 40, 44) : rgb255(180, 182, 186)); }
    {
        InRegion g(cv, atlas::kGrip);
        g.fill(rgb255(24, 24, 26));
        g.modulate([&](double, double t) { return std::fmod(t * 10, 1.0) < 0.5 ? 1.4 : 0.8; });
    }
    {
        InRegion g(cv, atlas::kSpring);
        g.c.shade(g.r.x0(), g.r.y0(), g.r.x1(), g.r.y1(), [&](double x, double y, Rgba) {
            double s = (x - g.r.x) / g.r.w, t = (y - g.r.y) / g.r.h;
            // Adding s to t·9 slants the coils. The +10 keeps the fmod argument positive for
            // fractions inside the region. The first 0.45 of each coil is spring-coloured with a
            // sine highlight, and the rest is a near-black gap.
            double coil = std::fmod(t * 9 + s + 10, 1.0);
            return coil < 0.45 ? scaled(c.spring, 0.8 + 0.4 * std::sin(coil / 0.45 * kPi)) : rgb255(20, 20, 22);
        });
    }
    { InRegion g(cv, atlas::kBlack); g.fill(rgb255(30, 30, 32)); g.modulate([&](double s, double t) { return 1 + 0.1 * grain(s * 50, t * 12, seed + 7); }); }
    { InRegion g(cv, atlas::kSteel); g.fill(rgb255(150, 152, 156)); }
    {
        InRegion g(cv, atlas::kChain);
        g.fill(rgb255(50, 48, 46));
        // Forty link columns alternate 1.3 and 0.8, and the middle of t (0.3..0.7) is 1.1 against
        // 0.9 at the edges.
        g.modulate([&](double s, double t) { return (std::fmod(s * 40, 1.0) < 0.5 ? 1.3 : 0.8) * (t > 0.3 && t < 0.7 ? 1.1 : 0.9); });
    }
    { InRegion g(cv, atlas::kSkid); g.fill(f.modern ? rgb255(40, 40, 44) : rgb255(170, 172, 176)); }
    { InRegion g(cv, atlas::kNumberBacking); g.fill(rgb255(240, 240, 240)); }
}

// Heights for the bike's normal map (red channel, in pixels of relief).
void bike_heights(Canvas &h) {
    // Writes fn's value into all three colour channels with alpha 1, replacing the base height of
    // 0 inside the region.
    auto ribs = [&](const UvRect &rect, const std::function<double(double, double)> &fn) {
        InRegion g(h, rect);
        g.c.shade(g.r.x0(), g.r.y0(), g.r.x1(), g.r.y1(), [&](double x, double y, Rgba) {
            float v = float(fn((x - g.r.x) / g.r.w, (y - g.r.y) / g.r.h));
            return Rgba{v, v, v, 1};
        });
    };
    // The frequencies match paint_bike (24 seat ribs, 9 fins, 32 by 16 radiator, 10 grip rings,
    // the coil phase, 40 chain links), so the relief lines up with the painted stripes.
    ribs(atlas::kSeat, [](double s, double t) { return s > 0.3 && s < 0.7 ? 0.5 + 0.5 * std::sin(t * 24 * 2 * kPi) : 0.0; });
    ribs(atlas::kCylinder, [](double, double t) { return 0.5 + 0.5 * std::sin(t * 9 * 2 * kPi); });
    ribs(atlas::kRadiator, [](double s, double t) { return 0.5 * std::sin(s * 32 * 2 * kPi) + 0.3 * std::sin(t * 16 * 2 * kPi); });
    ribs(atlas::kGrip, [](double, double t) { return 0.5 + 0.5 * std::sin(t * 10 * 2 * kPi); });
    // The same coil phase as the painted spring. sin(coil·π) is 0 at each coil boundary and 1
    // midway.
    ribs(atlas::kSpring, [](double s, double t) { return std::sin(std::fmod(t * 9 + s + 10, 1.0) * kPi); });
    ribs(atlas::kChain, [](double s, double) { return 0.5 + 0.5 * std::sin(s * 40 * 2 * kPi); });
    // Uses a fixed seed rather than a family seed, since bike_normal_map takes no family and one
    // normal map serves every family.
    ribs(atlas::kCases, [](double s, double t) { return 0.3 * value_noise(s * 12, t * 6, 91); });
}

// Specular map: colour = specular strength, alpha = exponent / 128.
void bike_specular(Canvas &c) {
    // The whole canvas gets the plastic values first, and each put below overrides one region.
    c.fill({0.35f, 0.35f, 0.35f, 40 / 128.0f}); // painted plastics
    // For example, put(kStanchion, 0.95, 110) stores strength 0.95 and alpha 110 / 128 ≈ 0.86.
    auto put = [&](const UvRect &r, double k, double e) {
        InRegion g(c, r);
        g.fill({float(k), float(k), float(k), float(e / 128.0)});
    };
    put(atlas::kFrame, 0.5, 60);
    put(atlas::kSwingarm, 0.45, 50);
    put(atlas::kSeat, 0.06, 6);
    put(atlas::kCases, 0.25, 20);
    put(atlas::kCylinder, 0.2, 16);
    put(atlas::kRadiator, 0.15, 10);
    put(atlas::kPipe, 0.7, 70);
    put(atlas::kSilencer, 0.6, 50);
    put(atlas::kForkTube, 0.55, 70);
    put(atlas::kStanchion, 0.95, 110);
    put(atlas::kClamp, 0.5, 50);
    put(atlas::kBar, 0.5, 50);
    put(atlas::kGrip, 0.04, 4);
    put(atlas::kSpring, 0.4, 40);
    put(atlas::kBlack, 0.15, 12);
    put(atlas::kSteel, 0.6, 60);
    put(atlas::kChain, 0.3, 20);
    put(atlas::kSkid, 0.4, 30);
}

// ---- Wheels ----

struct WheelColours {
    Rgba rim, hub;
};

// Any variant other than 1 or 2 falls through to black rims.
WheelColours wheel_colours(int variant) {
    switch (variant) {
    case 1: return {rgb255(200, 150, 50), rgb255(190, 192, 196)};  // gold rims
    case 2: return {rgb255(40, 80, 190), rgb255(40, 80, 190)};     // blue anodised
    default: return {rgb255(30, 30, 32), rgb255(176, 178, 182)}; // black rims
    }
}

void paint_wheels(Canvas &cv, int variant) {
    WheelColours c = wheel_colours(variant);
    // Starts fully transparent, so every pixel outside the painted parts and the holes cut below
    // keeps alpha 0 in the RGBA wheel file.
    cv.fill({0, 0, 0, 0});
    const Rgba rubber = rgb255(34, 34, 36);
    {
        // Tyre: t across from bead to bead; the tread in the middle carries a knob pattern
        // for the distant variants without knobs.
        InRegion g(cv, atlas::kTyre);
        g.fill(rubber);
        g.c.shade(g.r.x0(), g.r.y0(), g.r.x1(), g.r.y1(), [&](double x, double y, Rgba p) {
            double s = (x - g.r.x) / g.r.w, t = (y - g.r.y) / g.r.h;
            double k = 0.92 + 0.08 * value_noise(s * 80, t * 20, 31);
            // Inside the tread band (0.3 < t < 0.7), centre knobs fill the first half of each of
            // 24 periods within 0.08 of the middle. Shoulder knobs lie 0.1..0.18 from the middle
            // and are lit for a quarter of every two periods, with the two sides offset by half a
            // period. For example, s·24 = 1.2 lights the t > 0.5 shoulder (2.2 mod 2 = 0.2) but
            // not the other one (1.7).
            if (t > 0.3 && t < 0.7) {
                double u = std::fmod(s * 24, 1.0);
                bool centre = std::fabs(t - 0.5) < 0.08 && u < 0.5;
                bool shoulder = std::fabs(t - 0.5) > 0.1 && std::fabs(t - 0.5) < 0.18 &&
                                std::fmod(s * 24 + 0.5 + (t > 0.5 ? 0.5 : 0), 2.0) < 0.5;
                k *= centre || shoulder ? 1.25 : 0.7;
            } else if (std::fmod(s * 48, 1.0) < 0.08) {
                k *= 1.2; // sidewall ribs
            }
            // Alpha is forced to 1, so the tyre is opaque even though the canvas started
            // transparent.
            return Rgba{float(p.r * k), float(p.g * k), float(p.b * k), 1};
        });
    }
    { InRegion g(cv, atlas::kRim); g.fill(c.rim); g.modulate([](double, double t) { return 0.85 + 0.3 * std::sin(t * kPi); }); }
    { InRegion g(cv, atlas::kHub); g.fill(c.hub); }
    { InRegion g(cv, atlas::kKnob); g.fill(rgb255(44, 44, 46)); g.modulate([](double s, double t) { return 0.9 + 0.1 * value_noise(s * 20, t * 10, 32); }); }
    {
        // Spokes: 32 tangential spokes from the flange (radius 0.2) to the rim.
        InRegion g(cv, atlas::kSpokes);
        Region r = g.r;
        // The centre and radius come from the region's width, so the wheel drawings fit a square
        // region.
        double cx = r.px(0.5), cy = r.py(0.5), R = r.w / 2;
        Rgba steel = rgb255(186, 188, 192);
        for (int i = 0; i < 32; ++i) {
            double a = 2 * kPi * i / 32;
            // Alternate spokes lean ±0.5 rad between their inner and outer ends. They start at
            // 0.19R, and the flange disc drawn afterwards at 0.2R covers their roots.
            double lean = (i % 2 ? 1 : -1) * 0.5;
            double x0 = cx + 0.19 * R * std::cos(a), y0 = cy + 0.19 * R * std::sin(a);
            double x1 = cx + 0.99 * R * std::cos(a + lean), y1 = cy + 0.99 * R * std::sin(a + lean);
            g.c.line(x0, y0, x1, y1, 1.4, steel);
        }
        g.c.ellipse(cx, cy, 0.2 * R, 0.2 * R, c.hub);
    }
    {
        // Brake disc: a ring with holes and a wavy edge on a carrier.
        InRegion g(cv, atlas::kDisc);
        Region r = g.r;
        double cx = r.px(0.5), cy = r.py(0.5), R = r.w / 2;
        std::vector<Pt> outer;
        for (int i = 0; i < 48; ++i) {
            // Forty-eight vertices alternate between 0.97R and 0.93R to make the wavy outer edge.
            double a = 2 * kPi * i / 48, rr = R * (0.97 - 0.04 * (i % 2));
            outer.push_back({cx + rr * std::cos(a), cy + rr * std::sin(a)});
        }
        g.c.poly(outer, rgb255(170, 170, 176));
        g.c.ellipse(cx, cy, 0.66 * R, 0.66 * R, {0, 0, 0, 0});
        // This pass zeroes alpha everywhere inside 0.66R and cuts holes in the ring band (0.72 < d
        // < 0.9). The holes fall in 30% of each of 24 angular sectors and in two radial rows where
        // fmod(d·10, 1) < 0.5, roughly d 0.72..0.75 and 0.80..0.85.
        g.c.shade(g.r.x0(), g.r.y0(), g.r.x1(), g.r.y1(), [&](double x, double y, Rgba p) {
            double d = std::hypot(x - cx, y - cy) / R;
            if (d < 0.66) p.a = 0;
            double a = std::atan2(y - cy, x - cx);
            if (d > 0.72 && d < 0.9 && std::fmod(a / (2 * kPi) * 24 + 10, 1.0) < 0.3 && std::fmod(d * 10, 1.0) < 0.5) p.a = 0;
            return p;
        });
        // Five carrier arms, 4 pixels wide, from 0.1R to 0.7R, with a hub disc of 0.22R. They are
        // drawn after the cut-outs, so the arms cross the transparent centre.
        for (int i = 0; i < 5; ++i) {
            double a = 2 * kPi * i / 5;
            g.c.line(cx + 0.1 * R * std::cos(a), cy + 0.1 * R * std::sin(a), cx + 0.7 * R * std::cos(a),
                     cy + 0.7 * R * std::sin(a), 4, c.hub);
        }
        g.c.ellipse(cx, cy, 0.22 * R, 0.22 * R, c.hub);
    }
    {
        // Rear sprocket: 48 teeth and lightening holes.
        InRegion g(cv, atlas::kSprocket);
        Region r = g.r;
        double cx = r.px(0.5), cy = r.py(0.5), R = r.w / 2;
        std::vector<Pt> teeth;
        // Ninety-six vertices alternating 0.9R and 0.99R make 48 teeth. Variant 0 is silver and
        // other variants take the rim colour.
        for (int i = 0; i < 96; ++i) {
            double a = 2 * kPi * i / 96, rr = R * (i % 2 ? 0.9 : 0.99);
            teeth.push_back({cx + rr * std::cos(a), cy + rr * std::sin(a)});
        }
        g.c.poly(teeth, variant == 0 ? rgb255(200, 200, 204) : c.rim);
        for (int i = 0; i < 6; ++i) {
            // Six lightening holes of radius 0.16R on a 0.55R circle, rotated 0.5 rad.
            double a = 2 * kPi * i / 6 + 0.5;
            g.c.ellipse(cx + 0.55 * R * std::cos(a), cy + 0.55 * R * std::sin(a), 0.16 * R, 0.16 * R, {0, 0, 0, 0});
        }
        g.c.shade(g.r.x0(), g.r.y0(), g.r.x1(), g.r.y1(), [&](double x, double y, Rgba p) {
            double d = std::hypot(x - cx, y - cy) / R;
            // Clears the centre bore inside 0.2R.
            if (d < 0.2) p.a = 0;
            return p;
        });
    }
}

// ---- Rider ----

struct GearColours {
    Rgba main, second, third, pants, boots, gloves, helmet, helmet2, helmet3, lens;
    int design = 0;
};

// Aggregate initialisation follows field order: main, second, third, pants, boots, gloves, helmet,
// helmet2, helmet3, lens, design. Variants 1 to 3 get designs 1 to 3, and any other variant gets
// the default set with design 0.
GearColours gear_colours(int variant) {
    GearColours c;
    switch (variant) {
    case 1:
        c = {rgb255(232, 60, 20), rgb255(30, 30, 34), rgb255(240, 240, 238), rgb255(40, 40, 46),
             rgb255(236, 236, 234), rgb255(232, 60, 20), rgb255(236, 236, 234), rgb255(232, 60, 20),
             rgb255(30, 30, 34), rgb255(230, 150, 40), 1};
        break;
    case 2:
        c = {rgb255(30, 130, 210), rgb255(250, 220, 40), rgb255(20, 30, 60), rgb255(20, 30, 60),
             rgb255(30, 30, 34), rgb255(250, 220, 40), rgb255(30, 130, 210), rgb255(250, 220, 40),
             rgb255(240, 240, 240), rgb255(120, 180, 230), 2};
        break;
    case 3:
        c = {rgb255(120, 200, 40), rgb255(240, 240, 238), rgb255(30, 30, 34), rgb255(240, 240, 238),
             rgb255(120, 200, 40), rgb255(30, 30, 34), rgb255(30, 30, 34), rgb255(120, 200, 40),
             rgb255(240, 240, 238), rgb255(210, 90, 200), 3};
        break;
    default:
        c = {rgb255(238, 238, 236), rgb255(30, 60, 150), rgb255(200, 30, 40), rgb255(30, 60, 150),
             rgb255(238, 238, 236), rgb255(30, 60, 150), rgb255(238, 238, 236), rgb255(30, 60, 150),
             rgb255(200, 30, 40), rgb255(190, 190, 200), 0};
    }
    return c;
}

void paint_body(Canvas &cv, int variant) {
    GearColours c = gear_colours(variant);
    {
        // Jersey: s = 0 the left side, 0.25 the back, 0.5 the right side, 0.75 the chest;
        // t from the collar down to the waist; the pants' waist band below 0.82.
        InRegion g(cv, atlas::kTorso);
        g.fill(c.main);
        // The design only changes the chest area, from s = 0.55 to 0.95. The side panels, back
        // yoke, collar and pants below are drawn over it in every design.
        switch (c.design) {
        case 0:
            g.poly({{0.58, 0.25}, {0.92, 0.12}, {0.92, 0.32}, {0.58, 0.45}}, c.second);
            g.poly({{0.58, 0.47}, {0.92, 0.34}, {0.92, 0.4}, {0.58, 0.53}}, c.third);
            break;
        case 1:
            g.poly({{0.6, 0.0}, {0.9, 0.0}, {0.75, 0.55}}, c.second);
            g.band_t(0.55, 0.62, c.third);
            break;
        case 2:
            g.band_t(0.28, 0.42, c.second);
            g.band_t(0.45, 0.5, c.third);
            break;
        default:
            g.poly({{0.55, 0.6}, {0.95, 0.1}, {0.95, 0.35}, {0.55, 0.82}}, c.second);
        }
        g.band_s(0.46, 0.54, c.second); // side panels
        g.band_s(0.0, 0.04, c.second);
        g.band_s(0.96, 1.0, c.second);
        g.poly({{0.08, 0.05}, {0.42, 0.05}, {0.42, 0.3}, {0.08, 0.3}}, c.second); // back yoke
        g.band_t(0.0, 0.05, c.third);                                           // collar
        // The pants band covers t 0.82..1, and the belt line is then drawn over its top 0.03.
        g.band_t(0.82, 1.0, c.pants);
        g.band_t(0.82, 0.85, rgb255(30, 30, 30)); // belt line
        g.modulate([](double s, double t) { return 0.96 + 0.05 * value_noise(s * 120, t * 60, 41); });
    }
    {
        // Sleeves: t from the shoulder to the wrist; a stripe and the cuff.
        InRegion g(cv, atlas::kArm);
        g.fill(c.main);
        g.band_t(0.25, 0.35, c.second);
        g.band_t(0.55, 0.6, c.third);
        g.band_t(0.9, 1.0, c.second);
        g.modulate([](double s, double t) { return 0.96 + 0.05 * value_noise(s * 80, t * 40, 42); });
    }
    {
        // Legs: pants to below the knee (knee panel), then the boot with its buckles.
        InRegion g(cv, atlas::kLeg);
        g.fill(c.pants);
        g.band_t(0.05, 0.2, mix(c.pants, c.second, 0.8));
        g.band_t(0.36, 0.5, mix(c.pants, rgb255(20, 20, 20), 0.4)); // knee panel
        g.band_t(0.52, 1.0, c.boots);
        // Three buckles, each 0.035 tall. rider_normal_map raises the same t values on the leg
        // region.
        for (double t : {0.64, 0.76, 0.88}) g.band_t(t, t + 0.035, rgb255(170, 172, 176));
        g.band_t(0.52, 0.56, rgb255(30, 30, 30));
        g.modulate([](double s, double t) { return 0.95 + 0.06 * value_noise(s * 90, t * 50, 43); });
    }
    {
        InRegion g(cv, atlas::kGlove);
        g.fill(c.gloves);
        g.band_t(0.0, 0.3, c.second);
        g.modulate([](double s, double t) { return 0.94 + 0.08 * value_noise(s * 40, t * 20, 44); });
    }
    {
        InRegion g(cv, atlas::kBootFoot);
        g.fill(c.boots);
        g.band_t(0.72, 1.0, rgb255(26, 26, 28)); // sole
        g.band_t(0.66, 0.72, rgb255(140, 142, 146));
    }
    { InRegion g(cv, atlas::kNeck); g.fill(rgb255(30, 30, 32)); }
}

void paint_head(Canvas &cv, int variant) {
    GearColours c = gear_colours(variant);
    {
        // Shell: s = 0 the right side, 0.25 the face, 0.5 the left, 0.75 the back; t from
        // the crown down.
        InRegion g(cv, atlas::kShell);
        g.fill(c.helmet);
        // Stripes over the crown from front to back.
        g.band_s(0.23, 0.27, c.helmet2);
        g.band_s(0.73, 0.77, c.helmet2);
        g.poly({{0.23, 0.0}, {0.27, 0.0}, {0.27, 0.2}, {0.23, 0.2}}, c.helmet2);
        // Side flashes.
        for (double s0 : {0.0, 0.5}) {
            g.poly({{s0 + 0.05, 0.55}, {s0 + 0.2, 0.35}, {s0 + 0.2, 0.5}, {s0 + 0.05, 0.75}}, c.helmet2);
            g.poly({{s0 + 0.07, 0.72}, {s0 + 0.2, 0.55}, {s0 + 0.2, 0.6}, {s0 + 0.07, 0.78}}, c.helmet3);
        }
        g.band_t(0.92, 1.0, rgb255(30, 30, 32)); // rim trim
        g.modulate([](double s, double t) { return 1.05 - 0.12 * t + 0.02 * value_noise(s * 60, t * 30, 45); });
    }
    { InRegion g(cv, atlas::kChinBar); g.fill(c.helmet2); g.band_t(0.4, 0.6, c.helmet3); }
    { InRegion g(cv, atlas::kPeak); g.fill(c.helmet); g.band_s(0.4, 0.6, c.helmet2); }
    {
        InRegion g(cv, atlas::kLens);
        // A vertical gradient from 1.1 times the lens colour at the top to 0.45 times at the
        // bottom, ignoring the previous pixel.
        g.c.shade(g.r.x0(), g.r.y0(), g.r.x1(), g.r.y1(), [&](double, double y, Rgba) {
            double t = (y - g.r.y) / g.r.h;
            return mix(scaled(c.lens, 1.1), scaled(c.lens, 0.45), t);
        });
    }
    { InRegion g(cv, atlas::kGoggleFrame); g.fill(c.helmet3); }
    {
        InRegion g(cv, atlas::kStrap);
        g.fill(rgb255(24, 24, 26));
        // Twelve strap segments alternate a factor of 2.5 and 1.0.
        g.modulate([](double s, double) { return std::fmod(s * 12, 1.0) < 0.5 ? 2.5 : 1.0; });
    }
}

// ---- Files ----

std::string png_string(const Canvas &c, bool alpha, const std::vector<std::string> &texts) {
    // The alpha flag chooses RGBA or RGB bytes and the matching channel count of 4 or 3. The text
    // entries go into the PNG, and the encoded bytes are returned as a std::string.
    std::vector<std::uint8_t> px = alpha ? c.rgba() : c.rgb();
    std::vector<std::uint8_t> png = png_encode(px.data(), c.width(), c.height(), alpha ? 4 : 3, texts);
    return std::string(png.begin(), png.end());
}

std::string colour_tag(const char *name, Rgba c) {
    char buf[96];
    // Formats a tag of the form [name:r,g,b] with three decimals per channel. snprintf truncates
    // rather than overflowing the 96-byte buffer.
    std::snprintf(buf, sizeof buf, "[%s:%.3f,%.3f,%.3f]", name, c.r, c.g, c.b);
    return buf;
}

// Tags for a bike skin PNG: plate background and digit colours plus a compress flag.
std::vector<std::string> plate_tags(const PlateColours &p) {
    return {colour_tag("numberbackground", p.background), colour_tag("numberforeground", p.foreground),
            "[compress]"};
}

} // namespace

Canvas bike_skin(const BikeFamily &f, int variant) {
    // Mid-grey marks any texel that no region paints.
    Canvas c(atlas::kBikeSize, atlas::kBikeSize, rgb255(128, 128, 128));
    paint_bike(c, f, bike_colours(f, variant));
    return c;
}

Canvas bike_normal_map() {
    // Heights start at 0 with alpha 1. Only the regions written by bike_heights get relief, and
    // normal_map turns it into normals at strength 1.5.
    Canvas h(atlas::kBikeSize, atlas::kBikeSize, {0, 0, 0, 1});
    bike_heights(h);
    return normal_map(h, 1.5);
}

Canvas bike_specular_map() {
    Canvas c(atlas::kBikeSize, atlas::kBikeSize);
    bike_specular(c);
    return c;
}

Canvas wheel_skin(int variant) {
    Canvas c(atlas::kWheelSize, atlas::kWheelSize);
    paint_wheels(c, variant);
    return c;
}

Canvas wheel_normal_map() {
    // The tread test is the same as in paint_wheels, so the raised parts match the painted ones.
    // Knobs get height 3, sidewall ribs 1, and everything else 0. The blur of radius 1 then
    // softens the edges inside the tyre region.
    Canvas h(atlas::kWheelSize, atlas::kWheelSize, {0, 0, 0, 1});
    {
        // The tread blocks of the tyre (as painted) stand proud; ribs on the sidewalls.
        InRegion g(h, atlas::kTyre);
        g.c.shade(g.r.x0(), g.r.y0(), g.r.x1(), g.r.y1(), [&](double x, double y, Rgba) {
            double s = (x - g.r.x) / g.r.w, t = (y - g.r.y) / g.r.h;
            float v = 0;
            if (t > 0.3 && t < 0.7) {
                double u = std::fmod(s * 24, 1.0);
                bool centre = std::fabs(t - 0.5) < 0.08 && u < 0.5;
                bool shoulder = std::fabs(t - 0.5) > 0.1 && std::fabs(t - 0.5) < 0.18 &&
                                std::fmod(s * 24 + 0.5 + (t > 0.5 ? 0.5 : 0), 2.0) < 0.5;
                v = centre || shoulder ? 3.0f : 0.0f;
            } else if (std::fmod(s * 48, 1.0) < 0.08) {
                v = 1.0f;
            }
            return Rgba{v, v, v, 1};
        });
        g.c.blur(g.r.x0(), g.r.y0(), g.r.x1(), g.r.y1(), 1);
    }
    {
        InRegion g(h, atlas::kRim);
        g.c.shade(g.r.x0(), g.r.y0(), g.r.x1(), g.r.y1(), [&](double, double y, Rgba) {
            // The rim bulges with height 2·sin(t·π), highest across its middle.
            float v = float(2.0 * std::sin((y - g.r.y) / g.r.h * kPi));
            return Rgba{v, v, v, 1};
        });
    }
    return normal_map(h, 1.0);
}

Canvas wheel_specular_map() {
    // Metal values are the default, and the tyre and knob rubber are overridden with low strength
    // and exponent.
    Canvas c(atlas::kWheelSize, atlas::kWheelSize, {0.6f, 0.6f, 0.6f, 60 / 128.0f}); // metal
    InRegion tyre(c, atlas::kTyre);
    tyre.fill({0.05f, 0.05f, 0.05f, 6 / 128.0f});
    InRegion knob(c, atlas::kKnob);
    knob.fill({0.05f, 0.05f, 0.05f, 6 / 128.0f});
    return c;
}

Canvas body_skin(int variant) {
    Canvas c(atlas::kBodySize, atlas::kBodySize, rgb255(128, 128, 128));
    paint_body(c, variant);
    return c;
}

Canvas head_skin(int variant) {
    Canvas c(atlas::kHeadSize, atlas::kHeadSize, rgb255(128, 128, 128));
    paint_head(c, variant);
    return c;
}

Canvas rider_normal_map(bool head) {
    // The head and body use different atlas sizes, so the canvas size follows the flag.
    int n = head ? atlas::kHeadSize : atlas::kBodySize;
    Canvas h(n, n, {0, 0, 0, 1});
    if (head) {
        InRegion g(h, atlas::kStrap);
        g.c.shade(g.r.x0(), g.r.y0(), g.r.x1(), g.r.y1(), [&](double x, double, Rgba) {
            // The strap relief is 1 or 0 on the same 12 segments as the painted strap.
            float v = float(std::fmod((x - g.r.x) / g.r.w * 12, 1.0) < 0.5);
            return Rgba{v, v, v, 1};
        });
    } else {
        // Fabric weave on the jersey and pants, buckles and sole tread on the boots.
        h.shade(0, 0, n, n, [](double x, double y, Rgba) {
            float v = float(0.5 + 0.25 * std::sin(x * 1.6) * std::sin(y * 1.6));
            return Rgba{v, v, v, 1};
        });
        InRegion g(h, atlas::kLeg);
        for (double t : {0.64, 0.76, 0.88}) g.band_t(t, t + 0.035, {2.5f, 2.5f, 2.5f, 1});
    }
    // The head uses strength 1.0 and the body 0.8.
    return normal_map(h, head ? 1.0 : 0.8);
}

Canvas rider_specular_map(bool head) {
    int n = head ? atlas::kHeadSize : atlas::kBodySize;
    // The fabric values only survive on the body, because the head canvas is refilled completely
    // with glossy values before the lens and strap overrides.
    Canvas c(n, n, {0.08f, 0.08f, 0.08f, 8 / 128.0f}); // fabric
    if (head) {
        c.fill({0.6f, 0.6f, 0.6f, 60 / 128.0f}); // glossy shell
        InRegion lens(c, atlas::kLens);
        lens.fill({0.9f, 0.9f, 0.9f, 100 / 128.0f});
        InRegion strap(c, atlas::kStrap);
        strap.fill({0.05f, 0.05f, 0.05f, 4 / 128.0f});
    } else {
        InRegion boots(c, atlas::kBootFoot);
        boots.fill({0.3f, 0.3f, 0.3f, 30 / 128.0f});
    }
    return c;
}

// Uses the plastic colour from the same bike_colours call that paints the skin, so plate and
// bodywork match.
PlateColours bike_plate_colours(const BikeFamily &f, int variant) {
    // Plates in the plastics' colour with contrasting digits; light plates get black
    // digits, dark ones white.
    Rgba bg = bike_colours(f, variant).plastic;
    // Weighted luminance of the plate colour. A value above 0.5 gives black digits and anything
    // else white. For example, the near-black plastic of variant 2 gets white digits. The default
    // skin of brand 4 is then forced to black digits regardless.
    double lum = 0.3 * bg.r + 0.59 * bg.g + 0.11 * bg.b;
    PlateColours p;
    p.background = bg;
    p.foreground = lum > 0.5 ? Rgba{0, 0, 0, 1} : Rgba{1, 1, 1, 1};
    if (variant == 0 && f.brand == 4) p.foreground = {0, 0, 0, 1};
    return p;
}

// Files are produced in this order: shared bike maps, per-family skins with links, per-brand
// alternative skins, per-prefix links to them, wheel and rider colour skins, and finally the wheel
// and rider normal and specular maps.
std::vector<GeneratedFile> skin_files() {
    std::vector<GeneratedFile> out;
    const std::vector<BikeFamily> &families = bike_families();
    // The shared normal and specular maps of the bike layout, and per family links to them.
    out.push_back({"bike_norm.png", png_string(bike_normal_map(), false, {})});
    out.push_back({"bike_spec.png", png_string(bike_specular_map(), true, {})});
    for (const BikeFamily &f : families) {
        out.push_back({f.prefix + ".png", png_string(bike_skin(f, 0), false, plate_tags(bike_plate_colours(f, 0)))});
        // Each family's normal and specular names hold link_file content pointing at the shared
        // files written above, rather than separate images.
        out.push_back({f.prefix + "_norm.png", link_file("@bike_norm.png")});
        out.push_back({f.prefix + "_spec.png", link_file("@bike_spec.png")});
    }
    // The alternatives, painted once per colour family on a representative family, and
    // linked from every skin prefix of that colour.
    for (int brand = 0; brand < 5; ++brand) {
        // The first modern family of the brand is taken as its representative, otherwise the first
        // family of the brand. A brand with no family gets no alternative files.
        const BikeFamily *rep = nullptr;
        for (const BikeFamily &f : families)
            if (f.brand == brand && (!rep || (f.modern && !rep->modern))) rep = &f;
        if (!rep) continue;
        for (int v = 1; v <= kBikeAltSkins; ++v)
            out.push_back({"bike_alt" + std::to_string(v) + "_" + std::to_string(brand) + ".png",
                           png_string(bike_skin(*rep, v), false, plate_tags(bike_plate_colours(*rep, v)))});
    }
    // Collects each distinct non-empty skin prefix from the model list, keeping the order in which
    // it first appears.
    std::vector<std::string> prefixes;
    const BikeModel *models = bike_models();
    for (int i = 0; i < kBikeModelCount; ++i) {
        std::string p = bike_skin_prefix_of(models[i].name);
        if (!p.empty() && std::find(prefixes.begin(), prefixes.end(), p) == prefixes.end())
            prefixes.push_back(p);
    }
    for (const std::string &p : prefixes) {
        // Each prefix links its alternatives to the files painted for its brand. For example,
        // prefix p of brand 2 gets p + "alt1.png" pointing at "@bike_alt1_2.png".
        std::string brand = std::to_string(bike_brand_of(p));
        for (int v = 1; v <= kBikeAltSkins; ++v)
            out.push_back({p + "alt" + std::to_string(v) + ".png",
                           link_file("@bike_alt" + std::to_string(v) + "_" + brand + ".png")});
    }
    // Wheels, riding gear and helmets.
    const char *wheel_tags = "[mip_max_alpha]";
    // The loop is inclusive, so it writes kWheelAltSkins + 1 files: v = 0 is wheels.png and each
    // later v is wheels-altN.png.
    for (int v = 0; v <= kWheelAltSkins; ++v)
        out.push_back({v ? "wheels-alt" + std::to_string(v) + ".png" : "wheels.png",
                       png_string(wheel_skin(v), true, {wheel_tags})});
    for (int v = 0; v <= kRiderAltSkins; ++v) {
        // Variant 0 has no suffix, so the default rider files are rider_body.png and
        // rider_head.png.
        std::string suffix = v ? "-alt" + std::to_string(v) : "";
        out.push_back({"rider_body" + suffix + ".png", png_string(body_skin(v), false, {"[compress]"})});
        out.push_back({"rider_head" + suffix + ".png", png_string(head_skin(v), false, {})});
    }
    // One normal and one specular map each for the wheels, body and head serve all of their colour
    // variants.
    out.push_back({"wheels_norm.png", png_string(wheel_normal_map(), false, {})});
    out.push_back({"wheels_spec.png", png_string(wheel_specular_map(), true, {})});
    out.push_back({"rider_body_norm.png", png_string(rider_normal_map(false), false, {})});
    out.push_back({"rider_body_spec.png", png_string(rider_specular_map(false), true, {})});
    out.push_back({"rider_head_norm.png", png_string(rider_normal_map(true), false, {})});
    out.push_back({"rider_head_spec.png", png_string(rider_specular_map(true), true, {})});
    return out;
}
