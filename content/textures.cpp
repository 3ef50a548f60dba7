/*
 * Draws two small textures pixel by pixel, encodes each as PNG and returns it with its archive
 * path: a noisy round sprite with alpha and a plain white 8 x 8 square.
 */
#include "textures.h"

#include "noise.h"
#include "png_writer.h"

#include <algorithm>
#include <cmath>

namespace {

std::uint8_t to_byte(double v) {
    return std::uint8_t(std::clamp(std::lround(v), 0L, 255L));
}

} // namespace

GeneratedFile roost_texture() {
    const int n = 32;
    std::vector<std::uint8_t> rgba(std::size_t(n) * n * 4);
    for (int y = 0; y < n; ++y) {
        for (int x = 0; x < n; ++x) {
            // Pixel centres mapped to -1..1 across the sprite.
            double dx = (x + 0.5) / n * 2 - 1, dy = (y + 0.5) / n * 2 - 1;
            double ang = std::atan2(dy, dx);
            // The rim's radius varies with the angle through noise periodic over one turn, so it
            // joins up where the angle wraps at -pi and pi.
            double edge =
                0.78 + 0.14 * value_noise_periodic((ang + 3.14159265) / 6.2831853 * 8, 0.5, 8, 71);
            double r = std::sqrt(dx * dx + dy * dy) / edge;
            // Alpha fades to zero over the outer third: at r = 0.8, a = 0.6.
            double a = std::clamp((1.0 - r) * 3.0, 0.0, 1.0);
            // Noise mottles the colour, which also darkens as y grows.
            double shade = 0.85 + 0.15 * value_noise(x * 0.4, y * 0.4, 72) - 0.15 * dy;
            std::size_t o = (std::size_t(y) * n + x) * 4;
            rgba[o] = to_byte(228 * shade);
            rgba[o + 1] = to_byte(218 * shade);
            rgba[o + 2] = to_byte(204 * shade);
            rgba[o + 3] = to_byte(255 * a);
        }
    }
    std::vector<std::uint8_t> png = png_encode(rgba.data(), n, n, 4);
    return {"roost.png", std::string(png.begin(), png.end())};
}

GeneratedFile white_texture() {
    const int n = 8;
    std::vector<std::uint8_t> rgb(std::size_t(n) * n * 3, 255);
    std::vector<std::uint8_t> png = png_encode(rgb.data(), n, n, 3);
    return {"colors/white.png", std::string(png.begin(), png.end())};
}
