// The frame glue joined to the race as start-up joins it, on the generated game data in an
// offscreen context: what the caches hold from one race to the next.
#include "core/frame.h"
#include "core/startup.h"
#include "files/settings.h"
#include "files/vfs.h"
#include "platform/log.h"
#include "race/race_track.h"
#include "race/scenery.h"
#include "race/session.h"
#include "render/model.h"
#include "sim/bike.h"
#include "sim/shapes.h"
#include "sim/world.h"
#include "support/offscreen.h"
#include "support/tempdir.h"
#include "track/hooks.h"
#include "track/track.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

namespace {

class FrameGlue : public ::testing::Test {
protected:
    void SetUp() override {
        const char *data = std::getenv("VQ_TEST_DATA");
        ASSERT_TRUE(data && *data) << "VQ_TEST_DATA names the generated game data";
        env_home_ = std::make_unique<ScopedEnv>("XDG_DATA_HOME", home_.path().c_str());
        env_data_ = std::make_unique<ScopedEnv>("VQ_HOME", data);
        env_log_ = std::make_unique<ScopedEnv>("ZELK_LOGFILE", home_.file("log.txt").c_str());
        log_reset_for_tests();
        vfs_reset_for_tests();
        settings_reset();
        shapes_free_all();
        window_ = std::make_unique<OffscreenWindow>(320, 240);
        ASSERT_TRUE(window_->ok()) << window_->error();
        // As start-up does it: the first frame sets the renderer up; the physics world is
        // made; then the picture and the sound join the session and track loading.
        ASSERT_TRUE(frame_first(window_->window(), FrameSetup{}));
        physics_world_create();
        frame_join();
        ASSERT_GE(track_list_build(), 2); // rabbithill and duneside among them
    }
    void TearDown() override {
        session_free_riders();
        race_track_free();
        physics_world_destroy();
        shapes_free_all();
        frame_shutdown();
        session_hooks_install(SessionHooks{});
        session_output_hooks_install(SessionOutputHooks{});
        track_draw_hooks_install(TrackDrawHooks{});
        window_.reset();
        log_reset_for_tests();
        vfs_reset_for_tests();
        settings_reset();
    }
    static void choose_track(const char *dir) {
        const TrackList &tl = track_list();
        settings_set_track_list(tl.dirs, tl.long_names, dir);
    }
    // One frame drawn as the main loop draws it (the statues' models load as they are seen).
    static void draw_one_frame() {
        ASSERT_TRUE(frame_begin_hook());
        frame_draw();
        frame_end_hook();
    }

    TempDir home_;
    std::unique_ptr<ScopedEnv> env_home_, env_data_, env_log_;
    std::unique_ptr<OffscreenWindow> window_;
};

// After a race the next session on another track starts with the model cache holding only
// what the new race asked for: nothing at all, with nobody riding and nothing drawn yet.
TEST_F(FrameGlue, TheNextRaceKeepsNoModelOfTheLastOne) {
    choose_track("rabbithill");
    int lineup[kSlotCount];
    lineup_robots(lineup, 4);
    ASSERT_TRUE(session_start(lineup, false, false, 0, 1, 2));
    draw_one_frame();
    ASSERT_GT(model_cache_count(), 0);

    choose_track("duneside");
    int nobody[kSlotCount] = {};
    ASSERT_TRUE(session_start(nobody, false, false, 0, 1, 2));
    EXPECT_EQ(session_rider_count(), 0);
    EXPECT_EQ(model_cache_count(), 0);
}

} // namespace
