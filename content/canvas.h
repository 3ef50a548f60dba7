// A small anti-aliased 2D painter for the generated textures: filled polygons, ellipses,
// thick lines and per-pixel shaders over a float RGBA image, and the conversion of a
// height image into a tangent-space normal map.
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <vector>

struct Rgba {
    float r = 0, g = 0, b = 0, a = 1;
};
Rgba rgb255(int r, int g, int b, float a = 1);
Rgba mix(Rgba a, Rgba b, double t);
Rgba scaled(Rgba c, double k); // colour times k, alpha kept

using Pt = std::array<double, 2>;

class Canvas {
public:
    Canvas(int width, int height, Rgba fill = {});
    int width() const { return w_; }
    int height() const { return h_; }
    Rgba get(int x, int y) const;
    void set(int x, int y, Rgba c);
    // Painting is limited to the clip rectangle (pixels x0 <= x < x1, y0 <= y < y1).
    void clip(int x0, int y0, int x1, int y1);
    void unclip();

    // "Over" blending of c with the given coverage (0..1) into a pixel.
    void blend(int x, int y, Rgba c, double coverage);
    void fill(Rgba c);
    void rect(double x0, double y0, double x1, double y1, Rgba c);
    // A polygon (even-odd rule), anti-aliased.
    void poly(const std::vector<Pt> &pts, Rgba c);
    void ellipse(double cx, double cy, double rx, double ry, Rgba c);
    void line(double x0, double y0, double x1, double y1, double width, Rgba c);
    // A rounded rectangle.
    void round_rect(double x0, double y0, double x1, double y1, double radius, Rgba c);
    // Replaces every pixel of the rectangle (clipped) by fn(x + 0.5, y + 0.5, old).
    void shade(int x0, int y0, int x1, int y1, const std::function<Rgba(double, double, Rgba)> &fn);
    // Box blur of the rectangle, radius r pixels, repeated `passes` times.
    void blur(int x0, int y0, int x1, int y1, int r, int passes = 1);

    std::vector<std::uint8_t> rgb() const;  // 3 bytes per pixel
    std::vector<std::uint8_t> rgba() const; // 4 bytes per pixel

private:
    int w_, h_;
    int cx0_, cy0_, cx1_, cy1_;
    std::vector<Rgba> px_;
};

// A normal map from heights in the red channel of `height` (in pixels of height per unit
// of red): RGB = (n * 0.5 + 0.5), encoded for the renderer's tangent frame of meshes
// built by MeshBuilder (red along the image's -x, green along its +y, i.e. downward).
// Alpha 255.
Canvas normal_map(const Canvas &height, double strength);

// Seven-segment style digit outlines (0..9) in a cell of width w and height h at (x, y).
void draw_digit(Canvas &c, int digit, double x, double y, double w, double h, Rgba colour);
