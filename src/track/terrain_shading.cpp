/*
 * Bakes per-sample ground shading into the terrain's shading bytes. terrain_shade_region walks a
 * widened rectangle of samples; for each one it takes the normal from neighbouring height
 * differences and the shadow factor, and ground_shading_of turns these into three bytes written in
 * place at 3 * k.
 */
#include "track/terrain_shading.h"

#include <algorithm>
#include <cmath>

void ground_shading_of(const GroundLight &light, const double normal[3], double lit,
                       std::uint8_t rgb[3]) {
    double L[3] = {light.sun[0], light.sun[1], light.sun[2]};
    double len = std::sqrt(L[0] * L[0] + L[1] * L[1] + L[2] * L[2]);
    // A zero-length sun stays all zeros, so d is 0 and only the ambient term lights the ground.
    if (len > 0)
        for (double &c : L) c /= len;
    double d = std::max(0.0, normal[0] * L[0] + normal[1] * L[1] + normal[2] * L[2]) * lit;
    for (int c = 0; c < 3; ++c) {
        // Worked example: ambient 0.5, sun_color 1 and d = 1 give 1.5 * 127.5 = 191.25, stored as
        // 191; with d = 0 the result is 63.75, stored as 64.
        double v = (light.ambient[c] + light.sun_color[c] * d) * 127.5;
        if (!(v > 0)) v = 0; // NaN too
        rgb[c] = std::uint8_t(std::min(std::lround(v), 255L));
    }
}

void terrain_sample_normal(const Terrain &t, int i, int j, double n[3]) {
    const int side = t.side;
    const double sp = t.spacing;
    int i0 = std::max(0, i - 1), i1 = std::min(side - 1, i + 1);
    int j0 = std::max(0, j - 1), j1 = std::min(side - 1, j + 1);
    auto h = [&](int a, int b) { return double(t.heights[std::size_t(b) * side + a]); };
    // Interior samples divide by 2 * sp, border samples by sp; on a one-sample side both slopes
    // are 0 and the normal is straight up.
    double dhx = i1 > i0 ? (h(i1, j) - h(i0, j)) / ((i1 - i0) * sp) : 0.0;
    double dhz = j1 > j0 ? (h(i, j1) - h(i, j0)) / ((j1 - j0) * sp) : 0.0;
    n[0] = -dhx;
    n[1] = 1.0;
    n[2] = -dhz;
    // n[1] is 1, so len is at least 1 for finite slopes.
    double len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    for (int c = 0; c < 3; ++c) n[c] /= len;
}

double terrain_light_factor(const Terrain &t, std::size_t k) {
    // Samples beyond the shadow map count as fully lit.
    if (k >= t.shadows.size()) return 1.0;
    return double(255 - t.shadows[k]) / 255.0;
}

void terrain_shade_region(Terrain &t, const GroundLight &light, int i0, int j0, int i1, int j1) {
    if (t.side <= 0) return;
    std::size_t samples = std::size_t(t.side) * std::size_t(t.side);
    if (t.heights.size() < samples || t.shading.size() < samples * 3) return;
    // The neighbours' normals read the changed samples, so the rectangle grows by one; e.g. 0..3
    // on a 1024 side becomes 0..4.
    i0 = std::max(i0 - 1, 0);
    j0 = std::max(j0 - 1, 0);
    i1 = std::min(i1 + 1, t.side - 1);
    j1 = std::min(j1 + 1, t.side - 1);
    for (int j = j0; j <= j1; ++j) {
        for (int i = i0; i <= i1; ++i) {
            std::size_t k = std::size_t(j) * t.side + i;
            double n[3];
            terrain_sample_normal(t, i, j, n);
            ground_shading_of(light, n, terrain_light_factor(t, k), &t.shading[3 * k]);
        }
    }
}
