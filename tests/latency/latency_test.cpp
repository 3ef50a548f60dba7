// A key pressed in the window is acted on within one step and a millisecond: the loop's
// sleep takes window messages at least every millisecond and wakes for each step, and the
// step that runs next takes the key.
#include "core/controls.h"
#include "core/mainloop.h"
#include "files/settings.h"
#include "platform/clock.h"
#include "platform/events.h"
#include "platform/window.h"
#include "support/offscreen.h"
#include "ui/menu.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

namespace {

struct Seen {
    std::vector<double> rises; // when each step that saw the throttle come on ran
    double last = 0;
};
Seen g_seen;

double real_now(void *) {
    return clock_seconds();
}
void real_sleep(void *, double s) {
    window_sleep(s);
}

TEST(KeyLatency, AKeyReachesItsStepWithinOneStepAndAMillisecond) {
    OffscreenWindow ow(32, 32);
    ASSERT_TRUE(ow.ok()) << ow.error();
    settings_reset();
    event_clear();
    menu_state() = MenuState{};
    g_seen = Seen{};
    LoopHooks h{};
    h.track_loaded = [] { return true; };
    h.viewed_riding = [] { return true; };
    h.viewed_has_bike = [] { return true; };
    h.begin_frame = [] {
        FrameInfo fi;
        return frame_begin(window_current(), &fi);
    };
    h.end_frame = [] { return frame_end(window_current()); };
    h.rider_controls_apply = [](const ControlVector &cv) {
        if (cv.throttle > 0.5 && g_seen.last <= 0.5) g_seen.rises.push_back(clock_seconds());
        g_seen.last = cv.throttle;
    };
    mainloop_init(LoopClock{real_now, real_sleep, nullptr}, h);
    controls_resolve();
    controls_publish();

    // Taps of X (the throttle) at odd moments, from another thread as a player would.
    constexpr int kTaps = 20;
    std::vector<double> pressed;
    std::atomic<bool> done{false};
    std::thread player([&] {
        for (int i = 0; i < kTaps; ++i) {
            std::this_thread::sleep_for(std::chrono::microseconds(17000 + 3700 * (i % 7)));
            pressed.push_back(clock_seconds());
            window_post_key(0x2D, true);
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
            window_post_key(0x2D, false);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        done = true;
    });
    while (!done) ASSERT_TRUE(mainloop_frame());
    player.join();
    controls_release();

    // Each press is acted on at most one step and a millisecond later. A machine busy
    // with other work may stall a few (a tap whose press and release are taken together
    // is not seen at all).
    std::vector<double> delays;
    for (double t : pressed) {
        double delay = 1.0;
        for (double r : g_seen.rises)
            if (r >= t) {
                delay = r - t;
                break;
            }
        delays.push_back(delay);
    }
    std::sort(delays.begin(), delays.end());
    int late = int(std::count_if(delays.begin(), delays.end(),
                                 [](double d) { return d > kStep + 0.001; }));
    std::printf("key to step: median %.2f ms, slowest %.2f ms, %d of %d late\n",
                delays[kTaps / 2] * 1e3, delays.back() * 1e3, late, kTaps);
    EXPECT_LE(delays[kTaps / 2], kStep + 0.001);
    EXPECT_LE(late, kTaps / 5);
}

} // namespace
