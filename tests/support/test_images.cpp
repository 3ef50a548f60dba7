/*
 * Builds test image files in memory. png_bytes and png_palette_bytes share encode, which writes a
 * PNG through libpng into a string after a callback sets the header and palette. delta_bytes
 * writes the predictive delta format directly. solid_pixels makes a one-colour buffer to feed
 * either.
 */
#include "support/test_images.h"

#include <png.h>

#include <csetjmp>

namespace {

// libpng's write callback: appends each piece of output to the string set as the I/O pointer.
void append_to_string(png_structp png, png_bytep data, png_size_t length) {
    static_cast<std::string *>(png_get_io_ptr(png))
        ->append(reinterpret_cast<const char *>(data), length);
}

void add_comment(png_structp png, png_infop info, const std::string &text) {
    if (text.empty()) return;
    png_text chunk{};
    chunk.compression = PNG_TEXT_COMPRESSION_NONE;
    chunk.key = const_cast<char *>("Comment");
    chunk.text = const_cast<char *>(text.c_str());
    chunk.text_length = text.size();
    png_set_text(png, info, &chunk, 1);
}

// Writes the PNG; set_up fills the header (and palette) of info.
template <class SetUp>
std::string encode(int height, std::size_t row_bytes, const std::uint8_t *rows,
                   const std::string &before, const std::string &after, SetUp set_up) {
    std::string out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_infop end = png_create_info_struct(png);
    // libpng reports errors by longjmp to here; the result is then an empty string.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return std::string();
    }
    png_set_write_fn(png, &out, append_to_string, nullptr);
    // The header must be set before png_write_info writes it.
    set_up(png, info);
    add_comment(png, info, before);
    png_write_info(png, info);
    for (int r = 0; r < height; r++)
        png_write_row(png, const_cast<png_bytep>(rows + std::size_t(r) * row_bytes));
    // A comment placed on the end info is written after the image data.
    add_comment(png, end, after);
    png_write_end(png, end);
    png_destroy_info_struct(png, &end);
    png_destroy_write_struct(&png, &info);
    return out;
}

} // namespace

std::string png_bytes(const std::uint8_t *pixels, int width, int height, int channels,
                      const std::string &text_before, const std::string &text_after) {
    // Indexed by channels, 1 to 4; entry 0 is unused.
    static const int kTypes[5] = {0, PNG_COLOR_TYPE_GRAY, PNG_COLOR_TYPE_GRAY_ALPHA,
                                  PNG_COLOR_TYPE_RGB, PNG_COLOR_TYPE_RGB_ALPHA};
    return encode(height, std::size_t(width) * channels, pixels, text_before, text_after,
                  [&](png_structp png, png_infop info) {
                      png_set_IHDR(png, info, width, height, 8, kTypes[channels],
                                   PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                                   PNG_FILTER_TYPE_DEFAULT);
                  });
}

std::string png_palette_bytes(const std::uint8_t *indices, int width, int height,
                              const std::vector<std::uint8_t> &palette_rgb,
                              const std::vector<std::uint8_t> &alpha) {
    // Whole RGB triples only: 7 bytes give 2 entries.
    std::vector<png_color> palette(palette_rgb.size() / 3);
    for (std::size_t i = 0; i < palette.size(); i++)
        palette[i] = {palette_rgb[3 * i], palette_rgb[3 * i + 1], palette_rgb[3 * i + 2]};
    return encode(
        height, std::size_t(width), indices, "", "", [&](png_structp png, png_infop info) {
            png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE,
                         PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
            png_set_PLTE(png, info, palette.data(), int(palette.size()));
            png_set_tRNS(png, info, const_cast<png_bytep>(alpha.data()), int(alpha.size()),
                         nullptr);
        });
}

std::string delta_bytes(const std::uint8_t *pixels, int width, int height, int channels) {
    // Any channel count but 4 is labelled Z6.
    std::string out = (channels == 4 ? "Z7\n" : "Z6\n") + std::to_string(width) + " " +
                      std::to_string(height) + "\n";
    auto at = [&](int x, int y, int c) {
        return int(pixels[(std::size_t(y) * width + x) * channels + c]);
    };
    for (int y = 0; y < height; y++) {
        for (int x = 0; x < width; x++) {
            for (int c = 0; c < channels; c++) {
                int prediction = 0;
                // Prediction per channel: 0 for the first pixel, the left pixel along the top row,
                // the one above down the left column, otherwise left + above - above-left clamped
                // to 0..255.
                if (x == 0 && y > 0) {
                    prediction = at(x, y - 1, c);
                } else if (y == 0 && x > 0) {
                    prediction = at(x - 1, y, c);
                } else if (x > 0 && y > 0) {
                    prediction = at(x - 1, y, c) + at(x, y - 1, c) - at(x - 1, y - 1, c);
                    prediction = prediction < 0 ? 0 : prediction > 255 ? 255 : prediction;
                }
                // Wraps modulo 256: left 100, above 120, above-left 90 predict 130, so a value of
                // 128 gives byte 254.
                out.push_back(char((at(x, y, c) - prediction) & 255));
            }
        }
    }
    return out;
}

std::vector<std::uint8_t> solid_pixels(int width, int height, int channels,
                                       const std::vector<std::uint8_t> &colour) {
    std::vector<std::uint8_t> out(std::size_t(width) * height * channels);
    // The colour repeats every channels bytes: 2 x 1 RGB from {255, 0, 0} gives 255, 0, 0, 255, 0,
    // 0.
    for (std::size_t i = 0; i < out.size(); i++) out[i] = colour[i % std::size_t(channels)];
    return out;
}
