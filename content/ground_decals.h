// Decals on the ground of the tracks: the painted start and finish lines, tyre marks along
// the expert line, scuffs on the berms and a few painted arrows, as RGBA textures with
// their normal ("_tnorm") and specular ("_tspec") companions, and the records that place
// them on each track ("decals").
#pragma once
#include <vector>

#include "course.h"
#include "lines.h"
#include "shapes.h"
#include "track/terrain.h"

// The decal textures and their companions ("decal_tyre.png", "decal_tyre_tnorm.png", ...).
std::vector<GeneratedFile> decal_files();
// The decals of a track: start line at the gate, finish line, tyre marks along the
// expert line (not where it flies), scuffs on the outside of bermed turns, arrows after
// the start. Each lies on the terrain.
std::vector<Decal> track_decals(const Course &course, const LineLibrary &expert, const Terrain &t);
