// Drawing the track's statues (static models: hay bales, tuff blocks, trees, the tower,
// the start gates) in two passes: lit and textured, then the environment reflections of
// the models that have reflection meshes.
#pragma once
#include "track/scenery.h"
#include "sim/vec3.h"

// The orientation a statue is drawn with for a camera at `camera` (row-major, to world):
// upright and turned about the vertical so that its front (-z) looks at the camera when it
// faces the camera at this distance, else its own.
void statue_draw_rotation(const Statue &statue, Vec3 camera, double rotation[9]);

// Both passes over the statues for a camera at `camera` (the camera's modelview set):
// statues beyond the detail distance are skipped, and so is a statue whose model or
// texture does not load. Models, textures and their normal and specular companions are
// looked up once per statue. Leaves blending off and program slot 0.
void statues_draw(const std::vector<Statue> &statues, Vec3 camera);

// Forgets the looked-up models and textures.
void statues_forget();
