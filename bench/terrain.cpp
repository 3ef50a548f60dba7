// The CPU side of ground drawing on the generated track "rabbithill" at the default
// detail (ground error 0.125 / 50): the fans of a rider's view, the per-frame error
// rebuild with ruts dug every frame, composing a page in software at 128 texels, and a
// full error rebuild of a terrain of size exponent 10.
//
// Run from the build folder's bin/ (or anywhere: the data beside the program is found).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

#include "files/vfs.h"
#include "render/terrain_compose.h"
#include "render/terrain_decals.h"
#include "render/terrain_lod.h"
#include "render/terrain_mesh.h"
#include "render/terrain_pages.h"
#include "render/textures.h"
#include "robot/lines.h"
#include "track/terrain.h"
#include "track/terrain_io.h"
#include "track/track.h"

namespace {

constexpr float kDefaultError = 0.125f / 50;

// The loaded "rabbithill" and points of its expert line (every 10th recorded point).
struct Rabbithill {
    bool ok = false;
    std::vector<LinePoint> line;
    Rabbithill() {
        static char home[] = "/tmp/vq-bench-terrain-XXXXXX";
        if (!mkdtemp(home)) return;
        setenv("XDG_DATA_HOME", home, 1);
        vfs_reset_for_tests();
        track_list_build();
        if (!track_load("rabbithill", 0) || !lines_load(2)) return;
        for (const LineSection &s : lines_library().sections)
            for (const LineSlot &slot : s.slots) {
                for (std::size_t k = 0; k < slot.points.size(); k += 10) line.push_back(slot.points[k]);
                if (!slot.points.empty()) break;
            }
        ok = line.size() > 10;
    }
};

Rabbithill &rabbithill() {
    static Rabbithill r;
    return r;
}

// A camera at a rider's eye on the line, looking 40 ft ahead and a little down.
TerrainCamera rider_camera(const Terrain &t, const std::vector<LinePoint> &line, std::size_t k) {
    const LinePoint &a = line[k % line.size()], &b = line[(k + 1) % line.size()];
    double pos[3] = {a.x, terrain_height(t, a.x, a.z) + 4.5, a.z};
    double dir[3] = {b.x - a.x, -0.1 * std::hypot(b.x - a.x, b.z - a.z), b.z - a.z};
    TerrainCamera cam;
    terrain_camera_set(cam, t.spacing, pos, dir);
    return cam;
}

FanPage one_page(void *, int, int, int) {
    return FanPage{};
}

void BM_EmitRidersView(benchmark::State &state) {
    Rabbithill &r = rabbithill();
    if (!r.ok) {
        state.SkipWithError("the generated track rabbithill is not installed beside the benchmark");
        return;
    }
    const Terrain &t = terrain();
    TerrainLod lod;
    lod_init(lod, t, kDefaultError);
    TerrainMesh mesh;
    std::size_t k = 0;
    long polygons = 0, frames = 0;
    for (auto _ : state) {
        TerrainCamera cam = rider_camera(t, r.line, k++);
        mesh_refine(mesh, t, lod_errors(lod), cam);
        mesh_emit(mesh, t, cam, true, one_page, nullptr);
        polygons += mesh.ground_polygons;
        ++frames;
        benchmark::DoNotOptimize(mesh.vertices.data());
    }
    state.counters["ground_polygons"] = double(polygons) / double(std::max(frames, 1L));
}
BENCHMARK(BM_EmitRidersView)->Unit(benchmark::kMillisecond);

// One frame's error rebuild (budget 8000) while two bikes dig ruts every step (4 points
// each, 8 steps a frame at 60 frames a second).
void BM_LodUpdateWithRuts(benchmark::State &state) {
    Rabbithill &r = rabbithill();
    if (!r.ok) {
        state.SkipWithError("the generated track rabbithill is not installed beside the benchmark");
        return;
    }
    Terrain &t = terrain();
    TerrainLod lod;
    lod_init(lod, t, kDefaultError);
    std::size_t k = 0;
    for (auto _ : state) {
        state.PauseTiming();
        for (int bike = 0; bike < 2; ++bike) {
            const LinePoint &p = r.line[(k + std::size_t(bike) * 40) % r.line.size()];
            double sp = t.spacing;
            int i = int(p.x / sp), j = int(p.z / sp);
            for (int s = 0; s < 8 * 4; ++s)
                lod_heights_changed(lod, i - 3 + s % 3, j - 3, i + 3 + s % 3, j + 3);
        }
        ++k;
        state.ResumeTiming();
        benchmark::DoNotOptimize(lod_update(lod, t, 8000));
    }
}
BENCHMARK(BM_LodUpdateWithRuts)->Unit(benchmark::kMicrosecond);

// Composing a page of 128 texels in software: a clipmap page near the camera (level 1,
// 2 x 2 tiles), one far away (level 5, 32 x 32 tiles) and a coarse page (64 x 64 tiles),
// with the track's decals and shading.
void BM_ComposePageCpu128(benchmark::State &state) {
    Rabbithill &r = rabbithill();
    if (!r.ok) {
        state.SkipWithError("the generated track rabbithill is not installed beside the benchmark");
        return;
    }
    const Terrain &t = terrain();
    CpuComposeSource src;
    src.terrain = &t;
    for (const TileType &tile : t.tiles) {
        const std::uint8_t *px = nullptr;
        int w = 0, h = 0;
        image_load(tile.texture_path.c_str(), &px, &w, &h);
        src.tiles.push_back({px, w, h});
    }
    DecalIndex index;
    decal_index_clear(index, t.extent);
    for (const Decal &d : t.decals) {
        const std::uint8_t *px = nullptr;
        int w = 0, h = 0;
        if (!decal_usable(d, t.extent) || !image_load(d.texture.c_str(), &px, &w, &h)) continue;
        decal_index_insert(index, int(src.decals.size()), decal_bounds(d));
        src.decals.push_back(&d);
        src.decal_images.push_back({px, w, h});
    }
    const int level = int(state.range(0));
    const int cells = page_cells(level);
    // The page under a point of the line.
    const LinePoint &p = r.line[r.line.size() / 3];
    int cx = int(p.x / t.spacing) / cells * cells, cz = int(p.z / t.spacing) / cells * cells;
    DecalBox rect{float(cx * t.spacing), float(cz * t.spacing), float((cx + cells) * t.spacing),
                  float((cz + cells) * t.spacing)};
    std::vector<int> list = decal_index_query(index, rect);
    std::vector<std::uint8_t> rgb(128 * 128 * 3);
    for (auto _ : state) {
        compose_page_cpu(src, cx, cz, cells, 128, list, true, rgb.data());
        benchmark::DoNotOptimize(rgb.data());
    }
    state.counters["decals"] = double(list.size());
}
BENCHMARK(BM_ComposePageCpu128)->Arg(1)->Arg(5)->Arg(kCoarseLevel)->Unit(benchmark::kMillisecond);

// A full error rebuild of a rolling terrain of size exponent 10 (2049 x 2049 samples).
void BM_FullRebuildN10(benchmark::State &state) {
    Terrain t;
    terrain_init_flat(t, 10, 1.5f, 0);
    for (int j = 0; j < t.side; ++j)
        for (int i = 0; i < t.side; ++i)
            t.heights[std::size_t(j) * t.side + i] =
                float(20 + 8 * std::sin(i * 0.013) * std::cos(j * 0.011) + 0.4 * std::sin(i * 0.7 + j * 0.3));
    TerrainLod lod;
    for (auto _ : state) {
        lod_init(lod, t, kDefaultError);
        benchmark::DoNotOptimize(lod.errors[0].data());
    }
}
BENCHMARK(BM_FullRebuildN10)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

BENCHMARK_MAIN();
