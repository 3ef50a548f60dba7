// The program's entry: the start-up sequence, the main loop and the shutdown sequence.
#pragma once
#include "core/datacheck.h"

#include <string>

// Runs the whole program and returns its exit code (0 or 1). Fatal conditions that end
// the process early print their message on stderr (command line) or in the error box.
// digests are the game data and physics files the program was built for.
int app_main(int argc, char **argv, const DataDigests &digests);

// The default cap on a headless race's simulated seconds: the time limit, then time for
// every lap and a margin, so that no race that can finish is cut short.
double race_time_cap(int minutes, int laps);
// The race's length in a few words: "3 laps", "10 min", "60 min + 1 lap".
std::string race_length_short(int minutes, int laps);
