// The robot line libraries: the file format, learning from the local rider, crediting
// robot runs, pruning, the line geometry, chains and picking.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "files/stream.h"
#include "files/vfs.h"
#include "platform/log.h"
#include "platform/process.h"
#include "robot/lines.h"
#include "support/fixture_track.h"
#include "support/tempdir.h"
#include "track/gates.h"
#include "track/track.h"

namespace {

// A straight line of n points from (x0, z0) in steps of (dx, dz), all at one speed.
LineSlot line(float x0, float z0, float dx, float dz, int n, float speed = 30, int total = 1000) {
    LineSlot s;
    for (int i = 0; i < n; ++i) s.points.push_back({x0 + i * dx, 0, z0 + i * dz, speed, 0});
    s.first_time = total / 2;
    s.total_time = total;
    return s;
}

// A slot with robot results: tests runs averaging `average` steps over both sections.
LineSlot tested(LineSlot s, int tests, int average, int crashes = 0) {
    s.tests = tests;
    s.sum_total = std::int64_t(tests) * average;
    s.sum_first = s.sum_total / 2;
    s.crashes = crashes;
    return s;
}

int used(int section) {
    int n = 0;
    for (const LineSlot &s : lines_library().sections[std::size_t(section)].slots)
        n += !s.points.empty();
    return n;
}

LineSlot &slot_at(int section, int i) {
    return lines_library().sections[std::size_t(section)].slots[i];
}

// Stores a line in a section's first free slot (with a fresh id) and returns its index.
int store(int section, LineSlot s) {
    static int id = 1000000;
    s.id = ++id;
    for (int i = 0; i < kLineSlots; ++i)
        if (slot_at(section, i).points.empty()) {
            slot_at(section, i) = s;
            return i;
        }
    return -1;
}

bool parse(const std::string &text, int sections, LineLibraryState &lib) {
    Stream *s = stream_open_memory(text.data(), text.size(), false);
    bool ok = lines_parse(s, sections, lib);
    vfs_close(s);
    return ok;
}

int used_in(const LineLibraryState &lib, int section) {
    int n = 0;
    for (const LineSlot &s : lib.sections[std::size_t(section)].slots) n += !s.points.empty();
    return n;
}

// The log of a block of code, through a private log file.
class LogCapture {
public:
    LogCapture() : env_("ZELK_LOGFILE", dir_.file("log.txt").c_str()) { log_reset_for_tests(); }
    ~LogCapture() { log_reset_for_tests(); }
    std::string text() {
        log_reset_for_tests(); // closes the file
        return dir_.read("log.txt");
    }

private:
    TempDir dir_;
    ScopedEnv env_;
};

// Four checkpoints in a row. The first lap is "0 1 100002 3" (the third entry does not
// split sections: 3 sections), the normal lap "0 1 2 3" (4 sections): 7 library sections.
// Sequence index 0 closes section 0, 1 closes 1, 3 closes 2, 4 closes 3, 5 closes 4, ...
class Lines : public ::testing::Test {
protected:
    void SetUp() override {
        const char *text = "checkpoints:\n5 [0 0 0] [1 0 0]\n5 [100 0 0] [1 0 0]\n"
                           "5 [200 0 0] [1 0 0]\n5 [300 0 0] [1 0 0]\n"
                           "firstlap:\n0 1 100002 3\nnormallap:\n0 1 2 3\n";
        ASSERT_TRUE(gates_parse(text, std::strlen(text), gates()));
        lines_create(7);
        robots_reset();
        lines_session_begin(kDrop, kLocal);
        process_flags().debug_level = 0;
    }
    void TearDown() override {
        for (int slot : {kLocal, kRobot, kOther}) robot_state(slot) = RobotState{};
        robots_reset();
        lines_session_begin(0, -1);
        lines_free();
        gates_free();
        process_flags().debug_level = 0;
    }
    static constexpr int kDrop = 100, kLocal = 0, kRobot = 3, kOther = 5;
};

// ---- The file format

TEST(LineFile, RoundTripKeepsPointsCountersAndAirborneSign) {
    LineLibraryState lib;
    lib.sections.resize(2);
    LineSlot a = tested(line(1.5f, -2.25f, 10, 0.5f, 4, 42.125f, 900), 3, 880, 2);
    a.points[2].speed = -37.5f; // airborne
    a.points[1].fifth = -1.75f;
    a.best_first = 400;
    a.best_total = 850;
    lib.sections[0].slots[0] = a;
    lib.sections[1].slots[3] = line(-100, 7, 0, -3, 2); // written as the section's only slot
    std::string text = lines_text(lib);
    EXPECT_EQ(
        text.rfind("ct03 2\n1\n4 450 900 3 400 850 1320 2640 2\n[1.500000 0.000000 -2.250000]", 0),
        0u)
        << text;

    LineLibraryState back;
    ASSERT_TRUE(parse(text, 2, back));
    const LineSlot &r = back.sections[0].slots[0];
    ASSERT_EQ(r.points.size(), 4u);
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_NEAR(r.points[i].x, a.points[i].x, 1e-4);
        EXPECT_NEAR(r.points[i].z, a.points[i].z, 1e-4);
        EXPECT_FLOAT_EQ(r.points[i].speed, a.points[i].speed);
        EXPECT_FLOAT_EQ(r.points[i].fifth, a.points[i].fifth);
    }
    EXPECT_LT(r.points[2].speed, 0);
    EXPECT_EQ(r.first_time, 450);
    EXPECT_EQ(r.total_time, 900);
    EXPECT_EQ(r.tests, 3);
    EXPECT_EQ(r.crashes, 2);
    EXPECT_EQ(r.best_first, 400);
    EXPECT_EQ(r.best_total, 850);
    EXPECT_EQ(r.sum_total, 2640);
    EXPECT_EQ(r.sum_first, 1320);
    // The written slot comes back as the section's first; fresh, distinct ids.
    EXPECT_EQ(back.sections[1].slots[0].points.size(), 2u);
    EXPECT_NE(r.id, 0);
    EXPECT_NE(r.id, back.sections[1].slots[0].id);
    EXPECT_EQ(lines_text(back), text);
}

std::string slot_text(int points, int first = 500, int tests = 0, int sum_total = 0) {
    std::string t = std::to_string(points) + " " + std::to_string(first) + " 1000 " +
                    std::to_string(tests) + " 1000000 1000000 0 " + std::to_string(sum_total) +
                    " 0\n";
    for (int i = 0; i < points; ++i) t += "[" + std::to_string(10 * i) + " 1 2] 30 0\n";
    return t;
}

TEST(LineFile, TolerantReadingOfBrokenAndHostileFiles) {
    std::string fifty;
    for (int i = 0; i < 50; ++i) fifty += slot_text(2, 100 + i);
    struct Case {
        const char *name;
        std::string text;
        bool accepted;
        int section0, section1; // used slots read
    };
    const Case cases[] = {
        {"header count differs", "ct03 3\n0\n0\n0\n", false, 0, 0},
        {"no header", "ct04 2\n0\n0\n", false, 0, 0},
        {"empty", "", false, 0, 0},
        {"more than 45 slots", "ct03 2\n50\n" + fifty + "1\n" + slot_text(3), true, 45, 1},
        {"hostile slot count", "ct03 2\n2000000000\n" + slot_text(2), true, 1, 0},
        {"hostile point count", "ct03 2\n1\n2000000000 1 2 3 4 5 6 7 8\n[1 2 3] 4 5\n", true, 0, 0},
        {"negative counts", "ct03 2\n1\n-4 1 2 3 4 5 6 7 8\n-1\n", true, 0, 0},
        {"broken point drops its slot and ends the read",
         "ct03 2\n2\n" + slot_text(2) + "2 1 2 0 0 0 0 0 0\n[1 2 3] x 5\n[1 2 3] 4 5\n1\n" +
             slot_text(2),
         true, 1, 0},
        {"short file keeps what came", "ct03 2\n1\n" + slot_text(2) + "3\n", true, 1, 0},
    };
    for (const Case &c : cases) {
        LineLibraryState lib;
        lib.sections.resize(2);
        lib.sections[0].slots[9] = line(0, 0, 1, 0, 3); // stays when the file is ignored
        EXPECT_EQ(parse(c.text, 2, lib), c.accepted) << c.name;
        if (!c.accepted) {
            EXPECT_EQ(lib.sections[0].slots[9].points.size(), 3u) << c.name;
            continue;
        }
        EXPECT_EQ(used_in(lib, 0), c.section0) << c.name;
        EXPECT_EQ(used_in(lib, 1), c.section1) << c.name;
    }
}

TEST(LineFile, RangeReductionKeepsTheAveragePerTest) {
    struct Case {
        const char *name;
        int tests, crashes;
        std::int64_t sum_total;
        int tests_after, crashes_after;
        std::int64_t sum_after;
    };
    const Case cases[] = {
        // 200000 -> 100000 -> 50000 -> 25000 tests, until the sum fits.
        {"many tests", 200000, 10, 600000000, 25000, 1, 75000000},
        // No tests: nothing to scale by; the sum is only limited.
        {"no tests", 0, 0, 500000000, 0, 0, 100000000},
        {"crashes only", 100, 1000000, 100 * 3000, 6, 62500, 6 * 3000},
        {"negative", -5, -3, -100, 0, 0, 0},
        // A long session's sum beyond 32 bits.
        {"wide sum", 1000000, 0, 5000000000, 15625, 0, 15625LL * 5000},
        {"in range", 65535, 65535, 100000000, 65535, 65535, 100000000},
    };
    for (const Case &c : cases) {
        LineSlot s;
        s.tests = c.tests;
        s.crashes = c.crashes;
        s.sum_total = c.sum_total;
        s.sum_first = c.sum_total / 2;
        lines_range_reduce(s);
        EXPECT_EQ(s.tests, c.tests_after) << c.name;
        EXPECT_EQ(s.crashes, c.crashes_after) << c.name;
        EXPECT_EQ(s.sum_total, c.sum_after) << c.name;
        EXPECT_LE(s.sum_first, kLineSumLimit) << c.name;
        EXPECT_GE(s.sum_first, 0) << c.name;
    }

    // Reading and writing apply it: a file's huge counters, and a session's wide sums.
    LineLibraryState lib;
    lib.sections.resize(1);
    ASSERT_TRUE(parse("ct03 1\n1\n" + slot_text(2, 500, 200000, 600000000), 1, lib));
    EXPECT_EQ(lib.sections[0].slots[0].tests, 25000);
    EXPECT_EQ(lib.sections[0].slots[0].sum_total, 75000000);
    lib.sections[0].slots[0] = tested(line(0, 0, 1, 0, 2), 1000000, 5000);
    ASSERT_TRUE(parse(lines_text(lib), 1, lib));
    const LineSlot &w = lib.sections[0].slots[0];
    EXPECT_EQ(w.tests, 15625);
    EXPECT_EQ(w.sum_total / w.tests, 5000);
}

TEST(LineFile, LoadReadsTheTrackFolderAndSaveReplacesTheHomeCopy) {
    VfsSandbox box;
    FixtureTrack f;
    f.timing_gates = fixture_round_course(128, 128, 60, 12); // 4 + 4 sections
    ASSERT_TRUE(write_fixture_track(f));
    LineLibraryState seed;
    seed.sections.resize(8);
    seed.sections[0].slots[0] = line(0, 0, 10, 0, 5);
    box.write_install("tracks/fixture/lines_expert", lines_text(seed));
    box.write_install("tracks/fixture/lines_novice", "ct03 5\n0\n0\n0\n0\n0\n");
    box.reset();
    ASSERT_TRUE(track_load(f.dir.c_str(), 0));

    EXPECT_FALSE(lines_load(0)); // another section count: ignored, empty sections
    EXPECT_EQ(lines_library().sections.size(), 8u);
    EXPECT_EQ(used(0), 0);
    ASSERT_TRUE(lines_load(2));
    EXPECT_EQ(used(0), 1);

    bool learn = process_flags().learn;
    process_flags().learn = false;
    store(3, line(5, 5, 0, 10, 6));
    lines_save();
    EXPECT_FALSE(box.dir().exists("xdg/Vantorq/tracks/fixture/lines_expert"));

    process_flags().learn = true;
    lines_save();
    process_flags().learn = learn;
    EXPECT_TRUE(box.dir().exists("xdg/Vantorq/tracks/fixture/lines_expert"));
    for (const std::string &name : box.dir().entries("xdg/Vantorq/tracks/fixture"))
        EXPECT_EQ(name.find("~tmp"), std::string::npos) << name;
    EXPECT_EQ(box.dir().read("install/tracks/fixture/lines_expert"), lines_text(seed));

    // The home copy is found first next time.
    box.reset();
    ASSERT_TRUE(lines_load(2));
    EXPECT_EQ(used(0), 1);
    EXPECT_EQ(used(3), 1);
    lines_free();
    track_free();
}

// ---- Learning

TEST_F(Lines, OfferingLinesToASection) {
    const std::vector<LinePoint> a = line(0, 0, 10, 0, 8).points;
    LogCapture log;
    EXPECT_EQ(lines_offer(0, a, false, 300, 1000), kOfferStored);
    EXPECT_EQ(slot_at(0, 0).first_time, 300);
    EXPECT_EQ(slot_at(0, 0).total_time, 1000);
    EXPECT_NE(slot_at(0, 0).id, 0);

    std::vector<LinePoint> again = a; // within 1/16 in speed and 1/16 in position
    for (LinePoint &p : again) {
        p.speed += 0.05f;
        p.x += 0.04f;
        p.z -= 0.04f;
    }
    EXPECT_EQ(lines_offer(0, again, false, 290, 990), kOfferDuplicate);
    again[7].speed += 0.05f; // one point off: a new line
    EXPECT_EQ(lines_offer(0, again, false, 290, 990), kOfferStored);
    EXPECT_EQ(lines_offer(0, a, true, 300, 1000), kOfferCanceled);
    EXPECT_EQ(lines_offer(0, {}, false, 300, 1000), kOfferCanceled);
    EXPECT_EQ(used(0), 2);

    // A full section: all lines 1000 steps (expected 1250) but slot 7 at 2000 (2500).
    lines_clear();
    for (int i = 0; i < kLineSlots; ++i)
        store(0, line(0, 0.5f * i, 10, 0, 8, 30, i == 7 ? 2000 : 1000));
    EXPECT_EQ(lines_offer(0, line(0, 50, 10, 0, 8).points, false, 900, 2001), kOfferTooSlow);
    process_flags().debug_level = 1;
    EXPECT_EQ(lines_offer(0, line(0, 50, 10, 0, 8).points, false, 900, 2000), kOfferStored);
    EXPECT_EQ(slot_at(0, 7).total_time, 2000);
    EXPECT_EQ(slot_at(0, 7).points[0].z, 50);
    // The new line is the worst again (2500 expected): 2001 steps do not beat it.
    EXPECT_EQ(lines_offer(0, line(0, 60, 10, 0, 8).points, false, 500, 2001), kOfferTooSlow);

    std::string text = log.text();
    EXPECT_NE(text.find("auto pilot: 0 rejected (duplicate)\n"), std::string::npos) << text;
    EXPECT_NE(text.find("auto pilot: 0 canceled\n"), std::string::npos);
    EXPECT_NE(text.find("auto pilot: 0 rejected (too slow)\n"), std::string::npos);
    EXPECT_NE(text.find("auto pilot: evicting 0 (times: 7.81 15.62 tested (0 0): 0.00 0.00 "
                        "repl: 7.031250 15.625000)\n"),
              std::string::npos)
        << text;
}

TEST_F(Lines, WorstLineSparesTestedLinesAndLonelyOnes) {
    LineSection sec;
    for (int i = 0; i < 10; ++i) sec.slots[i] = line(0, 0.5f * i, 10, 0, 4, 30, 1000);
    sec.slots[3] = tested(line(0, 1.5f, 10, 0, 4), 2, 5000); // slow, but ran clean
    sec.slots[4].total_time = 1300;
    sec.slots[5] = line(0, 300, 10, 0, 4, 30, 1500); // alone: counts 3/4 (1406 < 1625)
    EXPECT_EQ(lines_worst(sec), 4);
    sec.slots[5].total_time = 1800; // 3/4 of 2250 = 1687 > 1625
    EXPECT_EQ(lines_worst(sec), 5);
    // Once 23 lines ran clean, clean lines can be given up too.
    for (int i = 10; i < 33; ++i) sec.slots[i] = tested(line(0, 0.5f * i, 10, 0, 4), 1, 900);
    EXPECT_EQ(lines_worst(sec), 3);
    EXPECT_EQ(lines_worst(LineSection{}), -1);
}

// A rider's run over the fixture course from the gate drop: a point every 32 steps and
// the gates of sequence indices 0 .. 5 at their times (-1: skipped).
struct RiderRun {
    int slot = 0;
    int upset_at = -1;
    std::vector<int> times = {300, 600, 700, 800, 1000, 1200};
};

void ride(const RiderRun &run, RiderGates &rg) {
    int next = 0;
    for (int clock = 100; clock <= 1200; ++clock) {
        if (clock % 32 == 0 || clock % 32 == 7) // the odd ones are not recorded
            lines_record_point(run.slot, {clock * 0.25f, 0, 0, 30, 0}, clock);
        if (clock == run.upset_at) lines_record_upset(run.slot);
        if (next < int(run.times.size()) && clock == std::abs(run.times[std::size_t(next)])) {
            bool skipped = run.times[std::size_t(next)] < 0;
            rg.gate_times.push_back(skipped ? -1 : clock);
            rg.next_gate = next + 1;
            if (!skipped) lines_gate_passed(run.slot, rg, {}, next);
            ++next;
        }
    }
}

TEST_F(Lines, LearningFromTheLocalRiderAtSectionGates) {
    struct Case {
        const char *name;
        RiderRun run;
        int personality;
        int sections[4]; // lines learned in sections 0 .. 3
    };
    const Case cases[] = {
        {"clean run", {}, 0, {1, 1, 1, 1}},
        // Section 2 (between indices 1 and 3): the lines at 1 and 2 cover it.
        {"fall in section 2", {kLocal, 650}, 0, {1, 0, 0, 1}},
        {"skipped gate 0", {kLocal, -1, {-300, 600, 700, 800, 1000, 1200}}, 0, {0, 0, 1, 1}},
        {"replayed rider", {kOther}, 0, {0, 0, 0, 0}},
        {"robot", {kRobot}, 1, {0, 0, 0, 0}},
    };
    for (const Case &c : cases) {
        lines_clear();
        lines_session_begin(kDrop, kLocal);
        robot_state(c.run.slot).personality = c.personality;
        RiderGates rg;
        ride(c.run, rg);
        robot_state(c.run.slot).personality = 0;
        for (int s = 0; s < 4; ++s) EXPECT_EQ(used(s), c.sections[s]) << c.name << " " << s;
    }

    // The clean run's lines: section 0 from the gate drop, section 1 from index 0 to 3
    // (across the flagged index 2), section 2 from index 1 to 4.
    lines_clear();
    lines_session_begin(kDrop, kLocal);
    RiderGates rg;
    ride({}, rg);
    EXPECT_EQ(slot_at(0, 0).first_time, 200);
    EXPECT_EQ(slot_at(0, 0).total_time, 500);
    EXPECT_EQ(slot_at(1, 0).first_time, 300);
    EXPECT_EQ(slot_at(1, 0).total_time, 500);
    EXPECT_EQ(slot_at(2, 0).first_time, 200);
    EXPECT_EQ(slot_at(2, 0).total_time, 400);
    // Points every 32 steps from the drop to the gate closing the line's second section.
    ASSERT_EQ(slot_at(0, 0).points.size(), 15u); // clocks 128 .. 576
    EXPECT_FLOAT_EQ(slot_at(0, 0).points[0].x, 32);
    EXPECT_FLOAT_EQ(slot_at(0, 0).points.back().x, 144);
    ASSERT_EQ(slot_at(1, 0).points.size(), 16u); // clocks 320 .. 800
    EXPECT_FLOAT_EQ(slot_at(1, 0).points[0].x, 80);

    // Taking a gate again (back through index 3 after 4) teaches nothing.
    lines_clear();
    rg.gate_times[3] = 1300;
    rg.next_gate = 4;
    lines_gate_passed(kLocal, rg, {}, 3);
    EXPECT_EQ(used(1), 0);
}

// ---- Robot results

TEST_F(Lines, CreditingRobotRunsAndCrashes) {
    struct Case {
        const char *name;
        float offset, speed;
        bool upset;
        int first_gate_time;
        int tests, crashes;
        bool ring_kept;
    };
    const Case cases[] = {
        {"clean", 0, 30, false, 300, 1, 0, true},
        {"3.9 off the path", 3.9f, 30, false, 300, 1, 0, true},
        {"5 off the path", 5, 30, false, 300, 0, 1, false},
        {"1/15 faster", 0, 31.9f, false, 300, 1, 0, true},
        {"too fast", 0, 33, false, 300, 0, 1, false},
        {"upset", 0, 30, true, 300, 0, 1, false},
        {"gate 0 skipped", 0, 30, false, -1, 0, 0, true},
    };
    for (const Case &c : cases) {
        lines_clear();
        int i = store(0, line(0, 0, 10, 0, 20));
        LineSlot &l = slot_at(0, i);
        RobotState &r = robot_state(kRobot);
        r = RobotState{};
        r.personality = 1;
        r.path = l.points;
        r.path_index = 12;
        r.picked[picked_index(0)] = l.id;
        r.picked[picked_index(2)] = 777; // the next line, already picked
        r.upset = c.upset;
        RiderGates rg;
        rg.gate_times = {c.first_gate_time, 600};
        rg.next_gate = 2;
        LinePoint frame{115, 0, c.offset, c.speed, 0};
        lines_gate_passed(kRobot, rg, frame, 1);
        EXPECT_EQ(l.tests, c.tests) << c.name;
        EXPECT_EQ(l.crashes, c.crashes) << c.name;
        EXPECT_EQ(r.picked[picked_index(0)], 0) << c.name;
        EXPECT_EQ(r.picked[picked_index(2)], c.ring_kept ? 777 : 0) << c.name;
        EXPECT_FALSE(r.upset) << c.name;
        if (c.tests) {
            EXPECT_EQ(l.sum_first, 200) << c.name;
            EXPECT_EQ(l.sum_total, 500) << c.name;
            EXPECT_EQ(l.best_first, 200) << c.name;
            EXPECT_EQ(l.best_total, 500) << c.name;
        }
    }

    // The middle gate credits nothing; a second clean run adds up and keeps the best.
    lines_clear();
    int i = store(0, line(0, 0, 10, 0, 20));
    LineSlot &l = slot_at(0, i);
    RobotState &r = robot_state(kRobot);
    r = RobotState{};
    r.personality = 1;
    r.path = l.points;
    for (int run = 0; run < 2; ++run) {
        r.picked[0] = l.id;
        RiderGates rg;
        rg.gate_times = {300, run ? 500 : 600};
        lines_gate_passed(kRobot, rg, {0, 0, 0, 30, 0}, 0);
        EXPECT_EQ(l.tests, run);
        lines_gate_passed(kRobot, rg, {0, 0, 0, 30, 0}, 1);
    }
    EXPECT_EQ(l.tests, 2);
    EXPECT_EQ(l.sum_total, 900);
    EXPECT_EQ(l.best_total, 400);
    EXPECT_EQ(l.best_first, 200);
}

// ---- Pruning

TEST_F(Lines, PruningRemovesTheMostCrossedLineThenTheWorst) {
    // 44 parallel lines 3 apart and one diagonal across them; line 5 is slow.
    for (int i = 0; i < 44; ++i) store(0, line(0, 3.0f * i, 10, 0, 10, 30, i == 5 ? 3000 : 1000));
    int diagonal = store(0, line(5, -5, 5, 15, 10)); // crosses the lines at z = 0 .. 129
    EXPECT_EQ(lines_crossings(lines_library().sections[0], diagonal), 44);
    EXPECT_EQ(lines_crossings(lines_library().sections[0], 0), 1);
    // The same in the normal lap is left alone.
    for (int i = 0; i < 45; ++i) store(3, line(0, 3.0f * i, 10, 0, 10));
    lines_prune();
    EXPECT_EQ(used(0), 43);
    EXPECT_TRUE(slot_at(0, diagonal).points.empty());
    EXPECT_TRUE(slot_at(0, 5).points.empty());
    EXPECT_EQ(used(3), 45);

    // No crossings: a tested line goes first (the lower average of two), then the worst.
    lines_clear();
    for (int i = 0; i < 45; ++i) store(0, line(0, 3.0f * i, 10, 0, 10, 30, i == 5 ? 3000 : 1000));
    slot_at(0, 7) = tested(slot_at(0, 7), 5, 900);
    slot_at(0, 9) = tested(slot_at(0, 9), 5, 1200);
    lines_prune();
    EXPECT_EQ(used(0), 43);
    EXPECT_TRUE(slot_at(0, 7).points.empty());
    EXPECT_TRUE(slot_at(0, 5).points.empty());
}

// ---- Geometry and chains

TEST(LineGeometry, TurnCentreOfThreePoints) {
    struct Case {
        LinePoint p0, p1, p2;
        double x, z;
    };
    const Case cases[] = {
        {{0, 7, 0}, {10, 1, 10}, {20, 2, 0}, 10, 0},
        {{0, 7, 0}, {0, 0, 10}, {10, 0, 10}, 5, 5},
        {{-3, 7, 4}, {1, 0, 1}, {5, 0, 4}, 1, 31.0 / 6},
        // On a line: a million times n = (p1.z - p0.z, -(p1.x - p0.x)) out from p0p1's middle.
        {{0, 7, 0}, {10, 0, 0}, {20, 0, 0}, 5, -10000000},
        {{0, 7, 0}, {10, 0, 0}, {10, 0, 0}, 5, -10000000},
    };
    for (const Case &c : cases) {
        LinePoint C = line_turn_centre(c.p0, c.p1, c.p2);
        EXPECT_NEAR(C.x, c.x, std::fabs(c.z) > 1e6 ? 1 : 1e-4) << c.x << " " << c.z;
        EXPECT_NEAR(C.z, c.z, std::fabs(c.z) > 1e6 ? 1 : 1e-4) << c.x << " " << c.z;
        EXPECT_EQ(C.y, 7);
    }
}

TEST(LineGeometry, WhichLinesCanFollow) {
    const LineSlot straight = line(0, 0, 10, 0, 3, 40); // ends at (20, 0) heading +x
    // A left-hand arc about (20, 50) of radius 50 ends at (20, 0) heading +x too.
    LineSlot arc;
    for (double a : {-2.4, -2.0, -1.5707963})
        arc.points.push_back(
            {float(20 + 50 * std::cos(a)), 0, float(50 + 50 * std::sin(a)), 40, 0});
    struct Case {
        const char *name;
        const LineSlot &from;
        LineSlot to;
        bool follows;
    };
    const Case cases[] = {
        {"straight on", straight, line(25, 0, 10, 0, 2, 40), true},
        {"2 to the side", straight, line(25, 2, 10, 0, 2, 40), true},
        {"3 to the side", straight, line(25, -3, 10, 0, 2, 40), false},
        {"turning off", straight, line(25, 0, 10, 5, 2, 40), false},
        {"much slower start", straight, line(25, 0, 10, 0, 2, 24), false},
        {"15 slower", straight, line(25, 0, 10, 0, 2, 25), true},
        {"a single point", straight, line(25, 0, 10, 0, 1, 40), false},
        {"from two points", line(0, 0, 10, 0, 2, 40), line(25, 0, 10, 0, 2, 40), false},
        // Along the circle the arc turns on: radius kept within 2.5.
        {"arc on its circle",
         arc,
         {{{20 + 50 * float(std::cos(-1.4)), 0, 50 + 50 * float(std::sin(-1.4)), 40, 0},
           {20 + 50 * float(std::cos(-1.2)), 0, 50 + 50 * float(std::sin(-1.2)), 40, 0}}},
         true},
        {"arc run wide", arc, line(25, -4, 10, 0, 2, 40), false},
    };
    for (const Case &c : cases) EXPECT_EQ(lines_can_follow(c.from, c.to), c.follows) << c.name;
}

TEST(LineGeometry, CostByMode) {
    struct Case {
        int tests, crashes, average;
        double modes[4];
    };
    const Case cases[] = {
        {0, 0, 0, {1000000, 1000000, 1000000, -1000}}, // untried: mode 3 wants it
        {1, 0, 800, {1000000, 1000000, 800, 0}},
        {5, 0, 800, {800, 800, 800, 6000}},
        {6, 2, 800, {960, 800 + 640 * 2 / 7.0, 1440, 7000}},
        {10, 10, 800, {1120, 800 + 640 * 4 / 7.0, 1440, 9000}},
        {1, 5, 800, {1000000, 1000000, 1440, 100000}},
    };
    for (const Case &c : cases) {
        LineSlot s = tested(line(0, 0, 1, 0, 2), c.tests, c.average, c.crashes);
        for (int m = 0; m < 4; ++m)
            EXPECT_NEAR(line_cost(s, m), c.modes[m], 1e-6)
                << c.tests << " " << c.crashes << " mode " << m;
    }
}

TEST_F(Lines, ChainCostsLookAheadAndBestChains) {
    // Section 0: a fast line that leads nowhere and a slower one that joins section 2's
    // only line.
    int joins = store(0, tested(line(0, 0, 10, 0, 5), 1, 600));
    int astray = store(0, tested(line(0, 40, 10, 0, 5), 1, 500));
    int next = store(2, tested(line(45, 0, 10, 0, 5), 1, 700));
    std::vector<double> cost = lines_chain_costs(0, 2);
    EXPECT_DOUBLE_EQ(cost[std::size_t(joins)], 1300);
    EXPECT_DOUBLE_EQ(cost[std::size_t(astray)], 500 + kLineIncompatible);
    EXPECT_TRUE(std::isinf(cost[std::size_t(joins + 5)]));

    best_chains();
    const std::vector<int> &best = lines_library().best;
    ASSERT_EQ(best.size(), 7u);
    EXPECT_EQ(best[0], joins);
    EXPECT_EQ(best[2], next);
    EXPECT_EQ(best[1], -1);
}

// ---- Picking

TEST_F(Lines, PickingFillsAnEmptyPathWithTheNearestLine) {
    int far = store(0, line(200, 0, 10, 0, 12));
    int near = store(0, line(10, 0, 10, 0, 12));
    int same_end = store(0, line(-56, 55, 16, -5, 12)); // ends where near ends
    RobotState &r = robot_state(kRobot);
    r.personality = 1;
    RiderGates rg;
    EXPECT_EQ(lines_pick_at(kRobot, rg, {0, 0, 0, 0, 0}, 2000, 0), near);
    ASSERT_EQ(r.path.size(), 5u + 12u);
    for (int k = 0; k < 6; ++k) EXPECT_EQ(r.path[std::size_t(k)].x, 10);
    EXPECT_EQ(r.path.back().x, 120);
    EXPECT_EQ(r.picked[0], slot_at(0, near).id);
    EXPECT_EQ(r.next_section, 2);
    EXPECT_EQ(r.section_counter, 1);
    EXPECT_EQ(slot_at(0, near).last_picked, 2000);
    EXPECT_EQ(slot_at(0, same_end).last_picked, 2000);
    EXPECT_EQ(slot_at(0, far).last_picked, -1000000);

    // 17 points, index 0: more than 10 left, nothing is picked yet.
    EXPECT_EQ(lines_pick_at(kRobot, rg, {0, 0, 0, 0, 0}, 2001, 0), -1);
    // Nothing to pick in section 2: the path stays.
    r.path_index = 10;
    EXPECT_EQ(lines_pick_at(kRobot, rg, {0, 0, 0, 0, 0}, 2002, 0), -1);
    EXPECT_EQ(r.path.size(), 17u);
    // After the finish the robot rides on: it still picks.
    rg.finished = true;
    int after = store(2, line(120, 0, 10, 0, 12));
    EXPECT_EQ(lines_pick_at(kRobot, rg, {0, 0, 0, 0, 0}, 2003, 0), after);
}

TEST_F(Lines, PickingPrefersAWellMatchedFastLine) {
    // The path ends at (400, 0) heading +x at 30 ft/s; the picks are for section 2.
    struct Case {
        const char *name;
        bool with_fast_matched;
        int winner; // 0 slow matched, 1 fast off to the side, 2 fast matched
    };
    for (const Case &c :
         {Case{"fast and matched", true, 2}, Case{"matched beats fast", false, 0}}) {
        lines_clear();
        int slots[3];
        slots[0] = store(2, tested(line(410, 0, 10, 0, 12), 1, 800));
        slots[1] = store(2, tested(line(410, 20, 10, 0, 12), 1, 400));
        slots[2] = c.with_fast_matched ? store(2, tested(line(410, 1, 10, 0, 12), 1, 400)) : -1;
        RobotState &r = robot_state(kRobot);
        r = RobotState{};
        r.personality = 1;
        r.next_section = 2;
        r.path = line(0, 0, 10, 0, 41).points;
        r.path_index = 35;
        RiderGates rg;
        rg.gate_times = {300};
        rg.next_gate = 1; // in section 1
        EXPECT_EQ(lines_pick_at(kRobot, rg, {350, 0, 0, 30, 0}, 9000, 2), slots[c.winner])
            << c.name;
        // At most 30 points are kept behind the current index.
        EXPECT_EQ(r.path_index, 30) << c.name;
        EXPECT_EQ(r.path.size(), 36u + 12u) << c.name;
        EXPECT_EQ(r.path[0].x, 50) << c.name;
        EXPECT_EQ(r.picked[picked_index(2)], slot_at(2, slots[c.winner]).id) << c.name;
        EXPECT_EQ(r.next_section, 4) << c.name;
    }

    // A robot that rode past its sections without lines picks ahead of where it is.
    RobotState &r = robot_state(kRobot);
    r = RobotState{};
    r.personality = 1;
    lines_clear();
    int ahead = store(4, line(0, 0, 10, 0, 12));
    RiderGates rg;
    rg.gate_times = {300, 600, 700};
    rg.next_gate = 3; // in section 2, the next even section is 2 itself: nothing there
    EXPECT_EQ(lines_pick_at(kRobot, rg, {0, 0, 0, 0, 0}, 9000, 0), -1);
    rg.gate_times.push_back(800);
    rg.next_gate = 4; // in section 3
    EXPECT_EQ(lines_pick_at(kRobot, rg, {0, 0, 0, 0, 0}, 9000, 0), ahead);
}

TEST(LinePicking, NoTimingNoLibraryNoCrash) {
    gates_free();
    lines_free();
    RobotState &r = robot_state(7);
    r = RobotState{};
    RiderGates rg;
    EXPECT_EQ(lines_pick_at(7, rg, {}, 100, 0), -1);
    EXPECT_TRUE(lines_chain_costs(0, 0).size() == std::size_t(kLineSlots));
    best_chains();
    lines_prune();
    lines_gate_passed(7, rg, {}, 0);
    EXPECT_EQ(lines_section(0), -1);
    EXPECT_TRUE(r.path.empty());
}

} // namespace
