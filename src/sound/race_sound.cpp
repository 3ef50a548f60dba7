#include "sound/race_sound.h"

#include "files/settings.h"
#include "platform/memory.h"
#include "race/history.h"
#include "race/session.h"
#include "sim/bike.h"
#include "sim/world.h"
#include "sound/audio.h"
#include "sound/engine_sound.h"
#include "sound/recording.h"

#include <cstdlib>
#include <new>

namespace {

struct RaceSound {
    EngineSound *sounds[kSlotCount] = {};
    std::uint64_t listener_serial = 0; // sound_listener_set calls seen at the last frame
    bool camera_listener = false;      // a camera set the listener during the last frame
};
RaceSound g_rs;

void update_all(double master_gain) {
    if (!g_rs.camera_listener) race_sound_listen_from_viewed_bike();
    for (int slot = 0; slot < kSlotCount; ++slot) {
        EngineSound *es = g_rs.sounds[slot];
        const Bike *bike = session_slot(slot).bike;
        if (es && bike) engine_sound_update(*es, bike, race_sound_gain(slot, master_gain));
    }
}

// Whether a camera set the listener since the previous frame.
void note_camera_listener() {
    std::uint64_t serial = sound_listener_serial();
    g_rs.camera_listener = serial != g_rs.listener_serial;
    g_rs.listener_serial = serial;
}

} // namespace

void race_sound_rider_created(int slot, Bike *bike, const char *bike_texture) {
    if (slot < 0 || slot >= kSlotCount || !bike) return;
    race_sound_rider_freed(slot, nullptr);
    if (!audio_current()) return;
    auto *es = new (alloc_or_die(sizeof(EngineSound))) EngineSound();
    if (!engine_sound_create(*es, bike, bike_texture)) {
        es->~EngineSound();
        std::free(es);
        return;
    }
    g_rs.sounds[slot] = es;
}

void race_sound_rider_freed(int slot, Bike *) {
    if (slot < 0 || slot >= kSlotCount || !g_rs.sounds[slot]) return;
    EngineSound *es = g_rs.sounds[slot];
    g_rs.sounds[slot] = nullptr;
    engine_sound_free(*es);
    es->~EngineSound();
    std::free(es);
}

void race_sound_free_all() {
    for (int slot = 0; slot < kSlotCount; ++slot) race_sound_rider_freed(slot, nullptr);
}

EngineSound *race_sound_of(int slot) {
    return slot >= 0 && slot < kSlotCount ? g_rs.sounds[slot] : nullptr;
}

double sound_master_gain(bool paused, bool editing, bool menu_open, bool viewed_riding) {
    if (paused || editing) return 0;
    if (!menu_open) return 1;
    return viewed_riding ? 0 : 0.25;
}

double race_sound_gain(int slot, double master_gain) {
    const RiderSlot &rs = session_slot(slot);
    if (!rs.bike) return 0;
    const RaceSession &s = session();
    if (rs.kind == kRiderRecorded) {
        if (s.practice) return 0; // the time-trial ghost
        int latest = history_latest_time(slot);
        if (latest < 0 || std::abs(s.clock - latest) > 128) return 0; // not shown
    }
    const Settings &st = settings();
    double gain = master_gain * st.volume.value * 0.1;
    if (slot != s.camera_slot) gain *= st.comp_volume.value * 0.1;
    return gain;
}

void race_sound_frame(double master_gain) {
    AudioHandle out = audio_current();
    if (!out) return;
    note_camera_listener();
    if (audio_recording()) return;
    update_all(master_gain);
    audio_frame(out);
}

void race_sound_record_step(double master_gain) {
    if (!audio_recording_active()) return;
    update_all(master_gain);
    audio_recording_step();
}

void race_sound_listen_from_viewed_bike() {
    const Bike *bike = session_slot(session().camera_slot).bike;
    if (!bike || !bike->body[kBodyFrame]) return;
    dBodyID frame = bike->body[kBodyFrame];
    // Not through sound_listener_set: that call means a camera placed the listener.
    sound_listener_place(body_position(frame), body_vector_to_world(frame, {1, 0, 0}),
                         body_linear_vel(frame));
}

bool engine_sound_set_pipe(int slot, double length, double spread, double gain, int first,
                           int last) {
    EngineSound *es = race_sound_of(slot);
    return es && pipe_taps_set(es->desc, length, spread, gain, first, last);
}
