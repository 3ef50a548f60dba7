// What the HUD writes, from small synthetic races: the pitboard, the riders-ahead banner,
// the results table with its penalties, the running-order strip and the status lines;
// the gear cells and the needle.
#include "hud_fixture.h"

#include "render/frame_state.h"
#include "ui/hud.h"
#include "ui/hud_text.h"

#include <cmath>

namespace {

using HudText = ::testing::Test;

TEST(HudTimes, Formats) {
    EXPECT_EQ(time_tenths(0), "0:00.0");
    EXPECT_EQ(time_tenths(128 * 83 + 64), "1:23.5");
    EXPECT_EQ(time_tenths(127), "0:00.9"); // tenths round down
    EXPECT_EQ(time_tenths(-5), "0:00.0");
    EXPECT_EQ(time_millis(128 * 61 + 16), "1:01.125");
}

TEST(HudPitboard, LapPositionGapAndLapTimes) {
    HudRace race;
    session().clock = 9000;
    // Slot 2 leads by 1.5 s at gate index 3; slot 5 second, slot 7 third 0.25 s behind it.
    race.rider(2, "12", "Marlow", {2048, 3072, 4096, 5120});
    race.rider(5, "7", "Keszi", {2100, 3200, 4300, 5312});
    race.rider(7, "33", "Oduya", {2200, 3300, 4400, 5344});
    standings_update();

    PitboardText leader = pitboard_text(2);
    EXPECT_EQ(leader.number, "12");
    EXPECT_EQ(leader.lap_pos, "L2 P1");
    EXPECT_EQ(leader.gap, "-1.5 "); // the leader's lead over the second
    // Lap 1 from the drop (1792) to index 2 (4096): 2304 steps = 18.0 s.
    EXPECT_EQ(leader.last, "Last - 0:18.0 ");
    EXPECT_EQ(leader.best, ""); // lap 1 is no best lap

    PitboardText third = pitboard_text(7);
    EXPECT_EQ(third.lap_pos, "L2 P3");
    EXPECT_EQ(third.gap, "+0.2 "); // 32 steps = 0.25 s, to one decimal
    EXPECT_EQ(third.last, "Last - 0:20.3 "); // 2608 steps

    // After three full laps the best lap shows, and the lap stays at the race's three.
    race.rider(9, "5", "Brandt", {1900, 2000, 2100, 2300, 2400, 2600, 2700, 2800, 3000});
    standings_update();
    PitboardText done = pitboard_text(9);
    EXPECT_EQ(done.lap_pos, "L3 P1");
    EXPECT_EQ(done.last, "Last - 0:03.1 "); // 400 steps
    EXPECT_EQ(done.best, "Best - 0:03.1");  // lap 3 (lap 2 took 500)

    EXPECT_EQ(pitboard_text(40).number, ""); // nobody there
}

TEST(HudPitboard, TimeTrialShowsPositionAndTheSessionsLaps) {
    HudRace race;
    session().practice = true;
    session().last_lap = 128 * 65 + 13;
    session().best_lap = 128 * 64;
    race.rider(0, "21", "Player", {2000, 2500}, kRiderLocal);
    standings_update();
    PitboardText t = pitboard_text(0);
    EXPECT_EQ(t.lap_pos, "P1");
    EXPECT_EQ(t.last, "Last - 1:05.1 ");
    EXPECT_EQ(t.best, "Best - 1:04.0");
    EXPECT_EQ(t.gap, ""); // nobody to compare with
}

TEST(HudAhead, NamesRidersWithin3sThatPassedWithin15s) {
    HudRace race;
    const int mine = 20000;
    session().clock = mine + 128;
    struct Ahead {
        int slot;
        const char *name;
        int time; // at the shared gate, index 1
        bool listed;
    };
    const Ahead ahead[] = {
        {1, "Alexandra", mine - 371, true}, // 2.9 s ahead: the first five letters
        {2, "Bo", mine - 397, false},       // 3.1 s ahead
        {3, "Cyd", mine - 100, true},
    };
    for (const Ahead &a : ahead) race.rider(a.slot, "1", a.name, {a.time - 500, a.time, a.time + 300});
    race.rider(8, "9", "Me", {mine - 600, mine});
    standings_update();
    // Listed in race order: Bo leads, then Alexandra, then Cyd.
    EXPECT_EQ(riders_ahead_text(8), " Alexa (2.9)  Cyd (0.8) ");
    EXPECT_EQ(riders_ahead_text(2), ""); // the leader has nobody ahead

    // More than fifteen seconds after a rider passed the shared gate it is left out.
    session().clock = mine - 371 + 15 * 128 + 1;
    EXPECT_EQ(riders_ahead_text(8), " Cyd (0.8) ");
    session().clock = mine - 100 + 15 * 128;
    EXPECT_EQ(riders_ahead_text(8), " Cyd (0.8) ");
    session().clock = mine - 100 + 15 * 128 + 1;
    EXPECT_EQ(riders_ahead_text(8), "");
}

TEST(HudResults, FinalRowsTotalAndPenalties) {
    HudRace race;
    RaceSession &s = session();
    s.laps = s.total_laps = 2;
    race.rider(3, "12", "Marlow", {2048, 2304, 2560, 2816, 3072, 3328});
    race.rider(5, "7", "Keszi", {2100, 2400, 2700, 3000, 3300, 3700});
    // First across the line but it skipped gate 1: 515 steps of penalty put it second.
    race.rider(10, "5", "Brandt", {2050, -1, 2300, 2600, 2850, 3100});
    race.rider(8, "99", "Vey", {2200, 2600, 3000}); // one lap down when the race ends
    for (int slot : {3, 5, 10}) session_slot(slot).bike->gates.finished = true;
    s.clock = 3700 + kStallSteps;
    EXPECT_TRUE(results_table().title.empty()); // not before the standings are final
    GameData home; // the results file goes to a private home folder
    standings_update();
    ASSERT_TRUE(s.results_final);

    ResultsTable t = results_table();
    EXPECT_EQ(t.title, "Final Results");
    ASSERT_EQ(t.rows.size(), 4u);
    struct Row {
        const char *pos, *plate, *laps, *gap, *best, *best_lap, *name;
    };
    const Row expected[] = {
        {"1", " 12", "L2", "", "0:06.000", "(2)", "Marlow"},
        {"2", "  5", "L2", "  2.242", "0:06.250", "(2)", "Brandt"},
        {"3", "  7", "L2", "  2.906", "0:07.812", "(2)", "Keszi"},
        {"4", " 99", "L1", "DNF", "", "", "Vey"},
    };
    for (std::size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        const ResultsTable::Row &r = t.rows[i];
        EXPECT_EQ(r.pos, expected[i].pos);
        EXPECT_EQ(r.plate, expected[i].plate);
        EXPECT_EQ(r.laps, expected[i].laps);
        EXPECT_EQ(r.gap, expected[i].gap);
        EXPECT_EQ(r.best, expected[i].best);
        EXPECT_EQ(r.best_lap, expected[i].best_lap);
        EXPECT_EQ(r.name, expected[i].name);
    }
    EXPECT_EQ(t.rows[1].slot, 10);
    EXPECT_EQ(t.total, "Total Race Time: 0:12.000");
    ASSERT_EQ(t.penalties.size(), 1u);
    EXPECT_EQ(t.penalties[0], "  5 penalized 4.02 seconds for cutting track");
}

TEST(HudResults, LappedRidersAndUnofficialResults) {
    HudRace race;
    RaceSession &s = session();
    s.laps = s.total_laps = 3;
    // Recorded riders whose recordings ended: the race is over though nobody finished.
    race.rider(1, "4", "Ilves", HudRace::even(7, 2000, 200), kRiderRecorded);
    race.rider(2, "6", "Quill", HudRace::even(4, 2100, 250), kRiderRecorded);
    s.clock = 6000;
    GameData home;
    standings_update();
    ASSERT_TRUE(s.results_final);
    ResultsTable t = results_table();
    EXPECT_EQ(t.title, "Unofficial Results");
    EXPECT_EQ(t.total, "");
    ASSERT_EQ(t.rows.size(), 2u);
    EXPECT_EQ(t.rows[0].gap, "DNF");
    // A finished rider a lap down: the gap counts laps.
    session_slot(1).bike->gates.finished = session_slot(2).bike->gates.finished = true;
    t = results_table();
    EXPECT_EQ(t.title, "Final Results");
    EXPECT_EQ(t.rows[1].gap, "+1 lap");
}

TEST(HudStrip, BoxesAndTheLapBox) {
    HudRace race;
    RaceSession &s = session();
    s.clock = 8000;
    race.rider(4, "111", "Solano", {2000, 2400, 2800, 3200, 3600, 4000, 4400});
    race.rider(6, "8", "Ashby", {2010, 2420, 2830, 3240, 3650, 4060, 4480});
    race.rider(1, "23", "Tamsin", {2100, 2500});
    standings_update();
    RunningOrder o = running_order();
    ASSERT_EQ(o.boxes.size(), 3u);
    EXPECT_EQ(o.boxes[0].pos, "1");
    EXPECT_EQ(o.boxes[0].plate, "111");
    EXPECT_EQ(o.boxes[0].name, "Solano");
    EXPECT_EQ(o.boxes[0].gap, ""); // the leader has none
    EXPECT_EQ(o.boxes[1].plate, "  8");
    EXPECT_EQ(o.boxes[1].gap, "  0.625"); // 80 steps at index 6
    EXPECT_EQ(o.boxes[2].gap, "  0.781"); // 100 steps at index 1
    EXPECT_EQ(o.lap, "Lap 3");
    EXPECT_TRUE(o.last_lap);
    EXPECT_FALSE(o.finished);

    session_slot(4).bike->gates.finished = true;
    o = running_order();
    EXPECT_TRUE(o.finished);
    EXPECT_FALSE(o.last_lap);

    s.total_laps = 5;
    session_slot(4).bike->gates.finished = false;
    o = running_order();
    EXPECT_FALSE(o.last_lap);
}

TEST(HudStatus, LinesInOrderWithMaxima) {
    RenderStats now, most;
    now.ground_polygons = 10, most.ground_polygons = 900;
    now.model_polygons = 20, most.model_polygons = 800;
    now.billboards = 3, most.billboards = 30;
    now.decals = 4, most.decals = 40;
    now.texture_changes = 5, most.texture_changes = 50;
    now.shader_changes = 6, most.shader_changes = 60;
    StatusInput in;
    in.draw_fps = in.draw_time = in.draw_ping = in.draw_render_stats = 1;
    in.fps = 59;
    in.online = true;
    in.ping_ms = 80;
    in.offset_ms = -16;
    in.race_steps = 128 * 75 + 64;
    in.stats = &now;
    in.maxima = &most;
    in.dabbing = true;
    messages_clear();
    show_message("first");
    show_message("second");
    show_message("third");
    for (int i = 0; const char *m = messages_shown_line(i); ++i) in.messages.push_back(m);
    const std::vector<std::string> expected = {"FPS - 59",
                                               "Time - 1:15.5 ",
                                               "Ping - 80ms (-16ms offset)",
                                               "Ground polygons - 10 max=900",
                                               "Model polygons - 20 max=800",
                                               "Billboards - 3 max=30",
                                               "Decals - 4 max=40",
                                               "Texture Changes - 5 max=50",
                                               "Shader Changes - 6 max=60",
                                               "Dabbing!",
                                               "first",
                                               "second",
                                               "third"};
    EXPECT_EQ(status_lines_text(in), expected);

    // Only what is switched on; no ping offline.
    StatusInput few;
    few.draw_ping = 1;
    few.draw_time = 1;
    few.race_steps = -300; // before the gate drops
    EXPECT_EQ(status_lines_text(few), std::vector<std::string>({"Time - 0:00.0 "}));
}

TEST(HudStatus, TheRenderStatisticsMaximaGrow) {
    HudRace race;
    render_stats_reset();
    const int base = render_stats_maxima().ground_polygons;
    render_stats().ground_polygons = base + 500;
    status_lines_draw(0);
    render_stats().ground_polygons = base + 200;
    status_lines_draw(0);
    EXPECT_EQ(render_stats_maxima().ground_polygons, base + 500);
    render_stats_reset();
}

TEST(HudDial, GearCellsAndTheNeedle) {
    struct Cell {
        int gear, column, row;
    };
    for (const Cell &c : {Cell{0, 0, 0}, Cell{1, 1, 0}, Cell{4, 1, 1}, Cell{6, 0, 2}, Cell{8, 2, 2}}) {
        int column = -1, row = -1;
        shifter_cell(c.gear, column, row);
        EXPECT_EQ(column, c.column) << c.gear;
        EXPECT_EQ(row, c.row) << c.gear;
    }
    // -135 degrees (clockwise from up) at 0 rpm, straight up at 8000, +135 at 16000.
    double x, y;
    tach_needle_tip(0, x, y);
    EXPECT_NEAR(std::atan2(x, y), -0.75 * M_PI, 1e-9);
    EXPECT_NEAR(std::hypot(x, y), 0.75, 1e-9);
    tach_needle_tip(8000, x, y);
    EXPECT_NEAR(x, 0, 1e-9);
    EXPECT_NEAR(y, 0.75, 1e-9);
    tach_needle_tip(16000, x, y);
    EXPECT_NEAR(std::atan2(x, y), 0.75 * M_PI, 1e-9);
}

TEST(HudMessage, TheRidersMessageLastsFiveSeconds) {
    HudRace race;
    race.rider(3, "1", "Me", {});
    RiderSlot &rs = session_slot(3);
    session().clock = 1000;
    EXPECT_EQ(rider_message(3), nullptr);
    rs.message = "15 second false start penalty";
    rs.message_clock = 1000;
    EXPECT_STREQ(rider_message(3), "15 second false start penalty");
    session().clock = 1000 + kRiderMessageSteps - 1;
    EXPECT_NE(rider_message(3), nullptr);
    session().clock = 1000 + kRiderMessageSteps;
    EXPECT_EQ(rider_message(3), nullptr);
    EXPECT_EQ(rider_message(-1), nullptr);
    EXPECT_EQ(rider_message(kSlotCount), nullptr);
}

} // namespace
