/*
 * Runs the game's frames and fixed steps. Each frame draws through the hooks, picks a time delta
 * (fast headless, locked rate, warp or real time), scales it to follow the server online, and then
 * runs kStep steps until sim_time reaches target_time. Each step takes the input events due by its
 * wall time, routes them to the bindings, the menu or the game keys, builds the control vector,
 * and runs the network step and, unless paused, the race step. All state lives in g_loop, which
 * mainloop_init must fill before the first frame; a null hook counts as false or as nothing done.
 */
#include "core/mainloop.h"

#include "core/controls.h"
#include "core/frame.h"
#include "core/game.h"
#include "files/settings.h"
#include "platform/messages.h"
#include "race/demo.h"
#include "race/session.h"
#include "ui/menu.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>

namespace {

// Online pacing: within a quarter second of the server a race runs at most 12.5 % fast;
// beyond that (a stalled process, a loaded machine) up to 62.5 % more, so a 2 s stall is
// made up in about 6 s instead of 16.
constexpr double kCatchUpFrom = 0.25;
constexpr double kCatchUp = 0.5;

struct Loop {
    LoopState state;
    LoopHooks hooks;
    LoopClock clock;
};
Loop g_loop;

// Hook calls tolerate null: a missing bool hook answers false and a missing void hook does
// nothing.
bool call(bool (*f)()) {
    return f ? f() : false;
}
void call(void (*f)()) {
    if (f) f();
}

double now() {
    return g_loop.clock.now ? g_loop.clock.now(g_loop.clock.ctx) : 0.0;
}
void sleep_for(double seconds) {
    if (g_loop.clock.sleep) g_loop.clock.sleep(g_loop.clock.ctx, seconds);
}

// The fields from steer onward are indexed as consecutive doubles in ControlTarget order.
double &control(ControlVector &cv, ControlTarget t) {
    double *values = &cv.steer;
    return values[t];
}

// Left and Right share kSteer with opposite signs, so holding both cancels out; Upshift and
// Downshift, and the two leans, pair up the same way.
const BindingEntry kDefaultBindings[kRidingControls] = {
    {"Left", kSteer, +1, 0, -1, -1, 0, 1},
    {"Right", kSteer, -1, 0, -1, -1, 0, 1},
    {"Throttle", kThrottle, +1, 0, -1, -1, 0, 1},
    {"Front Brake", kBrakeFront, +1, 0, -1, -1, 0, 1},
    {"Rear Brake", kBrakeRear, +1, 0, -1, -1, 0, 1},
    {"Upshift", kShift, +1, 0, -1, -1, 0, 1},
    {"Downshift", kShift, -1, 0, -1, -1, 0, 1},
    {"Clutch", kClutch, +1, 0, -1, -1, 0, 1},
    {"Sit/Dab", kDab, +1, 0, -1, -1, 0, 1},
    {"Back up", kBackUp, +1, 0, -1, -1, 0, 1},
    {"Lean Forward", kLean, -1, 0, -1, -1, 0, 1},
    {"Lean Backward", kLean, +1, 0, -1, -1, 0, 1},
};

bool pressed_key(const InputEvent &e, int command) {
    int code = g_loop.state.command_keys[command];
    // A command left at -1 never matches, and releases never count.
    return e.pressed && code >= 0 && e.code == code;
}

void game_key(const InputEvent &e) {
    LoopState &s = g_loop.state;
    LoopHooks &h = g_loop.hooks;
    MenuState &menu = menu_state();
    // Chat opens from every mode but the editor, including the title.
    if (pressed_key(e, kKeyChat) && s.mode != ViewMode::editor) {
        menu.page = kMenuChatPage;
        menu.hovered = 0;
        return;
    }
    if (s.mode == ViewMode::title) return;
    if (!e.pressed) return;
    bool online = call(h.connected);
    // Pausing only works offline; while paused, the step key runs a single race step.
    if (pressed_key(e, kKeyPause) && !online) s.paused = !s.paused;
    if (pressed_key(e, kKeyStep) && s.paused) call(h.race_step);
    if (e.code == 9) mainloop_cycle_view_mode();
    // The rewind and skip keys (only during pure playback).
    if (pressed_key(e, kKeyRewind)) demo_seek(-1.0);
    if (pressed_key(e, kKeySkip)) demo_seek(+1.0);
    bool prev = pressed_key(e, kKeyPrev), next = pressed_key(e, kKeyNext);
    // With no rider being viewed, switching is always allowed; while the viewed rider rides, the
    // game decides.
    if ((prev || next) && (!call(h.viewed_riding) || game_view_switch_allowed()))
        game_view_step(prev ? -1 : +1);
    if (pressed_key(e, kKeyScreenshot) && s.mode != ViewMode::editor) frame_screenshot();
    if (e.code >= '0' && e.code <= '9') frame_select_camera(e.code - '0');
}

void menu_key(const InputEvent &e) {
    LoopHooks &h = g_loop.hooks;
    if (!e.pressed) return;
    if (h.menu_input) h.menu_input(e.code);
    // If the menu's action left no track loaded, the view falls back to the title.
    if (!call(h.track_loaded)) g_loop.state.mode = ViewMode::title;
}

} // namespace

LoopState &loop_state() {
    return g_loop.state;
}
LoopHooks &loop_hooks() {
    return g_loop.hooks;
}

void mainloop_init(const LoopClock &clock, const LoopHooks &hooks) {
    g_loop.clock = clock;
    g_loop.hooks = hooks;
    LoopState &s = g_loop.state;
    // Resetting the state unbinds every command key (-1). min_delta 1 and max_delta 0 let the
    // first frame's delta set both, and setting both times to now measures the first frame from
    // init.
    s = LoopState{};
    std::copy(std::begin(kDefaultBindings), std::end(kDefaultBindings), s.bindings);
    std::fill(std::begin(s.command_keys), std::end(s.command_keys), -1);
    s.esc_code = kEventKeyBase + 0x01;
    s.mode = ViewMode::rider;
    s.orbit_distance = 10;
    s.orbit_height = 5;
    s.min_delta = 1.0;
    s.max_delta = 0.0;
    s.remembered_page = menu_state().page;
    s.now = s.last_frame_time = now();
}

void mainloop_fix_view_mode() {
    LoopState &s = g_loop.state;
    LoopHooks &h = g_loop.hooks;
    // Order matters because later rules win: with no track loaded the title overrides the camera
    // mode chosen for a missing bike.
    if (call(h.track_loaded) && s.mode == ViewMode::title) s.mode = ViewMode::rider;
    if (call(h.viewed_riding) && s.mode != ViewMode::editor && s.mode != ViewMode::rider &&
        s.mode != ViewMode::orbit)
        s.mode = ViewMode::rider;
    if (!call(h.viewed_has_bike)) s.mode = ViewMode::camera;
    if (!call(h.track_loaded)) s.mode = ViewMode::title;
}

void mainloop_cycle_view_mode() {
    LoopState &s = g_loop.state;
    switch (s.mode) {
    case ViewMode::rider:
        // Cycles rider, editor (only when enabled), orbit, camera, and back to rider; the title
        // never cycles.
        s.mode = s.editor_enabled ? ViewMode::editor : ViewMode::orbit;
        break;
    case ViewMode::editor:
        s.mode = ViewMode::orbit;
        break;
    case ViewMode::orbit:
        s.mode = ViewMode::camera;
        break;
    case ViewMode::camera:
        s.mode = ViewMode::rider;
        break;
    case ViewMode::title:
        break;
    }
}

void mainloop_key(const InputEvent &e) {
    LoopState &s = g_loop.state;
    MenuState &menu = menu_state();
    if (e.code == kEventMouseLeft) s.mouse_held = e.pressed;
    // A close button that does nothing looks like a hung program: it quits, and the
    // shutdown writes the configuration as the menu's quit does.
    if (e.pressed && e.code == kEventClose) menu.quit_requested = true;
    // During capture, presses go to the capture only; bindings keep their old values.
    if (s.binding_capture) {
        if (e.pressed) controls_capture_key(e.code);
        return;
    }
    // Key bindings hold 1 while their key is down.
    for (BindingEntry &b : s.bindings)
        if (b.key_code >= 0 && b.key_code == e.code) b.value = e.pressed ? 1.0 : 0.0;

    // A pad's buttons drive the menu (Start also opens it); the bindings above saw its own.
    InputEvent me = e;
    // Only presses are mapped for the pad, so a release keeps its raw code.
    if (e.pressed) me.code = controls_pad_menu_code(e.code, menu.page != kMenuClosed);
    if (me.pressed && me.code == s.esc_code) {
        menu.page = menu.page == kMenuClosed ? kMenuMainPage : kMenuClosed;
        menu.hovered = 0;
        // Opening the menu passes the same press to the menu. Closing it falls through, and
        // game_key receives the original event.
        if (menu.page != kMenuClosed) {
            menu_key(me);
            return;
        }
    }
    if (menu.page == kMenuClosed)
        game_key(e);
    else
        menu_key(me);
}

void mainloop_step(double step_wall_time, bool last_of_frame) {
    LoopState &s = g_loop.state;
    LoopHooks &h = g_loop.hooks;
    MenuState &menu = menu_state();
    s.steps_run++;
    // Rebuilt from zero every step, so bindings add onto a clean vector.
    s.controls = ControlVector{};

    // Events belonging to this step; the last step of a frame takes all that are queued.
    std::int64_t until = last_of_frame ? INT64_MAX : std::int64_t(std::floor(step_wall_time * 1e6));
    InputEvent e;
    while (event_poll_until(until, &e)) {
        // A page change between events raises page_guard; the frame clears it after the menu
        // frame.
        if (menu.page != s.remembered_page) {
            s.remembered_page = menu.page;
            menu.page_guard = true;
        }
        mainloop_key(e);
    }
    if (s.binding_capture) controls_capture_axes();

    for (BindingEntry &b : s.bindings) {
        if (b.axis >= 0) {
            double span = b.high - b.low;
            // For example, low 0, high 1 and an axis reading of 16384 give 0.5. A zero span gives
            // 0, and results are clamped to [0, 1]. Several bindings on one target add together.
            double v = span != 0 ? (controls_axis_value(b.axis) / 32768.0 - b.low) / span : 0.0;
            b.value = std::clamp(v, 0.0, 1.0);
        }
        control(s.controls, b.target) += b.value * b.scale;
    }

    bool online = call(h.connected);
    bool riding = call(h.viewed_riding);
    bool menu_open = menu.page != kMenuClosed;
    // Returning here also skips the network step and the race step.
    if (menu_open && riding && !online) return; // offline riding freezes behind the menu

    if (s.mode == ViewMode::editor) {
        // Offline the editor freezes the race; online it cannot pause it.
        if (!online) return;
        s.paused = false;
    } else if (!menu_open && s.mode != ViewMode::title) {
        if (riding) {
            // A time trial's attempt restarts when backing up aborts it.
            if (session().practice && settings().time_trial_abort.index == 1 &&
                s.controls.back_up > 0.5)
                practice_restart();
            if (h.rider_controls_apply) h.rider_controls_apply(s.controls);
        } else if (s.mode == ViewMode::orbit) {
            // Full steer turns 2π/1024 rad per step, wrapped into [-π, π]. The distance changes by
            // 1/64 per step and never drops below 0.25.
            s.orbit_angle += s.controls.steer * 2 * M_PI / 1024;
            while (s.orbit_angle > M_PI) s.orbit_angle -= 2 * M_PI;
            while (s.orbit_angle < -M_PI) s.orbit_angle += 2 * M_PI;
            if (s.controls.throttle > 0.5)
                s.orbit_distance = std::max(0.25, s.orbit_distance - 1.0 / 64);
            if (s.controls.brake_front > 0.5) s.orbit_distance += 1.0 / 64;
            s.orbit_height += kStep * s.controls.shift;
        }
        if (s.mode == ViewMode::camera) frame_camera_step(s.controls);
        if (online) s.paused = false;
    }

    // Runs even while paused, so the connection keeps being polled and reported.
    game_network_step();
    if (!call(h.track_loaded)) s.mode = ViewMode::title;
    // Online, no step runs until the server has started.
    if (s.paused || s.mode == ViewMode::title || (online && !call(h.server_started))) return;
    call(h.race_step);
    frame_record_audio_step();
}

bool mainloop_frame() {
    LoopState &s = g_loop.state;
    LoopHooks &h = g_loop.hooks;
    MenuState &menu = menu_state();
    // Returning false ends mainloop_run.
    if (menu.quit_requested || call(h.stop_requested)) return false;

    mainloop_fix_view_mode();
    // A window that cannot be drawn (minimised) skips the drawing and the sound only:
    // the delta, the sleep and the steps below go on, so the race neither freezes nor
    // spins a core.
    if (!s.headless && (!h.begin_frame || h.begin_frame())) {
        call(h.draw_frame);
        // An end_frame that fails stops the loop.
        if (h.end_frame && !h.end_frame()) return false;
        call(h.sound_frame);
    }

    // Frame delta.
    bool online = call(h.connected);
    double t = now();
    double elapsed = t - s.last_frame_time;
    int k = 0;
    while (k < 7 && !(elapsed < kStep * double(1 << k))) ++k;
    s.histogram[k]++;
    double delta;
    for (;;) {
        if (s.headless && !online) {
            delta = 16 * kStep; // as fast as the CPU allows, in whole frames of 1/8 s
            // (online the server's clock sets the pace: real time, as with a window)
        } else if (!online && s.lock_fps > 0) {
            double frame = 1.0 / s.lock_fps;
            // The delta stays one whole frame, however long the frame really took.
            if (elapsed < frame && !s.never_sleep) {
                sleep_for(frame - elapsed);
                t = now();
            }
            delta = frame;
        } else if (!online && s.warp) {
            delta = 100 * kStep;
        } else if (elapsed >= kStep) {
            // Capping the delta at 0.125 s bounds how many steps one frame runs after a stall.
            delta = std::min(elapsed, 0.125);
        } else {
            // Under one step, the loop sleeps the remainder, measures again and retries.
            sleep_for(kStep - elapsed);
            t = now();
            elapsed = t - s.last_frame_time;
            continue;
        }
        break;
    }
    s.min_delta = std::min(s.min_delta, delta);
    s.max_delta = std::max(s.max_delta, delta);

    // Online pacing: follow the server's clock.
    if (online && h.server_step) {
        std::int64_t local = session().clock;
        // lead counts seconds by which the server is ahead. Behind it (lead below 0), the delta
        // shrinks toward half: lead -0.5 gives 0.75. Before the gate drop it grows up to 4x: lead
        // 0.5 gives 2.5. In the race, lead 0.0625 gives 1.0625, and lead 1.25 or more gives 1.625.
        double lead = double(h.server_step() - local - 1) * kStep;
        std::int64_t start = session().gate_drop;
        if (lead < 0)
            delta *= 0.5 + 0.5 * std::clamp(lead + 1, 0.0, 1.0);
        else if (local < start)
            delta *= 1 + 3 * std::clamp(lead, 0.0, 1.0);
        else
            delta *= 1 + 0.125 * std::clamp(8 * lead, 0.0, 1.0) +
                     kCatchUp * std::clamp(lead - kCatchUpFrom, 0.0, 1.0);
    }

    s.now = t;
    s.last_frame_time = t;
    // The fraction of a step left over carries to the next frame, because sim_time only advances
    // in kStep increments.
    s.target_time += delta;
    s.run_time += delta;
    messages_set_run_time(s.run_time);

    game_menu_frame();
    menu.page_guard = false;
    s.remembered_page = menu.page;

    while (s.sim_time < s.target_time) {
        s.sim_time += kStep;
        // Steps are spread back from t by how far each one trails the target, so with two steps
        // remaining the first gets t - kStep and the last gets t, which makes it last_of_frame.
        double wall = t - (s.target_time - s.sim_time);
        mainloop_step(wall, wall >= t);
        // A step limit ends the loop once reached.
        if (s.max_steps > 0 && s.steps_run >= s.max_steps) return false;
        if (menu.quit_requested || call(h.stop_requested)) return false;
    }

    // In warp, the next race starts once the leader has finished.
    if (s.warp && s.mode != ViewMode::title && session_leader_finished_race()) game_warp_restart();
    if (s.mode != ViewMode::title) frame_terrain();
    messages_tick(s.run_time);
    return true;
}

void mainloop_run() {
    while (mainloop_frame()) {}
}
