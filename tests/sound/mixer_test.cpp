// The software mixer: levels, the level tables, the voice-channel budget, volume changes
// at zero crossings, voices that end, resampling and writing into a playing voice.
#include "sound/audio.h"
#include "sound/mixer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

class Mixer : public ::testing::Test {
protected:
    void SetUp() override { mixer_configure(22050, true, 16); }
    void TearDown() override {
        for (Voice *v : voices_) mixer_voice_free(v);
        mixer_configure(22050, true, 16);
    }
    Voice *make(const std::vector<std::uint8_t> &data, bool loop = true) {
        Voice *v = mixer_voice_create(int(data.size()), data.data(), 0);
        mixer_voice_set_loop(v, loop);
        voices_.push_back(v);
        return v;
    }
    static std::vector<std::uint8_t> constant(int n, int value) {
        return std::vector<std::uint8_t>(std::size_t(n), std::uint8_t(value));
    }
    // A looping sine of the given period in samples, amplitude 100.
    static std::vector<std::uint8_t> sine(int n, int period) {
        std::vector<std::uint8_t> d{};
        d.resize(std::size_t(n));
        for (int i = 0; i < n; ++i)
            d[std::size_t(i)] = std::uint8_t(128 + std::lround(100 * std::sin(2 * M_PI * i / period)));
        return d;
    }
    static std::vector<std::uint8_t> mix(int frames) {
        std::vector<std::uint8_t> out(std::size_t(frames) * (mixer_stereo() ? 2 : 1));
        mixer_mix(out.data(), frames);
        return out;
    }
    std::vector<Voice *> voices_;
};

TEST_F(Mixer, LevelsFollowVolumeAndPan) {
    struct Case {
        int volume, pan;
        bool stereo;
        int left, right;
    } cases[] = {
        {32767, 0, true, 15, 15},       // centred: half level each side
        {32767, -32768, true, 31, 0},   // hard left
        {32767, 32767, true, 0, 31},    // hard right
        {16384, -16384, true, 11, 4},   // half volume, half left
        {0, 0, true, 0, 0},             // silent
        {32767, 32767, false, 31, 0},   // mono: the pan is forced left, full level
        {40000, 0, true, 15, 15},       // volume clamped to 32767
    };
    for (const Case &c : cases) {
        mixer_configure(22050, c.stereo, 16);
        Voice *v = make(constant(16, 200));
        mixer_voice_set_volume(v, c.volume);
        mixer_voice_set_pan(v, c.pan);
        VoiceInfo info = mixer_voice_info(v);
        EXPECT_EQ(info.level[0], c.left) << c.volume << " " << c.pan << " " << c.stereo;
        EXPECT_EQ(info.level[1], c.right) << c.volume << " " << c.pan << " " << c.stereo;
    }
}

TEST_F(Mixer, LevelTableScalesSamplesAroundSilence) {
    struct Case {
        int level, u, value;
    } cases[] = {{31, 128, 0},  {31, 129, 0},   {31, 130, 0},  {31, 255, 122}, {31, 0, -123},
                 {16, 255, 63}, {16, 0, -63},   {1, 255, 3},   {1, 0, -3},     {0, 255, 0},
                 {0, 0, 0},     {15, 131, 0},   {15, 133, 1},  {15, 123, -1}};
    for (const Case &c : cases)
        EXPECT_EQ(mixer_level_value(c.level, c.u), c.value) << c.level << " " << c.u;
}

TEST_F(Mixer, BudgetOfOneHearsOnlyTheLouderLeftRecord) {
    mixer_configure(22050, true, 1);
    Voice *loud = make(constant(64, 228)), *quiet = make(constant(64, 60));
    mixer_voice_set_pan(loud, -16384); // left 23, right 7
    mixer_voice_set_volume(quiet, 20000);
    mixer_voice_play(loud);
    mixer_voice_play(quiet);
    std::vector<std::uint8_t> out = mix(32);
    for (int i = 0; i < 32; ++i) {
        EXPECT_EQ(out[std::size_t(2 * i)], 128 + mixer_level_value(23, 228));
        EXPECT_EQ(out[std::size_t(2 * i + 1)], 128);
    }
    // With a budget for everybody both voices sound on both sides.
    mixer_configure(22050, true, 16);
    out = mix(32);
    EXPECT_EQ(out[0], 128 + mixer_level_value(23, 228) +
                          mixer_level_value(mixer_voice_info(quiet).level[0], 60));
    EXPECT_NE(out[1], 128);
}

TEST_F(Mixer, VolumeDropToZeroWaitsForTheZeroCrossingAndKeepsThePosition) {
    Voice *v = make(sine(1000, 100));
    mixer_voice_play(v);
    mix(25); // a quarter period in: the sine is at its top
    int before = mixer_voice_position(v);
    EXPECT_EQ(before, 25);
    mixer_voice_set_volume(v, 0);
    std::vector<std::uint8_t> out = mix(100);
    // Still sounding with the old level until the sine comes back to 128 (sample 50) ...
    EXPECT_GT(out[2 * 10], 140);
    EXPECT_EQ(out[2 * 10], 128 + mixer_level_value(15, sine(1000, 100)[35]));
    // ... silent from there on.
    for (int i = 26; i < 100; ++i) EXPECT_EQ(out[std::size_t(2 * i)], 128) << i;
    EXPECT_EQ(mixer_voice_position(v), before + 100);
    EXPECT_TRUE(mixer_voice_info(v).playing);
    EXPECT_EQ(mixer_voice_info(v).used_level[0], 0);
}

TEST_F(Mixer, OneShotVoiceLeavesTheListsAfterItsDataRunsOut) {
    Voice *shot = make(constant(100, 200), false);
    Voice *loop = make(constant(50, 200), true);
    mixer_voice_play(shot);
    mixer_voice_play(loop);
    EXPECT_EQ(mixer_playing_count(), 2);
    std::vector<std::uint8_t> out = mix(150);
    int both = 128 + 2 * mixer_level_value(15, 200), one = 128 + mixer_level_value(15, 200);
    EXPECT_EQ(out[2 * 99], both);
    EXPECT_EQ(out[2 * 100], one); // the one-shot voice is done
    VoiceInfo info = mixer_voice_info(shot);
    EXPECT_FALSE(info.playing);
    EXPECT_FALSE(info.listed);
    EXPECT_EQ(mixer_playing_count(), 1);
    EXPECT_EQ(mixer_voice_position(shot), 0);
    // Stopping marks a voice finished: it leaves after the next block.
    mixer_voice_stop(loop);
    mix(10);
    EXPECT_EQ(mixer_playing_count(), 0);
}

TEST_F(Mixer, PlaybackRateAndRestart) {
    std::vector<std::uint8_t> ramp(200);
    for (int i = 0; i < 200; ++i) ramp[std::size_t(i)] = std::uint8_t(i);
    Voice *v = make(ramp);
    mixer_voice_set_rate(v, 33075); // 1.5 samples per output frame
    mixer_voice_play(v);
    EXPECT_EQ(mixer_voice_position(v), 0); // restart pending
    EXPECT_TRUE(mixer_voice_info(v).restart);
    mix(10);
    EXPECT_EQ(mixer_voice_position(v), 15);
    mix(130); // 210 samples on: wrapped round
    EXPECT_EQ(mixer_voice_position(v), 10);
}

TEST_F(Mixer, MixAheadGivesQueuedFragments) {
    struct Case {
        int ms, fragments;
    } cases[] = {{1000, 32}, {5, 1}, {125, 8}, {0, 1}, {-40, 1}, {100000, 32}, {16, 1}, {32, 2}};
    for (const Case &c : cases) EXPECT_EQ(audio_queued_fragments(c.ms), c.fragments) << c.ms;
}

TEST_F(Mixer, WritingMoreThanTheVoiceHoldsKeepsTheLastBytesWhereAWrappedWritePutsThem) {
    Voice *v = make(constant(32768, 128));
    std::vector<std::uint8_t> data(40000);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = std::uint8_t(i * 7 + i / 256);
    const int position = 1000;
    mixer_voice_write(v, int(data.size()), data.data(), position);
    // A wrapped write of all 40000 bytes, the later bytes overwriting the earlier ones.
    std::vector<std::uint8_t> expected(32768);
    for (std::size_t k = 0; k < data.size(); ++k) expected[(position + k) % 32768] = data[k];
    for (int i = 0; i < 32768; ++i) ASSERT_EQ(mixer_voice_sample(v, i), expected[std::size_t(i)]) << i;
    // A short write wraps at the end.
    std::uint8_t three[3] = {1, 2, 3};
    mixer_voice_write(v, 3, three, 32767);
    EXPECT_EQ(mixer_voice_sample(v, 32767), 1);
    EXPECT_EQ(mixer_voice_sample(v, 0), 2);
    EXPECT_EQ(mixer_voice_sample(v, 1), 3);
}

TEST_F(Mixer, CreatingAtAnotherRateResamplesByTheNearestEarlierSample) {
    std::vector<std::uint8_t> d = {10, 20, 30, 40, 50};
    Voice *up = mixer_voice_create(5, d.data(), 11025); // to 22050: each sample twice
    voices_.push_back(up);
    EXPECT_EQ(mixer_voice_info(up).length, 10);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(mixer_voice_sample(up, i), d[std::size_t(i / 2)]);
    Voice *down = mixer_voice_create(5, d.data(), 44100); // every other sample
    voices_.push_back(down);
    EXPECT_EQ(mixer_voice_info(down).length, 2);
    EXPECT_EQ(mixer_voice_sample(down, 1), 30);
    // Copies share the samples.
    Voice *copy = mixer_voice_copy(up);
    voices_.push_back(copy);
    std::uint8_t x = 99;
    mixer_voice_write(copy, 1, &x, 0);
    EXPECT_EQ(mixer_voice_sample(up, 0), 99);
    EXPECT_EQ(mixer_voice_create(0, d.data(), 0), nullptr);
}

} // namespace
