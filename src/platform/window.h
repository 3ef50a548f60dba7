// The game window and its OpenGL context: one per program, on one of three back-ends.
// This module and the input modules beside it are the only code that talks to SDL2 or
// EGL; GL calls themselves live in render/ and reach the driver through gl_proc_address.
// Main thread only: the window, its context and the event pumping all stay on the thread
// that opened the window.
#pragma once
#include <string>
#include <vector>

enum class WindowBackend {
    sdl,       // a window on the desktop (SDL2), double-buffered, swap interval 0
    offscreen, // EGL surfaceless (Mesa): a pbuffer of the requested size, no display needed
    none,      // no window and no GL (headless runs)
};

// Creation flags: the low 8 bits are the colour depth (32 is asked for as 24); this bit
// asks for full-screen.
constexpr int kWindowColourMask = 0xFF;
constexpr int kWindowFullscreen = 512;

struct WindowSpec {
    WindowBackend backend = WindowBackend::sdl;
    const char *title = "Vantorq";
    int width = 640, height = 480; // client size in pixels; 0 x 0 = the desktop size
    int flags = 16;                // colour bits | kWindowFullscreen
    int alpha_bits = 0, depth_bits = 16, stencil_bits = 0, accum_bits = 0;
};

// A display mode the system offers.
struct DisplayMode {
    int width, height, bits, refresh;
};

// What frame_begin hands out: status 0 and the drawable size in pixels.
struct FrameInfo {
    int status;
    int width, height;
};

struct Window;

// Opens the one window with a compatibility-profile OpenGL context made current on the
// calling thread, and opens the input devices (platform/input.h). Returns null when the
// window or context could not be created (the reason is logged and kept in
// window_error()); also null for WindowBackend::none. A second open while one is open
// fails.
Window *window_open(const WindowSpec &spec);
// Closes the input devices, deletes the context and the window. Null is ignored.
void window_close(Window *w);
// The open window, or null.
Window *window_current();
// Why the last window_open failed, in a few words (empty after a success).
const std::string &window_error();

WindowBackend window_backend(const Window *w);
// The window's client size in window units (the size asked for in windowed mode).
void window_size(const Window *w, int *width, int *height);
// The drawable size in pixels (differs from the window size on high-density screens).
void window_drawable_size(const Window *w, int *width, int *height);
// Whether the window shows full-screen now.
bool window_fullscreen(const Window *w);

// Starts a frame: false (nothing may be drawn) when there is no context, when the window
// is minimised or hidden, or while it is busy switching modes. Otherwise info gets the
// drawable size and the frame may be drawn into the back buffer.
bool frame_begin(Window *w, FrameInfo *info);
// Shows the frame (buffer swap). After it the back buffer's contents are undefined: read
// pixels back before this call. Returns the swap's result.
bool frame_end(Window *w);

// The address of a GL or GL extension entry point of the open window's context, or null
// (no window, or the driver lacks it). Core 1.x functions are found too.
void *gl_proc_address(const char *name);

// Moves the window between full-screen (flags with kWindowFullscreen; width x height picks
// the smallest listed mode at least that large, 0 x 0 the desktop mode) and a window with
// that client size (0 x 0: the desktop size). The GL context is kept.
void video_mode_request(Window *w, int width, int height, int flags);

// The display modes: the desktop mode first (when its depth is 8, 15, 16, 24 or 32 bits),
// then every other mode with such a depth once; built on first use and logged. Empty when
// no display can be reached.
const std::vector<DisplayMode> &display_modes();
// The full-screen choice: the first listed mode whose width and height are at least the
// request's and whose width + height exceeds the request's least; the desktop mode (the
// first entry) without a request or a fitting mode. {0,0,0,0} for an empty list.
DisplayMode fullscreen_mode_for(const std::vector<DisplayMode> &modes, int width, int height);

// Takes every pending window and device message into the event queue (platform/events.h),
// each stamped with the clock of platform/clock.h at the moment it was taken. Harmless
// without a window.
void window_pump();
// Sleeps for the given time, taking messages at least every millisecond so that their
// stamps stay within a millisecond of the moment they happened.
void window_sleep(double seconds);

// Shows a modal error box through SDL (no owner window). False when none could be shown
// (no display); never shows one while VQ_NO_DIALOG is set in the environment.
bool window_message_box(const char *title, const char *text);

// Test support: queue a message as the system would send it to the window; the next pump
// takes it. Need an open window (any back-end). False when it could not be queued.
bool window_post_key(int scan_code, bool down, bool ctrl = false);
bool window_post_text(const char *utf8);
bool window_post_focus_lost();
// The pointer moved to (x, y) in the window by (dx, dy).
bool window_post_mouse_motion(int x, int y, int dx, int dy);
bool window_post_close();
