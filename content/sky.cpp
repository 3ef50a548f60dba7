/*
 * Renders each track's sky from a SkyStyle. sky_colour turns one view direction into a clamped RGB
 * colour by layering a horizon-to-zenith gradient, noise clouds on a flat layer, and the sun's
 * glow and disc. sky_files samples it once per pixel for the five cube faces, with face_direction
 * mapping pixels to directions, and again for a polar environment image, writing each as PPM.
 * flare_files paints three white RGBA sprites whose alpha follows a radial or hexagonal profile,
 * and sun_flare_lines writes the text lines that place them along the sun's line.
 */
#include "sky.h"

#include "canvas.h"
#include "image_writers.h"
#include "noise.h"
#include "png_writer.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

constexpr double kPi = 3.141592653589793;
// The face's pixels span the cube face widened so that its 1/128 insets meet the edges.
constexpr double kFaceSpan = 128.0 / 126.0;

// Smoothstep: 0 up to e0, 1 from e1, 3t²−2t³ between, so smooth(0, 0.25, 0.125) is 0.5; with e0 >
// e1, as for the sun's disc, it falls instead of rising.
double smooth(double e0, double e1, double x) {
    double t = std::clamp((x - e0) / (e1 - e0), 0.0, 1.0);
    return t * t * (3 - 2 * t);
}

void mix(double *c, const double *to, double t) {
    for (int k = 0; k < 3; ++k) c[k] += (to[k] - c[k]) * t;
}

// Rounds to the nearest byte, so 0.5 gives 127.5, which rounds to 128.
std::uint8_t byte_of(double v) {
    return std::uint8_t(std::clamp(std::lround(v * 255.0), 0L, 255L));
}

// Face direction of image pixel (col, row) of an n x n face.
void face_direction(int face, int col, int row, int n, double dir[3]) {
    // Pixel centres reach slightly past ±1: for n = 256, column 0 gives about −1.0119, so
    // neighbouring faces overlap up to the 1/128 insets. Rows grow downward, hence −b for y on the
    // side faces.
    double a = ((col + 0.5) / n - 0.5) * 2 * kFaceSpan;
    double b = ((row + 0.5) / n - 0.5) * 2 * kFaceSpan;
    switch (face) {
    case 0: dir[0] = a, dir[1] = -b, dir[2] = -1; break;  // north
    case 1: dir[0] = 1, dir[1] = -b, dir[2] = a; break;   // east
    case 2: dir[0] = -a, dir[1] = -b, dir[2] = 1; break;  // south
    case 3: dir[0] = -1, dir[1] = -b, dir[2] = -a; break; // west
    // Row 0 gives b near −1, so z is negative there and north lies at the image's top edge.
    default: dir[0] = a, dir[1] = 1, dir[2] = b; break;   // up
    }
}

GeneratedFile ppm_member(const std::string &name, const std::vector<std::uint8_t> &rgb, int n) {
    return {name, ppm_file(rgb.data(), n, n)};
}

} // namespace

void sky_colour(const SkyStyle &st, const double d_in[3], double rgb[3]) {
    // Normalising both vectors makes up the sine of the elevation and the dot product the cosine
    // of the angle to the sun.
    double len = std::sqrt(d_in[0] * d_in[0] + d_in[1] * d_in[1] + d_in[2] * d_in[2]);
    double d[3] = {d_in[0] / len, d_in[1] / len, d_in[2] / len};
    double slen = std::sqrt(st.sun[0] * st.sun[0] + st.sun[1] * st.sun[1] + st.sun[2] * st.sun[2]);
    double s[3] = {st.sun[0] / slen, st.sun[1] / slen, st.sun[2] / slen};
    double up = d[1];
    // The gradient: hazy at the horizon, deep overhead; haze over the land below.
    for (int k = 0; k < 3; ++k) rgb[k] = st.horizon[k];
    if (up > 0) {
        // The 0.55 power climbs fast near the horizon: up = 0.1 is already about 0.28 of the way
        // to the zenith colour.
        mix(rgb, st.zenith, std::pow(up, 0.55));
    } else {
        // Below the horizon the ground colour is fully reached by up = −0.25.
        mix(rgb, st.ground, smooth(0.0, 0.25, -up));
    }
    double cos_sun = std::clamp(d[0] * s[0] + d[1] * s[1] + d[2] * s[2], -1.0, 1.0);
    double angle = std::acos(cos_sun);
    // Clouds on a layer 2000 ft up, thinning into the haze near the horizon.
    if (up > 0.01 && st.clouds > 0) {
        // The hit point of the ray on a plane 2000 units up; the up > 0.01 guard caps the ratio
        // d/up at 100.
        double u = d[0] / up * 2000, v = d[2] / up * 2000;
        double n = fractal_noise(u / 2600.0, v / 2600.0, 5, st.seed);
        double fine = fractal_noise(u / 500.0, v / 500.0, 3, st.seed + 7);
        // More cover lowers the threshold: clouds = 0.45 gives 0.08, so density rises from 0 at
        // noise 0.08 to 1 at 0.43.
        double threshold = 0.35 - 0.6 * st.clouds;
        double density = smooth(threshold, threshold + 0.35, n + 0.25 * fine);
        // Fades the clouds out between elevation sine 0.25 and 0.01 so the flat layer doesn't meet
        // the horizon.
        density *= smooth(0.01, 0.25, up);
        // Sunlit tops, greyer undersides; brighter towards the sun.
        double lit = (0.82 + 0.18 * smooth(-0.2, 1.0, cos_sun) - 0.12 * smooth(0.3, 0.9, n)) *
                     st.cloud_light;
        double cloud[3] = {lit, lit * 0.99, lit * 0.97};
        mix(rgb, cloud, density * 0.92);
    }
    // The sun's glow and its disc (bright enough for the flare's test).
    double glow = std::exp(-angle * angle / 0.08) * 0.35 + std::exp(-angle * angle / 0.004) * 0.4;
    for (int k = 0; k < 3; ++k) rgb[k] += st.glow[k] * glow;
    if (angle < 0.03 && st.disc > 0) {
        // Full disc inside 0.022 rad, fading to nothing at 0.03.
        double disc = smooth(0.03, 0.022, angle) * st.disc;
        double white[3] = {1.0, 0.99, 0.95};
        mix(rgb, white, disc);
    }
    // The additive glow can push channels above 1, hence this final clamp.
    for (int k = 0; k < 3; ++k) rgb[k] = std::clamp(rgb[k], 0.0, 1.0);
}

std::vector<GeneratedFile> sky_files(const SkyStyle &style, const std::string &prefix) {
    std::vector<GeneratedFile> out;
    static const char *const kFaces[5] = {"-n.ppm", "-e.ppm", "-s.ppm", "-w.ppm", "-u.ppm"};
    const int n = kSkyFaceSize;
    // One buffer serves all five faces; every pixel is rewritten before each face is written out.
    std::vector<std::uint8_t> rgb(std::size_t(n) * n * 3);
    for (int face = 0; face < 5; ++face) {
        for (int row = 0; row < n; ++row)
            for (int col = 0; col < n; ++col) {
                double dir[3], c[3];
                face_direction(face, col, row, n, dir);
                sky_colour(style, dir, c);
                std::uint8_t *p = &rgb[(std::size_t(row) * n + col) * 3];
                for (int k = 0; k < 3; ++k) p[k] = byte_of(c[k]);
            }
        out.push_back(ppm_member(prefix + kFaces[face], rgb, n));
    }
    // The environment image: zenith at the centre, horizon at radius 0.25.
    const int e = kSkyEnvSize;
    std::vector<std::uint8_t> env(std::size_t(e) * e * 3);
    for (int row = 0; row < e; ++row)
        for (int col = 0; col < e; ++col) {
            // x and z run over −0.5..0.5; from_zenith = 2πr puts the horizon (π/2) at r = 0.25 and
            // straight down at r = 0.5; corners are clamped to 0.5.
            double x = (col + 0.5) / e - 0.5, z = (row + 0.5) / e - 0.5;
            double r = std::min(std::hypot(x, z), 0.5);
            double from_zenith = r * 2 * kPi;
            // Scales (x, z) to a horizontal length of sin(from_zenith); at the centre it is 0,
            // avoiding 0/0 and pointing straight up.
            double h = r > 1e-9 ? std::sin(from_zenith) / std::hypot(x, z) : 0;
            double dir[3] = {x * h, std::cos(from_zenith), z * h}, c[3];
            sky_colour(style, dir, c);
            std::uint8_t *p = &env[(std::size_t(row) * e + col) * 3];
            for (int k = 0; k < 3; ++k) p[k] = byte_of(c[k]);
        }
    out.push_back(ppm_member(prefix + "-env.ppm", env, e));
    return out;
}

std::vector<GeneratedFile> flare_files() {
    const int n = 64;
    std::vector<GeneratedFile> out;
    auto image = [&](const char *name, auto alpha_of) {
        Canvas c(n, n, Rgba{1, 1, 1, 0});
        c.shade(0, 0, n, n, [&](double x, double y, Rgba) {
            // dx and dy span −1..1 across the sprite, so every profile is measured in half-widths.
            double dx = (x - n / 2.0) / (n / 2.0), dy = (y - n / 2.0) / (n / 2.0);
            double a = std::clamp(alpha_of(dx, dy), 0.0, 1.0);
            return Rgba{1, 1, 1, float(a)};
        });
        std::vector<std::uint8_t> rgba = c.rgba();
        std::vector<std::uint8_t> png = png_encode(rgba.data(), n, n, 4);
        out.push_back({name, std::string(png.begin(), png.end())});
    };
    image("flare_glow.png", [](double x, double y) {
        double r = std::hypot(x, y);
        // A Gaussian cut to zero by r = 1, so the sprite's edges are fully transparent.
        return std::exp(-r * r * 5) * (1 - smooth(0.85, 1.0, r));
    });
    image("flare_ring.png", [](double x, double y) {
        double r = std::hypot(x, y);
        // A thin ring peaking at r = 0.8 plus a faint fill that fades out by 0.8.
        return 0.8 * std::exp(-(r - 0.8) * (r - 0.8) / 0.004) + 0.15 * (1 - smooth(0.0, 0.8, r));
    });
    image("flare_hex.png", [](double x, double y) {
        // A regular hexagon: the largest of the distances along three directions.
        double h = 0;
        for (int k = 0; k < 3; ++k) {
            double a = k * kPi / 3;
            // The largest projection onto three directions 60° apart is constant along a hexagon's
            // sides.
            h = std::max(h, std::fabs(x * std::cos(a) + y * std::sin(a)));
        }
        // A filled hexagon at alpha 0.55 out to about 0.82, with a brighter rim between 0.7 and
        // 0.88.
        return 0.55 * (1 - smooth(0.78, 0.86, h)) + 0.3 * smooth(0.7, 0.84, h) * (1 - smooth(0.84, 0.88, h));
    });
    return out;
}

std::string sun_flare_lines(const double sun[3]) {
    struct Element {
        double perpendicular, axial, r, g, b, size;
        const char *texture;
    };
    // Along the line from the sun through the middle of the screen.
    const Element elements[] = {
        {0, 1.0, 1.0, 0.95, 0.82, 0.45, "@flare_glow.png"},
        {0, 0.62, 0.55, 0.75, 1.0, 0.09, "@flare_ring.png"},
        {0, 0.35, 1.0, 0.72, 0.42, 0.05, "@flare_hex.png"},
        {0, -0.18, 0.55, 1.0, 0.62, 0.11, "@flare_hex.png"},
        {0, -0.45, 0.95, 0.55, 0.85, 0.07, "@flare_glow.png"},
        {0, -0.75, 0.62, 0.62, 1.0, 0.22, "@flare_ring.png"},
    };
    std::string out;
    char line[256];
    for (const Element &e : elements) {
        // Each line gives the element's offsets (perpendicular, then along the line), its colour,
        // its size and its texture.
        std::snprintf(line, sizeof line, "flare_element [ %.3f %.3f ] [ %.3f %.3f %.3f ] %.3f %s\n",
                      e.perpendicular, e.axial, e.r, e.g, e.b, e.size, e.texture);
        out += line;
    }
    // The sun direction is written as given, without normalising.
    std::snprintf(line, sizeof line, "flare_vector [ %.4f %.4f %.4f ]\n", sun[0], sun[1], sun[2]);
    return out + line;
}
