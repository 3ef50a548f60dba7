// The sound device: SDL's audio subsystem (opened alone, the window layer opens video),
// one output device fed in queue mode with unsigned 8-bit samples, and the audio thread
// that keeps a fixed number of fragments queued, asking the mixer for each one.
//
// The thread polls every 15 ms; a queue that does not drain for about 1 s is cleared and
// logged, and a device that goes away is logged once and no longer fed. Neither ever
// blocks the thread or the caller of audio_device_close.
#pragma once
#include <cstdint>
#include <string>

struct AudioDeviceInfo {
    std::string name; // "<SDL driver>: <device>" for the log
    int rate = 0;     // frames per second
    int channels = 0; // 1 or 2
};

// Fills fragment (frames x channels bytes, interleaved left/right). Called on the audio
// thread; the callee takes its own lock.
using AudioMixFn = void (*)(void *ctx, std::uint8_t *fragment, int frames);

// Whether a sound output may exist: SDL_AUDIODRIVER names a driver, a sound server's
// socket is in the runtime folder, or the kernel offers a playback device.
bool audio_output_probe();
// Opens the default output device for unsigned 8-bit samples at rate, stereo unless the
// device reports a single channel. Writes the reason to the log and returns false on
// failure (no subsystem, no device; without audio_output_probe the sound libraries are
// not touched, and "no sound device: running silently" is logged).
bool audio_device_open(int rate, AudioDeviceInfo &info);
// Starts playback and the audio thread, which keeps `queued` fragments of fragment_frames
// frames in the device queue (mix is called for each). False (logged) when the thread
// cannot be started; the device stays open for audio_device_close.
bool audio_device_start(int fragment_frames, int queued, AudioMixFn mix, void *ctx);
// Stops the thread (waiting at most one poll), closes the device and the subsystem.
// Does nothing when nothing is open.
void audio_device_close();

// Counters of the running thread (for tests and the log).
struct AudioDeviceStats {
    std::int64_t fragments = 0; // fragments mixed and queued
    int timeouts = 0;           // queues cleared after not draining
    bool lost = false;          // the device went away
};
AudioDeviceStats audio_device_stats();
// Test support: holds or resumes the device's playback (a held device stops draining).
void audio_device_hold_for_tests(bool hold);
