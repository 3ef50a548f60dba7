// Fuzzes every image reader the textures use: the first byte picks PPM/PGM/delta (by the
// file's own first token), PNG with its mip options, the 16-bit grey PNG reader or an
// animation file, and whether the rest arrives as gzip data (size unknown); the rest of
// the input is the file.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "files/stream.h"
#include "render/image_files.h"
#include "render/mipmap.h"
#include "render/textures.h"
#include "track/grid_image.h"

namespace {

// Images larger than this are only parsed up to their header, to keep runs fast.
constexpr long kMaxFuzzPixels = 1 << 16;

void check_chain(const ImageData &image, bool chain) {
    std::size_t expected =
        chain ? mip_chain_bytes(image.width, image.height, image.channels)
              : std::size_t(image.width) * std::size_t(image.height) * std::size_t(image.channels);
    if (image.pixels.size() != expected) __builtin_trap();
}

void grid_file(const std::uint8_t *data, std::size_t size, bool compressed) {
    // The header first, on a stream of its own, to skip huge images.
    Stream *probe = stream_open_memory(data, size, compressed);
    if (!probe) return;
    char token[16];
    ImageKind kind = image_read_kind(probe, token);
    GridImageHeader h;
    std::string error;
    bool header =
        (kind == kImagePgm || kind == kImagePpm || kind == kImageDelta3 || kind == kImageDelta4) &&
        grid_image_read_fields(probe, token, kind == kImagePgm, h, error);
    stream_free(probe);
    if (!header || long(h.width) * long(h.height) > kMaxFuzzPixels) return;
    Stream *s = stream_open_memory(data, size, compressed);
    if (!s) return;
    kind = image_read_kind(s, token);
    ImageData image;
    bool ok = false;
    if (kind == kImagePgm) {
        ok = pgm_read(s, token, image);
        if (ok) check_chain(image, false);
    } else if (kind == kImagePpm) {
        ok = ppm_read(s, token, image);
    } else {
        ok = delta_image_read(s, token, kind == kImageDelta4 ? 4 : 3, image);
    }
    if (ok && kind != kImagePgm) {
        check_chain(image, true);
        int w = image.width, h2 = image.height;
        std::vector<std::uint8_t> reduced =
            image_reduce(image.pixels.data(), w, h2, image.channels, 2);
        if (reduced.size() != mip_chain_bytes(w, h2, image.channels)) __builtin_trap();
    }
    stream_free(s);
}

void png_file(const std::uint8_t *data, std::size_t size, bool compressed, int mode) {
    Stream *s = stream_open_memory(data, size, compressed);
    if (!s) return;
    if (mode == 0) {
        PngImage png;
        if (png_decode(s, png) && long(png.width) * long(png.height) <= kMaxFuzzPixels) {
            if (png.pixels.size() != std::size_t(png.width) * png.height * png.channels)
                __builtin_trap();
            // The side information's mip options on this picture.
            std::vector<std::uint8_t> chain;
            int height = 0;
            if (mip_chain_from_custom(png.pixels.data(), png.width, png.height, png.channels,
                                      kMipMaxAlpha, chain, height) &&
                chain.size() != mip_chain_bytes(png.width, height, png.channels))
                __builtin_trap();
        }
    } else {
        std::vector<std::uint16_t> samples;
        int w = 0, h = 0;
        if (png_decode_grey16(s, samples, w, h) && samples.size() != std::size_t(w) * h)
            __builtin_trap();
    }
    stream_free(s);
}

void anim_file(const std::uint8_t *data, std::size_t size, bool compressed) {
    Stream *s = stream_open_memory(data, size, compressed);
    if (!s) return;
    char token[16];
    if (image_read_kind(s, token) == kImageAnim) {
        TextureAnimation anim;
        if (anim_read(s, anim)) {
            for (int f : anim.frames)
                if (f < 0 || f >= int(anim.images.size())) __builtin_trap();
            if (anim.ticks_per_frame <= 0) __builtin_trap();
        }
    }
    stream_free(s);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size < 1) return 0;
    const int mode = data[0] % 4;
    const bool compressed = (data[0] & 4) != 0;
    data++;
    size--;
    switch (mode) {
    case 0:
        grid_file(data, size, compressed);
        break;
    case 1:
        png_file(data, size, compressed, 0);
        break;
    case 2:
        png_file(data, size, compressed, 1);
        break;
    default:
        anim_file(data, size, compressed);
        break;
    }
    return 0;
}
