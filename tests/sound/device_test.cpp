// The sound device through SDL's "disk" driver, which writes what it plays to a file in
// real time: a voice comes out at its pitch; without a device the program is silent; a
// device that stops draining is cleared and never hangs the audio thread.
#include "platform/audio_device.h"
#include "platform/log.h"
#include "sound/audio.h"
#include "sound/mixer.h"
#include "sound/signal.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <sstream>
#include <thread>

namespace {

// Waits until done() holds, at most 5 s (a loaded machine runs the audio thread late).
template <class F> bool wait_for(F done) {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

std::string slurp(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

class Device : public ::testing::Test {
protected:
    void TearDown() override {
        if (audio_current()) audio_close(audio_current());
        options_set_text_for_tests(nullptr);
    }
    TempDir dir_;
};

TEST_F(Device, AVoiceOfFourHundredFortyOneHertzSoundsAtItsPitch) {
    ScopedEnv driver("SDL_AUDIODRIVER", "disk");
    std::string file = dir_.file("out.raw");
    ScopedEnv out("SDL_DISKAUDIOFILE", file.c_str());
    options_set_text_for_tests("[sound-rate:22050][sound-mixahead:125]");
    AudioHandle h = audio_open();
    ASSERT_NE(h, nullptr);
    EXPECT_FALSE(audio_recording());
    // One period of a 441 Hz sine at 44100 Hz, looped.
    std::vector<std::uint8_t> period(100);
    for (int i = 0; i < 100; ++i)
        period[std::size_t(i)] = std::uint8_t(128 + std::lround(100 * std::sin(2 * M_PI * i / 100)));
    Voice *v = voice_create(100, period.data(), 44100);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(mixer_voice_info(v).length, 50); // resampled to the device's rate
    voice_set_loop(v, true);
    voice_set_rate(v, 22050);
    voice_play(v);
    // Half a second of sound played after the voice started.
    std::int64_t start = audio_device_stats().fragments;
    EXPECT_TRUE(wait_for([&] { return audio_device_stats().fragments > start + 40; }));
    audio_close(h);
    voice_free(v);
    std::string bytes = slurp(file);
    ASSERT_GT(bytes.size(), 22050u / 4 * 2);
    // Skip the start (queued silence before the voice began), measure a quarter second.
    std::vector<double> x = mono_from_u8(bytes.substr(bytes.size() / 2, 22050 / 4 * 2), 2);
    EXPECT_GT(rms_of(x), 0.1);
    EXPECT_NEAR(pitch_of(x, 22050, 100, 2000), 441, 441 * 0.01);
}

TEST_F(Device, WithoutADeviceTheProgramIsSilent) {
    ScopedEnv driver("SDL_AUDIODRIVER", "no-such-driver");
    EXPECT_EQ(audio_open(), nullptr);
    EXPECT_EQ(audio_current(), nullptr);
    std::uint8_t silence[16] = {};
    EXPECT_EQ(voice_create(16, silence, 0), nullptr);
    // Turning both drivers off opens nothing either.
    options_set_text_for_tests("[dsnd:off][waveout:off]");
    ScopedEnv disk("SDL_AUDIODRIVER", "disk");
    EXPECT_EQ(audio_open(), nullptr);
}

TEST_F(Device, AQueueThatDoesNotDrainIsClearedAndCloseReturns) {
    ScopedEnv driver("SDL_AUDIODRIVER", "disk");
    std::string file = dir_.file("held.raw");
    ScopedEnv out("SDL_DISKAUDIOFILE", file.c_str());
    AudioHandle h = audio_open();
    ASSERT_NE(h, nullptr);
    audio_device_hold_for_tests(true);
    auto held = std::chrono::steady_clock::now();
    EXPECT_TRUE(wait_for([] { return audio_device_stats().timeouts >= 1; }));
    EXPECT_GE(std::chrono::steady_clock::now() - held, std::chrono::milliseconds(900));
    AudioDeviceStats s = audio_device_stats();
    EXPECT_FALSE(s.lost);
    auto t0 = std::chrono::steady_clock::now();
    audio_close(h);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(500));
    EXPECT_EQ(audio_current(), nullptr);
    // A second open works after a close.
    ASSERT_NE(audio_open(), nullptr);
}

} // namespace
