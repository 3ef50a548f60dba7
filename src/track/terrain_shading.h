// The baked lighting of the ground: the shading value of a height sample from the sun,
// the ambient light, the sample's normal and its shadow factor. The content generator
// bakes "shadingx2.ppm" with it, and the terrain renderer recomputes the shading of the
// samples a rut changed with the same formula, so both agree.
#pragma once
#include <cstdint>

#include "track/terrain.h"

// The light of a track as its "lighting" file gives it.
struct GroundLight {
    double sun[3] = {1, 1, 1};          // towards the sun, any length (normalised where used)
    double sun_color[3] = {1, 1, 1};    // diffuse colour of the sun
    double ambient[3] = {0.5, 0.5, 0.5}; // light 0's ambient colour
};

// The shading value of one sample at half intensity (as "shadingx2.ppm" stores it):
// (ambient + sun_color * max(0, normal . sun) * lit) * 127.5, rounded and clamped to
// 0..255 per channel. normal is a unit vector; lit is the shadow factor (1 lit, 0 shadow).
void ground_shading_of(const GroundLight &light, const double normal[3], double lit,
                       std::uint8_t rgb[3]);

// The unit normal of sample (i, j) from the height differences of its neighbours in x
// and z (one-sided at the border): normalise(-dh/dx, 1, -dh/dz). (i, j) must be inside.
void terrain_sample_normal(const Terrain &t, int i, int j, double n[3]);

// The shadow factor of sample k: the value "shadows.pgm" holds, as a fraction
// ((255 - stored darkness) / 255); 1 where the terrain has no shadows.
double terrain_light_factor(const Terrain &t, std::size_t k);

// Recomputes the shading of every sample whose normal depends on the samples
// [i0, i1] x [j0, j1] (inclusive): that rectangle widened by one sample, clipped to the
// square. Does nothing for an empty terrain or a rectangle outside it.
void terrain_shade_region(Terrain &t, const GroundLight &light, int i0, int j0, int i1, int j1);
