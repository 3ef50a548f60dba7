// The places where the drawing (textures, terrain drawing, the loading screen, the map)
// joins track loading. Each entry is optional: a null entry means that subsystem is not
// part of the running program, and loading goes on without it (no textures, no drawing
// state). The owners install their entries once at start-up with track_draw_hooks_install;
// nothing in track/ depends on them being present. The scenery and the robot line slots
// are loaded by the race layer after the track (race/race_track.h).
#pragma once

struct Terrain;

struct TrackDrawHooks {
    // ---- Textures ----
    // Loads a texture by virtual name; returns its handle, or 0 when it cannot be loaded.
    int (*texture_load)(const char *name) = nullptr;
    // The texture memory counter in bytes (for the debug log lines of track loading).
    unsigned long (*texture_memory)() = nullptr;

    // ---- Terrain drawing ----
    // Creates the drawing state of a freshly loaded terrain (page textures, decal
    // textures, low-detail textures) for the given ground-texture method.
    void (*terrain_render_setup)(Terrain &terrain, int ground_method) = nullptr;
    // Releases that drawing state.
    void (*terrain_render_free)(Terrain &terrain) = nullptr;
    // Samples [i0, i1] x [j0, j1] (inclusive) changed height: recompute their shading and
    // mark the ground pages over them for redrawing.
    void (*terrain_changed)(Terrain &terrain, int i0, int j0, int i1, int j1) = nullptr;

    // ---- Track loading ----
    // Draws a full-screen message such as "Loading track..." and presents the frame.
    void (*loading_screen)(const char *text) = nullptr;
    // Reads the track's map picture (given the full virtual path).
    void (*map_load)(const char *path) = nullptr;
};

// The installed hooks (all null until something is installed).
const TrackDrawHooks &track_draw_hooks();
// Replaces the installed hooks with a copy of hooks.
void track_draw_hooks_install(const TrackDrawHooks &hooks);
