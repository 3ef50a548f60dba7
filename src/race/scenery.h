// The loaded track's scenery (the plain records of track/scenery.h): the lighting, the
// trackside cameras, billboards, statues and flaggers, read from the track folder's
// "lighting", "cameras", "billboards", "statues" and "flaggers" files when a track loads.
//
// Statues take part in riding: their collision shapes touch the bikes, the start gates are
// statues that turn as they drop, and their shape files are part of the track hash. So
// every program that races loads them with the track (race/race_track.h: the game,
// headless runs and the race server); the render layer draws from these records.
#pragma once
#include <string>
#include <vector>

#include "track/scenery.h"
#include "track/track.h"

struct SceneryContacts;

const Scenery &scenery();
// The same, to change (the track editor, tests).
Scenery &scenery_edit();

// Adds each start position's gate statue 3 units ahead of it (the track's timing gates
// must be loaded; their statues come first, before the track's other scenery files).
void scenery_add_gate_statues();
// The statues with a collision shape, for the statue grid and the track hash.
std::vector<StatueCollision> scenery_solid_statues();
// The solid scenery for this step's bike contacts, as the statues stand now (nothing
// touched yet); scenery_mark_touched then records the step's touches on the statues.
SceneryContacts &scenery_contacts();
void scenery_mark_touched(const SceneryContacts &contacts);

// Readers of the track files (each given the full virtual path; a missing file means
// none of that kind). The lighting keeps the defaults where the file says nothing; an
// unknown keyword is reported and ends the reading.
void lighting_load(const char *path);
void cameras_load(const char *path);
void billboards_load(const char *path);
// A statues file that ends in the middle of a record or holds a line that is no statue is
// damaged: false, with "<path> line N: <what>" in error (the statues before it stay).
bool statues_load(const char *path, std::string *error = nullptr);
void flaggers_load(const char *path);
// Reads the text of one file (the path only names it in messages).
void lighting_parse(const char *path, const std::string &text);
void cameras_parse(const std::string &text);
void billboards_parse(const std::string &text);
bool statues_parse(const std::string &text, std::string *error = nullptr);
void flaggers_parse(const std::string &text);

// Adds a billboard standing at (x, ground + offset, z): the texture name may begin with
// "#rrggbb#" to tint it. Returns its index.
int billboard_add(float x, float offset, float z, float height, float aspect,
                  const char *texture);
// Adds a statue at (x, ground + offset, z) with the angle parameter: 3.25 or more stands
// upright and faces the camera beyond 2^angle; above -2 pi a yaw of angle with its up axis
// along the ground normal; else a yaw with the up axis vertical. Null names for none; a
// shape that cannot be loaded is warned about. Returns its index.
int statue_add(float x, float offset, float z, float angle, const char *model,
               const char *texture, const char *shape);
// Writes the billboards and statues the track's files gave (not the flaggers' or start
// gates') back in their formats. Success.
bool billboards_save(const char *path);
bool statues_save(const char *path);

// Empties everything (at track load and free).
void scenery_clear();
// Marks what exists now as made by the track's other files.
void scenery_mark_fixed();

// The checkpoints a rider who is down last passed (1) for the corner flaggers: every
// rider off its bike, online only those heard from within the last second. out is sized
// to the checkpoint count.
void alerted_checkpoints(std::vector<char> &out);

// Whether a bike touched statue i in this step; turns statue i by angle radians about its
// own x axis from its base orientation.
bool statue_touched(int statue);
void statue_turn(int statue, double angle);
