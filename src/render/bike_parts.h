// The drawn parts of the riders' bikes: for a rider's look (bike model, number, skins) the
// models loaded with their skins in a fixed order (falling back to the model's default
// skins), the skin textures and the number plate, kept per rider slot through the texture
// and model caches and loaded again whenever a slot's look changes.
#pragma once
#include "sim/catalogue.h"
#include "sim/parts.h"

#include <string>

struct Model;

// Drawn part models, in the order they are kept.
enum BikeVisualModel {
    kModelFrame,
    kModelSidePlates,
    kModelForkUpper,
    kModelFrontPlate,
    kModelForkLower,
    kModelSwingarm,
    kModelFrontWheel,
    kModelRearWheel,
    kModelBody,
    kModelBodyFirstPerson,
    kModelHead,
    kModelRiderPlate,
    kVisualModelCount
};

enum BikeTexture { kTextureBike, kTextureWheel, kTextureBody, kTextureHead, kTextureCount };

// Who a rider is drawn as: the bike model (its part files and the rider's bone centres),
// the number and the skins (safe texture names, empty for the model's default). The texts
// are not copied: they must live while the look is in use.
struct RiderLook {
    const BikeModel *model = nullptr;
    const char *number = "";
    const char *skins[kSkinCount] = {"", "", "", ""};
};

// What drawing a bike needs besides its pose: the models (null = not loaded), the skins
// (0 = not loaded), the number plate texture (0 = none) and its colours, and the bike
// model the parts belong to. loaded_look tells the look they were loaded for.
struct BikeParts {
    Model *models[kVisualModelCount] = {};
    unsigned textures[kTextureCount] = {};
    unsigned number_texture = 0;                          // the generated 128 x 128 plate
    unsigned char number_background[3] = {255, 255, 255}; // plate colours, RGB
    unsigned char number_foreground[3] = {0, 0, 0};
    BikeModel model{};
    bool loaded = false;
    std::string model_name, number, skins[kSkinCount];
};

// The skin variant of a model path for a texture name: the model path up to its last
// ".", the texture file name's text from its first "-" up to its second "-", and ".zm".
// Empty when the file name has fewer than two "-" or the model path no "." after its
// last "/".
std::string model_variant_path(const char *model_path, const char *texture_name);
// A model with its skin: the variant (as a virtual name, then by its file name in the
// texture's folder) when the texture name makes one, else the model path. With warn,
// a failure logs "Warning: Can't load ..." with the path(s) tried.
Model *skinned_model_load(const char *model_path, const char *texture_name, bool warn);

// Plate colours from a texture's text: "[numberbackground:%f,%f,%f" and
// "[numberforeground:%f,%f,%f" (each 0..1, clamped, times 255); white and black when
// missing.
void number_plate_colours(const char *text, unsigned char background[3],
                          unsigned char foreground[3]);

// Loads the parts of a look into parts, in order: the bike, wheel, body and head skins
// with their models, then the number plate in the colours the bike skin's text names.
void bike_parts_load(BikeParts &parts, const RiderLook &look);
// Whether parts were loaded for this look.
bool bike_parts_match(const BikeParts &parts, const RiderLook &look);

// The riders' parts by slot: loaded for the slot's look (again when the look differs from
// the one loaded), dropped when the rider goes, and all forgotten when the caches were
// emptied behind them. A slot's record stays where it is until it is dropped or forgotten.
const BikeParts &rider_parts(int slot, const RiderLook &look);
void rider_parts_drop(int slot);
void rider_parts_forget();
