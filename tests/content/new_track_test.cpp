// New tracks from a seed: the same seed gives the same folder, which the program lists,
// loads and hashes alike; bad names, taken names and a seed no layout of which meets the
// rules are refused with a clear message and leave nothing behind; ground tiles an
// installation lacks go into the track's own folder.
#include "generated_data.h"
#include "seed_track.h"

#include "files/stream.h"
#include "files/vfs.h"
#include "track/gates.h"
#include "track/terrain.h"
#include "track/track.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

// The user's tracks folder of a private home, with an installation: what the program sees.
class UserHome {
public:
    explicit UserHome(const std::string &install)
        : xdg_("XDG_DATA_HOME", dir_.path().c_str()), vq_("VQ_HOME", install.c_str()) {
        vfs_reset_for_tests();
    }
    ~UserHome() { vfs_reset_for_tests(); }
    std::string tracks() const { return dir_.file("Vantorq/"); }
    std::vector<std::string> entries() const { return dir_.entries("Vantorq"); }

private:
    TempDir dir_;
    ScopedEnv xdg_, vq_;
};

TEST_F(Generated, ASeedGivesTheSameTrackEveryTimeAndTheProgramRidesIt) {
    std::map<std::string, std::string> first;
    std::string hash;
    for (int run = 0; run < 2; ++run) {
        UserHome home(dir_->path());
        NewTrackReport report;
        std::string error;
        ASSERT_TRUE(new_track_write(7, TrackStyle::Stadium, "bowl7", home.tracks(), report, error))
            << error;
        EXPECT_EQ(report.folder, home.tracks() + "bowl7");
        EXPECT_EQ(home.entries(), std::vector<std::string>{"bowl7"}) << "nothing else is left";
        std::map<std::string, std::string> files = all_files(report.folder);
        EXPECT_GT(files.size(), 20u);
        // Listed among the installed tracks under its name, and it loads.
        vfs_reset_for_tests();
        EXPECT_EQ(track_list_build(), 7);
        int at = track_list_find("bowl7");
        ASSERT_GE(at, 0);
        EXPECT_EQ(track_list().long_names[std::size_t(at)], "Stadium 7");
        ASSERT_TRUE(track_load("bowl7", 0));
        EXPECT_EQ(gates().starts.size(), 40u);
        EXPECT_GT(gates().checkpoints.size(), 5u);
        std::string h = digest_to_hex(track_state().hash);
        track_free();
        if (run == 0) {
            first = files;
            hash = h;
            continue;
        }
        ASSERT_EQ(files.size(), first.size());
        for (const auto &[name, data] : files)
            EXPECT_TRUE(first.count(name) && first[name] == data) << name << " differs";
        EXPECT_EQ(h, hash) << "both sides of an online race see the same track";
    }
}

TEST_F(Generated, BadNamesTakenNamesAndUnplaceableSeedsAreRefused) {
    UserHome home(dir_->path());
    std::filesystem::create_directories(home.tracks() + "mine");
    struct Case {
        const char *name, *says;
    };
    for (const Case &c :
         {Case{"a/b", "may not hold"}, Case{"..", "may not hold"}, Case{"x..y", "may not hold"},
          Case{".hidden", "not starting"}, Case{"", "1 to 40"}, Case{"sp ace", "only letters"},
          Case{"rabbithill", "exists already (installed)"}, Case{"mine", "exists already ("}}) {
        NewTrackReport report;
        std::string error;
        EXPECT_FALSE(new_track_write(3, TrackStyle::Outdoor, c.name, home.tracks(), report, error))
            << c.name;
        EXPECT_NE(error.find(c.says), std::string::npos) << c.name << ": " << error;
    }
    EXPECT_EQ(home.entries(), std::vector<std::string>{"mine"});

    // A seed whose first layout breaks a rule: with one try it is refused, naming the
    // seed, the tries and the rule, and nothing is written; with the usual tries a later
    // layout of the same seed makes the track.
    std::uint64_t seed = 0;
    std::string error;
    for (std::uint64_t s = 1; s < 60 && !seed; ++s) {
        SeedTrack probe;
        if (!seed_track_build(s, TrackStyle::Stadium, "probe", probe, error, 1)) seed = s;
    }
    ASSERT_NE(seed, 0u) << "every first layout met the rules";
    NewTrackReport report;
    EXPECT_FALSE(
        new_track_write(seed, TrackStyle::Stadium, "late", home.tracks(), report, error, 1));
    EXPECT_NE(error.find("no stadium layout from the seed " + std::to_string(seed) +
                         " meets the rules after 1 tries (the last: "),
              std::string::npos)
        << error;
    EXPECT_EQ(home.entries(), std::vector<std::string>{"mine"});
    SeedTrack later;
    ASSERT_TRUE(seed_track_build(seed, TrackStyle::Stadium, "late", later, error)) << error;
    EXPECT_GT(later.tries, 1);
}

// An installation without the ground tiles (no "ground.saf"): the track carries its own.
TEST(NewTrack, TilesTheInstallationLacksGoIntoTheTracksFolder) {
    TempDir install;
    UserHome home(install.path());
    NewTrackReport report;
    std::string error;
    ASSERT_TRUE(new_track_write(11, TrackStyle::Sand, "dunes", home.tracks(), report, error))
        << error;
    EXPECT_GT(report.own_tiles, 16);
    vfs_reset_for_tests();
    Stream *s = vfs_open("@dunes/tileinfo", "rb");
    ASSERT_NE(s, nullptr);
    std::vector<TileType> tiles;
    tileinfo_read(s, tiles);
    vfs_close(s);
    ASSERT_EQ(int(tiles.size()), report.own_tiles);
    for (const TileType &t : tiles) {
        EXPECT_EQ(t.texture_path, "@dunes/" + t.name);
        EXPECT_EQ(vfs_kind(t.texture_path.c_str()), VfsKind::file) << t.texture_path;
    }
}

} // namespace
