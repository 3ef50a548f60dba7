// The HUD drawn offscreen and read back: printed glyphs inside their box, the needle of
// the dial, a rider's marker on the map and the band of the viewed results row.
#include "hud_fixture.h"

#include "render/frame_state.h"
#include "render/gl_api.h"
#include "ui/hud.h"
#include "ui/hud_results.h"
#include "render/text.h"
#include "render/textures.h"
#include "support/render_fixture.h"
#include "support/test_images.h"

#include <cmath>

namespace {

class HudPixels : public RenderTest {
protected:
    void SetUp() override {
        RenderTest::SetUp();
        render_set_projection(kWidth, kHeight, 90);
    }
    void TearDown() override {
        hud_release();
        RenderTest::TearDown();
    }
    // Whether a pixel of the 3 x 3 block around (x, y) (from the bottom) is mostly red.
    bool red(int x, int y) const {
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx) {
                std::vector<int> p = pixel(x + dx, y + dy);
                if (p[0] > 120 && p[1] < 60 && p[2] < 60) return true;
            }
        return false;
    }
    // The brightest channel sum in the 3 x 3 block around (x, y).
    int brightest_near(int x, int y) const {
        int best = 0;
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx) {
                std::vector<int> p = pixel(x + dx, y + dy);
                best = std::max(best, p[0] + p[1] + p[2]);
            }
        return best;
    }
    // The brightest channel sum in the 3 x 3 block around (x, y).
    int yellow_near(int x, int y) const {
        int best = 0;
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx) {
                std::vector<int> p = pixel(x + dx, y + dy);
                if (p[0] > 180 && p[1] > 140 && p[2] < 90) best = std::max(best, p[0] + p[1]);
            }
        return best;
    }
};

TEST_F(HudPixels, PrintedGlyphsStayInsideTheirBox) {
    GameData data;
    ASSERT_TRUE(data.ok()) << "no generated game data in VQ_TEST_DATA";
    ASSERT_TRUE(fonts_load());
    overlay_begin();
    text_space(6); // 16 pixels a line
    text_cursor(2, 2, 1);
    text_draw_white("88");
    overlay_end();
    const double unit = kHeight / 6.0;
    const int x0 = int(2 * unit), x1 = int(std::ceil((2 + text_width("88")) * unit));
    const int y0 = int(2 * unit), y1 = int(3 * unit);
    std::vector<std::uint8_t> rgba = read_pixels();
    int inside = 0, outside = 0;
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            bool lit = rgba[(std::size_t(y) * kWidth + x) * 4] > 100;
            bool in = x >= x0 - 1 && x <= x1 && y >= y0 - 1 && y <= y1;
            (in ? inside : outside) += lit;
        }
    EXPECT_GT(inside, 40) << save_image();
    EXPECT_EQ(outside, 0) << save_image();
    // Two eights: lit pixels in both halves of the box.
    int left = 0, right = 0;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x)
            if (rgba[(std::size_t(y) * kWidth + x) * 4] > 100) ++(x < (x0 + x1) / 2 ? left : right);
    EXPECT_GT(left, 15);
    EXPECT_GT(right, 15);
}

TEST_F(HudPixels, TheNeedlePointsAtTheEngineSpeed) {
    // Without the dial's picture its square is a dark panel; the needle is red on it.
    const double tx = projection().tx, ty = projection().ty;
    const double s = ty * kTachScale, m = 0.02 * ty;
    const double cx = tx - s - m, cy = -ty + s + m;
    auto to_pixel = [&](double x, double y, int &px, int &py) {
        px = int((x + tx) / (2 * tx) * kWidth);
        py = int((y + ty) / (2 * ty) * kHeight);
    };
    struct Case {
        double rpm;
        double angle; // clockwise from up
    };
    for (const Case &c : {Case{0, -0.75 * M_PI}, Case{8000, 0}, Case{12000, 0.375 * M_PI}}) {
        SCOPED_TRACE(c.rpm);
        gl.Clear(GL_COLOR_BUFFER_BIT);
        overlay_begin();
        hud_space();
        tach_draw(c.rpm, 2);
        overlay_end();
        // Along the needle, between its base and its tip: red; on the other side: not.
        int hits = 0, opposite = 0;
        for (double r : {0.4, 0.55}) {
            int px, py;
            to_pixel(cx + r * s * std::sin(c.angle), cy + r * s * std::cos(c.angle), px, py);
            hits += red(px, py);
            to_pixel(cx - r * s * std::sin(c.angle), cy - r * s * std::cos(c.angle), px, py);
            opposite += red(px, py);
        }
        EXPECT_GE(hits, 2) << save_image(std::to_string(int(c.rpm)));
        EXPECT_EQ(opposite, 0) << save_image(std::to_string(int(c.rpm)));
    }
}

TEST_F(HudPixels, RiderMarkersSitAtTheirMapPositions) {
    VfsSandbox box;
    std::vector<std::uint8_t> clear(16 * 16 * 4, 0);
    box.write_home("fix/map.png", png_bytes(clear.data(), 16, 16, 4));
    box.reset();
    map_load("@fix/map.png");
    ASSERT_NE(hud_map_texture(), 0u);
    terrain_init_flat(terrain(), 7, 2.0f, 0); // 512 ft on a side
    settings_reset();
    settings().map_scale = 2.5;
    HudRace race;
    race.rider(0, "1", "Near", {});
    race.place(0, 128, 0, 384);
    race.rider(1, "2", "Lost", {});
    race.place(1, -300, 0, 900); // off the terrain: clamped to the map's corner

    overlay_begin();
    hud_space();
    map_draw(0);
    overlay_end();
    const double tx = projection().tx, ty = projection().ty;
    const double side = 2.5 * ty * kMapScale, x0 = tx - side, y1 = ty;
    auto px = [&](double u) { return int((x0 + u * side + tx) / (2 * tx) * kWidth); };
    auto py = [&](double v) { return int((y1 - v * side + ty) / (2 * ty) * kHeight); };
    EXPECT_GT(yellow_near(px(0.25), py(0.75)), 0) << save_image();
    // Elsewhere on the map no yellow: the viewed rider is the one marker in yellow.
    EXPECT_EQ(yellow_near(px(0.75), py(0.25)), 0);
    // The other rider is a light marker at the bottom-left corner of the map.
    EXPECT_GT(brightest_near(px(0.0), py(1.0)), 450) << save_image();
    EXPECT_LT(brightest_near(px(0.5), py(0.5)), 100); // an empty part of the map
    terrain_clear(terrain());
    settings_reset();
}

TEST_F(HudPixels, TheViewedResultsRowIsOnABand) {
    GameData data;
    ASSERT_TRUE(fonts_load());
    HudRace race;
    RaceSession &s = session();
    s.laps = s.total_laps = 1;
    race.rider(4, "12", "Marlow", {2048, 2304, 2560});
    race.rider(6, "7", "Keszi", {2100, 2400, 2700});
    race.rider(9, "5", "Brandt", {2150, 2450, 2800});
    for (int slot : {4, 6, 9}) session_slot(slot).bike->gates.finished = true;
    standings_update();
    ASSERT_TRUE(s.results_final);

    overlay_begin();
    results_draw(6); // the second row
    overlay_end();
    // A point between the gap and best time columns, in the middle of each row.
    auto band_pixel = [&](int row) {
        double x0, y0, x1, y1;
        EXPECT_TRUE(results_row_box(row, x0, y0, x1, y1));
        int x = int((x0 + (x1 - x0) * 23.5 / 50) * kWidth);
        int y = int((y0 + y1) / 2 * kHeight);
        return pixel(x, y);
    };
    std::vector<int> viewed = band_pixel(1), other = band_pixel(0), third = band_pixel(2);
    EXPECT_GT(viewed[0], other[0] + 50) << save_image();
    EXPECT_GT(viewed[0], third[0] + 50) << save_image();
    EXPECT_GT(viewed[1], viewed[2]); // yellow, not white
}

} // namespace
