// The input bindings: the configured controls resolved to event codes and axis handles
// (platform/input.h) for the main loop's table, the command keys and the fixed menu keys;
// binding capture (a control bound by pressing a key or moving an axis); the cursor.
// Main thread only.
#pragma once

// The fixed menu keys, resolved once the window exists (-1 for none).
struct MenuKeys {
    int up, down, left, right, enter, keypad_enter, esc, pause, cursor_left, cursor_right,
        page_up, page_down;
};

// Start-up step 18: the cursor axes, every configured control (by key name when it has
// one, else by axis name) into the settings' records and into the main loop's riding
// table by label and its command keys, and the fixed menu keys. Controls that do not
// resolve stay unbound until a device joins (controls_rejoin).
void controls_resolve();
// Copies the resolved controls into the main loop's table and command keys again (after
// mainloop_init reset them).
void controls_publish();
// Resolves again the controls that are still unbound (a pad joined).
void controls_rejoin();
// Shutdown: every axis handle of the bindings and the cursor is released.
void controls_release();
const MenuKeys &controls_menu_keys();

// Binding capture. Begin remembers the control (an index of settings().controls) and
// watches every pad axis that is centred now (an axis held off-centre is ignored). While
// it runs, a key press binds that key (esc cancels; characters and the close request are
// ignored, so the Enter that started it cannot bind itself), and after each step's
// events the watched axis moved furthest past half way binds that axis with ends
// +-0.0625 and +-0.9375 in its direction. The new binding acts at once.
bool controls_capture_begin(int control);
void controls_capture_cancel();
bool controls_capturing();
// The main loop's capture hooks.
bool controls_capture_key(int code);
void controls_capture_axes();

// The main loop's axis reading: a binding's handle to its value.
double controls_axis_value(int handle);

// The cursor in drawable pixels and whether it moved since the previous call (frame step 8).
struct CursorState {
    int x, y;
    bool moved;
};
CursorState controls_cursor_frame();
