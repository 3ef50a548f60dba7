// New tracks from a seed. A course is laid out as a closed loop of straights and arcs (a
// random polygon with its corners rounded), features go on its straights, the start
// chute beside its longest straight; the layout must meet the rules below, or the next
// layout from the same seed is tried. The track is then built and written like the
// shipped ones, lines included. The same seed and style always give the same bytes.
//
// The layout rules:
//   - every turn's radius is at least the style's minimum; straights between turns are
//     at least kMinStraight long, the start straight long enough for the finish line,
//     the join of the chute and the level start;
//   - the course never comes near itself: two stretches of the loop (or the chute and
//     the loop away from where they join) keep their riding surfaces and both blend
//     zones apart;
//   - the course with its blend zones keeps 60 ft inside the ground;
//   - the loop's grade stays within 0.15 between features;
//   - every jump is placed after a run-up that lets each skill that jumps it reach the
//     speed that lands it on the middle of its landing (or a little short on a double),
//     and its landing follows its take-off on the same straight;
//   - a rider along the centre line passes every timing gate of three laps in order;
//   - the lap lies within the style's range of lengths.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "tracks.h"

enum class TrackStyle { Outdoor, Stadium, Sand, Clay };

// "outdoor", "stadium", "sand", "clay".
const char *track_style_name(TrackStyle style);
// False for a name that is none of those.
bool track_style_from_name(const std::string &name, TrackStyle &style);

// Layouts tried from one seed before it is given up.
constexpr int kSeedTries = 24;
// The shortest straight between two turns (ft).
constexpr double kMinStraight = 40;

// A track built from a seed. The built track points at the design: keep them together.
struct SeedTrack {
    std::unique_ptr<TrackDesign> design;
    BuiltTrack built;
    int tries = 0; // the layout that met the rules was this one (1 for the first)
};

// Designs and builds the track of a seed, named dir. Tries up to `tries` layouts; false
// with error naming the seed and the rule the last layout broke when none met them all.
bool seed_track_build(std::uint64_t seed, TrackStyle style, const std::string &dir, SeedTrack &out,
                      std::string &error, int tries = kSeedTries);

// The folder name of a new track: 1 to 40 letters, digits, "-", "_" or "."; not
// starting with "."; no "/" and no "..". False with a message in error otherwise.
bool track_name_valid(const std::string &name, std::string &error);
// The name a seed's track gets when none is given ("outdoor42").
std::string seed_track_default_name(std::uint64_t seed, TrackStyle style);

struct NewTrackReport {
    std::string folder;                // where the track now is
    std::string long_name;             // its name in the track list
    double loop_ft = 0;                // the loop's length
    double lap_seconds[3] = {0, 0, 0}; // a lap of each skill's lines
    int gates = 0, jumps = 0, tries = 0;
    int own_tiles = 0; // ground tiles the installation lacks, written into the folder
};

// Generates the track of a seed into the user's tracks folder home (ending in "/"), as
// home + name: it is written into a temporary folder beside it and renamed into place
// once complete, so no half-written track is ever listed. Ground tiles the installed
// data lacks go into the track's own folder. False with error (and nothing left
// behind) for a bad name, a name that an installed or a user's track already has, a seed
// no layout of which meets the rules, or a failed write.
bool new_track_write(std::uint64_t seed, TrackStyle style, const std::string &name,
                     const std::string &home, NewTrackReport &report, std::string &error,
                     int tries = kSeedTries);
