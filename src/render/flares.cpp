/*
 * Decides which light sources are visible and draws their lens flares over the finished frame.
 * flares_draw projects each source with flare_project, drops those off the screen, reads back the
 * colour and depth at its pixel and tests them with flare_pixel_passes. The elements of a passing
 * source are drawn scaled by flare_edge_intensity. Blending state is set up only on the first
 * visible flare and restored only in that case.
 */
#include "render/flares.h"

#include "render/gl_api.h"
#include "render/scene_rules.h"

#include <algorithm>
#include <cmath>

bool flare_project(const FlareSource &source, const double camera[3], const double rotation[9],
                   double &sx, double &sy, double &eye_depth) {
    // A direction source's position is already a direction, so the camera offset is not
    // subtracted.
    double d[3];
    for (int k = 0; k < 3; ++k)
        d[k] = source.at_infinity ? source.position[k] : source.position[k] - camera[k];
    // Into the camera's frame: the transpose of its rotation.
    double e[3];
    // Each component is the dot product with one column (right, up, back), which applies the
    // transposed rotation.
    for (int c = 0; c < 3; ++c)
        e[c] = rotation[0 * 3 + c] * d[0] + rotation[1 * 3 + c] * d[1] + rotation[2 * 3 + c] * d[2];
    eye_depth = e[2];
    // The camera looks along minus back, so only negative depths lie in front; this also rejects
    // NaN.
    if (!(e[2] < -1e-9)) return false;
    // Divide onto the plane at unit distance: eye (1, 0.5, -2) gives (0.5, 0.25).
    sx = e[0] / -e[2];
    sy = e[1] / -e[2];
    return std::isfinite(sx) && std::isfinite(sy);
}

bool flare_on_screen(double sx, double sy, const Projection &p) {
    return std::fabs(sx) < p.tx && std::fabs(sy) < p.ty;
}

double flare_edge_intensity(double sx, double sy, const Projection &p) {
    // With tx 1 and ty 0.75 the margin is 0.0234375, so a point 0.01 inside the edge gets about
    // 0.43.
    const double margin = std::min(p.tx, p.ty) / 32;
    const double inside = std::min(p.tx - std::fabs(sx), p.ty - std::fabs(sy));
    // A zero or NaN margin would break the division, so the fade becomes a plain inside test.
    if (!(margin > 0)) return inside > 0 ? 1 : 0;
    return std::clamp(inside / margin, 0.0, 1.0);
}

double flare_point_threshold(double eye_depth, double near_plane, double far_plane) {
    if (!(far_plane > near_plane)) return 0;
    // Near 1, far 1001, eye depth -501 gives (501 - 1) / 1000 = 0.5.
    return std::clamp((-eye_depth - near_plane) / (far_plane - near_plane), 0.0, 1.0);
}

bool flare_pixel_passes(const unsigned char rgb[3], double linear_depth, bool at_infinity,
                        double point_threshold) {
    if (rgb[0] <= 223 || rgb[1] <= 223 || rgb[2] <= 223) return false;
    // A point source passes only when the buffer there lies at least as deep as the point itself,
    // so nothing nearer covers it.
    return linear_depth >= (at_infinity ? 0.4 : point_threshold);
}

void flares_draw(const TrackLighting &lighting, const std::vector<std::vector<unsigned>> &textures,
                 const double camera[3], const double rotation[9], int width, int height) {
    const Projection &p = projection();
    gl.MatrixMode(GL_MODELVIEW);
    // With identity, the quads at z = -1 are in eye space, where the projection puts -tx..tx
    // across the screen.
    gl.LoadIdentity();
    if (width <= 0 || height <= 0) return;
    bool set_up = false;
    for (std::size_t i = 0; i < lighting.flares.size(); ++i) {
        const FlareSource &src = lighting.flares[i];
        double sx, sy, ez;
        if (!flare_project(src, camera, rotation, sx, sy, ez) || !flare_on_screen(sx, sy, p))
            continue;
        // Maps -tx..tx onto 0..width; sx 0 gives width / 2. Rows count from the bottom like sy.
        const int px = std::clamp(int((sx / p.tx * 0.5 + 0.5) * width), 0, width - 1);
        const int py = std::clamp(int((sy / p.ty * 0.5 + 0.5) * height), 0, height - 1);
        unsigned char rgb[3] = {0, 0, 0};
        float depth = 0;
        gl.ReadPixels(px, py, 1, 1, GL_RGB, GL_UNSIGNED_BYTE, rgb);
        gl.ReadPixels(px, py, 1, 1, GL_DEPTH_COMPONENT, GL_FLOAT, &depth);
        const double linear = depth_to_linear(depth, lighting.near_plane, lighting.far_plane);
        const double threshold = flare_point_threshold(ez, lighting.near_plane, lighting.far_plane);
        if (!flare_pixel_passes(rgb, linear, src.at_infinity, threshold)) continue;
        const double intensity = flare_edge_intensity(sx, sy, p);
        if (!(intensity > 0)) continue;
        // State changes only once something is actually drawn.
        if (!set_up) {
            set_up = true;
            gl.Disable(GL_LIGHTING);
            gl.Disable(GL_FOG);
            gl.Disable(GL_CULL_FACE);
            gl.DepthMask(GL_FALSE);
            gl.Enable(GL_BLEND);
            gl.BlendFunc(GL_SRC_ALPHA, GL_ONE);
            gl.Enable(GL_TEXTURE_2D);
            gl.TexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
        }
        // textures may hold fewer entries than there are sources; missing ones leave every element
        // untextured and so skipped.
        const std::vector<unsigned> *tids = i < textures.size() ? &textures[i] : nullptr;
        for (std::size_t k = 0; k < src.elements.size(); ++k) {
            const FlareElement &e = src.elements[k];
            unsigned tid = tids && k < tids->size() ? (*tids)[k] : 0;
            if (!tid || !(e.size > 0)) continue;
            // axial moves along the line from the centre through the source, perpendicular across
            // it: axial 1 lies on the source, axial -1 mirrors it through the centre.
            const double cx = sy * e.perpendicular + sx * e.axial;
            const double cy = -sx * e.perpendicular + sy * e.axial;
            const float h = e.size;
            render_bind_texture(tid);
            gl.Color4f(float(e.color[0] * intensity), float(e.color[1] * intensity),
                       float(e.color[2] * intensity), 1);
            gl.Begin(GL_QUADS);
            gl.TexCoord2f(0, 1);
            gl.Vertex3f(float(cx) - h, float(cy) - h, -1);
            gl.TexCoord2f(1, 1);
            gl.Vertex3f(float(cx) + h, float(cy) - h, -1);
            gl.TexCoord2f(1, 0);
            gl.Vertex3f(float(cx) + h, float(cy) + h, -1);
            gl.TexCoord2f(0, 0);
            gl.Vertex3f(float(cx) - h, float(cy) + h, -1);
            gl.End();
        }
    }
    // Restores depth writes, culling and the blend mode only when the set-up above ran.
    if (set_up) {
        gl.Color4f(1, 1, 1, 1);
        gl.Disable(GL_BLEND);
        gl.BlendFunc(GL_ONE, GL_ZERO);
        gl.DepthMask(GL_TRUE);
        gl.Enable(GL_CULL_FACE);
    }
}
