// Benchmarks of the scene's per-frame billboard work without OpenGL: depth keys, the radix
// sort and the quads in texture runs for 2000 roost particles and 1000 track billboards
// (spectators, trees, flags) around a camera on a track.
#include <cmath>
#include <cstdint>
#include <random>

#include <benchmark/benchmark.h>

#include "render/billboards.h"
#include "render/camera.h"

namespace {

// Particles in clouds behind the riders ahead of the camera; billboards over the whole
// 1000 ft track in a few textures; seeded, so every run sorts the same frame.
BillboardFrame frame_of(int particles, int boards) {
    BillboardFrame f;
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> unit(0, 1);
    for (int i = 0; i < particles; ++i) {
        BillboardInput b;
        const float cloud = float(i % 40) * 25.0f;
        b.position[0] = 500 + (unit(rng) - 0.5f) * 30 + (i % 40 - 20) * 4.0f;
        b.position[1] = 10 + unit(rng) * 4;
        b.position[2] = 500 - cloud - unit(rng) * 10;
        b.height = 0.5f + unit(rng);
        b.texture = 1 + unsigned(i % 2);
        b.colour[3] = std::uint8_t(64 + i % 192);
        b.particle = true;
        f.input.push_back(b);
    }
    for (int i = 0; i < boards; ++i) {
        BillboardInput b;
        b.position[0] = unit(rng) * 1000;
        b.position[1] = 10;
        b.position[2] = unit(rng) * 1000;
        b.height = 6 + unit(rng) * 20;
        b.aspect = 0.5f + unit(rng);
        b.texture = 10 + unsigned(i % 12);
        f.input.push_back(b);
    }
    return f;
}

void BM_BillboardsPrepare(benchmark::State &state) {
    BillboardFrame f = frame_of(int(state.range(0)), int(state.range(1)));
    CameraView v;
    v.position = {500, 16, 520};
    camera_look_at(v.position, {500, 12, 400}, v.rotation);
    const double eye[3] = {v.position.x, v.position.y, v.position.z};
    double yaw = 0;
    for (auto _ : state) {
        // The camera turns a little every frame, as a trackside camera does.
        yaw += 0.01;
        camera_yaw_pitch(M_PI + std::sin(yaw) * 0.5, -0.05, v.rotation);
        billboards_prepare(f, eye, v.rotation);
        benchmark::DoNotOptimize(f.vertices.data());
    }
    state.counters["kept"] = f.quads;
    state.counters["runs"] = double(f.runs.size());
}
BENCHMARK(BM_BillboardsPrepare)->Args({2000, 1000})->Args({0, 1000})->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
