// Image files besides PNG, as the texture loader reads them: binary PPM ("P6"), the
// predictive delta format ("Z6" RGB, "Z7" RGBA), "ANIM1" animations with their frames
// inline, "LINK" files, and gzip data with a zero time stamp.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

// "P6" with maximum 255 over width x height RGB pixels.
std::string ppm_file(const std::uint8_t *rgb, int width, int height);
// "Z6" (channels 3) or "Z7" (channels 4): the header "Z<n>\n<w> <h>\n", then per pixel
// and channel the difference from the prediction (0 at the first pixel, the pixel above
// in the first column, the one to the left in the first row, else left + above -
// above-left clamped to 0..255), modulo 256.
std::string delta_file(const std::uint8_t *pixels, int width, int height, int channels);
// An animation: "ANIM1 <frames> <images> <ticks per frame> <loop>", the frame table, then
// each image as inline "Z7" data (RGBA frames of one size).
std::string anim_file(const std::vector<int> &frame_table, int ticks_per_frame, bool loop,
                      const std::vector<const std::uint8_t *> &rgba_images, int width,
                      int height);
// "LINK <target>\n".
std::string link_file(const std::string &target);
// The bytes as gzip data (maximum compression, no name, time stamp 0).
std::string gzip_data(const std::string &data);
