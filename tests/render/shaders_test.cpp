// The shader programs on the offscreen context: each one draws its formula (lighting,
// normal maps, specular highlights, the environment lookup, fog, the ground programs,
// skinning), the program table's bookkeeping, and the fallback when compiling fails.
// Where the driver offers no shaders (the run with the extensions removed) the programs
// must not compile and the fixed-function pipeline draws instead.
#include "files/settings.h"
#include "platform/log.h"
#include "render/caps.h"
#include "render/frame_state.h"
#include "render/gl_api.h"
#include "race/scenery.h"
#include "render/render_settings.h"
#include "render/shaders.h"
#include "render/textures.h"
#include "support/render_fixture.h"
#include "support/tempdir.h"
#include "support/test_images.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

class Shaders : public RenderTest {
protected:
    // Compiles the programs; where the driver cannot run them, checks that they do not
    // compile and returns false (the test then covers the fixed path or stops).
    bool programs() {
        bool linked = shader_compile_all();
        EXPECT_EQ(linked, shaders_available());
        return linked;
    }

    // A 1 x 1 texture of one colour (no mipmaps needed). Creating a texture leaves the
    // active unit unbound: make every texture before binding any.
    static unsigned solid(std::vector<std::uint8_t> colour) {
        return texture_create(colour.data(), 1, 1, int(colour.size()), kTextureSingleLevel);
    }
    static unsigned picture(const std::vector<std::uint8_t> &px, int w, int h, int channels) {
        return texture_create(px.data(), w, h, channels, kTextureSingleLevel);
    }
    static void bind_unit(int unit, unsigned tid) {
        render_bind_texture_unit(unit, tid);
        if (tid) gl.Enable(GL_TEXTURE_2D);
    }
    static void unbind_units() {
        for (int unit = std::min(render_caps().texture_units, 3) - 1; unit >= 0; unit--) {
            render_bind_texture_unit(unit, 0);
            gl.Disable(GL_TEXTURE_2D);
        }
    }

    // The sun along dir (eye space, identity modelview), a grey material.
    static void light_scene(float x, float y, float z, float diffuse = 0.6f, float specular = 0,
                            float shininess = 20) {
        const float position[4] = {x, y, z, 0};
        const float one[4] = {1, 1, 1, 1};
        const float ambient[4] = {0.2f, 0.2f, 0.2f, 1};
        const float none[4] = {0, 0, 0, 1};
        const float mat_diffuse[4] = {diffuse, diffuse, diffuse, 1};
        const float mat_specular[4] = {specular, specular, specular, 1};
        gl.MatrixMode(GL_MODELVIEW);
        gl.LoadIdentity();
        gl.Lightfv(GL_LIGHT0, GL_POSITION, position);
        gl.Lightfv(GL_LIGHT0, GL_DIFFUSE, one);
        gl.Lightfv(GL_LIGHT0, GL_AMBIENT, ambient);
        gl.Lightfv(GL_LIGHT0, GL_SPECULAR, one);
        gl.LightModelfv(GL_LIGHT_MODEL_AMBIENT, none);
        gl.Materialfv(GL_FRONT_AND_BACK, GL_AMBIENT, one);
        gl.Materialfv(GL_FRONT_AND_BACK, GL_DIFFUSE, mat_diffuse);
        gl.Materialfv(GL_FRONT_AND_BACK, GL_SPECULAR, mat_specular);
        gl.Materialf(GL_FRONT_AND_BACK, GL_SHININESS, shininess);
        gl.Fogf(GL_FOG_DENSITY, 0);
        gl.Color4f(1, 1, 1, 1);
    }

    // A quad facing the viewer with a normal and a tangent (texture coordinate set 1).
    static void quad(float x0, float y0, float x1, float y1, float z, const float n[3],
                     const float t[3] = nullptr) {
        static const float kTangent[3] = {1, 0, 0};
        if (!t) t = kTangent;
        const float corners[4][2] = {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
        const float st[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
        gl.Begin(GL_QUADS);
        for (int i = 0; i < 4; i++) {
            gl.Normal3f(n[0], n[1], n[2]);
            if (gl.MultiTexCoord3fvARB && render_caps().has_multitexture)
                gl.MultiTexCoord3fvARB(GL_TEXTURE1_ARB, t);
            gl.TexCoord2f(st[i][0], st[i][1]);
            gl.Vertex3f(corners[i][0], corners[i][1], z);
        }
        gl.End();
    }

    static int grey(const std::vector<int> &p) { return (p[0] + p[1] + p[2]) / 3; }
};

constexpr float kFacing[3] = {0, 0, 1};

TEST_F(Shaders, ProgramTableBookkeeping) {
    if (!programs()) {
        EXPECT_EQ(shader_handle(kShaderLit), 0u);
        shader_use(kShaderLit);
        EXPECT_EQ(shader_current(), 0);
        return;
    }
    for (int s = 1; s < kShaderSlotCount; s++) EXPECT_NE(shader_handle(s), 0u) << s;
    EXPECT_EQ(shader_handle(0), 0u);
    EXPECT_EQ(shader_handle(8), 0u);
    render_stats_reset();
    shader_use(kShaderLit);
    shader_use(kShaderLit);
    shader_use(9);
    EXPECT_EQ(shader_current(), kShaderLit);
    shader_use(kShaderTerrain);
    shader_use(0);
    EXPECT_EQ(render_stats().shader_changes, 3);
    // The samplers sit on their units.
    struct Sampler {
        int slot;
        const char *name;
        int unit;
    };
    const Sampler samplers[] = {{kShaderNormLit, "nmap", 1},     {kShaderNormEnv, "nmap", 1},
                                {kShaderNormSpecLit, "smap", 2}, {kShaderTerrain, "nmap", 1},
                                {kShaderTerrain, "smap", 2},     {kShaderTerrainNormals, "base", 1},
                                {kShaderLit, "tex", 0}};
    for (const Sampler &s : samplers) {
        GLint at = gl.GetUniformLocationARB(shader_handle(s.slot), s.name);
        ASSERT_NE(at, -1) << s.name;
        GLint unit = -1;
        gl.GetUniformivARB(shader_handle(s.slot), at, &unit);
        EXPECT_EQ(unit, s.unit) << shader_source(s.slot).name << " " << s.name;
    }
}

TEST_F(Shaders, TheLitSideIsBrighter) {
    const bool shaded = programs();
    render_set_projection(kWidth, kHeight, 90);
    light_scene(0, 0, 1);
    bind_unit(0, solid({255, 255, 255}));
    if (shaded) {
        shader_use(kShaderLit);
    } else {
        gl.Enable(GL_LIGHTING);
        gl.Enable(GL_LIGHT0);
    }
    const float away[3] = {1, 0, 0};
    quad(-2, -2, 0, 2, -2, kFacing); // left: faces the sun
    quad(0, -2, 2, 2, -2, away);     // right: edge-on to it
    shader_use(0);
    gl.Disable(GL_LIGHTING);
    unbind_units();
    save_image();
    // ambient 0.2 + diffuse 0.6 facing; ambient alone edge-on.
    EXPECT_NEAR(grey(pixel(32, 48)), 204, 3);
    EXPECT_NEAR(grey(pixel(96, 48)), 51, 3);
}

TEST_F(Shaders, ANormalMapTiltsTheLight) {
    if (!programs()) return;
    render_set_projection(kWidth, kHeight, 90);
    const float s = std::sqrt(0.5f);
    light_scene(s, 0, s); // from the right and the front
    const unsigned white = solid({255, 255, 255});
    struct Case {
        const char *what;
        std::vector<std::uint8_t> texel;
        int expected; // 0.2 + 0.6 * (n . l)
    };
    const Case cases[] = {
        {"flat", {128, 128, 255}, int(255 * (0.2 + 0.6 * s))},
        {"tilted toward the sun", {218, 128, 218}, 204},
        {"tilted away", {37, 128, 218}, 51},
    };
    for (const Case &c : cases) {
        gl.Clear(GL_COLOR_BUFFER_BIT);
        const unsigned normal = solid(c.texel);
        bind_unit(0, white);
        bind_unit(1, normal);
        shader_use(kShaderNormLit);
        quad(-2, -2, 2, 2, -2, kFacing);
        shader_use(0);
        EXPECT_NEAR(grey(pixel(64, 48)), c.expected, 4) << c.what;
    }
    save_image();
    unbind_units();
}

TEST_F(Shaders, SpecularHighlightWhereTheSunReflects) {
    if (!programs()) return;
    render_set_projection(kWidth, kHeight, 90);
    struct Case {
        const char *what;
        int slot;
        float material_specular;
        std::vector<std::uint8_t> specular_map;
        int centre, edge;
    };
    const Case cases[] = {
        {"lit, shiny material", kShaderLit, 1, {}, 255, 127},
        {"lit, dull material", kShaderLit, 0, {}, 127, 127},
        // The map's alpha gives the exponent: 0.375 * 128 + 0.125 = 48.
        {"specular map, white", kShaderNormSpecLit, 0, {255, 255, 255, 96}, 255, 127},
        {"specular map, black", kShaderNormSpecLit, 1, {0, 0, 0, 96}, 127, 127},
    };
    for (const Case &c : cases) {
        gl.Clear(GL_COLOR_BUFFER_BIT);
        light_scene(0, 0, 1, 0.3f, c.material_specular, 50);
        const unsigned white = solid({255, 255, 255}), flat = solid({128, 128, 255});
        const unsigned specular = c.specular_map.empty() ? 0 : solid(c.specular_map);
        bind_unit(0, white);
        bind_unit(1, flat);
        if (specular) bind_unit(2, specular);
        shader_use(c.slot);
        quad(-1, -1, 1, 1, -1, kFacing);
        shader_use(0);
        if (c.material_specular == 1 && c.slot == kShaderLit) save_image();
        unbind_units();
        EXPECT_GE(grey(pixel(64, 48)), c.centre - 4) << c.what;
        EXPECT_LE(grey(pixel(64, 48)), c.centre + 1) << c.what;
        EXPECT_NEAR(grey(pixel(1, 48)), c.edge, 4) << c.what;
    }
}

TEST_F(Shaders, TheEnvironmentTexelIsAtThePolarCoordinate) {
    if (!programs()) return;
    // A 64 x 64 image whose texel (x, y) holds (4x + 2, 4y + 2): the colour reads back
    // as the texture coordinate.
    std::vector<std::uint8_t> env(64 * 64 * 3);
    for (int y = 0; y < 64; y++)
        for (int x = 0; x < 64; x++) {
            env[(y * 64 + x) * 3] = std::uint8_t(4 * x + 2);
            env[(y * 64 + x) * 3 + 1] = std::uint8_t(4 * y + 2);
        }
    unsigned tid = picture(env, 64, 64, 3);
    render_set_projection(kWidth, kHeight, 90);
    const float c45 = std::sqrt(0.5f);
    struct Case {
        const char *what;
        float envmat[9]; // row by row
        float s, t;      // expected texture coordinate
    };
    const Case cases[] = {
        // Looking straight at the quad the reflection is (0, 0, 1): on the horizon
        // (radius 0.25) toward +z.
        {"identity", {1, 0, 0, 0, 1, 0, 0, 0, 1}, 0.5f, 0.75f},
        {"tilted 45 degrees up", {1, 0, 0, 0, c45, c45, 0, -c45, c45}, 0.5f, 0.625f},
        // A reflection straight up has no horizontal direction: the zenith, the centre.
        {"vertical", {1, 0, 0, 0, 0, 1, 0, -1, 0}, 0.5f, 0.5f},
        {"turned toward +x", {0, 0, 1, 0, 1, 0, -1, 0, 0}, 0.75f, 0.5f},
    };
    for (const Case &c : cases) {
        gl.Clear(GL_COLOR_BUFFER_BIT);
        shader_set_envmat(c.envmat);
        EXPECT_EQ(shader_current(), 0);
        bind_unit(0, tid);
        gl.Color4f(1, 1, 1, 1);
        shader_use(kShaderEnv);
        quad(-1, -1, 1, 1, -1, kFacing);
        shader_use(0);
        unbind_units();
        std::vector<int> p = pixel(64, 48);
        EXPECT_NEAR(p[0], c.s * 256, 5) << c.what;
        EXPECT_NEAR(p[1], c.t * 256, 5) << c.what;
        EXPECT_EQ(p[2], 0) << c.what;
    }
    save_image();
}

TEST_F(Shaders, FogTurnsDistantColourToTheFogColour) {
    const bool shaded = programs();
    render_set_projection(kWidth, kHeight, 90);
    light_scene(0, 0, 1);
    const float red[4] = {1, 0, 0, 1};
    gl.Fogfv(GL_FOG_COLOR, red);
    gl.Fogi(GL_FOG_MODE, GL_EXP);
    bind_unit(0, solid({255, 255, 255}));
    if (shaded) {
        shader_use(kShaderLit);
    } else {
        gl.Enable(GL_LIGHTING);
        gl.Enable(GL_LIGHT0);
        gl.Enable(GL_FOG);
    }
    gl.Fogf(GL_FOG_DENSITY, 0.5f);
    quad(-2, -2, 0, 2, -2, kFacing);
    gl.Fogf(GL_FOG_DENSITY, 0);
    quad(0, -2, 2, 2, -2, kFacing);
    shader_use(0);
    gl.Disable(GL_LIGHTING);
    gl.Disable(GL_FOG);
    unbind_units();
    save_image();
    std::vector<int> fogged = pixel(32, 48), clear = pixel(96, 48);
    EXPECT_NEAR(clear[0], 204, 3);
    EXPECT_NEAR(clear[1], 204, 3);
    // f = e^(-density * z). The programs take z as window depth / w: at 2 ft with planes
    // 0.25 and 5000 the depth is 0.875 and w 2, z = 1.75; the fixed path takes the eye
    // distance, 2. The colour becomes f * colour + (1 - f) * fog colour.
    const double f = std::exp(-0.5 * (shaded ? 1.75 : 2.0));
    EXPECT_NEAR(fogged[1], 204 * f, 4);
    EXPECT_NEAR(fogged[0], 204 * f + 255 * (1 - f), 4);
}

TEST_F(Shaders, TheGroundNormalCarriesTheLightFactor) {
    if (!programs()) return;
    render_set_projection(kWidth, kHeight, 90);
    light_scene(0, 1, 0); // the sun straight above
    struct Case {
        const char *what;
        std::vector<std::uint8_t> normal; // x in red, light factor in green, z in blue
        int expected;
    };
    const Case cases[] = {
        {"flat, half light", {128, 128, 128}, 127},
        {"flat, full light", {128, 255, 128}, 204},
        {"flat, shadowed", {128, 0, 128}, 51},
        // x and z of 1: 1 - x^2 - z^2 < 0 gives y = 0, not a NaN; the normal (1, 0, 1)
        // is edge-on to the sun.
        {"quantised past the circle", {255, 255, 255}, 51},
    };
    for (const Case &c : cases) {
        gl.Clear(GL_COLOR_BUFFER_BIT);
        const unsigned white = solid({255, 255, 255}), normal = solid(c.normal);
        const unsigned dull = solid({0, 0, 0});
        bind_unit(0, white);
        bind_unit(1, normal);
        bind_unit(2, dull);
        shader_use(kShaderTerrain);
        quad(-2, -2, 2, 2, -2, kFacing);
        shader_use(0);
        unbind_units();
        EXPECT_NEAR(grey(pixel(64, 48)), c.expected, 4) << c.what;
    }
    save_image();
}

TEST_F(Shaders, DecalNormalsAreReexpressedOnTheGround) {
    if (!programs()) return;
    render_test_ortho();
    // Texture matrix 1 maps the vertex to the ground normal texture's coordinate.
    gl.ActiveTextureARB(GL_TEXTURE1_ARB);
    gl.MatrixMode(GL_TEXTURE);
    gl.LoadIdentity();
    gl.MatrixMode(GL_MODELVIEW);
    gl.ActiveTextureARB(GL_TEXTURE0_ARB);
    render_forget_bindings();
    struct Case {
        const char *what;
        std::vector<std::uint8_t> decal; // up axis in blue
        std::vector<int> expected;
    };
    const Case cases[] = {
        {"flat decal", {128, 128, 255, 255}, {128, 204, 128}},
        // Tilted toward +x in the decal: -x on the ground (the decal's x is mirrored).
        {"tilted decal", {218, 128, 218, 255}, {37, 204, 128}},
    };
    for (const Case &c : cases) {
        gl.Clear(GL_COLOR_BUFFER_BIT);
        const unsigned decal = solid(c.decal), ground = solid({128, 204, 128});
        bind_unit(0, decal);
        bind_unit(1, ground);
        shader_use(kShaderTerrainNormals);
        render_test_quad(0, 0, 1, 1);
        shader_use(0);
        unbind_units();
        std::vector<int> p = pixel(64, 48);
        for (int i = 0; i < 3; i++) EXPECT_NEAR(p[i], c.expected[i], 3) << c.what << " " << i;
    }
}

TEST_F(Shaders, SkinningMovesVerticesByTheirBones) {
    if (!programs()) return;
    render_test_ortho();
    light_scene(0, 0, 1);
    bind_unit(0, solid({255, 255, 255}));
    shader_use(kShaderLit);
    const float centres[3 * 12] = {};
    float translations[3 * 12] = {};
    float rotations[9 * 12] = {};
    for (int b = 0; b < 12; b++) {
        rotations[9 * b] = rotations[9 * b + 4] = rotations[9 * b + 8] = 1;
        translations[3 * b] = 0.5f; // every bone shifts right by half the view
    }
    shader_set_bones(50, centres, translations, rotations);
    GLint nbones = -1;
    gl.GetUniformivARB(shader_handle(kShaderLit),
                       gl.GetUniformLocationARB(shader_handle(kShaderLit), "nbones"), &nbones);
    EXPECT_EQ(nbones, kMaxBone); // 50 is held to the bone limit
    const float weights[4] = {1, 0, 0, 0};
    const float bones[4] = {3, 0, 0, 0};
    gl.Begin(GL_QUADS);
    const float corners[4][2] = {{0, 0}, {0.25f, 0}, {0.25f, 1}, {0, 1}};
    for (const auto &v : corners) {
        gl.Normal3f(0, 0, 1);
        gl.MultiTexCoord4fvARB(GL_TEXTURE2_ARB, weights);
        gl.MultiTexCoord4fvARB(GL_TEXTURE3_ARB, bones);
        gl.Vertex3f(v[0], v[1], 0);
    }
    gl.End();
    shader_set_bones(0, nullptr, nullptr, nullptr);
    shader_use(0);
    unbind_units();
    save_image();
    EXPECT_LT(grey(pixel(16, 48)), 5);   // moved away from here
    EXPECT_GT(grey(pixel(80, 48)), 150); // to here
}

TEST_F(Shaders, ACompileFailureLeavesShadersOffWithTheLog) {
    TempDir dir;
    ScopedEnv env("ZELK_LOGFILE", dir.file("log.txt").c_str());
    log_reset_for_tests();
    shader_override_source_for_tests(kShaderNormLit, shader_source(kShaderNormLit).vertex,
                                     "void main() { gl_FragColor = undefined_thing; }\n");
    bool linked = shader_compile_all();
    shader_override_source_for_tests(kShaderNormLit, nullptr, nullptr);
    log_reset_for_tests();
    std::string log = dir.read("log.txt");
    EXPECT_FALSE(linked);
    for (int s = 0; s < kShaderSlotCount; s++) EXPECT_EQ(shader_handle(s), 0u) << s;
    shader_use(kShaderLit);
    EXPECT_EQ(shader_current(), 0);
    EXPECT_FALSE(render_settings_derive(settings(), {}, render_caps(), linked).shaders);
    if (shaders_available()) {
        // The programs before it logged their (empty or not) status; the failing one its
        // error text.
        EXPECT_NE(log.find("fragment shader status for norm_lit:"), std::string::npos) << log;
        EXPECT_NE(log.find("undefined_thing"), std::string::npos) << log;
        // Everything compiles again afterwards.
        EXPECT_TRUE(shader_compile_all());
    }
}

TEST_F(Shaders, ProjectionSurvivesAMinimisedWindowAndEqualPlanes) {
    scenery_edit().lighting.near_plane = 1;
    scenery_edit().lighting.far_plane = 1;
    render_set_projection(800, 0, 110);
    expect_no_gl_errors("render_set_projection");
    float m[16];
    gl.GetFloatv(GL_PROJECTION_MATRIX, m);
    for (float v : m) EXPECT_TRUE(std::isfinite(v));
    scenery_edit().lighting = TrackLighting();
    render_set_projection(800, 600, 110);
    gl.GetFloatv(GL_PROJECTION_MATRIX, m);
    EXPECT_NEAR(m[0], 1 / std::tan(55 * M_PI / 180), 1e-5);
    EXPECT_NEAR(m[5], 1 / (std::tan(55 * M_PI / 180) * 0.75), 1e-5);
    EXPECT_NEAR(projection().tx, std::tan(55 * M_PI / 180), 1e-9);
}

} // namespace
