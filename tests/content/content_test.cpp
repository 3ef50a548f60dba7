// The generated installation data: it is deterministic, every file loads with the
// program's own loaders, and the tracks can be ridden (gates, corridor, slopes, lines).
#include "content.h"
#include "generated_data.h"
#include "textures.h"

#include "core/datacheck.h"
#include "files/stream.h"
#include "files/vfs.h"
#include "race/series.h"
#include "race/series_table.h"
#include "race/timing.h"
#include "sim/catalogue.h"
#include "sim/shapes.h"
#include "support/tempdir.h"
#include "track/gates.h"
#include "track/ripemd160.h"
#include "track/terrain.h"
#include "track/terrain_io.h"
#include "track/track.h"

#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

namespace {

namespace fs = std::filesystem;

// Generating again gives the installation byte for byte: every file of a fresh run is in
// the installation with the same bytes (the installation folder may hold the program too).
TEST_F(GeneratedAll, TheSameBytesOnEveryRun) {
    // Generates a second copy into a fresh temporary folder and compares it with the fixture's
    // installation.
    TempDir again;
    ContentDigests d;
    std::string error;
    ASSERT_TRUE(content_generate(again.path(), d, error)) << error;
    std::map<std::string, std::string> b = all_files(again.path());
    // Each model archive must be among the freshly generated files.
    for (const GeneratedArchive &archive : model_archives()) EXPECT_TRUE(b.count(archive.name)) << archive.name;
    for (const auto &[name, data] : b)
        EXPECT_TRUE(read_file(dir_->file(name)) == data) << name << " differs between two runs";
    // Only when the fixture owns the installation folder must the file counts match, which shows
    // the folder holds nothing beyond the generated set.
    if (dir_->owned()) {
        EXPECT_EQ(all_files(dir_->path()).size(), b.size());
    }
    // The digests computed by the two runs must also agree.
    EXPECT_EQ(d.game_data, digests_.game_data);
    EXPECT_EQ(d.physics, digests_.physics);
}

TEST_F(Generated, StartUpChecksAcceptTheData) {
    InstallRoots roots(dir_->path());
    EXPECT_EQ(data_check(digests_.game_data.c_str()), 1); // root 1: the installation
    EXPECT_EQ(physics_files_digest(), digests_.physics);
    // The archive's members are visible under their full names.
    std::string archive = read_file(dir_->file("zzzz.saf"));
    Stream *s = vfs_open(dir_->file("zzzz.saf").c_str(), "rb");
    ASSERT_NE(s, nullptr);
    std::vector<SafMember> members;
    // Parses the archive header into member names, offsets and sizes.
    EXPECT_TRUE(saf_read_header(s, std::int64_t(archive.size()), members));
    vfs_close(s);
    std::vector<GeneratedFile> files = global_files();
    // The members must match global_files in count and in order.
    ASSERT_EQ(members.size(), files.size());
    for (std::size_t i = 0; i < files.size(); ++i) {
        EXPECT_EQ(members[i].name, files[i].name);
        EXPECT_EQ(archive.substr(members[i].offset, members[i].size), files[i].data);
        // Opening the member's name behind an "@" prefix must succeed through the virtual file
        // system.
        Stream *m = vfs_open(("@" + files[i].name).c_str(), "rb");
        ASSERT_NE(m, nullptr) << files[i].name;
        vfs_close(m);
    }
}

TEST(ShippedData, MatchesTheCompiledDigests) {
    // The shipped data folder comes from the environment; without it the test fails at once.
    const char *data = std::getenv("VQ_TEST_DATA");
    ASSERT_NE(data, nullptr);
    std::string header = read_file(std::string(VQ_GENERATED_DIR) + "/data_digests.h");
    ASSERT_FALSE(header.empty()) << "build the vqdata target first";
    // Extracts a quoted constant. For VQ_PHYSICS_DIGEST "abc" it finds the name followed by a
    // space and a quote, skips those name.size() + 2 characters, and returns everything up to the
    // next quote: abc. An absent name gives an empty string.
    auto constant = [&](const std::string &name) {
        std::size_t p = header.find(name + " \"");
        if (p == std::string::npos) return std::string();
        p += name.size() + 2;
        return header.substr(p, header.find('"', p) - p);
    };
    std::string game = constant("VQ_GAME_DATA_DIGEST"), physics = constant("VQ_PHYSICS_DIGEST");
    // An absent constant returns an empty string and fails these size checks.
    ASSERT_EQ(game.size(), 40u);
    ASSERT_EQ(physics.size(), 40u);
    InstallRoots roots(data);
    // Any root that accepts the digest passes here, unlike the installation test, which expects
    // root 1.
    EXPECT_GE(data_check(game.c_str()), 0) << "the shipped zzzz.saf does not match the header";
    EXPECT_EQ(physics_files_digest(), physics);
    // And this generator makes exactly that data.
    ContentDigests now = content_digests(global_archive(), global_files());
    EXPECT_EQ(now.game_data, game);
    EXPECT_EQ(now.physics, physics);
}

// ---- Collision shapes ----

TEST(Shapes, LoadWithTheSimulationsLoaderAndFitTheBike) {
    const BikeModel &m = bike_models()[0];
    // The parts' positions, in the same order as the generated shapes: indices 4 and 5 are the
    // wheels, 1 is the steer head whose shape holds the grips, and 6 is the torso that carries the
    // rider.
    const float *bodies[7] = {m.frame_pos,    m.steer_head,       m.fork_lower_pos,
                              m.swingarm_pos, m.front_wheel.axle, m.rear_wheel.axle,
                              m.torso_pos};
    std::vector<GeneratedFile> shapes = bike_shapes();
    ASSERT_EQ(shapes.size(), 7u);
    for (int i = 0; i < 7; ++i) {
        // Shape i must match entry i of kPhysicsFiles once the "@" prefix is added.
        EXPECT_EQ("@" + shapes[i].name, kPhysicsFiles[i]);
        CollisionShape shape;
        ASSERT_TRUE(shape_parse(shapes[i].name.c_str(), shapes[i].data.data(),
                                shapes[i].data.size(), shape))
            << shapes[i].name;
        EXPECT_GE(shape.spheres.size(), 5u);
        bool wheel = i == 4 || i == 5;
        for (const ShapeSphere &s : shape.spheres) {
            EXPECT_FLOAT_EQ(s.stiffness, 2500.0f);
            EXPECT_FLOAT_EQ(s.damping, 250.0f);
            // At rest no part but the tyres comes near the ground (the tyres squash 0.08 ft
            // below the model's y = 0).
            double bottom = s.centre[1] + bodies[i][1] - s.radius;
            // bottom is the sphere's lowest point in model space: its centre's height plus the
            // part's height, minus its radius.
            if (!wheel) {
                EXPECT_GT(bottom, 0.9) << shapes[i].name;
            }
        }
        if (wheel) {
            const WheelSpec &w = i == 4 ? m.front_wheel : m.rear_wheel;
            int ring = 0;
            for (const ShapeSphere &s : shape.spheres) {
                // Distance from the axle in the wheel's y-z plane; spheres at rim radius form the
                // tyre ring.
                double r = std::hypot(s.centre[1], s.centre[2]);
                // Every wheel sphere lies in the wheel's own plane.
                EXPECT_FLOAT_EQ(s.centre[0], 0.0f);
                if (std::fabs(r - w.rim_radius) < 1e-3) {
                    ++ring;
                    EXPECT_NEAR(s.radius, w.tube_radius, 1e-4);
                }
            }
            // The ring must hold exactly 16 spheres.
            EXPECT_EQ(ring, 16);
            // The bounding sphere reaches the outside of the tyre tube.
            EXPECT_NEAR(shape.bounding_radius, w.rim_radius + w.tube_radius, 1e-3);
        }
    }
    // The rider's helmet is the highest point, above the head point; the grips of the
    // upper fork are where the catalogue puts them.
    CollisionShape rider, fork;
    ASSERT_TRUE(shape_parse("r", shapes[6].data.data(), shapes[6].data.size(), rider));
    ASSERT_TRUE(shape_parse("f", shapes[1].data.data(), shapes[1].data.size(), fork));
    double top = -1e9;
    // The highest point is the greatest centre height plus radius over the rider's spheres.
    for (const ShapeSphere &s : rider.spheres) top = std::max(top, double(s.centre[1] + s.radius));
    EXPECT_GT(top, m.rider.head[1] + 0.5);
    EXPECT_NEAR(fork.spheres[0].centre[0], m.rider.grips[0][0], 1e-4);
    EXPECT_NEAR(fork.spheres[1].centre[2], m.rider.grips[1][2], 1e-4);
    // The start gate's shape only has to parse.
    GeneratedFile gate = startgate_shape();
    CollisionShape g;
    EXPECT_TRUE(shape_parse("g", gate.data.data(), gate.data.size(), g));
}

// ---- Textures ----

struct Decoded {
    int width = 0, height = 0;
    std::vector<std::uint8_t> rgba;
};

// Decodes with libpng's simplified API into tightly packed RGBA (a row stride of 0). On any
// failure width and height stay 0, so a caller's size assertion catches it.
Decoded decode_png(const std::string &data) {
    Decoded d;
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, data.data(), data.size())) return d;
    image.format = PNG_FORMAT_RGBA;
    d.rgba.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, d.rgba.data(), 0, nullptr)) return d;
    d.width = int(image.width);
    d.height = int(image.height);
    return d;
}

TEST(Textures, RoostSpriteAndWhite) {
    Decoded roost = decode_png(roost_texture().data);
    ASSERT_EQ(roost.width, 32);
    EXPECT_EQ(roost.rgba[3], 0);                        // transparent corner
    // The index is row 16 times width 32 plus column 16, four bytes per pixel, plus 3 for alpha:
    // 2115.
    EXPECT_EQ(roost.rgba[(16 * 32 + 16) * 4 + 3], 255); // solid middle
    Decoded white = decode_png(white_texture().data);
    ASSERT_EQ(white.width, 8);
    // Every channel of every pixel must be 255.
    for (std::uint8_t v : white.rgba) EXPECT_EQ(v, 255);
}

// ---- Tracks ----

TEST_F(Generated, TracksAreListedAndLoad) {
    InstallRoots roots(dir_->path());
    // The installation lists six tracks.
    ASSERT_EQ(track_list_build(), 6);
    ASSERT_GE(track_list_find("rabbithill"), 0);
    ASSERT_GE(track_list_find("duneside"), 0);
    EXPECT_EQ(track_list().long_names[track_list_find("rabbithill")], "Rabbit Hill");
    // Each design is loaded through the program's loader and compared with what the generator
    // built for it.
    for (const TrackDesign &design : track_designs()) {
        const char *dir = design.dir.c_str();
        EXPECT_EQ(track_list().long_names[track_list_find(dir)], design.long_name);
        ASSERT_TRUE(track_load(dir, 0)) << dir;
        const Terrain &t = terrain();
        const BuiltTrack &b = track(dir);
        EXPECT_GE(t.size_exp, 9);
        EXPECT_LE(t.size_exp, 10);
        ASSERT_GT(t.tiles.size(), 4u); // the surfaces first, then variants and transitions
        EXPECT_EQ(t.tiles[kSurfaceSand].name, "sand.png");
        EXPECT_EQ(t.tilemap, b.terrain.tilemap);
        EXPECT_EQ(t.shading, b.terrain.shading);
        // The heights survive their 16-bit quantisation.
        double step = (t.max_height - t.min_height) / 65535.0;
        // Checks every 997th sample rather than all of them.
        for (std::size_t k = 0; k < t.heights.size(); k += 997)
            EXPECT_NEAR(t.heights[k], b.terrain.heights[k], step);
        const GateData &g = gates();
        EXPECT_EQ(g.starts.size(), 40u);
        EXPECT_EQ(g.checkpoints.size(), b.gates.data.checkpoints.size());
        EXPECT_EQ(g.first_lap, b.gates.data.first_lap);
        EXPECT_EQ(g.normal_lap, b.gates.data.normal_lap);
        // Every surface has sensible curves: grip falls as the tyre slides, sand drags most.
        for (int s = 0; s < kGroundSurfaces; ++s) {
            // Friction must fall from the 0.5 value to the 40 value, with the fast value at least
            // 0.4 and the slow value at most 1.3.
            float slow = surface_friction(s, 0.5f), fast = surface_friction(s, 40.0f);
            EXPECT_GT(slow, fast);
            EXPECT_GE(fast, 0.4f);
            EXPECT_LE(slow, 1.3f);
        }
        // The b term of rolling resistance at 20 must rank sand above dirt and dirt above
        // hardpack.
        EXPECT_GT(surface_roll_resist(kSurfaceSand, 20).b, surface_roll_resist(kSurfaceDirt, 20).b);
        EXPECT_GT(surface_roll_resist(kSurfaceDirt, 20).b,
                  surface_roll_resist(kSurfaceHardpack, 20).b);
        EXPECT_LT(surface_friction(kSurfaceGrass, 10), surface_friction(kSurfaceDirt, 10));
        EXPECT_LT(surface_friction(kSurfaceClay, 10), surface_friction(kSurfaceDirt, 10));
        EXPECT_EQ(t.tiles[kSurfaceClay].name, "clay.png");
        // Frees the loaded track before the next design is loaded.
        track_free();
    }
}

// The shipped series load with the program's loader: a Novice club series of single-moto
// rounds with 7 entrants, and an Expert series of two-moto rounds on both tracks whose
// field (more than 14) starts later events from the wide gate.
TEST_F(Generated, SeriesLoadOverTheTracks) {
    InstallRoots roots(dir_->path());
    ASSERT_GE(track_list_build(), 2); // the series ride rabbithill and duneside among them
    series_load_all();
    const std::vector<PointsSeries> &list = series_state().list;
    // list[0] is the expert series and list[1] the club one, in the order series_load_all leaves
    // them.
    ASSERT_EQ(list.size(), 2u);
    const PointsSeries &expert = list[0], &club = list[1];
    EXPECT_EQ(club.name, "club.series");
    EXPECT_EQ(club.skill, 0);
    EXPECT_EQ(club.entrant_count, 7);
    EXPECT_EQ(series_rounds(club).size(), club.events.size());
    EXPECT_EQ(expert.name, "championship.series");
    EXPECT_EQ(expert.skill, 2);
    EXPECT_GT(expert.entrant_count, 14);
    std::vector<SeriesRound> rounds = series_rounds(expert);
    // Each expert round holds two motos, so there are twice as many events as rounds.
    ASSERT_EQ(rounds.size() * 2, expert.events.size());
    std::vector<int> tracks;
    for (const SeriesRound &r : rounds) {
        // The two motos of a round are adjacent events on one track.
        EXPECT_EQ(r.last - r.first, 1);
        EXPECT_EQ(expert.events[std::size_t(r.first)].track, expert.events[std::size_t(r.last)].track);
        tracks.push_back(expert.events[std::size_t(r.last)].track);
    }
    std::sort(tracks.begin(), tracks.end());
    // After sorting, unique leaves exactly two distinct tracks among the rounds.
    EXPECT_EQ(std::unique(tracks.begin(), tracks.end()) - tracks.begin(), 2);
    for (const PointsSeries *s : {&club, &expert}) {
        EXPECT_EQ(s->completed, 0);
        for (const SeriesEvent &e : s->events) {
            EXPECT_GT(e.laps, 0) << e.title;
            // moto_points[0] is 20 in every club event and 25 in every expert event.
            EXPECT_EQ(e.moto_points[0], s == &club ? 20 : 25) << e.title;
        }
    }
    // Resets the shared series state so that later tests start empty.
    series_state() = SeriesState{};
}

TEST_F(Generated, ShadingIsBakedFromTheLightingFile) {
    for (const BuiltTrack &b : *tracks_) {
        std::string text = read_file(dir_->file(b.design->dir + "/lighting"));
        Stream *s = stream_open_memory(text.data(), text.size(), false);
        ASSERT_NE(s, nullptr);
        Lighting light;
        float v[12];
        // All nine numbers (sun vector, sun colour and ambient) must be read.
        ASSERT_EQ(stream_scan(s,
                              "sun_vector [ %f %f %f ] sun_color [ %f %f %f ] ambient [ %f %f %f ]",
                              &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6], &v[7], &v[8]),
                  9);
        vfs_close(s);
        for (int c = 0; c < 3; ++c) {
            light.sun[c] = v[c];
            light.sun_color[c] = v[3 + c];
            light.ambient[c] = v[6 + c];
        }
        // Away from shadows the baked value is the lighting of the ground's normal (from
        // the height differences of the neighbouring samples).
        const Terrain &t = b.terrain;
        int close = 0, total = 0;
        // Samples every 13th row and every 11th column, skipping the border, where a neighbour
        // would be missing.
        for (int j = 1; j < t.side - 1; j += 13) {
            for (int i = 1; i < t.side - 1; i += 11) {
                auto h = [&](int a, int c) {
                    return double(t.heights[std::size_t(c) * t.side + a]);
                };
                // The ground's normal by central differences: heights 10 and 12 on either side
                // with spacing 2 give an x component of -(12 - 10) / 4 = -0.5 before normalising.
                double n[3] = {-(h(i + 1, j) - h(i - 1, j)) / (2 * t.spacing), 1.0,
                               -(h(i, j + 1) - h(i, j - 1)) / (2 * t.spacing)};
                double len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
                for (double &v : n) v /= len;
                std::uint8_t rgb[3];
                ground_shading_of(ground_light(light), n, 1.0, rgb);
                const std::uint8_t *stored = &t.shading[3 * (std::size_t(j) * t.side + i)];
                ++total;
                // Only the red channel is compared, and a difference of one counts as a match.
                if (std::abs(int(stored[0]) - int(rgb[0])) <= 1) ++close;
                EXPECT_LE(stored[0], rgb[0] + 1); // shadows only darken
            }
        }
        // More than 90% of samples must match, which leaves room for the shadowed ones.
        EXPECT_GT(close, total * 9 / 10) << b.design->dir;
    }
}

// A scripted rider along the centre line from the middle start position: it passes every
// gate of three laps in order and finishes.
TEST_F(Generated, AScriptedRideAlongTheCentreLinePassesEveryGate) {
    for (const BuiltTrack &b : *tracks_) {
        const GateData &g = b.gates.data;
        RiderGates rider;
        RaceLaps race;
        race.total_laps = 3;
        race.leader = &rider;
        // The ride advances 0.5 at a time to 100 past the last gate, or stops once the rider
        // finishes; step serves as the time passed to gates_check.
        double end = b.gates.sequence_r.back();
        int step = 0, passed = 0, expected_next = 0;
        for (double r = 0; r < end + 100 && !rider.finished; r += 0.5, ++step) {
            CoursePoint p = ride_point(b.course, r);
            // gates_check returns the index of a gate just passed, or a negative value.
            int s = gates_check(g, rider, p.x, p.z, step, race);
            if (s >= 0) {
                EXPECT_EQ(s, expected_next) << b.design->dir << " at ride distance " << r;
                expected_next = s + 1;
                ++passed;
            }
        }
        // Three laps means the first lap's gates plus the normal lap's gates twice.
        int total = int(g.first_lap.size() + 2 * g.normal_lap.size());
        EXPECT_TRUE(rider.finished) << b.design->dir;
        EXPECT_EQ(passed, total);
        EXPECT_EQ(lap_of(g, rider).lap, 3);
        // Each recorded gate time must have been set.
        for (int t : rider.gate_times) EXPECT_GE(t, 0);
    }
}

TEST_F(Generated, GatesAreEvenlySpacedAndCatchOnlyTheirOwnStretch) {
    for (const BuiltTrack &b : *tracks_) {
        const std::vector<double> &R = b.gates.sequence_r;
        double prev = 0;
        for (double r : R) {
            // Consecutive gates, and the first gate from the start, lie 150 to 300 apart along the
            // ride.
            EXPECT_GE(r - prev, 150.0) << b.design->dir;
            EXPECT_LE(r - prev, 300.0) << b.design->dir;
            prev = r;
        }
        // A gate's zone holds no course point that lies far from it along the ride.
        const GateData &g = b.gates.data;
        double total = R.back();
        for (std::size_t k = 0; k < R.size(); ++k) {
            const Checkpoint &c = g.checkpoints[gate_checkpoint(g, int(k))];
            for (double r = 0; r < total; r += 2.0) {
                CoursePoint p = ride_point(b.course, r);
                double d = std::hypot(p.x - c.centre[0], p.z - c.centre[2]);
                if (d > c.radius) continue;
                // Same place on a later lap, or the same stretch.
                double rel = std::fmod(std::fabs(r - R[k]), b.gates.lap_length);
                rel = std::min(rel, b.gates.lap_length - rel);
                // Points or gates on the chute before it joins the loop are exempt from the check.
                bool chute = r < ride_join(b.course) || R[k] < ride_join(b.course);
                if (!chute) {
                    // A course point inside a gate's circle must lie within 2.5 radii of that gate
                    // along the ride.
                    EXPECT_LE(rel, 2.5 * c.radius) << b.design->dir << " gate " << k;
                }
            }
        }
    }
}

TEST_F(Generated, TheCorridorStaysInsideTheTerrain) {
    for (const BuiltTrack &b : *tracks_) {
        const double margin = 60.0, extent = b.terrain.extent;
        for (const CourseLeg *leg : {&b.course.loop, &b.course.chute}) {
            for (const CoursePoint &p : leg->points) {
                // The farthest the track reaches from a centre point: the wider edge, plus the
                // blend, plus a margin of 60.
                double reach = std::max(p.edge_left, p.edge_right) + b.course.design.blend + margin;
                EXPECT_GE(p.x - reach, 0.0) << b.design->dir;
                EXPECT_GE(p.z - reach, 0.0) << b.design->dir;
                EXPECT_LE(p.x + reach, extent) << b.design->dir;
                EXPECT_LE(p.z + reach, extent) << b.design->dir;
            }
        }
    }
}

TEST_F(Generated, SlopesAreRideableAndTheStartIsLevel) {
    const double kClimb = 0.75; // steepest face (37 degrees) a bike climbs at speed
    const double kGrade = 0.15; // steepest grade of the course between features
    const double kCliff = 1.0;  // steepest slope anywhere on the terrain
    for (const BuiltTrack &b : *tracks_) {
        const Terrain &t = b.terrain;
        double worst = 0, worst_grade = 0, worst_cross = 0;
        double at[3][2] = {};
        for (const CourseLeg *leg : {&b.course.loop, &b.course.chute}) {
            const std::vector<CoursePoint> &p = leg->points;
            for (std::size_t i = 0; i < p.size(); ++i) {
                const CoursePoint &a = p[i];
                // Heights half a unit before and after the point along the tangent; their
                // difference is the slope along the ride.
                double h0 = terrain_height(t, a.x - a.tx * 0.5, a.z - a.tz * 0.5);
                double h1 = terrain_height(t, a.x + a.tx * 0.5, a.z + a.tz * 0.5);
                if (std::fabs(h1 - h0) > worst) {
                    worst = std::fabs(h1 - h0);
                    at[0][0] = a.x;
                    at[0][1] = a.z;
                }
                // The grade of the course's base between neighbouring points, per unit of the
                // leg's step.
                if (i + 1 < p.size())
                    worst_grade =
                        std::max(worst_grade, std::fabs(p[i + 1].base - a.base) / leg->step);
                // Across the riding surface (berms included).
                for (double lat = -a.half_width + 1; lat <= a.half_width - 1; lat += 2) {
                    // A point lat to the side of the centre line, along the perpendicular (-tz,
                    // tx).
                    double x = a.x - a.tz * lat, z = a.z + a.tx * lat;
                    // Heights half a unit on either side across the ride give the cross slope.
                    double c0 = terrain_height(t, x + a.tz * 0.5, z - a.tx * 0.5);
                    double c1 = terrain_height(t, x - a.tz * 0.5, z + a.tx * 0.5);
                    if (std::fabs(c1 - c0) > worst_cross) {
                        worst_cross = std::fabs(c1 - c0);
                        at[1][0] = x;
                        at[1][1] = z;
                    }
                }
            }
        }
        EXPECT_LE(worst, kClimb) << b.design->dir << " at " << at[0][0] << ", " << at[0][1];
        EXPECT_LE(worst_grade, kGrade) << b.design->dir;
        EXPECT_LE(worst_cross, kClimb) << b.design->dir << " at " << at[1][0] << ", " << at[1][1];
        // No cliffs anywhere.
        double cliff = 0;
        for (int j = 0; j + 1 < t.side; ++j)
            for (int i = 0; i + 1 < t.side; ++i) {
                std::size_t k = std::size_t(j) * t.side + i;
                // The larger of the height steps to the next column and to the next row; divided
                // by the spacing, it is the steepest slope at this sample.
                double d = std::max(std::fabs(double(t.heights[k + 1]) - t.heights[k]),
                                    std::fabs(double(t.heights[k + t.side]) - t.heights[k]));
                if (d > cliff) {
                    cliff = d;
                    at[2][0] = i * t.spacing;
                    at[2][1] = j * t.spacing;
                }
            }
        EXPECT_LE(cliff / t.spacing, kCliff)
            << b.design->dir << " at " << at[2][0] << ", " << at[2][1];
        // The start: all 40 positions with the three rows behind them (10 ft apart, a bike
        // 7 ft long), and 300 ft of straight ahead of them are level.
        const GateData &g = b.gates.data;
        for (const StartPosition &s : g.starts) {
            // Samples every 2 behind each start position, back to 38, along its facing angle; each
            // height must be within 0.02 of the pad height.
            for (double back = 0; back <= 38; back += 2) {
                double x = s.x + std::sin(s.angle) * back, z = s.z + std::cos(s.angle) * back;
                EXPECT_NEAR(terrain_height(t, x, z), b.ground.pad_height, 0.02) << back;
            }
        }
        // The first 300 of the ride must be level and free of curvature.
        for (double r = 0; r <= 300; r += 5) {
            CoursePoint p = ride_point(b.course, r);
            EXPECT_NEAR(terrain_height(t, p.x, p.z), b.ground.pad_height, 0.02) << r;
            EXPECT_LT(std::fabs(p.curvature), 1e-6) << "the start straight bends at " << r;
        }
    }
}

// Reads a line library file the way the robots read it.
struct ReadLibrary {
    int sections = -1;
    std::vector<std::vector<std::vector<std::array<float, 5>>>> points;
    std::vector<std::vector<std::array<int, 9>>> counters;
    bool ok = false;
};

ReadLibrary read_library(const std::string &text) {
    ReadLibrary lib;
    Stream *s = stream_open_memory(text.data(), text.size(), false);
    // A library starts with "ct03" and its section count; any failed scan returns with ok still
    // false.
    if (stream_scan(s, "ct03 %d ", &lib.sections) != 1) return lib;
    lib.points.resize(lib.sections);
    lib.counters.resize(lib.sections);
    for (int sec = 0; sec < lib.sections; ++sec) {
        int slots = 0;
        if (stream_scan(s, " %d ", &slots) != 1) return lib;
        for (int k = 0; k < slots; ++k) {
            std::array<int, 9> c{};
            // Nine counters per slot, the first giving how many points follow.
            if (stream_scan(s, " %d %d %d %d %d %d %d %d %d ", &c[0], &c[1], &c[2], &c[3], &c[4],
                            &c[5], &c[6], &c[7], &c[8]) != 9)
                return lib;
            lib.counters[sec].push_back(c);
            std::vector<std::array<float, 5>> pts(c[0]);
            // Each point is three coordinates in brackets followed by two more numbers.
            for (auto &p : pts)
                if (stream_scan(s, " [ %f %f %f ] %f %f ", &p[0], &p[1], &p[2], &p[3], &p[4]) != 5)
                    return lib;
            lib.points[sec].push_back(pts);
        }
    }
    // The library is valid only when nothing follows the last point.
    lib.ok = stream_getc(s) == -1;
    vfs_close(s);
    return lib;
}

TEST_F(Generated, LineLibrariesFollowTheCourseFasterAtEachSkill) {
    const char *files[3] = {"lines_novice", "lines_amateur", "lines_expert"};
    for (const BuiltTrack &b : *tracks_) {
        const GateData &g = b.gates.data;
        // One section per segment of the first lap and of the normal lap.
        int sections = g.first_lap_segments + g.normal_lap_segments;
        std::vector<long> totals(3, 0);
        for (int k = 0; k < 3; ++k) {
            ReadLibrary lib = read_library(read_file(dir_->file(b.design->dir + "/" + files[k])));
            ASSERT_TRUE(lib.ok) << b.design->dir << " " << files[k];
            ASSERT_EQ(lib.sections, sections);
            int airborne = 0;
            for (int sec = 0; sec < sections; ++sec) {
                ASSERT_GE(lib.points[sec].size(), 1u);
                ASSERT_LE(lib.points[sec].size(), 45u);
                for (std::size_t slot = 0; slot < lib.points[sec].size(); ++slot) {
                    const auto &pts = lib.points[sec][slot];
                    const auto &c = lib.counters[sec][slot];
                    ASSERT_GE(pts.size(), 2u);
                    EXPECT_GT(c[1], 0);
                    EXPECT_GT(c[2], c[1]);
                    // Only each section's first slot adds its c[1] to the skill's total.
                    if (slot == 0) totals[k] += c[1];
                    // The line starts at the gate that begins its section.
                    double r0 = sec == 0 ? 0.0 : b.gates.sequence_r[sec - 1];
                    CoursePoint start = ride_point(b.course, r0);
                    double d = std::hypot(pts[0][0] - start.x, pts[0][2] - start.z);
                    // The first section allows 75 from the start of the course, the others 8 from
                    // their gate.
                    EXPECT_LE(d, sec == 0 ? 75.0 : 8.0) << "section " << sec;
                    // Every point lies on the riding surface.
                    for (const auto &p : pts) {
                        // Rounds the point to its nearest terrain sample, which must lie on the
                        // terrain.
                        int i = int(std::lround(p[0] / b.terrain.spacing));
                        int j = int(std::lround(p[2] / b.terrain.spacing));
                        ASSERT_TRUE(i >= 0 && j >= 0 && i < b.terrain.side && j < b.terrain.side);
                        // That sample must be within 1.5 of the riding surface, by the ground's
                        // edge distance.
                        EXPECT_LE(b.ground.edge_distance[std::size_t(j) * b.terrain.side + i], 1.5f)
                            << b.design->dir << " section " << sec;
                        // A negative fourth value counts as airborne.
                        if (p[3] < 0) ++airborne;
                        EXPECT_LE(std::fabs(p[3]), 95.0f);
                    }
                }
            }
            if (k == kExpert) {
                EXPECT_GT(airborne, 0) << "experts jump";
            }
        }
        // The totals must fall from novice to amateur to expert.
        EXPECT_GT(totals[kNovice], totals[kAmateur]) << b.design->dir;
        EXPECT_GT(totals[kAmateur], totals[kExpert]) << b.design->dir;
    }
    // Rabbit Hill takes a minute and a quarter a lap at the speeds the robots ride.
    const BuiltTrack &rh = track("rabbithill");
    for (int k : {kAmateur, kExpert}) {
        EXPECT_GE(rh.lines[k].normal_lap_seconds, 65.0);
        EXPECT_LE(rh.lines[k].normal_lap_seconds, 82.0);
    }
}

// Doubles: novices roll them through the gap; amateurs and experts jump a double whose lip
// is gentle (Rabbit Hill's) and roll one whose steep lip would throw them nose first
// (Duneside's).
TEST_F(Generated, DoublesAreJumpedOnlyByTheSkilledAndOnlyOffAGentleLip) {
    struct Case {
        const char *track;
        bool jumped[3]; // novice, amateur, expert
    };
    for (const Case &c : {Case{"rabbithill", {false, true, true}},
                          Case{"duneside", {false, false, false}}}) {
        const BuiltTrack &b = track(c.track);
        int doubles = 0;
        for (int k = 0; k < 3; ++k) {
            RideProfile prof = ride_profile(b.course, b.terrain, b.gates, Skill(k));
            for (const JumpSpot &j : b.course.jumps) {
                if (j.tabletop) continue;
                // Counted on the first skill only, so each double is counted once.
                if (k == 0) ++doubles;
                // Over the middle of the gap on the second lap.
                double r = ride_join(b.course) + b.course.loop.length + 0.5 * (j.lip_s + j.land_s);
                // The middle of the gap on the second lap lies past the chute's join, one full
                // loop, then halfway from lip to landing; this picks the nearest profile sample to
                // it.
                std::size_t i = std::size_t(std::lround(r / prof.step));
                ASSERT_LT(i, prof.airborne.size());
                EXPECT_EQ(prof.airborne[i] != 0, c.jumped[k]) << c.track << " skill " << k;
            }
        }
        // Each track has exactly one double.
        EXPECT_EQ(doubles, 1) << c.track;
    }
}

TEST_F(Generated, TheDefaultTrackHasTheFeaturesOfAMotocrossTrack) {
    const BuiltTrack &rh = track("rabbithill");
    int tabletops = 0, doubles = 0, whoops = 0;
    for (const PlacedFeature &f : rh.course.features) {
        // Each comparison adds 1 when it is true.
        tabletops += f.kind == FeatureKind::Tabletop;
        doubles += f.kind == FeatureKind::Double;
        whoops += f.kind == FeatureKind::Whoops;
    }
    EXPECT_GE(tabletops, 2);
    EXPECT_GE(doubles, 1);
    EXPECT_GE(whoops, 1);
    // Berms in the tight turns.
    double berm = 0;
    // The strongest berm on the loop, whichever way it banks.
    for (const CoursePoint &p : rh.course.loop.points) berm = std::max(berm, std::fabs(p.berm));
    EXPECT_GT(berm, 3.0);
    // The finish line is on a straight.
    CoursePoint f = leg_point_at(rh.course.loop, rh.course.finish_s);
    EXPECT_LT(std::fabs(f.curvature), 1e-6);
}

} // namespace
