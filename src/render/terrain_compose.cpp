#include "render/terrain_compose.h"

#include "render/mipmap.h"
#include "render/terrain_decals.h"

#include <algorithm>
#include <cmath>
#include <cstring>

const std::uint8_t kGroundPlaceholder[2][3] = {{118, 96, 72}, {92, 74, 56}};

namespace {

// One mip level of a chain.
struct Level {
    const std::uint8_t *px = nullptr;
    int w = 0, h = 0;
};

Level chain_level(const ChainImage &img, int level) {
    Level l;
    if (!img.pixels || img.width <= 0 || img.height <= 0) return l;
    level = std::clamp(level, 0, mip_level_count(img.width, img.height) - 1);
    mip_level_size(img.width, img.height, level, l.w, l.h);
    l.px = img.pixels + mip_level_offset(img.width, img.height, 4, level);
    return l;
}

// Bilinear sample of the inner part of a tile level at (u, v) in 0..1 of the inner 7/8,
// with 8-bit weights; texels of the 1/16 border are never read.
inline void sample_tile(const Level &l, double u, double v, std::uint8_t out[3]) {
    const int bx = l.w / 16, by = l.h / 16;
    const int hx = l.w - 1 - bx, hy = l.h - 1 - by;
    double tx = (0.0625 + u * 0.875) * l.w - 0.5;
    double ty = (0.0625 + v * 0.875) * l.h - 0.5;
    int fx = int(std::lround(std::clamp(tx, double(bx), double(hx)) * 256.0));
    int fy = int(std::lround(std::clamp(ty, double(by), double(hy)) * 256.0));
    int x0 = fx >> 8, y0 = fy >> 8, wx = fx & 255, wy = fy & 255;
    int x1 = std::min(x0 + 1, hx), y1 = std::min(y0 + 1, hy);
    const std::uint8_t *p00 = l.px + (std::size_t(y0) * l.w + x0) * 4;
    const std::uint8_t *p10 = l.px + (std::size_t(y0) * l.w + x1) * 4;
    const std::uint8_t *p01 = l.px + (std::size_t(y1) * l.w + x0) * 4;
    const std::uint8_t *p11 = l.px + (std::size_t(y1) * l.w + x1) * 4;
    for (int c = 0; c < 3; ++c) {
        int top = p00[c] * (256 - wx) + p10[c] * wx;
        int bottom = p01[c] * (256 - wx) + p11[c] * wx;
        out[c] = std::uint8_t((top * (256 - wy) + bottom * wy + 32768) >> 16);
    }
}

} // namespace

int tile_mip_level(int width, int height, double texels) {
    int levels = mip_level_count(width, height);
    int best = 0;
    for (int l = 1; l < levels; ++l) {
        int w, h;
        mip_level_size(width, height, l, w, h);
        if (std::min(w, h) < kTileMinLevelSide || std::min(w, h) * 0.875 < texels) break;
        best = l;
    }
    return best;
}

namespace {

// The page being composed: its first cell and its extent in cells, its side in texels,
// the cells per texel, and its RGB rows (size x size, top row first).
struct Page {
    int cell_x = 0, cell_z = 0, cells = 0, size = 0;
    double step = 0;
    std::uint8_t *rgb = nullptr;
};

// The tiles: each texel bilinearly samples the level of its entry's tile image that
// matches the page (the placeholder colour where the tile has no image). Returns the
// entries the page covers.
int compose_tiles(const CpuComposeSource &source, const Terrain &t, const Page &pg) {
    const int cell_x = pg.cell_x, cell_z = pg.cell_z, cells = pg.cells, size = pg.size;
    const double step = pg.step;
    std::uint8_t *rgb = pg.rgb;
    const int entries = 1 << t.size_exp;
    const int tile_count = int(source.tiles.size());
    const double texels_per_entry = 2.0 / step;

    // The level of each tile image that matches the page.
    std::vector<Level> levels(static_cast<std::size_t>(tile_count));
    for (int k = 0; k < tile_count; ++k) {
        const ChainImage &img = source.tiles[std::size_t(k)];
        if (img.pixels)
            levels[std::size_t(k)] =
                chain_level(img, tile_mip_level(img.width, img.height, texels_per_entry));
    }

    int drawn_entries = 0;
    {
        const int e0x = std::max(cell_x / 2, 0), e0z = std::max(cell_z / 2, 0);
        const int e1x = std::min((cell_x + cells + 1) / 2, entries);
        const int e1z = std::min((cell_z + cells + 1) / 2, entries);
        if (e1x > e0x && e1z > e0z) drawn_entries = (e1x - e0x) * (e1z - e0z);
    }
    for (int py = 0; py < size; ++py) {
        double gz = cell_z + (py + 0.5) * step;
        double ez_f = std::floor(gz * 0.5);
        if (ez_f < 0 || ez_f >= entries) continue;
        int ez = int(ez_f);
        double fv = gz * 0.5 - ez_f;
        std::uint8_t *out = rgb + std::size_t(py) * size * 3;
        for (int px = 0; px < size; ++px, out += 3) {
            double gx = cell_x + (px + 0.5) * step;
            double ex_f = std::floor(gx * 0.5);
            if (ex_f < 0 || ex_f >= entries) continue;
            int ex = int(ex_f);
            int tile = t.tilemap[std::size_t(ez) * entries + std::size_t(ex)];
            if (tile >= tile_count) tile = tile_count - 1;
            if (tile < 0 || !levels[std::size_t(tile)].px) {
                std::memcpy(out, source.placeholder, 3);
                continue;
            }
            sample_tile(levels[std::size_t(tile)], gx * 0.5 - ex_f, fv, out);
        }
    }
    return drawn_entries;
}

// One decal over the page with its image's level l: the texels inside its rotated box,
// blended by the image's alpha. False when it covers no texel of the page.
bool compose_decal(const Decal &d, const Level &l, const Terrain &t, const Page &pg) {
    const int cell_x = pg.cell_x, cell_z = pg.cell_z, size = pg.size;
    std::uint8_t *rgb = pg.rgb;
    const double cell = t.spacing;
    const double texel_world = pg.step * cell;
    const double wx0 = cell_x * cell, wz0 = cell_z * cell;
    const double width = double(d.size) * d.aspect, height = d.size;
    // A decal much smaller than a texel shows nothing (and its texel steps would not
    // fit the fixed-point numbers).
    if (!(width > texel_world * 1e-4 && height > texel_world * 1e-4)) return false;
    DecalBox box = decal_bounds(d);
    auto texel = [&](double world, double origin, bool up) {
        double f = (world - origin) / texel_world - 0.5;
        f = up ? std::ceil(f) : std::floor(f);
        return int(std::clamp(f, -1.0, double(size))); // NaN never reaches here
    };
    int px0 = std::max(texel(box.x0, wx0, false), 0);
    int px1 = std::min(texel(box.x1, wx0, true), size - 1);
    int py0 = std::max(texel(box.z0, wz0, false), 0);
    int py1 = std::min(texel(box.z1, wz0, true), size - 1);
    if (px0 > px1 || py0 > py1) return false;
    const double c = std::cos(double(d.angle)), sn = std::sin(double(d.angle));
    // Texel coordinates in 16.16 fixed point: s along (cos, -sin), t along (sin, cos).
    const double ks = l.w / width * 65536.0, kt = l.h / height * 65536.0;
    const double ds = texel_world * c * ks, dt = texel_world * sn * kt; // per texel in x
    const std::int64_t ds_dx = std::llround(ds), dt_dx = std::llround(dt);
    const std::int64_t lim_s = std::int64_t(l.w) << 16, lim_t = std::int64_t(l.h) << 16;
    for (int py = py0; py <= py1; ++py) {
        double rz = wz0 + (py + 0.5) * texel_world - d.z;
        double rx = wx0 + (px0 + 0.5) * texel_world - d.x;
        double s0 = (0.5 * width + rx * c - rz * sn) * ks;
        double t0 = (0.5 * height + rx * sn + rz * c) * kt;
        // The texels of this row inside the decal: where both coordinates lie in
        // [0, limit), solved in floating point before any fixed-point stepping.
        double lo = 0, hi = px1 - px0;
        auto clip = [&](double start, double step, double limit) {
            if (step == 0) {
                if (!(start >= 0 && start < limit)) hi = -1;
                return;
            }
            double a = (0 - start) / step, b = (limit - start) / step;
            if (a > b) std::swap(a, b);
            lo = std::max(lo, std::floor(a));
            hi = std::min(hi, std::ceil(b));
        };
        clip(s0, ds, double(lim_s));
        clip(t0, dt, double(lim_t));
        if (!(lo <= hi)) continue;
        const int first = px0 + int(lo), last = px0 + int(hi);
        std::int64_t s = std::llround(s0 + lo * ds), tt = std::llround(t0 + lo * dt);
        std::uint8_t *out = rgb + (std::size_t(py) * size + first) * 3;
        for (int px = first; px <= last; ++px, out += 3, s += ds_dx, tt += dt_dx) {
            if (s < 0 || tt < 0 || s >= lim_s || tt >= lim_t) continue;
            const std::uint8_t *p =
                l.px + (std::size_t(tt >> 16) * l.w + std::size_t(s >> 16)) * 4;
            const int a = p[3];
            if (a == 0) continue;
            if (a == 255) {
                out[0] = p[0];
                out[1] = p[1];
                out[2] = p[2];
                continue;
            }
            for (int k = 0; k < 3; ++k)
                out[k] = std::uint8_t((p[k] * a + out[k] * (255 - a) + 127) / 255);
        }
    }
    return true;
}

// The decals of the list in index order, each at the level of its image whose texels are
// about the page's. Returns the decals that covered a texel.
int compose_decals(const CpuComposeSource &source, const std::vector<int> &decal_list,
                   const Terrain &t, const Page &pg) {
    const double texel_world = pg.step * t.spacing;
    int drawn_decals = 0;
    for (int index : decal_list) {
        if (index < 0 || index >= int(source.decals.size()) ||
            index >= int(source.decal_images.size()))
            continue;
        const Decal &d = *source.decals[std::size_t(index)];
        const ChainImage &img = source.decal_images[std::size_t(index)];
        if (!img.pixels) continue;
        const double width = double(d.size) * d.aspect, height = d.size;
        double ratio = std::max(img.width * texel_world / width, img.height * texel_world / height);
        int level = ratio > 1 ? int(std::floor(std::log2(ratio))) : 0;
        if (compose_decal(d, chain_level(img, level), t, pg)) ++drawn_decals;
    }
    return drawn_decals;
}

// The baked shading at half intensity: each texel times twice the bilinear shading,
// saturated.
void compose_shading(const Terrain &t, const Page &pg) {
    const int cell_x = pg.cell_x, cell_z = pg.cell_z, size = pg.size;
    const double step = pg.step;
    std::uint8_t *rgb = pg.rgb;
    const int side = t.side;
    for (int py = 0; py < size; ++py) {
        double gz = std::clamp(cell_z + (py + 0.5) * step, 0.0, double(side - 1));
        int fz = int(gz * 256.0);
        int j0 = std::min(fz >> 8, side - 2), wz = fz - (j0 << 8);
        std::uint8_t *out = rgb + std::size_t(py) * size * 3;
        const std::uint8_t *row0 = &t.shading[std::size_t(j0) * side * 3];
        const std::uint8_t *row1 = row0 + std::size_t(side) * 3;
        for (int px = 0; px < size; ++px, out += 3) {
            double gx = std::clamp(cell_x + (px + 0.5) * step, 0.0, double(side - 1));
            int fx = int(gx * 256.0);
            int i0 = std::min(fx >> 8, side - 2), wx = fx - (i0 << 8);
            const std::uint8_t *a = row0 + i0 * 3, *b = row1 + i0 * 3;
            for (int k = 0; k < 3; ++k) {
                int top = a[k] * (256 - wx) + a[k + 3] * wx;
                int bottom = b[k] * (256 - wx) + b[k + 3] * wx;
                int s = (top * (256 - wz) + bottom * wz + 32768) >> 16;
                out[k] = std::uint8_t(std::min(255, (out[k] * s) >> 7));
            }
        }
    }
}

} // namespace

int compose_page_cpu(const CpuComposeSource &source, int cell_x, int cell_z, int cells, int size,
                     const std::vector<int> &decal_list, bool shade, std::uint8_t *rgb) {
    std::memset(rgb, 0, std::size_t(size) * size * 3);
    const Terrain *tp = source.terrain;
    if (!tp || tp->side <= 0 || size <= 0 || cells <= 0) return 0;
    const Terrain &t = *tp;
    Page pg;
    pg.cell_x = cell_x;
    pg.cell_z = cell_z;
    pg.cells = cells;
    pg.size = size;
    pg.step = double(cells) / size; // cells per texel
    pg.rgb = rgb;
    const int drawn_entries = compose_tiles(source, t, pg);
    const int drawn_decals = compose_decals(source, decal_list, t, pg);
    if (shade && t.shading.size() >= std::size_t(t.side) * t.side * 3) compose_shading(t, pg);
    return drawn_entries + drawn_decals;
}
