// Decals on the ground (start lines, tyre marks, painted marks) as geometry: the rotated
// rectangle of a decal, the 8 x 8 spatial index that finds the decals over a ground page,
// and how many sub-quads a large decal is drawn as on drivers that need it.
//
// A decal at (x, z) with angle a, size and aspect is the rectangle centred there with
// half-extents size * aspect / 2 along (cos a, -sin a) (texture s) and size / 2 along
// (sin a, cos a) (texture t).
#pragma once
#include <vector>

#include "track/terrain.h"

constexpr int kDecalBins = 8;

struct DecalBox {
    float x0 = 0, z0 = 0, x1 = 0, z1 = 0; // world rectangle (inclusive bounds)
};

// The axis-aligned bounds of a decal's rotated rectangle.
DecalBox decal_bounds(const Decal &d);
// Whether a decal can be drawn on a terrain of this extent: every field finite, size and
// aspect above 0, and its rectangle meets the terrain.
bool decal_usable(const Decal &d, float extent);
// The corner of a decal's rectangle at texture coordinates (s, t) in {0, 1}.
void decal_corner(const Decal &d, int s, int t, double &x, double &z);

struct DecalIndex {
    float extent = 0;                           // terrain extent the bins divide
    std::vector<int> bins[kDecalBins * kDecalBins]; // decal indices, bin row by row (z, x)
};

// Empties the index for a terrain of the given extent.
void decal_index_clear(DecalIndex &index, float extent);
// Enters decal number `decal` into every bin its bounds overlap (bins clamped into the
// terrain's 8 x 8).
void decal_index_insert(DecalIndex &index, int decal, const DecalBox &box);
// Removes decal number `decal` and renumbers: every stored index above it moves down one.
void decal_index_erase(DecalIndex &index, int decal);
// Rebuilds the index from the bounds of decals 0..n-1.
void decal_index_fill(DecalIndex &index, const std::vector<DecalBox> &boxes);
// The decals of the bins overlapping a world rectangle, each once, in index order.
std::vector<int> decal_index_query(const DecalIndex &index, const DecalBox &rect);

// Sub-quads per side a decal is drawn as: 1, or with the workaround for drivers that
// mishandle large quads and a size above 256, 2^k with the smallest k >= 1 for which
// size / 2^k <= 256.
int decal_subdivisions(float size, bool workaround);
