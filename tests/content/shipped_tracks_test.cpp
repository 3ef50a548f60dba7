// The shipped tracks each ride differently: the stadium's short lap of tight turns, a
// triple and a rhythm section; the hillside's climbs, off-camber turns and downhill jump;
// the clay's ruts on slick, dark ground; the national's long lap of sweepers with its sand.
// And on every one of them each jump can be cleared from the run-up it has.
#include "generated_data.h"
#include "ground_tiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace {

struct Character {
    const char *dir;
    double lap_lo, lap_hi; // a lap of the expert lines (s)
    int surface;           // of most of the loop
    double tightest_max;   // the tightest turn's radius at most (ft)
    double widest_min;     // the widest turn's radius at least
    double relief_min;     // the loop's highest point above its lowest
    int triples, rhythms, off_cambers, downhill_jumps;
    double sand_min; // feet of the loop ridden on sand
    bool ruts;
};

double mean_luminance(const std::vector<std::uint8_t> &rgb) {
    double sum = 0;
    for (std::size_t k = 0; k + 2 < rgb.size(); k += 3)
        sum += 0.3 * rgb[k] + 0.59 * rgb[k + 1] + 0.11 * rgb[k + 2];
    return sum / double(rgb.size() / 3);
}

TEST_F(Generated, TheNewTracksEachRideDifferently) {
    const Character cases[] = {
        {"lanternbowl", 40, 52, kSurfaceDirt, 40, 0, 0, 1, 1, 0, 0, 0, false},
        {"stonebrake", 50, 70, kSurfaceHardpack, 80, 0, 60, 0, 0, 2, 1, 0, false},
        {"mirebottom", 55, 80, kSurfaceClay, 50, 0, 0, 0, 0, 0, 0, 0, true},
        {"wendlebrook", 120, 150, kSurfaceDirt, 120, 140, 0, 0, 0, 0, 0, 400, false},
    };
    for (const Character &c : cases) {
        SCOPED_TRACE(c.dir);
        const BuiltTrack &b = track(c.dir);
        const Course &course = b.course;
        EXPECT_GE(b.lines[kExpert].normal_lap_seconds, c.lap_lo);
        EXPECT_LE(b.lines[kExpert].normal_lap_seconds, c.lap_hi);
        double tightest = 1e9, widest = 0;
        int off_cambers = 0;
        for (const Piece &p : course.design.loop) {
            if (p.turn_deg == 0) continue;
            tightest = std::min(tightest, p.radius);
            widest = std::max(widest, p.radius);
            off_cambers += p.camber != 0;
        }
        EXPECT_LE(tightest, c.tightest_max);
        EXPECT_GE(widest, c.widest_min);
        EXPECT_GE(off_cambers, c.off_cambers);
        int surfaces[kGroundSurfaces] = {};
        double lo = 1e9, hi = -1e9, sand = 0, rut = 0;
        for (const CoursePoint &p : course.loop.points) {
            surfaces[p.surface]++;
            lo = std::min(lo, p.base);
            hi = std::max(hi, p.base);
            if (p.surface == kSurfaceSand) sand += course.loop.step;
            rut = std::max(rut, p.rut);
        }
        EXPECT_EQ(std::max_element(surfaces, surfaces + kGroundSurfaces) - surfaces, c.surface);
        EXPECT_GE(hi - lo, c.relief_min);
        EXPECT_GE(sand, c.sand_min);
        EXPECT_EQ(rut > 0.2, c.ruts);
        // Triples; rhythm sections (three tabletops within 150 ft); jumps whose landing lies
        // 3 ft or more below their lip on the graded ground.
        int triples = 0, rhythms = 0, downhill = 0;
        std::vector<double> tables;
        for (const PlacedFeature &f : course.features) {
            triples += f.kind == FeatureKind::Triple;
            if (f.kind == FeatureKind::Tabletop) tables.push_back(f.s0);
        }
        std::sort(tables.begin(), tables.end());
        for (std::size_t k = 0; k + 2 < tables.size(); ++k)
            rhythms += tables[k + 2] - tables[k] < 150;
        for (const JumpSpot &j : course.jumps)
            downhill += leg_point_at(course.loop, j.lip_s).base -
                            leg_point_at(course.loop, j.land_s).base >=
                        3.0;
        EXPECT_EQ(triples, c.triples);
        EXPECT_GE(rhythms, c.rhythms);
        EXPECT_GE(downhill, c.downhill_jumps);
        // A sky of its own over each of them.
        EXPECT_TRUE(b.design->look.own_sky);
    }
    // The clay is darker soil than the dirt.
    EXPECT_LT(mean_luminance(ground_tile_pixels({kSurfaceClay, -1, 0, 0})),
              0.8 * mean_luminance(ground_tile_pixels({kSurfaceDirt, -1, 0, 0})));
}

// Every skill that jumps a jump reaches its take-off speed on the run-up the track gives it:
// a double or triple within 0.5 ft/s (short of it the bike lands in the gap), a tabletop
// within 1.5 ft/s (short of it, on the table).
TEST_F(Generated, EveryJumpCanBeClearedFromItsRunUp) {
    for (const BuiltTrack &b : *tracks_)
        for (int k = 0; k < 3; ++k) {
            RideProfile prof = ride_profile(b.course, b.terrain, b.gates, Skill(k));
            for (const ProfileJump &j : prof.jumps) {
                if (!j.jumped) continue;
                EXPECT_GE(j.reached, j.wanted - (j.tabletop ? 1.5 : 0.5))
                    << b.design->dir << " skill " << k << " lip at ride distance " << j.lip_r;
            }
        }
}

} // namespace
