#include "core/frame.h"

#include "core/mainloop.h"
#include "files/settings.h"
#include "net/netclient.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "platform/messages.h"
#include "platform/process.h"
#include "platform/window.h"
#include "race/scenery.h"
#include "race/session.h"
#include "render/render.h"
#include "sim/bike.h"
#include "sim/step_rate.h"
#include "sim/world.h"
#include "sound/audio.h"
#include "sound/engine_sound.h"
#include "sound/race_sound.h"
#include "sound/recording.h"
#include "track/hooks.h"
#include "ui/hud.h"
#include "ui/hud_results.h"
#include "ui/menu.h"
#include "ui/menu_draw.h"
#include "ui/screens.h"
#include "ui/views.h"
#include "ui/world_view.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct FrameGlue {
    Window *window = nullptr;
    FrameSetup setup;
    FrameInfo frame{};               // the frame being drawn
    bool record_video = false;       // cleared when the video output closes
    bool screenshot_pending = false; // taken from the next frame, before its swap
    std::vector<unsigned char> pixels;
    int frames_drawn = 0;              // frames drawn since the last --debug report
    double debug_since = 0;            // wall clock of the last --debug report
    std::vector<double> frame_seconds; // --offscreen: wall time of every frame, end to end
    double last_frame_end = 0;
    double loop_start = 0; // wall-clock start of the main loop
    SoundFrame sound;      // the engine sounds' input (kept: its list is reused)
};
FrameGlue g;

bool viewed_riding() {
    return session_slot_riding(session().camera_slot);
}
bool viewed_has_bike() {
    return session_slot(session().camera_slot).bike != nullptr;
}

// A rider's bike came or goes: its drawn parts and its engine sound with it.
void rider_created(int slot, Bike *bike, const char *bike_texture) {
    render_rider_look(slot, rider_look(bike));
    race_sound_rider_created(slot, bike, bike_texture);
}
void rider_freed(int slot, Bike *bike) {
    render_rider_drop(slot);
    race_sound_rider_freed(slot, bike);
}

// --debug: the viewed bike, the view and the frames drawn, once a second.
void debug_viewed_bike() {
    double now = clock_seconds();
    if (now - g.debug_since < 1.0) return;
    g.debug_since = now;
    const RaceSession &rs = session();
    const Bike *b = session_slot(rs.camera_slot).bike;
    const LoopState &ls = loop_state();
    static const char *const kViews[] = {"rider", "editor", "orbit", "camera", "title"};
    if (b)
        log_printf("Viewed bike: %.1f mph, %.0f rpm, gear %d, throttle %.2f, steer %.2f, brakes "
                   "%.2f/%.2f; race time %.2f s%s, %s view, %d frames drawn\n",
                   bike_frame_speed(b) / 1.4666667, b->engine_speed * 60.0 / (2 * M_PI),
                   b->gear + 1, b->input.throttle, b->input.steer, b->input.front_brake,
                   b->input.rear_brake, steps_to_seconds(rs.clock), ls.paused ? " (paused)" : "",
                   kViews[int(ls.mode)], g.frames_drawn);
    g.frames_drawn = 0;
}

// --record-video: the frame as a binary portable pixmap on standard output. A closed
// output stops the recording (an offscreen run, which exists for it, ends).
void record_video_frame() {
    const FrameInfo &f = g.frame;
    if (!render_frame_read(f.width, f.height, g.pixels)) return; // this frame is skipped
    char header[64];
    int n = std::snprintf(header, sizeof header, "P6\n%d %d\n255\n", f.width, f.height);
    bool ok = std::fwrite(header, 1, std::size_t(n), stdout) == std::size_t(n) &&
              std::fwrite(g.pixels.data(), 1, g.pixels.size(), stdout) == g.pixels.size() &&
              std::fflush(stdout) == 0;
    if (ok) return;
    const char *why = std::strerror(errno);
    std::fprintf(stderr, "vantorq: video output closed (%s); recording stopped\n", why);
    log_printf("Video output closed (%s); recording stopped\n", why);
    g.record_video = false;
    if (process_flags().offscreen) menu_state().quit_requested = true;
}

// The view of the world: the rider's eyes, the orbit (chase) camera or the camera view;
// the listener hears from where the camera stands. Other modes, and a view with nothing
// to look from, show a cleared frame.
void draw_view() {
    const LoopState &ls = loop_state();
    const int w = g.frame.width, h = g.frame.height;
    ViewListener listener;
    bool drawn = false;
    switch (ls.mode) {
    case ViewMode::rider:
        drawn = view_draw_rider(w, h, listener);
        break;
    case ViewMode::orbit: {
        OrbitSettings o;
        o.riding = viewed_riding();
        o.angle = ls.orbit_angle;
        o.distance = ls.orbit_distance;
        o.height = ls.orbit_height;
        o.centre = g.setup.chase_centre;
        drawn = view_draw_orbit(o, w, h, listener);
        break;
    }
    case ViewMode::camera:
        view_draw_camera(w, h, listener);
        drawn = true;
        break;
    default:
        break;
    }
    if (!drawn)
        render_frame_clear(w, h);
    else
        sound_listener_set(listener.position, listener.right, listener.velocity);
}

// What the HUD shows of the connection: the round trip and how far the server's clock
// is ahead, in milliseconds.
HudNet hud_net() {
    HudNet net;
    net.online = net_connected();
    if (net.online) {
        const NetClient &c = net_client();
        net.ping_ms = int(std::lround(c.round_trip * 1000.0 / kStepsPerSecond));
        net.offset_ms = int(std::lround((c.server_time - session().clock) * 1000.0 / kStepsPerSecond));
    }
    return net;
}

// The 2D layers of the view: the HUD of the rider and orbit views, the running order over
// the camera view, the title screen.
void draw_view_overlays(const LoopState &ls) {
    const int viewed = session().camera_slot;
    const bool hud = g.setup.draw_hud;
    hud_set_net(hud_net());
    switch (ls.mode) {
    case ViewMode::rider:
    case ViewMode::orbit:
        // Behind a menu page the board, map and dial would show through it: only the
        // status lines stay, in the bottom-left corner where the pages' first rows are
        // not, so that what the menu's actions say is seen (the chat page shows the
        // messages itself).
        if (hud && menu_state().page == kMenuChatPage)
            break;
        if (hud && menu_state().page != kMenuClosed)
            hud_status_draw(viewed, true);
        else if (hud)
            hud_draw(viewed);
        break;
    case ViewMode::camera:
        if (hud) {
            running_order_draw(clock_seconds() - g.loop_start);
            hud_status_draw(viewed);
            // A rider who joined during a race watches until the next one starts.
            if (session().online && session().local_gate < 0 && !viewed_has_bike())
                banner_draw("Waiting for the next race", kBannerBottomLine);
        }
        break;
    case ViewMode::title: {
        const NetClient &c = net_client();
        title_draw(c.socket >= 0 || !c.pending_address.empty() ? "Connecting to the server..."
                                                                : "Press Esc for the menu");
        hud_status_draw(viewed);
        break;
    }
    case ViewMode::editor:
        break;
    }
}

// The sound of a frame or recorded step: silent when paused or editing, quieter behind
// a menu.
double master_gain() {
    const LoopState &ls = loop_state();
    return sound_master_gain(ls.paused, ls.mode == ViewMode::editor,
                             menu_state().page != kMenuClosed, viewed_riding());
}

} // namespace

bool frame_first(Window *window, const FrameSetup &setup) {
    g.window = window;
    g.setup = setup;
    g.record_video = setup.record_video;
    int tries = 0;
    while (!frame_begin(g.window, &g.frame)) {
        if (++tries >= 162) {
            log_printf("The window never became drawable\n");
            return false;
        }
        window_sleep(1.0 / 16);
    }
    render_start(setup.render, &scenery());
    hud_textures_load();
    if (!frame_end(g.window)) {
        log_printf("The first frame could not be shown\n");
        return false;
    }
    return true;
}

bool frame_has_window() {
    return g.window != nullptr;
}

void frame_loop_started(double wall_clock) {
    g.loop_start = wall_clock;
}

void frame_join() {
    SessionOutputHooks session;
    session.registration_begin = render_registration_begin;
    session.texture_memory = render_texture_memory;
    session.registration_end = render_registration_end;
    session.rider_created = rider_created;
    session.rider_freed = rider_freed;
    session_output_hooks_install(session);
    if (!render_running()) return;
    TrackDrawHooks track;
    render_track_hooks(track);
    track.loading_screen = loading_screen_draw;
    track.map_load = map_load;
    track_draw_hooks_install(track);
}

void frame_shutdown() {
    hud_release();
    render_stop();
    g.window = nullptr;
}

bool frame_begin_hook() {
    if (process_flags().debug_level >= 1) debug_viewed_bike();
    return frame_begin(g.window, &g.frame);
}

bool frame_end_hook() {
    bool shown = frame_end(g.window);
    if (process_flags().offscreen) {
        double now = clock_seconds();
        if (g.last_frame_end > 0) g.frame_seconds.push_back(now - g.last_frame_end);
        g.last_frame_end = now;
    }
    return shown;
}

// The window's size kept as the configured one in windowed mode, the view of the mode,
// the projection of the fov setting for the view's 2D layers, video frames, the banners,
// screenshots and --glfinish.
void frame_draw() {
    const ProcessFlags &pf = process_flags();
    Settings &st = settings();
    if (!pf.offscreen && st.video_mode.index == 1 && !window_fullscreen(g.window)) {
        int w = 0, h = 0;
        window_size(g.window, &w, &h);
        if (w > 0 && h > 0) {
            st.xres = w;
            st.yres = h;
        }
    }
    draw_view();
    render_overlay_space(g.frame.width, g.frame.height, st.fov.value);
    g.frames_drawn++;
    const LoopState &ls = loop_state();
    draw_view_overlays(ls);
    if (g.record_video && !ls.paused && ls.mode != ViewMode::title) record_video_frame();
    if (ls.paused && g.setup.draw_paused) banner_draw("Paused", kBannerTopLine);
    if (session().online && session().local_gate < 0 && viewed_riding())
        banner_draw("Warmup mode - collisions disabled", kBannerBottomLine);
    menu_draw(g.frame.width, g.frame.height, ls.run_time);
    // The back buffer is read before the swap: after it its contents are undefined.
    if (g.screenshot_pending) {
        g.screenshot_pending = false;
        if (render_frame_read(g.frame.width, g.frame.height, g.pixels))
            render_screenshot_save(g.pixels.data(), g.frame.width, g.frame.height);
        else
            show_message("Can't take a screenshot: out of memory");
    }
    if (g.setup.glfinish) render_frame_finish();
}

void frame_screenshot() {
    if (g.window) g.screenshot_pending = true;
}

void frame_camera_step(const ControlVector &cv) {
    if (!g.window) return;
    view_camera_step(cv.throttle, cv.brake_front, cv.steer, cv.lean, cv.dab, loop_state().paused,
                     kStep);
}

void frame_select_camera(int digit) {
    if (g.window) view_select_camera(digit);
}

void frame_terrain() {
    if (g.window) render_terrain_frame();
}

void frame_sound() {
    if (!audio_current()) return; // sound is off: nothing to feed
    world_sound_fill(g.sound, master_gain());
    race_sound_frame(g.sound);
}

void frame_record_audio_step() {
    if (!audio_recording_active()) return;
    world_sound_fill(g.sound, master_gain());
    race_sound_record_step(g.sound);
}

void frame_offscreen_report() {
    std::vector<double> &t = g.frame_seconds;
    if (t.empty()) return;
    std::sort(t.begin(), t.end());
    auto at = [&](double q) { return t[std::min(t.size() - 1, std::size_t(q * double(t.size())))]; };
    std::fprintf(stderr, "offscreen: %zu frames at %dx%d, median %.1f fps, 5th percentile %.1f fps\n",
                 t.size(), g.frame.width, g.frame.height, 1 / std::max(at(0.5), 1e-9),
                 1 / std::max(at(0.95), 1e-9));
}
