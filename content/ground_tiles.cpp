#include "ground_tiles.h"

#include "noise.h"
#include "png_writer.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>

namespace {

constexpr int kSize = kGroundTileSize;
constexpr int kInner = kGroundTileSize - 2 * kGroundTileBorder; // the period of every pattern
constexpr double kTau = 6.283185307179586;

const char *const kSurfaceNames[kGroundSurfaces] = {"dirt", "hardpack", "sand", "grass", "clay"};

// Tile texel (x, y) as a place in the pattern: u, v in [0, 1) over the inner part, the
// border continuing it periodically, and the integer texel of the period.
struct Texel {
    double u, v;
    int ix, iy;
};
Texel texel_at(int x, int y) {
    int ix = ((x - kGroundTileBorder) % kInner + kInner) % kInner;
    int iy = ((y - kGroundTileBorder) % kInner + kInner) % kInner;
    return {(ix + 0.5) / kInner, (iy + 0.5) / kInner, ix, iy};
}

// Periodic value noise over the tile, in [-1, 1], with `period` lattice cells a tile.
double pn(double u, double v, int period, std::uint32_t seed) {
    return value_noise_periodic(u * period, v * period, period, seed);
}
// Periodic fractal noise: octaves from `period` up, each twice as fine and half as strong.
double pfn(double u, double v, int period, int octaves, std::uint32_t seed) {
    double sum = 0, amp = 1, norm = 0;
    for (int o = 0; o < octaves; ++o) {
        sum += amp * pn(u, v, period << o, seed + std::uint32_t(o) * 7919u);
        norm += amp;
        amp *= 0.5;
    }
    return sum / norm;
}
// Texel-scale hash in [-0.5, 0.5), periodic with the tile.
double grain(int ix, int iy, std::uint32_t seed) {
    return noise_unit(ix, iy, seed) - 0.5;
}

struct Rgb {
    double r, g, b;
};
Rgb operator*(Rgb c, double k) {
    return {c.r * k, c.g * k, c.b * k};
}
Rgb mix(Rgb a, Rgb b, double t) {
    return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
}

// Small round stones on a grid of `cell` texels (cells dividing the period): each cell
// holds one with probability p. Returns the stone's cover (0..1) at a texel and its shade.
double stones(const Texel &t, int cell, double p, double r0, double r1, std::uint32_t seed,
              double &shade) {
    const int cells = kInner / cell;
    int cx = t.ix / cell, cy = t.iy / cell;
    double best = 0;
    for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) {
            int gx = ((cx + dx) % cells + cells) % cells, gy = ((cy + dy) % cells + cells) % cells;
            if (noise_unit(gx, gy, seed) >= p) continue;
            double sx = (cx + dx) * cell + noise_unit(gx, gy, seed + 1) * cell;
            double sy = (cy + dy) * cell + noise_unit(gx, gy, seed + 2) * cell;
            double r = r0 + (r1 - r0) * noise_unit(gx, gy, seed + 3);
            double ex = t.ix + 0.5 - sx, ey = t.iy + 0.5 - sy;
            double d = std::sqrt(ex * ex + ey * ey) / r;
            if (d >= 1) continue;
            double cover = std::clamp((1 - d) * 3, 0.0, 1.0);
            if (cover > best) {
                best = cover;
                // Lit from the upper left, darker towards the lower right.
                shade = 0.78 + 0.35 * noise_unit(gx, gy, seed + 4) - 0.22 * (ex + ey) / (2 * r);
            }
        }
    return best;
}

// Short blades of grass on a grid of cells: strokes leaning within +-35 degrees of the
// tile's v axis. Returns the cover of the topmost blade and its shade.
double blades(const Texel &t, int cell, std::uint32_t seed, double &shade) {
    const int cells = kInner / cell;
    int cx = t.ix / cell, cy = t.iy / cell;
    double best = 0;
    for (int dy = -2; dy <= 2; ++dy)
        for (int dx = -1; dx <= 1; ++dx)
            for (int k = 0; k < 2; ++k) {
                int gx = ((cx + dx) % cells + cells) % cells, gy = ((cy + dy) % cells + cells) % cells;
                std::uint32_t s = seed + std::uint32_t(k) * 31u;
                double bx = (cx + dx) * cell + noise_unit(gx, gy, s) * cell;
                double by = (cy + dy) * cell + noise_unit(gx, gy, s + 1) * cell;
                double a = (noise_unit(gx, gy, s + 2) - 0.5) * 1.2;
                double len = cell * (1.2 + 1.3 * noise_unit(gx, gy, s + 3));
                double dxv = std::sin(a), dyv = -std::cos(a);
                double px = t.ix + 0.5 - bx, py = t.iy + 0.5 - by;
                double along = px * dxv + py * dyv;
                if (along < 0 || along > len) continue;
                double across = std::fabs(px * dyv - py * dxv);
                double width = 0.9 * (1 - along / len) + 0.25;
                if (across > width) continue;
                double cover = std::clamp((width - across) * 1.5, 0.0, 1.0);
                if (cover >= best) {
                    best = cover;
                    shade = 0.72 + 0.55 * noise_unit(gx, gy, s + 4) + 0.25 * along / len;
                }
            }
    return best;
}

// The colour of a surface's pattern c (0 or 1: two tones of the same ground) at a texel.
Rgb surface_colour(int surface, int c, const Texel &t) {
    const std::uint32_t seed = 1000u + std::uint32_t(surface) * 100u + std::uint32_t(c) * 10u;
    const double u = t.u, v = t.v;
    switch (surface) {
    case 0: { // loose dirt: brown, clods with their shadowed side, pebbles
        Rgb base = c == 0 ? Rgb{120, 92, 68} : Rgb{106, 80, 59};
        double k = 1 + 0.10 * pfn(u, v, 2, 2, seed) + 0.07 * pn(u, v, 14, seed + 1) +
                   0.10 * grain(t.ix, t.iy, seed + 2);
        double q = pfn(u, v, 12, 2, seed + 3);
        if (q > 0.28) {
            double lit = pfn(u - 0.004, v - 0.004, 12, 2, seed + 3) - q; // towards the light
            k *= 0.86 + std::clamp(lit * 14, -0.2, 0.25);
        }
        double shade = 1;
        double s = stones(t, 8, 0.05, 1.2, 2.8, seed + 5, shade);
        Rgb out = base * k;
        return mix(out, Rgb{150, 138, 122} * shade, s);
    }
    case 1: { // hard-pack: compacted grey-brown, fine cracks, many small stones
        Rgb base = c == 0 ? Rgb{128, 111, 92} : Rgb{119, 103, 86};
        double k = 1 + 0.07 * pfn(u, v, 2, 2, seed) + 0.05 * pn(u, v, 16, seed + 1) +
                   0.07 * grain(t.ix, t.iy, seed + 2);
        double crack = std::fabs(pfn(u, v, 5, 2, seed + 3));
        if (crack < 0.035) k *= 0.78 + 6 * crack;
        double shade = 1;
        double s = stones(t, 7, 0.11, 0.8, 2.0, seed + 5, shade);
        return mix(base * k, Rgb{146, 140, 132} * shade, s);
    }
    case 2: { // sand: pale fine grain, wind ripples, dark specks
        Rgb base = c == 0 ? Rgb{214, 190, 146} : Rgb{204, 180, 138};
        // Ripples that wander, fade in and out and run another way in the second tone,
        // so that no regular stripes show over a sand field.
        double warp = 0.45 * pfn(u, v, 3, 2, seed);
        double ripple = c == 0 ? std::sin(kTau * (7 * u + 2 * v + warp))
                               : std::sin(kTau * (3 * u - 6 * v + warp));
        double strength = std::clamp(0.5 + pfn(u, v, 2, 2, seed + 4), 0.0, 1.0);
        double k = 1 + 0.05 * pfn(u, v, 2, 2, seed + 1) + 0.035 * ripple * strength +
                   0.09 * grain(t.ix, t.iy, seed + 2);
        if (noise_unit(t.ix, t.iy, seed + 3) < 0.025) k *= 0.7;
        return base * k;
    }
    case 4: { // wet clay: dark and smooth, smeared by tyres, with a sheen and puddled hollows
        Rgb base = c == 0 ? Rgb{88, 68, 55} : Rgb{79, 61, 50};
        double k = 1 + 0.08 * pfn(u, v, 2, 2, seed) + 0.04 * pn(u, v, 10, seed + 1) +
                   0.04 * grain(t.ix, t.iy, seed + 2);
        // Smears: long soft streaks along one direction, as tyres leave them.
        double warp = 0.3 * pfn(u, v, 3, 2, seed + 3);
        double smear = std::sin(kTau * (2 * u + 9 * v + warp));
        k *= 1 + 0.05 * smear * std::clamp(0.5 + pfn(u, v, 2, 2, seed + 4), 0.0, 1.0);
        Rgb out = base * k;
        // Water lying in the hollows: darker and a little blue-grey.
        double wet = std::clamp((pfn(u, v, 3, 3, seed + 5) - 0.3) * 4, 0.0, 1.0);
        out = mix(out, Rgb{62, 58, 56}, 0.6 * wet);
        double shade = 1;
        double s = stones(t, 10, 0.02, 0.8, 1.6, seed + 6, shade);
        return mix(out, Rgb{120, 108, 96} * shade, s);
    }
    default: { // grass: blades of several greens over patches of bare earth
        Rgb base = c == 0 ? Rgb{66, 104, 42} : Rgb{86, 108, 48};
        double k = 1 + 0.12 * pfn(u, v, 2, 2, seed) + 0.06 * grain(t.ix, t.iy, seed + 2);
        Rgb under = mix(base * (0.78 * k), Rgb{98, 78, 54} * k,
                        std::clamp((pfn(u, v, 4, 2, seed + 3) - 0.25) * 3, 0.0, 0.7));
        double shade = 1;
        double b = blades(t, 8, seed + 5, shade);
        Rgb blade = mix(Rgb{70, 118, 44}, Rgb{110, 128, 56}, std::clamp(shade - 0.7, 0.0, 1.0));
        return mix(under, blade * shade * k, b);
    }
    }
}

// The texels of one pattern (surface, tone), computed once.
using Field = std::vector<float>;
const Field &surface_field(int surface, int c) {
    static std::map<int, std::unique_ptr<Field>> cache;
    std::unique_ptr<Field> &f = cache[surface * 2 + c];
    if (!f) {
        f = std::make_unique<Field>(std::size_t(kSize) * kSize * 3);
        for (int y = 0; y < kSize; ++y)
            for (int x = 0; x < kSize; ++x) {
                Rgb col = surface_colour(surface, c, texel_at(x, y));
                float *p = &(*f)[(std::size_t(y) * kSize + x) * 3];
                p[0] = float(col.r);
                p[1] = float(col.g);
                p[2] = float(col.b);
            }
    }
    return *f;
}

// A periodic noise over the tile in about [-1, 1], computed once per seed.
const std::vector<float> &mask_noise(std::uint32_t seed, int period) {
    static std::map<std::uint32_t, std::unique_ptr<std::vector<float>>> cache;
    std::unique_ptr<std::vector<float>> &f = cache[seed];
    if (!f) {
        f = std::make_unique<std::vector<float>>(std::size_t(kSize) * kSize);
        for (int y = 0; y < kSize; ++y)
            for (int x = 0; x < kSize; ++x) {
                Texel t = texel_at(x, y);
                (*f)[std::size_t(y) * kSize + x] = float(pfn(t.u, t.v, period, 3, seed) * 1.6);
            }
    }
    return *f;
}

double smoothstep(double a, double b, double x) {
    double t = std::clamp((x - a) / (b - a), 0.0, 1.0);
    return t * t * (3 - 2 * t);
}

// The corner values (bits, most significant first: -x-z, +x-z, -x+z, +x+z) at (u, v),
// bilinear, with u and v clamped to the cell.
double corner_blend(int bits, double value, double u, double v) {
    u = std::clamp(u, 0.0, 1.0);
    v = std::clamp(v, 0.0, 1.0);
    double c00 = (bits >> 3) & 1, c10 = (bits >> 2) & 1, c01 = (bits >> 1) & 1, c11 = bits & 1;
    return value * ((c00 * (1 - u) + c10 * u) * (1 - v) + (c01 * (1 - u) + c11 * u) * v);
}

std::uint8_t to_byte(double v) {
    return std::uint8_t(std::clamp(std::lround(v), 0L, 255L));
}

std::string bits_text(int bits) {
    std::string s;
    for (int k = 3; k >= 0; --k) s += char('0' + ((bits >> k) & 1));
    return s;
}

} // namespace

std::string ground_tile_name(const GroundTileKey &key) {
    std::string base = kSurfaceNames[std::clamp(key.surface, 0, kGroundSurfaces - 1)];
    if (key.other < 0)
        return key.corners == 0 ? base + ".png" : base + "-alt" + std::to_string(key.corners) + ".png";
    return base + "-" + kSurfaceNames[std::clamp(key.other, 0, kGroundSurfaces - 1)] + "-" +
           bits_text(key.mixed) + ".png";
}

std::vector<std::uint8_t> ground_tile_pixels(const GroundTileKey &key) {
    std::vector<std::uint8_t> rgb(std::size_t(kSize) * kSize * 3);
    const int surface = std::clamp(key.surface, 0, kGroundSurfaces - 1);
    const Field &a0 = surface_field(surface, 0);
    if (key.other < 0) {
        // Two tones of the surface, blended along a ragged line by the corner colours.
        const Field &a1 = surface_field(surface, 1);
        const std::vector<float> &n = mask_noise(5000u + std::uint32_t(surface), 3);
        for (int y = 0; y < kSize; ++y)
            for (int x = 0; x < kSize; ++x) {
                std::size_t k = std::size_t(y) * kSize + x;
                double u = (x - kGroundTileBorder + 0.5) / kInner;
                double v = (y - kGroundTileBorder + 0.5) / kInner;
                double t = corner_blend(key.corners, 1.0, u, v) + 0.33 * n[k];
                double sel = smoothstep(0.3, 0.7, t);
                for (int c = 0; c < 3; ++c)
                    rgb[k * 3 + c] = to_byte(a0[k * 3 + c] + (a1[k * 3 + c] - a0[k * 3 + c]) * sel);
            }
        return rgb;
    }
    // A transition: the other surface reaches in from the corners that touch it. The
    // ragged line is the same noise for both surfaces of a pair, mirrored, so the two
    // cells on either side of an edge agree on it.
    const int other = std::clamp(key.other, 0, kGroundSurfaces - 1);
    const Field &b0 = surface_field(other, 0);
    const int lo = std::min(surface, other), hi = std::max(surface, other);
    const std::vector<float> &n = mask_noise(6000u + std::uint32_t(lo * 8 + hi), 4);
    const double sign = surface < other ? 1.0 : -1.0;
    // Grass reaches out in tufts, sand in soft drifts, the rest in a ragged edge.
    const double amplitude = 0.26;
    const double soft = (surface == 2 || other == 2) ? 0.08 : 0.035;
    for (int y = 0; y < kSize; ++y)
        for (int x = 0; x < kSize; ++x) {
            std::size_t k = std::size_t(y) * kSize + x;
            double u = (x - kGroundTileBorder + 0.5) / kInner;
            double v = (y - kGroundTileBorder + 0.5) / kInner;
            double t = corner_blend(key.mixed, 0.5, u, v) + sign * amplitude * n[k];
            double sel = smoothstep(0.5 - soft, 0.5 + soft, t);
            for (int c = 0; c < 3; ++c)
                rgb[k * 3 + c] = to_byte(a0[k * 3 + c] + (b0[k * 3 + c] - a0[k * 3 + c]) * sel);
        }
    return rgb;
}

std::vector<GeneratedFile> ground_tile_files(const std::vector<GroundTileKey> &keys) {
    std::vector<GeneratedFile> out;
    for (const GroundTileKey &key : keys) {
        std::vector<std::uint8_t> rgb = ground_tile_pixels(key);
        std::vector<std::uint8_t> png = png_encode(rgb.data(), kSize, kSize, 3, {}, 2);
        out.push_back({ground_tile_name(key), std::string(png.begin(), png.end())});
    }
    return out;
}

GroundTiling ground_tiling(const std::vector<std::uint8_t> &surfaces, int cells, std::uint32_t seed) {
    GroundTiling out;
    auto surface_at = [&](int cx, int cz) {
        cx = std::clamp(cx, 0, cells - 1);
        cz = std::clamp(cz, 0, cells - 1);
        return int(surfaces[std::size_t(cz) * cells + cx]) % kGroundSurfaces;
    };
    const int verts = cells + 1;
    // A corner is mixed where the cells around it are not all of one surface.
    std::vector<std::uint8_t> mixed(std::size_t(verts) * verts, 0);
    for (int vz = 0; vz < verts; ++vz)
        for (int vx = 0; vx < verts; ++vx) {
            int s = surface_at(vx, vz);
            bool m = surface_at(vx - 1, vz) != s || surface_at(vx, vz - 1) != s ||
                     surface_at(vx - 1, vz - 1) != s;
            mixed[std::size_t(vz) * verts + vx] = m;
        }
    auto corner_bits = [&](const std::vector<std::uint8_t> &field, int cx, int cz) {
        auto at = [&](int vx, int vz) { return int(field[std::size_t(vz) * verts + vx] != 0); };
        return at(cx, cz) << 3 | at(cx + 1, cz) << 2 | at(cx, cz + 1) << 1 | at(cx + 1, cz + 1);
    };
    // Corner colours: patches from a smooth field with some speckle, and the first colour
    // around every cell that is a transition (transitions are drawn over it).
    std::vector<std::uint8_t> colour(std::size_t(verts) * verts, 0);
    for (int vz = 0; vz < verts; ++vz)
        for (int vx = 0; vx < verts; ++vx) {
            double f = value_noise(vx / 6.0, vz / 6.0, seed) + 0.5 * value_noise(vx / 2.5, vz / 2.5, seed + 1) +
                       0.45 * (noise_unit(vx, vz, seed + 2) - 0.5);
            colour[std::size_t(vz) * verts + vx] = f > 0.05;
        }
    for (int cz = 0; cz < cells; ++cz)
        for (int cx = 0; cx < cells; ++cx)
            if (corner_bits(mixed, cx, cz))
                for (int k = 0; k < 4; ++k)
                    colour[std::size_t(cz + (k >> 1)) * verts + cx + (k & 1)] = 0;

    std::map<std::string, int> index;
    auto type_of = [&](const GroundTileKey &key) {
        std::string name = ground_tile_name(key);
        auto it = index.find(name);
        if (it != index.end()) return it->second;
        if (out.types.size() >= std::size_t(kMaxTileTypes)) return key.surface; // plain
        int i = int(out.types.size());
        out.types.push_back(key);
        index[name] = i;
        return i;
    };
    for (int s = 0; s < kGroundSurfaces; ++s) type_of(GroundTileKey{s, -1, 0, 0});
    out.tilemap.resize(std::size_t(cells) * cells);
    for (int cz = 0; cz < cells; ++cz)
        for (int cx = 0; cx < cells; ++cx) {
            const int a = surface_at(cx, cz);
            GroundTileKey key{a, -1, 0, 0};
            const int bits = corner_bits(mixed, cx, cz);
            if (bits) {
                // The other surface: the commonest one around the mixed corners.
                int count[kGroundSurfaces] = {};
                for (int k = 0; k < 4; ++k) {
                    if (!((bits >> (3 - k)) & 1)) continue;
                    int vx = cx + (k & 1), vz = cz + (k >> 1);
                    for (int d = 0; d < 4; ++d) {
                        int s = surface_at(vx - 1 + (d & 1), vz - 1 + (d >> 1));
                        if (s != a) count[s]++;
                    }
                }
                int b = int(std::max_element(count, count + kGroundSurfaces) - count);
                key = GroundTileKey{a, b, 0, bits};
            } else {
                key.corners = corner_bits(colour, cx, cz);
            }
            out.tilemap[std::size_t(cz) * cells + cx] = std::uint8_t(type_of(key));
        }
    return out;
}

std::vector<TileType> ground_tile_types(const GroundTiling &tiling,
                                        const std::vector<TileType> &surfaces) {
    std::vector<TileType> out;
    for (const GroundTileKey &key : tiling.types) {
        TileType t = surfaces[std::size_t(std::clamp(key.surface, 0, int(surfaces.size()) - 1))];
        t.name = ground_tile_name(key);
        t.texture_path = "@" + t.name;
        out.push_back(t);
    }
    return out;
}
