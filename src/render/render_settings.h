// The render settings derived once at start-up from the configuration, the command line
// and the driver's capabilities.
#pragma once
#include <optional>
#include <string>

struct Settings;
struct RenderCaps;

struct RenderSettings {
    int width = 640, height = 480;   // window size
    bool flat_shading = false;       // "--fugly"
    bool no_vertex_arrays = false;   // "--novertexarrays": immediate mode
    int roost_count = 0;             // roost particles
    int model_texture_reduction = 1; // 0..10: mip levels dropped from model textures
    int ground_texture_reduction = 1;
    int ground_texture_size = 128; // 32 .. 1024
    bool ground_mipmaps = true;
    bool terrain_shaders = false;
    int terrain_method = 0;           // 0 "Software" .. 4 "Shaders/Direct"
    int texture_compress = 0;         // 0 "No", 1 "Yes", 2 "Always"
    bool shaders = false;             // shader programs in use
    bool framebuffer_objects = false; // the terrain pages may render into textures
    bool reflections = false;
    bool lens_flares = false;
    float ground_lod_error = 0.0025f;
    float model_lod_bias = 0;
    float model_lod_scale = 1;
};

// The settings in force (defaults until start-up derives them).
RenderSettings &render_settings();

// The command line's overrides (absent = keep the configured value).
struct RenderOptions {
    bool flat_shading = false, no_vertex_arrays = false;
    std::optional<int> width, height;
    std::optional<int> model_texture_reduction, ground_texture_reduction, roost_count;
    std::optional<double> ground_lod_error, model_lod_bias, model_lod_scale;
};

// A driver with GL_ARB_fragment_shader and at least four texture units.
bool render_shader_capable(const RenderCaps &caps);

// Derives the settings. shaders is on only when "Use Shader Programs" is "Yes", the
// driver is shader-capable and programs_linked; terrain_shaders also needs a "Shaders/..."
// terrain method. Integers truncate toward zero.
RenderSettings render_settings_derive(const Settings &settings, const RenderOptions &options,
                                      const RenderCaps &caps, bool programs_linked);

// The derived settings in a few lines for the log: the paths in use (shaders and why not,
// terrain method, framebuffer objects, compression) and the detail values.
std::string render_settings_summary(const Settings &settings, const RenderSettings &derived,
                                    const RenderCaps &caps);
