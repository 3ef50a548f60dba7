// One complete view of the world for a camera: the sky, the ground under the track's sun
// and fog, the riders, the statues, the billboards (roost, spectators, trees, flags and the
// flaggers), the riders drawn as ghosts, the robots' lines when asked for and the lens
// flares. The HUD is drawn on top by the caller.
#pragma once
#include "render/camera.h"
#include "render/scene_rules.h"

#include <string>

struct BikeParts;
struct BikePose;
struct Model;
struct TrackLighting;

// What the scene draws through the ground and model drawing of the render layer (the
// real ones unless a test puts its own in). A null entry is left out of the picture.
struct SceneDrawHooks {
    // The ground: the camera and view direction for the next draw (the pages follow it),
    // then the draw itself.
    void (*terrain_camera)(const double position[3], const double direction[3]) = nullptr;
    void (*terrain_draw)() = nullptr;
    // One bike with its rider under the camera's modelview, with a view flag (0 whole, 1
    // without the rider, 2 first person) and a material fade (1 solid).
    void (*bike_draw)(const BikeParts &parts, const BikePose &pose, int view_flag, Vec3 camera,
                      float fade) = nullptr;
    // Models by name, drawn under the current modelview (position picks the detail level);
    // the reflection pass takes the model's rotation (row-major).
    Model *(*model_load)(const char *name) = nullptr;
    void (*model_draw)(Model *model, Vec3 camera, Vec3 position) = nullptr;
    void (*model_draw_reflection)(Model *model, Vec3 camera, Vec3 position,
                                  const double rotation[9]) = nullptr;
    bool (*model_needs_reflection)(const Model *model) = nullptr;
    // Materials: the lit pass's textures and program, the reflection pass's program, the
    // material fade, the environment texture and the default state afterwards.
    void (*material_bind_lit)(unsigned base, unsigned normal, unsigned specular) = nullptr;
    void (*material_bind_reflection)(unsigned normal) = nullptr;
    void (*material_set_fade)(float fade) = nullptr;
    unsigned (*environment_texture)() = nullptr;
    void (*material_restore)() = nullptr;
};
SceneDrawHooks &scene_draw_hooks();
// The real drawing: the ground of render/terrain_render.h, and the models, materials and
// bikes of render/model.h, material.h and bike_draw.h (what scene_draw_hooks() holds from
// the start).
SceneDrawHooks scene_default_hooks();

// Draws the world seen by camera into a window of width x height: the fourteen steps of a
// frame (statistics reset, flaggers, texture animations, ground camera, projection, sky or
// the flat-shading clear, fog, sun, ground, solid riders and statues, billboards, ghosts,
// robot lines at --super-debug, lens flares). viewed_slot is the rider whose own eyes these
// are (drawn with its first-person view flag), or -1. Leaves depth testing on with
// GL_ALWAYS, fog off and an identity modelview for the HUD.
void scene_draw(const CameraView &camera, int viewed_slot, int width, int height);

// Sets OpenGL light 0 and the global ambient light from the track's sun, sun colour and
// ambient lights. The direction goes through the current modelview: set under the camera's
// rotation, it is a world direction.
void scene_set_sun(const TrackLighting &lighting);

// How solid rider slot is drawn for a camera at `camera`: 0 not drawn (no bike, or a
// recorded rider with no state within a second), the ghost fade for the time-trial ghost
// and riders the race treats as ghosts, else 1.
double scene_rider_fade(int slot, Vec3 camera);

// The texture of a virtual name for the scene (the sky, flares, statues, billboards),
// remembered until the texture cache starts a new generation; 0 when it does not load
// (tried once per generation).
unsigned scene_texture(const std::string &name);
// Forgets every remembered texture and model (after the caches were emptied).
void scene_forget();
