// Shared pieces of the model and bike drawing tests: the render fixture with the shader
// programs compiled where the driver has them, a camera whose projection the test can
// repeat, the sun, silhouettes read back as masks, the generated game data, and a bike
// posed by a real ride on the generated track "rabbithill" (seated, or thrown off).
#pragma once
#include "files/vfs.h"
#include "race/scenery.h"
#include "render/camera.h"
#include "render/frame_state.h"
#include "render/gl_api.h"
#include "render/material.h"
#include "render/mipmap.h"
#include "render/model.h"
#include "render/render_settings.h"
#include "render/shaders.h"
#include "render/textures.h"
#include "sim/bike.h"
#include "sim/shapes.h"
#include "sim/world.h"
#include "support/render_fixture.h"
#include "support/ride_harness.h"
#include "support/tempdir.h"
#include "track/track.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <vector>

// A silhouette: which pixels of the frame something was drawn on (the background is
// black), bottom row first.
struct Mask {
    std::vector<bool> on;
    int count() const { return int(std::count(on.begin(), on.end(), true)); }
};

// A texture of one colour (4 x 4, with its mip chain), repeating.
inline unsigned solid_texture(int channels, std::vector<std::uint8_t> colour) {
    std::vector<std::uint8_t> level0;
    for (int i = 0; i < 16; ++i) level0.insert(level0.end(), colour.begin(), colour.end());
    std::vector<std::uint8_t> chain = mip_chain_from(level0.data(), 4, 4, channels, 0);
    return texture_create(chain.data(), 4, 4, channels, kTextureRepeatS | kTextureRepeatT);
}

// A screen rectangle in pixels (x from the left, y from the bottom), inclusive.
struct PixelBox {
    int x0 = 1 << 30, y0 = 1 << 30, x1 = -(1 << 30), y1 = -(1 << 30);
    void add(double x, double y) {
        x0 = std::min(x0, int(std::floor(x)) - 1);
        y0 = std::min(y0, int(std::floor(y)) - 1);
        x1 = std::max(x1, int(std::ceil(x)) + 1);
        y1 = std::max(y1, int(std::ceil(y)) + 1);
    }
    bool contains(int x, int y) const { return x >= x0 && x <= x1 && y >= y0 && y <= y1; }
    int area(int w, int h) const {
        int w0 = std::max(0, std::min(x1, w - 1) - std::max(x0, 0) + 1);
        int h0 = std::max(0, std::min(y1, h - 1) - std::max(y0, 0) + 1);
        return w0 * h0;
    }
};

class ModelDrawTest : public RenderTest {
protected:
    void SetUp() override {
        RenderTest::SetUp();
        linked_ = shaders_available() && shader_compile_all();
        render_settings().shaders = linked_;
        render_settings().reflections = true;
        model_display_lists_enable(true);
        gl.Enable(GL_DEPTH_TEST);
        gl.DepthFunc(GL_LEQUAL);
        gl.Enable(GL_CULL_FACE);
        gl.Enable(GL_NORMALIZE);
        // The programs always fog; OpenGL's default density of 1 would blacken everything.
        gl.Fogf(GL_FOG_DENSITY, 0);
        sun({0.45, 0.75, 0.48});
    }
    void TearDown() override {
        model_display_lists_enable(true);
        gl.Disable(GL_LIGHTING);
        gl.Disable(GL_DEPTH_TEST);
        gl.Disable(GL_CULL_FACE);
        RenderTest::TearDown();
    }

    // The shader settings each table row runs with: off, and on where the driver has them.
    std::vector<bool> shader_modes() const {
        std::vector<bool> modes{false};
        if (linked_) modes.push_back(true);
        return modes;
    }
    void use_shaders(bool on) {
        render_settings().shaders = on && linked_;
        shader_use(0);
    }
    bool linked() const { return linked_; }

    // Light 0 shining from `towards` (the world direction to the sun), white, with the
    // lighting record's ambient terms.
    void sun(Vec3 towards, float diffuse = 0.8f) {
        const TrackLighting &l = scenery().lighting;
        const float pos[4] = {float(towards.x), float(towards.y), float(towards.z), 0};
        const float d[4] = {diffuse, diffuse, diffuse, 1};
        const float a[4] = {l.ambient[0], l.ambient[1], l.ambient[2], 1};
        const float ga[4] = {l.global_ambient[0], l.global_ambient[1], l.global_ambient[2], 1};
        // Given under the camera's view, so the direction is a world direction.
        gl.MatrixMode(GL_MODELVIEW);
        gl.Enable(GL_LIGHT0);
        gl.Lightfv(GL_LIGHT0, GL_POSITION, pos);
        gl.Lightfv(GL_LIGHT0, GL_DIFFUSE, d);
        gl.Lightfv(GL_LIGHT0, GL_SPECULAR, d);
        gl.Lightfv(GL_LIGHT0, GL_AMBIENT, a);
        gl.LightModelfv(GL_LIGHT_MODEL_AMBIENT, ga);
        gl.LightModeli(GL_LIGHT_MODEL_LOCAL_VIEWER, 1);
        sun_ = towards;
    }

    // A perspective camera at eye looking at target; sets projection and modelview (the
    // sun is given again in the new view).
    void look(Vec3 eye, Vec3 target, double fov = 60) {
        double r[9];
        camera_look_at(eye, target, r);
        view(eye, r, fov);
    }
    // A camera at eye with rotation r (row-major; columns right, up, back).
    void view(Vec3 eye, const double r[9], double fov) {
        eye_ = eye;
        std::copy(r, r + 9, rot_);
        render_set_projection(kWidth, kHeight, fov);
        float m[16] = {};
        for (int row = 0; row < 3; ++row)
            for (int col = 0; col < 3; ++col) m[col * 4 + row] = float(r[col * 3 + row]);
        m[15] = 1;
        gl.MatrixMode(GL_MODELVIEW);
        gl.LoadMatrixf(m);
        gl.Translatef(float(-eye.x), float(-eye.y), float(-eye.z));
        sun(sun_);
        // The environment lookups turn eye-space reflections back into the world.
        const float envmat[9] = {float(r[0]), float(r[1]), float(r[2]), float(r[3]), float(r[4]),
                                 float(r[5]), float(r[6]), float(r[7]), float(r[8])};
        if (linked_) shader_set_envmat(envmat);
    }
    Vec3 eye() const { return eye_; }

    // Where a world point lands on the frame (pixels, y from the bottom); false behind
    // the camera.
    bool project(Vec3 p, double &x, double &y) const {
        Vec3 d = p - eye_;
        // Eye space: the rows of the view are the camera's axes.
        double ex = rot_[0] * d.x + rot_[3] * d.y + rot_[6] * d.z;
        double ey = rot_[1] * d.x + rot_[4] * d.y + rot_[7] * d.z;
        double ez = rot_[2] * d.x + rot_[5] * d.y + rot_[8] * d.z;
        if (ez >= -1e-6) return false;
        const Projection &pr = projection();
        x = (ex / -ez / pr.tx + 1) * 0.5 * kWidth;
        y = (ey / -ez / pr.ty + 1) * 0.5 * kHeight;
        return true;
    }
    // The screen box of a world-aligned box.
    PixelBox project_box(Vec3 lo, Vec3 hi) const {
        PixelBox b;
        for (int k = 0; k < 8; ++k) {
            Vec3 c{k & 1 ? hi.x : lo.x, k & 2 ? hi.y : lo.y, k & 4 ? hi.z : lo.z};
            double x, y;
            if (project(c, x, y)) b.add(x, y);
        }
        return b;
    }

    void clear() {
        gl.ClearColor(0, 0, 0, 1);
        gl.Clear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        render_stats_reset();
    }
    Mask mask() const {
        std::vector<std::uint8_t> px = read_pixels();
        Mask m;
        m.on.resize(std::size_t(kWidth) * kHeight);
        for (std::size_t i = 0; i < m.on.size(); ++i)
            m.on[i] = px[4 * i] > 6 || px[4 * i + 1] > 6 || px[4 * i + 2] > 6;
        return m;
    }
    // The mean colour of the pixels [x0, x1] x [y0, y1] of a frame read back.
    static void block_mean(const std::vector<std::uint8_t> &px, int x0, int y0, int x1, int y1,
                           double rgb[3]) {
        rgb[0] = rgb[1] = rgb[2] = 0;
        int n = 0;
        for (int y = y0; y <= y1; ++y)
            for (int x = x0; x <= x1; ++x, ++n)
                for (int c = 0; c < 3; ++c) rgb[c] += px[(std::size_t(y) * kWidth + x) * 4 + c];
        for (int c = 0; c < 3; ++c) rgb[c] /= n;
    }
    // Pixels of m outside box, and inside it.
    static void split(const Mask &m, const PixelBox &box, int &outside, int &inside) {
        outside = inside = 0;
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x)
                if (m.on[std::size_t(y) * kWidth + x]) (box.contains(x, y) ? inside : outside)++;
    }
    // The share of pixels drawn in one mask or the other but not both, of those drawn in
    // either.
    static double difference(const Mask &a, const Mask &b) {
        int either = 0, one = 0;
        for (std::size_t i = 0; i < a.on.size(); ++i) {
            either += a.on[i] || b.on[i];
            one += a.on[i] != b.on[i];
        }
        return either ? double(one) / either : 0;
    }

private:
    bool linked_ = false;
    Vec3 eye_{0, 0, 10};
    double rot_[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    Vec3 sun_{0, 0, 1};
};

// The generated game data as the installation folder, a private home folder, and (on
// request) the track "rabbithill" loaded with the physics world.
class GeneratedData {
public:
    GeneratedData() {
        const char *dir = std::getenv("VQ_TEST_DATA");
        struct stat st;
        ok_ = dir && stat((std::string(dir) + "/bikes.saf").c_str(), &st) == 0;
        if (!ok_) return;
        xdg_ = std::make_unique<ScopedEnv>("XDG_DATA_HOME", home_.path().c_str());
        install_ = std::make_unique<ScopedEnv>("VQ_HOME", dir);
        vfs_reset_for_tests();
    }
    ~GeneratedData() {
        if (track_) {
            track_free();
            physics_world_destroy();
            shapes_free_all();
        }
        install_.reset();
        xdg_.reset();
        vfs_reset_for_tests();
    }
    bool ok() const { return ok_; }
    bool load_track() {
        shapes_free_all();
        physics_world_create();
        sim_clock() = SimClock{};
        track_ = true;
        return track_load("rabbithill", 0);
    }

private:
    bool ok_ = false, track_ = false;
    TempDir home_;
    std::unique_ptr<ScopedEnv> xdg_, install_;
};

#define REQUIRE_GENERATED_DATA(data)                                                               \
    if (!(data).ok()) GTEST_SKIP() << "no generated game data in VQ_TEST_DATA (build vqdata)"

// A bike at the first start position of the loaded track, ridden away for `seconds` on a
// little throttle; with thrown, the bike then stops dead and the rider flies on until he
// is well into the fall. The caller destroys the bike.
inline Bike *ridden_bike(double seconds, bool thrown) {
    Bike *bike = ride_bike_at_start("crf450(2013)", 0);
    if (!bike) return nullptr;
    Ride ride;
    ride_begin(ride, bike, false);
    std::string error;
    ride_script_parse("0 throttle=0.35 clutch=0\n", ride.cues, &error);
    for (int step = 0; step < int(seconds * 128); ++step) ride_step(ride);
    if (thrown) {
        for (dBodyID b : bike->body) body_set_linear_vel(b, {0, 0, 0});
        body_set_linear_vel(bike->body[kBodyTorso], {0, 12, -45});
        for (int step = 0; step < 40; ++step) ride_step(ride);
    }
    ride_end(ride);
    return bike;
}

// The box of every body position of a bike, grown by margin.
inline void bike_bounds(const Bike *bike, double margin, Vec3 &lo, Vec3 &hi) {
    lo = hi = body_position(bike->body[0]);
    for (dBodyID b : bike->body) {
        Vec3 p = body_position(b);
        lo = {std::min(lo.x, p.x), std::min(lo.y, p.y), std::min(lo.z, p.z)};
        hi = {std::max(hi.x, p.x), std::max(hi.y, p.y), std::max(hi.z, p.z)};
    }
    lo = lo - Vec3{margin, margin, margin};
    hi = hi + Vec3{margin, margin, margin};
}
