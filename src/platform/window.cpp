/*
 * Owns the single game window behind one of two back-ends: an SDL window with a GL context, or an
 * EGL surfaceless pbuffer for offscreen drawing. window_open fills a Window, opens the chosen
 * back-end, pins the GL driver, opens input devices and registers window_pump as the event pump;
 * window_close undoes these steps in reverse. window_pump drains SDL's queue and turns key, mouse,
 * focus and close events into program events through event_push, tracking held codes so that a
 * focus loss can release them. The module state g_win holds the open window, the last error, the
 * cached display modes and which SDL subsystems this code started.
 */
#include "platform/window.h"

#include "platform/clock.h"
#include "platform/events.h"
#include "platform/input.h"
#include "platform/keys.h"
#include "platform/log.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <SDL.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dlfcn.h>
#include <link.h>
#include <sched.h>
#include <set>

// One open window, made only by window_open and deleted by window_close or a failed open;
// window_open refuses a second while g_win.window is set. Only the members of its own back-end are
// filled in; the others keep their empty values.
struct Window {
    WindowBackend backend = WindowBackend::none;
    std::string title;
    int width = 0, height = 0; // client size (window units); kept current on resizes
    // Taken from the colour mask of the flags, with 32 stored as 24; 16 or less asks for smaller
    // channels (5/6/5 with SDL, 5 each with EGL), and anything more asks for 8 bits a channel.
    int colour_bits = 16;
    // requested is what the caller asked for; active is whether SDL accepted it, and active is
    // what window_fullscreen reports.
    bool fullscreen_requested = false;
    bool fullscreen_active = false;
    bool busy = false; // switching modes: no frame may begin
    // SDL back-end
    SDL_Window *sdl_window = nullptr;
    SDL_GLContext sdl_context = nullptr;
    // EGL back-end
    EGLDisplay egl_display = EGL_NO_DISPLAY;
    EGLConfig egl_config = nullptr;
    EGLSurface egl_surface = EGL_NO_SURFACE;
    EGLContext egl_context = EGL_NO_CONTEXT;
    // Keys and mouse buttons held now (event codes), released when the focus goes.
    std::set<int> held;
};

namespace {

// Process-wide window state. options_read and modes_built make their work run only once; the mode
// list is dropped together with the video subsystem it came from.
struct WindowModule {
    Window *window = nullptr;
    std::string error;
    bool options_read = false;
    bool modes_built = false;
    std::vector<DisplayMode> modes;
    bool video_started = false;  // the SDL video subsystem is ours to stop
    bool events_started = false; // offscreen: SDL's event queue alone (posted messages)
};
WindowModule g_win;

// Event stamps are microseconds of the program clock, truncated toward zero.
std::int64_t now_us() {
    return std::int64_t(clock_seconds() * 1e6);
}

// Only these pixel depths become display modes; any other depth is logged as ignored.
bool good_depth(int bits) {
    return bits == 8 || bits == 15 || bits == 16 || bits == 24 || bits == 32;
}

// SDL's own signal handlers would turn Ctrl-C into a quit event behind the program's
// back; the program installs its own.
void sdl_hints() {
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    // Alt-Tab away from full-screen minimises and gives the desktop its mode back.
    SDL_SetHint(SDL_HINT_VIDEO_MINIMIZE_ON_FOCUS_LOSS, "1");
    // Pads keep reporting while another window has the focus, so that a button held
    // while the focus goes still sends its release.
    SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
    // A desktop compositor must not be switched off by a windowed game.
    SDL_SetHint(SDL_HINT_VIDEO_X11_NET_WM_BYPASS_COMPOSITOR, "0");
}

// Keeps the GL driver and every library it loaded (Mesa's driver module, its compiler,
// the vendor libraries of the GL dispatch) in memory until the process ends. Closing the
// last context would otherwise unload them and load them again for the next window (a video
// mode change, the next test). A leak check at exit also needs them: it names what the
// driver keeps for the life of the process by its module, and it reads the thread-local
// blocks those modules leave behind.
void pin_gl_driver() {
    // Reopens every loaded object that has an absolute path with RTLD_NODELETE. RTLD_NOLOAD loads
    // nothing new, so only modules already mapped are pinned, and each dlopen adds a reference
    // that is never closed. The main program has an empty name and is skipped.
    dl_iterate_phdr(
        [](dl_phdr_info *info, std::size_t, void *) {
            const char *name = info->dlpi_name;
            if (name && *name == '/') dlopen(name, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
            return 0;
        },
        nullptr);
}

bool start_video() {
    // If video is already running, video_started is left as it was, so stop_video only stops a
    // subsystem this code started.
    if (SDL_WasInit(SDL_INIT_VIDEO)) return true;
    // The hints must be in place before the subsystem starts, because SDL reads them when it
    // initialises.
    sdl_hints();
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return false;
    // Without a display SDL falls back to drivers that show nothing; a game window nobody
    // can see is no window (unless SDL_VIDEODRIVER asked for one of them).
    const char *driver = SDL_GetCurrentVideoDriver();
    bool invisible = driver && (std::strcmp(driver, "offscreen") == 0 ||
                                std::strcmp(driver, "dummy") == 0 || std::strcmp(driver, "evdev") == 0);
    if (invisible && !std::getenv("SDL_VIDEODRIVER")) {
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        // The error is set after the quit, so it is the text that sdl_open and display_modes read
        // back from SDL_GetError.
        SDL_SetError("no display found (neither DISPLAY nor WAYLAND_DISPLAY reaches one)");
        return false;
    }
    g_win.video_started = true;
    return true;
}

void stop_video() {
    if (!g_win.video_started) return;
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    g_win.video_started = false;
    // The modes belong to this video session, so the next request rebuilds them.
    g_win.modes_built = false;
    g_win.modes.clear();
}

void read_options_once() {
    // options_read is never reset, so the options are read and logged once per process even across
    // several windows.
    if (g_win.options_read) return;
    g_win.options_read = true;
    bool fullscreen = option_flag("fullscreen", false);
    bool threaded = option_flag("threaded", false);
    log_printf("Options:\n");
    log_printf("%10s [%s]\n", "threaded:", threaded ? "on" : "off");
    log_printf("%10s [%s]\n", "fullscreen:", fullscreen ? "on" : "off");
    // SDL takes window messages only on the thread that made the window, so messages are
    // always taken by the main thread at each event poll and during every sleep.
    if (threaded) log_printf("Message processing stays on the main thread\n");
}

// Builds "<what> (<detail>)" as the window error, for example "Can't create window! (<SDL text>)",
// and records it through log_error; an empty or null detail adds nothing.
void fail(const char *what, const char *detail) {
    g_win.error = what;
    if (detail && *detail) g_win.error += std::string(" (") + detail + ")";
    log_error((g_win.error + "\n").c_str());
}

// ---- EGL surfaceless ----

bool egl_surface_create(Window *w, int width, int height) {
    const EGLint attrs[] = {EGL_WIDTH, width, EGL_HEIGHT, height, EGL_NONE};
    EGLSurface s = eglCreatePbufferSurface(w->egl_display, w->egl_config, attrs);
    if (s == EGL_NO_SURFACE) return false;
    // The new surface is made current before the old one is destroyed, so the context is never
    // left bound to a freed surface; if that fails, the old surface stays in use. During egl_open
    // no context exists yet, so the surface is only stored.
    if (w->egl_context != EGL_NO_CONTEXT &&
        !eglMakeCurrent(w->egl_display, s, s, w->egl_context)) {
        eglDestroySurface(w->egl_display, s);
        return false;
    }
    if (w->egl_surface != EGL_NO_SURFACE) eglDestroySurface(w->egl_display, w->egl_surface);
    w->egl_surface = s;
    w->width = width;
    w->height = height;
    return true;
}

bool egl_open(Window *w, const WindowSpec &spec) {
    auto get_platform_display = reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(
        eglGetProcAddress("eglGetPlatformDisplayEXT"));
    if (!get_platform_display) {
        fail("Can't open an offscreen display", "no eglGetPlatformDisplayEXT");
        return false;
    }
    w->egl_display = get_platform_display(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY,
                                          nullptr);
    EGLint major = 0, minor = 0;
    if (w->egl_display == EGL_NO_DISPLAY || !eglInitialize(w->egl_display, &major, &minor)) {
        // The handle is reset so that egl_close does not terminate a display that never
        // initialised.
        w->egl_display = EGL_NO_DISPLAY;
        fail("Can't open an offscreen display", "EGL surfaceless platform unavailable");
        return false;
    }
    log_printf("EGL %d.%d surfaceless display\n", major, minor);
    if (!eglBindAPI(EGL_OPENGL_API)) {
        fail("Can't bind the OpenGL API", nullptr);
        return false;
    }
    // Red, green and blue get 5 bits for 16-bit colour or less, else 8; alpha, depth and stencil
    // sizes come straight from the spec.
    int colour = w->colour_bits <= 16 ? 5 : 8;
    const EGLint attrs[] = {EGL_SURFACE_TYPE,
                            EGL_PBUFFER_BIT,
                            EGL_RENDERABLE_TYPE,
                            EGL_OPENGL_BIT,
                            EGL_RED_SIZE,
                            colour,
                            EGL_GREEN_SIZE,
                            colour,
                            EGL_BLUE_SIZE,
                            colour,
                            EGL_ALPHA_SIZE,
                            spec.alpha_bits,
                            EGL_DEPTH_SIZE,
                            spec.depth_bits,
                            EGL_STENCIL_SIZE,
                            spec.stencil_bits,
                            EGL_NONE};
    log_printf("Choosing pixel format\n");
    EGLint count = 0;
    // Only the first matching config is kept; a count of 0 means nothing matched.
    if (!eglChooseConfig(w->egl_display, attrs, &w->egl_config, 1, &count) || count < 1) {
        fail("No suitable pixel formats found", nullptr);
        return false;
    }
    // Without a size from the spec, the surface is 640x480.
    int width = w->width > 0 ? w->width : 640, height = w->height > 0 ? w->height : 480;
    if (!egl_surface_create(w, width, height)) {
        fail("Can't create the offscreen surface", nullptr);
        return false;
    }
    log_printf("Creating OpenGL context\n");
    // No profile is asked for: that gives the compatibility profile, which keeps the
    // fixed-function pipeline.
    w->egl_context = eglCreateContext(w->egl_display, w->egl_config, EGL_NO_CONTEXT, nullptr);
    if (w->egl_context == EGL_NO_CONTEXT) {
        fail("Couldn't create OpenGL context", nullptr);
        return false;
    }
    if (!eglMakeCurrent(w->egl_display, w->egl_surface, w->egl_surface, w->egl_context)) {
        fail("Couldn't make the OpenGL context current", nullptr);
        return false;
    }
    return true;
}

// Unbinds first so the context and surface can be freed; each part is checked, so a half-opened
// window also closes.
void egl_close(Window *w) {
    if (w->egl_display == EGL_NO_DISPLAY) return;
    eglMakeCurrent(w->egl_display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    if (w->egl_context != EGL_NO_CONTEXT) {
        log_printf("Deleting OpenGL context\n");
        eglDestroyContext(w->egl_display, w->egl_context);
    }
    if (w->egl_surface != EGL_NO_SURFACE) eglDestroySurface(w->egl_display, w->egl_surface);
    eglTerminate(w->egl_display);
    eglReleaseThread();
    // Only the display handle is reset, because both callers delete the window right afterwards.
    w->egl_display = EGL_NO_DISPLAY;
}

// ---- SDL window ----

void desktop_size(int *width, int *height) {
    // Reads display 0's desktop size, or 640x480 when SDL cannot tell.
    SDL_DisplayMode dm;
    if (SDL_GetDesktopDisplayMode(0, &dm) == 0 && dm.w > 0 && dm.h > 0) {
        *width = dm.w;
        *height = dm.h;
    } else {
        *width = 640;
        *height = 480;
    }
}

// Makes the window full-screen at the mode the rule picks: the desktop's own size keeps
// the desktop mode (no mode switch), any other size switches the display mode.
bool sdl_enter_fullscreen(Window *w, int width, int height) {
    const std::vector<DisplayMode> &modes = display_modes();
    DisplayMode m = fullscreen_mode_for(modes, width, height);
    int dw, dh;
    desktop_size(&dw, &dh);
    int rc;
    // An all-zero mode means there is no mode list and also takes the desktop path. Example: on a
    // 1920x1080 desktop, a request for 1280x720 with that mode listed switches the display mode.
    if (m.width <= 0 || (m.width == dw && m.height == dh)) {
        rc = SDL_SetWindowFullscreen(w->sdl_window, SDL_WINDOW_FULLSCREEN_DESKTOP);
    } else {
        SDL_DisplayMode want{}, got{};
        want.w = m.width;
        want.h = m.height;
        want.refresh_rate = m.refresh;
        // SDL_GetClosestDisplayMode returns null when nothing fits; the wanted mode is then used
        // as it is.
        if (!SDL_GetClosestDisplayMode(0, &want, &got)) got = want;
        SDL_SetWindowDisplayMode(w->sdl_window, &got);
        rc = SDL_SetWindowFullscreen(w->sdl_window, SDL_WINDOW_FULLSCREEN);
    }
    // Only SDL's result sets fullscreen_active; after a failed switch the window stays windowed
    // with this false.
    w->fullscreen_active = rc == 0;
    return rc == 0;
}

bool sdl_open(Window *w, const WindowSpec &spec) {
    if (!start_video()) {
        fail(SDL_GetError(), nullptr);
        return false;
    }
    int red = w->colour_bits <= 16 ? 5 : 8, green = w->colour_bits <= 16 ? 6 : 8;
    // Resetting first keeps attributes from an earlier window from carrying over.
    SDL_GL_ResetAttributes();
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_COMPATIBILITY);
    SDL_GL_SetAttribute(SDL_GL_RED_SIZE, red);
    SDL_GL_SetAttribute(SDL_GL_GREEN_SIZE, green);
    SDL_GL_SetAttribute(SDL_GL_BLUE_SIZE, red);
    SDL_GL_SetAttribute(SDL_GL_ALPHA_SIZE, spec.alpha_bits);
    SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, spec.depth_bits);
    SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, spec.stencil_bits);
    // The accumulation depth is split evenly over four channels: 32 gives 8 each, 0 gives none.
    SDL_GL_SetAttribute(SDL_GL_ACCUM_RED_SIZE, spec.accum_bits / 4);
    SDL_GL_SetAttribute(SDL_GL_ACCUM_GREEN_SIZE, spec.accum_bits / 4);
    SDL_GL_SetAttribute(SDL_GL_ACCUM_BLUE_SIZE, spec.accum_bits / 4);
    SDL_GL_SetAttribute(SDL_GL_ACCUM_ALPHA_SIZE, spec.accum_bits / 4);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);

    int width = w->width, height = w->height;
    // With no size given, the window opens at the desktop size.
    if (width <= 0 || height <= 0) desktop_size(&width, &height);
    Uint32 flags = SDL_WINDOW_OPENGL | SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI |
                   SDL_WINDOW_HIDDEN;
    log_printf("Creating window\n");
    w->sdl_window = SDL_CreateWindow(w->title.c_str(), SDL_WINDOWPOS_UNDEFINED,
                                     SDL_WINDOWPOS_UNDEFINED, width, height, flags);
    if (!w->sdl_window) {
        fail("Can't create window!", SDL_GetError());
        return false;
    }
    log_printf("Creating OpenGL context\n");
    w->sdl_context = SDL_GL_CreateContext(w->sdl_window);
    if (!w->sdl_context) {
        fail("Couldn't create OpenGL context", SDL_GetError());
        return false;
    }
    if (SDL_GL_MakeCurrent(w->sdl_window, w->sdl_context) != 0) {
        fail("Couldn't make the OpenGL context current", SDL_GetError());
        return false;
    }
    // Frames are paced by the main loop, never by the display's refresh.
    SDL_GL_SetSwapInterval(0);
    w->width = width;
    w->height = height;
    // A failed full-screen switch does not fail the open; the window stays windowed.
    if (w->fullscreen_requested) sdl_enter_fullscreen(w, width, height);
    SDL_ShowWindow(w->sdl_window);
    SDL_RaiseWindow(w->sdl_window);
    log_printf("Foregrounded and locked\n");
    return true;
}

// Each part is checked, so a window that failed half-way through opening also closes; the context
// is unbound before it is deleted.
void sdl_close(Window *w) {
    if (w->sdl_context) {
        log_printf("Deleting OpenGL context\n");
        SDL_GL_MakeCurrent(w->sdl_window, nullptr);
        SDL_GL_DeleteContext(w->sdl_context);
        w->sdl_context = nullptr;
    }
    if (w->sdl_window) {
        log_printf("Destroying window\n");
        // Leaving full-screen gives the desktop its own mode back.
        if (w->fullscreen_active) SDL_SetWindowFullscreen(w->sdl_window, 0);
        SDL_DestroyWindow(w->sdl_window);
        w->sdl_window = nullptr;
    }
}

// ---- Events ----

void push_held(Window *w, int code, bool pressed, std::int64_t stamp) {
    // held mirrors what is down so that release_held knows what to release; an auto-repeated press
    // only inserts the same code again.
    if (pressed)
        w->held.insert(code);
    else
        w->held.erase(code);
    event_push(code, pressed, stamp);
}

// Focus loss: keys and buttons held now never see their release, so release them.
void release_held(Window *w, std::int64_t stamp) {
    // held is emptied at once, so a second focus loss pushes nothing; the codes come out of the
    // set in ascending order.
    std::set<int> held;
    held.swap(w->held);
    for (int code : held) event_push(code, false, stamp);
}

// Other buttons give -1: they are not tracked as held, but they still reach input_sdl_event.
int mouse_button_code(Uint8 button) {
    switch (button) {
    case SDL_BUTTON_LEFT:
        return kEventMouseLeft;
    case SDL_BUTTON_MIDDLE:
        return kEventMouseMiddle;
    case SDL_BUTTON_RIGHT:
        return kEventMouseRight;
    default:
        return -1;
    }
}

void window_event(Window *w, const SDL_WindowEvent &we, std::int64_t stamp, bool *closed) {
    switch (we.event) {
    case SDL_WINDOWEVENT_SIZE_CHANGED:
        // data1 and data2 carry the new client width and height.
        w->width = we.data1;
        w->height = we.data2;
        log_printf("WM_SIZE message %dx%d\n", we.data1, we.data2);
        break;
    case SDL_WINDOWEVENT_FOCUS_LOST:
        release_held(w, stamp);
        break;
    case SDL_WINDOWEVENT_CLOSE:
        // closed lasts for one pump pass, so a close and a quit in the same pass push a single
        // kEventClose.
        if (!*closed) event_push(kEventClose, true, stamp);
        *closed = true;
        break;
    default:
        break;
    }
}

void dispatch(const SDL_Event &e, std::int64_t stamp, bool *closed) {
    Window *w = g_win.window;
    switch (e.type) {
    case SDL_QUIT:
        // A session ending or a last-window close: the same request as the close button.
        if (w && w->backend == WindowBackend::sdl && !*closed) event_push(kEventClose, true, stamp);
        *closed = true;
        return;
    case SDL_WINDOWEVENT:
        if (w) window_event(w, e.window, stamp, closed);
        return;
    case SDL_KEYDOWN:
    case SDL_KEYUP: {
        // Key and mouse button events are dropped while no window exists; text and the remaining
        // events are still delivered.
        if (!w) return;
        bool down = e.type == SDL_KEYDOWN;
        // A key with no program scan code still gives its character below.
        int scan = scan_code_from_sdl(e.key.keysym.scancode);
        // The press first, then its character, both with the same stamp: a menu page that
        // changes on the press ignores the character (the page guard).
        if (scan >= 0) push_held(w, kEventKeyBase + scan, down, stamp);
        if (down) {
            int ch = key_press_character(e.key.keysym.scancode, e.key.keysym.sym,
                                         e.key.keysym.mod);
            if (ch >= 0) event_push(ch, true, stamp);
        }
        return;
    }
    case SDL_TEXTINPUT: {
        int chars[SDL_TEXTINPUTEVENT_TEXT_SIZE];
        // Each character taken from the UTF-8 text, up to the buffer's count, is pushed as a
        // press.
        int n = text_characters(e.text.text, chars, SDL_TEXTINPUTEVENT_TEXT_SIZE);
        for (int i = 0; i < n; ++i) event_push(chars[i], true, stamp);
        return;
    }
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: {
        if (!w) return;
        int code = mouse_button_code(e.button.button);
        if (code >= 0) push_held(w, code, e.type == SDL_MOUSEBUTTONDOWN, stamp);
        // Buttons also go on to input_sdl_event, after their held code has been pushed.
        input_sdl_event(&e, stamp);
        return;
    }
    case SDL_KEYMAPCHANGED:
        key_names_refresh();
        return;
    default:
        input_sdl_event(&e, stamp);
        return;
    }
}

} // namespace

// ---- Display modes ----

DisplayMode fullscreen_mode_for(const std::vector<DisplayMode> &modes, int width, int height) {
    // With no modes, returns an all-zero mode, which sdl_enter_fullscreen takes as the desktop.
    // With no size, returns the first mode. Otherwise returns the smallest mode by width plus
    // height that holds the size; ties keep the earlier one. Example: with 1920x1080, 1280x720 and
    // 1600x900 listed, a request for 1366x768 gives 1600x900 (2500 < 3000). If no mode is large
    // enough, the first mode is returned.
    if (modes.empty()) return DisplayMode{0, 0, 0, 0};
    if (width <= 0 || height <= 0) return modes[0];
    const DisplayMode *best = nullptr;
    for (const DisplayMode &m : modes) {
        if (m.width < width || m.height < height) continue;
        if (!best || m.width + m.height < best->width + best->height) best = &m;
    }
    return best ? *best : modes[0];
}

const std::vector<DisplayMode> &display_modes() {
    // The list is built once per video session, and stop_video clears the flag. A failed start
    // also marks the list as built, so later calls return the empty list without trying again.
    if (g_win.modes_built) return g_win.modes;
    g_win.modes_built = true;
    g_win.modes.clear();
    if (!start_video()) {
        log_printf("No display: no video modes (%s)\n", SDL_GetError());
        return g_win.modes;
    }
    SDL_DisplayMode desk;
    if (SDL_GetDesktopDisplayMode(0, &desk) == 0) {
        int bits = int(SDL_BITSPERPIXEL(desk.format));
        bool ok = good_depth(bits);
        log_printf(ok ? "Registry mode is %dx%dx%d@%dhz\n" : "Registry mode is %dx%dx%d@%dhz (ignored)\n",
                   desk.w, desk.h, bits, desk.refresh_rate);
        // The desktop mode goes first, so modes[0] is the desktop whenever its depth is usable.
        if (ok) g_win.modes.push_back(DisplayMode{desk.w, desk.h, bits, desk.refresh_rate});
    }
    int count = SDL_GetNumDisplayModes(0);
    for (int i = 0; i < count; ++i) {
        SDL_DisplayMode dm;
        if (SDL_GetDisplayMode(0, i, &dm) != 0) continue;
        int bits = int(SDL_BITSPERPIXEL(dm.format));
        bool ok = good_depth(bits);
        // A mode with the same size and depth as one already listed is skipped whatever its
        // refresh rate, so the first rate listed for that size is the one kept.
        for (const DisplayMode &m : g_win.modes)
            if (m.width == dm.w && m.height == dm.h && m.bits == bits) ok = false;
        log_printf(ok ? "Found mode %dx%dx%d@%dhz\n" : "Found mode %dx%dx%d@%dhz (ignored)\n", dm.w,
                   dm.h, bits, dm.refresh_rate);
        if (ok) g_win.modes.push_back(DisplayMode{dm.w, dm.h, bits, dm.refresh_rate});
    }
    return g_win.modes;
}

// ---- Opening and closing ----

Window *window_open(const WindowSpec &spec) {
    // Every open starts with an empty error, so window_error reports only this attempt.
    g_win.error.clear();
    if (spec.backend == WindowBackend::none) {
        g_win.error = "no window in this mode";
        return nullptr;
    }
    if (g_win.window) {
        fail("A window is already open", nullptr);
        return nullptr;
    }
    read_options_once();
    Window *w = new Window;
    w->backend = spec.backend;
    w->title = spec.title ? spec.title : "";
    w->width = spec.width;
    w->height = spec.height;
    w->colour_bits = spec.flags & kWindowColourMask;
    // 32 is stored as 24; both ask for 8 bits a channel.
    if (w->colour_bits == 32) w->colour_bits = 24;
    // Full-screen applies only to SDL; offscreen surfaces ignore the flag.
    w->fullscreen_requested = (spec.flags & kWindowFullscreen) != 0 &&
                              spec.backend == WindowBackend::sdl;
    bool ok = spec.backend == WindowBackend::sdl ? sdl_open(w, spec) : egl_open(w, spec);
    // On failure, whatever was partly made is closed and the window deleted, and g_win.window
    // stays null.
    if (!ok) {
        if (spec.backend == WindowBackend::sdl) {
            sdl_close(w);
            stop_video();
        } else {
            egl_close(w);
        }
        delete w;
        return nullptr;
    }
    g_win.window = w;
    // Pinned after the first context exists, when the driver's modules are loaded.
    pin_gl_driver();
    if (spec.backend == WindowBackend::offscreen)
        g_win.events_started = SDL_InitSubSystem(SDL_INIT_EVENTS) == 0;
    devices_open();
    // From here on, the events module fetches input by calling window_pump.
    events_set_pump(window_pump);
    return w;
}

void window_close(Window *w) {
    if (!w) return;
    // The pump is unregistered first, so no pump runs while the window is being taken apart.
    events_set_pump(nullptr);
    log_printf("Closing input devices\n");
    devices_close();
    if (w->backend == WindowBackend::sdl) {
        sdl_close(w);
        stop_video();
    } else {
        egl_close(w);
    }
    if (g_win.events_started) SDL_QuitSubSystem(SDL_INIT_EVENTS);
    g_win.events_started = false;
    // If w is not the current window, it is still deleted and g_win.window is left unchanged.
    if (g_win.window == w) g_win.window = nullptr;
    delete w;
    log_printf("Window shutdown complete\n");
}

Window *window_current() {
    return g_win.window;
}

const std::string &window_error() {
    return g_win.error;
}

WindowBackend window_backend(const Window *w) {
    return w ? w->backend : WindowBackend::none;
}

// SDL gives the live size in window units, while offscreen gives the stored surface size; no
// window gives 0x0, and null outputs are skipped.
void window_size(const Window *w, int *width, int *height) {
    int x = 0, y = 0;
    if (w && w->backend == WindowBackend::sdl && w->sdl_window) {
        SDL_GetWindowSize(w->sdl_window, &x, &y);
    } else if (w) {
        x = w->width;
        y = w->height;
    }
    if (width) *width = x;
    if (height) *height = y;
}

// The size is in pixels, which can exceed window units on a high-DPI display because the window
// asks for ALLOW_HIGHDPI.
void window_drawable_size(const Window *w, int *width, int *height) {
    int x = 0, y = 0;
    if (w && w->backend == WindowBackend::sdl && w->sdl_window) {
        SDL_GL_GetDrawableSize(w->sdl_window, &x, &y);
    } else if (w) {
        x = w->width;
        y = w->height;
    }
    if (width) *width = x;
    if (height) *height = y;
}

bool window_fullscreen(const Window *w) {
    return w && w->fullscreen_active;
}

// False means no frame this pass: during a mode switch, without a context, while minimised or
// hidden, or with an empty drawable. On true, info receives the drawable's pixel size.
bool frame_begin(Window *w, FrameInfo *info) {
    if (!w || w->busy) return false;
    if (w->backend == WindowBackend::sdl) {
        if (!w->sdl_context) return false;
        Uint32 flags = SDL_GetWindowFlags(w->sdl_window);
        if (flags & (SDL_WINDOW_MINIMIZED | SDL_WINDOW_HIDDEN)) return false;
    } else if (w->egl_context == EGL_NO_CONTEXT) {
        return false;
    }
    FrameInfo fi{0, 0, 0};
    window_drawable_size(w, &fi.width, &fi.height);
    if (fi.width <= 0 || fi.height <= 0) return false;
    if (info) *info = fi;
    return true;
}

bool frame_end(Window *w) {
    if (!w) return false;
    if (w->backend == WindowBackend::sdl) {
        // SDL's swap reports nothing, so the SDL path always returns true.
        SDL_GL_SwapWindow(w->sdl_window);
        return true;
    }
    return eglSwapBuffers(w->egl_display, w->egl_surface) == EGL_TRUE;
}

// Entry points come from the back-end of the current window; with no window the result is null.
void *gl_proc_address(const char *name) {
    Window *w = g_win.window;
    if (!w || !name) return nullptr;
    if (w->backend == WindowBackend::sdl) return SDL_GL_GetProcAddress(name);
    return reinterpret_cast<void *>(eglGetProcAddress(name));
}

void video_mode_request(Window *w, int width, int height, int flags) {
    if (!w) return;
    // busy makes frame_begin refuse frames until the switch is over.
    w->busy = true;
    if (w->backend == WindowBackend::offscreen) {
        // Offscreen: only a new, non-empty size makes a new surface, and the flags are ignored.
        if (width > 0 && height > 0 && (width != w->width || height != w->height))
            egl_surface_create(w, width, height);
    } else if (flags & kWindowFullscreen) {
        w->fullscreen_requested = true;
        sdl_enter_fullscreen(w, width, height);
    } else {
        // Windowed: leaves full-screen, sets the size (the desktop size when none is given), moves
        // the window to 0,0 and shows it.
        w->fullscreen_requested = false;
        SDL_SetWindowFullscreen(w->sdl_window, 0);
        w->fullscreen_active = false;
        if (width <= 0 || height <= 0) desktop_size(&width, &height);
        SDL_SetWindowSize(w->sdl_window, width, height);
        SDL_SetWindowPosition(w->sdl_window, 0, 0);
        SDL_ShowWindow(w->sdl_window);
        w->width = width;
        w->height = height;
    }
    w->busy = false;
}

// ---- Pumping and sleeping ----

void window_pump() {
    // There is nothing to drain until SDL's event subsystem is up, either with video or from the
    // offscreen start.
    if (!SDL_WasInit(SDL_INIT_EVENTS)) return;
    // One stamp, taken before the drain, is shared by every event in this pass.
    std::int64_t stamp = now_us();
    bool closed = false;
    SDL_Event e;
    SDL_PumpEvents();
    // After one SDL_PumpEvents, events are taken one at a time until the queue is empty.
    while (SDL_PeepEvents(&e, 1, SDL_GETEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT) > 0)
        dispatch(e, stamp, &closed);
}

// Example for 5 ms: one pump, then 1 ms sleeps while more than 1.25 ms is left, then one sleep of
// the remainder minus 0.25 ms, a pump after each sleep, and finally yields until the end time.
void window_sleep(double seconds) {
    double end = clock_seconds() + seconds;
    window_pump();
    for (;;) {
        double left = end - clock_seconds();
        // The system sleep oversleeps by a fraction of a millisecond: the last part is
        // yielded away instead.
        if (left <= 0.0003) break;
        double chunk = std::min(0.001, left - 0.00025);
        timespec ts{0, long(chunk * 1e9)};
        nanosleep(&ts, nullptr);
        window_pump();
    }
    while (clock_seconds() < end) sched_yield();
}

bool window_message_box(const char *title, const char *text) {
    // Any VQ_NO_DIALOG in the environment skips the box and returns false; the box has no parent
    // window, so it can be shown before a window opens.
    if (std::getenv("VQ_NO_DIALOG")) return false;
    return SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, title, text, nullptr) == 0;
}

// ---- Test messages ----

namespace {
// Test events go through SDL's own queue, so the next window_pump dispatches them like real ones,
// stamped with the pump's time rather than these ticks. Returns false with no window, with no
// event subsystem, or when SDL refuses the event.
bool post(SDL_Event &e) {
    if (!g_win.window || !SDL_WasInit(SDL_INIT_EVENTS)) return false;
    e.common.timestamp = SDL_GetTicks();
    return SDL_PushEvent(&e) == 1;
}
} // namespace

bool window_post_key(int scan_code, bool down, bool ctrl) {
    SDL_Event e{};
    e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
    // The program's scan code is mapped to SDL's, and the key symbol comes from the current
    // layout, so key_press_character sees the same values as for a real press.
    e.key.keysym.scancode = SDL_Scancode(sdl_from_scan_code(scan_code));
    e.key.keysym.sym = SDL_GetKeyFromScancode(e.key.keysym.scancode);
    e.key.keysym.mod = ctrl ? KMOD_LCTRL : KMOD_NONE;
    return post(e);
}

bool window_post_text(const char *utf8) {
    SDL_Event e{};
    e.type = SDL_TEXTINPUT;
    // SDL_strlcpy cuts text longer than the event's buffer.
    SDL_strlcpy(e.text.text, utf8, sizeof e.text.text);
    return post(e);
}

bool window_post_mouse_motion(int x, int y, int dx, int dy) {
    SDL_Event e{};
    e.type = SDL_MOUSEMOTION;
    e.motion.x = x;
    e.motion.y = y;
    e.motion.xrel = dx;
    e.motion.yrel = dy;
    return post(e);
}

// Goes through window_event, so every held key and button is released.
bool window_post_focus_lost() {
    SDL_Event e{};
    e.type = SDL_WINDOWEVENT;
    e.window.event = SDL_WINDOWEVENT_FOCUS_LOST;
    return post(e);
}

// Pushes kEventClose once per pump pass, as the close button does.
bool window_post_close() {
    SDL_Event e{};
    e.type = SDL_WINDOWEVENT;
    e.window.event = SDL_WINDOWEVENT_CLOSE;
    return post(e);
}
