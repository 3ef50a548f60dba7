/*
 * Draws the whole-window title and loading screens and the one-line banners in the overlay's text
 * space, which is kBannerLines high and as wide as text_space reports for that height. title_draw
 * covers the space with the title picture, adds an optional caption on a dark band and the build
 * label; loading_screen_draw wraps it in a frame of its own and presents it. Every drawing call
 * here sits between overlay_begin and overlay_end.
 */
#include "ui/screens.h"

#include "platform/window.h"
#include "render/frame_gl.h"
#include "render/gl_api.h"
#include "render/text.h"
#include "ui/hud.h"

#include <algorithm>

namespace {

// The title picture's width over its height.
constexpr double kTitleAspect = 2.0;

} // namespace

const char *build_label() {
    return "Vantorq " VQ_VERSION;
}

void title_draw(const char *text) {
    overlay_begin();
    const double lines = kBannerLines;
    const double width = text_space(lines);
    // Cover the window, cropping the picture's sides or its top and bottom.
    double w = width, h = width / kTitleAspect;
    // The picture is scaled to cover, not to fit. With a width of 40 units, h = 20 is below 30
    // lines, so h becomes 30, w 60 and x0 -10, cropping both sides; with a width of 80, h = 40 and
    // y0 = -5, cropping top and bottom.
    if (h < lines) {
        h = lines;
        w = h * kTitleAspect;
    }
    const double x0 = (width - w) / 2, y0 = (lines - h) / 2;
    // The last four values are a colour: white when the title texture exists, a dark blue-grey
    // when it does not.
    overlay_picture(hud_title_texture(), float(x0), float(y0), float(x0 + w), float(y0 + h), 0, 0, 1, 1,
                    hud_title_texture() ? 1.0f : 0.12f, hud_title_texture() ? 1.0f : 0.2f,
                    hud_title_texture() ? 1.0f : 0.3f, 1);
    if (text && *text) {
        // A dark band behind the text, so that it reads over the picture.
        double y = text_space_line_y(25);
        overlay_rect(0, float(y - 0.35), float(width), float(y + 1.55), 0, 0, 0, 0.45f);
        text_cursor(0, y, 1.2);
        // The width passed is divided by the text scale, 1.2, as with 0.75 for the build label,
        // where 0.4 is also taken off to keep a margin at the right.
        text_draw_centred_shadow(1, 1, 1, 1, 0, width / 1.2, text);
    }
    text_cursor(0, text_space_line_y(29) + 0.15, 0.75);
    text_draw_right(0.85f, 0.85f, 0.85f, 1, (width - 0.4) / 0.75, build_label());
    overlay_end();
}

void loading_screen_draw(const char *text) {
    Window *w = window_current();
    // Without a current window or loaded GL functions nothing is drawn, and when the frame cannot
    // begin, frame_end is not called either.
    if (!w || !gl_api_loaded()) return;
    FrameInfo info{};
    if (!frame_begin(w, &info)) return;
    frame_gl_clear(info.width, info.height);
    title_draw(text);
    frame_end(w);
}

void banner_draw(const char *text, int line) {
    if (!text || !*text) return;
    overlay_begin();
    const double width = text_space(kBannerLines);
    text_cursor(0, text_space_line_y(line), 1);
    text_draw_centred_shadow(1, 1, 1, 1, 0, width, text);
    overlay_end();
}
