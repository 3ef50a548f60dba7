// The skins: every texture the bikes and riders are drawn with, painted from code on the
// shared atlas layouts (atlas.h). No names, marks or logos: colours, stripes and shapes.
//
// Files (virtual names):
//   "<prefix>.png"           each family's default bike skin, with its plate colours as
//                            "[numberbackground:r,g,b]" / "[numberforeground:r,g,b]" text;
//   "<skin prefix>alt1.png", "<skin prefix>alt2.png"
//                            two more skins for each "Bike Graphics" prefix: links to the
//                            colour family's shared alternative skins;
//   "<prefix>_norm.png", "<prefix>_spec.png"
//                            links to the one normal and specular map of the bike layout;
//   "wheels.png", "rider_body.png", "rider_head.png" and their "-alt<n>" skins, each with
//                            "_norm" and "_spec" companions for the default.
#pragma once
#include <string>
#include <vector>

#include "bikes.h"
#include "canvas.h"
#include "shapes.h"

// Skins are painted for these variants: 0 the default, then the alternatives.
constexpr int kBikeAltSkins = 2;
constexpr int kWheelAltSkins = 2;
constexpr int kRiderAltSkins = 3; // rider_body and rider_head

Canvas bike_skin(const BikeFamily &f, int variant);
Canvas bike_normal_map();
Canvas bike_specular_map();
Canvas wheel_skin(int variant); // RGBA: spokes, disc and sprocket cut out by alpha
Canvas wheel_normal_map();
Canvas wheel_specular_map();
Canvas body_skin(int variant);
Canvas head_skin(int variant);
Canvas rider_normal_map(bool head);
Canvas rider_specular_map(bool head);

// Plate colours of a family's default skin and of the alternatives (0..1).
struct PlateColours {
    Rgba background, foreground;
};
PlateColours bike_plate_colours(const BikeFamily &f, int variant);

// Every skin file listed above.
std::vector<GeneratedFile> skin_files();
