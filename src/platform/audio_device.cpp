/*
 * Runs one SDL output device in queue mode and the thread that feeds it. audio_device_open checks
 * that an output may exist, starts the audio subsystem and opens the device. audio_device_start
 * unpauses the device and launches audio_thread, which mixes one fragment whenever fewer than the
 * requested number are queued. audio_device_close stops and joins the thread before it closes the
 * device and the subsystem. Every entry point shares the single g_dev record; the thread writes
 * its stats and audio_device_stats reads them, both under stats_lock.
 */
#include "platform/audio_device.h"

#include "platform/log.h"

#include <SDL.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// The sleep between checks of a full or lost device; it also bounds how long audio_device_close
// waits for the thread to notice stop.
constexpr auto kPoll = std::chrono::milliseconds(15);
// How long a full queue may go without draining before it is cleared and counted as a timeout.
constexpr auto kDrainTimeout = std::chrono::milliseconds(1000);

// Process-wide device state: an id of 0 means closed and is checked by every entry point, and stop
// is read by the audio thread on each pass.
struct Device {
    bool subsystem = false;
    SDL_AudioDeviceID id = 0;
    int channels = 0;
    std::thread thread;
    std::atomic<bool> stop{false};
    std::mutex stats_lock;
    AudioDeviceStats stats;
};
Device g_dev;

// Handed to std::thread by value, so the thread works on its own copy of the start parameters.
struct ThreadArgs {
    int fragment_frames;
    int queued;
    AudioMixFn mix;
    void *ctx;
};

void audio_thread(ThreadArgs a) {
    log_printf("Audio thread begin\n");
    // One byte per sample (AUDIO_U8), so a fragment is frames times channels bytes; e.g. 256
    // frames in stereo give 512 bytes.
    const std::uint32_t fragment_bytes = std::uint32_t(a.fragment_frames * g_dev.channels);
    std::vector<std::uint8_t> fragment(fragment_bytes);
    std::int64_t count = 0;
    bool write_failing = false;
    auto waiting_since = std::chrono::steady_clock::now();
    while (!g_dev.stop.load()) {
        if (SDL_GetAudioDeviceStatus(g_dev.id) == SDL_AUDIO_STOPPED) {
            // The device went away: nothing drains any more, so stop feeding it.
            bool first = false;
            {
                std::lock_guard<std::mutex> g(g_dev.stats_lock);
                first = !g_dev.stats.lost;
                g_dev.stats.lost = true;
            }
            if (first) log_printf("Audio thread: the device is gone\n");
            std::this_thread::sleep_for(kPoll);
            continue;
        }
        std::uint32_t queued_bytes = SDL_GetQueuedAudioSize(g_dev.id);
        // Rounded up to whole fragments, so a partly played fragment still counts as queued: 513
        // bytes with 512-byte fragments count as 2.
        std::uint32_t queued = (queued_bytes + fragment_bytes - 1) / fragment_bytes;
        // While below the mix-ahead, one fragment is mixed and queued and the loop repeats without
        // sleeping, so the queue refills to a.queued in one burst.
        if (int(queued) < a.queued) {
            a.mix(a.ctx, fragment.data(), a.fragment_frames);
            ++count;
            if (SDL_QueueAudio(g_dev.id, fragment.data(), fragment_bytes) < 0) {
                // Only the first failure of a run is logged, so a lasting error does not flood the
                // log.
                if (!write_failing) log_printf("Audio thread: Write error\n");
                write_failing = true;
            } else {
                write_failing = false;
            }
            {
                std::lock_guard<std::mutex> g(g_dev.stats_lock);
                g_dev.stats.fragments = count;
            }
            // Each queued fragment restarts the drain timer, so the timeout measures only time
            // spent waiting on a full queue.
            waiting_since = std::chrono::steady_clock::now();
            continue;
        }
        // As many fragments as the mix-ahead are queued: wait for the oldest to play.
        std::this_thread::sleep_for(kPoll);
        if (std::chrono::steady_clock::now() - waiting_since >= kDrainTimeout) {
            // Clearing empties the queue, so the next pass refills it instead of waiting on a
            // queue that no longer plays, e.g. on a held device.
            SDL_ClearQueuedAudio(g_dev.id);
            log_printf("Audio thread: Timeout on fragment %lld\n", (long long)count);
            {
                std::lock_guard<std::mutex> g(g_dev.stats_lock);
                g_dev.stats.timeouts++;
            }
            waiting_since = std::chrono::steady_clock::now();
        }
    }
    log_printf("Audio thread end\n");
}

bool path_exists(const std::string &path) {
    std::error_code ec;
    return std::filesystem::exists(path, ec);
}

// Whether a sound server's socket is in the session's runtime folder.
bool sound_server_present() {
    if (const char *server = std::getenv("PULSE_SERVER"); server && *server) return true;
    const char *runtime = std::getenv("XDG_RUNTIME_DIR");
    if (!runtime || !*runtime) return false;
    std::string dir = std::string(runtime) + "/";
    return path_exists(dir + "pulse/native") || path_exists(dir + "pipewire-0");
}

// Whether the kernel offers a playback device ("/dev/snd/pcmC<card>D<device>p").
bool playback_device_present() {
    std::error_code ec;
    std::filesystem::directory_iterator it("/dev/snd", ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        std::string leaf = it->path().filename().string();
        // Matches names such as pcmC0D0p; a name ending in c (capture) is skipped.
        if (leaf.rfind("pcmC", 0) == 0 && !leaf.empty() && leaf.back() == 'p') return true;
    }
    return false;
}

} // namespace

bool audio_output_probe() {
    // A driver chosen by the user is tried as asked (the dummy and disk drivers need no
    // device at all).
    if (const char *driver = std::getenv("SDL_AUDIODRIVER"); driver && *driver) return true;
    return sound_server_present() || playback_device_present();
}

bool audio_device_open(int rate, AudioDeviceInfo &info) {
    // Only one device at a time; a second open fails and leaves the first untouched.
    if (g_dev.id) return false;
    // Opening the sound libraries without a device fills stderr with their complaints;
    // without one the program runs silently and the log says so.
    if (!audio_output_probe()) {
        log_printf("no sound device: running silently\n");
        return false;
    }
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        log_printf("No audio device (%s)\n", SDL_GetError());
        return false;
    }
    // Recorded so that audio_device_close quits the subsystem this call started.
    g_dev.subsystem = true;
    // Stereo unless the default device reports a single channel.
    int channels = 2;
#if SDL_VERSION_ATLEAST(2, 24, 0)
    char *default_name = nullptr;
    SDL_AudioSpec default_spec{};
    // When SDL cannot report the default device, channels stay at 2 and info.name keeps the value
    // passed in.
    if (SDL_GetDefaultAudioInfo(&default_name, &default_spec, 0) == 0) {
        if (default_spec.channels == 1) channels = 1;
        info.name = default_name ? default_name : "";
        SDL_free(default_name);
    }
#endif
    SDL_AudioSpec want{}, have{};
    want.freq = rate;
    want.format = AUDIO_U8;
    want.channels = Uint8(channels);
    want.samples = 512;
    // With no callback, samples are pushed with SDL_QueueAudio from audio_thread.
    want.callback = nullptr; // queue mode
    g_dev.id = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
    if (!g_dev.id) {
        log_printf("Can't open waveOut (%s)\n", SDL_GetError());
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        g_dev.subsystem = false;
        return false;
    }
    const char *driver = SDL_GetCurrentAudioDriver();
    // e.g. driver D and device name N give "D: N"; without a device name only the driver name is
    // kept.
    info.name = std::string(driver ? driver : "?") + (info.name.empty() ? "" : ": " + info.name);
    info.rate = have.freq;
    info.channels = channels;
    // The thread sizes its fragments from this requested count.
    g_dev.channels = channels;
    // The counters are reset under the lock, since a previous thread may have left values behind.
    std::lock_guard<std::mutex> g(g_dev.stats_lock);
    g_dev.stats = AudioDeviceStats{};
    return true;
}

bool audio_device_start(int fragment_frames, int queued, AudioMixFn mix, void *ctx) {
    // Refused when no device is open, a thread already runs, the fragment has no frames or there
    // is no mixer.
    if (!g_dev.id || g_dev.thread.joinable() || fragment_frames < 1 || !mix) return false;
    g_dev.stop = false;
    // Unpaused before the thread starts, so queued fragments begin to play and the queue can
    // drain.
    SDL_PauseAudioDevice(g_dev.id, 0);
    try {
        g_dev.thread = std::thread(audio_thread, ThreadArgs{fragment_frames, queued, mix, ctx});
    } catch (...) {
        log_printf("Can't create thread\n");
        return false;
    }
    return true;
}

void audio_device_close() {
    // The thread is joined before the device closes, because it keeps calling SDL with g_dev.id.
    if (g_dev.thread.joinable()) {
        g_dev.stop = true;
        g_dev.thread.join();
    }
    if (g_dev.id) {
        SDL_ClearQueuedAudio(g_dev.id);
        SDL_CloseAudioDevice(g_dev.id);
        g_dev.id = 0;
    }
    if (g_dev.subsystem) {
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        g_dev.subsystem = false;
    }
}

// A copy taken under the lock, so the caller sees one consistent set of counters.
AudioDeviceStats audio_device_stats() {
    std::lock_guard<std::mutex> g(g_dev.stats_lock);
    return g_dev.stats;
}

void audio_device_hold_for_tests(bool hold) {
    if (g_dev.id) SDL_PauseAudioDevice(g_dev.id, hold ? 1 : 0);
}
