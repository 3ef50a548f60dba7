/*
 * Builds number-plate images by drawing text from the digit and text fonts with supersampled
 * bilinear alpha, and caches their textures by text and colour pair. number_plate_image measures
 * the line in glyph aspect units, fits it to the plate, adds up coverage per pixel, mixes the two
 * colours, then builds a mip chain whose border texels are made transparent. number_texture_create
 * uploads that chain, and number_plate_create keeps each texture in g_plates stamped with the
 * texture caches' generation. number_plates_purge compares those stamps with the current
 * generation, while number_plates_release drops every entry and deletes textures only while the GL
 * entry points are loaded.
 */
#include "render/number_plate.h"

#include "render/font.h"
#include "render/frame_state.h"
#include "render/gl_api.h"
#include "render/mipmap.h"
#include "render/textures.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <string>

namespace {

// The side in pixels of every plate that number_plate_create makes.
constexpr int kPlateSize = 128;
// The text keeps this fraction of the plate's width free on each side.
constexpr double kSideMargin = 0.06;
// Supersamples per pixel along each axis.
constexpr int kSamples = 3;

// A cached plate texture and the texture generation of its last request; a plate stamped 0 keeps
// that stamp and is never purged.
struct Plate {
    unsigned tid = 0;
    int generation = 0;
};
// Plates keyed by plate_key, so the same text in another colour pair gets a texture of its own.
std::map<std::string, Plate> g_plates;

// The font a character is drawn with: digits from the digit font, anything else from
// the text font; null when neither has its glyph.
const Font *font_for(unsigned char c, const Font &digits) {
    // A font without pixels counts as lacking every glyph, so the text font is tried next, then
    // null.
    if (digits.glyph[c] && !digits.pixels.empty()) return &digits;
    const Font &text = font_text();
    if (text.glyph[c] && !text.pixels.empty()) return &text;
    return nullptr;
}

// Bilinear alpha of font level 0 at (x, y) in pixels, clamped to the rectangle.
float alpha_at(const Font &f, double x, double y, double x0, double y0, double x1, double y1) {
    // The half-pixel shift puts sample points on texel centres (x = 10.5 reads texel 10 with fx
    // 0), and clamping to the glyph's source rectangle keeps neighbouring glyphs of the atlas from
    // bleeding in.
    x = std::clamp(x - 0.5, x0, x1 - 1);
    y = std::clamp(y - 0.5, y0, y1 - 1);
    int ix = int(std::floor(x)), iy = int(std::floor(y));
    double fx = x - ix, fy = y - iy;
    auto a = [&](int px, int py) {
        // Clamped twice, to the glyph rectangle and then to the atlas, so a rectangle reaching
        // past the atlas still reads inside its pixels.
        px = std::clamp(px, int(x0), int(x1) - 1);
        py = std::clamp(py, int(y0), int(y1) - 1);
        px = std::clamp(px, 0, f.width - 1);
        py = std::clamp(py, 0, f.height - 1);
        return float(f.pixels[(std::size_t(py) * f.width + px) * 4 + 3]);
    };
    double top = a(ix, iy) * (1 - fx) + a(ix + 1, iy) * fx;
    double bottom = a(ix, iy + 1) * (1 - fx) + a(ix + 1, iy + 1) * fx;
    return float(top * (1 - fy) + bottom * fy);
}

// The key is the text (empty for null) followed by "|bg|fg" in hex, at most 14 characters, well
// within the buffer.
std::string plate_key(const char *text, const unsigned char bg[3], const unsigned char fg[3]) {
    char colours[32];
    std::snprintf(colours, sizeof colours, "|%02x%02x%02x|%02x%02x%02x", bg[0], bg[1], bg[2],
                  fg[0], fg[1], fg[2]);
    return std::string(text ? text : "") + colours;
}

// Id 0 and a missing context are skipped; the caller still drops the map entry.
void delete_texture(unsigned tid) {
    if (!tid || !gl_api_loaded()) return;
    GLuint t = tid;
    gl.DeleteTextures(1, &t);
    render_texture_deleted(tid);
}

} // namespace

std::vector<std::uint8_t> number_plate_image(const char *text, int width, int height,
                                             const std::uint8_t colour[3],
                                             const std::uint8_t background[3]) {
    if (width < 1 || height < 1) return {};
    if (!text) text = "";
    const std::size_t n = std::strlen(text);
    // Three or more characters take the condensed digit font when it has pixels; otherwise the
    // regular one, or the condensed one when the regular has none.
    const Font &digits = n >= 3 && !font_numbers_condensed().pixels.empty()
                             ? font_numbers_condensed()
                             : (!font_numbers().pixels.empty() ? font_numbers()
                                                               : font_numbers_condensed());
    // The line as high as the plate, narrowed as a whole when the text is too wide.
    double units = 0;
    for (std::size_t i = 0; i < n; ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        const Font *f = font_for(c, digits);
        // A character with no font still advances by kDefaultAspect, leaving a blank gap.
        units += f ? f->aspect[c] : kDefaultAspect;
    }
    double line = height;
    const double room = width * (1 - 2 * kSideMargin);
    // Example: width 128 gives room 112.64; three glyphs of aspect 0.5 make 1.5 units, 1.5 × 128 =
    // 192 is too wide, so line = 112.64 / 1.5 ≈ 75.1 and top ≈ 26.4. The units check keeps empty
    // text from dividing by zero.
    if (units * line > room && units > 0) line = room / units;
    const double top = (height - line) / 2;
    // Centred across the plate: in that example pen starts at (128 − 112.64) / 2 = 7.68.
    double pen = (width - units * line) / 2;

    std::vector<float> coverage(std::size_t(width) * height, 0.0f);
    for (std::size_t i = 0; i < n; ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        const Font *f = font_for(c, digits);
        const double advance = (f ? f->aspect[c] : kDefaultAspect) * line;
        if (f) {
            const double sx0 = f->s0[c] * f->width, sx1 = f->s1[c] * f->width;
            const double sy0 = f->t0[c] * f->height, sy1 = f->t1[c] * f->height;
            // Only pixels that the glyph's cell overlaps are visited, clipped to the image.
            int px0 = std::max(0, int(std::floor(pen))), px1 = std::min(width, int(std::ceil(pen + advance)));
            int py0 = std::max(0, int(std::floor(top))), py1 = std::min(height, int(std::ceil(top + line)));
            for (int py = py0; py < py1; ++py) {
                for (int px = px0; px < px1; ++px) {
                    float sum = 0;
                    for (int j = 0; j < kSamples; ++j) {
                        double dy = py + (j + 0.5) / kSamples;
                        // Samples outside the cell are skipped, but the sum is still divided by
                        // all kSamples² samples, so a pixel the cell partly covers gets partial
                        // coverage.
                        if (dy < top || dy >= top + line) continue;
                        // The sample's place in the cell maps linearly onto the glyph's source
                        // rectangle in atlas pixels.
                        double sy = sy0 + (dy - top) / line * (sy1 - sy0);
                        for (int k = 0; k < kSamples; ++k) {
                            double dx = px + (k + 0.5) / kSamples;
                            if (dx < pen || dx >= pen + advance) continue;
                            double sx = sx0 + (dx - pen) / advance * (sx1 - sx0);
                            sum += alpha_at(*f, sx, sy, sx0, sy0, sx1, sy1);
                        }
                    }
                    float &cov = coverage[std::size_t(py) * width + px];
                    // Overlapping glyphs add up, capped at 255, the full alpha.
                    cov = std::min(255.0f, cov + sum / (kSamples * kSamples));
                }
            }
        }
        pen += advance;
    }

    std::vector<std::uint8_t> level0(std::size_t(width) * height * 4);
    for (std::size_t k = 0; k < coverage.size(); ++k) {
        float cov = coverage[k] / 255.0f;
        for (int ch = 0; ch < 3; ++ch)
            level0[4 * k + ch] = std::uint8_t(std::lround(background[ch] + (colour[ch] - background[ch]) * cov));
        level0[4 * k + 3] = 255;
    }
    // The borders are written after the chain is built, so every level ends with exactly these
    // edge values rather than a downsampled blend of them.
    std::vector<std::uint8_t> chain = mip_chain_from(level0.data(), width, height, 4, 0);
    // Transparent edges on every level: black at the top, bottom and left, white at the
    // right.
    const int levels = mip_level_count(width, height);
    for (int l = 0; l < levels; ++l) {
        int lw, lh;
        mip_level_size(width, height, l, lw, lh);
        std::uint8_t *p = chain.data() + mip_level_offset(width, height, 4, l);
        auto set = [&](int x, int y, std::uint8_t v) {
            std::uint8_t *q = p + (std::size_t(y) * lw + x) * 4;
            q[0] = q[1] = q[2] = v;
            q[3] = 0;
        };
        // The right column is written first and then overwritten at its corners by the top and
        // bottom rows, so corners end black; a level one texel wide becomes all black.
        for (int y = 0; y < lh; ++y) set(lw - 1, y, 255);
        for (int y = 0; y < lh; ++y) set(0, y, 0);
        for (int x = 0; x < lw; ++x) {
            set(x, 0, 0);
            set(x, lh - 1, 0);
        }
    }
    return chain;
}

unsigned number_texture_create(const char *text, int width, int height,
                               const std::uint8_t colour[3], const std::uint8_t background[3]) {
    // Without a context no image is built.
    if (!gl_api_loaded()) return 0;
    std::vector<std::uint8_t> chain = number_plate_image(text, width, height, colour, background);
    if (chain.empty()) return 0;
    return texture_create(chain.data(), width, height, 4, 0);
}

int number_plate_create(const char *text, const unsigned char background[3],
                        const unsigned char foreground[3]) {
    // Missing colours give 0, the same as a failed texture.
    if (!background || !foreground) return 0;
    std::string key = plate_key(text, background, foreground);
    auto it = g_plates.find(key);
    if (it != g_plates.end()) {
        // A hit joins the current texture generation, except a generation-0 plate, which stays at
        // 0.
        if (it->second.generation != 0) it->second.generation = texture_generation();
        return int(it->second.tid);
    }
    // The foreground is passed as the text colour and the background as the background, reversing
    // the parameter order.
    unsigned tid = number_texture_create(text, kPlateSize, kPlateSize, foreground, background);
    // A failed texture is not cached, so the next request tries again.
    if (!tid) return 0;
    g_plates[key] = Plate{tid, texture_generation()};
    return int(tid);
}

void number_plates_purge() {
    const int current = texture_generation();
    for (auto it = g_plates.begin(); it != g_plates.end();) {
        if (it->second.generation != 0 && it->second.generation != current) {
            delete_texture(it->second.tid);
            // erase returns the next entry, keeping the walk valid.
            it = g_plates.erase(it);
        } else {
            ++it;
        }
    }
}

void number_plates_release() {
    for (auto &[key, plate] : g_plates) delete_texture(plate.tid);
    g_plates.clear();
}

int number_plate_count() {
    return int(g_plates.size());
}
