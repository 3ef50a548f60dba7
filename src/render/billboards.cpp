/*
 * Turns the frame's billboard inputs into sorted, ready-to-draw quads and draws them.
 * billboards_prepare filters the inputs, sorts their depth keys far to near, and writes four
 * corners of vertices, texture coordinates and colours per quad in that order. It also groups
 * consecutive quads of one texture into runs. billboards_draw sends each run as one array draw, or
 * in immediate mode when vertex arrays are off.
 */
#include "render/billboards.h"

#include "render/frame_state.h"
#include "render/gl_api.h"
#include "render/render_settings.h"

#include <cmath>

void billboards_prepare(BillboardFrame &f, const double camera[3], const double rotation[9]) {
    // The third column of the row-major rotation is the camera's back axis.
    const double back[3] = {rotation[2], rotation[5], rotation[8]};
    f.keys.clear();
    f.keys.reserve(f.input.size());
    for (std::size_t i = 0; i < f.input.size(); ++i) {
        const BillboardInput &b = f.input[i];
        // !(b.height > 0) also drops a NaN height.
        if (!b.texture || !b.colour[3] || !(b.height > 0)) continue;
        double p[3] = {b.position[0], b.position[1], b.position[2]};
        if (b.particle) {
            // A particle's sort point moves along the back axis, toward the camera, by height x
            // aspect; its quad still stands at its own base point.
            const double lift = double(b.height) * b.aspect;
            for (int k = 0; k < 3; ++k) p[k] += back[k] * lift;
        }
        std::uint32_t key = billboard_depth_key(back, camera, p);
        // Keys from kCameraDepthKey up are dropped and never drawn.
        if (key < kCameraDepthKey) f.keys.push_back({key, int(i)});
    }
    billboard_sort(f.keys, f.scratch);

    // The camera's right axis laid level: billboards stand upright whatever the pitch.
    double rx = rotation[0], rz = rotation[6];
    // Takes the x and z of the right column, with y dropped. When the camera's right axis is
    // vertical, it falls back to the world x axis.
    double rl = std::hypot(rx, rz);
    if (rl > 1e-9) {
        rx /= rl;
        rz /= rl;
    } else {
        rx = 1;
        rz = 0;
    }
    const std::size_t n = f.keys.size();
    f.quads = int(n);
    f.vertices.resize(n * 12);
    f.texcoords.resize(n * 8);
    f.colours.resize(n * 16);
    f.runs.clear();
    static const float kCorners[8] = {0, 1, 1, 1, 1, 0, 0, 0};
    for (std::size_t q = 0; q < n; ++q) {
        const BillboardInput &b = f.input[std::size_t(f.keys[q].index)];
        // For example, height 2 and aspect 0.5 give half 0.5, a quad 1 wide and 2 tall.
        const float half = b.height * b.aspect * 0.5f;
        const float dx = float(rx) * half, dz = float(rz) * half;
        const float x = b.position[0], y = b.position[1], z = b.position[2];
        const float top = y + b.height;
        float *v = &f.vertices[q * 12];
        const float corners[12] = {x - dx, y,   z - dz, x + dx, y,   z + dz,
                                   x + dx, top, z + dz, x - dx, top, z - dz};
        for (int k = 0; k < 12; ++k) v[k] = corners[k];
        float *t = &f.texcoords[q * 8];
        for (int k = 0; k < 8; ++k) t[k] = kCorners[k];
        std::uint8_t *c = &f.colours[q * 16];
        for (int corner = 0; corner < 4; ++corner)
            for (int k = 0; k < 4; ++k) c[corner * 4 + k] = b.colour[k];
        // Only consecutive quads share a run, so a texture interleaved with others in depth order
        // gets several runs.
        if (f.runs.empty() || f.runs.back().texture != b.texture)
            f.runs.push_back({b.texture, int(q), 0});
        f.runs.back().count++;
    }
}

void billboards_draw(const BillboardFrame &f) {
    if (f.quads == 0) return;
    gl.Disable(GL_CULL_FACE);
    gl.Enable(GL_BLEND);
    gl.BlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    gl.Enable(GL_TEXTURE_2D);
    gl.TexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    gl.DepthMask(GL_FALSE);
    const bool arrays = !render_settings().no_vertex_arrays;
    if (arrays) {
        gl.EnableClientState(GL_VERTEX_ARRAY);
        gl.EnableClientState(GL_TEXTURE_COORD_ARRAY);
        gl.EnableClientState(GL_COLOR_ARRAY);
        gl.VertexPointer(3, GL_FLOAT, 0, f.vertices.data());
        gl.TexCoordPointer(2, GL_FLOAT, 0, f.texcoords.data());
        gl.ColorPointer(4, GL_UNSIGNED_BYTE, 0, f.colours.data());
    }
    for (const BillboardRun &run : f.runs) {
        render_bind_texture(run.texture);
        if (arrays) {
            // There are four vertices per quad, so a run starts at vertex first x 4.
            gl.DrawArrays(GL_QUADS, run.first * 4, run.count * 4);
            continue;
        }
        gl.Begin(GL_QUADS);
        for (int q = run.first; q < run.first + run.count; ++q)
            for (int corner = 0; corner < 4; ++corner) {
                std::size_t at = std::size_t(q) * 4 + std::size_t(corner);
                gl.Color4ub(f.colours[at * 4], f.colours[at * 4 + 1], f.colours[at * 4 + 2],
                            f.colours[at * 4 + 3]);
                gl.TexCoord2fv(&f.texcoords[at * 2]);
                gl.Vertex3fv(&f.vertices[at * 3]);
            }
        gl.End();
    }
    if (arrays) {
        gl.DisableClientState(GL_VERTEX_ARRAY);
        gl.DisableClientState(GL_TEXTURE_COORD_ARRAY);
        gl.DisableClientState(GL_COLOR_ARRAY);
    }
    render_stats().billboards += f.quads;
    // Colour goes back to opaque white, and depth writes, culling and blending are reset after the
    // draws.
    gl.Color4f(1, 1, 1, 1);
    gl.DepthMask(GL_TRUE);
    gl.Enable(GL_CULL_FACE);
    gl.Disable(GL_BLEND);
}
