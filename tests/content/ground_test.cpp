// The generated ground: tiles that join without seams and keep their cells' surfaces,
// decals that lie on the ground with their companions, and shading that the renderer's
// recomputation reproduces from the files.
#include "generated_data.h"
#include "ground_decals.h"
#include "ground_tiles.h"

#include "files/stream.h"
#include "files/vfs.h"
#include "render/terrain_decals.h"
#include "track/grid_image.h"
#include "track/terrain.h"
#include "track/terrain_shading.h"
#include "track/track.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>

namespace {

// A map of 16 x 16 cells: dirt with a grass field, a sand blob and a hard-pack strip.
std::vector<std::uint8_t> surface_map() {
    // Later rules overwrite earlier ones, so the hard-pack rows 12 and 13 cut across both dirt and
    // grass. For example, (12,0) becomes grass since 12 + 0 > 11, (4,5) becomes sand since 0 < 7,
    // and (13,12) ends as hard-pack.
    std::vector<std::uint8_t> m(16 * 16, kSurfaceDirt);
    for (int z = 0; z < 16; ++z)
        for (int x = 0; x < 16; ++x) {
            std::uint8_t &s = m[std::size_t(z) * 16 + x];
            if (x + z / 3 > 11) s = kSurfaceGrass;
            if ((x - 4) * (x - 4) + (z - 5) * (z - 5) < 7) s = kSurfaceSand;
            if (z == 12 || z == 13) s = kSurfaceHardpack;
        }
    return m;
}

// How many surfaces the cells around (x, z) (its 3 x 3 block) have.
int surfaces_around(const std::vector<std::uint8_t> &map, int x, int z) {
    // The surface code itself indexes seen, so this relies on the surfaces being 0 to 3, as the
    // next test checks for the first four tile types.
    bool seen[4] = {};
    // Clamping repeats the border cells for positions outside the map, so at (0,0) the block reads
    // (0,0) four times and never sees a fifth surface.
    for (int dz = -1; dz <= 1; ++dz)
        for (int dx = -1; dx <= 1; ++dx)
            seen[map[std::size_t(std::clamp(z + dz, 0, 15)) * 16 + std::clamp(x + dx, 0, 15)]] = true;
    // Each bool counts as 0 or 1, giving from 1 to 4 surfaces.
    return seen[0] + seen[1] + seen[2] + seen[3];
}

// Decodes each tile type's pixels only the first time it is asked for. Because std::map nodes
// never move, the reference returned for one tile stays valid after a later emplace for its
// neighbour.
struct TileCache {
    std::map<int, std::vector<std::uint8_t>> pixels;
    const std::vector<std::uint8_t> &of(const GroundTiling &tiling, int type) {
        auto it = pixels.find(type);
        if (it == pixels.end())
            it = pixels.emplace(type, ground_tile_pixels(tiling.types[std::size_t(type)])).first;
        return it->second;
    }
};

// Mean absolute difference of the colours of texel columns (or rows) a of one tile and b
// of another over the inner part.
double line_difference(const std::vector<std::uint8_t> &p, int a, const std::vector<std::uint8_t> &q,
                       int b, bool columns) {
    // The texels form an n by n RGB image, 3 bytes each. With columns, a and b are x positions and
    // k runs down the rows; otherwise they are rows and k runs across. Border texels are skipped,
    // and the sum is averaged per texel and channel, so the result lies in 0 to 255.
    const int n = kGroundTileSize, border = kGroundTileBorder;
    double sum = 0;
    for (int k = border; k < n - border; ++k)
        for (int c = 0; c < 3; ++c) {
            std::size_t i = columns ? (std::size_t(k) * n + a) * 3 : (std::size_t(a) * n + k) * 3;
            std::size_t j = columns ? (std::size_t(k) * n + b) * 3 : (std::size_t(b) * n + k) * 3;
            sum += std::abs(int(p[i + c]) - int(q[j + c]));
        }
    return sum / ((n - 2 * border) * 3);
}

TEST(GroundTiles, NeighbouringTilesJoinWithoutSeams) {
    const std::vector<std::uint8_t> map = surface_map();
    GroundTiling tiling = ground_tiling(map, 16, 1234);
    TileCache cache;
    // last and first are the outermost inner columns (or rows) of a tile, the texels that face the
    // neighbour once the border is dropped.
    const int last = kGroundTileSize - kGroundTileBorder - 1, first = kGroundTileBorder;
    int checked = 0;
    for (int z = 0; z < 16; ++z)
        for (int x = 0; x < 16; ++x)
            for (bool across_x : {true, false}) {
                // The bool adds 1 to x or to z, so each cell is compared with its right neighbour
                // and with the one below.
                int nx = x + across_x, nz = z + !across_x;
                if (nx >= 16 || nz >= 16) continue;
                // Where three surfaces meet, a cell can blend towards only one of them:
                // those edges are left out.
                if (surfaces_around(map, x, z) > 2 || surfaces_around(map, nx, nz) > 2) continue;
                const auto &a = cache.of(tiling, tiling.tilemap[std::size_t(z) * 16 + x]);
                const auto &b = cache.of(tiling, tiling.tilemap[std::size_t(nz) * 16 + nx]);
                // Across the edge the pattern continues as it does from texel to texel
                // inside a tile.
                double seam = line_difference(a, last, b, first, across_x);
                // The allowed seam is measured from the tiles themselves: the mean step between
                // the last two inner lines of a and the first two of b, times 1.5 plus 3.
                double inside = (line_difference(a, last - 1, a, last, across_x) +
                                 line_difference(b, first, b, first + 1, across_x)) / 2;
                EXPECT_LE(seam, inside * 1.5 + 3)
                    << "cells (" << x << "," << z << ") and (" << nx << "," << nz << "): "
                    << ground_tile_name(tiling.types[tiling.tilemap[std::size_t(z) * 16 + x]])
                    << " | "
                    << ground_tile_name(tiling.types[tiling.tilemap[std::size_t(nz) * 16 + nx]]);
                ++checked;
            }
    // The grid has 2 * 16 * 15 = 480 inner edges, so more than 432 must pass the three-surface
    // filter and actually be compared.
    EXPECT_GT(checked, 2 * 16 * 15 * 9 / 10);
}

TEST(GroundTiles, EveryCellKeepsItsSurfaceAndTransitionsLieWhereSurfacesMeet) {
    const std::vector<std::uint8_t> map = surface_map();
    GroundTiling tiling = ground_tiling(map, 16, 99);
    // The first four types must be the plain tiles of surfaces 0 to 3, in that order.
    ASSERT_GE(tiling.types.size(), 4u);
    for (int s = 0; s < 4; ++s) {
        EXPECT_EQ(tiling.types[std::size_t(s)].surface, s);
        EXPECT_EQ(tiling.types[std::size_t(s)].other, -1);
    }
    auto at = [&](int x, int z) {
        return map[std::size_t(std::clamp(z, 0, 15)) * 16 + std::clamp(x, 0, 15)];
    };
    int variants = 0;
    for (int z = 0; z < 16; ++z)
        for (int x = 0; x < 16; ++x) {
            const GroundTileKey &key = tiling.types[tiling.tilemap[std::size_t(z) * 16 + x]];
            EXPECT_EQ(key.surface, at(x, z));
            // A cell counts as meeting another surface when any cell of its clamped 3 x 3 block
            // differs. Exactly those cells must get a transition tile (other >= 0).
            bool meets = false;
            for (int dz = -1; dz <= 1; ++dz)
                for (int dx = -1; dx <= 1; ++dx) meets = meets || at(x + dx, z + dz) != at(x, z);
            EXPECT_EQ(key.other >= 0, meets) << x << "," << z;
            if (key.other >= 0) {
                EXPECT_NE(key.other, key.surface);
            }
            // Plain tiles with nonzero corners count as variants of the plain ground.
            variants += key.other < 0 && key.corners != 0;
        }
    EXPECT_GT(variants, 10) << "the plain ground mixes its variants";

    // The names give the transition codes of the surface types.
    std::vector<TileType> surfaces(4, tile_type_default());
    for (int s = 0; s < 4; ++s) surfaces[std::size_t(s)].name = ground_tile_name({s, -1, 0, 0});
    std::vector<TileType> types = ground_tile_types(tiling, surfaces);
    std::vector<int> codes = surface_transition_codes(types);
    for (std::size_t k = 0; k < types.size(); ++k) {
        const GroundTileKey &key = tiling.types[k];
        // For example, surface 2 towards 1 with mixed 3 gives 131072 + 256 + 3 = 131331. Plain
        // surface 1 gives 65536 + 256 = 65792.
        int expected = key.other >= 0 ? key.surface * 65536 + key.other * 256 + key.mixed
                                      : key.surface * 65536 + key.surface * 256;
        EXPECT_EQ(codes[k], expected) << types[k].name;
    }
}

TEST_F(Generated, GroundTilesKeepTheSurfacesPhysicsAndAreInstalled) {
    // roots must outlive the loop, since every vfs_open below resolves "@" paths through the
    // installation it points at.
    InstallRoots roots(dir_->path());
    for (const BuiltTrack &b : *tracks_) {
        const Terrain &t = b.terrain;
        std::vector<TileType> surfaces = track_tile_types(b.design->sand_track);
        ASSERT_EQ(t.tiles.size(), b.tile_keys.size());
        for (std::size_t k = 0; k < t.tiles.size(); ++k) {
            const TileType &tile = t.tiles[k];
            const TileType &s = surfaces[std::size_t(b.tile_keys[k].surface)];
            // memcmp compares the physics arrays byte for byte, so each tile must carry exactly
            // the values of the surface its key names.
            EXPECT_EQ(std::memcmp(tile.friction, s.friction, sizeof s.friction), 0) << tile.name;
            EXPECT_EQ(std::memcmp(tile.roll_resist, s.roll_resist, sizeof s.roll_resist), 0);
            EXPECT_EQ(std::memcmp(tile.roost, s.roost, sizeof s.roost), 0);
            EXPECT_EQ(std::memcmp(&tile.erode, &s.erode, sizeof s.erode), 0);
            EXPECT_EQ(tile.texture_path, "@" + tile.name);
            Stream *f = vfs_open(tile.texture_path.c_str(), "rb");
            ASSERT_NE(f, nullptr) << tile.texture_path;
            // Every tile file is opened, but only those with k = 0, 16, 32 and so on are decoded,
            // to check they are kGroundTileSize square PNGs.
            if (k % 16 == 0) { // a sample of them decoded
                PngImage png;
                EXPECT_TRUE(png_decode(f, png));
                EXPECT_EQ(png.width, kGroundTileSize);
                EXPECT_EQ(png.height, kGroundTileSize);
            }
            vfs_close(f);
        }
        // Every cell shows a tile of its own surface.
        for (std::size_t c = 0; c < t.tilemap.size(); c += 7)
            EXPECT_EQ(b.tile_keys[t.tilemap[c]].surface, b.surfaces[c]);
    }
}

TEST_F(Generated, DecalsLieOnTheGroundWithTheirCompanions) {
    InstallRoots roots(dir_->path());
    for (const BuiltTrack &b : *tracks_) {
        const Terrain &t = b.terrain;
        std::map<std::string, int> uses;
        for (const Decal &d : t.decals) {
            // Each decal must pass decal_usable against the terrain's extent.
            EXPECT_TRUE(decal_usable(d, t.extent)) << d.texture << " at " << d.x << "," << d.z;
            uses[d.texture]++;
        }
        EXPECT_EQ(uses["@decal_startline.png"], 1);
        EXPECT_EQ(uses["@decal_finishline.png"], 1);
        // The operator[] reads insert zero counts for absent names, so the companion loop below
        // also looks for the files of these names.
        EXPECT_GT(uses["@decal_tyre.png"] + uses["@decal_skid.png"], 300);
        EXPECT_GT(uses["@decal_berm.png"], 10);
        for (const auto &[name, count] : uses)
            for (const char *suffix : {".png", "_tnorm.png", "_tspec.png"}) {
                // Dropping the last four characters removes ".png", so "@decal_berm.png" also
                // needs "@decal_berm_tnorm.png" and "@decal_berm_tspec.png".
                std::string file = name.substr(0, name.size() - 4) + suffix;
                Stream *f = vfs_open(file.c_str(), "rb");
                EXPECT_NE(f, nullptr) << file;
                if (f) vfs_close(f);
            }
        // The start line lies across the gate.
        const Decal &line = *std::find_if(t.decals.begin(), t.decals.end(), [](const Decal &d) {
            return d.texture == "@decal_startline.png";
        });
        EXPECT_NEAR(line.x, b.course.gate_x, 0.01);
        EXPECT_NEAR(line.z, b.course.gate_z, 0.01);
        // size times aspect is the decal's length, which must span the gate's full width, twice
        // its half width.
        EXPECT_NEAR(line.size * line.aspect, 2 * b.course.design.gate_half_width, 0.01);
    }
}

TEST_F(Generated, TheRenderersShadingMatchesTheBakedFiles) {
    InstallRoots roots(dir_->path());
    bool dynamic = false;
    int shadowed = 0;
    for (const BuiltTrack &b : *tracks_) {
        // The track is loaded through the program's loader, and terrain() then returns the loaded
        // terrain, not the built one.
        ASSERT_TRUE(track_load(b.design->dir.c_str(), 0));
        Terrain &t = terrain();
        // The shadow factor of the files is the bake's.
        for (std::uint8_t s : t.shadows) shadowed += s > 40;
        EXPECT_EQ(t.shadows, b.terrain.shadows);
        // The light as the lighting file gives it (the program's reader keeps floats).
        std::string text = read_file(dir_->file(b.design->dir + "/lighting"));
        dynamic = dynamic || text.find("dynamic_lighting 1") != std::string::npos;
        Stream *s = stream_open_memory(text.data(), text.size(), false);
        ASSERT_NE(s, nullptr);
        float v[9];
        // stream_scan returns how many fields it filled, so all nine floats must match the layout:
        // sun vector, then sun colour, then ambient.
        ASSERT_EQ(stream_scan(s, "sun_vector [ %f %f %f ] sun_color [ %f %f %f ] ambient [ %f %f %f ]",
                              &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6], &v[7], &v[8]),
                  9);
        stream_free(s);
        GroundLight g;
        for (int c = 0; c < 3; ++c) {
            g.sun[c] = v[c];
            g.sun_color[c] = v[3 + c];
            g.ambient[c] = v[6 + c];
        }
        // The copy must be taken first because terrain_shade_region rewrites t.shading in place
        // over the whole square, from 0 to side - 1.
        std::vector<std::uint8_t> baked = t.shading;
        terrain_shade_region(t, g, 0, 0, t.side - 1, t.side - 1);
        int worst = 0;
        for (std::size_t k = 0; k < baked.size(); ++k)
            worst = std::max(worst, std::abs(int(baked[k]) - int(t.shading[k])));
        // A difference of at most 1 per byte allows for rounding between the bake and the
        // recomputation.
        EXPECT_LE(worst, 1) << b.design->dir;
        // The terrain is freed only after the comparison, and before the next track is loaded.
        track_free();
    }
    // At least one lighting file must contain "dynamic_lighting 1".
    EXPECT_TRUE(dynamic) << "one track lights its ground per pixel";
    EXPECT_GT(shadowed, 10) << "the steepest faces cast shadows";
}

} // namespace
