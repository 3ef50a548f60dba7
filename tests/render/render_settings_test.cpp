// Capabilities from the driver's strings, the derived render settings, the presets and
// the projection's extents: all without OpenGL.
#include "files/config.h"
#include "files/graphics_presets.h"
#include "files/settings.h"
#include "render/caps.h"
#include "render/frame_state.h"
#include "render/render_settings.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace {

// Checks that extension_present matches a name only as a whole blank-separated token: a longer
// token that starts with the name ("GL_ARB_multitexture_foo") or ends with it
// ("XGL_ARB_multitexture") does not count. An empty list, an empty name or a name holding a blank
// never matches.
TEST(Extensions, OnlyWholeTokensCount) {
    // Mesa's list runs to several kilobytes: the test works over any length.
    std::string mesa;
    // Four hundred filler tokens come before the wanted name, so the search has to cross several
    // kilobytes. "GL_EXT_filler_39" must be found among them, but "GL_EXT_filler_4000" must not,
    // since no token goes past 399.
    for (int i = 0; i < 400; i++) mesa += "GL_EXT_filler_" + std::to_string(i) + " ";
    mesa += "GL_ARB_fragment_shader";
    struct Case {
        std::string extensions;
        const char *name;
        bool present;
    };
    // Each row gives the extension string, the name looked up and whether it should be found.
    const Case cases[] = {
        {"GL_ARB_multitexture_foo GL_EXT_framebuffer_object", "GL_ARB_multitexture", false},
        {"GL_ARB_multitexture_foo GL_EXT_framebuffer_object", "GL_EXT_framebuffer_object", true},
        {"GL_ARB_multitexture_foo GL_ARB_multitexture", "GL_ARB_multitexture", true},
        {"XGL_ARB_multitexture", "GL_ARB_multitexture", false},
        {"GL_ARB_multitexture", "GL_ARB_multitexture", true},
        {"GL_ARB_vertex_shader GL_ARB_multitexture ", "GL_ARB_multitexture", true},
        {"GL_A GL_B", "GL_A GL_B", false}, // a name holding a blank is never present
        {"", "GL_ARB_multitexture", false},
        {"GL_ARB_multitexture", "", false},
        {mesa, "GL_ARB_fragment_shader", true},
        {mesa, "GL_EXT_filler_39", true},
        {mesa, "GL_EXT_filler_4000", false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(extension_present(c.extensions.c_str(), c.name), c.present)
            << c.name << " in '" << c.extensions.substr(0, 60) << "'";

    // A null vendor is stored as "NULL". The only multitexture token here has a suffix, so
    // has_multitexture stays false and texture_units comes out as 1 even though 8 units are passed
    // in. The version "4.5 (...)" parses to 4 and 5.
    RenderCaps caps;
    render_caps_from_strings(caps, nullptr, "llvmpipe", "4.5 (Compatibility Profile) Mesa 22.3.6",
                             "GL_ARB_multitexture_foo GL_EXT_framebuffer_object", 8);
    EXPECT_FALSE(caps.has_multitexture);
    EXPECT_TRUE(caps.has_fbo);
    EXPECT_EQ(caps.texture_units, 1);
    EXPECT_EQ(caps.vendor, "NULL");
    EXPECT_EQ(caps.version_major, 4);
    EXPECT_EQ(caps.version_minor, 5);
    // A version that does not parse leaves the numbers as they were.
    render_caps_from_strings(caps, "v", "r", "OpenGL ES", "GL_ARB_multitexture", 4);
    // "OpenGL ES" gives no number, so major stays 4 from the previous call; with multitexture now
    // present, the 4 units passed in are kept.
    EXPECT_EQ(caps.version_major, 4);
    EXPECT_EQ(caps.texture_units, 4);
}

// Builds the caps of a 2.1 driver with multitexture, both shader extensions and framebuffer
// objects, with `units` as its texture-unit count. Only the unit count varies between tests.
RenderCaps shader_driver(int units) {
    RenderCaps caps;
    render_caps_from_strings(caps, "v", "r", "2.1",
                             "GL_ARB_multitexture GL_ARB_vertex_shader GL_ARB_fragment_shader "
                             "GL_EXT_framebuffer_object",
                             units);
    return caps;
}

// settings() is global state, so it is reset both before and after each test to keep values from
// carrying over.
class RenderSettingsTest : public ::testing::Test {
protected:
    void SetUp() override { settings_reset(); }
    void TearDown() override { settings_reset(); }
};

TEST_F(RenderSettingsTest, ModelDetailSetsTheLevelOfDetailRule) {
    struct Case {
        double model_detail;
        float bias, scale;
    };
    // The expected scales fit (2 - detail / 50) cubed: 8 at 0, 1.8^3 at 10, 1.4^3 at 30, 1 at 50
    // and 0 at 100. The bias is 50 at details 0 and 10 and 0 from 30 upward.
    const Case cases[] = {{0, 50, 8},
                          {50, 0, 1},
                          {100, 0, 0},
                          {10, 50, 1.8f * 1.8f * 1.8f},
                          {30, 0, 1.4f * 1.4f * 1.4f}};
    for (const Case &c : cases) {
        settings().model_detail.value = c.model_detail;
        RenderSettings r = render_settings_derive(settings(), {}, RenderCaps(), false);
        EXPECT_FLOAT_EQ(r.model_lod_bias, c.bias) << c.model_detail;
        EXPECT_NEAR(r.model_lod_scale, c.scale, 1e-4) << c.model_detail;
    }
    // The command line replaces both; the scale is held inside 1e-6 .. 1e6.
    RenderOptions o;
    // Both command-line values replace the derived ones; the scale of 1e9 is then held at the 1e6
    // ceiling.
    o.model_lod_bias = -3;
    o.model_lod_scale = 1e9;
    RenderSettings r = render_settings_derive(settings(), o, RenderCaps(), false);
    EXPECT_FLOAT_EQ(r.model_lod_bias, -3);
    EXPECT_FLOAT_EQ(r.model_lod_scale, 1e6f);
}

TEST_F(RenderSettingsTest, TextureDetailGivesTheReductions) {
    struct Case {
        double model_detail, ground_detail;
        std::optional<int> both, ground;
        int model_reduction, ground_reduction;
    };
    // With no command-line value, the reduction is 10 minus the detail, truncated: 9 gives 1 and 0
    // gives 10. At 9.9 and 9.5 the remainders 0.1 and 0.5 both truncate to 0.
    const Case cases[] = {
        {9, 10, {}, {}, 1, 0},    {9, 0, {}, {}, 1, 10},
        {9.9, 9.5, {}, {}, 0, 0}, // truncated toward zero
        {9, 0, 7, {}, 4, 4},      // "--texture-detail 7": both, held at 4
        {9, 0, 7, 2, 4, 2},       // "--ground-texture-detail 2" after it
    };
    for (const Case &c : cases) {
        settings().model_texture_detail.value = c.model_detail;
        settings().ground_texture_detail.value = c.ground_detail;
        RenderOptions o;
        o.model_texture_reduction = c.both;
        // The ground option falls back to the shared one, so a ground-only value given later wins
        // over it.
        o.ground_texture_reduction = c.ground ? c.ground : c.both;
        RenderSettings r = render_settings_derive(settings(), o, RenderCaps(), false);
        EXPECT_EQ(r.model_texture_reduction, c.model_reduction);
        EXPECT_EQ(r.ground_texture_reduction, c.ground_reduction);
    }
}

// Shaders come on only when use_shader is "Yes", there are at least four texture units and the
// programs linked. Terrain shaders follow them because the terrain method is "Shaders/Direct".
// Every row has framebuffer objects, since the driver lists the extension.
TEST_F(RenderSettingsTest, ShadersNeedTheSettingFourUnitsAndLinkedPrograms) {
    Settings &s = settings();
    choice_select(s.render_texture, "Shaders/Direct");
    struct Case {
        const char *what;
        const char *use_shader;
        int units;
        bool linked;
        bool shaders;
    };
    const Case cases[] = {
        {"capable and linked", "Yes", 4, true, true},
        {"two texture units", "Yes", 2, true, false},
        {"switched off", "No", 8, true, false},
        {"programs failed", "Yes", 8, false, false},
    };
    for (const Case &c : cases) {
        choice_select(s.use_shader, c.use_shader);
        RenderSettings r = render_settings_derive(s, {}, shader_driver(c.units), c.linked);
        EXPECT_EQ(r.shaders, c.shaders) << c.what;
        EXPECT_EQ(r.terrain_shaders, c.shaders) << c.what;
        EXPECT_TRUE(r.framebuffer_objects);
    }
    // A driver with two units is not shader-capable whatever the settings say.
    EXPECT_FALSE(render_shader_capable(shader_driver(2)));
    // Shaders without a "Shaders/..." terrain method leave the terrain on its own path.
    choice_select(s.use_shader, "Yes");
    choice_select(s.render_texture, "Hardware/Direct");
    // With shaders on but a "Hardware/Direct" terrain method, terrain_shaders stays off and the
    // terrain method index is 2.
    RenderSettings r = render_settings_derive(s, {}, shader_driver(4), true);
    EXPECT_TRUE(r.shaders);
    EXPECT_FALSE(r.terrain_shaders);
    EXPECT_EQ(r.terrain_method, 2);
}

TEST_F(RenderSettingsTest, OtherDerivedValues) {
    Settings &s = settings();
    s.ground_detail.value = 50;
    choice_select(s.ground_texture_dim, "512x512");
    choice_select(s.ground_mipmaps, "No");
    choice_select(s.texture_compress, "Always");
    s.roost_density.value = 259.9;
    s.xres = 800;
    s.yres = 600;
    RenderOptions o;
    o.height = 700;
    o.flat_shading = true;
    RenderSettings r = render_settings_derive(s, o, RenderCaps(), false);
    // A ground detail of 50 gives a ground LOD error of 0.0025, and "Always" compression maps to
    // 2.
    EXPECT_FLOAT_EQ(r.ground_lod_error, 0.0025f);
    EXPECT_EQ(r.ground_texture_size, 512);
    EXPECT_FALSE(r.ground_mipmaps);
    EXPECT_EQ(r.texture_compress, 2);
    // The roost density 259.9 is truncated to 259. The command-line height of 700 replaces yres,
    // while the width stays at the settings' 800.
    EXPECT_EQ(r.roost_count, 259);
    EXPECT_EQ(r.width, 800);
    EXPECT_EQ(r.height, 700);
    EXPECT_TRUE(r.flat_shading);
    // A ground detail of 0 must not divide by zero.
    s.ground_detail.value = 0;
    o.roost_count = 5000;
    r = render_settings_derive(s, o, RenderCaps(), false);
    EXPECT_TRUE(std::isfinite(r.ground_lod_error));
    // A command-line roost count of 5000 is held at 1000.
    EXPECT_EQ(r.roost_count, 1000);
    o.ground_lod_error = 0.5;
    // An explicit ground LOD error replaces the derived one.
    EXPECT_FLOAT_EQ(render_settings_derive(s, o, RenderCaps(), false).ground_lod_error, 0.5f);
}

TEST_F(RenderSettingsTest, WithoutAConfigurationTheCompatibilityPresetHolds) {
    // The sandbox holds no config file at first, so config_read leaves the preset's values as they
    // are and the label names the preset.
    VfsSandbox box;
    graphics_preset_apply(settings(), kPresetCompatibility);
    config_read();
    EXPECT_EQ(graphics_preset_label(settings()), "Current Settings: Compatibility");
    RenderSettings r = render_settings_derive(settings(), {}, shader_driver(8), true);
    EXPECT_EQ(r.terrain_method, 0); // "Software"
    EXPECT_EQ(r.ground_texture_size, 64);
    EXPECT_EQ(r.texture_compress, 0);
    EXPECT_TRUE(r.shaders);

    // A configuration value overrides the preset; the label then names another column
    // or none.
    box.write_home("config", "texture_compress=Yes\n");
    // Once texture_compress is written to the config, reapplying the preset and reading the config
    // again leaves a value that matches no preset column, so the label reads "Custom".
    box.reset();
    graphics_preset_apply(settings(), kPresetCompatibility);
    config_read();
    EXPECT_EQ(graphics_preset_label(settings()), "Current Settings: Custom");
    const char *const labels[kPresetCount] = {
        "Current Settings: Compatibility", "Current Settings: High FPS", "Current Settings: Normal",
        "Current Settings: High Detail"};
    // Applying each preset without reading the config gives its own label, in index order.
    for (int p = 0; p < kPresetCount; p++) {
        graphics_preset_apply(settings(), p);
        EXPECT_EQ(graphics_preset_label(settings()), labels[p]);
    }
}

// A 110-degree field of view is a 55-degree horizontal half-angle up to 4:3. For 1920x1080, ty
// stays at tan 55 x 0.75 and tx widens by the aspect to tan 55 x 0.75 x 1920 / 1080. For the
// taller 600x800, tx stays at tan 55 and ty grows to tan 55 x 800 / 600.
TEST(Projection, FieldOfViewIsHorizontalUpToFourByThree) {
    const double t55 = std::tan(55 * M_PI / 180);
    struct Case {
        int width, height;
        double tx, ty;
    };
    const Case cases[] = {
        {800, 600, t55, t55 * 0.75},
        {1920, 1080, t55 * 0.75 * 1920 / 1080, t55 * 0.75},
        {600, 800, t55, t55 * 800 / 600},
    };
    for (const Case &c : cases) {
        Projection p = projection_extents(c.width, c.height, 110);
        EXPECT_NEAR(p.tx, c.tx, 1e-12) << c.width << "x" << c.height;
        EXPECT_NEAR(p.ty, c.ty, 1e-12) << c.width << "x" << c.height;
    }
    // A minimised window (height 0) or a silly field of view still gives a frustum.
    for (double fov : {110.0, 0.0, 180.0, double(NAN)}) {
        // A height of 0 and fields of view of 0, 180 or NaN must still give finite, positive
        // extents.
        Projection p = projection_extents(800, 0, fov);
        EXPECT_TRUE(std::isfinite(p.tx) && std::isfinite(p.ty) && p.tx > 0 && p.ty > 0) << fov;
    }
}

} // namespace
