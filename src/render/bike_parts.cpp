/*
 * Loads and keeps the models and textures each rider's bike is drawn with. rider_parts keeps one
 * BikeParts per slot in a deque and calls bike_parts_load only when bike_parts_match finds the
 * look changed. Loading goes group by group (bike, wheels, body, head). Each group's models are
 * loaded through skinned_model_load with the skin's variant path, and the whole group is loaded
 * again with the model's default skin when the skin or a key part fails. The bike texture's info
 * text then gives the colours for the generated number plate.
 */
#include "render/bike_parts.h"

#include "platform/log.h"
#include "render/model.h"
#include "render/number_plate.h"
#include "render/textures.h"

#include <cstdio>
#include <cstring>
#include <deque>

namespace {

// The riders' parts, indexed by slot (grown as slots are used; growing keeps the records
// where they are).
std::deque<BikeParts> g_riders;

// A null or empty name gives 0 without calling the texture loader.
unsigned texture_lookup(const char *name) {
    if (!name || !*name) return 0;
    return texture_load(name);
}

Model *load_model(const std::string &path) {
    if (path.empty()) return nullptr;
    return model_load(path.c_str());
}

const char *text_of(const char *s) {
    return s ? s : "";
}

// Reads "%f,%f,%f" after tag in text into rgb (0..1 clamped, times 255).
void read_colour(const char *text, const char *tag, unsigned char rgb[3]) {
    // Only the first occurrence of the tag is read. A missing tag, or fewer than three parsed
    // numbers, leaves rgb unchanged.
    const char *p = std::strstr(text, tag);
    if (!p) return;
    float c[3];
    if (std::sscanf(p + std::strlen(tag), "%f,%f,%f", &c[0], &c[1], &c[2]) != 3) return;
    for (int i = 0; i < 3; ++i) {
        float v = c[i] == c[i] ? c[i] : 0; // NaN counts as 0
        v = v < 0 ? 0 : v > 1 ? 1 : v;
        // Values are truncated, not rounded: 0.5 gives 127 and 1 gives 255. Infinities clamp to 0
        // or 255.
        rgb[i] = (unsigned char)(v * 255);
    }
}

// One group of parts sharing a skin; each entry loads a model with the group's texture.
struct GroupPart {
    BikeVisualModel slot;
    BikePartFile file;
    // Set for optional parts, whose failures are never logged.
    bool never_warns;
};

// Loads the group with texture_name; returns whether the key part loaded.
bool load_group(BikeParts &parts, const GroupPart *group, int count, const char *texture_name,
                bool warn, bool all_key) {
    bool ok = true;
    for (int i = 0; i < count; ++i) {
        const GroupPart &p = group[i];
        // Every part is loaded even after a failure, so the record gets each model that does load.
        Model *m = skinned_model_load(parts.model.part_files[p.file], texture_name,
                                      warn && !p.never_warns);
        parts.models[p.slot] = m;
        // Only the first part is a key part unless all_key makes every part one. A missing non-key
        // part leaves its slot null without failing the group.
        if (!m && (i == 0 || all_key)) ok = false;
    }
    return ok;
}

// Loads a skin and its group; falls back to the default skin (with warnings) when the
// skin or the group's key part failed.
void load_skinned_group(BikeParts &parts, BikeTexture texture, BikePartFile default_texture,
                        const char *name, const GroupPart *group, int count, bool all_key) {
    unsigned tex = texture_lookup(name);
    // The first attempt never warns, since any failure is retried with the default skin.
    bool ok = load_group(parts, group, count, name, false, all_key);
    if (!tex || !ok) {
        const char *def = parts.model.part_files[default_texture];
        tex = texture_lookup(def);
        // The retry loads and logs every model of the group again. tex stays 0 when the default
        // skin also fails to load.
        load_group(parts, group, count, def, true, all_key);
    }
    parts.textures[texture] = tex;
}

} // namespace

// For example, model path "models/frame.obj" with texture "skins/bike-red-1.png" gives
// "models/frame-red.zm". In the file part "bike-red-1.png", the text from the first "-" up to the
// second is "-red".
std::string model_variant_path(const char *model_path, const char *texture_name) {
    if (!model_path || !texture_name) return {};
    const char *file = std::strrchr(texture_name, '/');
    file = file ? file + 1 : texture_name;
    const char *d1 = std::strchr(file, '-');
    const char *d2 = d1 ? std::strchr(d1 + 1, '-') : nullptr;
    if (!d2) return {};
    const char *dot = std::strrchr(model_path, '.');
    // A last "." followed by a "/" lies in a folder name, so the model file has no extension to
    // replace.
    if (!dot || std::strchr(dot, '/')) return {};
    std::string v(model_path, std::size_t(dot - model_path));
    v.append(d1, std::size_t(d2 - d1));
    v += ".zm";
    return v;
}

Model *skinned_model_load(const char *model_path, const char *texture_name, bool warn) {
    if (!model_path) return nullptr;
    std::string variant =
        texture_name && *texture_name ? model_variant_path(model_path, texture_name) : "";
    // Without a usable variant, the plain model path is loaded.
    if (variant.empty()) {
        Model *m = load_model(model_path);
        if (!m && warn) log_printf("Warning: Can't load %.900s\n", model_path);
        return m;
    }
    if (Model *m = load_model(variant)) return m;
    // A failed variant does not fall back to the plain model; the caller's retry with the default
    // skin does that.
    const char *slash = std::strrchr(texture_name, '/');
    if (slash) {
        const char *vfile = std::strrchr(variant.c_str(), '/');
        // For example, texture "skins/bike-red-1.png" and variant "frame-red.zm" give
        // "skins/frame-red.zm". A variant without a folder has any leading "@" skipped first.
        vfile = vfile ? vfile + 1 : variant.c_str() + (variant[0] == '@' ? 1 : 0);
        std::string in_folder(texture_name, std::size_t(slash - texture_name + 1));
        in_folder += vfile;
        if (Model *m = load_model(in_folder)) return m;
        if (warn)
            log_printf("Warning: Can't load %.450s or %.450s\n", variant.c_str(),
                       in_folder.c_str());
        return nullptr;
    }
    if (warn) log_printf("Warning: Can't load %.900s\n", variant.c_str());
    return nullptr;
}

void number_plate_colours(const char *text, unsigned char background[3],
                          unsigned char foreground[3]) {
    // Defaults are written first, so a missing or unreadable tag keeps a white background and
    // black foreground.
    for (int i = 0; i < 3; ++i) {
        background[i] = 255;
        foreground[i] = 0;
    }
    if (!text) return;
    read_colour(text, "[numberbackground:", background);
    read_colour(text, "[numberforeground:", foreground);
}

void bike_parts_load(BikeParts &parts, const RiderLook &look) {
    // Resetting first clears the previous look's models and textures. Without a bike model the
    // record stays unloaded, so bike_parts_match fails and rider_parts tries again on its next
    // call.
    parts = BikeParts{};
    if (!look.model) return;
    parts.model = *look.model;
    parts.loaded = true;
    parts.model_name = text_of(look.model->name);
    parts.number = text_of(look.number);
    for (int i = 0; i < kSkinCount; ++i) parts.skins[i] = text_of(look.skins[i]);
    static const GroupPart kBikeParts[] = {{kModelFrame, kPartFrameModel, false},
                                           {kModelSidePlates, kPartSidePlatesModel, false},
                                           {kModelForkUpper, kPartForkUpperModel, false},
                                           {kModelFrontPlate, kPartFrontPlateModel, false},
                                           {kModelForkLower, kPartForkLowerModel, false},
                                           {kModelSwingarm, kPartSwingarmModel, false}};
    static const GroupPart kWheelParts[] = {{kModelFrontWheel, kPartFrontWheelModel, false},
                                            {kModelRearWheel, kPartRearWheelModel, false}};
    // The first-person body and the rider plate never warn and, with all_key false, never force
    // the fallback; only the main body can.
    static const GroupPart kBodyParts[] = {{kModelBody, kPartBodyModel, false},
                                           {kModelBodyFirstPerson, kPartBodyFirstPersonModel, true},
                                           {kModelRiderPlate, kPartRiderPlateModel, true}};
    static const GroupPart kHeadParts[] = {{kModelHead, kPartHeadModel, false}};
    load_skinned_group(parts, kTextureBike, kPartBikeTexture, parts.skins[kSkinBike].c_str(),
                       kBikeParts, 6, false);
    // all_key is true for the wheels, so either wheel failing sends both to the default wheel
    // skin.
    load_skinned_group(parts, kTextureWheel, kPartWheelTexture, parts.skins[kSkinWheels].c_str(),
                       kWheelParts, 2, true);
    load_skinned_group(parts, kTextureBody, kPartBodyTexture, parts.skins[kSkinRider].c_str(),
                       kBodyParts, 3, false);
    load_skinned_group(parts, kTextureHead, kPartHeadTexture, parts.skins[kSkinHead].c_str(),
                       kHeadParts, 1, false);
    const unsigned bike_skin = parts.textures[kTextureBike];
    // The colours come from the bike texture actually loaded, which is the default skin after a
    // fallback.
    number_plate_colours(bike_skin ? texture_info_of(bike_skin) : nullptr,
                         parts.number_background, parts.number_foreground);
    parts.number_texture = unsigned(number_plate_create(parts.number.c_str(),
                                                        parts.number_background,
                                                        parts.number_foreground));
}

bool bike_parts_match(const BikeParts &parts, const RiderLook &look) {
    if (!parts.loaded || !look.model || parts.model_name != text_of(look.model->name) ||
        parts.number != text_of(look.number))
        return false;
    for (int i = 0; i < kSkinCount; ++i)
        if (parts.skins[i] != text_of(look.skins[i])) return false;
    return true;
}

const BikeParts &rider_parts(int slot, const RiderLook &look) {
    static const BikeParts kNone;
    // A negative slot gets a shared empty record that is never loaded.
    if (slot < 0) return kNone;
    // Growing a deque at its end keeps existing elements in place, so references returned earlier
    // stay valid.
    if (g_riders.size() <= std::size_t(slot)) g_riders.resize(std::size_t(slot) + 1);
    BikeParts &parts = g_riders[std::size_t(slot)];
    if (!bike_parts_match(parts, look)) bike_parts_load(parts, look);
    return parts;
}

void rider_parts_drop(int slot) {
    // The record is reset in place, not erased, so other slots keep their index and address.
    if (slot >= 0 && std::size_t(slot) < g_riders.size()) g_riders[std::size_t(slot)] = BikeParts{};
}

void rider_parts_forget() {
    g_riders.clear();
}
