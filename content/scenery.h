// The start gate and the scenery kit that tracks place: statue models with their
// textures (and collision shapes where they are solid), billboard images and the
// flaggers' images. All made from code.
//
// Statue models stand on their origin (y = 0 at the ground), upright along y.
#pragma once
#include <string>
#include <vector>

#include "mesh.h"
#include "shapes.h"

// "startgate.zm": the gate of one start position in its dropped pose, lying forward (-z)
// from its hinge along x at the origin, as "startgate.shp" has it; raising it turns it
// about its x axis.
BuiltModel startgate_model();

// A statue of the kit: the names a track's "statues" file uses (texture with its
// "_norm"/"_spec" companions where it has them; shape empty when it is not solid).
struct KitStatue {
    std::string model, texture, shape;
    double radius = 0; // ft: at least the shape's bounding radius (for placing it clear of the course)
    double height = 0; // ft
};
const std::vector<KitStatue> &scenery_statues();

// A billboard image and the size it is meant to stand at.
struct KitBillboard {
    std::string texture;
    double height = 0, aspect = 1;
    bool tintable = false; // white, for a "#rrggbb#" colour
};
const std::vector<KitBillboard> &scenery_billboards();

// The flaggers' images: the start flagger's five (board up, turning, down, walking
// away, standing aside), the lap flagger's four (idle, halfway board, white flag,
// chequered flag), and the corner flagger's idle and alert (an animated yellow flag).
struct KitFlaggers {
    std::string start[5], lap[4], corner_idle, corner_alert;
    double height = 0, aspect = 1;
};
const KitFlaggers &scenery_flaggers();

// The model of a kit statue by its model name (for tests and previews).
BuiltModel scenery_model(const std::string &model_name);
// The picture of a kit texture, billboard or flagger by its name ("@haybale.png"; the
// first frame of an animation); an empty 1 x 1 canvas for an unknown name.
class Canvas;
Canvas kit_image(const std::string &texture_name);

// Every file of the gate and the kit: models, shapes, textures, billboards, flaggers.
std::vector<GeneratedFile> scenery_files();
