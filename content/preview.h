// Pictures of models for the developer: a software rasteriser that draws loaded models
// (their drawn copy of positions, so posed riders show their pose) with their textures,
// smooth Lambert shading and back-face culling, in orthographic views.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "geom.h"
#include "files/zm.h"

struct PreviewTexture {
    int width = 0, height = 0;
    std::vector<std::uint8_t> rgba; // rows top to bottom
};

// Decodes PNG bytes (any colour type) into RGBA; false when they are not a PNG.
bool preview_texture_from_png(const std::string &png, PreviewTexture &out);

struct PreviewDraw {
    const ZmModel *model = nullptr;
    const PreviewTexture *texture = nullptr; // null: white
    geom::Mat3 rotation;                     // model to world
    geom::V3 position;
};

// The camera of a view: screen right, screen up, and the direction toward the viewer.
struct PreviewView {
    geom::V3 right{1, 0, 0}, up{0, 1, 0}, back{0, 0, 1};
};
PreviewView view_right_side(); // from the rider's right (+x), the front to the right
PreviewView view_left_side();  // from the left, the front to the left
PreviewView view_front();      // from ahead (-z)
PreviewView view_top();        // from above, the front up
PreviewView view_three_quarter(double yaw, double pitch); // from ahead-left and above

// Renders the draws into a width x height RGB image on a sky-grey background, fitted to
// the bounds of everything drawn (with `margin` of the picture left free on each side).
std::vector<std::uint8_t> preview_render(const std::vector<PreviewDraw> &draws,
                                         const PreviewView &view, int width, int height,
                                         double margin = 0.05);
// Places pictures (each width x height RGB) side by side into one RGB image.
std::vector<std::uint8_t> preview_row(const std::vector<std::vector<std::uint8_t>> &pictures,
                                      int width, int height);
