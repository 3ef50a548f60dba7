/*
 * Issues the frame-level OpenGL calls through the `gl` table: logging the driver strings, setting
 * the first frame's state, the per-frame viewport and clear, reading a frame back as top-down RGB,
 * and glFinish. Each function returns at once while gl_api_loaded() is false, so calls made before
 * the entry points are fetched, or after gl_api_reset, do nothing.
 */
#include "render/frame_gl.h"

#include "platform/log.h"
#include "render/gl_api.h"

#include <cstring>
#include <new>

namespace {

// GetString can return null, for example without a current context; the empty string keeps a null
// pointer out of log_text.
const char *gl_text(GLenum name) {
    const GLubyte *s = gl.GetString(name);
    return s ? reinterpret_cast<const char *>(s) : "";
}

} // namespace

void frame_gl_log_strings() {
    if (!gl_api_loaded()) return;
    log_text("GL_VENDOR: ", gl_text(GL_VENDOR));
    log_text("GL_RENDERER: ", gl_text(GL_RENDERER));
    log_text("GL_VERSION: ", gl_text(GL_VERSION));
    log_text("GL_EXTENSIONS: ", gl_text(GL_EXTENSIONS));
}

void frame_gl_initial_state(bool flat_shading) {
    if (!gl_api_loaded()) return;
    gl.Clear(GL_COLOR_BUFFER_BIT);
    gl.ClearColor(0.196078f, 0.6f, 0.8f, 0.0f);
    gl.Enable(GL_CULL_FACE);
    gl.CullFace(GL_BACK);
    gl.PixelStorei(GL_PACK_ALIGNMENT, 1);
    gl.PixelStorei(GL_UNPACK_ALIGNMENT, 1);
    if (flat_shading) gl.ShadeModel(GL_FLAT);
}

void frame_gl_clear(int width, int height) {
    if (!gl_api_loaded()) return;
    gl.Viewport(0, 0, width, height);
    gl.Clear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
}

bool frame_gl_read_rgb(int width, int height, std::vector<unsigned char> &rgb) {
    // A zero or negative size returns false before rgb is touched.
    if (!gl_api_loaded() || width <= 0 || height <= 0) return false;
    // Bytes per row at 3 per pixel with no padding, e.g. width 641 gives 1923; size_t keeps large
    // frames from overflowing int.
    std::size_t row = std::size_t(width) * 3;
    try {
        rgb.resize(row * std::size_t(height));
    } catch (const std::bad_alloc &) {
        return false;
    }
    // Set again here because other code may have changed pack alignment since the first frame;
    // with alignment 1 the rows come back exactly `row` bytes apart, which the buffer size and the
    // row swap rely on.
    gl.PixelStorei(GL_PACK_ALIGNMENT, 1);
    gl.ReadPixels(0, 0, width, height, GL_RGB, GL_UNSIGNED_BYTE, rgb.data());
    // GL's rows run from the bottom up: turn them round.
    std::vector<unsigned char> tmp(row);
    // Swaps row y with row height-1-y through tmp; e.g. height 5 swaps 0 with 4 and 1 with 3, and
    // the middle row of an odd height stays put.
    for (int y = 0; y < height / 2; ++y) {
        unsigned char *a = rgb.data() + std::size_t(y) * row;
        unsigned char *b = rgb.data() + std::size_t(height - 1 - y) * row;
        std::memcpy(tmp.data(), a, row);
        std::memcpy(a, b, row);
        std::memcpy(b, tmp.data(), row);
    }
    return true;
}

void frame_gl_finish() {
    if (gl_api_loaded()) gl.Finish();
}
