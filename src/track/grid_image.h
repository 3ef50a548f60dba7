// The program's image decoders and encoders, one per format: PPM and PGM (raw and plain),
// the program's predictive delta format "Z6"/"Z7", and PNG (8-bit RGB/RGBA with its text
// chunks, 16-bit grey height images). The terrain reads its shading, shadows and heights
// with them; the texture layer builds its images on them. Pixels are 8 bits per channel,
// rows top to bottom, tightly packed. Every reader bounds the image size before it
// allocates, so a hostile header cannot ask for gigabytes.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct Stream;

// Largest side and pixel count any decoder accepts (4096 x 4096 pixels).
constexpr int kImageMaxSide = 1 << 16;
constexpr long long kImageMaxPixels = 1LL << 24;

// What the first whitespace-delimited token of an image file says it is.
enum ImageKind {
    kImageDelta4, // "Z7": predictive delta, 4 channels in the file
    kImageDelta3, // "Z6": predictive delta, 3 channels in the file
    kImagePpm,    // "P6" / "P3"
    kImagePgm,    // "P5" / "P2"
    kImageAnim,   // "ANIM1": a texture animation
    kImageLink,   // "LINK": a link to another texture
    kImageOther,  // anything else: read again from the start as PNG
};
// Reads the first token (at most 15 characters) into token and classifies it. An empty
// or unreadable file gives kImageOther with an empty token.
ImageKind image_read_kind(Stream *s, char token[16]);

struct GridImageHeader {
    char magic[16] = {}; // "P6", "P3", "P5", "P2", "Z6" or "Z7"
    int width = 0;
    int height = 0;
    int max_value = 255;   // PPM/PGM only: 1 .. 65535; above 255 raw samples take two bytes
    int file_channels = 0; // bytes (or numbers) per pixel in the file
    bool plain = false;    // decimal samples ("P3", "P2")
    bool delta = false;    // predictive delta ("Z6", "Z7")
};

// Reads the magic token and the header fields (comment lines skipped before each number).
// accept_grey selects the grey maps ("P5"/"P2"); otherwise "P6"/"P3"/"Z6"/"Z7". On failure
// error holds the reason ("Can't parse PPM header", "Can't get PPM dimensions", ...). A
// size of 0, a size beyond kImageMaxSide / kImageMaxPixels, or a maximum value of 0 or
// above 65535 fails with the dimensions reason.
bool grid_image_read_header(Stream *s, bool accept_grey, GridImageHeader &header,
                            std::string &error);
// The same after the magic token was already read (by image_read_kind).
bool grid_image_read_fields(Stream *s, const char *magic, bool accept_grey, GridImageHeader &header,
                            std::string &error);
// Reads the samples after a header into out as width * height * channels bytes, with
// channels 3 for colour images and 1 for grey maps (a delta image may ask for 3 or 4:
// channels beyond the file's keep the prediction). Samples are scaled to 0..255 by the
// maximum value (sample * 255 / maximum). Raw and delta data that end early fail (out is
// then cleared) before the whole image is allocated; a plain sample that cannot be read
// counts as -1 (black).
bool grid_image_read_pixels(Stream *s, const GridImageHeader &header, int channels,
                            std::vector<std::uint8_t> &out);

// An 8-bit PNG as the texture layer reads it: 3 channels, or 4 when the colour type has
// alpha or the file a transparency chunk. Palettes expand to RGB, grey to RGB, 16-bit
// samples drop to 8 bits. text is the concatenation of every text chunk's text, before
// and after the image data, in file order.
struct PngImage {
    std::vector<std::uint8_t> pixels;
    int width = 0, height = 0, channels = 0;
    std::string text;
};
// Reads a PNG from the start of s (the signature included). False for anything that is
// not a readable PNG or is larger than kImageMaxPixels; out is then empty.
bool png_decode(Stream *s, PngImage &out);

// Reads a PNG as 16-bit grey samples for a side x side grid: sample (i, j) takes the
// pixel at column min(i, width - 1), row min(j, height - 1). Colour images become grey
// with the default weights, alpha is dropped, 8-bit samples widen as v * 257. False for
// anything that is not a readable PNG.
bool grid_png_read_grey16(Stream *s, int side, std::vector<std::uint16_t> &samples);

// Reads a PNG as 16-bit grey samples at its own size (the same conversions as above).
bool png_decode_grey16(Stream *s, std::vector<std::uint16_t> &samples, int &width, int &height);

// Writers to streams (return false when a write failed).
bool grid_write_ppm(Stream *s, const std::uint8_t *rgb, int width, int height);
bool grid_write_pgm(Stream *s, const std::uint8_t *grey, int width, int height);
bool grid_png_write_grey16(Stream *s, const std::uint16_t *samples, int width, int height);
// An 8-bit RGB PNG (non-interlaced, default compression and filters). With bottom_up the
// rows are given as glReadPixels delivers them and the file holds them top-down.
bool grid_png_write_rgb(Stream *s, const std::uint8_t *rgb, int width, int height, bool bottom_up);

// The program's PNG writers by virtual name (a safe save through the file layer: the old
// file survives a failed write). png_write_rgb takes bottom-up rows (screenshots);
// png_write_grey16 writes the samples' rows in the given order.
bool png_write_rgb(const char *name, const std::uint8_t *rgb_bottom_up, int width, int height);
// The same for rows given top-down.
bool png_write_rgb_top_down(const char *name, const std::uint8_t *rgb, int width, int height);
bool png_write_grey16(const char *name, const std::uint16_t *samples, int width, int height);
