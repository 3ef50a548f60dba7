// Image files as the texture layer reads them: the decoders of track/grid_image.h plus
// what textures need on top (mip chains, a PNG's side information and its mip options).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct Stream;

struct ImageData {
    std::vector<std::uint8_t> pixels; // full mip chain (level 0 only for grey maps)
    int width = 0, height = 0;
    int channels = 0; // 1, 3 or 4
    std::string info; // a PNG's side information (text chunks, then the ".info" file)
};

// The reason of the last failed PPM/PGM/delta read ("Can't parse PPM header", ...).
const std::string &image_last_error();

// Readers of a stream whose first token (magic) was already read by image_read_kind.
// ppm_read ("P6"/"P3") and delta_image_read ("Z6"/"Z7", channels 3 or 4) build the mip
// chain; pgm_read ("P5"/"P2") gives level 0 only. False on any failure.
bool ppm_read(Stream *s, const char *magic, ImageData &out);
bool pgm_read(Stream *s, const char *magic, ImageData &out);
bool delta_image_read(Stream *s, const char *magic, int channels, ImageData &out);

// Reads the PNG file `name` (a virtual name) with its side information: its text chunks
// followed by the contents of name + ".info" when that exists. "[mip_max_alpha]" makes
// the chain keep the maximum alpha; "[mip_custom]" takes the levels stored in the
// picture (see mip_chain_from_custom; a picture whose height is not divisible that way
// logs "Warning: Invalid height for custom MIP map in '...'" and keeps its height).
bool png_read(const char *name, ImageData &out);
// Reads a PNG as 16-bit grey samples at its own size (height maps).
bool png_read_grey16(const char *name, std::vector<std::uint16_t> &samples, int &width,
                     int &height);

// Whether the side information asks for the option, e.g. "[compress]".
bool image_info_has(const std::string &info, const char *option);
