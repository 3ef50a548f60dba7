#include "render/terrain_mesh.h"

#include "render/terrain_lod.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

constexpr int kCellLimit = 1 << 28;

// Ring directions around a node's centre in half-node units, counter-clockwise seen
// from above: even entries are edge midpoints, odd ones corners.
constexpr int kRing[8][2] = {{0, -1}, {-1, -1}, {-1, 0}, {-1, 1},
                             {0, 1},  {1, 1},   {1, 0},  {1, -1}};
// Children in order of distance from the camera, by the camera's quadrant relative to
// the node centre (bit 0: camera at +x, bit 1: camera at +z). Child c is at
// (2x + (c & 1), 2z + (c >> 1)).
constexpr int kChildOrder[4][4] = {{0, 1, 2, 3}, {1, 3, 0, 2}, {2, 0, 3, 1}, {3, 2, 1, 0}};
// Quadrants in ring order (the quadrant whose corner is ring entry 2k + 1).
constexpr int kRingQuadrant[4] = {0, 2, 3, 1};

struct Emitter {
    TerrainMesh &mesh;
    const Terrain &t;
    const TerrainCamera &cam;
    bool cull;
    FanPageChooser chooser;
    void *context;
    int n;
    float cell;
};

inline bool refined(const TerrainMesh &mesh, int level, int x, int z) {
    int count = 1 << level;
    if (x < 0 || z < 0 || x >= count || z >= count) return false;
    return mesh.refine[std::size_t(lod_node_index(level, x, z))] != 0;
}

// Whether the midpoint of the node's edge in ring direction d (0, 2, 4, 6) is present:
// on the terrain border, or where the same-level neighbour across it is refined.
inline bool midpoint_present(const TerrainMesh &mesh, int level, int x, int z, int d) {
    int nx = x + kRing[d][0], nz = z + kRing[d][1];
    int count = 1 << level;
    if (nx < 0 || nz < 0 || nx >= count || nz >= count) return true;
    return mesh.refine[std::size_t(lod_node_index(level, nx, nz))] != 0;
}

inline void push_vertex(Emitter &e, int gx, int gz, const FanPage &page) {
    const Terrain &t = e.t;
    float h = t.heights[std::size_t(gz) * std::size_t(t.side) + std::size_t(gx)];
    e.mesh.vertices.push_back({float(gx) * e.cell, h, float(gz) * e.cell,
                               (float(gx) - page.origin_x) * page.inv_cells,
                               (float(gz) - page.origin_z) * page.inv_cells});
}

// One fan around the node centre over ring entries from..to (inclusive, counted on, so
// to may exceed 7). Midpoints strictly inside the run follow the neighbour rule; the
// run's ends are always present.
void fan(Emitter &e, int level, int x, int z, int from, int to, const FanPage &page) {
    const int f = 1 << (e.n - level);
    const int cx = (2 * x + 1) * f, cz = (2 * z + 1) * f;
    TerrainFan out;
    out.first = int(e.mesh.vertices.size());
    out.key = page.key;
    push_vertex(e, cx, cz, page);
    int ring = 0;
    for (int k = from; k <= to; ++k) {
        int d = k & 7;
        if ((d & 1) == 0 && k != from && k != to && !midpoint_present(e.mesh, level, x, z, d))
            continue;
        push_vertex(e, cx + kRing[d][0] * f, cz + kRing[d][1] * f, page);
        ++ring;
    }
    out.count = ring + 1;
    e.mesh.ground_polygons += ring;
    e.mesh.fans.push_back(out);
}

bool culled(const Emitter &e, int level, int x, int z) {
    const double side = double(2 << (e.n - level)) * e.cell;
    const TerrainCamera &c = e.cam;
    double px = x * side + ((c.sign_bits & 1) ? side : 0.0);
    double pz = z * side + ((c.sign_bits & 4) ? side : 0.0);
    double py = (c.sign_bits & 2) ? e.t.max_height : e.t.min_height;
    return (px - c.x) * c.dir[0] + (py - c.y) * c.dir[1] + (pz - c.z) * c.dir[2] < 0;
}

void emit(Emitter &e, int level, int x, int z) {
    if (e.cull && culled(e, level, x, z)) return;
    const int n = e.n;
    bool child[4] = {false, false, false, false};
    int refined_children = 0;
    if (level < n) {
        for (int c = 0; c < 4; ++c) {
            child[c] = refined(e.mesh, level + 1, 2 * x + (c & 1), 2 * z + (c >> 1));
            refined_children += child[c];
        }
    }
    if (refined_children == 0) {
        // A full fan starts at the corner of ring entry 1 and closes on it (the corners at
        // its ends are always present, its midpoints all follow the neighbour rule).
        fan(e, level, x, z, 1, 9, e.chooser(e.context, level, x, z));
        return;
    }
    if (refined_children < 4) {
        FanPage page = e.chooser(e.context, level, x, z);
        // Runs of unrefined quadrants in ring order, each started after a refined one.
        int start = 0;
        while (!child[kRingQuadrant[start]]) ++start;
        for (int k = 1; k <= 4; ++k) {
            int q = (start + k) & 3;
            if (child[kRingQuadrant[q]]) continue;
            int m = 1;
            while (!child[kRingQuadrant[(q + m) & 3]]) ++m;
            fan(e, level, x, z, 2 * q, 2 * (q + m), page);
            k += m - 1;
        }
    }
    const double f = double(1 << (n - level)) * e.cell;
    const double cx = (2 * x + 1) * f, cz = (2 * z + 1) * f;
    int quadrant = (e.cam.x >= cx ? 1 : 0) | (e.cam.z >= cz ? 2 : 0);
    const int *order = kChildOrder[quadrant];
    for (int k = 3; k >= 0; --k) {
        int c = order[k];
        if (child[c]) emit(e, level + 1, 2 * x + (c & 1), 2 * z + (c >> 1));
    }
}

void refine_visit(TerrainMesh &mesh, const std::vector<float> &errors, const TerrainCamera &cam,
                  int n, double cell, int level, int x, int z) {
    std::size_t index = std::size_t(lod_node_index(level, x, z));
    if (!mesh.refine[index]) {
        const double f = double(1 << (n - level)) * cell;
        double dx = cam.x - (2 * x + 1) * f, dz = cam.z - (2 * z + 1) * f;
        if (!(dx * dx + dz * dz < double(errors[index]))) return;
        mesh.refine[index] = 1;
    }
    if (level == n) return;
    for (int c = 0; c < 4; ++c)
        refine_visit(mesh, errors, cam, n, cell, level + 1, 2 * x + (c & 1), 2 * z + (c >> 1));
}

} // namespace

void terrain_camera_set(TerrainCamera &cam, double cell, const double position[3],
                        const double direction[3]) {
    bool finite = std::isfinite(position[0]) && std::isfinite(position[1]) &&
                  std::isfinite(position[2]);
    cam.x = finite ? position[0] : 0.0;
    cam.y = finite ? position[1] : 0.0;
    cam.z = finite ? position[2] : 0.0;
    auto cell_of = [&](double v) {
        double c = std::floor(v / cell);
        if (!(c >= -kCellLimit)) return -kCellLimit;
        if (c > kCellLimit) return kCellLimit;
        return int(c);
    };
    cam.cell_x = cell_of(cam.x);
    cam.cell_z = cell_of(cam.z);
    double len = std::sqrt(direction[0] * direction[0] + direction[1] * direction[1] +
                           direction[2] * direction[2]);
    if (len > 0 && std::isfinite(len)) {
        for (int k = 0; k < 3; ++k) cam.dir[k] = direction[k] / len;
    } else {
        cam.dir[0] = 0;
        cam.dir[1] = 0;
        cam.dir[2] = -1;
    }
    cam.sign_bits = (cam.dir[0] >= 0 ? 1 : 0) | (cam.dir[1] > 0 ? 2 : 0) | (cam.dir[2] >= 0 ? 4 : 0);
}

void mesh_forced_window(int n, int level, int cell, int &start, int &end) {
    const int count = 1 << level;
    const int r = 1 << (n - level), shift = n - level + 1;
    int s = ((cell - r) >> shift) - 1;
    start = std::clamp(s, 0, std::max(0, count - 4));
    end = std::min(start + 4, count);
}

bool mesh_refined(const TerrainMesh &mesh, int level, int x, int z) {
    if (level < 0 || level > mesh.n) return false;
    return refined(mesh, level, x, z);
}

void mesh_refine(TerrainMesh &mesh, const Terrain &t, const std::vector<float> &errors,
                 const TerrainCamera &cam) {
    const int n = t.size_exp;
    const std::size_t count = std::size_t(lod_node_count(n));
    mesh.n = n;
    if (mesh.refine.size() != count) mesh.refine.assign(count, 0);
    else std::memset(mesh.refine.data(), 0, count);
    if (errors.size() != count) return;

    // 1. The coarse levels, always refined (and node (0, 0) of level n - 5).
    if (n >= 5) {
        std::size_t forced = std::size_t(((std::int64_t(1) << (2 * (n - 5))) - 1) / 3 + 1);
        std::memset(mesh.refine.data(), 1, forced);
    }
    // 2. The forced windows around the camera, from the finest level up; each is widened
    // by a node where the finer window reaches its edge, so the levels nest.
    int fx0 = 0, fx1 = 0, fz0 = 0, fz1 = 0;
    for (int level = n; level >= 1; --level) {
        const int count_l = 1 << level;
        int x0, x1, z0, z1;
        mesh_forced_window(n, level, cam.cell_x, x0, x1);
        mesh_forced_window(n, level, cam.cell_z, z0, z1);
        if (level < n) {
            const int tx = x0, tz = z0;
            if (fx0 == 2 * tx) --x0;
            if (fx1 == 2 * (tx + 4)) ++x1;
            if (fz0 == 2 * tz) --z0;
            if (fz1 == 2 * (tz + 4)) ++z1;
        }
        x0 = std::max(x0, 0);
        z0 = std::max(z0, 0);
        x1 = std::min(x1, count_l);
        z1 = std::min(z1, count_l);
        for (int z = z0; z < z1; ++z)
            std::memset(&mesh.refine[std::size_t(lod_node_index(level, x0, z))], 1,
                        std::size_t(x1 - x0));
        fx0 = x0;
        fx1 = x1;
        fz0 = z0;
        fz1 = z1;
    }
    // 3. The distance test from the root down.
    refine_visit(mesh, errors, cam, n, t.spacing, 0, 0, 0);
}

void mesh_emit(TerrainMesh &mesh, const Terrain &t, const TerrainCamera &cam, bool cull,
               FanPageChooser chooser, void *context) {
    mesh.vertices.clear();
    mesh.fans.clear();
    mesh.ground_polygons = 0;
    if (t.side <= 0 || mesh.n != t.size_exp) return;
    Emitter e{mesh, t, cam, cull, chooser, context, t.size_exp, t.spacing};
    emit(e, 0, 0, 0);
}
