// The engine sounds: for each engine class ("50", "125", "250", "250f", "450f") an
// engine-sound description "default<class>.braap", its sound table
// "sounds/<class>.table" and one sample file per table cell, "sounds/<class>/rNNcM.raw"
// (raw 16-bit little-endian mono at 44100 Hz). All of it goes into "sounds.saf".
//
// A table has rows from idle (1500 rpm) to the class's top rpm, about every 1250 rpm, and
// columns at loads 0, 0.5 and 1. A cell holds several varied segments, each one firing
// period long at its row's rpm: a combustion pulse (sharp attack, then a decay) rung
// through the class's resonances. Four-strokes thump once every two revolutions,
// two-strokes ring once a revolution through their expansion chamber, the 50 buzzes thin.
// Load raises the level, the attack and the upper harmonics; at load 0 the engine is soft,
// with the odd engine-braking pop.
#pragma once
#include <string>
#include <vector>

#include "shapes.h"

// The five engine classes, in their file order.
const std::vector<std::string> &engine_sound_classes();

// Every file of the engine sounds (descriptions, tables, samples) in archive order.
std::vector<GeneratedFile> engine_sound_files();
// The archive "sounds.saf" of engine_sound_files().
std::string engine_sound_archive();

// Writes "<dir>/sound_<class>.wav" for every class: 16-bit mono at 44100 Hz of the engine
// synthesised from its installed description (read through the virtual file system), idle,
// a sweep to the top on the throttle, a sweep back down off it, idle. False with error.
bool engine_sound_previews(const std::string &dir, std::string &error);
