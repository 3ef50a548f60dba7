// The points series the game ships: ".series" files over the generated tracks, with
// entrants from the robot roster.
//   "club.series"         a Novice club series of single-moto rounds, 7 entrants;
//   "championship.series" an Expert championship of two-moto rounds on both tracks,
//                         20 entrants (more than 14: later events use the wide gate).
#pragma once
#include <vector>

#include "shapes.h"

// Both files, in name order.
std::vector<GeneratedFile> series_files();
