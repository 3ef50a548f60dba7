/*
 * Builds the rotated rectangle of a decal, its axis-aligned bounds and the test for whether it can
 * be drawn, and keeps an 8 x 8 grid of bins over the terrain's extent that maps world rectangles
 * to decal numbers. decal_corner feeds decal_bounds, whose boxes feed decal_usable and the index
 * inserts. The stored numbers are positions in the caller's decal list, so removing a decal there
 * needs decal_index_erase to keep later numbers aligned. decal_index_clear sets the extent the
 * bins divide, and decal_index_fill reuses it.
 */
#include "render/terrain_decals.h"

#include <algorithm>
#include <cmath>

// The half-extent a runs along (cos, -sin) and b along (sin, cos); e.g. angle 0, size 2, aspect 1,
// (s, t) = (1, 0) gives a = 1, b = -1, so the corner is (x + 1, z - 1).
void decal_corner(const Decal &d, int s, int t, double &x, double &z) {
    double c = std::cos(double(d.angle)), sn = std::sin(double(d.angle));
    double hx = double(d.size) * d.aspect * 0.5, hy = double(d.size) * 0.5;
    double a = s ? hx : -hx, b = t ? hy : -hy;
    x = d.x + a * c + b * sn;
    z = d.z - a * sn + b * c;
}

DecalBox decal_bounds(const Decal &d) {
    // Infinite starting bounds let the first corner set all four; k & 1 is s and k >> 1 is t,
    // covering the four corners.
    double x0 = INFINITY, z0 = INFINITY, x1 = -INFINITY, z1 = -INFINITY;
    for (int k = 0; k < 4; ++k) {
        double x, z;
        decal_corner(d, k & 1, k >> 1, x, z);
        x0 = std::min(x0, x);
        x1 = std::max(x1, x);
        z0 = std::min(z0, z);
        z1 = std::max(z1, z);
    }
    return {float(x0), float(z0), float(x1), float(z1)};
}

bool decal_usable(const Decal &d, float extent) {
    if (!std::isfinite(d.x) || !std::isfinite(d.z) || !std::isfinite(d.angle) ||
        !std::isfinite(d.size) || !std::isfinite(d.aspect))
        return false;
    if (!(d.size > 0) || !(d.aspect > 0)) return false;
    DecalBox b = decal_bounds(d);
    // Finite fields can still give infinite bounds once the doubles are narrowed to float (a very
    // large size, say), so the box is checked again.
    if (!std::isfinite(b.x0) || !std::isfinite(b.x1) || !std::isfinite(b.z0) ||
        !std::isfinite(b.z1))
        return false;
    // Overlap with [0, extent] on both axes, edges included.
    return b.x1 >= 0 && b.z1 >= 0 && b.x0 <= extent && b.z0 <= extent;
}

namespace {

int bin_of(float c, float extent) {
    // E.g. extent 1000 and c = 260: 260 / 1000 * 8 = 2.08, bin 2; c = 1000 gives 8, clamped to 7;
    // negative c gives bin 0. With extent 0 or less, every coordinate maps to bin 0.
    double f = extent > 0 ? std::floor(double(c) / extent * kDecalBins) : 0.0;
    if (!(f >= 0)) return 0; // NaN too
    return int(std::min(f, double(kDecalBins - 1)));
}

} // namespace

void decal_index_clear(DecalIndex &index, float extent) {
    index.extent = extent;
    for (std::vector<int> &b : index.bins) b.clear();
}

void decal_index_insert(DecalIndex &index, int decal, const DecalBox &box) {
    int c0 = bin_of(box.x0, index.extent), c1 = bin_of(box.x1, index.extent);
    int r0 = bin_of(box.z0, index.extent), r1 = bin_of(box.z1, index.extent);
    for (int r = r0; r <= r1; ++r)
        for (int c = c0; c <= c1; ++c) index.bins[r * kDecalBins + c].push_back(decal);
}

void decal_index_erase(DecalIndex &index, int decal) {
    for (std::vector<int> &b : index.bins) {
        // Every bin is scanned because a decal may sit in several of them.
        b.erase(std::remove(b.begin(), b.end(), decal), b.end());
        for (int &i : b)
            if (i > decal) --i;
    }
}

void decal_index_fill(DecalIndex &index, const std::vector<DecalBox> &boxes) {
    decal_index_clear(index, index.extent);
    for (std::size_t i = 0; i < boxes.size(); ++i) decal_index_insert(index, int(i), boxes[i]);
}

std::vector<int> decal_index_query(const DecalIndex &index, const DecalBox &rect) {
    std::vector<int> out;
    // Inverted or NaN rectangles return nothing. The results can include decals that only share a
    // bin with the rectangle, and a decal in several bins is collected several times, hence the
    // sort and unique.
    if (!(rect.x0 <= rect.x1) || !(rect.z0 <= rect.z1)) return out;
    int c0 = bin_of(rect.x0, index.extent), c1 = bin_of(rect.x1, index.extent);
    int r0 = bin_of(rect.z0, index.extent), r1 = bin_of(rect.z1, index.extent);
    for (int r = r0; r <= r1; ++r)
        for (int c = c0; c <= c1; ++c) {
            const std::vector<int> &b = index.bins[r * kDecalBins + c];
            out.insert(out.end(), b.begin(), b.end());
        }
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

int decal_subdivisions(float size, bool workaround) {
    // E.g. size 1000: k = 1 leaves 500, k = 2 leaves 250, so 4 sub-quads per side. The k < 16
    // bound caps the result at 65536, and a NaN size gives 1.
    if (!workaround || !(size > 256.0f)) return 1;
    int k = 1;
    while (k < 16 && size / float(1 << k) > 256.0f) ++k;
    return 1 << k;
}
