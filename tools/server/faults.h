// Simulated network trouble for tests: a pipe that drops, duplicates, delays and
// reorders datagrams with its own generator, so a run is repeatable from its seed.
#pragma once
#include <cstdint>
#include <vector>

#include "peer.h"

namespace vqs {

struct FaultSettings {
    int drop = 0;           // percent 0..100 of datagrams lost
    int dup = 0;            // percent 0..100 delivered twice
    int reorder = 0;        // percent 0..100 held back 20..100 ms so later ones overtake
    int delay_ms = 0;       // every datagram is delivered this much later
    std::uint64_t seed = 1; // generator seed
    bool active() const { return drop > 0 || dup > 0 || reorder > 0 || delay_ms > 0; }
};

// A datagram on its way, due at due_ms.
struct Pending {
    std::int64_t due_ms;
    std::uint64_t order; // submission order, breaks ties
    Datagram datagram;
};

struct FaultPipe {
    FaultSettings settings;
    std::uint64_t rng = 0;
    std::uint64_t submitted = 0;
    std::vector<Pending> queue; // held datagrams (unsorted)
};

// Sets the settings and seeds the pipe's generator; empties the queue.
void fault_setup(FaultPipe &pipe, const FaultSettings &settings);
// Puts a datagram into the pipe at now_ms. Without active settings it is due at once.
void fault_submit(FaultPipe &pipe, Datagram datagram, std::int64_t now_ms);
// Moves every datagram due at now_ms into out, earliest first.
void fault_take_due(FaultPipe &pipe, std::int64_t now_ms, std::vector<Datagram> &out);
// Next random number of the pipe's own generator (splitmix64).
std::uint64_t fault_random(FaultPipe &pipe);

} // namespace vqs
