// The console: the command table, the line's keys and history, chat lines, the keyframe
// path, setup files, the file listing and the pipe, all driven through console_execute
// and console_line_key.
#include "core/console.h"
#include "core/controls.h"
#include "core/game.h"
#include "core/mainloop.h"
#include "files/settings.h"
#include "files/setup.h"
#include "files/vfs.h"
#include "net/netclient.h"
#include "net/wire.h"
#include "platform/events.h"
#include "platform/input.h"
#include "platform/messages.h"
#include "platform/process.h"
#include "platform/udp.h"
#include "race/session.h"
#include "render/camera.h"
#include "render/frame_state.h"
#include "ui/hud.h"
#include "ui/views.h"
#include "sim/bike.h"
#include "sim/catalogue.h"
#include "sim/setup.h"
#include "sound/audio.h"
#include "sound/engine_sound.h"
#include "sound/race_sound.h"
#include "sound/recording.h"
#include "support/tempdir.h"
#include "ui/menu.h"

#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <cstring>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <sys/resource.h>
#include <vector>

namespace {

// Written out because M_PI is not standard C++.
constexpr double kPi = 3.141592653589793;

// Every line of the message ring since the last messages_clear, oldest first.
std::vector<std::string> all_messages() {
    // The ring is read from r.next, its oldest slot, around through every slot. Empty slots are
    // skipped, so a cleared ring gives an empty list.
    std::vector<std::string> out;
    const MessageRing &r = messages_state();
    for (int i = 0; i < kMessageRingSize; ++i) {
        const char *line = r.lines[(r.next + i) % kMessageRingSize];
        if (*line) out.emplace_back(line);
    }
    return out;
}

// Returns an empty string when no message exists, so comparing with an expected text fails instead
// of crashing.
std::string newest_message() {
    std::vector<std::string> m = all_messages();
    return m.empty() ? std::string() : m.back();
}

// An unknown class records a failure but returns model 0, so the test keeps going.
const BikeModel &model_of_class(const char *class_name) {
    for (int i = 0; i < kBikeModelCount; ++i)
        if (std::strcmp(bike_models()[i].class_name, class_name) == 0) return bike_models()[i];
    ADD_FAILURE() << "no bike of class " << class_name;
    return bike_models()[0];
}

// A fresh console and settings, offline, with the menu keys resolved and a private file
// system. The viewed slot 0 gets a bike with seat().
class Console : public ::testing::Test {
protected:
    // Messages are cleared again after net_leave, so anything leaving posts is gone before the
    // test starts. The session is saved and replaced, and the run time is set to 100.
    void SetUp() override {
        settings_reset();
        messages_clear();
        net_leave();
        messages_clear();
        process_flags() = ProcessFlags{};
        saved_session_ = session();
        session() = RaceSession{};
        view_reset();
        console_reset();
        controls_resolve();
        loop_state().run_time = 100;
    }
    // Frees network, sound and recording state, then restores slot 0, the saved session and the
    // other globals, so later tests see no bike, camera path or setup from this one.
    void TearDown() override {
        net_leave();
        race_sound_free_all();
        if (audio_current()) audio_close(audio_current());
        audio_recording_finish();
        session_slot(0) = RiderSlot{};
        session() = saved_session_;
        setup_apply_reset_for_tests();
        controls_release();
        console_reset();
        view_reset();
        process_flags() = ProcessFlags{};
        settings_reset();
        engine_sound_free_all();
    }
    // The fixture owns the bike. Slot 0 points at it and becomes the camera slot, so commands that
    // act on the viewed bike find it. Calling it again replaces the earlier bike.
    Bike *seat(const BikeModel &model, int kind = kRiderLocal) {
        bike_ = std::make_unique<Bike>();
        bike_->model = model;
        session_slot(0).bike = bike_.get();
        session_slot(0).kind = kind;
        session().camera_slot = 0;
        return bike_.get();
    }
    static void key(int code) { console_line_key(code); }
    // Each character is cast to unsigned char, so bytes above 127 reach the line as positive
    // codes.
    static void type(const std::string &text) {
        for (char c : text) console_line_key(static_cast<unsigned char>(c));
    }
    static void enter() { key(controls_menu_keys().enter); }
    // The console line is the menu's chat line field.
    static const std::string &line() { return menu_state().chat_line.text; }

    RaceSession saved_session_;
    std::unique_ptr<Bike> bike_;
    VfsSandbox sandbox_;
};

TEST_F(Console, EachCommandOfTheTable) {
    Settings &st = settings();
    ProcessFlags &pf = process_flags();
    struct Case {
        const char *line;
        std::function<void()> before;
        bool handled;
        const char *message; // the newest message afterwards; null: no message at all
        std::function<void()> check;
    } cases[] = {
        {"/fov 200", nullptr, true, "fov set", [&] { EXPECT_EQ(st.fov.value, 170); }},
        {"/fov 5", nullptr, true, "fov set", [&] { EXPECT_EQ(st.fov.value, 10); }},
        {"\\fov 90", nullptr, true, "fov set", [&] { EXPECT_EQ(st.fov.value, 90); }},
        {"/fov", nullptr, true, "Usage: fov <degrees>", [&] { EXPECT_EQ(st.fov.value, 110); }},
        {"/fovx", nullptr, true, "Usage: fov <degrees>", [&] { EXPECT_EQ(st.fov.value, 110); }},
        {"/fov nan", nullptr, true, "Usage: fov <degrees>", [&] { EXPECT_EQ(st.fov.value, 110); }},
        {"/togglefps", [&] { pf.draw_fps = st.draw_fps = 2; }, true, "FPS display OFF",
         [&] {
             EXPECT_EQ(pf.draw_fps, 0);
             EXPECT_EQ(st.draw_fps, 0);
         }},
        {"/togglefps", nullptr, true, "FPS display ON",
         [&] {
             EXPECT_EQ(pf.draw_fps, 1);
             EXPECT_EQ(st.draw_fps, 1);
         }},
        {"/toggletime", nullptr, true, "Time display ON",
         [&] {
             EXPECT_EQ(pf.draw_time, 1);
             EXPECT_EQ(st.draw_time, 1);
         }},
        {"/toggleping", [&] { pf.draw_ping = st.draw_ping = 1; }, true, "Ping display OFF",
         [&] {
             EXPECT_EQ(pf.draw_ping, 0);
             EXPECT_EQ(st.draw_ping, 0);
         }},
        {"/togglespy", nullptr, true, "Spy mode ON", [&] { EXPECT_EQ(st.spy, 1); }},
        {"/mapscale 20", nullptr, true, "Map scale set to 8.000000",
         [&] { EXPECT_EQ(st.map_scale, 8); }},
        {"/mapscale abc", [&] { st.map_scale = 0.5; }, true, "Map scale set to 0.500000",
         [&] { EXPECT_EQ(st.map_scale, 0.5); }},
        {"/mapscale inf", [&] { st.map_scale = 20; }, true, "Map scale set to 8.000000",
         [&] { EXPECT_EQ(st.map_scale, 8); }},
        {"/  mapscale 0.01", nullptr, true, "Map scale set to 0.125000",
         [&] { EXPECT_EQ(st.map_scale, 0.125); }},
        {"/bbopt 3", nullptr, true, "Billboard optimization window is now 3",
         [&] { EXPECT_EQ(st.billboard_optimize_lookahead, 3); }},
        {"/bbopt", nullptr, true, "Billboard optimization window is now 8",
         [&] { EXPECT_EQ(st.billboard_optimize_lookahead, 8); }},
        {"/messagelines 2000", nullptr, true, "Maximum showing messages is now 1000",
         [&] {
             EXPECT_EQ(st.message_lines, 1000);
             EXPECT_EQ(messages_state().max_shown, 1000);
         }},
        {"/messagelines 0", nullptr, true, "Maximum showing messages is now 0",
         [&] {
             EXPECT_EQ(messages_state().max_shown, 0);
             EXPECT_EQ(messages_state().shown, 0);
         }},
        {"/demobackups -1", nullptr, true, "Now keeping 0 demo backups",
         [&] { EXPECT_EQ(st.demo_backups, 0); }},
        {"/demobackups 500", nullptr, true, "Now keeping 100 demo backups",
         [&] { EXPECT_EQ(st.demo_backups, 100); }},
        {"/forcereload", nullptr, true, "Track will be reloaded on next restart", nullptr},
        {"/renderstats", [] { const_cast<RenderStats &>(render_stats_maxima()).decals = 7; }, true,
         nullptr,
         [&] {
             EXPECT_EQ(pf.draw_render_stats, 1);
             EXPECT_EQ(render_stats_maxima().decals, 0);
         }},
        {"/namedemo mine", nullptr, true, "Not currently recording a demo", nullptr},
        {"/savetrackinfo", nullptr, true, nullptr, nullptr}, // no track: nothing to write
        // Unmatched: case matters, exact words take nothing more, words end at a blank.
        {"/nosuchcommand", nullptr, false, nullptr, nullptr},
        {"/Fov 90", nullptr, false, nullptr, [&] { EXPECT_EQ(st.fov.value, 110); }},
        {"/togglefps ", nullptr, false, nullptr, [&] { EXPECT_EQ(pf.draw_fps, 0); }},
        {"/messagelines3", nullptr, false, nullptr, nullptr},
        {"/", nullptr, false, nullptr, nullptr},
    };
    // Settings, flags and messages are reset for each case, so every case starts from defaults
    // with room for five shown messages.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        settings_reset();
        pf = ProcessFlags{};
        messages_clear();
        messages_state().max_shown = 5;
        if (c.before) c.before();
        // The return value says whether the line was taken as a command.
        EXPECT_EQ(console_execute(c.line), c.handled);
        if (c.message)
            EXPECT_EQ(newest_message(), c.message);
        else
            EXPECT_TRUE(all_messages().empty()) << newest_message();
        if (c.check) c.check();
    }
}

TEST_F(Console, FpshistReportsEveryBucketAndStartsAgain) {
    int *h = loop_state().histogram;
    // Bucket k holds 3k. The report lists them labelled 128 down to 1, and the command then zeroes
    // them.
    for (int k = 0; k < 8; ++k) h[k] = k * 3;
    ASSERT_TRUE(console_execute("/fpshist"));
    EXPECT_EQ(newest_message(), "128=0 64=3 32=6 16=9 8=12 4=15 2=18 1=21 ");
    for (int k = 0; k < 8; ++k) EXPECT_EQ(h[k], 0);
}

TEST_F(Console, AnUnmatchedLineStaysAndIsNotKept) {
    type("/nosuch");
    enter();
    // An unmatched command stays on the line for editing, but the history count stays at 1.
    EXPECT_EQ(line(), "/nosuch");
    EXPECT_EQ(console_state().history_count, 1);
    // An empty line does nothing either: no message, not kept.
    menu_state().chat_line = MenuState::chat_line_field();
    enter();
    EXPECT_EQ(console_state().history_count, 1);
    EXPECT_TRUE(all_messages().empty());
}

TEST_F(Console, TheHistoryWalksBackToTheOldestAndForwardToTheDraft) {
    for (const char *l : {"/bbopt 1", "/bbopt 2", "/bbopt 3"}) {
        type(l);
        enter();
        // Each handled command clears the line.
        EXPECT_EQ(line(), "");
    }
    type("draft");
    const MenuKeys &k = controls_menu_keys();
    key(k.up);
    EXPECT_EQ(line(), "/bbopt 3");
    // Recalling puts the cursor after the last of the 8 characters of "/bbopt 3".
    EXPECT_EQ(menu_state().chat_line.cursor, 8);
    for (int i = 0; i < 3; ++i) key(k.up);
    // One up reaches "/bbopt 3", and two more reach "/bbopt 1". The third extra up stays at the
    // oldest line.
    EXPECT_EQ(line(), "/bbopt 1");
    for (int i = 0; i < 3; ++i) key(k.down);
    // Three downs walk through 2 and 3 back to the unfinished "draft". A further down keeps it.
    EXPECT_EQ(line(), "draft");
    key(k.down);
    EXPECT_EQ(line(), "draft");
}

TEST_F(Console, AFullHistoryDropsItsOldestLine) {
    for (int i = 0; i < 105; ++i) {
        type("/bbopt " + std::to_string(i));
        enter();
    }
    EXPECT_EQ(console_state().history_count, kLineHistoryEntries);
    // 200 ups are far more than the history holds, so the line ends at the oldest entry kept.
    for (int i = 0; i < 200; ++i) key(controls_menu_keys().up);
    EXPECT_EQ(line(), "/bbopt 6"); // 99 earlier lines kept: 104 down to 6
}

TEST_F(Console, TheLineEditsAndTheLogScrollsWithinItsLimits) {
    const MenuKeys &k = controls_menu_keys();
    type("abc");
    // After "abc" the cursor is at 3. Two lefts bring it to 1, so backspace removes "a" and leaves
    // the cursor before "b".
    key(k.left);
    key(k.left);
    key(8); // backspace: the "a" goes
    EXPECT_EQ(line(), "bc");
    key(127); // delete at the cursor
    key('x');
    EXPECT_EQ(line(), "xc");
    // A code above the character range and a control code both leave the line unchanged.
    key(300); // beyond the characters: ignored
    key(7);   // not printable
    EXPECT_EQ(line(), "xc");
    type(std::string(200, 'y'));
    // Typing stops adding once the line reaches kChatLineMax characters.
    EXPECT_EQ(int(line().size()), kChatLineMax);

    for (int i = 0; i < 1000; ++i) key(k.page_up);
    // The log scroll is clamped to 0..kChatScrollMax, whatever the number of page presses.
    EXPECT_EQ(menu_state().chat_scroll, kChatScrollMax);
    key(k.page_down);
    EXPECT_EQ(menu_state().chat_scroll, kChatScrollMax - 1);
    for (int i = 0; i < 1000; ++i) key(k.page_down);
    EXPECT_EQ(menu_state().chat_scroll, 0);
}

TEST_F(Console, ChatLinesOfflineAndTooSoon) {
    // The first line of a run is never spam, even at run time 0.
    loop_state().run_time = 0;
    type("hello");
    enter();
    // Offline the chat line is cleared and kept in history, with only a notice that there is no
    // connection.
    EXPECT_EQ(newest_message(), "Not connected to server");
    EXPECT_EQ(line(), "");
    EXPECT_EQ(console_state().history_count, 2);

    loop_state().run_time = 2.0;
    type("again");
    enter();
    // Two seconds after the first line, a second one is refused. The text stays on the line and is
    // not added to history.
    EXPECT_EQ(newest_message(), "No one likes a spammer");
    EXPECT_EQ(line(), "again");
    EXPECT_EQ(console_state().history_count, 2);

    loop_state().run_time = 2.01;
    // Enter sends the same line again at 2.01 s, and now it is accepted.
    enter();
    EXPECT_EQ(line(), "");
    EXPECT_EQ(console_state().history_count, 3);
    // Commands are never held back.
    EXPECT_TRUE(console_execute("/bbopt 4"));
}

TEST_F(Console, AChatLineIsQueuedAsAReliableMessageOfItsExactBytes) {
    // A socket standing in for the server, which never answers.
    int server = udp_open(0);
    ASSERT_GE(server, 0);
    process_flags().stock_physics = true; // the physics files check out: connecting is allowed
    net_connect(("127.0.0.1:" + std::to_string(udp_local_port(server))).c_str());
    net_poll();
    ASSERT_TRUE(net_connected());
    // The queue is emptied after connecting, so the only message left is the one the chat line
    // makes.
    net_client_for_tests().out_queue.clear();
    const std::string text = "see you at the gate";
    ASSERT_TRUE(console_execute(text.c_str()));
    ASSERT_EQ(net_client().out_queue.size(), 1u);
    const ReliableMessage &m = net_client().out_queue.back();
    EXPECT_EQ(m.kind, kKindChat);
    EXPECT_EQ(std::string(m.payload.begin(), m.payload.end()), text);

    // Moves the clock past the chat line limit, so the long line is not refused.
    loop_state().run_time += 3;
    const std::string long_line(600, 'z');
    ASSERT_TRUE(console_execute(long_line.c_str()));
    // A 600-character line is cut to the largest reliable payload rather than refused.
    EXPECT_EQ(net_client().out_queue.back().payload.size(), std::size_t(kMaxReliablePayload));
    net_leave();
    udp_close(server);
}

// The free camera's view is what a keyframe made from it shows.
TEST_F(Console, AKeyframeIsTheFreeCamerasView) {
    FreeCamera &f = view_state().free;
    f.position = Vec3{1, 2, 3};
    // A yaw of π/2 with no pitch gives the quaternion w = √½, y = −√½, checked below.
    f.yaw = kPi / 2;
    f.pitch = 0;
    settings().fov.value = 75;
    session().clock = 256;
    ASSERT_TRUE(console_execute("/addkey"));
    EXPECT_EQ(newest_message(), "Keyframe added");
    const std::vector<CameraKeyframe> &keys = view_state().keyframes;
    ASSERT_EQ(keys.size(), 1u);
    // Looking along +x: a quarter turn clockwise about the vertical from an unturned camera.
    EXPECT_NEAR(keys[0].orientation.w, std::sqrt(0.5), 1e-12);
    EXPECT_NEAR(keys[0].orientation.x, 0, 1e-12);
    EXPECT_NEAR(keys[0].orientation.y, -std::sqrt(0.5), 1e-12);
    EXPECT_NEAR(keys[0].orientation.z, 0, 1e-12);
    EXPECT_EQ(keys[0].fov, 75);
    EXPECT_EQ(keys[0].tick, 256);
    ASSERT_TRUE(console_execute("/listkeys"));
    // The listing gives the position, the rotation as x, y, z, w and the time. Tick 256 is shown
    // as 2.00.
    EXPECT_EQ(newest_message(), "pos = { 1.00, 2.00, 3.00 }, rot = { 0.00, -0.71, 0.00, 0.71 }, "
                                "time = 2.00");

    // For each yaw and pitch, the rotation of the view played back from the key at its own tick
    // must match the free camera's, within 1e-9.
    const double angles[][2] = {{0, 0}, {0.3, 0.2}, {-2.5, -1.2}, {3.0, 1.4}, {kPi, -0.5}};
    for (const auto &a : angles) {
        view_state().keyframes.clear();
        f.yaw = a[0];
        f.pitch = a[1];
        ASSERT_TRUE(console_execute("/addkey"));
        CameraView flown, free = free_camera_view(f, 75);
        ASSERT_TRUE(camera_keyframe(view_state().keyframes, 256, flown));
        for (int i = 0; i < 9; ++i)
            EXPECT_NEAR(flown.rotation[i], free.rotation[i], 1e-9)
                << a[0] << " " << a[1] << " " << i;
    }
}

TEST_F(Console, KeyframesGoInTickOrderAfterEqualTicks) {
    const std::pair<int, double> adds[] = {{100, 1}, {200, 2}, {100, 3}, {50, 4}, {200, 5}};
    for (const auto &[tick, x] : adds) {
        session().clock = tick;
        view_state().free.position = Vec3{x, 0, 0};
        ASSERT_TRUE(console_execute("/addkey"));
    }
    std::vector<double> order;
    for (const CameraKeyframe &k : view_state().keyframes) order.push_back(k.position.x);
    // Sorted by tick, with equal ticks in the order added: 50, 100 (added first), 100, 200 (added
    // first), 200.
    EXPECT_EQ(order, (std::vector<double>{4, 1, 3, 2, 5}));
}

TEST_F(Console, DeletingTakesTheNearestKeyframe) {
    struct Case {
        std::vector<int> ticks;
        int clock;
        std::vector<int> left;
    } cases[] = {
        {{100, 300}, 180, {300}}, {{100, 300}, 220, {100}},
        {{100, 300}, 200, {300}}, {{100, 300}, 50, {300}},
        {{100, 300}, 400, {100}}, {{100, 300}, 300, {100}},
        {{100}, 500, {}},         {{}, 0, {}},
    };
    for (const Case &c : cases) {
        view_state().keyframes.clear();
        for (int t : c.ticks) {
            session().clock = t;
            console_execute("/addkey");
        }
        session().clock = c.clock;
        // Both command names are run on the same copy of the keys, which is restored after each.
        for (const char *cmd : {"/deletekey", "/rmkey"}) {
            std::vector<CameraKeyframe> saved = view_state().keyframes;
            messages_clear();
            ASSERT_TRUE(console_execute(cmd));
            EXPECT_EQ(newest_message(), "Keyframe deleted");
            std::vector<int> left;
            for (const CameraKeyframe &k : view_state().keyframes) left.push_back(int(k.tick));
            EXPECT_EQ(left, c.left) << cmd << " at " << c.clock;
            view_state().keyframes = saved;
        }
    }
}

TEST_F(Console, TheKeyframeCameraIsSwitchedAndItsPathCleared) {
    console_execute("/addkey");
    console_execute("/addkey");
    ASSERT_TRUE(console_execute("/togglekeycam"));
    EXPECT_EQ(newest_message(), "Keycam mode ON");
    EXPECT_TRUE(view_state().keyframes_on);
    ASSERT_TRUE(console_execute("/togglekeycam"));
    EXPECT_EQ(newest_message(), "Keycam mode OFF");
    EXPECT_FALSE(view_state().keyframes_on);
    ASSERT_TRUE(console_execute("/clearkeys"));
    EXPECT_EQ(newest_message(), "Keyframes cleared");
    EXPECT_TRUE(view_state().keyframes.empty());
}

TEST_F(Console, ASetupWrittenAndReadBackRestoresItsValues) {
    // kUnapplied is written to the bike before each read, so the checks can tell whether the read
    // applied the setup to the bike.
    Bike *bike = seat(bike_models()[0]);
    constexpr float kUnapplied = 99; // a leveling no setup here holds
    settings().setup.leveling.value = 37;
    settings().setup.brake_torque.value = 330;
    settings().setup.name.text = "Ann";
    // The trailing blank after the name is dropped: the file is written as "fast".
    ASSERT_TRUE(console_execute("/writesetup fast "));
    EXPECT_EQ(newest_message(), "Setup written");
    EXPECT_TRUE(sandbox_.dir().exists("xdg/Vantorq/setups/fast"));

    settings().setup.leveling.value = 50;
    settings().setup.brake_torque.value = 120;
    settings().setup.name.text = "Bob";
    bike->setup.leveling = kUnapplied;
    net_client_for_tests().description_changed = false;
    ASSERT_TRUE(console_execute("/readsetup   fast"));
    EXPECT_EQ(newest_message(), "Setup updated");
    EXPECT_EQ(settings().setup.brake_torque.value, 330);
    EXPECT_EQ(settings().setup.name.text, "Ann");
    // A read marks the rider description as changed for the server, and copies the setup's
    // leveling onto the seated local bike.
    EXPECT_TRUE(net_client().description_changed);
    EXPECT_FLOAT_EQ(bike->setup.leveling, 37) << "the setup read is not applied";

    // A file that is not there: the description and the setup are handed over again.
    bike->setup.leveling = kUnapplied;
    net_client_for_tests().description_changed = false;
    ASSERT_TRUE(console_execute("/readsetup missing"));
    // A missing file leaves the settings as they were, but the description is still marked changed
    // and the current setup is applied to the bike again.
    EXPECT_EQ(newest_message(), "Error reading setup");
    EXPECT_EQ(settings().setup.name.text, "Ann");
    EXPECT_TRUE(net_client().description_changed);
    EXPECT_FLOAT_EQ(bike->setup.leveling, 37);

    // Only the player's own bike takes a setup.
    bike->setup.leveling = kUnapplied;
    session_slot(0).kind = kRiderRobot;
    ASSERT_TRUE(console_execute("/readsetup fast"));
    // With slot 0 a robot, the read leaves the robot's bike untouched.
    EXPECT_FLOAT_EQ(bike->setup.leveling, kUnapplied);
}

TEST_F(Console, SetupNamesThatLeaveTheSetupsFolderAreRefused) {
    // Names holding a slash, a backslash or "..", or that are empty or only blanks, are refused
    // for both reading and writing.
    for (const char *l :
         {"/writesetup ../../../x", "/writesetup a/b", "/writesetup a\\b", "/writesetup ..",
          "/writesetup", "/writesetup    ", "/readsetup ../config", "/readsetup /etc/passwd"}) {
        SCOPED_TRACE(l);
        messages_clear();
        EXPECT_TRUE(console_execute(l));
        EXPECT_EQ(newest_message(),
                  "Bad setup name: it must not be empty or hold \"/\", \"\\\" or \"..\"");
    }
    EXPECT_FALSE(sandbox_.dir().exists("x"));
    // Nothing is created outside the sandbox, and no setups folder appears.
    EXPECT_FALSE(sandbox_.dir().exists("xdg/Vantorq/setups"));
}

TEST_F(Console, AFailedSetupWriteKeepsTheOldFileWhole) {
    settings().setup.name.text = "Ann";
    ASSERT_TRUE(console_execute("/writesetup fast"));
    const std::string old = sandbox_.dir().read("xdg/Vantorq/setups/fast");
    ASSERT_GT(old.size(), 200u);

    settings().setup.name.text = "Bob";
    // Files may not grow past 64 bytes: the write fails half way.
    struct rlimit saved;
    // Files may grow to at most 64 bytes. SIGXFSZ is ignored, so the write fails with an error
    // instead of ending the process. Both settings are restored right after the command.
    getrlimit(RLIMIT_FSIZE, &saved);
    auto handler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    small.rlim_cur = 64;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    bool handled = console_execute("/writesetup fast");
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, handler);

    EXPECT_TRUE(handled);
    EXPECT_EQ(newest_message(), "Error writing setup");
    EXPECT_EQ(sandbox_.dir().read("xdg/Vantorq/setups/fast"), old);
    // The old file keeps its bytes, and the setups folder holds only "fast", with no partly
    // written file left beside it.
    EXPECT_EQ(sandbox_.dir().entries("xdg/Vantorq/setups"), (std::vector<std::string>{"fast"}));
}

TEST_F(Console, ListfilesShowsTheEntriesHoldingThePatternInAnyCase) {
    sandbox_.write_home("Tracks/one.txt", "1");
    sandbox_.write_home("other/TrAcK.png", "2");
    sandbox_.write_home("misc/notes.txt", "3");
    // An archive in the install folder, so the listing must show both the archive and the file it
    // holds.
    sandbox_.write_install("racetrack.saf", saf_bytes({{"inside/member.txt", "4"}}));
    sandbox_.reset();
    auto names = [] {
        std::set<std::string> out;
        // Each listed line is cut before " -> ", leaving only the entry's name.
        for (const std::string &m : all_messages()) out.insert(m.substr(0, m.find(" -> ")));
        return out;
    };
    // "TRACK" matches "Tracks", "TrAcK" and "racetrack" in any case, within folder or file names.
    // "misc/notes.txt" is left out.
    ASSERT_TRUE(console_execute("/listfiles TRACK"));
    EXPECT_EQ(names(), (std::set<std::string>{"Tracks/one.txt", "other/TrAcK.png",
                                              "inside/member.txt", "racetrack.saf"}));
    messages_clear();
    ASSERT_TRUE(console_execute("/listfiles"));
    EXPECT_EQ(names(), (std::set<std::string>{"Tracks/one.txt", "other/TrAcK.png", "misc/notes.txt",
                                              "inside/member.txt", "racetrack.saf"}));
    messages_clear();
    // A pattern that no entry holds lists nothing at all.
    ASSERT_TRUE(console_execute("/listfiles no such thing"));
    EXPECT_TRUE(all_messages().empty());
}

TEST_F(Console, SendfileHandsOnTheNameAfterTheWord) {
    sandbox_.write_home("outgoing/notes.txt", "hello");
    sandbox_.reset();
    // Blanks around the name are dropped. The file is found, and only the lack of a connection
    // stops the send.
    ASSERT_TRUE(console_execute("/sendfile  notes.txt "));
    // The name was taken and the file opened: only the missing connection stops it.
    EXPECT_EQ(newest_message(), "Not connected to server");
    ASSERT_TRUE(console_execute("/sendfile ../config"));
    EXPECT_EQ(newest_message(), "Filename may only contain alphanumeric characters, '_' or '.'");
    // With no blank after the command word, the line is not taken as a command.
    EXPECT_FALSE(console_execute("/sendfilenotes.txt"));
}

TEST_F(Console, CamangleAimsTheFreeCameraOnlyWithABike) {
    // With no bike seated the command is not handled.
    EXPECT_FALSE(console_execute("/camangle 90 -10"));
    seat(bike_models()[0]);
    FreeCamera &f = view_state().free;
    struct Case {
        const char *line;
        const char *message;
        double yaw, pitch;
    } cases[] = {
        {"/camangle 90 -10", "Camera aimed", kPi / 2, -10 * kPi / 180},
        {"/camangle 45", "Usage: camangle <yaw> <pitch>", kPi / 2, -10 * kPi / 180},
        {"/camangle inf 0", "Usage: camangle <yaw> <pitch>", kPi / 2, -10 * kPi / 180},
        {"/camangle 0 nan", "Usage: camangle <yaw> <pitch>", kPi / 2, -10 * kPi / 180},
        {"/camangle-30 5", "Camera aimed", -30 * kPi / 180, 5 * kPi / 180},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_TRUE(console_execute(c.line));
        EXPECT_EQ(newest_message(), c.message);
        EXPECT_NEAR(f.yaw, c.yaw, 1e-6);
        EXPECT_NEAR(f.pitch, c.pitch, 1e-6);
    }
}

TEST_F(Console, PipeRecomputesTheTapsFromTheClassDefaults) {
    // Not handled at this point, before any recording is running or any bike is seated.
    EXPECT_FALSE(console_execute("/pipe"));
    ASSERT_TRUE(audio_recording_start(sandbox_.dir().file("engine.raw").c_str()));
    struct Case {
        const char *class_name, *line;
        float length, spread, gain;
        int first, last;
    } cases[] = {
        {"450f", "/pipe", 5, 0.9182f, -0.85f, 0, 15},
        {"250f", "/pipe", 5, 0.9182f, -0.85f, 0, 15},
        {"250", "/pipe", 1.75f, 0.3f, -0.75f, 0, 15},
        {"450f", "/pipe 3 0.5", 3, 0.5f, -0.85f, 0, 15},
        {"250", "/pipe 2 0.4 -0.5 4 8", 2, 0.4f, -0.5f, 4, 8},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.class_name) + " " + c.line);
        Bike *b = seat(model_of_class(c.class_name));
        race_sound_rider_created(0, b, "");
        EngineSound *es = race_sound_of(0);
        ASSERT_NE(es, nullptr);
        // Taps unlike any default, then what the command should make of them.
        ASSERT_TRUE(pipe_taps_set(es->desc, 11, 0.01, 0.2, 0, 15));
        EngineSoundDesc expected = es->desc;
        ASSERT_TRUE(pipe_taps_set(expected, c.length, c.spread, c.gain, c.first, c.last));
        ASSERT_TRUE(console_execute(c.line));
        EXPECT_EQ(newest_message(), "Pipe updated");
        for (int t = 0; t < kPipeTaps; ++t) {
            EXPECT_EQ(es->desc.tap_delay[t], expected.tap_delay[t]) << t;
            EXPECT_EQ(es->desc.tap_gain[t], expected.tap_gain[t]) << t;
        }
        // A number that is not finite changes nothing.
        EngineSoundDesc before = es->desc;
        ASSERT_TRUE(console_execute("/pipe nan"));
        // The arrays are compared byte for byte, so even a NaN written into them would show as a
        // change.
        EXPECT_EQ(std::memcmp(es->desc.tap_delay, before.tap_delay, sizeof before.tap_delay), 0);
        EXPECT_EQ(std::memcmp(es->desc.tap_gain, before.tap_gain, sizeof before.tap_gain), 0);
        // The sound is freed before the next case seats a new bike in the same slot.
        race_sound_rider_freed(0, b);
    }
}

// ---- The chat page through the main loop's event queue, wired as the game wires it ----

double no_time(void *) {
    // The clock always reads 0, and the wait does nothing, so frames never depend on real time.
    return 0;
}
void no_wait(void *, double) {}

// Runs the chat page through the event queue and mainloop_frame, with the game's menu hooks,
// rather than calling the console directly.
class ConsoleLoop : public Console {
protected:
    void SetUp() override {
        Console::SetUp();
        event_clear();
        devices_open();
        controls_resolve();
        LoopHooks h{};
        // Hooks that report a loaded track and a viewed bike, so the loop handles keys as it does
        // during a race.
        h.track_loaded = [] { return true; };
        h.viewed_has_bike = [] { return true; };
        h.menu_input = menu_input;
        mainloop_init(LoopClock{no_time, no_wait, nullptr}, h);
        loop_state().lock_fps = 128; // one step a frame, never waiting
        loop_state().never_sleep = true;
        loop_state().run_time = 100;
        controls_publish();
        menu_hooks_install(game_menu_hooks());
        menu_state().page = kMenuClosed;
    }
    // Undoes SetUp in reverse order, then the console fixture's own teardown.
    void TearDown() override {
        menu_hooks_install(MenuHooks{});
        menu_state().page = kMenuClosed;
        menu_state().page_guard = false;
        devices_close();
        event_clear();
        Console::TearDown();
    }
    // A key press as the window gives it: the key, then its character with the same stamp.
    static void press(int code, int character = -1) {
        // Key down, then its character if it has one, then key up, all with stamp 0.
        event_push(code, true, 0);
        if (character >= 0) event_push(character, true, 0);
        event_push(code, false, 0);
    }
    static void typed(const std::string &text) {
        // Characters only, with no key-down or key-up events, as text input arrives.
        for (char c : text) event_push(static_cast<unsigned char>(c), true, 0);
    }
    // Runs one frame and fails the test if the loop asks to stop.
    static void frame() { ASSERT_TRUE(mainloop_frame()); }
};

TEST_F(ConsoleLoop, TheChatKeyOpensTheLineEnterRunsItUpRecallsItAndEscClosesThePage) {
    const MenuKeys &k = menu_keys();
    const int chat_key = loop_state().command_keys[kKeyChat];
    ASSERT_GE(chat_key, 0) << "the chat key did not resolve";
    press(chat_key, 't');
    frame();
    EXPECT_EQ(menu_state().page, kMenuChatPage);
    // The 't' that comes with the chat key press must not land on the new line.
    EXPECT_EQ(line(), "") << "the chat key typed its own character";

    typed("/fov 90");
    frame();
    EXPECT_EQ(line(), "/fov 90");
    // Enter comes with its character 13. The command runs, and the line empties while the page
    // stays open.
    press(k.enter, 13);
    frame();
    EXPECT_EQ(settings().fov.value, 90);
    EXPECT_EQ(newest_message(), "fov set");
    EXPECT_EQ(line(), "");
    EXPECT_EQ(menu_state().page, kMenuChatPage) << "the page stays open after a line";

    // Keys that move through the menu's items walk the history and scroll the log here.
    press(k.page_up);
    // Page up and up in the same frame: up recalls "/fov 90" and the log scrolls by one.
    press(k.up);
    frame();
    EXPECT_EQ(line(), "/fov 90");
    EXPECT_EQ(menu_state().chat_scroll, 1);

    press(k.esc, 27);
    frame();
    EXPECT_EQ(menu_state().page, kMenuClosed);
    // Esc closes the page, and the fov set earlier remains.
    EXPECT_EQ(settings().fov.value, 90);
}

} // namespace
