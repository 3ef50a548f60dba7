#include "render/model.h"

#include "files/vfs.h"
#include "platform/log.h"
#include "platform/process.h"
#include "render/caps.h"
#include "render/frame_state.h"
#include "render/gl_api.h"
#include "render/material.h"
#include "render/render_settings.h"
#include "render/shaders.h"
#include "render/textures.h"
#include "track/scenery.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <strings.h>

namespace {

// Level-of-detail numbers n give switch distances 2^n. Beyond 2^20 ft (the farthest far
// plane a track may set) a variant could never be seen; below 2^-20 it is the same as 0.
constexpr double kLodExponentMin = -20;
constexpr double kLodExponentMax = 20;
// GL_SHININESS accepts 0..128; the smallest exponent keeps a highlight finite.
constexpr float kShininessMin = 0.125f;
constexpr float kShininessMax = 128.0f;

struct ModelState {
    std::vector<std::unique_ptr<Model>> models;
    int generation = 0;
    bool display_lists = true;
};
ModelState g;

bool debug_on() {
    return process_flags().debug_level >= 1;
}

bool shaders_on() {
    return render_settings().shaders;
}

// The index order of the file layer: case-insensitive character by character, a prefix
// first.
bool less_nocase(const std::string &a, const std::string &b) {
    std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        int ca = std::tolower(static_cast<unsigned char>(a[i]));
        int cb = std::tolower(static_cast<unsigned char>(b[i]));
        if (ca != cb) return ca < cb;
    }
    return a.size() < b.size();
}

// ---- Drawing one mesh ----

// Whether the mesh's per-vertex tangents, weights and bone indices go to the programs.
bool extra_attributes() {
    return shaders_on() && render_caps().has_multitexture && gl.ClientActiveTextureARB &&
           gl.MultiTexCoord3fvARB;
}

// The positions, normals and tangents a draw reads: the bind-pose copy (what the GPU
// skins), or the drawn copy (which software skinning updates).
const float *positions_of(const Mesh &m, bool gpu_skinned) {
    return m.positions.data() + (gpu_skinned ? std::size_t(m.vertex_count) * 3 : 0);
}
const float *normals_of(const Mesh &m, bool gpu_skinned) {
    return m.normals.data() + (gpu_skinned ? std::size_t(m.vertex_count) * 3 : 0);
}
const float *tangents_of(const Mesh &m, bool gpu_skinned) {
    return m.tangents.data() + (gpu_skinned ? std::size_t(m.vertex_count) * 3 : 0);
}

void draw_vertex_arrays(const Mesh &m, bool bind) {
    if (m.vertex_count <= 0 || m.triangle_count <= 0) return;
    const bool extra = extra_attributes();
    const bool gpu = extra && m.bone_count > 0;
    gl.EnableClientState(GL_VERTEX_ARRAY);
    gl.VertexPointer(3, GL_FLOAT, 0, positions_of(m, bind));
    gl.EnableClientState(GL_NORMAL_ARRAY);
    gl.NormalPointer(GL_FLOAT, 0, normals_of(m, bind));
    if (extra) gl.ClientActiveTextureARB(GL_TEXTURE0_ARB);
    gl.EnableClientState(GL_TEXTURE_COORD_ARRAY);
    gl.TexCoordPointer(2, GL_FLOAT, 0, m.uvs.data());
    if (extra) {
        gl.ClientActiveTextureARB(GL_TEXTURE1_ARB);
        gl.EnableClientState(GL_TEXTURE_COORD_ARRAY);
        gl.TexCoordPointer(3, GL_FLOAT, 0, tangents_of(m, bind));
        if (gpu) {
            gl.ClientActiveTextureARB(GL_TEXTURE2_ARB);
            gl.EnableClientState(GL_TEXTURE_COORD_ARRAY);
            gl.TexCoordPointer(4, GL_FLOAT, 0, m.weights.data());
            gl.ClientActiveTextureARB(GL_TEXTURE3_ARB);
            gl.EnableClientState(GL_TEXTURE_COORD_ARRAY);
            gl.TexCoordPointer(4, GL_INT, 0, m.bone_indices.data());
        }
    }
    gl.DrawElements(GL_TRIANGLES, m.triangle_count * 3, GL_UNSIGNED_INT, m.triangles.data());
    if (extra) {
        for (int unit = 3; unit >= 1; --unit) {
            gl.ClientActiveTextureARB(GL_TEXTURE0_ARB + unit);
            gl.DisableClientState(GL_TEXTURE_COORD_ARRAY);
        }
        gl.ClientActiveTextureARB(GL_TEXTURE0_ARB);
    }
    gl.DisableClientState(GL_TEXTURE_COORD_ARRAY);
    gl.DisableClientState(GL_NORMAL_ARRAY);
    gl.DisableClientState(GL_VERTEX_ARRAY);
}

void draw_immediate(const Mesh &m, bool bind) {
    if (m.vertex_count <= 0 || m.triangle_count <= 0) return;
    const bool extra = extra_attributes() && gl.MultiTexCoord4fvARB && gl.MultiTexCoord4ivARB;
    const bool gpu = extra && m.bone_count > 0;
    const float *p = positions_of(m, bind), *n = normals_of(m, bind), *t = tangents_of(m, bind);
    gl.Begin(GL_TRIANGLES);
    for (std::size_t k = 0; k < std::size_t(m.triangle_count) * 3; ++k) {
        const std::size_t v = m.triangles[k];
        if (extra) {
            gl.MultiTexCoord3fvARB(GL_TEXTURE1_ARB, t + 3 * v);
            if (gpu) {
                gl.MultiTexCoord4fvARB(GL_TEXTURE2_ARB, &m.weights[4 * v]);
                gl.MultiTexCoord4ivARB(GL_TEXTURE3_ARB, &m.bone_indices[4 * v]);
            }
        }
        gl.Normal3fv(n + 3 * v);
        gl.TexCoord2fv(&m.uvs[2 * v]);
        gl.Vertex3fv(p + 3 * v);
    }
    gl.End();
}

void draw_arrays_or_immediate(const Mesh &m, bool bind) {
    if (render_settings().no_vertex_arrays)
        draw_immediate(m, bind);
    else
        draw_vertex_arrays(m, bind);
}

// bones: the bone count the draw was given. A skinned mesh is drawn from its bind-pose
// copy when the programs skin it or when it is drawn without bones.
void draw_mesh(const Mesh &m, unsigned list, int bones) {
    RenderStats &stats = render_stats();
    stats.model_polygons += m.triangle_count;
    stats.model_vertices += m.vertex_count;
    if (list)
        gl.CallList(list);
    else
        draw_arrays_or_immediate(m, m.bone_count > 0 && (extra_attributes() || bones <= 0));
}

// Display lists for the meshes whose arrays never change between draws: every mesh when
// the programs skin and map, else rigid lit meshes (and the legacy layout's one mesh).
// Software skinning and the software environment coordinates rewrite the others.
void compile_display_lists(Model &model) {
    model.display_lists.assign(model.meshes.size(), 0);
    if (!g.display_lists || !gl_api_loaded()) return;
    for (std::size_t i = 0; i < model.meshes.size(); ++i) {
        const Mesh &m = model.meshes[i];
        const bool fixed = shaders_on() || model.legacy || (m.bone_count == 0 && m.mode >= 0);
        if (!fixed || m.triangle_count <= 0) continue;
        GLuint list = gl.GenLists(1);
        if (!list) continue;
        gl.NewList(list, GL_COMPILE);
        draw_arrays_or_immediate(m, m.bone_count > 0);
        gl.EndList();
        model.display_lists[i] = list;
    }
}

void delete_display_lists(Model &model) {
    if (gl_api_loaded())
        for (unsigned list : model.display_lists)
            if (list) gl.DeleteLists(list, 1);
    model.display_lists.assign(model.display_lists.size(), 0);
    for (auto &v : model.variants) delete_display_lists(*v);
}

// A model from its file (no cache, no variants); null when it cannot be read.
std::unique_ptr<Model> read_model(const std::string &name) {
    ZmModel zm;
    if (!zm_load(name.c_str(), zm)) return nullptr;
    auto model = std::make_unique<Model>();
    model->name = name;
    model->legacy = zm.version == 0;
    model->bone_count = zm.bone_count;
    model->meshes = std::move(zm.meshes);
    for (const Mesh &m : model->meshes) model->reflective = model->reflective || m.reflective;
    model->generation = g.generation;
    compile_display_lists(*model);
    return model;
}

// The variants of "@base.ext": every indexed file "base_lod<n>..." (a trailing ".gz"
// dropped, the file layer decompresses), in ascending order of 2^n. The index is sorted
// without regard to case, so the names beginning with the prefix form one range.
void load_variants(Model &model) {
    const std::string &name = model.name;
    if (name.size() < 2 || name[0] != '@') return;
    std::string base = name.substr(1);
    const std::size_t dot = base.rfind('.');
    const std::size_t slash = base.rfind('/');
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) base.erase(dot);
    const std::string prefix = base + "_lod";
    const std::vector<std::string> &list = vfs_list();
    std::vector<std::string> seen;
    for (auto it = std::lower_bound(list.begin(), list.end(), prefix, less_nocase);
         it != list.end() && strncasecmp(it->c_str(), prefix.c_str(), prefix.size()) == 0; ++it) {
        if (it->compare(0, prefix.size(), prefix) != 0) continue;
        const char *number = it->c_str() + prefix.size();
        char *end = nullptr;
        const double n = std::strtod(number, &end);
        if (end == number || !std::isfinite(n)) continue;
        if (n < kLodExponentMin || n > kLodExponentMax) {
            log_printf("Warning: ignoring level of detail '%.900s': its distance is out of range\n",
                       it->c_str());
            continue;
        }
        std::string file = *it;
        if (file.size() > 3 && file.compare(file.size() - 3, 3, ".gz") == 0)
            file.erase(file.size() - 3);
        if (std::find(seen.begin(), seen.end(), file) != seen.end()) continue;
        seen.push_back(file);
        std::unique_ptr<Model> variant = read_model("@" + file);
        if (!variant) continue;
        variant->lod_distance = float(std::exp2(n));
        variant->generation = 0;
        auto at = std::find_if(model.variants.begin(), model.variants.end(), [&](const auto &v) {
            return v->lod_distance >= variant->lod_distance;
        });
        model.variants.insert(at, std::move(variant));
    }
    Model *previous = &model;
    for (auto &v : model.variants) {
        previous->lod_next = v.get();
        previous = v.get();
    }
    previous->lod_next = nullptr;
}

void set_material(GLenum what, const float rgba[4]) {
    gl.Materialfv(GL_FRONT_AND_BACK, what, rgba);
}

// A self-lit mesh: no light-model ambient, the sun's ambient in the mesh's colour, no
// diffuse or specular reflection, so it shows colour x texture whatever the sun does.
void self_lit_begin(const Mesh &m) {
    const float black[4] = {0, 0, 0, 1};
    const float colour[4] = {m.colour[0], m.colour[1], m.colour[2], m.colour[3]};
    gl.LightModelfv(GL_LIGHT_MODEL_AMBIENT, black);
    gl.Lightfv(GL_LIGHT0, GL_AMBIENT, colour);
    set_material(GL_DIFFUSE, black);
    set_material(GL_SPECULAR, black);
    gl.Materialf(GL_FRONT_AND_BACK, GL_SHININESS, 1);
}

// Back to the track's lighting and the material's diffuse (with the rider's fade).
void self_lit_end() {
    const TrackLighting &l = render_lighting();
    const float global[4] = {l.global_ambient[0], l.global_ambient[1], l.global_ambient[2], 1};
    const float ambient[4] = {l.ambient[0], l.ambient[1], l.ambient[2], 1};
    const float diffuse[4] = {1, 1, 1, material_fade()};
    gl.LightModelfv(GL_LIGHT_MODEL_AMBIENT, global);
    gl.Lightfv(GL_LIGHT0, GL_AMBIENT, ambient);
    set_material(GL_DIFFUSE, diffuse);
}

void specular_material(const Mesh &m) {
    set_material(GL_SPECULAR, m.colour);
    float shininess = std::isfinite(m.mode) ? m.mode : kShininessMin;
    gl.Materialf(GL_FRONT_AND_BACK, GL_SHININESS,
                 std::clamp(shininess, kShininessMin, kShininessMax));
}

// Software skinning of a mesh, when the programs do not skin.
void skin_in_software(Mesh &m, const float *centres, const float *translations,
                      const float *rotations, int bone_count) {
    if (bone_count > 0 && m.bone_count > 0 && !shaders_on())
        mesh_skin(m, centres, translations, rotations, bone_count);
}

// Texture coordinates of the polar sky for every vertex of a reflection mesh. With bones
// the drawn copy is already in world coordinates; otherwise rotation and position take
// the model to the world.
void env_coordinates(Mesh &m, Vec3 camera, Vec3 position, const double r[9], bool world) {
    auto to_world = [&](Vec3 a) {
        return world ? a
                     : Vec3{r[0] * a.x + r[3] * a.y + r[6] * a.z,
                            r[1] * a.x + r[4] * a.y + r[7] * a.z,
                            r[2] * a.x + r[5] * a.y + r[8] * a.z};
    };
    // The view ray in model space: R^T (position - camera) + p.
    Vec3 d = position - camera;
    Vec3 offset =
        world ? Vec3{-camera.x, -camera.y, -camera.z}
              : Vec3{r[0] * d.x + r[1] * d.y + r[2] * d.z, r[3] * d.x + r[4] * d.y + r[5] * d.z,
                     r[6] * d.x + r[7] * d.y + r[8] * d.z};
    for (int i = 0; i < m.vertex_count; ++i) {
        const float *p = &m.positions[std::size_t(i) * 3];
        const float *nv = &m.normals[std::size_t(i) * 3];
        Vec3 n{nv[0], nv[1], nv[2]};
        Vec3 v = offset + Vec3{p[0], p[1], p[2]};
        Vec3 reflected = v - n * (2 * dot(v, n));
        env_polar_coordinates(to_world(reflected), m.uvs[std::size_t(i) * 2],
                              m.uvs[std::size_t(i) * 2 + 1]);
    }
}

Model *cache_find(const std::string &name) {
    for (auto &m : g.models)
        if (m->name == name) return m.get();
    for (auto &m : g.models) {
        if (strcasecmp(m->name.c_str(), name.c_str()) == 0) {
            log_printf("Warning: case mismatch on '%.900s'\n", name.c_str());
            return m.get();
        }
    }
    return nullptr;
}

} // namespace

// ---- The cache ----

Model *model_load(const char *request) {
    if (!request || !*request) return nullptr;
    const std::string name = request;
    if (Model *m = cache_find(name)) {
        if (m->generation != 0) m->generation = g.generation;
        return m;
    }
    std::unique_ptr<Model> model = read_model(name);
    if (!model) return nullptr;
    load_variants(*model);
    if (debug_on())
        log_printf("loaded model %.900s, %d variant(s), generation %d\n", name.c_str(),
                   int(model->variants.size()), g.generation);
    g.models.push_back(std::move(model));
    return g.models.back().get();
}

void model_new_generation() {
    g.generation++;
}

int model_generation() {
    return g.generation;
}

void model_purge() {
    std::erase_if(g.models, [](std::unique_ptr<Model> &m) {
        if (m->generation == 0 || m->generation == g.generation) return false;
        if (debug_on()) log_printf("deleting model %.900s\n", m->name.c_str());
        delete_display_lists(*m);
        return true;
    });
}

void models_release_all() {
    for (auto &m : g.models) delete_display_lists(*m);
    g.models.clear();
    g.generation = 0;
    material_forget_textures();
}

int model_cache_count() {
    return int(g.models.size());
}

void model_display_lists_enable(bool enable) {
    g.display_lists = enable;
}

// ---- Drawing ----

Model *model_lod_choose(Model *model, double distance) {
    if (!model) return nullptr;
    const RenderSettings &rs = render_settings();
    Model *chosen = model;
    for (Model *v = model->lod_next; v; v = v->lod_next) {
        const double threshold = double(v->lod_distance) - double(rs.model_lod_bias);
        if (!(threshold <= 0 || double(rs.model_lod_scale) * distance >= threshold)) break;
        chosen = v;
    }
    return chosen;
}

void model_draw(Model *model, Vec3 camera, Vec3 model_position, const float *centres,
                const float *translations, const float *rotations, int bone_count) {
    if (!model || !gl_api_loaded()) return;
    Model *m = model_lod_choose(model, length(camera - model_position));
    if (!centres || !translations || !rotations) bone_count = 0;
    shader_set_bones(bone_count, centres, translations, rotations);
    for (std::size_t i = 0; i < m->meshes.size(); ++i) {
        Mesh &mesh = m->meshes[i];
        // Reflection meshes belong to the environment pass, wherever the file put them.
        if (mesh.mode == kModeReflection) continue;
        const bool self_lit = mesh.mode == kModeSelfLit;
        if (self_lit)
            self_lit_begin(mesh);
        else
            specular_material(mesh);
        skin_in_software(mesh, centres, translations, rotations, bone_count);
        draw_mesh(mesh, m->display_lists[i], bone_count);
        if (self_lit) self_lit_end();
    }
}

void model_draw_reflection(Model *model, Vec3 camera, Vec3 model_position, const double rotation[9],
                           const float *centres, const float *translations, const float *rotations,
                           int bone_count) {
    if (!model || !model->reflective || !gl_api_loaded()) return;
    static const double kIdentity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    if (!rotation) rotation = kIdentity;
    Model *m = model_lod_choose(model, length(camera - model_position));
    if (!centres || !translations || !rotations) bone_count = 0;
    shader_set_bones(bone_count, centres, translations, rotations);
    // The pass adds light: a fading ghost's reflections fade with it.
    const float fade = material_fade();
    for (std::size_t i = 0; i < m->meshes.size(); ++i) {
        Mesh &mesh = m->meshes[i];
        if (mesh.mode != kModeReflection) continue;
        skin_in_software(mesh, centres, translations, rotations, bone_count);
        if (!shaders_on())
            env_coordinates(mesh, camera, model_position, rotation,
                            bone_count > 0 && mesh.bone_count > 0);
        const float a = mesh.colour[3] * fade;
        gl.Color4f(a * mesh.colour[0], a * mesh.colour[1], a * mesh.colour[2], 1);
        draw_mesh(mesh, m->display_lists[i], bone_count);
    }
    gl.Color4f(1, 1, 1, 1);
}

bool model_needs_reflection(const Model *model) {
    return model && model->reflective && render_settings().reflections;
}

void mesh_draw_wire(const Mesh &mesh) {
    if (!gl_api_loaded() || mesh.vertex_count <= 0) return;
    for (int t = 0; t < mesh.triangle_count; ++t) {
        gl.Begin(GL_LINE_LOOP);
        for (int k = 0; k < 3; ++k)
            gl.Vertex3fv(&mesh.positions[std::size_t(mesh.triangles[std::size_t(t) * 3 + k]) * 3]);
        gl.End();
    }
}

bool mesh_export_pov(const Mesh &mesh, std::FILE *out) {
    if (!out) return false;
    bool ok = true;
    auto put = [&](const char *text) { ok = ok && std::fputs(text, out) >= 0; };
    // A list: its count, then the items, a "," after every entry but the last.
    auto list = [&](const char *title, int count, auto item) {
        std::fprintf(out, "\t%s {\n\t\t%d%s\n", title, count, count > 0 ? "," : "");
        for (int i = 0; i < count; ++i) {
            item(i);
            put(i + 1 < count ? ",\n" : "\n");
        }
        put("\t}\n");
    };
    const int v = mesh.vertex_count;
    put("mesh2 {\n");
    list("vertex_vectors", v, [&](int i) {
        const float *p = &mesh.positions[std::size_t(i) * 3];
        std::fprintf(out, "\t\t<%f,%f,%f>", p[0], p[1], p[2]);
    });
    list("normal_vectors", v, [&](int i) {
        const float *n = &mesh.normals[std::size_t(i) * 3];
        std::fprintf(out, "\t\t<%f,%f,%f>", n[0], n[1], n[2]);
    });
    list("uv_vectors", v, [&](int i) {
        const float *t = &mesh.uvs[std::size_t(i) * 2];
        std::fprintf(out, "\t\t<%f,%f>", t[0], t[1]);
    });
    list("face_indices", mesh.triangle_count, [&](int i) {
        const unsigned *t = &mesh.triangles[std::size_t(i) * 3];
        std::fprintf(out, "\t\t<%d,%d,%d>", int(t[0]), int(t[1]), int(t[2]));
    });
    put("}\n");
    return ok && !std::ferror(out);
}

void env_polar_coordinates(Vec3 w, float &u, float &v) {
    const double len = length(w);
    const double horizontal = std::sqrt(w.x * w.x + w.z * w.z);
    if (!(len > 0) || !(horizontal > len * 1e-9)) {
        u = v = 0.5f;
        return;
    }
    const double radius = std::acos(std::clamp(w.y / len, -1.0, 1.0)) / (2 * M_PI);
    u = float(radius * w.x / horizontal + 0.5);
    v = float(radius * w.z / horizontal + 0.5);
}
