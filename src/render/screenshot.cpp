#include "render/screenshot.h"

#include "files/stream.h"
#include "files/vfs.h"
#include "platform/messages.h"

#include <png.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <csetjmp>

namespace {

int g_next = 0; // 0: not chosen yet

void png_stream_write(png_structp png, png_bytep data, png_size_t length) {
    Stream *s = static_cast<Stream *>(png_get_io_ptr(png));
    if (stream_write(s, data, length) != length) png_error(png, "write failed");
}
void png_stream_flush(png_structp) {}

// libpng reports errors by a long jump; the writer below keeps nothing that needs
// destroying across it except the PNG structures and the stream.
bool write_png(Stream *s, const unsigned char *rgb, int width, int height) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (!png) return false;
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        return false;
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, s, png_stream_write, png_stream_flush);
    png_set_IHDR(png, info, png_uint_32(width), png_uint_32(height), 8, PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < height; ++y)
        png_write_row(png, const_cast<png_bytep>(rgb + std::size_t(y) * std::size_t(width) * 3));
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return true;
}

} // namespace

int screenshot_next_number() {
    if (g_next == 0) {
        unsigned long highest = 0;
        for (const std::string &n : vfs_list()) {
            if (n.compare(0, 10, "screenshot") != 0) continue;
            const char *digits = n.c_str() + 10;
            if (*digits < '0' || *digits > '9') continue;
            unsigned long v = std::strtoul(digits, nullptr, 10);
            if (v > highest && v < 1000000000ul) highest = v;
        }
        g_next = int(highest) + 1;
    }
    return g_next++;
}

bool png_write_rgb_file(const char *name, const unsigned char *rgb, int width, int height) {
    if (!rgb || width <= 0 || height <= 0) return false;
    Stream *s = vfs_open(name, "wb");
    if (!s) return false;
    if (!write_png(s, rgb, width, height)) {
        vfs_close_discard(s);
        return false;
    }
    return vfs_close(s);
}

bool screenshot_save(const unsigned char *rgb, int width, int height) {
    int n = screenshot_next_number();
    char name[64];
    std::snprintf(name, sizeof name, "@screenshot%03d.png", n);
    if (!png_write_rgb_file(name, rgb, width, height)) {
        show_messagef("Can't save \"screenshot%03d.png\"", n);
        return false;
    }
    show_messagef("Saved \"screenshot%03d.png\"", n);
    return true;
}

void screenshot_reset_for_tests() {
    g_next = 0;
}
