// The scene's rules that need no OpenGL: what the flaggers show, how far riders drawn as
// ghosts fade, which statues are drawn and which turn to face the camera, the names of a
// statue's normal and specular textures, the billboards' depth order, and depth-buffer
// values as distances.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

// ---- Flaggers ----

// The start flagger at race time t (s) with the gate dropping at drop (s): which of its
// five textures shows (0 board up .. 4 standing aside) and how far it has walked from
// position A to B (0..1). A period of 0 or less walks at once.
int start_flagger_texture(double t, double drop, double period);
double start_flagger_walk(double t, double drop, double period);
// The lap flagger's texture with the leader on completed lap `laps` of a race of
// race_laps laps, special_lap being the race's halfway lap: 3 at the finish, 2 for the last
// lap (white flag), 1 on the special lap, else 0.
int lap_flagger_texture(int laps, int race_laps, int special_lap);

// ---- Riders, statues ----

// How solid a ghost is drawn at distance d from the camera with the ghost fade distance g:
// clamp((d - g/2) / (g/2), 0, 1); 1 when g is 0 or less.
double ghost_fade(double d, double g);
// Whether a statue at distance d is drawn with the "model_detail" setting: a detail of 10
// or less draws only statues within 20 x detail^2.
bool statue_in_detail(double d, double model_detail);
// Whether a statue with face-camera distance D (0: never) turns to face a camera at
// distance d: (D - bias)^2 < (d x scale)^2.
bool statue_faces_camera(double face_distance, double d, double lod_bias, double lod_scale);
// The names to try, in order, for a statue's companion texture (suffix "_norm" or
// "_spec"): from its texture's name (its part before "-repeat." with "-repeat" suffixes,
// else before the last "."), then from its model's name.
std::vector<std::string> statue_companion_names(const std::string &texture,
                                                const std::string &model, const char *suffix);

// ---- Billboards ----

constexpr std::uint32_t kBillboardKeyBits = 24;
constexpr std::uint32_t kCameraDepthKey = 1u << kBillboardKeyBits;
// The depth key of a point relative to the camera along the camera's back axis (a unit
// vector): floor(back . (point - camera) x 1024) + 2^24, clamped to the sort's 24 bits.
// Points in front of the camera have keys below kCameraDepthKey; farther ones smaller.
std::uint32_t billboard_depth_key(const double back[3], const double camera[3],
                                  const double point[3]);

struct BillboardKey {
    std::uint32_t key;
    int index; // billboard (or particle) index
};
// Sorts by key, least significant byte first over the three low bytes (stable): far
// billboards first. scratch is working space of any size.
void billboard_sort(std::vector<BillboardKey> &keys, std::vector<BillboardKey> &scratch);

// ---- Depth ----

// A depth-buffer value d (0..1) as a linear 0..1 distance between the near and far planes
// n < f: (n (-f) / ((f - n) d - f) - n) / (f - n).
double depth_to_linear(double d, double n, double f);
