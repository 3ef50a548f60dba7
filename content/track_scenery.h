// The scenery of a built track: where the scenery kit stands (hay bales on the outside
// of the bends, tuff blocks and banners at the start, trees and a tower beyond the
// course), the billboards (spectators at the jumps and the start, flags along the start
// straight, trees and bushes in the distance), the flaggers, the trackside cameras, and
// the track's sky. Deterministic; solid statues stay at least 10 ft clear of the riding
// area.
#pragma once
#include "sky.h"
#include "tracks.h"

#include <string>
#include <vector>

// Solid statues keep at least this far beyond the course's riding edge (ft).
constexpr double kStatueClearance = 10;

struct TrackScenery {
    std::string statues, billboards, flaggers, cameras; // file texts
    SkyStyle sky;
    bool own_sky = false; // the track's sky lives in its folder ("sky-*.ppm")
};

// The scenery texts and sky of a built track.
TrackScenery track_scenery(const BuiltTrack &track);
// Distance beyond the riding edge at (x, z): the generator's own measure, negative inside.
double riding_edge_distance(const BuiltTrack &track, double x, double z);
// Whether a camera at eye sees the point target over the terrain.
bool terrain_line_of_sight(const Terrain &t, const double eye[3], const double target[3]);
