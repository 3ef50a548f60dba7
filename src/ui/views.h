// The views the main loop shows: the viewed rider's own eyes, the orbit camera (the chase
// camera behind the bike while riding), and the camera view (trackside cameras that
// follow the viewed rider and switch by the timing gates, the free-flying spectator
// camera, or a path of keyframes). Each gives the camera the world is drawn with and where
// the listener hears from; the world of a view goes to the renderer as a frame record
// (ui/world_view.h).
#pragma once
#include "render/camera.h"

#include <vector>

// Where the sound is heard from: the camera's position and right axis and a velocity.
struct ViewListener {
    Vec3 position, right, velocity;
};

// The orbit camera's settings as the main loop keeps them.
struct OrbitSettings {
    bool riding = false;       // the viewed rider rides: the chase camera behind the bike
    double angle = 0;          // radians, when not riding
    double distance = 10;      // when not riding
    double height = 5;         // when not riding
    Vec3 centre{0, 2.52, 0.52}; // in the bike frame's own coordinates
};

struct ViewState {
    FreeCamera free;
    bool free_placed = false; // the free camera was put near the riders on this track
    int selected = -1;        // trackside camera, -1 for the free camera
    bool snap = true;         // the selected camera aims at once on its next update
    std::vector<TracksideAim> aims; // one per trackside camera
    bool auto_switch = true;  // the timing gates choose the trackside camera
    double dab_last = 0;      // the dab control of the previous step (its rising edge)
    std::vector<CameraKeyframe> keyframes; // a camera path (the console fills it)
    bool keyframes_on = false;             // the camera view follows the path
    bool camera_debug = false;             // the first-person camera's debug line
    const void *cameras_of = nullptr;      // the trackside camera list the aims belong to
    std::size_t camera_count = 0;
};
ViewState &view_state();
// Back to the start: the free camera unplaced, no trackside camera selected, switching on.
void view_reset();

// The cameras, without drawing. False when the viewed rider has no bike or no finite
// position (first person and orbit). The listener's velocity is the bike's, or the free camera's.
bool view_rider_camera(CameraView &out, ViewListener &listener);
bool view_orbit_camera(const OrbitSettings &orbit, CameraView &out, ViewListener &listener);
// The trackside camera selected, else the keyframe path when it is on, else the free camera.
void view_camera_camera(CameraView &out, ViewListener &listener);

// One simulation step of the camera view (step dt): the dab control toggles automatic
// switching on its rising edge through 0.5; with switching on, the camera of the viewed
// rider's last passed timing gate becomes the selected one (aiming at once); then the
// selected camera follows the viewed rider (standing still while paused), or the free
// camera flies with throttle, brake, steer and lean.
void view_camera_step(double throttle, double brake, double steer, double lean, double dab,
                      bool paused, double dt);
// A digit key: trackside camera min(digit, count) - 1 (-1, the free camera, for 0).
void view_select_camera(int digit);

// Draws the world seen by camera into a width x height frame; viewed_slot is the rider
// whose own eyes these are, or -1.
void view_draw(const CameraView &camera, int viewed_slot, int width, int height);
// Draws a view into a width x height frame; false (nothing drawn) when there is no
// camera to draw from. The listener is where the sound of this frame is heard from.
bool view_draw_rider(int width, int height, ViewListener &listener);
bool view_draw_orbit(const OrbitSettings &orbit, int width, int height, ViewListener &listener);
void view_draw_camera(int width, int height, ViewListener &listener);
