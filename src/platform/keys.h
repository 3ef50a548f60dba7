// Keyboard keys: SDL scancodes to PC scan codes (set 1, 0x100 added for the extended
// keys, so 0..511), the characters key presses and text input produce, and key names.
#pragma once

constexpr int kScanCodeCount = 512;

// The scan code of an SDL scancode, or -1 for a key without one.
int scan_code_from_sdl(int sdl_scancode);
// The SDL scancode of a scan code, or 0 (SDL_SCANCODE_UNKNOWN) when none.
int sdl_from_scan_code(int scan_code);

// The character a key press produces besides text input, or -1: Backspace 8, Tab 9,
// Enter and Keypad Enter 13, Esc 27, Delete 127; with Ctrl held (and not Alt) the letters
// give 1..26 (by the layout's letter, sdl_keycode) and Backspace gives 127.
int key_press_character(int sdl_scancode, int sdl_keycode, int sdl_modifiers);
// Decodes UTF-8 text into characters 1..255 (out gets at most max); code points above 255
// and malformed bytes are dropped. Returns the count.
int text_characters(const char *utf8, int *out, int max);

// The program's own key-name table entry for a scan code, or null.
const char *key_table_name(int scan_code);
// The system's name of a scan code for the current keyboard layout (SDL's key name of the
// key the layout puts there), or "" when it has none. Taken on first use and again after
// key_names_refresh (the layout changed).
const char *key_system_name(int scan_code);
void key_names_refresh();

// Looks a key name up: exact comparison with the special names ("Close", "Mouse Left",
// "Mouse Middle", "Mouse Right"), the system names, the key-name table; then the same
// three loosely (case ignored, white space and "_" alike); then "0x%x" up to 0x1ff.
// Returns the event code (4096 + scan code for keys), or -1.
int key_code_from_key_name(const char *name);
// The name of a keyboard or special code (special name, system name, table name, or
// "0x%x" with the scan code), or null for other codes. The text is shared (lives on).
const char *key_name_of_key_code(int code);
// Whether two names are equal when case is ignored and white space and "_" are alike.
bool key_names_loosely_equal(const char *a, const char *b);
