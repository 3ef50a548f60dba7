// The head-up display's pictures and the fonts, installed as "hud.saf", and each track's
// "map.png". Everything is drawn from code with the generated type (fonts.h).
//
//   "tach.png"     the tachometer dial: 0 rpm at -135 degrees (clockwise from straight up),
//                  16000 rpm at +135, matching the needle the program draws from 0.25 to
//                  0.75 of the dial's half size;
//   "shifter.png"  a 3 x 3 sheet, cell g (column g mod 3, row g / 3) showing gear g, with
//                  "N" in cell 0;
//   "pitboard.png" a pit board filling texture rows 0.1875 .. 0.875;
//   "title.png"    the title picture with the game's name (no marks), 2:1, the name and
//                  the rider within the middle two thirds so that a 4:3 window's crop
//                  keeps them;
//   "font.png", "numbers.png", "numbers-condensed.png" (fonts.h).
#pragma once
#include <string>
#include <vector>

#include "shapes.h"

struct BuiltTrack;

constexpr int kTachSize = 256;
constexpr int kShifterSize = 256;
constexpr int kPitboardSize = 512;
constexpr int kMapSize = 256;

// The dial angle of an engine speed, radians clockwise from straight up.
double tach_angle(double rpm);

// The members of "hud.saf". False (error set) when the type cannot be rasterised.
bool hud_files(std::vector<GeneratedFile> &out, std::string &error);

// A track's "map.png": kMapSize square RGBA, column u and row v showing the ground at
// x = (u + 0.5) / kMapSize * extent, z = (v + 0.5) / kMapSize * extent (the program's map
// lays +z downward). The course is opaque with a light edge, the ground near it shaded and
// fading out, everything farther away transparent.
std::string track_map_png(const BuiltTrack &track);
