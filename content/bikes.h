// The bike models of every family (the catalogue's part prefixes) and the two wheels,
// built from primitives in their bodies' frames: origin at the body's initial position,
// the bike facing -z, x to the rider's right. Families differ in outline and colour,
// never in the physics geometry (axles, steering axis, pivot, grips, pegs).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "mesh.h"
#include "shapes.h"

// How finely a model is built: full detail, and the variants used from 32 ft ("_lod5")
// and 128 ft ("_lod7").
enum class Lod { kFull, kLod5, kLod7 };

// A bike family: the models of the catalogue that share one set of part files.
struct BikeFamily {
    std::string prefix;      // part prefix, e.g. "crf450v2013"
    std::string skin_prefix; // the "Bike Graphics" prefix of its first model, e.g. "crf450v2013-"
    bool two_stroke = false;
    int displacement = 250; // 450, 350, 250 or 125
    int brand = 0;          // colour family 0..4
    bool modern = false;    // the newer outline: aluminium spars, angular plastics
    std::uint32_t seed = 0; // small outline variations
};

// The 29 families in the order their first model appears in the catalogue.
const std::vector<BikeFamily> &bike_families();
// The "Bike Graphics" skin prefix of a catalogue model ("kx450f(2013)" -> "kx450f-"), or
// "" for an unknown name: the menu's own table (files/skins.h). Several families' models
// name one prefix; the shared atlas makes every such skin fit.
std::string bike_skin_prefix_of(const std::string &model_name);
// The colour family (0..4) of a part or skin prefix, from its leading letters.
int bike_brand_of(const std::string &prefix);

// The six bike part models of a family ("_frame", "_fork_upper", "_fork_lower",
// "_swingarm", "_side_plates", "_front_plate").
BuiltModel frame_model(const BikeFamily &f, Lod lod);
BuiltModel fork_upper_model(const BikeFamily &f, Lod lod);
BuiltModel fork_lower_model(const BikeFamily &f, Lod lod);
BuiltModel swingarm_model(const BikeFamily &f, Lod lod);
BuiltModel side_plates_model(const BikeFamily &f);
BuiltModel front_plate_model(const BikeFamily &f);
// "front_wheel.zm" (front = true) and "rear_wheel.zm", in the wheel body's frame.
BuiltModel wheel_model(bool front, Lod lod);


// The model files of every family and the wheels, with their "_lod5" and "_lod7"
// variants (frame, forks, swingarm, wheels), as ".zm" text.
std::vector<GeneratedFile> bike_model_files();
