// Image files for tests, made in memory: PNG (with text chunks) and the program's
// predictive delta format, so tests need no stored image data.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

// A PNG of width x height pixels with 1 (grey), 2 (grey + alpha), 3 (RGB) or 4 (RGBA)
// 8-bit channels. text_before / text_after become "Comment" text chunks before and after
// the image data (none when empty).
std::string png_bytes(const std::uint8_t *pixels, int width, int height, int channels,
                      const std::string &text_before = "", const std::string &text_after = "");
// A palette PNG with a transparency chunk: indices into palette (RGB triples), with
// alpha per palette entry.
std::string png_palette_bytes(const std::uint8_t *indices, int width, int height,
                              const std::vector<std::uint8_t> &palette_rgb,
                              const std::vector<std::uint8_t> &alpha);

// The delta encoding of an image with 3 ("Z6") or 4 ("Z7") channels: the header
// "Z6\n<w> <h>\n" and, per pixel and channel, the byte that brings the decoder's
// prediction to the pixel's value.
std::string delta_bytes(const std::uint8_t *pixels, int width, int height, int channels);

// A solid-colour picture (width * height * channels bytes).
std::vector<std::uint8_t> solid_pixels(int width, int height, int channels,
                                       const std::vector<std::uint8_t> &colour);
