/*
 * Builds the cameras and listeners for the three views from the viewed bike's frame body, the
 * settings and the scenery's trackside cameras, keeping all view state in one file-level
 * ViewState. view_camera_step advances the camera view each simulation step and view_camera_camera
 * reads it when drawing; both call sync_cameras first, so the per-camera aims always match the
 * current scenery list. The free camera is placed on first use and again only after a track's
 * camera list changes or after view_reset. Every draw fills the one kept FrameView with
 * world_view_fill, then hands it to render_frame_draw.
 */
#include "sim/step_rate.h"
#include "ui/views.h"

#include "files/settings.h"
#include "platform/log.h"
#include "platform/process.h"
#include "race/scenery.h"
#include "race/session.h"
#include "render/render.h"
#include "sim/bike.h"
#include "sim/pose.h"
#include "sim/world.h"
#include "track/gates.h"
#include "track/terrain.h"
#include "ui/world_view.h"

#include <algorithm>
#include <cmath>

namespace {

ViewState g_view;
FrameView g_frame; // the world of the view being drawn (kept: its lists are reused)

// Where the free camera first stands: behind and above the viewed rider.
constexpr double kFreeStartBack = 30, kFreeStartUp = 12;

// Ground height for the chase and free cameras: 0 when there is no terrain (side 0) or when a
// coordinate is not finite.
double ground(double x, double z) {
    if (terrain().side == 0 || !std::isfinite(x) || !std::isfinite(z)) return 0;
    return terrain_height(x, z);
}

// Null when the camera slot has no bike or the bike has no frame body, so each camera built from
// the viewed rider fails or falls back.
const Bike *viewed_bike() {
    const Bike *b = session_slot(session().camera_slot).bike;
    return b && b->body[kBodyFrame] ? b : nullptr;
}

// m is a row-major 3x3 matrix, so column c is elements c, 3+c and 6+c; the listener's right axis
// is column 0 of the camera rotation.
Vec3 column(const double m[9], int c) {
    return {m[c], m[3 + c], m[6 + c]};
}

ViewListener listener_of(const CameraView &v, Vec3 velocity) {
    return {v.position, column(v.rotation, 0), velocity};
}

// The trackside aims belong to the track's camera list; a new list starts them afresh.
void sync_cameras() {
    const std::vector<TracksideCamera> &cams = scenery().cameras;
    // The list is identified by its data pointer and size, so a reallocated or refilled list
    // counts as new.
    if (g_view.cameras_of == cams.data() && g_view.camera_count == cams.size() &&
        g_view.aims.size() == cams.size())
        return;
    // On the very first sync the free camera keeps any placement it has; a later change of list
    // means a new track, so it is placed afresh.
    bool first = g_view.cameras_of == nullptr && g_view.camera_count == 0;
    g_view.cameras_of = cams.data();
    g_view.camera_count = cams.size();
    g_view.aims.assign(cams.size(), TracksideAim{});
    for (std::size_t i = 0; i < cams.size(); ++i) g_view.aims[i].fov = cams[i].fov;
    // A selection past the end of the new list falls back to the free camera.
    if (g_view.selected >= int(cams.size())) g_view.selected = -1;
    g_view.snap = true;
    if (!first) g_view.free_placed = false;
}

// The free camera behind and above the viewed rider (or over the middle of the track),
// looking at it.
void place_free_camera() {
    // Placed once; sync_cameras or view_reset clear the flag.
    if (g_view.free_placed) return;
    g_view.free_placed = true;
    Vec3 target{0, 0, 0};
    Vec3 back{0, 0, 1};
    const Bike *b = viewed_bike();
    if (b && finite(body_position(b->body[kBodyFrame]))) {
        target = body_position(b->body[kBodyFrame]);
        Vec3 z = body_vector_to_world(b->body[kBodyFrame], {0, 0, 1});
        // back is the bike's +z flattened onto the ground (its travel is -z); a z axis nearly
        // vertical keeps the default (0, 0, 1).
        if (finite(z) && std::hypot(z.x, z.z) > 1e-6) back = normalised(Vec3{z.x, 0, z.z});
    } else if (terrain().side > 0) {
        // With no bike, the camera looks at the middle of the terrain square.
        double mid = terrain().extent * 0.5;
        target = {mid, ground(mid, mid), mid};
    }
    FreeCamera &c = g_view.free;
    c.position = target + back * kFreeStartBack;
    // At least 12 above both the target and the ground under the camera. For a target at the
    // origin on flat ground: position (0, 12, 30), yaw = atan2(0, -30) = pi, pitch = atan2(-12,
    // 30), about -0.38.
    c.position.y = std::max(target.y, ground(c.position.x, c.position.z)) + kFreeStartUp;
    Vec3 d = target - c.position;
    c.yaw = std::atan2(d.x, d.z);
    c.pitch = std::atan2(d.y, std::hypot(d.x, d.z));
    c.speed = 0;
}

} // namespace

ViewState &view_state() {
    return g_view;
}

void view_reset() {
    g_view = ViewState{};
}

bool view_rider_camera(CameraView &out, ViewListener &listener) {
    const Bike *b = viewed_bike();
    if (!b) return false;
    const Settings &st = settings();
    HeadPose head = rider_head_pose(b);
    // The pose gives the head's rotation column by column; the cameras take rows.
    double rows[9];
    // A transpose: rows[r * 3 + c] takes rotation[c * 3 + r].
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) rows[r * 3 + c] = head.rotation[c * 3 + r];
    out = camera_first_person(head.position, rows, st.first_person_height.value,
                              st.first_person_angle.value, st.fov.value);
    if (!finite(out.position)) return false; // a simulation that blew up: nothing to see from
    listener = listener_of(out, body_linear_vel(b->body[kBodyFrame]));
    // Logged only with the debug flag and debug level 1 or more: the position, then columns 0 and
    // 2 of the rotation.
    if (g_view.camera_debug && process_flags().debug_level >= 1)
        log_printf("t=%f p0=%f p1=%f p2=%f x0=%f x1=%f x2=%f z0=%f z1=%f z2=%f\n",
                   steps_to_seconds(session().clock), out.position.x, out.position.y, out.position.z,
                   out.rotation[0], out.rotation[3], out.rotation[6], out.rotation[2],
                   out.rotation[5], out.rotation[8]);
    return true;
}

bool view_orbit_camera(const OrbitSettings &orbit, CameraView &out, ViewListener &listener) {
    const Bike *b = viewed_bike();
    if (!b) return false;
    const Settings &st = settings();
    dBodyID frame = b->body[kBodyFrame];
    const Vec3 centre = body_position(frame) + body_vector_to_world(frame, orbit.centre);
    const Vec3 velocity = body_linear_vel(frame);
    if (orbit.riding) {
        // The chase camera: behind the bike along its travel.
        Vec3 forward = -body_vector_to_world(frame, {0, 0, 1});
        // The rigid chase is chosen when the rigid_camera setting's index is 1.
        out = camera_chase(centre, forward, velocity, st.rigid_camera.index == 1,
                           st.third_person_distance.value, st.third_person_height.value,
                           st.fov.value, ground);
    } else {
        // Circling the bike: the offset (sin angle, 0, cos angle) from its centre.
        Vec3 forward{-std::sin(orbit.angle), 0, -std::cos(orbit.angle)};
        // Circling always uses the rigid chase, with the distance held to at least 0.25.
        out = camera_chase(centre, forward, velocity, true, std::max(orbit.distance, 0.25),
                           orbit.height, st.fov.value, ground);
    }
    if (!finite(out.position)) return false;
    listener = listener_of(out, velocity);
    return true;
}

void view_camera_camera(CameraView &out, ViewListener &listener) {
    sync_cameras();
    const std::vector<TracksideCamera> &cams = scenery().cameras;
    if (g_view.selected >= 0 && g_view.selected < int(cams.size())) {
        const TracksideCamera &c = cams[std::size_t(g_view.selected)];
        // A camera just chosen aims at the rider at once, before its first step.
        const Bike *b = viewed_bike();
        // Without a bike the aim is shown as it stands and snap stays set for later.
        if (g_view.snap && b) {
            trackside_update(g_view.aims[std::size_t(g_view.selected)], Vec3{c.x, c.y, c.z},
                             body_position(b->body[kBodyFrame]), Vec3{0, 0, 0}, 0, true,
                             c.auto_fov_size, c.fov);
            g_view.snap = false;
        }
        out = trackside_view(g_view.aims[std::size_t(g_view.selected)], Vec3{c.x, c.y, c.z});
        listener = listener_of(out, Vec3{0, 0, 0});
        return;
    }
    // The path is read at the session clock; when camera_keyframe gives nothing, the free camera
    // is used.
    if (g_view.keyframes_on && camera_keyframe(g_view.keyframes, session().clock, out)) {
        listener = listener_of(out, Vec3{0, 0, 0});
        return;
    }
    place_free_camera();
    const FreeCamera &f = g_view.free;
    out = free_camera_view(f, settings().fov.value);
    // The free camera's direction from yaw and pitch; times its speed, it is the listener's
    // velocity.
    Vec3 along{std::cos(f.pitch) * std::sin(f.yaw), std::sin(f.pitch),
               std::cos(f.pitch) * std::cos(f.yaw)};
    listener = listener_of(out, along * f.speed);
}

void view_camera_step(double throttle, double brake, double steer, double lean, double dab,
                      bool paused, double dt) {
    sync_cameras();
    // Toggles only when dab rises above 0.5 from a value not above it, so holding it flips once.
    if (dab > 0.5 && !(g_view.dab_last > 0.5)) g_view.auto_switch = !g_view.auto_switch;
    g_view.dab_last = dab;
    const std::vector<TracksideCamera> &cams = scenery().cameras;
    const Bike *b = viewed_bike();
    // Switching acts only while a trackside camera is already selected, so it never leaves the
    // free camera.
    if (g_view.auto_switch && g_view.selected >= 0 && b) {
        // next_gate - 1 is the last gate passed, -1 before the first, which gives no checkpoint.
        int passed = b->gates.next_gate - 1;
        int checkpoint = passed >= 0 ? gate_checkpoint(gates(), passed) : -1;
        const std::vector<int> &map = scenery().gate_camera;
        // Checkpoints past the map, or mapped to a negative or missing camera, leave the selection
        // as it is.
        if (checkpoint >= 0 && std::size_t(checkpoint) < map.size()) {
            int cam = map[std::size_t(checkpoint)];
            if (cam >= 0 && cam < int(cams.size()) && cam != g_view.selected) {
                g_view.selected = cam;
                g_view.snap = true;
            }
        }
    }
    if (g_view.selected >= 0 && g_view.selected < int(cams.size())) {
        // Without a bike the selected camera is not updated and the free camera does not fly
        // either.
        if (!b) return;
        const TracksideCamera &c = cams[std::size_t(g_view.selected)];
        Vec3 target = body_position(b->body[kBodyFrame]);
        Vec3 velocity = paused ? Vec3{0, 0, 0} : body_linear_vel(b->body[kBodyFrame]);
        trackside_update(g_view.aims[std::size_t(g_view.selected)], Vec3{c.x, c.y, c.z}, target,
                         velocity, dt, g_view.snap, c.auto_fov_size, c.fov);
        g_view.snap = false;
        return;
    }
    place_free_camera();
    free_camera_step(g_view.free, throttle, brake, steer, lean, dt, ground);
}

void view_select_camera(int digit) {
    sync_cameras();
    int count = int(scenery().cameras.size());
    // Digit 0 gives -1, the free camera; with 3 cameras, digit 2 gives 1 and digit 9 gives 2, the
    // last one; negative digits count as 0.
    int chosen = std::min(std::max(digit, 0), count) - 1;
    if (chosen != g_view.selected) g_view.snap = true;
    g_view.selected = chosen;
}

void view_draw(const CameraView &camera, int viewed_slot, int width, int height) {
    world_view_fill(g_frame, camera, viewed_slot, width, height);
    render_frame_draw(g_frame);
}

bool view_draw_rider(int width, int height, ViewListener &listener) {
    CameraView v;
    if (!view_rider_camera(v, listener)) return false;
    // Only the first-person view passes the viewed rider's slot; the orbit and camera views pass
    // -1.
    view_draw(v, session().camera_slot, width, height);
    return true;
}

bool view_draw_orbit(const OrbitSettings &orbit, int width, int height, ViewListener &listener) {
    CameraView v;
    if (!view_orbit_camera(orbit, v, listener)) return false;
    view_draw(v, -1, width, height);
    return true;
}

void view_draw_camera(int width, int height, ViewListener &listener) {
    CameraView v;
    view_camera_camera(v, listener);
    view_draw(v, -1, width, height);
}
