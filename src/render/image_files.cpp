/*
 * Reads PPM, PGM, delta and PNG images into ImageData for the texture layer. The stream readers
 * check the magic and share read_grid, which parses the header and pixels through the grid-image
 * functions and builds a mip chain from level 0 for colour images. Their failure reasons go to
 * g_last_error for image_last_error. png_read decodes a file, appends its ".info" side file, and
 * chooses the mip chain from the options in that combined text.
 */
#include "render/image_files.h"

#include "files/stream.h"
#include "files/vfs.h"
#include "platform/log.h"
#include "render/mipmap.h"
#include "track/grid_image.h"

#include <cstring>

namespace {

// The most side information read from an ".info" file.
constexpr std::size_t kMaxInfoBytes = 1 << 16;

// Written only when a stream reader fails; a later success leaves the old message in place.
std::string g_last_error;

bool read_grid(Stream *s, const char *magic, bool grey, int channels, ImageData &out) {
    // Reset first, so a failure leaves out empty.
    out = ImageData();
    GridImageHeader header;
    std::string error;
    if (!grid_image_read_fields(s, magic, grey, header, error)) {
        g_last_error = error;
        return false;
    }
    std::vector<std::uint8_t> level0;
    if (!grid_image_read_pixels(s, header, channels, level0)) {
        g_last_error = std::string("Can't read ") + (grey ? "PGM" : "PPM") + " data";
        return false;
    }
    out.width = header.width;
    out.height = header.height;
    out.channels = channels;
    // Grey maps keep level 0 only; colour images get the full chain, built with no flags.
    if (grey)
        out.pixels = std::move(level0);
    else
        out.pixels = mip_chain_from(level0.data(), out.width, out.height, channels, 0);
    return true;
}

void append_info_file(const char *name, std::string &info) {
    // E.g. "tree.png" looks for "tree.png.info"; when that file is missing nothing is added.
    std::string path = std::string(name) + ".info";
    Stream *s = vfs_open(path.c_str(), "rb");
    if (!s) return;
    char buffer[4096];
    std::size_t got;
    // Reading stops once info, PNG text included, reaches kMaxInfoBytes, and the last chunk is cut
    // to fit.
    while (info.size() < kMaxInfoBytes && (got = stream_read(s, buffer, sizeof buffer)) > 0)
        info.append(buffer, std::min(got, kMaxInfoBytes - info.size()));
    vfs_close(s);
}

} // namespace

const std::string &image_last_error() {
    return g_last_error;
}

bool ppm_read(Stream *s, const char *magic, ImageData &out) {
    // A wrong magic gives the same "Can't parse PPM header" message here and in delta_image_read;
    // pgm_read passes its magic on to read_grid without checking it.
    if (std::strcmp(magic, "P6") != 0 && std::strcmp(magic, "P3") != 0) {
        g_last_error = "Can't parse PPM header";
        return false;
    }
    return read_grid(s, magic, false, 3, out);
}

bool pgm_read(Stream *s, const char *magic, ImageData &out) {
    return read_grid(s, magic, true, 1, out);
}

bool delta_image_read(Stream *s, const char *magic, int channels, ImageData &out) {
    if ((std::strcmp(magic, "Z6") != 0 && std::strcmp(magic, "Z7") != 0) ||
        (channels != 3 && channels != 4)) {
        g_last_error = "Can't parse PPM header";
        return false;
    }
    return read_grid(s, magic, false, channels, out);
}

bool image_info_has(const std::string &info, const char *option) {
    // Plain substring search: the option matches anywhere in the text chunks or the ".info"
    // contents.
    return info.find(option) != std::string::npos;
}

bool png_read(const char *name, ImageData &out) {
    out = ImageData();
    Stream *s = vfs_open(name, "rb");
    // PNG failures set no image_last_error message.
    if (!s) return false;
    PngImage png;
    bool ok = png_decode(s, png);
    vfs_close(s);
    if (!ok) return false;
    out.info = std::move(png.text);
    append_info_file(name, out.info);
    out.channels = png.channels;
    out.width = png.width;
    out.height = png.height;
    const int flags = image_info_has(out.info, "[mip_max_alpha]") ? kMipMaxAlpha : 0;
    // A custom chain can change the height: when it succeeds, out.height takes the height
    // mip_chain_from_custom reports; when it fails, a warning is logged and the computed chain is
    // built at the picture's own height.
    if (image_info_has(out.info, "[mip_custom]")) {
        int height = 0;
        if (mip_chain_from_custom(png.pixels.data(), png.width, png.height, png.channels, flags,
                                  out.pixels, height)) {
            out.height = height;
            return true;
        }
        log_printf("Warning: Invalid height for custom MIP map in '%.950s'\n", name);
    }
    out.pixels = mip_chain_from(png.pixels.data(), png.width, png.height, png.channels, flags);
    return true;
}

bool png_read_grey16(const char *name, std::vector<std::uint16_t> &samples, int &width,
                     int &height) {
    Stream *s = vfs_open(name, "rb");
    if (!s) return false;
    bool ok = png_decode_grey16(s, samples, width, height);
    vfs_close(s);
    return ok;
}
