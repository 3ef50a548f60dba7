#include "track/hooks.h"

static TrackHooks g_hooks;
static TrackDrawHooks g_draw_hooks;

const TrackHooks &track_hooks() {
    return g_hooks;
}

void track_hooks_install(const TrackHooks &hooks) {
    g_hooks = hooks;
}

const TrackDrawHooks &track_draw_hooks() {
    return g_draw_hooks;
}

void track_draw_hooks_install(const TrackDrawHooks &hooks) {
    g_draw_hooks = hooks;
}
