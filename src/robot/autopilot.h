// The robots' riding law: personalities (line-choice mode and start reaction), the start
// procedure, progress along the robot's path of picked lines, stuck handling, and the
// steering and speed law that turns the path into rider inputs every step: a look-ahead
// target and the turn radius to it, a lean target within the traction the ground offers,
// a wanted roll rate reached by countersteering, speed control on the ground and in the
// air, jump anticipation and rider avoidance.
//
// The law reads the bike and the terrain only; what it needs of the race (the other
// riders, the robot's lead) comes through the hooks below, the race clock and gate drop
// through sim_clock(). Every input it writes is finite.
#pragma once
#include <vector>

#include "robot/lines.h"
#include "sim/vec3.h"

struct Bike;

// One personality: line-choice mode near the others and far ahead of them, the lead
// (seconds) from which it counts as far ahead, and the range of its start reaction.
struct Personality {
    const char *name;
    int mode_near, mode_far;
    double lead_margin;
    double reaction_min, reaction_max; // seconds after the gate drop
};

constexpr int kPersonalityCount = 5;       // "empty", "zorv", "brell", "tamsk", "tester"
constexpr int kPersonalityDefault = 1;     // "zorv"
const Personality &personality(int index); // index clamped to the table

// Speed a robot without a line rides at toward the next checkpoint, ft/s.
constexpr double kNoLineSpeed = 20;

// Looks up a personality by name among "zorv", "brell", "tamsk" and "tester" and gives it
// to slot; any other name logs "auto pilot personality '%s' not found\n" and gives
// "zorv". With "--practice" every robot is a "tester". Returns the index used.
int autopilot_apply(int slot, const char *name);
// A robot was created in slot: its personality, its start reaction (drawn from the
// program's random generator, so a seeded session repeats) and its bike's assists.
void autopilot_create(int slot, Bike *bike, const char *name);
// After the line choices were reset at a session start: keeps the personality and
// reaction of the slots that are robots in this session (robot true) and forgets the
// others.
void autopilot_keep(int slot, bool robot);
// The robot's line-choice mode: its near mode, or its far mode while it leads by more
// than its lead margin. lead_seconds: how far slot leads the second rider (0 or less when
// it does not lead).
int autopilot_mode(int slot, double lead_seconds);
// The robot's reaction at the start, steps after the gate drop.
int autopilot_reaction(int slot);

// One step of the robot in slot: progress along its path, the start, stuck handling,
// steering, throttle, brakes, clutch and sit/dab. Picks lines when the path runs short.
// riders: every slot's bike (kSlotCount entries, null for none), which rider avoidance
// looks at; null for a robot that sees no other rider. lead_seconds: how far slot leads
// the second rider at the second rider's last passed gate (0 or less when it does not
// lead), which chooses the line-choice mode.
void autopilot_step(int slot, Bike *bike, const Bike *const *riders, double lead_seconds);

// The race's rider loop begins (hold true) or has ended (false). While held, the robots
// read every other rider's frame from one snapshot taken at the first look (no frame
// moves during the rider loop: bike steps only add forces); otherwise from the bodies at
// every look.
void autopilot_frames_hold(bool hold);

// Whether the bikes of slots a and b pass through each other because a robot among them
// works free of a tangle with the other (stuck with it close by); the race step then
// does not collide them.
bool autopilot_passes_through(int a, int b);

// The course point ahead of a robot for its realignment after a fall: the point of its
// path at the current index; false for a rider that is not a robot or whose path has run
// out.
bool autopilot_course_point(const Bike *bike, Vec3 *out);

// ---- Pieces of the law (pure; exposed for tests) ----

// Path position s of a frame at p looking along the horizontal forward direction fwd:
// i = the highest index from first to last whose point lies behind the frame; s = i + 1 +
// f with f in [0, 1] where the offset along fwd crosses zero between points i and i + 1
// (0 when point i + 1 is not ahead). first (clamped to the path) when no point of the
// window lies behind; 0 for an empty path.
double path_position(const std::vector<LinePoint> &path, Vec3 p, Vec3 fwd, int first, int last);
// |speed| at fractional index s, linear between neighbouring points, indices clamped to
// the path. 0 for an empty path.
double path_speed(const std::vector<LinePoint> &path, double s);
// The point at fractional index s (clamped to the path); p for an empty path.
Vec3 path_point(const std::vector<LinePoint> &path, double s, Vec3 p);
// Turn radius to a target at offset x to the right and d ahead, given the current turn
// radius r0 (positive = to the right): the target moved away from the current turning
// circle by twice its distance from it, then the circle through the frame tangent to the
// direction of travel. +-10 when the target is not ahead; never infinite.
double turn_radius(double x, double d, double r0);
// The wanted roll rate for lean target lambda at lean phi with gain G and limit S (twice
// the limit while straightening up).
double wanted_roll_rate(double lambda, double phi, double G, double S);

// Speed control toward target speed O at frame speed v: throttle, brakes and clutch on
// the ground; in the air the throttle and rear brake pitch the bike (nose low: throttle,
// nose high: rear brake). Writes the inputs through the setters.
void speed_control(Bike *bike, double v, double O);
