// Shared set-up of the HUD tests: a synthetic race whose riders are bare bike records with
// scripted gate times on a three-gate course (a frame body only where a test needs a
// position), with the font helpers of the text tests (a synthetic font whose quads are
// easy to predict, and the generated fonts and HUD pictures of the build's game data).
#pragma once
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "files/settings.h"
#include "platform/messages.h"
#include "race/session.h"
#include "race/standings.h"
#include "render/font_fixture.h"
#include "sim/bike.h"
#include "sim/world.h"
#include "track/gates.h"
#include "track/terrain.h"

// A course of three checkpoints whose laps are both "0 1 2": indices 2, 5, 8, ... end
// laps 1, 2, 3, ...
inline GateData hud_three_gate_course() {
    GateData d;
    for (int k = 0; k < 3; ++k) {
        Checkpoint c;
        c.centre[0] = 100.0f * float(k + 1);
        c.centre[2] = 100.0f;
        c.direction[0] = 1.0f;
        c.radius = 5.0f;
        d.checkpoints.push_back(c);
    }
    d.first_lap = {0, 1, 2};
    d.normal_lap = {0, 1, 2};
    d.first_lap_segments = d.normal_lap_segments = 3;
    return d;
}

class HudRace {
public:
    HudRace() {
        reset();
        gates() = hud_three_gate_course();
        RaceSession &s = session();
        s.gate_drop = 1792;
        s.laps = s.total_laps = 3;
        s.halfway_lap = 2;
    }
    ~HudRace() {
        for (int m = 0; m < kSlotCount; ++m) session_slot(m) = RiderSlot{};
        for (dBodyID b : bodies_) dBodyDestroy(b);
        reset();
        gates_free();
    }
    HudRace(const HudRace &) = delete;
    HudRace &operator=(const HudRace &) = delete;

    // A rider in slot with the given gate times (next_gate just past the last one).
    Bike *rider(int slot, const char *number, const char *name, std::vector<int> times,
                int kind = kRiderRobot) {
        auto b = std::make_unique<Bike>();
        b->model.name = "kx125";
        std::snprintf(b->number_text, sizeof b->number_text, "%s", number);
        b->gates.gate_times = std::move(times);
        b->gates.next_gate = int(b->gates.gate_times.size());
        RiderSlot &rs = session_slot(slot);
        rs.bike = b.get();
        rs.kind = kind;
        rs.name = name;
        bikes_.push_back(std::move(b));
        return bikes_.back().get();
    }
    // Gives the rider in slot a frame body at (x, y, z).
    void place(int slot, double x, double y, double z) {
        physics_world_create();
        dBodyID body = dBodyCreate(physics_world());
        dBodySetPosition(body, x, y, z);
        bodies_.push_back(body);
        session_slot(slot).bike->body[kBodyFrame] = body;
    }
    // gates_passed gates evenly spaced by step steps from first.
    static std::vector<int> even(int gates_passed, int first, int step) {
        std::vector<int> t;
        for (int k = 0; k < gates_passed; ++k) t.push_back(first + k * step);
        return t;
    }

private:
    static void reset() {
        session_hooks_install(SessionHooks{});
        session() = RaceSession{};
        standings_reset();
    }
    std::vector<std::unique_ptr<Bike>> bikes_;
    std::vector<dBodyID> bodies_;
};
