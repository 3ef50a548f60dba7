// The model cache and the drawing of models: cached loads by virtual name with their
// distance-based levels of detail, display lists, vertex arrays or immediate mode,
// per-mesh materials (specular, self-lit, environment reflection), skinning on the GPU
// or in software, the wire-frame display and the ray-tracer export of a mesh.
//
// A model is what one ".zm" file holds (files/zm.h): its meshes in file order, each one
// material. Mesh modes: >= 0 a lit mesh with that shininess; -1 an environment-reflection
// mesh, drawn only by the reflection pass; -2 a self-lit mesh, drawn in its own colour
// times its texture whatever the sun does.
//
// Models are cached by name and purged by generation like textures: a session start
// begins a new generation, and model_purge frees what the new one did not request.
// Everything loaded in generation 0 stays.
#pragma once
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "files/zm.h"
#include "sim/vec3.h"

struct Model {
    std::string name;        // the name it was requested under
    int generation = 0;      // cache generation of its last request (full model only)
    bool reflective = false; // some mesh is an environment-reflection mesh
    bool legacy = false;     // read from the header-less layout
    int bone_count = 0;      // 0 for rigid models
    std::vector<Mesh> meshes;
    std::vector<unsigned> display_lists; // per mesh, 0 = drawn from its arrays
    float lod_distance = 0;              // switch distance of a variant (0 for the full model)
    Model *lod_next = nullptr;           // the next coarser variant, ascending by lod_distance
    std::vector<std::unique_ptr<Model>> variants; // owned by the full model
};

// ---- The cache ----

// The model of a virtual name, loaded once and cached: an exact name first, then one
// differing only in letter case ("Warning: case mismatch on '...'"). A hit joins the
// current generation. A name starting with "@" gets its level-of-detail variants: the
// files "<base>_lod<n>..." of the file index (base = the name without "@" and extension),
// each at distance 2^n; a variant whose number is not finite or whose distance is beyond
// any view is ignored. Null when the file cannot be read.
Model *model_load(const char *name);
// Starts a new generation (with the textures' at a session start).
void model_new_generation();
int model_generation();
// Frees every model not requested in generation 0 or the current generation, with its
// variants and display lists ("deleting model ..." at debug level).
void model_purge();
// Frees every model (context teardown, tests).
void models_release_all();
// How many models the cache holds.
int model_cache_count();

// Test support: with false, models loaded afterwards get no display lists, so they are
// drawn from their arrays (vertex arrays, or immediate mode with no_vertex_arrays).
void model_display_lists_enable(bool enable);

// ---- Drawing ----

// The variant drawn for a camera at distance d with the settings' model_lod_bias and
// model_lod_scale: walking from the full model, each next variant is taken while its
// distance minus the bias is <= 0 or scale x d reaches it.
Model *model_lod_choose(Model *model, double distance);

// The opaque pass: every mesh but the reflection meshes, under the current modelview
// matrix, with the bound material (render/material.h). Skinning in software rewrites
// the drawn copy of the (shared) meshes, hence the mutable model. bone_count > 0 draws a skinned
// model with those bones (world-space bones want a modelview without the model's
// transform): on the GPU through the bound program's uniforms when shaders are in use,
// else skinned in software from the bind-pose copies. Per bone: centres and translations
// 3 floats, rotations 9 floats column by column. model_position chooses the level of
// detail.
void model_draw(Model *model, Vec3 camera, Vec3 model_position, const float *centres,
                const float *translations, const float *rotations, int bone_count);
// The environment pass over the reflection meshes: the caller has bound the environment
// texture on unit 0, set additive blending and turned lighting off. Each mesh is drawn in
// its colour times its strength times the material fade. Without shaders the texture
// coordinates are computed here (the polar sky mapping of the env program); rotation is
// the model's 3 x 3 rotation, column by column.
void model_draw_reflection(Model *model, Vec3 camera, Vec3 model_position, const double rotation[9],
                           const float *centres, const float *translations, const float *rotations,
                           int bone_count);
// Whether the reflections setting is on and the model has a reflection mesh.
bool model_needs_reflection(const Model *model);

// Draws each triangle of a mesh as a line loop (the editor's wire-frame).
void mesh_draw_wire(const Mesh &mesh);
// Writes a mesh as a ray-tracer "mesh2" object; false when a write failed.
bool mesh_export_pov(const Mesh &mesh, std::FILE *out);

// The environment-map texture coordinates of a reflected direction w (world, any length):
// the polar sky projection with the zenith at the centre and the horizon at radius 0.25.
// A vertical direction maps to the centre.
void env_polar_coordinates(Vec3 w, float &u, float &v);
