/*
 * Draws the head-up display's pictures and each track's map on a Canvas and returns them as PNG
 * bytes in strings. hud_files collects the font files, then the tachometer, shifter sheet, pit
 * board and title picture in that order, and stops at the first picture whose type faces cannot be
 * loaded. The dial's ticks and labels are placed with tach_angle, the same mapping the header
 * gives for the needle. track_map_png reads the built track's terrain grid, its
 * distance-from-course field and its gate data, and averages several samples for each map pixel.
 */
#include "hud_images.h"

#include "canvas.h"
#include "fonts.h"
#include "noise.h"
#include "png_writer.h"
#include "tracks.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

constexpr double kPi = 3.14159265358979323846;

// Encodes the canvas as 4-channel RGBA PNG; the bytes are copied into a string because callers
// store file data as strings.
std::string png_of(const Canvas &c) {
    std::vector<std::uint8_t> rgba = c.rgba();
    std::vector<std::uint8_t> png = png_encode(rgba.data(), c.width(), c.height(), 4);
    return std::string(png.begin(), png.end());
}

// A circle's outline as a chain of short thick segments.
void ring(Canvas &c, double cx, double cy, double r, double width, Rgba colour) {
    // 72 segments of 5 degrees each; neighbouring strokes share their end points, so the thick
    // outline has no gaps.
    const int n = 72;
    for (int i = 0; i < n; ++i) {
        double a0 = 2 * kPi * i / n, a1 = 2 * kPi * (i + 1) / n;
        c.line(cx + r * std::cos(a0), cy + r * std::sin(a0), cx + r * std::cos(a1),
               cy + r * std::sin(a1), width, colour);
    }
}

// A band between two radii from angle a0 to a1 (radians clockwise from up).
void arc_band(Canvas &c, double cx, double cy, double r0, double r1, double a0, double a1,
              Rgba colour) {
    // The outline runs along the outer radius from a0 to a1, then back along the inner radius, so
    // one polygon closes the band without crossing itself. x uses sin and y minus cos, which with
    // y pointing down makes angle 0 straight up and positive angles clockwise.
    std::vector<Pt> pts;
    const int n = 48;
    for (int i = 0; i <= n; ++i) {
        double a = a0 + (a1 - a0) * i / n;
        pts.push_back({cx + r1 * std::sin(a), cy - r1 * std::cos(a)});
    }
    for (int i = n; i >= 0; --i) {
        double a = a0 + (a1 - a0) * i / n;
        pts.push_back({cx + r0 * std::sin(a), cy - r0 * std::cos(a)});
    }
    c.poly(pts, colour);
}

// Text with a dark outline, for type over pictures.
void outlined(Canvas &c, const TypeFace &face, double x, double baseline, const std::string &text,
              Rgba fill, Rgba outline, double thickness) {
    // The outline colour is drawn 16 times, shifted by thickness in directions 22.5 degrees apart,
    // and the fill goes on last so the offsets do not cover it.
    for (int k = 0; k < 16; ++k) {
        double a = 2 * kPi * k / 16;
        face.draw(c, x + thickness * std::cos(a), baseline + thickness * std::sin(a), text, outline);
    }
    face.draw(c, x, baseline, text, fill);
}

bool tach_png(std::string &out, std::string &error) {
    const int n = kTachSize;
    const double c0 = n / 2.0;
    Canvas c(n, n, {0, 0, 0, 0});
    // Bezel and face.
    c.ellipse(c0, c0, 127, 127, rgb255(18, 18, 20));
    ring(c, c0, c0, 122, 6, rgb255(150, 152, 158));
    // Only pixels within radius 117 are repainted, so the bezel outside keeps its colour. k
    // darkens the face towards the rim (0.65 at r = 117), and lift runs from 1 at the face's top
    // to 0 at its bottom.
    c.shade(0, 0, n, n, [&](double x, double y, Rgba old) {
        double r = std::hypot(x - c0, y - c0);
        if (r > 117) return old;
        double k = 1 - 0.35 * (r / 117) * (r / 117);
        double lift = 0.5 + 0.5 * (c0 - y) / 117; // lighter towards the top
        return Rgba{float(0.06 + 0.05 * k * lift), float(0.06 + 0.05 * k * lift),
                    float(0.07 + 0.06 * k * lift), 1};
    });
    // The red zone from 12000 rpm.
    arc_band(c, c0, c0, 98, 114, tach_angle(12000), tach_angle(16000), rgb255(200, 24, 20));
    // Ticks: majors every 1000 rpm, minors between.
    for (int rpm = 0; rpm <= 16000; rpm += 500) {
        // 33 ticks from 0 to 16000 rpm in steps of 500. Majors, at multiples of 1000, start at
        // radius 94 and minors at 104, and all of them end at 114, the red band's outer edge.
        double a = tach_angle(rpm);
        bool major = rpm % 1000 == 0;
        double r0 = major ? 94 : 104, r1 = 114;
        Rgba colour = rpm >= 12000 ? rgb255(255, 236, 230) : rgb255(240, 240, 240);
        c.line(c0 + r0 * std::sin(a), c0 - r0 * std::cos(a), c0 + r1 * std::sin(a),
               c0 - r1 * std::cos(a), major ? 4.5 : 2.2, colour);
    }
    TypeFace numbers(FontFace::sans_bold, 25);
    TypeFace small(FontFace::sans, 13);
    // The faces are checked only after the dial is drawn. On failure the error of the numbers face
    // takes precedence, and out is left untouched.
    if (!numbers.ok() || !small.ok()) {
        error = numbers.ok() ? small.error() : numbers.error();
        return false;
    }
    // Labels every 2000 rpm, written in thousands, at radius 76 inside the ticks; those from 12 on
    // are red like the zone.
    for (int k = 0; k <= 16; k += 2) {
        double a = tach_angle(k * 1000.0);
        double r = 76;
        double x = c0 + r * std::sin(a), y = c0 - r * std::cos(a);
        std::string text = std::to_string(k);
        Rgba colour = k >= 12 ? rgb255(255, 90, 70) : rgb255(245, 245, 245);
        numbers.draw_centred(c, x, y + 9, text, colour);
    }
    small.draw_centred(c, c0, c0 + 70, "x1000 r/min", rgb255(190, 190, 196));
    // The needle's hub.
    c.ellipse(c0, c0, 9, 9, rgb255(60, 60, 66));
    out = png_of(c);
    return true;
}

bool shifter_png(std::string &out, std::string &error) {
    const int n = kShifterSize;
    Canvas c(n, n, {0, 0, 0, 0});
    TypeFace face(FontFace::sans_bold, 58);
    if (!face.ok()) {
        error = face.error();
        return false;
    }
    // Three equal cells per side, 256 / 3 or about 85.3 px. Cell g sits at column g % 3 and row g
    // / 3, so gear 4 takes the middle cell.
    const double cell = n / 3.0;
    for (int g = 0; g < 9; ++g) {
        double x0 = (g % 3) * cell, y0 = (g / 3) * cell;
        double m = 4;
        // A light rounded frame with a 4 px margin, then a dark face inset 3 px further, which
        // leaves a 3 px light rim.
        c.round_rect(x0 + m, y0 + m, x0 + cell - m, y0 + cell - m, 12, rgb255(210, 210, 216, 0.95f));
        c.round_rect(x0 + m + 3, y0 + m + 3, x0 + cell - m - 3, y0 + cell - m - 3, 10,
                     rgb255(22, 22, 26, 0.97f));
        std::string text = g == 0 ? "N" : std::to_string(g);
        Rgba colour = g == 0 ? rgb255(60, 230, 90) : rgb255(255, 196, 40);
        face.draw_centred(c, x0 + cell / 2, y0 + cell / 2 + 21, text, colour);
    }
    out = png_of(c);
    return true;
}

void pitboard_png(std::string &out) {
    const int n = kPitboardSize;
    Canvas c(n, n, {0, 0, 0, 0});
    // The board fills rows 96 .. 448 (texture rows 0.1875 .. 0.875).
    c.round_rect(4, 97, n - 4, 447, 22, rgb255(16, 16, 18));
    // The light board sits 16 px inside the dark frame on every side, so the frame shows as a 16
    // px border.
    c.round_rect(20, 113, n - 20, 431, 12, rgb255(238, 238, 232));
    // A worn surface: faint smudges of wiped-off marker.
    c.shade(20, 113, n - 20, 431, [](double x, double y, Rgba old) {
        // Only opaque light pixels, the board's face, are darkened; the dark frame in the
        // rectangle's rounded corners is left as it is. v mixes a coarse noise and a fine one.
        if (old.a < 0.99f || old.r < 0.8f) return old;
        double v = value_noise(x * 0.02, y * 0.05, 311) * 0.035 + value_noise(x * 0.2, y * 0.2, 313) * 0.01;
        return scaled(old, 1 - v);
    });
    // Bolts in the frame's corners.
    for (double x : {12.0, n - 12.0})
        for (double y : {134.0, 410.0}) c.ellipse(x, y, 4, 4, rgb255(120, 120, 126));
    out = png_of(c);
}

// A rider on a bike in the air, as a dark shape, drawn in a frame of its own: wheels on
// the x axis, y down, facing +x; scaled by k, turned by angle (positive lifts the front)
// and placed at (ox, oy).
void rider_silhouette(Canvas &c, double ox, double oy, double k, double angle, Rgba colour) {
    // P maps a point of the bike's own frame to canvas pixels: it rotates by angle, scales by k
    // and then offsets. With y pointing down, a positive angle raises the points ahead of the
    // origin. With angle 0.18, the front axle at x 64 rises by 64 * sin 0.18, about 11.5 units
    // before scaling.
    double ca = std::cos(angle), sa = std::sin(angle);
    auto P = [&](double x, double y) -> Pt {
        return {ox + k * (x * ca + y * sa), oy + k * (-x * sa + y * ca)};
    };
    auto line = [&](double x0, double y0, double x1, double y1, double w) {
        Pt a = P(x0, y0), b = P(x1, y1);
        // Stroke widths are also given in the bike's frame and scaled by k, so the shape keeps its
        // proportions at any size.
        c.line(a[0], a[1], b[0], b[1], w * k, colour);
    };
    auto poly = [&](std::vector<Pt> pts) {
        for (Pt &p : pts) p = P(p[0], p[1]);
        c.poly(pts, colour);
    };
    auto wheel = [&](double x, double y) {
        Pt p = P(x, y);
        ring(c, p[0], p[1], 31 * k, 9 * k, colour);
        // Six diameters 30 degrees apart make twelve spokes of length 26 inside the tyre ring of
        // radius 31.
        for (int i = 0; i < 6; ++i) {
            double a = kPi * i / 6;
            line(x - 26 * std::cos(a), y - 26 * std::sin(a), x + 26 * std::cos(a),
                 y + 26 * std::sin(a), 1.6);
        }
        Pt hub = P(x, y);
        c.ellipse(hub[0], hub[1], 7 * k, 7 * k, colour);
    };
    // Every part is painted in one colour, so overlaps and drawing order do not matter and the
    // figure reads only by its outline.
    wheel(-62, 0);
    wheel(64, 0);
    line(-62, 0, -6, -14, 7);   // swingarm
    line(64, 0, 42, -66, 7);    // fork
    line(42, -66, 30, -74, 5);  // handlebar stem
    line(26, -76, 40, -72, 5);  // handlebar
    poly({{-92, -36}, {-40, -44}, {-8, -50}, {34, -62}, {52, -58}, {44, -44}, {8, -30}, {-30, -26}, {-70, -28}}); // fender, seat, tank
    poly({{-14, -30}, {22, -34}, {28, -6}, {6, 6}, {-16, -4}}); // engine
    poly({{54, -56}, {92, -40}, {88, -34}, {50, -46}}); // front fender
    line(-20, -20, -46, -10, 5); // exhaust
    // Rider, standing on the pegs.
    line(2, -8, 22, -42, 11);   // shin
    line(22, -42, -12, -66, 13); // thigh
    line(-12, -66, 8, -108, 19); // torso
    line(8, -104, 26, -88, 8);  // upper arm
    line(26, -88, 34, -74, 7);  // forearm
    Pt head = P(22, -122);
    c.ellipse(head[0], head[1], 15 * k, 14 * k, colour);
    poly({{26, -128}, {44, -124}, {40, -118}, {30, -120}}); // visor peak
}

bool title_png(std::string &out, std::string &error) {
    const int w = 1024, h = 512;
    Canvas c(w, h, rgb255(0, 0, 0));
    const double horizon = 330;
    // Sky, lighter towards the horizon and around the sun.
    c.shade(0, 0, w, h, [&](double x, double y, Rgba) {
        // t is clamped at 1 below the horizon row. The power of 1.4 keeps the upper sky deep blue
        // longer before it lightens. The sun's glow falls off exponentially with distance from
        // (820, 90) and adds at most 75% of its colour.
        double t = std::clamp(y / horizon, 0.0, 1.0);
        Rgba top = rgb255(34, 86, 156), low = rgb255(196, 218, 236);
        Rgba sky = mix(top, low, std::pow(t, 1.4));
        double sun = std::exp(-std::hypot(x - 820, y - 90) / 140.0);
        return mix(sky, rgb255(255, 246, 222), 0.75 * sun);
    });
    // Distant hills in haze, then the nearer green slope.
    c.shade(0, 0, w, h, [&](double x, double y, Rgba old) {
        // far and near are the rows of the two hill lines at column x, each a base row minus two
        // octaves of noise. Below near, the grass darkens by up to 25% towards the picture's
        // bottom. Between the lines, the sky is hazed towards a grey-green.
        double far = 300 - 40 * value_noise(x / 180.0, 0.5, 401) - 14 * value_noise(x / 50.0, 1.5, 402);
        double near = 352 - 30 * value_noise(x / 260.0, 2.5, 403) - 8 * value_noise(x / 60.0, 3.5, 404);
        if (y >= near) {
            double g = 0.85 + 0.15 * value_noise(x / 30.0, y / 12.0, 405);
            return scaled(rgb255(70, 112, 52), g * (1 - 0.25 * (y - near) / (h - near)));
        }
        if (y >= far) return mix(old, rgb255(104, 134, 138), 0.8);
        return old;
    });
    // The dirt: a take-off ramp on the left, a landing on the right, a berm of track below.
    Rgba dirt = rgb255(122, 84, 52), dirt_light = rgb255(160, 114, 72);
    c.poly({{0, 512}, {0, 380}, {140, 372}, {300, 392}, {380, 430}, {420, 512}}, dirt);
    // Each light polygon follows the top edge of the dirt shape drawn before it as a thin strip,
    // which lights the take-off's lip and the landing's top.
    c.poly({{0, 380}, {140, 372}, {300, 392}, {290, 398}, {140, 380}, {0, 388}}, dirt_light);
    c.poly({{560, 512}, {700, 420}, {760, 404}, {1024, 396}, {1024, 512}}, dirt);
    c.poly({{700, 420}, {760, 404}, {1024, 396}, {1024, 404}, {760, 412}}, dirt_light);
    c.poly({{380, 512}, {420, 470}, {600, 476}, {640, 512}}, scaled(dirt, 0.8));
    c.shade(0, 360, w, h, [&](double x, double y, Rgba old) {
        // From row 360 down only grass and dirt remain, and grass is greener than it is red, so
        // this grains only the dirt.
        if (old.g > old.r) return old; // grass keeps its colour
        double v = 0.9 + 0.12 * value_noise(x / 9.0, y / 5.0, 406) + 0.06 * value_noise(x / 2.5, y / 2.5, 407);
        return scaled(old, v);
    });
    // Roost flung from the take-off's lip.
    for (int i = 0; i < 90; ++i) {
        // 90 specks placed by noise keyed to the speck's index. x grows with u from the lip at
        // 270. The height follows the hump u(1.2 - u), with v raising some specks further. The
        // radius starts at 1.5.
        double u = noise_unit(i, 1, 408), v = noise_unit(i, 2, 409);
        double x = 270 + 130 * u, y = 392 - 90 * u * (1.2 - u) - 40 * v * u;
        double r = 1.5 + 3.5 * noise_unit(i, 3, 410);
        c.ellipse(x, y, r, r, rgb255(110, 78, 50, 0.85f));
    }
    rider_silhouette(c, 640, 352, 1.1, 0.18, rgb255(20, 20, 26));

    TypeFace big(FontFace::sans_bold, 112);
    TypeFace sub(FontFace::sans_bold, 25);
    // As on the dial, the faces are checked after the scene is drawn, and a failure leaves out
    // unset.
    if (!big.ok() || !sub.ok()) {
        error = big.ok() ? sub.error() : big.error();
        return false;
    }
    const std::string name = "VANTORQ";
    // Centres the name on the 1024 px width from its advance; the shadow and the accent bar are
    // placed from the same x.
    double x = 512 - big.advance(name) / 2;
    // A shadow, then the outlined name, then an accent bar and the subtitle.
    big.draw(c, x + 6, 146, name, rgb255(0, 0, 0, 0.35f));
    outlined(c, big, x, 140, name, rgb255(255, 255, 255), rgb255(20, 22, 30), 4);
    c.round_rect(x + 4, 156, x + big.advance(name) - 4, 164, 4, rgb255(240, 110, 20));
    std::string subtitle = "M O T O C R O S S   S I M U L A T O R";
    outlined(c, sub, 512 - sub.advance(subtitle) / 2, 196, subtitle, rgb255(255, 255, 255),
             rgb255(20, 22, 30), 2.2);
    out = png_of(c);
    return true;
}

} // namespace

// A linear map over three quarters of a turn. 0 rpm gives -0.375 turn (-135 degrees), 8000 gives 0
// (straight up), and 16000 gives +0.375 turn (+135 degrees). Speeds outside that range are not
// clamped.
double tach_angle(double rpm) {
    return (rpm * 0.000046875 - 0.375) * 2 * kPi;
}

bool hud_files(std::vector<GeneratedFile> &out, std::string &error) {
    // Each file is appended as soon as it is made, so after a failure out keeps the files added
    // before it. Each writer replaces data.
    if (!font_files(out, error)) return false;
    std::string data;
    if (!tach_png(data, error)) return false;
    out.push_back({"tach.png", data});
    if (!shifter_png(data, error)) return false;
    out.push_back({"shifter.png", data});
    pitboard_png(data);
    out.push_back({"pitboard.png", data});
    if (!title_png(data, error)) return false;
    out.push_back({"title.png", data});
    return true;
}

std::string track_map_png(const BuiltTrack &track) {
    const Terrain &t = track.terrain;
    const int n = kMapSize;
    // The canvas starts fully transparent, so pixels that gather no alpha stay empty; with no
    // terrain grid the blank picture is returned.
    Canvas c(n, n, {1, 1, 1, 0});
    if (t.side <= 0) return png_of(c);
    const std::vector<float> &edge = track.ground.edge_distance;
    auto sample = [&](double x, double z) {
        // Index of the height sample nearest to (x, z), clamped so points at the extent's edge
        // still map inside the grid.
        int i = std::clamp(int(std::lround(x / t.spacing)), 0, t.side - 1);
        int j = std::clamp(int(std::lround(z / t.spacing)), 0, t.side - 1);
        return std::size_t(j) * t.side + i;
    };
    // The ground near the course fades out over this distance.
    constexpr double kFade = 150, kWiden = 6, kEdge = 5;
    // Each map pixel averages 3 x 3 samples taken at the centres of its sub-cells.
    const int sub = 3;
    for (int v = 0; v < n; ++v) {
        for (int u = 0; u < n; ++u) {
            float r = 0, g = 0, b = 0, a = 0;
            for (int sy = 0; sy < sub; ++sy) {
                for (int sx = 0; sx < sub; ++sx) {
                    double x = (u + (sx + 0.5) / sub) / n * t.extent;
                    double z = (v + (sy + 0.5) / sub) / n * t.extent;
                    std::size_t k = sample(x, z);
                    // A sample with no distance entry counts as far away and becomes transparent.
                    // The shading's first channel gives 1.0 at 127.5 and is clamped to 0.4 .. 1.4.
                    double d = k < edge.size() ? edge[k] : 1e9;
                    double shade = t.shading.size() > 3 * k ? t.shading[3 * k] / 127.5 : 1.0;
                    shade = std::clamp(shade, 0.4, 1.4);
                    Rgba px;
                    // The course is drawn wider than it is, so that it reads at the
                    // map's size on the screen.
                    if (d <= kWiden) {
                        px = scaled(rgb255(206, 156, 102), 0.8 + 0.2 * shade);
                    } else if (d <= kWiden + kEdge) {
                        px = rgb255(252, 248, 238);
                    } else {
                        // Ground alpha is 0.7 just past the edge band and falls linearly to 0 at
                        // distance 161 (6 + 5 + 150); at d = 86 it is 0.7 * (1 - 75 / 150) = 0.35.
                        double alpha = 0.7 * std::clamp(1 - (d - kWiden - kEdge) / kFade, 0.0, 1.0);
                        px = scaled(rgb255(58, 84, 48), 0.7 + 0.3 * shade);
                        px.a = float(alpha);
                    }
                    // Premultiplied sums, so that the transparent ground leaves no fringe.
                    r += px.r * px.a;
                    g += px.g * px.a;
                    b += px.b * px.a;
                    a += px.a;
                }
            }
            // Colour is the alpha-weighted mean and alpha is the plain mean over the nine samples.
            // Three course samples with six transparent ones give the course colour at alpha 1/3.
            if (a > 0) c.set(u, v, {r / a, g / a, b / a, a / float(sub * sub)});
        }
    }
    // The finish line across the course, chequered.
    const GateData &gd = track.gates.data;
    if (!gd.checkpoints.empty() && !gd.first_lap.empty()) {
        // The last first-lap gate is taken as the finish. Its entry is reduced modulo
        // kGateNoSplitFlag, then modulo the checkpoint count, before it indexes the checkpoints.
        const Checkpoint &cp = gd.checkpoints[std::size_t(gd.first_lap.back() % kGateNoSplitFlag) %
                                              gd.checkpoints.size()];
        double dx = cp.direction[0], dz = cp.direction[2];
        double len = std::hypot(dx, dz);
        if (len > 0) {
            // (rx, rz) is the unit course direction turned 90 degrees, pointing across the course;
            // a zero-length direction leaves the line undrawn.
            double rx = -dz / len, rz = dx / len;
            double scale = n / t.extent;
            double cx = cp.centre[0] * scale, cz = cp.centre[2] * scale;
            double half = (cp.radius + 8) * scale;
            int squares = 4;
            for (int s = 0; s < squares; ++s) {
                for (int row = 0; row < 2; ++row) {
                    // Four squares across the line and two rows along the course, each row 2 px
                    // deep on one side of the centre, since f is not scaled. The parity of s + row
                    // alternates black and white.
                    double a0 = -half + 2 * half * s / squares, a1 = -half + 2 * half * (s + 1) / squares;
                    double f0 = (row - 1) * 2.0, f1 = row * 2.0;
                    double fx = dx / len, fz = dz / len;
                    Rgba colour = (s + row) % 2 ? rgb255(20, 20, 20) : rgb255(255, 255, 255);
                    c.poly({{cx + rx * a0 + fx * f0, cz + rz * a0 + fz * f0},
                            {cx + rx * a1 + fx * f0, cz + rz * a1 + fz * f0},
                            {cx + rx * a1 + fx * f1, cz + rz * a1 + fz * f1},
                            {cx + rx * a0 + fx * f1, cz + rz * a0 + fz * f1}},
                           colour);
                }
            }
        }
    }
    return png_of(c);
}
