// Short builders for track designs: the pieces of a centre line, the features on its
// straights and a sky.
#pragma once
#include <algorithm>
#include <array>

#include "course.h"
#include "sky.h"

namespace kit {

// A straight (solve: its length closes the loop), a right and a left arc of the given
// radius turning by deg degrees.
inline Piece S(double length, bool solve = false) {
    Piece p;
    p.length = length;
    p.solve = solve;
    return p;
}
inline Piece R(double radius, double deg) {
    Piece p;
    p.radius = radius;
    p.turn_deg = deg;
    return p;
}
inline Piece L(double radius, double deg) {
    return R(radius, -deg);
}
// An arc whose surface falls away to its outside by camber (rise over run).
inline Piece off_camber(Piece arc, double camber) {
    arc.camber = camber;
    return arc;
}
// A piece ridden on another surface than the loop's.
inline Piece surfaced(Piece p, int surface) {
    p.surface = surface;
    return p;
}

inline FeatureSpec tabletop(int piece, double offset, double height, double top) {
    FeatureSpec f;
    f.kind = FeatureKind::Tabletop;
    f.piece = piece;
    f.offset = offset;
    f.height = height;
    f.length = top;
    return f;
}
// lip: the take-off face's slope, 0 for the double's own steep one.
inline FeatureSpec double_jump(int piece, double offset, double takeoff, double gap, double landing,
                               double lip = 0) {
    FeatureSpec f;
    f.lip = lip;
    f.kind = FeatureKind::Double;
    f.piece = piece;
    f.offset = offset;
    f.height = takeoff;
    f.length = gap;
    f.height2 = landing;
    return f;
}
inline FeatureSpec triple(int piece, double offset, double takeoff, double middle, double gap,
                          double landing) {
    FeatureSpec f = double_jump(piece, offset, takeoff, gap, landing);
    f.kind = FeatureKind::Triple;
    f.middle = middle;
    return f;
}
inline FeatureSpec bumps(FeatureKind kind, int piece, double offset, double height,
                         double wavelength, int count, bool sand) {
    FeatureSpec f;
    f.kind = kind;
    f.piece = piece;
    f.offset = offset;
    f.height = height;
    f.length = wavelength;
    f.count = count;
    f.sand = sand;
    return f;
}

// The sky box below the horizon (hidden by the ground, but for the odd gap): a cool haze
// no soil or grass is mistaken for.
constexpr std::array<double, 3> kHazeBelow = {0.36, 0.40, 0.52};

inline SkyStyle sky_style(std::array<double, 3> zenith, std::array<double, 3> horizon,
                          std::array<double, 3> ground, std::array<double, 3> glow, double clouds,
                          unsigned seed) {
    SkyStyle s;
    std::copy(zenith.begin(), zenith.end(), s.zenith);
    std::copy(horizon.begin(), horizon.end(), s.horizon);
    std::copy(ground.begin(), ground.end(), s.ground);
    std::copy(glow.begin(), glow.end(), s.glow);
    s.clouds = clouds;
    s.seed = seed;
    return s;
}

} // namespace kit
