// A bike and its rider as they stand at one moment, for drawing: every body's position and
// rotation, the rider's nine bones and the head, taken from the simulated bodies so that
// what draws them never reads the bodies itself.
#pragma once
#include "sim/bike.h"
#include "sim/pose.h"
#include "sim/vec3.h"

// One body: where it is and its rotation, column by column (the images of its x, y and z
// axes).
struct BodyPose {
    Vec3 position;
    double rotation[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
};

struct BikePose {
    bool bodies = false; // every body exists and stands at a finite position
    BodyPose body[kBodyCount];
    RiderBones bones{}; // the rider's skeleton (sim/pose.h), when bodies
    HeadPose head{};    // the rider's head, when bodies
};

// The pose of a bike now; bodies is false (and nothing else is filled) for a bike without
// its bodies or with a body whose position is not finite.
BikePose bike_pose(const Bike *bike);
