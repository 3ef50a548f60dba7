// The scene drawn offscreen: the sky above the horizon and the ground below it, fog over
// the distance, tinted billboards where they stand and in depth order, lens flares in open
// sky and hidden behind a statue or off the screen, and statues by detail, facing and
// turn. The ground is a flat stand-in drawn between the scene's steps; the statues are
// self-lit boxes of one colour.
#include "files/settings.h"
#include "race/scenery.h"
#include "render/frame_state.h"
#include "render/gl_api.h"
#include "render/render.h"
#include "render/render_settings.h"
#include "render/scene.h"
#include "render/statues.h"
#include "support/render_fixture.h"
#include "support/tempdir.h"
#include "support/test_images.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace {

const std::vector<std::uint8_t> kSky = {90, 150, 230}, kGround = {110, 80, 50};

// The ground: a flat square of plain colour at y = 0, 3000 ft to each side, in cells
// that grow with the distance from the origin (fixed-function fog is worked out at the
// corners).
void flat_ground() {
    static const float kLines[] = {-3000, -2048, -1024, -512, -256, -128, -64, -32, -16, -8,
                                   -4,    -2,    0,     2,    4,    8,    16,  32,  64,  128,
                                   256,   512,   1024,  2048, 3000};
    const int n = int(sizeof kLines / sizeof kLines[0]);
    gl.Disable(GL_TEXTURE_2D);
    gl.Disable(GL_LIGHTING);
    gl.Color4ub(kGround[0], kGround[1], kGround[2], 255);
    gl.Begin(GL_QUADS);
    for (int i = 0; i + 1 < n; ++i)
        for (int j = 0; j + 1 < n; ++j) {
            gl.Vertex3f(kLines[i], 0, kLines[j + 1]);
            gl.Vertex3f(kLines[i + 1], 0, kLines[j + 1]);
            gl.Vertex3f(kLines[i + 1], 0, kLines[j]);
            gl.Vertex3f(kLines[i], 0, kLines[j]);
        }
    gl.End();
    gl.Color4f(1, 1, 1, 1);
    gl.Enable(GL_TEXTURE_2D);
}

// A self-lit box model of one colour over [x0, x1] x [y0, y1] x [z0, z1]: six faces of
// two triangles, each turned to face outward.
std::string box_zm(Vec3 lo, Vec3 hi, float grey) {
    const Vec3 v[8] = {{lo.x, lo.y, lo.z}, {hi.x, lo.y, lo.z}, {hi.x, hi.y, lo.z},
                       {lo.x, hi.y, lo.z}, {lo.x, lo.y, hi.z}, {hi.x, lo.y, hi.z},
                       {hi.x, hi.y, hi.z}, {lo.x, hi.y, hi.z}};
    static const int faces[6][4] = {{0, 1, 2, 3}, {4, 5, 6, 7}, {0, 1, 5, 4},
                                    {3, 2, 6, 7}, {0, 3, 7, 4}, {1, 2, 6, 5}};
    const Vec3 centre = (lo + hi) * 0.5;
    std::string vertices, triangles;
    int n = 0;
    for (const auto &f : faces) {
        Vec3 c[4] = {v[f[0]], v[f[1]], v[f[2]], v[f[3]]};
        Vec3 normal = normalised(cross(c[1] - c[0], c[2] - c[0]));
        if (dot(normal, (c[0] + c[2]) * 0.5 - centre) < 0) {
            std::swap(c[1], c[3]);
            normal = -normal;
        }
        for (const Vec3 &p : c) {
            char line[160];
            std::snprintf(line, sizeof line, "%g %g %g %g %g %g 0 0\n", p.x, p.y, p.z, normal.x,
                          normal.y, normal.z);
            vertices += line;
        }
        triangles += std::to_string(n) + " " + std::to_string(n + 1) + " " +
                     std::to_string(n + 2) + "\n" + std::to_string(n) + " " +
                     std::to_string(n + 2) + " " + std::to_string(n + 3) + "\n";
        n += 4;
    }
    char header[96];
    std::snprintf(header, sizeof header, "ZM1\n-2 1 %g %g %g %d 12\n", grey, grey, grey, n);
    return header + vertices + triangles;
}
// The boxes drawn by the last frame (each is twelve triangles).
int statues_drawn() {
    return render_stats().model_polygons / 12;
}

// A view from (0, eye_height, 0) northwards, level.
CameraView north(double eye_height) {
    CameraView v;
    v.position = {0, eye_height, 0};
    camera_look_at(v.position, {0, eye_height, -100}, v.rotation);
    v.fov = 90;
    return v;
}

// The frame's size (the fixture's) and the pixel at projection coordinates (sx, sy) of
// the 90 degree view (tx 1, ty 0.75).
constexpr int kFrameWidth = 128, kFrameHeight = 96;
int column_of(double sx) {
    return int((sx * 0.5 + 0.5) * kFrameWidth);
}
int row_of(double sy) {
    return int((sy / 0.75 * 0.5 + 0.5) * kFrameHeight);
}

double distance(const std::vector<int> &p, const std::vector<double> &c) {
    return std::sqrt((p[0] - c[0]) * (p[0] - c[0]) + (p[1] - c[1]) * (p[1] - c[1]) +
                     (p[2] - c[2]) * (p[2] - c[2]));
}
std::vector<double> as_colour(const std::vector<std::uint8_t> &c) {
    return {double(c[0]), double(c[1]), double(c[2])};
}

class Scene : public RenderTest {
protected:
    VfsSandbox box;

    void SetUp() override {
        RenderTest::SetUp();
        ASSERT_EQ(kWidth, kFrameWidth);
        ASSERT_EQ(kHeight, kFrameHeight);
        scenery_clear();
        scene_forget();
        settings_reset();
        render_settings().lens_flares = false;
        write_png("sky.png", kSky);
        write_png("bright.png", {240, 240, 240});
        write_png("white.png", {255, 255, 255, 255});
        set_sky("@sky.png");
        // "block" a black cube of 4 ft, "bar" a white bar 2 ft wide and 3 ft high standing
        // on its origin, as a start gate stands before it falls.
        box.write_home("block.zm", box_zm({-2, -2, -2}, {2, 2, 2}, 0));
        box.write_home("bar.zm", box_zm({-1, 0, -0.1}, {1, 3, 0.1}, 1));
    }
    void TearDown() override {
        scenery_clear();
        scene_forget();
        RenderTest::TearDown();
    }
    void write_png(const std::string &name, const std::vector<std::uint8_t> &colour) {
        const int channels = int(colour.size());
        std::vector<std::uint8_t> px = solid_pixels(8, 8, channels, colour);
        box.write_home(name, png_bytes(px.data(), 8, 8, channels));
    }
    static void set_sky(const char *name) {
        for (std::string &face : scenery_edit().lighting.sky) face = name;
    }
    // The scene's steps around the flat ground.
    void draw(const CameraView &v) {
        FrameView view;
        view.camera = v;
        view.width = kWidth;
        view.height = kHeight;
        view.scenery = &scenery();
        view.race = race;
        scene_begin(view);
        flat_ground();
        scene_objects(view);
        expect_no_gl_errors("scene_draw");
    }
    RaceView race; // what the flaggers go by
};

TEST_F(Scene, SkyAboveTheHorizonGroundBelow) {
    draw(north(5));
    save_image();
    for (int x : {2, kWidth / 2, kWidth - 3}) {
        EXPECT_LT(distance(pixel(x, kHeight - 2), as_colour(kSky)), 6) << x;
        EXPECT_LT(distance(pixel(x, 2), as_colour(kGround)), 6) << x;
    }
    // Flat shading draws no sky: the frame is cleared instead (to black here).
    render_settings().flat_shading = true;
    draw(north(5));
    EXPECT_LT(distance(pixel(kWidth / 2, kHeight - 2), {0, 0, 0}), 6);
    EXPECT_LT(distance(pixel(kWidth / 2, 2), as_colour(kGround)), 6);
}

// Exponential fog turns the distant ground (just below the horizon, some 130 ft away) to
// the fog colour and leaves the ground at the camera's feet (7 ft) nearly as it is.
TEST_F(Scene, FogPullsTheDistanceToTheFogColour) {
    const std::vector<double> fog = {230, 230, 230};
    TrackLighting &l = scenery_edit().lighting;
    for (int k = 0; k < 3; ++k) l.fog_color[k] = float(fog[std::size_t(k)] / 255);
    const double ground_to_fog = distance({kGround[0], kGround[1], kGround[2]}, fog);
    struct Case {
        float density;
        double far_left, near_left; // most of the ground colour's distance to the fog left
    } cases[] = {{0, 0.95, 0.95}, {0.01f, 0.4, 0.85}};
    for (const Case &c : cases) {
        l.fog_density = c.density;
        draw(north(5));
        save_image(c.density > 0 ? "fog" : "clear");
        const int horizon_row = kHeight / 2;
        std::vector<int> far = pixel(kWidth / 2, horizon_row - 3), near = pixel(kWidth / 2, 2);
        if (c.density > 0) {
            EXPECT_LT(distance(far, fog), c.far_left * ground_to_fog);
            EXPECT_GT(distance(near, fog), c.near_left * ground_to_fog);
        } else {
            EXPECT_GT(distance(far, fog), c.far_left * ground_to_fog);
        }
    }
}

// A billboard tinted red by its name stands where the projection puts it; a blue one in
// front of a larger red one covers it (drawn far to near), and each counts.
TEST_F(Scene, TintedBillboardsStandWhereTheyAreProjected) {
    billboard_add(5, 0, -20, 4, 1, "#ff0000#@white.png");
    billboard_add(-2, 0, -10, 3, 1, "#0000ff#@white.png");
    billboard_add(-4, 0, -20, 6, 1, "#ff0000#@white.png");
    billboard_add(0, 0, -15, 4, 1, "#00ff00#@missing.png"); // no texture: not drawn
    draw(north(2));
    save_image();
    std::vector<int> red = pixel(column_of(5.0 / 20), row_of(0));
    EXPECT_GT(red[0], 200);
    EXPECT_LT(red[1] + red[2], 60);
    // Just beside it, the sky.
    EXPECT_LT(distance(pixel(column_of(5.0 / 20 + 0.2), row_of(0.05)), as_colour(kSky)), 6);
    std::vector<int> blue = pixel(column_of(-2.0 / 10), row_of(0));
    EXPECT_GT(blue[2], 200);
    EXPECT_LT(blue[0] + blue[1], 60);
    EXPECT_EQ(render_stats().billboards, 3);
}

// The sun's flare: an element mirrored through the middle of the screen lands on the dark
// ground as a red glow while the sun is in open sky; a block in front of the sun, or the
// sun beside the screen (whose nearest edge pixel is bright sky), hides it.
TEST_F(Scene, TheSunFlareShowsInOpenSkyOnly) {
    render_settings().lens_flares = true;
    set_sky("@bright.png");
    TrackLighting &l = scenery_edit().lighting;
    FlareElement e;
    e.axial = -1;
    e.size = 0.1f;
    e.color[1] = e.color[2] = 0;
    e.texture = "@white.png";
    FlareSource sun;
    sun.at_infinity = true;
    sun.elements = {e};
    struct Case {
        const char *what;
        float direction[3];
        float axial; // where the element goes along the line through the middle
        bool block;
        bool glow;
    } cases[] = {
        {"open sky", {0.5f, 0.375f, -1}, -1, false, true},
        {"behind a block", {0.5f, 0.375f, -1}, -1, true, false},
        {"beside the screen", {2.5f, 0.375f, -1}, -0.25f, false, false},
    };
    for (const Case &c : cases) {
        scenery_edit().statues.clear();
        if (c.block) // 10 ft along the sun's direction from the eye at height 5
            statue_add(5, 5 + 3.75f, -10, -7, "@block.zm", "@white.png", nullptr);
        std::copy(c.direction, c.direction + 3, sun.position);
        sun.elements[0].axial = c.axial;
        l.flares = {sun};
        scene_forget();
        draw(north(5));
        save_image(c.what);
        // Where the element lands (on the ground below the horizon).
        std::vector<int> at = pixel(column_of(c.axial * -c.direction[0] / c.direction[2]),
                                    row_of(c.axial * -c.direction[1] / c.direction[2]));
        if (c.glow) {
            EXPECT_GT(at[0], kGround[0] + 100) << c.what;
        } else {
            EXPECT_LT(distance(at, as_colour(kGround)), 6) << c.what;
        }
    }
}

// Statues: a block beyond the detail distance (20 x detail^2) is left out, and so is one
// whose texture does not load; a statue facing the camera turns its front to it; a start
// gate draws as its turn says.
TEST_F(Scene, StatuesByDetailFacingAndTurn) {
    settings().model_detail.value = 5; // 500 ft
    statue_add(0, 0, -400, -7, "@block.zm", "@white.png", nullptr);
    statue_add(0, 0, -600, -7, "@block.zm", "@white.png", nullptr);
    statue_add(0, 0, -100, -7, "@block.zm", "@missing.png", nullptr);
    statue_add(0, 0, -100, -7, "nothing", "@white.png", nullptr);
    draw(north(5));
    EXPECT_EQ(statues_drawn(), 1);
    settings().model_detail.value = 11; // no cut
    draw(north(5));
    EXPECT_EQ(statues_drawn(), 2);

    // Angle 5: upright, facing the camera beyond 2^5 = 32 ft.
    statue_add(40, 0, 0, 5, "@block.zm", "@white.png", nullptr);
    const Statue &s = scenery().statues.back();
    double r[9];
    statue_draw_rotation(s, {0, 0, 0}, r); // 40 ft away: its z axis points away from us
    EXPECT_NEAR(r[0 * 3 + 2], 1, 1e-9);
    EXPECT_NEAR(r[1 * 3 + 1], 1, 1e-9);
    statue_draw_rotation(s, {30, 0, 0}, r); // 10 ft away: as it stands
    EXPECT_NEAR(r[0 * 3 + 0], 1, 1e-9);
    EXPECT_NEAR(r[2 * 3 + 2], 1, 1e-9);

    // A start gate 10 ft ahead, seen from the side at its height: raised it stands in the
    // way; fallen (turned by a right angle about its own x axis) it lies below the view.
    scenery_clear();
    set_sky("@sky.png");
    // (An angle of -2 pi: no yaw, the up axis vertical.)
    int gate = statue_add(0, 0, -10, float(-2 * 3.141592653589793), "@bar.zm", "@white.png", nullptr);
    const int x = column_of(0), y = row_of(0.15); // 1.5 ft above the eye's 1 ft
    statue_turn(gate, 0);
    draw(north(1));
    save_image("raised");
    EXPECT_GT(pixel(x, y)[1], 240);
    statue_turn(gate, -3.141592653589793 / 2);
    draw(north(1));
    save_image("fallen");
    EXPECT_LT(distance(pixel(x, y), as_colour(kSky)), 6);
}

// The start flagger shows the board of the moment of the start and walks from A to B once
// the gate has dropped (the gate drop at 10 s: boards 0, 1 and 2 in its first second,
// then 3 while walking for 2 s, then 4 at B).
TEST_F(Scene, TheStartFlaggerShowsTheRaceStart) {
    race.timed = true; // flaggers work on tracks with timing
    const std::vector<std::uint8_t> colours[5] = {
        {255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255}, {255, 255, 0, 255}, {255, 0, 255, 255}};
    StartFlagger &f = scenery_edit().start_flagger;
    for (int k = 0; k < 5; ++k) {
        write_png("board" + std::to_string(k) + ".png", colours[k]);
        f.textures[k] = "@board" + std::to_string(k) + ".png";
    }
    f.present = true;
    f.a[0] = -6;
    f.b[0] = 6;
    f.a[2] = f.b[2] = -15;
    f.period = 2;
    f.billboard = billboard_add(-6, 0, -15, 4, 0.5f, "@board0.png");
    race.gate_drop = 10 * 128;
    const struct {
        double t, x;
        int board;
    } cases[] = {{9.95, -6, 0}, {10.2, -6, 1}, {10.7, -6, 2}, {12, 0, 3}, {14, 6, 4}};
    for (const auto &c : cases) {
        race.clock = int(c.t * 128);
        draw(north(2));
        std::vector<int> p = pixel(column_of(c.x / 15), row_of(0));
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR(p[std::size_t(k)], colours[c.board][std::size_t(k)], 8) << c.t;
    }
}

} // namespace
