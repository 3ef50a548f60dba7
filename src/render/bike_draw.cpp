/*
 * Draws one bike and its rider for a frame. bike_draw first gathers a BikeFrame: the body
 * transforms, one texture set per skin group, the plate texture and a list of DrawItems for the
 * parts whose models loaded. Each texture set is a skin plus the normal and specular companions
 * found through the g_companions cache. It then walks the items twice. The first walk is an opaque
 * lit pass that rebinds textures only when an item's set changes. The second, run only when a
 * model needs it, is an additive environment pass over the reflective items. bike_draw_forget
 * empties the companion cache.
 */
#include "render/bike_draw.h"

#include "render/frame_state.h"
#include "render/gl_api.h"
#include "render/material.h"
#include "render/model.h"
#include "render/render_settings.h"
#include "render/textures.h"

#include <cmath>
#include <string>
#include <vector>

namespace {

// A skin with its normal and specular companions.
struct TextureSet {
    // Texture ids; 0 in normal or specular means the skin has no such companion.
    unsigned base = 0, normal = 0, specular = 0;
};

// Companions found for a skin; valid while the skin and its companions are still the
// textures they were (the cache may have been purged or emptied since).
struct CompanionEntry {
    // An entry is keyed by base together with model_texture. base_name, shaders and generation
    // record the state at lookup time, so entry_valid can tell when the id now names another
    // texture or the cache has changed.
    unsigned base = 0;
    std::string base_name, model_texture;
    bool shaders = false;
    int generation = 0;
    unsigned normal = 0, specular = 0;
};
// Searched linearly. It holds one entry per skin and model-texture pair looked up since the last
// bike_draw_forget.
std::vector<CompanionEntry> g_companions;

// An entry holds only while its base id still names the same texture, the shaders setting and the
// cache generation are unchanged, and each non-zero companion id still names a texture.
bool entry_valid(const CompanionEntry &e) {
    const char *name = texture_name_of(e.base);
    return name && e.base_name == name && e.shaders == render_settings().shaders &&
           e.generation == texture_generation() && (!e.normal || texture_name_of(e.normal)) &&
           (!e.specular || texture_name_of(e.specular));
}

// The texture set of a skin: its companions are looked up by the skin's name, then by
// the model's default texture name (once per skin, not per frame: a missing companion
// would otherwise be searched for on disk at every draw).
TextureSet texture_set(unsigned base, const char *model_texture) {
    TextureSet set;
    // A skin that failed to load leaves the part in its material colour (an unbound
    // texture would sample black in the programs).
    set.base = base ? base : material_white_texture();
    // Without a skin, or with shaders off, the set gets no companions and nothing is cached for
    // it.
    if (!base || !render_settings().shaders) return set;
    for (CompanionEntry &e : g_companions) {
        if (e.base != base || e.model_texture != model_texture) continue;
        if (entry_valid(e)) {
            set.normal = e.normal;
            set.specular = e.specular;
            return set;
        }
        // A stale entry is removed by moving the last entry into its place, so order is not kept.
        // It is then looked up afresh below.
        e = g_companions.back();
        g_companions.pop_back();
        break;
    }
    CompanionEntry e;
    e.base = base;
    const char *name = texture_name_of(base);
    // A base id with no name is cached under an empty name.
    e.base_name = name ? name : "";
    e.model_texture = model_texture;
    e.shaders = true;
    // Either companion may come back 0; it is then cached as absent, so the disk is not searched
    // again for it.
    e.normal = texture_companion_normal(e.base_name.c_str(), model_texture);
    e.specular = texture_companion_specular(e.base_name.c_str(), model_texture);
    e.generation = texture_generation();
    g_companions.push_back(e);
    set.normal = e.normal;
    set.specular = e.specular;
    return set;
}

enum SetIndex { kSetBike, kSetPlate, kSetWheel, kSetBody, kSetHead, kSetCount };

// Where a part is drawn.
enum Placement { kAtBody, kSkinned, kAtHead };

struct DrawItem {
    Model *model;
    Placement placement;
    int body;
    SetIndex set;
};

struct Transform {
    float gl_matrix[16];
    double rotation[9]; // column by column
    Vec3 position;
};

// Copies the body's rotation, column by column, into the upper 3 x 3 of a column-major OpenGL
// matrix, so rotation[c*3+k] goes to gl_matrix[c*4+k]. The position goes into elements 12 to 14,
// and the doubles are kept for the reflection call.
Transform body_transform(const BodyPose &b) {
    Transform t;
    for (int c = 0; c < 3; ++c) {
        for (int k = 0; k < 3; ++k) {
            t.rotation[c * 3 + k] = b.rotation[c * 3 + k];
            t.gl_matrix[c * 4 + k] = float(b.rotation[c * 3 + k]);
        }
        t.gl_matrix[c * 4 + 3] = 0;
    }
    t.position = b.position;
    t.gl_matrix[12] = float(b.position.x);
    t.gl_matrix[13] = float(b.position.y);
    t.gl_matrix[14] = float(b.position.z);
    t.gl_matrix[15] = 1;
    return t;
}

// Same layout as body_transform, built from the head pose.
Transform head_transform(const HeadPose &head) {
    Transform t;
    for (int c = 0; c < 3; ++c) {
        for (int k = 0; k < 3; ++k) {
            t.rotation[c * 3 + k] = head.rotation[c * 3 + k];
            t.gl_matrix[c * 4 + k] = float(head.rotation[c * 3 + k]);
        }
        t.gl_matrix[c * 4 + 3] = 0;
    }
    t.position = head.position;
    t.gl_matrix[12] = float(head.position.x);
    t.gl_matrix[13] = float(head.position.y);
    t.gl_matrix[14] = float(head.position.z);
    t.gl_matrix[15] = 1;
    return t;
}

bool finite_array(const float *v, int n) {
    for (int i = 0; i < n; ++i)
        if (!std::isfinite(v[i])) return false;
    return true;
}

// Everything one bike_draw call needs, gathered once for both passes.
struct BikeFrame {
    // Points at the caller's parts, so it is valid only during the bike_draw call.
    const BikeParts *parts;
    Vec3 camera;
    std::vector<DrawItem> items;
    // Indexed by SetIndex. The plate set gets only a base texture; its normal and specular stay 0.
    TextureSet sets[kSetCount];
    bool plate_textured = false;
    BoneArrays bones;
    HeadPose head;
    Transform bodies[kBodyCount];
};

void bind_set(const BikeFrame &f, SetIndex set) {
    const TextureSet &s = f.sets[set];
    // Called only when the set differs from the previous item's, so consecutive items of one set
    // share a bind.
    material_bind_lit(s.base, s.normal, s.specular);
    // A plate without its number texture shows its background colour.
    if (set == kSetPlate && !f.plate_textured)
        material_set_colour(f.parts->number_background);
    else
        material_set_fade(material_fade());
}

// Draws one item of the opaque pass (reflection = false) or the environment pass.
void draw_item(BikeFrame &f, const DrawItem &item, bool reflection) {
    // The skinned body is not moved by the matrix stack. The bone translations and rotations place
    // its vertices, and the torso position is passed as the model's place.
    if (item.placement == kSkinned) {
        const Vec3 at = f.bodies[kBodyTorso].position;
        if (reflection)
            model_draw_reflection(item.model, f.camera, at, nullptr, f.bones.centres,
                                  f.bones.translations, f.bones.rotations, kBoneCount);
        else
            model_draw(item.model, f.camera, at, f.bones.centres, f.bones.translations,
                       f.bones.rotations, kBoneCount);
        return;
    }
    // The head transform is built on use from f.head; other rigid parts use their body's
    // precomputed transform.
    const Transform t = item.placement == kAtHead ? head_transform(f.head) : f.bodies[item.body];
    // The part's transform is multiplied onto the current modelview and popped afterwards, so each
    // item leaves the stack as it found it.
    gl.PushMatrix();
    gl.MultMatrixf(t.gl_matrix);
    // Only the reflection draw takes the part's rotation.
    if (reflection)
        model_draw_reflection(item.model, f.camera, t.position, t.rotation, nullptr, nullptr,
                              nullptr, 0);
    else
        model_draw(item.model, f.camera, t.position, nullptr, nullptr, nullptr, 0);
    gl.PopMatrix();
}

} // namespace

bool bike_bone_arrays(const BikeModel &model, const BikePose &pose, BoneArrays &out) {
    const RiderBones &bones = pose.bones;
    for (int i = 0; i < kBoneCount; ++i) {
        for (int k = 0; k < 3; ++k) {
            out.centres[3 * i + k] = model.bone_centres[i][k];
            out.translations[3 * i + k] = bones.bone[i].translation[k];
        }
        for (int k = 0; k < 9; ++k) out.rotations[9 * i + k] = bones.bone[i].rotation[k];
    }
    // Only translations and rotations are checked, because the centres come from the bike model.
    return finite_array(out.translations, kBoneCount * 3) &&
           finite_array(out.rotations, kBoneCount * 9);
}

void bike_draw(const BikeParts &v, const BikePose &pose, int view_flag, Vec3 camera, float fade) {
    // Without bodies, or before the GL entry points are loaded, nothing is drawn and no GL state
    // is changed.
    if (!pose.bodies || !gl_api_loaded()) return;
    BikeFrame f;
    f.parts = &v;
    f.camera = camera;
    for (int b = 0; b < kBodyCount; ++b) f.bodies[b] = body_transform(pose.body[b]);
    auto model_texture = [&](BikePartFile file) { return v.model.part_files[file]; };
    f.sets[kSetBike] = texture_set(v.textures[kTextureBike], model_texture(kPartBikeTexture));
    f.sets[kSetWheel] = texture_set(v.textures[kTextureWheel], model_texture(kPartWheelTexture));
    f.sets[kSetBody] = texture_set(v.textures[kTextureBody], model_texture(kPartBodyTexture));
    f.sets[kSetHead] = texture_set(v.textures[kTextureHead], model_texture(kPartHeadTexture));
    // The plate counts as textured only when its id is non-zero and OpenGL still knows it as a
    // texture. Otherwise bind_set gives it the background colour.
    f.plate_textured = v.number_texture > 0 && gl.IsTexture(GLuint(v.number_texture));
    f.sets[kSetPlate].base = f.plate_textured ? v.number_texture : material_white_texture();

    auto model = [&](BikeVisualModel m) { return v.models[m]; };
    auto add = [&](BikeVisualModel m, Placement placement, int body, SetIndex set) {
        if (Model *mm = model(m)) f.items.push_back({mm, placement, body, set});
    };
    // Items are added grouped by set (bike, plate, wheel, then the rider's body, head and plate),
    // so the opaque pass rebinds only a few times.
    add(kModelFrame, kAtBody, kBodyFrame, kSetBike);
    add(kModelForkUpper, kAtBody, kBodyForkUpper, kSetBike);
    add(kModelForkLower, kAtBody, kBodyForkLower, kSetBike);
    add(kModelSwingarm, kAtBody, kBodySwingarm, kSetBike);
    add(kModelSidePlates, kAtBody, kBodyFrame, kSetPlate);
    add(kModelFrontPlate, kAtBody, kBodyForkUpper, kSetPlate);
    add(kModelFrontWheel, kAtBody, kBodyFrontWheel, kSetWheel);
    add(kModelRearWheel, kAtBody, kBodyRearWheel, kSetWheel);
    // The rider is drawn only when every bone is finite. bike_bone_arrays also fills f.bones,
    // which the skinned item reads.
    if (view_flag != kViewNoRider && bike_bone_arrays(v.model, pose, f.bones)) {
        if (view_flag == kViewFirstPerson) {
            add(kModelBodyFirstPerson, kSkinned, kBodyTorso, kSetBody);
        } else {
            add(kModelBody, kSkinned, kBodyTorso, kSetBody);
            f.head = pose.head;
            // The body index is unused here, because kAtHead items take head_transform(f.head).
            add(kModelHead, kAtHead, kBodyTorso, kSetHead);
            add(kModelRiderPlate, kAtBody, kBodyTorso, kSetPlate);
        }
    }

    // The opaque pass.
    gl.Enable(GL_LIGHTING);
    gl.Enable(GL_BLEND);
    gl.BlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    render_select_unit(0);
    gl.Enable(GL_TEXTURE_2D);
    gl.TexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    material_set_fade(fade);
    // -1 matches no SetIndex, so the first item always binds its set.
    int bound = -1;
    for (const DrawItem &item : f.items) {
        if (item.set != bound) {
            bind_set(f, item.set);
            bound = item.set;
        }
        draw_item(f, item, false);
    }
    material_set_fade(material_fade());

    // The environment pass: the reflective parts again, adding the sky's reflection.
    bool reflections = false;
    // The environment pass runs only when at least one item's model needs reflection.
    for (const DrawItem &item : f.items)
        reflections = reflections || model_needs_reflection(item.model);
    if (reflections) {
        gl.Disable(GL_LIGHTING);
        // Additive blending lays the sky reflection over the lit colours already drawn. Lighting
        // is off, so the reflection is not shaded.
        gl.BlendFunc(GL_ONE, GL_ONE);
        render_bind_texture_unit(0, material_environment_texture());
        for (const DrawItem &item : f.items) {
            if (!model_needs_reflection(item.model)) continue;
            // Each reflective item binds its set's normal texture for the reflection. The
            // environment texture stays on unit 0 for the whole pass.
            material_bind_reflection(f.sets[item.set].normal);
            draw_item(f, item, true);
        }
        gl.Enable(GL_LIGHTING);
    }

    // Fade goes back to 1 and the material defaults are restored, whatever was drawn.
    material_set_fade(1);
    material_restore_defaults();
}

// Drops every cached lookup, so the next bike_draw searches each skin's companions again.
void bike_draw_forget() {
    g_companions.clear();
}
