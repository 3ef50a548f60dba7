/*
 * Brings a track up for racing in a fixed order, resetting the robot lines and scenery before
 * anything loads, and undoing its own partial work when the track or the statues fail.
 */
#include "race/race_track.h"

#include <string>

#include "race/scenery.h"
#include "robot/lines.h"
#include "track/gates.h"
#include "track/track.h"

bool race_track_load(const char *dir, int ground_method) {
    const std::string folder = std::string("@") + dir;
    auto file = [&](const char *name) { return folder + "/" + name; };
    lines_free();
    scenery_clear();
    lighting_load(file("lighting").c_str());
    if (!track_load(dir, ground_method)) {
        scenery_clear();
        return false;
    }
    scenery_add_gate_statues();
    // The line library sized for the course (a track without timing has none).
    const GateData &d = gates();
    if (!d.checkpoints.empty() && d.first_lap_segments > 0 && d.normal_lap_segments > 0)
        lines_create(d.first_lap_segments + d.normal_lap_segments);
    flaggers_load(file("flaggers").c_str());
    track_log_texture_memory("flagger creation");
    // Everything added before this point, the start-gate statues and the flaggers' billboards,
    // counts as fixed, so billboards_save and statues_save write only what is loaded or added
    // later.
    scenery_mark_fixed();
    billboards_load(file("billboards").c_str());
    track_log_texture_memory("billboard creation");
    std::string damage;
    if (!statues_load(file("statues").c_str(), &damage)) {
        track_load_refused(damage);
        // The track itself is already loaded here, so all of it is freed.
        race_track_free();
        return false;
    }
    track_log_texture_memory("statue creation");
    cameras_load(file("cameras").c_str());
    track_load_finish(scenery_solid_statues());
    return true;
}

void race_track_free() {
    lines_free();
    track_free();
    scenery_clear();
}
