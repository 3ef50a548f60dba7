// Number-plate textures: a rider's number drawn with a digit font into an RGBA image.
//
// The text is set in the bold digit font, or the condensed one for three characters and
// more, as large as fits with a margin; characters that are no digits come from the text
// font. Each pixel is background + (colour - background) x coverage / 255, opaque; after
// the mip chain is built, every level's top row, bottom row and left column are made
// transparent black and its right column transparent white.
#pragma once
#include <cstdint>
#include <vector>

// The plate image as a complete RGBA mip chain (render/mipmap.h) of width x height.
// Empty for a size below 1.
std::vector<std::uint8_t> number_plate_image(const char *text, int width, int height,
                                             const std::uint8_t colour[3],
                                             const std::uint8_t background[3]);

// The image as a new texture (0 without a GL context).
unsigned number_texture_create(const char *text, int width, int height,
                               const std::uint8_t colour[3], const std::uint8_t background[3]);

// The 128 x 128 plate of a bike (the bike parts' hook): one texture per text and colour
// pair, shared by every bike that shows it and kept while a generation of the texture
// caches requests it.
int number_plate_create(const char *text, const unsigned char background[3],
                        const unsigned char foreground[3]);
// Deletes the plates no longer requested in the current or the first generation (after
// the texture caches purged theirs).
void number_plates_purge();
// Deletes every plate (before the context closes).
void number_plates_release();
int number_plate_count();
