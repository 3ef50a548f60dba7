/*
 * Draws placed statue models in two passes. The first draws them lit and textured; the second adds
 * environment reflections for models that need them. Per-statue lookups of model, texture and
 * shader companion maps are cached in g_drawings by the statue's position in the vector. An entry
 * is redone only when that statue's model or texture name changes. The second pass reads the
 * entries the first pass filled for the same vector. statues_forget empties the cache so that
 * everything is looked up again.
 */
#include "render/statues.h"

#include "files/settings.h"
#include "render/frame_state.h"
#include "render/gl_api.h"
#include "render/material.h"
#include "render/model.h"
#include "render/render_settings.h"
#include "render/scene.h"
#include "render/scene_rules.h"
#include "render/shaders.h"

#include <cmath>
#include <string>
#include <vector>

namespace {

struct StatueDrawing {
    std::string model_name, texture_name; // what was looked up
    Model *model = nullptr;
    unsigned texture = 0, normal = 0, specular = 0;
    bool resolved = false;
};
// Indexed by position in the statues vector. It grows as needed and shrinks only in
// statues_forget.
std::vector<StatueDrawing> g_drawings;

// The first companion texture that loads, with shaders only.
unsigned companion(const Statue &s, const char *suffix) {
    // With shaders off, no normal or specular map is looked up.
    if (!render_settings().shaders) return 0;
    // The candidates are tried in order, and the first that loads wins.
    for (const std::string &name : statue_companion_names(s.texture, s.model, suffix))
        if (unsigned tid = scene_texture(name)) return tid;
    return 0;
}

const StatueDrawing &drawing_of(std::size_t i, const Statue &s) {
    if (g_drawings.size() <= i) g_drawings.resize(i + 1);
    StatueDrawing &d = g_drawings[i];
    // resolved tells a looked-up entry from a freshly resized one, whose names are empty too.
    if (d.resolved && d.model_name == s.model && d.texture_name == s.texture) return d;
    d = StatueDrawing{};
    d.resolved = true;
    d.model_name = s.model;
    d.texture_name = s.texture;
    // An empty name leaves the model null or the texture 0, and statues_draw skips such entries.
    if (!s.model.empty()) d.model = model_load(s.model.c_str());
    if (!s.texture.empty()) d.texture = scene_texture(s.texture);
    // Companions are looked up only for statues that will be drawn.
    if (d.model && d.texture) {
        d.normal = companion(s, "_norm");
        d.specular = companion(s, "_spec");
    }
    return d;
}

void multiply_row_major(const double m[9]) {
    // Row-major to OpenGL's column order, with the translation already applied.
    const float g[16] = {float(m[0]), float(m[3]), float(m[6]), 0, float(m[1]), float(m[4]),
                         float(m[7]), 0, float(m[2]), float(m[5]), float(m[8]), 0,
                         0, 0, 0, 1};
    gl.MultMatrixf(g);
}

double distance_to(const Statue &s, Vec3 camera) {
    return length(Vec3{s.x, s.y, s.z} - camera);
}

bool in_detail(const Statue &s, Vec3 camera) {
    return statue_in_detail(distance_to(s, camera), settings().model_detail.value);
}

} // namespace

void statue_draw_rotation(const Statue &s, Vec3 camera, double r[9]) {
    const RenderSettings &rs = render_settings();
    double d = distance_to(s, camera);
    // The height difference is dropped, so a statue that faces the camera stays upright.
    Vec3 away{s.x - camera.x, 0, s.z - camera.z};
    // With the camera almost straight above, the direction is undefined, so the stored rotation is
    // used.
    if (statue_faces_camera(s.face_camera_distance, d, rs.model_lod_bias, rs.model_lod_scale) &&
        length(away) > 1e-6) {
        // The statue's z axis points away from the camera, so its front looks at it.
        Vec3 z = normalised(away), y{0, 1, 0}, x = cross(y, z);
        // Row-major, with x, y and z as its columns, matching what multiply_row_major expects.
        const double m[9] = {x.x, y.x, z.x, x.y, y.y, z.y, x.z, y.z, z.z};
        for (int k = 0; k < 9; ++k) r[k] = m[k];
        return;
    }
    // Otherwise the statue's own rotation is used, also row-major.
    for (int k = 0; k < 9; ++k) r[k] = s.rotation[k];
}

void statues_draw(const std::vector<Statue> &statues, Vec3 camera) {
    // Returns before touching any GL state.
    if (statues.empty()) return;
    // Pass 1: lit and textured.
    gl.Enable(GL_LIGHTING);
    gl.Enable(GL_BLEND);
    gl.BlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    gl.Enable(GL_TEXTURE_2D);
    gl.TexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    material_set_fade(1);
    bool any_reflection = false;
    for (std::size_t i = 0; i < statues.size(); ++i) {
        const Statue &s = statues[i];
        const StatueDrawing &d = drawing_of(i, s);
        // Distance is checked against the detail setting for each statue in each pass.
        if (!d.model || !d.texture || !in_detail(s, camera)) continue;
        material_bind_lit(d.texture, d.normal, d.specular);
        double r[9];
        statue_draw_rotation(s, camera, r);
        gl.PushMatrix();
        gl.Translatef(s.x, s.y, s.z);
        multiply_row_major(r);
        model_draw(d.model, camera, Vec3{s.x, s.y, s.z}, nullptr, nullptr, nullptr, 0);
        gl.PopMatrix();
        if (model_needs_reflection(d.model)) any_reflection = true;
    }
    // Pass 2: the reflections, added on top.
    if (any_reflection) {
        gl.Disable(GL_LIGHTING);
        // Reflections are added onto the lit colour.
        gl.BlendFunc(GL_ONE, GL_ONE);
        render_bind_texture_unit(0, material_environment_texture());
        for (std::size_t i = 0; i < statues.size(); ++i) {
            const Statue &s = statues[i];
            // Read directly: pass 1 already resolved every index up to statues.size() - 1.
            const StatueDrawing &d = g_drawings[i];
            if (!d.model || !d.texture || !in_detail(s, camera)) continue;
            if (!model_needs_reflection(d.model)) continue;
            material_bind_reflection(d.normal);
            double r[9];
            statue_draw_rotation(s, camera, r);
            gl.PushMatrix();
            gl.Translatef(s.x, s.y, s.z);
            multiply_row_major(r);
            // The model layer takes the rotation column by column.
            const double columns[9] = {r[0], r[3], r[6], r[1], r[4], r[7], r[2], r[5], r[8]};
            model_draw_reflection(d.model, camera, Vec3{s.x, s.y, s.z}, columns, nullptr, nullptr,
                                  nullptr, 0);
            gl.PopMatrix();
        }
    }
    // Restores the default blend and lighting and returns to slot 0, as shaders.h asks of drawing
    // code that binds a program.
    material_restore_defaults();
    gl.Disable(GL_BLEND);
    gl.BlendFunc(GL_ONE, GL_ZERO);
    gl.Disable(GL_LIGHTING);
    shader_use(0);
}

void statues_forget() {
    // The next draw loads every model and texture again.
    g_drawings.clear();
}
