// The shipped tracks, each a different kind of riding: their courses, natural ground,
// surfaces, light and look.
#include "tracks.h"

#include "design_kit.h"
#include "noise.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace {

using namespace kit;

// ---- Rabbit Hill: a rolling outdoor circuit around a grassy hill ----

double rabbithill_ground(double x, double z) {
    // Height is a base of 20 plus a bell-shaped hill, a noise roll and a tilt; the hill, centred
    // at (1040, 720), rises 38 above the rest and falls off with a spread of 190.
    double dx = x - 1040.0, dz = z - 720.0;
    // Worked: at the centre the hill adds 38, at 190 away 38 * exp(-0.5) ≈ 23, at 380 away 38 *
    // exp(-2) ≈ 5, so past about 500 from the centre it adds almost nothing.
    double hill = 38.0 * std::exp(-(dx * dx + dz * dz) / (2.0 * 190.0 * 190.0));
    double roll = 3.5 * fractal_noise(x / 260.0, z / 260.0, 3, 1001);
    // Zero on the line z = 768; at z = 0 it adds about 9.2 and at z = 1268 it takes away 6.
    double tilt = 0.012 * (768.0 - z); // the land falls gently towards the south
    return 20.0 + hill + roll + tilt;
}

int rabbithill_offcourse(double x, double z) {
    double n = fractal_noise(x / 40.0, z / 40.0, 2, 1002);
    // Grass is the default and dirt appears only where the noise exceeds 0.45; the noise scale of
    // 40 is far finer than the ground's 260, so the patches are small beside the hill.
    return n > 0.45 ? kSurfaceDirt : kSurfaceGrass;
}

// Builds the whole design by value; track_designs calls it once and keeps the copy.
TrackDesign rabbithill() {
    TrackDesign d;
    d.dir = "rabbithill";
    d.long_name = "Rabbit Hill";
    d.description =
        "A rolling outdoor circuit around a grassy hill: a long level start straight, a\n"
        "tabletop on the climb, a double on the back straight, rollers over the shoulder of\n"
        "the hill, sand whoops on the long descent and a big tabletop before the finish.\n";
    // A reference into d, so every course field set below lands in the returned design.
    CourseDesign &c = d.course;
    c.name = d.dir;
    c.join_x = 600;
    c.join_z = 760;
    c.join_heading_deg = -90; // north (-z)
    // Counting each turn's second argument as degrees, as the hairpins of 180 elsewhere in this
    // file suggest, eight right turns and four left ones of 90 net 360 to the right; every loop in
    // this file keeps that sum. The numbered comments are piece indices, which the features refer
    // to.
    c.loop = {
        S(80),        // 0  out of the start area
        L(65, 90),    // 1  turn one
        S(110),       // 2
        R(60, 90),    // 3
        S(250),       // 4  tabletop on the climb
        R(60, 90),    // 5
        S(300),       // 6  the double
        R(60, 90),    // 7
        S(100),       // 8
        L(60, 90),    // 9
        S(160),       // 10 rollers over the hill's shoulder
        L(55, 90),    // 11
        S(100),       // 12
        R(60, 90),    // 13
        S(60),        // 14
        R(60, 90),    // 15
        S(440),       // 16 the long descent with the sand whoops
        R(60, 90),    // 17
        S(100),       // 18
        L(55, 90),    // 19
        S(100),       // 20
        R(60, 90),    // 21
        S(305, true), // 22 the big tabletop
        R(60, 90),    // 23
        S(205, true), // 24 the finish straight beside the start
    };
    // A separate piece list from the loop; its right and left bends of 45 cancel, so it leaves
    // with the heading it entered with. Four of the six designs use this exact chute.
    c.chute = {S(320), R(100, 45), S(129.3), L(100, 45)};
    // The first argument of each feature is a loop piece index (here 4, 6, 10, 16, 22), so
    // inserting or removing a loop piece means renumbering these; in every design the features are
    // listed by rising piece, then offset.
    c.features = {
        tabletop(4, 60, 5.0, 28),
        double_jump(6, 120, 5.0, 12, 4.5),
        bumps(FeatureKind::Rollers, 10, 40, 1.6, 38, 3, false),
        bumps(FeatureKind::Whoops, 16, 150, 1.2, 16, 12, true),
        tabletop(22, 100, 6.0, 34),
    };
    c.half_width = 14;
    c.berm_extra = 6;
    c.berm_max = 5.5;
    c.blend = 24;
    c.gate_half_width = 74;
    // The finish is on the last loop piece, 110 into its 205; in every design here the finish
    // piece is the final loop entry and the offset lies inside that piece's length.
    c.finish_piece = 24;
    c.finish_offset = 110;
    c.loop_surface = kSurfaceDirt;
    c.chute_surface = kSurfaceHardpack;
    d.ground.size_exp = 9;
    d.ground.spacing = 1.5f;
    // Plain function pointers to the file-local functions above; the anonymous namespace only
    // hides their names, and they exist for the whole run.
    d.ground.natural = rabbithill_ground;
    d.ground.offcourse = rabbithill_offcourse;
    Lighting &l = d.ground.lighting;
    // An afternoon sun, low enough for the jumps to cast shadows.
    l.sun[0] = 0.64;
    l.sun[1] = 0.33;
    l.sun[2] = 0.62;
    l.sun_color[0] = 0.86;
    l.sun_color[1] = 0.80;
    l.sun_color[2] = 0.70;
    l.ambient[0] = 0.46;
    l.ambient[1] = 0.47;
    l.ambient[2] = 0.52;
    l.dynamic_lighting = true;
    return d;
}

// ---- Duneside Sands: a tight sand track between low dunes ----

double duneside_ground(double x, double z) {
    // u measures distance along the unit direction (0.8, 0.6) in steps of 260, so the sine gives
    // dune crests running across that direction, one every 260.
    double u = (x * 0.8 + z * 0.6) / 260.0;
    // The value noise only scales the crest height, varying it over 300-wide patches, so the dunes
    // change in size but not in spacing.
    double dunes = 4.0 * std::sin(2.0 * 3.14159265358979 * u) *
                   (0.6 + 0.4 * value_noise(x / 300.0, z / 300.0, 2003));
    double roll = 2.5 * fractal_noise(x / 150.0, z / 150.0, 3, 2001);
    return 12.0 + dunes + roll;
}

int duneside_offcourse(double x, double z) {
    double n = fractal_noise(x / 25.0, z / 25.0, 2, 2002);
    // The reverse of the other tracks: sand is the default here and grass appears where the noise
    // exceeds 0.35.
    return n > 0.35 ? kSurfaceGrass : kSurfaceSand;
}

TrackDesign duneside() {
    TrackDesign d;
    d.dir = "duneside";
    d.long_name = "Duneside Sands";
    d.description =
        "A tight sand track between low dunes: deep, rutted sand, hairpin berms, two whoop\n"
        "sections, a double and two tabletops. Momentum is everything.\n";
    // Only this design sets sand_track; it is also the only one that leaves dynamic_lighting at
    // its default.
    d.sand_track = true;
    CourseDesign &c = d.course;
    c.name = d.dir;
    c.join_x = 560;
    c.join_z = 520;
    c.join_heading_deg = -90;
    // The two hairpins of 180 (pieces 1 and 5) count in the turn sum: 720 to the right against 360
    // to the left.
    c.loop = {
        S(60),        // 0
        R(40, 180),   // 1  hairpin turn one
        S(140),       // 2  whoops
        L(40, 90),    // 3
        S(220),       // 4  the double
        L(40, 180),   // 5  hairpin
        S(100),       // 6
        R(40, 90),    // 7
        S(220),       // 8  tabletop
        R(45, 90),    // 9
        S(175),       // 10 rollers
        R(40, 90),    // 11
        S(420),       // 12 long whoops
        R(40, 90),    // 13
        S(120),       // 14
        L(40, 90),    // 15
        S(160),       // 16 tabletop
        R(40, 90),    // 17
        S(180, true), // 18
        R(40, 90),    // 19
        S(435, true), // 20 finish straight
    };
    c.chute = {S(320), R(90, 45), S(124.2), L(90, 45)};
    // The whoops on piece 2 start 20 into its 140; here the rollers and both whoop runs pass true
    // as the last bumps argument, whereas Rabbit Hill's rollers pass false.
    c.features = {
        bumps(FeatureKind::Whoops, 2, 20, 1.1, 15, 8, true),
        double_jump(4, 60, 4.5, 10, 4.0),
        tabletop(8, 50, 4.5, 24),
        bumps(FeatureKind::Rollers, 10, 15, 1.5, 36, 3, true),
        bumps(FeatureKind::Whoops, 12, 150, 1.1, 15, 12, true),
        tabletop(16, 30, 4.5, 26),
    };
    c.half_width = 12;
    c.berm_extra = 5;
    c.berm_max = 5.0;
    c.blend = 20;
    c.gate_half_width = 72;
    c.finish_piece = 20;
    c.finish_offset = 150;
    c.loop_surface = kSurfaceSand;
    c.chute_surface = kSurfaceHardpack;
    d.ground.size_exp = 9;
    d.ground.spacing = 1.25f;
    d.ground.natural = duneside_ground;
    d.ground.offcourse = duneside_offcourse;
    Lighting &l = d.ground.lighting;
    l.sun[0] = -0.35;
    l.sun[1] = 0.85;
    l.sun[2] = 0.40;
    l.sun_color[0] = 0.76;
    l.sun_color[1] = 0.70;
    l.sun_color[2] = 0.60;
    l.ambient[0] = 0.42;
    l.ambient[1] = 0.42;
    l.ambient[2] = 0.46;
    // Of the four fog entries, Rabbit Hill and Wendlebrook set none and Stonebrake sets only the
    // fourth, so their fog colours keep the defaults.
    l.fog[0] = 0.86;
    l.fog[1] = 0.82;
    l.fog[2] = 0.74;
    l.fog[3] = 0.0006;
    // A hazier, warmer sky over the dunes, with few clouds; bushes instead of woods.
    TrackLook &look = d.look;
    // Rabbit Hill sets no look at all and keeps the default; the other five set own_sky and store
    // a sky_style.
    look.own_sky = true;
    look.sky = sky_style({0.25, 0.47, 0.80}, {0.86, 0.84, 0.78}, {0.70, 0.62, 0.50},
                         {1.0, 0.86, 0.62}, 0.18, 29);
    look.dunes = true;
    look.seed = 7103;
    return d;
}

// ---- Lantern Bowl: a supercross stadium under its lights at dusk ----

// The arena's floor: a rounded rectangle; the stands rise around it.
constexpr double kBowlX = 665, kBowlZ = 645, kBowlHalfX = 425, kBowlHalfZ = 315;
constexpr double kBowlCorner = 110, kBowlFloor = 10, kBowlStands = 34;

// Distance beyond the floor's edge (negative on the floor).
double bowl_outside(double x, double z) {
    // Folds the point into one quadrant and measures from an inner rectangle shrunk by the corner
    // radius, whose half sizes are 425 - 110 = 315 by 315 - 110 = 205.
    double qx = std::fabs(x - kBowlX) - (kBowlHalfX - kBowlCorner);
    double qz = std::fabs(z - kBowlZ) - (kBowlHalfZ - kBowlCorner);
    double out = std::hypot(std::max(qx, 0.0), std::max(qz, 0.0));
    // Outside the inner rectangle the hypot term is the distance to it and the min term is zero;
    // inside, only the min term counts, the larger (least negative) axis offset. Subtracting the
    // radius rounds the corners. Worked: at the centre qx = -315, qz = -205, giving -205 - 110 =
    // -315; at (665, 960) qz = 110, giving 110 - 110 = 0, on the edge.
    return out + std::min(std::max(qx, qz), 0.0) - kBowlCorner;
}

double lanternbowl_ground(double x, double z) {
    // Negative on the floor, zero on its rounded edge and growing outward, so the stands ring the
    // floor evenly on every side and corner.
    double d = bowl_outside(x, z);
    // A quarter-unit of noise keeps the floor from being perfectly flat; it is added on the stands
    // too, so both branches share it.
    double floor = kBowlFloor + 0.25 * fractal_noise(x / 90.0, z / 90.0, 2, 3001);
    // Beyond the edge, d / 80 reaches 1 at 80 past it, the distance over which the stands' rise of
    // kBowlStands is spread.
    if (d <= 0) return floor;
    // The stands: a steady rake up to the top row, rounded at both ends.
    return floor + kBowlStands * smooth01(d / 80.0);
}

// The floor between the course's lanes is packed hard and grey, so that the loose dirt of
// the course stands out; the stands are concrete.
int lanternbowl_offcourse(double, double) {
    // Both coordinates are ignored: every off-course cell, floor or stands, is hardpack.
    return kSurfaceHardpack;
}

// Small tabletops one after another (a rhythm section), gap feet apart.
void rhythm(std::vector<FeatureSpec> &out, int piece, double offset, int count, double height,
            double top, double gap) {
    // Appends to out without clearing it; a count of 0 adds nothing.
    for (int k = 0; k < count; ++k) {
        FeatureSpec f = tabletop(piece, offset, height, top);
        out.push_back(f);
        // Each table starts where the last one ends plus gap, its length taken from feature_span;
        // for example, if a table spanned 50, three tables from 40 with gap 18 would start at 40,
        // 108 and 176. Offsets are not checked against the piece's length here.
        offset += feature_span(f) + gap;
    }
}

TrackDesign lanternbowl() {
    TrackDesign d;
    d.dir = "lanternbowl";
    d.long_name = "Lantern Bowl";
    d.description =
        "A supercross stadium under its lights at dusk: hairpins, a rhythm section of small\n"
        "tables, whoops, a triple and a double on a tight floor, the stands full all round.\n";
    CourseDesign &c = d.course;
    c.name = d.dir;
    c.join_x = 440;
    c.join_z = 730;
    c.join_heading_deg = 180; // west
    // Turn sum: right 540, left 180 (the hairpin at piece 7), net 360.
    c.loop = {
        S(100),       // 0
        R(35, 90),    // 1
        S(270),       // 2  the rhythm section
        R(35, 90),    // 3
        S(70),        // 4
        R(35, 90),    // 5
        S(160),       // 6  whoops
        L(35, 180),   // 7  hairpin
        S(160),       // 8  the double
        R(35, 90),    // 9
        S(60),        // 10
        R(35, 90),    // 11
        S(270, true), // 12 the triple
        R(35, 90),    // 13
        S(170, true), // 14 the finish straight
    };
    c.chute = {S(320), R(70, 45), S(110), L(70, 45)};
    // Three small tables on piece 2 from offset 40, 18 apart; added before the pushes below so the
    // list stays in piece order 2, 6, 8, 12.
    rhythm(c.features, 2, 40, 3, 3.0, 6, 18);
    c.features.push_back(bumps(FeatureKind::Whoops, 6, 30, 1.1, 14, 8, false));
    c.features.push_back(double_jump(8, 55, 4.0, 6, 3.5, 0.38));
    c.features.push_back(triple(12, 100, 3.5, 2.0, 0, 4.5));
    c.half_width = 12;
    c.berm_extra = 5;
    c.berm_max = 4.5;
    c.blend = 20;
    c.gate_half_width = 72;
    // Only this design sets plateau_blend.
    c.plateau_blend = 30;
    c.finish_piece = 14;
    c.finish_offset = 80;
    c.loop_surface = kSurfaceDirt;
    c.chute_surface = kSurfaceHardpack;
    d.ground.size_exp = 9;
    d.ground.spacing = 1.25f;
    d.ground.natural = lanternbowl_ground;
    d.ground.offcourse = lanternbowl_offcourse;
    Lighting &l = d.ground.lighting;
    // The last of the sun low in the west, and the floodlights' even light over the floor.
    l.sun[0] = -0.75;
    l.sun[1] = 0.26;
    l.sun[2] = 0.35;
    l.sun_color[0] = 0.80;
    l.sun_color[1] = 0.60;
    l.sun_color[2] = 0.44;
    l.ambient[0] = 0.58;
    l.ambient[1] = 0.58;
    l.ambient[2] = 0.64;
    l.fog[0] = 0.34;
    l.fog[1] = 0.32;
    l.fog[2] = 0.42;
    l.fog[3] = 0.0005;
    l.dynamic_lighting = true;
    TrackLook &look = d.look;
    look.own_sky = true;
    look.sky =
        sky_style({0.07, 0.12, 0.30}, {0.86, 0.56, 0.38}, kHazeBelow, {1.0, 0.62, 0.32}, 0.25, 41);
    look.woods = 0.3;
    // Only this design sets stands_above, and its woods of 0.3 are the sparsest of those that set
    // any.
    look.stands_above = 6;
    look.seed = 5309;
    return d;
}

// ---- Stonebrake Ridge: hard-pack up and over a steep hillside ----

double stonebrake_ground(double x, double z) {
    // smooth01's argument is 0 at z = 1240 and 1 at z = 240, so the rise of 88 is spread over
    // those thousand units as z falls; the join at z = 1210 is near the low end.
    double climb = 88.0 * smooth01((1240.0 - z) / 1000.0);
    // A ridge along x = 420, 10 high with a spread of 160, faded in by smooth01 whose argument is
    // 0 at z = 1100 and 1 at z = 600.
    double spur = 10.0 * std::exp(-((x - 420) * (x - 420)) / (2 * 160.0 * 160.0)) *
                  smooth01((1100.0 - z) / 500.0);
    double roll = 3.0 * fractal_noise(x / 220.0, z / 220.0, 3, 4001);
    return 20.0 + climb + spur + roll;
}

int stonebrake_offcourse(double x, double z) {
    double n = fractal_noise(x / 35.0, z / 35.0, 2, 4002);
    return n > 0.25 ? kSurfaceHardpack : kSurfaceGrass;
}

TrackDesign stonebrake() {
    TrackDesign d;
    d.dir = "stonebrake";
    d.long_name = "Stonebrake Ridge";
    d.description =
        "Hard-pack up and over a steep hillside: two long climbs, off-camber turns along the\n"
        "ridge, and a long tabletop down the fall line on the way back to the start.\n";
    CourseDesign &c = d.course;
    c.name = d.dir;
    c.join_x = 700;
    c.join_z = 1210;
    c.join_heading_deg = 180;
    // off_camber wraps the turns at pieces 5, 9 and 11; the turn sum is 495 right against 135
    // left, net 360.
    c.loop = {
        S(120),                      // 0
        R(70, 90),                   // 1
        S(300),                      // 2  the first climb, a tabletop on it
        L(60, 90),                   // 3
        S(150),                      // 4
        off_camber(R(60, 90), 0.08), // 5  off-camber
        S(250),                      // 6  the second climb: rollers
        R(70, 90),                   // 7
        S(200),                      // 8  along the top: a double
        off_camber(R(80, 45), 0.07), // 9  off-camber
        S(120),                      // 10
        off_camber(L(80, 45), 0.07), // 11 off-camber
        S(150),                      // 12
        R(70, 90),                   // 13
        S(538, true),                // 14 down the fall line: the long tabletop
        R(70, 90),                   // 15
        S(158, true),                // 16 the finish straight
    };
    c.chute = {S(320), R(100, 45), S(129.3), L(100, 45)};
    c.features = {
        tabletop(2, 100, 4.5, 22),
        bumps(FeatureKind::Rollers, 6, 60, 1.8, 40, 3, false),
        double_jump(8, 60, 4.5, 10, 4.0, 0.38),
        tabletop(14, 200, 6.0, 30),
    };
    c.half_width = 14;
    c.berm_extra = 6;
    c.berm_max = 5.0;
    c.blend = 26;
    c.gate_half_width = 74;
    c.finish_piece = 16;
    c.finish_offset = 90;
    c.loop_surface = kSurfaceHardpack;
    c.chute_surface = kSurfaceHardpack;
    d.ground.size_exp = 9;
    d.ground.spacing = 1.5f;
    d.ground.natural = stonebrake_ground;
    d.ground.offcourse = stonebrake_offcourse;
    Lighting &l = d.ground.lighting;
    // A high, hard light from the north-west: the faces of the downhill jump take it full.
    l.sun[0] = -0.35;
    l.sun[1] = 0.72;
    l.sun[2] = -0.45;
    l.sun_color[0] = 0.90;
    l.sun_color[1] = 0.86;
    l.sun_color[2] = 0.78;
    l.ambient[0] = 0.40;
    l.ambient[1] = 0.42;
    l.ambient[2] = 0.50;
    // Only the fourth fog entry is set; the fog colour keeps its default.
    l.fog[3] = 0.0002;
    l.dynamic_lighting = true;
    TrackLook &look = d.look;
    look.own_sky = true;
    look.sky =
        sky_style({0.10, 0.28, 0.68}, {0.66, 0.76, 0.88}, kHazeBelow, {1.0, 0.92, 0.74}, 0.3, 53);
    look.woods = 0.6;
    look.seed = 6151;
    return d;
}

// ---- Mire Bottom: wet clay in a river bottom ----

double mirebottom_ground(double x, double z) {
    // A low swell of 6 centred at (760, 640) with a spread of 220, on a base of 8, the lowest of
    // the six grounds.
    double swell =
        6.0 * std::exp(-((x - 760) * (x - 760) + (z - 640) * (z - 640)) / (2 * 220.0 * 220.0));
    double roll = 2.5 * fractal_noise(x / 300.0, z / 300.0, 3, 5001);
    return 8.0 + swell + roll;
}

int mirebottom_offcourse(double x, double z) {
    double n = fractal_noise(x / 30.0, z / 30.0, 2, 5002);
    return n > 0.45 ? kSurfaceClay : kSurfaceGrass;
}

TrackDesign mirebottom() {
    TrackDesign d;
    d.dir = "mirebottom";
    d.long_name = "Mire Bottom";
    d.description =
        "Wet clay in a river bottom under a low sky: little grip, ruts worn deep into every\n"
        "turn, S-bends, clay whoops, two tabletops and a double.\n";
    CourseDesign &c = d.course;
    c.name = d.dir;
    c.join_x = 1150;
    c.join_z = 1300;
    c.join_heading_deg = 180;
    // Turn sum: seven right turns of 90 against three left, net 360.
    c.loop = {
        S(100),       // 0
        R(50, 90),    // 1
        S(220),       // 2  tabletop
        R(45, 90),    // 3
        S(80),        // 4
        L(45, 90),    // 5
        S(180),       // 6  clay whoops
        L(45, 90),    // 7
        S(120),       // 8
        R(45, 90),    // 9
        S(100),       // 10
        R(50, 90),    // 11
        S(500),       // 12 the double, then rollers
        R(50, 90),    // 13
        S(200),       // 14
        R(45, 90),    // 15
        S(60),        // 16
        L(45, 90),    // 17
        S(390, true), // 18 tabletop
        R(50, 90),    // 19
        S(200, true), // 20 the finish straight
    };
    c.chute = {S(320), R(100, 45), S(129.3), L(100, 45)};
    // Piece 12 carries two features, the double at 80 and rollers from 240; entries on one piece
    // are listed by rising offset.
    c.features = {
        tabletop(2, 70, 4.5, 24),
        bumps(FeatureKind::Whoops, 6, 30, 1.0, 15, 8, false),
        double_jump(12, 80, 4.5, 10, 4.0, 0.38),
        bumps(FeatureKind::Rollers, 12, 240, 1.5, 38, 3, false),
        tabletop(18, 120, 5.0, 28),
    };
    c.half_width = 13;
    c.berm_extra = 6;
    c.berm_max = 5.0;
    c.blend = 22;
    c.gate_half_width = 72;
    c.finish_piece = 20;
    c.finish_offset = 100;
    c.loop_surface = kSurfaceClay;
    c.chute_surface = kSurfaceHardpack;
    // rut_depth is set only for this track.
    c.rut_depth = 0.35;
    d.ground.size_exp = 10;
    d.ground.spacing = 1.0f;
    d.ground.natural = mirebottom_ground;
    d.ground.offcourse = mirebottom_offcourse;
    Lighting &l = d.ground.lighting;
    // An overcast: the light comes from the whole grey sky, with little of it direct.
    l.sun[0] = 0.25;
    l.sun[1] = 0.90;
    l.sun[2] = 0.35;
    l.sun_color[0] = 0.46;
    l.sun_color[1] = 0.46;
    l.sun_color[2] = 0.47;
    l.ambient[0] = 0.56;
    l.ambient[1] = 0.57;
    l.ambient[2] = 0.60;
    l.fog[0] = 0.62;
    l.fog[1] = 0.64;
    l.fog[2] = 0.66;
    l.fog[3] = 0.0011;
    l.dynamic_lighting = true;
    TrackLook &look = d.look;
    look.own_sky = true;
    look.sky =
        sky_style({0.52, 0.55, 0.60}, {0.70, 0.71, 0.72}, kHazeBelow, {0.30, 0.30, 0.30}, 1.0, 67);
    // These overrides must follow the sky_style assignment above, which replaces the whole sky and
    // would undo them if it came later.
    look.sky.cloud_light = 0.78;
    look.sky.disc = 0;
    // The only design that turns the sun flare off.
    look.sun_flare = false;
    look.woods = 1.3;
    look.seed = 8231;
    return d;
}

// ---- Wendlebrook National: a long outdoor national over farmland ----

double wendlebrook_ground(double x, double z) {
    // A broad hill of 22 at (1150, 1100) with a spread of 380 and a roll of 8 over 520-wide noise,
    // on the highest base of the six, 25.
    double dx = x - 1150.0, dz = z - 1100.0;
    double hill = 22.0 * std::exp(-(dx * dx + dz * dz) / (2.0 * 380.0 * 380.0));
    double roll = 8.0 * fractal_noise(x / 520.0, z / 520.0, 3, 6001);
    return 25.0 + hill + roll;
}

int wendlebrook_offcourse(double x, double z) {
    double n = fractal_noise(x / 45.0, z / 45.0, 2, 6002);
    return n > 0.5 ? kSurfaceDirt : kSurfaceGrass;
}

TrackDesign wendlebrook() {
    TrackDesign d;
    d.dir = "wendlebrook";
    d.long_name = "Wendlebrook National";
    d.description =
        "A long outdoor national over farmland: fast sweepers, a sand section with whoops,\n"
        "big tabletops on the long straights, doubles and rollers. Over two minutes a lap.\n";
    CourseDesign &c = d.course;
    c.name = d.dir;
    c.join_x = 1150;
    c.join_z = 2150;
    c.join_heading_deg = 180;
    // Pieces 6 to 8 are wrapped in surfaced with kSurfaceSand; every other piece takes
    // loop_surface. The turns, of mixed angles, net 360: 585 right against 225 left.
    c.loop = {
        S(200),                            // 0
        R(140, 60),                        // 1  sweeper
        S(400),                            // 2  double
        R(160, 30),                        // 3  sweeper
        S(700),                            // 4  rollers
        L(70, 90),                         // 5
        surfaced(S(220), kSurfaceSand),    // 6  the sand section: whoops
        surfaced(R(70, 90), kSurfaceSand), // 7
        surfaced(S(300), kSurfaceSand),    // 8  sand tabletop
        R(150, 90),                        // 9  sweeper
        S(950),                            // 10 the long straight: big tabletop, rollers
        R(200, 45),                        // 11 sweeper
        S(450),                            // 12
        L(120, 45),                        // 13
        S(250),                            // 14 double
        R(80, 90),                         // 15
        S(650),                            // 16 whoops
        R(100, 90),                        // 17
        S(300),                            // 18
        L(80, 90),                         // 19
        S(400, true),                      // 20 tabletop
        R(120, 90),                        // 21
        S(300, true),                      // 22 the finish straight
    };
    c.chute = {S(320), R(100, 45), S(129.3), L(100, 45)};
    // double_jump takes a sixth argument, 0.38, as in Lantern Bowl, Stonebrake and Mire Bottom,
    // while Rabbit Hill and Duneside leave it off; piece 10 carries both a big tabletop at 120 and
    // rollers from 330.
    c.features = {
        double_jump(2, 110, 5.0, 12, 4.5, 0.38),
        bumps(FeatureKind::Rollers, 4, 60, 1.6, 38, 3, false),
        bumps(FeatureKind::Whoops, 6, 40, 1.2, 16, 9, true),
        tabletop(8, 110, 4.5, 24),
        tabletop(10, 120, 6.0, 40),
        bumps(FeatureKind::Rollers, 10, 330, 1.6, 40, 3, false),
        double_jump(14, 90, 5.0, 12, 4.5, 0.38),
        bumps(FeatureKind::Whoops, 16, 150, 1.2, 16, 10, false),
        tabletop(20, 150, 5.5, 32),
    };
    c.half_width = 15;
    c.berm_extra = 6;
    c.berm_max = 5.5;
    c.blend = 26;
    c.gate_half_width = 74;
    c.finish_piece = 22;
    c.finish_offset = 140;
    c.loop_surface = kSurfaceDirt;
    c.chute_surface = kSurfaceHardpack;
    d.ground.size_exp = 10;
    d.ground.spacing = 1.25f;
    d.ground.natural = wendlebrook_ground;
    d.ground.offcourse = wendlebrook_offcourse;
    Lighting &l = d.ground.lighting;
    // Summer, early afternoon.
    l.sun[0] = 0.50;
    l.sun[1] = 0.62;
    l.sun[2] = 0.55;
    l.sun_color[0] = 0.84;
    l.sun_color[1] = 0.80;
    l.sun_color[2] = 0.70;
    l.ambient[0] = 0.46;
    l.ambient[1] = 0.48;
    l.ambient[2] = 0.52;
    l.dynamic_lighting = true;
    TrackLook &look = d.look;
    look.own_sky = true;
    look.sky =
        sky_style({0.14, 0.36, 0.78}, {0.72, 0.80, 0.90}, kHazeBelow, {1.0, 0.90, 0.70}, 0.55, 77);
    look.woods = 1.2;
    look.seed = 9127;
    return d;
}

} // namespace

// Builds the six designs on the first call into a function-local static; C++ runs that
// initialisation once even with concurrent callers, and the returned reference stays valid until
// the program ends.
const std::vector<TrackDesign> &track_designs() {
    // Each builder runs exactly once, and this list fixes the order in which callers see the
    // tracks.
    static const std::vector<TrackDesign> designs = {rabbithill(), duneside(),   lanternbowl(),
                                                     stonebrake(), mirebottom(), wendlebrook()};
    return designs;
}
