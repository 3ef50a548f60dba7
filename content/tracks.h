// The default tracks: their designs (course, natural ground, surfaces, light), and the
// writer of a complete track folder.
#pragma once
#include <string>
#include <vector>

#include "course.h"
#include "ground_tiles.h"
#include "lines.h"
#include "ride.h"
#include "sky.h"
#include "terrain_gen.h"
#include "track/terrain.h"

// What surrounds a course: its sky and the scenery beyond the riding area.
struct TrackLook {
    bool own_sky = false;  // a sky of its own in the folder ("sky-*.ppm"); else the default
    SkyStyle sky;          // its sun is the track's lighting's
    bool sun_flare = true; // the sun makes a lens flare (not behind an overcast)
    double woods = 1;      // share of the usual trees and bushes beyond the course
    bool dunes = false;    // bushes and a lone tree here and there instead of woods
    // An arena: spectators fill its stands (the ground at least this high above the
    // start pad, 0 for none), banners line its floor and light towers stand at its corners.
    double stands_above = 0;
    unsigned seed = 4211; // scenery placement
};

struct TrackDesign {
    std::string dir;         // folder name, also the track identifier
    std::string long_name;   // first line of "desc"
    std::string description; // the rest of "desc"
    CourseDesign course;
    GroundSpec ground;
    bool sand_track = false; // surfaces tuned for deep sand
    TrackLook look;
};

// Every track the generator makes; "rabbithill" first.
const std::vector<TrackDesign> &track_designs();

// A built track, kept for the files and for validation.
struct BuiltTrack {
    const TrackDesign *design = nullptr;
    Course course;
    Terrain terrain;
    GroundInfo ground;
    GateLayout gates;
    LineLibrary lines[3]; // novice, amateur, expert
    std::vector<std::uint8_t> surfaces;  // the Surface of every tilemap cell
    std::vector<GroundTileKey> tile_keys; // the tile of every surface type, in type order
};

// Builds a track from its design. False with error when the design is inconsistent.
bool track_build(const TrackDesign &design, BuiltTrack &out, std::string &error);

// The surface types of a track, indexed by the Surface values.
std::vector<TileType> track_tile_types(bool sand_track);

// The "lighting" file text.
std::string lighting_text(const Lighting &light);

// Writes the track folder root + design.dir: "tilemap", "tileinfo", "shadingx2.ppm" (and
// "shading.ppm"), "shadows.pgm", "decals", "desc", "lighting" (and the track's own sky),
// the scenery files, "timing_gates", the three line libraries, "map.png" and, last,
// "terrain.hf" (heights inline). False with error on the first write that fails.
bool track_write(const BuiltTrack &track, const std::string &root, std::string &error);
// The same into any folder (its virtual paths still name design.dir).
bool track_write_folder(const BuiltTrack &track, const std::string &folder, std::string &error);
