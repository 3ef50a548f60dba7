// The simulation's fixed step. Physics, race clocks, gate times, timers and demo times
// all count steps of 1/128 s; this is the one place that says how many make a second.
#pragma once

constexpr int kStepsPerSecond = 128;
constexpr double kStepSeconds = 1.0 / kStepsPerSecond; // h, one step

// Seconds of a count of steps (exact: the rate is a power of two).
constexpr double steps_to_seconds(double steps) {
    return steps / kStepsPerSecond;
}
