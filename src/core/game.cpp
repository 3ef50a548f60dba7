/*
 * Connects the game to the main loop and carries the game's share of each step and frame.
 * game_loop_hooks fills the loop's hook table with the race, network, sound and menu functions,
 * and adds the frame hooks only when there is a window. Each step, game_network_step polls the
 * client, reports on the connection through the counters in g_told, and then lets the headless run
 * react. The remaining functions start the next warp race, move the camera along the live
 * standings, and feed the cursor to the menu.
 */
#include "core/game.h"

#include "core/console.h"
#include "core/controls.h"
#include "core/frame.h"
#include "core/headless.h"
#include "files/settings.h"
#include "net/netclient.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "platform/process.h"
#include "platform/signals.h"
#include "race/session.h"
#include "race/standings.h"
#include "sim/rider_input.h"
#include "sim/step_rate.h"
#include "track/track.h"
#include "ui/menu.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// A server that does not answer is said on stderr after 5 s, then every 10 s; a headless
// client gives up after 60 s.
constexpr double kFirstSilenceReport = 5;
constexpr double kSilenceReportEvery = 10;
constexpr double kSilenceGiveUp = 60;

// What has been said about the connection.
struct ConnectionReports {
    int failures_told = 0;    // connection failures already said on stderr
    std::string failure_told; // the last reason said
    double next_silence_report = kFirstSilenceReport; // seconds without an answer
};
// Kept between calls so that each failure is said once and the silence reports keep their
// schedule.
ConnectionReports g_told;

bool track_loaded() {
    return track_state().loaded;
}
bool viewed_riding() {
    return session_slot_riding(session().camera_slot);
}
bool viewed_has_bike() {
    return session_slot(session().camera_slot).bike != nullptr;
}
std::int64_t server_step() {
    return net_server_step(session().clock);
}

// The headless calls around every session step record when the first step ran and check for
// progress and the end of the run.
void race_step() {
    headless_before_step();
    session_step();
    headless_after_step();
}

// The control vector drives the viewed rider when it is the local player's.
void rider_controls(const ControlVector &cv) {
    const RiderSlot &rs = session_slot(session().camera_slot);
    // Only a bike whose kind is kRiderLocal takes the vector, so remote or other riders ignore the
    // keys.
    if (!rs.bike || rs.kind != kRiderLocal) return;
    RiderControls rc;
    rc.steer = float(cv.steer);
    rc.throttle = float(cv.throttle);
    rc.front_brake = float(cv.brake_front);
    rc.rear_brake = float(cv.brake_rear);
    rc.shift = float(cv.shift);
    rc.clutch = float(cv.clutch);
    rc.dab = float(cv.dab);
    rc.back_up = float(cv.back_up);
    rc.lean = float(cv.lean);
    rider_controls_apply(rs.bike, rc);
}

// Says on stderr why a connection failed, and that a server does not answer: a window
// shows it as message lines, but neither a headless run nor a user watching a terminal
// should be left guessing.
void report_connection() {
    const NetClient &c = net_client();
    // A reason is printed only when the failure count has changed and the reason differs from the
    // last one printed, so a repeated "refused" prints one line.
    if (c.failures != g_told.failures_told) {
        g_told.failures_told = c.failures;
        if (c.failure != g_told.failure_told) std::fprintf(stderr, "vantorq: %s\n", c.failure.c_str());
        g_told.failure_told = c.failure;
    }
    // When the client is not connecting, the schedule is reset, so the next attempt is reported 5
    // s after it starts.
    if (c.socket < 0 || c.state != kNetConnecting) {
        g_told.next_silence_report = kFirstSilenceReport;
        return;
    }
    double waited = clock_seconds() - c.connected_since;
    // Each call prints at most once. With waited 5.2 a line prints and the next report moves to
    // 15; with 15.1 another prints and it moves to 25.
    if (waited >= g_told.next_silence_report) {
        std::fprintf(stderr, "vantorq: the server at %s does not answer (%.0f s); still trying\n",
                     c.server_text.c_str(), waited);
        g_told.next_silence_report += kSilenceReportEvery;
    }
    // Leaving the server, setting exit code 1 and requesting quit let the main loop end on its
    // next check.
    if (headless_online() && waited >= kSilenceGiveUp) {
        std::fprintf(stderr, "vantorq: no answer from the server at %s after %.0f s; giving up\n",
                     c.server_text.c_str(), kSilenceGiveUp);
        net_leave();
        headless_fail();
        menu_state().quit_requested = true;
    }
}

} // namespace

LoopHooks game_loop_hooks(bool with_window) {
    // Value-initialised, so a run without a window leaves the frame hooks null, and the loop skips
    // them.
    LoopHooks h{};
    h.track_loaded = track_loaded;
    h.viewed_riding = viewed_riding;
    h.viewed_has_bike = viewed_has_bike;
    h.race_step = race_step;
    h.rider_controls_apply = rider_controls;
    h.connected = net_connected;
    h.server_started = net_server_started;
    h.server_step = server_step;
    h.sound_frame = frame_sound;
    h.stop_requested = signal_stop_requested;
    h.menu_input = menu_input;
    if (with_window) {
        h.begin_frame = frame_begin_hook;
        h.draw_frame = frame_draw;
        h.end_frame = frame_end_hook;
    }
    return h;
}

MenuHooks game_menu_hooks() {
    MenuHooks h;
    h.capture_begin = controls_capture_begin;
    h.capture_control = controls_capture_control;
    h.console_key = console_line_key;
    return h;
}

// Polling comes first, so the report sees the latest state; the headless check runs last because
// it may request quit.
void game_network_step() {
    net_poll();
    report_connection();
    headless_after_network();
}

void game_warp_restart() {
    const Settings &st = settings();
    lineup_rotate(race_lineup(), 1);
    // The time limit becomes steps: 10 minutes gives 10*60*kStepsPerSecond.
    session_start(race_lineup(), false, st.record.index == 1,
                  int(st.minutes.value) * 60 * kStepsPerSecond, int(st.laps.value), st.skill.index);
}

void game_view_step(int direction) {
    const std::vector<StandingRecord> &order = standings().live;
    if (order.empty()) return;
    int at = 0;
    for (std::size_t i = 0; i < order.size(); ++i)
        if (order[i].slot == session().camera_slot) at = int(i);
    // There is no wrap-around: with 5 riders and the view on the last (4), +1 clamps back to 4.
    at = std::clamp(at + direction, 0, int(order.size()) - 1);
    session().camera_slot = order[std::size_t(at)].slot;
}

bool game_view_switch_allowed() {
    return settings().spy != 0 || (session().online && session().local_gate < 0);
}

void game_menu_frame() {
    if (!frame_has_window()) return;
    CursorState cs = controls_cursor_frame();
    menu_pointer(cs.x, cs.y, cs.moved, loop_state().mouse_held, controls_capturing());
    // Static, so it persists across frames; a page is logged only when it differs from the last
    // one logged.
    static int logged = kMenuClosed - 1;
    if (process_flags().debug_level >= 1 && menu_state().page != logged) {
        logged = menu_state().page;
        log_printf("Menu page: %s\n", menu_page_title(logged));
        log_flush();
    }
}
