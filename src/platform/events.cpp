/*
 * Keeps input events in a fixed ring of kEventQueueSize entries, guarded by one mutex and kept
 * sorted by time stamp. event_push inserts each event in stamp order and, when the ring is full,
 * makes room for a release by dropping a press. event_poll_until first runs the optional pump,
 * which may push more events, and then takes the head only once its stamp is due.
 */
#include "platform/events.h"

#include "platform/clock.h"

#include <mutex>

namespace {
struct EventQueue {
    std::mutex lock;
    InputEvent ring[kEventQueueSize];
    int head = 0;
    int count = 0;
};
EventQueue g_queue;
void (*g_pump)() = nullptr;

// Logical index i counted from the oldest event, wrapped around the ring.
InputEvent &at(int i) {
    return g_queue.ring[(g_queue.head + i) % kEventQueueSize];
}

// Full queue, a release to place: the newest press goes (a lost release would hold its
// control down). False when the queue holds releases only.
bool drop_newest_press() {
    for (int i = g_queue.count - 1; i >= 0; --i) {
        if (!at(i).pressed) continue;
        // Shifts the later events down one place to close the gap, keeping the order of the rest.
        for (int j = i; j + 1 < g_queue.count; ++j) at(j) = at(j + 1);
        g_queue.count--;
        return true;
    }
    return false;
}
} // namespace

void events_set_pump(void (*pump)()) {
    g_pump = pump;
}

bool event_push(int code, bool pressed, std::int64_t time_us) {
    std::lock_guard<std::mutex> guard(g_queue.lock);
    // When the ring is full, a press is refused outright; a release goes ahead only if a queued
    // press could be dropped.
    if (g_queue.count >= kEventQueueSize && (pressed || !drop_newest_press())) return false;
    // Place at the tail, then move towards the head past every later event.
    int i = g_queue.count++;
    // An insertion step that stops at the first stamp earlier than or equal to the new one, so
    // equal stamps keep arrival order; e.g. stamps 10 and 30 with a new 20 end up as 10, 20, 30.
    while (i > 0) {
        InputEvent &prev = g_queue.ring[(g_queue.head + i - 1) % kEventQueueSize];
        if (prev.time_us <= time_us) break;
        g_queue.ring[(g_queue.head + i) % kEventQueueSize] = prev;
        --i;
    }
    g_queue.ring[(g_queue.head + i) % kEventQueueSize] = InputEvent{code, pressed, time_us};
    return true;
}

bool event_push_now(int code, bool pressed) {
    return event_push(code, pressed, std::int64_t(clock_seconds() * 1e6));
}

bool event_poll_until(std::int64_t time_us, InputEvent *out) {
    // Runs before the lock is taken, because the pump can push events through event_push, which
    // locks the same non-recursive mutex.
    if (g_pump) g_pump();
    std::lock_guard<std::mutex> guard(g_queue.lock);
    if (g_queue.count == 0) return false;
    const InputEvent &e = g_queue.ring[g_queue.head];
    if (e.time_us > time_us) return false;
    if (out) *out = e;
    g_queue.head = (g_queue.head + 1) % kEventQueueSize;
    g_queue.count--;
    return true;
}

bool event_poll(InputEvent *out) {
    return event_poll_until(INT64_MAX, out);
}

int event_count() {
    std::lock_guard<std::mutex> guard(g_queue.lock);
    return g_queue.count;
}

void event_clear() {
    std::lock_guard<std::mutex> guard(g_queue.lock);
    g_queue.head = g_queue.count = 0;
}
