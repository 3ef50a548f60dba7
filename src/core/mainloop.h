// The main loop: frames, fixed simulation steps of 1/128 s, event delivery per step,
// the control vector, view modes, pause and single step, and online pacing. The race's
// time (its clock and gate drop) paces an online race; the time trial's abort, the warp's
// next race, the playback keys, the camera view, the cursor and the bindings' axes and
// capture are called directly.
#pragma once
#include "platform/events.h"
#include "sim/step_rate.h"

#include <cstdint>

constexpr double kStep = kStepSeconds;

enum class ViewMode { rider, editor, orbit, camera, title };

// The nine per-step control values built from the bindings.
struct ControlVector {
    double steer, throttle, brake_front, brake_rear, shift, clutch, dab, back_up, lean;
};
enum ControlTarget {
    kSteer,
    kThrottle,
    kBrakeFront,
    kBrakeRear,
    kShift,
    kClutch,
    kDab,
    kBackUp,
    kLean
};

// One riding control mapped onto the control vector. key_code and axis are resolved
// from the configured binding names by the input layer (none = -1).
struct BindingEntry {
    const char *label;
    ControlTarget target;
    double scale;
    double value;     // 1 while the key is down (key bindings)
    int key_code;     // -1 for none
    int axis;         // -1 for none
    double low, high; // axis ends
};
constexpr int kRidingControls = 12;

// The command controls, in the configuration's order after the riding controls.
enum CommandKey {
    kKeyPause,
    kKeyStep,
    kKeyRewind,
    kKeySkip,
    kKeyPrev,
    kKeyNext,
    kKeyChat,
    kKeyScreenshot,
    kCommandKeys
};

// The clock and sleep the loop runs on. Tests drive both.
struct LoopClock {
    double (*now)(void *ctx);
    void (*sleep)(void *ctx, double seconds);
    void *ctx;
};

// The loop's edges that a test stands in for: whether a track is loaded and the viewed
// rider rides or has a bike, the race's step and the rider's controls, the race server,
// the window's frame, the stop request and the menu's input. Start-up fills it with the
// game's own (game_loop_hooks, core/game.h); everything else the loop calls directly. A
// null entry is skipped; predicates then are false.
struct LoopHooks {
    bool (*track_loaded)();             // a track is loaded
    bool (*viewed_riding)();            // the viewed slot is a live, racing rider
    bool (*viewed_has_bike)();          // the viewed slot has a bike
    void (*race_step)();                // one race step
    void (*rider_controls_apply)(const ControlVector &cv);
    bool (*connected)();                // online: connected to a race server
    bool (*server_started)();           // online: the server announced its first step
    std::int64_t (*server_step)();      // online: the latest step announced by the server
    bool (*begin_frame)();              // false when nothing can be drawn (minimised, busy)
    void (*draw_frame)();               // draw the current view, HUD, banners and menus
    bool (*end_frame)();                // false when the frame could not be shown
    void (*sound_frame)();              // engine voices and the audio hand-over
    bool (*stop_requested)();           // the process was asked to end (a signal)
    void (*menu_input)(int code);       // a press while a menu is open
};

struct LoopState {
    // frame clock
    double last_frame_time;
    double target_time;
    double sim_time;
    double run_time;
    double now; // time of the latest delta measurement
    // frame statistics
    int histogram[8];
    double min_delta, max_delta;
    // loop state
    ViewMode mode;
    bool paused;
    bool mouse_held;
    bool binding_capture; // a control is being bound (input layer)
    double orbit_angle, orbit_distance, orbit_height;
    ControlVector controls;
    BindingEntry bindings[kRidingControls];
    int command_keys[kCommandKeys]; // event codes, -1 for none
    int esc_code;                   // the fixed menu key "esc"
    std::int64_t steps_run;         // simulation steps since the loop started
    // settings
    double lock_fps; // 0 = off
    bool warp;
    bool headless;          // fixed 16 steps a frame, never sleeps
    bool never_sleep;       // with lock_fps: each frame is 1/F s without waiting (offscreen)
    std::int64_t max_steps; // headless: end the loop after this many steps (0 = no limit)
    bool editor_enabled;
    int remembered_page;
};

// Resets the loop state: default bindings table, settings off, frame clock at now.
void mainloop_init(const LoopClock &clock, const LoopHooks &hooks);
LoopState &loop_state();
LoopHooks &loop_hooks();

// One frame iteration (fix-ups, drawing, delta, steps, warp, messages). Returns false
// when the loop must end (quit requested, end-of-frame failure, step limit reached, a
// stop request). A frame that cannot begin (minimised window) skips drawing and sound
// only: time, sleeping and the steps go on.
bool mainloop_frame();
// Runs frames until one returns false.
void mainloop_run();
// One simulation step at the given wall-clock time (used by mainloop_frame).
void mainloop_step(double step_wall_time, bool last_of_frame);
// Handles one input event as the key handling of a step does. The window's close
// request (57005) ends the program through the normal shutdown.
void mainloop_key(const InputEvent &e);
// The view-mode fix-ups at the start of a frame: a loaded track leaves the title, a riding
// viewed rider is seen from the rider or orbit view, no bike means the camera view, no
// track the title.
void mainloop_fix_view_mode();
// The TAB key: the next view mode.
void mainloop_cycle_view_mode();
