/*
 * Tests the platform input layer, checking behaviour only through its public calls. Keyboard scan
 * codes, their names and their SDL codes are checked to convert back and forth, and UTF-8 text is
 * checked as it becomes character codes. An offscreen window turns posted key, text, focus, close
 * and mouse messages into queued events, which are read back through event_poll. Virtual pads
 * added through the device layer are checked for their names, code bases, axes, hats and unplug
 * and replug handling. Each fixture clears the shared event queue before and after its test so
 * that one test's events never reach the next.
 */
#include "platform/events.h"
#include "platform/input.h"
#include "platform/keys.h"
#include "platform/log.h"
#include "platform/window.h"
#include "support/offscreen.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Keyboard codes are this base plus the scan code, so K + 0x1C is Return.
constexpr int K = kEventKeyBase;

// Polls until event_poll reports nothing left, so the queue is empty afterwards and the events
// keep their queue order.
std::vector<InputEvent> drain() {
    std::vector<InputEvent> out;
    InputEvent e;
    while (event_poll(&e)) out.push_back(e);
    return out;
}

// Scan codes with no table name are skipped. Every named one must survive scan code to SDL code
// and back, and code to name and back, and its table name must resolve as well.
TEST(KeyNames, EveryTableKeyRoundTripsFromItsScancode) {
    int keys = 0;
    for (int scan = 0; scan < kScanCodeCount; ++scan) {
        const char *table = key_table_name(scan);
        if (!table) continue;
        ++keys;
        int sdl = sdl_from_scan_code(scan);
        ASSERT_NE(sdl, 0) << table;
        EXPECT_EQ(scan_code_from_sdl(sdl), scan) << table;
        const char *name = key_name_from_code(K + scan);
        ASSERT_NE(name, nullptr) << table;
        EXPECT_EQ(key_code_from_name(name), K + scan) << table << " named " << name;
        EXPECT_EQ(key_code_from_name(table), K + scan) << table;
    }
    EXPECT_EQ(keys, 97); // 98 names, the space bar has two
}

// The cases show the lookup rules. Case and the choice of underscore or single space do not
// matter, a doubled space fails, and hex scan codes are accepted up to 0x1ff but not 0x200 or with
// trailing junk. Both " " and "space" reach 0x39.
TEST(KeyNames, LookupRules) {
    struct Case {
        const char *name;
        int code;
    } cases[] = {
        {"RIGHT_CTRL", K + 0x11D}, {"right ctrl", K + 0x11D}, {"Right Ctrl", K + 0x11D},
        {"0x1c", K + 0x1C},        {"0x1d", K + 0x1D},        {"0x1ff", K + 0x1FF},
        {"0x200", -1},             {"0x1cz", -1},            {"esc", K + 0x01},
        {"keypad enter", K + 0x11C}, {"page up", K + 0x149},   {"pause", K + 0x45},
        {"\\", K + 0x2B},          {" ", K + 0x39},           {"space", K + 0x39},
        {"x", K + 0x2D},           {"Mouse Left", kEventMouseLeft},
        {"MOUSE_RIGHT", kEventMouseRight}, {"mouse  right", -1}, {"Close", kEventClose},
        {"", -1},                  {"no such key", -1},
    };
    for (const Case &c : cases) EXPECT_EQ(key_code_from_name(c.name), c.code) << '"' << c.name << '"';
    // A null name is treated like an unknown one.
    EXPECT_EQ(key_code_from_name(nullptr), -1);
    // Codes without a name of their own are written as their scan code.
    EXPECT_STREQ(key_name_from_code(K + 0x54), "0x54");
    // A code below K, such as a plain character, has no key name.
    EXPECT_EQ(key_name_from_code('a'), nullptr);
}

// Each default binding must name a keyboard key, so its code is at least K.
TEST(KeyNames, TheDefaultBindingsAllResolve) {
    const char *defaults[] = {"x", "c",  "v",  "left", "right", "z", "up", "down", "right ctrl", "b",
                              "n", "m", "pause", ".",  "\\",    "/", "[",  "]",    "t",          "s",
                              "up", "down", "left", "right", "enter", "keypad enter", "esc",
                              "page up", "page down"};
    for (const char *name : defaults) EXPECT_GE(key_code_from_name(name), K) << name;
}

// Only code points up to 255 are written out and counted. For example, C3 A9 decodes to 233.
TEST(Characters, TextAndControlKeys) {
    int out[8];
    ASSERT_EQ(text_characters("\xC3\xA9", out, 8), 1); // é
    EXPECT_EQ(out[0], 233);
    EXPECT_EQ(text_characters("\xE2\x82\xAC", out, 8), 0); // € is past 255
    // The literal is split because a hex escape consumes every hex digit after it, and 'b' would
    // join \xAC. The euro sign and the lone 0xFF byte are dropped, which leaves 'a' and 'b'.
    ASSERT_EQ(text_characters("a\xE2\x82\xAC" "b\xFF", out, 8), 2);
    EXPECT_EQ(out[1], 'b');
}

// The message pump of an (offscreen) window turns key messages into events.
class Translation : public ::testing::Test {
protected:
    // The window must exist before keys can be posted. Clearing the queue removes anything queued
    // while it was being created.
    void SetUp() override {
        ASSERT_TRUE(ow_.ok()) << ow_.error();
        event_clear();
    }
    void TearDown() override { event_clear(); }
    OffscreenWindow ow_;
};

// One Return press and release give three events: the key press, character 13 stamped with the
// press's time, then the release.
TEST_F(Translation, PressThenCharacterWithOneStamp) {
    ASSERT_TRUE(window_post_key(0x1C, true)); // Return
    ASSERT_TRUE(window_post_key(0x1C, false));
    window_pump();
    std::vector<InputEvent> ev = drain();
    ASSERT_EQ(ev.size(), 3u);
    EXPECT_EQ(ev[0].code, K + 0x1C);
    EXPECT_TRUE(ev[0].pressed);
    EXPECT_EQ(ev[1].code, 13);
    EXPECT_TRUE(ev[1].pressed);
    EXPECT_EQ(ev[1].time_us, ev[0].time_us);
    EXPECT_EQ(ev[2].code, K + 0x1C);
    EXPECT_FALSE(ev[2].pressed);
}

// Ctrl with a letter gives its control code, so C gives 3 and A gives 1. Backspace gives 8 alone
// and 127 with Ctrl, while keys such as Up or a plain letter give no character event.
TEST_F(Translation, ControlCharactersAndText) {
    struct Case {
        int scan;
        bool ctrl;
        int character; // -1: none
    } cases[] = {
        {0x2E, true, 3},   // Ctrl+C
        {0x1E, true, 1},   // Ctrl+A
        {0x0E, false, 8},  // Backspace
        {0x0E, true, 127}, // Ctrl+Backspace
        {0x0F, false, 9},  // Tab
        {0x01, false, 27}, // Esc
        {0x153, false, 127}, // Delete
        {0x11C, false, 13}, // Keypad Enter
        {0x2E, false, -1}, // a plain letter types through text input only
        {0x148, false, -1}, // Up
    };
    // Each case starts from an empty queue. Its release is posted and pumped afterwards so that
    // the next case never begins with a key still held. That release event is removed by the next
    // event_clear.
    for (const Case &c : cases) {
        event_clear();
        ASSERT_TRUE(window_post_key(c.scan, true, c.ctrl));
        window_pump();
        std::vector<InputEvent> ev = drain();
        ASSERT_GE(ev.size(), 1u);
        EXPECT_EQ(ev[0].code, K + c.scan);
        if (c.character < 0) {
            EXPECT_EQ(ev.size(), 1u) << c.scan;
        } else {
            ASSERT_EQ(ev.size(), 2u) << c.scan;
            EXPECT_EQ(ev[1].code, c.character) << c.scan;
        }
        ASSERT_TRUE(window_post_key(c.scan, false, c.ctrl));
        window_pump();
    }
    event_clear();
    // Text messages give only characters: 233 and '!' come through, and the euro sign between them
    // is dropped.
    ASSERT_TRUE(window_post_text("\xC3\xA9\xE2\x82\xAC!"));
    window_pump();
    std::vector<InputEvent> ev = drain();
    ASSERT_EQ(ev.size(), 2u);
    EXPECT_EQ(ev[0].code, 233);
    EXPECT_EQ(ev[1].code, '!');
}

// A repeated press is queued again, so the two X presses and the Up press give three events.
// Losing focus then releases each held key once, X and Up, giving two releases.
TEST_F(Translation, AutoRepeatQueuesPressesAndFocusLossReleases) {
    ASSERT_TRUE(window_post_key(0x2D, true)); // X held: the system repeats the press
    ASSERT_TRUE(window_post_key(0x2D, true));
    ASSERT_TRUE(window_post_key(0x148, true)); // Up held too
    window_pump();
    EXPECT_EQ(drain().size(), 3u);
    ASSERT_TRUE(window_post_focus_lost());
    window_pump();
    std::vector<InputEvent> ev = drain();
    ASSERT_EQ(ev.size(), 2u);
    for (const InputEvent &e : ev) EXPECT_FALSE(e.pressed);
    // Released once: the real release after the focus returns finds nothing held.
    ASSERT_TRUE(window_post_focus_lost());
    window_pump();
    EXPECT_TRUE(drain().empty());
}

TEST_F(Translation, CloseButtonQueuesItsCode) {
    ASSERT_TRUE(window_post_close());
    window_pump();
    std::vector<InputEvent> ev = drain();
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_EQ(ev[0].code, kEventClose);
    EXPECT_TRUE(ev[0].pressed);
}

// Filling the queue to kEventQueueSize presses makes a further press fail. A release is still
// accepted by discarding the newest press, stamped 1255, so the count stays at the limit and the
// time stamps stay in order.
TEST(EventQueue, FullQueueKeepsReleasesAndDropsTheNewestPress) {
    event_clear();
    for (int i = 0; i < kEventQueueSize; ++i) ASSERT_TRUE(event_push(K + 0x2D, true, 1000 + i));
    EXPECT_FALSE(event_push(K + 0x2E, true, 5000)); // the 257th press is dropped
    EXPECT_TRUE(event_push(K + 0x2D, false, 6000)); // a release makes room
    EXPECT_EQ(event_count(), kEventQueueSize);
    std::vector<InputEvent> ev = drain();
    ASSERT_EQ(ev.size(), std::size_t(kEventQueueSize));
    EXPECT_EQ(ev[254].time_us, 1254); // the press stamped 1255 went
    EXPECT_FALSE(ev.back().pressed);
    for (std::size_t i = 1; i < ev.size(); ++i) EXPECT_LE(ev[i - 1].time_us, ev[i].time_us);
}

// Virtual pads through the device layer, without a window.
class Pads : public ::testing::Test {
protected:
    // Devices are opened after the queue is cleared, and closed in TearDown only after every
    // recorded virtual pad has been detached.
    void SetUp() override {
        event_clear();
        devices_open();
    }
    void TearDown() override {
        for (int id : attached_) pad_virtual_detach(id);
        devices_close();
        event_clear();
    }
    // Only ids that succeeded are recorded, so TearDown detaches nothing that failed to attach.
    int attach(const char *name, int axes, int buttons, int hats, bool controller) {
        int id = pad_virtual_attach(name, axes, buttons, hats, controller);
        if (id >= 0) attached_.push_back(id);
        return id;
    }
    // The list lives in the fixture, so that pointers into it stay valid in a test.
    const DeviceInfo *find(const std::string &name) {
        // Each call replaces list_, so pointers returned by an earlier call of this overload no
        // longer point into the current list.
        list_ = devices_list();
        return find(list_, name);
    }
    static const DeviceInfo *find(const std::vector<DeviceInfo> &list, const std::string &name) {
        for (const DeviceInfo &d : list)
            if (d.name == name) return &d;
        return nullptr;
    }
    std::vector<int> attached_;
    std::vector<DeviceInfo> list_;
};

// Spaces and dots are removed from the name, so "Test Pad 1.0" becomes "TestPad10", and the second
// identical pad gets "#2". Each pad's base is a nonzero multiple of 0x10000 with room below
// 0x7FFF0000.
TEST_F(Pads, IdenticalPadsGetNumberedNamesAndSeparateBases) {
    ASSERT_GE(attach("Test Pad 1.0", 2, 4, 0, false), 0);
    ASSERT_GE(attach("Test Pad 1.0", 2, 4, 0, false), 0);
    std::vector<DeviceInfo> list = devices_list();
    const DeviceInfo *a = find(list, "TestPad10");
    const DeviceInfo *b = find(list, "TestPad10#2");
    ASSERT_TRUE(a && b);
    EXPECT_NE(a->code_base, b->code_base);
    for (const DeviceInfo *d : {a, b}) {
        EXPECT_GE(d->code_base, 0x10000);
        EXPECT_LE(d->code_base, 0x7FFF0000);
        EXPECT_EQ(d->code_base % 0x10000, 0);
    }
    // Both ".key[n]" and " button n" add n to the base, and n must be below the pad's button
    // count, so 4 fails on a pad with buttons 0 to 3.
    EXPECT_EQ(key_code_from_name("TestPad10#2.key[3]"), b->code_base + 3);
    EXPECT_EQ(key_code_from_name("TestPad10 button 1"), a->code_base + 1);
    EXPECT_STREQ(key_name_from_code(b->code_base + 3), "TestPad10#2 button 3");
    EXPECT_EQ(key_code_from_name("TestPad10 button 4"), -1); // past its buttons
    // The joystick aliases and "JoystickN" reach the first two pads.
    EXPECT_EQ(key_code_from_name("joystick-b-2"), b->code_base + 1);
    EXPECT_EQ(key_code_from_name("Joystick1.key[0]"), a->code_base);
    int h = axis_open("joystick-a-y");
    ASSERT_NE(h, kNoAxis);
    EXPECT_STREQ(axis_name(h), "TestPad10 axis 1");
    axis_close(h);
}

TEST_F(Pads, ANameWhoseSumsWrapToZeroStillGetsANonZeroBase) {
    // Even-position bytes 0xC0 + 0x40 and odd-position bytes 0x40 + 0xC0 both sum to 0 in
    // 8 bits: base 0 would collide with the characters' codes.
    ASSERT_GE(attach("\xC0\x40\x40\xC0", 1, 2, 0, false), 0);
    const DeviceInfo *d = find("\xC0\x40\x40\xC0");
    ASSERT_TRUE(d);
    EXPECT_EQ(d->code_base, 0x10000);
}

// The pad keeps all 320 buttons, yet names reach only up to 255, and a negative index is refused.
TEST_F(Pads, ButtonNumbersPast255CannotBeNamed) {
    ASSERT_GE(attach("Big", 1, 320, 0, false), 0);
    const DeviceInfo *d = find("Big");
    ASSERT_TRUE(d);
    EXPECT_EQ(d->buttons, 320);
    EXPECT_EQ(key_code_from_name("Big button 255"), d->code_base + 255);
    EXPECT_EQ(key_code_from_name("Big button 300"), -1);
    EXPECT_EQ(key_code_from_name("Big.key[-1]"), -1);
}

// The controller is found by its flag rather than its name, since its listed name comes from the
// device layer.
TEST_F(Pads, ControllerTriggersRestAtZero) {
    int id = attach("Test Controller", 6, 15, 0, true);
    ASSERT_GE(id, 0);
    const DeviceInfo *d = nullptr;
    std::vector<DeviceInfo> list = devices_list();
    for (const DeviceInfo &i : list)
        if (i.controller) d = &i;
    ASSERT_TRUE(d) << "no game controller mapping for the virtual controller";
    ASSERT_EQ(d->axes, 6);
    // Triggers at rest: the lowest raw value, which the controller layout reads as 0.
    pad_virtual_set_axis(id, 4, -32768);
    pad_virtual_set_axis(id, 5, -32768);
    pad_virtual_set_axis(id, 0, 32767);
    std::string name = d->name;
    int lt = axis_open((name + " axis 4").c_str()), lx = axis_open((name + ".axis[0]").c_str());
    ASSERT_NE(lt, kNoAxis);
    ASSERT_NE(lx, kNoAxis);
    EXPECT_EQ(axis_read(lt), 0);
    EXPECT_EQ(axis_read(lx), 32767);
    pad_virtual_set_axis(id, 4, 32767); // fully pressed
    EXPECT_EQ(axis_read(lt), 32767);
    axis_close(lt);
    axis_close(lx);
    // With both handles closed, no axis stays open.
    EXPECT_EQ(axis_open_count(), 0);
}

// One hat adds four buttons after the two real ones, giving 6. Bits 0x02 and 0x04 press base + 3
// and base + 4, in that order.
TEST_F(Pads, HatsAreFourButtonsEach) {
    int id = attach("Hat Stick", 2, 2, 1, false);
    ASSERT_GE(id, 0);
    const DeviceInfo *d = find("HatStick");
    ASSERT_TRUE(d);
    EXPECT_EQ(d->buttons, 6);
    int base = d->code_base;
    event_clear();
    pad_virtual_set_hat(id, 0, 0x02 | 0x04); // right and down
    device_poll_all();
    std::vector<InputEvent> ev = drain();
    ASSERT_EQ(ev.size(), 2u);
    EXPECT_EQ(ev[0].code, base + 3); // right
    EXPECT_EQ(ev[1].code, base + 4); // down
}

// Setting a button queues a press at the next poll, while the axis value is only read through its
// handle and queues nothing.
TEST_F(Pads, UnpluggingReleasesHeldButtonsAndReplugKeepsNameAndBase) {
    int id = attach("Wheel", 3, 8, 0, false);
    ASSERT_GE(id, 0);
    const DeviceInfo *d = find("Wheel");
    ASSERT_TRUE(d);
    int base = d->code_base;
    int h = axis_open("Wheel axis 2");
    pad_virtual_set_button(id, 5, true);
    pad_virtual_set_axis(id, 2, 20000);
    event_clear();
    device_poll_all();
    EXPECT_EQ(axis_read(h), 20000);
    std::vector<InputEvent> ev = drain();
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_EQ(ev[0].code, base + 5);
    EXPECT_TRUE(ev[0].pressed);

    // Detaching queues a release for the held button and sets the open axis to 0, and the pad
    // stays listed but disconnected. Clearing attached_ keeps TearDown from detaching the id a
    // second time.
    ASSERT_TRUE(pad_virtual_detach(id));
    attached_.clear();
    ev = drain();
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_EQ(ev[0].code, base + 5);
    EXPECT_FALSE(ev[0].pressed);
    EXPECT_EQ(axis_read(h), 0);
    EXPECT_FALSE(find("Wheel")->connected);

    // The same pad again: same name and base, and the open handle reads it.
    int joined = 0;
    // The lambda captures nothing, so it reaches the local counter through this static pointer.
    static int *s_joined;
    s_joined = &joined;
    devices_set_join_listener([] { ++*s_joined; });
    // Reattaching calls the join listener once and reuses the old name and base instead of adding
    // "Wheel#2". The handle opened before the unplug then reads the new pad's axis.
    ASSERT_GE(attach("Wheel", 3, 8, 0, false), 0);
    devices_set_join_listener(nullptr);
    EXPECT_EQ(joined, 1);
    std::vector<DeviceInfo> list = devices_list();
    const DeviceInfo *again = find(list, "Wheel");
    ASSERT_TRUE(again);
    EXPECT_TRUE(again->connected);
    EXPECT_EQ(again->code_base, base);
    EXPECT_EQ(find(list, "Wheel#2"), nullptr);
    pad_virtual_set_axis(attached_.back(), 2, -12345);
    EXPECT_EQ(axis_read(h), -12345);
    axis_close(h);
}

// axis_names lists only the pad's two axes, although "cursor-x" still opens. Axis 2 is past the
// pad's axes, and an unknown device fails.
TEST_F(Pads, AxisNamesListEveryPadAxis) {
    ASSERT_GE(attach("Stick", 2, 1, 0, false), 0);
    std::vector<std::string> names = axis_names();
    EXPECT_EQ(names, (std::vector<std::string>{"Stick axis 0", "Stick axis 1"}));
    EXPECT_EQ(axis_open("Stick axis 2"), kNoAxis);
    EXPECT_EQ(axis_open("Nothing axis 0"), kNoAxis);
    int cursor = axis_open("cursor-x");
    EXPECT_NE(cursor, kNoAxis);
    axis_close(cursor);
}

// The options text must be set before the window is created. It is reset only after the window's
// scope ends.
TEST(Devices, RelativeMouseAxesReportMovementOnceAndTheCursorItsPlace) {
    options_set_text_for_tests("[dinputsticksonly:off]");
    {
        OffscreenWindow ow(64, 64);
        ASSERT_TRUE(ow.ok()) << ow.error();
        int mx = axis_open("mouse-x"), my = axis_open("Mouse axis 1");
        int cx = axis_open("cursor-x"), cy = axis_open("cursor-y");
        ASSERT_NE(mx, kNoAxis);
        ASSERT_NE(my, kNoAxis);
        ASSERT_NE(cx, kNoAxis);
        // Motion is posted as x, y, dx, dy. mouse-x sums dx to 4 + 5 = 9 and mouse axis 1 sums dy
        // to -3 + 2 = -1, and each read resets its sum. The cursor axes keep the last place, 15
        // and 22.
        ASSERT_TRUE(window_post_mouse_motion(10, 20, 4, -3));
        ASSERT_TRUE(window_post_mouse_motion(15, 22, 5, 2));
        EXPECT_EQ(axis_read(mx), 9);
        EXPECT_EQ(axis_read(mx), 0); // read: the movement is reset
        EXPECT_EQ(axis_read(my), -1);
        EXPECT_EQ(axis_read(cx), 15);
        EXPECT_EQ(axis_read(cy), 22);
        EXPECT_EQ(axis_read(cx), 15); // the cursor is a place, not a movement
        for (int h : {mx, my, cx, cy}) axis_close(h);
    }
    options_set_text_for_tests("");
}

// With pads off, only the relative Mouse device and then cursor are listed. The list is copied
// before devices_close, so it stays valid afterwards.
TEST(Devices, OptionsTurnPadsOffAndTheMouseOn) {
    options_set_text_for_tests("[dinput:off][dinputsticksonly:off]");
    devices_open();
    std::vector<DeviceInfo> list = devices_list();
    devices_close();
    options_set_text_for_tests("");
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].name, "Mouse");
    EXPECT_TRUE(list[0].relative);
    EXPECT_GE(list[0].code_base, 0x10000);
    EXPECT_EQ(list[1].name, "cursor");
}

} // namespace
