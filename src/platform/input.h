// Input devices and control names: game pads and joysticks (SDL2), the relative mouse,
// the cursor, and the names every binding uses for keys, buttons and axes.
//
// Event codes: characters 0-255, 4096 + scan code for keys, 8192-8194 for the mouse
// buttons, 57005 for the window's close request, and for a device button its device's
// code base plus the button number. Code bases are multiples of 0x10000 in
// 0x10000..0x7FFF0000, so they never meet the other codes.
//
// Main thread only. Devices are polled by the window's message pump (platform/window.h);
// their button changes enter the event queue of platform/events.h.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

// Opens the device layer: the roll call of pads (unless the "dinput" option is off), the
// relative mouse "Mouse" (only with "dinputsticksonly" off), the cursor device and the
// device aliases ("mouse-x", "joystick-a-1", "cursor-x", "cursor-left", ...). Needs no window (tests use it alone); window_open calls it.
void devices_open();
// Closes every device; every axis handle becomes invalid.
void devices_close();
// Polls every device once (pads report through the message pump, which this runs).
void device_poll_all();

// Called after a device joined (hot-plug or re-plug), so that bindings that could not be
// resolved before can be resolved again. One listener; null removes it.
void devices_set_join_listener(void (*listener)());

struct DeviceInfo {
    std::string name; // without blanks and "."; "#2", "#3", ... for a repeated name
    int code_base;    // first button's event code
    int buttons, axes;
    bool relative;  // axes report movement (the mouse)
    bool connected; // an unplugged pad keeps its record (and name and base) for a re-plug
    bool controller; // a pad with a known button layout (SDL game controller)
};
// The devices in roll-call order: pads, the mouse, the cursor, then pads that joined later.
std::vector<DeviceInfo> devices_list();

// The event code of a key, mouse button or device button name, or -1. The name is first
// replaced by its alias; then the key names (platform/keys.h); then "<device>.key[<n>]"
// or "<device> button <n>" with n in 0..255, which the device must have. "Joystick1" and
// "Joystick2" name the first and second pad when no device is called so.
int key_code_from_name(const char *name);
// The name of an event code: the key names for keys and the special codes,
// "<device> button <n>" for a device button, or null. Shared text.
const char *key_name_from_code(int code);

// Axis handles: >= 0, or -1 for none.
constexpr int kNoAxis = -1;
// Opens "<device>.axis[<n>]" or "<device> axis <n>" (after the alias), n below the
// device's axis count. Returns a handle or kNoAxis.
int axis_open(const char *name);
// The axis value: absolute axes -32767..32767 (pad triggers rest at 0), relative axes the
// movement since the previous read, the cursor its position in drawable pixels. Polls the
// devices first. 0 for a closed handle or an unplugged device.
int axis_read(int handle);
void axis_close(int handle);
// The name of an open axis ("<device> axis <n>"), or null.
const char *axis_name(int handle);
// The names of every absolute axis of the connected pads ("<device> axis <n>"), for
// binding capture.
std::vector<std::string> axis_names();

// Test support: the number of open handles.
int axis_open_count();

// The window's message pump hands every SDL message it does not take itself (pads, mouse
// motion, device arrival and removal) to the devices, with the pump's stamp.
void input_sdl_event(const void *sdl_event, std::int64_t stamp_us);

// Test support: virtual pads, attached while the device layer is open. A controller has
// SDL's standard layout (6 axes, triggers at rest with -32768). Returns the pad's id (-1
// on failure); the device layer has opened it when this returns. Values reach the device
// layer at its next poll.
int pad_virtual_attach(const char *name, int axes, int buttons, int hats, bool controller);
bool pad_virtual_set_axis(int id, int axis, int value);
bool pad_virtual_set_button(int id, int button, bool down);
bool pad_virtual_set_hat(int id, int hat, int value);
bool pad_virtual_detach(int id);
