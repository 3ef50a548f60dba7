// The track's scenery records: the readers of "lighting", "cameras", "billboards",
// "statues" and "flaggers" with their edge cases, statue orientations, the editor's
// writers, and statues that ride: start gates that hold the riders until the drop, and a
// bale a bike is ridden into.
#include "race_fixture.h"

#include "race/race_track.h"
#include "race/scenery.h"
#include "robot/lines.h"
#include "sim/contact.h"
#include "sim/rider_input.h"
#include "sim/shapes.h"
#include "sim/vec3.h"

#include <cmath>

namespace {

class SceneryTest : public ::testing::Test {
protected:
    void SetUp() override {
        scenery_clear();
        terrain_init_flat(terrain(), 6, 2.0f, 10.0f); // flat at 10, 256 ft square
        gates() = GateData{};
        for (int k = 0; k < 8; ++k) gates().checkpoints.push_back(Checkpoint{});
    }
    void TearDown() override {
        scenery_clear();
        gates_free();
        terrain_clear(terrain());
    }
};

TEST_F(SceneryTest, LightingKeepsDefaultsClampsAndStopsAtAnUnknownWord) {
    struct Case {
        const char *name;
        const char *text;
        std::function<void(const TrackLighting &)> check;
    };
    const Case cases[] = {
        {"nothing given", "",
         [](const TrackLighting &l) {
             EXPECT_NEAR(l.sun_vector[1], 0.57735, 1e-5);
             EXPECT_EQ(l.sky[0], "@sky-n.ppm");
             EXPECT_EQ(l.sky_env, "@sky-env.ppm");
             EXPECT_EQ(l.fog_density, 0);
         }},
        {"the sun is normalised, the sky named",
         "sun_vector [ 0 3 4 ]\n  sky_u @day-up.ppm\nfog [ 0.5 0.6 0.7 ] 0.002\n",
         [](const TrackLighting &l) {
             EXPECT_FLOAT_EQ(l.sun_vector[1], 0.6f);
             EXPECT_FLOAT_EQ(l.sun_vector[2], 0.8f);
             EXPECT_EQ(l.sky[4], "@day-up.ppm");
             EXPECT_FLOAT_EQ(l.fog_color[2], 0.7f);
             EXPECT_FLOAT_EQ(l.fog_density, 0.002f);
         }},
        {"a zero sun keeps the default direction", "sun_vector [ 0 0 0 ]\n",
         [](const TrackLighting &l) { EXPECT_NEAR(l.sun_vector[0], 0.57735, 1e-5); }},
        {"near 2 becomes 7/8, far 0.1 stays beyond it", "near_plane 2\nfar_plane 0.1\n",
         [](const TrackLighting &l) {
             EXPECT_FLOAT_EQ(l.near_plane, 0.875f);
             EXPECT_GT(l.far_plane, l.near_plane);
         }},
        {"fog needs all four values", "fog [ 0.5 0.6 0.7 ]\n",
         [](const TrackLighting &l) { EXPECT_EQ(l.fog_density, 0); }},
        {"an unknown word ends the reading", "ambient [ 0.1 0.1 0.1 ]\nsunshine 3\nfar_plane 900\n",
         [](const TrackLighting &l) {
             EXPECT_FLOAT_EQ(l.ambient[0], 0.1f);
             EXPECT_FLOAT_EQ(l.far_plane, 5000);
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        scenery_clear();
        lighting_parse("lighting", c.text);
        c.check(scenery().lighting);
    }
    // Nine elements before a source: the ninth is ignored; the list starts afresh.
    std::string flares;
    for (int k = 0; k < 9; ++k) flares += "flare_element [ 0 1 ] [ 1 1 1 ] 0.1 @flare.png\n";
    flares += "flare_vector [ 1 1 0 ]\nflare_point [ 5 6 7 ]\n";
    scenery_clear();
    lighting_parse("lighting", flares);
    const TrackLighting &l = scenery().lighting;
    ASSERT_EQ(l.flares.size(), 2u);
    EXPECT_EQ(l.flares[0].elements.size(), 8u);
    EXPECT_TRUE(l.flares[0].at_infinity);
    EXPECT_TRUE(l.flares[1].elements.empty());
    EXPECT_FALSE(l.flares[1].at_infinity);
}

TEST_F(SceneryTest, CamerasTakeTheirFovHeightAndGates) {
    cameras_parse("fov -60\n"
                  "addcamera 10 5 20\n"
                  "gate 3 7 300 4\n" // stops at 300: 4 is not read
                  "autofovsize 12\n"
                  "addcamera 30 2 40\n"
                  "nonsense line\n"
                  "gate 5\n"); // after the last camera: no camera
    const Scenery &s = scenery();
    ASSERT_EQ(s.cameras.size(), 2u);
    EXPECT_FLOAT_EQ(s.cameras[0].fov, 60);
    EXPECT_FLOAT_EQ(s.cameras[0].y, 15);
    EXPECT_FLOAT_EQ(s.cameras[1].fov, 90);
    EXPECT_FLOAT_EQ(s.cameras[1].auto_fov_size, 12);
    std::vector<int> expected = {-1, -1, -1, 1, -1, -1, -1, 1};
    EXPECT_EQ(s.gate_camera, expected);
}

TEST_F(SceneryTest, BillboardsAreTintedByTheirNameAndWrittenBack) {
    billboards_parse("[ 1 2 3 ] 4 0.5 #ff0000#flag.png\n"
                     "[ 5 0 6 ] 8 1 #ffzz00#tree.png\n"
                     "[ 7 zero 8 ] 2 1 x.png\n" // not a record: reading stops
                     "[ 9 0 9 ] 2 1 never.png\n");
    const Scenery &s = scenery();
    ASSERT_EQ(s.billboards.size(), 2u);
    EXPECT_EQ(s.billboards[0].texture, "flag.png");
    EXPECT_EQ(s.billboards[0].color[0], 255);
    EXPECT_EQ(s.billboards[0].color[1], 0);
    EXPECT_FLOAT_EQ(s.billboards[0].y, 12);
    EXPECT_EQ(s.billboards[1].texture, "#ffzz00#tree.png");
    EXPECT_EQ(s.billboards[1].color[1], 255);

    VfsSandbox box;
    ASSERT_TRUE(billboards_save("@bb"));
    EXPECT_EQ(box.dir().read("xdg/Vantorq/bb"),
              "[1.000000 2.000000 3.000000] 4.000000 0.500000 #ff0000#flag.png\n"
              "[5.000000 0.000000 6.000000] 8.000000 1.000000 #ffzz00#tree.png\n");
}

TEST_F(SceneryTest, StatuesStandByTheirAngleForm) {
    // A slope rising 0.5 per unit along x: the ground normal leans towards -x.
    terrain_init_flat(terrain(), 6, 2.0f, 0.0f);
    Terrain &t = terrain();
    for (int j = 0; j < t.side; ++j)
        for (int i = 0; i < t.side; ++i) t.heights[std::size_t(i + t.side * j)] = 0.5f * 2.0f * i;
    statues_parse("[ 100 1 100 ] 4 @tower.zm @tower.png null\n"   // faces the camera beyond 16
                  "[ 100 0 100 ] 0 @bale.zm null null\n"          // on the ground's normal
                  "[ 100 0 100 ] -7 @bale.zm @bale.png null\n");  // upright, yawed
    const Scenery &s = scenery();
    ASSERT_EQ(s.statues.size(), 3u);
    EXPECT_FLOAT_EQ(s.statues[0].face_camera_distance, 16);
    EXPECT_NEAR(s.statues[0].y, 51, 1e-3);
    EXPECT_TRUE(s.statues[1].texture.empty());
    EXPECT_TRUE(s.statues[1].shape_name.empty());
    // Column 1 (the object's up axis) of the base orientation.
    const double *ground = s.statues[1].base;
    EXPECT_NEAR(ground[1], -0.5 / std::sqrt(1.25), 1e-3);
    EXPECT_NEAR(ground[4], 1 / std::sqrt(1.25), 1e-3);
    const double *upright = s.statues[2].base;
    EXPECT_NEAR(upright[4], 1, 1e-9);
    EXPECT_NEAR(upright[0], std::cos(-7.0), 1e-6);

    // A turn is about the statue's own x axis, from its base orientation.
    statue_turn(2, 0.5);
    statue_turn(2, 0.5);
    Vec3 forward{upright[2] * -1, upright[5] * -1, upright[8] * -1}; // base -z
    const double *r = s.statues[2].rotation;
    Vec3 turned{-r[2], -r[5], -r[8]};
    EXPECT_NEAR(turned.y, std::sin(0.5), 1e-9); // raised, not raised twice
    EXPECT_NEAR(forward.y, 0, 1e-9);

    VfsSandbox box;
    scenery_clear();
    statues_parse("[ 1 2 3 ] 4 a.zm null s.shp\n");
    ASSERT_TRUE(statues_save("@st"));
    EXPECT_EQ(box.dir().read("xdg/Vantorq/st"), "[1.000000 2.000000 3.000000] 4.000000 a.zm null s.shp\n");
}

TEST_F(SceneryTest, FlaggersKeepWhatWasReadAndClampTheirGates) {
    flaggers_parse("[ 1 0 1 ] [ 2 0 2 ] 6 0.5 2\n"
                   "@start.png s0 s1 s2 s3 s4\n"
                   "[ 3 0 3 ] 6 0.5 @lap.png l0 l1 l2 l3\n"
                   "[ 4 0 4 ] 6 0.5 1 9 -5 2 @idle.png @alert.png\n"
                   "[ 5 0 5 ] 6 0.5 1 2\n"); // a partial corner flagger: ignored
    const Scenery &s = scenery();
    ASSERT_TRUE(s.start_flagger.present);
    EXPECT_EQ(s.start_flagger.textures[4], "s4");
    EXPECT_FLOAT_EQ(s.start_flagger.period, 2);
    ASSERT_TRUE(s.lap_flagger.present);
    EXPECT_EQ(s.lap_flagger.textures[3], "l3");
    ASSERT_EQ(s.corner_flaggers.size(), 1u);
    const int expected[4] = {1, 7, -1, 2};
    for (int k = 0; k < 4; ++k) EXPECT_EQ(s.corner_flaggers[0].gates[k], expected[k]);
    EXPECT_EQ(s.billboards.size(), 3u); // one billboard per flagger
    scenery_clear();
    flaggers_parse("[ 1 0 1 ] [ 2 0 2 ] 6 0.5 2\n@start.png s0 s1\n"); // too few textures
    EXPECT_FALSE(scenery().start_flagger.present);
}

// The corner flaggers' gates: the checkpoint each rider who is down passed last.
TEST_F(SceneryTest, CheckpointsADownedRiderPassedLastAreAlerted) {
    gates() = three_gate_course();
    Bike down_at_1, down_at_2_later, riding, down_before_any;
    down_at_1.crash_timer = 50;
    down_at_1.gates.next_gate = 2;      // passed sequence index 1: checkpoint 1
    down_at_2_later.crash_timer = 1;
    down_at_2_later.gates.next_gate = 6; // index 5 of lap 2: checkpoint 2
    riding.gates.next_gate = 1;          // up: no alert at checkpoint 0
    down_before_any.crash_timer = 9;     // passed nothing
    Bike *bikes[] = {&down_at_1, &down_at_2_later, &riding, &down_before_any};
    for (int m = 0; m < 4; ++m) session_slot(m).bike = bikes[m];
    std::vector<char> alerted;
    alerted_checkpoints(alerted);
    EXPECT_EQ(alerted, (std::vector<char>{0, 1, 1}));
    for (int m = 0; m < 4; ++m) session_slot(m) = RiderSlot{};
}

// A bale of spheres on a flat fixture track with five start positions.
const char *const kStarts = "startinggate:\n"
                            "[200 0 300] 0\n"
                            "[208 0 300] 0\n"
                            "checkpoints:\n"
                            "10 [204 0 200] [0 0 -1]\n"
                            "10 [300 0 100] [1 0 0]\n"
                            "10 [216 0 50] [0 0 1]\n"
                            "firstlap:\n0 1 2\nnormallap:\n0 1 2\n";

// The start gate as the game lies it after the drop: a bar forward of its hinge.
const char *const kGateShape = "5\n"
                               "-1.2 0.18 -1.8 0.18 0.5 2500 250\n"
                               "-0.6 0.18 -1.8 0.18 0.5 2500 250\n"
                               "0.0 0.18 -1.8 0.18 0.5 2500 250\n"
                               "0.6 0.18 -1.8 0.18 0.5 2500 250\n"
                               "1.2 0.18 -1.8 0.18 0.5 2500 250\n";

class SceneryRide : public RaceTrackTest {
protected:
    void SetUp() override {
        RaceTrackTest::SetUp();
        shapes_free_all();
        sandbox.write_install("startgate.shp", kGateShape);
        std::string bale = "4\n";
        for (double x : {-1.5, -0.5, 0.5, 1.5}) bale += std::to_string(x) + " 1.2 0 1.2 0.8 4000 400\n";
        sandbox.write_install("bale.shp", bale);
    }
    void TearDown() override {
        RaceTrackTest::TearDown();
        scenery_clear();
        shapes_free_all();
    }
    // Starts a race of the local rider on position 0 (the session loads the scenery).
    Bike *start_race() {
        int lineup[kSlotCount] = {};
        lineup[0] = kSlotHuman;
        EXPECT_TRUE(session_start(lineup, false, false, 0, 2, 0));
        return session_slot(0).bike;
    }
    void ride(Bike *b, int steps, float throttle, float back_up = 0) {
        RiderControls c;
        c.throttle = throttle;
        c.back_up = back_up;
        c.dab = 1;
        for (int k = 0; k < steps; ++k) {
            rider_controls_apply(b, c, RiderControlOptions{});
            session_step();
        }
    }
};

// The start gates are statues: with the throttle open the bike stays behind its gate;
// a gate a bike leans on does not drop; backed off, it drops and the bike rides over it.
TEST_F(SceneryRide, StartGatesHoldTheRidersUntilTheDrop) {
    write_track(kStarts);
    Bike *b = start_race();
    ASSERT_TRUE(b);
    ASSERT_EQ(scenery().statues.size(), 2u);
    ASSERT_GE(gates().starts[0].gate_statue, 0);
    const double hinge_z = 300 - 3;
    RaceSession &s = session();
    ride(b, s.gate_drop - s.clock + 128, 1.0f);
    EXPECT_GT(body_position(b->body[kBodyFrontWheel]).z, hinge_z - 1.5)
        << "the front wheel went through the raised gate";
    EXPECT_EQ(gates().starts[0].gate_raise, 1.0f) << "a gate leaned on dropped";
    EXPECT_EQ(gates().starts[1].gate_raise, 0.0f) << "the free gate did not drop";
    ride(b, 128, 0.0f, 1.0f);
    ride(b, 4 * 128, 1.0f);
    EXPECT_EQ(gates().starts[0].gate_raise, 0.0f);
    EXPECT_LT(body_position(b->body[kBodyFrame]).z, hinge_z - 20) << "the bike did not get away";
}

// A track loaded for racing: the start gates' statues come first, 3 units ahead of their
// start positions, with the files' names (the standard gate for none); the track hash then
// covers the solid statues' shapes. A failed load leaves no track, scenery or line slots.
TEST_F(SceneryRide, ATrackLoadsWithItsGateStatuesFirstAndAFailedOneLeavesNothing) {
    write_track("startinggate:\n[10 1 20] 0\n[30 1 40] 1.5707963 @g.zm null @g.shp\n"
                "checkpoints:\n5 [0 0 0] [1 0 0]\nfirstlap: 0\nnormallap: 0\n");
    sandbox.write_home("tracks/fixture/statues", "[ 200 0 270 ] -7 null null bale.shp\n");
    sandbox.reset();
    ASSERT_TRUE(race_track_load("tracks/fixture", 0));
    const Scenery &sc = scenery();
    ASSERT_EQ(sc.statues.size(), 3u);
    EXPECT_EQ(sc.fixed_statues, 2);
    EXPECT_FLOAT_EQ(sc.statues[0].x, 10.0f);
    EXPECT_FLOAT_EQ(sc.statues[0].z, 17.0f);
    EXPECT_NEAR(sc.statues[1].x, 27.0f, 1e-5);
    EXPECT_NEAR(sc.statues[1].z, 40.0f, 1e-5);
    EXPECT_EQ(sc.statues[0].model + " " + sc.statues[0].texture + " " + sc.statues[0].shape_name,
              "@startgate.zm @startgate.ppm @startgate.shp");
    EXPECT_EQ(sc.statues[1].model + " " + sc.statues[1].texture + " " + sc.statues[1].shape_name,
              "@g.zm  @g.shp");
    EXPECT_EQ(gates().starts[0].gate_statue, 0);
    EXPECT_EQ(gates().starts[1].gate_statue, 1);
    EXPECT_EQ(lines_library().sections.size(), 2u);
    const Digest with_shapes = track_state().hash;
    ASSERT_TRUE(track_load("tracks/fixture", 0)); // the track alone: files only
    EXPECT_FALSE(digest_equal(track_state().hash, with_shapes));
    ASSERT_TRUE(race_track_load("tracks/fixture", 0));
    EXPECT_TRUE(digest_equal(track_state().hash, with_shapes));

    sandbox.write_home("tracks/bad/terrain.hf", "7 2 0\n");
    EXPECT_FALSE(race_track_load("tracks/bad", 0));
    EXPECT_FALSE(track_state().loaded);
    EXPECT_TRUE(scenery().statues.empty());
    EXPECT_TRUE(lines_library().sections.empty());
}

// A bike ridden into a bale of hay stops there or falls.
TEST_F(SceneryRide, ABikeRiddenIntoABaleStopsOrFalls) {
    write_track(kStarts);
    sandbox.write_home("tracks/fixture/statues", "[ 200 0 270 ] -7 null null bale.shp\n");
    sandbox.reset();
    Bike *b = start_race();
    ASSERT_TRUE(b);
    RaceSession &s = session();
    ride(b, s.gate_drop - s.clock + 6 * 128, 1.0f);
    double z = body_position(b->body[kBodyFrame]).z;
    EXPECT_TRUE(z > 270 - 1.0 || b->crash_timer > 0) << "rode through the bale to z " << z;
}

} // namespace
