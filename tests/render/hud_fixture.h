// Shared set-up of the HUD tests: a synthetic race whose riders are bare bike records with
// scripted gate times on a three-gate course (a frame body only where a test needs a
// position), a synthetic font whose quads are easy to predict, and the generated fonts and
// HUD pictures of the build's game data.
#pragma once
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <vector>

#include <gtest/gtest.h>

#include "files/settings.h"
#include "files/vfs.h"
#include "platform/messages.h"
#include "race/session.h"
#include "race/standings.h"
#include "render/font.h"
#include "sim/bike.h"
#include "sim/world.h"
#include "support/tempdir.h"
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

// A font image in the loader's layout: one glyph row `rows` pixels high whose glyphs
// are `widths` pixels wide, each filled with opaque white, on a sheet wide enough for
// all; the separator is magenta. A missing separator row or top-line boundary can be
// asked for. RGBA, rows top down.
struct FontImage {
    std::vector<std::uint8_t> rgba;
    int width = 0, height = 0;
};
inline FontImage font_image(const std::vector<int> &widths, int rows, bool separator_row = true) {
    FontImage im;
    im.width = 1;
    for (int w : widths) im.width += w + 1;
    im.height = rows + (separator_row ? 1 : 0);
    im.rgba.assign(std::size_t(im.width) * im.height * 4, 0);
    auto put = [&](int x, int y, std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a) {
        std::uint8_t *p = &im.rgba[(std::size_t(y) * im.width + x) * 4];
        p[0] = r;
        p[1] = g;
        p[2] = b;
        p[3] = a;
    };
    put(0, 0, 255, 0, 255, 255);
    int x = 1;
    for (int w : widths) {
        for (int gx = x; gx < x + w; ++gx)
            for (int y = 1; y < rows; ++y) put(gx, y, 255, 255, 255, 255);
        x += w;
        put(x, 0, 255, 0, 255, 255);
        ++x;
    }
    if (separator_row)
        for (int px = 0; px < im.width; ++px) put(px, rows, 255, 0, 255, 255);
    return im;
}

// Installs a text font whose glyphs for chars are 1/2, 1, 3/2 ... units wide in turn
// (the space 1/2, as "-" is first when listed) and a fake texture, so that text_draw
// runs with a recording sink and no GL.
inline void install_test_font(const char *chars) {
    std::vector<int> widths;
    for (std::size_t i = 0; chars[i]; ++i) widths.push_back(int(4 + 4 * (i % 3)));
    FontImage im = font_image(widths, 8);
    Font &f = font_text();
    font_cut(f, im.rgba.data(), im.width, im.height, chars);
    f.texture = 1;
}

// Points the file system at the build's generated game data (VQ_TEST_DATA); ok() is false
// (and the test fails) when it is missing.
class GameData {
public:
    GameData()
        : xdg_("XDG_DATA_HOME", home_.path().c_str()), vq_("VQ_HOME", data_folder().c_str()) {
        vfs_reset_for_tests();
    }
    ~GameData() { vfs_reset_for_tests(); }
    bool ok() const {
        struct stat st;
        return stat((data_folder() + "/hud.saf").c_str(), &st) == 0;
    }
    static std::string data_folder() {
        const char *d = std::getenv("VQ_TEST_DATA");
        return d ? d : "";
    }

private:
    TempDir home_;
    ScopedEnv xdg_, vq_;
};
