// The billboards of one frame: camera-facing quads standing on their base points (the
// roost particles thrown up by the wheels, then the track's spectators, trees, flags and
// flaggers), ordered far to near by a radix sort of their depth keys and drawn in runs of
// one texture. Preparing a frame needs no OpenGL; drawing it does.
#pragma once
#include "render/scene_rules.h"

#include <cstdint>
#include <vector>

// One billboard as a frame takes it.
struct BillboardInput {
    float position[3] = {0, 0, 0}; // base point
    float height = 0, aspect = 1;  // width = height x aspect
    unsigned texture = 0;          // 0: not drawn
    std::uint8_t colour[4] = {255, 255, 255, 255};
    bool particle = false; // a roost particle: sorted height x aspect nearer the camera
};

// Quads [first, first + count) of the prepared order share one texture.
struct BillboardRun {
    unsigned texture = 0;
    int first = 0, count = 0;
};

struct BillboardFrame {
    std::vector<BillboardInput> input; // what the caller offers this frame
    // Prepared: the kept billboards far to near, four corners each (bottom left, bottom
    // right, top right, top left), and their texture runs.
    std::vector<BillboardKey> keys, scratch;
    std::vector<float> vertices;       // 3 per corner
    std::vector<float> texcoords;      // 2 per corner
    std::vector<std::uint8_t> colours; // 4 per corner
    std::vector<BillboardRun> runs;
    int quads = 0;
};

// Keeps the inputs with a texture, a non-zero alpha and a positive height that lie in front
// of a camera at `camera` with the rotation (row-major; columns right, up, back), sorts
// them far to near and builds their quads: each stands on its base point, spread along the
// camera's horizontal right axis by height x aspect / 2 to each side and reaching height
// up.
void billboards_prepare(BillboardFrame &frame, const double camera[3], const double rotation[9]);

// Draws a prepared frame (culling off, alpha blending, modulate, no depth writes; all
// restored after), one draw per texture run, counting the billboards drawn in the render
// statistics. Immediate mode with the "no vertex arrays" setting.
void billboards_draw(const BillboardFrame &frame);
