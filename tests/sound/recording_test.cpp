// A ridden bike recorded through the recording driver: the engine sound stays ahead of
// playback from the first step, every step gives 1380 bytes, the same ride gives the same
// bytes, and the pitch of the recording follows the engine.
#include "sim/ride_fixture.h"
#include "sound/audio.h"
#include "sound/engine_sound.h"
#include "sound/mixer.h"
#include "sound/recording.h"
#include "sound/signal.h"
#include "support/ride_harness.h"

#include <cstdlib>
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

class RecordedRide : public RideTest {
protected:
    void SetUp() override {
        RideTest::SetUp();
        engine_sound_free_all();
        // The engine sounds the program ships.
        const char *data = std::getenv("VQ_TEST_DATA");
        std::string saf = data ? slurp(std::string(data) + "/sounds.saf") : "";
        ASSERT_FALSE(saf.empty()) << "the generated sounds.saf is missing from VQ_TEST_DATA";
        sandbox_.write_install("sounds.saf", saf);
        sandbox_.reset();
        ASSERT_NE(audio_open_recording(kRecordRate, kRecordFramesPerStep), nullptr);
    }
    void TearDown() override {
        if (audio_current()) audio_close(audio_current());
        engine_sound_free_all();
        RideTest::TearDown();
    }
    static void listen_from(const Bike *b) {
        dBodyID f = b->body[kBodyFrame];
        sound_listener_place(body_position(f), body_vector_to_world(f, {1, 0, 0}),
                             body_linear_vel(f));
    }

    struct Recording {
        std::string bytes;
        std::vector<double> rpm; // per step
        std::string table;
    };
    // Rides the script with crf450(2013) from rest, recording every step as the program's
    // recording does: the engine updated for the step, then the step mixed.
    Recording ride_and_record(double seconds) {
        Recording out;
        Bike *b = bike_at_rest(128, 200, 128);
        bike_set_stop_wheelies(b, 3);
        ::Ride script;
        std::string error;
        EXPECT_TRUE(ride_script_parse("0 throttle=0 clutch=0\n"
                                      "0.5 throttle=1 clutch=1\n"
                                      "3 shift=1\n3.1 shift=0\n"
                                      "5 shift=1\n5.1 shift=0\n"
                                      "7 throttle=0\n"
                                      "8.5 throttle=0.6\n",
                                      script.cues, &error))
            << error;
        ride_begin(script, b, false);
        auto es = std::make_unique<EngineSound>();
        EXPECT_TRUE(engine_sound_create(*es, b, ""));
        out.table = es->desc.table ? es->desc.table->name : "";
        int steps = int(seconds * 128);
        for (int i = 0; i < steps; ++i) {
            ::ride_step(script);
            listen_from(b);
            engine_sound_update(*es, b, 1.0);
            int n = 0;
            const std::uint8_t *block = audio_record_step(audio_current(), &n);
            out.bytes.append(reinterpret_cast<const char *>(block), std::size_t(n));
            out.rpm.push_back(bike_rpm(b));
        }
        ride_end(script);
        engine_sound_free(*es);
        return out;
    }
};

TEST_F(RecordedRide, TheEngineStartsAheadOfPlaybackAndStaysAhead) {
    Bike *b = bike_at_rest();
    auto es = std::make_unique<EngineSound>();
    ASSERT_TRUE(engine_sound_create(*es, b, ""));
    EXPECT_EQ(es->desc.table->name, "@sounds/450f.table");
    listen_from(b);
    // Playback starts at 0 and writing 0.1 s ahead: nothing to catch up on.
    engine_sound_update(*es, b, 1.0);
    EXPECT_EQ(es->write, kEngineLead);
    VoiceInfo v = mixer_voice_info(es->voice);
    EXPECT_TRUE(v.looping);
    EXPECT_EQ(v.rate, kEngineRate); // the listener rides on the bike: no Doppler shift
    EXPECT_EQ(v.volume, 32767);
    EXPECT_EQ(v.pan, 0);
    for (int step = 0; step < 300; ++step) {
        audio_record_step(audio_current(), nullptr);
        engine_sound_update(*es, b, 1.0);
        ASSERT_EQ(es->write, (voice_position(es->voice) + kEngineLead) % kEngineRing) << step;
    }
    engine_sound_free(*es);
}

TEST_F(RecordedRide, EveryStepRecordsItsBytesAndTheSameRideTheSameBytes) {
    Recording first = ride_and_record(4);
    EXPECT_EQ(first.table, "@sounds/450f.table");
    EXPECT_EQ(first.bytes.size(), std::size_t(1380) * 4 * 128);
    EXPECT_GT(rms_of(mono_from_u8(first.bytes, 2)), 0.02); // not silence
    // A second ride in a fresh world.
    physics_world_destroy();
    physics_world_create();
    sim_clock() = SimClock{};
    Recording second = ride_and_record(4);
    EXPECT_TRUE(first.bytes == second.bytes);
}

TEST_F(RecordedRide, ThePitchFollowsTheEngineSpeed) {
    Recording r = ride_and_record(10);
    const int window = 32;                    // steps: 0.25 s
    const int lag = int(kEngineLead / 344.5); // playback is 0.1 s behind the engine
    const double rate = kRecordRate / 4.0;
    int checked = 0;
    for (int w = 64; w + window <= int(r.rpm.size()); w += window) {
        double lo = 1e9, hi = 0, sum = 0;
        for (int i = w - lag; i < w + window - lag; ++i) {
            lo = std::min(lo, r.rpm[std::size_t(i)]);
            hi = std::max(hi, r.rpm[std::size_t(i)]);
            sum += r.rpm[std::size_t(i)];
        }
        if (hi > lo * 1.08) continue; // a gear change or a sharp rise: no one pitch
        double rpm = sum / window;
        std::string bytes = r.bytes.substr(std::size_t(w) * 1380, std::size_t(window) * 1380);
        double f = pitch_of(decimate(mono_from_u8(bytes, 2), 4), rate, 10, 200);
        double expected = std::max(rpm, 1000.0) * 0.5 / 60;
        EXPECT_NEAR(f, expected, 0.05 * expected) << "window at " << w / 128.0 << " s, " << rpm << " rpm";
        ++checked;
    }
    EXPECT_GE(checked, 20);
}

} // namespace
