/*
 * Implements the fault pipe. fault_setup seeds the pipe's splitmix64 generator and empties its
 * queue. fault_submit decides whether to drop, delay, reorder or duplicate a datagram, and queues
 * what survives with a due time and a submission number. fault_take_due later hands over every due
 * datagram in due order. Each decision draws from the pipe's own generator in a fixed order, so
 * the same seed and the same submissions give the same deliveries.
 */
#include "faults.h"

#include <algorithm>

namespace vqs {

void fault_setup(FaultPipe &pipe, const FaultSettings &settings) {
    pipe.settings = settings;
    pipe.rng = settings.seed;
    pipe.submitted = 0;
    pipe.queue.clear();
}

std::uint64_t fault_random(FaultPipe &pipe) {
    std::uint64_t z = (pipe.rng += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

namespace {

bool chance(FaultPipe &pipe, int percent) {
    if (percent <= 0) return false;
    if (percent >= 100) return true;
    // The remainder is 0..99, so a percent of 30 comes true for 30 of the 100 possible values.
    return int(fault_random(pipe) % 100) < percent;
}

} // namespace

void fault_submit(FaultPipe &pipe, Datagram datagram, std::int64_t now_ms) {
    const FaultSettings &s = pipe.settings;
    std::int64_t due = now_ms + s.delay_ms;
    if (s.active()) {
        if (chance(pipe, s.drop)) return;
        // The holdback is 20 plus 0..80, so 20..100 ms, which lets later datagrams overtake this
        // one.
        if (chance(pipe, s.reorder)) due += 20 + std::int64_t(fault_random(pipe) % 81);
        if (chance(pipe, s.dup))
            pipe.queue.push_back(
                {due + std::int64_t(fault_random(pipe) % 21), pipe.submitted++, datagram});
    }
    pipe.queue.push_back({due, pipe.submitted++, std::move(datagram)});
}

void fault_take_due(FaultPipe &pipe, std::int64_t now_ms, std::vector<Datagram> &out) {
    auto due_end = std::stable_partition(pipe.queue.begin(), pipe.queue.end(),
                                         [&](const Pending &p) { return p.due_ms <= now_ms; });
    std::vector<Pending> due(std::make_move_iterator(pipe.queue.begin()),
                             std::make_move_iterator(due_end));
    pipe.queue.erase(pipe.queue.begin(), due_end);
    std::sort(due.begin(), due.end(), [](const Pending &a, const Pending &b) {
        return a.due_ms != b.due_ms ? a.due_ms < b.due_ms : a.order < b.order;
    });
    for (Pending &p : due) out.push_back(std::move(p.datagram));
}

} // namespace vqs
