// What the player sees and hears of the race: one rule says which riders the race shows,
// and the picture (the riders of the frame record) and the sound (each engine's gain) both
// go by it, online and offline.
#include "race/history.h"
#include "race/race_fixture.h"
#include "race/session.h"
#include "sim/state_record.h"
#include "sound/race_sound.h"
#include "ui/world_view.h"

#include <gtest/gtest.h>

namespace {

// Steps since remote slot 1 was heard from (the network's word to the session).
int g_silent = kSilentForEver;
int silent_steps(int slot) {
    return slot == 1 ? g_silent : kSilentForEver;
}

class WorldView : public SyntheticRace {
protected:
    void SetUp() override {
        SyntheticRace::SetUp();
        settings_reset();
        history_clear_all();
        g_silent = kSilentForEver;
    }
    void TearDown() override {
        history_clear_all();
        settings_reset();
        SyntheticRace::TearDown();
    }
    double gain(int slot, double master) {
        SoundFrame frame;
        world_sound_fill(frame, master);
        return race_sound_gain(frame, slot);
    }
    // The fade slot is drawn with in a frame record, 0 when the record leaves it out.
    static double drawn_fade(int slot) {
        FrameView view;
        world_view_fill(view, CameraView{}, -1, 64, 48);
        for (const RiderView &r : view.riders)
            if (r.slot == slot) return r.fade;
        return 0;
    }
};

// Replayed riders are heard while they have a recent state; the time-trial ghost never is;
// the viewed rider is the loud one.
TEST_F(WorldView, WhoIsHeardAndHowLoud) {
    settings().volume.value = 10;
    settings().comp_volume.value = 5;
    session().camera_slot = 0;
    session().practice = false;
    session().clock = 1000;
    rider(0, "1", "kx125", {}, kRiderLocal);
    rider(1, "2", "kx125", {}, kRiderRobot);
    rider(2, "3", "kx125", {}, kRiderRecorded); // replayed, with a state just now
    rider(3, "4", "kx125", {}, kRiderRecorded); // replayed, its last state 2 s ago
    history_add(2, BikeStateRecord{}, 990);
    history_add(3, BikeStateRecord{}, 744);
    EXPECT_DOUBLE_EQ(gain(0, 1), 1);
    EXPECT_DOUBLE_EQ(gain(1, 1), 0.5);
    EXPECT_DOUBLE_EQ(gain(2, 0.25), 0.125);
    EXPECT_DOUBLE_EQ(gain(3, 1), 0);
    EXPECT_DOUBLE_EQ(gain(5, 1), 0); // nobody there
    // In a time trial the replayed rider is the ghost: silent.
    session().practice = true;
    EXPECT_DOUBLE_EQ(gain(2, 1), 0);
    EXPECT_DOUBLE_EQ(gain(0, 1), 1);
    // Viewing another rider makes that one the loud one.
    session().camera_slot = 1;
    settings().volume.value = 4;
    EXPECT_DOUBLE_EQ(gain(1, 1), 0.4);
    EXPECT_DOUBLE_EQ(gain(0, 1), 0.2);
}

// A rider driven from states is shown, drawn and heard alike: offline while its latest
// state is within a second of the clock, online while the server's word about it is that
// recent, whatever the demo history holds.
TEST_F(WorldView, PictureAndSoundShowTheSameRiders) {
    SessionHooks hooks; // as the network joins the session
    hooks.remote_silent_steps = silent_steps;
    session_hooks_install(hooks);
    settings().volume.value = 10;
    settings().comp_volume.value = 5;
    session().clock = 1000;
    session().camera_slot = 0;
    rider(1, "2", "kx125", {}, kRiderRecorded);
    const struct Case {
        const char *what;
        bool online;
        int state_at;   // clock of the latest recorded state, -1 none
        int silent_for; // online: steps since the server told of the rider
        bool shown;
    } cases[] = {
        {"offline, a state just now", false, 990, kSilentForEver, true},
        {"offline, the last state 2 s ago", false, 744, kSilentForEver, false},
        {"online, heard from, no recorded state", true, -1, 10, true},
        {"online, silent, a recorded state just now", true, 990, 400, false},
    };
    for (const Case &c : cases) {
        session().online = c.online;
        g_silent = c.silent_for;
        history_clear_all();
        if (c.state_at >= 0) history_add(1, BikeStateRecord{}, c.state_at);
        EXPECT_EQ(rider_shown(1).shown, c.shown) << c.what;
        EXPECT_EQ(drawn_fade(1), c.shown ? 1.0 : 0.0) << c.what;
        EXPECT_EQ(gain(1, 1) > 0, c.shown) << c.what;
    }
}

} // namespace
