// The input bindings: the configured controls resolved to event codes and axis handles
// (platform/input.h) for the main loop's table, the command keys and the fixed menu keys;
// binding capture (a control bound by pressing a key or moving an axis); the cursor.
// Main thread only.
#pragma once
#include "ui/widgets.h"

// At start-up with a window: the cursor axes, every configured control (by key name when
// it has one, else by axis name) into the settings' records and into the main loop's
// riding table by label and its command keys, and the fixed menu keys. Controls that do not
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
// The control being captured (an index of settings().controls), or -1.
int controls_capture_control();
// The main loop's capture hooks.
bool controls_capture_key(int code);
void controls_capture_axes();

// Pads in the menus: a button of a pad with a known layout (SDL game controller) as the
// menu sees it while a menu is open: the d-pad as "up", "down", "left" and "right", A as
// "enter", B as the page's way back (kMenuBackCode), Start as "esc". With no menu open
// only Start counts ("esc" opens the menu), unless a control is bound to it. Any other
// code is returned unchanged; the riding bindings see the pad's own codes regardless.
int controls_pad_menu_code(int code, bool menu_open);

// The main loop's axis reading: a binding's handle to its value.
double controls_axis_value(int handle);

// The cursor in drawable pixels and whether it moved since the previous call (once a
// frame, before its steps).
struct CursorState {
    int x, y;
    bool moved;
};
CursorState controls_cursor_frame();
