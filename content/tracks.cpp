#include "tracks.h"

#include "track_scenery.h"

#include "files/stream.h"
#include "files/vfs.h"
#include "ground_decals.h"
#include "hud_images.h"
#include "noise.h"
#include "track/gates.h"
#include "track/surfaces.h"
#include "track/terrain_io.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>

namespace {

// ---- Surfaces ----

// Roost thrown at this fraction of the tyre surface's speed, growing this many feet a
// second; its colour fades out in a second (the default fade).
constexpr float kRoostThrow = 0.5f;
constexpr float kRoostGrow = 2.0f;

struct SurfaceParams {
    const char *texture;
    float friction[4][2]; // coefficient, sliding speed
    float roll[3][3];     // a, b, rolling speed
    std::uint8_t roost_rgb[3];
    float roost_count, roost_size;
    float erode_depth, erode_lower;
};

const SurfaceParams kSurfaces[kGroundSurfaces] = {
    // Loose dirt: good grip that falls away as the tyre slides.
    {"@dirt.png",
     {{1.15f, 1}, {1.05f, 5}, {0.90f, 15}, {0.80f, 40}},
     {{5, 15, 1}, {6, 18, 30}, {8, 22, 80}},
     {184, 150, 114},
     10,
     0.25f,
     1.0f,
     50},
    // Hard-pack: grips until it breaks away, little rolling resistance, little roost.
    {"@hardpack.png",
     {{1.05f, 1}, {0.95f, 6}, {0.78f, 15}, {0.65f, 40}},
     {{3, 10, 1}, {4, 12, 30}, {6, 16, 80}},
     {178, 160, 134},
     5,
     0.2f,
     0.5f,
     80},
    // Sand: less grip, much more rolling resistance, big roost.
    {"@sand.png",
     {{0.92f, 1}, {0.86f, 5}, {0.76f, 15}, {0.70f, 40}},
     {{14, 36, 1}, {16, 42, 30}, {20, 50, 80}},
     {222, 200, 152},
     14,
     0.35f,
     1.6f,
     40},
    // Grass: slippery, especially when sliding.
    {"@grass.png",
     {{0.85f, 1}, {0.72f, 5}, {0.56f, 15}, {0.50f, 40}},
     {{6, 16, 1}, {7, 19, 30}, {9, 24, 80}},
     {150, 140, 100},
     6,
     0.2f,
     0.8f,
     60},
    // Wet clay: less grip than dirt, slicker still as the tyre slides, sticky rolling,
    // dark clods; it ruts deeply and at lighter loads.
    {"@clay.png",
     {{0.90f, 1}, {0.80f, 5}, {0.66f, 15}, {0.56f, 40}},
     {{7, 20, 1}, {8, 23, 30}, {10, 28, 80}},
     {96, 76, 62},
     12,
     0.3f,
     2.0f,
     35},
};

bool write_text(const std::string &path, const std::string &text, std::string &error) {
    Stream *s = vfs_open(path.c_str(), "wb");
    if (!s) {
        error = "can't open " + path + " for writing";
        return false;
    }
    bool ok = stream_write(s, text.data(), text.size()) == text.size();
    if (!ok) {
        vfs_close_discard(s);
    } else {
        ok = vfs_close(s);
    }
    if (!ok) error = "can't write " + path;
    return ok;
}

} // namespace


std::vector<TileType> track_tile_types(bool sand_track) {
    std::vector<TileType> tiles;
    for (int k = 0; k < kGroundSurfaces; ++k) {
        const SurfaceParams &p = kSurfaces[k];
        TileType t = tile_type_default();
        t.texture_path = p.texture;
        t.name = std::string(p.texture + 1);
        for (int i = 0; i < kCurvePoints; ++i) {
            t.friction[i] = i < 4 ? FrictionPoint{p.friction[i][0], p.friction[i][1]}
                                  : FrictionPoint{p.friction[3][0], 0.0f};
            t.roll_resist[i] = i < 3 ? RollResistPoint{p.roll[i][0], p.roll[i][1], p.roll[i][2]}
                                     : RollResistPoint{p.roll[2][0], p.roll[2][1], 0.0f};
        }
        // The deep sand of a sand track drags harder.
        if (sand_track && k == kSurfaceSand)
            for (int i = 0; i < 3; ++i) {
                t.roll_resist[i].a *= 1.15f;
                t.roll_resist[i].b *= 1.15f;
            }
        RoostSpec r = roost_spec_default();
        r.kind = 1;
        r.texture = 0;
        r.count = p.roost_count;
        r.size = p.roost_size;
        r.r = p.roost_rgb[0];
        r.g = p.roost_rgb[1];
        r.b = p.roost_rgb[2];
        r.a = 255;
        // Loose earth leaves the tyre far slower than its surface moves and spreads into
        // a cloud of a few feet, not a tower: thrown at the full surface speed of a wheel
        // spinning at the start it rose 40 ft and more and hung in the sky.
        r.vscale = kRoostThrow;
        r.grow = kRoostGrow;
        for (RoostSpec &slot : t.roost) slot = roost_spec_default();
        for (RoostSpec &slot : t.roost) slot.texture = 0;
        t.roost[0] = r;
        t.erode.depth = p.erode_depth;
        t.erode.lower = p.erode_lower;
        t.erode.upper = p.erode_lower + 100.0f;
        tiles.push_back(t);
    }
    return tiles;
}

std::string lighting_text(const Lighting &l) {
    char buf[512];
    std::snprintf(buf, sizeof buf,
                  "sun_vector [ %.4f %.4f %.4f ]\n"
                  "sun_color [ %.4f %.4f %.4f ]\n"
                  "ambient [ %.4f %.4f %.4f ]\n"
                  "global_ambient [ %.4f %.4f %.4f ]\n"
                  "fog [ %.4f %.4f %.4f ] %.6f\n"
                  "near_plane %.4f\n"
                  "far_plane %.1f\n",
                  l.sun[0], l.sun[1], l.sun[2], l.sun_color[0], l.sun_color[1], l.sun_color[2],
                  l.ambient[0], l.ambient[1], l.ambient[2], l.global_ambient[0],
                  l.global_ambient[1], l.global_ambient[2], l.fog[0], l.fog[1], l.fog[2], l.fog[3],
                  l.near_plane, l.far_plane);
    std::string text = buf;
    if (l.dynamic_lighting) text += "dynamic_lighting 1\n";
    return text;
}

bool track_build(const TrackDesign &design, BuiltTrack &out, std::string &error) {
    out = BuiltTrack{};
    out.design = &design;
    if (!course_build(design.course, out.course, error)) return false;
    if (!ground_build(design.ground, out.course, out.terrain, out.ground, error)) return false;
    // The tiles over the surfaces: variants and transitions, each with its surface's physics.
    out.surfaces = out.terrain.tilemap;
    std::uint32_t seed = 2166136261u; // FNV-1a of the track's name
    for (char c : design.dir) seed = (seed ^ std::uint8_t(c)) * 16777619u;
    GroundTiling tiling = ground_tiling(out.surfaces, 1 << design.ground.size_exp, seed);
    out.terrain.tiles = ground_tile_types(tiling, track_tile_types(design.sand_track));
    out.terrain.tilemap = tiling.tilemap;
    out.tile_keys = tiling.types;
    out.terrain.tile_codes = surface_transition_codes(out.terrain.tiles);
    out.gates = gate_layout(out.course, out.terrain);
    for (int k = 0; k < 3; ++k)
        out.lines[k] = line_library(out.course, out.terrain, out.gates, Skill(k));
    out.terrain.decals = track_decals(out.course, out.lines[kExpert], out.terrain);
    return true;
}

bool track_write(const BuiltTrack &track, const std::string &root, std::string &error) {
    return track_write_folder(track, root + track.design->dir, error);
}

bool track_write_folder(const BuiltTrack &track, const std::string &folder, std::string &error) {
    const TrackDesign &d = *track.design;
    make_parent_folders((folder + "/").c_str());
    const char *f = folder.c_str();
    if (!terrain_write_tilemap(f, track.terrain) || !terrain_write_tileinfo(f, track.terrain) ||
        !terrain_write_shading(f, track.terrain) || !terrain_write_shadows(f, track.terrain) ||
        !terrain_write_decals(f, track.terrain)) {
        error = "can't write the terrain files of " + folder;
        return false;
    }
    if (!write_text(folder + "/desc", d.long_name + "\n" + d.description, error)) return false;
    // The scenery, the trackside cameras and the sky (a track's own, or the default one).
    TrackScenery scenery = track_scenery(track);
    std::string lighting = lighting_text(d.ground.lighting);
    if (scenery.own_sky) {
        static const char *const kKeys[] = {"sky_n", "sky_e", "sky_s", "sky_w", "sky_u", "sky_env"};
        static const char *const kFiles[] = {"n", "e", "s", "w", "u", "env"};
        for (int k = 0; k < 6; ++k)
            lighting += std::string(kKeys[k]) + " @" + d.dir + "/sky-" + kFiles[k] + ".ppm\n";
        for (const GeneratedFile &f : sky_files(scenery.sky, "sky"))
            if (!write_text(folder + "/" + f.name, f.data, error)) return false;
    }
    if (d.look.sun_flare) lighting += sun_flare_lines(d.ground.lighting.sun);
    if (!write_text(folder + "/lighting", lighting, error)) return false;
    if (!write_text(folder + "/statues", scenery.statues, error) ||
        !write_text(folder + "/billboards", scenery.billboards, error) ||
        !write_text(folder + "/flaggers", scenery.flaggers, error) ||
        !write_text(folder + "/cameras", scenery.cameras, error))
        return false;
    if (!gates_save_file((folder + "/timing_gates").c_str(), track.gates.data)) {
        error = "can't write " + folder + "/timing_gates";
        return false;
    }
    const char *names[3] = {"lines_novice", "lines_amateur", "lines_expert"};
    for (int k = 0; k < 3; ++k)
        if (!write_text(folder + "/" + names[k], line_library_text(track.lines[k]), error))
            return false;
    if (!write_text(folder + "/map.png", track_map_png(track), error)) return false;
    // The heights last: a folder is a track once it holds them, so one whose writing broke
    // off is never listed.
    if (!terrain_write_heights(f, track.terrain, true)) {
        error = "can't write the heights of " + folder;
        return false;
    }
    return true;
}
