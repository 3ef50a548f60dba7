// The menu's input: navigation, the widget keys, the picker, the pages' actions, the
// sessions it starts, the server history, the settings it changes, and the keys that reach
// it through the main loop's event queue (the quit page, the binding capture, Esc, the chat
// key, pads).
#include "core/controls.h"
#include "core/mainloop.h"
#include "files/config.h"
#include "files/graphics_presets.h"
#include "files/settings.h"
#include "files/setup.h"
#include "net/netclient.h"
#include "platform/events.h"
#include "platform/input.h"
#include "platform/messages.h"
#include "platform/process.h"
#include "race/demo_fixture.h"
#include "race/series.h"
#include "track/track.h"
#include "render/render_settings.h"
#include "sim/bike.h"
#include "sim/catalogue.h"
#include "sim/setup.h"
#include "ui/menu.h"
#include "ui/menu_draw.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr int K = kEventKeyBase;
constexpr int kUp = K + 0x148, kDown = K + 0x150, kLeft = K + 0x14B, kRight = K + 0x14D;
constexpr int kEnter = K + 0x1C, kKeypadEnter = K + 0x11C, kEsc = K + 0x01;
constexpr int kPageUp = K + 0x149, kPageDown = K + 0x151;

// The fixed menu keys as the input layer resolves them.
void resolve_menu_keys() {
    MenuKeys &k = menu_keys();
    k.up = kUp;
    k.down = kDown;
    k.left = kLeft;
    k.right = kRight;
    k.enter = kEnter;
    k.keypad_enter = kKeypadEnter;
    k.esc = kEsc;
    k.pause = K + 0x45;
    k.cursor_left = kEventMouseLeft;
    k.cursor_right = kEventMouseRight;
    k.page_up = kPageUp;
    k.page_down = kPageDown;
}

// Every press in a frame of its own (the page guard is cleared in between).
void key(int code) {
    menu_state().page_guard = false;
    menu_input(code);
}
void open(int page, int hovered = 0) {
    menu_state().page = page;
    menu_state().hovered = hovered;
}
// Writes every item's rectangle as a 640 x 480 frame would.
void lay_out() {
    MenuPicture picture;
    menu_layout(640, 480, 20, picture);
}
void click(int x, int y) {
    menu_state().pointer = Pointer{x, y};
    key(kEventMouseLeft);
}
int mid_y(const ItemRect &r) {
    return (r.y0 + r.y1) / 2;
}
std::string last_message() {
    const MessageRing &ring = messages_state();
    return ring.lines[(ring.next + kMessageRingSize - 1) % kMessageRingSize];
}
// Whether one of the last twenty messages is text.
bool said(const std::string &text) {
    const MessageRing &ring = messages_state();
    for (int k = 1; k <= 20; ++k)
        if (text == ring.lines[(ring.next + kMessageRingSize - k) % kMessageRingSize]) return true;
    return false;
}

class MenuTest : public ::testing::Test {
protected:
    void SetUp() override {
        settings_reset();
        messages_clear();
        menu_state() = MenuState{};
        menu_hooks_install(MenuHooks{});
        resolve_menu_keys();
        net_client_for_tests().description_changed = false;
    }
    void TearDown() override {
        menu_state() = MenuState{};
        menu_keys() = MenuKeys{};
        settings_reset();
    }
};

TEST_F(MenuTest, NavigationStaysOnThePage) {
    struct Case {
        int page, from, code, to;
    };
    const Case cases[] = {
        {kMenuMainPage, 8, kDown, 8},       {kMenuMainPage, 0, kUp, 0},
        {kMenuMainPage, 3, kDown, 4},       {kMenuNewRacePage, 46, kDown, 46},
        {kMenuNewRacePage, 7, kUp, 6},      {kMenuControlsPage, 0, kUp, 0},
        {kMenuMultiplayerPage, 3, kDown, 3},
    };
    for (const Case &c : cases) {
        open(c.page, c.from);
        key(c.code);
        EXPECT_EQ(menu_state().hovered, c.to) << menu_page_title(c.page) << " from " << c.from;
        EXPECT_EQ(menu_state().page, c.page);
    }
}

TEST_F(MenuTest, ATwoChoiceListTogglesOnEveryActivationKeyAndOnLeft) {
    open(kMenuNewRacePage, 3); // "Record Demo": "No", "Yes"
    lay_out();
    const ItemRect r = settings().record.rect;
    ChoiceSetting &record = settings().record;
    for (int code : {kEnter, kKeypadEnter, kCharBlank, kRight, kLeft}) {
        int was = record.index;
        key(code);
        EXPECT_EQ(record.index, 1 - was) << code;
    }
    int was = record.index;
    click((r.x0 + r.x1) / 2, mid_y(r));
    EXPECT_EQ(record.index, 1 - was);
    click(r.x1 + 5, mid_y(r)); // outside: a click is no key
    EXPECT_EQ(record.index, 1 - was);
    key(kDown - 1000); // other codes do nothing
    EXPECT_EQ(record.index, 1 - was);
}

TEST_F(MenuTest, SlidersTakeClicksNearTheirBarAndStepInSinglePrecision) {
    open(kMenuNewRacePage, 6); // "Laps", 0 .. 50
    lay_out();
    NumberSetting &laps = settings().laps;
    const int y = mid_y(laps.rect);
    struct Click {
        int x, code;
        double expected;
    };
    const Click clicks[] = {
        {laps.bar_x0 - 10, kEventMouseLeft, 0},  // within 15 px of the bar: the minimum
        {laps.bar_x0 - 20, kEventMouseLeft, 20}, // further: nothing
        {laps.bar_x1 - 1, kEventMouseLeft, 50},  // the maximum
        {(laps.bar_x0 + laps.bar_x1) / 2, kMenuDragCode, 25},
    };
    for (const Click &c : clicks) {
        laps.value = 20;
        menu_state().pointer = Pointer{c.x, y};
        key(c.code);
        EXPECT_EQ(laps.value, c.expected) << "x " << c.x;
    }

    open(kMenuSuspensionPage, 20); // "Rider Mass Distribution" 0.33 .. 0.5 by 0.01
    NumberSetting &mass = settings().setup.rider_mass_distribution;
    EXPECT_EQ(mass.value, 0.33);
    key(kRight);
    EXPECT_EQ(mass.value, double(0.34f));

    // A bar without width, or a slider without range, never divides by zero.
    NumberSetting flat = laps;
    flat.bar_x1 = flat.bar_x0;
    flat.value = 7;
    EXPECT_FALSE(slider_key(flat, kEventMouseLeft, Pointer{flat.bar_x0, y}));
    EXPECT_EQ(flat.value, 7);
    NumberSetting fixed = laps;
    fixed.min = fixed.max = 3;
    fixed.value = 3;
    slider_key(fixed, kEventMouseLeft, Pointer{(laps.bar_x0 + laps.bar_x1) / 2, y});
    EXPECT_EQ(fixed.value, 3);
    slider_key(fixed, kRight, Pointer{});
    EXPECT_EQ(fixed.value, 3);
}

TEST_F(MenuTest, TextFieldKeys) {
    const TextSetting number = settings().setup.number; // 3 characters, overwrite
    const TextSetting name = settings().setup.name;     // 63 characters, insert
    struct Case {
        const char *what;
        const TextSetting &field;
        std::string text;
        int cursor;
        std::vector<int> codes;
        std::string expected;
        int expected_cursor;
    };
    const Case cases[] = {
        {"full number", number, "999", 3, {'5'}, "999", 3},
        {"overwrite", number, "99", 1, {'5'}, "95", 2},
        {"overwrite at the end appends", number, "9", 1, {'8'}, "98", 2},
        {"insert at the maximum length", name, std::string(63, 'a'), 0, {'x'},
         "x" + std::string(62, 'a'), 1},
        {"insert", name, "ac", 1, {'b'}, "abc", 2},
        {"backspace", name, "abc", 3, {kCharBackspace}, "ab", 2},
        {"backspace at the start", name, "abc", 0, {kCharBackspace}, "abc", 0},
        {"delete", name, "abc", 1, {kCharDelete}, "ac", 1},
        {"delete at the end", name, "abc", 3, {kCharDelete}, "abc", 3},
        {"cursor keys stop at the ends", name, "abc", 1, {kLeft, kLeft, kRight}, "abc", 1},
        {"codes above 255 and control characters", name, "abc", 1, {300, K + 0x1E, 13, 200}, "abc", 1},
    };
    for (const Case &c : cases) {
        TextSetting t = c.field;
        t.text = c.text;
        t.cursor = c.cursor;
        for (int code : c.codes) text_key(t, code);
        EXPECT_EQ(t.text, c.expected) << c.what;
        EXPECT_EQ(t.cursor, c.expected_cursor) << c.what;
    }
    // Through the page: every code "Name" receives marks the description changed.
    open(kMenuBikeSetupPage, 3);
    key(kDown);
    EXPECT_EQ(menu_state().hovered, 4);
    EXPECT_TRUE(net_client().description_changed);
}

// A skin source that counts how often "Bike Graphics" is rebuilt.
int g_rebuilds = 0;
std::vector<std::string> counted_skins(const std::string &bike) {
    ++g_rebuilds;
    return {"default", bike + "-red"};
}

TEST_F(MenuTest, ThePickerOfFortyFiveBikes) {
    settings_set_bike_models(bike_model_names(), kBikeModelCount);
    settings_set_bike_skin_source(counted_skins);
    settings_reset();
    MenuState &m = menu_state();
    open(kMenuBikeSetupPage, 3);
    key(kEnter);
    ASSERT_EQ(m.page, kMenuPickerPage);
    EXPECT_EQ(m.picker_title, "Choose Bike");
    EXPECT_EQ(m.hovered, 0);
    auto used_rows = [&] {
        int n = 0;
        for (const PageEntry &e : m.picker_rows) n += !e.label.empty();
        return n;
    };
    EXPECT_EQ(used_rows(), 20);
    EXPECT_EQ(m.picker_rows[0].label, bike_model_names()[0]);
    m.hovered = 22; // "Next Page"
    key(kEnter);
    EXPECT_EQ(used_rows(), 20);
    EXPECT_EQ(m.picker_rows[0].label, bike_model_names()[20]);
    key(kEnter);
    EXPECT_EQ(m.picker_page, 2);
    EXPECT_EQ(used_rows(), 5);
    key(kEnter); // the last page stays
    EXPECT_EQ(m.picker_page, 2);
    key(kUp); // over the empty rows to the fifth
    EXPECT_EQ(m.hovered, 6);
    key(kDown);
    EXPECT_EQ(m.hovered, 22);
    key(kUp);
    key(kUp); // the fourth row: bike 43
    g_rebuilds = 0;
    key(kEnter);
    EXPECT_EQ(m.page, kMenuBikeSetupPage);
    EXPECT_EQ(settings().setup.bike.index, 43);
    EXPECT_EQ(g_rebuilds, 1);
    EXPECT_EQ(choice_text(settings().setup.bike_texture), "default");
    EXPECT_TRUE(net_client().description_changed);

    // The selected bike chosen again changes nothing.
    net_client_for_tests().description_changed = false;
    picker_open(&settings().setup.bike, "Choose Bike", picker_choose_bike, kMenuBikeSetupPage);
    m.picker_page = 2;
    picker_choose_bike(settings().setup.bike, 43);
    EXPECT_EQ(g_rebuilds, 1);
    EXPECT_FALSE(net_client().description_changed);
    settings_set_bike_skin_source(nullptr);
}

TEST_F(MenuTest, TheTrackListOpensThePickerWhereverThePointerIs) {
    settings_set_track_list({"rabbithill", "duneside"}, {"Rabbit Hill", "Duneside"}, "rabbithill");
    open(kMenuNewRacePage, 2);
    lay_out();
    click(3, 470); // empty space at the bottom left
    EXPECT_EQ(menu_state().page, kMenuPickerPage);
    EXPECT_EQ(menu_state().picker_title, "Choose Track");
    menu_state().hovered = 3; // "Duneside"
    key(kEnter);
    EXPECT_EQ(menu_state().page, kMenuNewRacePage);
    EXPECT_EQ(settings_track_id(), "duneside");
    open(kMenuNewRacePage, 2);
    key(kLeft); // left and right cycle
    EXPECT_EQ(settings_track_id(), "rabbithill");
}

TEST_F(MenuTest, ListsWithoutChoicesShowNoneAndStartNothing) {
    settings_set_track_list({}, {}, "");
    EXPECT_EQ(list_shown_text(settings().track), "(none)");
    for (int page : {kMenuNewRacePage, kMenuTimeTrialPage}) {
        open(page, 2);
        for (int code : {kEnter, kRight, kLeft, kEventMouseLeft}) key(code);
        EXPECT_EQ(menu_state().page, page);
        open(page, 1);
        key(kEnter);
        EXPECT_EQ(menu_state().page, page) << "Start started nothing";
        EXPECT_EQ(last_message(), "No track is installed: there is nothing to ride on");
    }
}

TEST_F(MenuTest, ServerHistoryBrowsing) {
    Settings &st = settings();
    st.server_history[0] = "a";
    st.server_history[1] = "b";
    st.server_name.text = "a";
    st.server_name.cursor = 1;
    open(kMenuMultiplayerPage, 3);
    const char *expected[] = {"b", "a", "a"};
    const int codes[] = {kPageUp, kPageDown, kPageDown};
    for (int i = 0; i < 3; ++i) {
        key(codes[i]);
        EXPECT_EQ(st.server_name.text, expected[i]) << i;
    }
    EXPECT_EQ(menu_state().server_history_index, -1);

    // Connecting puts a new address at the top of the history and closes the menu.
    st.server_name.text = "c:1234";
    open(kMenuMultiplayerPage, 1);
    key(kEnter);
    EXPECT_EQ(menu_state().page, kMenuClosed);
    EXPECT_EQ(st.server_history[0], "c:1234");
    EXPECT_EQ(st.server_history[1], "a");
    EXPECT_EQ(net_client().pending_address, "c:1234");
    net_client_for_tests().pending_address.clear();
}

TEST_F(MenuTest, StabilityRewritesTheAssistsAndStarOpensTheirPage) {
    SetupSettings &u = settings().setup;
    u.roll_damping.value = 11;
    open(kMenuBikeSetupPage, 10);
    key(kLeft); // 99: level 4.95
    EXPECT_EQ(u.stability.value, 99);
    EXPECT_EQ(u.roll_damping.value, 79.75);
    key(kCharStar);
    EXPECT_EQ(menu_state().page, kMenuStabilityPage);
    EXPECT_EQ(u.stability.value, 99);
}

TEST_F(MenuTest, PresetsSetTheirColumnAndNameIt) {
    static const char *const kNames[] = {"Compatibility", "High FPS", "Normal", "High Detail"};
    for (int p = 0; p < kPresetCount; ++p) {
        settings().ground_detail.value = 3; // matches no column
        settings().roost_density.value = 10;
        open(kMenuGraphicsPage, 2 + p);
        key(kEnter);
        EXPECT_EQ(graphics_preset_matching(settings()), p);
        EXPECT_EQ(graphics_preset_label(settings()), std::string("Current Settings: ") + kNames[p]);
    }
}

TEST_F(MenuTest, PagesChangeAndComeBack) {
    struct Step {
        int page, hovered, code, to;
    };
    const Step steps[] = {
        {kMenuMainPage, 0, kEnter, kMenuNewRacePage},
        {kMenuNewRacePage, 0, kCharBlank, kMenuMainPage},
        {kMenuMainPage, 5, kEnter, kMenuBikeSetupPage},
        {kMenuBikeSetupPage, 1, kEnter, kMenuSuspensionPage},
        {kMenuSuspensionPage, 0, kEnter, kMenuBikeSetupPage},
        {kMenuBikeSetupPage, 2, kEnter, kMenuStabilityPage},
        {kMenuStabilityPage, 0, kEnter, kMenuBikeSetupPage},
        {kMenuMainPage, 6, kEnter, kMenuGraphicsPage},
        {kMenuGraphicsPage, 1, kEnter, kMenuAdvancedGraphicsPage},
        {kMenuAdvancedGraphicsPage, 0, kEnter, kMenuGraphicsPage},
        {kMenuMainPage, 7, kEnter, kMenuControlsPage},
        {kMenuMainPage, 4, kEnter, kMenuMultiplayerPage},
        {kMenuMainPage, 2, kEnter, kMenuSeriesListPage},
        {kMenuSeriesListPage, 0, kEnter, kMenuMainPage},
        {kMenuMainPage, 3, kEnter, kMenuTimeTrialPage},
        {kMenuMainPage, 8, kEnter, kMenuQuitPage},
        {kMenuQuitPage, 0, kMenuBackCode, kMenuMainPage}, // a pad's back button
        {kMenuControlsPage, 4, kMenuBackCode, kMenuMainPage},
        {kMenuChatPage, 0, kMenuBackCode, kMenuClosed},
    };
    for (const Step &s : steps) {
        open(s.page, s.hovered);
        key(s.code);
        EXPECT_EQ(menu_state().page, s.to) << menu_page_title(s.page) << " item " << s.hovered;
        EXPECT_EQ(menu_state().hovered, 0);
        EXPECT_FALSE(menu_state().quit_requested);
    }
    open(kMenuQuitPage);
    key(kMenuDragCode); // a held button moved is no key
    EXPECT_FALSE(menu_state().quit_requested);
    key('q');
    EXPECT_TRUE(menu_state().quit_requested);
}

// Roost density and reflections act at once.
TEST_F(MenuTest, RoostAndReflectionsApplyAtOnce) {
    open(kMenuAdvancedGraphicsPage, 12);
    bool was = render_settings().reflections;
    settings().reflections.index = was ? 1 : 0;
    key(kEnter);
    EXPECT_EQ(render_settings().reflections, !was);
    key(kEnter);
    EXPECT_EQ(render_settings().reflections, was);
}

// The series list over two pages (20 and 5 titles): moving skips the hidden "Prev Page",
// the hidden "Next Page" and the empty rows, and the page buttons turn the pages.
TEST_F(MenuTest, TheSeriesListSkipsWhatIsHiddenAndTurnsItsPages) {
    series_state() = SeriesState{};
    for (int i = 0; i < 25; ++i) {
        PointsSeries p;
        p.title = "Series " + std::to_string(i);
        series_state().list.push_back(p);
    }
    struct Case {
        int list_page, from, code, to;
    };
    const Case cases[] = {
        {0, 0, kDown, 2},  // past the hidden "Prev Page" to the first row
        {0, 2, kUp, 0},    // and back over it
        {0, 21, kDown, 22}, // the last row to "Next Page"
        {1, 0, kDown, 1},  // "Prev Page" shows on the second page
        {1, 6, kDown, 6},  // the last title: empty rows and the hidden "Next Page" below
        {1, 2, kUp, 1},
    };
    for (const Case &c : cases) {
        series_state().list_page = c.list_page;
        menu_series_rows_fill();
        open(kMenuSeriesListPage, c.from);
        key(c.code);
        EXPECT_EQ(menu_state().hovered, c.to) << "page " << c.list_page << " from " << c.from;
    }
    series_state().list_page = 0;
    menu_series_rows_fill();
    open(kMenuSeriesListPage, 22);
    key(kEnter);
    EXPECT_EQ(series_state().list_page, 1);
    EXPECT_EQ(menu_state().series_rows[0].label, "Series 20");
    EXPECT_EQ(menu_state().series_rows[5].label, "");
    open(kMenuSeriesListPage, 3);
    key(kEnter); // the second title of this page
    EXPECT_EQ(menu_state().page, kMenuSeriesPage);
    EXPECT_EQ(series_state().selected, 21);
    series_state() = SeriesState{};
}

// ---- Through the main loop's event queue ----

double fake_now(void *) {
    return 0;
}
void fake_sleep(void *, double) {}

class MenuLoopTest : public MenuTest {
protected:
    void SetUp() override {
        MenuTest::SetUp();
        event_clear();
        LoopHooks h{};
        h.track_loaded = [] { return true; };
        h.viewed_has_bike = [] { return true; };
        h.menu_input = menu_input;
        mainloop_init(LoopClock{fake_now, fake_sleep, nullptr}, h);
        LoopState &s = loop_state();
        s.lock_fps = 128; // one step a frame, never waiting
        s.never_sleep = true;
        devices_open();
        controls_resolve();
        controls_publish();
        MenuHooks mh;
        mh.capture_begin = controls_capture_begin;
        mh.capture_control = controls_capture_control;
        menu_hooks_install(mh);
    }
    void TearDown() override {
        controls_release();
        for (int id : pads_) pad_virtual_detach(id);
        devices_close();
        event_clear();
        MenuTest::TearDown();
    }
    // A key press as the window gives it: the key, then its character with the same stamp.
    static void press(int code, int character = -1) {
        event_push(code, true, 0);
        if (character >= 0) event_push(character, true, 0);
        event_push(code, false, 0);
    }
    static void frame() {
        device_poll_all();
        ASSERT_TRUE(mainloop_frame());
    }
    std::vector<int> pads_;
};

TEST_F(MenuLoopTest, QuitByEnterNeedsAnotherKey) {
    open(kMenuMainPage, 8);
    press(kEnter, 13);
    frame();
    EXPECT_EQ(menu_state().page, kMenuQuitPage);
    EXPECT_FALSE(menu_state().quit_requested);
    press(K + 0x2D, 'x');
    EXPECT_FALSE(mainloop_frame()); // the loop ends
    EXPECT_TRUE(menu_state().quit_requested);
}

TEST_F(MenuLoopTest, CaptureStartedByEnterBindsTheNextKeyAndEscCancels) {
    open(kMenuControlsPage, 1); // "Throttle"
    press(kEnter, 13);
    frame();
    EXPECT_EQ(controls_capture_control(), kControlThrottle);
    press(K + 0x25, 'k');
    frame();
    EXPECT_FALSE(controls_capturing());
    const ControlBinding &b = settings().controls[kControlThrottle];
    ASSERT_NE(b.key_name, nullptr);
    EXPECT_EQ(key_code_from_name(b.key_name), K + 0x25);

    menu_state().hovered = 1;
    press(kEnter, 13);
    frame();
    ASSERT_TRUE(controls_capturing());
    press(kEsc, 27);
    frame();
    EXPECT_FALSE(controls_capturing());
    EXPECT_EQ(key_code_from_name(b.key_name), K + 0x25);
    EXPECT_EQ(menu_state().page, kMenuControlsPage); // the esc was the capture's
}

TEST_F(MenuLoopTest, EscTogglesTheMainPageAndTheChatKeyOpensTheChatLine) {
    open(kMenuMainPage);
    press(kEsc, 27);
    frame();
    EXPECT_EQ(menu_state().page, kMenuClosed);
    press(kEsc, 27);
    frame();
    EXPECT_EQ(menu_state().page, kMenuMainPage);
    press(kEsc, 27);
    frame();
    press(K + 0x14, 't'); // the chat key; its own character is not typed
    frame();
    EXPECT_EQ(menu_state().page, kMenuChatPage);
    press(K + 0x23, 'h');
    press(K + 0x17, 'i');
    frame();
    EXPECT_EQ(menu_state().chat_line.text, "hi");
    press(kEnter, 13); // no console yet: the line stays
    frame();
    EXPECT_EQ(menu_state().chat_line.text, "hi");
    EXPECT_FALSE(menu_state().quit_requested);
}

TEST_F(MenuLoopTest, APadDrivesTheMenu) {
    int id = pad_virtual_attach("Menu Pad", 6, 15, 0, true);
    ASSERT_GE(id, 0);
    pads_.push_back(id);
    int base = -1;
    for (const DeviceInfo &d : devices_list())
        if (d.controller && d.name == "MenuPad") base = d.code_base;
    ASSERT_GE(base, 0);
    auto button = [&](int b) {
        pad_virtual_set_button(id, b, true);
        frame();
        pad_virtual_set_button(id, b, false);
        frame();
    };
    open(kMenuClosed);
    button(6); // Start opens the main page
    EXPECT_EQ(menu_state().page, kMenuMainPage);
    button(12); // the d-pad
    button(12);
    EXPECT_EQ(menu_state().hovered, 2);
    button(11);
    EXPECT_EQ(menu_state().hovered, 1);
    button(0); // A: "Playback Race"
    EXPECT_EQ(menu_state().page, kMenuPlaybackPage);
    button(1); // B: back
    EXPECT_EQ(menu_state().page, kMenuMainPage);
    button(6); // Start closes the menu
    EXPECT_EQ(menu_state().page, kMenuClosed);
    // A Start the player bound to a control is that control's only.
    binding_parse(settings().controls[kControlPause], "MenuPad button 6");
    controls_resolve();
    controls_publish();
    button(6);
    EXPECT_EQ(menu_state().page, kMenuClosed);
}

// ---- Sessions ----

const char *const kGrid = "startinggate:\n"
                          "[100 0 100] -1.5707963\n"
                          "[100 0 110] -1.5707963\n"
                          "[100 0 120] -1.5707963\n"
                          "checkpoints:\n"
                          "10 [130 0 105] [1 0 0]\n"
                          "10 [160 0 105] [1 0 0]\n"
                          "10 [190 0 105] [1 0 0]\n"
                          "firstlap:\n0 1 2\nnormallap:\n0 1 2\n";

int g_leaves = 0; // servers left by the session's network entry

class MenuSessionTest : public DemoRaceTest {
protected:
    void SetUp() override {
        DemoRaceTest::SetUp();
        menu_state() = MenuState{};
        resolve_menu_keys();
        write_track(kGrid);
    }
    void TearDown() override {
        process_flags().lineup_rotation = 0;
        menu_state() = MenuState{};
        menu_keys() = MenuKeys{};
        DemoRaceTest::TearDown();
    }
};

TEST_F(MenuSessionTest, NewRaceStartsTheGatesAndShowsTheRotatedLineup) {
    process_flags().lineup_rotation = 1;
    open(kMenuNewRacePage, 1);
    key(kEnter);
    EXPECT_EQ(menu_state().page, kMenuClosed);
    EXPECT_EQ(session_rider_count(), 6); // the default gates: five robots and the player
    EXPECT_EQ(session_slot(19).code, kSlotHuman);
    EXPECT_FALSE(session().practice);
    EXPECT_EQ(session().laps, 5);
    const Settings &st = settings();
    EXPECT_EQ(choice_text(st.gates[20]), "Human"); // "Gate 21"
    EXPECT_EQ(choice_text(st.gates[19]), "Robot");
    EXPECT_EQ(choice_text(st.gates[17]), "Empty");

    open(kMenuTimeTrialPage, 1);
    key(kEnter);
    EXPECT_EQ(menu_state().page, kMenuClosed);
    EXPECT_TRUE(session().practice);
    EXPECT_EQ(session_rider_count(), 1);
}

TEST_F(MenuSessionTest, PlaybackRowsAndRaceAgainst) {
    sandbox.write_home("demos/default03.vqdemo", head6(1));
    sandbox.write_home("demos/race1.vqdemo", head6(1));
    struct Case {
        const char *what;
        int row;         // demo list: "default03", "race1"
        int human_gate;  // -1: none set to "Human"
        int mode;        // "Playback Only", "Race Against"
        bool record;     // "Record Demo"
        int player_slot; // -1: no player
        bool recording;
        const char *message; // said at the start, or null
    };
    const Case cases[] = {
        {"playback only", 1, 19, 0, true, -1, false, nullptr},
        {"race against without a Human gate", 1, -1, 1, true, 0, true, nullptr},
        {"race against gate 5", 1, 4, 1, false, 4, false, nullptr},
        {"race against a rolling backup", 0, -1, 1, true, 0, false,
         "Can't record and play from same file - recording disabled"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        messages_clear();
        Settings &st = settings();
        for (int g = 0; g < kGateCount; ++g) st.gates[g].index = g == c.human_gate ? 1 : 0;
        st.playback_mode.index = c.mode;
        st.record.index = c.record ? 1 : 0;
        open(kMenuMainPage, 1);
        key(kEnter);
        ASSERT_EQ(menu_state().page, kMenuPlaybackPage);
        ASSERT_EQ(menu_state().demo_rows[c.row].label, c.row ? "race1" : "default03");
        menu_state().hovered = 3 + c.row;
        key(kEnter);
        EXPECT_EQ(menu_state().page, kMenuClosed);
        EXPECT_TRUE(session().playback);
        for (int m = 0; m < kSlotCount; ++m)
            if (session_slot(m).code == kSlotHuman) {
                EXPECT_EQ(m, c.player_slot);
            }
        if (c.player_slot >= 0) {
            EXPECT_EQ(session_slot(c.player_slot).code, kSlotHuman);
            EXPECT_EQ(session_slot(c.player_slot).kind, kRiderLocal);
        }
        EXPECT_EQ(demo_recording(), c.recording);
        EXPECT_EQ(said("Can't record and play from same file - recording disabled"),
                  c.message != nullptr);
        demo_record_stop();
        EXPECT_EQ(demo_play_file(), ""); // the name is dropped after the start
        std::remove(sandbox.dir().file("xdg/Vantorq/demos/default.vqdemo").c_str());
    }
}

TEST_F(MenuSessionTest, SetupChangesReachTheLocalBike) {
    int lineup[kSlotCount] = {kSlotHuman};
    ASSERT_TRUE(session_start(lineup, false, false, 0, 1, 0));
    session().camera_slot = 0;
    Bike *bike = session_slot(0).bike;
    ASSERT_NE(bike, nullptr);
    setup_reset_for_tests();
    SetupSettings &u = settings().setup;

    // Standing still the suspension applies at once.
    const float before = bike->setup.shock_spring;
    open(kMenuSuspensionPage, 12); // "Shock Spring Rate"
    key(kRight);
    EXPECT_EQ(u.shock_spring_rate_adjustment.value, 51);
    const float applied = bike->setup.shock_spring;
    EXPECT_GT(applied, before);

    // Moving, it is refused; the second refusal within 10 s says so; the widget keeps it.
    dBodySetLinearVel(bike->body[kBodyFrame], 10, 0, 0);
    messages_clear();
    key(kRight);
    EXPECT_EQ(messages_state().shown, 0);
    key(kRight);
    EXPECT_EQ(last_message(), "Settings not applied.  Mechanic can't keep up error.");
    EXPECT_EQ(u.shock_spring_rate_adjustment.value, 53);
    EXPECT_EQ(bike->setup.shock_spring, applied);

    // The stability page's sliders and the bike setup page's lists act while moving.
    open(kMenuStabilityPage, 3); // "Roll Limit Angle", degrees
    key(kLeft);
    EXPECT_EQ(u.roll_limit_angle.value, 44);
    EXPECT_FLOAT_EQ(bike->setup.roll_limit_angle, float(44 * 0.017453292519943295));
    open(kMenuBikeSetupPage, 17); // "Rear Brake": "Normal" -> "Antilock"
    key(kEnter);
    EXPECT_TRUE(bike->setup.rear_antilock);
}

// Values changed in the menus are written at shutdown and read at the next start.
TEST_F(MenuSessionTest, SettingsChangedInTheMenusSurviveARestart) {
    open(kMenuNewRacePage, 6);
    key(kRight); // laps 6
    key(kDown);  // "Gate 1"
    key(kRight); // "Human"
    open(kMenuBikeSetupPage, 4);
    for (int c : {'!', '?'}) key(c); // "Name"
    open(kMenuGraphicsPage, 10);
    key(kLeft); // fov 109
    open(kMenuAdvancedGraphicsPage, 3);
    key(kRight); // ground texture 256x256
    ASSERT_TRUE(config_write());
    settings_reset();
    EXPECT_EQ(settings().laps.value, 5);
    ASSERT_TRUE(config_read());
    const Settings &st = settings();
    EXPECT_EQ(st.laps.value, 6);
    EXPECT_EQ(choice_text(st.gates[0]), "Human");
    EXPECT_EQ(st.setup.name.text, "Vrok Motocross!?");
    EXPECT_EQ(st.fov.value, 109);
    EXPECT_EQ(choice_text(st.ground_texture_dim), "256x256");
}

// A points series driven through its pages: a title opens its standings, "Enter Next
// Event" starts it (a second time while it runs: nothing), "Practice Next Event" records
// the running event first, "Reset Points" counts nothing recorded, and with every event
// recorded nothing starts.
TEST_F(MenuSessionTest, ThePointsSeriesPagesRunItsEvents) {
    std::string points;
    for (int p = 0; p < 40; ++p) points += " " + std::to_string(p < 3 ? 3 - p : 0);
    std::string event;
    for (const char *title : {"\"Moto 1\"", "\"Moto 2\""})
        event += std::string(title) + " tracks/fixture 0 1" + points + points + "\n";
    sandbox.write_home("cup.series", "\"Club Cup\" 2 Novice 21 22 2\n" + event);
    sandbox.reset();
    ASSERT_EQ(track_list_build(), 1);
    series_load_all();
    ASSERT_EQ(series_state().list.size(), 1u);
    const PointsSeries &cup = series_state().list[0];
    SessionHooks leave;
    leave.leave_server = [] { ++g_leaves; };
    session_hooks_install(leave);
    g_leaves = 0;

    open(kMenuMainPage, 2);
    key(kEnter);
    ASSERT_EQ(menu_state().page, kMenuSeriesListPage);
    EXPECT_EQ(menu_state().series_rows[0].label, "Club Cup");
    key(kDown);
    key(kEnter);
    ASSERT_EQ(menu_state().page, kMenuSeriesPage);
    EXPECT_EQ(series_state().selected, 0);

    key(kDown);
    key(kEnter); // "Enter Next Event"
    EXPECT_EQ(menu_state().page, kMenuClosed);
    EXPECT_EQ(series_state().in_progress, 0);
    EXPECT_EQ(session_rider_count(), 3);
    EXPECT_EQ(session_slot(2).code, kSlotHuman);
    EXPECT_EQ(g_leaves, 1);

    open(kMenuSeriesPage, 1);
    session().clock = 5;
    key(kEnter); // the same series' event runs: nothing happens
    EXPECT_EQ(menu_state().page, kMenuSeriesPage);
    EXPECT_EQ(session().clock, 5);

    key(kDown);
    key(kEnter); // "Practice Next Event": the running event is recorded, then practised again
    EXPECT_EQ(menu_state().page, kMenuClosed);
    EXPECT_EQ(cup.completed, 1);
    EXPECT_EQ(series_state().in_progress, -1);
    EXPECT_EQ(sandbox.dir().read("xdg/Vantorq/cup.series_standings"), "1 2 3 \n");
    EXPECT_EQ(session_slot(2).code, kSlotHuman);

    open(kMenuSeriesPage, 3);
    key(kEnter); // "Reset Points"
    EXPECT_EQ(menu_state().page, kMenuSeriesPage);
    EXPECT_EQ(cup.completed, 0);

    series_state().list[0].completed = 2;
    for (int item : {1, 2}) {
        open(kMenuSeriesPage, item);
        session().clock = 7;
        key(kEnter); // every event recorded: the menu closes, nothing starts
        EXPECT_EQ(menu_state().page, kMenuClosed) << item;
        EXPECT_EQ(session().clock, 7) << item;
    }
    EXPECT_EQ(series_state().in_progress, -1);
    session_hooks_install(SessionHooks{});
    series_state() = SeriesState{};
}

} // namespace
