// The frame glue: what stands between the main loop and the picture and sound of a frame.
// It sets the renderer up in the program's first frame, draws each frame's view of the
// race (the rider's eyes, the orbit camera or the camera view) with its head-up display,
// screens and banners, takes screenshots and video frames, hands the engine sounds their
// gains, and says at the end how fast offscreen frames came.
#pragma once
#include "render/render.h"
#include "sim/vec3.h"

struct ControlVector;
struct Window;

// What the command line says about drawing.
struct FrameSetup {
    RenderOptions render;      // overrides of the render settings for this run
    bool draw_hud = true;      // false with --hidden-hud
    bool draw_paused = true;   // false with --hidden-pause
    bool glfinish = false;     // --glfinish: wait for the driver at the end of each frame
    bool record_video = false; // --record-video: every frame on standard output
    Vec3 chase_centre{0, 2.52, 0.52}; // the orbit camera's centre in the bike frame
};

// Start-up inside the first frame: waits until the window can be drawn (at most 162 tries
// 1/16 s apart), then sets the renderer up for the driver and loads the fonts and the HUD
// pictures. False (logged) when the window never became drawable or the first frame could
// not be shown: the main loop is then skipped.
bool frame_first(Window *window, const FrameSetup &setup);
// Joins the picture and the sound to the race session (the registration of what a race
// uses, the riders coming and going) and, once the renderer runs, the drawing to track
// loading (textures, the ground, the loading screen, the map). Start-up calls it once.
void frame_join();
// The main loop started at this wall-clock time (the running order scrolls from it).
void frame_loop_started(double wall_clock);
// Releases everything the renderer holds, before the window closes.
void frame_shutdown();

// Whether the frame glue has a window: frame_first ran and frame_shutdown has not. Without
// one the calls below that belong to a window (the camera view, screenshots, the ground's
// per-frame work) do nothing.
bool frame_has_window();

// The main loop's frame: begin (false when nothing can be drawn), draw the current view
// with its 2D layers, banners, screenshots and video frame, and end (false when the frame
// could not be shown).
bool frame_begin_hook();
void frame_draw();
bool frame_end_hook();
// A screenshot is taken from the next frame drawn.
void frame_screenshot();
// The camera view's step and the digit keys that choose a trackside camera.
void frame_camera_step(const ControlVector &cv);
void frame_select_camera(int digit);
// The ground's per-frame work on the loaded track.
void frame_terrain();

// The engine sounds of a drawn frame, and of one recorded step with --record-audio.
void frame_sound();
void frame_record_audio_step();

// --offscreen: how fast the frames came (median and 5th percentile), on standard error.
void frame_offscreen_report();
