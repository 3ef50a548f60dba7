/*
 * Reads and writes the track's grid images. It handles netpbm headers (plain P2/P3, raw P5/P6) and
 * the delta-coded Z6/Z7 kinds, decodes PNG through libpng to 8-bit RGB or RGBA or to 16-bit grey,
 * and writes PNG, PPM and PGM. A caller reads a header into a GridImageHeader and then passes it
 * to grid_image_read_pixels, which reads the pixel data right after it in the same stream. PNG
 * decoding goes through PngReader, which owns libpng's structs, checks the signature, and installs
 * the stream callbacks, the bounded allocator and an error handler that jumps back to the setjmp
 * in decode_rgb or decode_grey16. Sizes are checked against the limits before memory is reserved
 * for them, and named files are written through write_file, which discards the file when any write
 * fails.
 */
#include "track/grid_image.h"

#include "files/stream.h"
#include "files/vfs.h"

#include <png.h>

#include <algorithm>
#include <csetjmp>
#include <cstdlib>
#include <cstring>

namespace {

// PNG sides beyond this are refused before libpng allocates anything for them.
constexpr int kMaxPngSide = 1 << 14;
// An interlaced PNG is decoded whole before its data are known to be there; this bounds
// its buffer.
constexpr std::size_t kMaxInterlacedBytes = std::size_t(16) << 20;
// The largest ancillary chunk libpng may hold in memory, and the largest block it may
// allocate at all (its row buffers stay far below).
constexpr png_alloc_size_t kMaxPngChunk = 1 << 20;
// 8 << 20 is 8 MiB for a single allocation, against the 1 MiB chunk cap just above.
constexpr png_alloc_size_t kMaxPngAllocation = 8 << 20;
// The most text kept from a PNG's text chunks.
constexpr std::size_t kMaxPngText = 1 << 16;

// value is left untouched when no number follows.
bool read_header_number(Stream *s, int &value) {
    skip_comments(s);
    int v = 0;
    if (stream_scan(s, "%d", &v) != 1) return false;
    value = v;
    return true;
}

int scale_sample(int v, int max_value) {
    // Rescales to 0..255 by integer division: with max 65535, 32768 * 255 / 65535 = 127. An
    // out-of-range value, such as the -1 used for a missing plain sample, is clamped.
    if (max_value != 255) v = int((long long)v * 255 / max_value);
    if (v < 0) v = 0;
    if (v > 255) v = 255;
    return v;
}

// The long long parameters keep width * height from overflowing before it is compared with
// kImageMaxPixels.
bool size_acceptable(long long width, long long height) {
    return width > 0 && height > 0 && width <= kImageMaxSide && height <= kImageMaxSide &&
           width * height <= kImageMaxPixels;
}

void png_read_from_stream(png_structp png, png_bytep data, png_size_t length) {
    Stream *s = static_cast<Stream *>(png_get_io_ptr(png));
    // A short read calls png_error, whose handler longjmps back to the decode function's setjmp,
    // which then returns false.
    if (stream_read(s, data, length) != length) png_error(png, "short read");
}

void png_write_to_stream(png_structp png, png_bytep data, png_size_t length) {
    Stream *s = static_cast<Stream *>(png_get_io_ptr(png));
    if (stream_write(s, data, length) != length) png_error(png, "short write");
}

void png_flush_stream(png_structp png) {
    stream_flush(static_cast<Stream *>(png_get_io_ptr(png)));
}

void png_quiet_warning(png_structp, png_const_charp) {}

void png_error_jump(png_structp png, png_const_charp) {
    // The value 1 makes the pending setjmp return non-zero.
    png_longjmp(png, 1);
}

// libpng's own allocations (row buffers, chunk data). A chunk may declare any length and
// libpng allocates it before finding the data missing: anything this large is refused,
// which libpng reports as an error.
png_voidp png_bounded_malloc(png_structp, png_alloc_size_t size) {
    // Returning null for an oversized block makes libpng raise an error instead of reserving
    // memory for a declared length.
    return size > kMaxPngAllocation ? nullptr : std::malloc(size);
}
void png_bounded_free(png_structp, png_voidp p) {
    std::free(p);
}

// A libpng read struct over s with its signature checked; null when s holds no PNG.
struct PngReader {
    png_structp png = nullptr;
    png_infop info = nullptr;
    png_infop end_info = nullptr;
    ~PngReader() {
        // Only the structs that were actually created are passed to the destroy call, so a
        // half-finished open is released correctly.
        if (png)
            png_destroy_read_struct(&png, info ? &info : nullptr, end_info ? &end_info : nullptr);
    }
    bool open(Stream *s) {
        png_byte signature[8];
        // The signature bytes are consumed here, and png_set_sig_bytes below tells libpng they are
        // already gone.
        if (stream_read(s, signature, 8) != 8 || png_sig_cmp(signature, 0, 8) != 0) return false;
        png = png_create_read_struct_2(PNG_LIBPNG_VER_STRING, nullptr, png_error_jump,
                                       png_quiet_warning, nullptr, png_bounded_malloc,
                                       png_bounded_free);
        if (!png) return false;
        info = png_create_info_struct(png);
        end_info = png_create_info_struct(png);
        if (!info || !end_info) return false;
        png_set_read_fn(png, s, png_read_from_stream);
        png_set_sig_bytes(png, 8);
        png_set_chunk_malloc_max(png, kMaxPngChunk);
        // Bounds how many ancillary chunks libpng keeps, in addition to the size cap per chunk.
        png_set_chunk_cache_max(png, 256);
        return true;
    }
};

void append_text(png_structp png, png_infop info, std::string &text) {
    png_textp chunks = nullptr;
    int count = 0;
    png_get_text(png, info, &chunks, &count);
    for (int i = 0; i < count; i++) {
        if (!chunks[i].text) continue;
        // room becomes 0 once kMaxPngText is reached; because this runs for both info structs, the
        // text before and after the image data shares one cap.
        std::size_t room = kMaxPngText - std::min(kMaxPngText, text.size());
        text.append(chunks[i].text, std::min(room, std::strlen(chunks[i].text)));
    }
}

// Reads every row of the image into image (rows of row_bytes). A plain image grows row by
// row as data arrive, so a short file fails before its whole size is allocated. An
// interlaced one needs the whole buffer at once, so it must be smaller. The caller has
// checked the size against the limits.
bool read_rows(png_structp png, bool interlaced, png_uint_32 height, std::size_t row_bytes,
               std::vector<png_byte> &image, std::vector<png_bytep> &rows) {
    const std::size_t total = row_bytes * height;
    if (!interlaced) {
        image.clear();
        for (png_uint_32 r = 0; r < height; r++) {
            // The pointer is taken after each resize, so a reallocation cannot leave it stale; a
            // file ending early fails inside png_read_row with only the rows read so far
            // allocated.
            image.resize(image.size() + row_bytes);
            png_read_row(png, image.data() + std::size_t(r) * row_bytes, nullptr);
        }
        return true;
    }
    // An interlaced image can use at most kMaxInterlacedBytes, that is 16 MiB.
    if (total > kMaxInterlacedBytes) return false;
    image.resize(total);
    rows.resize(height);
    // rows point into image, so image must not be resized after this.
    for (png_uint_32 r = 0; r < height; r++) rows[r] = image.data() + r * row_bytes;
    png_read_image(png, rows.data());
    return true;
}

// The decoding part of png_decode; the vectors live in the caller's frame so that
// nothing with a destructor is skipped by libpng's error jump.
bool decode_rgb(PngReader &r, PngImage &out, std::vector<png_bytep> &rows) {
    png_structp png = r.png;
    png_infop info = r.info;
    // setjmp returns 0 now, and non-zero when a libpng error jumps back later, which turns that
    // error into false.
    if (setjmp(png_jmpbuf(png))) return false;
    // Sides above kMaxPngSide are refused inside png_read_info, before anything is reserved for
    // them.
    png_set_user_limits(png, kMaxPngSide, kMaxPngSide);
    png_read_info(png, info);
    png_uint_32 width = png_get_image_width(png, info);
    png_uint_32 height = png_get_image_height(png, info);
    if (!size_acceptable(width, height)) return false;
    append_text(png, info, out.text);
    int colour = png_get_color_type(png, info);
    int depth = png_get_bit_depth(png, info);
    bool alpha = (colour & PNG_COLOR_MASK_ALPHA) != 0;
    // The transformations lead every input to 8-bit RGB, with alpha when the file has an alpha
    // channel or a tRNS chunk: palette to RGB, tRNS to alpha, low-depth grey to 8 bits, 16 bits
    // stripped to 8, grey to RGB.
    if (colour == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
    if (png_get_valid(png, info, PNG_INFO_tRNS)) {
        png_set_tRNS_to_alpha(png);
        alpha = true;
    }
    if (colour == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(png);
    if (depth == 16) png_set_strip_16(png);
    if (colour == PNG_COLOR_TYPE_GRAY || colour == PNG_COLOR_TYPE_GRAY_ALPHA)
        png_set_gray_to_rgb(png);
    // The number of passes is 7 for Adam7 interlacing and 1 otherwise.
    const bool interlaced = png_set_interlace_handling(png) > 1;
    png_read_update_info(png, info);
    int channels = png_get_channels(png, info);
    // The result must be 8-bit with 3 or 4 channels as expected; anything else is refused rather
    // than read with the wrong layout.
    if (channels != (alpha ? 4 : 3) || png_get_bit_depth(png, info) != 8) return false;
    std::size_t row_bytes = png_get_rowbytes(png, info);
    // This keeps the later row indexing at width * channels consistent with what libpng writes.
    if (row_bytes != std::size_t(width) * std::size_t(channels)) return false;
    if (!read_rows(png, interlaced, height, row_bytes, out.pixels, rows)) return false;
    // Chunks after the image data land in end_info, and its text is added too.
    png_read_end(png, r.end_info);
    append_text(png, r.end_info, out.text);
    // The size is set only on success; png_decode also resets out on failure, so no partial image
    // is ever seen.
    out.width = int(width);
    out.height = int(height);
    out.channels = channels;
    return true;
}

bool decode_grey16(PngReader &r, std::vector<std::uint16_t> &samples, int &width_out,
                   int &height_out, std::vector<png_byte> &image, std::vector<png_bytep> &rows) {
    png_structp png = r.png;
    png_infop info = r.info;
    if (setjmp(png_jmpbuf(png))) return false;
    png_set_user_limits(png, kMaxPngSide, kMaxPngSide);
    png_read_info(png, info);
    png_uint_32 width = png_get_image_width(png, info);
    png_uint_32 height = png_get_image_height(png, info);
    if (!size_acceptable(width, height)) return false;
    int colour = png_get_color_type(png, info);
    int depth = png_get_bit_depth(png, info);
    if (colour == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
    if (colour == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(png);
    // Alpha is stripped, and any colour or palette input is converted to grey using libpng's
    // default weights (-1), without reporting colour pixels.
    if (colour & PNG_COLOR_MASK_ALPHA) png_set_strip_alpha(png);
    if (colour == PNG_COLOR_TYPE_PALETTE || (colour & PNG_COLOR_MASK_COLOR))
        png_set_rgb_to_gray(png, PNG_ERROR_ACTION_NONE, -1.0, -1.0);
    const bool interlaced = png_set_interlace_handling(png) > 1;
    png_read_update_info(png, info);
    int out_depth = png_get_bit_depth(png, info);
    // One channel of 8 or 16 bits is the only accepted result.
    if (png_get_channels(png, info) != 1 || (out_depth != 8 && out_depth != 16)) return false;
    std::size_t row_bytes = png_get_rowbytes(png, info);
    int bytes_per_sample = out_depth / 8;
    if (row_bytes != std::size_t(width) * std::size_t(bytes_per_sample)) return false;
    if (!read_rows(png, interlaced, height, row_bytes, image, rows)) return false;
    samples.resize(std::size_t(width) * height);
    for (std::size_t k = 0; k < samples.size(); k++) {
        // Without png_set_swap, 16-bit rows hold big-endian samples, high byte first. 8-bit
        // samples times 257 span the full range: 255 becomes 65535 and 128 becomes 32896.
        samples[k] = bytes_per_sample == 2 ? std::uint16_t(image[2 * k] << 8 | image[2 * k + 1])
                                           : std::uint16_t(image[k] * 257);
    }
    width_out = int(width);
    height_out = int(height);
    return true;
}

// Writes a PNG of rows (each width * channels samples of depth bits) through a stream.
// row_at(r) gives the bytes of file row r; 16-bit samples are given in the machine's
// order and swapped to the file's big-endian order by libpng when needed.
template <class RowAt>
bool encode_png(Stream *s, int width, int height, int depth, int colour_type, RowAt row_at) {
    // The libpng structs are created only for a positive size; a size of 0 writes nothing and
    // returns false.
    if (width <= 0 || height <= 0) return false;
    png_structp png =
        png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, png_error_jump, png_quiet_warning);
    if (!png) return false;
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        return false;
    }
    bool ok = false;
    png_set_write_fn(png, s, png_write_to_stream, png_flush_stream);
    // A libpng error jumps back here, skipping ok = true, and the structs are destroyed in both
    // cases.
    if (!setjmp(png_jmpbuf(png))) {
        png_set_IHDR(png, info, png_uint_32(width), png_uint_32(height), depth, colour_type,
                     PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        png_write_info(png, info);
        if (depth == 16) {
            const std::uint16_t probe = 1;
            // The first byte of the value 1 is 1 only on a little-endian machine; there the
            // samples must be swapped, because PNG stores them big-endian.
            if (*reinterpret_cast<const std::uint8_t *>(&probe) == 1) png_set_swap(png);
        }
        for (int r = 0; r < height; r++) png_write_row(png, const_cast<png_bytep>(row_at(r)));
        png_write_end(png, nullptr);
        ok = true;
    }
    png_destroy_write_struct(&png, &info);
    return ok;
}

// Opens name for a safe save, writes it with write and closes it (the old file stays
// when anything failed).
template <class Write> bool write_file(const char *name, Write write) {
    // Opened with "wb"; a failed write ends in the discarding close so any old file of that name
    // stays.
    Stream *s = vfs_open(name, "wb");
    if (!s) return false;
    if (!write(s)) {
        vfs_close_discard(s);
        return false;
    }
    return vfs_close(s);
}

} // namespace

ImageKind image_read_kind(Stream *s, char token[16]) {
    // token is cleared so it is empty whenever no word could be read.
    token[0] = 0;
    if (stream_scan(s, "%15s", token) != 1) {
        token[0] = 0;
        return kImageOther;
    }
    static const struct {
        const char *token;
        ImageKind kind;
    } kKinds[] = {{"Z7", kImageDelta4},  {"Z6", kImageDelta3}, {"P6", kImagePpm},
                  {"P3", kImagePpm},     {"P5", kImagePgm},    {"P2", kImagePgm},
                  {"ANIM1", kImageAnim}, {"LINK", kImageLink}};
    for (const auto &k : kKinds)
        if (std::strcmp(token, k.token) == 0) return k.kind;
    return kImageOther;
}

// Reads the magic word and then the fields; callers that already took the word with
// image_read_kind call grid_image_read_fields directly.
bool grid_image_read_header(Stream *s, bool accept_grey, GridImageHeader &header,
                            std::string &error) {
    char magic[16] = {};
    if (stream_scan(s, "%15s", magic) != 1) magic[0] = 0;
    return grid_image_read_fields(s, magic, accept_grey, header, error);
}

bool grid_image_read_fields(Stream *s, const char *magic_text, bool accept_grey,
                            GridImageHeader &header, std::string &error) {
    header = GridImageHeader();
    const char *kind = accept_grey ? "PGM" : "PPM";
    // At most sizeof header.magic - 1 bytes are copied, so an overlong magic is cut to fit.
    std::strncpy(header.magic, magic_text, sizeof header.magic - 1);
    const std::string magic = header.magic;
    // accept_grey selects the accepted family: grey accepts only P5 and P2; colour accepts P6, P3
    // and the delta kinds Z6 (3 channels) and Z7 (4 channels).
    if (accept_grey && (magic == "P5" || magic == "P2")) {
        header.file_channels = 1;
        header.plain = magic == "P2";
    } else if (!accept_grey && (magic == "P6" || magic == "P3")) {
        header.file_channels = 3;
        header.plain = magic == "P3";
    } else if (!accept_grey && (magic == "Z6" || magic == "Z7")) {
        header.file_channels = magic == "Z6" ? 3 : 4;
        header.delta = true;
    } else {
        error = std::string("Can't parse ") + kind + " header";
        return false;
    }
    bool ok = read_header_number(s, header.width) && read_header_number(s, header.height);
    // Delta headers carry no maximum, because their samples are always single bytes.
    if (ok && !header.delta) ok = read_header_number(s, header.max_value);
    if (!ok || !size_acceptable(header.width, header.height) ||
        (!header.delta && (header.max_value <= 0 || header.max_value > 65535))) {
        error = std::string("Can't get ") + kind + " dimensions";
        return false;
    }
    // Raw samples and delta data start after exactly one separator byte.
    if (!header.plain && stream_getc(s) < 0) {
        error = std::string("Can't get ") + kind + " dimensions";
        return false;
    }
    return true;
}

bool grid_image_read_pixels(Stream *s, const GridImageHeader &header, int channels,
                            std::vector<std::uint8_t> &out) {
    out.clear();
    // channels is how many channels the caller wants per pixel, independent of the file: extra
    // file channels are dropped and missing ones are filled.
    if (channels < 1 || channels > 4 || !size_acceptable(header.width, header.height)) return false;
    const std::size_t pixels = std::size_t(header.width) * std::size_t(header.height);
    const int fc = header.file_channels;
    if (header.plain) {
        out.assign(pixels * std::size_t(channels), 0);
        // A missing or unreadable number is kept as -1 and clamped to 0, and reading goes on, so a
        // short plain file still gives a full-size image.
        for (std::size_t p = 0; p < pixels; p++) {
            for (int c = 0; c < fc; c++) {
                skip_comments(s);
                int v = -1;
                if (stream_scan(s, "%d", &v) != 1) v = -1;
                if (c < channels)
                    out[p * channels + c] = std::uint8_t(scale_sample(v, header.max_value));
            }
        }
        return true;
    }
    // Raw samples above a maximum of 255 take two bytes, most significant first.
    const int sample_bytes = !header.delta && header.max_value > 255 ? 2 : 1;
    // Example: a width of 100 with 3 channels and a maximum above 255 gives 100 * 3 * 2 = 600 file
    // bytes per row.
    const std::size_t file_row = std::size_t(header.width) * std::size_t(fc) * sample_bytes;
    const std::size_t out_row = std::size_t(header.width) * std::size_t(channels);
    // With the size known, data that end early fail before anything big is allocated;
    // a compressed stream (size unknown) grows the output row by row as data arrive.
    std::int64_t remaining = stream_remaining(s);
    // stream_remaining is negative when the size is unknown, and then no early check or
    // reservation is made.
    if (remaining >= 0) {
        if (std::uint64_t(remaining) < file_row * std::size_t(header.height)) return false;
        out.reserve(out_row * std::size_t(header.height));
    }
    std::vector<std::uint8_t> row(file_row);
    for (int y = 0; y < header.height; y++) {
        if (stream_read(s, row.data(), row.size()) != row.size()) {
            out.clear();
            // On a short row, shrink_to_fit frees the partial output, not just its contents.
            out.shrink_to_fit();
            return false;
        }
        // out grows one row at a time, so dst is computed only after the resize.
        out.resize(out.size() + out_row);
        std::uint8_t *dst = out.data() + std::size_t(y) * out_row;
        for (int x = 0; x < header.width; x++) {
            for (int c = 0; c < channels; c++) {
                std::uint8_t *px = dst + std::size_t(x) * channels + c;
                if (!header.delta) {
                    int v = 0;
                    // Channels the file lacks become 0 in a non-delta image.
                    if (c < fc) {
                        const std::uint8_t *in = &row[(std::size_t(x) * fc + c) * sample_bytes];
                        v = sample_bytes == 2 ? in[0] << 8 | in[1] : in[0];
                        v = scale_sample(v, header.max_value);
                    }
                    *px = std::uint8_t(v);
                    continue;
                }
                // Each channel is predicted from pixels already decoded: 0 for the first pixel,
                // the pixel above in the first column, the pixel to the left in the first row, and
                // otherwise left + above - above_left clamped to 0..255. The file byte is added
                // modulo 256. Example: left 100, above 120, above_left 110 give 110; a file byte
                // of 250 gives (110 + 250) & 255 = 104. The rows must therefore be decoded in
                // order.
                int prediction;
                if (x == 0 && y == 0) {
                    prediction = 0;
                } else if (x == 0) {
                    prediction = *(px - out_row);
                } else if (y == 0) {
                    prediction = *(px - channels);
                } else {
                    int left = *(px - channels);
                    int above = *(px - out_row);
                    int above_left = *(px - out_row - channels);
                    prediction = left + above - above_left;
                    if (prediction < 0) prediction = 0;
                    if (prediction > 255) prediction = 255;
                }
                int file_byte = c < fc ? row[std::size_t(x) * fc + c] : 0;
                *px = std::uint8_t((prediction + file_byte) & 255);
            }
        }
    }
    return true;
}

bool png_decode(Stream *s, PngImage &out) {
    out = PngImage();
    PngReader r;
    if (!r.open(s)) return false;
    // rows lives here, outside decode_rgb, so the longjmp never crosses its destructor.
    std::vector<png_bytep> rows;
    if (!decode_rgb(r, out, rows)) {
        out = PngImage();
        return false;
    }
    return true;
}

bool png_decode_grey16(Stream *s, std::vector<std::uint16_t> &samples, int &width, int &height) {
    samples.clear();
    width = height = 0;
    PngReader r;
    if (!r.open(s)) return false;
    // image and rows live in this frame for the same reason, so libpng's error jump skips no
    // destructor.
    std::vector<png_byte> image;
    std::vector<png_bytep> rows;
    if (!decode_grey16(r, samples, width, height, image, rows)) {
        samples.clear();
        width = height = 0;
        return false;
    }
    return true;
}

// Fits the image into a side x side grid: rows and columns past the image repeat its last row or
// column, and a larger image is cropped to its top-left corner. Example: side 4 with a 3x2 image
// uses image row 1 for grid row 3 and column 2 for grid column 3.
bool grid_png_read_grey16(Stream *s, int side, std::vector<std::uint16_t> &samples) {
    samples.clear();
    if (side <= 0) return false;
    std::vector<std::uint16_t> image;
    int width = 0, height = 0;
    if (!png_decode_grey16(s, image, width, height)) return false;
    samples.resize(std::size_t(side) * std::size_t(side));
    for (int j = 0; j < side; j++) {
        // A decoded image has a width and height of at least 1, so height - 1 and width - 1 are
        // valid indices.
        const std::uint16_t *src = &image[std::size_t(std::min(j, height - 1)) * width];
        std::uint16_t *dst = &samples[std::size_t(j) * side];
        for (int i = 0; i < side; i++) dst[i] = src[std::min(i, width - 1)];
    }
    return true;
}

bool grid_write_ppm(Stream *s, const std::uint8_t *rgb, int width, int height) {
    // The header always states a maximum of 255, followed by width * height * 3 raw bytes taken as
    // they are.
    if (stream_printf(s, "P6\n%d %d\n255\n", width, height) < 0) return false;
    std::size_t bytes = std::size_t(width) * std::size_t(height) * 3;
    return stream_write(s, rgb, bytes) == bytes;
}

bool grid_write_pgm(Stream *s, const std::uint8_t *grey, int width, int height) {
    if (stream_printf(s, "P5\n%d %d\n255\n", width, height) < 0) return false;
    std::size_t bytes = std::size_t(width) * std::size_t(height);
    return stream_write(s, grey, bytes) == bytes;
}

bool grid_png_write_grey16(Stream *s, const std::uint16_t *samples, int width, int height) {
    return encode_png(s, width, height, 16, PNG_COLOR_TYPE_GRAY, [&](int r) {
        // The samples are handed over in machine order, and encode_png swaps them to big-endian
        // where needed.
        return reinterpret_cast<const png_byte *>(samples + std::size_t(r) * width);
    });
}

bool grid_png_write_rgb(Stream *s, const std::uint8_t *rgb, int width, int height, bool bottom_up) {
    if (!rgb) return false;
    return encode_png(s, width, height, 8, PNG_COLOR_TYPE_RGB, [&](int r) {
        // With bottom_up, file row 0 comes from the last buffer row, so the image is stored top
        // first.
        int row = bottom_up ? height - 1 - r : r;
        return rgb + std::size_t(row) * std::size_t(width) * 3;
    });
}

// The buffer's first row is the bottom of the picture, and it is flipped while writing.
bool png_write_rgb(const char *name, const std::uint8_t *rgb_bottom_up, int width, int height) {
    return write_file(
        name, [&](Stream *s) { return grid_png_write_rgb(s, rgb_bottom_up, width, height, true); });
}

bool png_write_rgb_top_down(const char *name, const std::uint8_t *rgb, int width, int height) {
    return write_file(name,
                      [&](Stream *s) { return grid_png_write_rgb(s, rgb, width, height, false); });
}

bool png_write_grey16(const char *name, const std::uint16_t *samples, int width, int height) {
    return write_file(name,
                      [&](Stream *s) { return grid_png_write_grey16(s, samples, width, height); });
}
