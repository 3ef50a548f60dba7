/*
 * Turns SDL joystick, game controller and mouse messages into per-device axis values and
 * time-stamped button events for the queue of platform/events.h, and resolves key and axis names
 * into codes and handles. devices_open builds the device list: pads from the roll call, then an
 * optional mouse, then the cursor, and it defines the aliases. input_sdl_event, called from the
 * window pump, updates axes in place and pushes each button change as code_base + button. Axis
 * handles hold indices into g_in.devices, so an unplugged device is only marked disconnected, and
 * devices_close clears both lists together.
 */
#include "platform/input.h"

#include "platform/events.h"
#include "platform/keys.h"
#include "platform/log.h"
#include "platform/window.h"

#include <SDL.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

// Caps on the axes and buttons kept per pad; anything beyond them is ignored after a log line.
constexpr int kMaxAxes = 100;
constexpr int kMaxButtons = 500;
// The highest button number accepted in a "<device>.key[n]" name.
constexpr int kMaxNamedButton = 255;
// Code bases are multiples of 0x10000 from kBaseFirst to kBaseLast, so each device's button codes
// sit in their own block of 65536, above the character and key codes.
constexpr int kBaseStep = 0x10000;
constexpr int kBaseFirst = 0x10000;
constexpr int kBaseLast = 0x7FFF0000;
// Mouse wheel notches count as 120 units, as wheel deltas usually do.
constexpr int kWheelNotch = 120;

enum class Kind { cursor, mouse, controller, joystick };

// One input device record; while the module is open, records are only appended or taken over in
// place, so their indices stay valid for handles.
struct Device {
    std::string name;
    std::string base_name; // the name before any "#n", for re-plug matching
    std::string guid;
    Kind kind = Kind::joystick;
    // The event code of button 0; button b is pushed as code_base + b.
    int code_base = 0;
    // For joysticks, buttons includes 4 per hat, placed after the plain buttons.
    int buttons = 0, axes = 0, hats = 0;
    // Relative axes accumulate motion and go back to 0 when read.
    bool relative = false;
    bool connected = true;
    // The number of open axis handles on this device; it is kept across a re-plug.
    int open_count = 0;
    std::vector<int> axis;
    // The last known state of each button, so that only changes are pushed.
    std::vector<unsigned char> button;
    // The SDL instance id while the pad is open, -1 once its handles are closed.
    SDL_JoystickID instance = -1;
    SDL_GameController *controller = nullptr;
    SDL_Joystick *joystick = nullptr;
};

// An open axis: an index into g_in.devices (-1 when free) and the axis number.
struct Handle {
    int device = -1;
    int axis = 0;
};

struct InputModule {
    bool open = false;
    bool sdl_started = false;
    bool aliases_defined = false;
    std::vector<Device> devices;
    std::vector<Handle> handles; // device -1: a free slot
    // Called after a pad has been added or plugged in again.
    void (*listener)() = nullptr;
    int cursor_x = 0, cursor_y = 0; // drawable pixels
};
InputModule g_in;

bool is_pad(const Device &d) {
    return d.kind == Kind::controller || d.kind == Kind::joystick;
}

// Keeps values within ±32767, so an SDL reading of -32768 becomes -32767 and the range is
// symmetric.
int clamp_axis(int v) {
    return std::clamp(v, -32767, 32767);
}

// The device name: the system's name with blanks and "." removed (they would break the
// "<device>.axis[n]" and "<device> axis n" forms).
std::string clean_name(const char *system_name) {
    std::string out;
    for (const char *p = system_name ? system_name : ""; *p; ++p)
        if (*p != ' ' && *p != '.' && *p != '\t') out += *p;
    // A name that is empty or all blanks and dots falls back to "Joystick".
    if (out.empty()) out = "Joystick";
    return out;
}

bool name_taken(const std::string &name) {
    for (const Device &d : g_in.devices)
        if (d.name == name) return true;
    return false;
}

bool base_taken(int base) {
    for (const Device &d : g_in.devices)
        if (d.kind != Kind::cursor && d.code_base == base) return true;
    return false;
}

// The code base from the name's characters: ((even-position sum + 256 * odd-position sum)
// & 0x7FFF) << 16, both sums taken in 8 bits; base 0 (the characters' own codes) is never
// used; a base in use moves on by 0x10000, wrapping within 0x10000..0x7FFF0000.
int code_base_for(const std::string &name) {
    unsigned char s1 = 0, s2 = 0;
    for (std::size_t i = 0; i < name.size(); ++i) {
        if (i % 2 == 0)
            s1 = static_cast<unsigned char>(s1 + static_cast<unsigned char>(name[i]));
        else
            s2 = static_cast<unsigned char>(s2 + static_cast<unsigned char>(name[i]));
    }
    // e.g. name "ab": s1 = 97 and s2 = 98, so (97 + 256 * 98) & 0x7FFF = 25185 = 0x6261, shifted
    // to base 0x62610000.
    int base = ((int(s1) + 256 * int(s2)) & 0x7FFF) << 16;
    // Base 0 would overlap the character and key codes, so it is raised to the first block.
    if (base < kBaseFirst) base = kBaseFirst;
    // Bounded by the number of blocks, so the loop ends even when every base is taken, returning
    // the last base tried.
    for (int tries = 0; tries < 0x7FFF && base_taken(base); ++tries)
        base = base >= kBaseLast ? kBaseFirst : base + kBaseStep;
    return base;
}

Device *device_by_instance(SDL_JoystickID id) {
    for (Device &d : g_in.devices)
        if (d.connected && is_pad(d) && d.instance == id) return &d;
    return nullptr;
}

int device_index_by_name(const char *name) {
    for (std::size_t i = 0; i < g_in.devices.size(); ++i)
        if (g_in.devices[i].name == name) return int(i);
    // The first and second pads answer to "Joystick1" and "Joystick2" (the names the
    // joystick aliases use), unless a device has that name.
    int wanted = std::strcmp(name, "Joystick1") == 0 ? 0 : std::strcmp(name, "Joystick2") == 0 ? 1 : -1;
    if (wanted < 0) return -1;
    int seen = 0;
    for (std::size_t i = 0; i < g_in.devices.size(); ++i)
        if (is_pad(g_in.devices[i]) && seen++ == wanted) return int(i);
    return -1;
}

void push_button(Device &d, int b, bool down, std::int64_t stamp) {
    if (b < 0 || b >= d.buttons) return;
    unsigned char v = down ? 1 : 0;
    // An unchanged state pushes nothing, so repeated SDL messages and the release sweep on unplug
    // add no duplicate events.
    if (d.button[std::size_t(b)] == v) return;
    d.button[std::size_t(b)] = v;
    event_push(d.code_base + b, down, stamp);
}

// Reads the axes, buttons and hats straight from SDL without pushing events, so a newly opened pad
// starts from its real state.
void read_pad_state(Device &d) {
    for (int a = 0; a < d.axes; ++a) {
        int v = d.controller
                    ? SDL_GameControllerGetAxis(d.controller, SDL_GameControllerAxis(a))
                    : SDL_JoystickGetAxis(d.joystick, a);
        d.axis[std::size_t(a)] = clamp_axis(v);
    }
    // The hat directions take the last 4 * hats buttons in the order up, right, down, left; e.g.
    // 10 buttons with 1 hat give plain buttons 0..5 and hat buttons 6..9.
    int plain = d.buttons - 4 * d.hats;
    for (int b = 0; b < plain; ++b)
        d.button[std::size_t(b)] =
            d.controller ? SDL_GameControllerGetButton(d.controller, SDL_GameControllerButton(b))
                         : SDL_JoystickGetButton(d.joystick, b);
    for (int h = 0; h < d.hats; ++h) {
        Uint8 v = SDL_JoystickGetHat(d.joystick, h);
        static const Uint8 kDirs[4] = {SDL_HAT_UP, SDL_HAT_RIGHT, SDL_HAT_DOWN, SDL_HAT_LEFT};
        for (int k = 0; k < 4; ++k) d.button[std::size_t(plain + 4 * h + k)] = (v & kDirs[k]) ? 1 : 0;
    }
}

void close_pad_handles(Device &d) {
    if (d.controller) SDL_GameControllerClose(d.controller);
    else if (d.joystick) SDL_JoystickClose(d.joystick);
    d.controller = nullptr;
    d.joystick = nullptr;
    d.instance = -1;
}

// Opens the pad at an SDL device index; an unplugged pad of the same kind and name takes
// it back with its name and code base. Returns the device index or -1.
int add_pad(int index) {
    SDL_JoystickID id = SDL_JoystickGetDeviceInstanceID(index);
    // An add message for a pad that is already open is skipped.
    if (id >= 0 && device_by_instance(id)) return -1; // already open
    bool is_controller = SDL_IsGameController(index);
    const char *system_name = is_controller ? SDL_GameControllerNameForIndex(index)
                                            : SDL_JoystickNameForIndex(index);
    if (!system_name) system_name = "Joystick";
    char guid[64];
    SDL_JoystickGetGUIDString(SDL_JoystickGetDeviceGUID(index), guid, sizeof guid);
    log_printf("%s (%s)\n", system_name, system_name);

    Device d;
    d.kind = is_controller ? Kind::controller : Kind::joystick;
    d.base_name = clean_name(system_name);
    d.guid = guid;
    if (is_controller) {
        d.controller = SDL_GameControllerOpen(index);
        if (d.controller) d.joystick = SDL_GameControllerGetJoystick(d.controller);
    } else {
        d.joystick = SDL_JoystickOpen(index);
    }
    if (!d.joystick) {
        log_printf("Can't create \"%s\"\n", system_name);
        return -1;
    }
    d.instance = SDL_JoystickInstanceID(d.joystick);
    if (is_controller) {
        // Controllers use SDL's fixed axis and button layout, whatever the hardware has, and
        // report no hats.
        d.axes = SDL_CONTROLLER_AXIS_MAX;
        d.buttons = SDL_CONTROLLER_BUTTON_MAX;
    } else {
        d.axes = std::max(0, SDL_JoystickNumAxes(d.joystick));
        d.hats = std::max(0, SDL_JoystickNumHats(d.joystick));
        d.buttons = std::max(0, SDL_JoystickNumButtons(d.joystick)) + 4 * d.hats;
    }
    // A device with neither axes nor buttons is closed and never listed.
    if (d.axes == 0 && d.buttons == 0) {
        log_printf("Ignoring Dunsel device\n");
        close_pad_handles(d);
        return -1;
    }
    if (d.axes > kMaxAxes) {
        log_printf("Wow! This thing has a lot of axes!\nThe first ignored axis is called \"%s axis %d\"\n",
                   d.base_name.c_str(), kMaxAxes);
        d.axes = kMaxAxes;
    }
    if (d.buttons > kMaxButtons) {
        log_printf("Wow! This thing has a lot of buttons!\nThe first ignored button is called \"%s button %d\"\n",
                   d.base_name.c_str(), kMaxButtons);
        d.buttons = kMaxButtons;
        // With hats set to 0, every kept button is read as a plain button.
        d.hats = 0;
    }
    d.axis.assign(std::size_t(d.axes), 0);
    d.button.assign(std::size_t(d.buttons), 0);
    // The state is read before the re-plug check, so both a new record and a taken-over one start
    // current.
    read_pad_state(d);

    // A re-plugged pad: same kind, model and name as one that went away.
    for (std::size_t i = 0; i < g_in.devices.size(); ++i) {
        Device &old = g_in.devices[i];
        // A match needs the same kind, GUID, cleaned name and axis and button counts; a pad with a
        // changed layout gets a new record.
        if (old.connected || old.kind != d.kind || old.guid != d.guid ||
            old.base_name != d.base_name || old.axes != d.axes || old.buttons != d.buttons)
            continue;
        d.name = old.name;
        d.code_base = old.code_base;
        d.open_count = old.open_count;
        // The old slot is overwritten in place, so its index, and every handle pointing to it,
        // keeps working with the restored name and code base.
        old = std::move(d);
        log_printf("%s plugged in again\n", old.name.c_str());
        return int(i);
    }

    d.name = d.base_name;
    // e.g. a second pad named Pad becomes Pad#2 and a third becomes Pad#3.
    for (int n = 2; name_taken(d.name); ++n) d.name = d.base_name + "#" + std::to_string(n);
    d.code_base = code_base_for(d.name);
    log_printf("%d axes, %d keys\n", d.axes, d.buttons);
    for (int a = 0; a < d.axes; ++a) log_printf("axis %d is absolute\n", a);
    for (int a = 0; a < d.axes; ++a) log_printf("Adding axis \"%.200s axis %d\"\n", d.name.c_str(), a);
    g_in.devices.push_back(std::move(d));
    return int(g_in.devices.size()) - 1;
}

// An unplugged pad: its held buttons are released and its axes read 0; the record stays
// for a re-plug.
void remove_pad(Device &d, std::int64_t stamp) {
    // Releases are pushed for held buttons only, since push_button skips unchanged ones.
    for (int b = 0; b < d.buttons; ++b) push_button(d, b, false, stamp);
    std::fill(d.axis.begin(), d.axis.end(), 0);
    log_printf("Killing %s\n", d.name.c_str());
    close_pad_handles(d);
    d.connected = false;
}

// Builds a device without SDL handles, used for the mouse and the cursor.
Device make_plain(const char *name, Kind kind, int axes, int buttons, bool relative) {
    Device d;
    d.name = d.base_name = name;
    d.kind = kind;
    d.axes = axes;
    d.buttons = buttons;
    d.relative = relative;
    d.axis.assign(std::size_t(axes), 0);
    d.button.assign(std::size_t(buttons), 0);
    return d;
}

void define_aliases() {
    // Aliases are defined once per run, even over several devices_open calls.
    if (g_in.aliases_defined) return;
    g_in.aliases_defined = true;
    static const char *const kAliases[][2] = {
        {"mouse-x", "Mouse.axis[0]"},        {"mouse-y", "Mouse.axis[1]"},
        {"mouse-left", "Mouse.key[0]"},      {"mouse-right", "Mouse.key[1]"},
        {"mouse-middle", "Mouse.key[2]"},    {"joystick-a-x", "Joystick1.axis[0]"},
        {"joystick-a-y", "Joystick1.axis[1]"}, {"joystick-a-1", "Joystick1.key[0]"},
        {"joystick-a-2", "Joystick1.key[1]"}, {"joystick-b-x", "Joystick2.axis[0]"},
        {"joystick-b-y", "Joystick2.axis[1]"}, {"joystick-b-1", "Joystick2.key[0]"},
        {"joystick-b-2", "Joystick2.key[1]"}, {"cursor-x", "cursor.axis[0]"},
        {"cursor-y", "cursor.axis[1]"},      {"cursor-left", "Mouse Left"},
        {"cursor-middle", "Mouse Middle"},   {"cursor-right", "Mouse Right"},
    };
    for (const auto &a : kAliases) alias_define(a[0], a[1]);
}

// "<device>.<word>[<n>]" or "<device> <word2> <n>", the whole text. False otherwise.
bool parse_device_form(const char *name, const char *word, const char *word2, char *device,
                       int *number) {
    char fmt[64];
    int used = 0;
    // Builds e.g. "%63[^.].key[%d]%n" for the word key; %n records how many characters were
    // consumed.
    std::snprintf(fmt, sizeof fmt, "%%63[^.].%s[%%d]%%n", word);
    // used > 0 with name[used] == 0 requires the whole text to match, so trailing text fails; the
    // device part is capped at 63 characters to fit the 64-byte buffer.
    if (std::sscanf(name, fmt, device, number, &used) == 2 && used > 0 && name[used] == 0)
        return true;
    used = 0;
    // The second form, e.g. "Pad button 3"; %63s stops at the first blank, which clean_name keeps
    // out of device names.
    std::snprintf(fmt, sizeof fmt, "%%63s %s %%d%%n", word2);
    return std::sscanf(name, fmt, device, number, &used) == 2 && used > 0 && name[used] == 0;
}

void mouse_button(Device *mouse, Uint8 sdl_button, bool down, std::int64_t stamp) {
    if (!mouse) return;
    // Maps SDL buttons 1..5 to mouse keys: left 0, middle 2, right 1, then 3 and 4; entry 0 is
    // unused.
    static const int kOrder[] = {-1, 0, 2, 1, 3, 4}; // SDL left, middle, right, x1, x2
    if (sdl_button < 1 || sdl_button > 5) return;
    push_button(*mouse, kOrder[sdl_button], down, stamp);
}

Device *find_kind(Kind kind) {
    for (Device &d : g_in.devices)
        if (d.kind == kind) return &d;
    return nullptr;
}

} // namespace

// Called by the window's message pump for every message it does not take itself.
void input_sdl_event(const void *event, std::int64_t stamp) {
    // Messages are ignored before devices_open and after devices_close.
    if (!g_in.open) return;
    const SDL_Event &e = *static_cast<const SDL_Event *>(event);
    switch (e.type) {
    case SDL_JOYDEVICEADDED: {
        // Pads are added only when the controller subsystem started.
        if (!g_in.sdl_started) return;
        int added = add_pad(e.jdevice.which);
        if (added >= 0 && g_in.listener) g_in.listener();
        return;
    }
    case SDL_JOYDEVICEREMOVED:
        if (Device *d = device_by_instance(e.jdevice.which)) remove_pad(*d, stamp);
        return;
    case SDL_CONTROLLERAXISMOTION:
        // Axis motion only updates the stored value; axes are read through handles, not queued.
        if (Device *d = device_by_instance(e.caxis.which))
            if (d->kind == Kind::controller && e.caxis.axis < d->axes)
                d->axis[e.caxis.axis] = clamp_axis(e.caxis.value);
        return;
    case SDL_CONTROLLERBUTTONDOWN:
    case SDL_CONTROLLERBUTTONUP:
        if (Device *d = device_by_instance(e.cbutton.which))
            if (d->kind == Kind::controller)
                push_button(*d, e.cbutton.button, e.type == SDL_CONTROLLERBUTTONDOWN, stamp);
        return;
    case SDL_JOYAXISMOTION:
        if (Device *d = device_by_instance(e.jaxis.which))
            if (d->kind == Kind::joystick && e.jaxis.axis < d->axes)
                d->axis[e.jaxis.axis] = clamp_axis(e.jaxis.value);
        return;
    case SDL_JOYBUTTONDOWN:
    case SDL_JOYBUTTONUP:
        if (Device *d = device_by_instance(e.jbutton.which))
            if (d->kind == Kind::joystick && e.jbutton.button < d->buttons - 4 * d->hats)
                push_button(*d, e.jbutton.button, e.type == SDL_JOYBUTTONDOWN, stamp);
        return;
    case SDL_JOYHATMOTION:
        if (Device *d = device_by_instance(e.jhat.which)) {
            if (d->kind != Kind::joystick || e.jhat.hat >= d->hats) return;
            static const Uint8 kDirs[4] = {SDL_HAT_UP, SDL_HAT_RIGHT, SDL_HAT_DOWN, SDL_HAT_LEFT};
            // The first button of this hat; e.g. with 6 plain buttons, hat 1 starts at 6 + 4 = 10.
            int first = d->buttons - 4 * d->hats + 4 * e.jhat.hat;
            for (int k = 0; k < 4; ++k) push_button(*d, first + k, (e.jhat.value & kDirs[k]) != 0, stamp);
        }
        return;
    case SDL_MOUSEMOTION: {
        if (Device *m = find_kind(Kind::mouse)) {
            // Mouse axes accumulate relative motion until axis_read takes it.
            m->axis[0] += e.motion.xrel;
            m->axis[1] += e.motion.yrel;
        }
        // The cursor in drawable pixels: window units scaled by the drawable's density.
        int x = e.motion.x, y = e.motion.y;
        if (SDL_Window *sw = SDL_GetWindowFromID(e.motion.windowID)) {
            int ww = 0, wh = 0, dw = 0, dh = 0;
            SDL_GetWindowSize(sw, &ww, &wh);
            SDL_GL_GetDrawableSize(sw, &dw, &dh);
            if (ww > 0 && wh > 0 && dw > 0 && dh > 0) {
                // e.g. a window 800 units wide with a drawable 1600 pixels wide maps x = 100 to
                // 200.
                x = int(std::int64_t(x) * dw / ww);
                y = int(std::int64_t(y) * dh / wh);
            }
        }
        g_in.cursor_x = x;
        g_in.cursor_y = y;
        return;
    }
    case SDL_MOUSEWHEEL:
        // Each wheel notch adds 120 to axis 2; e.g. y = -2 adds -240.
        if (Device *m = find_kind(Kind::mouse)) m->axis[2] += e.wheel.y * kWheelNotch;
        return;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
        mouse_button(find_kind(Kind::mouse), e.button.button, e.type == SDL_MOUSEBUTTONDOWN, stamp);
        return;
    default:
        return;
    }
}

void devices_open() {
    if (g_in.open) return;
    g_in.open = true;
    // With this option off no pad is opened, but the mouse and the cursor still are.
    if (!option_flag("dinput", true)) {
        log_printf("DirectInput disabled\n");
    } else {
        // Keeps SDL from installing its own signal handlers and lets pad messages arrive while the
        // window is unfocused.
        SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
        SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
        if (SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) != 0) {
            log_printf("Can't open direct input library\n");
        } else {
            g_in.sdl_started = true;
            log_printf("DirectInput roll call...\n");
            int count = SDL_NumJoysticks();
            // Every pad known to SDL at start is added here; later ones arrive as
            // SDL_JOYDEVICEADDED.
            for (int i = 0; i < count; ++i) add_pad(i);
            log_printf("End of DirectInput roll call\n");
        }
    }
    if (!option_flag("dinputsticksonly", true)) {
        log_printf("Mouse (Mouse)\n");
        // The mouse: 3 relative axes (x, y, wheel) and 5 buttons, with a code base taken from its
        // name.
        g_in.devices.push_back(make_plain("Mouse", Kind::mouse, 3, 5, true));
        Device &m = g_in.devices.back();
        m.code_base = code_base_for(m.name);
        log_printf("3 axes, 5 keys\n");
        for (int a = 0; a < 3; ++a) log_printf("axis %d is relative\n", a);
    }
    define_aliases();
    // The cursor comes last and has no code base; its axes read the tracked pointer position.
    g_in.devices.push_back(make_plain("cursor", Kind::cursor, 2, 0, false));
    // Without a window, device changes still reach the queue through the same pump.
    if (!window_current()) events_set_pump(window_pump);
}

void devices_close() {
    if (!g_in.open) return;
    window_pump(); // messages of the closing devices must not reach a later roll call
    for (Device &d : g_in.devices) {
        if (!is_pad(d) || !d.connected) continue;
        log_printf("Killing %s\n", d.name.c_str());
        close_pad_handles(d);
    }
    // Clearing both lists ends every axis handle; later reads of an out-of-range handle return 0.
    g_in.devices.clear();
    g_in.handles.clear();
    if (g_in.sdl_started) SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
    g_in.sdl_started = false;
    g_in.open = false;
    // With no window, the pump installed by devices_open is removed.
    if (!window_current()) events_set_pump(nullptr);
}

void device_poll_all() {
    window_pump();
}

void devices_set_join_listener(void (*listener)()) {
    g_in.listener = listener;
}

std::vector<DeviceInfo> devices_list() {
    std::vector<DeviceInfo> out;
    for (const Device &d : g_in.devices)
        out.push_back(DeviceInfo{d.name, d.code_base, d.buttons, d.axes, d.relative, d.connected,
                                 d.kind == Kind::controller});
    return out;
}

int key_code_from_name(const char *name) {
    if (!name) return -1;
    // Aliases are resolved first, then keyboard key names are tried; device button names come
    // last.
    name = alias_resolve(name);
    int code = key_code_from_key_name(name);
    if (code >= 0) return code;
    char device[64];
    int number = -1;
    if (!parse_device_form(name, "key", "button", device, &number)) return -1;
    // Numbers above 255 are refused, even on devices with more buttons.
    if (number < 0 || number > kMaxNamedButton) return -1;
    int di = device_index_by_name(device);
    if (di < 0 || number >= g_in.devices[std::size_t(di)].buttons) return -1;
    return g_in.devices[std::size_t(di)].code_base + number;
}

const char *key_name_from_code(int code) {
    if (const char *name = key_name_of_key_code(code)) return name;
    for (const Device &d : g_in.devices) {
        // Finds the device whose code block holds the code, so the code maps back to "<device>
        // button n".
        if (d.kind == Kind::cursor || code < d.code_base || code >= d.code_base + d.buttons) continue;
        char text[1100];
        std::snprintf(text, sizeof text, "%.1000s button %d", d.name.c_str(), code - d.code_base);
        // Returned through shared_name, not from the local buffer, which ends with the function.
        return shared_name(text);
    }
    return nullptr;
}

int axis_open(const char *name) {
    if (!name) return kNoAxis;
    name = alias_resolve(name);
    char device[64];
    int number = -1;
    if (!parse_device_form(name, "axis", "axis", device, &number)) return kNoAxis;
    int di = device_index_by_name(device);
    if (di < 0 || number < 0 || number >= g_in.devices[std::size_t(di)].axes) return kNoAxis;
    g_in.devices[std::size_t(di)].open_count++;
    Handle h{di, number};
    // Reuses the first free slot, so handle numbers stay small; otherwise the list grows.
    for (std::size_t i = 0; i < g_in.handles.size(); ++i) {
        if (g_in.handles[i].device < 0) {
            g_in.handles[i] = h;
            return int(i);
        }
    }
    g_in.handles.push_back(h);
    return int(g_in.handles.size()) - 1;
}

int axis_read(int handle) {
    if (handle < 0 || std::size_t(handle) >= g_in.handles.size()) return 0;
    // Pumps first, so the value includes motion received up to now.
    window_pump();
    const Handle &h = g_in.handles[std::size_t(handle)];
    if (h.device < 0) return 0;
    Device &d = g_in.devices[std::size_t(h.device)];
    // Cursor handles read the pointer position, even when nothing has moved.
    if (d.kind == Kind::cursor) return h.axis == 0 ? g_in.cursor_x : g_in.cursor_y;
    if (!d.connected) return 0;
    int &v = d.axis[std::size_t(h.axis)];
    // A relative axis returns the motion gathered since its last read and restarts at 0; e.g.
    // motions of 5 and 3 read as 8, then 0.
    if (!d.relative) return v;
    int moved = v;
    v = 0;
    return moved;
}

void axis_close(int handle) {
    if (handle < 0 || std::size_t(handle) >= g_in.handles.size()) return;
    Handle &h = g_in.handles[std::size_t(handle)];
    if (h.device < 0) return;
    Device &d = g_in.devices[std::size_t(h.device)];
    if (d.open_count > 0) d.open_count--;
    // Frees the slot for the next axis_open.
    h.device = -1;
}

const char *axis_name(int handle) {
    if (handle < 0 || std::size_t(handle) >= g_in.handles.size()) return nullptr;
    const Handle &h = g_in.handles[std::size_t(handle)];
    if (h.device < 0) return nullptr;
    char text[300];
    std::snprintf(text, sizeof text, "%.200s axis %d", g_in.devices[std::size_t(h.device)].name.c_str(),
                  h.axis);
    return shared_name(text);
}

std::vector<std::string> axis_names() {
    std::vector<std::string> out;
    for (const Device &d : g_in.devices) {
        // Lists axes of connected pads only; the mouse and the cursor are left out.
        if (!is_pad(d) || !d.connected || d.relative) continue;
        for (int a = 0; a < d.axes; ++a) {
            char text[300];
            std::snprintf(text, sizeof text, "%.200s axis %d", d.name.c_str(), a);
            out.emplace_back(text);
        }
    }
    return out;
}

int axis_open_count() {
    int n = 0;
    for (const Handle &h : g_in.handles)
        if (h.device >= 0) ++n;
    return n;
}

// ---- Virtual pads (tests) ----

int pad_virtual_attach(const char *name, int axes, int buttons, int hats, bool controller) {
    // Virtual pads need the SDL joystick layer, which devices_open starts.
    if (!SDL_WasInit(SDL_INIT_JOYSTICK)) return -1;
    SDL_VirtualJoystickDesc desc{};
    desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
    desc.type = controller ? SDL_JOYSTICK_TYPE_GAMECONTROLLER : SDL_JOYSTICK_TYPE_UNKNOWN;
    desc.naxes = Uint16(axes);
    desc.nbuttons = Uint16(buttons);
    desc.nhats = Uint16(hats);
    desc.name = name;
    int index = SDL_JoystickAttachVirtualEx(&desc);
    if (index < 0) return -1;
    SDL_JoystickID id = SDL_JoystickGetDeviceInstanceID(index);
    // Pumping now lets the add message reach input_sdl_event, so the pad is listed before this
    // call returns.
    window_pump(); // the layer opens it now
    // The SDL instance id returned here is what the other pad_virtual_ calls use to find the
    // joystick.
    return id;
}

static SDL_Joystick *virtual_joystick(int id) {
    return SDL_JoystickFromInstanceID(SDL_JoystickID(id));
}

bool pad_virtual_set_axis(int id, int axis, int value) {
    SDL_Joystick *j = virtual_joystick(id);
    // The value is clamped to the Sint16 range before the cast.
    return j && SDL_JoystickSetVirtualAxis(j, axis, Sint16(std::clamp(value, -32768, 32767))) == 0;
}

bool pad_virtual_set_button(int id, int button, bool down) {
    SDL_Joystick *j = virtual_joystick(id);
    return j && SDL_JoystickSetVirtualButton(j, button, down ? 1 : 0) == 0;
}

bool pad_virtual_set_hat(int id, int hat, int value) {
    SDL_Joystick *j = virtual_joystick(id);
    return j && SDL_JoystickSetVirtualHat(j, hat, Uint8(value)) == 0;
}

bool pad_virtual_detach(int id) {
    int count = SDL_NumJoysticks();
    for (int i = 0; i < count; ++i) {
        // Detaching takes a device index, so the instance id is searched for among the current
        // indices.
        if (SDL_JoystickGetDeviceInstanceID(i) != id) continue;
        bool ok = SDL_JoystickDetachVirtual(i) == 0;
        // Pumps, so the removal message reaches remove_pad at once.
        window_pump();
        return ok;
    }
    return false;
}
