/*
 * Turns the open menu page into a MenuPicture, a flat list of pixel boxes and texts, and paints it
 * through the overlay. menu_draw calls menu_layout each frame; menu_layout clears every item's
 * rectangle, maps a 4:3 page space onto the window and hands a Painter to the page's layout
 * function. The draw_* helpers add boxes and text and also write each widget's rectangle (and a
 * slider's bar ends) back into the shared widgets, so hit testing reads where the item was last
 * drawn. menu_paint flips the picture into the overlay's y-upwards pixels, and menu_draw keeps it
 * in a layer that is recomposed only when the picture changes.
 */
#include "sim/step_rate.h"
#include "ui/menu_draw.h"

#include "files/graphics_presets.h"
#include "net/netclient.h"
#include "platform/messages.h"
#include "race/demo.h"
#include "race/series.h"
#include "race/series_table.h"
#include "race/session.h"
#include "render/caps.h"
#include "render/overlay_layer.h"
#include "render/render_settings.h"
#include "render/text.h"
#include "sim/catalogue.h"
#include "sim/setup.h"
#include "ui/menu.h"
#include "ui/screens.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>

namespace {

// ---- The page space and its measures ----

constexpr double kMargin = 0.125;                 // a box's border around its item
// A setting row is one text line plus three border widths, so neighbouring boxes with their
// borders keep a gap of one border width.
constexpr double kRowPitch = 1 + 3 * kMargin;     // rows of the setting pages
// Paged-list rows are one line plus two borders: the boxes of adjacent rows touch.
constexpr double kListPitch = 1 + 2 * kMargin;    // rows of the paged lists
// Pages that do not choose another space are laid out in 32 lines; a few pages switch the Painter
// to 25, 36, 40, 42 or 53 lines.
constexpr double kPageLines = 32;                 // the usual page space's height
constexpr double kFullWidth = 41.99667;           // a whole row
constexpr double kButtonWidth = 15;               // titles and the usual buttons
constexpr double kTop = 0.4;                      // the pen's y at the title
constexpr double kHalfWidth = 20.33;              // the right column of a few pages
// About 21.67 units: the x where the right column starts on the pages that use it.
constexpr double kRightColumn = kFullWidth - kHalfWidth;

// Colours (red, green, blue, alpha).
constexpr MenuRgba kBackground{0.2f, 0.2f, 0.2f, 0.5f};
// Fixed labels (titles, widget labels) sit on a faint black box.
constexpr MenuRgba kLabelBox{0, 0, 0, 0.25f}, kLabelText{0.9f, 0.9f, 0.9f, 1};
constexpr MenuRgba kItemBox{0.5f, 0.5f, 0.5f, 0.25f}, kItemText{0.9f, 0.9f, 0.9f, 0.8f};
// The current item is shown inverted: a near-white box with black text.
constexpr MenuRgba kCurrentBox{0.9f, 0.9f, 0.9f, 0.8f}, kCurrentText{0, 0, 0, 1};
constexpr MenuRgba kEvenRowBox{0.3f, 0.3f, 0.3f, 0.25f}, kOddRowBox{0.2f, 0.2f, 0.2f, 0.25f};
// The "go" buttons (Start, Enter Next Event) use green boxes, stronger when current.
constexpr MenuRgba kGoBox{0, 1, 0, 0.3f}, kGoCurrentBox{0, 1, 0, 0.8f};
constexpr MenuRgba kGoCurrentText{0.9f, 0.9f, 0.9f, 1};
// Green or red boxes mark whether an advanced graphics option can be used.
constexpr MenuRgba kAvailableBox{0, 1, 0, 0.5f}, kAvailableText{0.9f, 0.9f, 0.9f, 1};
constexpr MenuRgba kNotAvailableBox{1, 0, 0, 0.5f}, kNotAvailableText{0, 0, 0, 1};
// A slider bar's filled part, dark when the slider is current so it shows on the light current
// box.
constexpr MenuRgba kFill{0.9f, 0.9f, 0.9f, 0.8f}, kFillCurrent{0, 0, 0, 1};
constexpr MenuRgba kCursorBlock{0.5f, 0.5f, 0.5f, 1};
constexpr MenuRgba kGrey75{0.75f, 0.75f, 0.75f, 1}, kGrey50{0.5f, 0.5f, 0.5f, 1};
constexpr MenuRgba kWhite{1, 1, 1, 1}, kRed{1, 0.2f, 0.2f, 1};
constexpr MenuRgba kChatShade{0, 0, 0, 0.75f}, kDarkBand{0, 0, 0, 0.25f};
constexpr MenuRgba kLightBand{1, 1, 1, 0.25f};
// kPlayerRow tints the player's own row in the standings table.
constexpr MenuRgba kHeadBand{0, 0, 0, 0.5f}, kPlayerRow{0.75f, 0.75f, 1, 1};

// How a box and its text look: the item colours (current or not), or fixed ones.
struct Style {
    // The colours of a box and of the text drawn on it.
    MenuRgba box, text;
};
// The usual look of an item, picked by whether it is the hovered one.
Style item_style(bool current) {
    return current ? Style{kCurrentBox, kCurrentText} : Style{kItemBox, kItemText};
}
constexpr Style kLabelStyle{kLabelBox, kLabelText};

// A page space W units high mapped onto the largest centred 4:3 area of the window (x to
// the right, y downwards from its top-left corner; one unit is one text line). The area
// keeps a box's border on either side of a full-width row inside it.
struct Space {
    // Pixel position of the page space's origin, and the pixels of one unit.
    double x0, y0, unit;
    double lines;
};
// Fits the largest 4:3 area into the window, then picks a unit so that `lines` lines fit its
// height and a full row plus a border on either side fits its width. E.g. 1920x1080 with 32 lines:
// aw becomes 1440, page_width 42.92, unit min(33.75, 33.55) = 33.55 px, x0 = 240 + 4.19 = 244.19,
// y0 = 3.15.
Space page_space(int width, int height, double lines) {
    double aw = width, ah = height;
    if (aw * 3 > ah * 4)
        aw = ah * 4 / 3;
    else
        ah = aw * 3 / 4;
    // The 4:3 width in lines, plus a border on each side so the leftmost box's border stays inside
    // the area.
    double page_width = lines * 4 / 3 + 2 * kMargin;
    double unit = std::min(ah / lines, aw / page_width);
    Space s;
    s.unit = unit;
    s.lines = lines;
    // x0 is shifted right by one border so that page x = 0 is where a box's inside starts.
    s.x0 = (width - page_width * unit) / 2 + kMargin * unit;
    s.y0 = (height - lines * unit) / 2;
    return s;
}
// Usable width in units: 4/3 of the line count (42.67 for 32 lines), without the borders.
double page_width(const Space &s) {
    return s.lines * 4 / 3;
}

// Width of a text in line units at size 1, as measured by the text layer.
double text_units(const std::string &text) {
    return text_width(text.c_str());
}

// The text cut (with "...") to fit width units.
std::string fit(const std::string &text, double width) {
    // Drops characters from the end until the rest plus "..." fits; if even "..." alone is too
    // wide the result is just "...".
    if (text_units(text) <= width) return text;
    std::string cut = text;
    while (!cut.empty() && text_units(cut + "...") > width) cut.pop_back();
    return cut + "...";
}

// ---- The picture ----

class Painter {
public:
    // Collects boxes and texts into pic_, converting page units to pixels through the current
    // space.
    Painter(MenuPicture &pic, const Space &space) : pic_(pic), s_(space) {}
    // Later calls use the new space; page layouts switch spaces this way, and the switch lasts to
    // the end of menu_layout.
    void use(const Space &space) { s_ = space; }
    const Space &space() const { return s_; }

    // A rectangle given in page units.
    int rect(double x0, double y0, double x1, double y1, MenuRgba c) {
        pic_.boxes.push_back(MenuBox{px(x0), py(y0), px(x1), py(y1), c});
        return int(pic_.boxes.size()) - 1;
    }
    // A box of width w at the pen (at least as wide as text_w): its inside and its border
    // band painted twice, so that the border is denser. Returns the inside's index.
    int box(double x, double y, double w, double text_w, MenuRgba c, double *grown = nullptr) {
        // The box grows to fit its text; the width used is reported through grown so callers can
        // place what follows.
        double l = std::max(w, text_w);
        if (grown) *grown = l;
        // The first rect covers the inside and the border together; the four strips after it lay
        // the border's colour a second time.
        int inside = rect(x - kMargin, y - kMargin, x + l + kMargin, y + 1 + kMargin, c);
        rect(x - kMargin, y - kMargin, x + l + kMargin, y, c);
        rect(x - kMargin, y + 1, x + l + kMargin, y + 1 + kMargin, c);
        rect(x - kMargin, y, x, y + 1, c);
        rect(x + l, y, x + l + kMargin, y + 1, c);
        return inside;
    }
    // Text at the pen, size units high.
    void text(double x, double y, const std::string &t, MenuRgba c, int box, double size = 1) {
        // Empty texts add nothing to the picture.
        if (t.empty()) return;
        // The stored width is in pixels, scaled by size, so the picture records how much room the
        // text takes.
        double w = text_units(t) * size;
        pic_.texts.push_back(MenuText{px(x), py(y), float(size * s_.unit), float(w * s_.unit), c, t, box});
    }
    // A box with its text: aligned 0 left, 0.5 centred, 1 right.
    int labelled(double x, double y, double w, const std::string &t, const Style &st,
                 double align = 0, double *grown = nullptr) {
        // The text is offset by align times the spare room of the grown box: align 1 puts its
        // right edge at the box's right edge.
        double tw = text_units(t), l = 0;
        int b = box(x, y, w, tw, st.box, &l);
        text(x + (l - tw) * align, y, t, st.text, b);
        if (grown) *grown = l;
        return b;
    }
    // The hit rectangle of an item one line high, in whole pixels; borders are not part of it.
    ItemRect item_rect(double x, double y, double w) const {
        return ItemRect{ix(x), iy(y), ix(x + w), iy(y + 1)};
    }
    // Rounded to the nearest pixel so that slider bar ends and rectangles line up with the
    // window's pixel coordinates.
    int ix(double x) const { return int(std::lround(px(x))); }
    int iy(double y) const { return int(std::lround(py(y))); }
    // A whole-window rectangle, in pixels.
    void window_rect(float x0, float y0, float x1, float y1, MenuRgba c) {
        pic_.boxes.push_back(MenuBox{x0, y0, x1, y1, c});
    }
    // Text placed in pixels.
    void window_text(float x, float y, float size, const std::string &t, MenuRgba c) {
        if (t.empty()) return;
        float w = float(text_units(t)) * size;
        // Window texts belong to no box (-1).
        pic_.texts.push_back(MenuText{x, y, size, w, c, t, -1});
    }

private:
    // Page units to pixels: origin plus units times the current space's unit.
    float px(double x) const { return float(s_.x0 + x * s_.unit); }
    float py(double y) const { return float(s_.y0 + y * s_.unit); }
    MenuPicture &pic_;
    Space s_;
};

// ---- The widgets ----

struct Layout {
    Painter &p;
    const MenuState &m;
};

// Items are matched by their index in the page's item list, so draw calls must pass the same index
// the page's item list uses.
bool is_current(const Layout &l, int index) {
    return l.m.hovered == index;
}

// Titles take at least the usual button width and are cut to the page width less two borders.
void draw_title(Layout &l, const std::string &title) {
    l.p.labelled(0, kTop, kButtonWidth, fit(title, page_width(l.p.space()) - 2 * kMargin),
                 kLabelStyle);
}

// Draws the button and stores its hit rectangle; label overrides the button's own text for this
// frame only, and go selects the green look.
void draw_button(Layout &l, Button &b, int index, double x, double y, double w,
                 const char *label = nullptr, bool go = false) {
    bool current = is_current(l, index);
    Style st = item_style(current);
    if (go) st = current ? Style{kGoCurrentBox, kGoCurrentText} : Style{kGoBox, kItemText};
    l.p.labelled(x, y, w, label ? label : b.label, st);
    b.rect = l.p.item_rect(x, y, w);
}

// The label box (label colours) of a two-part widget and where its value box starts:
// at w f + m, or after a label that needed more room.
double draw_widget_label(Layout &l, const std::string &label, double x, double y, double w,
                         double label_w) {
    double grown = 0;
    l.p.labelled(x, y, std::max(0.0, label_w), label, kLabelStyle, 0, &grown);
    (void)w;
    return std::max(x + label_w + 2 * kMargin, x + grown + 2 * kMargin);
}

// The value part takes the rest of the row after the label. E.g. x = 15.5, w = 27.17, f = 0.375:
// label width 10.06, value box from 25.81, 16.86 units wide.
void draw_list(Layout &l, ChoiceSetting &c, int index, double x, double y, double w, double f) {
    // The label is w times f less one border, so with the border drawn around it the label ends at
    // about w times f.
    double vx = draw_widget_label(l, c.label, x, y, w, w * f - kMargin);
    double vw = x + w - vx;
    // The list's shown text is cut to the value box so it never widens it.
    l.p.labelled(vx, y, vw, fit(list_shown_text(c), vw), item_style(is_current(l, index)));
    // The whole row, label included, is the hit rectangle.
    c.rect = l.p.item_rect(x, y, w);
}

// A slider; the bar ends reserve units before the row's end (room for a readout).
void draw_slider(Layout &l, NumberSetting &n, int index, double x, double y, double w, double f,
                 double reserve = 0) {
    // Layout of a row: label, right-aligned value readout, then the bar from w times f to the
    // row's end less reserve.
    bool current = is_current(l, index);
    char value[64], widest[64];
    std::snprintf(value, sizeof value, "%.2f", n.value);
    // The readout box is sized for the widest of the maximum and 1000 at two decimals, so its
    // width does not change with the value.
    std::snprintf(widest, sizeof widest, "%.2f", std::max(n.max, 1000.0));
    double v = text_units(widest);
    // The label gets what is left of w times f after the readout and three borders.
    double label_w = w * f - v - 3 * kMargin;
    l.p.labelled(x, y, std::max(0.0, label_w), fit(n.label, label_w), kLabelStyle);
    l.p.labelled(x + label_w + 2 * kMargin, y, v, value, kLabelStyle, 1);
    // b1 is never before b0, so a large reserve gives an empty bar instead of a reversed one.
    double b0 = x + w * f + kMargin, b1 = std::max(b0, x + w - reserve);
    l.p.box(b0, y, b1 - b0, 0, item_style(current).box);
    // The filled part grows from the bar's left end by the fraction slider_fill gives for the
    // value.
    l.p.rect(b0, y, b0 + (b1 - b0) * slider_fill(n), y + 1, current ? kFillCurrent : kFill);
    n.rect = l.p.item_rect(x, y, w);
    // The bar's ends are kept in window pixels alongside the row rectangle.
    n.bar_x0 = l.p.ix(b0);
    n.bar_x1 = l.p.ix(b1);
}

void draw_text_field(Layout &l, TextSetting &t, int index, double x, double y, double w, double f) {
    bool current = is_current(l, index);
    double vx = draw_widget_label(l, t.label, x, y, w, w * f - kMargin);
    double vw = x + w - vx;
    // The cursor is clamped into the text so that the substrings below stay in range.
    int cursor = std::clamp(t.cursor, 0, int(t.text.size()));
    // A text wider than its box scrolls so that the cursor stays in view.
    double blank = text_units(" ");
    // from is the first character shown: it advances until the text from there to the cursor, plus
    // room for one blank, fits the box. A cursor at the end of a long text thus keeps its last
    // characters and the cursor block in view.
    std::size_t from = 0;
    while (from < std::size_t(cursor) &&
           text_units(t.text.substr(from, std::size_t(cursor) - from)) + blank > vw)
        ++from;
    std::string shown = t.text.substr(from);
    while (!shown.empty() && text_units(shown) > vw) shown.pop_back();
    int b = l.p.box(vx, y, vw, 0, item_style(current).box);
    // Only the current field shows a cursor: a block over the character under the cursor, or one
    // blank wide at the end of the text.
    if (current) {
        double cx = vx + text_units(t.text.substr(from, std::size_t(cursor) - from));
        double cw = std::size_t(cursor) < t.text.size() ? text_units(t.text.substr(std::size_t(cursor), 1))
                                                         : blank;
        // A character that measures zero still gets a visible block.
        if (cw <= 0) cw = blank;
        // The block is clipped to the box's right edge; it is drawn before the text so the text
        // stays readable over it.
        l.p.rect(cx, y, std::min(cx + cw, vx + vw), y + 1, kCursorBlock);
    }
    l.p.text(vx, y, shown, item_style(current).text, b);
    t.rect = l.p.item_rect(x, y, w);
}

// control is the settings().controls index, compared with the hook's captured control; index is
// the item's position on the page.
void draw_binding(Layout &l, ControlBinding &c, int control, int index, double x, double y,
                  double w, double f) {
    double vx = draw_widget_label(l, c.label, x, y, w, w * f - kMargin);
    double vw = x + w - vx;
    const MenuHooks &h = menu_hooks();
    // Without a capture hook no binding is ever shown as being captured.
    bool capturing = h.capture_control && h.capture_control() == control;
    std::string shown = capturing ? "<<PRESS A KEY>>" : binding_shown_text(c);
    l.p.labelled(vx, y, vw, fit(shown, vw), item_style(is_current(l, index)));
    c.rect = l.p.item_rect(x, y, w);
}

// The rectangle is cleared first so that an empty row keeps no hit area and draws nothing.
void draw_entry(Layout &l, PageEntry &e, int index, int row, double x, double y, double w) {
    e.rect = ItemRect{};
    if (e.label.empty()) return;
    bool current = is_current(l, index);
    // Rows alternate two dark greys by their row number; the current one takes the current look
    // instead.
    Style st{row % 2 ? kOddRowBox : kEvenRowBox, kItemText};
    if (current) st = item_style(true);
    l.p.labelled(x, y, w, fit(e.label, w), st);
    e.rect = l.p.item_rect(x, y, w);
}

// Any item at the pen by its kind (lists and sliders with label fraction f).
void draw_item(Layout &l, const MenuItem &it, int index, double x, double y, double w, double f) {
    // Dispatches on the item's kind; the widget pointer is cast back to the type that kind stands
    // for.
    switch (it.kind) {
    case ItemKind::button:
        draw_button(l, *static_cast<Button *>(it.widget), index, x, y, w);
        break;
    case ItemKind::list:
        draw_list(l, *static_cast<ChoiceSetting *>(it.widget), index, x, y, w, f);
        break;
    case ItemKind::slider:
        draw_slider(l, *static_cast<NumberSetting *>(it.widget), index, x, y, w, f);
        break;
    case ItemKind::text:
        draw_text_field(l, *static_cast<TextSetting *>(it.widget), index, x, y, w, f);
        break;
    case ItemKind::entry:
        // An entry drawn this way uses its item index as its row number for the alternating
        // colours.
        draw_entry(l, *static_cast<PageEntry *>(it.widget), index, index, x, y, w);
        break;
    case ItemKind::binding:
        break;
    }
}

// A hint where a list has nothing to show.
void draw_hint(Layout &l, double y, const char *text) {
    // Hints are plain grey text at the page's left edge, on no box.
    l.p.text(0, y, text, kGrey75, -1);
}

// ---- The pages ----

// The title, and the way back two rows below it; the next row's y.
double page_head(Layout &l, const std::string &title, const MenuItem *items, double pitch) {
    // The way back is always item 0: the back button sits two pitches below the title, and the
    // returned y is the row after it. With kRowPitch: back at 3.15, next row 4.525.
    draw_title(l, title);
    double y = kTop + 2 * pitch;
    draw_button(l, *static_cast<Button *>(items[0].widget), 0, 0, y, kButtonWidth);
    return y + pitch;
}

// The main page's nine buttons are centred horizontally in a column starting 4.5 lines above the
// middle, at 11.5, the last at 22.5.
void layout_main(Layout &l, const MenuItem *items, int width, int height, double run_time) {
    MenuButtons &b = menu_buttons();
    double x = (page_width(l.p.space()) - kButtonWidth) / 2;
    double y = kPageLines / 2 - 4.5;
    for (int i = 0; i < 9; ++i, y += kRowPitch) draw_button(l, b.main[i], i, x, y, kButtonWidth);
    (void)items;
    // The notice fades out between 9 and 10 s after the start.
    float alpha = float(std::clamp(10 - run_time, 0.0, 1.0));
    if (alpha <= 0) return;
    float line = float(height) / 40;
    MenuRgba c{1, 1, 1, alpha};
    const char *notice[2] = {"Although this software depicts real objects and places, it is not",
                             "endorsed by or affiliated with any of the subjects depicted."};
    for (int k = 0; k < 2; ++k) {
        float w = float(text_units(notice[k])) * line;
        l.p.window_text((float(width) - w) / 2, line * float(38 + k), line, notice[k], c);
    }
}

void layout_new_race(Layout &l, const MenuItem *items, int width, int height) {
    // Start (item 1) sits under the back button; the settings 2..6 form a column to the right,
    // beginning level with the back button.
    double y = page_head(l, menu_page_title(kMenuNewRacePage), items, kRowPitch);
    draw_button(l, menu_buttons().race_start, 1, 0, y, kButtonWidth, nullptr, true);
    // The column starts at x 15.5, just after the 15-unit buttons and their border.
    double cx = 15.5, cy = kTop + 2 * kRowPitch;
    for (int i = 2; i <= 6; ++i, cy += kRowPitch) draw_item(l, items[i], i, cx, cy, 27.17, 0.375);
    // The forty gates at the bottom, in a space of 42 lines: two columns of twenty.
    const Space narrow = page_space(width, height, 42);
    // From here on the Painter stays in the 42-line space, which only the gates use.
    l.p.use(narrow);
    double col = 28, gate_w = 18.67;
    // Both columns together are col plus one gate wide, and that span is centred.
    double gx = (page_width(narrow) - col - gate_w) / 2;
    // The top of the first gate row chosen so that the twentieth row ends 0.5 lines above the
    // space's foot: 42 - 1.5 - 19 times 1.375 = 14.375.
    double gy = 42 - 0.5 - 1 - 19 * kRowPitch;
    // Gate g is item 7 + g; g / 20 picks the column and g % 20 the row.
    for (int g = 0; g < kGateCount; ++g)
        draw_list(l, *static_cast<ChoiceSetting *>(items[7 + g].widget), 7 + g, gx + (g / 20) * col,
                  gy + (g % 20) * kRowPitch, gate_w, 0.33);
}

// Prev Page, twenty rows and Next Page at full width, from y (a hidden one not drawn).
void paged_rows(Layout &l, const MenuItem *items, int prev, double y, const char *empty_hint,
                bool show_prev = true, bool show_next = true) {
    // Items: prev is "Prev Page", prev + 1 .. prev + 20 the rows, prev + 21 "Next Page". A hidden
    // button keeps the empty rectangle menu_layout gave it.
    if (show_prev) draw_item(l, items[prev], prev, 0, y, kFullWidth, 0);
    bool any = false;
    for (int r = 0; r < kPageRows; ++r) {
        y += kListPitch;
        PageEntry &e = *static_cast<PageEntry *>(items[prev + 1 + r].widget);
        draw_entry(l, e, prev + 1 + r, r, 0, y, kFullWidth);
        any = any || !e.label.empty();
    }
    // The hint goes on the first row's line, since y has advanced to the twentieth.
    if (!any && empty_hint) draw_hint(l, y - (kPageRows - 1) * kListPitch, empty_hint);
    y += kListPitch;
    if (show_next) draw_item(l, items[prev + 21], prev + 21, 0, y, kFullWidth, 0);
}

void layout_picker(Layout &l, const MenuItem *items) {
    // The picker's title comes from picker_open; its list starts right after the back button at
    // item 1.
    double y = page_head(l, l.m.picker_title, items, kListPitch);
    paged_rows(l, items, 1, y, "(none)");
}

void layout_playback(Layout &l, const MenuItem *items) {
    double y = page_head(l, menu_page_title(kMenuPlaybackPage), items, kListPitch);
    // The playback mode list is item 1, placed in the right column level with the back button; the
    // rows start at item 2, so "Next Page" is item 23.
    draw_list(l, settings().playback_mode, 1, kRightColumn, kTop + 2 * kListPitch, kHalfWidth, 0.5);
    paged_rows(l, items, 2, y,
               "No demos yet: a race run with \"Record Demo\" set to \"Yes\" is kept here.");
}

// The series list: "Prev Page" and "Next Page" only when a page comes before or after.
void layout_series_list(Layout &l, const MenuItem *items) {
    const SeriesState &ss = series_state();
    double y = page_head(l, menu_page_title(kMenuSeriesListPage), items, kListPitch);
    // With one page neither button shows; with no series the last page index is -1, so "Next Page"
    // stays hidden too.
    paged_rows(l, items, 1, y, "No points series are installed.", ss.list_page > 0,
               ss.list_page < series_list_pages() - 1);
}

// The standings table from y down to the page's foot, left-aligned: per block of rounds a
// header row ("No." over 0-3 units, "Total" over 3-6, "Rd %d" over 6 + 6r to 12 + 6r, all
// centred) on a black band, then one row per rider with every second one on a white band;
// blocks half a row apart. Two thirds of the text size, smaller when the rows would not
// fit. The player's row (its number the `number` setting) is drawn in its own colour.
void series_table_draw(Layout &l, const PointsSeries &s, double y) {
    // Table x positions are in units of the text size: each cell's bounds are multiplied by size
    // when drawn.
    constexpr double kTableSize = 2.0 / 3, kNumberEnd = 3, kTotalEnd = 6, kRoundWidth = 6;
    const std::vector<SeriesTableBlock> blocks = series_table(s);
    if (blocks.empty()) return;
    // Each block is counted as a header plus entrant_count + 1 rider rows, the extra one being the
    // player.
    const int rows = int(blocks.size()) * (s.entrant_count + 2);
    const double room = kPageLines - 0.3 - y;
    // Rows plus half a row between blocks must fit the room left above the foot. E.g. from y 8.9
    // the room is 22.8: 2 blocks of 9 entrants need 22.5 rows, so the size stays 2/3; 3 blocks of
    // 15 need 52, giving about 0.44.
    const double size = std::min(kTableSize, room / (rows + 0.5 * double(blocks.size() - 1)));
    const std::string &player_number = settings().setup.number.text;
    // A text centred between x0 and x1 (table units).
    auto cell = [&](double x0, double x1, double at, const std::string &t, MenuRgba c) {
        std::string shown = fit(t, x1 - x0);
        // Cells are centred between their bounds after cutting, and drawn at the table's size.
        l.p.text((x0 + (x1 - x0 - text_units(shown)) / 2) * size, at, shown, c, -1, size);
    };
    for (const SeriesTableBlock &b : blocks) {
        // The band of a block spans the number and total columns plus one column per round heading
        // in that block.
        const double width = (kTotalEnd + kRoundWidth * double(b.heads.size())) * size;
        l.p.rect(0, y, width, y + size, kHeadBand);
        cell(0, kNumberEnd, y, "No.", kWhite);
        cell(kNumberEnd, kTotalEnd, y, "Total", kWhite);
        for (std::size_t r = 0; r < b.heads.size(); ++r)
            cell(kTotalEnd + kRoundWidth * double(r), kTotalEnd + kRoundWidth * double(r + 1), y,
                 b.heads[r], kWhite);
        int row = 0;
        for (const SeriesTableRow &line : b.rows) {
            y += size;
            if (row++ % 2) l.p.rect(0, y, width, y + size, kLightBand);
            // The entrant index entrant_count marks the player, whose number comes from the
            // setup's number field instead of the series' list.
            const bool player = line.entrant == s.entrant_count;
            const MenuRgba c = player ? kPlayerRow : kWhite;
            cell(0, kNumberEnd, y,
                 player ? player_number : std::to_string(s.entrant_numbers[line.entrant]), c);
            cell(kNumberEnd, kTotalEnd, y, std::to_string(line.total), c);
            for (std::size_t r = 0; r < line.cells.size(); ++r)
                cell(kTotalEnd + kRoundWidth * double(r), kTotalEnd + kRoundWidth * double(r + 1),
                     y, line.cells[r], c);
        }
        // The next block starts after the last row and a half-row gap.
        y += size * 1.5;
    }
}

// The standings page: its buttons, the headline to their right, the standings table
// below them.
void layout_series(Layout &l, const MenuItem *items) {
    const SeriesState &ss = series_state();
    // An out-of-range selection draws the page with the list's title and buttons only.
    const PointsSeries *s = ss.selected >= 0 && ss.selected < int(ss.list.size())
                                ? &ss.list[std::size_t(ss.selected)]
                                : nullptr;
    // The series' title when it has one, else its name.
    std::string title = s ? (s->title.empty() ? s->name : s->title) : menu_page_title(kMenuSeriesListPage);
    double y = page_head(l, title, items, kRowPitch);
    // Item 1 ("Enter Next Event") uses the go look; items 2 and 3 stack under it at button width.
    draw_button(l, *static_cast<Button *>(items[1].widget), 1, 0, y, kButtonWidth, nullptr, true);
    for (int i = 2; i <= 3; ++i) draw_item(l, items[i], i, 0, y + (i - 1) * kRowPitch, kButtonWidth, 0);
    if (!s) return;
    // The headline box begins two units right of the buttons and runs to the row's end.
    const double hx = kButtonWidth + 2;
    l.p.labelled(hx, y, kFullWidth - hx, fit(series_headline(*s), kFullWidth - hx), kLabelStyle);
    // The table begins below the three button rows plus a quarter line.
    series_table_draw(l, *s, y + 3 * kRowPitch + 0.25);
}

void layout_time_trial(Layout &l, const MenuItem *items) {
    double y = page_head(l, menu_page_title(kMenuTimeTrialPage), items, kRowPitch);
    // Start is item 1 below the back button; the settings 2..4 follow at full width, their labels
    // taking 0.4 of it.
    draw_button(l, menu_buttons().trial_start, 1, 0, y, kButtonWidth, nullptr, true);
    for (int i = 2; i <= 4; ++i) {
        y += kRowPitch;
        draw_item(l, items[i], i, 0, y, kFullWidth, 0.4);
    }
}

void layout_bike_setup(Layout &l, const MenuItem *items) {
    // Items 1 and 2 are the two sub-page buttons, stacked under the back button.
    double y = page_head(l, menu_page_title(kMenuBikeSetupPage), items, kRowPitch);
    for (int i = 1; i <= 2; ++i) draw_item(l, items[i], i, 0, y + (i - 1) * kRowPitch, kButtonWidth, 0);
    double ry = kTop + 2 * kRowPitch;
    // Items 3..5 form the right column from the back button's row down.
    for (int i = 3; i <= 5; ++i) draw_item(l, items[i], i, kRightColumn, ry + (i - 3) * kRowPitch, kHalfWidth, 0.33);
    // The full-width rows start below the two buttons.
    y += 2 * kRowPitch;
    for (int i = 6; i <= 9; ++i, y += kRowPitch) draw_item(l, items[i], i, 0, y, kFullWidth, 0.33);
    for (int i = 10; i <= 14; ++i, y += kRowPitch) draw_item(l, items[i], i, 0, y, kFullWidth, 0.5);
    // Items 15..24 fill two columns of five: the first five on the left, the rest in the right
    // column on the same rows.
    for (int i = 15; i <= 24; ++i) {
        int k = i - 15;
        draw_item(l, items[i], i, k < 5 ? 0 : kRightColumn, y + (k % 5) * kRowPitch, kHalfWidth, 0.67);
    }
}

// The suspension page's readout of slider item i (1 .. 20) for the model, or "".
std::string suspension_readout(const BikeModel &bm, int i, double v) {
    switch (i) {
    case 5:
        return setup_text_fork_spring(bm, v);
    case 6:
        return setup_text_fork_preload(bm, v);
    case 7:
        return setup_text_fork_oil(bm, v);
    case 12:
        return setup_text_shock_spring(bm, v);
    case 13:
        return setup_text_shock_preload(bm, v);
    case 14:
        return setup_text_front_sprocket(bm, v);
    case 15:
        return setup_text_rear_sprocket(bm, v);
    default:
        return std::string();
    }
}

void layout_suspension(Layout &l, const MenuItem *items, int width, int height) {
    // The suspension page's twenty sliders need the 40-line space.
    l.p.use(page_space(width, height, 40));
    double y = page_head(l, menu_page_title(kMenuSuspensionPage), items, kRowPitch);
    // Without a model for the chosen bike no room is reserved and no readouts are drawn.
    const BikeModel *bm = bike_model_find(choice_text(settings().setup.bike).c_str());
    // Room right of the bars for the readouts ("12.50 teeth", "0.460 kg/mm").
    const double reserve = bm ? text_units("00.000 kg/mm") + 3 * kMargin : 0;
    // Nearly the 40-line space's whole width of 53.33 units.
    const double w = 52.66;
    for (int i = 1; i <= 20; ++i) {
        NumberSetting &n = *static_cast<NumberSetting *>(items[i].widget);
        draw_slider(l, n, i, 0, y, w, 0.5, reserve);
        std::string readout = bm ? suspension_readout(*bm, i, n.value) : std::string();
        // The readout sits right-aligned in the reserved room after the bar, in grey on a label
        // box.
        if (!readout.empty())
            l.p.labelled(w - reserve + 2 * kMargin, y, reserve - 2 * kMargin, readout,
                         Style{kLabelBox, kGrey50}, 1);
        // Fork, shock, sprockets and rider, half a row apart.
        y += kRowPitch + (i == 7 || i == 13 || i == 15 ? kRowPitch / 2 : 0);
    }
}

// Item 0 is the back button; items 1 .. count - 1 follow one per row at full width with label
// fraction f.
void layout_sliders(Layout &l, const MenuItem *items, int count, const char *title, double f) {
    double y = page_head(l, title, items, kRowPitch);
    for (int i = 1; i < count; ++i, y += kRowPitch) draw_item(l, items[i], i, 0, y, kFullWidth, f);
}

void layout_controls(Layout &l, const MenuItem *items) {
    double y = page_head(l, menu_page_title(kMenuControlsPage), items, kRowPitch);
    for (int i = 1; i <= kControlCount; ++i, y += kRowPitch)
        draw_binding(l, *static_cast<ControlBinding *>(items[i].widget), i - 1, i, 0, y, kFullWidth, 0.25);
}

void layout_graphics(Layout &l, const MenuItem *items, int width, int height) {
    double y = page_head(l, menu_page_title(kMenuGraphicsPage), items, kRowPitch);
    // Item 1 is the button under the back button; the presets column is on the right, headed by
    // the current preset's name on the back button's row.
    draw_item(l, items[1], 1, 0, y, kButtonWidth, 0);
    const double pw = 23.33, px = kFullWidth - pw;
    double py = kTop + 2 * kRowPitch;
    l.p.labelled(px, py, pw, fit(graphics_preset_label(settings()), pw), kLabelStyle);
    // Preset buttons 2..5 run below that heading.
    for (int i = 2; i <= 5; ++i) draw_item(l, items[i], i, px, py + (i - 1) * kRowPitch, pw, 0);
    // The rest in a space of 36 lines, below the presets.
    double below = (py + 5 * kRowPitch + kMargin) * 36 / kPageLines;
    Space s36 = page_space(width, height, 36);
    l.p.use(s36);
    y = below;
    // Items 6..16 in the 36-line space, whose page width is 48 units.
    for (int i = 6; i <= 16; ++i, y += kRowPitch) draw_item(l, items[i], i, 0, y, 47.33, 0.5);
    const char *note = "Some settings will not take effect until next restart";
    double pwid = page_width(s36);
    l.p.text((pwid - text_units(note)) / 2, y + 0.25, note, kRed, -1);
    const RenderCaps &caps = render_caps();
    const std::string lines[4] = {"Driver info:", caps.vendor, caps.renderer, caps.version};
    y += 1.5;
    for (const std::string &t : lines) {
        // The driver lines are drawn at 0.75 size, so they are cut against the width divided by
        // 0.75 (fit measures at size 1) and centred with their scaled width.
        std::string shown = fit(t, pwid / 0.75);
        l.p.text((pwid - text_units(shown) * 0.75) / 2, y, shown, kGrey75, -1, 0.75);
        y += 0.8;
    }
}

void layout_advanced(Layout &l, const MenuItem *items) {
    double y = page_head(l, menu_page_title(kMenuAdvancedGraphicsPage), items, kRowPitch);
    const Settings &st = settings();
    const RenderCaps &caps = render_caps();
    for (int i = 1; i <= 12; ++i, y += kRowPitch) {
        // Items 6 and 7 are narrower, leaving room for a box that says whether they can be used.
        bool boxed = i == 6 || i == 7;
        double w = boxed ? 31.67 : kFullWidth;
        draw_item(l, items[i], i, 0, y, w, boxed ? 0.663 : 0.5);
        if (!boxed) continue;
        // Item 6 counts as available unless its texture setting is at index 2 while the driver
        // reports no framebuffer objects; item 7 when render_shader_capable says so.
        bool available = i == 6 ? !(st.render_texture.index == 2 && !caps.has_fbo)
                                : render_shader_capable(caps);
        Style s = available ? Style{kAvailableBox, kAvailableText} : Style{kNotAvailableBox, kNotAvailableText};
        double ax = w + 2 * kMargin;
        l.p.labelled(ax, y, kFullWidth - ax, available ? "Available" : "Not Available", s, 0.5);
    }
}

// While racing on a server: the riders with their pings, numbers, bikes and names.
void rider_table(Layout &l, double y) {
    const NetClient &c = net_client();
    std::vector<int> slots;
    // Only slots coded human or server get a row.
    for (int m = 0; m < kSlotCount; ++m) {
        int code = session_slot(m).code;
        if (code == kSlotHuman || code == kSlotServer) slots.push_back(m);
    }
    double room = kPageLines - 0.3 - y;
    // One row for the heads plus one per rider must fit the room; rows are at most one line high.
    double size = std::min(1.0, room / double(slots.size() + 1));
    static const double kColumns[5] = {0, 3.5, 8, 11.5, 22};
    static const char *const kHeads[5] = {"Slot", "Ping", "No.", "Bike", "Name"};
    l.p.rect(0, y, kFullWidth, y + size, kDarkBand);
    for (int k = 0; k < 5; ++k) l.p.text(kColumns[k], y, kHeads[k], kLabelText, -1, size);
    int row = 0;
    for (int m : slots) {
        y += size;
        // The local rider's identity comes from the human identity, the others from the client's
        // remote records.
        RiderIdentity who = session_slot(m).code == kSlotHuman ? human_identity() : c.remote[m].who;
        if (row++ % 2) l.p.rect(0, y, kFullWidth, y + size, kLightBand);
        char slot[16], ping[16];
        std::snprintf(slot, sizeof slot, "%d", m);
        // The ping column shows the slot's rider_flags value times 1000 over kStepsPerSecond,
        // truncated to an int.
        std::snprintf(ping, sizeof ping, "%d", int(c.rider_flags[m] * 1000.0 / kStepsPerSecond));
        const std::string cells[5] = {slot, ping, who.number, who.bike, who.name};
        for (int k = 0; k < 5; ++k)
            l.p.text(kColumns[k], y, fit(cells[k], (k < 4 ? kColumns[k + 1] - kColumns[k] : 20) / size - 0.5),
                     kItemText, -1, size);
    }
}

void layout_multiplayer(Layout &l, const MenuItem *items) {
    double y = page_head(l, menu_page_title(kMenuMultiplayerPage), items, kRowPitch);
    // The Connect button's label follows the socket; its item stays the same.
    bool open = net_connected();
    draw_button(l, menu_buttons().multi_connect, 1, 0, y, kButtonWidth, open ? "Disconnect" : "Connect");
    draw_item(l, items[2], 2, 0, y + kRowPitch, kButtonWidth, 0);
    y += 2 * kRowPitch;
    // Item 3 is a row 32 units wide with a small label fraction.
    draw_item(l, items[3], 3, 0, y, 32, 0.1875);
    // The rider table appears only while connected and in the racing state, two rows below item 3.
    if (open && net_client().state == kNetRacing) rider_table(l, y + 2 * kRowPitch);
}

void layout_chat(Layout &l, const MenuItem *items, int width, int height) {
    // The chat page shades the whole window on top of the usual background and uses a 53-line
    // space.
    l.p.window_rect(0, 0, float(width), float(height), kChatShade);
    Space s53 = page_space(width, height, 53);
    l.p.use(s53);
    const double x = 0.67;
    const MessageRing &ring = messages_state();
    const int shown = 50;
    // The scroll is clamped so a value outside 0 .. kChatScrollMax cannot read past the log's
    // range.
    int scroll = std::clamp(l.m.chat_scroll, 0, kChatScrollMax);
    double wide = page_width(s53) - x;
    for (int k = 0; k < shown; ++k) {
        // k = 49 reads back = 1 + scroll, the newest line when not scrolled; k = 0 reads 50 +
        // scroll lines back.
        int back = shown - k + scroll; // lines before the newest
        // Wraps a negative index into the ring: with next = 2, back = 5 reads slot
        // kMessageRingSize - 3.
        int slot = ((ring.next - back) % kMessageRingSize + kMessageRingSize) % kMessageRingSize;
        std::string line = ring.lines[slot];
        // While scrolled back, the bottom line is replaced by a marker row.
        if (k == shown - 1 && scroll > 0) line = "^    ^    ^    ^    ^";
        l.p.text(x, 0.5 + k, fit(line, wide), kGrey75, -1);
    }
    // The chat line is item 0 below the fifty log lines; its tiny label fraction leaves almost the
    // whole width for text (for 69.875 units, a label of about 0.54).
    draw_text_field(l, *static_cast<TextSetting *>(items[0].widget), 0, x, 0.5 + shown + 0.25,
                    page_width(s53) - x - kMargin, 0.009481132);
}

// The quit page uses a 25-line space and no items; its two lines are centred at 10.5 and 12.
void layout_quit(Layout &l, int width, int height, double run_time) {
    Space s25 = page_space(width, height, 25);
    l.p.use(s25);
    double w = page_width(s25);
    const char *lines[2] = {"Vantorq", "Press any key to exit or ESC to keep playing"};
    for (int k = 0; k < 2; ++k) l.p.text((w - text_units(lines[k])) / 2, 10.5 + 1.5 * k, lines[k], kWhite, -1);
    const MenuHooks &h = menu_hooks();
    // The fractional part of twice the run time: the warning shows in the second half of each half
    // second, e.g. at 3.3 s (6.6 gives 0.6) but not at 3.1 s.
    double blink = 2 * run_time - std::floor(2 * run_time);
    // Without the editor hook there is never a warning.
    if (h.editor_track_modified && h.editor_track_modified() && blink > 0.5) {
        const char *warn = "Track has been modified since last save!  Think about it!!!";
        l.p.text((w - text_units(warn)) / 2, 13.5, warn, kRed, -1);
    }
}

// Picks the page's layout; kMenuClosed and unknown pages draw nothing beyond the background.
void layout_page(Layout &l, const MenuItem *items, int count, int width, int height, double run_time) {
    const MenuState &m = l.m;
    switch (m.page) {
    case kMenuMainPage:
        layout_main(l, items, width, height, run_time);
        break;
    case kMenuNewRacePage:
        layout_new_race(l, items, width, height);
        break;
    case kMenuPickerPage:
        layout_picker(l, items);
        break;
    case kMenuPlaybackPage:
        layout_playback(l, items);
        break;
    case kMenuSeriesListPage:
        layout_series_list(l, items);
        break;
    case kMenuSeriesPage:
        layout_series(l, items);
        break;
    case kMenuTimeTrialPage:
        layout_time_trial(l, items);
        break;
    case kMenuBikeSetupPage:
        layout_bike_setup(l, items);
        break;
    case kMenuSuspensionPage:
        layout_suspension(l, items, width, height);
        break;
    case kMenuStabilityPage:
        layout_sliders(l, items, count, menu_page_title(kMenuStabilityPage), 0.5);
        break;
    case kMenuControlsPage:
        layout_controls(l, items);
        break;
    case kMenuGraphicsPage:
        layout_graphics(l, items, width, height);
        break;
    case kMenuAdvancedGraphicsPage:
        layout_advanced(l, items);
        break;
    case kMenuMultiplayerPage:
        layout_multiplayer(l, items);
        break;
    case kMenuChatPage:
        layout_chat(l, items, width, height);
        break;
    case kMenuQuitPage:
        layout_quit(l, width, height, run_time);
        break;
    default:
        break;
    }
}

} // namespace

// Builds the picture of the open page for a window of width by height pixels; run_time drives the
// main page's fading notice and the quit page's blinking.
void menu_layout(int width, int height, double run_time, MenuPicture &out) {
    // Cleared first, so every early return leaves an empty picture.
    out.boxes.clear();
    out.texts.clear();
    const MenuState &m = menu_state();
    // A zero-sized window or a closed menu gives no picture and leaves the item rectangles as they
    // were.
    if (m.page == kMenuClosed || width <= 0 || height <= 0) return;
    MenuItem items[kMenuMaxItems];
    int count = menu_page_items(m.page, items);
    // Every item's rectangle is reset so that an item the page does not draw this frame cannot be
    // hit at its old position.
    for (int i = 0; i < count; ++i) menu_item_rect(items[i]) = ItemRect{};

    // Each page starts in the 32-line space; pages that switch spaces do so inside their layout.
    Painter p(out, page_space(width, height, kPageLines));
    // The translucent background is the picture's first box, so everything else is painted over
    // it.
    p.window_rect(0, 0, float(width), float(height), kBackground);
    Layout l{p, m};
    layout_page(l, items, count, width, height, run_time);
    // The program's version in a corner, one line of a 32-line space high: the lower right
    // one, where no page puts text (on a 4:3 window the lower left holds a button's label).
    float line = float(height) / 32;
    float label_w = float(text_units(build_label())) * line;
    p.window_text(float(width) - label_w - line * 0.3f, float(height) - line * 1.1f, line,
                  build_label(), kGrey75);
}

// The picture's y runs down from the top; the text layer's runs up, so every y is flipped against
// the height.
void menu_paint(const MenuPicture &picture, int width, int height) {
    if (width <= 0 || height <= 0) return;
    overlay_begin();
    const float h = float(height);
    text_space(double(height)); // one unit is one pixel, y upwards
    // A box's bottom edge y1 becomes its lower y after the flip.
    for (const MenuBox &b : picture.boxes)
        overlay_rect(b.x0, h - b.y1, b.x1, h - b.y0, b.colour.r, b.colour.g, b.colour.b, b.colour.a);
    for (const MenuText &t : picture.texts) {
        // Text is placed by its lower edge: the flipped top minus its height.
        text_cursor(t.x, h - t.y - t.size, t.size);
        text_draw_colour(t.colour.r, t.colour.g, t.colour.b, t.colour.a, t.text.c_str());
    }
    overlay_end();
}

// Exact float comparisons: a picture counts as unchanged only if every value is identical.
bool operator==(const MenuRgba &a, const MenuRgba &b) {
    return a.r == b.r && a.g == b.g && a.b == b.b && a.a == b.a;
}
bool operator==(const MenuBox &a, const MenuBox &b) {
    return a.x0 == b.x0 && a.y0 == b.y0 && a.x1 == b.x1 && a.y1 == b.y1 && a.colour == b.colour;
}
// A text's measured width and its box index are not part of the comparison.
bool operator==(const MenuText &a, const MenuText &b) {
    return a.x == b.x && a.y == b.y && a.size == b.size && a.colour == b.colour && a.text == b.text;
}

// Draws the open menu each frame; nothing is drawn while the menu is closed.
void menu_draw(int width, int height, double run_time) {
    if (menu_state().page == kMenuClosed) return;
    // The page is composed into a layer when it looks different from the last frame, and
    // the layer drawn over every frame; without layers it is drawn directly.
    static MenuPicture picture, shown;
    static OverlayLayer layer;
    menu_layout(width, height, run_time, picture);
    // A layer that is not ready or was made for another window size forces a recompose even when
    // the picture is the same.
    bool same = overlay_layer_ready(layer) && layer.width == width && layer.height == height &&
                picture.boxes == shown.boxes && picture.texts == shown.texts;
    if (!same) {
        // If the layer cannot be started the picture is painted directly and shown keeps its old
        // contents, so the next frame tries the layer again.
        if (!overlay_layer_begin(layer, width, height)) {
            menu_paint(picture, width, height);
            return;
        }
        menu_paint(picture, width, height);
        overlay_layer_end(layer);
        // After the swap, shown is the picture now in the layer; picture holds the older one until
        // menu_layout clears it.
        std::swap(shown, picture);
    }
    // The layer is drawn every frame, recomposed or not.
    overlay_layer_draw(layer);
}
