// The software mixer: voices of unsigned 8-bit mono samples (128 is silence), each with
// a playback rate, a volume (0..32767) and a pan (-32768 left .. 32767 right), mixed
// into unsigned 8-bit output (stereo interleaved left/right, or mono) with integer level
// tables. Only the loudest records up to the voice-channel budget are mixed; the others
// only advance. Level changes and restarts wait for the sample to cross 128, so volume
// changes do not click.
//
// Every operation takes the mixer lock; mixing holds it for a whole block. Threads: the
// audio thread mixes, the main thread changes voices.
#pragma once
#include <cstdint>

struct Voice;

constexpr int kMixLevels = 32;

// Configures the output: rate (frames per second), stereo or mono, and the budget of
// records mixed with sound per block. Builds the level tables on first use. Voices that
// already exist are kept.
void mixer_configure(int rate, bool stereo, int budget);
int mixer_rate();
bool mixer_stereo();

// Mixes frames frames into out (2 x frames bytes in stereo, frames in mono).
void mixer_mix(std::uint8_t *out, int frames);

// The contribution of sample byte u at level (0..31) to the accumulator.
int mixer_level_value(int level, int u);

// ---- Voices ----

// A voice from length samples (copied). With rate > 0 the samples are resampled once to
// the mixer's rate by taking the nearest earlier sample; else they are taken as they are.
// Volume 32767, pan 0, not looping, not playing. Null when length < 1 or data is null.
Voice *mixer_voice_create(int length, const std::uint8_t *data, int rate);
// A voice sharing the samples of voice (its own rate, volume, pan and flags, copied).
Voice *mixer_voice_copy(const Voice *voice);
// Removes the voice from the lists and frees it; the samples go with their last voice.
void mixer_voice_free(Voice *voice);
// Plays from the beginning (restart pending); a voice not yet playing joins the lists.
void mixer_voice_play(Voice *voice);
// Marks the voice finished: it leaves the lists after the next block.
void mixer_voice_stop(Voice *voice);
void mixer_voice_set_rate(Voice *voice, int rate);
void mixer_voice_set_volume(Voice *voice, int volume); // clamped to 0..32767
void mixer_voice_set_pan(Voice *voice, int pan);       // clamped to -32768..32767
void mixer_voice_set_loop(Voice *voice, bool loop);
// The sample index being played; 0 when not playing or a restart is pending.
int mixer_voice_position(const Voice *voice);
// Copies length bytes into the samples from position on, wrapping at the end; of more
// bytes than the sample length only the last sample-length bytes are written, where a
// wrapped write of all of them would leave them.
void mixer_voice_write(Voice *voice, int length, const std::uint8_t *data, int position);

// ---- Inspection (tests and the log) ----

struct VoiceInfo {
    int length = 0;
    int rate = 0;
    int volume = 0, pan = 0;
    int level[2] = {0, 0};      // left, right
    int used_level[2] = {0, 0}; // the level the last block mixed with
    bool looping = false, playing = false, restart = false, finished = false;
    bool listed = false; // in the level lists
};
VoiceInfo mixer_voice_info(const Voice *voice);
// Sample byte index of the voice's data (128 past the end).
int mixer_voice_sample(const Voice *voice, int index);
// Voices in the lists.
int mixer_playing_count();

// With measuring on (which resets the figures), the longest time (seconds) a voice
// operation held the lock: on the wall clock, or in the thread's processor time.
void mixer_measure_holds(bool on);
double mixer_longest_hold(bool processor_time);
