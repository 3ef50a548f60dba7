// The roost particle sprite and the plain white texture, as PNG files. (The ground tiles
// are made by ground_tiles.h.)
#pragma once
#include <cstdint>
#include <vector>

#include "shapes.h"

// "roost.png": a soft clump of dirt with alpha, light so that each surface's roost colour
// tints it.
GeneratedFile roost_texture();
// "colors/white.png": a plain white texture, where a texture link falls back to.
GeneratedFile white_texture();

