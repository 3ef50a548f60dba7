// The program in a real window: each test starts its own X server (Xvfb), runs the built
// program in it and acts as the player does, with xdotool for keys and window sizes and
// the window manager's close request sent by hand (Xvfb has no window manager).
#include "platform/paths.h"
#include "ui/menu.h"
#include "ui/menu_draw.h"

#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <png.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace std::chrono_literals;

std::string slurp(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// Waits for a child for at most the given time; its exit code, or -1 (still running or
// killed by a signal).
int wait_child(pid_t pid, std::chrono::milliseconds limit) {
    auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
        int status = 0;
        pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        if (r < 0 || std::chrono::steady_clock::now() > end) return -1;
        std::this_thread::sleep_for(20ms);
    }
}

class InWindow : public ::testing::Test {
protected:
    std::string home, display;
    pid_t xvfb = -1, program = -1;

    void SetUp() override {
        char tmpl[] = "/tmp/vqdispXXXXXX";
        home = mkdtemp(tmpl);
        start_xvfb();
    }
    void TearDown() override {
        if (program > 0) {
            kill(program, SIGKILL);
            waitpid(program, nullptr, 0);
        }
        if (xvfb > 0) {
            kill(xvfb, SIGTERM);
            if (wait_child(xvfb, 5s) < 0) kill(xvfb, SIGKILL), waitpid(xvfb, nullptr, 0);
        }
        if (HasFailure()) std::printf("kept %s\n", home.c_str());
        else (void)std::system(("rm -rf '" + home + "'").c_str());
    }

    // An X server of its own: Xvfb picks a free display and writes its number to a pipe.
    void start_xvfb() {
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        xvfb = fork();
        ASSERT_GE(xvfb, 0);
        if (xvfb == 0) {
            close(fds[0]);
            int log = open((home + "/xvfb.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(log, 1);
            dup2(log, 2);
            std::string fd = std::to_string(fds[1]);
            execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1024x768x24",
                   "-nolisten", "tcp", "-noreset", static_cast<char *>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        // The number and its line feed come in two writes; the server dies when the pipe
        // closes between them, so read up to the line feed.
        std::string number;
        pollfd p{fds[0], POLLIN, 0};
        while (number.find('\n') == std::string::npos && poll(&p, 1, 15000) == 1) {
            char buf[32];
            ssize_t n = read(fds[0], buf, sizeof buf);
            if (n <= 0) break;
            number.append(buf, std::size_t(n));
        }
        close(fds[0]);
        ASSERT_NE(number.find('\n'), std::string::npos)
            << "Xvfb did not start (is the xvfb package installed?) " << slurp(home + "/xvfb.log");
        display = ":" + number.substr(0, number.find('\n'));
    }

    // The program with the given arguments in this display, home and configuration.
    void start_program(const std::string &args) {
        std::string bin = exe_folder() + "vantorq";
        std::string cmd = "exec env -u ZELK_LOGFILE -u ZELK_LOGFILE_FLAGS -u WAYLAND_DISPLAY "
                          "DISPLAY='" + display + "' XDG_DATA_HOME='" + home + "' VQ_NO_DIALOG=1 '" +
                          bin + "' " + args + " >'" + home + "/out' 2>'" + home + "/err'";
        program = fork();
        ASSERT_GE(program, 0);
        if (program == 0) {
            execl("/bin/sh", "sh", "-c", cmd.c_str(), static_cast<char *>(nullptr));
            _exit(127);
        }
    }

    // Runs xdotool in this display; its standard output.
    std::string xdotool(const std::string &args) {
        std::string cmd = "DISPLAY='" + display + "' timeout 20 xdotool " + args + " 2>/dev/null";
        std::string out;
        if (FILE *f = popen(cmd.c_str(), "r")) {
            char buf[256];
            while (std::fgets(buf, sizeof buf, f)) out += buf;
            pclose(f);
        }
        return out;
    }

    // The game window's id, once it is mapped (0 when it did not appear within 20 s).
    unsigned long window_id() {
        for (int i = 0; i < 200; ++i) {
            std::string out = xdotool("search --onlyvisible --name '^Vantorq$'");
            if (unsigned long id = std::strtoul(out.c_str(), nullptr, 10)) return id;
            std::this_thread::sleep_for(100ms);
        }
        return 0;
    }

    // What a window manager sends when the player clicks the close button.
    void send_close(unsigned long window) {
        ::Display *d = XOpenDisplay(display.c_str());
        ASSERT_NE(d, nullptr);
        XEvent e{};
        e.xclient.type = ClientMessage;
        e.xclient.window = window;
        e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
        e.xclient.format = 32;
        e.xclient.data.l[0] = long(XInternAtom(d, "WM_DELETE_WINDOW", False));
        e.xclient.data.l[1] = CurrentTime;
        XSendEvent(d, window, False, NoEventMask, &e);
        XFlush(d);
        XCloseDisplay(d);
    }

    std::string log() { return slurp(home + "/Vantorq/lastlog.txt"); }
    std::string config() { return slurp(home + "/Vantorq/config"); }

    void write_home(const std::string &rel, const std::string &text) {
        (void)std::system(("mkdir -p '" + home + "/Vantorq'").c_str());
        std::ofstream(home + "/Vantorq/" + rel, std::ios::binary) << text;
    }

    // Waits until the log holds needle after offset from; the offset just past it, or
    // npos. (With --debug each menu page shown is logged at once.)
    std::size_t wait_log(const std::string &needle, std::size_t from = 0,
                         std::chrono::seconds limit = 60s) {
        for (auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;
             std::this_thread::sleep_for(50ms)) {
            std::string text = log();
            std::size_t at = text.find(needle, std::min(from, text.size()));
            if (at != std::string::npos) return at + needle.size();
        }
        return std::string::npos;
    }
    // Keys one after the other, a few frames apart (a page change ignores the rest of its
    // frame's keys, as the player's next press comes later).
    void keys(const std::string &names) { xdotool("key --delay 350 " + names); }
};

struct Png {
    int width = 0, height = 0;
    std::vector<unsigned char> rgb;
};

// The window's contents as the X server shows them, rows top down.
Png grab(const std::string &display, unsigned long window) {
    Png out;
    ::Display *d = XOpenDisplay(display.c_str());
    if (!d) return out;
    XWindowAttributes a{};
    XGetWindowAttributes(d, window, &a);
    if (XImage *im = XGetImage(d, window, 0, 0, unsigned(a.width), unsigned(a.height), AllPlanes, ZPixmap)) {
        out.width = a.width;
        out.height = a.height;
        for (int y = 0; y < a.height; ++y)
            for (int x = 0; x < a.width; ++x) {
                unsigned long p = XGetPixel(im, x, y);
                out.rgb.insert(out.rgb.end(), {static_cast<unsigned char>(p >> 16),
                                               static_cast<unsigned char>(p >> 8),
                                               static_cast<unsigned char>(p)});
            }
        XDestroyImage(im);
    }
    XCloseDisplay(d);
    return out;
}
// Whether the pixel is the light grey of a hovered box (0.9 at alpha 0.8 over anything).
bool hovered_colour(const Png &p, int x, int y) {
    if (x < 0 || y < 0 || x >= p.width || y >= p.height) return false;
    const unsigned char *c = &p.rgb[(std::size_t(y) * std::size_t(p.width) + std::size_t(x)) * 3];
    return c[0] >= 180 && c[1] >= 180 && c[2] >= 180;
}
// Where a page's item is drawn in a window of that size (the menu laid out here, as the
// program lays it out).
ItemRect item_rect(int page, int item, int width, int height) {
    MenuState kept = menu_state();
    menu_state().page = page;
    menu_state().hovered = item;
    MenuPicture picture;
    menu_layout(width, height, 20, picture);
    MenuItem items[kMenuMaxItems];
    int n = menu_page_items(page, items);
    ItemRect r = item < n ? menu_item_rect(items[item]) : ItemRect{};
    menu_state() = kept;
    return r;
}
// The hovered item of a page shows where it should, in its colour.
bool shows_hovered(const Png &p, int page, int item) {
    ItemRect r = item_rect(page, item, p.width, p.height);
    return r.x0 >= 0 && hovered_colour(p, r.x1 - 4, (r.y0 + r.y1) / 2);
}

bool read_png(const std::string &path, Png &out) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return false;
    image.format = PNG_FORMAT_RGB;
    out.width = int(image.width);
    out.height = int(image.height);
    out.rgb.resize(PNG_IMAGE_SIZE(image));
    return png_image_finish_read(&image, nullptr, out.rgb.data(), 0, nullptr) != 0;
}

TEST_F(InWindow, KeysRideScreenshotsNumberOnAndTheCloseButtonEndsCleanly) {
    write_home("config", "video_mode=Windowed\nxres=640\nyres=480\n");
    write_home("screenshot007.png", "an earlier screenshot");
    start_program("--debug");
    unsigned long w = window_id();
    ASSERT_NE(w, 0u) << "display " << display << ": " << slurp(home + "/err") << "\nX server: "
                     << slurp(home + "/xvfb.log");
    std::string id = std::to_string(w);
    EXPECT_NE(xdotool("getwindowgeometry " + id).find("Geometry: 640x480"), std::string::npos);

    // X is the throttle: held for two seconds of the race, the viewed bike's throttle is
    // up (the --debug log reports it once a wall-clock second). The window shows before
    // the track has loaded (seconds in a sanitizer build), so the key goes down once the
    // log's first report says the race runs. Later lines reach the file in blocks.
    xdotool("windowfocus --sync " + id);
    // A start meets the main page; Esc closes it and the ride goes on.
    std::size_t at = wait_log("Menu page: main");
    ASSERT_NE(at, std::string::npos) << log();
    xdotool("key Escape");
    ASSERT_NE(wait_log("Menu page: closed", at), std::string::npos) << log();
    bool racing = false;
    for (auto end = std::chrono::steady_clock::now() + 60s;
         !racing && std::chrono::steady_clock::now() < end; std::this_thread::sleep_for(50ms))
        racing = log().find("Viewed bike:") != std::string::npos;
    ASSERT_TRUE(racing) << log();
    xdotool("keydown x");
    std::this_thread::sleep_for(2s);
    xdotool("keyup x");

    // S saves the next screenshot after number 7, holding the drawn frame.
    xdotool("key s");
    const std::string shot_path = home + "/Vantorq/screenshot008.png";
    for (int i = 0; i < 200 && access(shot_path.c_str(), F_OK) != 0; ++i)
        std::this_thread::sleep_for(50ms);
    Png shot;
    ASSERT_TRUE(read_png(shot_path, shot)) << slurp(home + "/err");
    EXPECT_EQ(shot.width, 640);
    EXPECT_EQ(shot.height, 480);
    // The rider's view: sky along the top, and no plain cleared frame (0.196, 0.6, 0.8).
    const unsigned char *top = &shot.rgb[std::size_t(4 * 640 + 320) * 3];
    EXPECT_GT(int(top[2]), int(top[0]) + 20);
    int cleared = 0;
    for (std::size_t p = 0; p < shot.rgb.size(); p += 3)
        cleared += shot.rgb[p] == 50 && shot.rgb[p + 1] == 153 && shot.rgb[p + 2] == 204;
    EXPECT_LT(cleared, 640 * 480 / 100);

    // A resized window is kept; the close button quits through the normal shutdown.
    xdotool("windowsize --sync " + id + " 800 600");
    std::this_thread::sleep_for(300ms); // a frame stores the new size
    send_close(w);
    int rc = wait_child(program, 15s);
    program = -1;
    EXPECT_EQ(rc, 0) << slurp(home + "/err");
    // Neither a missing sound device nor a missing desktop session is complained about.
    std::string err = slurp(home + "/err");
    EXPECT_EQ(err.find("ALSA lib"), std::string::npos) << err;
    EXPECT_EQ(err.find("XDG_RUNTIME_DIR"), std::string::npos) << err;
    std::string cfg = config();
    EXPECT_NE(cfg.find("xres=800\n"), std::string::npos) << cfg;
    EXPECT_NE(cfg.find("yres=600\n"), std::string::npos) << cfg;
    std::string text = log();
    EXPECT_NE(text.find("throttle 1.00"), std::string::npos) << text;
    EXPECT_NE(text.find("Saved \"screenshot008.png\""), std::string::npos);
    EXPECT_NE(text.find("WM_SIZE message 800x600"), std::string::npos);
    EXPECT_NE(text.find("Window shutdown complete"), std::string::npos);
}

// A new player's evening: the main page at the start, a race from "New Race" recorded as a
// demo, a time trial, the demo raced against, a race server joined and left through
// "Multiplayer", and "Quit"; every page drawn, the choices kept in the configuration.
TEST_F(InWindow, FromTheMainPageThroughEverySessionToQuit) {
    write_home("config", "video_mode=Windowed\nxres=640\nyres=480\n");
    // A race server of our own on a free port.
    const std::string server_out = home + "/server.out", server_err = home + "/server.err";
    pid_t server = fork();
    ASSERT_GE(server, 0);
    if (server == 0) {
        std::string cmd = "exec '" + exe_folder() + "vantorq-server' --port 0 --laps 1 >'" +
                          server_out + "' 2>'" + server_err + "'";
        execl("/bin/sh", "sh", "-c", cmd.c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
    struct Stop {
        pid_t pid;
        ~Stop() {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
    } stop_server{server};
    int port = 0;
    for (int i = 0; i < 200 && !port; ++i, std::this_thread::sleep_for(50ms))
        std::sscanf(slurp(server_out).c_str(), "vantorq-server: listening on port %d", &port);
    ASSERT_GT(port, 0) << slurp(server_err);
    const std::string address = "127.0.0.1:" + std::to_string(port);

    start_program("--debug");
    unsigned long w = window_id();
    ASSERT_NE(w, 0u) << slurp(home + "/err");
    xdotool("windowfocus --sync " + std::to_string(w));
    std::size_t at = wait_log("Menu page: main");
    ASSERT_NE(at, std::string::npos) << log();
    std::this_thread::sleep_for(500ms);
    EXPECT_TRUE(shows_hovered(grab(display, w), kMenuMainPage, 0)) << "the main page is not drawn";
    auto page = [&](const char *title) {
        at = wait_log(std::string("Menu page: ") + title, at);
        return at != std::string::npos;
    };
    // Esc closes and opens the menu, nothing else.
    keys("Escape");
    ASSERT_TRUE(page("closed")) << log();
    keys("Escape");
    ASSERT_TRUE(page("main")) << log();

    // New Race, recorded: "Record Demo" is the fourth item; then "Start".
    keys("Return");
    ASSERT_TRUE(page("New Race")) << log();
    keys("Down Down Down Return");
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(shows_hovered(grab(display, w), kMenuNewRacePage, 3)) << "the New Race page is not drawn";
    keys("Up Up Return");
    ASSERT_TRUE(page("closed")) << log();
    std::this_thread::sleep_for(3s); // some racing, recorded

    // A time trial.
    keys("Escape");
    ASSERT_TRUE(page("main")) << log();
    keys("Down Down Down Return");
    ASSERT_TRUE(page("Time Trial")) << log();
    keys("Down Return");
    ASSERT_TRUE(page("closed")) << log();

    // The race's demo, raced against (its recording refused: the demo is the one it would
    // write).
    keys("Escape");
    ASSERT_TRUE(page("main")) << log();
    keys("Down Return");
    ASSERT_TRUE(page("Playback Race")) << log();
    keys("Down Return Down Down Return");
    ASSERT_TRUE(page("closed")) << log();

    // The race server: its address typed over the default one, connected, then left.
    keys("Escape");
    ASSERT_TRUE(page("main")) << log();
    keys("Down Down Down Down Return");
    ASSERT_TRUE(page("Multiplayer")) << log();
    keys("Down Down Down BackSpace BackSpace BackSpace BackSpace BackSpace BackSpace BackSpace "
         "BackSpace BackSpace");
    xdotool("type --delay 60 " + address);
    keys("Up Up Return");
    ASSERT_TRUE(page("closed")) << log();
    bool joined = false;
    for (int i = 0; i < 600 && !joined; ++i, std::this_thread::sleep_for(100ms))
        joined = slurp(server_err).find("connection from") != std::string::npos;
    EXPECT_TRUE(joined) << slurp(server_err);
    keys("Escape");
    ASSERT_TRUE(page("main")) << log();
    keys("Down Down Down Down Return");
    ASSERT_TRUE(page("Multiplayer")) << log();
    keys("Down Return"); // "Disconnect": the menu stays
    bool left = false;
    for (int i = 0; i < 200 && !left; ++i, std::this_thread::sleep_for(100ms))
        left = slurp(server_err).find(") left") != std::string::npos;
    EXPECT_TRUE(left) << slurp(server_err);

    // Quit: the quit page, then any key.
    keys("Up Return");
    ASSERT_TRUE(page("main")) << log();
    keys("Down Down Down Down Down Down Down Down Return");
    ASSERT_TRUE(page("quit")) << log();
    keys("x");
    int rc = wait_child(program, 20s);
    program = -1;
    EXPECT_EQ(rc, 0) << slurp(home + "/err");

    std::string text = log();
    std::size_t k = 0;
    for (const std::string &step :
         {std::string("New race on rabbithill: 6 riders"), std::string("Time trial on rabbithill"),
          std::string("Can't record and play from same file - recording disabled"),
          std::string("Playback of @demos/default.vqdemo, raced against in slot 19"),
          std::string("Contacting server"), std::string("Disconnecting")}) {
        std::size_t found = text.find(step, k);
        EXPECT_NE(found, std::string::npos) << "missing or out of order: " << step;
        if (found != std::string::npos) k = found;
    }
    std::string cfg = config();
    for (const std::string &line :
         {std::string("\nrecord=Yes\n"), std::string("\nplayback_mode=Race Against\n"),
          "\nserver_name=" + address + "\n", "\nserver_name_hist00=" + address + "\n"})
        EXPECT_NE(cfg.find(line), std::string::npos) << line << cfg;
}

// Race options on the command line start that race at once, in a window too: three
// robots and the player; the chat key opens the chat page, drawn with its line.
TEST_F(InWindow, RaceOptionsStartTheRaceAndTheChatKeyOpensItsLine) {
    write_home("config", "video_mode=Windowed\nxres=640\nyres=480\n");
    start_program("--debug --robots 3 --laps 1");
    unsigned long w = window_id();
    ASSERT_NE(w, 0u) << slurp(home + "/err");
    xdotool("windowfocus --sync " + std::to_string(w));
    std::size_t at = wait_log("Menu page: closed");
    ASSERT_NE(at, std::string::npos) << log();
    std::string text = log();
    EXPECT_NE(text.find("Race on rabbithill from the command line: 4 riders, 1 lap"), std::string::npos)
        << text;
    EXPECT_EQ(text.find("Menu page: main"), std::string::npos);
    keys("t");
    at = wait_log("Menu page: chat", at);
    ASSERT_NE(at, std::string::npos) << log();
    xdotool("type --delay 60 gg");
    std::this_thread::sleep_for(500ms);
    EXPECT_TRUE(shows_hovered(grab(display, w), kMenuChatPage, 0)) << "the chat line is not drawn";
    keys("Escape");
    ASSERT_NE(wait_log("Menu page: closed", at), std::string::npos) << log();
    send_close(w);
    int rc = wait_child(program, 15s);
    program = -1;
    EXPECT_EQ(rc, 0) << slurp(home + "/err");
}

} // namespace
