// The ground's level-of-detail metric: one error value per quadtree node, the squared
// horizontal distance within which the node is drawn finer. Level i of the quadtree has
// 2^i x 2^i nodes; a node of level i covers 2^(n-i+1) x 2^(n-i+1) grid cells, and the
// finest nodes (level n) cover 2 x 2 cells, one tilemap entry each.
//
// The errors are double-buffered: one array is drawn while the other is rebuilt under a
// work budget, so a height change never stalls a frame. Only the nodes a height change
// can affect are rebuilt (with every coarser node whose saturation reads them); the rest
// keep their values. Levels 0 .. n - 6 are always refined by the mesh (their nodes are
// larger than a coarse ground page), so their values are never read: they hold the
// largest float and are never computed.
#pragma once
#include <cstdint>
#include <vector>

#include "track/terrain.h"

struct TerrainLod {
    int n = 0;               // quadtree depth
    float cell = 1;          // grid spacing
    float terrain_size = 0;  // cell * 2^(n+1)
    float lod_error = 0.0025f;
    int lowest_level = 0;    // coarsest level whose errors are computed: max(0, n - 5)
    std::vector<float> errors[2];
    int drawn = 0; // which array the mesh reads

    // The rebuild in progress (nodes of `active` from the finest level up).
    bool running = false;
    int level = 0, row = 0, col = 0; // node being worked on
    int tri = 0, v = 0, u = 0;       // triangle (0, 1, 2 = done) and the next sample in it
    double partial = 0;              // largest deviation found in the node so far
    // Node sets, one bit per node: changed since the rebuild started (pending), being
    // rebuilt (active), and rebuilt by the previous rebuild (previous, whose values the
    // other array still lacks).
    std::vector<std::uint64_t> pending, active, previous;
    bool pending_any = false;
};

// Index of node (x, z) of level i: (4^i - 1) / 3 + z * 2^i + x.
inline std::int64_t lod_node_index(int level, int x, int z) {
    return ((std::int64_t(1) << (2 * level)) - 1) / 3 + (std::int64_t(z) << level) + x;
}
// Number of nodes of all levels 0..n.
inline std::int64_t lod_node_count(int n) {
    return ((std::int64_t(1) << (2 * (n + 1))) - 1) / 3;
}

// Sizes the arrays for t (n >= 0) and runs a full rebuild: both arrays then hold the
// errors of the current heights.
void lod_init(TerrainLod &lod, const Terrain &t, float lod_error);
// Releases everything.
void lod_free(TerrainLod &lod);

// Samples [i0, i1] x [j0, j1] (inclusive) changed height: the nodes covering them and
// the coarser nodes whose saturation reads those are rebuilt by the next rebuild (the
// running one finishes first).
void lod_heights_changed(TerrainLod &lod, int i0, int j0, int i1, int j1);

// Advances the rebuild: every triangle started costs 10 units and every sample examined
// one; when the budget is spent the exact place is saved and false is returned. Returns
// true when the errors are current (at once when nothing changed); a finished rebuild
// swaps the arrays. A budget of INT_MAX runs to the end.
bool lod_update(TerrainLod &lod, const Terrain &t, int budget);

// The error array the mesh reads.
inline const std::vector<float> &lod_errors(const TerrainLod &lod) {
    return lod.errors[lod.drawn];
}

