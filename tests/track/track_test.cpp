/*
 * Checks the track layer against a sandboxed file system: building and sorting the track list, the
 * track hash, the statue grid, recovery after a failed load, the saved track-info summary and when
 * a reload is needed. The fixture clears shown messages before each test and frees the loaded
 * track after it, so the tests share no loaded track. The hash is RIPEMD-160 over a fixed list of
 * track files in a fixed order. track_load_finish then appends each distinct statue shape file
 * once and fills the statue grid. Fixture tracks come from write_fixture_track, and the tests add
 * extra files through the sandbox.
 */
#include "platform/messages.h"
#include "support/fixture_track.h"
#include "support/tempdir.h"
#include "track/gates.h"
#include "track/terrain.h"
#include "track/track.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

// The first shown message line, which the tests treat as the newest. A null line becomes an empty
// string.
std::string last_message() {
    const char *m = messages_shown_line(0);
    return m ? m : "";
}

class TrackTest : public ::testing::Test {
protected:
    // Otherwise messages from earlier tests would reach last_message.
    void SetUp() override { messages_clear(); }
    void TearDown() override { track_free(); }
    // Reads a file relative to the sandbox home folder.
    std::string read_home(const std::string &rel) const {
        return sandbox.dir().read("xdg/Vantorq/" + rel);
    }
    VfsSandbox sandbox;
};

TEST_F(TrackTest, ListingFindsEachTrackFolderOnceSortedByName) {
    // Folders a to e each hold a terrain file, plain or gzipped, in the home or install tree.
    // Folder f has only a .hfx file and the root terrain.hf is in no folder, so neither of those
    // is listed.
    sandbox.write_home("tracks/a/terrain.hf", "x");
    sandbox.write_home("tracks/a/desc", "\nsecond line"); // empty first line
    sandbox.write_home("tracks/b/terrain.hf", "x");
    sandbox.write_home("tracks/b/desc", "beta\r\nmore"); // CR LF removed
    sandbox.write_home("tracks/c/terrain.hf", "x");
    sandbox.write_home("tracks/c/terrain.hf.gz", "x"); // listed once
    sandbox.write_home("tracks/d/terrain.hf.gz", "x");
    sandbox.write_home("tracks/d/desc", "Alpha");
    sandbox.write_install("tracks/e/terrain.hf", "x");
    // The NUL in e's desc ends its name at ALPHA 2.
    sandbox.write_install("tracks/e/desc", std::string("ALPHA 2\0tail", 12));
    sandbox.write_home("tracks/f/terrain.hfx", "x"); // not a track
    sandbox.write_home("terrain.hf", "x");           // no folder
    sandbox.reset();

    ASSERT_EQ(track_list_build(), 5);
    const TrackList &list = track_list();
    // Sorted by long name without regard to case: Alpha, then ALPHA 2, then beta. a's empty first
    // line gives an empty name that sorts first, and c, which has no desc, uses its folder as its
    // name.
    const std::vector<std::string> dirs = {"tracks/a", "tracks/d", "tracks/e", "tracks/b",
                                           "tracks/c"};
    const std::vector<std::string> names = {"", "Alpha", "ALPHA 2", "beta", "tracks/c"};
    EXPECT_EQ(list.dirs, dirs);
    EXPECT_EQ(list.long_names, names);
    // The index is into the sorted list, and the lookup is case-sensitive.
    EXPECT_EQ(track_list_find("tracks/b"), 3);
    EXPECT_EQ(track_list_find("tracks/B"), -1);
}

// The hashed files of the fixture, concatenated in hash order.
std::string hashed_content(const TrackTest &,
                           const std::function<std::string(const std::string &)> &read) {
    // Concatenated in the order the hash is expected to read them, with no separators or names.
    std::string all;
    for (const char *name : {"terrain.hf", "terrain.png", "texturelist", "tilemap", "tileinfo",
                             "timing_gates", "statues"})
        all += read(std::string("tracks/fixture/") + name);
    return all;
}

TEST_F(TrackTest, HashCoversTheRidingFilesOnly) {
    FixtureTrack f;
    f.timing_gates = fixture_round_course(256, 256, 100, 15);
    ASSERT_TRUE(write_fixture_track(f));
    // Lighting and billboards are written but are not in the hashed list. No finish step runs
    // here, so rock.shp is not hashed either.
    sandbox.write_home("tracks/fixture/texturelist", "dirt.png\n");
    sandbox.write_home("tracks/fixture/statues", "[1 0 2] 0 @rock.zm @rock.png @rock.shp\n");
    sandbox.write_home("tracks/fixture/lighting", "sun_vector [1 2 3]\n");
    sandbox.write_home("tracks/fixture/billboards", "[1 0 2] 3 1 @tree.png\n");
    sandbox.write_home("tracks/fixture/rock.shp", "shape");
    ASSERT_TRUE(track_load("tracks/fixture", 0)) << last_message();
    const Digest base = track_state().hash;
    std::string all = hashed_content(*this, [&](const std::string &r) { return read_home(r); });
    // The hash equals RIPEMD-160 of the plain concatenation, so it covers file contents only.
    EXPECT_TRUE(digest_equal(base, ripemd160(all.data(), all.size())));

    // A changed byte in any hashed file changes the hash.
    for (const char *name :
         {"terrain.hf", "texturelist", "tilemap", "tileinfo", "timing_gates", "statues"}) {
        std::string rel = std::string("tracks/fixture/") + name;
        std::string original = read_home(rel);
        std::string changed = original;
        // The last byte changes while the length stays: a trailing newline becomes a space, and
        // any other byte has its low bit flipped.
        changed.back() = changed.back() == '\n' ? ' ' : char(changed.back() ^ 1);
        sandbox.write_home(rel, changed);
        ASSERT_TRUE(track_load("tracks/fixture", 0)) << name;
        EXPECT_FALSE(digest_equal(track_state().hash, base)) << name;
        // Restored so that each file is tested against the same base.
        sandbox.write_home(rel, original);
    }
    // Lighting and billboards, changed or removed, do not.
    sandbox.write_home("tracks/fixture/lighting", "sun_vector [3 2 1]\n");
    std::remove((sandbox.home() + "tracks/fixture/billboards").c_str());
    ASSERT_TRUE(track_load("tracks/fixture", 0));
    EXPECT_TRUE(digest_equal(track_state().hash, base));
}

TEST_F(TrackTest, HashCoversAHeightImage) {
    FixtureTrack f;
    // Heights are kept in terrain.png rather than inline in terrain.hf.
    f.inline_heights = false;
    ASSERT_TRUE(write_fixture_track(f));
    ASSERT_TRUE(track_load("tracks/fixture", 0));
    const Digest base = track_state().hash;
    std::string png = read_home("tracks/fixture/terrain.png");
    // One bit flipped in the middle of the PNG.
    png[png.size() / 2] ^= 1;
    sandbox.write_home("tracks/fixture/terrain.png", png);
    ASSERT_TRUE(track_load("tracks/fixture", 0));
    EXPECT_FALSE(digest_equal(track_state().hash, base));
}

// Four statues as the scenery reports them, shape files shared by two of them; statue 1
// is not solid.
std::vector<StatueCollision> four_statues() {
    // Statue 1 has no shape and gets no entry. s1.shp is shared by statues 0 and 3.
    static const char *const shapes[] = {"@s1.shp", nullptr, "@s2.shp", "@s1.shp"};
    std::vector<StatueCollision> out;
    for (int i = 0; i < 4; ++i)
        if (shapes[i]) out.push_back({i, shapes[i], 100.0f + 200.0f * i, 328.0f, 10.0f});
    return out;
}

TEST_F(TrackTest, StatueShapesAreHashedOnceEachAndFillTheGrid) {
    FixtureTrack f;
    // The second starting gate names statue files, yet after track_load alone its statue index is
    // -1.
    f.timing_gates = "startinggate:\n[10 1 20] 0\n[30 1 40] 1.5707963 @g.zm null @g.shp\n"
                     "checkpoints:\n5 [0 0 0] [1 0 0]\nfirstlap: 0\nnormallap: 0\n";
    ASSERT_TRUE(write_fixture_track(f));
    sandbox.write_home("s1.shp", "one");
    sandbox.write_home("s2.shp", "two");
    ASSERT_TRUE(track_load("tracks/fixture", 0));
    std::string files = hashed_content(*this, [&](const std::string &r) { return read_home(r); });
    // Before track_load_finish the hash covers only the track files.
    EXPECT_TRUE(digest_equal(track_state().hash, ripemd160(files.data(), files.size())));
    EXPECT_EQ(gates().starts[1].gate_statue, -1); // the scenery adds the gate statues
    track_load_finish(four_statues());
    // Shapes are appended in first-use order, s1.shp then s2.shp, each once even though statue 3
    // reuses s1.shp.
    std::string all = files + "one" + "two";
    EXPECT_TRUE(digest_equal(track_state().hash, ripemd160(all.data(), all.size())));

    // Extent 512, cells 48 units wide from 64: statue 0 at x 100 (r 10) is in column 0,
    // statue 2 at x 500 in 7, statue 3 at x 700 clamps to 7; z 328 +- 10 is row 5.
    const StatueGrid &grid = statue_grid();
    EXPECT_EQ(grid.buckets[5 * 8 + 0], std::vector<int>{0});
    EXPECT_EQ(grid.buckets[5 * 8 + 7], (std::vector<int>{2, 3}));
    int total = 0;
    for (const auto &b : grid.buckets) total += int(b.size());
    // Statue 1 has no shape and never enters the grid, so there are three entries in all.
    EXPECT_EQ(total, 3);

    // Changing a shape file changes the hash.
    const Digest base = track_state().hash;
    sandbox.write_home("s2.shp", "twO");
    ASSERT_TRUE(track_load("tracks/fixture", 0));
    // The finish step is repeated so the changed shape is hashed.
    track_load_finish(four_statues());
    EXPECT_FALSE(digest_equal(track_state().hash, base));
}

TEST_F(TrackTest, StatueGridCells) {
    const double e = 800.0;
    struct Case {
        double c;
        int cell;
    };
    // The cases fit 8 cells that start at an eighth of the extent (100) and are 75 wide. 175 gives
    // (175 - 100) / 75 = 1, 699 gives 7.98 and so cell 7, and 700 gives 8, clamped to 7. Huge
    // values clamp to 7; values below the start and NaN give 0.
    const Case cases[] = {{0, 0},   {100, 0}, {174.9, 0}, {175, 1},  {400, 4},
                          {699, 7}, {700, 7}, {1e9, 7},   {-1e9, 0}, {NAN, 0}};
    for (const Case &c : cases) EXPECT_EQ(statue_grid_cell(c.c, e), c.cell) << c.c;
}

TEST_F(TrackTest, AFailedLoadLeavesNoTrackAndAnotherLoadWorks) {
    FixtureTrack good;
    good.timing_gates = fixture_round_course(256, 256, 100, 15);
    ASSERT_TRUE(write_fixture_track(good));
    ASSERT_TRUE(track_load("tracks/fixture", 0));
    FixtureTrack bad;
    bad.dir = "tracks/bad";
    ASSERT_TRUE(write_fixture_track(bad));
    // The bad track's terrain file is overwritten with content that the load refuses.
    sandbox.write_home("tracks/bad/terrain.hf", "7 2 0\n");

    // The good track is finished with statues and then freed before the bad load.
    track_load_finish(four_statues());
    track_free();
    EXPECT_FALSE(track_load("tracks/bad", 0));
    // A failed load keeps no part of the track: no folder, empty terrain and gates, and the bad
    // folder still needs a load.
    EXPECT_FALSE(track_state().loaded);
    EXPECT_TRUE(track_state().dir.empty());
    EXPECT_EQ(terrain().side, 0);
    EXPECT_TRUE(gates().checkpoints.empty());
    EXPECT_TRUE(track_load_needed("tracks/bad"));
    int listed = 0;
    for (const auto &b : statue_grid().buckets) listed += int(b.size());
    EXPECT_EQ(listed, 0); // the statues went with the track

    // The good track then loads again from scratch.
    ASSERT_TRUE(track_load("tracks/fixture", 0));
    EXPECT_TRUE(track_state().loaded);
    EXPECT_EQ(track_state().dir, "tracks/fixture");
    EXPECT_EQ(gates().checkpoints.size(), 4u);
}

TEST_F(TrackTest, TrackInfoSummary) {
    // Saving fails while no track is loaded.
    EXPECT_FALSE(save_track_info()); // no track loaded
    FixtureTrack f;
    f.timing_gates = fixture_round_course(256, 256, 100, 15);
    f.has_desc = true;
    f.desc = "Fixture Park\n";
    ASSERT_TRUE(write_fixture_track(f));
    sandbox.reset();
    // The list is rebuilt over the new files before loading; the loaded long name then matches the
    // desc line without its newline.
    track_list_build();
    ASSERT_TRUE(track_load("tracks/fixture", 0));
    EXPECT_EQ(track_state().long_name, "Fixture Park");
    ASSERT_TRUE(save_track_info());
    // The summary is written beside the folder as <dir>.trackinfo, one key=value line each, with
    // the hash in hex.
    EXPECT_EQ(read_home("tracks/fixture.trackinfo"),
              "dir=tracks/fixture\nlongname=Fixture Park\nfirstlap=4\nnormallap=4\ngatecount=1\n"
              "hash=" +
                  digest_to_hex(track_state().hash) + "\n");
    EXPECT_EQ(last_message(), "Track info saved to tracks/fixture.trackinfo");
}

TEST_F(TrackTest, ReloadIsNeededForAnotherFolderOrOnRequest) {
    FixtureTrack f;
    ASSERT_TRUE(write_fixture_track(f));
    track_list_build(); // forget the lists of earlier tests
    EXPECT_TRUE(track_load_needed("tracks/fixture"));
    ASSERT_TRUE(track_load("tracks/fixture", 0));
    EXPECT_EQ(track_state().long_name, "tracks/fixture"); // no "desc": the folder name
    EXPECT_FALSE(track_load_needed("tracks/fixture"));
    EXPECT_TRUE(track_load_needed("tracks/other"));
    // Forcing a reload makes even the loaded folder need loading, until the next load.
    track_force_reload();
    EXPECT_TRUE(track_load_needed("tracks/fixture"));
    ASSERT_TRUE(track_load("tracks/fixture", 0));
    EXPECT_FALSE(track_load_needed("tracks/fixture"));
    track_free();
    // Freeing the track also makes its folder need a load.
    EXPECT_TRUE(track_load_needed("tracks/fixture"));
}

} // namespace
