#include "ground_decals.h"

#include "noise.h"
#include "png_writer.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>

namespace {

std::uint8_t to_byte(double v) {
    return std::uint8_t(std::clamp(std::lround(v), 0L, 255L));
}

double smoothstep(double a, double b, double x) {
    double t = std::clamp((x - a) / (b - a), 0.0, 1.0);
    return t * t * (3 - 2 * t);
}

// One texel of a decal: colour, opacity, the height of its relief (for the normal map)
// and its specular intensity and exponent (0..1 each).
struct DecalTexel {
    double r = 0, g = 0, b = 0, a = 0;
    double height = 0;
    double spec = 0, exponent = 0;
};

using DecalShader = std::function<DecalTexel(double s, double t, int x, int y)>;

// The decal and its companions from a shader over (s, t) in [0, 1): the colour with alpha,
// the normal map from the relief (x in red, z in green, up in blue) and the specular map
// (intensity in red, exponent / 128 in green), both with the colour's alpha.
void add_decal(std::vector<GeneratedFile> &out, const std::string &name, int w, int h,
               double relief, const DecalShader &shader) {
    std::vector<DecalTexel> texels(std::size_t(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            texels[std::size_t(y) * w + x] = shader((x + 0.5) / w, (y + 0.5) / h, x, y);
    std::vector<std::uint8_t> colour(texels.size() * 4), normal(texels.size() * 4),
        specular(texels.size() * 4);
    auto height = [&](int x, int y) {
        return texels[std::size_t(std::clamp(y, 0, h - 1)) * w + std::clamp(x, 0, w - 1)].height;
    };
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            std::size_t k = std::size_t(y) * w + x;
            const DecalTexel &d = texels[k];
            std::uint8_t a = to_byte(d.a * 255);
            colour[k * 4 + 0] = to_byte(d.r);
            colour[k * 4 + 1] = to_byte(d.g);
            colour[k * 4 + 2] = to_byte(d.b);
            colour[k * 4 + 3] = a;
            double nx = -(height(x + 1, y) - height(x - 1, y)) * relief;
            double nz = -(height(x, y + 1) - height(x, y - 1)) * relief;
            double len = std::sqrt(nx * nx + nz * nz + 1);
            normal[k * 4 + 0] = to_byte((nx / len * 0.5 + 0.5) * 255);
            normal[k * 4 + 1] = to_byte((nz / len * 0.5 + 0.5) * 255);
            normal[k * 4 + 2] = to_byte((1 / len * 0.5 + 0.5) * 255);
            normal[k * 4 + 3] = a;
            specular[k * 4 + 0] = to_byte(d.spec * 255);
            specular[k * 4 + 1] = to_byte(d.exponent * 255);
            specular[k * 4 + 2] = 0;
            specular[k * 4 + 3] = a;
        }
    auto png = [&](const std::vector<std::uint8_t> &px) {
        std::vector<std::uint8_t> bytes = png_encode(px.data(), w, h, 4);
        return std::string(bytes.begin(), bytes.end());
    };
    out.push_back({name + ".png", png(colour)});
    out.push_back({name + "_tnorm.png", png(normal)});
    out.push_back({name + "_tspec.png", png(specular)});
}

// Worn paint: opaque inside the shape, thinner where the paint wore off, ragged edges.
DecalTexel paint(double inside, double s, double t, std::uint32_t seed, double r, double g,
                 double b) {
    double wear = value_noise(s * 40, t * 8, seed) * 0.5 + value_noise(s * 160, t * 32, seed + 1) * 0.5;
    DecalTexel d;
    d.r = r * (0.92 + 0.08 * wear);
    d.g = g * (0.92 + 0.08 * wear);
    d.b = b * (0.92 + 0.08 * wear);
    d.a = std::clamp(inside, 0.0, 1.0) * std::clamp(0.85 + 0.3 * wear, 0.0, 1.0);
    d.height = 0.3 * d.a;
    d.spec = 0.25;
    d.exponent = 0.2;
    return d;
}

// A tyre's print along s: the tread band across t, knobs every few texels, faded at both
// ends so that consecutive prints run into each other.
DecalTexel tyre_print(double s, double t, int x, int y, bool skid) {
    double band = smoothstep(0.22, 0.32, t) * (1 - smoothstep(0.68, 0.78, t));
    double ends = smoothstep(0.0, 0.15, s) * (1 - smoothstep(0.85, 1.0, s));
    double wobble = 0.5 + 0.5 * value_noise(s * 30, t * 4, 77);
    DecalTexel d;
    if (skid) {
        double streak = 0.6 + 0.4 * value_noise(s * 6, t * 40, 78);
        d.a = band * ends * (0.35 + 0.3 * streak) * (0.7 + 0.3 * wobble);
        d.r = 62;
        d.g = 46;
        d.b = 33;
        d.height = -band * streak;
        d.spec = 0.12;
        d.exponent = 0.15;
        return d;
    }
    // Knobs: rows of blocks across the tread, offset every other row.
    int row = x / 10;
    double bx = (x % 10) / 10.0;
    double by = std::fmod(t * 64 + (row % 2) * 5.0 + 64, 10.0) / 10.0;
    bool knob = bx > 0.15 && bx < 0.75 && by > 0.2 && by < 0.8;
    (void)y;
    d.a = band * ends * (knob ? 0.62 : 0.38) * (0.75 + 0.25 * wobble);
    double k = knob ? 0.82 : 1.0;
    d.r = 66 * k;
    d.g = 49 * k;
    d.b = 34 * k;
    d.height = band * (knob ? -1.0 : -0.4);
    d.spec = 0.1;
    d.exponent = 0.12;
    return d;
}

// The path of the expert line's first lap: the stored line of every second section.
std::vector<LinePoint> expert_path(const LineLibrary &lib) {
    std::vector<LinePoint> path;
    for (std::size_t k = 0; k < lib.sections.size(); k += 2) {
        if (lib.sections[k].empty() || lib.sections[k][0].points.empty()) continue;
        const std::vector<LinePoint> &p = lib.sections[k][0].points;
        path.insert(path.end(), p.begin(), p.end());
    }
    return path;
}

// The angle that turns a decal's s axis (cos a, -sin a) onto the direction (dx, dz).
float angle_along(double dx, double dz) {
    return float(std::atan2(-dz, dx));
}

} // namespace

std::vector<GeneratedFile> decal_files() {
    std::vector<GeneratedFile> out;
    // The start line: a white band across the start pad.
    add_decal(out, "decal_startline", 256, 32, 2.0, [](double s, double t, int, int) {
        double edge = 0.08 * value_noise(s * 50, 0.5, 11);
        double inside = smoothstep(0.18 + edge, 0.26 + edge, t) * (1 - smoothstep(0.74 - edge, 0.82 - edge, t));
        return paint(inside, s, t, 12, 236, 236, 228);
    });
    // The finish line: a band of black and white checks.
    add_decal(out, "decal_finishline", 256, 64, 2.0, [](double s, double t, int x, int y) {
        double edge = 0.04 * value_noise(s * 40, 0.5, 21);
        double inside = smoothstep(0.05 + edge, 0.1 + edge, t) * (1 - smoothstep(0.9 - edge, 0.95 - edge, t));
        bool white = ((x / 16) + (y / 27)) % 2 == 0;
        double c = white ? 232 : 28;
        return paint(inside, s, t, 22, c, c, c * 0.98);
    });
    // Tyre prints of a knobby tyre, and a smooth braking streak.
    add_decal(out, "decal_tyre", 256, 64, 3.0,
              [](double s, double t, int x, int y) { return tyre_print(s, t, x, y, false); });
    add_decal(out, "decal_skid", 256, 64, 3.0,
              [](double s, double t, int x, int y) { return tyre_print(s, t, x, y, true); });
    // A scuff on a berm: a curved groove with thrown clods towards +t.
    add_decal(out, "decal_berm", 128, 128, 4.0, [](double s, double t, int x, int y) {
        double centre = 0.35 + 0.25 * (s - 0.5) * (s - 0.5) * 4;
        double d = std::fabs(t - centre);
        double groove = (1 - smoothstep(0.04, 0.12, d)) * smoothstep(0.0, 0.2, s) *
                        (1 - smoothstep(0.8, 1.0, s));
        double clods = 0;
        if (t > centre && noise_unit(x / 3, y / 3, 31) < 0.09 * (1 - smoothstep(0.0, 0.5, t - centre)))
            clods = 1;
        DecalTexel out;
        double n = 0.8 + 0.2 * value_noise(s * 20, t * 20, 32);
        out.a = std::max(groove * 0.45, clods * 0.7);
        out.r = 72 * n;
        out.g = 53 * n;
        out.b = 37 * n;
        out.height = -groove + clods * 0.8;
        out.spec = 0.08;
        out.exponent = 0.1;
        return out;
    });
    // A painted arrow along +s.
    add_decal(out, "decal_arrow", 128, 128, 2.0, [](double s, double t, int, int) {
        double shaft = s > 0.1 && s < 0.62 && std::fabs(t - 0.5) < 0.1 ? 1.0 : 0.0;
        double head = s >= 0.55 && s < 0.9 && std::fabs(t - 0.5) < (0.9 - s) * 0.85 ? 1.0 : 0.0;
        return paint(std::max(shaft, head), s, t, 41, 236, 236, 228);
    });
    return out;
}

std::vector<Decal> track_decals(const Course &course, const LineLibrary &expert, const Terrain &t) {
    std::vector<Decal> out;
    auto add = [&](double x, double z, float angle, double size, double aspect, const char *tex) {
        Decal d{float(x), float(z), angle, float(size), float(aspect), tex};
        if (x >= 0 && z >= 0 && x <= t.extent && z <= t.extent) out.push_back(d);
    };
    // The start line across the pad at the gate, and arrows down the start straight.
    {
        double rx = -course.gate_tz, rz = course.gate_tx; // the rider's right
        add(course.gate_x, course.gate_z, angle_along(rx, rz), 1.0,
            2 * course.design.gate_half_width / 1.0, "@decal_startline.png");
        for (double s : {60.0, 120.0, 180.0}) {
            CoursePoint p = leg_point_at(course.chute, s);
            add(p.x, p.z, angle_along(p.tx, p.tz), 9.0, 1.5, "@decal_arrow.png");
        }
    }
    // The finish line across the loop.
    {
        CoursePoint p = leg_point_at(course.loop, course.finish_s);
        double rx = -p.tz, rz = p.tx;
        double width = p.edge_left + p.edge_right + 2;
        double shift = (p.edge_right - p.edge_left) * 0.5;
        add(p.x + rx * shift, p.z + rz * shift, angle_along(rx, rz), 3.0, width / 3.0,
            "@decal_finishline.png");
    }
    // Scuffs on the outside of bermed turns.
    for (double s = 0; s < course.loop.length; s += 9) {
        CoursePoint p = leg_point_at(course.loop, s);
        if (std::fabs(p.berm) < 1.0) continue;
        double lx = p.tz, lz = -p.tx; // the rider's left
        double side = p.berm > 0 ? 1.0 : -1.0; // the outside
        double reach = (side > 0 ? p.edge_left : p.edge_right) * (0.45 + 0.3 * noise_unit(int(s), 3, 51));
        add(p.x + lx * side * reach, p.z + lz * side * reach, angle_along(p.tx * side, p.tz * side),
            4.0, 2.2, "@decal_berm.png");
    }
    // Tyre prints along the expert line: a few lanes beside each other, braking streaks
    // where the line slows, none where it flies.
    std::vector<LinePoint> path = expert_path(expert);
    for (int lane = 0; lane < 3; ++lane) {
        double offset = (lane - 1) * 1.7;
        double next = 4.0 * lane;
        double travelled = 0;
        for (std::size_t k = 1; k + 1 < path.size(); ++k) {
            const LinePoint &a = path[k - 1], &b = path[k];
            double dx = b.x - a.x, dz = b.z - a.z, len = std::sqrt(dx * dx + dz * dz);
            if (len < 1e-6) continue;
            for (; next < travelled + len; next += 10) {
                double f = (next - travelled) / len;
                if (a.speed < 0 || b.speed < 0) continue; // in the air
                double wander = offset + 0.9 * value_noise(next / 40.0, lane * 7.0, 61);
                double x = a.x + dx * f + dz / len * wander, z = a.z + dz * f - dx / len * wander;
                bool braking = std::fabs(b.speed) < std::fabs(a.speed) - 2.5;
                add(x, z, angle_along(dx, dz), 1.3, 12.0 / 1.3,
                    braking ? "@decal_skid.png" : "@decal_tyre.png");
            }
            travelled += len;
        }
    }
    return out;
}
