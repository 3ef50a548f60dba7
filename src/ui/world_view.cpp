/*
 * Gathers, for one frame, what the renderer and the engine sounds need from the race.
 * world_view_fill collects the riders the race shows, with their look, pose and fade, and the race
 * state for the flaggers. It also collects the live roost particles and, at debug level 2 and
 * above, the robots' lines. world_sound_fill records each slot's bike and whether it is heard.
 * Both decide through rider_shown, so one race rule governs who is drawn and who is heard. Each
 * list in a frame is cleared before it is refilled, so a record reused across frames carries no
 * stale entries.
 */
#include "ui/world_view.h"

#include "files/settings.h"
#include "platform/process.h"
#include "race/history.h"
#include "race/scenery.h"
#include "race/session.h"
#include "race/standings.h"
#include "race/timing.h"
#include "render/scene_rules.h"
#include "robot/lines.h"
#include "sim/bike.h"
#include "sim/bike_pose.h"
#include "sim/roost.h"
#include "sim/world.h"
#include "track/gates.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace {

// The leader's completed laps (the lap flagger's board).
int leader_laps() {
    int leader = standings_leader();
    // With no leader yet, or a leader slot without a bike, the board shows zero laps.
    if (leader < 0 || !session_slot(leader).bike) return 0;
    return lap_of(gates(), session_slot(leader).bike->gates).lap;
}

void race_view_fill(RaceView &out, const Scenery &sc) {
    const RaceSession &s = session();
    out.clock = s.clock;
    out.gate_drop = s.gate_drop;
    // A track without checkpoints is untimed: the leader's laps stay 0 and no checkpoint is
    // alerted.
    out.timed = !gates().checkpoints.empty();
    out.total_laps = s.total_laps;
    out.halfway_lap = s.halfway_lap;
    out.leader_laps = out.timed ? leader_laps() : 0;
    out.alerted.clear();
    // Alerted checkpoints are gathered only when the scenery has corner flaggers to show them.
    if (out.timed && !sc.corner_flaggers.empty()) alerted_checkpoints(out.alerted);
}

// The live roost particles that show, newest first.
void particles_fill(std::vector<BillboardInput> &out) {
    out.clear();
    // Walks the particles' linked list from the first active one until a negative next ends it.
    for (int i = roost_first_active(); i >= 0; i = roost_particle(i).next) {
        const RoostBillboard &rb = roost_billboard(roost_particle(i).billboard);
        // A particle whose height is zero, negative or NaN, or whose texture id is zero or below,
        // cannot be drawn and is skipped.
        if (!(rb.height > 0) || rb.texture <= 0) continue;
        BillboardInput b;
        std::copy(rb.position, rb.position + 3, b.position);
        b.height = rb.height;
        b.aspect = 1;
        b.texture = unsigned(rb.texture);
        std::copy(rb.colour, rb.colour + 4, b.colour);
        b.particle = true;
        out.push_back(b);
    }
}

// Every robot line of the library, as points.
void robot_lines_fill(std::vector<std::vector<Vec3>> &out) {
    out.clear();
    for (const LineSection &section : lines_library().sections)
        for (const LineSlot &slot : section.slots) {
            // A line needs at least two points to be drawn.
            if (slot.points.size() < 2) continue;
            std::vector<Vec3> line;
            line.reserve(slot.points.size());
            for (const LinePoint &p : slot.points) line.push_back(Vec3{p.x, p.y, p.z});
            out.push_back(std::move(line));
        }
}

} // namespace

double rider_fade(int slot, Vec3 camera) {
    const RiderShown shown = rider_shown(slot);
    if (!shown.shown) return 0;
    if (!shown.ghost) return 1;
    const Bike *bike = session_slot(slot).bike;
    // A ghost without a frame body, or with a non-finite frame position, is not drawn.
    if (!bike->body[kBodyFrame]) return 0;
    Vec3 p = body_position(bike->body[kBodyFrame]);
    if (!finite(p)) return 0;
    return ghost_fade(length(p - camera), settings().ghost_fade_distance.value);
}

bool rider_heard(int slot) {
    return rider_shown(slot).heard;
}

RiderLook rider_look(const Bike *bike) {
    RiderLook look;
    // A null bike gives the default look.
    if (!bike) return look;
    look.model = &bike->model;
    look.number = bike->number_text;
    for (int i = 0; i < kSkinCount; ++i) look.skins[i] = bike->skins.names[i].c_str();
    return look;
}

void world_view_fill(FrameView &view, const CameraView &camera, int viewed_slot, int width,
                     int height) {
    view.camera = camera;
    view.width = width;
    view.height = height;
    view.viewed_slot = viewed_slot;
    view.scenery = &scenery();
    view.riders.clear();
    for (int slot = 0; slot < kSlotCount; ++slot) {
        const Bike *bike = session_slot(slot).bike;
        if (!bike) continue;
        const double fade = rider_fade(slot, camera.position);
        // Riders whose fade is zero or NaN are left out of the view altogether.
        if (!(fade > 0)) continue;
        RiderView r;
        r.slot = slot;
        r.fade = fade;
        r.look = rider_look(bike);
        r.pose = bike_pose(bike);
        view.riders.push_back(r);
    }
    race_view_fill(view.race, scenery());
    particles_fill(view.particles);
    // Below debug level 2 the lines are cleared, so lines from an earlier frame do not linger.
    if (process_flags().debug_level >= 2)
        robot_lines_fill(view.robot_lines);
    else
        view.robot_lines.clear();
}

void world_sound_fill(SoundFrame &frame, double master_gain) {
    frame.master_gain = master_gain;
    frame.viewed = session().camera_slot;
    // Every slot gets a fresh voice, so an empty slot reads as a null bike that is not heard.
    frame.voices.assign(kSlotCount, VoiceInput{});
    for (int slot = 0; slot < kSlotCount; ++slot) {
        VoiceInput &v = frame.voices[std::size_t(slot)];
        v.bike = session_slot(slot).bike;
        // The && short-circuits, so rider_heard is asked only for slots that hold a bike.
        v.heard = v.bike && rider_heard(slot);
    }
}
