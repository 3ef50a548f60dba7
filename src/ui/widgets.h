// The menu widgets: what each kind does with a key code (lists, sliders, text fields,
// buttons), the fixed menu keys they compare codes with, and the pointer they test
// "cursor-left" against. The widgets are the settings records of files/settings.h; the
// buttons and page rows are the menu's own. Main thread only.
#pragma once
#include "files/settings.h"

#include <string>

// The fixed menu keys as event codes, resolved by the input layer once the window exists
// (-1 while unresolved: no code ever equals it).
struct MenuKeys {
    int up = -1, down = -1, left = -1, right = -1, enter = -1, keypad_enter = -1, esc = -1,
        pause = -1, cursor_left = -1, cursor_right = -1, page_up = -1, page_down = -1;
};
MenuKeys &menu_keys();

// Codes that only the program itself sends to the menu, never a key: the pointer moved
// with the left button held (after the window's close request, 0xDEAD), and a pad's
// "back" button. Characters are 0-255, keys 4096-4607, mouse buttons 8192-8194 and
// device buttons start at 0x10000, so neither can be typed.
constexpr int kMenuDragCode = 0xDEAE;
constexpr int kMenuBackCode = 0xDEAF;

// Character codes the widgets act on.
constexpr int kCharBackspace = 8;
constexpr int kCharBlank = 32;
constexpr int kCharStar = 42;
constexpr int kCharDelete = 127;
constexpr int kCharLast = 255; // codes above are keys, buttons or the program's own

// The pointer in window client pixels (y downwards).
struct Pointer {
    int x = -1, y = -1;
};

// A push button.
struct Button {
    const char *label;
    ItemRect rect;
};
// One row of a paged list (picker, demo list, series list); an empty label is an empty
// row, which is not drawn and cannot be chosen.
struct PageEntry {
    std::string label;
    ItemRect rect;
};

// Strictly inside: x0 < x < x1 and y0 < y < y1.
bool rect_contains(const ItemRect &r, int x, int y);
// "enter", "keypad enter" or the blank.
bool key_is_accept(int code);
// A button's activation: "enter", "keypad enter", the blank, or "cursor-left" with the
// pointer inside its rectangle.
bool key_activates(int code, const ItemRect &rect, Pointer p);

// List keys: "enter", "keypad enter", the blank, "right" or "cursor-left" inside the
// list's rectangle select the next choice, "left" the previous one, both wrapping round.
// A list without choices ignores every code. True when the selection changed.
bool list_key(ChoiceSetting &c, int code, Pointer p);
// The keys of a list that opens the picker: "left" and "right" cycle it (true when the
// selection changed); the opening keys are asked with list_opens_picker.
bool list_cycle_key(ChoiceSetting &c, int code);
// "enter", "keypad enter", the blank or "cursor-left" wherever the pointer is, on a list
// that has choices.
bool list_opens_picker(const ChoiceSetting &c, int code);

// Slider keys: "left" and "right" step the value; "cursor-left" or the drag code with the
// pointer inside the slider's rectangle and within 15 pixels of its bar set the value the
// pointer shows, in whole steps from the minimum. The result is rounded to single
// precision and limited to the range (its ends rounded the same way). A bar without
// width ignores the pointer; a slider whose maximum equals its minimum holds the minimum.
// True when the value changed.
bool slider_key(NumberSetting &n, int code, Pointer p);
constexpr int kSliderGrab = 15; // pixels either side of the bar that still take a click

// Text field keys: "left" and "right" move the cursor, backspace and delete remove a
// character, a printable character (32-126) is inserted (insert mode: the rest moves
// right and the text is cut at its maximum length) or written over the one at the cursor
// (overwrite mode; at the end of the text it is appended), only while the cursor is
// before the maximum length. Codes above 255 and other characters are ignored. True when
// the text or the cursor changed.
bool text_key(TextSetting &t, int code);

// The text a list shows: its selected choice, or "(none)" when it has no choices.
std::string list_shown_text(const ChoiceSetting &c);
// What a binding shows: its key name, else its axis name with "(Positive)" or
// "(Negative)", else "None".
std::string binding_shown_text(const ControlBinding &b);
// The fraction of a slider's bar that is filled, 0..1 (0 when its range is empty).
double slider_fill(const NumberSetting &n);
