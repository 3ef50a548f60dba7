/*
 * Writes the recording driver's mix for each step to one file, either as bare bytes or behind a
 * 44-byte WAV header. One file-scope record holds the open stream, its name for messages, whether
 * it is WAV, and how many sound bytes have been written. audio_recording_start writes a header
 * that claims no data and then opens the driver. Each audio_recording_step appends one block.
 * audio_recording_finish seeks back and rewrites the header with the real size. After a failed
 * write the file is closed with discard, and later steps and finish do nothing.
 */
#include "sound/recording.h"

#include "files/stream.h"
#include "files/vfs.h"
#include "platform/messages.h"
#include "sound/audio.h"

#include <algorithm>
#include <cctype>
#include <string>

namespace {

struct Recording {
    Stream *file = nullptr;
    std::string name;
    bool wav = false;
    std::int64_t bytes = 0;
};
Recording g_rec;

constexpr int kWavHeaderBytes = 44;

void put32(std::uint8_t *p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = std::uint8_t(v >> (8 * i));
}
void put16(std::uint8_t *p, std::uint16_t v) {
    p[0] = std::uint8_t(v);
    p[1] = std::uint8_t(v >> 8);
}

// The 44-byte header of unsigned 8-bit stereo PCM at kRecordRate holding data_bytes.
void wav_header(std::uint8_t *h, std::int64_t data_bytes) {
    // The RIFF size at offset 4 is data + 36 in 32 bits, so data is capped at 0xFFFFFFFF - 36 to
    // keep that sum from wrapping.
    auto data = std::uint32_t(std::min<std::int64_t>(data_bytes, 0xFFFFFFFFLL - 36));
    std::copy_n("RIFF", 4, h);
    put32(h + 4, 36 + data);
    std::copy_n("WAVEfmt ", 8, h + 8);
    put32(h + 16, 16);
    put16(h + 20, 1); // PCM
    put16(h + 22, 2); // stereo
    put32(h + 24, kRecordRate);
    // The byte rate is the frame rate times 2 bytes per stereo frame: 88320 x 2 = 176640.
    put32(h + 28, kRecordRate * 2);
    put16(h + 32, 2); // bytes per frame
    put16(h + 34, 8); // bits per sample
    std::copy_n("data", 4, h + 36);
    put32(h + 40, data);
}

bool ends_with_wav(const std::string &name) {
    if (name.size() < 4) return false;
    std::string ext = name.substr(name.size() - 4);
    for (char &c : ext) c = char(std::tolower((unsigned char)c));
    return ext == ".wav";
}

void fail(const char *what) {
    show_messagef("Audio recording stopped: can't %s '%.400s'", what, g_rec.name.c_str());
    vfs_close_discard(g_rec.file);
    g_rec.file = nullptr;
}

} // namespace

bool audio_recording_start(const char *name) {
    if (g_rec.file || !name || !*name) return false;
    // Resetting the whole record also zeroes the byte count left over from a previous recording.
    g_rec = Recording{};
    g_rec.name = name;
    g_rec.wav = ends_with_wav(g_rec.name);
    g_rec.file = vfs_open(name, "wb");
    if (!g_rec.file) {
        show_messagef("Can't create the audio recording '%.400s'", name);
        return false;
    }
    if (g_rec.wav) {
        std::uint8_t h[kWavHeaderBytes];
        wav_header(h, 0);
        if (stream_write(g_rec.file, h, sizeof h) != sizeof h) {
            fail("write");
            return false;
        }
    }
    // The driver is opened only once the file and its header exist; when it cannot open, the file
    // is discarded so nothing stays open.
    if (!audio_open_recording(kRecordRate, kRecordFramesPerStep)) {
        show_messagef("Can't record audio: the sound output is already open");
        vfs_close_discard(g_rec.file);
        g_rec.file = nullptr;
        return false;
    }
    return true;
}

void audio_recording_step() {
    if (!g_rec.file) return;
    int n = 0;
    const std::uint8_t *block = audio_record_step(audio_current(), &n);
    if (!block || n <= 0) return;
    if (stream_write(g_rec.file, block, std::size_t(n)) != std::size_t(n)) {
        fail("write");
        return;
    }
    g_rec.bytes += n;
}

void audio_recording_finish() {
    if (!g_rec.file) return;
    if (g_rec.wav) {
        std::uint8_t h[kWavHeaderBytes];
        wav_header(h, g_rec.bytes);
        // Seeking to 0 overwrites the placeholder header from the start with one holding the final
        // byte count.
        if (!stream_seek(g_rec.file, 0) || stream_write(g_rec.file, h, sizeof h) != sizeof h) {
            fail("finish");
            return;
        }
    }
    if (!vfs_close(g_rec.file))
        show_messagef("Audio recording: can't write '%.400s'", g_rec.name.c_str());
    g_rec.file = nullptr;
}

bool audio_recording_active() {
    return g_rec.file != nullptr;
}

std::int64_t audio_recording_bytes() {
    return g_rec.bytes;
}
