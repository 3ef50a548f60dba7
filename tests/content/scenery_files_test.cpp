// The generated tracks' scenery as the program loads it: every file reads with the
// program's own readers, solid statues keep clear of the riding area, every checkpoint is
// seen by a trackside camera over the terrain, and the sky's faces meet.
#include "generated_data.h"

#include "race/race_track.h"
#include "race/scenery.h"
#include "sim/shapes.h"
#include "sky.h"
#include "track/gates.h"
#include "track/track.h"
#include "track_scenery.h"

#include <cmath>

namespace {

int lines_of(const std::string &text) {
    return int(std::count(text.begin(), text.end(), '\n'));
}

TEST_F(GeneratedAll, EveryTracksSceneryLoadsClearOfTheCourseAndSeenByCameras) {
    InstallRoots roots(dir_->path());
    ASSERT_EQ(track_list_build(), int(track_designs().size()));
    for (const TrackDesign &design : track_designs()) {
        const char *dir = design.dir.c_str();
        SCOPED_TRACE(dir);
        const BuiltTrack &built = track(dir);
        const std::string folder = dir_->path() + dir + "/";
        shapes_free_all();
        ASSERT_TRUE(race_track_load(dir, 0));
        const Scenery &s = scenery();
        // Everything the files hold was read (the start gates' statues come first).
        EXPECT_EQ(int(s.statues.size()) - s.fixed_statues, lines_of(read_file(folder + "statues")));
        EXPECT_EQ(int(s.billboards.size()) - s.fixed_billboards,
                  lines_of(read_file(folder + "billboards")));
        EXPECT_GT(int(s.statues.size()) - s.fixed_statues, 20);
        EXPECT_GT(int(s.billboards.size()), 100);
        EXPECT_TRUE(s.start_flagger.present);
        EXPECT_TRUE(s.lap_flagger.present);
        EXPECT_GE(s.corner_flaggers.size(), 2u);
        // The sun's lens flare, unless an overcast hides the sun.
        ASSERT_EQ(s.lighting.flares.size(), design.look.sun_flare ? 1u : 0u);
        if (design.look.sun_flare) {
            EXPECT_TRUE(s.lighting.flares[0].at_infinity);
            EXPECT_EQ(s.lighting.flares[0].elements.size(), 6u);
        }
        for (const std::string &face : s.lighting.sky)
            EXPECT_EQ(vfs_kind(face.c_str()), VfsKind::file) << face;
        EXPECT_EQ(vfs_kind(s.lighting.sky_env.c_str()), VfsKind::file);

        // Solid statues: their shapes loaded and clear of the riding area.
        for (int i = s.fixed_statues; i < int(s.statues.size()); ++i) {
            const Statue &st = s.statues[std::size_t(i)];
            ASSERT_TRUE(st.shape) << st.shape_name;
            double clear = riding_edge_distance(built, st.x, st.z) - st.shape->bounding_radius;
            EXPECT_GE(clear, kStatueClearance - 1.0) << st.model << " at " << st.x << " " << st.z;
        }

        // Every checkpoint has a camera that sees it over the terrain.
        const GateData &g = gates();
        ASSERT_EQ(s.gate_camera.size(), g.checkpoints.size());
        for (std::size_t k = 0; k < g.checkpoints.size(); ++k) {
            int c = s.gate_camera[k];
            ASSERT_GE(c, 0) << "checkpoint " << k << " has no camera";
            const TracksideCamera &cam = s.cameras[std::size_t(c)];
            const Checkpoint &cp = g.checkpoints[k];
            double eye[3] = {cam.x, cam.y, cam.z};
            double target[3] = {cp.centre[0], terrain_height(cp.centre[0], cp.centre[2]) + 3,
                                cp.centre[2]};
            EXPECT_TRUE(terrain_line_of_sight(built.terrain, eye, target)) << "checkpoint " << k;
        }
        race_track_free();
    }
    shapes_free_all();
}

// The faces of the sky box meet: the last column of one face and the first of the next
// show nearly the same sky, and the up face's top row continues the north face's.
TEST(Sky, TheFacesMeetAtTheirEdges) {
    SkyStyle style;
    std::vector<GeneratedFile> files = sky_files(style, "sky");
    ASSERT_EQ(files.size(), 6u);
    const int n = kSkyFaceSize;
    auto pixel = [&](int face, int x, int y, int c) {
        const std::string &ppm = files[std::size_t(face)].data;
        std::size_t header = ppm.size() - std::size_t(n) * n * 3;
        return int(static_cast<unsigned char>(ppm[header + (std::size_t(y) * n + x) * 3 + c]));
    };
    int worst = 0;
    for (int face = 0; face < 4; ++face)
        for (int y = 0; y < n; y += 8)
            for (int c = 0; c < 3; ++c)
                worst = std::max(worst, std::abs(pixel(face, n - 2, y, c) - pixel((face + 1) % 4, 1, y, c)));
    for (int x = 0; x < n; x += 8)
        for (int c = 0; c < 3; ++c)
            worst = std::max(worst, std::abs(pixel(4, x, 1, c) - pixel(0, x, 1, c)));
    EXPECT_LE(worst, 12);
    // The sun's disc is white enough for the lens flare to find it.
    double up[3] = {style.sun[0], style.sun[1], style.sun[2]}, rgb[3];
    sky_colour(style, up, rgb);
    EXPECT_GT(rgb[0] * 255, 223);
    EXPECT_GT(rgb[2] * 255, 223);
}

} // namespace
