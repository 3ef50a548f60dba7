/*
 * Runs each render test in one suite-wide offscreen context. SetUpTestSuite opens it and, where
 * KHR_debug is offered, routes driver error messages into a locked list. SetUp begins a frame with
 * reset settings, lighting, counters and GL state. TearDown checks that list and glGetError,
 * releases the render caches and ends the frame. Pixel readers and the PNG saver read the frame
 * drawn so far.
 */
#include "support/render_fixture.h"

#include "render/bike_draw.h"
#include "render/bike_parts.h"
#include "render/caps.h"
#include "render/frame_state.h"
#include "render/gl_api.h"
#include "race/scenery.h"
#include "render/model.h"
#include "render/number_plate.h"
#include "render/render_settings.h"
#include "render/shaders.h"
#include "render/textures.h"
#include "track/grid_image.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

// Shared by every test of the suite; when opening fails it stays set with ok() false, so SetUp can
// report the error text.
std::unique_ptr<OffscreenWindow> RenderTest::window_;

namespace {

// Errors the KHR_debug callback reported since the last check.
std::mutex g_debug_lock;
// Filled by debug_message, emptied at the start of each test and taken out whole by
// expect_no_gl_errors.
std::vector<std::string> g_debug_errors;

// Compiler messages are left out: a failed compile is reported through its status and
// handled by the code under test.
void GLAPIENTRY debug_message(GLenum source, GLenum type, GLuint, GLenum severity, GLsizei length,
                              const GLchar *message, const void *) {
    if (source == GL_DEBUG_SOURCE_SHADER_COMPILER) return;
    // Only errors or high-severity messages count; a medium-severity performance warning is
    // dropped.
    if (type != GL_DEBUG_TYPE_ERROR && severity != GL_DEBUG_SEVERITY_HIGH) return;
    std::lock_guard<std::mutex> guard(g_debug_lock);
    g_debug_errors.emplace_back(message, length > 0 ? std::size_t(length) : std::strlen(message));
}

// <build>/render_images/, beside the folder of the test program (<build>/bin).
std::string image_folder() {
    char exe[4096];
    // readlink does not end the text with a NUL, so n gives its length and one byte is kept spare.
    ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
    std::string bin = n > 0 ? std::string(exe, std::size_t(n)) : std::string("./x");
    // When readlink fails, "./x" yields the folder "./../render_images/"; mkdir's result is
    // ignored, so an existing folder is reused.
    std::string folder = bin.substr(0, bin.rfind('/')) + "/../render_images/";
    ::mkdir(folder.c_str(), 0755);
    return folder;
}

} // namespace

void RenderTest::SetUpTestSuite() {
    window_ = std::make_unique<OffscreenWindow>(kWidth, kHeight);
    if (!window_->ok()) return;
    render_detect_caps();
    const RenderCaps &caps = render_caps();
    // The callback needs both the extension and a loaded entry point; without them only glGetError
    // is checked. Synchronous output makes the driver call it inside the faulting GL call.
    if (extension_present(caps.extensions.c_str(), "GL_KHR_debug") && gl.DebugMessageCallback) {
        gl.Enable(GL_DEBUG_OUTPUT);
        gl.Enable(GL_DEBUG_OUTPUT_SYNCHRONOUS);
        gl.DebugMessageCallback(debug_message, nullptr);
    }
}

void RenderTest::TearDownTestSuite() {
    shader_release_all();
    models_release_all();
    rider_parts_forget();
    bike_draw_forget();
    number_plates_release();
    textures_release_all();
    // The caches are emptied and the entry points reset before window_.reset(), while the context
    // still exists.
    gl_api_reset();
    window_.reset();
}

Window *RenderTest::window() {
    return window_ ? window_->window() : nullptr;
}

bool RenderTest::shaders_available() {
    return render_shader_capable(render_caps()) && render_caps().has_vertex_shader;
}

void RenderTest::SetUp() {
    // In CI a missing context is a failure, never a skip.
    ASSERT_TRUE(window_ && window_->ok()) << (window_ ? window_->error() : "no window");
    ASSERT_TRUE(gl_api_loaded());
    FrameInfo info{};
    ASSERT_TRUE(frame_begin(window(), &info));
    {
        std::lock_guard<std::mutex> guard(g_debug_lock);
        g_debug_errors.clear();
    }
    // Drains error flags left by earlier work so the test is charged only for its own errors.
    while (gl.GetError() != GL_NO_ERROR) {}
    render_settings() = RenderSettings();
    render_settings().model_texture_reduction = 0;
    scenery_edit().lighting = TrackLighting();
    render_use_scenery(&scenery());
    render_stats_reset();
    render_forget_bindings();
    gl.Viewport(0, 0, kWidth, kHeight);
    gl.ClearColor(0, 0, 0, 1);
    gl.Clear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    // Alignment 1 keeps rows tightly packed: a 3-pixel RGB row is 9 bytes, not padded to 12.
    gl.PixelStorei(GL_PACK_ALIGNMENT, 1);
    gl.PixelStorei(GL_UNPACK_ALIGNMENT, 1);
}

void RenderTest::TearDown() {
    // Without a context SetUp has already failed and no frame was begun, so nothing is checked or
    // released.
    if (!window_ || !window_->ok()) return;
    expect_no_gl_errors("the end of the test");
    shader_use(0);
    shader_release_all();
    models_release_all();
    rider_parts_forget();
    bike_draw_forget();
    number_plates_release();
    textures_release_all();
    frame_end(window());
}

void RenderTest::expect_no_gl_errors(const char *where) {
    std::vector<std::string> errors;
    {
        std::lock_guard<std::mutex> guard(g_debug_lock);
        errors.swap(g_debug_errors);
    }
    // glGetError is read until it has no more flags or 16 messages are collected, the callback's
    // included.
    for (GLenum e; (e = gl.GetError()) != GL_NO_ERROR && errors.size() < 16;) {
        char text[64];
        std::snprintf(text, sizeof text, "glGetError 0x%04x", unsigned(e));
        errors.emplace_back(text);
    }
    // ADD_FAILURE is non-fatal, so TearDown goes on to release the caches.
    for (const std::string &e : errors) ADD_FAILURE() << "OpenGL error at " << where << ": " << e;
}

std::vector<std::uint8_t> RenderTest::read_pixels() const {
    std::vector<std::uint8_t> rgba(std::size_t(kWidth) * kHeight * 4);
    gl.Finish();
    gl.ReadPixels(0, 0, kWidth, kHeight, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
    return rgba;
}

std::vector<int> RenderTest::pixel(int x, int y) const {
    std::uint8_t px[4] = {};
    gl.ReadPixels(x, y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, px);
    return {px[0], px[1], px[2], px[3]};
}

std::string RenderTest::save_image(const std::string &suffix) const {
    const ::testing::TestInfo *info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "." + info->name();
    if (!suffix.empty()) name += "-" + suffix;
    // A non-empty MESA_EXTENSION_OVERRIDE adds "-fixed", so that run's images sit beside the
    // driver-as-is ones instead of replacing them.
    if (const char *override_text = std::getenv("MESA_EXTENSION_OVERRIDE"))
        if (*override_text) name += "-fixed";
    std::string path = image_folder() + name + ".png";
    std::vector<std::uint8_t> rgba = read_pixels();
    std::vector<std::uint8_t> rgb(std::size_t(kWidth) * kHeight * 3);
    // Copies the first three of every four bytes for all 128 x 96 = 12288 pixels, dropping alpha.
    for (std::size_t i = 0; i < rgb.size() / 3; i++)
        for (int c = 0; c < 3; c++) rgb[3 * i + c] = rgba[4 * i + c];
    png_write_rgb(path.c_str(), rgb.data(), kWidth, kHeight);
    return path;
}

void render_test_ortho() {
    gl.MatrixMode(GL_PROJECTION);
    gl.LoadIdentity();
    gl.Ortho(0, 1, 0, 1, -1, 1);
    gl.MatrixMode(GL_MODELVIEW);
    gl.LoadIdentity();
}

void render_test_quad(float x0, float y0, float x1, float y1, float s0, float t0, float s1,
                      float t1, float z) {
    // Corners go counter-clockwise when x0 < x1 and y0 < y1, so under the default winding the quad
    // faces the viewer.
    gl.Begin(GL_QUADS);
    gl.Normal3f(0, 0, 1);
    gl.TexCoord2f(s0, t0);
    gl.Vertex3f(x0, y0, z);
    gl.TexCoord2f(s1, t0);
    gl.Vertex3f(x1, y0, z);
    gl.TexCoord2f(s1, t1);
    gl.Vertex3f(x1, y1, z);
    gl.TexCoord2f(s0, t1);
    gl.Vertex3f(x0, y1, z);
    gl.End();
}
