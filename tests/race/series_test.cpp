// Points series: reading ".series" files and standings files, overall places, the round
// cells and the table, recording a race's order, the start slots of the next event and
// the standings page's actions.
#include "race_fixture.h"

#include <algorithm>
#include <climits>
#include <cstdio>

#include "files/vfs.h"
#include "platform/process.h"
#include "race/series.h"
#include "race/series_table.h"
#include "support/log_capture.h"

namespace {

// A points table: 40 values from first down by one each place, never below 0.
std::string table_text(int first) {
    std::string out;
    for (int p = 0; p < kSeriesTablePlaces; ++p) out += std::to_string(std::max(0, first - p)) + " ";
    return out + "\n";
}

// One event of a series file: title, track, minutes and laps, moto and overall tables.
std::string event_text(const std::string &title, const std::string &track, int overall_first,
                       int moto_first = 25) {
    return title + " " + track + " 0 2\n" + table_text(moto_first) + table_text(overall_first);
}

// Reads text as the series file "test.series"; false when it is left out.
bool parse(const std::string &text, PointsSeries &out) {
    Stream *s = stream_open_memory(text.data(), text.size(), false);
    bool ok = series_parse(s, "test.series", out);
    vfs_close(s);
    return ok;
}

// Two listed tracks, "alpha" and "beta", in a private file system.
class SeriesFiles : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char *dir : {"alpha", "beta"}) sandbox.write_install(std::string(dir) + "/terrain.hf", "");
        sandbox.reset();
        track_list_build();
        series_state() = SeriesState{};
    }
    void TearDown() override { series_state() = SeriesState{}; }
    VfsSandbox sandbox;
};

TEST_F(SeriesFiles, ReadingTable) {
    const std::string one = event_text("\"Round 1\"", "alpha", 25);
    struct Case {
        const char *what;
        std::string text;
        bool accepted;
        std::string title;
        int skill = 2, entrants = 0, events = 0;
    };
    std::string field(159 * 3, ' ');
    for (int k = 0; k < 159; ++k) field.replace(std::size_t(k) * 3, 3, "20 ");
    const Case cases[] = {
        {"quoted title", "  \"Club Series\" 2 Novice 20 21 1 " + one, true, "Club Series", 0, 2, 1},
        {"one-word title", "Club 1 Amateur 99\n2 " + one + one, true, "Club", 1, 1, 2},
        {"empty quoted title", "\"\" 0 Expert 0", true, "", 2, 0, 0},
        {"lower-case skill word", "T 1 novice 20 1 " + one, true, "T", 2, 1, 1},
        {"any other skill word", "T 1 Pro 20 1 " + one, true, "T", 2, 1, 1},
        {"a series without events", "T 1 Novice 20 0", true, "T", 0, 1, 0},
        {"159 entrants and the player", "T 159 Expert " + field + "1 " + one, true, "T", 2, 159, 1},
        {"no title", "   ", false, ""},
        {"unclosed quote", "\"Club 1 Novice 20 1 " + one, false, ""},
        {"no skill word", "T 1", false, ""},
        {"no count", "T Novice 20 1 " + one, false, ""},
        {"a missing entrant number", "T 2 Novice 20", false, ""},
        {"no event count", "T 1 Novice 20", false, ""},
        {"an event short of its tables", "T 1 Novice 20 1 \"R\" alpha 0 2 " + table_text(25), false,
         ""},
        {"fewer events than counted", "T 1 Novice 20 2 " + one, false, ""},
        {"N + 1 over 160", "T 160 Expert " + field + "20 1 " + one, false, ""},
        {"negative N", "T -1 Novice 1 " + one, false, ""},
        {"negative event count", "T 0 Novice -1", false, ""},
        {"an entrant number of no roster robot", "T 2 Novice 20 100 1 " + one, false, ""},
        {"an unknown track", "T 1 Novice 20 1 " + event_text("R", "gamma", 25), false, ""},
        {"a track in the wrong case", "T 1 Novice 20 1 " + event_text("R", "Alpha", 25), false, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        PointsSeries s;
        ASSERT_EQ(parse(c.text, s), c.accepted);
        if (!c.accepted) continue;
        EXPECT_EQ(s.title, c.title);
        EXPECT_EQ(s.skill, c.skill);
        EXPECT_EQ(s.entrant_count, c.entrants);
        EXPECT_EQ(int(s.events.size()), c.events);
        EXPECT_EQ(s.standings_path, "@test.series_standings");
    }
    // What an event holds: a quoted track, the length and the two tables (the rest 0).
    PointsSeries s;
    ASSERT_TRUE(parse("T 1 Novice 20 1 \"Final Moto\" \"beta\" 12 3 " + table_text(50) + table_text(30), s));
    const SeriesEvent &e = s.events[0];
    EXPECT_EQ(e.title, "Final Moto");
    EXPECT_EQ(e.track, track_list_find("beta"));
    EXPECT_EQ(e.minutes, 12);
    EXPECT_EQ(e.laps, 3);
    EXPECT_EQ(e.moto_points[0], 50);
    EXPECT_EQ(e.moto_points[39], 11);
    EXPECT_EQ(e.moto_points[40], 0);
    EXPECT_EQ(e.overall_points[29], 1);
    EXPECT_TRUE(series_event_ends_round(e));
}

TEST_F(SeriesFiles, DebugLogSaysWhatWasReadAndWhyASeriesWasRefused) {
    process_flags().debug_level = 1;
    LogCapture log;
    PointsSeries s;
    EXPECT_TRUE(parse("\"My Cup\" 1 Novice 20 1 " + event_text("Opener", "alpha", 25), s));
    EXPECT_FALSE(parse("Bad -3 Novice", s));
    EXPECT_FALSE(parse("Bad 1 Novice 7 0", s));
    process_flags().debug_level = 0;
    std::string text = log.text();
    EXPECT_NE(text.find("series test.series (My Cup)\n"), std::string::npos) << text;
    // Once the track is found and again when its tables are read.
    std::size_t first = text.find("  event alpha (Opener)\n");
    ASSERT_NE(first, std::string::npos) << text;
    EXPECT_NE(text.find("  event alpha (Opener)\n", first + 1), std::string::npos) << text;
    EXPECT_NE(text.find("series test.series: -3 entrants\n"), std::string::npos) << text;
    EXPECT_NE(text.find("series test.series: no robot with number 7\n"), std::string::npos) << text;
}

// "cup.series": two entrants; three single-moto rounds.
std::string cup_text() {
    return "Cup 2 Novice 20 21 3 " + event_text("R1", "alpha", 25) + event_text("R2", "beta", 25) +
           event_text("R3", "alpha", 25);
}

TEST_F(SeriesFiles, StandingsFileTable) {
    struct Case {
        const char *what;
        std::string file; // absent when empty
        int completed;
    };
    const Case cases[] = {
        {"no file", "", 0},
        {"every event", "1 2 3 \n3 1 2 \n2 3 1 \n", 3},
        {"a short group ends it", "1 2 3 \n3 1\n", 1},
        {"a value of 0", "1 2 3 \n0 1 2 \n2 3 1 \n", 1},
        {"a value beyond N + 1", "1 2 3 \n3 1 4 \n", 1},
        {"not a number", "1 2 x \n", 0},
        {"line breaks carry no meaning", "1 2\n3 3 1 2 2 3 1", 3},
    };
    sandbox.write_install("cup.series", cup_text());
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::remove((sandbox.home() + "cup.series_standings").c_str());
        if (!c.file.empty()) sandbox.write_home("cup.series_standings", c.file);
        sandbox.reset();
        series_load_all();
        ASSERT_EQ(series_state().list.size(), 1u);
        const PointsSeries &s = series_state().list[0];
        EXPECT_EQ(s.completed, c.completed);
        if (c.completed >= 2) {
            EXPECT_EQ(s.events[1].positions[0], 2);
        }
    }
}

TEST_F(SeriesFiles, WritingThenReadingGivesTheSameTable) {
    sandbox.write_install("cup.series", cup_text());
    sandbox.write_home("cup.series_standings", "2 3 1 \n1 3 2 \n");
    sandbox.reset();
    series_load_all();
    ASSERT_EQ(series_state().list.size(), 1u);
    PointsSeries &s = series_state().list[0];
    ASSERT_EQ(s.completed, 2);
    std::string before = series_standings_text(s, "7");
    ASSERT_TRUE(series_write_standings(s));
    EXPECT_EQ(sandbox.dir().read("xdg/Vantorq/cup.series_standings"), "2 3 1 \n1 3 2 \n");
    series_load_all();
    EXPECT_EQ(series_standings_text(series_state().list[0], "7"), before);
}

TEST_F(SeriesFiles, AFailedStandingsWriteIsShown) {
    sandbox.write_install("cup.series", cup_text());
    // A folder where the file should go, in both roots: the save cannot replace it.
    sandbox.write_home("cup.series_standings/keep", "");
    sandbox.write_install("cup.series_standings/keep", "");
    sandbox.reset();
    series_load_all();
    ASSERT_EQ(series_state().list.size(), 1u);
    PointsSeries &s = series_state().list[0];
    s.completed = 1;
    messages_clear();
    EXPECT_FALSE(series_write_standings(s));
    const char *shown = messages_shown_line(0);
    ASSERT_NE(shown, nullptr);
    EXPECT_NE(std::string(shown).find("Can't save the series standings"), std::string::npos) << shown;
}

TEST_F(SeriesFiles, LoadingKeepsTheListOrderAndLeavesOutOthers) {
    sandbox.write_install("b.series", cup_text());
    sandbox.write_install("a.series", "\"First\" 0 Novice 0");
    sandbox.write_install("c.SERIES", cup_text());        // the ending in another case
    sandbox.write_install("d.series", "Broken 2 Novice"); // left out
    sandbox.write_install("e.series.txt", cup_text());
    sandbox.reset();
    series_load_all();
    std::vector<std::string> names;
    for (const PointsSeries &s : series_state().list) names.push_back(s.name);
    EXPECT_EQ(names, (std::vector<std::string>{"a.series", "b.series"}));
    EXPECT_EQ(series_find("@b.series"), 1);
    EXPECT_EQ(series_find("d.series"), -1);
}

// ---- Series built in memory ----

// A series of n entrants (numbers 20, 21, ...) whose rounds hold the given numbers of
// events; moto points 25, 24, ... and overall points 50, 49, ... (both 40 places).
PointsSeries make_series(int n, const std::vector<int> &round_sizes) {
    PointsSeries s;
    s.title = "Test Cup";
    s.entrant_count = n;
    for (int k = 0; k < n; ++k) s.entrant_numbers[k] = 20 + k % 80;
    for (int size : round_sizes) {
        for (int i = 0; i < size; ++i) {
            SeriesEvent e;
            e.title = "Event " + std::to_string(s.events.size() + 1);
            for (int p = 0; p < kSeriesTablePlaces; ++p) {
                e.moto_points[p] = std::max(0, 25 - p);
                if (i == size - 1) e.overall_points[p] = 50 - p;
            }
            s.events.push_back(e);
        }
    }
    return s;
}

// Records places (0-based, entrants then the player) for the next event.
void record(PointsSeries &s, const std::vector<int> &places) {
    SeriesEvent &e = s.events[std::size_t(s.completed)];
    for (std::size_t k = 0; k < places.size(); ++k) e.positions[k] = places[k];
    s.completed++;
    series_compute_overall(s);
}

std::vector<int> overall(const PointsSeries &s, int event) {
    const SeriesEvent &e = s.events[std::size_t(event)];
    return std::vector<int>(e.overall_positions, e.overall_positions + s.entrant_count + 1);
}

TEST(SeriesOverall, EqualSumsGoByTheLastEventThenByIndex) {
    PointsSeries s = make_series(3, {2, 1});
    // Moto 1: 0 and 1 ahead; moto 2 reverses them: equal sums for 0 and 1 (25 + 23 and
    // 23 + 25), and 2 and the player equal too (24 + 22, 22 + 24).
    record(s, {0, 2, 1, 3});
    EXPECT_EQ(overall(s, 0), (std::vector<int>{0, 0, 0, 0})); // not a round end
    record(s, {2, 0, 3, 1});
    EXPECT_EQ(overall(s, 1), (std::vector<int>{1, 0, 3, 2}));
    // The next round starts level: only its own event counts.
    record(s, {3, 3, 3, 3}); // everybody last (a run recorded with nobody placed)
    EXPECT_EQ(overall(s, 2), (std::vector<int>{0, 1, 2, 3}));
}

TEST(SeriesOverall, NoRoundsMeansNoRoundColumnsAndNoPoints) {
    PointsSeries s = make_series(2, {});
    for (int i = 0; i < 2; ++i) {
        SeriesEvent e;
        e.title = "Moto";
        for (int p = 0; p < kSeriesTablePlaces; ++p) e.moto_points[p] = 25 - p;
        s.events.push_back(e);
    }
    record(s, {0, 1, 2});
    std::vector<SeriesTableBlock> table = series_table(s);
    ASSERT_EQ(table.size(), 1u);
    EXPECT_TRUE(table[0].heads.empty());
    ASSERT_EQ(table[0].rows.size(), 3u);
    for (const SeriesTableRow &r : table[0].rows) {
        EXPECT_EQ(r.total, 0);
        EXPECT_TRUE(r.cells.empty());
    }
}

TEST(SeriesOverall, PlacesBeyondFortyScoreNothing) {
    PointsSeries s = make_series(44, {1});
    std::vector<int> places;
    for (int k = 0; k <= 44; ++k) places.push_back(k);
    record(s, places);
    SeriesRound round{0, 0};
    EXPECT_EQ(series_round_points(s, round, 39), 11); // 40th
    EXPECT_EQ(series_round_points(s, round, 40), 0);  // 41st
    EXPECT_EQ(series_round_points(s, round, 44), 0);
    EXPECT_EQ(series_round_cell(s, round, 44), "0 (45)");
}

// Points a hand-edited file may hold: sums beyond the int range and below any sentinel
// still place every rider exactly once, and the totals add up.
TEST(SeriesOverall, ExtremePointsPlaceEveryRiderOnce) {
    PointsSeries s = make_series(2, {2, 1});
    for (SeriesEvent &e : s.events) {
        e.moto_points[0] = INT_MAX;
        e.moto_points[1] = -2000000;
        e.moto_points[2] = INT_MIN;
        e.overall_points[0] = e.overall_points[0] ? INT_MAX : 0;
    }
    record(s, {0, 1, 2});
    record(s, {0, 1, 2});
    EXPECT_EQ(overall(s, 1), (std::vector<int>{0, 1, 2}));
    record(s, {2, 1, 0});
    EXPECT_EQ(overall(s, 2), (std::vector<int>{2, 1, 0}));
    // Entrant 0 and the player both have INT_MAX + 48: the player won the latest round.
    std::vector<SeriesTableRow> rows = series_table(s)[0].rows;
    EXPECT_EQ(rows[0].entrant, 2);
    EXPECT_EQ(rows[1].entrant, 0);
    EXPECT_EQ(rows[1].total, (long long)INT_MAX + 48);
    EXPECT_EQ(rows[1].cells[0], "2147483647 (1-1)");
}

TEST(SeriesTable, RoundCells) {
    // Rounds of 1, 2, 3 and 4 events; entrant 0's places are 3, 1, 2, ... per event.
    struct Case {
        const char *what;
        int round;    // 0 .. 3
        int recorded; // events recorded
        std::string cell;
    };
    const Case cases[] = {
        {"one event", 0, 1, "50 (1)"},
        {"one event, not yet run", 0, 0, "-"},
        {"two events, only the first", 1, 2, "- (3-)"},
        {"two events, both", 1, 3, "49 (3-1)"},
        {"three events, two of them", 2, 5, "-"},
        {"three events", 2, 6, "49 (3-1-2)"},
        {"four events", 3, 10, "50 (1)"},
        {"four events, three of them", 3, 9, "-"},
    };
    // Places of entrant 0, entrant 1 and the player in each of the ten events.
    const std::vector<std::vector<int>> places = {
        {0, 1, 2}, {2, 0, 1}, {0, 1, 2}, {2, 0, 1}, {0, 1, 2},
        {1, 2, 0}, {0, 1, 2}, {0, 1, 2}, {1, 0, 2}, {0, 1, 2}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        PointsSeries s = make_series(2, {1, 2, 3, 4});
        for (int e = 0; e < c.recorded; ++e) record(s, places[std::size_t(e)]);
        std::vector<SeriesRound> rounds = series_rounds(s);
        ASSERT_EQ(rounds.size(), 4u);
        EXPECT_EQ(series_round_cell(s, rounds[std::size_t(c.round)], 0), c.cell);
    }
}

TEST(SeriesTable, RowsByTotalThenLatestOverallInBlocksOfEight) {
    PointsSeries s = make_series(2, std::vector<int>(9, 1));
    // Entrant 0 wins rounds 1 .. 8, the player wins round 9, entrant 1 is second in all.
    for (int r = 0; r < 8; ++r) record(s, {0, 1, 2});
    record(s, {2, 1, 0});
    std::vector<SeriesTableBlock> table = series_table(s);
    ASSERT_EQ(table.size(), 2u);
    EXPECT_EQ(table[0].heads.size(), 8u);
    EXPECT_EQ(table[1].heads, (std::vector<std::string>{"Rd 9"}));
    EXPECT_EQ(table[1].first_round, 8);
    // Totals run over every round up to the block's last one.
    EXPECT_EQ(table[0].rows[0].entrant, 0);
    EXPECT_EQ(table[0].rows[0].total, 8 * 50);
    EXPECT_EQ(table[1].rows[0].total, 8 * 50 + 48);
    EXPECT_EQ(table[1].rows[0].cells, (std::vector<std::string>{"48 (3)"}));

    // Equal totals: the better place in the latest recorded round first.
    PointsSeries tie = make_series(2, {1, 1, 1});
    record(tie, {0, 1, 2});
    record(tie, {1, 0, 2});
    std::vector<SeriesTableRow> rows = series_table(tie)[0].rows;
    EXPECT_EQ(rows[0].entrant, 1);
    EXPECT_EQ(rows[1].entrant, 0);
    EXPECT_EQ(rows[0].cells, (std::vector<std::string>{"49 (2)", "50 (1)", "-"}));
}

TEST(SeriesTable, HeadlineAndText) {
    PointsSeries s = make_series(1, {1, 1});
    s.events[1].title = std::string(1000, 'x');
    record(s, {1, 0});
    EXPECT_EQ(series_headline(s), "Next Event: " + std::string(900, 'x'));
    record(s, {0, 1});
    EXPECT_EQ(series_headline(s), "Test Cup Final Standings");
    EXPECT_EQ(series_standings_text(s, "7"), "Test Cup\n"
                                             "Test Cup Final Standings\n"
                                             "\n"
                                             "  No.  Total  Rd 1           Rd 2\n"
                                             "   20     99  49 (2)         50 (1)\n"
                                             "*   7     99  50 (1)         49 (2)\n"
                                             "(* your rider)\n");
}

// ---- Recording ----

std::vector<SeriesFinisher> riders(std::initializer_list<const char *> numbers) {
    std::vector<SeriesFinisher> out;
    for (const char *n : numbers) {
        // "*7": the player carrying 7; "-7": the player carrying 7, not placed.
        SeriesFinisher f;
        f.player = n[0] == '*' || n[0] == '-';
        f.placed = n[0] != '-';
        f.number = f.player ? n + 1 : n;
        out.push_back(f);
    }
    return out;
}

TEST(SeriesRecording, OrderTable) {
    struct Case {
        const char *what;
        std::vector<int> numbers; // the entrants
        std::vector<SeriesFinisher> order;
        std::vector<int> places; // entrants, then the player
    };
    const Case cases[] = {
        {"in order", {20, 21, 22}, riders({"21", "*7", "20", "22"}), {2, 0, 3, 1}},
        {"the player unplaced is last", {20, 21, 22}, riders({"-7", "21", "20", "22"}), {1, 0, 2, 3}},
        {"a rider of no entrant takes no place", {20, 21}, riders({"55", "21", "*7", "20"}), {2, 0, 1}},
        {"a missing entrant is last", {20, 21}, riders({"21", "*7"}), {2, 0, 1}},
        // The rider carrying the shared number: the first entrant takes its place (the
        // later one), the second stays last.
        {"two entrants with one number", {20, 21, 20}, riders({"20", "21", "20", "*7"}), {2, 1, 3, 3}},
        // The player carries entrant 1's number: placed once, as the player; the entrant
        // keeps the place of its own robot.
        {"the player shares an entrant's number", {20, 21}, riders({"*21", "20", "21"}), {1, 2, 0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        PointsSeries s = make_series(int(c.numbers.size()), {1});
        for (std::size_t k = 0; k < c.numbers.size(); ++k) s.entrant_numbers[k] = c.numbers[k];
        series_record_order(s, 0, c.order);
        EXPECT_EQ(s.completed, 1);
        std::vector<int> got(s.events[0].positions, s.events[0].positions + c.numbers.size() + 1);
        EXPECT_EQ(got, c.places);
    }
}

// Recording from the race's standings: entrants 20, 21 and 22; the player in the human
// slot. Laps of 3 gates, 2 laps.
class SeriesRace : public SyntheticRace {
protected:
    void SetUp() override {
        SyntheticRace::SetUp();
        series_state() = SeriesState{};
        PointsSeries s = make_series(3, {1, 1});
        s.standings_path = "@race.series_standings";
        series_state().list.push_back(s);
        series_state().in_progress = 0;
        series_state().event_in_progress = 0;
        session().clock = 3500;
    }
    void TearDown() override {
        series_state() = SeriesState{};
        SyntheticRace::TearDown();
    }
    void player(std::vector<int> times) {
        rider(3, "7", "kx125", std::move(times), kRiderLocal);
        session_slot(3).code = kSlotHuman;
    }
    std::vector<int> places() {
        const SeriesEvent &e = series_state().list[0].events[0];
        return std::vector<int>(e.positions, e.positions + 4);
    }
};

TEST_F(SeriesRace, LiveOrderPlacesThePlayerOnlyFinishedAndClean) {
    struct Case {
        const char *what;
        std::vector<int> player_times;
        std::vector<int> places;
    };
    const Case cases[] = {
        {"finished first, clean", {1900, 2100, 2300, 2500, 2700, 2800}, {1, 2, 3, 0}},
        // Skipped gate 1: a cutting penalty, though it crossed the line first.
        {"finished first, penalised", {2000, -1, 2300, 2400, 2600, 2800}, {0, 1, 2, 3}},
        {"not finished", {2000, 2200}, {0, 1, 2, 3}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        rider(0, "20", "kx125", even(6, 2000, 200));
        rider(1, "21", "kx125", even(6, 2100, 200));
        rider(2, "22", "kx125", {2050}); // still out: the race goes on
        player(c.player_times);
        series_state().list[0].completed = 0;
        series_state().in_progress = series_state().event_in_progress = 0;
        standings_update();
        ASSERT_FALSE(session().results_final);
        series_record_result();
        EXPECT_EQ(places(), c.places);
        EXPECT_EQ(series_state().in_progress, -1);
        EXPECT_EQ(series_state().list[0].completed, 1);
    }
    // The standings file holds the recorded event.
    EXPECT_EQ(sandbox.dir().read("xdg/Vantorq/race.series_standings"), "1 2 3 4 \n");
}

TEST_F(SeriesRace, FinalOrderPlacesThePlayerWhereThePenaltyPutIt) {
    rider(0, "20", "kx125", even(6, 2000, 200));
    rider(1, "21", "kx125", even(6, 2100, 200));
    // Skipped gate 1: reference 400 + 128, taken 300: 228 steps added to 2800.
    player({2000, -1, 2300, 2400, 2600, 2800});
    series_state().in_progress = -1; // the race's end must not record it yet
    standings_update();
    ASSERT_TRUE(session().results_final);
    series_state().in_progress = series_state().event_in_progress = 0;
    series_record_result();
    EXPECT_EQ(places(), (std::vector<int>{0, 2, 3, 1}));
}

TEST_F(SeriesRace, ResetPointsSinceEnteringRecordsNothing) {
    rider(0, "20", "kx125", even(6, 2000, 200));
    series_state().list[0].completed = 1;
    series_state().event_in_progress = 1;
    series_state().selected = 0;
    series_reset_points();
    series_record_result();
    EXPECT_EQ(series_state().list[0].completed, 0);
    EXPECT_EQ(series_state().in_progress, -1);
    EXPECT_EQ(series_state().event_in_progress, -1);
    EXPECT_FALSE(sandbox.dir().exists("xdg/Vantorq/race.series_standings"));
}

// ---- Start slots ----

// The slot of each rider: entrants 0 .. N - 1, then the player.
std::vector<int> slot_of_riders(const PointsSeries &s) {
    int slots[kSeriesMaxRiders];
    EXPECT_TRUE(series_start_slots(s, slots));
    std::vector<int> where(std::size_t(s.entrant_count + 1), -1);
    for (int m = 0; m < kSeriesMaxRiders; ++m) {
        if (slots[m] == kSlotHuman) where[std::size_t(s.entrant_count)] = m;
        for (int k = 0; k < s.entrant_count; ++k)
            if (slots[m] == kSlotRosterBase + s.entrant_numbers[k]) where[std::size_t(k)] = m;
    }
    return where;
}

TEST(SeriesStartSlots, GateOrders) {
    // The first event: entrant k in slot k, the player after them.
    PointsSeries first = make_series(3, {1, 1});
    EXPECT_EQ(slot_of_riders(first), (std::vector<int>{0, 1, 2, 3}));

    // N = 14, the player won: slot 34; the last-placed entrant slot 6.
    PointsSeries small = make_series(14, {1, 1});
    std::vector<int> places;
    for (int k = 0; k < 14; ++k) places.push_back(k + 1);
    places.push_back(0);
    record(small, places);
    std::vector<int> where = slot_of_riders(small);
    EXPECT_EQ(where[14], 34);
    EXPECT_EQ(where[13], 6);
    EXPECT_EQ(where[0], 32);

    // N = 20: the winner at 20, the second at 0, the last at 10.
    PointsSeries twenty = make_series(20, {1, 1});
    places.clear();
    for (int k = 0; k <= 20; ++k) places.push_back(k);
    record(twenty, places);
    where = slot_of_riders(twenty);
    EXPECT_EQ(where[0], 20);
    EXPECT_EQ(where[1], 0);
    EXPECT_EQ(where[20], 10);

    // N = 45: every rider starts somewhere; beyond the 40 slots rows 40, 41, ...
    PointsSeries wide = make_series(45, {1, 1});
    places.clear();
    for (int k = 0; k <= 45; ++k) places.push_back(k);
    record(wide, places);
    where = slot_of_riders(wide);
    std::vector<int> sorted = where;
    std::sort(sorted.begin(), sorted.end());
    for (int m = 0; m < 46; ++m) EXPECT_EQ(sorted[std::size_t(m)], m);
    EXPECT_EQ(where[45], 10); // the last-placed player
    EXPECT_EQ(where[0], 45);  // the winner
    EXPECT_EQ(where[5], 40);

    // Places beyond N count as N (the same row as last place), in index order.
    PointsSeries odd = make_series(2, {1, 1});
    record(odd, {5, 5, 0});
    EXPECT_EQ(slot_of_riders(odd), (std::vector<int>{6, 8, 10}));

    // Every event recorded: nothing to start.
    record(odd, {0, 1, 2});
    int slots[kSeriesMaxRiders];
    EXPECT_FALSE(series_start_slots(odd, slots));
}

// ---- The standings page's actions, starting real sessions ----

int g_leaves = 0;
void count_leave() {
    ++g_leaves;
}

// A two-entrant series of two single-moto rounds on the fixture track, selected; the
// session records through the series, and leaving a server is counted.
class SeriesActions : public RaceTrackTest {
protected:
    void SetUp() override {
        RaceTrackTest::SetUp();
        write_track(fixture_round_course(256, 256, 100, 10));
        sandbox.write_home("tracks/broken/terrain.hf", ""); // listed, but does not load
        sandbox.reset();
        ASSERT_EQ(track_list_build(), 2);
        // The menu's track list is the track list; another track is selected.
        settings_set_track_list(track_list().dirs, track_list().long_names, "tracks/broken");
        series_state() = SeriesState{};
        PointsSeries s = make_series(2, {1, 1});
        for (SeriesEvent &e : s.events) e.track = track_list_find("tracks/fixture");
        s.standings_path = "@cup.series_standings";
        series_state().list.push_back(s);
        series_state().selected = 0;
        SessionHooks h;
        h.leave_server = count_leave;
        session_hooks_install(h);
        g_leaves = 0;
    }
    void TearDown() override {
        session_hooks_install(SessionHooks{});
        series_state() = SeriesState{};
        RaceTrackTest::TearDown();
    }
    const PointsSeries &cup() { return series_state().list[0]; }
};

TEST_F(SeriesActions, EnterPracticeAndReset) {
    // Entering starts the first event: entrants in slots 0 and 1, the player in 2.
    EXPECT_TRUE(series_enter_next_event());
    EXPECT_EQ(settings_track_id(), "tracks/fixture");
    EXPECT_EQ(g_leaves, 1);
    EXPECT_EQ(series_state().in_progress, 0);
    EXPECT_EQ(series_state().event_in_progress, 0);
    ASSERT_NE(session_slot(1).bike, nullptr);
    EXPECT_STREQ(session_slot(1).bike->number_text, "21");
    EXPECT_EQ(session_slot(2).code, kSlotHuman);

    // Entering again while it runs does nothing: the menu stays, the race goes on.
    session().clock = 5;
    EXPECT_FALSE(series_enter_next_event());
    EXPECT_EQ(session().clock, 5);

    // Practice records the running event, then runs that same event unrecorded.
    EXPECT_TRUE(series_practice_next_event());
    EXPECT_EQ(cup().completed, 1);
    EXPECT_EQ(series_state().in_progress, -1);
    EXPECT_EQ(session_slot(2).code, kSlotHuman); // the first event's lineup again
    EXPECT_EQ(sandbox.dir().read("xdg/Vantorq/cup.series_standings"), "1 2 3 \n");
    EXPECT_TRUE(series_practice_next_event());
    EXPECT_EQ(cup().completed, 1);

    // Reset Points: in memory only.
    series_reset_points();
    EXPECT_EQ(cup().completed, 0);
    EXPECT_EQ(sandbox.dir().read("xdg/Vantorq/cup.series_standings"), "1 2 3 \n");

    // Every event recorded: the menu closes and nothing starts.
    series_state().list[0].completed = 2;
    session().clock = 7;
    EXPECT_TRUE(series_enter_next_event());
    EXPECT_TRUE(series_practice_next_event());
    EXPECT_EQ(session().clock, 7);
    EXPECT_EQ(series_state().in_progress, -1);
}

// An event whose track cannot be loaded is not marked in progress: nothing is recorded for
// it when the next session starts.
TEST_F(SeriesActions, AnEventThatCouldNotStartIsNotInProgress) {
    for (SeriesEvent &e : series_state().list[0].events) e.track = track_list_find("tracks/broken");
    EXPECT_TRUE(series_enter_next_event());
    EXPECT_FALSE(track_state().loaded);
    EXPECT_EQ(series_state().in_progress, -1);
}

} // namespace
