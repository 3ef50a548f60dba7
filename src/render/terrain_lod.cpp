#include "render/terrain_lod.h"

#include <algorithm>
#include <bit>
#include <cfloat>
#include <climits>
#include <cmath>

namespace {

// The value of nodes that are always refined (never computed, never read).
constexpr float kAlwaysRefined = FLT_MAX;
// Half the diagonal of a unit square.
constexpr double kHalfDiagonal = 0.7071067811865476;
// The saturation's distance from a node's centre to the centres of the finer nodes beside
// its children, in units of the finer node's side (sqrt(10) / 2, a little over).
constexpr double kSaturationReach = 3.1622777 * 0.50048828125;

inline void set_bit(std::vector<std::uint64_t> &bits, std::int64_t i) {
    bits[std::size_t(i >> 6)] |= std::uint64_t(1) << (i & 63);
}

// The first set bit at or after `from` and before `end`, or end.
std::int64_t next_set_bit(const std::vector<std::uint64_t> &bits, std::int64_t from,
                          std::int64_t end) {
    while (from < end) {
        std::uint64_t word = bits[std::size_t(from >> 6)] >> (from & 63);
        if (word) {
            std::int64_t at = from + std::countr_zero(word);
            return std::min(at, end);
        }
        from = (from | 63) + 1;
    }
    return end;
}

void clear_bits(std::vector<std::uint64_t> &bits) {
    std::fill(bits.begin(), bits.end(), 0);
}

// The samples of one triangle row: u from first to last (inclusive) in row v.
// Triangle 0 and 1 of a node with the diagonal A-E (anti) or B-C (main), side s.
inline void row_range(bool anti, int tri, int s, int v, int &first, int &last) {
    if (anti) {
        if (tri == 0) {
            first = 0;
            last = s - v;
        } else {
            first = s - v + 1;
            last = s;
        }
    } else {
        if (tri == 0) {
            first = v;
            last = s;
        } else {
            first = 0;
            last = v - 1;
        }
    }
}

// The plane of a triangle as h = a + bu * u + bv * v over the node's local samples.
struct Plane {
    double a, bu, bv;
};

Plane triangle_plane(bool anti, int tri, int s, double hb, double ha, double he, double hc) {
    double inv = 1.0 / s;
    if (anti) {
        if (tri == 0) return {hb, (ha - hb) * inv, (he - hb) * inv}; // B, A, E
        // A, C, E: hc + (hc - he)(u - s)/s + (hc - ha)(v - s)/s
        double bu = (hc - he) * inv, bv = (hc - ha) * inv;
        return {hc - bu * s - bv * s, bu, bv};
    }
    if (tri == 0) return {hb, (ha - hb) * inv, (hc - ha) * inv}; // B, A, C
    return {hb, (hc - he) * inv, (he - hb) * inv};               // B, C, E
}

// The stored value of a node from its deviation H: K and, above the finest level, the
// saturation from the finer level's values in errors.
float node_value(const TerrainLod &lod, const std::vector<float> &errors, int level, int x,
                 int z, double H) {
    double radius = double(lod.terrain_size) * std::ldexp(1.0, -level) * kHalfDiagonal;
    double k = H / double(lod.lod_error) + radius;
    double value = k * k;
    if (level < lod.n) {
        const int fl = level + 1, count = 1 << fl;
        const int fx = 2 * x, fz = 2 * z;
        static const int kNeighbours[8][2] = {{0, -1}, {1, -1}, {2, 0},  {2, 1},
                                              {1, 2},  {0, 2},  {-1, 1}, {-1, 0}};
        double o = 0;
        for (const auto &d : kNeighbours) {
            int a = fx + d[0], b = fz + d[1];
            if (a < 0 || b < 0 || a >= count || b >= count) continue;
            o = std::max(o, double(errors[std::size_t(lod_node_index(fl, a, b))]));
        }
        double p = std::sqrt(o) + std::ldexp(1.0, -(level + 1)) * double(lod.terrain_size) *
                                      kSaturationReach;
        double sat = p * p;
        for (int c = 0; c < 4; ++c)
            sat = std::max(sat, double(errors[std::size_t(
                                    lod_node_index(fl, fx + (c & 1), fz + (c >> 1)))]));
        value = std::max(value, sat);
    }
    return float(value);
}

// Works on the node at the cursor; false when the budget ran out (the cursor then points
// at the next sample to examine).
bool work_node(TerrainLod &lod, const Terrain &t, std::vector<float> &back, long &work) {
    const int level = lod.level, x = lod.col, z = lod.row;
    const int s = 2 << (lod.n - level);
    const int x0 = s * x, z0 = s * z, side = t.side;
    const float *h = t.heights.data();
    auto at = [&](int i, int j) { return double(h[std::size_t(z0 + j) * side + (x0 + i)]); };
    const double hb = at(0, 0), ha = at(s, 0), he = at(0, s), hc = at(s, s);
    const bool anti = ((x ^ z) & 1) == 0;
    int tri = lod.tri, v = lod.v, u = lod.u;
    double partial = lod.partial;
    while (tri < 2) {
        if (u < 0) { // the triangle starts
            work -= 10;
            u = 0;
            v = 0;
        }
        Plane p = triangle_plane(anti, tri, s, hb, ha, he, hc);
        for (; v <= s; ++v, u = 0) {
            int first, last;
            row_range(anti, tri, s, v, first, last);
            const float *row = h + std::size_t(z0 + v) * side + x0;
            double base = p.a + p.bv * v;
            for (u = std::max(u, first); u <= last; ++u) {
                double d = std::fabs(double(row[u]) - (base + p.bu * u));
                if (d > partial) partial = d;
                if (--work < 0) {
                    lod.tri = tri;
                    lod.v = v;
                    lod.u = u + 1;
                    lod.partial = partial;
                    return false;
                }
            }
        }
        ++tri;
        u = -1;
    }
    back[std::size_t(lod_node_index(level, x, z))] = node_value(lod, back, level, x, z, partial);
    lod.tri = 0;
    lod.u = -1;
    lod.v = 0;
    lod.partial = 0;
    return true;
}

void start_rebuild(TerrainLod &lod) {
    // The other array still lacks what the previous rebuild computed.
    std::vector<float> &back = lod.errors[1 - lod.drawn];
    const std::vector<float> &front = lod.errors[lod.drawn];
    const std::int64_t count = std::int64_t(front.size());
    for (std::int64_t i = next_set_bit(lod.previous, 0, count); i < count;
         i = next_set_bit(lod.previous, i + 1, count))
        back[std::size_t(i)] = front[std::size_t(i)];
    clear_bits(lod.previous);
    lod.active.swap(lod.pending);
    lod.pending_any = false;
    lod.running = true;
    lod.level = lod.n;
    lod.row = lod.col = 0;
    lod.tri = 0;
    lod.u = -1;
    lod.v = 0;
    lod.partial = 0;
}

void finish_rebuild(TerrainLod &lod) {
    lod.drawn = 1 - lod.drawn;
    lod.previous.swap(lod.active); // active is all clear afterwards (previous was cleared)
    lod.running = false;
}

} // namespace

void lod_free(TerrainLod &lod) {
    lod = TerrainLod();
}

void lod_init(TerrainLod &lod, const Terrain &t, float lod_error) {
    lod_free(lod);
    if (t.side <= 0) return;
    lod.n = t.size_exp;
    lod.cell = t.spacing;
    lod.terrain_size = t.extent;
    lod.lod_error = lod_error > 0 && std::isfinite(lod_error) ? lod_error : 0.0025f;
    lod.lowest_level = std::max(0, lod.n - 5);
    const std::int64_t count = lod_node_count(lod.n);
    for (std::vector<float> &e : lod.errors) e.assign(std::size_t(count), kAlwaysRefined);
    const std::size_t words = std::size_t((count + 63) / 64);
    lod.pending.assign(words, 0);
    lod.active.assign(words, 0);
    lod.previous.assign(words, 0);
    for (std::int64_t i = lod_node_index(lod.lowest_level, 0, 0); i < count; ++i)
        set_bit(lod.pending, i);
    lod.pending_any = true;
    lod_update(lod, t, INT_MAX);
    // Both arrays start equal.
    lod.errors[1 - lod.drawn] = lod.errors[lod.drawn];
    clear_bits(lod.previous);
}

void lod_heights_changed(TerrainLod &lod, int i0, int j0, int i1, int j1) {
    if (lod.errors[0].empty()) return;
    const int last = (2 << lod.n); // last sample index
    i0 = std::max(i0, 0);
    j0 = std::max(j0, 0);
    i1 = std::min(i1, last);
    j1 = std::min(j1, last);
    if (i0 > i1 || j0 > j1) return;
    int fa = 0, fb = -1, ga = 0, gb = -1; // the finer level's node ranges in x and z
    for (int level = lod.n; level >= lod.lowest_level; --level) {
        const int s = 2 << (lod.n - level), count = 1 << level;
        int xa = (i0 + s - 1) / s - 1, xb = i1 / s;
        int za = (j0 + s - 1) / s - 1, zb = j1 / s;
        if (level < lod.n) { // the saturation reads finer nodes one beside the children
            xa = std::min(xa, (fa - 1) >> 1);
            xb = std::max(xb, (fb + 1) >> 1);
            za = std::min(za, (ga - 1) >> 1);
            zb = std::max(zb, (gb + 1) >> 1);
        }
        xa = std::max(xa, 0);
        za = std::max(za, 0);
        xb = std::min(xb, count - 1);
        zb = std::min(zb, count - 1);
        for (int z = za; z <= zb; ++z)
            for (int x = xa; x <= xb; ++x) set_bit(lod.pending, lod_node_index(level, x, z));
        fa = xa;
        fb = xb;
        ga = za;
        gb = zb;
    }
    lod.pending_any = true;
}

bool lod_update(TerrainLod &lod, const Terrain &t, int budget) {
    if (lod.errors[0].empty()) return true;
    if (!lod.running) {
        if (!lod.pending_any) return true;
        start_rebuild(lod);
    }
    long work = budget;
    std::vector<float> &back = lod.errors[1 - lod.drawn];
    while (lod.level >= lod.lowest_level) {
        const int count = 1 << lod.level;
        const std::int64_t base = lod_node_index(lod.level, 0, 0);
        const std::int64_t end = base + (std::int64_t(count) << lod.level);
        std::int64_t at = next_set_bit(lod.active, base + (std::int64_t(lod.row) << lod.level) +
                                                       lod.col,
                                       end);
        if (at >= end) {
            --lod.level;
            lod.row = lod.col = 0;
            continue;
        }
        lod.row = int((at - base) >> lod.level);
        lod.col = int((at - base) & (count - 1));
        if (!work_node(lod, t, back, work)) return false;
        if (++lod.col == count) {
            lod.col = 0;
            ++lod.row;
        }
    }
    finish_rebuild(lod);
    return true;
}
