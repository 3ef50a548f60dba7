// The menu's drawing: every page laid out at four window sizes (items inside the window
// and apart, each text inside its box) with the generated font and long texts in the
// lists, and the colours of a page drawn offscreen.
#include "files/settings.h"
#include "files/vfs.h"
#include "platform/messages.h"
#include "race/series.h"
#include "race/series_table.h"
#include "render/caps.h"
#include "render/font.h"
#include "render/frame_gl.h"
#include "render/gl_api.h"
#include "files/skins.h"
#include "sim/catalogue.h"
#include "support/offscreen.h"
#include "support/tempdir.h"
#include "ui/menu.h"
#include "ui/menu_draw.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cmath>
#include <string>
#include <vector>

namespace {

// A series of n entrants (roster numbers 20, 21, ...) and `events` single-moto rounds
// (40 points for a win, one fewer per place), the first `recorded` of them finished in
// the order `order` (entrant indices, n being the player).
PointsSeries standings_fixture(const std::string &title, int n, int events, int recorded,
                               const std::vector<int> &order) {
    PointsSeries s;
    s.name = "fixture.series";
    s.title = title;
    s.entrant_count = n;
    // Index n is the player: its finisher has an empty number and true for its second flag, while
    // every other index k finishes as the string of its roster number, so index 0 is "20" and
    // index 2 is "22".
    for (int k = 0; k < n; ++k) s.entrant_numbers[k] = 20 + k;
    s.events.resize(std::size_t(events));
    for (SeriesEvent &e : s.events) {
        e.title = "Moto at Rabbit Hill";
        // Place p earns 40 - p in both the moto and the overall table, so the winner gets 40,
        // second 39 and third 38.
        for (int p = 0; p < kSeriesTablePlaces; ++p) e.moto_points[p] = e.overall_points[p] = 40 - p;
    }
    std::vector<SeriesFinisher> finish;
    for (int k : order)
        finish.push_back(k == n ? SeriesFinisher{"", true, true}
                                : SeriesFinisher{std::to_string(20 + k), false, true});
    // The same finishing order is recorded for each of the first `recorded` events; the later
    // events stay without a result.
    for (int e = 0; e < recorded; ++e) series_record_order(s, e, finish);
    return s;
}

// Loads the generated font (the text widths a player sees) and fills every list with
// what the program would, some of it long.
class MenuLayout : public ::testing::Test {
protected:
    // Runs once for the whole suite; the environment is set before vfs_reset_for_tests, so the
    // file system starts from the temporary home and the generated data rather than from the
    // caller's.
    static void SetUpTestSuite() {
        const char *data = std::getenv("VQ_TEST_DATA");
        ASSERT_TRUE(data && *data) << "VQ_TEST_DATA names the generated game data";
        // These three objects live for the whole suite and are deleted in TearDownTestSuite in the
        // reverse order of their creation.
        home_ = new TempDir();
        env_home_ = new ScopedEnv("XDG_DATA_HOME", home_->path().c_str());
        env_data_ = new ScopedEnv("VQ_HOME", data);
        vfs_reset_for_tests();
        ASSERT_TRUE(fonts_load());
        settings_set_bike_models(bike_model_names(), kBikeModelCount);
        skin_lists_install();
    }
    static void TearDownTestSuite() {
        fonts_release();
        vfs_reset_for_tests();
        delete env_data_;
        delete env_home_;
        delete home_;
    }
    void SetUp() override {
        settings_reset();
        menu_state() = MenuState{};
        // Ninety copies of a wide letter give a track title, a series title and a demo label too
        // long for any row at these window sizes.
        const std::string long_name(90, 'W');
        // Two tracks, the second with the long title, and "long" passed as the last argument.
        settings_set_track_list({"rabbithill", "long"}, {"Rabbit Hill", "The " + long_name + " Track"},
                                "long");
        const VideoMode modes[] = {{1920, 1080, 32}, {1280, 720, 32}};
        video_modes_build(modes, 2);
        Settings &st = settings();
        // The cursor at the end of the long host name and in the middle of the long rider name, so
        // both ways of scrolling a text field are laid out.
        st.server_name.text = "a.very.long.host.name.of.a.race.server.somewhere.example:19800";
        st.server_name.cursor = int(st.server_name.text.size());
        st.setup.name.text = std::string(63, 'M');
        st.setup.name.cursor = 30;
        // With no key name, the skip control's row has only the long axis name to show and fit.
        st.controls[kControlSkip].key_name = nullptr;
        st.controls[kControlSkip].axis_name = "AVeryLongPadNameWithManyLettersInItForSure axis 3";
        MenuState &m = menu_state();
        // A short series, and the largest field over two blocks of rounds.
        std::vector<int> all(40);
        for (int k = 0; k < 40; ++k) all[std::size_t(k)] = 39 - k;
        series_state() = SeriesState{};
        series_state().list = {standings_fixture("Summer Nationals", 3, 2, 1, {3, 0, 1, 2}),
                               standings_fixture(long_name, 39, 10, 10, all)};
        // series_choose(1) picks the 39-entrant series with ten rounds, and the series rows are
        // filled only after that choice.
        series_choose(1);
        menu_series_rows_fill();
        m.demo_rows[0].label = long_name;
        m.demo_rows[1].label = "default";
        // A chat line of 119 characters with the cursor at its end.
        m.chat_line.text = std::string(119, 'c');
        m.chat_line.cursor = 119;
        messages_clear();
        show_message(("a message longer than any line of the chat page " + long_name).c_str());
    }
    // Each test starts from fresh menu, series and settings state, because all three are shared
    // globals.
    void TearDown() override {
        menu_state() = MenuState{};
        series_state() = SeriesState{};
        settings_reset();
    }
    static TempDir *home_;
    static ScopedEnv *env_home_, *env_data_;
};
TempDir *MenuLayout::home_ = nullptr;
ScopedEnv *MenuLayout::env_home_ = nullptr;
ScopedEnv *MenuLayout::env_data_ = nullptr;

// The comparisons are strict, so two rects that only share an edge, such as a.x1 == b.x0 == 100,
// do not overlap.
bool overlap(const ItemRect &a, const ItemRect &b) {
    return a.x0 < b.x1 && b.x0 < a.x1 && a.y0 < b.y1 && b.y0 < a.y1;
}

TEST_F(MenuLayout, EveryPageFitsItsWindow) {
    struct Size {
        int w, h;
    };
    const Size sizes[] = {{640, 480}, {800, 600}, {1280, 720}, {1920, 1080}};
    const float e = 1; // a pixel of rounding
    for (const Size &z : sizes) {
        for (int page = 0; page < kMenuPageCount; ++page) {
            SCOPED_TRACE(std::string(menu_page_title(page)) + " at " + std::to_string(z.w) + "x" +
                         std::to_string(z.h));
            // The picker page shows nothing until it is opened, here with the bike choices and
            // kMenuBikeSetupPage as its last argument.
            if (page == kMenuPickerPage)
                picker_open(&settings().setup.bike, "Choose Bike", picker_choose_bike, kMenuBikeSetupPage);
            menu_state().page = page;
            menu_state().hovered = page == kMenuBikeSetupPage ? 4 : 0;
            MenuPicture pic;
            // menu_layout has to run before menu_item_rect, which reads the rects this layout has
            // just placed.
            menu_layout(z.w, z.h, 5, pic);
            MenuItem items[kMenuMaxItems];
            int n = menu_page_items(page, items);
            int drawn = 0;
            for (int i = 0; i < n; ++i) {
                const ItemRect &r = menu_item_rect(items[i]);
                // A negative x0 marks an item that was not drawn on this page, so it is neither
                // counted nor checked.
                if (r.x0 < 0) continue;
                ++drawn;
                EXPECT_TRUE(r.x0 < r.x1 && r.y0 < r.y1 && r.x1 <= z.w && r.y1 <= z.h) << "item " << i;
                // Each pair of items is compared once, only against the earlier items.
                for (int j = 0; j < i; ++j)
                    EXPECT_FALSE(overlap(r, menu_item_rect(items[j]))) << "items " << j << " and " << i;
            }
            // A page draws no item exactly when it is the quit page or has no items at all.
            EXPECT_EQ(drawn == 0, page == kMenuQuitPage || n == 0);
            for (const MenuBox &b : pic.boxes)
                EXPECT_TRUE(b.x0 >= -e && b.y0 >= -e && b.x1 <= z.w + e && b.y1 <= z.h + e)
                    << "a box at " << b.x0 << "," << b.y0 << " .. " << b.x1 << "," << b.y1;
            for (const MenuText &t : pic.texts) {
                EXPECT_TRUE(t.x >= -e && t.x + t.width <= z.w + e && t.y >= -e && t.y + t.size <= z.h + e)
                    << "'" << t.text << "' leaves the window";
                // A negative box index means the text stands free; otherwise it indexes pic.boxes
                // and must fit inside that box.
                if (t.box < 0) continue;
                const MenuBox &b = pic.boxes[std::size_t(t.box)];
                EXPECT_TRUE(t.x >= b.x0 - e && t.x + t.width <= b.x1 + e && t.y >= b.y0 - e &&
                            t.y + t.size <= b.y1 + e)
                    << "'" << t.text << "' leaves its box";
            }
        }
    }
}

// The colours over a frame cleared to one colour: the darkened background, the hovered
// box and another; the chat page darkens the window further.
TEST_F(MenuLayout, HoveredBoxAndDarkenedBackgroundOffscreen) {
    OffscreenWindow window(640, 480);
    ASSERT_TRUE(window.ok()) << window.error();
    ASSERT_TRUE(render_detect_caps());
    ASSERT_TRUE(fonts_load());
    const float c0[3] = {0.2f, 0.4f, 0.8f};
    // Through the layer kept between frames (direct: painted straight into the frame, as
    // without framebuffer objects).
    auto draw = [&](int page, int hovered, bool direct = false) {
        FrameInfo info{};
        EXPECT_TRUE(frame_begin(window.window(), &info));
        gl.ClearColor(c0[0], c0[1], c0[2], 1);
        gl.Clear(GL_COLOR_BUFFER_BIT);
        menu_state().page = page;
        menu_state().hovered = hovered;
        MenuPicture picture;
        menu_layout(640, 480, 20, picture);
        if (direct)
            menu_paint(picture, 640, 480);
        else
            menu_draw(640, 480, 20);
        std::vector<unsigned char> rgb;
        EXPECT_TRUE(frame_gl_read_rgb(640, 480, rgb));
        frame_end(window.window());
        return rgb;
    };
    auto expect_colour = [](const std::vector<unsigned char> &rgb, int x, int y, const float *want,
                            const char *what) {
        const unsigned char *p = &rgb[(std::size_t(y) * 640 + std::size_t(x)) * 3];
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(p[k], want[k] * 255, 3) << what << " channel " << k;
    };
    // Expected blends; with the clear colour's red of 0.2 the background's red is 0.5*0.2+0.5*0.2
    // = 0.2 (51), and the hovered box's red is 0.8*0.9+0.2*0.2 = 0.76 (about 194). The chat page
    // leaves a quarter of the background.
    float bg[3], hovered[3], other[3], chat[3];
    for (int k = 0; k < 3; ++k) {
        bg[k] = 0.5f * 0.2f + 0.5f * c0[k];
        hovered[k] = 0.8f * 0.9f + 0.2f * bg[k];
        other[k] = 0.25f * 0.5f + 0.75f * bg[k];
        chat[k] = 0.25f * bg[k];
    }
    std::vector<unsigned char> rgb = draw(kMenuMainPage, 0);
    const MenuButtons &b = menu_buttons();
    const ItemRect first = b.main[0].rect, last = b.main[8].rect;
    expect_colour(rgb, 5, 5, bg, "background");
    // hovered is 0, so the first main button is hovered and the ninth is not; each is sampled 4
    // pixels inside its right edge at its vertical middle.
    expect_colour(rgb, first.x1 - 4, (first.y0 + first.y1) / 2, hovered, "hovered box");
    expect_colour(rgb, last.x1 - 4, (last.y0 + last.y1) / 2, other, "another box");
    // The layer looks as the page painted directly.
    std::vector<unsigned char> direct = draw(kMenuMainPage, 0, true);
    int differ = 0;
    // Counts channels that differ by more than 3 between the two pictures; fewer than 100 of the
    // 921600 channels may differ.
    for (std::size_t k = 0; k < rgb.size(); ++k) differ += std::abs(int(rgb[k]) - int(direct[k])) > 3;
    EXPECT_LT(differ, 100);
    rgb = draw(kMenuChatPage, 0);
    expect_colour(rgb, 5, 5, chat, "chat page");
    // Fonts and the GL function table are released while the window and its context still exist.
    fonts_release();
    gl_api_reset();
}

// The standings page offscreen: the player's row, and only it, in the player's colour,
// at the row the table gives the player (third of six here).
TEST_F(MenuLayout, ThePlayersRowIsDrawnWhereTheTableSaysOffscreen) {
    OffscreenWindow window(640, 480);
    ASSERT_TRUE(window.ok()) << window.error();
    ASSERT_TRUE(render_detect_caps());
    ASSERT_TRUE(fonts_load());
    settings().setup.number.text = "7";
    // Five entrants, with the player (index 5) third in both recorded rounds, so it has 76 points
    // against 80 and 78 for entrants 1 and 0.
    series_state().list = {standings_fixture("Club Cup", 5, 3, 2, {1, 0, 5, 2, 3, 4})};
    series_choose(0);
    const std::vector<SeriesTableBlock> blocks = series_table(series_state().list[0]);
    ASSERT_EQ(blocks.size(), 1u);
    int row = -1;
    for (std::size_t r = 0; r < blocks[0].rows.size(); ++r)
        if (blocks[0].rows[r].entrant == 5) row = int(r);
    ASSERT_EQ(row, 2);

    FrameInfo info{};
    ASSERT_TRUE(frame_begin(window.window(), &info));
    gl.ClearColor(0.3f, 0.3f, 0.3f, 1); // grey: no blue of its own
    gl.Clear(GL_COLOR_BUFFER_BIT);
    menu_state().page = kMenuSeriesPage;
    menu_state().hovered = 0;
    MenuPicture picture;
    menu_layout(640, 480, 20, picture);
    menu_draw(640, 480, 20);
    std::vector<unsigned char> rgb;
    ASSERT_TRUE(frame_gl_read_rgb(640, 480, rgb));
    frame_end(window.window());
    fonts_release();
    gl_api_reset();

    // The column head "No." gives the table's top and its row height.
    const MenuText *head = nullptr;
    for (const MenuText &t : picture.texts)
        if (t.text == "No.") head = &t;
    ASSERT_NE(head, nullptr);
    // The head occupies the first row of height head->size, so row 2 starts three sizes below the
    // head's y.
    const float top = head->y + head->size * float(row + 1), bottom = top + head->size;
    int inside = 0, outside = 0;
    for (int y = 0; y < 480; ++y)
        for (int x = 0; x < 640; ++x) {
            const unsigned char *p = &rgb[(std::size_t(y) * 640 + std::size_t(x)) * 3];
            // Bluish means blue above 90, blue over red by more than 20, and red and green within
            // 12 of each other; the grey clear colour (about 76 in each channel) fails the first
            // test.
            bool bluish = p[2] > 90 && p[2] - p[0] > 20 && std::abs(p[0] - p[1]) < 12;
            if (!bluish) continue;
            float py = float(y) + 0.5f;
            (py >= top - 1 && py <= bottom + 1 ? inside : outside)++;
        }
    EXPECT_GT(inside, 30) << "the player's row is not in its colour where the table puts it";
    EXPECT_EQ(outside, 0) << "the player's colour elsewhere on the page";
}

} // namespace
