/*
 * Holds four fixed columns of graphics values and either copies one column into a settings record
 * or finds which column the record's values equal exactly. The menu label is built from that
 * match.
 */
#include "files/graphics_presets.h"

#include "files/settings.h"

namespace {

// One preset column; choices are given by index into their lists.
struct PresetColumn {
    // Shown in the label. Rows of kPresets are indexed by GraphicsPreset, so their order must
    // follow that enum.
    const char *name;
    double ground_detail, ground_texture_detail;
    int ground_texture_dim, ground_mipmaps, texture_compress, render_texture, use_shader;
    double model_detail, model_texture_detail;
    int lens_flare, reflections;
    double roost_density;
};

// ground_texture_dim: 1 = "64x64", 2 = "128x128", 3 = "256x256"; render_texture: 0
// "Software", 2 "Hardware/Direct", 4 "Shaders/Direct"; the yes/no choices 0 = "No".
constexpr PresetColumn kPresets[kPresetCount] = {
    {"Compatibility", 70, 9, 1, 1, 0, 0, 1, 50, 9, 1, 1, 1000},
    {"High FPS", 50, 7, 1, 1, 1, 2, 0, 25, 7, 0, 0, 0},
    {"Normal", 70, 9, 2, 1, 1, 4, 1, 50, 9, 1, 1, 1000},
    {"High Detail", 90, 10, 3, 1, 0, 4, 1, 75, 10, 1, 1, 1000},
};

} // namespace

void graphics_preset_apply(Settings &s, int preset) {
    // An out-of-range preset changes nothing. Only these twelve fields are set; the choices' texts
    // and held text stay as they are.
    if (preset < 0 || preset >= kPresetCount) return;
    const PresetColumn &p = kPresets[preset];
    s.ground_detail.value = p.ground_detail;
    s.ground_texture_detail.value = p.ground_texture_detail;
    s.ground_texture_dim.index = p.ground_texture_dim;
    s.ground_mipmaps.index = p.ground_mipmaps;
    s.texture_compress.index = p.texture_compress;
    s.render_texture.index = p.render_texture;
    s.use_shader.index = p.use_shader;
    s.model_detail.value = p.model_detail;
    s.model_texture_detail.value = p.model_texture_detail;
    s.lens_flare.index = p.lens_flare;
    s.reflections.index = p.reflections;
    s.roost_density.value = p.roost_density;
}

int graphics_preset_matching(const Settings &s) {
    int match = -1;
    for (int i = 0; i < kPresetCount; i++) {
        const PresetColumn &p = kPresets[i];
        // Doubles are compared exactly, so a detail set to 70.5 matches no column. The four
        // columns differ from one another, so at most one can match.
        if (s.ground_detail.value == p.ground_detail &&
            s.ground_texture_detail.value == p.ground_texture_detail &&
            s.ground_texture_dim.index == p.ground_texture_dim &&
            s.ground_mipmaps.index == p.ground_mipmaps &&
            s.texture_compress.index == p.texture_compress &&
            s.render_texture.index == p.render_texture && s.use_shader.index == p.use_shader &&
            s.model_detail.value == p.model_detail &&
            s.model_texture_detail.value == p.model_texture_detail &&
            s.lens_flare.index == p.lens_flare && s.reflections.index == p.reflections &&
            s.roost_density.value == p.roost_density)
            match = i;
    }
    return match;
}

std::string graphics_preset_label(const Settings &s) {
    int preset = graphics_preset_matching(s);
    // Example: Normal's twelve values give "Current Settings: Normal", and any other mix gives
    // "Current Settings: Custom".
    return std::string("Current Settings: ") + (preset < 0 ? "Custom" : kPresets[preset].name);
}
