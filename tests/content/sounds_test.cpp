// The generated engine sounds, loaded with the program's own loaders and synthesised:
// their tables cover each class's engine speeds, their pitch is the firing rate, load makes
// them louder and brighter, and the five classes sound different.
#include "sounds.h"

#include "platform/messages.h"
#include "sim/bike.h"
#include "sim/catalogue.h"
#include "sim/engine.h"
#include "sound/engine_sound.h"
#include "sound/signal.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <memory>

namespace {

// Fixture that starts each test with no engine sounds loaded and an empty message ring, and with
// the generated sound files installed into a private sandbox.
class EngineSounds : public ::testing::Test {
protected:
    void SetUp() override {
        // Sounds from an earlier test are freed first, so every load below reads the files written
        // here rather than a table that is already in memory.
        engine_sound_free_all();
        messages_clear();
        messages_state().max_shown = 5;
        for (const GeneratedFile &f : engine_sound_files()) sandbox_.write_install(f.name, f.data);
        // The reset runs only after every generated file has been written, so the sandbox starts
        // from the complete set.
        sandbox_.reset();
    }
    void TearDown() override { engine_sound_free_all(); }

    // Finds the model by class name. An unknown class falls back to model 0, so a typo tests the
    // first bike instead of failing.
    static const BikeModel &model_of(const std::string &cls) {
        for (int i = 0; i < kBikeModelCount; ++i)
            if (cls == bike_models()[i].class_name) return bike_models()[i];
        return bike_models()[0];
    }
    // The engine of a class at rpm and throttle, as a bike of that class would drive it:
    // 0.4 s after a settling quarter second, at 44100 Hz.
    static std::vector<double> engine(const std::string &cls, double rpm, double throttle) {
        // The bike is built only so engine_torque can read its model, engine speed and throttle,
        // as the game would.
        auto bike = std::make_unique<Bike>();
        bike->model = model_of(cls);
        // Converts rpm to rad/s: 6000 rpm gives 6000·2π/60 ≈ 628.3.
        bike->engine_speed = float(rpm * 2 * M_PI / 60);
        bike->input.throttle = float(throttle);
        auto es = std::make_unique<EngineSound>();
        engine_sound_init(*es, cls.c_str(), "");
        // The torque is worked out once and used by both passes, so the settling pass and the
        // measured pass run at the same load.
        double torque = engine_torque(bike.get());
        // Settling pass of kEngineRate/4 samples, a quarter second. Its output is skipped, so
        // start-up effects stay out of the measurement.
        engine_sound_synthesise(*es, rpm, torque, kEngineRate / 4);
        // start is where the ring's write position stands after settling. n is two fifths of a
        // second of samples.
        int start = es->write, n = kEngineRate * 2 / 5;
        engine_sound_synthesise(*es, rpm, torque, n);
        std::vector<double> out(static_cast<std::size_t>(n));
        for (int k = 0; k < n; ++k)
            out[std::size_t(k)] = std::clamp(es->ring[(start + k) & (kEngineRing - 1)], -1.0, 1.0);
        return out;
    }
    VfsSandbox sandbox_;
};

TEST_F(EngineSounds, EveryClassHasATableFromIdleToItsTopRpm) {
    for (const std::string &cls : engine_sound_classes()) {
        auto es = std::make_unique<EngineSound>();
        engine_sound_init(*es, cls.c_str(), "");
        // No shown message means the class's table loaded without a complaint.
        EXPECT_EQ(messages_shown_line(0), nullptr) << messages_shown_line(0);
        const EngineSoundTable *t = es->desc.table;
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t->name, "@sounds/" + cls + ".table");
        const BikeModel &m = model_of(cls);
        // Rows run from idle (1500 rpm) up to the model's top rpm, each within 1 rpm.
        EXPECT_NEAR(t->row_keys.front(), 1500, 1);
        EXPECT_NEAR(t->row_keys.back(), m.top_rpm, 1);
        for (std::size_t r = 1; r < t->row_keys.size(); ++r) {
            double gap = t->row_keys[r] - t->row_keys[r - 1];
            // Rows must lie 1000 to 1500 rpm apart, so no part of the rev range is covered only
            // sparsely.
            EXPECT_GE(gap, 1000) << cls;
            EXPECT_LE(gap, 1500) << cls;
        }
        EXPECT_EQ(t->column_keys, (std::vector<double>{0, 0.5, 1}));
        for (int r = 0; r < t->rows; ++r) {
            // One firing period per segment at the row's rpm: played at a step of about 1.
            double period = kEngineRate * 60 / (t->row_keys[std::size_t(r)] * es->desc.pulses_per_rev);
            for (int c = 0; c < t->columns; ++c) {
                const SoundCell &cell = t->cell(r, c);
                EXPECT_GE(cell.segments, 3);
                EXPECT_FALSE(cell.remap.empty());
                // Each segment holds one firing period, to within one sample, so playback at that
                // row's rpm steps through it at about 1.
                EXPECT_NEAR(double(cell.length) / cell.segments, period, 1) << cls << " row " << r;
            }
        }
        // Where the engine pulls hardest, full throttle is full load and a closed one none.
        int strongest = 0;
        // Finds the torque point with the highest full-throttle torque. The first such point wins
        // when two are equal.
        for (int i = 0; i < kTorquePoints; ++i)
            if (m.open_torque[i] > m.open_torque[strongest]) strongest = i;
        auto bike = std::make_unique<Bike>();
        bike->model = m;
        // Torque points are taken as 500 rpm apart: point 16 is driven at 8000 rpm.
        bike->engine_speed = float(strongest * 500 * 2 * M_PI / 60);
        bike->input.throttle = 1;
        // Load fraction = (torque − low_torque) / span. Full throttle must reach at least 1, and a
        // closed throttle at most 0.1.
        double span = es->desc.high_torque - es->desc.low_torque;
        EXPECT_GE((engine_torque(bike.get()) - es->desc.low_torque) / span, 1) << cls;
        bike->input.throttle = 0;
        EXPECT_LE((engine_torque(bike.get()) - es->desc.low_torque) / span, 0.1) << cls;
        EXPECT_GT(es->desc.bias.size(), 1u);
        EXPECT_GT(es->desc.scale.size(), 1u);
        EXPECT_NE(es->desc.tap_gain[0], 0);
    }
}

TEST_F(EngineSounds, ThePitchIsTheFiringRateAtEveryLoad) {
    for (const std::string &cls : engine_sound_classes()) {
        double top = model_of(cls).top_rpm;
        double ppr = engine_sound_builtin(cls.c_str()).pulses_per_rev;
        for (double rpm : {2500.0, top * 0.4, top * 0.8}) {
            for (double throttle : {0.0, 0.5, 1.0}) {
                // The signal is cut to a quarter of its samples before the pitch search, so its
                // rate is passed as kEngineRate/4.
                double f = pitch_of(decimate(engine(cls, rpm, throttle), 4), kEngineRate / 4.0, 10, 600);
                // Expected pitch: 6000 rpm with 2 pulses per rev gives 6000·2/60 = 200 Hz. A 5%
                // tolerance allows ±10 Hz.
                double expected = rpm * ppr / 60;
                EXPECT_NEAR(f, expected, 0.05 * expected)
                    << cls << " at " << rpm << " rpm, throttle " << throttle;
            }
        }
        double low = pitch_of(decimate(engine(cls, top * 0.4, 1), 4), kEngineRate / 4.0, 10, 600);
        double high = pitch_of(decimate(engine(cls, top * 0.8, 1), 4), kEngineRate / 4.0, 10, 600);
        // 0.8 of top rpm against 0.4 of it should double the pitch, to within 0.1.
        EXPECT_NEAR(high / low, 2, 0.1) << cls;
    }
}

TEST_F(EngineSounds, LoadMakesTheEngineLouderAndBrighterAndTheClassesDiffer) {
    std::map<std::string, double> centroid;
    for (const std::string &cls : engine_sound_classes()) {
        double rpm = model_of(cls).top_rpm * 0.6;
        std::vector<double> off = engine(cls, rpm, 0), on = engine(cls, rpm, 1);
        // At 60% of top rpm, full throttle must have more than 1.5 times the RMS level of a closed
        // throttle.
        EXPECT_GT(rms_of(on), 1.5 * rms_of(off)) << cls;
        // The spectral centroid must rise by more than 10% with load. The loaded centroid is kept
        // to compare the classes.
        double c_off = centroid_of(off, kEngineRate), c_on = centroid_of(on, kEngineRate);
        EXPECT_GT(c_on, 1.1 * c_off) << cls;
        centroid[cls] = c_on;
    }
    // Each class has a colour of its own: the 50 the brightest, the 450 the deepest.
    for (const auto &[a, ca] : centroid)
        for (const auto &[b, cb] : centroid)
            if (a < b) {
                // The a < b test visits each pair of classes once. Their centroids must differ by
                // more than 5% of the larger one.
                EXPECT_GT(std::fabs(ca - cb), 0.05 * std::max(ca, cb)) << a << " " << b;
            }
    EXPECT_GT(centroid["50"], centroid["125"]);
    EXPECT_GT(centroid["125"], centroid["250"]);
    EXPECT_LT(centroid["450f"], centroid["250f"]);
}

} // namespace
