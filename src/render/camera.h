// The cameras that produce a view of the world, as plain geometry without any drawing:
// the rider's own eye, the chase camera behind the bike, the free-flying spectator
// camera, the trackside cameras that follow the viewed rider, and a camera path of
// keyframes. Each gives a CameraView that the scene draws.
//
// Orientations are row-major 3 x 3 matrices whose columns are the camera's right, up and
// back axes in world coordinates (the camera looks along minus its back axis).
#pragma once
#include "sim/vec3.h"

#include <vector>

// The ground height at (x, z); the cameras keep clear of it.
using GroundHeight = double (*)(double x, double z);

struct CameraView {
    Vec3 position;
    double rotation[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    double fov = 90; // vertical field of view, degrees
};

// The orientation of a camera at eye looking at target with the world's up; a target
// straight above or below looks along -z with that pitch.
void camera_look_at(Vec3 eye, Vec3 target, double rotation[9]);
// The orientation looking along (cos pitch sin yaw, sin pitch, cos pitch cos yaw).
void camera_yaw_pitch(double yaw, double pitch, double rotation[9]);

// The mean ground height over a disc of 10 units around (x, z) (nine samples).
double ground_average(GroundHeight ground, double x, double z);

// The rider's own eye: on the line from (0, 0.5, -0.4) to (0, 1.0584, -1.1934) of the head
// body's frame at the fraction height (0..1), looking as the head does, pitched down by
// angle degrees.
CameraView camera_first_person(Vec3 head_position, const double head_rotation[9],
                               double height, double angle, double fov);

// The horizontal direction the chase camera looks along: the bike's forward axis with a
// rigid camera, the direction of travel at 30 ft/s and more, and between 10 and 30 ft/s the
// forward axis turned towards the travel. A unit vector (or the forward axis when both
// are vertical).
Vec3 chase_direction(Vec3 forward_axis, Vec3 velocity, bool rigid);
// The chase camera: distance behind centre along the chase direction and at least height
// above it, never lower than 2 above the ground's mean around it nor 1 above the ground
// under it, looking at centre.
CameraView camera_chase(Vec3 centre, Vec3 forward_axis, Vec3 velocity, bool rigid,
                        double distance, double height, double fov, GroundHeight ground);

// The free spectator camera, flown with the controls.
struct FreeCamera {
    Vec3 position;
    double yaw = 0, pitch = 0; // radians; yaw 0 looks along +z
    double speed = 0;          // ft/s along the view, -100 .. 100
};
constexpr double kFreeCameraTurnRate = 1.5;  // rad/s at full steer
constexpr double kFreeCameraPitchRate = 1.0; // rad/s at full lean
// One step of dt: throttle above 0.5 speeds up by 80 ft/s^2 (to at most 100), the front
// brake slows by 80 (to -100), and the speed decays towards 0 by 60 ft/s^2; steer turns
// (left for positive steer) and lean pitches within +-85 degrees (leaning forward, a
// negative lean, looks down as a rider's lean puts the nose down); the camera then moves
// along its view and stays at least 2 above the ground's mean around it.
void free_camera_step(FreeCamera &c, double throttle, double brake, double steer, double lean,
                      double dt, GroundHeight ground);
CameraView free_camera_view(const FreeCamera &c, double fov);

// A trackside camera's aim as it follows a rider.
struct TracksideAim {
    double yaw = 0, pitch = 0;           // radians; yaw 0 looks along +z
    double yaw_rate = 0, pitch_rate = 0; // rad/s
    double fov = 90;                     // degrees
};
constexpr double kTracksideMaxRate = 6.283185307179586;  // rad/s of the target followed
constexpr double kTracksideYawGain = 1.0;                 // 1/s
constexpr double kTracksidePitchGain = 0.7853981633974483; // 1/s
// One frame of dt: aims at target (advanced by velocity x dt). The errors are clamped to
// +-pi/2; each rate goes towards gain x error plus the target's angular velocity (clamped
// to +-2 pi/s, taken only when it turns the same way as the error), changing by at most
// pi x dt. With auto_fov_size > 0 the field of view goes towards 2 atan(size / distance)
// by at most dt x (2 |difference| + 1) degrees, else it is fixed_fov. A snap aims and
// sets the field of view at once.
void trackside_update(TracksideAim &aim, Vec3 camera, Vec3 target, Vec3 velocity, double dt,
                      bool snap, double auto_fov_size, double fixed_fov);
CameraView trackside_view(const TracksideAim &aim, Vec3 camera);

// A keyframe of a camera path.
struct CameraKeyframe {
    Vec3 position;
    Quat orientation;
    double fov = 90;
    double tick = 0; // race ticks
};
// The view at tick: between the last keyframe at or before it and the next, linear in
// position and field of view and by normalised linear interpolation of the orientations
// (the second negated when their dot product is negative); on the first or last keyframe
// outside them. False without keyframes.
bool camera_keyframe(const std::vector<CameraKeyframe> &keys, double tick, CameraView &out);
