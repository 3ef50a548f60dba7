#include "race/session.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "files/settings.h"
#include "files/setup.h"
#include "platform/log.h"
#include "platform/messages.h"
#include "platform/process.h"
#include "platform/random.h"
#include "race/demo.h"
#include "race/history.h"
#include "race/race_track.h"
#include "race/scenery.h"
#include "race/series.h"
#include "race/standings.h"
#include "race/timing.h"
#include "robot/autopilot.h"
#include "robot/lines.h"
#include "sim/bike.h"
#include "sim/contact.h"
#include "sim/ground.h"
#include "sim/rider.h"
#include "sim/roost.h"
#include "sim/setup.h"
#include "sim/world.h"
#include "track/gates.h"
#include "track/hooks.h"
#include "track/ruts.h"
#include "track/terrain.h"
#include "track/track.h"

namespace {

// The fixed robot roster: numbers 20 .. 99 in order.
const RosterEntry kRoster[kRosterSize] = {
    {"20", "brell", "kx125", "@rider_body-alt1.png", "@rider_head-alt1.png", nullptr, nullptr},
    {"21", "brell", "kx125", "@rider_body-alt2.png", "@rider_head-alt1.png", nullptr, nullptr},
    {"22", "brell", "kx125", "@rider_body-alt3.png", "@rider_head-alt2.png", nullptr, nullptr},
    {"23", "brell", "kx125", "@rider_body-alt1.png", nullptr, "@kx125-alt1.png",
     "@wheels-alt1.png"},
    {"24", "brell", "kx125", "@rider_body-alt2.png", "@rider_head-alt3.png", nullptr, nullptr},
    {"25", "brell", "yz125", "@rider_body-alt3.png", "@rider_head-alt2.png", nullptr, nullptr},
    {"26", "brell", "yz125", "@rider_body-alt1.png", "@rider_head-alt3.png", "@yz125-alt2.png",
     "@wheels-alt2.png"},
    {"27", "brell", "yz125", nullptr, "@rider_head-alt1.png", nullptr, nullptr},
    {"28", "brell", "yz125", "@rider_body-alt2.png", nullptr, nullptr, nullptr},
    {"29", "brell", "yz125", "@rider_body-alt3.png", "@rider_head-alt2.png", nullptr, nullptr},
    {"30", "brell", "cr125", "@rider_body-alt1.png", "@rider_head-alt1.png", nullptr, nullptr},
    {"31", "brell", "cr125", "@rider_body-alt2.png", "@rider_head-alt1.png", nullptr, nullptr},
    {"32", "brell", "cr125", "@rider_body-alt3.png", "@rider_head-alt2.png", nullptr, nullptr},
    {"33", "brell", "cr125", "@rider_body-alt1.png", nullptr, "@cr125-alt1.png",
     "@wheels-alt1.png"},
    {"34", "brell", "cr125", "@rider_body-alt2.png", "@rider_head-alt3.png", nullptr, nullptr},
    {"35", "brell", "rm125", "@rider_body-alt3.png", "@rider_head-alt2.png", nullptr, nullptr},
    {"36", "brell", "rm125", "@rider_body-alt1.png", "@rider_head-alt3.png", "@rm125-alt2.png",
     "@wheels-alt2.png"},
    {"37", "brell", "rm125", nullptr, "@rider_head-alt1.png", nullptr, nullptr},
    {"38", "brell", "rm125", "@rider_body-alt2.png", nullptr, nullptr, nullptr},
    {"39", "brell", "rm125", "@rider_body-alt3.png", "@rider_head-alt2.png", nullptr, nullptr},
    {"40", "zorv", "crf250", "@rider_body-alt1.png", "@rider_head-alt1.png", nullptr, nullptr},
    {"41", "zorv", "crf250", "@rider_body-alt2.png", "@rider_head-alt1.png", nullptr, nullptr},
    {"42", "zorv", "crf250", "@rider_body-alt3.png", "@rider_head-alt2.png", nullptr, nullptr},
    {"43", "zorv", "crf250", nullptr, nullptr, nullptr, nullptr},
    {"44", "zorv", "crf250", "@rider_body-alt2.png", "@rider_head-alt3.png", nullptr, nullptr},
    {"45", "zorv", "kx250f", "@rider_body-alt3.png", "@rider_head-alt2.png", nullptr, nullptr},
    {"46", "zorv", "kx250f", "@rider_body-alt1.png", "@rider_head-alt3.png", "@kx250f-alt2.png",
     "@wheels-alt2.png"},
    {"47", "zorv", "kx250f", nullptr, "@rider_head-alt1.png", nullptr, nullptr},
    {"48", "zorv", "kx250f", "@rider_body-alt2.png", nullptr, nullptr, nullptr},
    {"49", "zorv", "kx250f", "@rider_body-alt3.png", "@rider_head-alt2.png", nullptr, nullptr},
    {"50", "zorv", "rmz250", "@rider_body-alt1.png", "@rider_head-alt1.png", nullptr, nullptr},
    {"51", "zorv", "rmz250", "@rider_body-alt2.png", "@rider_head-alt1.png", nullptr, nullptr},
    {"52", "zorv", "rmz250", "@rider_body-alt3.png", "@rider_head-alt2.png", nullptr, nullptr},
    {"53", "zorv", "rmz250", "@rider_body-alt1.png", nullptr, "@rmz250-alt1.png",
     "@wheels-alt1.png"},
    {"54", "zorv", "yz250f", "@rider_body-alt2.png", "@rider_head-alt3.png", nullptr, nullptr},
    {"55", "zorv", "yz250f", "@rider_body-alt3.png", "@rider_head-alt2.png", nullptr, nullptr},
    {"56", "zorv", "yz250f", "@rider_body-alt1.png", "@rider_head-alt3.png", "@yz250f-alt2.png",
     "@wheels-alt2.png"},
    {"57", "zorv", "yz250f", nullptr, "@rider_head-alt1.png", nullptr, nullptr},
    {"58", "zorv", "yz250f", "@rider_body-alt2.png", nullptr, nullptr, nullptr},
    {"59", "zorv", "yz250f_se(2006)", "@rider_body-alt3.png", "@rider_head-alt2.png", nullptr,
     nullptr},
    {"60", "brell", "crf250", "@rider_body-alt1.png", "@rider_head-alt1.png", nullptr, nullptr},
    {"61", "brell", "crf250", "@rider_body-alt2.png", "@rider_head-alt1.png", nullptr, nullptr},
    {"62", "brell", "crf250", "@rider_body-alt3.png", "@rider_head-alt2.png", nullptr, nullptr},
    {"63", "brell", "crf250", "@rider_body-alt1.png", nullptr, "@crf250-alt1.png",
     "@wheels-alt1.png"},
    {"64", "brell", "crf250", "@rider_body-alt2.png", "@rider_head-alt3.png", nullptr, nullptr},
    {"65", "brell", "kx250f", "@rider_body-alt3.png", "@rider_head-alt2.png", nullptr, nullptr},
    {"66", "brell", "kx250f", "@rider_body-alt1.png", "@rider_head-alt3.png", "@kx250f-alt2.png",
     "@wheels-alt2.png"},
    {"67", "brell", "kx250f", nullptr, "@rider_head-alt1.png", nullptr, nullptr},
    {"68", "brell", "kx250f", "@rider_body-alt2.png", nullptr, nullptr, nullptr},
    {"69", "brell", "kx250f", "@rider_body-alt3.png", "@rider_head-alt2.png", nullptr, nullptr},
    {"70", "brell", "rmz250", "@rider_body-alt1.png", "@rider_head-alt1.png", nullptr, nullptr},
    {"71", "brell", "rmz250", "@rider_body-alt2.png", "@rider_head-alt1.png", nullptr, nullptr},
    {"72", "brell", "rmz250", "@rider_body-alt3.png", "@rider_head-alt2.png", nullptr, nullptr},
    {"73", "brell", "rmz250", "@rider_body-alt1.png", nullptr, "@rmz250-alt1.png",
     "@wheels-alt1.png"},
    {"74", "brell", "rmz250", "@rider_body-alt2.png", "@rider_head-alt3.png", nullptr, nullptr},
    {"75", "brell", "yz250f", "@rider_body-alt3.png", "@rider_head-alt2.png", nullptr, nullptr},
    {"76", "brell", "yz250f", "@rider_body-alt1.png", "@rider_head-alt3.png", "@yz250f-alt2.png",
     "@wheels-alt2.png"},
    {"77", "brell", "yz250f", nullptr, "@rider_head-alt1.png", nullptr, nullptr},
    {"78", "brell", "yz250f", "@rider_body-alt2.png", nullptr, nullptr, nullptr},
    {"79", "brell", "yz250f_se(2006)", "@rider_body-alt3.png", "@rider_head-alt2.png", nullptr,
     nullptr},
    {"80", "tamsk", "crf250", "@rider_body-alt1.png", "@rider_head-alt1.png", "@crf250-alt1.png",
     "@wheels-alt1.png"},
    {"81", "tamsk", "crf250", "@rider_body-alt2.png", "@rider_head-alt1.png", "@crf250-alt2.png",
     "@wheels-alt1.png"},
    {"82", "tamsk", "crf250", "@rider_body-alt3.png", "@rider_head-alt2.png", "@crf250-alt1.png",
     "@wheels-alt2.png"},
    {"83", "tamsk", "crf250", "@rider_body-alt1.png", nullptr, "@crf250-alt2.png",
     "@wheels-alt2.png"},
    {"84", "tamsk", "crf250", "@rider_body-alt2.png", "@rider_head-alt3.png", "@crf250-alt1.png",
     "@wheels-alt1.png"},
    {"85", "tamsk", "kx250f", "@rider_body-alt3.png", "@rider_head-alt2.png", "@kx250f-alt2.png",
     "@wheels-alt1.png"},
    {"86", "tamsk", "kx250f", "@rider_body-alt1.png", "@rider_head-alt3.png", "@kx250f-alt1.png",
     "@wheels-alt2.png"},
    {"87", "tamsk", "kx250f", nullptr, "@rider_head-alt1.png", "@kx250f-alt2.png",
     "@wheels-alt2.png"},
    {"88", "tamsk", "kx250f", "@rider_body-alt2.png", nullptr, "@kx250f-alt1.png",
     "@wheels-alt1.png"},
    {"89", "tamsk", "kx250f", "@rider_body-alt3.png", "@rider_head-alt2.png", "@kx250f-alt2.png",
     "@wheels-alt1.png"},
    {"90", "tamsk", "yz250f", "@rider_body-alt1.png", "@rider_head-alt1.png", "@yz250f-alt1.png",
     "@wheels-alt2.png"},
    {"91", "tamsk", "yz250f", "@rider_body-alt2.png", "@rider_head-alt1.png", "@yz250f-alt2.png",
     "@wheels-alt2.png"},
    {"92", "tamsk", "yz250f", "@rider_body-alt3.png", "@rider_head-alt2.png", "@yz250f-alt1.png",
     "@wheels-alt1.png"},
    {"93", "tamsk", "yz250f", "@rider_body-alt1.png", nullptr, "@yz250f-alt2.png",
     "@wheels-alt1.png"},
    {"94", "tamsk", "yz250f", "@rider_body-alt2.png", "@rider_head-alt3.png", "@yz250f-alt1.png",
     "@wheels-alt2.png"},
    {"95", "tamsk", "rmz250", "@rider_body-alt3.png", "@rider_head-alt2.png", "@rmz250-alt2.png",
     "@wheels-alt2.png"},
    {"96", "tamsk", "rmz250", "@rider_body-alt1.png", "@rider_head-alt3.png", "@rmz250-alt1.png",
     "@wheels-alt1.png"},
    {"97", "tamsk", "rmz250", nullptr, "@rider_head-alt1.png", "@rmz250-alt2.png",
     "@wheels-alt1.png"},
    {"98", "tamsk", "rmz250", "@rider_body-alt2.png", nullptr, "@rmz250-alt1.png",
     "@wheels-alt2.png"},
    {"99", "tamsk", "rmz250", "@rider_body-alt3.png", "@rider_head-alt2.png", "@rmz250-alt2.png",
     "@wheels-alt2.png"},
};

constexpr int kFirstRosterNumber = 20;
constexpr const char *kRobotName = "Verivavuz";
constexpr const char *kDefaultPersonality = "zorv";
// Placement never raises a bike further than this above the terrain's highest point.
constexpr double kPlacementMargin = 16.0;

struct SessionModule {
    RaceSession session;
    SessionOptions options;
    RiderSlot slots[kSlotCount];
    SessionHooks hooks;
    SessionOutputHooks output;
    int lineup[kSlotCount] = {};
    // Working lists of one step, kept to spare their allocations.
    std::vector<int> riders, order;
    std::vector<double> speed;
    std::vector<Bike *> simulated; // bikes of the riders not driven from states
};
SessionModule g;

const char *text_or_null(const char *s) {
    return s && *s ? s : nullptr;
}

void loading_text(const char *text) {
    if (track_draw_hooks().loading_screen) track_draw_hooks().loading_screen(text);
}

double gate_raise_step() {
    return 8.0 / kStepsPerSecond;
}

RiderIdentity robot_identity(int roster) {
    const RosterEntry &r = kRoster[roster];
    RiderIdentity who;
    who.bike = r.bike;
    who.number = r.number;
    who.name = kRobotName;
    if (r.body) who.body = r.body;
    if (r.head) who.head = r.head;
    if (r.bike_texture) who.bike_texture = r.bike_texture;
    if (r.wheels) who.wheels = r.wheels;
    return who;
}

// The next robot of the shuffled roster for a slot code 2, 3 or 4: for 3 and 4 the first
// entry from the back (79 down to robots_placed + 1) whose bike matches is swapped into
// position robots_placed. Beyond 80 robots the roster is reused from the start.
int pick_robot(int code) {
    RaceSession &s = g.session;
    int place = s.robots_placed % kRosterSize;
    const char *want = code == kSlotRobot2Stroke   ? "125"
                       : code == kSlotRobot4Stroke ? "250"
                                                   : nullptr;
    if (want && s.robots_placed < kRosterSize) {
        for (int i = kRosterSize - 1; i >= place + 1; --i) {
            if (std::strstr(kRoster[s.roster_order[i]].bike, want)) {
                std::swap(s.roster_order[i], s.roster_order[place]);
                break;
            }
        }
    }
    return s.roster_order[place];
}

void roster_shuffle() {
    RaceSession &s = g.session;
    for (int i = 0; i < kRosterSize; ++i) s.roster_order[i] = i;
    random_seed(std::uint32_t(s.clock));
    for (int i = kRosterSize - 1; i >= 1; --i) {
        int j = int((random_next() / 65536u) % std::uint32_t(i));
        std::swap(s.roster_order[i], s.roster_order[j]);
    }
}

// A 31-bit random fraction in 0 .. 1.
double random_fraction31() {
    return double(random_next() & 0x7fffffffu) * (1.0 / 2147483648.0);
}

// The start position index of slot m in a multiplayer race: the local rider on its
// server gate (0 if none), the others on the positions from start_count on in slot
// (arrival) order, skipping the local rider's.
int online_position(int slot, int local_slot, int local_gate) {
    if (slot == local_slot) return std::max(local_gate, 0);
    int first = int(gates().starts.size()), p = first;
    for (int m = 0; m < slot; ++m)
        if (m != local_slot && g.slots[m].bike) ++p;
    if (local_gate >= first && p >= local_gate) ++p;
    return std::min(p, kSlotCount - 1);
}

Placement placement_at(int position) {
    const GateData &d = gates();
    if (!d.starts.empty()) {
        int count = int(d.starts.size());
        const StartPosition &sp = d.starts[std::size_t(position % count)];
        double row = position / count;
        double back = (row + 1.0 / 16.0) * 10.0;
        return {sp.x + std::sin(sp.angle) * back, sp.z + std::cos(sp.angle) * back, sp.angle};
    }
    double e = terrain().extent;
    return {e / 2 + 5.0 * position, e / 2, 0.0};
}

void apply_recorded_assists(Bike *b) {
    bike_set_roll_damping(b, 100);
    bike_set_full_lock_speed(b, 5);
    bike_set_restricted_lock_speed(b, 50);
    bike_set_restricted_lock_angle(b, 0.04363323f);
}

Vec3 frame_position(const Bike *b) {
    return body_position(b->body[kBodyFrame]);
}

// The start position a slot lines up at (for the start-gate hold), or -1 for none.
int start_of_slot(int slot) {
    int count = int(gates().starts.size());
    return count > 0 ? slot % count : -1;
}

// Offline start-gate hold for positions without a gate statue: the rider waits with both
// brakes on and the clutch pulled until the gate drops.
void start_gate_hold(int slot, Bike *b) {
    const RaceSession &s = g.session;
    if (s.practice || s.online || s.clock > s.gate_drop) return;
    int p = start_of_slot(slot);
    if (p >= 0 && gates().starts[std::size_t(p)].gate_statue >= 0) return; // the gate holds
    rider_set_front_brake(b, 1);
    rider_set_rear_brake(b, 1);
    rider_set_clutch(b, 0);
}

void set_rider_message(RiderSlot &rs, const char *text) {
    rs.message = text;
    rs.message_clock = g.session.clock;
}

// The false-start rule for the local rider online.
void start_rule(Bike *b, RiderSlot &slot) {
    RaceSession &s = g.session;
    if (s.clock <= s.gate_drop) {
        rider_set_sit_dab(b, 1);
        Vec3 p = frame_position(b);
        double dx = p.x - slot.start_point[0], dy = p.y - slot.start_point[1],
               dz = p.z - slot.start_point[2];
        if (s.start_penalty <= 0 && dx * dx + dy * dy + dz * dz >= 9.0) {
            s.start_penalty = s.gate_drop + kFalseStartSteps - s.clock;
            show_message("15 second false start penalty");
            set_rider_message(slot, "15 second false start penalty");
        }
    }
    if (s.start_penalty > 0) {
        s.start_penalty--;
        rider_set_front_brake(b, 1);
        rider_set_rear_brake(b, 1);
        rider_set_back_up(b, 0);
        rider_set_clutch(b, 0);
        rider_set_throttle(b, 0);
        rider_set_sit_dab(b, 1);
    }
}

bool gate_check(int slot, Bike *b) {
    const bool was_finished = b->gates.finished;
    const int laps_before = lap_of(gates(), b->gates).lap;
    Vec3 p = body_position(b->body[kBodyFrontWheel]);
    RaceLaps race{g.session.total_laps, standings_leader_gates()};
    const int kind = g.slots[slot].kind;
    int passed = kDemoNoGatePasses;
    if (kind == kRiderRecorded) passed = demo_gate_test(slot, b->gates, g.session.clock, race);
    if (passed == kDemoNoGatePasses)
        passed = gates_check(gates(), b->gates, p.x, p.z, g.session.clock, race);
    if (passed < 0) return false;
    // The line library learns from the lines of the riders simulated here.
    if (kind == kRiderLocal || kind == kRiderRobot) learn_at_gate(slot, b, passed, g.session.clock);
    standings_update();
    // The rider's messages: the last lap begins, the race is done.
    const int total = g.session.total_laps;
    if (b->gates.finished && !was_finished) {
        int position = 0;
        const std::vector<StandingRecord> &live = standings().live;
        for (std::size_t i = 0; i < live.size(); ++i)
            if (live[i].slot == slot) position = int(i) + 1;
        char text[48];
        std::snprintf(text, sizeof text, "Finished - Position %d", position);
        set_rider_message(g.slots[slot], text);
    } else if (!g.session.practice && total > 1 && total < kOpenLaps &&
               lap_of(gates(), b->gates).lap == total - 1 && laps_before == total - 2) {
        set_rider_message(g.slots[slot], "Final lap");
    }
    return true;
}

// Riders with bikes in slot order.
void rider_slots(std::vector<int> &list) {
    list.clear();
    for (int m = 0; m < kSlotCount; ++m)
        if (g.slots[m].bike) list.push_back(m);
}

// Whether the rider is off course at one of its last three passed gates.
bool recently_off_course(int slot) {
    const RiderGates &rg = g.slots[slot].bike->gates;
    for (int m = std::max(rg.next_gate - 3, 1); m <= rg.next_gate; ++m)
        if (off_course(slot, m)) return true;
    return false;
}

// Whether the local rider collides with remote rider m: m sent a state within the last
// second and, once the off-course test runs, either the local rider is off course or m
// has passed a gate, has not finished and is not off course.
bool remote_in_contact(int m) {
    const RaceSession &s = g.session;
    if (!remote_heard(m)) return false;
    if (standings().riders <= 1 ||
        s.clock < s.gate_drop + off_course_settings().bias * kStepsPerSecond)
        return true;
    if (recently_off_course(s.local_slot)) return true;
    const RiderGates &rg = g.slots[m].bike->gates;
    return !rg.finished && rg.next_gate > 0 && !recently_off_course(m);
}

void step_contacts(const std::vector<int> &riders) {
    RaceSession &s = g.session;
    if (s.online) {
        // Online only the local rider collides: with the statues, and while it races on a
        // start position of its own with the remote riders in contact, fastest first.
        if (s.local_slot < 0 || !g.slots[s.local_slot].bike) return;
        Bike *me = g.slots[s.local_slot].bike;
        SceneryContacts &scenery = scenery_contacts();
        bike_collide_world(me, &scenery);
        scenery_mark_touched(scenery);
        if (s.local_gate < 0) return; // warm-up: no rider contacts
        std::vector<int> order;
        std::vector<double> speed(kSlotCount, 0.0);
        for (int m : riders)
            if (m != s.local_slot && g.slots[m].kind == kRiderRecorded && remote_in_contact(m)) {
                order.push_back(m);
                speed[std::size_t(m)] = bike_frame_speed(g.slots[m].bike);
            }
        std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
            return speed[std::size_t(a)] > speed[std::size_t(b)];
        });
        for (int m : order) bike_collide_bikes(me, g.slots[m].bike, false);
        return;
    }
    std::vector<Bike *> &simulated = g.simulated;
    simulated.clear();
    for (int m : riders)
        if (g.slots[m].kind != kRiderRecorded) simulated.push_back(g.slots[m].bike);
    SceneryContacts &scenery = scenery_contacts();
    bikes_collide_world(simulated.data(), int(simulated.size()), &scenery);
    scenery_mark_touched(scenery);
    std::vector<int> &order = g.order;
    order.clear();
    for (int m : riders)
        if (!is_ghost(m)) order.push_back(m);
    std::vector<double> &speed = g.speed;
    speed.assign(kSlotCount, 0.0);
    for (int m : order) speed[std::size_t(m)] = bike_frame_speed(g.slots[m].bike);
    std::stable_sort(order.begin(), order.end(),
                     [&](int a, int b) { return speed[std::size_t(a)] > speed[std::size_t(b)]; });
    // The bounding spheres, measured once: contacts between bikes add joints and forces
    // but move no body, so they hold for every pair of the step. Pairs whose spheres are
    // apart are passed over here, the rest tested in the same order as before.
    struct Bound {
        Vec3 centre;
        double radius;
        bool known;
    } bound[kSlotCount];
    for (std::size_t i = 0; i < order.size(); ++i) {
        Bound &o = bound[i];
        o.known = bike_bounding_sphere(g.slots[order[i]].bike, o.centre, o.radius);
    }
    // Two replayed riders are both posed from their states: a contact between them could
    // move neither, so the pair is not tested.
    for (std::size_t i = 0; i < order.size(); ++i)
        for (std::size_t j = i + 1; j < order.size(); ++j) {
            const RiderSlot &a = g.slots[order[i]], &b = g.slots[order[j]];
            if (a.kind == kRiderRecorded && b.kind == kRiderRecorded) continue;
            const Bound &ba = bound[i], &bb = bound[j];
            if (ba.known && bb.known &&
                bounding_spheres_apart(ba.centre, ba.radius, bb.centre, bb.radius))
                continue;
            if (autopilot_passes_through(order[i], order[j])) continue;
            bike_collide_bikes(a.bike, b.bike, false);
        }
}

void step_start_gates() {
    RaceSession &s = g.session;
    int until = s.gate_drop + kGateRaiseWindow;
    if (s.clock > until) return;
    for (StartPosition &sp : gates().starts) {
        if (sp.gate_statue < 0 || sp.gate_raise <= 0) continue;
        if (s.clock > s.gate_drop) {
            if (!statue_touched(sp.gate_statue))
                sp.gate_raise = float(std::max(0.0, sp.gate_raise - gate_raise_step()));
        }
        statue_turn(sp.gate_statue, sp.gate_raise * kGateTurn);
    }
}

// A lap of the player in practice counts when every gate from the previous finish line
// to this one has a time.
bool practice_lap_complete(const RiderGates &rg, int lap) {
    const GateData &d = gates();
    long long end = gate_lap_end_index(d, lap);
    long long start = lap >= 2 ? gate_lap_end_index(d, lap - 1) : 0;
    for (long long k = start; k <= end; ++k)
        if (gate_time(rg, k) < 0) return false;
    return true;
}

void step_practice() {
    RaceSession &s = g.session;
    const GateData &d = gates();
    if (d.checkpoints.empty()) return;
    // The ghost's lap sets the best lap when faster.
    if (Bike *ghost = g.slots[1].bike) {
        int laps = lap_of(d, ghost->gates).lap;
        if (laps > s.practice_laps[1]) {
            int t = lap_steps(d, ghost->gates, laps, s.gate_drop);
            if (t > 0 && (s.best_lap == 0 || t < s.best_lap)) s.best_lap = t;
        }
    }
    // The player's lap.
    Bike *player = g.slots[0].bike;
    if (!player) return;
    int laps = lap_of(d, player->gates).lap;
    if (laps <= s.practice_laps[0]) return;
    demo_close();
    for (int m = 1; m < kSlotCount; ++m) session_free_rider(m);
    bool counts = practice_lap_complete(player->gates, laps);
    int t = lap_steps(d, player->gates, laps, s.gate_drop);
    bool best = false;
    if (counts && t > 0) {
        s.last_lap = t;
        if (s.best_lap == 0 || t < s.best_lap) {
            s.best_lap = t;
            best = true;
        }
    }
    demo_practice_lap(counts, best);
    int finish = std::max(int(d.first_lap.size()) - 1, 0);
    for (int m = 1; m < kSlotCount; ++m)
        if (g.slots[m].bike) set_next_gate(g.slots[m].bike->gates, finish);
    set_next_gate(player->gates, finish);
    gate_check(0, player);
    standings_update();
}

// ---- The steps of a session start ----

// The session that ends here: a points-series event in progress recorded, the roster
// shuffle seeded with its clock, what the robots
// learned kept (when learning is on), its demo closed and every rider freed.
void close_previous_session() {
    RaceSession &s = g.session;
    // A points-series event still running is recorded from the order it ends in.
    series_record_result();
    loading_text("Resetting...");
    roster_shuffle();
    loading_text("Remembering lines...");
    if (track_state().loaded) {
        if (s.skill != -1 && process_flags().learn) lines_save();
        lines_clear();
        demo_close();
    }
    loading_text("Cleaning up...");
    session_free_riders();
}

// The clock, the race length and the gate drop: the server's online, 13 to 15 s after the
// start otherwise; the histories emptied (online the network keeps filling them).
void reset_clock_and_length(bool practice, const ServerStart *server, bool playback, int time_limit,
                            int laps) {
    RaceSession &s = g.session;
    const bool online = server != nullptr;
    s.clock = 0;
    s.state_hash = kStateHashStart;
    s.countdown = kCountdownSteps;
    s.time_limit = std::max(0, time_limit);
    s.laps = std::max(0, laps);
    s.gate_drop =
        online ? server->gate_drop : int((random_fraction31() * 2 + 13) * kStepsPerSecond);
    s.practice = practice;
    s.online = online;
    s.local_gate = online ? server->local_gate : -1;
    s.playback = playback;
    s.results_final = false;
    s.start_penalty = 0;
    s.robots_placed = 0;
    s.local_slot = -1;
    s.last_lap = s.best_lap = 0;
    s.practice_laps[0] = s.practice_laps[1] = 0;
    if (!online) history_clear_all();
}

// The track to race on: the server's, the played demo's (whose race length and gate drop
// are taken too), or the menu's.
std::string track_to_race(const ServerStart *server, bool playback) {
    RaceSession &s = g.session;
    if (server) return server->track;
    std::string dir = settings_track_id();
    if (playback && demo_open()) {
        const DemoHeader &demo = demo_header();
        if (!demo.track.empty()) dir = demo.track;
        s.time_limit = std::max(0, demo.time_limit);
        s.laps = std::max(0, demo.laps);
        s.gate_drop = demo.gate_drop;
    }
    return dir;
}

// Loads the track when it changed (online also when our ruts changed it). False when it
// could not be loaded. Online the ruts stay as the server's track has them.
bool load_track_if_changed(const std::string &dir, bool online) {
    bool reload = track_load_needed(dir.c_str()) || (online && terrain().modified);
    if (reload) {
        if (track_state().loaded) race_track_free();
        if (g.output.registration_begin) g.output.registration_begin();
        if (dir.empty() || !race_track_load(dir.c_str(), 0)) return false;
    }
    terrain().ruts_locked = online;
    return true;
}

// The slot table the riders are created from; practice rides alone from 300 s on.
void slot_table(const int *slots, int table[kSlotCount]) {
    if (slots) {
        std::copy(slots, slots + kSlotCount, table);
        return;
    }
    std::fill(table, table + kSlotCount, int(kSlotEmpty));
    table[0] = kSlotHuman;
    g.session.clock = kPracticeClock;
}

// The robot line library of the chosen skill, pruned, with its best chains.
void load_line_library(int skill) {
    RaceSession &s = g.session;
    s.skill = std::clamp(skill, 0, 2);
    lines_load(s.skill);
    loading_text("Analyzing lines...");
    lines_prune();
    best_chains();
}

// Who rides slot m for slot code `code`: the identity, the kind and the roster index of
// a robot (-1 none). False when nobody does.
bool rider_for_code(int m, int code, bool playback, const ServerStart *server, RiderIdentity &who,
                    int &kind, int &roster) {
    RaceSession &s = g.session;
    kind = kRiderRobot;
    roster = -1;
    if (code == kSlotEmpty) {
        DemoRider r;
        if (!playback || !demo_take_next_rider(m, r)) return false;
        who = demo_rider_identity(r);
        kind = kRiderRecorded;
    } else if (code == kSlotHuman) {
        who = human_identity();
        kind = g.options.autopilot_humans ? kRiderRobot : kRiderLocal;
    } else if (code == kSlotRobot || code == kSlotRobot2Stroke || code == kSlotRobot4Stroke) {
        roster = pick_robot(code);
        s.robots_placed++;
    } else if (code == kSlotServer) {
        if (!server || m >= int(server->riders.size())) return false;
        who = server->riders[std::size_t(m)];
        kind = kRiderRecorded;
    } else if (code >= kSlotRosterBase) {
        roster = roster_index(code - kSlotRosterBase);
        if (roster < 0) {
            show_messagef("Slot %d: no robot with number %d\n", m + 1, code - kSlotRosterBase);
            return false;
        }
        s.robots_placed++;
    } else {
        who.bike = "rm125";
        who.name = kRobotName;
    }
    if (roster >= 0) who = robot_identity(roster);
    return true;
}

// Creates every rider of the table and places it on its start position (for a server: the
// local rider on the server's gate, the others after the track's positions); the robots
// get their personalities.
void create_riders(const int *table, const ServerStart *server, bool playback) {
    RaceSession &s = g.session;
    const bool online = server != nullptr;
    const int local_gate = online ? server->local_gate : -1;
    loading_text("Loading bikes...");
    int first_human = -1;
    for (int m = 0; m < kSlotCount; ++m)
        if (table[m] == kSlotHuman) {
            first_human = m;
            break;
        }
    for (int m = 0; m < kSlotCount; ++m) {
        int code = table[m];
        RiderIdentity who;
        int kind, roster;
        if (!rider_for_code(m, code, playback, server, who, kind, roster)) continue;
        if (!session_create_rider(m, who, kind)) continue;
        RiderSlot &rs = g.slots[m];
        rs.code = code;
        rs.roster = roster;
        // Online the human slot is the local rider even when the autopilot rides it.
        if ((kind == kRiderLocal || (online && code == kSlotHuman)) && s.local_slot < 0)
            s.local_slot = m;
        Placement p =
            online ? placement_at(online_position(m, first_human, local_gate)) : placement_at(m);
        place_bike(rs.bike, p.x, p.z, p.heading);
        Vec3 f = frame_position(rs.bike);
        rs.start_point[0] = f.x;
        rs.start_point[1] = f.y;
        rs.start_point[2] = f.z;
        if (kind == kRiderRobot) {
            rs.personality = process_flags().practice ? "tester"
                             : roster >= 0            ? kRoster[roster].personality
                                                      : kDefaultPersonality;
            autopilot_create(m, rs.bike, rs.personality.c_str());
        }
    }
}

// Fresh state histories and the demo recording; the roost particles and the robots' line
// choices start again, with the session's first section boundary (the gate drop) and its
// learner (the local rider, when it rides itself), and the robots keep their
// personalities.
void start_recording(bool record) {
    RaceSession &s = g.session;
    history_clear_all();
    if (record) demo_record_start();
    roost_pool_reset();
    robots_reset();
    int learner = s.local_slot;
    if (learner >= 0 && g.slots[learner].kind != kRiderLocal) learner = -1;
    lines_session_begin(s.gate_drop, learner);
    for (int m = 0; m < kSlotCount; ++m)
        autopilot_keep(m, g.slots[m].bike && g.slots[m].kind == kRiderRobot);
}

// Drops the textures and models the new track and bikes no longer use.
void drop_unused_caches() {
    const SessionOutputHooks &out = g.output;
    unsigned long bytes = out.texture_memory ? out.texture_memory() : 0;
    show_messagef("%lu MB texture memory used\n", bytes / (1024ul * 1024ul));
    if (out.registration_end) out.registration_end();
}

// The race length (a timed race stays open); every start gate up; the simulation's clock.
void raise_start_gates() {
    RaceSession &s = g.session;
    if (s.time_limit > 0) {
        s.total_laps = s.halfway_lap = kOpenLaps;
    } else {
        s.total_laps = s.laps;
        s.halfway_lap = (s.laps + 1) / 2;
    }
    for (StartPosition &sp : gates().starts) sp.gate_raise = 1;
    sim_clock().race_clock = g.session.clock;
    sim_clock().race_start = g.session.gate_drop;
}

// Practice starts before the finish line; the demo's first block; the standings.
void first_standings() {
    standings_reset();
    if (g.session.practice) practice_restart();
    demo_record_step(true);
    demo_read_step();
    g.session.results_final = false;
    standings_update();
}

// The camera follows the local player (whose setup is applied), or the leader.
void follow_with_camera() {
    RaceSession &s = g.session;
    int leader = standings_leader();
    s.camera_slot = s.local_slot >= 0 ? s.local_slot : std::max(leader, 0);
    physics_contacts_clear();
    if (s.camera_slot == s.local_slot && s.local_slot >= 0) setup_apply(g.slots[s.local_slot].bike);
}

// ---- The steps of a race step ----

// Recorded and received riders take their state for this clock. Online during warm-up
// (no start position) remote riders are shown 127 steps back.
void pose_recorded_riders(const std::vector<int> &riders) {
    const RaceSession &s = g.session;
    demo_read_step();
    int shown = s.online && s.local_gate < 0 ? s.clock - 127 : s.clock;
    for (int m : riders)
        if (g.slots[m].kind == kRiderRecorded) history_apply(m, shown, g.slots[m].bike);
}

// Roost spray, starting with a rider that changes every step.
void emit_roost(const std::vector<int> &riders) {
    if (riders.empty()) return;
    std::size_t n = riders.size(), first = std::size_t(g.session.clock) % n;
    for (std::size_t k = 0; k < n; ++k) {
        const RiderSlot &rs = g.slots[riders[(first + k) % n]];
        roost_emit(rs.bike, rs.kind != kRiderRecorded);
    }
}

// The world step (on the worker threads with enough bikes simulated here); the contact
// joints are cleared; with a state hash every rider's bodies are folded into it.
void step_world(const std::vector<int> &riders) {
    RaceSession &s = g.session;
    int simulated = 0;
    for (int m : riders) simulated += g.slots[m].kind != kRiderRecorded;
    physics_step_threaded(simulated >= kThreadedStepMinBikes);
    physics_step();
    if (g.options.state_hash)
        for (int m : riders) s.state_hash = bike_state_hash(g.slots[m].bike, s.state_hash);
}

// Ruts dug by the riders simulated here.
void dig_ruts(const std::vector<int> &riders) {
    double erode = process_flags().erosion_rate;
    if (!(erode > 0)) return;
    for (int m : riders) {
        RiderSlot &rs = g.slots[m];
        if (rs.kind == kRiderRecorded) continue;
        Vec3 f = frame_position(rs.bike);
        rut_work(rs.bike->ruts, terrain(), f.x, f.z, erode);
    }
}

// Every rider in slot order: the autopilot, the start rules, the course point a fallen
// rider realigns toward, the bike's own step, the line library's recording of the local
// rider and the gate test. The robots see every other rider's frame as it stood before
// the loop (no frame moves during it: bike steps only add forces).
void step_riders(const std::vector<int> &riders) {
    RaceSession &s = g.session;
    const Bike *bikes[kSlotCount];
    session_bikes(bikes);
    autopilot_frames_hold(true);
    for (int m : riders) {
        RiderSlot &rs = g.slots[m];
        Bike *b = rs.bike;
        if (!b) continue;
        if (rs.kind == kRiderRobot) autopilot_step(m, b, bikes, standings_lead_seconds(m));
        if (s.online) {
            if (m == s.local_slot) start_rule(b, rs);
        } else if (rs.kind != kRiderRecorded) {
            start_gate_hold(m, b);
        }
        Vec3 ahead;
        rider_set_course_point(b, autopilot_course_point(b, &ahead) ? &ahead : nullptr);
        bike_step(b);
        if (rs.kind == kRiderLocal) {
            lines_record_step(m, b, s.clock);
            if (b->crash_timer > 0) lines_record_upset(m);
        }
        if (!s.online || m == s.local_slot) gate_check(m, b);
    }
    autopilot_frames_hold(false);
}

// The clock; the standings are refreshed now and then as well (the timed race, the end of
// the race once the leader finished, riders whose recording ended).
void advance_clock() {
    RaceSession &s = g.session;
    s.clock++;
    sim_clock().race_clock = s.clock;
    if (s.online ? s.clock % 512 == 510 : s.clock % kStepsPerSecond == 0) standings_update();
}

// A session start, offline (server null) or for a race server.
bool start_session(const int *slots, bool playback, bool record, int time_limit, int laps,
                   int skill, const ServerStart *server) {
    log_printf("\023FLUSH"); // the log is flushed line by line until the start is done
    close_previous_session();
    const bool online = server != nullptr;
    reset_clock_and_length(slots == nullptr, server, playback, time_limit, laps);
    std::string dir = track_to_race(server, playback);
    if (!load_track_if_changed(dir, online)) {
        log_printf("session_start: track '%s' could not be loaded\n", dir.c_str());
        log_printf("\023NOFLUSH");
        return false;
    }
    int table[kSlotCount];
    slot_table(slots, table);
    load_line_library(skill);
    create_riders(table, server, playback);
    start_recording(record);
    drop_unused_caches();
    raise_start_gates();
    first_standings();
    follow_with_camera();
    log_printf("\023NOFLUSH");
    return true;
}

} // namespace

RiderIdentity human_identity() {
    const SetupSettings &u = settings().setup;
    RiderIdentity who;
    who.bike = choice_text(u.bike);
    who.number = u.number.text;
    who.name = u.name.text;
    who.body = choice_text(u.rider_texture);
    who.head = choice_text(u.head_texture);
    who.bike_texture = choice_text(u.bike_texture);
    who.wheels = choice_text(u.wheel_texture);
    return who;
}

const RosterEntry *robot_roster() {
    return kRoster;
}

int roster_index(int number) {
    int i = number - kFirstRosterNumber;
    return i >= 0 && i < kRosterSize ? i : -1;
}

const char *bike_name_mapped(const char *name) {
    static const char *const kMap[][2] = {{"crf250", "crf250(2008)"},
                                          {"kx250f", "kx250f(2008)"},
                                          {"rmz250", "rmz250(2008)"},
                                          {"yz250f", "yz250f(2008)"}};
    if (!name) return "";
    for (const auto &m : kMap)
        if (std::strcmp(name, m[0]) == 0) return m[1];
    return name;
}

RaceSession &session() {
    return g.session;
}
SessionOptions &session_options() {
    return g.options;
}
RiderSlot &session_slot(int slot) {
    return g.slots[std::clamp(slot, 0, kSlotCount - 1)];
}
void session_bikes(const Bike **bikes) {
    for (int slot = 0; slot < kSlotCount; ++slot) bikes[slot] = g.slots[slot].bike;
}
void session_hooks_install(const SessionHooks &hooks) {
    g.hooks = hooks;
}
const SessionHooks &session_hooks() {
    return g.hooks;
}
void session_output_hooks_install(const SessionOutputHooks &hooks) {
    g.output = hooks;
}
const SessionOutputHooks &session_output_hooks() {
    return g.output;
}

int *race_lineup() {
    return g.lineup;
}

void lineup_from_settings(int out[kSlotCount]) {
    for (int m = 0; m < kSlotCount; ++m) out[m] = kSlotEmpty;
    const Settings &st = settings();
    for (int m = 0; m < kGateCount; ++m) out[m] = std::clamp(st.gates[m].index, 0, 4);
}

void lineup_robots(int out[kSlotCount], int n) {
    for (int m = 0; m < kSlotCount; ++m) out[m] = kSlotEmpty;
    n = std::clamp(n, 0, kGateCount);
    // Nearest slot to 19 first, the lower one first on equal distance.
    int placed = 0;
    for (int d = 0; placed < n && d < kGateCount; ++d) {
        for (int slot : {19 - d, 19 + d}) {
            if (placed >= n || slot < 0 || slot >= kGateCount || out[slot] != kSlotEmpty) continue;
            out[slot] = kSlotRobot;
            ++placed;
        }
    }
}

void lineup_rotate(int lineup[kSlotCount], int n) {
    int shift = ((n % kSlotCount) + kSlotCount) % kSlotCount;
    if (shift == 0) return;
    int copy[kSlotCount];
    std::copy(lineup, lineup + kSlotCount, copy);
    for (int i = 0; i < kSlotCount; ++i) lineup[(i + shift) % kSlotCount] = copy[i];
}

Placement start_placement(int slot) {
    return placement_at(std::clamp(slot, 0, kSlotCount - 1));
}

int place_bike(Bike *b, double x, double z, double heading) {
    if (!b) return 0;
    const Terrain &t = terrain();
    double y = 0;
    if (t.side > 0) {
        double sx = std::round(x / t.spacing) * t.spacing;
        double sz = std::round(z / t.spacing) * t.spacing;
        y = terrain_height(t, sx, sz);
    }
    bike_state_reset(b);
    bike_rotate(b, {0, 1, 0}, heading);
    bike_translate(b, x, y, z);
    // Raise out of the ground, but never past the highest point of the terrain: a bike
    // that still touches there sits on something that is not ground.
    double limit = double(std::max(t.max_height, float(y))) + kPlacementMargin;
    int raises = 0;
    while (bike_collide_ground(b)) {
        physics_contacts_clear();
        if (y + 0.25 > limit) {
            log_printf("place_bike: still touching the ground at height %.2f\n", y);
            break;
        }
        bike_translate(b, 0, 0.25, 0);
        y += 0.25;
        ++raises;
    }
    physics_contacts_clear();
    for (dBodyID body : b->body) {
        if (!body) continue;
        dBodySetForce(body, 0, 0, 0);
        dBodySetTorque(body, 0, 0, 0);
    }
    b->touched_down = 0;
    return raises;
}

bool session_create_rider(int slot, const RiderIdentity &who, int kind) {
    if (slot < 0 || slot >= kSlotCount) return false;
    session_free_rider(slot);
    RiderSlot &rs = g.slots[slot];
    Bike *b = bike_create(bike_name_mapped(who.bike.c_str()), slot, who.number.c_str(),
                          text_or_null(who.body.c_str()), text_or_null(who.head.c_str()),
                          text_or_null(who.bike_texture.c_str()), text_or_null(who.wheels.c_str()));
    if (!b) return false;
    rs.bike = b;
    rs.kind = kind;
    rs.name = who.name;
    if (kind == kRiderRecorded) {
        apply_recorded_assists(b);
        bike_disable(b);
    } else {
        bike_enable(b);
    }
    if (g.output.rider_created) g.output.rider_created(slot, b, who.bike_texture.c_str());
    return true;
}

void session_free_rider(int slot) {
    if (slot < 0 || slot >= kSlotCount) return;
    RiderSlot &rs = g.slots[slot];
    if (rs.bike && g.output.rider_freed) g.output.rider_freed(slot, rs.bike);
    if (rs.bike) bike_destroy(rs.bike);
    rs = RiderSlot{};
}

void session_free_riders() {
    log_printf("Deallocating bikes\n");
    for (int m = 0; m < kSlotCount; ++m) session_free_rider(m);
    log_printf("Finished deallocating bikes\n");
}

bool session_start(const int *slots, bool playback, bool record, int time_limit, int laps,
                   int skill) {
    return start_session(slots, playback, record, time_limit, laps, skill, nullptr);
}

bool session_start_online(const int *slots, bool record, int time_limit, int laps, int skill,
                          const ServerStart &server) {
    return start_session(slots, false, record, time_limit, laps, skill, &server);
}

void session_step() {
    RaceSession &s = g.session;
    std::vector<int> &riders = g.riders;
    rider_slots(riders);
    pose_recorded_riders(riders);
    // Practice: the laps of the player and the ghost before this step.
    if (s.practice) {
        for (int k = 0; k < 2; ++k)
            s.practice_laps[k] = g.slots[k].bike ? lap_of(gates(), g.slots[k].bike->gates).lap : 0;
    }
    step_contacts(riders);
    emit_roost(riders);
    step_world(riders);
    dig_ruts(riders);
    step_riders(riders);
    roost_particles_move(terrain());
    step_start_gates();
    advance_clock();
    demo_record_step(false);
    if (s.practice) step_practice();
}

void practice_restart() {
    Bike *b = g.slots[0].bike;
    if (!b) return;
    const GateData &d = gates();
    int index = 0;
    Placement p;
    if (!d.checkpoints.empty() && !d.first_lap.empty()) {
        index = std::max(int(d.first_lap.size()) - 2, 0);
        const Checkpoint &c = d.checkpoints[std::size_t(gate_checkpoint(d, index))];
        p = {c.centre[0], c.centre[2],
             std::atan2(-double(c.direction[0]), -double(c.direction[2]))};
    } else {
        // Without checkpoints the rider goes back to start position 0.
        p = placement_at(0);
    }
    place_bike(b, p.x, p.z, p.heading);
    physics_contacts_clear();
    set_next_gate(b->gates, index);
    standings_update();
}

void session_shutdown() {
    series_record_result();
    if (process_flags().learn && g.session.skill != -1) lines_save();
    lines_clear();
    // The demo is closed first: a recording's last block still reads the riders.
    demo_close();
    physics_contacts_clear();
    session_free_riders();
}

const char *rider_message(int slot) {
    if (slot < 0 || slot >= kSlotCount) return nullptr;
    const RiderSlot &rs = g.slots[slot];
    if (!rs.bike || rs.message.empty() || rs.message_clock < 0) return nullptr;
    int age = g.session.clock - rs.message_clock;
    return age >= 0 && age < kRiderMessageSteps ? rs.message.c_str() : nullptr;
}

int session_rider_count() {
    int n = 0;
    for (const RiderSlot &rs : g.slots)
        if (rs.bike) ++n;
    return n;
}

bool session_slot_riding(int slot) {
    if (slot < 0 || slot >= kSlotCount) return false;
    const RiderSlot &rs = g.slots[slot];
    return rs.bike && rs.kind == kRiderLocal;
}

bool remote_heard(int slot) {
    return g.hooks.remote_silent_steps && g.hooks.remote_silent_steps(slot) <= kRemoteGoneSteps;
}

RiderShown rider_shown(int slot) {
    RiderShown out;
    if (slot < 0 || slot >= kSlotCount) return out;
    const RiderSlot &rs = g.slots[slot];
    if (!rs.bike) return out;
    const RaceSession &s = g.session;
    const bool recorded = rs.kind == kRiderRecorded;
    if (recorded) {
        // A recorded or remote rider without a recent state is not where it would be
        // drawn.
        int latest = history_latest_time(slot);
        bool recent = s.online ? remote_heard(slot)
                               : latest >= 0 && std::abs(s.clock - latest) <= kStepsPerSecond;
        if (!recent) return out;
    }
    const bool time_trial_ghost = s.practice && recorded;
    out.shown = true;
    out.ghost = time_trial_ghost || is_ghost(slot);
    out.heard = !time_trial_ghost;
    return out;
}

bool session_leader_finished_race() {
    RiderGates *leader = standings_leader_gates();
    if (!leader || gates().checkpoints.empty()) return false;
    return lap_of(gates(), *leader).lap >= g.session.total_laps;
}
