// Audio output: the output drivers behind one voice interface. The device driver mixes
// on the audio thread and streams unsigned 8-bit fragments to the sound device; the
// recording driver mixes the same way, one simulation step at a time, into memory.
// Exactly one driver is current while sound is open; without one the program is silent
// and voice_create gives null.
//
// Platform options: "dsnd" (a DirectSound attempt, which always fails here), "waveout"
// (the device driver), "sound-channels" (records mixed per block, 16), "sound-rate"
// (device frames per second, 22050), "sound-mixahead" (milliseconds queued, 125).
#pragma once
#include <cstdint>

struct Voice;

// The operations of a driver, in their fixed order.
struct AudioDriver {
    const char *name;
    bool (*open)(int rate, int frames_per_step);
    void (*unused)();
    void (*close)();
    void (*frame)();
    const std::uint8_t *(*record_step)(int *bytes);
    Voice *(*create)(int length, const std::uint8_t *data, int rate);
    Voice *(*copy)(const Voice *voice);
    void (*free)(Voice *voice);
    void (*play)(Voice *voice);
    void (*stop)(Voice *voice);
    void (*set_rate)(Voice *voice, int rate);
    void (*set_volume)(Voice *voice, int volume);
    void (*set_pan)(Voice *voice, int pan);
    void (*set_loop)(Voice *voice, bool loop);
    int (*position)(const Voice *voice);
    void (*write)(Voice *voice, int length, const std::uint8_t *data, int position);
};
using AudioHandle = const AudioDriver *;

// Opens sound for playing: DirectSound when "dsnd" is on (it fails, logged), then the
// device driver when "waveout" is on. Null when sound is already open or nothing opens.
AudioHandle audio_open();
// Opens the recording driver: stereo at rate, frames_per_step frames per
// audio_record_step. Null when sound is already open or rate / frames are not positive.
AudioHandle audio_open_recording(int rate, int frames_per_step);
// Closes the current driver (the audio thread stops first). Voices stay valid.
void audio_close(AudioHandle handle);
// Once per drawn frame: nothing to do for these drivers.
void audio_frame(AudioHandle handle);
// Recording driver only: mixes one step and returns its interleaved left/right bytes
// (*bytes = 2 x frames_per_step); null for other drivers.
const std::uint8_t *audio_record_step(AudioHandle handle, int *bytes);

AudioHandle audio_current();
bool audio_recording(); // the current driver is the recording driver

// Voice operations of the current driver (see sound/mixer.h for their rules). With no
// driver open, voice_create and voice_copy give null and the rest act on the voice alone.
Voice *voice_create(int length, const std::uint8_t *data, int rate);
Voice *voice_copy(const Voice *voice);
void voice_free(Voice *voice);
void voice_play(Voice *voice);
void voice_stop(Voice *voice);
void voice_set_rate(Voice *voice, int rate);
void voice_set_volume(Voice *voice, int volume);
void voice_set_pan(Voice *voice, int pan);
void voice_set_loop(Voice *voice, bool loop);
int voice_position(const Voice *voice);
void voice_write(Voice *voice, int length, const std::uint8_t *data, int position);

// The number of fragments the device driver keeps queued for a mix-ahead in
// milliseconds: trunc(ms x 64 / 1000), clamped to 1..32.
int audio_queued_fragments(int mixahead_ms);
