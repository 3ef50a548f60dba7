/*
 * Saves RGB frames as numbered PNG screenshots. The first number picked in a run scans existing
 * names once and caches the next free number in g_next, which every later call increments.
 */
#include "render/screenshot.h"

#include "files/vfs.h"
#include "platform/messages.h"
#include "track/grid_image.h"

#include <cstdio>
#include <cstdlib>

namespace {

int g_next = 0; // 0: not chosen yet

} // namespace

int screenshot_next_number() {
    if (g_next == 0) {
        unsigned long highest = 0;
        for (const std::string &n : vfs_list()) {
            // Names shorter than ten characters compare unequal too, so they are skipped.
            if (n.compare(0, 10, "screenshot") != 0) continue;
            const char *digits = n.c_str() + 10;
            // The character right after "screenshot" must be a digit, which rules out strtoul
            // skipping spaces or reading a sign. For example, names "screenshot007.png" and
            // "screenshot12.png" give highest 12 and next 13.
            if (*digits < '0' || *digits > '9') continue;
            unsigned long v = std::strtoul(digits, nullptr, 10);
            // Values of 1000000000 or more are ignored, so int(highest) + 1 cannot overflow.
            if (v > highest && v < 1000000000ul) highest = v;
        }
        g_next = int(highest) + 1;
    }
    return g_next++;
}

bool screenshot_save(const unsigned char *rgb, int width, int height) {
    int n = screenshot_next_number();
    char name[64];
    // %03d pads to at least three digits; 1234 prints in full.
    std::snprintf(name, sizeof name, "@screenshot%03d.png", n);
    if (!png_write_rgb_top_down(name, rgb, width, height)) {
        report_save_failure("the screenshot", vfs_write_error());
        return false;
    }
    show_messagef("Saved \"screenshot%03d.png\"", n);
    return true;
}

void screenshot_reset_for_tests() {
    g_next = 0;
}
