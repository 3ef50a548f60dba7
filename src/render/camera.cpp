/*
 * Builds camera views as a position, a row-major 3 x 3 rotation whose columns are right, up and
 * back, and a field of view. First-person, chase and keyframe views are computed from scratch on
 * each call. The free camera and the trackside aim keep state that their step functions advance by
 * dt and their view functions read. Yaw turns from +z towards +x and pitch is upward, so yaw 0 and
 * pitch 0 look along +z.
 */
#include "render/camera.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kMaxFreePitch = 85 * kPi / 180;
// Speeds are in units per second. Decay acts on every step, so while moving forward below the cap,
// throttle nets 80 - 60 = 20 per second.
constexpr double kFreeAccel = 80, kFreeDecay = 60, kFreeMaxSpeed = 100;

// Writes each vector as a column of a row-major matrix.
void set_columns(Vec3 right, Vec3 up, Vec3 back, double m[9]) {
    const Vec3 cols[3] = {right, up, back};
    for (int c = 0; c < 3; ++c) {
        m[0 * 3 + c] = cols[c].x;
        m[1 * 3 + c] = cols[c].y;
        m[2 * 3 + c] = cols[c].z;
    }
}

Vec3 apply(const double m[9], Vec3 v) {
    return {m[0] * v.x + m[1] * v.y + m[2] * v.z, m[3] * v.x + m[4] * v.y + m[5] * v.z,
            m[6] * v.x + m[7] * v.y + m[8] * v.z};
}

// Wraps an angle into [-pi, pi].
double wrap(double a) {
    return std::remainder(a, 2 * kPi);
}

// Moves value towards target by at most step.
double approach(double value, double target, double step) {
    if (value < target) return std::min(target, value + step);
    return std::max(target, value - step);
}

Vec3 view_direction(double yaw, double pitch) {
    return {std::cos(pitch) * std::sin(yaw), std::sin(pitch), std::cos(pitch) * std::cos(yaw)};
}

} // namespace

void camera_yaw_pitch(double yaw, double pitch, double rotation[9]) {
    // For example, yaw 0 and pitch 0 give back (0, 0, -1), right (-1, 0, 0) and up = back x right
    // = (0, 1, 0).
    Vec3 back = -view_direction(yaw, pitch);
    Vec3 right{std::cos(yaw), 0, -std::sin(yaw)}; // horizontal, to the right of the view
    right = -right;
    Vec3 up = cross(back, right);
    set_columns(right, up, back, rotation);
}

void camera_look_at(Vec3 eye, Vec3 target, double rotation[9]) {
    Vec3 d = target - eye;
    double horizontal = std::hypot(d.x, d.z);
    // Looking straight up or down has no horizontal direction, so yaw pi is used.
    double yaw = horizontal > 1e-9 ? std::atan2(d.x, d.z) : kPi; // straight up/down: along -z
    double pitch = std::atan2(d.y, horizontal);
    camera_yaw_pitch(yaw, pitch, rotation);
}

double ground_average(GroundHeight ground, double x, double z) {
    if (!ground) return 0;
    double sum = ground(x, z);
    for (int k = 0; k < 8; ++k) {
        // Takes eight samples at 45 degree steps, alternately 5 and 10 from the centre. With the
        // centre sample that makes nine, hence the division by 9.
        double a = k * kPi / 4, r = k % 2 ? 10.0 : 5.0;
        sum += ground(x + r * std::cos(a), z + r * std::sin(a));
    }
    return sum / 9;
}

CameraView camera_first_person(Vec3 head_position, const double head_rotation[9],
                               double height, double angle, double fov) {
    const Vec3 low{0, 0.5, -0.4}, high{0, 1.0583829879760742, -1.1933695077896118};
    // height 0..1 slides the eye between the low and high offsets in the head's frame; 0.5 gives
    // about (0, 0.78, -0.80).
    double h = std::clamp(height, 0.0, 1.0);
    CameraView v;
    v.position = head_position + apply(head_rotation, low + (high - low) * h);
    // Pitched down about the head's own x axis.
    double t = -angle * kPi / 180, c = std::cos(t), s = std::sin(t);
    const double pitch[9] = {1, 0, 0, 0, c, -s, 0, s, c};
    // Multiplying head_rotation by the pitch matrix applies the pitch about the head's own x axis,
    // not the world's.
    for (int r = 0; r < 3; ++r)
        for (int k = 0; k < 3; ++k) {
            double sum = 0;
            for (int m = 0; m < 3; ++m) sum += head_rotation[r * 3 + m] * pitch[m * 3 + k];
            v.rotation[r * 3 + k] = sum;
        }
    v.fov = fov;
    return v;
}

Vec3 chase_direction(Vec3 forward_axis, Vec3 velocity, bool rigid) {
    Vec3 d = normalised(Vec3{forward_axis.x, 0, forward_axis.z});
    // A forward axis with too little horizontal part falls back to -z.
    if (length(d) < 0.5) d = {0, 0, -1};
    if (rigid) return d;
    Vec3 v{velocity.x, 0, velocity.z};
    double speed = length(v);
    if (!std::isfinite(speed)) return d;
    if (speed >= 30) return normalised(v);
    // Between speeds 10 and 30 the direction blends from the heading towards the velocity; speed
    // 20 gives t = 0.5. Below 10, only the heading is used.
    double t = std::clamp((speed - 10) * 0.05, 0.0, 1.0);
    Vec3 dir = d + (normalised(v) - d) * t;
    return length(dir) > 1e-6 ? normalised(dir) : d;
}

CameraView camera_chase(Vec3 centre, Vec3 forward_axis, Vec3 velocity, bool rigid,
                        double distance, double height, double fov, GroundHeight ground) {
    Vec3 dir = chase_direction(forward_axis, velocity, rigid);
    CameraView v;
    Vec3 eye = centre - dir * distance;
    double y = centre.y + height;
    if (ground) {
        // The eye stays at least 2 above the ground averaged around it and 1 above the ground
        // directly under it.
        y = std::max(y, ground_average(ground, eye.x, eye.z) + 2);
        y = std::max(y, ground(eye.x, eye.z) + 1);
    }
    eye.y = y;
    v.position = eye;
    camera_look_at(eye, centre, v.rotation);
    v.fov = fov;
    return v;
}

void free_camera_step(FreeCamera &c, double throttle, double brake, double steer, double lean,
                      double dt, GroundHeight ground) {
    if (throttle > 0.5) c.speed = std::min(kFreeMaxSpeed, c.speed + kFreeAccel * dt);
    if (brake > 0.5) c.speed = std::max(-kFreeMaxSpeed, c.speed - kFreeAccel * dt);
    // Decay runs after the inputs. With no input, the speed falls to 0 at kFreeDecay per second
    // and stops there.
    c.speed = approach(c.speed, 0, kFreeDecay * dt);
    c.yaw = wrap(c.yaw + std::clamp(steer, -1.0, 1.0) * kFreeCameraTurnRate * dt);
    c.pitch = std::clamp(c.pitch + std::clamp(lean, -1.0, 1.0) * kFreeCameraPitchRate * dt,
                         -kMaxFreePitch, kMaxFreePitch);
    // Movement follows the view direction, pitch included.
    if (std::fabs(c.speed) > 0.0001) c.position += view_direction(c.yaw, c.pitch) * (c.speed * dt);
    if (ground) c.position.y = std::max(c.position.y, ground_average(ground, c.position.x, c.position.z) + 2);
}

CameraView free_camera_view(const FreeCamera &c, double fov) {
    CameraView v;
    v.position = c.position;
    camera_yaw_pitch(c.yaw, c.pitch, v.rotation);
    v.fov = fov;
    return v;
}

void trackside_update(TracksideAim &aim, Vec3 camera, Vec3 target, Vec3 velocity, double dt,
                      bool snap, double auto_fov_size, double fixed_fov) {
    if (!finite(target) || !finite(camera)) return;
    if (!finite(velocity)) velocity = {};
    dt = std::max(0.0, dt);
    // The target is moved ahead by one step of its velocity before aiming.
    Vec3 t = target + velocity * dt;
    Vec3 r = t - camera;
    double horizontal = std::hypot(r.x, r.z);
    double distance = length(r);
    double want_yaw = horizontal > 1e-9 ? std::atan2(r.x, r.z) : aim.yaw;
    double want_pitch = std::atan2(r.y, horizontal);
    double want_fov = fixed_fov;
    // Auto field of view keeps a span of auto_fov_size in view. For example, size 5 at distance 5
    // gives 2 atan(1) = 90 degrees.
    if (auto_fov_size > 0 && distance > 1e-6)
        want_fov = 2 * std::atan(auto_fov_size / distance) * 180 / kPi;
    if (snap) {
        aim.yaw = want_yaw;
        aim.pitch = want_pitch;
        aim.yaw_rate = aim.pitch_rate = 0;
        aim.fov = want_fov;
        return;
    }
    // The target's angular velocity seen from the camera.
    double yaw_speed = 0, pitch_speed = 0;
    if (horizontal > 1e-6) {
        // These are the time derivatives of atan2(x, z) and of the elevation angle, for a target
        // moving with velocity relative to the still camera.
        yaw_speed = (r.z * velocity.x - r.x * velocity.z) / (horizontal * horizontal);
        double radial = (r.x * velocity.x + r.z * velocity.z) / horizontal;
        pitch_speed = (horizontal * velocity.y - r.y * radial) / (distance * distance);
    }
    auto follow = [dt](double &angle, double &rate, double error, double gain, double speed) {
        error = std::clamp(error, -kPi / 2, kPi / 2);
        speed = std::clamp(speed, -kTracksideMaxRate, kTracksideMaxRate);
        // Error is clamped to a quarter turn. The target's angular speed adds to the correction
        // only while it points the same way as the error.
        double want = gain * error + (speed * error > 0 ? speed : 0);
        // The rate changes by at most pi per second each second, which smooths starts and stops.
        rate = approach(rate, want, kPi * dt);
        angle += rate * dt;
    };
    follow(aim.yaw, aim.yaw_rate, wrap(want_yaw - aim.yaw), kTracksideYawGain, yaw_speed);
    aim.yaw = wrap(aim.yaw);
    follow(aim.pitch, aim.pitch_rate, want_pitch - aim.pitch, kTracksidePitchGain, pitch_speed);
    aim.pitch = std::clamp(aim.pitch, -kPi / 2, kPi / 2);
    // The field of view moves faster the further off it is. For example, 10 degrees off moves at
    // 21 degrees per second.
    if (auto_fov_size > 0)
        aim.fov = approach(aim.fov, want_fov, dt * (2 * std::fabs(want_fov - aim.fov) + 1));
    else
        aim.fov = fixed_fov;
}

CameraView trackside_view(const TracksideAim &aim, Vec3 camera) {
    CameraView v;
    v.position = camera;
    camera_yaw_pitch(aim.yaw, aim.pitch, v.rotation);
    v.fov = aim.fov;
    return v;
}

bool camera_keyframe(const std::vector<CameraKeyframe> &keys, double tick, CameraView &out) {
    if (keys.empty()) return false;
    // The last keyframe at or before tick (the first when tick comes before them all).
    std::size_t a = 0;
    while (a + 1 < keys.size() && keys[a + 1].tick <= tick) ++a;
    const CameraKeyframe &k0 = keys[a];
    const CameraKeyframe &k1 = a + 1 < keys.size() ? keys[a + 1] : k0;
    double span = k1.tick - k0.tick;
    // Past the last keyframe, k1 is k0 and span is 0, so the view holds at the last key. Before
    // the first keyframe, f clamps to 0.
    double f = span > 0 ? std::clamp((tick - k0.tick) / span, 0.0, 1.0) : 0.0;
    Quat q0 = k0.orientation, q1 = k1.orientation;
    // Negating q1 when the dot is negative takes the shorter way between the two orientations.
    if (qdot(q0, q1) < 0) q1 = {-q1.w, -q1.x, -q1.y, -q1.z};
    // The blend is componentwise and then renormalised, so the turning speed is not constant
    // across a span.
    Quat q = qnormalised({q0.w + (q1.w - q0.w) * f, q0.x + (q1.x - q0.x) * f,
                          q0.y + (q1.y - q0.y) * f, q0.z + (q1.z - q0.z) * f});
    out.position = k0.position + (k1.position - k0.position) * f;
    out.fov = k0.fov + (k1.fov - k0.fov) * f;
    // The rotated unit axes become the right, up and back columns.
    set_columns(rotate(q, {1, 0, 0}), rotate(q, {0, 1, 0}), rotate(q, {0, 0, 1}), out.rotation);
    return true;
}
