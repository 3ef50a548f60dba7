/*
 * Builds ODE soft-constraint parameters and contacts from a spring and a damper, and turns them
 * into joints of the current step's contact group, plus ropes, horizontal speed servos, joint
 * motors and the lean angle. Data flows soft_params into soft_contact, then into contact_joint;
 * rope uses all three.
 */
#include "sim/forces.h"

#include <cmath>
#include <numbers>

#include "sim/world.h"

SoftParams soft_params(double k, double c) {
    double d = kStepSeconds * k + c;
    // The negated test also rejects NaN. Example with k 2500, c 250: h k = 19.53, d = 269.53, erp
    // = 0.0725, cfm = 0.00371.
    if (!(d > 0) || !std::isfinite(d)) return {0.0, 1e10};
    return {kStepSeconds * k / d, 1.0 / d};
}

dContact soft_contact(Vec3 point, Vec3 normal, double depth, double k, double c,
                      std::optional<double> friction) {
    SoftParams sp = soft_params(k, c);
    dContact ct{};
    ct.surface.mode = dContactSoftERP | dContactSoftCFM;
    // Without a friction, mu stays 0, so the contact only pushes.
    if (friction) ct.surface.mode |= dContactApprox1;
    ct.surface.mu = friction.value_or(0);
    ct.surface.soft_erp = sp.erp;
    ct.surface.soft_cfm = sp.cfm;
    ct.geom.pos[0] = point.x;
    ct.geom.pos[1] = point.y;
    ct.geom.pos[2] = point.z;
    ct.geom.normal[0] = normal.x;
    ct.geom.normal[1] = normal.y;
    ct.geom.normal[2] = normal.z;
    ct.geom.depth = depth;
    return ct;
}

void contact_joint(const dContact &contact, dBodyID a, dBodyID b, dJointFeedback *feedback) {
    dJointID j = dJointCreateContact(physics_world(), physics_contact_group(), &contact);
    // A null a or b attaches that side to the static world.
    dJointAttach(j, a, b);
    if (feedback) dJointSetFeedback(j, feedback);
}

void rope(dBodyID a, Vec3 point_a, dBodyID b, Vec3 point_b, double rope_length) {
    if (!a || !finite(point_a) || !finite(point_b) || !std::isfinite(rope_length)) return;
    Vec3 pa = body_point_to_world(a, point_a);
    Vec3 pb = b ? body_point_to_world(b, point_b) : point_b;
    Vec3 n = pb - pa;
    double distance = length(n);
    // Zero distance is rejected because the normal would be a zero vector.
    if (!(distance > rope_length) || !(distance > 0) || !std::isfinite(distance)) return;
    contact_joint(soft_contact(pa, n, distance - rope_length, 5000, 500), a, b);
}

void speed_servo(dBodyID body, double max_force, Vec3 target) {
    if (!body || !finite(target) || !std::isfinite(max_force)) return;
    Vec3 d = body_linear_vel(body) - target;
    double m = length(d);
    if (!(m >= 0.25)) return;
    // The ramp reaches full force at |d| = 1.5. Example: |d| = 1 gives s = 0.6.
    double s = (m - 0.25) * 0.8;
    if (s > 1) s = 1;
    // Dividing by m makes d a unit vector, and m is at least 0.25 here, so it is never zero.
    Vec3 f = d * (-s * max_force / m);
    f.y = 0;
    body_add_force(body, f);
}

void motor_force(dJointID joint, double F) {
    if (!joint) return;
    if (!std::isfinite(F)) F = 0;
    // A target velocity of 100 keeps the motor at its force limit rather than settling at that
    // speed.
    double vel = F >= 0 ? 100.0 : 0.0;
    double fmax = std::fabs(F);
    switch (dJointGetType(joint)) {
    case dJointTypeHinge:
        dJointSetHingeParam(joint, dParamVel, vel);
        dJointSetHingeParam(joint, dParamFMax, fmax);
        break;
    case dJointTypeSlider:
        dJointSetSliderParam(joint, dParamVel, vel);
        dJointSetSliderParam(joint, dParamFMax, fmax);
        break;
    case dJointTypeHinge2:
        dJointSetHinge2Param(joint, dParamVel, vel);
        dJointSetHinge2Param(joint, dParamFMax, fmax);
        break;
    case dJointTypeAMotor:
        dJointSetAMotorParam(joint, dParamVel, vel);
        dJointSetAMotorParam(joint, dParamFMax, fmax);
        break;
    // Joints of other types are left unchanged.
    default:
        break;
    }
}

double roll_angle(dBodyID body) {
    if (!body) return 0;
    Vec3 u = body_vector_to_world(body, {0, 1, 0});
    Vec3 f = body_vector_to_world(body, {0, 0, -1});
    // (f.x, f.z) turned a quarter turn about y gives the horizontal side direction.
    double sx = -f.z, sz = f.x;
    double l = std::sqrt(sx * sx + sz * sz);
    if (l < 1e-9) {
        // Forward axis vertical: the horizontal side direction is the body's x axis.
        Vec3 r = body_vector_to_world(body, {1, 0, 0});
        sx = r.x;
        sz = r.z;
        l = std::sqrt(sx * sx + sz * sz);
        if (l < 1e-9) return 0;
    }
    double c = (u.x * sx + u.z * sz) / l;
    if (c > 1) c = 1;
    if (c < -1) c = -1;
    // An upright body has u = (0, 1, 0), so c = 0 and acos gives pi/2, which makes the roll 0.
    return std::acos(c) - std::numbers::pi / 2;
}
