/*
 * Keeps the on-screen message lines: show_message logs each text and copies it into the next slot
 * of one static ring, and messages_tick, fed the loop's run time, hides one shown line each time
 * the expiry passes. The shown count and expiry are shared by both, so a burst shows up to
 * max_shown lines at once, and they then leave one by one, oldest first.
 */
#include "platform/messages.h"

#include "platform/log.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

// Starts empty with slot 0 next, max_shown 5 and both times at zero.
static MessageRing g_ring = {{}, 0, 0, 5, 0.0, 0.0};

MessageRing &messages_state() {
    return g_ring;
}

void messages_clear() {
    // max_shown is a setting rather than ring state, so it survives the wipe; every other member,
    // times included, becomes zero.
    int max_shown = g_ring.max_shown;
    std::memset(&g_ring, 0, sizeof g_ring);
    g_ring.max_shown = max_shown;
}

void messages_set_run_time(double run_time) {
    g_ring.run_time = run_time;
}

void show_message(const char *text) {
    if (!text) return;
    std::size_t len = std::strlen(text);
    const char *reset = std::strchr(text, 27) ? "\033[0m" : "";
    if (len > 0 && text[len - 1] == '\n')
        log_printf("%s%s", text, reset);
    else
        log_printf("%s%s\n", text, reset);

    char *slot = g_ring.lines[g_ring.next];
    std::size_t n = len < std::size_t(kMessageMaxChars) ? len : std::size_t(kMessageMaxChars);
    std::memcpy(slot, text, n);
    slot[n] = 0;
    g_ring.next = (g_ring.next + 1) % kMessageRingSize;
    if (g_ring.shown < g_ring.max_shown) g_ring.shown++;
    // Also pulls shown back down when max_shown was lowered below it.
    if (g_ring.shown > g_ring.max_shown) g_ring.shown = g_ring.max_shown;
    g_ring.expiry = g_ring.run_time + 2.0;
}

void show_messagef(const char *fmt, ...) {
    char text[1024];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    show_message(text);
}

void messages_tick(double run_time) {
    g_ring.run_time = run_time;
    if (run_time > g_ring.expiry && g_ring.shown > 0) {
        g_ring.shown--;
        g_ring.expiry = run_time + 5.0;
    }
}

const char *messages_shown_line(int i) {
    if (i < 0 || i >= g_ring.shown) return nullptr;
    // Counts back from the slot written last, folded into 0..999: with next = 0 and i = 0 this
    // gives (-1 % 1000 + 1000) % 1000 = 999.
    int slot = ((g_ring.next - 1 - i) % kMessageRingSize + kMessageRingSize) % kMessageRingSize;
    return g_ring.lines[slot];
}

void report_save_failure(const char *what, const std::string &why) {
    std::fprintf(stderr, "vantorq: can't save %s (%s)\n", what, why.c_str());
    show_messagef("Can't save %s (%.90s)", what, why.c_str());
}
