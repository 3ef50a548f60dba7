/*
 * Tests of the window layer without a display. An offscreen window becomes the current window, GL
 * entry points are looked up through it, and a frame is cleared and one pixel is read back. The
 * tests also cover resizing, refusing a second window, the calls with no window, and picking a
 * full-screen mode from a list.
 */
#include "platform/window.h"
#include "support/offscreen.h"

#include <gtest/gtest.h>

#include <GL/gl.h>

namespace {

// The few GL entry points the test needs, through the window layer's lookup.
struct Gl {
    void (*ClearColor)(GLfloat, GLfloat, GLfloat, GLfloat);
    void (*Clear)(GLbitfield);
    void (*ReadPixels)(GLint, GLint, GLsizei, GLsizei, GLenum, GLenum, void *);
    const GLubyte *(*GetString)(GLenum);
    // Returns true only if all four entry points resolved; the lookup gives null while no window
    // is open.
    bool load() {
        ClearColor = reinterpret_cast<decltype(ClearColor)>(gl_proc_address("glClearColor"));
        Clear = reinterpret_cast<decltype(Clear)>(gl_proc_address("glClear"));
        ReadPixels = reinterpret_cast<decltype(ReadPixels)>(gl_proc_address("glReadPixels"));
        GetString = reinterpret_cast<decltype(GetString)>(gl_proc_address("glGetString"));
        return ClearColor && Clear && ReadPixels && GetString;
    }
};

TEST(Offscreen, ClearReadsBackWithoutADisplay) {
    OffscreenWindow ow(80, 60);
    ASSERT_TRUE(ow.ok()) << ow.error();
    EXPECT_EQ(window_current(), ow.window());
    EXPECT_EQ(window_backend(ow.window()), WindowBackend::offscreen);
    Gl gl;
    ASSERT_TRUE(gl.load());
    EXPECT_NE(gl.GetString(GL_VERSION), nullptr);

    FrameInfo fi{};
    ASSERT_TRUE(frame_begin(ow.window(), &fi));
    EXPECT_EQ(fi.width, 80);
    EXPECT_EQ(fi.height, 60);
    // Colour channels become bytes by times 255: 0.196078 gives 50, 0.6 gives 153 and 0.8 gives
    // 204. Pixel (79, 59) is the last one of the 80 x 60 frame.
    gl.ClearColor(0.196078f, 0.6f, 0.8f, 0);
    gl.Clear(GL_COLOR_BUFFER_BIT);
    unsigned char px[4] = {};
    gl.ReadPixels(79, 59, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, px);
    EXPECT_EQ(px[0], 50);
    EXPECT_EQ(px[1], 153);
    EXPECT_EQ(px[2], 204);
    EXPECT_TRUE(frame_end(ow.window()));

    // A second window while one is open is refused; the first keeps working.
    WindowSpec again;
    again.backend = WindowBackend::offscreen;
    EXPECT_EQ(window_open(again), nullptr);
    EXPECT_EQ(window_current(), ow.window());
}

// The entry points are loaded before the resize and still work after it. The next frame reports
// the requested 100 x 50.
TEST(Offscreen, ResizeKeepsTheContext) {
    OffscreenWindow ow(32, 32);
    ASSERT_TRUE(ow.ok()) << ow.error();
    Gl gl;
    ASSERT_TRUE(gl.load());
    video_mode_request(ow.window(), 100, 50, 0);
    FrameInfo fi{};
    ASSERT_TRUE(frame_begin(ow.window(), &fi));
    EXPECT_EQ(fi.width, 100);
    EXPECT_EQ(fi.height, 50);
    gl.ClearColor(1, 0, 0, 0);
    gl.Clear(GL_COLOR_BUFFER_BIT);
    unsigned char px[4] = {};
    gl.ReadPixels(99, 49, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, px);
    EXPECT_EQ(px[0], 255);
    EXPECT_EQ(px[1], 0);
}

TEST(WindowLayer, NoWindowNoEntryPoints) {
    EXPECT_EQ(window_current(), nullptr);
    EXPECT_EQ(gl_proc_address("glClear"), nullptr);
    WindowSpec none;
    none.backend = WindowBackend::none;
    EXPECT_EQ(window_open(none), nullptr);
    FrameInfo fi{};
    EXPECT_FALSE(frame_begin(nullptr, &fi));
}

// The chosen mode is at least as large in both sides and has the smallest width plus height. For
// 1000 x 700 that is 1024 x 768, with a sum of 1792 against 2304 and 3000. A zero request or no
// fitting mode gives 1920 x 1080, and an empty list gives width 0.
TEST(DisplayModes, FullScreenPicksTheSmallestModeThatFits) {
    std::vector<DisplayMode> modes = {
        {1920, 1080, 32, 60}, {1280, 1024, 32, 60}, {1024, 768, 32, 60}, {800, 600, 32, 60}};
    struct Case {
        int w, h, want_w, want_h;
    } cases[] = {
        {1000, 700, 1024, 768},  // the smallest sum among those at least as large
        {1024, 768, 1024, 768},  // an exact fit
        {1100, 700, 1280, 1024}, // width rules out 1024 x 768
        {0, 0, 1920, 1080},      // no request: the desktop mode
        {2560, 1440, 1920, 1080}, // nothing fits: the desktop mode
    };
    for (const Case &c : cases) {
        DisplayMode m = fullscreen_mode_for(modes, c.w, c.h);
        EXPECT_EQ(m.width, c.want_w) << c.w << "x" << c.h;
        EXPECT_EQ(m.height, c.want_h) << c.w << "x" << c.h;
    }
    EXPECT_EQ(fullscreen_mode_for({}, 640, 480).width, 0);
}

} // namespace
