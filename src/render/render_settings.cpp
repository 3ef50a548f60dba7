/*
 * Builds one RenderSettings value from the configuration, the command-line overrides and the
 * driver's capabilities, and formats it as two log lines. One file-local instance holds the
 * settings in force, and render_settings() hands it out by reference. render_settings_derive only
 * returns a new value and never writes that instance. The summary tests the same conditions as the
 * derivation, in a fixed order, so it can name the first one that turned shaders off.
 */
#include "render/render_settings.h"

#include "files/settings.h"
#include "render/caps.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

RenderSettings g_render_settings;

// Clamps before converting, so the int cast never sees a value out of range; inside the range it
// truncates toward zero, so 3.9 gives 3.
int truncate_clamped(double v, int lo, int hi) {
    if (!(v >= lo)) return lo; // NaN too
    if (v > hi) return hi;
    return int(v);
}

} // namespace

// Every call returns the same instance, so a change made through the reference is seen by all
// later callers.
RenderSettings &render_settings() {
    return g_render_settings;
}

bool render_shader_capable(const RenderCaps &caps) {
    return caps.has_fragment_shader && caps.texture_units >= 4;
}

RenderSettings render_settings_derive(const Settings &s, const RenderOptions &o,
                                      const RenderCaps &caps, bool programs_linked) {
    RenderSettings r;
    // An override wins; otherwise the configured resolution is taken as it stands.
    r.width = o.width ? *o.width : s.xres;
    r.height = o.height ? *o.height : s.yres;
    r.flat_shading = o.flat_shading;
    r.no_vertex_arrays = o.no_vertex_arrays;
    // An override is clamped as an int; otherwise the configured density is truncated, so 250.7
    // gives 250.
    r.roost_count = o.roost_count ? std::clamp(*o.roost_count, 0, 1000)
                                  : truncate_clamped(s.roost_density.value, 0, 1000);
    // Detail counts up and reduction counts down: a detail of 7.5 gives 10 - 7.5 = 2.5, truncated
    // to 2, and any detail of 10 or more gives 0.
    r.model_texture_reduction = truncate_clamped(10 - s.model_texture_detail.value, 0, 10);
    r.ground_texture_reduction = truncate_clamped(10 - s.ground_texture_detail.value, 0, 10);
    // An override replaces the configured reduction but is held to 0..4, narrower than the
    // configured 0..10.
    if (o.model_texture_reduction)
        r.model_texture_reduction = std::clamp(*o.model_texture_reduction, 0, 4);
    if (o.ground_texture_reduction)
        r.ground_texture_reduction = std::clamp(*o.ground_texture_reduction, 0, 4);
    // Each index step doubles 32: index 2 gives 128, and index 5 gives 1024.
    r.ground_texture_size = 32 << std::clamp(s.ground_texture_dim.index, 0, 5);
    r.ground_mipmaps = s.ground_mipmaps.index != 0;
    r.terrain_method = std::clamp(s.render_texture.index, 0, 4);
    r.texture_compress = std::clamp(s.texture_compress.index, 0, 2);
    r.shaders = s.use_shader.index == 1 && render_shader_capable(caps) && programs_linked;
    // Terrain methods 3 and 4 count only when shaders passed all three tests above.
    r.terrain_shaders = r.shaders && r.terrain_method >= 3;
    r.framebuffer_objects = caps.has_fbo;
    r.reflections = s.reflections.index == 1;
    r.lens_flares = s.lens_flare.index == 1;
    // A detail of 0 would divide by zero: it gives the coarsest finite error, that of 1.
    r.ground_lod_error = float(0.125 / std::max(1.0, s.ground_detail.value));
    if (o.ground_lod_error) r.ground_lod_error = float(*o.ground_lod_error);
    const double detail = s.model_detail.value;
    // A detail of 10 or less gives a bias of 50 and a detail of 30 or more gives 0; detail 20
    // gives 50 - 50 * 0.5 = 25.
    r.model_lod_bias = float(50 - 50 * std::clamp((detail - 10) * 0.05, 0.0, 1.0));
    if (o.model_lod_bias) r.model_lod_bias = float(*o.model_lod_bias);
    // Detail 50 gives a scale of exactly 1. Lower detail gives a scale above 1, which is then
    // cubed, so detail 0 gives 2 cubed = 8. Detail 75 gives 0.5, which is not cubed.
    double scale = std::clamp(100 - detail, 0.0, 100.0) * 0.02;
    if (scale > 1) scale = scale * scale * scale;
    r.model_lod_scale = float(scale);
    // The override is kept between 1e-6 and 1e6, so the scale is never zero or negative.
    if (o.model_lod_scale) r.model_lod_scale = float(std::clamp(*o.model_lod_scale, 1e-6, 1e6));
    return r;
}

std::string render_settings_summary(const Settings &s, const RenderSettings &r,
                                    const RenderCaps &caps) {
    static const char *const kMethods[5] = {"Software", "Hardware/Copy", "Hardware/Direct",
                                            "Shaders/Copy", "Shaders/Direct"};
    // The buffer starts empty and every branch below fills it. The tests run setting first, then
    // each capability, so the earliest failing one is named.
    char why[96] = "";
    if (r.shaders)
        std::snprintf(why, sizeof why, "on");
    else if (s.use_shader.index != 1)
        std::snprintf(why, sizeof why, "off (Use Shader Programs is No)");
    else if (!caps.has_fragment_shader)
        std::snprintf(why, sizeof why, "off (no GL_ARB_fragment_shader: fixed-function paths)");
    else if (caps.texture_units < 4)
        std::snprintf(why, sizeof why, "off (%d texture units: fixed-function paths)",
                      caps.texture_units);
    else if (!caps.has_vertex_shader)
        std::snprintf(why, sizeof why, "off (no GL_ARB_vertex_shader: fixed-function paths)");
    else
        std::snprintf(why, sizeof why, "off (the programs did not link: fixed-function paths)");
    // snprintf cuts off anything past the buffer's 1024 bytes instead of writing beyond it.
    char text[1024];
    std::snprintf(
        text, sizeof text,
        "Render settings: %dx%d, shader programs %s, terrain %s%s, framebuffer objects %s, "
        "texture compression %s\n"
        "Render settings: model texture reduction %d, ground texture reduction %d, ground "
        "texture %dx%d%s, ground error %g, model detail bias %g scale %g, roost %d, "
        "reflections %s, lens flares %s%s%s\n",
        r.width, r.height, why, kMethods[std::clamp(r.terrain_method, 0, 4)],
        r.terrain_shaders ? " with shaders" : "", r.framebuffer_objects ? "on" : "off",
        r.texture_compress == 0   ? "off"
        : r.texture_compress == 1 ? "where asked"
                                  : "always",
        r.model_texture_reduction, r.ground_texture_reduction, r.ground_texture_size,
        r.ground_texture_size, r.ground_mipmaps ? " with mipmaps" : "", double(r.ground_lod_error),
        double(r.model_lod_bias), double(r.model_lod_scale), r.roost_count,
        r.reflections ? "on" : "off", r.lens_flares ? "on" : "off",
        r.flat_shading ? ", flat shading" : "", r.no_vertex_arrays ? ", no vertex arrays" : "");
    return text;
}
