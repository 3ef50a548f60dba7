// The ground mesh without OpenGL: the emitted fans (culling off) must cover the terrain
// exactly once, without cracks or T-junctions, wherever the camera is.
#include "render/terrain_lod.h"
#include "render/terrain_mesh.h"
#include "support/fixture_track.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <numeric>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

using GridPoint = std::pair<int, int>; // (x, z) in grid samples

FanPage whole_terrain_page(void *, int, int, int) {
    return FanPage{};
}

struct Triangle {
    GridPoint p[3];
};

std::vector<Triangle> triangles_of(const TerrainMesh &mesh, float cell) {
    std::vector<Triangle> out;
    auto grid = [&](const TerrainVertex &v) {
        return GridPoint{int(std::lround(v.x / cell)), int(std::lround(v.z / cell))};
    };
    for (const TerrainFan &f : mesh.fans) {
        GridPoint centre = grid(mesh.vertices[std::size_t(f.first)]);
        for (int k = 1; k + 1 < f.count; ++k)
            out.push_back({centre, grid(mesh.vertices[std::size_t(f.first + k)]),
                           grid(mesh.vertices[std::size_t(f.first + k + 1)])});
    }
    return out;
}

// Checks the three properties of a crack-free cover of the square [0, last]^2 and returns
// a description of the first failure (empty when sound).
std::string check_watertight(const std::vector<Triangle> &tris, int last) {
    std::map<std::pair<GridPoint, GridPoint>, int> edges;
    std::set<GridPoint> vertices;
    long long twice_area = 0;
    for (const Triangle &t : tris) {
        long long a = (long long)(t.p[1].first - t.p[0].first) * (t.p[2].second - t.p[0].second) -
                      (long long)(t.p[1].second - t.p[0].second) * (t.p[2].first - t.p[0].first);
        // Counter-clockwise seen from above (y up, x right, z towards the viewer) is a
        // negative determinant in (x, z).
        if (a >= 0) return "a triangle is degenerate or faces down";
        twice_area += -a;
        for (int k = 0; k < 3; ++k) {
            vertices.insert(t.p[k]);
            GridPoint a0 = t.p[k], b0 = t.p[(k + 1) % 3];
            edges[{std::min(a0, b0), std::max(a0, b0)}]++;
        }
    }
    if (twice_area != 2LL * last * last)
        return "covered area " + std::to_string(twice_area / 2.0) + " of " +
               std::to_string(double(last) * last);
    for (const auto &[e, uses] : edges) {
        const GridPoint &a = e.first, &b = e.second;
        bool border = (a.first == b.first && (a.first == 0 || a.first == last)) ||
                      (a.second == b.second && (a.second == 0 || a.second == last));
        int expected = border ? 1 : 2;
        if (uses != expected)
            return "edge (" + std::to_string(a.first) + "," + std::to_string(a.second) + ")-(" +
                   std::to_string(b.first) + "," + std::to_string(b.second) + ") used " +
                   std::to_string(uses) + " times";
        // No vertex of the mesh lies inside an edge (a T-junction).
        int dx = b.first - a.first, dz = b.second - a.second;
        int steps = std::gcd(std::abs(dx), std::abs(dz));
        for (int s = 1; s < steps; ++s) {
            GridPoint p{a.first + dx / steps * s, a.second + dz / steps * s};
            if (vertices.count(p))
                return "T-junction at (" + std::to_string(p.first) + "," +
                       std::to_string(p.second) + ")";
        }
    }
    return "";
}

struct CameraCase {
    const char *name;
    double x, y, z; // in units of the terrain's extent (y in feet)
};

const CameraCase kCameras[] = {
    {"inside", 0.37, 25, 0.61},       {"on the border", 0.0, 22, 0.5},
    {"on the corner", 1.0, 22, 1.0},  {"beyond the border", -0.4, 30, 0.3},
    {"far beyond", 3.0, 30, -2.0},    {"high above", 0.52, 5000, 0.48},
};

TEST(TerrainMesh, FansCoverTheTerrainWithoutCracksForEveryCamera) {
    for (int n : {4, 7, 9}) {
        FixtureTrack track;
        track.size_exp = n;
        track.spacing = 1.5f;
        Terrain t = fixture_terrain(track);
        for (float lod_error : {0.5f, 0.02f}) {
            if (n == 9 && lod_error < 0.1f) continue; // the large terrain at a coarse error
            TerrainLod lod;
            lod_init(lod, t, lod_error);
            for (const CameraCase &c : kCameras) {
                TerrainCamera cam;
                double pos[3] = {c.x * t.extent, c.y, c.z * t.extent};
                double dir[3] = {0.3, -0.2, -1};
                terrain_camera_set(cam, t.spacing, pos, dir);
                TerrainMesh mesh;
                mesh_refine(mesh, t, lod_errors(lod), cam);
                mesh_emit(mesh, t, cam, false, whole_terrain_page, nullptr);
                std::vector<Triangle> tris = triangles_of(mesh, t.spacing);
                EXPECT_EQ(check_watertight(tris, t.side - 1), "")
                    << "n = " << n << ", error " << lod_error << ", camera " << c.name;
                int ring = 0;
                for (const TerrainFan &f : mesh.fans) ring += f.count - 1;
                EXPECT_EQ(mesh.ground_polygons, ring);
            }
        }
    }
}

TEST(TerrainMesh, DetailFollowsTheCameraAndTheFinestNodesMatchThePhysicsTriangles) {
    FixtureTrack track;
    track.size_exp = 7;
    Terrain t = fixture_terrain(track);
    TerrainLod lod;
    lod_init(lod, t, 0.05f);
    TerrainCamera cam;
    double pos[3] = {100, 30, 100}, dir[3] = {0, -1, 0};
    terrain_camera_set(cam, t.spacing, pos, dir);
    TerrainMesh mesh;
    mesh_refine(mesh, t, lod_errors(lod), cam);
    mesh_emit(mesh, t, cam, false, whole_terrain_page, nullptr);
    // The finest node under the camera is drawn, the far corner is not.
    const int n = t.size_exp;
    EXPECT_TRUE(mesh_refined(mesh, n, 100 / 4, 100 / 4));
    EXPECT_FALSE(mesh_refined(mesh, n, (1 << n) - 1, (1 << n) - 1));
    // Near the camera every drawn vertex sits on the height the physics uses.
    for (const TerrainVertex &v : mesh.vertices)
        EXPECT_FLOAT_EQ(v.y, float(terrain_height(t, v.x, v.z)));
    // A triangle under the camera is the physics triangle there: its plane gives the
    // physics height at interior points.
    std::vector<Triangle> tris = triangles_of(mesh, t.spacing);
    int checked = 0;
    for (const Triangle &tri : tris) {
        double cx = (tri.p[0].first + tri.p[1].first + tri.p[2].first) / 3.0;
        double cz = (tri.p[0].second + tri.p[1].second + tri.p[2].second) / 3.0;
        if (std::fabs(cx * t.spacing - 100) > 6 || std::fabs(cz * t.spacing - 100) > 6) continue;
        auto h = [&](const GridPoint &p) { return double(t.heights[p.second * t.side + p.first]); };
        double mean = (h(tri.p[0]) + h(tri.p[1]) + h(tri.p[2])) / 3.0;
        EXPECT_NEAR(terrain_height(t, cx * t.spacing, cz * t.spacing), mean, 1e-4);
        ++checked;
    }
    EXPECT_GT(checked, 8);
}

TEST(TerrainMesh, NodesBehindTheCameraAreCulled) {
    FixtureTrack track;
    track.size_exp = 7;
    Terrain t = fixture_terrain(track);
    TerrainLod lod;
    lod_init(lod, t, 0.05f);
    auto fans_with = [&](double dx, double dy, double dz, bool cull) {
        TerrainCamera cam;
        double pos[3] = {t.extent * 0.5, 60, t.extent * 0.5}, dir[3] = {dx, dy, dz};
        terrain_camera_set(cam, t.spacing, pos, dir);
        TerrainMesh mesh;
        mesh_refine(mesh, t, lod_errors(lod), cam);
        mesh_emit(mesh, t, cam, cull, whole_terrain_page, nullptr);
        return mesh;
    };
    TerrainMesh all = fans_with(1, 0, 0, false);
    TerrainMesh ahead = fans_with(1, 0, 0, true);
    EXPECT_LT(ahead.fans.size(), all.fans.size());
    // No fan belongs to a node wholly behind the camera plane x = centre (a fan's ring
    // reaches its node's edges, so the node's far side is the centre plus the ring's reach).
    for (const TerrainFan &f : ahead.fans) {
        const TerrainVertex &c = ahead.vertices[std::size_t(f.first)];
        float half = 0;
        for (int k = f.first + 1; k < f.first + f.count; ++k) {
            const TerrainVertex &v = ahead.vertices[std::size_t(k)];
            half = std::max({half, std::fabs(v.x - c.x), std::fabs(v.z - c.z)});
        }
        EXPECT_GE(c.x + half, t.extent * 0.5f);
    }
    // Looking straight down keeps what is below: nodes behind the camera plane are those
    // whose lowest corner is above it, which no node is.
    TerrainMesh down = fans_with(0, -1, 0, true);
    EXPECT_EQ(down.fans.size(), all.fans.size());
    // Looking straight up culls everything below the camera.
    TerrainMesh up = fans_with(0, 1, 0, true);
    EXPECT_TRUE(up.fans.empty());
}

TEST(TerrainMesh, ForcedWindowsStayInsideSmallLevels) {
    struct Case {
        int n, level, cell, start, end;
    } cases[] = {
        {9, 9, 512, 254, 258},  // centred on the camera
        {9, 9, -40, 0, 4},      // beyond the edge
        {9, 9, 5000, 508, 512}, // beyond the far edge
        {9, 1, 300, 0, 2},      // a level of two nodes: all of it
        {7, 1, 0, 0, 2},
        {3, 2, 7, 0, 4},
        {3, 1, 100, 0, 2},
    };
    for (const Case &c : cases) {
        int s, e;
        mesh_forced_window(c.n, c.level, c.cell, s, e);
        EXPECT_EQ(s, c.start) << c.n << " " << c.level << " " << c.cell;
        EXPECT_EQ(e, c.end) << c.n << " " << c.level << " " << c.cell;
    }
}

} // namespace
