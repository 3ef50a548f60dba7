// The sky box: the track's five sky faces on a cube around the camera, drawn behind
// everything else before the ground.
#pragma once

constexpr double kSkyHalfSize = 2886; // the cube's corners stay inside a far plane of 5000

// The half-size of the sky cube for a far plane: 2886, or less so that the cube's
// corners stay inside a nearer far plane.
double sky_half_size(double far_plane);

// Draws the five faces (north z = -1, east x = +1, south z = +1, west x = -1, up y = +1)
// centred on the camera, under a modelview that holds only the camera's rotation: no
// depth writes, no blending, the textures as they are (decal), texture coordinates from
// 1/128 to 127/128 with t from the top edge down. The textures are the lighting's faces;
// a face that does not load is left out. Depth writes are on again afterwards.
void sky_draw(const unsigned textures[5], double far_plane);
