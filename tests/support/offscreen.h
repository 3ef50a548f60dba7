// An offscreen OpenGL context for tests: the window layer's EGL surfaceless back-end
// (Mesa), opened in this process, no display needed. GL entry points come from
// gl_proc_address (platform/window.h). One at a time: the window layer has one window.
#pragma once
#include "platform/window.h"

class OffscreenWindow {
public:
    // Opens a width x height pbuffer with a compatibility context made current. ok() says
    // whether that worked; a test that needs GL fails when it did not (never skips). The
    // GL driver then stays loaded for the process, so that LeakSanitizer can name it.
    explicit OffscreenWindow(int width = 64, int height = 64, int depth_bits = 24);
    ~OffscreenWindow();
    OffscreenWindow(const OffscreenWindow &) = delete;
    OffscreenWindow &operator=(const OffscreenWindow &) = delete;

    bool ok() const { return window_ != nullptr; }
    Window *window() const { return window_; }
    int width() const { return width_; }
    int height() const { return height_; }
    // Why the context could not be opened (for a failure message).
    const std::string &error() const { return error_; }

private:
    Window *window_ = nullptr;
    int width_, height_;
    std::string error_;
};
