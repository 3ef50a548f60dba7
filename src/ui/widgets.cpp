/*
 * Turns menu key codes into changes of the settings widgets (lists, sliders, text fields) and into
 * button activations. Every comparison reads the one MenuKeys record that menu_keys hands out, so
 * the input layer must fill it before any key matches; until then each field is -1, and the code
 * >= 0 guards keep a negative code from ever matching. A pointer code on a slider passes through
 * two steps: slider_value_at maps the pointer's x to a stepped value, and slider_store rounds it
 * to single precision and clamps it. Key steps go through slider_store too, so both obey the same
 * range. Lists clamp their index before each step, and the text field clamps its cursor on every
 * call.
 */
#include "ui/widgets.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

// The one key record that every function here compares against; menu_keys returns a writable
// reference to it, so values the input layer writes there apply from the next call.
MenuKeys g_keys;

// A value as the sliders store it: single precision, within the range (its ends also
// in single precision).
double slider_store(const NumberSetting &n, double v) {
    // The ends are rounded too, so that a clamped result is itself a single-precision value: with
    // max 0.1, float(0.1) lies slightly above the double 0.1 and would otherwise be clamped to a
    // value that no float holds.
    double lo = double(float(n.min)), hi = double(float(n.max));
    double f = double(float(v));
    // NaN fails every comparison, so it is tested explicitly and stored as the minimum.
    if (std::isnan(f) || f < lo) return lo;
    if (f > hi) return hi;
    return f;
}

// The value the pointer shows on the bar, or NaN when the click does not count.
double slider_value_at(const NumberSetting &n, int x) {
    int x0 = n.bar_x0, x1 = n.bar_x1;
    if (x1 <= x0) return NAN; // a bar without width shows no value
    // Within the grab margin but past a bar end, units fall below 0 or above the range;
    // slider_store clamps them afterwards.
    if (x < x0 - kSliderGrab || x > x1 + kSliderGrab) return NAN;
    double range = n.max - n.min;
    // An empty or NaN range makes every position show the minimum.
    if (!(range > 0)) return n.min;
    double units = double(x - x0) / double(x1 - x0) * range;
    if (!(n.step > 0)) return n.min + units;
    // Rounds to the nearest whole step, halves up: with min 0, max 10, step 2 and a bar from 100
    // to 200, x 137 gives units 3.7, then 3.7 / 2 + 0.5 = 2.35, floor 2, value 4.
    return n.min + n.step * std::floor(units / n.step + 0.5);
}

} // namespace

MenuKeys &menu_keys() {
    return g_keys;
}

bool rect_contains(const ItemRect &r, int x, int y) {
    return r.x0 < x && x < r.x1 && r.y0 < y && y < r.y1;
}

bool key_is_accept(int code) {
    const MenuKeys &k = g_keys;
    return code >= 0 && (code == k.enter || code == k.keypad_enter || code == kCharBlank);
}

bool key_activates(int code, const ItemRect &rect, Pointer p) {
    if (key_is_accept(code)) return true;
    return code >= 0 && code == g_keys.cursor_left && rect_contains(rect, p.x, p.y);
}

// Clamping first means an out-of-range index steps from the nearest end. With 3 choices, right
// from 2 gives 0 and left from 0 gives 2; with a single choice the index stays 0 and the result is
// false.
bool list_key(ChoiceSetting &c, int code, Pointer p) {
    int count = int(c.choices.size());
    if (count == 0 || code < 0) return false;
    int was = c.index;
    if (code == g_keys.right || key_activates(code, c.rect, p))
        c.index = (std::clamp(c.index, 0, count - 1) + 1) % count;
    else if (code == g_keys.left)
        c.index = (std::clamp(c.index, 0, count - 1) + count - 1) % count;
    return c.index != was;
}

bool list_cycle_key(ChoiceSetting &c, int code) {
    int count = int(c.choices.size());
    if (count == 0 || code < 0) return false;
    int was = c.index;
    if (code == g_keys.right)
        c.index = (std::clamp(c.index, 0, count - 1) + 1) % count;
    else if (code == g_keys.left)
        c.index = (std::clamp(c.index, 0, count - 1) + count - 1) % count;
    return c.index != was;
}

// Unlike list_key, cursor-left opens the picker with no pointer test.
bool list_opens_picker(const ChoiceSetting &c, int code) {
    if (c.choices.empty() || code < 0) return false;
    return key_is_accept(code) || code == g_keys.cursor_left;
}

bool slider_key(NumberSetting &n, int code, Pointer p) {
    if (code < 0) return false;
    double v;
    if (code == g_keys.left) {
        v = n.value - n.step;
    } else if (code == g_keys.right) {
        v = n.value + n.step;
    } else if (code == g_keys.cursor_left || code == kMenuDragCode) {
        // A pointer code outside the slider's rectangle reports no change and leaves the value
        // alone.
        if (!rect_contains(n.rect, p.x, p.y)) return false;
        v = slider_value_at(n, p.x);
        if (std::isnan(v)) return false;
    } else {
        return false;
    }
    double was = n.value;
    n.value = slider_store(n, v);
    // Compares the stored values, so a step that clamps back to the same end returns false.
    return n.value != was;
}

bool text_key(TextSetting &t, int code) {
    const MenuKeys &k = g_keys;
    int length = int(t.text.size());
    int was_cursor = t.cursor;
    // The cursor is clamped before the code is looked at, so even a rejected code leaves it in
    // range; the left/right result compares with the unclamped cursor.
    t.cursor = std::clamp(t.cursor, 0, length);
    if (code < 0) return false;
    if (code == k.left || code == k.right) {
        t.cursor = std::clamp(t.cursor + (code == k.left ? -1 : 1), 0, length);
        return t.cursor != was_cursor;
    }
    // Left and right are tested before this cut because key codes lie above the character range.
    if (code > kCharLast) return false;
    if (code == kCharBackspace) {
        if (t.cursor == 0) return false;
        t.text.erase(std::size_t(t.cursor - 1), 1);
        t.cursor--;
        return true;
    }
    if (code == kCharDelete) {
        if (t.cursor >= length) return false;
        t.text.erase(std::size_t(t.cursor), 1);
        return true;
    }
    if (code < 32 || code > 126 || t.cursor >= t.max_length) return false;
    char c = char(code);
    std::size_t at = std::size_t(t.cursor);
    if (t.insert) {
        t.text.insert(at, 1, c);
        // An insert may push the text past max_length, and the trailing character is then dropped:
        // with max 5, "abcde", cursor 2 and 'x', the text becomes "abxcd" and the cursor 3.
        if (int(t.text.size()) > t.max_length) t.text.resize(std::size_t(t.max_length));
    } else if (at < t.text.size()) {
        t.text[at] = c;
    } else {
        t.text.push_back(c); // overwriting at the end appends, the text stays terminated
    }
    t.cursor++;
    return true;
}

std::string list_shown_text(const ChoiceSetting &c) {
    if (c.choices.empty()) return "(none)";
    // An index out of range shows the nearest end's choice.
    return c.choices[std::size_t(std::clamp(c.index, 0, int(c.choices.size()) - 1))];
}

std::string binding_shown_text(const ControlBinding &b) {
    // The precisions bound each output to the buffer: 1023 characters plus the terminator, or 1000
    // plus a space and a ten-character suffix.
    char text[1100];
    if (b.key_name) {
        std::snprintf(text, sizeof text, "%.1023s", b.key_name);
        return text;
    }
    if (b.axis_name) {
        // A low of zero counts as positive.
        std::snprintf(text, sizeof text, "%.1000s %s", b.axis_name,
                      b.low >= 0 ? "(Positive)" : "(Negative)");
        return text;
    }
    return "None";
}

double slider_fill(const NumberSetting &n) {
    double range = n.max - n.min;
    // A zero, negative or NaN range fails this test and shows an empty bar. Otherwise a value of
    // 2.5 on 0..10 fills 0.25, and values outside the range are held to 0..1.
    if (!(range > 0)) return 0;
    return std::clamp((n.value - n.min) / range, 0.0, 1.0);
}
