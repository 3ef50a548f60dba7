// The ground drawn offscreen: pages read back from the textures, and views from a camera
// set directly, in every method the driver offers (the software method always; copying
// from the back buffer; framebuffer objects), with and without shader pages.
#include "platform/log.h"
#include "race/scenery.h"
#include "render/camera.h"
#include "render/caps.h"
#include "render/frame_state.h"
#include "render/gl_api.h"
#include "render/mipmap.h"
#include "render/render.h"
#include "render/render_settings.h"
#include "render/shaders.h"
#include "render/terrain_render.h"
#include "render/textures.h"
#include "support/fixture_track.h"
#include "support/render_fixture.h"
#include "support/tempdir.h"
#include "support/test_images.h"
#include "track/hooks.h"
#include "track/terrain_shading.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

namespace {

const std::uint8_t kTileColours[3][3] = {{170, 60, 40}, {60, 150, 50}, {60, 70, 170}};

struct Variant {
    int method;
    bool shader_pages;
    std::string name() const {
        return "method" + std::to_string(method) + (shader_pages ? "-shaded" : "");
    }
};

class TerrainView : public RenderTest {
protected:
    VfsSandbox box;
    Terrain t;

    void TearDown() override {
        terrain_render_free(t);
        track_draw_hooks_install(TrackDrawHooks{});
        RenderTest::TearDown();
    }

    // The variants this driver can draw: all three methods, and shader pages where the
    // programs link (method 3 falls back to 1 without framebuffer objects, which the
    // set-up reports).
    static std::vector<Variant> variants() {
        std::vector<Variant> v = {{1, false}, {2, false}, {3, false}};
        if (shaders_available()) v.insert(v.end(), {{2, true}, {3, true}});
        return v;
    }

    // A tile texture: a solid inner colour with a fine pattern inside a magenta border of
    // 1/16 of its side.
    void write_tile(int k, const std::uint8_t colour[3]) {
        const int side = 64, border = 4;
        std::vector<std::uint8_t> px(std::size_t(side) * side * 3);
        for (int y = 0; y < side; ++y)
            for (int x = 0; x < side; ++x) {
                bool edge = x < border || y < border || x >= side - border || y >= side - border;
                std::uint8_t *p = &px[(std::size_t(y) * side + x) * 3];
                for (int c = 0; c < 3; ++c) p[c] = edge ? (c == 1 ? 0 : 255) : colour[c];
            }
        box.write_home("type" + std::to_string(k) + ".png", png_bytes(px.data(), side, side, 3));
    }

    // A fixture terrain of three tile types (in diagonal stripes), lit by light, with the
    // tile textures loaded as track loading would.
    void make_terrain(const std::function<float(int, int)> &height, const char *lighting) {
        for (int k = 0; k < 3; ++k) write_tile(k, kTileColours[k]);
        box.reset();
        lighting_parse("lighting", lighting);
        FixtureTrack track;
        track.size_exp = 7;
        track.spacing = 2.0f;
        track.height = height;
        track.tile_types = 3;
        track.tile = [](int cx, int cz) { return std::uint8_t(((cx + cz) / 3) % 3); };
        t = fixture_terrain(track);
        for (TileType &tile : t.tiles) tile.texture = int(texture_load(tile.texture_path.c_str()));
        t.shadows.assign(std::size_t(t.side) * t.side, 0);
        const TrackLighting &l = scenery().lighting;
        GroundLight g;
        for (int c = 0; c < 3; ++c) {
            g.sun[c] = l.sun_vector[c];
            g.sun_color[c] = l.sun_color[c];
            g.ambient[c] = l.ambient[c];
        }
        terrain_shade_region(t, g, 0, 0, t.side - 1, t.side - 1);
    }

    // Sets up drawing for a variant and checks that the method is the one the driver
    // should give.
    void setup(const Variant &v, int page_size = 64) {
        RenderSettings &rs = render_settings();
        rs.ground_texture_size = page_size;
        rs.ground_texture_reduction = 0;
        rs.ground_mipmaps = true;
        rs.shaders = rs.terrain_shaders = v.shader_pages;
        if (v.shader_pages) {
            ASSERT_TRUE(shader_compile_all());
        }
        ASSERT_TRUE(terrain_render_setup(t, v.method));
        const TerrainRender *r = terrain_render_of(t);
        int expected = v.method == 3 && !render_caps().has_fbo ? 1 : v.method;
        EXPECT_EQ(r->method, expected) << v.name();
        EXPECT_EQ(r->shader_pages, v.shader_pages) << v.name();
    }

    // Composes pages until none is left to compose.
    void compose_all() {
        for (int k = 0; k < 200; ++k) {
            PageJob job;
            terrain_pages_update(t);
            if (!pages_next_job(terrain_render_of(t)->pages, job)) return;
        }
        ADD_FAILURE() << "pages never finished";
    }

    // The colour page of a level's window slot (or coarse page) as RGB.
    std::vector<std::uint8_t> read_page(unsigned tid) {
        int m = terrain_render_of(t)->page_size;
        std::vector<std::uint8_t> rgb(std::size_t(m) * m * 3);
        render_bind_texture_unit(0, tid);
        gl.GetTexImage(GL_TEXTURE_2D, 0, GL_RGB, GL_UNSIGNED_BYTE, rgb.data());
        render_bind_texture_unit(0, 0);
        return rgb;
    }

    // Draws the ground from eye towards target (cleared to magenta), with the sun of the
    // track's lighting as light 0.
    void draw_view(Vec3 eye, Vec3 target, int page_updates = 200) {
        double rot[9];
        camera_look_at(eye, target, rot);
        double pos[3] = {eye.x, eye.y, eye.z};
        double dir[3] = {-rot[2], -rot[5], -rot[8]};
        terrain_set_camera(t, pos, dir);
        for (int k = 0; k < page_updates; ++k) {
            PageJob job;
            terrain_pages_update(t);
            if (!pages_next_job(terrain_render_of(t)->pages, job)) break;
        }
        render_set_projection(kWidth, kHeight, 90);
        const float m[16] = {float(rot[0]), float(rot[1]), float(rot[2]), 0,
                             float(rot[3]), float(rot[4]), float(rot[5]), 0,
                             float(rot[6]), float(rot[7]), float(rot[8]), 0,
                             0, 0, 0, 1};
        gl.MatrixMode(GL_MODELVIEW);
        gl.LoadMatrixf(m);
        const TrackLighting &l = scenery().lighting;
        const float sun[4] = {l.sun_vector[0], l.sun_vector[1], l.sun_vector[2], 0};
        const float amb[4] = {l.ambient[0], l.ambient[1], l.ambient[2], 1};
        const float col[4] = {l.sun_color[0], l.sun_color[1], l.sun_color[2], 1};
        const float none[4] = {0, 0, 0, 1};
        gl.Lightfv(GL_LIGHT0, GL_POSITION, sun);
        gl.Lightfv(GL_LIGHT0, GL_AMBIENT, amb);
        gl.Lightfv(GL_LIGHT0, GL_DIFFUSE, col);
        gl.Lightfv(GL_LIGHT0, GL_SPECULAR, col);
        gl.LightModelfv(GL_LIGHT_MODEL_AMBIENT, none);
        gl.Fogf(GL_FOG_DENSITY, 0); // no fog (the programs fog by the density)
        gl.Translatef(float(-eye.x), float(-eye.y), float(-eye.z));
        gl.ClearColor(1, 0, 1, 1);
        gl.Clear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        gl.Enable(GL_DEPTH_TEST);
        gl.DepthFunc(GL_LEQUAL);
        gl.Enable(GL_CULL_FACE);
        terrain_draw(t);
        gl.Disable(GL_CULL_FACE);
        gl.Disable(GL_DEPTH_TEST);
        expect_no_gl_errors("the ground view");
    }

    static bool magenta(const std::uint8_t *p) { return p[0] > 250 && p[1] < 5 && p[2] > 250; }
};

const char kPlainLight[] = "sun_vector [ 0.3 1 0.2 ]\nsun_color [ 0.5 0.5 0.5 ]\n"
                           "ambient [ 0.5 0.5 0.5 ]\ndynamic_lighting 1\n";

float gentle_hills(int i, int j) {
    return float(20 + 4 * std::sin(i * 0.05) * std::cos(j * 0.043) + 0.3 * std::sin(i * 0.9));
}

TEST_F(TerrainView, PagesShowTheirTilesAndAgreeWithTheSoftwareCompositor) {
    make_terrain([](int, int) { return 10.0f; }, kPlainLight);
    // Twice the stored shading is full light: the composed colours are the tiles'.
    std::fill(t.shading.begin(), t.shading.end(), 128);
    Decal d{40, 40, float(M_PI / 2), 8, 2, "@decal.png"};
    {
        std::vector<std::uint8_t> px(32 * 16 * 4);
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 32; ++x)
                for (int c = 0; c < 4; ++c)
                    px[(y * 32 + x) * 4 + c] = c == 3 ? 255 : (x < 16 ? 255 : 0);
        box.write_home("decal.png", png_bytes(px.data(), 32, 16, 4));
        box.reset();
        t.decals = {d};
    }
    for (const Variant &v : variants()) {
        SCOPED_TRACE(v.name());
        setup(v);
        TerrainRender *r = terrain_render_of(t);
        ASSERT_EQ(r->decals.size(), 1u);
        double pos[3] = {40, 30, 40}, dir[3] = {0, -1, 0};
        terrain_set_camera(t, pos, dir);
        compose_all();
        // The level-3 page over (40, 40) ft: 16 x 16 cells of 2 ft, 8 x 8 entries of 8 texels.
        const int level = 3, row = 1, col = 1;
        ASSERT_TRUE(page_valid(r->pages, level, row, col));
        std::vector<std::uint8_t> gpu =
            read_page(r->pages.slots[page_slot_index(level, row, col)].tex.colour);
        const int m = r->page_size;
        for (int ez = 0; ez < 8; ++ez)
            for (int ex = 0; ex < 8; ++ex) {
                int cx = col * 8 + ex, cz = row * 8 + ez;
                int tile = ((cx + cz) / 3) % 3;
                const std::uint8_t *p = &gpu[(std::size_t(ez * 8 + 4) * m + ex * 8 + 4) * 3];
                if (std::abs(cx * 4 + 2 - 40) < 9 && std::abs(cz * 4 + 2 - 40) < 9) continue; // decal
                for (int c = 0; c < 3; ++c)
                    EXPECT_NEAR(p[c], kTileColours[tile][c], 3) << "entry " << cx << "," << cz;
            }
        for (std::size_t k = 0; k < gpu.size(); k += 3)
            ASSERT_FALSE(magenta(&gpu[k])) << "border colour at texel " << k / 3;
        // The decal: s along -z, its left (white) half towards +z.
        auto at = [&](double wx, double wz) { // world feet -> texel of the page (2 ft / 8 texels)
            int px = int((wx - 32) * 2), pz = int((wz - 32) * 2);
            return &gpu[(std::size_t(pz) * m + px) * 3];
        };
        EXPECT_GT(at(40, 44)[0], 240);
        EXPECT_LT(at(40, 35)[0], 15);
        EXPECT_GT(at(37.5, 46)[1], 240);
        EXPECT_LT(at(45, 44)[1], 240);

        // The same page composed on the CPU.
        if (r->method != kMethodSoftware) {
            CpuComposeSource src;
            src.terrain = &t;
            std::vector<std::vector<std::uint8_t>> chains;
            for (const TileType &tile : t.tiles) {
                const std::uint8_t *px = nullptr;
                int w = 0, h = 0;
                ASSERT_TRUE(image_load(tile.texture_path.c_str(), &px, &w, &h));
                src.tiles.push_back({px, w, h});
            }
            const std::uint8_t *dpx = nullptr;
            int dw = 0, dh = 0;
            ASSERT_TRUE(image_load("@decal.png", &dpx, &dw, &dh));
            src.decals = {&d};
            src.decal_images = {{dpx, dw, dh}};
            std::vector<std::uint8_t> cpu(std::size_t(m) * m * 3);
            compose_page_cpu(src, col * 16, row * 16, 16, m, {0}, !r->shader_pages, cpu.data());
            long total = 0;
            int far_off = 0;
            for (std::size_t k = 0; k < cpu.size(); ++k) {
                int diff = std::abs(int(cpu[k]) - int(gpu[k]));
                total += diff;
                far_off += diff > 24;
            }
            EXPECT_LE(double(total) / double(cpu.size()), 3.0);
            EXPECT_LE(far_off, int(cpu.size() / 100)); // only along the decal's edges
        }
        terrain_render_free(t);
    }
}

TEST_F(TerrainView, NoHolesBelowTheHorizonFromARidersEye) {
    make_terrain(gentle_hills, kPlainLight);
    struct Eye {
        Vec3 eye, target;
    } eyes[] = {
        {{128, 0, 128}, {200, 0, 60}},     // inside, looking along a diagonal
        {{3, 0, 250}, {120, 0, 250}},      // on the border, looking in
        {{1, 0, 2}, {100, 0, 100}},        // in the corner
        {{250, 0, 10}, {250, 0, 250}},     // near the far edge
    };
    for (const Variant &v : variants()) {
        SCOPED_TRACE(v.name());
        setup(v);
        for (Eye &e : eyes) {
            double ground = terrain_height(t, std::clamp(e.eye.x, 0.0, double(t.extent)),
                                           std::clamp(e.eye.z, 0.0, double(t.extent)));
            e.eye.y = ground + 5;
            e.target.y = e.eye.y - 1.5;
            draw_view(e.eye, e.target);
            std::vector<std::uint8_t> px = read_pixels();
            int holes = 0;
            for (int y = 0; y < kHeight * 2 / 5; ++y) // well below the horizon
                for (int x = 0; x < kWidth; ++x) holes += magenta(&px[(std::size_t(y) * kWidth + x) * 4]);
            EXPECT_EQ(holes, 0) << "eye at " << e.eye.x << ", " << e.eye.z;
            // Every fan's page covers its whole node: no texture coordinate leaves it.
            for (const TerrainVertex &tv : terrain_render_of(t)->mesh.vertices) {
                ASSERT_GE(std::min(tv.s, tv.t), -1e-5f) << tv.x << "," << tv.z;
                ASSERT_LE(std::max(tv.s, tv.t), 1 + 1e-5f) << tv.x << "," << tv.z;
            }
        }
        save_image(v.name());
        terrain_render_free(t);
    }
}

TEST_F(TerrainView, ARidgeLitFromPlusXIsBrighterOnThatSide) {
    // A ridge along z at x = 128 ft, lit from +x.
    make_terrain([](int i, int) { return float(30 - std::abs(i - 64) * 0.6); },
                 "sun_vector [ 1 0.4 0 ]\nsun_color [ 0.8 0.8 0.8 ]\n"
                 "ambient [ 0.25 0.25 0.25 ]\ndynamic_lighting 1\n");
    for (const Variant &v : variants()) {
        SCOPED_TRACE(v.name());
        setup(v);
        draw_view({128, 120, 128}, {128, 0, 127.9});
        std::vector<std::uint8_t> px = read_pixels();
        auto brightness = [&](int x0, int x1) {
            long sum = 0;
            for (int y = 20; y < kHeight - 20; ++y)
                for (int x = x0; x < x1; ++x)
                    for (int c = 0; c < 3; ++c) sum += px[(std::size_t(y) * kWidth + x) * 4 + c];
            return double(sum) / ((kHeight - 40) * (x1 - x0) * 3);
        };
        // Screen x follows world x (looking down with -z up the screen).
        double minus_x = brightness(10, kWidth / 2 - 10), plus_x = brightness(kWidth / 2 + 10, kWidth - 10);
        EXPECT_GT(plus_x, minus_x * 1.4) << "-x side " << minus_x << ", +x side " << plus_x;
        save_image(v.name());
        terrain_render_free(t);
    }
}

TEST_F(TerrainView, ARutUnderTheCameraShowsWithinAFewFrames) {
    make_terrain([](int, int) { return 10.0f; },
                 "sun_vector [ 1 0.7 0.2 ]\nsun_color [ 0.7 0.7 0.7 ]\n"
                 "ambient [ 0.3 0.3 0.3 ]\ndynamic_lighting 1\n");
    TrackDrawHooks drawing;
    render_track_hooks(drawing);
    track_draw_hooks_install(drawing);
    for (const Variant &v : variants()) {
        SCOPED_TRACE(v.name());
        make_terrain([](int, int) { return 10.0f; },
                     "sun_vector [ 1 0.7 0.2 ]\nsun_color [ 0.7 0.7 0.7 ]\n"
                     "ambient [ 0.3 0.3 0.3 ]\ndynamic_lighting 1\n");
        setup(v);
        const Vec3 eye{121, 40, 121}, target{121, 0, 120.9};
        draw_view(eye, target);
        std::vector<std::uint8_t> before = read_pixels();
        // A deep rut right under the camera, as the tyres dig it.
        // Ruts right under the camera, as a wheel digs them.
        for (int k = 0; k < 6; ++k) terrain_rut(t, 116 + k * 2, 121, 6, -1.0);
        auto changed = [&](const std::vector<std::uint8_t> &now) {
            int n = 0;
            for (int y = kHeight / 2 - 12; y < kHeight / 2 + 12; ++y)
                for (int x = kWidth / 2 - 12; x < kWidth / 2 + 12; ++x) {
                    std::size_t o = (std::size_t(y) * kWidth + x) * 4;
                    n += std::abs(int(now[o]) - int(before[o])) > 8;
                }
            return n;
        };
        // Within a second at 30 frames a second.
        int frames = 0;
        for (; frames < 30; ++frames) {
            terrain_lod_update(t, 8000);
            terrain_lowdetail_refresh(t, 1);
            draw_view(eye, target, 1); // one page a frame, as in the game
            if (changed(read_pixels()) > 60) break;
        }
        EXPECT_LT(frames, 30) << "the rut never showed";
        save_image(v.name());
        terrain_render_free(t);
    }
}

TEST_F(TerrainView, MethodsFallBackWhereTheDriverOrTheDrawableCannot) {
    make_terrain(gentle_hills, kPlainLight);
    render_settings().ground_texture_size = 256;
    TempDir logdir;
    ScopedEnv logfile("ZELK_LOGFILE", logdir.file("log.txt").c_str());
    log_reset_for_tests();
    // Copying from a 128 x 96 drawable: pages of 64 texels.
    ASSERT_TRUE(terrain_render_setup(t, kMethodCopy));
    EXPECT_EQ(terrain_render_of(t)->method, kMethodCopy);
    EXPECT_EQ(terrain_render_of(t)->page_size, 64);
    // A drawable smaller than any useful page: the CPU composes.
    gl.Viewport(0, 0, 20, 20);
    ASSERT_TRUE(terrain_render_setup(t, kMethodCopy));
    EXPECT_EQ(terrain_render_of(t)->method, kMethodSoftware);
    gl.Viewport(0, 0, kWidth, kHeight);
    // Framebuffer objects only where the driver has them; the CPU composes otherwise.
    ASSERT_TRUE(terrain_render_setup(t, kMethodFramebuffer));
    const bool fbo = render_caps().has_fbo;
    EXPECT_EQ(terrain_render_of(t)->method, fbo ? kMethodFramebuffer : kMethodSoftware);
    EXPECT_EQ(terrain_render_of(t)->page_size, 256);
    terrain_render_free(t);
    log_reset_for_tests();
    std::string log = logdir.read("log.txt");
    EXPECT_NE(log.find("Terrain texture rendering with CopyTexSubImage"), std::string::npos);
    EXPECT_NE(log.find(fbo ? "Terrain texture rendering with framebuffer objects"
                           : "Terrain texture rendering with TexSubImage"),
              std::string::npos);
    // Without surface types every entry is drawn with the placeholder, in every method.
    t.tiles.clear();
    for (const Variant &v : variants()) {
        if (v.shader_pages) continue;
        SCOPED_TRACE(v.name());
        setup(v);
        draw_view({128, 60, 128}, {128, 0, 127.9});
        std::vector<std::uint8_t> px = read_pixels();
        const std::uint8_t *p = &px[(std::size_t(kHeight / 2) * kWidth + kWidth / 2) * 4];
        EXPECT_NEAR(p[0], kGroundPlaceholder[0][0], 40);
        EXPECT_FALSE(magenta(p));
        terrain_render_free(t);
    }
}

} // namespace
