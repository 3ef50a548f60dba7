// Demo recording and playback: recording a race session, playing it back, rewinding and
// skipping, the exact gate times of a replay, and the time-trial ghosts. The file format
// is in race/demo_codec.h, the files themselves (names, backups, the list) in
// race/demo_files.h.
//
// Recording writes "@demos/default.vqdemo" (rotating "default%02d.vqdemo" backups first)
// or, in practice, the track folder's "lastlap.vqdemo"; the fastest practice lap is kept
// as "fastlap.vqdemo" and replayed as the ghost. Playback does not simulate: recorded
// riders are shown from the per-slot state histories (race/history.h). Main thread only.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "race/demo_codec.h"
#include "race/session.h"
#include "track/slots.h"

struct Stream;
struct RiderGates;
struct RaceLaps;

constexpr int kDemoReadAhead = 64; // histories run this many steps ahead of the clock

// ---- Recording ----

// Starts recording the running session (any open recording is stopped first): practice
// writes "@<track>/lastlap.vqdemo"; otherwise the "demo_backups" setting (0 .. 100)
// rotates the backups and "@demos/default.vqdemo" is written, unless a
// "demos/default*.vqdemo" is being played ("Can't record and play from same file -
// recording disabled"). Records every rider simulated here (online: every rider). False
// when nothing is recorded.
bool demo_record_start();
// Every 4th step (or forced) the recorded riders' states go into their histories; every
// 16th step (or forced) the pending entries and gate passes are written as blocks.
void demo_record_step(bool force);
// Writes a last block, closes the file and, if "namedemo" gave a name, renames it.
void demo_record_stop();
bool demo_recording();
// Where the last race demo (not a practice lap) was written, empty before one was.
const std::string &demo_saved_path();
// Whether a recording could not be written since the start (said on stderr already).
bool demo_save_failed();
// The virtual name of the file being recorded ("" when none).
const std::string &demo_record_name();
// A message received from a race server, written as a type 2 block.
void demo_record_text(const char *text);
// The console command "namedemo <name>": the recording is renamed when it is stopped.
void demo_name_command(const char *args);

// ---- Playback ----

// The demo the next playback opens: a virtual name or a path ("" = the default demo).
void demo_set_play_file(const std::string &name);
const std::string &demo_play_file();
// Opens the demo to play (any open one is closed): the file set above, else
// "@demos/default.vqdemo". False, with a message, when it cannot be read.
bool demo_open();
// Opens name for playback; a ghost's times are moved to start at the clock of the first
// read. False, with a message, when the file cannot be opened or its head is malformed.
bool demo_open_file(const std::string &name, bool ghost);
// The same over an open stream, which the demo layer then owns (closed on failure).
bool demo_open_stream(Stream *s, const std::string &name, bool ghost);
void demo_close();
bool demo_playing();
const DemoHeader &demo_header();
// Gives demo rider index the slot (its history is emptied and takes the demo's layout).
void demo_assign_slot(int rider, int slot);
// The next demo rider without a slot gets slot: its identity fields. False when none.
bool demo_take_next_rider(int slot, DemoRider &out);
// Who a demo rider is, as the session creates riders.
RiderIdentity demo_rider_identity(const DemoRider &r);
// Feeds recorded states into the histories, up to 64 steps ahead of the clock (called
// every step and at the session start).
void demo_read_step();
// Moves playback by seconds (the rewind and skip keys). Only during pure playback (no
// recording, every rider replayed). Forward in a version 6 demo, or with accurate skip,
// runs race steps; otherwise jumps. False when not allowed.
bool demo_seek(double seconds);
// The jump of demo_seek without its race step: the clock becomes target; going back,
// gate times after target are removed and the standings recomputed; histories emptied
// and refilled from the file.
void demo_reposition(int target);
// True once the whole file was read and the clock is more than margin steps past every
// recorded state (also when no demo is open).
bool demo_playback_done(int margin = 0);
// The margin after which a replay's standings have surely become final: a recorded rider
// holds the race open for 10 s after its last state, and the standings are refreshed
// every second.
constexpr int kDemoEndMargin = 1280 + 256;

// ---- Exact gate times in playback ----

struct DemoGatePass {
    int sequence_index;
    int time;
};
// Whether the played demo carries the recorded riders' gate passes.
bool demo_has_gate_passes();
// demo_gate_test's answer when the geometric gate test must decide instead.
constexpr int kDemoNoGatePasses = -2;
// The gate test of a replayed rider, in place of gates_check, so that a replay ends with
// the recorded gate times exactly: applies the recorded passes (and placements) of slot's
// rider due at step (time <= step) to gates, with the finish rule of gates_check. Returns
// the last sequence index passed or -1 like gates_check; kDemoNoGatePasses when the
// played demo carries no gate passes or slot is not one of its riders.
int demo_gate_test(int slot, RiderGates &gates, int step, const RaceLaps &race);

// ---- Time-trial ghosts ----

// After a completed practice lap (the session already freed the ghosts): keeps the lap as
// "fastlap.vqdemo" when there is none yet or the lap is the new best; opens it as the
// ghost in slots 1, 2, ...; starts recording the next "lastlap.vqdemo".
void demo_practice_lap(bool counts, bool best);
