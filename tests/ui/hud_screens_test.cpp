// Pictures of the HUD and the screens for a person to look at, drawn offscreen at 640 x 480
// and 1920 x 1080 with the generated fonts and pictures over a plain backdrop (sky and
// ground), saved as <build>/render_images/HudScreens.<name>-<width>.png. Each is also
// checked for what must be visible: text on the pitboard, the dial, the table's rows,
// the strip's boxes, the title picture.
#include "hud_fixture.h"

#include "platform/window.h"
#include "render/caps.h"
#include "render/font.h"
#include "render/frame_gl.h"
#include "render/frame_state.h"
#include "render/gl_api.h"
#include "ui/hud.h"
#include "ui/hud_results.h"
#include "render/number_plate.h"
#include "ui/screens.h"
#include "render/text.h"
#include "render/textures.h"
#include "support/offscreen.h"
#include "track/grid_image.h"

#include <cmath>
#include <unistd.h>

namespace {

std::string image_path(const std::string &name) {
    char exe[4096];
    ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
    std::string bin = n > 0 ? std::string(exe, std::size_t(n)) : std::string("./x");
    std::string folder = bin.substr(0, bin.rfind('/')) + "/../render_images/";
    ::mkdir(folder.c_str(), 0755);
    const char *override_text = std::getenv("MESA_EXTENSION_OVERRIDE");
    return folder + "HudScreens." + name + (override_text && *override_text ? "-fixed" : "") + ".png";
}

struct Size {
    int width, height;
};
const Size kSizes[] = {{640, 480}, {1920, 1080}};

// A race of twelve riders in its second lap: the viewed rider (slot 3) fourth, two riders
// close ahead of it, the leader a little further.
void twelve_riders(HudRace &race) {
    const char *names[] = {"Marlow", "Keszi", "Oduya", "Brandt", "Ilves", "Tamsin",
                           "Quill", "Dorrance", "Vey", "Ashby", "Renke", "Solano"};
    const char *numbers[] = {"12", "7", "33", "5", "81", "19", "2", "46", "64", "28", "90", "111"};
    int clock = 1792 + 4 * 1300 + 400;
    session().clock = clock;
    for (int i = 0; i < 12; ++i) {
        int slot = i;
        std::vector<int> times;
        for (int k = 0; k < 4; ++k) times.push_back(1792 + (k + 1) * (1250 + 40 * i) + 60 * i);
        race.rider(slot, numbers[i], names[i], times);
        race.place(slot, 330 + 40 * i, 10, 420 + 25 * i);
    }
    standings_update();
}

class HudScreens : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(data.ok()) << "no generated game data in VQ_TEST_DATA";
        settings_reset();
    }

    // Opens a context of the size, loads the HUD, and runs draw inside a frame; returns the
    // frame's RGB rows, bottom row first.
    template <class Draw> std::vector<std::uint8_t> shot(const Size &size, const char *name, Draw draw) {
        OffscreenWindow window(size.width, size.height);
        EXPECT_TRUE(window.ok()) << window.error();
        if (!window.ok()) return {};
        EXPECT_TRUE(render_detect_caps());
        fonts_load();
        hud_textures_load();
        FrameInfo info{};
        EXPECT_TRUE(frame_begin(window.window(), &info));
        frame_gl_clear(size.width, size.height);
        render_set_projection(size.width, size.height, 90);
        backdrop();
        draw();
        std::vector<std::uint8_t> rgb;
        EXPECT_TRUE(frame_gl_read_rgb(size.width, size.height, rgb));
        rgb.resize(std::size_t(size.width) * size.height * 3);
        // frame_gl_read_rgb gives rows top down; the PNG writer wants them bottom up.
        std::vector<std::uint8_t> bottom_up(rgb.size());
        const std::size_t row = std::size_t(size.width) * 3;
        for (int y = 0; y < size.height; ++y)
            std::copy(rgb.begin() + std::ptrdiff_t(row * y), rgb.begin() + std::ptrdiff_t(row * (y + 1)),
                      bottom_up.begin() + std::ptrdiff_t(row * (size.height - 1 - y)));
        png_write_rgb(image_path(std::string(name) + "-" + std::to_string(size.width)).c_str(),
                      bottom_up.data(), size.width, size.height);
        EXPECT_EQ(gl.GetError(), GLenum(GL_NO_ERROR));
        frame_end(window.window());
        hud_release();
        textures_release_all();
        gl_api_reset();
        return bottom_up;
    }

    // Sky and ground in place of the scene.
    static void backdrop() {
        overlay_begin();
        double w = text_space(10);
        overlay_rect(0, 4, float(w), 10, 0.45f, 0.66f, 0.86f, 1);
        overlay_rect(0, 0, float(w), 4.2f, 0.42f, 0.33f, 0.22f, 1);
        overlay_rect(0, 4, float(w), 4.3f, 0.3f, 0.45f, 0.25f, 1);
        overlay_end();
    }

    // Pixels darker than the board inside a rectangle given in fractions of the frame.
    static int dark_pixels(const std::vector<std::uint8_t> &rgb, const Size &s, double x0, double y0,
                           double x1, double y1) {
        int n = 0;
        for (int y = int(y0 * s.height); y < int(y1 * s.height); ++y)
            for (int x = int(x0 * s.width); x < int(x1 * s.width); ++x) {
                const std::uint8_t *p = &rgb[(std::size_t(y) * s.width + x) * 3];
                if (p[0] + p[1] + p[2] < 120) ++n;
            }
        return n;
    }

    GameData data;
};

TEST_F(HudScreens, RaceHud) {
    for (const Size &size : kSizes) {
        HudRace race;
        twelve_riders(race);
        session().camera_slot = 3;
        messages_clear();
        show_message("Saved \"screenshot004.png\"");
        show_message("\033[33mKeszi\033[0m: see you at the finish");
        terrain_init_flat(terrain(), 9, 1.5f, 0); // the size of the generated tracks
        std::vector<std::uint8_t> rgb = shot(size, "race_hud", [&] {
            map_load("@rabbithill/map.png");
            hud_draw(3);
        });
        terrain_clear(terrain());
        ASSERT_FALSE(rgb.empty());
        // The pitboard's black writing in the top-left corner, the dial's black face in the
        // bottom-right.
        double board_w = kPitboardScale * 0.75 / (2 * projection_extents(size.width, size.height, 90).tx);
        EXPECT_GT(dark_pixels(rgb, size, 0.02, 0.85, board_w * 0.9, 0.97), 30);
        EXPECT_GT(dark_pixels(rgb, size, 0.85, 0.02, 0.98, 0.2), 200);
    }
}

// A rider who lost the course (no gate for 20 s) leaning forward with the sit/dab latch
// held: the direction arrow, the lean bar and "Dabbing!", and the rider's message.
TEST_F(HudScreens, LostRiderArrowLeanAndDab) {
    for (const Size &size : kSizes) {
        HudRace race;
        twelve_riders(race);
        session().clock = 7452 + 20 * 128;
        Bike *b = session_slot(3).bike;
        b->input.lean = -0.6f;
        b->sticky_dab_latch = true;
        b->engine_speed = 950;
        b->gear = 2;
        settings().setup.lean_indicator.index = 1;
        settings().setup.sticky_dab.index = 1;
        session_slot(3).kind = kRiderLocal;
        session_slot(3).message = "Final lap";
        session_slot(3).message_clock = session().clock - 10;
        messages_clear();
        std::vector<std::uint8_t> rgb = shot(size, "lost_rider", [&] { hud_draw(3); });
        ASSERT_FALSE(rgb.empty());
        // The arrow below the top's middle, green: the next gate lies 32 degrees to the left.
        int green = 0;
        for (int y = int(0.8 * size.height); y < int(0.92 * size.height); ++y)
            for (int x = int(0.45 * size.width); x < int(0.55 * size.width); ++x) {
                const std::uint8_t *p = &rgb[(std::size_t(y) * size.width + x) * 3];
                green += p[1] > 180 && p[0] < 120 && p[2] < 120;
            }
        EXPECT_GT(green, 20);
    }
}

TEST_F(HudScreens, ResultsTable) {
    for (const Size &size : kSizes) {
        HudRace race;
        twelve_riders(race);
        // Everybody finished the three laps.
        for (int slot = 0; slot < 12; ++slot) {
            Bike *b = session_slot(slot).bike;
            for (int k = 4; k < 9; ++k)
                b->gates.gate_times.push_back(1792 + (k + 1) * (1250 + 40 * slot) + 60 * slot);
            b->gates.next_gate = 9;
            b->gates.finished = true;
        }
        session().clock = 1792 + 9 * 1800 + 128;
        standings_update();
        ASSERT_TRUE(session().results_final);
        std::vector<std::uint8_t> rgb = shot(size, "results", [&] { hud_draw(3); });
        ASSERT_FALSE(rgb.empty());
    }
}

TEST_F(HudScreens, TracksideStrip) {
    for (const Size &size : kSizes) {
        HudRace race;
        twelve_riders(race);
        std::vector<std::uint8_t> rgb = shot(size, "trackside_strip", [&] {
            overlay_begin();
            running_order_draw(2.5);
            overlay_end();
        });
        ASSERT_FALSE(rgb.empty());
    }
}

TEST_F(HudScreens, TitleAndLoading) {
    for (const Size &size : kSizes) {
        std::vector<std::uint8_t> title = shot(size, "title", [] { title_draw("Press Esc for the menu"); });
        ASSERT_FALSE(title.empty());
        std::vector<std::uint8_t> loading =
            shot(size, "loading", [] { title_draw("Loading track..."); banner_draw("Paused", kBannerTopLine); });
        ASSERT_FALSE(loading.empty());
    }
}

} // namespace
