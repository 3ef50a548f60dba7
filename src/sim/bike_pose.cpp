/*
 * Checks that all seven bodies exist at finite positions, then copies each body's position and
 * rotation into a BikePose and fills the rider's bones and head.
 */
#include "sim/bike_pose.h"

#include <cmath>

BikePose bike_pose(const Bike *bike) {
    BikePose pose;
    if (!bike) return pose;
    for (dBodyID b : bike->body) {
        if (!b) return pose;
        const dReal *p = dBodyGetPosition(b);
        if (!std::isfinite(p[0]) || !std::isfinite(p[1]) || !std::isfinite(p[2])) return pose;
    }
    for (int i = 0; i < kBodyCount; ++i) {
        const dReal *p = dBodyGetPosition(bike->body[i]);
        const dReal *r = dBodyGetRotation(bike->body[i]); // rows of 4
        BodyPose &out = pose.body[i];
        out.position = {p[0], p[1], p[2]};
        // ODE rows are padded to four, so r[0], r[4], r[8] is the first column, the image of x.
        const double columns[9] = {r[0], r[4], r[8], r[1], r[5], r[9], r[2], r[6], r[10]};
        for (int k = 0; k < 9; ++k) out.rotation[k] = columns[k];
    }
    pose.bodies = true;
    rider_arm_bones(bike, pose.bones);
    rider_leg_bones(bike, pose.bones);
    rider_torso_bone(bike, pose.bones);
    pose.head = rider_head_pose(bike);
    return pose;
}
