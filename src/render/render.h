// The one door from the game into drawing: the render settings before there is a window,
// setting the renderer up for the driver in the first frame and letting it go before the
// window closes, the registration that tells the texture and model caches what a new race
// uses, what track loading asks of the drawing, and the frame-level work (clearing, the
// space of the 2D layers, reading a frame back, screenshots, the ground's per-frame work).
#pragma once
#include "render/bike_parts.h"
#include "render/render_settings.h"

#include <vector>

struct Scenery;
struct TrackDrawHooks;

// ---- Set-up and shutdown ----

// The render settings from the configuration and the command line's overrides, with the
// driver's capabilities as far as they are known (none before the first frame).
void render_configure(const RenderOptions &options);
// Roost particles per wheel and step: the "Roost Density" setting, or the command line's.
int render_roost_count();

// Inside the program's first frame, with its context current: loads the GL entry points
// and the driver's capabilities (logging its strings), links the shader programs when
// "Use Shader Programs" asks for them and the driver can run them, derives the settings
// again with all of it (logged), sets the first frame's GL state and loads the fonts.
// The scenery records are what the renderer draws and lights by (the track's, living for
// the run). False when the context offers no usable entry points.
bool render_start(const RenderOptions &options, const Scenery *scenery);
// Whether render_start succeeded and render_stop has not run since.
bool render_running();
// Deletes every program, model, font, number plate and texture and forgets the entry
// points: before the context closes.
void render_stop();

// ---- What a race uses ----

// A session start registers what its race uses: begin before the track loads (a new
// generation of the texture and model caches), end once the riders exist (every texture,
// model and number plate not requested since begin is deleted; what start-up loaded
// stays). Nothing happens while the renderer is not running.
void render_registration_begin();
void render_registration_end();
// Texture memory of the current generation in bytes.
unsigned long render_texture_memory();

// A rider's look in a slot (its bike was created): its parts are loaded now, within the
// race's registration. Nothing happens while the renderer is not running.
void render_rider_look(int slot, const RiderLook &look);
// The rider in slot goes: its parts are let go.
void render_rider_drop(int slot);

// Fills the drawing's entries that track loading calls: textures by name, the memory
// counter and the ground's drawing state (set-up with the settings' method, free, height
// changes). Each does nothing (or returns 0) while the renderer is not running. The
// loading screen and the map are the screens' (ui/).
void render_track_hooks(TrackDrawHooks &hooks);

// ---- Frames ----

// Clears colour and depth of a width x height frame.
void render_frame_clear(int width, int height);
// The projection of a width x height frame with the field of view, for the 2D layers
// drawn over the view.
void render_overlay_space(int width, int height, double fov_degrees);
// Reads the frame being drawn as 8-bit RGB rows from the top down (before the frame ends).
// False when it could not be read.
bool render_frame_read(int width, int height, std::vector<unsigned char> &rgb);
// Saves RGB rows as the next screenshot (with its message); false when it failed.
bool render_screenshot_save(const unsigned char *rgb, int width, int height);
// Waits until the driver has drawn everything (--glfinish).
void render_frame_finish();
// The ground's per-frame work on the loaded track (error rebuild, low-detail textures).
void render_terrain_frame();
