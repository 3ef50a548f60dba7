// What the simulation keeps of a bike's drawn parts: the skins it was created with, after
// the names were checked. The drawing loads the models and textures from them (with the
// bike model's part files); the simulation never touches those.
#pragma once
#include <string>

// The skins of a bike, in the order bike_create takes them.
enum BikeSkin { kSkinRider, kSkinHead, kSkinBike, kSkinWheels, kSkinCount };

// Texture names of the skins; empty for the model's default.
struct BikeSkins {
    std::string names[kSkinCount];
};

// False for names that could leave the data folders: absolute paths, any "..", a
// backslash, a control character, or longer than 255 characters. Empty names are safe.
bool texture_name_safe(const char *name);
