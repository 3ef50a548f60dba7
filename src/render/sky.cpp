#include "render/sky.h"

#include "render/frame_state.h"
#include "render/gl_api.h"

#include <algorithm>
#include <cmath>

double sky_half_size(double far_plane) {
    // A little inside the far plane (half a foot, or half the way for tiny planes), so
    // that the corners are never clipped.
    const double corner = far_plane / std::sqrt(3.0);
    const double fit = std::max(corner - 0.5, corner * 0.5);
    if (!(fit > 0)) return kSkyHalfSize;
    return std::min(kSkyHalfSize, fit);
}

void sky_draw(const unsigned textures[5], double far_plane) {
    const float h = float(sky_half_size(far_plane));
    const float lo = 1.0f / 128, hi = 127.0f / 128;
    // Each face seen from inside the cube with its image upright: the corners top left,
    // top right, bottom right, bottom left (the up face's top edge towards the north).
    static const float kFaces[5][4][3] = {
        {{-1, 1, -1}, {1, 1, -1}, {1, -1, -1}, {-1, -1, -1}}, // north
        {{1, 1, -1}, {1, 1, 1}, {1, -1, 1}, {1, -1, -1}},     // east
        {{1, 1, 1}, {-1, 1, 1}, {-1, -1, 1}, {1, -1, 1}},     // south
        {{-1, 1, 1}, {-1, 1, -1}, {-1, -1, -1}, {-1, -1, 1}}, // west
        {{-1, 1, -1}, {1, 1, -1}, {1, 1, 1}, {-1, 1, 1}},     // up
    };
    const float st[4][2] = {{lo, lo}, {hi, lo}, {hi, hi}, {lo, hi}};
    gl.DepthMask(GL_FALSE);
    gl.Disable(GL_BLEND);
    gl.Disable(GL_LIGHTING);
    gl.Disable(GL_CULL_FACE);
    gl.Enable(GL_TEXTURE_2D);
    gl.TexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_DECAL);
    gl.Color4f(1, 1, 1, 1);
    for (int f = 0; f < 5; ++f) {
        if (!textures[f]) continue;
        render_bind_texture(textures[f]);
        gl.Begin(GL_QUADS);
        for (int c = 0; c < 4; ++c) {
            gl.TexCoord2f(st[c][0], st[c][1]);
            gl.Vertex3f(kFaces[f][c][0] * h, kFaces[f][c][1] * h, kFaces[f][c][2] * h);
        }
        gl.End();
    }
    gl.TexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    gl.Enable(GL_CULL_FACE);
    gl.DepthMask(GL_TRUE);
}
