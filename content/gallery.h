// Pictures of the generated models for the developer (vqcontent --models <folder>):
// every bike family with its rider seated at rest, one bike from four sides, the levels
// of detail, the scenery kit with the start gate down and up, and the billboards and
// flaggers. Drawn by the software preview from the same models and skins that ship.
#pragma once
#include <string>
#include <vector>

#include "preview.h"

// A bike of family `family` (index into bike_families()) with its rider, posed by the
// simulation's bodies and bones, as preview draws. The returned pack owns the models
// and textures the draws point to.
struct PosedBikePack {
    std::vector<ZmModel> models;
    std::vector<PreviewTexture> textures;
    std::vector<PreviewDraw> draws;
};
struct Bike;
// Poses the pack's models on a simulated bike (bodies, rider bones and head pose).
// lod: 0 full, 1 "_lod5", 2 "_lod7"; skin: 0 default, then the alternatives.
void posed_bike(const struct Bike *bike, int family, int lod, int skin, bool first_person,
                PosedBikePack &out);

// Writes the PNG pictures into folder (ending in "/"); false with error on failure.
bool write_gallery(const std::string &folder, std::string &error);
