// The race session: the 160 rider slots, the robot roster, starting a session (lineup,
// track, bikes on the start positions, race length), one race step in its fixed order,
// the start gate, the false-start rule and the time-trial restart. The standings, the end
// of the race, penalties and the results file are in race/standings.h.
//
// Times are race-clock steps of 1/128 s. Slot m is also start position m mod start_count.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "sim/step_rate.h"
#include "track/slots.h"

struct Bike;

constexpr int kRosterSize = 80;
constexpr int kOpenLaps = 1000000;      // total_laps / halfway_lap of a timed race still open
constexpr int kCountdownSteps = 5 * kStepsPerSecond;
// Practice starts 300 s in: the gate has long dropped.
constexpr int kPracticeClock = 300 * kStepsPerSecond;
constexpr int kFalseStartSteps = 15 * kStepsPerSecond;
constexpr int kGateRaiseWindow = 10 * kStepsPerSecond; // start gates move until 10 s after the drop
constexpr int kSilentForEver = 1 << 30;                // a remote rider never heard from
constexpr int kRemoteGoneSteps = kStepsPerSecond; // a remote rider silent for longer is not there
constexpr double kGateTurn = 0.5890486;           // radians of a fully raised start gate
constexpr int kRiderMessageSteps = 5 * kStepsPerSecond; // how long a rider's message is shown

// Codes of the slot table a session is started from.
enum SlotCode : int {
    kSlotEmpty = 0,        // nobody (in playback the next demo rider takes the slot)
    kSlotHuman = 1,        // the local player
    kSlotRobot = 2,        // the next robot of the shuffled roster
    kSlotRobot2Stroke = 3, // a robot whose bike name contains "125"
    kSlotRobot4Stroke = 4, // a robot whose bike name contains "250"
    kSlotServer = 5,       // a rider of the race server
    kSlotRosterBase = 1000 // + n: the robot whose roster number is n (20 .. 99)
};

// How a rider is driven.
enum RiderKind : int {
    kRiderLocal = 0,    // simulated here, driven by the local player
    kRiderRecorded = 1, // driven from recorded or received states (bodies disabled)
    kRiderRobot = 2,    // simulated here, driven by the autopilot
};

// One fixed robot of the roster. Missing textures (null) mean the default.
struct RosterEntry {
    const char *number;      // "20" .. "99"
    const char *personality; // "brell", "zorv" or "tamsk"
    const char *bike;        // model name before mapping
    const char *body, *head, *bike_texture, *wheels;
};
// The 80 entries, numbers "20" .. "99" in order.
const RosterEntry *robot_roster();
// Index of the robot with roster number n, or -1 when there is none (n outside 20 .. 99).
int roster_index(int number);
// The catalogue name a roster or demo bike name is created with: "crf250" ->
// "crf250(2008)", "kx250f" -> "kx250f(2008)", "rmz250" -> "rmz250(2008)", "yz250f" ->
// "yz250f(2008)"; other names unchanged.
const char *bike_name_mapped(const char *name);

// Who rides a slot: bike, number, name and skins (empty texts = default).
struct RiderIdentity {
    std::string bike, number, name, body, head, bike_texture, wheels;
};

struct RiderSlot {
    Bike *bike = nullptr;              // null: nobody rides this slot
    int kind = kRiderRecorded;         // a slot without a bike counts as kind 1
    int code = kSlotEmpty;             // the slot code the session was started with
    int roster = -1;                   // roster index of a robot
    std::string name;                  // rider name
    std::string personality;           // autopilot personality, empty for none
    double start_point[3] = {0, 0, 0}; // frame position after placement
    // The race's word to this rider ("15 second false start penalty", "Final lap",
    // "Finished - Position %d"), shown on its HUD for kRiderMessageSteps from message_clock.
    std::string message;
    int message_clock = -1;
};

constexpr std::uint64_t kStateHashStart = 0xcbf29ce484222325ull; // the FNV-1a 64-bit basis

struct RaceSession {
    int clock = 0;     // steps since the session started
    int gate_drop = 0; // clock value at which the starting gate drops
    int countdown = kCountdownSteps;
    int time_limit = 0;  // race duration in steps; 0 = laps only
    int laps = 0;        // laps of the race, or extra laps after the time limit
    int total_laps = 0;  // laps the race lasts; kOpenLaps while open
    int halfway_lap = 0; // lap of the halfway sign; kOpenLaps while open
    bool practice = false;
    bool results_final = false;
    int start_penalty = 0; // steps the local rider is still held (multiplayer)
    int skill = -1;        // robot line library in use, -1 none yet
    int robots_placed = 0;
    int roster_order[kRosterSize] = {};

    // Beyond the shared record: what the session itself needs to remember.
    bool online = false;           // started for a race server
    int local_gate = -1;           // online: the start position the server gave, -1 none
    bool playback = false;         // a demo is being played
    int local_slot = -1;           // slot of the local player (first code 1), -1 none
    int camera_slot = 0;           // slot the camera follows
    int practice_laps[2] = {0, 0}; // completed laps of slots 0 and 1 before this step
    int last_lap = 0;              // practice: the player's last counted lap, steps (0 none)
    int best_lap = 0;              // practice: the best lap, steps (0 none)
    // With SessionOptions::state_hash: every rider's bodies after every world step of the
    // session, in slot order, folded into one FNV-1a hash (bike_state_hash).
    std::uint64_t state_hash = kStateHashStart;
};

// Settings of how sessions are started that are not part of the slot table.
struct SessionOptions {
    bool autopilot_humans = false; // headless: human slots are ridden by the autopilot
    bool state_hash = false;       // keep RaceSession::state_hash
};

// A multiplayer start as the race server gives it.
struct ServerStart {
    std::string track;   // the server's track
    int gate_drop = 0;   // the server's gate drop
    int local_gate = -1; // the local rider's start position, -1 none
    // Who rides each slot the table gives the server (kSlotServer), by slot; a slot
    // beyond the list has nobody.
    std::vector<RiderIdentity> riders;
};

// What the session asks the network client. A null entry is a client that is not present:
// the session goes on without it.
struct SessionHooks {
    // Local steps since a newer state of the remote rider arrived (kSilentForEver: never).
    int (*remote_silent_steps)(int slot) = nullptr;
    // Leaves the race server at once (a points-series event starts offline).
    void (*leave_server)() = nullptr;
};

// What the session tells the layers that show and sound the race. A null entry is a layer
// that is not present: the session goes on without it.
struct SessionOutputHooks {
    // A session start registers what the new race uses: begin before its track loads (a
    // new generation of the texture and model caches), end once its riders exist (what
    // the new race did not ask for is let go). texture_memory gives the bytes in use.
    void (*registration_begin)() = nullptr;
    unsigned long (*texture_memory)() = nullptr;
    void (*registration_end)() = nullptr;
    // A rider's bike was created (bike_texture as the identity names it, possibly empty) /
    // is about to be destroyed: its drawn parts and its engine sound come and go with it.
    void (*rider_created)(int slot, Bike *bike, const char *bike_texture) = nullptr;
    void (*rider_freed)(int slot, Bike *bike) = nullptr;
};

RaceSession &session();
SessionOptions &session_options();
RiderSlot &session_slot(int slot); // slot 0 .. 159 (clamped)
// Fills bikes[0 .. kSlotCount - 1] with every slot's bike (null for none).
void session_bikes(const Bike **bikes);
void session_hooks_install(const SessionHooks &hooks);
const SessionHooks &session_hooks();
void session_output_hooks_install(const SessionOutputHooks &hooks);
const SessionOutputHooks &session_output_hooks();

// The lineup the menu's races start from (160 codes).
int *race_lineup();
// The "New Race" lineup: the 40 "Gate" settings as codes 0 .. 4, slots 40 .. 159 Empty.
void lineup_from_settings(int out[kSlotCount]);
// n robots (clamped to 0 .. 40) at the slots nearest gate 20 (slot 19), no human:
// slots 19, 18, 20, 17, 21, ...
void lineup_robots(int out[kSlotCount], int n);
// Entry i moves to (i + n) mod 160 (n may be negative).
void lineup_rotate(int lineup[kSlotCount], int n);

// Where slot m lines up: with start positions, position m mod start_count, row m /
// start_count behind it ((row + 1/16) x 10 units back along its heading); without, a row
// along x through the middle of the terrain, 5 units apart, heading 0.
struct Placement {
    double x, z, heading;
};
Placement start_placement(int slot);

// Resets the bike and stands it at (x, z) with the heading, from the terrain sample
// nearest (x, z), raised 0.25 at a time while it intersects the ground but never above
// the terrain's highest point plus a margin. Returns the raises.
int place_bike(Bike *bike, double x, double z, double heading);

// Creates a rider in slot (freeing one already there): the bike (model name mapped),
// number, textures, name, kind (kind 1 gets fixed assists and disabled bodies). False,
// and the slot left empty, when the bike cannot be created.
bool session_create_rider(int slot, const RiderIdentity &who, int kind);
// The local player's identity from the rider setup: bike, number, name and skins.
RiderIdentity human_identity();
// Frees the rider in slot / in every slot (with the log lines of the deallocation).
void session_free_rider(int slot);
void session_free_riders();

// Starts a session. slots = 160 codes, or null for practice. With playback the demo's
// track and riders are used; with record a demo is recorded. time_limit in steps (0 =
// laps only). Returns false when the track could not be loaded (riders already freed).
bool session_start(const int *slots, bool playback, bool record, int time_limit, int laps,
                   int skill);
// The same for a race of a race server: its track (reloaded when our ruts changed it, and
// kept free of ruts while online), its gate drop, the local rider's start position and its
// riders (the slots the table gives it).
bool session_start_online(const int *slots, bool record, int time_limit, int laps, int skill,
                          const ServerStart &server);
// One race step (the main loop calls it 128 times per simulated second).
void session_step();
// Practice: puts the player (slot 0) back just before the finish line.
void practice_restart();
// Shutdown: the series result, the learned lines, freeing the riders.
void session_shutdown();

// The rider's current message, or null when it has none (or it is older than
// kRiderMessageSteps).
const char *rider_message(int slot);

// Queries for the main loop and the views.
int session_rider_count();           // slots with a bike
bool session_slot_riding(int slot);  // a live rider driven by the local player
bool session_leader_finished_race(); // the leader completed the race's laps (warp)
// Online: a state of remote rider slot arrived within the last second (of our clock).
bool remote_heard(int slot);

// How the rider in a slot is shown and heard: the one rule the picture and the sound use.
struct RiderShown {
    // There at all: a rider, and one driven from states only while they are recent
    // (offline: a state within a second of the clock; online: heard from in the last
    // second). A rider not shown is neither drawn nor heard.
    bool shown = false;
    bool ghost = false; // drawn as a ghost, fading with the camera's distance
    bool heard = false; // its engine is heard (the time-trial ghost is silent)
};
RiderShown rider_shown(int slot);
