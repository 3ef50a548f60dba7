/*
 * Opens an offscreen window through the window layer, keeping the layer's error text when that
 * fails, and closes it when the object goes away.
 */
#include "support/offscreen.h"

OffscreenWindow::OffscreenWindow(int width, int height, int depth_bits)
    : width_(width), height_(height) {
    WindowSpec spec;
    spec.backend = WindowBackend::offscreen;
    spec.title = "test";
    spec.width = width;
    spec.height = height;
    spec.flags = 24;
    spec.depth_bits = depth_bits;
    window_ = window_open(spec);
    if (!window_) error_ = window_error();
}

OffscreenWindow::~OffscreenWindow() {
    window_close(window_);
}
