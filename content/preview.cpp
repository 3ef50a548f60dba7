/*
 * Makes RGB preview pictures of placed models with a small software rasterizer. PNG textures are
 * decoded to RGBA with libpng's simplified reader. A PreviewView is a (right, up, back) basis, and
 * the view helpers return fixed or yaw/pitch-rotated bases. preview_render first projects every
 * non-reflection vertex to find the screen extent and fits it into the image inside the margin. It
 * then rasterizes the triangles with a depth buffer, nearest-texel sampling, an alpha cutoff and
 * fixed directional shading. preview_row joins equally sized pictures side by side into one strip.
 */
#include "preview.h"

#include <algorithm>
#include <cmath>
#include <png.h>

using namespace geom;

bool preview_texture_from_png(const std::string &data, PreviewTexture &out) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    // The image is read as RGBA with a row stride of 0 (tightly packed), whatever the source
    // format. If the final read fails, out.rgba has already been resized but width and height keep
    // their previous values.
    if (!png_image_begin_read_from_memory(&image, data.data(), data.size())) return false;
    image.format = PNG_FORMAT_RGBA;
    out.rgba.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, out.rgba.data(), 0, nullptr)) {
        png_image_free(&image);
        return false;
    }
    out.width = int(image.width);
    out.height = int(image.height);
    return true;
}

// Each view is (right, up, back), where back points toward the viewer. Here back is +x, so the eye
// is on the +x side looking toward -x.
PreviewView view_right_side() {
    return {{0, 0, -1}, {0, 1, 0}, {1, 0, 0}};
}
PreviewView view_left_side() {
    return {{0, 0, 1}, {0, 1, 0}, {-1, 0, 0}};
}
PreviewView view_front() {
    return {{-1, 0, 0}, {0, 1, 0}, {0, 0, -1}};
}
PreviewView view_top() {
    return {{1, 0, 0}, {0, 0, -1}, {0, 1, 0}};
}
PreviewView view_three_quarter(double yaw, double pitch) {
    // Start from the front view, raise the eye by pitch, then turn it about y by yaw.
    PreviewView v = view_front();
    Mat3 r = rot_y(yaw) * rot_x(pitch);
    return {r * v.right * 1.0, r * v.up, r * v.back};
}

namespace {

struct ScreenVertex {
    double x, y, z; // pixels, depth toward the viewer
    V3 n;
    double s, t;
};

// Gives twice the signed area of triangle a, b, p. For a(0,0), b(1,0), p(0,1) it gives 1. The sign
// shows which side of ab the point p lies on.
double edge(double ax, double ay, double bx, double by, double px, double py) {
    return (bx - ax) * (py - ay) - (by - ay) * (px - ax);
}

} // namespace

std::vector<std::uint8_t> preview_render(const std::vector<PreviewDraw> &draws,
                                         const PreviewView &view, int width, int height,
                                         double margin) {
    std::vector<std::uint8_t> out(std::size_t(width) * height * 3);
    // Background gradient: the top row is (200, 214, 226) and it darkens toward about (160, 174,
    // 196) at the bottom.
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            std::size_t o = (std::size_t(y) * width + x) * 3;
            double k = double(y) / height;
            out[o] = std::uint8_t(200 - 40 * k);
            out[o + 1] = std::uint8_t(214 - 40 * k);
            out[o + 2] = std::uint8_t(226 - 30 * k);
        }
    // Bounds in view coordinates.
    double lo[2] = {1e30, 1e30}, hi[2] = {-1e30, -1e30};
    auto to_world = [](const PreviewDraw &d, const float *p) {
        return d.position + d.rotation * V3{p[0], p[1], p[2]};
    };
    // This first pass measures only the right/up extent of all drawn vertices. Depth does not
    // affect the framing.
    for (const PreviewDraw &d : draws)
        for (const Mesh &m : d.model->meshes) {
            if (m.mode == kModeReflection) continue;
            for (int i = 0; i < m.vertex_count; ++i) {
                V3 w = to_world(d, &m.positions[std::size_t(i) * 3]);
                double sx = dot(w, view.right), sy = dot(w, view.up);
                lo[0] = std::min(lo[0], sx);
                hi[0] = std::max(hi[0], sx);
                lo[1] = std::min(lo[1], sy);
                hi[1] = std::max(hi[1], sy);
            }
        }
    // With no vertices at all, the picture is just the background.
    if (lo[0] > hi[0]) return out;
    double usable_w = width * (1 - 2 * margin), usable_h = height * (1 - 2 * margin);
    // Example: a 200x100 image with margin 0.1 leaves 160x80 pixels. A model 4 wide and 2 high
    // gives scale min(40, 40) = 40, and its centre (cx, cy) lands on the image centre. The 1e-6
    // floor keeps a flat extent from dividing by zero.
    double scale = std::min(usable_w / std::max(1e-6, hi[0] - lo[0]),
                            usable_h / std::max(1e-6, hi[1] - lo[1]));
    double cx = (lo[0] + hi[0]) / 2, cy = (lo[1] + hi[1]) / 2;
    // Larger z is nearer the viewer, so the buffer starts far away and a fragment is kept only if
    // its z is greater.
    std::vector<double> depth(std::size_t(width) * height, -1e30);
    const V3 light = unit(V3{0.45, 0.8, -0.4});
    for (const PreviewDraw &d : draws) {
        for (const Mesh &m : d.model->meshes) {
            if (m.mode == kModeReflection) break; // drawn by the environment pass only
            bool self_lit = m.mode == kModeSelfLit;
            std::vector<ScreenVertex> sv(std::size_t(m.vertex_count));
            for (int i = 0; i < m.vertex_count; ++i) {
                V3 w = to_world(d, &m.positions[std::size_t(i) * 3]);
                V3 n = unit(d.rotation * v3(&m.normals[std::size_t(i) * 3]));
                // Screen y grows downward, so the up coordinate is subtracted from the centre row.
                sv[std::size_t(i)] = {width / 2.0 + (dot(w, view.right) - cx) * scale,
                                      height / 2.0 - (dot(w, view.up) - cy) * scale,
                                      dot(w, view.back), n, m.uvs[std::size_t(i) * 2],
                                      m.uvs[std::size_t(i) * 2 + 1]};
            }
            for (int t = 0; t < m.triangle_count; ++t) {
                const ScreenVertex &a = sv[m.triangles[std::size_t(t) * 3]];
                const ScreenVertex &b = sv[m.triangles[std::size_t(t) * 3 + 1]];
                const ScreenVertex &c = sv[m.triangles[std::size_t(t) * 3 + 2]];
                double area = edge(a.x, a.y, b.x, b.y, c.x, c.y);
                // Screen y points down: counter-clockwise triangles have negative area.
                if (area >= 0) continue;
                // The pixel box around the triangle is clamped to the image, so triangles partly
                // off-screen are clipped here.
                int x0 = std::max(0, int(std::floor(std::min({a.x, b.x, c.x}))));
                int x1 = std::min(width - 1, int(std::ceil(std::max({a.x, b.x, c.x}))));
                int y0 = std::max(0, int(std::floor(std::min({a.y, b.y, c.y}))));
                int y1 = std::min(height - 1, int(std::ceil(std::max({a.y, b.y, c.y}))));
                for (int y = y0; y <= y1; ++y)
                    for (int x = x0; x <= x1; ++x) {
                        // Coverage is tested at pixel centres.
                        double px = x + 0.5, py = y + 0.5;
                        // Barycentric weights: w0 belongs to a and w1 to b, and dividing by the
                        // same signed area makes them all non-negative inside. A pixel on a shared
                        // edge passes for both triangles.
                        double w0 = edge(b.x, b.y, c.x, c.y, px, py) / area;
                        double w1 = edge(c.x, c.y, a.x, a.y, px, py) / area;
                        double w2 = 1 - w0 - w1;
                        if (w0 < 0 || w1 < 0 || w2 < 0) continue;
                        double z = w0 * a.z + w1 * b.z + w2 * c.z;
                        std::size_t k = std::size_t(y) * width + x;
                        // On equal depth, the fragment drawn first stays.
                        if (z <= depth[k]) continue;
                        double s = w0 * a.s + w1 * b.s + w2 * c.s;
                        double tt = w0 * a.t + w1 * b.t + w2 * c.t;
                        double tex[4] = {255, 255, 255, 255};
                        if (d.texture && d.texture->width > 0) {
                            const PreviewTexture &tx = *d.texture;
                            // Nearest-texel lookup from fractional s, t. For example, s = 0.5 on a
                            // 256-wide texture gives texel 128, and s = 1.0 gives 256, clamped to
                            // 255.
                            int ix = std::clamp(int(s * tx.width), 0, tx.width - 1);
                            int iy = std::clamp(int(tt * tx.height), 0, tx.height - 1);
                            const std::uint8_t *p =
                                &tx.rgba[(std::size_t(iy) * tx.width + ix) * 4];
                            for (int ch = 0; ch < 4; ++ch) tex[ch] = p[ch];
                        }
                        // A rejected texel leaves both depth and colour untouched, so what lies
                        // behind stays visible.
                        if (tex[3] <= 0.75 * 255) continue; // the renderer's alpha test
                        V3 n = unit(a.n * w0 + b.n * w1 + c.n * w2);
                        double shade = 1.0;
                        double col[3] = {1, 1, 1};
                        if (self_lit) {
                            col[0] = m.colour[0];
                            col[1] = m.colour[1];
                            col[2] = m.colour[2];
                        } else {
                            // Lambert term with a floor: a normal facing the light gives 1.0, and
                            // one facing away gives 0.42. Self-lit meshes skip shading and use the
                            // mesh colour instead.
                            shade = 0.42 + 0.58 * std::max(0.0, dot(n, light));
                        }
                        depth[k] = z;
                        for (int ch = 0; ch < 3; ++ch)
                            out[k * 3 + std::size_t(ch)] =
                                std::uint8_t(std::clamp(tex[ch] * col[ch] * shade, 0.0, 255.0));
                    }
            }
        }
    }
    return out;
}

std::vector<std::uint8_t> preview_row(const std::vector<std::vector<std::uint8_t>> &pictures,
                                      int width, int height) {
    int n = int(pictures.size());
    // Each picture is width x height RGB. The strip is n times as wide. Example: with width 100
    // and n = 3, row 0 of picture 1 fills bytes 300 to 599 of the strip's first row.
    std::vector<std::uint8_t> out(std::size_t(width) * n * height * 3);
    for (int i = 0; i < n; ++i)
        for (int y = 0; y < height; ++y)
            std::copy_n(&pictures[std::size_t(i)][std::size_t(y) * width * 3], width * 3,
                        &out[(std::size_t(y) * width * n + std::size_t(i) * width) * 3]);
    return out;
}
