// The skies: one sky function per track (a gradient from a hazy horizon to a deep zenith,
// a sun with its glow, drifting clouds), sampled into the five faces of the sky box and
// into the environment image the reflections look up, and the lens-flare images.
//
// Sky box faces (square, a power of two): the scene draws each face of a cube around the
// camera with texture coordinates from 1/128 to 127/128, t from the top edge down, so the
// face's pixels are sampled over the cube face extended by 1/126 on every side: the faces
// meet exactly at those insets. Seen from inside the cube, with the top of the image up:
//   north (z = -1): left x = -1, right x = +1;   east (x = +1): left z = -1, right z = +1;
//   south (z = +1): left x = +1, right x = -1;   west (x = -1): left z = +1, right z = -1;
//   up (y = +1): the image's top edge towards the north (z = -1), left x = -1.
// Environment image: the polar form of the whole sky, the zenith at the centre, the
// horizon at radius 0.25 (of the image's side), the ground out to radius 0.5; pixel row
// 0 holds t = 0, towards -z.
#pragma once
#include "shapes.h"

#include <string>
#include <vector>

struct SkyStyle {
    double sun[3] = {0.45, 0.75, 0.48}; // towards the sun
    double zenith[3] = {0.16, 0.38, 0.78};
    double horizon[3] = {0.70, 0.80, 0.90};
    double ground[3] = {0.45, 0.47, 0.42}; // below the horizon (haze over the land)
    double glow[3] = {1.00, 0.90, 0.70};   // around the sun
    double clouds = 0.45;                  // cover, 0..1
    double cloud_light = 1.0;              // brightness of the clouds (grey under an overcast)
    double disc = 1.0;                     // how clearly the sun's disc shows (0: hidden)
    unsigned seed = 1;
};

constexpr int kSkyFaceSize = 256;
constexpr int kSkyEnvSize = 256;

// The sky's colour (0..1 RGB) seen along a direction (need not be unit).
void sky_colour(const SkyStyle &style, const double dir[3], double rgb[3]);

// The five faces ("<prefix>-n.ppm", "-e", "-s", "-w", "-u") and the environment image
// ("<prefix>-env.ppm") of a sky, named prefix + suffix.
std::vector<GeneratedFile> sky_files(const SkyStyle &style, const std::string &prefix);
// The lens-flare images ("flare_glow.png", "flare_ring.png", "flare_hex.png", RGBA).
std::vector<GeneratedFile> flare_files();
// The lighting lines of a lens flare from the sun in direction sun.
std::string sun_flare_lines(const double sun[3]);
