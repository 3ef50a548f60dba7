/*
 * Holds the single installed copy of the drawing hooks for track loading.
 */
#include "track/hooks.h"

static TrackDrawHooks g_draw_hooks;

const TrackDrawHooks &track_draw_hooks() {
    return g_draw_hooks;
}

void track_draw_hooks_install(const TrackDrawHooks &hooks) {
    g_draw_hooks = hooks;
}
