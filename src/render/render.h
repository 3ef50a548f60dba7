// The one door from the game into drawing: the render settings before there is a window,
// setting the renderer up for the driver in the first frame and letting it go before the
// window closes, the registration that tells the texture and model caches what a new race
// uses, what track loading asks of the drawing, drawing one frame of the world from a
// plain record the layer above fills (FrameView), and the frame-level work (clearing, the
// space of the 2D layers, reading a frame back, screenshots, the ground's per-frame work).
#pragma once
#include "render/bike_parts.h"
#include "render/billboards.h"
#include "render/camera.h"
#include "render/render_settings.h"
#include "sim/bike_pose.h"
#include "sim/vec3.h"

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
// Whether the renderer has a context with its entry points loaded (render_start did it,
// or a program's own set-up) and render_stop has not run since.
bool render_running();
// Deletes every program, model, font, number plate and texture, forgets what the scene
// looked up in them and forgets the entry points: before the context closes. A later
// render_start (another context) starts afresh.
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
// changes). While the renderer is not running textures load as 0 and the ground gets no
// drawing state (what it has is still freed). The loading screen and the map are the
// screens' (ui/).
void render_track_hooks(TrackDrawHooks &hooks);

// ---- Frames ----

// One rider of a frame: its slot, who it is, how it stands and how solid it is drawn (1
// solid; between 0 and 1 a ghost fading; riders with nothing to draw are left out).
struct RiderView {
    int slot = -1;
    double fade = 1;
    RiderLook look;
    BikePose pose;
};

// What the flaggers and the animated textures go by: the race clock and its gate drop in
// steps, whether the track has timing gates (the flaggers work only then), the leader's
// completed laps, the race's laps and halfway lap, and per checkpoint whether a rider who
// is down last passed it (the corner flaggers' alert).
struct RaceView {
    int clock = 0, gate_drop = 0;
    bool timed = false;
    int leader_laps = 0, total_laps = 0, halfway_lap = 0;
    std::vector<char> alerted;
};

// Everything one view of the world shows: the camera and the frame's size, whose own eyes
// these are (that rider gets the first-person view flag; -1 none), the track's scenery
// records, the riders in slot order, the race for the flaggers, the live roost particles
// (newest first) and, at --super-debug, the robots' lines.
struct FrameView {
    CameraView camera;
    int width = 0, height = 0;
    int viewed_slot = -1;
    const Scenery *scenery = nullptr;
    std::vector<RiderView> riders;
    RaceView race;
    std::vector<BillboardInput> particles;
    std::vector<std::vector<Vec3>> robot_lines;
};

// Draws the world of the view into the frame: sky, ground, riders, statues, billboards,
// ghosts, robot lines and lens flares. The scenery named becomes the one in use. Leaves
// depth testing on with GL_ALWAYS, fog off and an identity modelview for the 2D layers.
void render_frame_draw(const FrameView &view);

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
