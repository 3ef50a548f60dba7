#include "core/controls.h"
#include "core/mainloop.h"
#include "files/config.h"
#include "files/settings.h"
#include "platform/events.h"
#include "platform/input.h"
#include "ui/menu.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

constexpr int K = kEventKeyBase;

std::vector<ControlVector> g_applied;

double fake_now(void *) {
    return 0;
}
void fake_sleep(void *, double) {}

// The main loop with the bindings of the settings, and the device layer with virtual pads.
class Controls : public ::testing::Test {
protected:
    void SetUp() override {
        settings_reset();
        event_clear();
        menu_state() = MenuState{};
        g_applied.clear();
        LoopHooks h{};
        h.track_loaded = [] { return true; };
        h.viewed_riding = [] { return true; };
        h.viewed_has_bike = [] { return true; };
        h.rider_controls_apply = [](const ControlVector &cv) { g_applied.push_back(cv); };
        mainloop_init(LoopClock{fake_now, fake_sleep, nullptr}, h);
        devices_open();
        devices_set_join_listener(controls_rejoin);
    }
    void TearDown() override {
        controls_release();
        devices_set_join_listener(nullptr);
        for (int id : pads_) pad_virtual_detach(id);
        devices_close();
        event_clear();
        settings_reset();
    }
    int attach(const char *name, int axes) {
        int id = pad_virtual_attach(name, axes, 4, 0, false);
        if (id >= 0) pads_.push_back(id);
        return id;
    }
    // One step with the events queued so far.
    ControlVector step() {
        mainloop_step(0, true);
        return g_applied.empty() ? ControlVector{} : g_applied.back();
    }
    static void press(int code, bool down = true) { event_push(code, down, 0); }
    std::vector<int> pads_;
};

TEST_F(Controls, DefaultsDriveTheRidingTableByLabel) {
    controls_resolve();
    controls_publish();
    press(K + 0x2D); // x: throttle
    press(K + 0x14B); // left arrow: steer +1
    ControlVector cv = step();
    EXPECT_EQ(cv.throttle, 1.0);
    EXPECT_EQ(cv.steer, 1.0);
    press(K + 0x2D, false);
    press(K + 0x148); // up: upshift
    cv = step();
    EXPECT_EQ(cv.throttle, 0.0);
    EXPECT_EQ(cv.shift, 1.0);
    EXPECT_EQ(loop_state().command_keys[kKeyPause], K + 0x45);
    EXPECT_EQ(loop_state().command_keys[kKeyScreenshot], K + 0x1F);
    const MenuKeys &m = controls_menu_keys();
    EXPECT_EQ(m.keypad_enter, K + 0x11C);
    EXPECT_EQ(m.cursor_left, kEventMouseLeft);
    EXPECT_EQ(loop_state().esc_code, K + 0x01);
}

TEST_F(Controls, APadBoundInTheConfigurationRidesOnceItJoins) {
    binding_parse(settings().controls[kControlThrottle], "(0,1)LatePad axis 1");
    controls_resolve();
    controls_publish();
    EXPECT_EQ(step().throttle, 0.0); // no such pad yet: unbound
    int id = attach("Late Pad", 2);
    ASSERT_GE(id, 0);
    pad_virtual_set_axis(id, 1, 32767);
    EXPECT_NEAR(step().throttle, 1.0, 1e-4);
    pad_virtual_set_axis(id, 1, 16384);
    EXPECT_NEAR(step().throttle, 0.5, 1e-4);
}

TEST_F(Controls, CaptureTakesTheAxisMovedFurthestAndIgnoresOneHeldOffCentre) {
    controls_resolve();
    controls_publish();
    int id = attach("Wheel", 3);
    ASSERT_GE(id, 0);
    pad_virtual_set_axis(id, 0, 30000); // held off-centre when the capture starts
    device_poll_all();
    ASSERT_TRUE(controls_capture_begin(kControlThrottle));
    EXPECT_TRUE(loop_state().binding_capture);

    press(13); // the Enter that started the capture, as its character
    press(kEventClose);
    pad_virtual_set_axis(id, 0, 32767); // the held axis moves further: still ignored
    pad_virtual_set_axis(id, 1, 12000); // 0.37: not past half way
    step();
    EXPECT_TRUE(controls_capturing());

    pad_virtual_set_axis(id, 1, 20000);  // 0.61
    pad_virtual_set_axis(id, 2, -25000); // -0.76: the largest wins
    step();
    EXPECT_FALSE(controls_capturing());
    EXPECT_FALSE(loop_state().binding_capture);
    const ControlBinding &b = settings().controls[kControlThrottle];
    EXPECT_EQ(b.key_name, nullptr);
    ASSERT_NE(b.axis_name, nullptr);
    EXPECT_STREQ(b.axis_name, "Wheel axis 2");
    EXPECT_DOUBLE_EQ(b.low, -0.0625);
    EXPECT_DOUBLE_EQ(b.high, -0.9375);
    EXPECT_EQ(binding_text(b), "(-0.062500,-0.937500)Wheel axis 2");

    // It acts at once: the throttle follows the axis pulled the way it was moved.
    pad_virtual_set_axis(id, 2, -32768 * 15 / 16);
    EXPECT_NEAR(step().throttle, 1.0, 1e-3);
    pad_virtual_set_axis(id, 2, 0);
    EXPECT_NEAR(step().throttle, 0.0, 1e-9);
    EXPECT_EQ(axis_open_count(), 3); // the bound axis and the cursor's two
}

TEST_F(Controls, CaptureBindsAKeyAndEscCancels) {
    controls_resolve();
    controls_publish();
    ASSERT_TRUE(controls_capture_begin(kControlScreenshot));
    press(K + 0x01); // esc: cancelled, the binding stays
    press(27);
    step();
    EXPECT_FALSE(controls_capturing());
    EXPECT_STREQ(settings().controls[kControlScreenshot].key_name, "s");

    ASSERT_TRUE(controls_capture_begin(kControlFrontBrake));
    press(K + 0x1C); // Enter, then its character 13 with the same stamp
    press(13);
    step();
    EXPECT_FALSE(controls_capturing());
    const char *name = settings().controls[kControlFrontBrake].key_name;
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(key_code_from_name(name), K + 0x1C);
    // The new key brakes at once; the old one does nothing now.
    press(K + 0x1C);
    EXPECT_EQ(step().brake_front, 1.0);
    press(K + 0x1C, false);
    press(K + 0x2E); // c, the old binding
    EXPECT_EQ(step().brake_front, 0.0);
}

} // namespace
