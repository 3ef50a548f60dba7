// One complete view of the world for a camera, from the plain record of render/render.h:
// the sky, the ground under the track's sun and fog, the riders, the statues, the
// billboards (roost, spectators, trees, flags and the flaggers), the riders drawn as
// ghosts, the robots' lines when asked for and the lens flares. The HUD is drawn on top by
// the caller. The scene reads no race or physics state: what it draws is in the view.
#pragma once
#include "render/camera.h"
#include "render/render.h"
#include "render/scene_rules.h"

#include <string>

struct TrackLighting;

// Draws the world seen by the view's camera into a window of the view's size, in its
// named steps: scene_begin, the ground, scene_objects.
void scene_draw(const FrameView &view);
// The steps before the ground: statistics reset, flaggers, texture animations, the
// ground's camera, projection, the sky or the flat-shading clear, fog and the sun.
void scene_begin(const FrameView &view);
// The loaded terrain under the camera scene_begin gave it (nothing without one).
void scene_ground();
// The steps after the ground: solid riders and statues, billboards, ghosts, robot lines at
// --super-debug, lens flares. Leaves depth testing on with GL_ALWAYS, fog off and an
// identity modelview for the HUD.
void scene_objects(const FrameView &view);

// Sets OpenGL light 0 and the global ambient light from the track's sun, sun colour and
// ambient lights. The direction goes through the current modelview: set under the camera's
// rotation, it is a world direction.
void scene_set_sun(const TrackLighting &lighting);

// The texture of a virtual name for the scene (the sky, flares, statues, billboards),
// remembered until the texture cache starts a new generation; 0 when it does not load
// (tried once per generation).
unsigned scene_texture(const std::string &name);
// Forgets every remembered texture and model (after the caches were emptied).
void scene_forget();
