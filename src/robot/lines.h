// Robot line libraries: for every section of the course up to 45 recorded lines with the
// robots' results on them, loaded per skill ("lines_novice", "lines_amateur",
// "lines_expert" in the track folder), learned from the local rider's clean laps, pruned,
// searched for good chains, and picked from by the robots.
//
// Section model. A line stored at section k starts at the gate that opens section k and
// runs through sections k and k + 1 (it ends at the gate that closes k + 1). A robot's path
// is a chain of lines two sections apart (k, k + 2, k + 4, ...), so every line's end joins
// the next line's start; a robot picks for sections 0, 2, 4, ... of the race (section
// indices counted from the start, mapped onto the library by lines_section). The local
// rider's points go into both active recording buffers; at each section gate the buffer
// begun two sections earlier is offered to the section it began at and restarted. The race
// start (the gate drop) counts as the first section boundary. Robot results are credited at
// the gate that closes the two sections of a picked line. Because a line covers two
// sections, the chain costs and expected times measure the whole line (its total time).
//
// Every function here works on the module's one library (the loaded track's, for the
// chosen skill) and the per-slot robot records.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "track/slots.h"

struct Bike;
struct Stream;
struct RiderGates;

constexpr int kLineSlots = 45;                    // lines kept per section
constexpr int kLineNoTime = 1000000;              // a time not yet measured, steps
constexpr int kClearOfCount = 4;                  // bikes a robot can work free of at once
constexpr int kPickedRing = 4;                    // ids of the last picked lines per robot
constexpr int kLineRecordInterval = 32;           // steps between recorded points
constexpr int kLinePruneKeep = 43;                // first-lap sections are pruned down to this
constexpr int kLineChainSections = 8;             // the chain search looks this many sections ahead
constexpr double kLineIncompatible = 100000000;   // cost of a chain that cannot continue
constexpr int kLineCounterLimit = 65535;          // tests and crashes after range reduction
constexpr std::int64_t kLineSumLimit = 100000000; // sum_first and sum_total, likewise

// One point of a line, every 32 steps: frame position, speed (ft/s, negative while neither
// wheel touched the ground) and a fifth value of the frame's motion (its vertical speed).
struct LinePoint {
    float x = 0, y = 0, z = 0;
    float speed = 0;
    float fifth = 0;
};

struct LineSlot {
    std::vector<LinePoint> points; // empty = free slot
    int first_time = kLineNoTime;  // steps the recording needed to the middle gate
    int total_time = kLineNoTime;  // steps over both sections
    int tests = 0;                 // robot runs that completed both sections on this line
    int best_first = kLineNoTime, best_total = kLineNoTime;
    std::int64_t sum_first = 0, sum_total = 0; // wide: long sessions cannot overflow them
    int crashes = 0;
    int last_picked = -1000000; // clock of the last pick of this line or one ending with it
    int id = 0;                 // unique per stored or loaded line
};

struct LineSection {
    LineSlot slots[kLineSlots];
};

struct LineLibraryState {
    std::vector<LineSection> sections; // first_lap_segments + normal_lap_segments
    int skill = -1;                    // 0 novice, 1 amateur, 2 expert; -1 none loaded
    std::vector<int> best;             // per section the slot of the best chain, -1 none
    std::string file;                  // virtual name it was loaded from and is saved to
};

// A robot's state, kept per rider slot.
struct RobotState {
    int personality = 0;            // index in the personality table, 0 = not a robot
    std::vector<LinePoint> path;    // the lines picked so far, at most 30 points behind
    int path_index = 0;             // current target point
    int progress_time = 0;          // clock of the last path progress
    int stuck = 0;                  // stuck counter
    int section_counter = 0;        // picks so far
    int next_section = 0;           // the section index (unmapped) the next pick is for
    int picked[kPickedRing] = {};   // ids of the last picks (0 = none), by section / 2 mod 4
    int reaction = 0;               // start reaction, steps after the gate drop
    int lean_limit_time = -1000000; // clock when the traction limits last acted
    float last_throttle = 0;        // the previous step's throttle
    bool upset = false;             // fell or hit hard during the current line's sections
    bool rejoining = false;         // off its path: riding back onto it
    int stopped_since = -1;         // clock since which the bike has hardly moved (-1: moving)
    int backing_until = -1;         // backing up on foot until this clock
    int keep_right_until = -1;      // then passing on the right until this clock
    int pass_until = -1;            // riding round a stopped rider until this clock
    float pass_dodge = 0;           // ... offset to the side (ft, + right)
    float dodge_now = 0;            // the offset applied, moving toward pass_dodge
    int pivot_side = 0;             // turning on the spot at walking pace: +1 right, -1 left
    int pivot_since = -1000000;     // ... since this clock
    float grip_throttle = 1;        // the most throttle while the rear tyre spins at low speed
    // Slots of bikes it passes through while it works free of a tangle with them (-1: none).
    int clear_of[kClearOfCount] = {-1, -1, -1, -1};
};

RobotState &robot_state(int slot); // slot 0 .. 159 (clamped)
// Forgets every slot's riding state: path, ring, section counters, upset mark and the
// autopilot's clocks (a new session, whose clock starts again at 0). The personality and
// reaction stay: robots are created before.
void robots_reset();
// Ring index of the line picked for (unmapped) section k.
inline int picked_index(int section) {
    return (section / 2) % kPickedRing;
}

// --- The library
// Sizes the library for a course of that many sections, all slots free (as the track is
// loaded for racing); lines_free forgets it.
void lines_create(int sections);
void lines_free();
// The library section of section index s counted from the race start: s below the first
// lap's sections as it is, later ones onto the normal lap's sections. -1 when s < 0 or the
// library does not fit the loaded timing.
int lines_section(int s);
// Parses a library text; false (out untouched) when the header is missing or its count
// differs from sections. Counts are bounded by the data; slots beyond 45 are read and
// dropped; a point that does not scan (or is not finite) drops that slot's points and ends
// the reading. Each loaded slot gets a new id; counters are brought into range afterwards.
bool lines_parse(Stream *s, int sections, LineLibraryState &out);
// Brings a slot's counters into range: while sum_total > 100000000 or tests or crashes >
// 65535 (at most 16 rounds) tests and crashes are halved and the sums scaled with tests
// (the average per test kept; no scaling when tests is 0); then every counter is limited
// (negative ones to 0).
void lines_range_reduce(LineSlot &slot);
// The library in the file format ("ct03 %d\n" ...), counters range-reduced.
std::string lines_text(const LineLibraryState &lib);
// Loads the library of a skill of the loaded track (empty sections when missing or of
// another section count). True when a file was read.
bool lines_load(int skill);
// With learning on ("--learn"), writes the library in use back to the file it was loaded
// from, "@" + track folder + "/lines_..." (a safe replace: a temporary file renamed over
// the old one); the virtual file system puts it in the user's home folder, which is read
// first. Nothing is written when the library holds no line. A failed write keeps the old
// file and shows "Can't write '<name>'".
void lines_save();
// Empties every slot (the section count stays).
void lines_clear();
// "Analyzing lines...": first-lap sections with more than 43 lines lose the most crossed
// ones and the worst ones until 43 remain.
void lines_prune();
// The best line per section for both laps, from the chain costs (debug log of the lap
// times).
void best_chains();
LineLibraryState &lines_library();

// --- Pieces of the line rules (pure; exposed for tests)
// Turn centre of three points (horizontal circle through them; p0's height). For points
// on a line, far out to the side: M + 1000000 n.
LinePoint line_turn_centre(const LinePoint &p0, const LinePoint &p1, const LinePoint &p2);
// Line cost in steps by mode 0 .. 3 (modes outside count as 0).
double line_cost(const LineSlot &slot, int mode);
// The expected time of a slot over its two sections, steps: untested total_time x 5/4
// (+ 640 with crashes), else the average plus 640 x the crash share.
double line_expected_time(const LineSlot &slot);
// Whether line b (of the next section) can follow line a.
bool lines_can_follow(const LineSlot &a, const LineSlot &b);
// The chain cost of every slot of section s (counted from the start) looking 8 sections
// ahead (lines at s, s + 2, s + 4, s + 6) with mode; free slots get infinity.
std::vector<double> lines_chain_costs(int s, int mode);
// The slot to give up in a section (the worst line rule), or -1 for none.
int lines_worst(const LineSection &section);
// How many other used slots of the section cross slot i (horizontal segments).
int lines_crossings(const LineSection &section, int i);

// --- Learning from the local rider
// A new race session: its gate drop (the first section boundary) and the local rider's
// slot (-1 for none, or when the autopilot rides it). Lines are learned from that slot only.
void lines_session_begin(int gate_drop, int local_slot);
// Every 32 steps: append the local rider's point to its recording buffers.
void lines_record_step(int slot, const Bike *bike, int clock);
void lines_record_point(int slot, const LinePoint &point, int clock);
// The rider fell or hit hard: the local rider's active buffers are cancelled; a robot's
// current line counts as a crash when it passes the line's end.
void lines_record_upset(int slot);
// A rider passed a gate (sequence index passed, already in its gate times); for the local
// rider a section gate offers the finished buffer, for a robot it credits the picked line.
// Must be called for every accepted gate.
void learn_at_gate(int slot, const Bike *bike, int passed, int clock);
// The same with the rider's gate times and frame point (position and speed) given.
void lines_gate_passed(int slot, const RiderGates &gates, const LinePoint &frame, int passed);
// The frame point of a bike now: position, speed (negative when neither wheel touches the
// ground), vertical speed.
LinePoint lines_frame_point(const Bike *bike);

// What offering a recorded line to a section did.
enum LineOffer { kOfferCanceled, kOfferDuplicate, kOfferStored, kOfferTooSlow };
// Offers a recorded line (first and total in steps) to library section `section`, with
// the log texts of learning.
LineOffer lines_offer(int section, const std::vector<LinePoint> &points, bool cancelled, int first,
                      int total);

// --- Picking
// When the robot's path has 10 or fewer points beyond its index, picks the line for its
// next section and appends it; does nothing without lines. now = session clock. A robot
// that has finished picks on too: it rides on along the course with the others instead of
// running out of path on the track.
// mode: the robot's line-choice mode (autopilot_mode).
void lines_pick(int slot, const Bike *bike, int now, int mode);
// The same with the rider's gate state and frame point given; returns the slot picked or
// -1.
int lines_pick_at(int slot, const RiderGates &gates, const LinePoint &frame, int now, int mode);
