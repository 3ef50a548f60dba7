// The graphics presets of the menu: four columns of the twelve settings that trade detail
// for speed, and which column the settings match.
#pragma once
#include <string>

struct Settings;

// The graphics presets, in menu order.
enum GraphicsPreset {
    kPresetCompatibility,
    kPresetHighFps,
    kPresetNormal,
    kPresetHighDetail,
    kPresetCount
};
// Sets the twelve preset settings to the preset's column.
void graphics_preset_apply(Settings &settings, int preset);
// The last preset whose twelve values all equal the settings', or -1.
int graphics_preset_matching(const Settings &settings);
// "Current Settings: Compatibility" ... "Current Settings: Custom".
std::string graphics_preset_label(const Settings &settings);
