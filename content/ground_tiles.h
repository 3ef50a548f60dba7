// The ground tiles of the tracks and the tilemap that places them.
//
// A tile covers one tilemap cell (2 x 2 height samples, 3 ft on the default tracks) and
// is 256 x 256 texels; the renderer draws its inner 7/8, so the outer 1/16 on each side
// only continues the pattern. Tiles never show a seam:
//   - every surface has 16 variants ("dirt.png", "dirt-alt1.png" .. "dirt-alt15.png"),
//     one per pattern of two "colours" at its four corners; the texture along an edge
//     depends only on that edge's two corners, so any two tiles that agree on their shared
//     corners join seamlessly, and corners chosen from a low-frequency field give patches
//     of lighter and darker ground with no repeating grid;
//   - where surfaces meet, transition tiles ("dirt-grass-0110.png": surface, the other
//     surface, and which corners touch it) let the other surface reach into the cell
//     along a ragged line that continues across the cell edges, so no 3 ft steps show.
// Every tile keeps the physics of its cell's own surface: riding is unchanged.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "shapes.h"
#include "track/surfaces.h"

constexpr int kGroundTileSize = 256;
constexpr int kGroundTileBorder = kGroundTileSize / 16;
constexpr int kGroundSurfaces = 5; // dirt, hardpack, sand, grass, clay (the Surface values)

// Which tile: a surface variant (other = -1, corners = the corner colours) or a transition
// (other surface, mixed = the corners that touch it). Corner bits, most significant first:
// (-x -z), (+x -z), (-x +z), (+x +z).
struct GroundTileKey {
    int surface = 0;
    int other = -1;
    int corners = 0; // variant: colour 1 at these corners
    int mixed = 0;   // transition: these corners touch the other surface
    bool operator==(const GroundTileKey &o) const {
        return surface == o.surface && other == o.other && corners == o.corners &&
               mixed == o.mixed;
    }
};

// The texture file name of a tile ("dirt.png", "dirt-alt5.png", "dirt-grass-0110.png").
std::string ground_tile_name(const GroundTileKey &key);
// The RGB pixels of a tile, kGroundTileSize^2 * 3 bytes, rows top (-z) to bottom.
std::vector<std::uint8_t> ground_tile_pixels(const GroundTileKey &key);
// The PNG files of the given tiles.
std::vector<GeneratedFile> ground_tile_files(const std::vector<GroundTileKey> &keys);

// A track's tiles: the surface types (the four plain surfaces first, at their Surface
// indices, then every variant and transition the map uses) and the tilemap over them.
struct GroundTiling {
    std::vector<GroundTileKey> types;
    std::vector<std::uint8_t> tilemap;
};
// Places tiles over a map of surfaces (cells x cells, Surface values, row by row): the
// transitions where cells of different surfaces touch, elsewhere the variants of the
// corner colours of a field seeded by seed.
GroundTiling ground_tiling(const std::vector<std::uint8_t> &surfaces, int cells, std::uint32_t seed);
// The surface types of a tiling: each a copy of its surface's type (friction, rolling
// resistance, roost, ruts) with the tile's texture.
std::vector<TileType> ground_tile_types(const GroundTiling &tiling,
                                        const std::vector<TileType> &surfaces);
