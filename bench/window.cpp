// Cost of taking window messages: the message pump with nothing pending (what every event
// poll of a step pays) offscreen and in a desktop window, with a key press and release
// pending, and one step's poll for events through the queue.
#include "platform/events.h"
#include "platform/window.h"

#include <benchmark/benchmark.h>

namespace {

Window *open_offscreen() {
    WindowSpec spec;
    spec.backend = WindowBackend::offscreen;
    spec.width = 64;
    spec.height = 64;
    return window_open(spec);
}

void BM_PumpIdle(benchmark::State &state) {
    Window *w = open_offscreen();
    if (!w) {
        state.SkipWithError("no offscreen context");
        return;
    }
    for (auto _ : state) window_pump();
    window_close(w);
}
BENCHMARK(BM_PumpIdle);

// The same in a real window (SDL on X11): run under xvfb-run or on a desktop.
void BM_PumpIdleDesktopWindow(benchmark::State &state) {
    WindowSpec spec;
    spec.width = 640;
    spec.height = 480;
    Window *w = window_open(spec);
    if (!w) {
        state.SkipWithError(("no display: " + window_error()).c_str());
        return;
    }
    for (auto _ : state) window_pump();
    window_close(w);
}
BENCHMARK(BM_PumpIdleDesktopWindow);

void BM_PumpKeyPressAndRelease(benchmark::State &state) {
    Window *w = open_offscreen();
    if (!w) {
        state.SkipWithError("no offscreen context");
        return;
    }
    InputEvent e;
    for (auto _ : state) {
        window_post_key(0x2D, true);
        window_post_key(0x2D, false);
        window_pump();
        while (event_poll_until(0x7fffffffffffffffLL, &e)) benchmark::DoNotOptimize(e);
    }
    window_close(w);
}
BENCHMARK(BM_PumpKeyPressAndRelease);

// A step's event delivery when nothing happened: one poll (which pumps first).
void BM_StepEventPoll(benchmark::State &state) {
    Window *w = open_offscreen();
    if (!w) {
        state.SkipWithError("no offscreen context");
        return;
    }
    InputEvent e;
    for (auto _ : state) benchmark::DoNotOptimize(event_poll_until(0, &e));
    window_close(w);
}
BENCHMARK(BM_StepEventPoll);

} // namespace

BENCHMARK_MAIN();
