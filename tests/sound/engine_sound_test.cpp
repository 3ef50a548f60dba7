// Engine sound synthesis: pipe taps, finding and reading descriptions and tables, the
// pulse and segment logic, the spatial settings and the pitch of the synthesised engine.
#include "sound/engine_sound.h"

#include "platform/messages.h"
#include "sound/signal.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

namespace {

// Both SetUp and TearDown call engine_sound_free_all. That way tables and descriptions loaded by
// one test are never found by the next, since later tests show tables cached by name.
class EngineSoundTest : public ::testing::Test {
protected:
    void SetUp() override {
        engine_sound_free_all();
        messages_clear();
        messages_state().max_shown = 5;
    }
    void TearDown() override { engine_sound_free_all(); }
    // The sandbox is reset after each write so that the lookups that follow see the new file.
    void install(const std::string &name, const std::string &text) {
        sandbox_.write_install(name, text);
        sandbox_.reset();
    }
    // Returns an empty string when no line is shown, so EXPECT_EQ never builds a std::string from
    // a null pointer.
    static std::string last_message() {
        const char *m = messages_shown_line(0);
        return m ? m : "";
    }
    // Packs each value as a little-endian 16-bit sample. For example, 1000 (0x03E8) becomes the
    // bytes 0xE8 then 0x03, and -1000 becomes 0x18 then 0xFC.
    static std::string raw16(std::initializer_list<int> samples) {
        std::string s;
        for (int v : samples) {
            s += char(v & 0xFF);
            s += char((v >> 8) & 0xFF);
        }
        return s;
    }
    // An engine at rpm and torque for `seconds`, after a settling quarter second; the
    // synthesised samples.
    static std::vector<double> run(EngineSound &es, double rpm, double torque, double seconds) {
        // The settling quarter second is synthesised but not returned. The mask wraps the read
        // index into the ring, which assumes kEngineRing is a power of two and that each chunk of
        // at most 4410 samples is copied out before the ring overwrites it.
        engine_sound_synthesise(es, rpm, torque, kEngineRate / 4);
        std::vector<double> out;
        int total = int(seconds * kEngineRate);
        while (int(out.size()) < total) {
            int start = es.write, n = std::min(4410, total - int(out.size()));
            engine_sound_synthesise(es, rpm, torque, n);
            for (int k = 0; k < n; ++k) out.push_back(es.ring[(start + k) & (kEngineRing - 1)]);
        }
        return out;
    }
    VfsSandbox sandbox_;
};

// With the gain -0.85 shared evenly by the 16 taps 0..15, each tap gets -0.85 / 16, about -0.053.
TEST_F(EngineSoundTest, PipeTapsSpreadTheirDelaysAndShareTheGain) {
    EngineSoundDesc d;
    ASSERT_TRUE(pipe_taps_set(d, 5, 0.9182, -0.85, 0, 15));
    EXPECT_EQ(d.tap_delay[0], 386);
    EXPECT_EQ(d.tap_delay[1], 382);
    EXPECT_EQ(d.tap_delay[15], 315);
    for (double g : d.tap_gain) EXPECT_DOUBLE_EQ(g, -0.85 / 16);

    // Each case checks one tap's delay. All taps must stay within 0..32767, and the checked tap
    // must be at least 1.
    struct Case {
        double length, spread, gain;
        int first, last;
        int tap, delay; // the tap looked at and its delay
    } cases[] = {
        {2, 1, -0.5, 3, 3, 3, 154},       // a single tap: the whole length
        {2, 1, -0.5, 10, 4, 10, 154},     // last before first: just the first
        {2, 1, -0.5, -7, -9, 0, 154},     // taps clamped into 0..15
        {0, 1, -0.5, 5, 5, 5, 1},         // no length would read the sample being written
        {-3, 1, -0.5, 5, 5, 5, 1},        // nor may a negative one
        {1e9, 1, -0.5, 5, 5, 5, 32767},   // beyond the ring: its oldest sample
        {5, -1e9, -0.5, 0, 15, 15, 32767}, // a huge negative spread pushes taps out too
    };
    for (const Case &c : cases) {
        EngineSoundDesc e;
        ASSERT_TRUE(pipe_taps_set(e, c.length, c.spread, c.gain, c.first, c.last));
        EXPECT_EQ(e.tap_delay[c.tap], c.delay) << c.length << " " << c.spread << " " << c.first;
        for (int i = 0; i < kPipeTaps; ++i) {
            EXPECT_GE(e.tap_delay[i], i == c.tap ? 1 : 0);
            EXPECT_LE(e.tap_delay[i], 32767);
        }
    }
    // Taps outside first..last keep their values; non-finite values change nothing.
    EngineSoundDesc f = d;
    ASSERT_TRUE(pipe_taps_set(f, 2, 1, -0.5, 3, 3));
    EXPECT_EQ(f.tap_delay[4], d.tap_delay[4]);
    EXPECT_DOUBLE_EQ(f.tap_gain[3], -0.5);
    // A non-finite length, spread or gain makes the call return false and leaves both delays and
    // gains exactly as they were.
    for (double bad : {NAN, INFINITY, -INFINITY}) {
        EngineSoundDesc g = d;
        EXPECT_FALSE(pipe_taps_set(g, bad, 1, -0.5, 0, 15));
        EXPECT_FALSE(pipe_taps_set(g, 5, bad, -0.5, 0, 15));
        EXPECT_FALSE(pipe_taps_set(g, 5, 1, bad, 0, 15));
        EXPECT_EQ(g.tap_delay[0], d.tap_delay[0]);
        EXPECT_EQ(g.tap_gain[0], d.tap_gain[0]);
    }
}

TEST_F(EngineSoundTest, DescriptionLookupTriesTheSkinThenTheModelThenTheClass) {
    using V = std::vector<std::string>;
    // The skin's extension is replaced by .braap, then the part after the last hyphen is dropped,
    // then the class default is tried. A hyphen in a folder name is not split, an empty skin
    // leaves only the default, and a null skin gives no candidates at all.
    EXPECT_EQ(engine_sound_candidates("@crf250-red.png", "250f"),
              (V{"@crf250-red.braap", "@crf250.braap", "@default250f.braap"}));
    EXPECT_EQ(engine_sound_candidates("skins/a-b/yz.png", "125"),
              (V{"skins/a-b/yz.braap", "@default125.braap"}));
    EXPECT_EQ(engine_sound_candidates("@plain", "50"), (V{"@plain.braap", "@default50.braap"}));
    EXPECT_EQ(engine_sound_candidates("", "450f"), (V{"@default450f.braap"}));
    EXPECT_EQ(engine_sound_candidates(nullptr, "300"), (V{}));

    // The first file that exists is used; without any the class's built-in stays.
    install("crf250.braap", "minrpm 1111\n");
    install("default250f.braap", "minrpm 2222\n");
    auto es = std::make_unique<EngineSound>();
    engine_sound_init(*es, "250f", "@crf250-red.png");
    EXPECT_EQ(es->desc.min_rpm, 1111);
    engine_sound_init(*es, "250f", "@kx250-blue.png");
    EXPECT_EQ(es->desc.min_rpm, 2222);
    // Class "250" has no file here, so the built-in values show: min_rpm 1000, the two-stroke
    // table and one pulse a revolution.
    engine_sound_init(*es, "250", "@kx250-blue.png");
    EXPECT_EQ(es->desc.min_rpm, 1000);
    EXPECT_EQ(es->desc.table->name, "default_two_stroke");
    EXPECT_EQ(es->desc.pulses_per_rev, 1);
    engine_sound_init(*es, "50", "");
    EXPECT_EQ(es->desc.high_torque, 1.5);
    engine_sound_init(*es, "", "");
    EXPECT_EQ(es->desc.table->name, "default_four_stroke");
    EXPECT_EQ(es->desc.pulses_per_rev, 0.5);
}

TEST_F(EngineSoundTest, DescriptionLinesSetTheEngine) {
    install("s.raw", raw16({1000, -1000, 2000, -2000}));
    install("t.table", "SOUNDTABLE 1 1\n0\n0\n-1 2 @s.raw\n");
    install("e.braap",
            "# an engine\n"
            "pipe 2 1\n"               // gain and taps default to -0.85, 0, 15
            "minrpm 900   # idle\n"
            "lowtorque -4\n"
            "hightorque 12\n"
            "   bias 10 -10 x 30\n"    // values up to the first that fails
            "scale\n"                  // empty: becomes (1)
            "biased 5\n"               // not a keyword
            "soundtable @t.table\n");
    // Reading starts from the built-in 450f values, so only the lines in the file change them.
    EngineSoundDesc d = engine_sound_builtin("450f");
    engine_sound_desc_read("@e.braap", d);
    EXPECT_EQ(d.min_rpm, 900);
    EXPECT_EQ(d.low_torque, -4);
    EXPECT_EQ(d.high_torque, 12);
    EXPECT_EQ(d.bias, (std::vector<double>{10, -10}));
    EXPECT_EQ(d.scale, (std::vector<double>{1}));
    ASSERT_NE(d.table, nullptr);
    EXPECT_EQ(d.table->name, "@t.table");
    // "pipe 2 1" uses the default gain -0.85 shared over 16 taps, and tap 0 gets the same 154 as
    // the length-2 case above.
    EXPECT_DOUBLE_EQ(d.tap_gain[15], -0.85 / 16);
    EXPECT_EQ(d.tap_delay[0], 154);
    // Without a pipe line the pipe is silent; a table that fails keeps the one before.
    install("f.braap", "soundtable @missing.table\n");
    // Reading into the same d resets the pipe gains to zero because this file has no pipe line.
    // The failed soundtable line leaves @t.table in place.
    engine_sound_desc_read("@f.braap", d);
    EXPECT_EQ(d.table->name, "@t.table");
    for (double g : d.tap_gain) EXPECT_EQ(g, 0);
    EXPECT_EQ(last_message(), "Error reading '@missing.table'");
    // A second description naming the same table shares it.
    EngineSoundDesc e;
    engine_sound_desc_read("@e.braap", e);
    // Both descriptions hold the same table pointer, so tables are cached by name.
    EXPECT_EQ(e.table, d.table);
}

TEST_F(EngineSoundTest, MalformedTablesFailWithTheirMessage) {
    install("s.raw", raw16({100, 200, 300, 400}));
    install("empty.raw", "");
    install("odd1.raw", "x");
    // The first key line gives the row keys and the second the column keys; with no second line
    // the error is a bad load key. Cell errors are prefixed with (row, column).
    struct Case {
        const char *text, *message;
    } cases[] = {
        {"NOTATABLE 1 1\n", "'@bad.table' is not a sound table"},
        {"SOUNDTABLE 0 3\n", "'@bad.table': 0 x 3 cells (1 to 256 each)"},
        {"SOUNDTABLE 2 300\n", "'@bad.table': 2 x 300 cells (1 to 256 each)"},
        {"SOUNDTABLE 1 1\n1000\n", "'@bad.table': bad load key"},
        {"SOUNDTABLE 1 1\nx\n", "'@bad.table': bad rpm key"},
        {"SOUNDTABLE 1 1\n0\n0\n2 y -1 1 @s.raw\n", "(0, 0) Bad remap entry"},
        {"SOUNDTABLE 1 2\n0\n0 1\n-1 1 @s.raw\n-1 1 @gone.raw\n", "(0, 1) Error reading '@gone.raw'"},
        {"SOUNDTABLE 1 1\n0\n0\n-1 1 @empty.raw\n", "(0, 0) Error reading '@empty.raw'"},
        {"SOUNDTABLE 1 1\n0\n0\n-1 1 @odd1.raw\n", "(0, 0) Error reading '@odd1.raw'"},
        {"SOUNDTABLE 1 1\n0\n0\n-1\n", "(0, 0) Error reading ''"},
    };
    for (const Case &c : cases) {
        // Freed before each case so that the previous case's cached @bad.table is not returned.
        engine_sound_free_all();
        install("bad.table", c.text);
        EXPECT_EQ(engine_sound_table("@bad.table"), nullptr) << c.text;
        EXPECT_EQ(last_message(), c.message) << c.text;
    }
}

TEST_F(EngineSoundTest, TableCellsAreKeptInRange) {
    install("five.raw", std::string("\x00\x40\x00\xC0\x00\x20\x00\x00", 8) + "!"); // odd: dropped
    // A cell line lists remap entries up to -1, then a segment count, then a sample file. Here
    // five.raw holds 4 samples after the odd byte is dropped, so 9.7 segments are cut to 4 and 0.2
    // is raised to 1.
    install("t.table", "SOUNDTABLE 2 1\n1000 5000\n0\n"
                       "-5 7 -1 9.7 @five.raw\n"  // more segments than samples; remaps wrap
                       "-1 0.2 @five.raw\n");     // fewer than one segment: one
    const EngineSoundTable *t = engine_sound_table("@t.table");
    ASSERT_NE(t, nullptr);
    const SoundCell &a = t->cell(0, 0), &b = t->cell(1, 0);
    EXPECT_EQ(a.length, 4);
    EXPECT_EQ(a.data, b.data); // one sample file, loaded once
    // The bytes 00 40 form 0x4000 = 16384, which reads as 0.5; 00 C0 is -16384, which reads as
    // -0.5.
    EXPECT_FLOAT_EQ((*a.data)[0], 0.5f);
    EXPECT_FLOAT_EQ((*a.data)[1], -0.5f);
    EXPECT_EQ(a.segments, 4);
    // -5 and 7 wrap into 0..3 as 3 and 3.
    EXPECT_EQ(a.remap, (std::vector<int>{3, 3})); // -5 and 7 modulo 4
    EXPECT_EQ(b.segments, 1);
    EXPECT_EQ(t->row_keys, (std::vector<double>{1000, 5000}));
}

// A table of one cell whose segments are constant: segment i holds (i + 1) / 10.
struct ConstantSegments {
    std::vector<float> data;
    EngineSoundTable table;
    // The cell's length spans all segments. cell.data points into this object's own vector, so the
    // object must not be copied or moved after it is built.
    ConstantSegments(int segments, int length, std::vector<int> remap) {
        for (int s = 0; s < segments; ++s)
            for (int i = 0; i < length; ++i) data.push_back(float(s + 1) / 10);
        table.name = "constant";
        table.rows = table.columns = 1;
        table.row_keys = {0};
        table.column_keys = {0};
        SoundCell cell;
        cell.data = &data;
        cell.length = int(data.size());
        cell.segments = segments;
        cell.remap = std::move(remap);
        table.cells = {cell};
    }
};

// Remap entry 3 plays segment 3, which holds 0.4, and entry 1 plays segment 1, which holds 0.2.
// The expected sequence alternates the two.
TEST_F(EngineSoundTest, RemapThreeOnePlaysSegmentsThreeAndOneInTurn) {
    ConstantSegments cs(4, 100, {3, 1});
    auto es = std::make_unique<EngineSound>();
    engine_sound_init(*es, "250", "");
    es->desc.table = &cs.table;
    // A pipe gain of 0 leaves only the grain output in the ring, so each read sample is a
    // segment's constant.
    pipe_taps_set(es->desc, 1, 1, 0, 0, 15); // no echo
    es->desc.min_rpm = 0;
    // 26460 rpm, one pulse a revolution: 441 pulses a second, 100 samples each.
    const double rpm = 26460;
    engine_sound_synthesise(*es, rpm, 0, 1);
    std::vector<double> seen;
    std::uint64_t last = es->pulse_counter;
    for (int k = 0; k < 20000 && seen.size() < 8; ++k) {
        int at = es->write;
        engine_sound_synthesise(*es, rpm, 0, 1);
        // Early pulses with a counter of 1 or less are skipped so that only settled pulses are
        // recorded.
        if (es->pulse_counter != last && es->pulse_counter > 1) {
            // The sample after the pulse plays the new segment.
            engine_sound_synthesise(*es, rpm, 0, 1);
            seen.push_back(std::round(es->ring[(at + 1) & (kEngineRing - 1)] * 10) / 10);
        }
        last = es->pulse_counter;
    }
    EXPECT_EQ(seen, (std::vector<double>{0.2, 0.4, 0.2, 0.4, 0.2, 0.4, 0.2, 0.4}));
}

TEST_F(EngineSoundTest, BiasListAlternatesTheEffectiveRpm) {
    auto es = std::make_unique<EngineSound>();
    engine_sound_init(*es, "250f", "");
    es->desc.bias = {100, -100};
    // Half a second at 6000 rpm first, so each pulse below is timed from a steady previous rpm.
    engine_sound_synthesise(*es, 6000, 0, kEngineRate / 2); // previous rpm 6000 from here
    std::vector<double> rpm;
    for (int k = 0; k < kEngineRate && rpm.size() < 6; ++k) {
        std::uint64_t before = es->pulse_counter;
        engine_sound_synthesise(*es, 6000, 0, 1);
        if (es->pulse_counter != before)
            rpm.push_back(std::round(es->pulse_rate * 60 / es->desc.pulses_per_rev));
    }
    ASSERT_EQ(rpm.size(), 6u);
    // The six pulses came at consecutive counter values, so the parity counted from here decides
    // which bias, +100 or -100, each should show.
    std::uint64_t first = es->pulse_counter - 6; // the counter of the first pulse seen
    for (std::size_t i = 0; i < rpm.size(); ++i)
        EXPECT_EQ(rpm[i], (first + i) % 2 == 0 ? 6100 : 5900) << i;
}

// The expected volumes fit 32767 × gain × 48 / (distance + 47), capped at 32767. At 100 ft this
// gives 48/147, at 49 ft 16383, and at 10 ft 27593. The rates follow the Doppler ratio, and a
// source faster than 7/8 c is held at 5512.
TEST_F(EngineSoundTest, SpatialSettings) {
    const double c = kSpeedOfSound;
    struct Case {
        const char *what;
        Vec3 source, source_velocity, listener, listener_velocity;
        double gain;
        int rate, volume, pan;
    } cases[] = {
        {"on the bike", {5, 1, 5}, {0, 0, -80}, {5, 1, 5}, {0, 0, -80}, 1, 44100, 32767, 0},
        {"within 1/32 ft", {5, 1, 5}, {0, 0, 300}, {5, 1, 5.02}, {0, 0, 0}, 0.5, 44100, 16383, 0},
        {"approaching at 100", {0, 0, -100}, {0, 0, 100}, {0, 0, 0}, {}, 1,
         int(44100 / (1 - 100 / c)), 32767 * 48 / 147, 0},
        {"receding at 100", {0, 0, -100}, {0, 0, -100}, {0, 0, 0}, {}, 1,
         int(44100 / (1 + 100 / c)), 32767 * 48 / 147, 0},
        {"listener closing in", {0, 0, -49}, {}, {0, 0, 0}, {0, 0, -100}, 1,
         int(44100 * (1 + 100 / c)), 16383, 0},
        {"faster than 7/8 c", {0, 0, -100}, {0, 0, 0.9 * c}, {0, 0, 0}, {}, 1, 5512, 32767 * 48 / 147, 0},
        {"to the right", {10, 0, 0}, {}, {0, 0, 0}, {}, 1, 44100, 27593, 32767},
        {"to the left", {-10, 0, 0}, {}, {0, 0, 0}, {}, 1, 44100, 27593, -32767},
        {"nowhere", {NAN, 0, 0}, {}, {0, 0, 0}, {}, 1, 44100, 0, 0},
        {"too loud", {0, 0, 0}, {}, {0, 0, 0}, {}, 3, 44100, 32767, 0},
    };
    for (const Case &k : cases) {
        SoundListener l;
        l.position = k.listener;
        l.velocity = k.listener_velocity;
        // The listener's right vector lies along x, so a source at +x pans fully right (32767) and
        // one at -x fully left.
        l.right = {1, 0, 0};
        SpatialSettings s = spatial_settings(k.source, k.source_velocity, l, k.gain);
        EXPECT_NEAR(s.rate, k.rate, 1) << k.what;
        EXPECT_NEAR(s.volume, k.volume, 1) << k.what;
        EXPECT_EQ(s.pan, k.pan) << k.what;
    }
}

TEST_F(EngineSoundTest, TheFundamentalIsTheFiringRateAndDoublesWithRpm) {
    struct Case {
        const char *cls;
        double rpm;
    } cases[] = {{"450f", 3000}, {"450f", 6000}, {"125", 3000}, {"125", 6000}, {"50", 9000}};
    double previous = 0;
    for (const Case &c : cases) {
        auto es = std::make_unique<EngineSound>();
        engine_sound_init(*es, c.cls, ""); // the built-in: bias (0), scale (1)
        std::vector<double> x = decimate(run(*es, c.rpm, 1, 0.5), 2);
        // The expected fundamental is rpm × pulses per revolution / 60; for example, 6000 rpm at
        // 0.5 pulses a revolution gives 50 Hz.
        double expected = c.rpm * es->desc.pulses_per_rev / 60;
        // The signal was decimated by 2, so its rate is kEngineRate / 2, and pitch is searched
        // only between 10 and 600 Hz.
        double f = pitch_of(x, kEngineRate / 2.0, 10, 600);
        EXPECT_NEAR(f, expected, 0.03 * expected) << c.cls << " at " << c.rpm;
        // Each 6000 rpm case follows the same class at 3000 rpm, so previous holds that class's
        // pitch.
        if (c.rpm == 6000) {
            EXPECT_NEAR(f / previous, 2, 0.06) << c.cls;
        }
        previous = f;
    }
}

TEST_F(EngineSoundTest, GrainsStayInsideTheirCell) {
    // Pulses far slower than the segments play: every grain runs off its cell's end.
    ConstantSegments cs(2, 50, {});
    auto es = std::make_unique<EngineSound>();
    engine_sound_init(*es, "250", "");
    es->desc.table = &cs.table;
    pipe_taps_set(es->desc, 1, 1, 0, 0, 15);
    es->desc.min_rpm = 0;
    engine_sound_synthesise(*es, 60, 0, kEngineRate);
    for (GrainPlayer &g : es->grains) g.step = 1 << 14; // 16 samples a step
    es->pulse_accumulator = 0;                           // the next pulse is 0.2 s away
    int start = es->write;
    engine_sound_synthesise(*es, 60, 0, 400);
    // Past the cell's 100 samples the engine is silent until the next pulse.
    for (int k = 10; k < 400; ++k) EXPECT_EQ(es->ring[(start + k) & (kEngineRing - 1)], 0) << k;
}

} // namespace
