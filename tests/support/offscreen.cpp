#include "support/offscreen.h"

#include <cstring>
#include <dlfcn.h>
#include <link.h>

namespace {

// Keeps the GL driver loaded until the process ends. Closing the context unloads it, and
// LeakSanitizer, which reports at exit, could then no longer name the driver in the
// stacks of what it keeps for the life of the process (the suppressions match modules).
void pin_gl_driver() {
    dl_iterate_phdr(
        [](dl_phdr_info *info, std::size_t, void *) {
            const char *name = info->dlpi_name;
            if (name && (std::strstr(name, "_dri.so") || std::strstr(name, "libgallium")))
                dlopen(name, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
            return 0;
        },
        nullptr);
}

} // namespace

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
    if (window_)
        pin_gl_driver();
    else
        error_ = window_error();
}

OffscreenWindow::~OffscreenWindow() {
    window_close(window_);
}
