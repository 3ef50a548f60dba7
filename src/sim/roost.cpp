/*
 * Each step a bike's two wheels throw dirt or water, front first, then rear. The tile type under
 * each wheel's contact point picks up to kRoostSlots spray specs. Each spec either splashes
 * (particles thrown up and to either side of the ground travel) or roosts (particles thrown off
 * the back of a slipping tyre). Particles live in one static pool built on first use: a spawn
 * moves the free list's head to the front of the active list, and roost_particles_move returns
 * landed ones to the free list. How many random numbers are drawn, and in what order, does not
 * depend on whether particles are kept or the pool is full.
 */
#include "sim/roost.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "platform/random.h"
#include "sim/bike.h"
#include "sim/ground.h"
#include "sim/world.h"
#include "track/terrain.h"

namespace {

constexpr double kPi = std::numbers::pi;
// Spray kinds as stored in RoostSpec::kind; kind 0 ends a tile type's slot list.
constexpr int kKindRoost = 1, kKindSplash = 2;

// Particle i always owns billboard i (set by roost_pool_reset). free_first and active_first head
// two singly linked lists through RoostParticle::next, with -1 at the end; active counts the
// active list.
struct RoostPool {
    RoostParticle particles[kRoostParticles];
    RoostBillboard billboards[kRoostParticles];
    int free_first = -1;
    int active_first = -1;
    int active = 0;
    int count = kRoostCountDefault;
    bool keep = true;
    bool ready = false;
};

RoostPool &pool() {
    static RoostPool p;
    // ready is set before the reset because roost_pool_reset calls pool() itself; setting it
    // afterwards would recurse without end.
    if (!p.ready) {
        p.ready = true;
        roost_pool_reset();
    }
    return p;
}

// A uniform value in [0, 1) from 31 random bits; fraction24 uses 24 bits, e.g. 0xffffff gives
// 0.99999994.
double fraction31() {
    return double(random_next() & 0x7fffffffu) * (1.0 / 2147483648.0);
}
double fraction24() {
    return double(random_next() & 0xffffffu) * (1.0 / 16777216.0);
}
Vec3 jitter(double amount) {
    // Drawn into named values so that x, y and z take the three draws in a fixed order; each
    // component lies in [-amount/2, amount/2).
    double f1 = fraction24(), f2 = fraction24(), f3 = fraction24();
    return Vec3{f1 - 0.5, f2 - 0.5, f3 - 0.5} * amount;
}

void store(float *out, Vec3 v) {
    out[0] = float(v.x);
    out[1] = float(v.y);
    out[2] = float(v.z);
}

// A fade step saturates instead of wrapping: alpha 10 with delta -25 gives 0.
std::uint8_t add_clamped(std::uint8_t c, int delta) {
    return std::uint8_t(std::clamp(int(c) + delta, 0, 255));
}

// The spread of a spinning tyre's roost: from slow_angle at slow_speed of wheel spin to
// fast_angle at fast_speed (equal speeds: a step at that speed).
double spin_spread(const RoostSpec &s, double spin2, double limit) {
    // Squared speeds are compared with the squared spin. Example: slow 10, fast 20, angles 0.1 and
    // 0.5, spin2 225 give k = 125 / 300 = 0.417 and a spread of 0.267, before the limit caps it.
    double slow2 = double(s.slow_speed) * s.slow_speed, fast2 = double(s.fast_speed) * s.fast_speed;
    double k;
    if (fast2 != slow2)
        k = std::clamp((spin2 - slow2) / (fast2 - slow2), 0.0, 1.0);
    else
        k = spin2 >= fast2 ? 1.0 : 0.0;
    // A NaN spin or spec value makes k NaN, which std::clamp passes through; it is treated as
    // slow.
    if (!std::isfinite(k)) k = 0;
    return std::min(s.slow_angle + (s.fast_angle - s.slow_angle) * k, limit);
}

void splash(const RoostSpec &s, dBodyID body, Vec3 point, Vec3 normal, int n) {
    Vec3 v = body_linear_vel(body);
    // The body's velocity with its normal part removed: its travel along the ground.
    Vec3 g = v - normal * dot(v, normal);
    double speed = length(g);
    if (!(speed > 0) || !std::isfinite(speed)) return; // no travel, no direction to throw
    Vec3 t = g * (1.0 / speed);
    Vec3 c = cross(normal, t);
    // For a unit normal, d0 and d1 have length speed and point 45 degrees up from the ground, one
    // to each side of the travel.
    double k = speed / std::sqrt(2.0);
    Vec3 d0 = (normal + c) * k, d1 = (normal - c) * k;
    std::int64_t step = sim_clock().step;
    for (int i = 0; i < n; ++i) {
        // Consecutive particles alternate sides, and the first particle's side flips every step.
        Vec3 d = ((step ^ i) & 1) == 0 ? d0 : d1;
        // Particle i starts i/n of a step along its path, so the n particles of one step do not
        // start on one point.
        Vec3 position = point + d * (i * kStepSeconds / n);
        Vec3 j = jitter(s.randomize);
        double w = fraction31();
        roost_particle_spawn(position, (d + j) * (double(s.vscale) * w), s);
    }
}

void roost(const RoostSpec &s, dBodyID body, Vec3 point, Vec3 slide, double limit, int n) {
    // Also returns for a NaN slide; below the slip threshold the tyre throws no roost.
    if (!(length(slide) >= s.slip_threshold)) return;
    Vec3 v = body_linear_vel(body);
    double spread;
    // The contact point sliding with the travel is a skid and gets a narrow spread. Sliding
    // against the travel means the tyre spins faster than the ground, so the spread grows with the
    // spin.
    if (dot(v, slide) >= 0) {
        spread = kPi / 64; // skidding along the travel
    } else {
        Vec3 w = body_angular_vel(body);
        spread = spin_spread(s, dot(w, w), limit);
    }
    Vec3 centre = body_position(body);
    Vec3 axle = normalised(body_vector_to_world(body, {1, 0, 0}));
    for (int i = 0; i < n; ++i) {
        double theta = spread * fraction24();
        // The contact point turned by -theta about the axle: up the back of the tyre.
        Vec3 q = centre + rotate(quat_axis_angle(axle, -theta), point - centre);
        Vec3 u = body_point_velocity(body, q);
        Vec3 position = q + u * (i * kStepSeconds / n);
        Vec3 j = jitter(s.randomize);
        roost_particle_spawn(position, (u + j) * double(s.vscale), s);
    }
}

void wheel_spray(const Bike *b, int wheel, bool use_contacts, int most, double limit) {
    const WheelContact &w = b->wheels[wheel];
    if (!w.body) return;
    Vec3 point, normal, slide;
    if (use_contacts) {
        // Only a wheel whose contact record has positive depth this step sprays.
        if (!(w.depth > 0)) return;
        point = vec3(w.point);
        normal = vec3(w.normal);
        slide = vec3(w.point_velocity);
    } else {
        GroundHit hit;
        Vec3 axle = body_vector_to_world(w.body, vec3(w.axle));
        if (!torus_terrain_deepest(terrain(), body_position(w.body), axle, w.rim_radius,
                                   w.tube_radius, hit, false))
            return;
        point = hit.point;
        normal = hit.normal;
        slide = body_point_velocity(w.body, point);
    }
    const TileType &type = terrain_tile_type(terrain_tile(point.x, point.z));
    if (type.roost[0].kind == 0) return;
    for (int slot = 0; slot < kRoostSlots; ++slot) {
        const RoostSpec &s = type.roost[slot];
        if (s.kind == 0) break;
        // A fractional count gives a random extra particle: a count of 2.3 yields 2, or 3 with
        // probability 0.3. Non-finite counts give 0, and the result is capped at most. fraction31
        // is drawn for every slot, even when n ends up 0.
        double whole = std::floor(double(s.count));
        int n = std::isfinite(whole) ? int(std::clamp(whole, 0.0, 1000.0)) : 0;
        if (fraction31() < s.count - whole) ++n;
        n = std::min(n, most);
        if (n <= 0) continue;
        if (s.kind == kKindSplash)
            splash(s, w.body, point, normal, n);
        else if (s.kind == kKindRoost)
            roost(s, w.body, point, slide, limit, n);
    }
}

} // namespace

void roost_count_set(int count) {
    pool().count = std::clamp(count, 0, 1000);
}

int roost_count() {
    return pool().count;
}

void roost_particles_keep(bool keep) {
    pool().keep = keep;
}

// Links every particle into the free list in index order (0, 1, ..., 1999, then -1) and hides
// every billboard with height 0. Any live particles are dropped.
void roost_pool_reset() {
    RoostPool &p = pool();
    for (int i = 0; i < kRoostParticles; ++i) {
        RoostParticle &q = p.particles[i];
        q = RoostParticle{};
        q.billboard = i;
        q.next = i + 1 < kRoostParticles ? i + 1 : -1;
        p.billboards[i] = RoostBillboard{};
    }
    p.free_first = 0;
    p.active_first = -1;
    p.active = 0;
}

bool roost_particle_spawn(Vec3 position, Vec3 velocity, const RoostSpec &spec) {
    RoostPool &p = pool();
    if (!p.keep || p.free_first < 0 || !finite(position) || !finite(velocity)) return false;
    int i = p.free_first;
    RoostParticle &q = p.particles[i];
    // The particle's next field is reused to link it into the active list below.
    p.free_first = q.next;
    store(q.position, position);
    store(q.velocity, velocity);
    q.spec = spec;
    RoostBillboard &bb = p.billboards[q.billboard];
    store(bb.position, position);
    bb.height = spec.size;
    bb.texture = spec.texture;
    bb.colour[0] = spec.r;
    bb.colour[1] = spec.g;
    bb.colour[2] = spec.b;
    bb.colour[3] = spec.a;
    q.next = p.active_first;
    p.active_first = i;
    ++p.active;
    return true;
}

void roost_emit(Bike *b, bool use_contacts) {
    // A bike without a frame body, or a terrain whose side is below 2, throws nothing and draws no
    // random numbers.
    if (!b || !b->body[kBodyFrame] || terrain().side < 2) return;
    int count = roost_count();
    // Example: count 250 gives most = 2, and 3 when the draw modulo 100 is below 50, an even
    // chance.
    int most = count / 100;
    if (int(random_next() % 100) < count % 100) ++most;
    if (most == 0) return;
    wheel_spray(b, 0, use_contacts, most, kPi / 8);
    wheel_spray(b, 1, use_contacts, most, 2 * kPi);
}

void roost_particles_move(const Terrain &t) {
    RoostPool &p = pool();
    int prev = -1;
    // prev is the last particle kept, so a freed one can be unlinked. next is read first because
    // freeing rewrites q.next.
    for (int i = p.active_first; i >= 0;) {
        RoostParticle &q = p.particles[i];
        int next = q.next;
        const RoostSpec &s = q.spec;
        // Position moves with the old velocity; then drag, then gravity change the velocity.
        for (int k = 0; k < 3; ++k) q.position[k] += float(q.velocity[k] * kStepSeconds);
        for (int k = 0; k < 3; ++k) q.velocity[k] -= float(q.velocity[k] * s.drag * kStepSeconds);
        q.velocity[1] -= float(kGravity * kStepSeconds);
        RoostBillboard &bb = p.billboards[q.billboard];
        std::copy(q.position, q.position + 3, bb.position);
        bb.height += float(s.grow * kStepSeconds);
        bb.colour[0] = add_clamped(bb.colour[0], s.fade_r);
        bb.colour[1] = add_clamped(bb.colour[1], s.fade_g);
        bb.colour[2] = add_clamped(bb.colour[2], s.fade_b);
        bb.colour[3] = add_clamped(bb.colour[3], s.fade_a);
        // Only a falling particle lands, so one spawned just below the ground while rising still
        // flies. A non-finite height is freed too, and height 0 hides its billboard.
        bool landed =
            q.velocity[1] < 0 && q.position[1] <= terrain_height(t, q.position[0], q.position[2]);
        if (landed || !std::isfinite(q.position[1])) {
            bb.height = 0;
            if (prev < 0)
                p.active_first = next;
            else
                p.particles[prev].next = next;
            q.next = p.free_first;
            p.free_first = i;
            --p.active;
        } else {
            prev = i;
        }
        i = next;
    }
}

int roost_first_active() {
    return pool().active_first;
}

int roost_active_count() {
    return pool().active;
}

const RoostParticle &roost_particle(int index) {
    // Out-of-range indices read the nearest end of the pool instead of outside it.
    return pool().particles[std::clamp(index, 0, kRoostParticles - 1)];
}

const RoostBillboard &roost_billboard(int index) {
    return pool().billboards[std::clamp(index, 0, kRoostParticles - 1)];
}
