// Loading a track for racing, as one unit: the track itself (terrain, timing gates, map;
// track/track.h), then what the race layer keeps of it: the scenery (the lighting first,
// which the terrain's drawing reads; the start-gate statues, flaggers, billboards,
// statues and trackside cameras), the robot line slots of its course, and last the
// statue grid and the track hash over the statues' collision shapes.
#pragma once

// Loads the track in folder dir (ground_method for the terrain's drawing) with its
// scenery and line slots. On failure nothing of it stays loaded and false is returned,
// the reason in track_load_error (a damaged statues file refuses the track too).
bool race_track_load(const char *dir, int ground_method);
// Frees the track, its scenery and its line slots.
void race_track_free();
