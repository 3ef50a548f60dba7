// The main loop's frame-level GL work: the GL state set in the first frame, clearing a
// frame, reading a finished frame back (screenshots, video) and glFinish. Every call goes
// through `gl` (render/gl_api.h) and does nothing until its entry points are loaded
// (render_detect_caps).
#pragma once
#include <vector>

// Logs "GL_VENDOR: %s", "GL_RENDERER: %s", "GL_VERSION: %s" and "GL_EXTENSIONS: %s", each
// whole however long.
void frame_gl_log_strings();
// The first frame's state: clears the colour buffer, then sets the clear colour
// (0.196078, 0.6, 0.8, 0), back-face culling, pixel pack and unpack alignment 1, and flat
// shading when asked.
void frame_gl_initial_state(bool flat_shading);
// Sets the viewport to the drawable and clears colour and depth.
void frame_gl_clear(int width, int height);
// Reads the back buffer of the frame being drawn as 8-bit RGB, rows from the top of the
// image down (call before frame_end: a swap leaves the back buffer undefined). False when
// the buffer could not be allocated.
bool frame_gl_read_rgb(int width, int height, std::vector<unsigned char> &rgb);
// glFinish.
void frame_gl_finish();
