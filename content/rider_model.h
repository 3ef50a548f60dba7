// The rider's models: the skinned body in riding gear ("rider_body.zm", a T-pose facing
// -z with the nine bones of the rider skeleton, joints at the bone centres and limb
// lengths from the catalogue's rider geometry), the first-person body without neck and
// collar, the helmet in the head frame, and the back number in the torso body's frame.
#pragma once
#include "bikes.h"
#include "mesh.h"
#include "shapes.h"

// Bones (the catalogue's order): 0, 1 forearms; 2, 3 upper arms; 4, 5 shins; 6, 7
// thighs; 8 torso. x-negative side first.
constexpr int kRiderBones = 9;

BuiltModel rider_body_model(Lod lod, bool first_person);
BuiltModel rider_head_model(Lod lod);
BuiltModel rider_plate_model();

// Bind-pose landmarks of the body model.
struct RiderBindPose {
    geom::V3 shoulder[2], elbow[2], hand[2]; // hand = the grip point in the fist
    geom::V3 hip[2], knee[2], foot[2];       // foot = the point on the footpeg
    geom::V3 pelvis, head;                   // head = the head model's origin
    geom::V3 eye_line[2]; // the first-person eye line, from its lowest to its highest point
};
RiderBindPose rider_bind_pose();
// A point of the torso body's frame in bind-pose coordinates (and back): the mapping of
// the torso bone, fixed by the shoulder and hip points.
geom::V3 torso_to_bind(geom::V3 torso_point);
geom::V3 bind_to_torso(geom::V3 bind_point);

// "rider_body.zm" (with "_lod5", "_lod7"), "rider_body_fp.zm", "rider_head.zm" (with
// its variants) and "rider_plate.zm".
std::vector<GeneratedFile> rider_model_files();
