/*
 * Keeps the one current output driver and sends opening, closing, per-frame calls, step recording
 * and every voice operation through that driver's table of function pointers. The device table
 * sets up the mixer from options and lets the platform device pull fragments through mix_fragment.
 * The recording table mixes one step at a time into a block held here. Both open calls refuse
 * while a driver is current, and audio_close only accepts the handle they returned. Both tables
 * hold the same mixer voice functions, so voice calls other than create and copy use the device
 * table when nothing is open.
 */
#include "sound/audio.h"

#include "platform/audio_device.h"
#include "platform/log.h"
#include "sound/mixer.h"

#include <algorithm>
#include <vector>

namespace {

// current is null whenever no driver is open. step_block and step_frames are only sized between
// recording_open and recording_close.
struct Audio {
    AudioHandle current = nullptr;
    std::vector<std::uint8_t> step_block; // the recording driver's last step
    int step_frames = 0;
};
Audio g_audio;

// Records mixed per block: at least one, at most both records of every rider slot.
int channel_budget() {
    // For example, an option of 0 gives 1 and an option of 500 gives 320.
    return std::clamp(option_int("sound-channels", 16), 1, 320);
}

// Fill callback for the platform device. The user pointer is ignored, and the mixer writes frames
// frames straight into the device's fragment.
void mix_fragment(void *, std::uint8_t *fragment, int frames) {
    mixer_mix(fragment, frames);
}

// ---- The device driver (the sound device through the platform layer) ----

bool device_open(int, int) {
    log_printf("Opening waveOut audio...\n");
    int budget = channel_budget();
    int rate = option_int("sound-rate", 22050);
    // An out-of-range rate is replaced by the default instead of failing the open.
    if (rate < 4000 || rate > 192000) {
        log_printf("sound-rate %d is out of range (4000..192000): using 22050\n", rate);
        rate = 22050;
    }
    // The default 125 ms gives 125 x 64 / 1000 = 8 fragments.
    int queued = audio_queued_fragments(option_int("sound-mixahead", 125));
    AudioDeviceInfo info;
    if (!audio_device_open(rate, info)) return false;
    log_printf("Found a %s\n", info.name.c_str());
    // A device with a single channel makes the mixer produce mono.
    bool stereo = info.channels >= 2;
    log_printf("Waveout rate: %d\n", rate);
    log_printf("Waveout channels: %d\n", budget);
    // Turns the fragment count back into milliseconds, so 8 fragments log as 125.
    log_printf("Waveout mixahead: %d\n", queued * 1000 / 64);
    mixer_configure(rate, stereo, budget);
    // Each fragment is 1/64 s of frames, for example 344 at 22050, and never less than one. If
    // starting fails, the device is closed again before returning false.
    if (!audio_device_start(std::max(rate / 64, 1), queued, mix_fragment, nullptr)) {
        audio_device_close();
        return false;
    }
    log_printf("Audio opened!\n");
    return true;
}

void device_close() {
    log_printf("Closing audio\n");
    audio_device_close();
}

// Fills the unused and frame slots of both tables.
void no_op() {}

// The device driver records nothing: it reports zero bytes and null.
const std::uint8_t *no_record_step(int *bytes) {
    if (bytes) *bytes = 0;
    return nullptr;
}

// ---- The recording driver ----

bool recording_open(int rate, int frames) {
    log_printf("Opening readback audio...\n");
    if (rate <= 0 || frames <= 0) return false;
    // Recording is always stereo, whatever the device could do.
    mixer_configure(rate, true, channel_budget());
    g_audio.step_frames = frames;
    // Two bytes per frame, left then right. Filling with 128, the unsigned 8-bit midpoint, makes
    // the block silence until it is first mixed.
    g_audio.step_block.assign(std::size_t(frames) * 2, 128);
    log_printf("Audio opened!\n");
    return true;
}

void recording_close() {
    log_printf("Closing audio\n");
    g_audio.step_block.clear();
    g_audio.step_frames = 0;
}

const std::uint8_t *recording_step(int *bytes) {
    // Each call mixes into the same buffer, so the next call overwrites the returned data and
    // recording_close frees it.
    mixer_mix(g_audio.step_block.data(), g_audio.step_frames);
    if (bytes) *bytes = int(g_audio.step_block.size());
    return g_audio.step_block.data();
}

// The initialiser order must match the field order of AudioDriver: name, open, unused, close,
// frame, record_step, then the voice operations.
const AudioDriver kDeviceDriver = {
    "device",           device_open,           no_op,
    device_close,       no_op,                 no_record_step,
    mixer_voice_create, mixer_voice_copy,      mixer_voice_free,
    mixer_voice_play,   mixer_voice_stop,      mixer_voice_set_rate,
    mixer_voice_set_volume, mixer_voice_set_pan, mixer_voice_set_loop,
    mixer_voice_position, mixer_voice_write,
};

const AudioDriver kRecordingDriver = {
    "recording",        recording_open,        no_op,
    recording_close,    no_op,                 recording_step,
    mixer_voice_create, mixer_voice_copy,      mixer_voice_free,
    mixer_voice_play,   mixer_voice_stop,      mixer_voice_set_rate,
    mixer_voice_set_volume, mixer_voice_set_pan, mixer_voice_set_loop,
    mixer_voice_position, mixer_voice_write,
};

} // namespace

int audio_queued_fragments(int mixahead_ms) {
    // The wide product cannot overflow for a large option. For example, 125 ms gives 8, 10 ms
    // gives 0 and is clamped to 1, and 1000 ms gives 64 and is clamped to 32.
    long long n = (long long)mixahead_ms * 64 / 1000;
    return int(std::clamp(n, 1LL, 32LL));
}

AudioHandle audio_open() {
    if (g_audio.current) {
        log_printf("Audio already open\n");
        return nullptr;
    }
    // This branch only logs and never sets a driver, so control always continues to the device
    // driver.
    if (option_flag("dsnd", true)) {
        log_printf("Opening DirectSound audio...\n");
        log_printf("DirectSound is not available on this system\n");
    }
    if (option_flag("waveout", true) && kDeviceDriver.open(0, 0)) {
        g_audio.current = &kDeviceDriver;
        return g_audio.current;
    }
    log_printf("No audio output: running without sound\n");
    return nullptr;
}

AudioHandle audio_open_recording(int rate, int frames_per_step) {
    if (g_audio.current) {
        log_printf("Audio already open\n");
        return nullptr;
    }
    if (!kRecordingDriver.open(rate, frames_per_step)) return nullptr;
    g_audio.current = &kRecordingDriver;
    return g_audio.current;
}

void audio_close(AudioHandle handle) {
    // A stale or different handle is refused, and the current driver stays open.
    if (!g_audio.current || handle != g_audio.current) {
        log_printf("Can't close audio, not open\n");
        return;
    }
    g_audio.current->close();
    g_audio.current = nullptr;
}

void audio_frame(AudioHandle handle) {
    if (handle && handle == g_audio.current) handle->frame();
}

const std::uint8_t *audio_record_step(AudioHandle handle, int *bytes) {
    // Any handle that is not the current one gives zero bytes and null.
    if (!handle || handle != g_audio.current) {
        if (bytes) *bytes = 0;
        return nullptr;
    }
    return handle->record_step(bytes);
}

AudioHandle audio_current() {
    return g_audio.current;
}

bool audio_recording() {
    return g_audio.current == &kRecordingDriver;
}

// Voices are software voices whatever the driver: with none open they still answer.
static const AudioDriver &ops() {
    // The fallback lets voices be stopped or freed after audio_close.
    return g_audio.current ? *g_audio.current : kDeviceDriver;
}

Voice *voice_create(int length, const std::uint8_t *data, int rate) {
    // Creating or copying needs an open driver, so these two give null instead of using the
    // fallback.
    return g_audio.current ? g_audio.current->create(length, data, rate) : nullptr;
}
Voice *voice_copy(const Voice *voice) {
    return g_audio.current ? g_audio.current->copy(voice) : nullptr;
}
void voice_free(Voice *voice) {
    ops().free(voice);
}
void voice_play(Voice *voice) {
    ops().play(voice);
}
void voice_stop(Voice *voice) {
    ops().stop(voice);
}
void voice_set_rate(Voice *voice, int rate) {
    ops().set_rate(voice, rate);
}
void voice_set_volume(Voice *voice, int volume) {
    ops().set_volume(voice, volume);
}
void voice_set_pan(Voice *voice, int pan) {
    ops().set_pan(voice, pan);
}
void voice_set_loop(Voice *voice, bool loop) {
    ops().set_loop(voice, loop);
}
int voice_position(const Voice *voice) {
    return ops().position(voice);
}
void voice_write(Voice *voice, int length, const std::uint8_t *data, int position) {
    ops().write(voice, length, data, position);
}
