// The race's engine sounds: the gains of a frame, sounds made and freed with the riders,
// and the recording file. Who is heard is the race's word (tests/ui/world_view_test.cpp).
#include "files/settings.h"
#include "sim/bike.h"
#include "sound/audio.h"
#include "sound/engine_sound.h"
#include "sound/mixer.h"
#include "sound/race_sound.h"
#include "sound/recording.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>

namespace {

std::string slurp(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

class RaceSound : public ::testing::Test {
protected:
    void SetUp() override {
        settings_reset();
        for (int m = 0; m < 4; ++m) {
            bikes_[m] = std::make_unique<Bike>();
            bikes_[m]->model = bike_models()[0];
        }
        frame_.voices.resize(8);
    }
    void TearDown() override {
        race_sound_free_all();
        if (audio_current()) audio_close(audio_current());
        audio_recording_finish();
        engine_sound_free_all();
    }
    // Slot m ridden by a bike, heard or not.
    Bike *seat(int m, bool heard = true) {
        frame_.voices[std::size_t(m)] = VoiceInput{bikes_[m].get(), heard};
        return bikes_[m].get();
    }
    double gain(int slot, double master) {
        frame_.master_gain = master;
        return race_sound_gain(frame_, slot);
    }
    SoundFrame frame_;
    std::unique_ptr<Bike> bikes_[4];
    VfsSandbox sandbox_;
    TempDir dir_;
};

TEST_F(RaceSound, MasterGainOfAFrame) {
    struct Case {
        bool paused, editing, menu, riding;
        double gain;
    } cases[] = {
        {false, false, false, true, 1},   {false, false, false, false, 1},
        {true, false, false, true, 0},    {false, true, false, false, 0},
        {false, false, true, true, 0},    {false, false, true, false, 0.25},
        {true, false, true, false, 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(sound_master_gain(c.paused, c.editing, c.menu, c.riding), c.gain)
            << c.paused << c.editing << c.menu << c.riding;
}

TEST_F(RaceSound, EachBikesGainFollowsTheVolumesAndUnheardRidersAreSilent) {
    settings().volume.value = 10;
    settings().comp_volume.value = 5;
    frame_.viewed = 0;
    seat(0);
    seat(1);
    seat(2);
    seat(3, false); // a rider the race does not let be heard
    EXPECT_DOUBLE_EQ(gain(0, 1), 1);
    EXPECT_DOUBLE_EQ(gain(1, 1), 0.5);
    EXPECT_DOUBLE_EQ(gain(2, 0.25), 0.125);
    EXPECT_DOUBLE_EQ(gain(3, 1), 0);
    EXPECT_DOUBLE_EQ(gain(5, 1), 0);  // nobody there
    EXPECT_DOUBLE_EQ(gain(50, 1), 0); // beyond the slots the frame names
    // Viewing another rider makes that one the loud one.
    frame_.viewed = 1;
    settings().volume.value = 4;
    EXPECT_DOUBLE_EQ(gain(1, 1), 0.4);
    EXPECT_DOUBLE_EQ(gain(0, 1), 0.2);
}

TEST_F(RaceSound, SoundsComeAndGoWithTheRidersOnlyWhileSoundIsOpen) {
    Bike *b = seat(0);
    frame_.viewed = 0;
    frame_.master_gain = 1;
    race_sound_rider_created(0, b, "");
    EXPECT_EQ(race_sound_of(0), nullptr); // no output: nothing to make
    std::string file = dir_.file("race.wav");
    ASSERT_TRUE(audio_recording_start(file.c_str()));
    race_sound_rider_created(0, b, "");
    ASSERT_NE(race_sound_of(0), nullptr);
    Voice *voice = race_sound_of(0)->voice;
    EXPECT_TRUE(mixer_voice_info(voice).playing);
    EXPECT_EQ(mixer_playing_count(), 1);
    for (int step = 0; step < 100; ++step) race_sound_record_step(frame_);
    race_sound_rider_freed(0, b);
    EXPECT_EQ(race_sound_of(0), nullptr);
    EXPECT_EQ(mixer_playing_count(), 0);
    audio_close(audio_current());
    audio_recording_finish();
    // A WAV file: the header, then 1380 bytes a step.
    std::string wav = slurp(file);
    ASSERT_EQ(wav.size(), 44u + 1380 * 100);
    EXPECT_EQ(wav.substr(0, 4), "RIFF");
    EXPECT_EQ(wav.substr(8, 8), "WAVEfmt ");
    auto u32 = [&](std::size_t at) {
        std::uint32_t v;
        std::memcpy(&v, wav.data() + at, 4);
        return v;
    };
    EXPECT_EQ(u32(4), 36u + 1380 * 100);
    EXPECT_EQ(u32(24), 88320u);
    EXPECT_EQ(u32(40), 1380u * 100);
    // Without ".wav" the recording is the raw bytes alone.
    std::string raw = dir_.file("race.raw");
    ASSERT_TRUE(audio_recording_start(raw.c_str()));
    for (int step = 0; step < 3; ++step) race_sound_record_step(frame_);
    audio_close(audio_current());
    audio_recording_finish();
    EXPECT_EQ(slurp(raw).size(), 1380u * 3);
    // A file that cannot be made leaves sound off.
    dir_.write("blocker", "a file, not a folder");
    EXPECT_FALSE(audio_recording_start(dir_.file("blocker/race.wav").c_str()));
    EXPECT_EQ(audio_current(), nullptr);
}

} // namespace
