// Composing a ground page on the CPU (the software method): the tile of every tilemap
// entry resampled into its square of the page, the decals over it blended by their
// alpha, and the baked shading multiplied in. Plain memory in, plain memory out: the
// caller uploads the result.
#pragma once
#include <cstdint>
#include <vector>

#include "track/terrain.h"

// An RGBA image with its mip chain (render/mipmap.h), as image_load gives it; null
// pixels for an image that did not load.
struct ChainImage {
    const std::uint8_t *pixels = nullptr;
    int width = 0, height = 0;
};

// What the software compositor reads.
struct CpuComposeSource {
    const Terrain *terrain = nullptr;
    std::vector<ChainImage> tiles;       // one per surface type
    std::vector<const Decal *> decals;   // the terrain's usable decals, index order
    std::vector<ChainImage> decal_images; // the image of each decal
    std::uint8_t placeholder[3] = {96, 80, 64}; // colour of entries without a tile image
};

// The ground placeholder colours (the checkerboard of pages not composed yet).
extern const std::uint8_t kGroundPlaceholder[2][3];

// Composes the page covering cells [cell_x, cell_x + cells) x [cell_z, cell_z + cells)
// into rgb (size x size x 3 bytes, row 0 at cell_z): tiles from the mip level that
// matches the page's resolution, sampled bilinearly inside their inner 7/8 (the border
// of 1/16 on each side is never sampled); then the decals listed in decal_list (indices
// into source.decals) blended in 16.16 fixed point, texels of alpha 0 skipped and 255
// copied; then, with shade, every texel multiplied by twice the bilinearly interpolated
// shading (8-bit weights, saturated). Entries outside the terrain stay black. Returns the
// number of tile entries and decals drawn.
int compose_page_cpu(const CpuComposeSource &source, int cell_x, int cell_z, int cells, int size,
                     const std::vector<int> &decal_list, bool shade, std::uint8_t *rgb);

// Tile levels smaller than this are never read: below it the 1/16 border is less than
// a texel and the averaging mixes it into the inner part.
constexpr int kTileMinLevelSide = 16;

// The mip level of a tile chain whose inner 7/8 still covers at least `texels` texels,
// the smallest such level not below kTileMinLevelSide (level 0 when even that is smaller).
int tile_mip_level(int width, int height, double texels);
