/*
 * Translates between SDL scancodes and PC set-1 scan codes, turns key presses and UTF-8 text into
 * characters, and names keys both ways. Two tables built lazily on first use hold the scancode
 * mapping, and a third caches the current layout's key names until key_names_refresh. Key names
 * come from three sources in a fixed order: the special event names, the layout's system names,
 * then the program's own table. A name is matched exactly against all three before it is matched
 * loosely, and a "0x" scan code is accepted last.
 */
#include "platform/keys.h"

#include "platform/events.h"
#include "platform/log.h"

#include <SDL.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

// One mapping row: sdl indexes KeyTables::scan_of_sdl and scan indexes KeyTables::sdl_of_scan, so
// each scan value must stay below kScanCodeCount.
struct ScanPair {
    SDL_Scancode sdl;
    int scan;
};

// SDL (USB usage) scancodes and their PC set-1 scan codes; 0x100 marks the extended keys.
const ScanPair kScanPairs[] = {
    {SDL_SCANCODE_ESCAPE, 0x01},
    {SDL_SCANCODE_1, 0x02},
    {SDL_SCANCODE_2, 0x03},
    {SDL_SCANCODE_3, 0x04},
    {SDL_SCANCODE_4, 0x05},
    {SDL_SCANCODE_5, 0x06},
    {SDL_SCANCODE_6, 0x07},
    {SDL_SCANCODE_7, 0x08},
    {SDL_SCANCODE_8, 0x09},
    {SDL_SCANCODE_9, 0x0A},
    {SDL_SCANCODE_0, 0x0B},
    {SDL_SCANCODE_MINUS, 0x0C},
    {SDL_SCANCODE_EQUALS, 0x0D},
    {SDL_SCANCODE_BACKSPACE, 0x0E},
    {SDL_SCANCODE_TAB, 0x0F},
    {SDL_SCANCODE_Q, 0x10},
    {SDL_SCANCODE_W, 0x11},
    {SDL_SCANCODE_E, 0x12},
    {SDL_SCANCODE_R, 0x13},
    {SDL_SCANCODE_T, 0x14},
    {SDL_SCANCODE_Y, 0x15},
    {SDL_SCANCODE_U, 0x16},
    {SDL_SCANCODE_I, 0x17},
    {SDL_SCANCODE_O, 0x18},
    {SDL_SCANCODE_P, 0x19},
    {SDL_SCANCODE_LEFTBRACKET, 0x1A},
    {SDL_SCANCODE_RIGHTBRACKET, 0x1B},
    {SDL_SCANCODE_RETURN, 0x1C},
    {SDL_SCANCODE_LCTRL, 0x1D},
    {SDL_SCANCODE_A, 0x1E},
    {SDL_SCANCODE_S, 0x1F},
    {SDL_SCANCODE_D, 0x20},
    {SDL_SCANCODE_F, 0x21},
    {SDL_SCANCODE_G, 0x22},
    {SDL_SCANCODE_H, 0x23},
    {SDL_SCANCODE_J, 0x24},
    {SDL_SCANCODE_K, 0x25},
    {SDL_SCANCODE_L, 0x26},
    {SDL_SCANCODE_SEMICOLON, 0x27},
    {SDL_SCANCODE_APOSTROPHE, 0x28},
    {SDL_SCANCODE_GRAVE, 0x29},
    {SDL_SCANCODE_LSHIFT, 0x2A},
    {SDL_SCANCODE_BACKSLASH, 0x2B},
    {SDL_SCANCODE_Z, 0x2C},
    {SDL_SCANCODE_X, 0x2D},
    {SDL_SCANCODE_C, 0x2E},
    {SDL_SCANCODE_V, 0x2F},
    {SDL_SCANCODE_B, 0x30},
    {SDL_SCANCODE_N, 0x31},
    {SDL_SCANCODE_M, 0x32},
    {SDL_SCANCODE_COMMA, 0x33},
    {SDL_SCANCODE_PERIOD, 0x34},
    {SDL_SCANCODE_SLASH, 0x35},
    {SDL_SCANCODE_RSHIFT, 0x36},
    {SDL_SCANCODE_KP_MULTIPLY, 0x37},
    {SDL_SCANCODE_LALT, 0x38},
    {SDL_SCANCODE_SPACE, 0x39},
    {SDL_SCANCODE_CAPSLOCK, 0x3A},
    {SDL_SCANCODE_F1, 0x3B},
    {SDL_SCANCODE_F2, 0x3C},
    {SDL_SCANCODE_F3, 0x3D},
    {SDL_SCANCODE_F4, 0x3E},
    {SDL_SCANCODE_F5, 0x3F},
    {SDL_SCANCODE_F6, 0x40},
    {SDL_SCANCODE_F7, 0x41},
    {SDL_SCANCODE_F8, 0x42},
    {SDL_SCANCODE_F9, 0x43},
    {SDL_SCANCODE_F10, 0x44},
    {SDL_SCANCODE_PAUSE, 0x45},
    {SDL_SCANCODE_SCROLLLOCK, 0x46},
    {SDL_SCANCODE_KP_7, 0x47},
    {SDL_SCANCODE_KP_8, 0x48},
    {SDL_SCANCODE_KP_9, 0x49},
    {SDL_SCANCODE_KP_MINUS, 0x4A},
    {SDL_SCANCODE_KP_4, 0x4B},
    {SDL_SCANCODE_KP_5, 0x4C},
    {SDL_SCANCODE_KP_6, 0x4D},
    {SDL_SCANCODE_KP_PLUS, 0x4E},
    {SDL_SCANCODE_KP_1, 0x4F},
    {SDL_SCANCODE_KP_2, 0x50},
    {SDL_SCANCODE_KP_3, 0x51},
    {SDL_SCANCODE_KP_0, 0x52},
    {SDL_SCANCODE_KP_PERIOD, 0x53},
    {SDL_SCANCODE_NONUSBACKSLASH, 0x56},
    {SDL_SCANCODE_F11, 0x57},
    {SDL_SCANCODE_F12, 0x58},
    {SDL_SCANCODE_KP_EQUALS, 0x59},
    {SDL_SCANCODE_F13, 0x64},
    {SDL_SCANCODE_F14, 0x65},
    {SDL_SCANCODE_F15, 0x66},
    {SDL_SCANCODE_F16, 0x67},
    {SDL_SCANCODE_F17, 0x68},
    {SDL_SCANCODE_F18, 0x69},
    {SDL_SCANCODE_F19, 0x6A},
    {SDL_SCANCODE_F20, 0x6B},
    {SDL_SCANCODE_F21, 0x6C},
    {SDL_SCANCODE_F22, 0x6D},
    {SDL_SCANCODE_F23, 0x6E},
    {SDL_SCANCODE_INTERNATIONAL2, 0x70},
    {SDL_SCANCODE_INTERNATIONAL1, 0x73},
    {SDL_SCANCODE_INTERNATIONAL4, 0x79},
    {SDL_SCANCODE_INTERNATIONAL5, 0x7B},
    {SDL_SCANCODE_INTERNATIONAL3, 0x7D},
    {SDL_SCANCODE_F24, 0x76},
    {SDL_SCANCODE_KP_COMMA, 0x7E},
    {SDL_SCANCODE_AUDIOPREV, 0x110},
    {SDL_SCANCODE_AUDIONEXT, 0x119},
    {SDL_SCANCODE_KP_ENTER, 0x11C},
    {SDL_SCANCODE_RCTRL, 0x11D},
    {SDL_SCANCODE_MUTE, 0x120},
    {SDL_SCANCODE_AUDIOPLAY, 0x122},
    {SDL_SCANCODE_AUDIOSTOP, 0x124},
    {SDL_SCANCODE_VOLUMEDOWN, 0x12E},
    {SDL_SCANCODE_VOLUMEUP, 0x130},
    {SDL_SCANCODE_KP_DIVIDE, 0x135},
    {SDL_SCANCODE_PRINTSCREEN, 0x137},
    {SDL_SCANCODE_RALT, 0x138},
    {SDL_SCANCODE_NUMLOCKCLEAR, 0x145},
    {SDL_SCANCODE_HOME, 0x147},
    {SDL_SCANCODE_UP, 0x148},
    {SDL_SCANCODE_PAGEUP, 0x149},
    {SDL_SCANCODE_LEFT, 0x14B},
    {SDL_SCANCODE_RIGHT, 0x14D},
    {SDL_SCANCODE_END, 0x14F},
    {SDL_SCANCODE_DOWN, 0x150},
    {SDL_SCANCODE_PAGEDOWN, 0x151},
    {SDL_SCANCODE_INSERT, 0x152},
    {SDL_SCANCODE_DELETE, 0x153},
    {SDL_SCANCODE_LGUI, 0x15B},
    {SDL_SCANCODE_RGUI, 0x15C},
    {SDL_SCANCODE_APPLICATION, 0x15D},
    {SDL_SCANCODE_POWER, 0x15E},
    {SDL_SCANCODE_SLEEP, 0x15F},
};

// One row of the program's own names; several rows may share a scan code, and the earlier row is
// the one used when naming a code.
struct TableName {
    int scan;
    const char *name;
};

// The program's own key names (98 entries; the space bar has two).
const TableName kKeyTable[] = {
    {0x01, "Esc"},          {0x02, "1"},
    {0x03, "2"},            {0x04, "3"},
    {0x05, "4"},            {0x06, "5"},
    {0x07, "6"},            {0x08, "7"},
    {0x09, "8"},            {0x0A, "9"},
    {0x0B, "0"},            {0x0C, "-"},
    {0x0D, "="},            {0x0E, "Backspace"},
    {0x0F, "Tab"},          {0x10, "Q"},
    {0x11, "W"},            {0x12, "E"},
    {0x13, "R"},            {0x14, "T"},
    {0x15, "Y"},            {0x16, "U"},
    {0x17, "I"},            {0x18, "O"},
    {0x19, "P"},            {0x1A, "["},
    {0x1B, "]"},            {0x1C, "Enter"},
    {0x1D, "Left Ctrl"},    {0x1E, "A"},
    {0x1F, "S"},            {0x20, "D"},
    {0x21, "F"},            {0x22, "G"},
    {0x23, "H"},            {0x24, "J"},
    {0x25, "K"},            {0x26, "L"},
    {0x27, ";"},            {0x28, "'"},
    {0x29, "`"},            {0x2A, "Left Shift"},
    {0x2B, "\\"},           {0x2C, "Z"},
    {0x2D, "X"},            {0x2E, "C"},
    {0x2F, "V"},            {0x30, "B"},
    {0x31, "N"},            {0x32, "M"},
    {0x33, ","},            {0x34, "."},
    {0x35, "/"},            {0x36, "Right Shift"},
    {0x37, "Keypad *"},     {0x39, "Space"},
    {0x39, " "},            {0x3A, "Caps Lock"},
    {0x3B, "F1"},           {0x3C, "F2"},
    {0x3D, "F3"},           {0x3E, "F4"},
    {0x3F, "F5"},           {0x40, "F6"},
    {0x41, "F7"},           {0x42, "F8"},
    {0x43, "F9"},           {0x44, "F10"},
    {0x45, "Pause"},        {0x47, "Keypad 7"},
    {0x48, "Keypad 8"},     {0x49, "Keypad 9"},
    {0x4A, "Keypad -"},     {0x4B, "Keypad 4"},
    {0x4C, "Keypad 5"},     {0x4D, "Keypad 6"},
    {0x4E, "Keypad +"},     {0x4F, "Keypad 1"},
    {0x50, "Keypad 2"},     {0x51, "Keypad 3"},
    {0x52, "Keypad 0"},     {0x53, "Keypad ."},
    {0x57, "F11"},          {0x58, "F12"},
    {0x11C, "Keypad Enter"}, {0x11D, "Right Ctrl"},
    {0x135, "Keypad /"},    {0x145, "Num Lock"},
    {0x147, "Home"},        {0x148, "Up"},
    {0x149, "Page Up"},     {0x14B, "Left"},
    {0x14D, "Right"},       {0x14F, "End"},
    {0x150, "Down"},        {0x151, "Page Down"},
    {0x152, "Insert"},      {0x153, "Delete"},
};

struct SpecialName {
    int code;
    const char *name;
};
// Checked before any key name in both directions, so a key whose name is "Close" can never shadow
// the close event.
const SpecialName kSpecialNames[] = {
    {kEventClose, "Close"},
    {kEventMouseLeft, "Mouse Left"},
    {kEventMouseMiddle, "Mouse Middle"},
    {kEventMouseRight, "Mouse Right"},
};

// scan_of_sdl holds -1 where a scancode has no scan code, sdl_of_scan holds 0
// (SDL_SCANCODE_UNKNOWN) where a scan code has no scancode, and an empty system name means the
// layout gives none.
struct KeyTables {
    bool built = false;
    short scan_of_sdl[SDL_NUM_SCANCODES];
    short sdl_of_scan[kScanCodeCount];
    bool system_names_taken = false;
    std::string system_names[kScanCodeCount];
};
KeyTables g_keys;

// Runs its body once; the defaults are written before the pairs so that every slot the pairs leave
// untouched reads as "none".
void build_tables() {
    if (g_keys.built) return;
    for (short &s : g_keys.scan_of_sdl) s = -1;
    for (short &s : g_keys.sdl_of_scan) s = 0;
    for (const ScanPair &p : kScanPairs) {
        g_keys.scan_of_sdl[p.sdl] = short(p.scan);
        g_keys.sdl_of_scan[p.scan] = short(p.sdl);
    }
    // A second key of the same role on other keyboards: the ISO "#" key sits where the
    // back-slash key is on others.
    g_keys.scan_of_sdl[SDL_SCANCODE_NONUSHASH] = 0x2B;
    // NONUSHASH is mapped in one direction only, so 0x2B still names the back-slash scancode when
    // converted back.
    g_keys.built = true;
}

// Each name is cleared before it is retaken, so after a layout change a key that lost its name
// reads as "" and not as the old name.
void take_system_names() {
    if (g_keys.system_names_taken) return;
    build_tables();
    for (int scan = 0; scan < kScanCodeCount; ++scan) {
        std::string &name = g_keys.system_names[scan];
        name.clear();
        int sdl = g_keys.sdl_of_scan[scan];
        if (sdl == SDL_SCANCODE_UNKNOWN) continue;
        SDL_Keycode key = SDL_GetKeyFromScancode(SDL_Scancode(sdl));
        if (key == SDLK_UNKNOWN) continue;
        name = SDL_GetKeyName(key); // a static buffer for character keys: copied here
    }
    g_keys.system_names_taken = true;
}

// Folds case and treats "_" and any white space as a blank, so "left_ctrl" and "Left Ctrl" compare
// equal.
char loose(char c) {
    if (c == '_' || std::isspace(static_cast<unsigned char>(c))) return ' ';
    return char(std::tolower(static_cast<unsigned char>(c)));
}

using NameEqual = bool (*)(const char *, const char *);
bool exactly_equal(const char *a, const char *b) {
    return std::strcmp(a, b) == 0;
}

// The first match wins in the order special names, system names by rising scan code, table names;
// a layout name equal to another key's table name therefore resolves to the layout's key.
int lookup(const char *name, NameEqual equal) {
    for (const SpecialName &s : kSpecialNames)
        if (equal(name, s.name)) return s.code;
    take_system_names();
    for (int scan = 0; scan < kScanCodeCount; ++scan) {
        const std::string &sys = g_keys.system_names[scan];
        if (!sys.empty() && equal(name, sys.c_str())) return kEventKeyBase + scan;
    }
    for (const TableName &t : kKeyTable)
        if (equal(name, t.name)) return kEventKeyBase + t.scan;
    return -1;
}

} // namespace

// Zero is rejected with the out-of-range values because it is SDL_SCANCODE_UNKNOWN; a scancode
// missing from kScanPairs also gives -1 through the table's default.
int scan_code_from_sdl(int sdl_scancode) {
    build_tables();
    if (sdl_scancode <= 0 || sdl_scancode >= SDL_NUM_SCANCODES) return -1;
    return g_keys.scan_of_sdl[sdl_scancode];
}

// Out-of-range scan codes give 0 like unmapped ones, so callers test one value for "no key".
int sdl_from_scan_code(int scan_code) {
    build_tables();
    if (scan_code < 0 || scan_code >= kScanCodeCount) return 0;
    return g_keys.sdl_of_scan[scan_code];
}

// The editing keys are decided first and ignore the modifiers, except that Ctrl turns Backspace
// into 127.
int key_press_character(int sdl_scancode, int sdl_keycode, int sdl_modifiers) {
    bool ctrl = (sdl_modifiers & KMOD_CTRL) != 0;
    bool alt = (sdl_modifiers & KMOD_ALT) != 0;
    switch (sdl_scancode) {
    case SDL_SCANCODE_BACKSPACE:
        return ctrl ? 127 : 8;
    case SDL_SCANCODE_TAB:
        return 9;
    case SDL_SCANCODE_RETURN:
    case SDL_SCANCODE_KP_ENTER:
        return 13;
    case SDL_SCANCODE_ESCAPE:
        return 27;
    case SDL_SCANCODE_DELETE:
        return 127;
    default:
        break;
    }
    // Ctrl with a letter gives its control character; AltGr (Ctrl+Alt on some systems)
    // types text instead.
    if (!ctrl || alt) return -1;
    // The layout's letter decides, so Ctrl with the key producing "c" gives 'c' - 'a' + 1 = 3
    // wherever that key sits.
    if (sdl_keycode >= 'a' && sdl_keycode <= 'z') return sdl_keycode - 'a' + 1;
    // No layout known (no video system): the key's place on a US keyboard.
    if (sdl_keycode == SDLK_UNKNOWN && sdl_scancode >= SDL_SCANCODE_A && sdl_scancode <= SDL_SCANCODE_Z)
        return sdl_scancode - SDL_SCANCODE_A + 1;
    return -1;
}

// The terminating NUL fails the continuation test, so a sequence cut short by the end of the
// string stops there; otherwise the byte that broke a sequence is read again as a new lead byte.
int text_characters(const char *utf8, int *out, int max) {
    int n = 0;
    const unsigned char *p = reinterpret_cast<const unsigned char *>(utf8);
    while (*p && n < max) {
        unsigned c = *p;
        int extra;
        unsigned cp;
        if (c < 0x80) {
            cp = c;
            extra = 0;
        } else if ((c & 0xE0) == 0xC0) {
            cp = c & 0x1F;
            extra = 1;
        } else if ((c & 0xF0) == 0xE0) {
            cp = c & 0x0F;
            extra = 2;
        } else if ((c & 0xF8) == 0xF0) {
            cp = c & 0x07;
            extra = 3;
        } else {
            ++p; // a stray continuation or invalid byte
            continue;
        }
        ++p;
        bool ok = true;
        for (int i = 0; i < extra; ++i) {
            if ((*p & 0xC0) != 0x80) {
                ok = false;
                break;
            }
            // For "é" (C3 A9): the lead leaves 0x03, then (0x03 << 6) | 0x29 = 0xE9 = 233, which
            // is kept; "€" decodes to 0x20AC and is dropped.
            cp = (cp << 6) | (*p & 0x3F);
            ++p;
        }
        // A decoded 0 is dropped as well, so every character written is in 1..255.
        if (ok && cp >= 1 && cp <= 255) out[n++] = int(cp);
    }
    return n;
}

// A linear search in table order, so 0x39 gives "Space", never " ".
const char *key_table_name(int scan_code) {
    for (const TableName &t : kKeyTable)
        if (t.scan == scan_code) return t.name;
    return nullptr;
}

// The pointer points into the cached string, which the first taking after key_names_refresh
// rewrites; key_name_of_key_code copies it through shared_name for that reason.
const char *key_system_name(int scan_code) {
    if (scan_code < 0 || scan_code >= kScanCodeCount) return "";
    take_system_names();
    return g_keys.system_names[scan_code].c_str();
}

// Only marks the cache stale; the names are taken again at the next lookup or key_system_name
// call.
void key_names_refresh() {
    g_keys.system_names_taken = false;
}

// The loop stops at the end of the shorter name, and the final test then needs both at their end,
// so "Left" does not equal "Left Ctrl".
bool key_names_loosely_equal(const char *a, const char *b) {
    for (; *a && *b; ++a, ++b)
        if (loose(*a) != loose(*b)) return false;
    return *a == *b;
}

// Exact matching over all three sources runs before loose matching, so an exact name in a later
// source beats a loose match in an earlier one.
int key_code_from_key_name(const char *name) {
    if (!name) return -1;
    int code = lookup(name, exactly_equal);
    if (code < 0) code = lookup(name, key_names_loosely_equal);
    if (code >= 0) return code;
    unsigned value = 0;
    char tail = 0;
    // sscanf returns 1 only when no character follows the digits: "0x1c" gives 4096 + 28 = 4124,
    // while "0x1cz" is rejected and "0x200" fails the range test.
    if (std::sscanf(name, "0x%x%c", &value, &tail) == 1 && value < kScanCodeCount)
        return kEventKeyBase + int(value);
    return -1;
}

// The preference is special name, system name, table name, then hex: with no system name, scan
// code 0x7B, which has no table row, is named "0x7b". Each result passes through shared_name, so
// it stays valid after a refresh.
const char *key_name_of_key_code(int code) {
    for (const SpecialName &s : kSpecialNames)
        if (s.code == code) return shared_name(s.name);
    if (code < kEventKeyBase || code >= kEventKeyBase + kScanCodeCount) return nullptr;
    int scan = code - kEventKeyBase;
    const char *sys = key_system_name(scan);
    if (*sys) return shared_name(sys);
    if (const char *table = key_table_name(scan)) return shared_name(table);
    char text[16];
    std::snprintf(text, sizeof text, "0x%x", scan);
    return shared_name(text);
}
