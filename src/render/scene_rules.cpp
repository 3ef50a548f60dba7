/*
 * Pure rules for the scene: flagger frames from race time, ghost and statue distance tests,
 * companion texture names, billboard depth keys and their byte-wise radix sort, and depth-buffer
 * linearisation. The key and the sort share the 24-bit layout, so every key fits in the three
 * bytes the sort walks.
 */
#include "render/scene_rules.h"

#include <algorithm>
#include <cmath>

int start_flagger_texture(double t, double drop, double period) {
    // Times count from the whole second of the drop: a drop at 5.7 gives 5, the board changes at
    // 5.1 and 5.4, and the walk starts at 6.
    double s = std::floor(drop);
    if (t < s + 0.1) return 0;
    if (t < s + 0.4) return 1;
    if (t < s + 1) return 2;
    // Texture 3 shows only while the walk lasts; without a positive period, NaN included, the
    // flagger goes straight to 4.
    if (!(period > 0) || t >= s + 1 + period) return 4;
    return 3;
}

double start_flagger_walk(double t, double drop, double period) {
    double s = std::floor(drop);
    if (!(period > 0)) return t >= s + 1 ? 1.0 : 0.0;
    return std::clamp((t - (s + 1)) / period, 0.0, 1.0);
}

int lap_flagger_texture(int laps, int race_laps, int special_lap) {
    // The tests run from the finish down, so with 5 race laps and special lap 4, a leader on 4
    // laps gets 2: the last lap wins over the special lap.
    if (laps >= race_laps) return 3;
    if (laps == race_laps - 1) return 2;
    if (laps == special_lap) return 1;
    return 0;
}

double ghost_fade(double d, double g) {
    if (!(g > 0) || !std::isfinite(d)) return 1;
    // With g = 40, a distance of 20 or less gives 0, 30 gives 0.5, and 40 or more gives 1.
    return std::clamp((d - g / 2) / (g / 2), 0.0, 1.0);
}

bool statue_in_detail(double d, double model_detail) {
    // Detail 5 draws statues out to a distance of 500; a NaN distance counts as within range.
    return model_detail > 10 || !(d > 20 * model_detail * model_detail);
}

bool statue_faces_camera(double face_distance, double d, double lod_bias, double lod_scale) {
    if (!(face_distance > 0)) return false;
    double a = face_distance - lod_bias, b = d * lod_scale;
    return a * a < b * b;
}

std::vector<std::string> statue_companion_names(const std::string &texture,
                                                const std::string &model, const char *suffix) {
    std::vector<std::string> out;
    const std::string s = suffix;
    auto stem = [](const std::string &name) {
        std::size_t dot = name.rfind('.');
        return dot == std::string::npos ? name : name.substr(0, dot);
    };
    if (!texture.empty()) {
        // A repeat texture keeps "-repeat" after the suffix: stone-repeat.png with _norm tries
        // stone_norm-repeat.seq first.
        std::size_t repeat = texture.find("-repeat.");
        if (repeat != std::string::npos) {
            std::string base = texture.substr(0, repeat);
            for (const char *ext : {".seq", ".png", ".ppm"}) out.push_back(base + s + "-repeat" + ext);
        } else {
            std::string base = stem(texture);
            for (const char *ext : {".seq", ".png", ".ppm"}) out.push_back(base + s + ext);
        }
    }
    if (!model.empty()) {
        std::string base = stem(model);
        for (const char *ext : {".seq", ".png", ".ppm"}) out.push_back(base + s + ext);
    }
    return out;
}

std::uint32_t billboard_depth_key(const double back[3], const double camera[3],
                                  const double point[3]) {
    double along = back[0] * (point[0] - camera[0]) + back[1] * (point[1] - camera[1]) +
                   back[2] * (point[2] - camera[2]);
    // With the camera at kCameraDepthKey, a point 1 unit in front (along = -1) gets 2^24 - 1024.
    double key = std::floor(along * 1024) + double(kCameraDepthKey);
    if (!(key > 0)) return 0; // NaN too: the farthest
    // Everything behind the camera shares its key (and is left out).
    return std::uint32_t(std::min(key, double(kCameraDepthKey)));
}

void billboard_sort(std::vector<BillboardKey> &keys, std::vector<BillboardKey> &scratch) {
    scratch.resize(keys.size());
    // Each pass ends with a swap, so after the third pass the sorted keys are back in keys.
    for (int pass = 0; pass < 3; ++pass) {
        const int shift = pass * 8;
        std::size_t count[257] = {};
        // Counts are stored one slot up, so the prefix sum below turns count[b] into the first
        // output slot for byte b.
        for (const BillboardKey &k : keys) count[((k.key >> shift) & 0xFF) + 1]++;
        for (int b = 0; b < 256; ++b) count[b + 1] += count[b];
        for (const BillboardKey &k : keys) scratch[count[(k.key >> shift) & 0xFF]++] = k;
        keys.swap(scratch);
    }
}

double depth_to_linear(double d, double n, double f) {
    if (!(f > n)) return 0;
    // A depth of 0 maps to 0 and a depth of 1 maps to 1.
    return (n * -f / ((f - n) * d - f) - n) / (f - n);
}
