/*
 * Keeps one engine sound per rider slot and drives them all each frame. A sound is made when a
 * rider is created, only if an audio output exists, and is freed with its rider or all at once.
 * Each frame, or each recorded step while recording, update_all places the listener at the viewed
 * bike unless a camera set it since the previous frame. It then updates every slot that has both a
 * sound and a bike, with that slot's gain.
 */
#include "sound/race_sound.h"

#include "files/settings.h"
#include "platform/memory.h"
#include "sim/bike.h"
#include "sim/world.h"
#include "sound/audio.h"
#include "sound/engine_sound.h"
#include "sound/recording.h"

#include <cstdlib>
#include <new>
#include <vector>

namespace {

struct RaceSound {
    std::vector<EngineSound *> sounds; // by slot, grown as slots get sounds
    std::uint64_t listener_serial = 0; // sound_listener_set calls seen at the last frame
    bool camera_listener = false;      // a camera set the listener during the last frame
};
RaceSound g_rs;

const Bike *bike_of(const SoundFrame &frame, int slot) {
    return slot >= 0 && std::size_t(slot) < frame.voices.size() ? frame.voices[std::size_t(slot)].bike
                                                                 : nullptr;
}

void update_all(const SoundFrame &frame) {
    // A camera's placement wins; otherwise the viewed bike serves as the listener.
    if (!g_rs.camera_listener) race_sound_listen_from(bike_of(frame, frame.viewed));
    for (std::size_t slot = 0; slot < g_rs.sounds.size(); ++slot) {
        EngineSound *es = g_rs.sounds[slot];
        const Bike *bike = bike_of(frame, int(slot));
        if (es && bike) engine_sound_update(*es, bike, race_sound_gain(frame, int(slot)));
    }
}

// Whether a camera set the listener since the previous frame.
void note_camera_listener() {
    std::uint64_t serial = sound_listener_serial();
    // Only a change in the count since the previous frame counts as a camera placement. When the
    // camera stops calling, the bike takes over from the next frame.
    g_rs.camera_listener = serial != g_rs.listener_serial;
    g_rs.listener_serial = serial;
}

} // namespace

void race_sound_rider_created(int slot, Bike *bike, const char *bike_texture) {
    if (slot < 0 || !bike) return;
    // Any sound already in the slot is freed first, so its old voice does not leak.
    race_sound_rider_freed(slot, nullptr);
    if (!audio_current()) return;
    // The memory comes from alloc_or_die and the object is built in place, so every release runs
    // the destructor and frees by hand instead of using delete.
    auto *es = new (alloc_or_die(sizeof(EngineSound))) EngineSound();
    if (!engine_sound_create(*es, bike, bike_texture)) {
        es->~EngineSound();
        std::free(es);
        return;
    }
    // Slots between the old size and slot are filled with null.
    if (g_rs.sounds.size() <= std::size_t(slot)) g_rs.sounds.resize(std::size_t(slot) + 1, nullptr);
    g_rs.sounds[std::size_t(slot)] = es;
}

void race_sound_rider_freed(int slot, Bike *) {
    EngineSound *es = race_sound_of(slot);
    if (!es) return;
    g_rs.sounds[std::size_t(slot)] = nullptr;
    engine_sound_free(*es);
    es->~EngineSound();
    std::free(es);
}

void race_sound_free_all() {
    for (std::size_t slot = 0; slot < g_rs.sounds.size(); ++slot)
        race_sound_rider_freed(int(slot), nullptr);
}

EngineSound *race_sound_of(int slot) {
    return slot >= 0 && std::size_t(slot) < g_rs.sounds.size() ? g_rs.sounds[std::size_t(slot)]
                                                               : nullptr;
}

double sound_master_gain(bool paused, bool editing, bool menu_open, bool viewed_riding) {
    if (paused || editing) return 0;
    if (!menu_open) return 1;
    return viewed_riding ? 0 : 0.25;
}

double race_sound_gain(const SoundFrame &frame, int slot) {
    if (!bike_of(frame, slot) || !frame.voices[std::size_t(slot)].heard) return 0;
    const Settings &st = settings();
    // Example: master gain 1 and volume 5 give 0.5. A bike other than the viewed one, with
    // comp_volume 5, then gets 0.25.
    double gain = frame.master_gain * st.volume.value * 0.1;
    if (slot != frame.viewed) gain *= st.comp_volume.value * 0.1;
    return gain;
}

void race_sound_frame(const SoundFrame &frame) {
    AudioHandle out = audio_current();
    if (!out) return;
    note_camera_listener();
    // While recording, the listener serial is still followed here, but race_sound_record_step
    // updates the engines instead.
    if (audio_recording()) return;
    update_all(frame);
    audio_frame(out);
}

void race_sound_record_step(const SoundFrame &frame) {
    if (!audio_recording_active()) return;
    update_all(frame);
    audio_recording_step();
}

void race_sound_listen_from(const Bike *bike) {
    if (!bike || !bike->body[kBodyFrame]) return;
    dBodyID frame = bike->body[kBodyFrame];
    // Not through sound_listener_set: that call means a camera placed the listener.
    sound_listener_place(body_position(frame), body_vector_to_world(frame, {1, 0, 0}),
                         body_linear_vel(frame));
}

bool engine_sound_set_pipe(int slot, double length, double spread, double gain, int first,
                           int last) {
    EngineSound *es = race_sound_of(slot);
    // False when the slot has no sound or pipe_taps_set rejects a value that is not finite.
    return es && pipe_taps_set(es->desc, length, spread, gain, first, last);
}
