#include "ui/hud_results.h"

#include "render/frame_state.h"
#include "render/gl_api.h"
#include "render/text.h"
#include "ui/hud_text.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace {

// The layout of the last results table drawn.
struct ResultsLayout {
    bool drawn = false;
    double lines = 0, width = 0; // the text space
    double left = 0;             // the table's left edge
    double first_row = 0;        // bottom of the first row's line
    double row_height = 1;
};
ResultsLayout g_layout;

// The drawn table kept as a picture: it changes only when the results or the window do,
// and hundreds of small glyphs cost far more to draw than one picture. Copied from the
// frame (OpenGL 1.1), so the panel under it is opaque.
struct ResultsPicture {
    unsigned tid = 0;
    int tex_w = 0, tex_h = 0;
    int x = 0, y = 0, w = 0, h = 0; // the panel in pixels
    std::string key;                // what it shows
};
ResultsPicture g_picture;

int power_of_two_at_least(int v) {
    int p = 1;
    while (p < v) p *= 2;
    return p;
}

// Everything the table's picture depends on.
std::string picture_key(const ResultsTable &t, int viewed, int vw, int vh) {
    std::string key = std::to_string(vw) + "x" + std::to_string(vh) + "|" + std::to_string(viewed) +
                      "|" + t.title + "|" + t.total;
    for (const ResultsTable::Row &r : t.rows)
        key += "|" + std::to_string(r.slot) + r.pos + r.plate + r.laps + r.gap + r.best + r.best_lap + r.name;
    for (const std::string &p : t.penalties) key += "|" + p;
    return key;
}

// Copies the panel's pixels from the frame into the picture.
void keep_picture(const std::string &key, int x, int y, int w, int h) {
    if (!gl_api_loaded() || w <= 0 || h <= 0) return;
    overlay_flush();
    int tw = power_of_two_at_least(w), th = power_of_two_at_least(h);
    if (!g_picture.tid || tw != g_picture.tex_w || th != g_picture.tex_h) {
        results_picture_release();
        GLuint tid = 0;
        gl.GenTextures(1, &tid);
        if (!tid) return;
        gl.BindTexture(GL_TEXTURE_2D, tid);
        gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        gl.TexImage2D(GL_TEXTURE_2D, 0, GL_RGB, tw, th, 0, GL_RGB, GL_UNSIGNED_BYTE, nullptr);
        g_picture.tid = tid;
        g_picture.tex_w = tw;
        g_picture.tex_h = th;
    }
    gl.BindTexture(GL_TEXTURE_2D, g_picture.tid);
    gl.CopyTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, x, y, w, h);
    gl.BindTexture(GL_TEXTURE_2D, 0);
    render_forget_bindings();
    g_picture.x = x;
    g_picture.y = y;
    g_picture.w = w;
    g_picture.h = h;
    g_picture.key = key;
}

// The table and the strip lie on dark panels: their text needs no shadow (which would
// double the glyphs drawn).

// Text centred between x0 and x1 (units from the cursor's x) on the line at y.
void centred(double x, double y, double size, double x0, double x1, const std::string &text,
             float r, float g, float b) {
    text_cursor(x, y, size);
    text_draw_centred(r, g, b, 1, x0 / size, x1 / size, text.c_str());
}

// Text ending at x on the line at y.
void ending_at(double x, double y, double size, const std::string &text, float r, float g, float b) {
    text_cursor(x - text_width(text.c_str()) * size, y, size);
    text_draw_colour(r, g, b, 1, text.c_str());
}

void right_aligned(double x, double y, const std::string &text) {
    ending_at(x, y, 1, text, 1, 1, 1);
}

} // namespace

void results_draw(int viewed) {
    ResultsTable t = results_table();
    g_layout.drawn = false;
    if (t.title.empty()) return;
    const int rows = int(t.rows.size());
    const int extra = int(t.penalties.size()) + (t.total.empty() ? 0 : 1);
    // Enough lines for every row and a width that holds the table.
    double lines = std::max(32.0, rows + extra + 7.0);
    double width = text_space(lines);
    if (width < kResultsEnd + 4) {
        lines *= (kResultsEnd + 4) / width;
        width = text_space(lines);
    }
    const double left = (width - kResultsEnd) / 2;
    const double top = lines - 1.5; // the title's line
    const double bottom = top - 3 - rows - extra - 0.6;
    // The panel on whole pixels, so that its picture maps pixel for pixel.
    int vw, vh;
    text_space_pixels(vw, vh);
    const double unit = vh / lines;
    const int px0 = std::max(0, int(std::floor((left - 1.2) * unit)));
    const int px1 = std::min(vw, int(std::ceil((left + kResultsEnd + 1.2) * unit)));
    const int py0 = std::max(0, int(std::floor(bottom * unit)));
    const int py1 = std::min(vh, int(std::ceil((lines - 0.6) * unit)));
    const float ux0 = float(px0 / unit), ux1 = float(px1 / unit);
    const float uy0 = float(py0 / unit), uy1 = float(py1 / unit);
    g_layout = {true, lines, width, left, top - 3, 1};
    const std::string key = picture_key(t, viewed, vw, vh);
    if (g_picture.tid && key == g_picture.key && gl_api_loaded()) {
        // Opaque: drawn without blending, which costs a read of every pixel.
        overlay_picture(g_picture.tid, ux0, uy0, ux1, uy1, 0, float(g_picture.h) / float(g_picture.tex_h),
                        float(g_picture.w) / float(g_picture.tex_w), 0, 1, 1, 1, 1, false);
        return;
    }
    overlay_rect(ux0, uy0, ux1, uy1, 0.03f, 0.04f, 0.08f, 1);
    centred(left, top - 0.2, 1.3, 0, kResultsEnd, t.title, 1, 0.85f, 0.2f);

    struct Column {
        double x0, x1;
        const char *title;
    };
    const Column columns[] = {{kResultsPos, kResultsNo, "Pos."},      {kResultsNo, kResultsLap, "No."},
                              {kResultsLap, kResultsGap, "Lap"},      {kResultsGap, kResultsBest, "Gap"},
                              {kResultsBest, kResultsBLap, "Best Time"}, {kResultsBLap, kResultsName, "BLap"},
                              {kResultsName, kResultsEnd, "Rider"}};
    double y = top - 2;
    for (const Column &c : columns) centred(left, y, 1, c.x0, c.x1, c.title, 0.7f, 0.85f, 1);
    overlay_rect(float(left), float(y - 0.12), float(left + kResultsEnd), float(y - 0.06), 1, 1, 1, 0.5f);

    for (int i = 0; i < rows; ++i) {
        const ResultsTable::Row &r = t.rows[std::size_t(i)];
        y -= 1;
        if (r.slot == viewed)
            overlay_rect(float(left - 0.4), float(y - 0.05), float(left + kResultsEnd + 0.4),
                         float(y + 0.95), 1.0f, 0.8f, 0.15f, 0.35f);
        // Numbers end at a common edge in their columns; the lap and best lap are centred.
        right_aligned(left + kResultsNo - 1.2, y, r.pos);
        right_aligned(left + kResultsLap - 1.0, y, r.plate);
        centred(left, y, 1, kResultsLap, kResultsGap, r.laps, 1, 1, 1);
        right_aligned(left + kResultsBest - 2.5, y, r.gap);
        right_aligned(left + kResultsBLap - 1.8, y, r.best);
        centred(left, y, 1, kResultsBLap, kResultsName, r.best_lap, 1, 1, 1);
        text_cursor(left + kResultsName + 0.5, y, 1);
        text_draw_colour(1, 1, 1, 1, r.name.c_str());
    }
    y -= 0.4;
    if (!t.total.empty()) {
        y -= 1;
        centred(left, y, 1, 0, kResultsEnd, t.total, 1, 1, 1);
    }
    for (const std::string &p : t.penalties) {
        y -= 1;
        text_cursor(left + 1, y, 1);
        text_draw_colour(1, 0.55f, 0.45f, 1, p.c_str());
    }
    keep_picture(key, px0, py0, px1 - px0, py1 - py0);
}

void results_picture_release() {
    if (g_picture.tid && gl_api_loaded()) {
        GLuint tid = g_picture.tid;
        gl.DeleteTextures(1, &tid);
        render_texture_deleted(tid);
    }
    g_picture = ResultsPicture();
}

bool results_row_box(int row, double &x0, double &y0, double &x1, double &y1) {
    if (!g_layout.drawn || g_layout.lines <= 0 || g_layout.width <= 0) return false;
    const double bottom = g_layout.first_row - row * g_layout.row_height;
    x0 = g_layout.left / g_layout.width;
    x1 = (g_layout.left + kResultsEnd) / g_layout.width;
    y0 = bottom / g_layout.lines;
    y1 = (bottom + 1) / g_layout.lines;
    return true;
}

void running_order_draw(double seconds) {
    RunningOrder order = running_order();
    if (order.boxes.empty()) return;
    const double width = text_space(kStripLines);
    const double margin = 0.5, h = 1.55, y1 = kStripLines - 0.5, y0 = y1 - h;
    const double size = 1.15, text_y = y0 + (h - size) / 2;
    const double right = width - margin - (order.lap.empty() ? 0 : kStripLapBox + 0.3);
    const double total = kStripBox * double(order.boxes.size());
    double offset = 0;
    if (total > right - margin && std::isfinite(seconds))
        offset = std::fmod(std::max(seconds, 0.0) * kStripSpeed, total);

    // The boxes, repeating once the last has gone by.
    for (int copy = 0; copy < 2; ++copy) {
        for (std::size_t i = 0; i < order.boxes.size(); ++i) {
            const StripBox &box = order.boxes[i];
            double x = margin + kStripBox * double(i) - offset + copy * total;
            if (x + kStripBox < 0 || x > right) continue;
            if (copy == 1 && offset == 0) continue;
            const double w = kStripBox - 0.4;
            overlay_rect(float(x), float(y0), float(x + w), float(y1), 0.04f, 0.05f, 0.09f, 0.78f);
            overlay_rect(float(x), float(y0), float(x + 2.4), float(y1), 0.75f, 0.08f, 0.06f, 0.95f);
            overlay_rect(float(x + 2.6), float(y0 + 0.12), float(x + 5.8), float(y1 - 0.12), 1, 1, 1, 1);
            text_cursor(x, text_y, size);
            text_draw_centred(1, 1, 1, 1, 0, 2.4 / size, box.pos.c_str());
            text_cursor(x + 2.6, text_y, size);
            text_draw_centred(0, 0, 0, 1, 0, 3.2 / size, box.plate.c_str());
            text_cursor(x + 6.2, text_y, size);
            std::string name = box.name.substr(0, 10);
            text_draw_colour(1, 1, 1, 1, name.c_str());
            if (!box.gap.empty()) ending_at(x + w - 0.3, text_y, size, box.gap, 1, 0.9f, 0.5f);
        }
    }

    if (order.lap.empty()) return;
    const double x0 = width - margin - kStripLapBox, x1 = width - margin;
    // The boxes pass under the lap box: nothing of them shows beside it.
    overlay_rect(float(x0 - 0.3), float(y0), float(width), float(y1), 0.03f, 0.035f, 0.06f, 1);
    if (order.finished) {
        // Chequered: two rows of squares.
        const int n = 8;
        for (int row = 0; row < 2; ++row)
            for (int k = 0; k < n; ++k) {
                float v = (k + row) % 2 ? 0.05f : 1.0f;
                double sx = x0 + (x1 - x0) * k / n, sy = y0 + h * row / 2;
                overlay_rect(float(sx), float(sy), float(sx + (x1 - x0) / n), float(sy + h / 2), v, v, v, 1);
            }
        overlay_rect(float(x0 + 0.6), float(y0 + 0.15), float(x1 - 0.6), float(y1 - 0.15), 0.05f, 0.05f, 0.05f, 0.85f);
        text_cursor(x0, text_y, size);
        text_draw_centred(1, 1, 1, 1, 0, kStripLapBox / size, order.lap.c_str());
    } else if (order.last_lap) {
        overlay_rect(float(x0), float(y0), float(x1), float(y1), 1.0f, 0.85f, 0.1f, 0.97f);
        text_cursor(x0, text_y, size);
        text_draw_centred(0, 0, 0, 1, 0, kStripLapBox / size, order.lap.c_str());
    } else {
        overlay_rect(float(x0), float(y0), float(x1), float(y1), 0.04f, 0.05f, 0.09f, 1);
        text_cursor(x0, text_y, size);
        text_draw_centred(1, 1, 1, 1, 0, kStripLapBox / size, order.lap.c_str());
    }
}
