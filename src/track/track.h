// The installed tracks, loading one track folder as a unit, the track hash that
// identifies its riding-relevant content, and the ".trackinfo" summary.
//
// A track is a folder holding "terrain.hf" (or "terrain.hf.gz"); its identifier is the
// folder's virtual path without a trailing "/" and every file is "@" + folder + "/" + name.
// Textures and drawing join the load through the hooks of track/hooks.h; the race layer
// loads the scenery and the robot line slots after the track and places the solid statues
// here (race/race_track.h).
#pragma once
#include <string>
#include <vector>

#include "track/ripemd160.h"

struct TrackList {
    int count = 0;
    std::vector<std::string> dirs;       // track folder of each track
    std::vector<std::string> long_names; // display name of each track, same index
};

struct TrackState {
    bool loaded = false;     // a track is loaded (dir and long_name are then set)
    std::string dir;         // folder of the loaded track; empty when none
    std::string long_name;   // its list name, or the folder name when it is not listed
    Digest hash;             // RIPEMD-160 of the track content
    double load_seconds = 0; // wall time the last successful load took (to track_load_finish)
};

// Statue buckets over the middle of the terrain: 8 x 8 cells, rows by z, columns by x,
// spanning E/8 .. 7E/8 (E = terrain extent); everything outside falls into the border cells.
constexpr int kStatueGridCells = 8;
struct StatueGrid {
    std::vector<int> buckets[kStatueGridCells * kStatueGridCells]; // index row * 8 + column
};

// Builds the track list from every name the virtual file system lists: folders holding
// "terrain.hf" or "terrain.hf.gz" (each folder once), named by the first line of their
// "desc" file (up to CR, LF, NUL or the end) or by the folder name, sorted by name
// ignoring letter case. Returns the number of tracks. Replaces any earlier list.
int track_list_build();
// The list built by track_list_build.
const TrackList &track_list();
// Index of dir in the list (exact comparison), or -1.
int track_list_find(const char *dir);

// Loads the track in folder dir: terrain (required; with ground_method for its drawing),
// timing gates, the map, and the track hash over the terrain files, "timing_gates" and
// "statues". On failure everything read is released, no track is loaded afterwards and
// false is returned; another load may follow.
bool track_load(const char *dir, int ground_method);
// Why the last track_load failed, in words naming the file ("" after a success).
const std::string &track_load_error();
// The loader of the track's other files refused it (after track_load): the reason
// track_load_error gives from now on.
void track_load_refused(const std::string &why);
// Releases everything track_load created (no track is loaded afterwards).
void track_free();
// The loaded track (or none).
const TrackState &track_state();
// Whether a session start must load dir: none loaded, another folder, or a forced reload.
bool track_load_needed(const char *dir);
// The "forcereload" request: the next session start loads the track again.
void track_force_reload();

// Writes "@" + folder + ".trackinfo" (dir, longname, firstlap, normallap, gatecount,
// hash) and shows "Track info saved to <folder>.trackinfo". Does nothing without a loaded
// track, and writes and shows nothing when the file cannot be written. Returns success.
bool save_track_info();

// What the scenery reports about a solid statue for the statue grid and the track hash.
struct StatueCollision {
    int index;              // the statue's index in the scenery
    const char *shape_file; // virtual name of its collision-shape file
    float x, z;             // position
    float radius;           // bounding radius of the collision shape
};
// Finishes loading the track once the race layer has read its scenery: the solid statues
// go into the statue grid (emptied first) and their shape files, each once in the order
// given, into the track hash, which from then on covers them too; the load time counts to
// here. Without it the hash covers the track's files only. Nothing without a loaded track.
void track_load_finish(const std::vector<StatueCollision> &statues);
// With debugging on, logs the texture memory used after a step of loading a track.
void track_log_texture_memory(const char *when);

// Statue grid of the loaded track.
const StatueGrid &statue_grid();
// Cell of coordinate c: floor(8 * ((c / extent) - 0.125) * 4/3) clamped to 0..7 (NaN -> 0).
int statue_grid_cell(double c, double extent);
// Appends index to every bucket the square of half-size r around (x, z) touches.
void statue_grid_insert(StatueGrid &grid, int index, double x, double z, double r, double extent);
