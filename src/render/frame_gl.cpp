#include "render/frame_gl.h"

#include "platform/log.h"
#include "platform/window.h"

#include <GL/gl.h>

#include <cstring>
#include <new>

namespace {

struct FrameGl {
    const GLubyte *(*GetString)(GLenum) = nullptr;
    void (*ClearColor)(GLfloat, GLfloat, GLfloat, GLfloat) = nullptr;
    void (*Clear)(GLbitfield) = nullptr;
    void (*Enable)(GLenum) = nullptr;
    void (*CullFace)(GLenum) = nullptr;
    void (*PixelStorei)(GLenum, GLint) = nullptr;
    void (*ShadeModel)(GLenum) = nullptr;
    void (*Viewport)(GLint, GLint, GLsizei, GLsizei) = nullptr;
    void (*ReadPixels)(GLint, GLint, GLsizei, GLsizei, GLenum, GLenum, void *) = nullptr;
    void (*Finish)() = nullptr;
    bool loaded = false;
};
FrameGl g_gl;

template <typename F>
bool load(F &f, const char *name) {
    f = reinterpret_cast<F>(gl_proc_address(name));
    if (!f) log_printf("OpenGL entry point %s missing\n", name);
    return f != nullptr;
}

const char *gl_text(GLenum name) {
    const GLubyte *s = g_gl.GetString ? g_gl.GetString(name) : nullptr;
    return s ? reinterpret_cast<const char *>(s) : "";
}

} // namespace

bool frame_gl_load() {
    bool ok = load(g_gl.GetString, "glGetString");
    ok = load(g_gl.ClearColor, "glClearColor") && ok;
    ok = load(g_gl.Clear, "glClear") && ok;
    ok = load(g_gl.Enable, "glEnable") && ok;
    ok = load(g_gl.CullFace, "glCullFace") && ok;
    ok = load(g_gl.PixelStorei, "glPixelStorei") && ok;
    ok = load(g_gl.ShadeModel, "glShadeModel") && ok;
    ok = load(g_gl.Viewport, "glViewport") && ok;
    ok = load(g_gl.ReadPixels, "glReadPixels") && ok;
    ok = load(g_gl.Finish, "glFinish") && ok;
    g_gl.loaded = ok;
    return ok;
}

void frame_gl_log_strings() {
    if (!g_gl.loaded) return;
    log_text("GL_VENDOR: ", gl_text(GL_VENDOR));
    log_text("GL_RENDERER: ", gl_text(GL_RENDERER));
    log_text("GL_VERSION: ", gl_text(GL_VERSION));
    log_text("GL_EXTENSIONS: ", gl_text(GL_EXTENSIONS));
}

void frame_gl_initial_state(bool flat_shading) {
    if (!g_gl.loaded) return;
    g_gl.Clear(GL_COLOR_BUFFER_BIT);
    g_gl.ClearColor(0.196078f, 0.6f, 0.8f, 0.0f);
    g_gl.Enable(GL_CULL_FACE);
    g_gl.CullFace(GL_BACK);
    g_gl.PixelStorei(GL_PACK_ALIGNMENT, 1);
    g_gl.PixelStorei(GL_UNPACK_ALIGNMENT, 1);
    if (flat_shading) g_gl.ShadeModel(GL_FLAT);
}

void frame_gl_clear(int width, int height) {
    if (!g_gl.loaded) return;
    g_gl.Viewport(0, 0, width, height);
    g_gl.Clear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
}

bool frame_gl_read_rgb(int width, int height, std::vector<unsigned char> &rgb) {
    if (!g_gl.loaded || width <= 0 || height <= 0) return false;
    std::size_t row = std::size_t(width) * 3;
    try {
        rgb.resize(row * std::size_t(height));
    } catch (const std::bad_alloc &) {
        return false;
    }
    g_gl.PixelStorei(GL_PACK_ALIGNMENT, 1);
    g_gl.ReadPixels(0, 0, width, height, GL_RGB, GL_UNSIGNED_BYTE, rgb.data());
    // GL's rows run from the bottom up: turn them round.
    std::vector<unsigned char> tmp(row);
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
    if (g_gl.loaded) g_gl.Finish();
}
