/*
 * Resolves each configured control from its key or axis name into a code or axis handle kept in
 * its settings record, then copies it into the main loop, either into the riding bindings that
 * carry the same label or into the command keys. It also looks up the fixed menu keys and the esc
 * code. Binding capture keeps its state in g_controls: begin records the control and opens the
 * centred axes, then a key press or the axis moved furthest binds the control, and end_capture
 * closes the watched handles. Pad buttons become menu keys while a menu is open, and the cursor
 * axes are compared frame to frame.
 */
#include "core/controls.h"

#include "core/mainloop.h"
#include "files/settings.h"
#include "platform/input.h"
#include "platform/log.h"
#include "platform/memory.h"
#include "platform/process.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// The capture's axis ends: a movement from 0.0625 to 0.9375 of full travel spans 0..1.
constexpr double kCaptureLow = 0.0625;
constexpr double kCaptureHigh = 0.9375;
// Axes further from centre than this when the capture starts are not watched.
constexpr int kOffCentre = 16384;
// Device buttons start at this code; a pad with a known layout numbers its buttons as SDL's
// game controller does.
constexpr int kPadCodeBase = 0x10000;
// These are offsets from a device's code_base, not event codes: controls_pad_menu_code subtracts
// code_base before matching them.
enum PadButton { kPadA = 0, kPadB = 1, kPadStart = 6, kPadUp = 11, kPadDown = 12, kPadLeft = 13, kPadRight = 14 };

// An axis opened when a capture begins. Its name is kept so the winning axis can be bound by name;
// end_capture closes its handle.
struct Watched {
    int handle;
    std::string name;
};

// capture_control is -1 when no capture runs. cursor_seen stays false until the first cursor
// reading, and last_x and last_y hold the previous reading.
struct Controls {
    int cursor_x = kNoAxis, cursor_y = kNoAxis;
    int last_x = 0, last_y = 0;
    bool cursor_seen = false;
    int capture_control = -1;
    std::vector<Watched> watched;
};
Controls g_controls;

bool debug() {
    return process_flags().debug_level >= 1;
}

// A control's key or axis, resolved into its settings record (an axis handle it held is
// released first).
void resolve_binding(ControlBinding &b) {
    // Closing the held handle first keeps a re-resolve (rejoin, capture) from leaking it. A key
    // name wins over an axis name.
    if (b.axis_handle != kNoAxis) axis_close(b.axis_handle);
    b.axis_handle = kNoAxis;
    b.key_code = -1;
    if (b.key_name)
        b.key_code = key_code_from_name(b.key_name);
    else if (b.axis_name)
        b.axis_handle = axis_open(b.axis_name);
}

// Copies control i of the settings into the main loop: the riding table entry with the
// same label, or the command key.
void publish(int i) {
    const ControlBinding &b = settings().controls[i];
    LoopState &s = loop_state();
    // Indices kControlPause .. kControlPause + kCommandKeys - 1 are command keys: only their key
    // code is copied, and no riding entry is touched.
    if (i >= kControlPause && i < kControlPause + int(kCommandKeys)) {
        s.command_keys[i - kControlPause] = b.key_code;
        return;
    }
    for (BindingEntry &e : s.bindings) {
        // Entries without a label are skipped, and every entry with a matching label gets the
        // binding.
        if (!e.label || b.label != e.label) continue;
        e.key_code = b.key_code;
        e.axis = b.axis_handle;
        e.low = b.low;
        e.high = b.high;
        e.value = 0; // a key held across a rebinding must not stay stuck on
    }
}

bool unbound(const ControlBinding &b) {
    // A control with neither a key name nor an axis name does not count as unbound, so it is
    // neither logged nor retried.
    return (b.key_name && b.key_code < 0) || (!b.key_name && b.axis_name && b.axis_handle == kNoAxis);
}

int code_of(const char *name) {
    return key_code_from_name(name);
}

void end_capture() {
    // Only the watched handles are closed here. The bound axis gets its own handle from
    // resolve_binding afterwards.
    for (const Watched &w : g_controls.watched) axis_close(w.handle);
    g_controls.watched.clear();
    g_controls.capture_control = -1;
    loop_state().binding_capture = false;
    if (debug()) log_printf("Done watching pots\n");
}

} // namespace

void controls_resolve() {
    Controls &c = g_controls;
    // The cursor handles are closed before being reopened so a repeated call does not leak them.
    // cursor_seen is reset, so the next frame reports no movement.
    if (c.cursor_x != kNoAxis) axis_close(c.cursor_x);
    if (c.cursor_y != kNoAxis) axis_close(c.cursor_y);
    c.cursor_x = axis_open("cursor-x");
    c.cursor_y = axis_open("cursor-y");
    c.cursor_seen = false;
    for (int i = 0; i < kControlCount; ++i) {
        ControlBinding &b = settings().controls[i];
        resolve_binding(b);
        if (unbound(b))
            log_printf("Can't bind %s to \"%s\"\n", b.label.c_str(), b.key_name ? b.key_name : b.axis_name);
        publish(i);
    }
    MenuKeys &m = menu_keys();
    m.up = code_of("up");
    m.down = code_of("down");
    m.left = code_of("left");
    m.right = code_of("right");
    m.enter = code_of("enter");
    m.keypad_enter = code_of("keypad enter");
    m.esc = code_of("esc");
    m.pause = code_of("pause");
    m.cursor_left = code_of("cursor-left");
    m.cursor_right = code_of("cursor-right");
    m.page_up = code_of("page up");
    m.page_down = code_of("page down");
    // esc_code changes only when "esc" resolves; otherwise the main loop keeps its earlier value.
    if (m.esc >= 0) loop_state().esc_code = m.esc;
}

void controls_publish() {
    for (int i = 0; i < kControlCount; ++i) publish(i);
    if (menu_keys().esc >= 0) loop_state().esc_code = menu_keys().esc;
}

void controls_rejoin() {
    for (int i = 0; i < kControlCount; ++i) {
        ControlBinding &b = settings().controls[i];
        // Controls that are already bound are skipped, so their axis handles are not closed and
        // reopened when a pad joins.
        if (!unbound(b)) continue;
        resolve_binding(b);
        if (!unbound(b)) {
            log_printf("%s bound to \"%s\"\n", b.label.c_str(), b.key_name ? b.key_name : b.axis_name);
            publish(i);
        }
    }
}

void controls_release() {
    if (g_controls.capture_control >= 0) end_capture();
    for (int i = 0; i < kControlCount; ++i) {
        ControlBinding &b = settings().controls[i];
        if (b.axis_handle != kNoAxis) axis_close(b.axis_handle);
        b.axis_handle = kNoAxis;
        b.key_code = -1;
    }
    // The riding entries are cleared too, so the loop holds no handle that was closed above.
    for (BindingEntry &e : loop_state().bindings) {
        e.axis = kNoAxis;
        e.key_code = -1;
    }
    if (g_controls.cursor_x != kNoAxis) axis_close(g_controls.cursor_x);
    if (g_controls.cursor_y != kNoAxis) axis_close(g_controls.cursor_y);
    g_controls.cursor_x = g_controls.cursor_y = kNoAxis;
}

const MenuKeys &controls_menu_keys() {
    return menu_keys();
}

bool controls_capture_begin(int control) {
    if (control < 0 || control >= kControlCount) return false;
    // A capture already running is ended first, so its watched handles are closed before new ones
    // open.
    if (g_controls.capture_control >= 0) end_capture();
    g_controls.capture_control = control;
    loop_state().binding_capture = true;
    if (debug()) log_printf("Watching pots\n");
    for (const std::string &name : axis_names()) {
        int h = axis_open(name.c_str());
        // 16384 is half of the 32768 scale that controls_capture_axes divides by. An axis that
        // fails to open is logged as "Failed" and not watched.
        if (h != kNoAxis && std::abs(axis_read(h)) > kOffCentre) {
            axis_close(h);
            if (debug()) log_printf("\t%s Ignored (not centered)\n", name.c_str());
            continue;
        }
        if (debug()) log_printf("\t%s %s\n", name.c_str(), h != kNoAxis ? "Ok" : "Failed");
        if (h != kNoAxis) g_controls.watched.push_back(Watched{h, name});
    }
    // This returns true even when no axis is watched: a key can still bind the control.
    return true;
}

void controls_capture_cancel() {
    if (g_controls.capture_control >= 0) end_capture();
}

bool controls_capturing() {
    return g_controls.capture_control >= 0;
}

int controls_capture_control() {
    return g_controls.capture_control;
}

int controls_pad_menu_code(int code, bool menu_open) {
    if (code < kPadCodeBase) return code;
    for (const DeviceInfo &d : devices_list()) {
        // Only controllers count, and only when the code lies in code_base .. code_base + buttons
        // - 1. The first matching device decides.
        if (!d.controller || code < d.code_base || code >= d.code_base + d.buttons) continue;
        const MenuKeys &k = menu_keys();
        int start = loop_state().esc_code;
        switch (code - d.code_base) {
        case kPadStart:
            if (menu_open) return start;
            // With no menu open, Start passes through unchanged when some control is bound to its
            // code, so that binding still works. Otherwise it becomes esc and opens the menu.
            for (const ControlBinding &b : settings().controls)
                if (b.key_code == code) return code; // the player gave Start a job
            return start;
        case kPadA:
            return menu_open ? k.enter : code;
        case kPadB:
            return menu_open ? kMenuBackCode : code;
        case kPadUp:
            return menu_open ? k.up : code;
        case kPadDown:
            return menu_open ? k.down : code;
        case kPadLeft:
            return menu_open ? k.left : code;
        case kPadRight:
            return menu_open ? k.right : code;
        default:
            return code;
        }
    }
    return code;
}

bool controls_capture_key(int code) {
    int control = g_controls.capture_control;
    if (control < 0) return false;
    // Characters come with the key presses that made them (Enter's 13 would bind itself)
    // and the close request is no key.
    if (code < kEventKeyBase || code == kEventClose) return false;
    // Esc cancels the capture and leaves the previous binding as it was.
    if (code == loop_state().esc_code) {
        end_capture();
        return true;
    }
    const char *name = key_name_from_code(code);
    // A code with no key name is not consumed, and the capture keeps running.
    if (!name) return false;
    ControlBinding &b = settings().controls[control];
    b.key_name = intern_string(name);
    b.axis_name = nullptr;
    b.low = 0;
    b.high = 1;
    // The capture ends before the binding is resolved. Publishing afterwards gives the main loop
    // the new code at once.
    end_capture();
    resolve_binding(b);
    publish(control);
    return true;
}

void controls_capture_axes() {
    int control = g_controls.capture_control;
    if (control < 0) return;
    const Watched *best = nullptr;
    double best_value = 0;
    for (const Watched &w : g_controls.watched) {
        // Readings are scaled to about -1 .. 1. The strict comparison lets the earliest of equally
        // moved axes win.
        double v = axis_read(w.handle) / 32768.0;
        if (std::fabs(v) > std::fabs(best_value)) {
            best_value = v;
            best = &w;
        }
    }
    // Example: a reading of -24576 gives -0.75, which passes the 0.5 test and binds with low
    // -0.0625 and high -0.9375.
    if (!best || std::fabs(best_value) <= 0.5) return;
    ControlBinding &b = settings().controls[control];
    b.key_name = nullptr;
    b.axis_name = intern_string(best->name);
    double sign = best_value > 0 ? 1.0 : -1.0;
    b.low = sign * kCaptureLow;
    b.high = sign * kCaptureHigh;
    end_capture();
    resolve_binding(b);
    publish(control);
}

double controls_axis_value(int handle) {
    // The raw reading is returned without scaling; the binding's low and high are not applied
    // here.
    return double(axis_read(handle));
}

CursorState controls_cursor_frame() {
    Controls &c = g_controls;
    // moved starts false and is set only from the second reading on.
    CursorState cs{axis_read(c.cursor_x), axis_read(c.cursor_y), false};
    // The first reading has nothing to compare with: a pointer resting over the window
    // when the program starts has not moved.
    cs.moved = c.cursor_seen && (cs.x != c.last_x || cs.y != c.last_y);
    c.cursor_seen = true;
    c.last_x = cs.x;
    c.last_y = cs.y;
    return cs;
}
