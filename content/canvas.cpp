/*
 * Implements a small painter over a row-major vector of float RGBA pixels, with all drawing
 * limited to a clip rectangle that always lies inside the image. Rectangles, ellipses, thick lines
 * and rounded rectangles are each turned into a vertex list and handed to poly. Poly scan-converts
 * with sub-rows, adds up per-pixel coverage and passes it to blend for "over" compositing. Shade
 * and blur rewrite pixels in place, rgb and rgba export bytes, and normal_map and draw_digit are
 * built on the public Canvas calls.
 */
#include "canvas.h"

#include <algorithm>
#include <cmath>

namespace {

// Vertical anti-aliasing resolution: each sub-row adds at most 1/4 to a pixel's coverage, while
// coverage along x within a sub-row is exact.
constexpr int kSubRows = 4; // vertical samples per pixel row of a polygon

// Clamps to 0..1 before rounding, so out-of-range floats saturate; 0.5 gives 127.5, which rounds
// to 128.
std::uint8_t byte_of(float v) {
    return std::uint8_t(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f));
}

} // namespace

Rgba rgb255(int r, int g, int b, float a) {
    return {r / 255.0f, g / 255.0f, b / 255.0f, a};
}

Rgba mix(Rgba a, Rgba b, double t) {
    float k = float(t);
    return {a.r + (b.r - a.r) * k, a.g + (b.g - a.g) * k, a.b + (b.b - a.b) * k,
            a.a + (b.a - a.a) * k};
}

Rgba scaled(Rgba c, double k) {
    return {float(c.r * k), float(c.g * k), float(c.b * k), c.a};
}

// Starts with the clip rectangle covering the whole image.
Canvas::Canvas(int width, int height, Rgba fill)
    : w_(width), h_(height), px_(std::size_t(width) * height, fill) {
    unclip();
}

// Coordinates are clamped to the edge, so reads outside the image return the nearest border pixel;
// the canvas must not be empty.
Rgba Canvas::get(int x, int y) const {
    x = std::clamp(x, 0, w_ - 1);
    y = std::clamp(y, 0, h_ - 1);
    return px_[std::size_t(y) * w_ + x];
}

// Writes outside the clip rectangle are dropped without notice.
void Canvas::set(int x, int y, Rgba c) {
    if (x < cx0_ || y < cy0_ || x >= cx1_ || y >= cy1_) return;
    px_[std::size_t(y) * w_ + x] = c;
}

// The rectangle is intersected with the image bounds; if it ends up empty, no painting call draws
// anything.
void Canvas::clip(int x0, int y0, int x1, int y1) {
    cx0_ = std::max(0, x0);
    cy0_ = std::max(0, y0);
    cx1_ = std::min(w_, x1);
    cy1_ = std::min(h_, y1);
}

void Canvas::unclip() {
    clip(0, 0, w_, h_);
}

// Colours are stored without premultiplied alpha, so the source and the destination colour are
// weighted by their alphas and divided by the result. For example, an opaque colour at coverage
// 0.5 over an opaque pixel gives a = 0.5, out_a = 1 and half of each colour. When both alphas are
// 0, the source colour is kept with alpha 0 to avoid dividing by zero.
void Canvas::blend(int x, int y, Rgba c, double coverage) {
    if (x < cx0_ || y < cy0_ || x >= cx1_ || y >= cy1_ || coverage <= 0) return;
    Rgba &d = px_[std::size_t(y) * w_ + x];
    float a = float(std::min(1.0, coverage)) * c.a;
    float out_a = a + d.a * (1 - a);
    if (out_a <= 0) {
        d = {c.r, c.g, c.b, 0};
        return;
    }
    d.r = (c.r * a + d.r * d.a * (1 - a)) / out_a;
    d.g = (c.g * a + d.g * d.a * (1 - a)) / out_a;
    d.b = (c.b * a + d.b * d.a * (1 - a)) / out_a;
    d.a = out_a;
}

void Canvas::fill(Rgba c) {
    for (int y = cy0_; y < cy1_; ++y)
        for (int x = cx0_; x < cx1_; ++x) px_[std::size_t(y) * w_ + x] = c;
}

void Canvas::rect(double x0, double y0, double x1, double y1, Rgba c) {
    poly({{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}}, c);
}

void Canvas::poly(const std::vector<Pt> &pts, Rgba c) {
    if (pts.size() < 3) return;
    double ylo = 1e30, yhi = -1e30;
    for (const Pt &p : pts) {
        ylo = std::min(ylo, p[1]);
        yhi = std::max(yhi, p[1]);
    }
    // Only rows touched by the polygon's vertical extent and lying inside the clip are visited.
    int y0 = std::max(cy0_, int(std::floor(ylo))), y1 = std::min(cy1_, int(std::ceil(yhi)));
    std::vector<double> coverage(std::size_t(w_) + 2);
    std::vector<double> xs;
    for (int y = y0; y < y1; ++y) {
        std::fill(coverage.begin(), coverage.end(), 0.0);
        // Tracks the columns touched in this row, so blending visits only those columns.
        int xmin = w_, xmax = -1;
        for (int sub = 0; sub < kSubRows; ++sub) {
            double sy = y + (sub + 0.5) / kSubRows;
            xs.clear();
            for (std::size_t i = 0; i < pts.size(); ++i) {
                const Pt &a = pts[i], &b = pts[(i + 1) % pts.size()];
                // A half-open test: horizontal edges never cross, and a vertex shared by two edges
                // is counted once.
                if ((a[1] <= sy) == (b[1] <= sy)) continue;
                xs.push_back(a[0] + (sy - a[1]) / (b[1] - a[1]) * (b[0] - a[0]));
            }
            std::sort(xs.begin(), xs.end());
            // Sorted crossings are paired into inside spans under the even-odd rule, and each span
            // is clamped to the clip.
            for (std::size_t k = 0; k + 1 < xs.size(); k += 2) {
                double l = std::max(double(cx0_), xs[k]), r = std::min(double(cx1_), xs[k + 1]);
                if (r <= l) continue;
                // For a span from l = 2.3 to r = 5.6, column 2 gets 0.7/4, columns 3 and 4 get 1/4
                // each, and column 5 gets 0.6/4.
                int il = int(std::floor(l)), ir = int(std::floor(r));
                xmin = std::min(xmin, il);
                xmax = std::max(xmax, std::min(ir, w_ - 1));
                if (il == ir) {
                    coverage[std::size_t(il)] += (r - l) / kSubRows;
                    continue;
                }
                coverage[std::size_t(il)] += (il + 1 - l) / kSubRows;
                for (int x = il + 1; x < ir; ++x) coverage[std::size_t(x)] += 1.0 / kSubRows;
                // r can equal the right image edge, which makes ir = w_, one past the last pixel;
                // its share, r - ir, is then 0 anyway.
                if (ir < w_) coverage[std::size_t(ir)] += (r - ir) / kSubRows;
            }
        }
        for (int x = std::max(xmin, 0); x <= xmax; ++x) blend(x, y, c, coverage[std::size_t(x)]);
    }
}

void Canvas::ellipse(double cx, double cy, double rx, double ry, Rgba c) {
    // About one vertex per 2 pixels of the larger circumference, with at least 12; for a radius of
    // 10 that gives int(31.4) = 31.
    int n = std::max(12, int(2 * 3.14159265 * std::max(rx, ry) / 2));
    std::vector<Pt> pts(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
        double a = 2 * 3.14159265358979 * i / n;
        pts[std::size_t(i)] = {cx + rx * std::cos(a), cy + ry * std::sin(a)};
    }
    poly(pts, c);
}

void Canvas::line(double x0, double y0, double x1, double y1, double width, Rgba c) {
    double dx = x1 - x0, dy = y1 - y0, len = std::hypot(dx, dy);
    if (len <= 0) return;
    // Offsets each end by half the width along the unit normal, giving a quad; a zero-length line
    // draws nothing.
    double nx = -dy / len * width / 2, ny = dx / len * width / 2;
    poly({{x0 + nx, y0 + ny}, {x1 + nx, y1 + ny}, {x1 - nx, y1 - ny}, {x0 - nx, y0 - ny}}, c);
}

void Canvas::round_rect(double x0, double y0, double x1, double y1, double r, Rgba c) {
    // Caps the radius at half the width and half the height, so opposite corner arcs never cross.
    r = std::min({r, (x1 - x0) / 2, (y1 - y0) / 2});
    std::vector<Pt> pts;
    // Each corner holds its arc centre and its start angle in units of π. The seven points from i
    // = 0 to 6 cover a quarter turn, going clockwise on screen (y down) from the top-right corner.
    const double corners[4][3] = {{x1 - r, y0 + r, -0.5}, {x1 - r, y1 - r, 0.0},
                                  {x0 + r, y1 - r, 0.5},  {x0 + r, y0 + r, 1.0}};
    for (const auto &k : corners)
        for (int i = 0; i <= 6; ++i) {
            double a = (k[2] + i / 12.0) * 3.14159265358979;
            pts.push_back({k[0] + r * std::cos(a), k[1] + r * std::sin(a)});
        }
    poly(pts, c);
}

// Clipped to the clip rectangle; fn receives the pixel centre and the current value.
void Canvas::shade(int x0, int y0, int x1, int y1,
                   const std::function<Rgba(double, double, Rgba)> &fn) {
    x0 = std::max(x0, cx0_);
    y0 = std::max(y0, cy0_);
    x1 = std::min(x1, cx1_);
    y1 = std::min(y1, cy1_);
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) {
            Rgba &p = px_[std::size_t(y) * w_ + x];
            p = fn(x + 0.5, y + 0.5, p);
        }
}

// Clamped to the image rather than the clip. Each pass averages 2r+1 samples horizontally and then
// vertically, and the colour channels are averaged without alpha weighting. Samples are clamped to
// the rectangle, so pixels outside it never enter the result. The whole image is copied before
// each direction, so the vertical step reads the horizontal result.
void Canvas::blur(int x0, int y0, int x1, int y1, int r, int passes) {
    x0 = std::max(x0, 0);
    y0 = std::max(y0, 0);
    x1 = std::min(x1, w_);
    y1 = std::min(y1, h_);
    if (x1 <= x0 || y1 <= y0 || r <= 0) return;
    std::vector<Rgba> tmp;
    for (int pass = 0; pass < passes; ++pass) {
        for (int dir = 0; dir < 2; ++dir) {
            tmp = px_;
            for (int y = y0; y < y1; ++y)
                for (int x = x0; x < x1; ++x) {
                    Rgba s{0, 0, 0, 0};
                    int n = 0;
                    for (int k = -r; k <= r; ++k) {
                        int xx = dir == 0 ? std::clamp(x + k, x0, x1 - 1) : x;
                        int yy = dir == 1 ? std::clamp(y + k, y0, y1 - 1) : y;
                        const Rgba &q = tmp[std::size_t(yy) * w_ + xx];
                        s.r += q.r;
                        s.g += q.g;
                        s.b += q.b;
                        s.a += q.a;
                        ++n;
                    }
                    px_[std::size_t(y) * w_ + x] = {s.r / n, s.g / n, s.b / n, s.a / n};
                }
        }
    }
}

// Alpha is dropped.
std::vector<std::uint8_t> Canvas::rgb() const {
    std::vector<std::uint8_t> out(px_.size() * 3);
    for (std::size_t i = 0; i < px_.size(); ++i) {
        out[3 * i] = byte_of(px_[i].r);
        out[3 * i + 1] = byte_of(px_[i].g);
        out[3 * i + 2] = byte_of(px_[i].b);
    }
    return out;
}

std::vector<std::uint8_t> Canvas::rgba() const {
    std::vector<std::uint8_t> out(px_.size() * 4);
    for (std::size_t i = 0; i < px_.size(); ++i) {
        out[4 * i] = byte_of(px_[i].r);
        out[4 * i + 1] = byte_of(px_[i].g);
        out[4 * i + 2] = byte_of(px_[i].b);
        out[4 * i + 3] = byte_of(px_[i].a);
    }
    return out;
}

// Uses central differences of red scaled by strength; because get clamps at the borders, edge
// slopes come from one-sided differences. A flat image encodes (0.5, 0.5, 1). A rise of 0.2 red
// per pixel along x at strength 1 gives dhdx = 0.2, len ≈ 1.0198 and red ≈ 0.598.
Canvas normal_map(const Canvas &height, double strength) {
    int w = height.width(), h = height.height();
    Canvas out(w, h, {0.5f, 0.5f, 1.0f, 1.0f});
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            double dhdx = (height.get(x + 1, y).r - height.get(x - 1, y).r) * 0.5 * strength;
            double dhdy = (height.get(x, y + 1).r - height.get(x, y - 1).r) * 0.5 * strength;
            // Along the image's -x (red) and +y (green), and out of the surface (blue).
            double nx = dhdx, ny = -dhdy, nz = 1.0;
            double len = std::sqrt(nx * nx + ny * ny + nz * nz);
            out.set(x, y,
                    {float(0.5 + 0.5 * nx / len), float(0.5 + 0.5 * ny / len),
                     float(0.5 + 0.5 * nz / len), 1.0f});
        }
    return out;
}

// Each lit segment is a rectangle with a stroke of 22% of the cell width. Vertical segments extend
// half a stroke past the middle, so they join segment g. Digits outside 0..9 draw nothing.
void draw_digit(Canvas &c, int digit, double x, double y, double w, double h, Rgba colour) {
    // Segments a (top), b (top right), c (bottom right), d (bottom), e (bottom left),
    // f (top left), g (middle).
    static const char *kSegments[10] = {"abcdef", "bc",     "abdeg", "abcdg",   "bcfg",
                                        "acdfg",  "acdefg", "abc",   "abcdefg", "abcdfg"};
    if (digit < 0 || digit > 9) return;
    double t = w * 0.22; // stroke
    double xm = x + w, ym = y + h / 2, yb = y + h;
    for (const char *s = kSegments[digit]; *s; ++s) {
        switch (*s) {
        case 'a': c.rect(x, y, xm, y + t, colour); break;
        case 'b': c.rect(xm - t, y, xm, ym + t / 2, colour); break;
        case 'c': c.rect(xm - t, ym - t / 2, xm, yb, colour); break;
        case 'd': c.rect(x, yb - t, xm, yb, colour); break;
        case 'e': c.rect(x, ym - t / 2, x + t, yb, colour); break;
        case 'f': c.rect(x, y, x + t, ym + t / 2, colour); break;
        case 'g': c.rect(x, ym - t / 2, xm, ym + t / 2, colour); break;
        }
    }
}
