/*
 * Draws the results table and the scrolling running-order strip as overlay rectangles and shadowed
 * text in text-space units. results_draw fetches results_table(), picks a text space large enough
 * for its rows and records the layout in g_layout. results_row_box later turns a row index into
 * fractions of the screen from that record, which holds only after a draw that found a title.
 * running_order_draw lays the order's boxes along a line near the top, scrolls them with time when
 * they do not fit, and covers the right end with a lap box whose look follows the race state.
 */
#include "render/hud_results.h"

#include "render/hud_text.h"
#include "render/text.h"

#include <algorithm>
#include <cmath>

namespace {

// The layout of the last results table drawn.
struct ResultsLayout {
    // False until a table is drawn and after any draw with no title; results_row_box refuses to
    // answer while it is false.
    bool drawn = false;
    double lines = 0, width = 0; // the text space
    double left = 0;             // the table's left edge
    double first_row = 0;        // bottom of the first row's line
    // Height of one row in lines; results_row_box multiplies it by the row index.
    double row_height = 1;
};
ResultsLayout g_layout;

// Text centred between x0 and x1 (units from the cursor's x) on the line at y.
void centred(double x, double y, double size, double x0, double x1, const std::string &text,
             float r, float g, float b) {
    text_cursor(x, y, size);
    // The limits are divided by size, so a title drawn at 1.3 is centred over the same span of
    // text-space units as size-1 text.
    text_draw_centred_shadow(r, g, b, 1, x0 / size, x1 / size, text.c_str());
}

// Text ending at x on the line at y.
void right_aligned(double x, double y, const std::string &text) {
    text_cursor(x, y, 1);
    text_draw_right(1, 1, 1, 1, 0, text.c_str());
}

} // namespace

void results_draw(int viewed) {
    ResultsTable t = results_table();
    // Cleared first so that a call which returns early leaves no stale boxes for results_row_box.
    g_layout.drawn = false;
    if (t.title.empty()) return;
    const int rows = int(t.rows.size());
    const int extra = int(t.penalties.size()) + (t.total.empty() ? 0 : 1);
    // Enough lines for every row and a width that holds the table.
    double lines = std::max(32.0, rows + extra + 7.0);
    double width = text_space(lines);
    // When the table plus 2 units on each side does not fit, lines grows by the ratio of needed to
    // available width and text_space is asked again for the new width.
    if (width < kResultsEnd + 4) {
        lines *= (kResultsEnd + 4) / width;
        width = text_space(lines);
    }
    // Centres the table horizontally in the text space.
    const double left = (width - kResultsEnd) / 2;
    const double top = lines - 1.5; // the title's line
    // The panel's bottom lies below the title and header (3 lines), one line for each row, total
    // and penalty, and a 0.6 margin.
    const double bottom = top - 3 - rows - extra - 0.6;
    overlay_rect(float(left - 1.2), float(bottom), float(left + kResultsEnd + 1.2), float(lines - 0.6),
                 0.02f, 0.03f, 0.06f, 0.72f);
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
    // A thin translucent rule just below the header line.
    overlay_rect(float(left), float(y - 0.12), float(left + kResultsEnd), float(y - 0.06), 1, 1, 1, 0.5f);

    // first_row is y - 1, the line of row 0; results_row_box(i) then gives the line first_row - i,
    // which is where the loop below draws row i.
    g_layout = {true, lines, width, left, y - 1, 1};
    for (int i = 0; i < rows; ++i) {
        const ResultsTable::Row &r = t.rows[std::size_t(i)];
        y -= 1;
        // The viewed rider's row gets a translucent highlight reaching from just below its line to
        // just under the next line up.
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
        text_draw_shadow(1, 1, 1, 1, r.name.c_str());
    }
    // A 0.4-line gap separates the rows from the total and the penalty lines.
    y -= 0.4;
    if (!t.total.empty()) {
        y -= 1;
        centred(left, y, 1, 0, kResultsEnd, t.total, 1, 1, 1);
    }
    for (const std::string &p : t.penalties) {
        y -= 1;
        text_cursor(left + 1, y, 1);
        text_draw_shadow(1, 0.55f, 0.45f, 1, p.c_str());
    }
}

bool results_row_box(int row, double &x0, double &y0, double &x1, double &y1) {
    // No box until a table was drawn. Positions become fractions of the text space, e.g. left 10
    // in a width of 80 gives x0 0.125.
    if (!g_layout.drawn || g_layout.lines <= 0 || g_layout.width <= 0) return false;
    const double bottom = g_layout.first_row - row * g_layout.row_height;
    x0 = g_layout.left / g_layout.width;
    x1 = (g_layout.left + kResultsEnd) / g_layout.width;
    y0 = bottom / g_layout.lines;
    // Each row box is one line tall, measured up from the line's bottom.
    y1 = (bottom + 1) / g_layout.lines;
    return true;
}

void running_order_draw(double seconds) {
    RunningOrder order = running_order();
    if (order.boxes.empty()) return;
    const double width = text_space(kStripLines);
    const double margin = 0.5, h = 1.55, y1 = kStripLines - 0.5, y0 = y1 - h;
    const double size = 1.15, text_y = y0 + (h - size) / 2;
    // When there is a lap box, the boxes stop 0.3 short of it.
    const double right = width - margin - (order.lap.empty() ? 0 : kStripLapBox + 0.3);
    const double total = kStripBox * double(order.boxes.size());
    double offset = 0;
    // The strip scrolls only when the boxes overflow the space between the margins. fmod wraps the
    // offset into one strip length: with 12 boxes 8 units wide, total is 96 and the offset runs
    // from 0 up to 96, then starts over. Negative time counts as 0, and a non-finite time gives no
    // scrolling.
    if (total > right - margin && std::isfinite(seconds))
        offset = std::fmod(std::max(seconds, 0.0) * kStripSpeed, total);

    // The boxes, repeating once the last has gone by.
    for (int copy = 0; copy < 2; ++copy) {
        for (std::size_t i = 0; i < order.boxes.size(); ++i) {
            const StripBox &box = order.boxes[i];
            // Copy 1 is the same strip one strip length further right, so the boxes that scroll
            // off the left reappear after the last one.
            double x = margin + kStripBox * double(i) - offset + copy * total;
            // Skips boxes that lie wholly left of 0 or start beyond right.
            if (x + kStripBox < 0 || x > right) continue;
            // Without scrolling only the first copy is drawn.
            if (copy == 1 && offset == 0) continue;
            // Each box leaves a 0.4 gap before the next.
            const double w = kStripBox - 0.4;
            overlay_rect(float(x), float(y0), float(x + w), float(y1), 0.04f, 0.05f, 0.09f, 0.78f);
            // A red position field 2.4 wide, then a white plate field from 2.6 to 5.8 inset by
            // 0.12, with the name starting at 6.2.
            overlay_rect(float(x), float(y0), float(x + 2.4), float(y1), 0.75f, 0.08f, 0.06f, 0.95f);
            overlay_rect(float(x + 2.6), float(y0 + 0.12), float(x + 5.8), float(y1 - 0.12), 1, 1, 1, 1);
            text_cursor(x, text_y, size);
            text_draw_centred(1, 1, 1, 1, 0, 2.4 / size, box.pos.c_str());
            text_cursor(x + 2.6, text_y, size);
            text_draw_centred(0, 0, 0, 1, 0, 3.2 / size, box.plate.c_str());
            text_cursor(x + 6.2, text_y, size);
            // The name is cut to its first 10 bytes.
            std::string name = box.name.substr(0, 10);
            text_draw_shadow(1, 1, 1, 1, name.c_str());
            if (!box.gap.empty()) {
                text_cursor(x, text_y, size);
                // The gap ends 0.3 inside the box's right edge.
                text_draw_right(1, 0.9f, 0.5f, 1, (w - 0.3) / size, box.gap.c_str());
            }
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
                // The colour alternates with the parity of row plus column: square 0 is white in
                // row 0 and dark in row 1.
                float v = (k + row) % 2 ? 0.05f : 1.0f;
                double sx = x0 + (x1 - x0) * k / n, sy = y0 + h * row / 2;
                overlay_rect(float(sx), float(sy), float(sx + (x1 - x0) / n), float(sy + h / 2), v, v, v, 1);
            }
        // A dark panel over the middle of the chequer, under the lap text.
        overlay_rect(float(x0 + 0.6), float(y0 + 0.15), float(x1 - 0.6), float(y1 - 0.15), 0.05f, 0.05f, 0.05f, 0.85f);
        text_cursor(x0, text_y, size);
        text_draw_centred(1, 1, 1, 1, 0, kStripLapBox / size, order.lap.c_str());
    } else if (order.last_lap) {
        // On the last lap the box is yellow with black text.
        overlay_rect(float(x0), float(y0), float(x1), float(y1), 1.0f, 0.85f, 0.1f, 0.97f);
        text_cursor(x0, text_y, size);
        text_draw_centred(0, 0, 0, 1, 0, kStripLapBox / size, order.lap.c_str());
    } else {
        overlay_rect(float(x0), float(y0), float(x1), float(y1), 0.04f, 0.05f, 0.09f, 1);
        text_cursor(x0, text_y, size);
        text_draw_centred(1, 1, 1, 1, 0, kStripLapBox / size, order.lap.c_str());
    }
}
