// Drawing one bike with its rider from its pose: every rigid part at its body's position
// and rotation, the skinned rider body posed by the rider skeleton, the head at its pose,
// the number plates, and the environment pass of the reflective parts. Bikes posed from
// demos or the network are drawn from their decoded bodies the same way.
#pragma once
#include "render/bike_parts.h"
#include "sim/bike_pose.h"
#include "sim/catalogue.h"
#include "sim/vec3.h"

// View flags: every rider but the viewed one is drawn whole; the viewed rider without
// the rider ("Hide 1st Person Rider"), or in first person: the first-person body (no
// neck or collar) replaces the body, and the head and the back plate are left out.
enum BikeViewFlag { kViewWhole = 0, kViewNoRider = 1, kViewFirstPerson = 2 };

// The rider skeleton as drawing takes it: per bone the centre in the body model's bind
// pose, where it goes in the world, and its rotation (column by column).
struct BoneArrays {
    float centres[kBoneCount * 3];
    float translations[kBoneCount * 3];
    float rotations[kBoneCount * 9];
};
// The nine bones of a rider in a pose, with the bone centres of the bike model. False
// when a bone is not finite (a blown-up simulation): the rider is then not drawn.
bool bike_bone_arrays(const BikeModel &model, const BikePose &pose, BoneArrays &out);

// Draws the bike in its pose under the current modelview (the camera's view, no model
// transform): lighting and blending on, the parts with their texture sets (bike skin,
// plates with the number texture or in the plate's background colour, wheels, rider body,
// head), then the environment pass, then the default state (program slot 0, unit 0,
// blending off). fade (0..1) is the material alpha of a fading ghost. Nothing for a pose
// without its bodies.
void bike_draw(const BikeParts &parts, const BikePose &pose, int view_flag, Vec3 camera,
               float fade = 1.0f);

// Forgets the companion textures looked up for skins (after the texture cache changed).
void bike_draw_forget();
