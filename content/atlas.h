// The texture atlas layouts that models and skins share: where each part of a bike, its
// wheels, the rider's riding gear and the helmet takes its colours. Every bike family
// uses the one bike layout, so any bike skin fits any bike model.
#pragma once
#include "mesh.h"

namespace atlas {

constexpr int kBikeSize = 512;
constexpr int kWheelSize = 256;
constexpr int kBodySize = 512;
constexpr int kHeadSize = 256;
constexpr int kPlateSize = 128; // the number plate texture (whole texture per plate)

inline UvRect bike(double x, double y, double w, double h) {
    return {x, y, w, h, kBikeSize, kBikeSize};
}
inline UvRect wheel(double x, double y, double w, double h) {
    return {x, y, w, h, kWheelSize, kWheelSize};
}
inline UvRect body(double x, double y, double w, double h) {
    return {x, y, w, h, kBodySize, kBodySize};
}
inline UvRect head(double x, double y, double w, double h) {
    return {x, y, w, h, kHeadSize, kHeadSize};
}

// Bike: painted plastics (graphics), painted and bare metal, rubber and the seat.
inline const UvRect kShroud = bike(0, 0, 256, 128);     // radiator shrouds and scoops
inline const UvRect kSidePanel = bike(256, 0, 256, 128); // side covers under the seat
inline const UvRect kRearFender = bike(0, 128, 256, 64);
inline const UvRect kFrontFender = bike(256, 128, 256, 64);
inline const UvRect kTank = bike(0, 192, 128, 64);
inline const UvRect kForkGuard = bike(128, 192, 64, 64);
inline const UvRect kSwingarm = bike(192, 192, 192, 32);
inline const UvRect kFrame = bike(192, 224, 192, 32);
inline const UvRect kSeat = bike(384, 192, 128, 64);
inline const UvRect kCases = bike(0, 256, 128, 64);    // engine cases and covers
inline const UvRect kCylinder = bike(128, 256, 128, 64); // cylinder and head (fins)
inline const UvRect kRadiator = bike(256, 256, 64, 64);  // radiator core
inline const UvRect kPipe = bike(320, 256, 96, 64);      // header or expansion chamber
inline const UvRect kSilencer = bike(416, 256, 96, 64);
inline const UvRect kForkTube = bike(0, 320, 128, 32); // outer fork tubes
inline const UvRect kStanchion = bike(128, 320, 128, 32);
inline const UvRect kClamp = bike(256, 320, 64, 32); // triple clamps, hubs of levers
inline const UvRect kBar = bike(320, 320, 64, 32);
inline const UvRect kGrip = bike(384, 320, 64, 32);
inline const UvRect kSpring = bike(448, 320, 64, 32); // the shock spring's coils
inline const UvRect kBlack = bike(0, 352, 128, 32);   // black plastic, shock body, airbox
inline const UvRect kSteel = bike(128, 352, 64, 32);  // pegs, levers, axle ends
inline const UvRect kChain = bike(192, 352, 128, 32);
inline const UvRect kSkid = bike(320, 352, 128, 32);
inline const UvRect kNumberBacking = bike(448, 352, 64, 32); // under the plates

// Wheels (RGBA: the spokes are cut out by alpha).
inline const UvRect kTyre = wheel(0, 0, 256, 64); // s around, t across: sidewall, tread, sidewall
inline const UvRect kRim = wheel(0, 64, 128, 32);
inline const UvRect kHub = wheel(128, 64, 64, 32);
inline const UvRect kKnob = wheel(192, 64, 64, 32);
inline const UvRect kSpokes = wheel(0, 96, 128, 128); // a disc of spokes, hub to rim (alpha)
inline const UvRect kDisc = wheel(128, 96, 64, 64);     // brake disc, holes cut by alpha
inline const UvRect kSprocket = wheel(192, 96, 64, 64); // teeth cut out by alpha

// Rider: the torso (s around from the left side, through the back and the right side to
// the chest; t from the collar down to the waist), arms and legs (s around, t from the
// shoulder or hip to the wrist or ankle), gloves and boot feet.
inline const UvRect kTorso = body(0, 0, 512, 192);
inline const UvRect kArm = body(0, 192, 256, 128);
inline const UvRect kLeg = body(256, 192, 256, 192);
inline const UvRect kGlove = body(0, 320, 128, 64);
inline const UvRect kBootFoot = body(128, 320, 128, 64);
inline const UvRect kNeck = body(0, 384, 128, 32);

// Helmet: the shell (s around from the back, t from the crown down), chin bar, peak,
// goggle lens, strap and goggle frame.
inline const UvRect kShell = head(0, 0, 256, 128);
inline const UvRect kChinBar = head(0, 128, 128, 64);
inline const UvRect kPeak = head(128, 128, 128, 64);
inline const UvRect kLens = head(0, 192, 128, 32);
inline const UvRect kGoggleFrame = head(128, 192, 128, 32);
inline const UvRect kStrap = head(0, 224, 256, 32);

// The whole number plate texture.
inline const UvRect kPlate{0, 0, kPlateSize, kPlateSize, kPlateSize, kPlateSize};

} // namespace atlas
