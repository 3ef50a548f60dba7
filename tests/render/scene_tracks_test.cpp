// Every generated track raced by robots and seen from every view (the rider's eyes, the
// chase camera, the free camera and each trackside camera) half a second before the gate
// drops and two seconds after: the sky over the ground in each picture, the viewed rider
// in front of the chase camera, and no warning while the track loads. The pictures go to
// <build>/render_images/tracks/ at 320 x 240, or at the sizes VQ_SCENE_SHOTS names
// ("640x480,1280x720").
#include "core/startup.h"
#include "files/graphics_presets.h"
#include "files/settings.h"
#include "files/vfs.h"
#include "platform/log.h"
#include "platform/messages.h"
#include "race/race_track.h"
#include "race/scenery.h"
#include "race/session.h"
#include "render/bike_draw.h"
#include "render/bike_parts.h"
#include "render/caps.h"
#include "render/font.h"
#include "render/frame_gl.h"
#include "render/frame_state.h"
#include "render/gl_api.h"
#include "render/material.h"
#include "render/model.h"
#include "render/number_plate.h"
#include "render/render.h"
#include "render/render_settings.h"
#include "render/scene.h"
#include "render/shaders.h"
#include "render/sky.h"
#include "render/terrain_render.h"
#include "render/textures.h"
#include "sim/bike.h"
#include "sim/pose.h"
#include "sim/roost.h"
#include "sim/shapes.h"
#include "sim/world.h"
#include "support/sanitized.h"
#include "support/offscreen.h"
#include "support/tempdir.h"
#include "track/gates.h"
#include "track/grid_image.h"
#include "track/hooks.h"
#include "track/track.h"
#include "ui/views.h"
#include "ui/world_view.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

struct Size {
    int width, height;
};

std::vector<Size> shot_sizes() {
    std::vector<Size> out;
    const char *text = std::getenv("VQ_SCENE_SHOTS");
    std::string s = text && *text ? text : "320x240";
    for (std::size_t at = 0; at < s.size();) {
        std::size_t end = s.find(',', at);
        if (end == std::string::npos) end = s.size();
        Size z{0, 0};
        if (std::sscanf(s.substr(at, end - at).c_str(), "%dx%d", &z.width, &z.height) == 2 &&
            z.width > 0 && z.height > 0)
            out.push_back(z);
        at = end + 1;
    }
    return out;
}

// <build>/render_images/tracks/, beside the test program's folder.
std::string picture_folder() {
    char exe[4096];
    ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
    std::string bin = n > 0 ? std::string(exe, std::size_t(n)) : std::string("./x");
    std::string folder = bin.substr(0, bin.rfind('/')) + "/../render_images/";
    ::mkdir(folder.c_str(), 0755);
    folder += "tracks/";
    ::mkdir(folder.c_str(), 0755);
    return folder;
}

// The share of a row (0 = top) where two pictures agree within a few levels.
double same_share(const std::vector<std::uint8_t> &a, const std::vector<std::uint8_t> &b,
                  int width, int row) {
    int n = 0;
    for (int x = 0; x < width; ++x) {
        const std::size_t at = (std::size_t(row) * width + x) * 3;
        bool same = true;
        for (int k = 0; k < 3; ++k) same = same && std::abs(int(a[at + k]) - int(b[at + k])) < 24;
        n += same;
    }
    return double(n) / width;
}
// The same for a picture and one colour.
const std::vector<std::uint8_t> kUndrawn = {255, 0, 255};
double same_share(const std::vector<std::uint8_t> &a, const std::vector<std::uint8_t> &colour,
                  int width, int row, int) {
    std::vector<std::uint8_t> plain;
    for (int x = 0; x < width; ++x) plain.insert(plain.end(), colour.begin(), colour.end());
    std::vector<std::uint8_t> row_only(a.begin() + std::ptrdiff_t(row) * width * 3,
                                       a.begin() + std::ptrdiff_t(row + 1) * width * 3);
    return same_share(row_only, plain, width, 0);
}

// The sky box alone as the camera sees it.
std::vector<std::uint8_t> sky_alone(const CameraView &v, int width, int height) {
    const TrackLighting &l = scenery().lighting;
    gl.Clear(GL_COLOR_BUFFER_BIT);
    render_set_projection(width, height, v.fov);
    const double *r = v.rotation;
    const float m[16] = {float(r[0]), float(r[1]), float(r[2]), 0, float(r[3]), float(r[4]),
                         float(r[5]), 0, float(r[6]), float(r[7]), float(r[8]), 0, 0, 0, 0, 1};
    gl.MatrixMode(GL_MODELVIEW);
    gl.LoadMatrixf(m);
    gl.Disable(GL_FOG);
    gl.Disable(GL_DEPTH_TEST);
    unsigned faces[kSkyFaces];
    for (int k = 0; k < kSkyFaces; ++k) faces[k] = scene_texture(l.sky[k]);
    sky_draw(faces, l.far_plane);
    gl.Enable(GL_DEPTH_TEST);
    std::vector<std::uint8_t> rgb;
    frame_gl_read_rgb(width, height, rgb);
    return rgb;
}

class SceneTracks : public ::testing::TestWithParam<const char *> {
protected:
    static void SetUpTestSuite() {
        const char *data = std::getenv("VQ_TEST_DATA");
        ASSERT_TRUE(data && *data) << "VQ_TEST_DATA names the generated game data";
        home_ = new TempDir();
        env_home_ = new ScopedEnv("XDG_DATA_HOME", home_->path().c_str());
        env_data_ = new ScopedEnv("VQ_HOME", data);
        env_log_ = new ScopedEnv("ZELK_LOGFILE", home_->file("log.txt").c_str());
        log_reset_for_tests();
        vfs_reset_for_tests();
        shapes_free_all(); // shapes looked up (or missed) in other file systems
        physics_world_create();
    }
    static void TearDownTestSuite() {
        session_free_riders();
        race_track_free();
        physics_world_destroy();
        shapes_free_all();
        log_reset_for_tests();
        vfs_reset_for_tests();
        delete env_log_;
        delete env_data_;
        delete env_home_;
        delete home_;
    }

    // A context of the size with the render set-up of a new player's settings.
    void open(Size z) {
        window_ = std::make_unique<OffscreenWindow>(z.width, z.height);
        ASSERT_TRUE(window_->ok()) << window_->error();
        ASSERT_TRUE(render_detect_caps());
        settings_reset();
        graphics_preset_apply(settings(), kPresetCompatibility);
        bool linked = settings().use_shader.index == 1 && render_shader_capable(render_caps()) &&
                      shader_compile_all();
        RenderOptions o;
        o.width = z.width;
        o.height = z.height;
        render_settings() = render_settings_derive(settings(), o, render_caps(), linked);
        roost_count_set(render_settings().roost_count);
        TrackDrawHooks drawing;
        render_track_hooks(drawing);
        track_draw_hooks_install(drawing);
        SessionOutputHooks output;
        output.registration_begin = render_registration_begin;
        output.texture_memory = render_texture_memory;
        output.registration_end = render_registration_end;
        session_output_hooks_install(output);
        frame_gl_initial_state(false);
        ASSERT_TRUE(fonts_load()); // the number plates' digits
        render_use_scenery(&scenery());
        scene_forget();
    }
    // Everything that holds OpenGL objects goes with the context (the next size opens
    // another): the riders, the track's ground and textures, models and materials.
    void close() {
        session_free_riders();
        race_track_free();
        track_draw_hooks_install(TrackDrawHooks{});
        session_output_hooks_install(SessionOutputHooks{});
        scene_forget();
        rider_parts_forget();
        models_release_all();
        material_forget_textures();
        bike_draw_forget();
        fonts_release();
        number_plates_release();
        shader_release_all();
        textures_release_all();
        gl_api_reset();
        window_.reset();
    }

    // Draws one view and saves it; level views show the sky along the top, and every view
    // shows the ground along the bottom (it differs from the same view without the ground).
    void shoot(const std::string &name, const CameraView &v, int viewed, Size z, bool level) {
        std::vector<std::uint8_t> rgb = frame(v, viewed, z);
        std::vector<std::uint8_t> bare = frame(v, viewed, z, kGround);
        FrameInfo info{};
        ASSERT_TRUE(frame_begin(window_->window(), &info));
        std::vector<std::uint8_t> sky = sky_alone(v, z.width, z.height);
        frame_end(window_->window());
        std::string path = picture_folder() + name + ".png";
        png_write_rgb_top_down(path.c_str(), rgb.data(), z.width, z.height);
        if (level) {
            EXPECT_GT(same_share(rgb, sky, z.width, 1), 0.4) << path << ": no sky along the top";
        }
        const int bottom = z.height - 2;
        EXPECT_LT(same_share(rgb, kUndrawn, z.width, bottom, 0), 0.02) << path << ": a hole below";
        EXPECT_LT(same_share(rgb, bare, z.width, bottom), 0.5) << path << ": no ground below";
    }
    // What a frame leaves out of the world: nothing, the ground, every rider but the viewed
    // one, or every rider.
    enum Leave { kNothing, kGround, kOtherRiders, kRiders };
    // A frame of the race's world that starts in a colour the scene never draws.
    std::vector<std::uint8_t> frame(const CameraView &v, int viewed, Size z, Leave leave = kNothing) {
        FrameInfo info{};
        EXPECT_TRUE(frame_begin(window_->window(), &info));
        gl.ClearColor(kUndrawn[0] / 255.0f, kUndrawn[1] / 255.0f, kUndrawn[2] / 255.0f, 1);
        gl.Clear(GL_COLOR_BUFFER_BIT);
        FrameView view;
        world_view_fill(view, v, viewed, z.width, z.height);
        if (leave == kOtherRiders)
            std::erase_if(view.riders, [](const RiderView &r) { return r.slot != session().camera_slot; });
        if (leave == kRiders) view.riders.clear();
        if (leave == kNothing) {
            render_frame_draw(view);
        } else {
            render_use_scenery(view.scenery);
            scene_begin(view);
            if (leave != kGround) scene_ground();
            scene_objects(view);
        }
        std::vector<std::uint8_t> rgb;
        EXPECT_TRUE(frame_gl_read_rgb(z.width, z.height, rgb));
        frame_end(window_->window());
        return rgb;
    }

    // The rider's eyes, the chase camera behind it and the free camera.
    void shoot_rider(const std::string &prefix, Size z) {
        CameraView v;
        ViewListener listener;
        ASSERT_TRUE(view_rider_camera(v, listener));
        shoot(prefix + "-first_person", v, session().camera_slot, z, true);
        OrbitSettings chase;
        chase.riding = true;
        ASSERT_TRUE(view_orbit_camera(chase, v, listener));
        shoot(prefix + "-chase", v, -1, z, true);
        // The viewed rider is in front of the chase camera, near the middle of the view.
        const Bike *b = session_slot(session().camera_slot).bike;
        Vec3 to = body_position(b->body[kBodyFrame]) - v.position;
        Vec3 look{-v.rotation[2], -v.rotation[5], -v.rotation[8]};
        EXPECT_GT(dot(normalised(to), look), 0.9);
        check_bike_in_its_box(v, z);
        view_select_camera(0);
        view_state().free_placed = false;
        view_camera_camera(v, listener);
        shoot(prefix + "-free", v, -1, z, true);
    }

    // The viewed bike alone changes the chase view only inside the projection of its
    // bodies (1.6 ft around each, the feet 0.5 ft), and fills a good part of it.
    void check_bike_in_its_box(const CameraView &v, Size z) {
        const Bike *only = session_slot(session().camera_slot).bike;
        // The ground's pages are composed one a frame as the camera moves: let them settle
        // (the clipmap has 96 pages).
        for (int k = 0; k < 120; ++k) frame(v, -1, z, kOtherRiders);
        std::vector<std::uint8_t> with = frame(v, -1, z, kOtherRiders);
        std::vector<std::uint8_t> without = frame(v, -1, z, kRiders);
        // The box: every body and foot, projected (rows from the top).
        const Projection p = projection_extents(z.width, z.height, v.fov);
        int x0 = z.width, y0 = z.height, x1 = -1, y1 = -1;
        auto add = [&](Vec3 w, double r) {
            for (int c = 0; c < 8; ++c) {
                Vec3 q = w + Vec3{c & 1 ? r : -r, c & 2 ? r : -r, c & 4 ? r : -r} - v.position;
                double ex = q.x * v.rotation[0] + q.y * v.rotation[3] + q.z * v.rotation[6];
                double ey = q.x * v.rotation[1] + q.y * v.rotation[4] + q.z * v.rotation[7];
                double ez = q.x * v.rotation[2] + q.y * v.rotation[5] + q.z * v.rotation[8];
                ASSERT_LT(ez, 0);
                int px = int((ex / -ez / p.tx * 0.5 + 0.5) * z.width);
                int py = int((0.5 - ey / -ez / p.ty * 0.5) * z.height);
                x0 = std::min(x0, px - 1), x1 = std::max(x1, px + 1);
                y0 = std::min(y0, py - 1), y1 = std::max(y1, py + 1);
            }
        };
        for (int k = 0; k < kBodyCount; ++k) add(body_position(only->body[k]), 1.6);
        for (Vec3 f : rider_feet_pose(only).foot) add(f, 0.5);
        int inside = 0, outside = 0;
        for (int y = 0; y < z.height; ++y)
            for (int x = 0; x < z.width; ++x) {
                const std::size_t at = (std::size_t(y) * z.width + x) * 3;
                if (with[at] == without[at] && with[at + 1] == without[at + 1] &&
                    with[at + 2] == without[at + 2])
                    continue;
                (x >= x0 && x <= x1 && y >= y0 && y <= y1 ? inside : outside)++;
            }
        EXPECT_EQ(outside, 0);
        const int area = (std::min(x1, z.width - 1) - std::max(x0, 0) + 1) *
                         (std::min(y1, z.height - 1) - std::max(y0, 0) + 1);
        EXPECT_GT(double(inside) / area, 0.08);
    }

    // The free camera turned towards the sun: its flare shows (the picture differs from the
    // same view without lens flares over a good part of the screen).
    void shoot_sun(const std::string &prefix, Size z) {
        const float *sun = scenery().lighting.sun_vector;
        ASSERT_FALSE(scenery().lighting.flares.empty());
        CameraView v;
        ViewListener listener;
        view_select_camera(0);
        view_state().free_placed = false;
        view_camera_camera(v, listener);
        // The sun up and to the right of the middle, so that the elements string out.
        camera_yaw_pitch(std::atan2(sun[0], sun[2]) + 0.35, std::asin(sun[1]) - 0.2, v.rotation);
        std::vector<std::uint8_t> with = frame(v, -1, z);
        render_settings().lens_flares = false;
        std::vector<std::uint8_t> without = frame(v, -1, z);
        render_settings().lens_flares = true;
        std::string path = picture_folder() + prefix + "-sun.png";
        png_write_rgb_top_down(path.c_str(), with.data(), z.width, z.height);
        int differ = 0;
        for (std::size_t k = 0; k + 2 < with.size(); k += 3)
            differ += std::abs(int(with[k]) - int(without[k])) + std::abs(int(with[k + 1]) - int(without[k + 1])) +
                          std::abs(int(with[k + 2]) - int(without[k + 2])) > 24;
        EXPECT_GT(differ, z.width * z.height / 200) << path << ": no flare";
    }

    // Each trackside camera looking at the viewed rider stood at the first checkpoint the
    // camera covers.
    void shoot_cameras(const std::string &prefix, Size z) {
        const Scenery &sc = scenery();
        Bike *b = session_slot(session().camera_slot).bike;
        EXPECT_GT(sc.cameras.size(), 0u);
        for (std::size_t c = 0; c < sc.cameras.size(); ++c) {
            int checkpoint = -1;
            for (std::size_t g = 0; g < sc.gate_camera.size() && checkpoint < 0; ++g)
                if (sc.gate_camera[g] == int(c)) checkpoint = int(g);
            if (checkpoint < 0) continue;
            const Checkpoint &cp = gates().checkpoints[std::size_t(checkpoint)];
            place_bike(b, cp.centre[0], cp.centre[2], std::atan2(-cp.direction[0], -cp.direction[2]));
            view_state().auto_switch = false;
            view_select_camera(int(c) + 1);
            // A third of a second for the bike to settle, the camera following.
            for (int k = 0; k < 40; ++k) {
                session_step();
                view_camera_step(0, 0, 0, 0, 0, false, 1.0 / 128);
            }
            CameraView v;
            ViewListener listener;
            view_camera_camera(v, listener);
            shoot(prefix + "-camera" + std::to_string(c + 1), v, -1, z, false);
        }
        view_select_camera(0);
    }

    static void step_to(int clock) {
        while (session().clock < clock) session_step();
    }

    std::unique_ptr<OffscreenWindow> window_;
    inline static TempDir *home_ = nullptr;
    inline static ScopedEnv *env_home_ = nullptr, *env_data_ = nullptr, *env_log_ = nullptr;
};

TEST_P(SceneTracks, EveryViewShowsSkyOverGround) {
    const std::string track = GetParam();
    // Under the sanitizers two tracks are enough: the others cost minutes there.
    if (kSanitized && track != "rabbithill" && track != "duneside")
        GTEST_SKIP() << "the other tracks are drawn in the normal build only";
    for (Size z : shot_sizes()) {
        SCOPED_TRACE(std::to_string(z.width) + "x" + std::to_string(z.height));
        open(z);
        ASSERT_EQ(track_list_build(), 6);
        const TrackList &tl = track_list();
        settings_set_track_list(tl.dirs, tl.long_names, track);
        messages_clear();
        int lineup[kSlotCount];
        lineup_robots(lineup, 8);
        view_reset();
        ASSERT_TRUE(session_start(lineup, false, false, 0, 1, 2));
        for (int m = 0; m < messages_state().next; ++m) {
            const std::string line = messages_state().lines[m];
            for (const char *bad : {"arning", "rror", "an't", "issing"})
                EXPECT_EQ(line.find(bad), std::string::npos) << "the track's load said " << line;
        }
        for (int m = 0; m < kSlotCount; ++m)
            if (session_slot(m).bike) {
                session().camera_slot = m;
                break;
            }
        const std::string prefix =
            track + "-" + std::to_string(z.width) + "x" + std::to_string(z.height);
        step_to(session().gate_drop - 64);
        shoot_rider(prefix + "-gate", z);
        ASSERT_TRUE(render_settings().lens_flares); // a new player's settings
        if (track != "mirebottom") shoot_sun(prefix, z); // there an overcast hides the sun
        step_to(session().gate_drop + 256);
        shoot_rider(prefix + "-away", z);
        shoot_cameras(prefix, z);
        close();
    }
    log_reset_for_tests();
    std::string log;
    if (std::FILE *f = std::fopen(home_->file("log.txt").c_str(), "rb")) {
        char buffer[4096];
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) log.append(buffer, n);
        std::fclose(f);
    }
    EXPECT_EQ(log.find("Warning"), std::string::npos) << log;
    EXPECT_EQ(log.find("Error"), std::string::npos) << log;
}

INSTANTIATE_TEST_SUITE_P(Generated, SceneTracks,
                         ::testing::Values("rabbithill", "duneside", "lanternbowl", "stonebrake",
                                           "mirebottom", "wendlebrook"));

} // namespace
