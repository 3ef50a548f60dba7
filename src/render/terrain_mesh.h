// The ground mesh of one frame, rebuilt from bit flags every frame without OpenGL: which
// quadtree nodes are refined for the camera, and the triangle fans that cover the
// terrain with them, free of cracks (a fan leaves out the midpoint of an edge it shares
// with a coarser neighbour).
//
// Grid terms: the terrain has 2^(n+1) x 2^(n+1) cells; a node of level i covers
// 2^(n-i+1) cells a side; node (x, z) of level i spans cells [x * 2^(n-i+1), ...).
#pragma once
#include <cstdint>
#include <vector>

#include "track/terrain.h"

// The camera as the terrain sees it.
struct TerrainCamera {
    double x = 0, y = 0, z = 0;  // position
    int cell_x = 0, cell_z = 0;  // floor(x / cell), floor(z / cell), limited to +-2^28
    double dir[3] = {0, 0, -1};  // view direction
    int sign_bits = 0;           // bit 0: dir x >= 0, bit 1: dir y > 0, bit 2: dir z >= 0
};

// Sets the camera record from a position and a view direction (normalised here; a zero
// or non-finite direction looks along -z, a non-finite position is taken as the origin).
void terrain_camera_set(TerrainCamera &cam, double cell, const double position[3],
                        const double direction[3]);

struct TerrainVertex {
    float x, y, z; // world position
    float s, t;    // page texture coordinates
};

// The page a fan is textured with, as the chooser names it.
struct FanPage {
    int key = 0;            // identifies the page's textures (the drawer binds by it)
    float origin_x = 0;     // page origin in cells
    float origin_z = 0;
    float inv_cells = 1;    // 1 / cells the page covers
};

struct TerrainFan {
    int first = 0, count = 0; // vertices of a GL_TRIANGLE_FAN in the vertex list
    int key = 0;              // FanPage::key
};

// Picks the page of a node (level, x, z) that covers the whole node.
using FanPageChooser = FanPage (*)(void *context, int level, int x, int z);

struct TerrainMesh {
    int n = -1;
    std::vector<std::uint8_t> refine; // one flag per quadtree node (lod_node_index order)
    std::vector<TerrainVertex> vertices;
    std::vector<TerrainFan> fans;
    int ground_polygons = 0; // ring vertices emitted
};

// The refine flags for the camera: the always-refined coarse levels, the forced 4 x 4
// windows around the camera on every level (nested, each widened where the finer one
// reaches its edge), and the nodes whose error exceeds the camera's squared horizontal
// distance to their centre. errors is the drawn error array (render/terrain_lod.h).
void mesh_refine(TerrainMesh &mesh, const Terrain &t, const std::vector<float> &errors,
                 const TerrainCamera &cam);

// The fans for the refine flags: culled against the camera plane (when cull is set),
// nodes drawn as full fans or partial fans around their centre, children from the
// farthest to the nearest. Replaces vertices and fans; counts ground polygons.
void mesh_emit(TerrainMesh &mesh, const Terrain &t, const TerrainCamera &cam, bool cull,
               FanPageChooser chooser, void *context);

// Whether node (level, x, z) is refined (false outside the level).
bool mesh_refined(const TerrainMesh &mesh, int level, int x, int z);

// The forced window of level i (1..n) for a camera cell, before widening: columns
// [start, end) with start = clamp(((cell - 2^(n-i)) >> (n-i+1)) - 1, 0, max(0, 2^i - 4))
// and end = min(start + 4, 2^i).
void mesh_forced_window(int n, int level, int cell, int &start, int &end);
