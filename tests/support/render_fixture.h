// The shared fixture of render tests: an offscreen OpenGL context (Mesa, no display) with
// the render layer's entry points and capabilities loaded, fresh render state for every
// test, a failure whenever OpenGL reports an error, and each drawn picture saved as PNG
// under <build>/render_images/ for a person to look at (never compared whole).
//
// Tests run on the driver as it is and again with MESA_EXTENSION_OVERRIDE removing
// framebuffer objects and fragment shaders: tests read render_caps() and expect the
// fixed-function path where the driver offers no shaders.
#pragma once
#include "support/offscreen.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class RenderTest : public ::testing::Test {
protected:
    static constexpr int kWidth = 128, kHeight = 96;

    // One context for the whole suite: opening one costs tens of milliseconds.
    static void SetUpTestSuite();
    static void TearDownTestSuite();
    // Starts a frame with fresh render state (caches emptied, slot 0, counters zero).
    void SetUp() override;
    // Fails the test on any error OpenGL reported, ends the frame, empties the caches
    // (textures and models).
    void TearDown() override;

    // The drawn frame as RGBA rows, bottom row first (as glReadPixels gives them).
    std::vector<std::uint8_t> read_pixels() const;
    // One pixel (x from the left, y from the bottom) of the drawn frame.
    std::vector<int> pixel(int x, int y) const;
    // Saves the drawn frame as <build>/render_images/<suite>.<test>[-<suffix>].png; the
    // path, for failure messages.
    std::string save_image(const std::string &suffix = "") const;
    // Checks for OpenGL errors now (the debug callback's and glGetError's); adds a
    // failure naming `where` for each.
    void expect_no_gl_errors(const char *where);

    static bool shaders_available();
    static Window *window();

private:
    static std::unique_ptr<OffscreenWindow> window_;
};

// An orthographic view of [0, 1] x [0, 1] filling the frame (identity modelview).
void render_test_ortho();
// A quad over [x0, x1] x [y0, y1] at depth z with texture coordinates [s0, s1] x [t0, t1],
// normal (0, 0, 1).
void render_test_quad(float x0, float y0, float x1, float y1, float s0 = 0, float t0 = 0,
                      float s1 = 1, float t1 = 1, float z = 0);
