/*
 * Encodes an RGB or RGBA pixel buffer into PNG bytes held in memory, using libpng. The output
 * vector goes to libpng as its I/O pointer, and the append callback adds each block of bytes
 * libpng writes. The order of setup matters. Inputs are checked first, then the text chunks and
 * row pointers are built, and only then is the setjmp error return armed. The compression level,
 * filter, header and text are set next, and finally the header, rows and end are written. Any
 * libpng error jumps back to the setjmp branch, which frees the structs and returns an empty
 * vector.
 */
#include "png_writer.h"

#include <algorithm>

#include <png.h>

namespace {

// libpng calls this for every block of output, in file order. Its I/O pointer is the vector
// registered by png_set_write_fn, so the blocks join into one contiguous PNG.
void append_bytes(png_structp png, png_bytep data, png_size_t length) {
    auto *out = static_cast<std::vector<std::uint8_t> *>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}

// Output only goes into memory, so a flush has nothing to do.
void no_flush(png_structp) {}

// The text chunks of an image, made before libpng's error return is armed.
std::vector<png_text> text_chunks(const std::vector<std::string> &texts) {
    std::vector<png_text> chunks(texts.size());
    for (std::size_t i = 0; i < texts.size(); ++i) {
        chunks[i].compression = PNG_TEXT_COMPRESSION_NONE;
        chunks[i].key = const_cast<char *>("Comment");
        chunks[i].text = const_cast<char *>(texts[i].c_str());
        chunks[i].text_length = texts[i].size();
    }
    return chunks;
}

} // namespace

std::vector<std::uint8_t> png_encode(const std::uint8_t *pixels, int width, int height,
                                     int channels, const std::vector<std::string> &texts,
                                     int compression_level) {
    std::vector<std::uint8_t> out;
    const std::vector<png_text> chunks = text_chunks(texts);
    if (width <= 0 || height <= 0 || (channels != 3 && channels != 4)) return out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (!png) return out;
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        return out;
    }
    // Row pointers are made before setjmp, so nothing is allocated between arming it and a
    // possible jump back.
    std::vector<png_const_bytep> rows(height);
    for (int y = 0; y < height; ++y) rows[y] = pixels + std::size_t(y) * width * channels;
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        // Clears any bytes already appended before the error, so a failure always yields an empty
        // vector.
        out.clear();
        return out;
    }
    png_set_write_fn(png, &out, append_bytes, no_flush);
    // Levels outside 1..9 are clamped: 0 becomes 1 and 12 becomes 9.
    png_set_compression_level(png, std::clamp(compression_level, 1, 9));
    // Every row uses the Paeth filter instead of libpng's per-row heuristic choice.
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_PAETH);
    png_set_IHDR(png, info, png_uint_32(width), png_uint_32(height), 8,
                 channels == 4 ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_BASE, PNG_FILTER_TYPE_BASE);
    if (!chunks.empty())
        png_set_text(png, info, const_cast<png_text *>(chunks.data()), int(chunks.size()));
    png_write_info(png, info);
    png_write_rows(png, const_cast<png_bytepp>(rows.data()), png_uint_32(height));
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return out;
}
