/*
 * Connects the game to the renderer's parts. render_configure derives settings with whatever
 * capabilities are known and no linked programs; render_start detects the driver, links shaders
 * and derives them again; render_stop forgets references, releases the caches and resets the entry
 * points. Registration begin and end bracket a generation of the texture and model caches, with
 * number plates purged against the texture generation. The track hooks wrap texture and ground
 * calls so they do nothing without a context, and the frame functions forward to the scene,
 * frame_gl and screenshot code.
 */
#include "render/render.h"

#include "files/settings.h"
#include "platform/log.h"
#include "render/caps.h"
#include "render/font.h"
#include "render/frame_gl.h"
#include "render/frame_state.h"
#include "render/gl_api.h"
#include "render/model.h"
#include "render/number_plate.h"
#include "render/scene.h"
#include "render/screenshot.h"
#include "render/shaders.h"
#include "render/terrain_render.h"
#include "render/textures.h"
#include "track/hooks.h"

#include <string>

namespace {

// The shader programs when the setting asks for them and the driver can run them (logged).
bool link_programs(const RenderCaps &caps) {
    // Only index 1 of the use_shader choice links programs, and only when the driver can run them.
    if (settings().use_shader.index != 1 || !render_shader_capable(caps)) return false;
    const bool linked = shader_compile_all();
    log_printf(linked ? "Shader programs linked: lit, env, norm_lit, norm_env, norm_spec_lit, "
                        "terrain_normals, terrain\n"
                      : "Shader programs failed to link: fixed-function pipeline\n");
    // The result goes into render_settings_derive, so a failed link leaves the fixed-function
    // settings.
    return linked;
}

// The derived settings in the log, one line each.
void log_settings(const RenderCaps &caps) {
    std::string summary = render_settings_summary(settings(), render_settings(), caps);
    // Split at each newline; text after the last newline is not logged.
    for (std::size_t at = 0, end; (end = summary.find('\n', at)) != std::string::npos; at = end + 1)
        log_printf("%s\n", summary.substr(at, end - at).c_str());
}

// What track loading calls, inert without a context.
int track_texture_load(const char *name) {
    // 0 without a context, the same value as a texture that failed to load.
    return render_running() ? int(texture_load(name)) : 0;
}
unsigned long track_texture_memory() {
    return texture_memory();
}
// The int argument is ignored; the method comes from the render settings.
void track_terrain_setup(Terrain &t, int) {
    if (render_running())
        terrain_render_setup(t, terrain_method_for_choice(render_settings().terrain_method));
}
void track_terrain_changed(Terrain &t, int i0, int j0, int i1, int j1) {
    if (render_running()) terrain_changed(t, i0, j0, i1, j1);
}

} // namespace

void render_configure(const RenderOptions &options) {
    // No programs are counted as linked here.
    render_settings() = render_settings_derive(settings(), options, render_caps(), false);
}

int render_roost_count() {
    return render_settings().roost_count;
}

bool render_start(const RenderOptions &options, const Scenery *scenery) {
    // Its result is returned at the end, but the remaining set-up runs either way.
    const bool loaded = render_detect_caps();
    frame_gl_log_strings();
    const RenderCaps &caps = render_caps();
    const bool linked = link_programs(caps);
    // Derived again, now with the real capabilities and the link result.
    render_settings() = render_settings_derive(settings(), options, caps, linked);
    log_settings(caps);
    render_use_scenery(scenery);
    frame_gl_initial_state(options.flat_shading);
    // The fonts belong to generation 0: never purged.
    fonts_load();
    return loaded;
}

bool render_running() {
    return gl_api_loaded();
}

void render_stop() {
    // References into the caches are dropped before the caches are freed.
    rider_parts_forget();
    scene_forget(); // the statues' models and the scene's textures go with the caches below
    // Without loaded entry points no GL objects are deleted here.
    if (gl_api_loaded()) {
        shader_release_all();
        models_release_all();
        fonts_release();
        number_plates_release();
        textures_release_all();
    }
    render_use_scenery(nullptr);
    // After this render_running is false until entry points load again.
    gl_api_reset();
    render_caps() = RenderCaps();
}

void render_registration_begin() {
    if (!render_running()) return;
    texture_new_generation();
    model_new_generation();
}

void render_registration_end() {
    if (!render_running()) return;
    // Textures, then models, then plates, each against the generation begun in
    // render_registration_begin.
    texture_purge();
    model_purge();
    number_plates_purge();
}

unsigned long render_texture_memory() {
    return texture_memory();
}

void render_rider_look(int slot, const RiderLook &look) {
    if (render_running()) rider_parts(slot, look);
}

void render_rider_drop(int slot) {
    rider_parts_drop(slot);
}

void render_track_hooks(TrackDrawHooks &hooks) {
    hooks.texture_load = track_texture_load;
    hooks.texture_memory = track_texture_memory;
    hooks.terrain_render_setup = track_terrain_setup;
    // Not wrapped: the ground's drawing state is freed even while the renderer is not running.
    hooks.terrain_render_free = terrain_render_free;
    hooks.terrain_changed = track_terrain_changed;
}

void render_frame_draw(const FrameView &view) {
    // The view's scenery becomes the one in use every frame, before the scene is drawn.
    render_use_scenery(view.scenery);
    scene_draw(view);
}

void render_frame_clear(int width, int height) {
    frame_gl_clear(width, height);
}

void render_overlay_space(int width, int height, double fov_degrees) {
    render_set_projection(width, height, fov_degrees);
}

bool render_frame_read(int width, int height, std::vector<unsigned char> &rgb) {
    return frame_gl_read_rgb(width, height, rgb);
}

bool render_screenshot_save(const unsigned char *rgb, int width, int height) {
    return screenshot_save(rgb, width, height);
}

void render_frame_finish() {
    frame_gl_finish();
}

void render_terrain_frame() {
    terrain_frame();
}
