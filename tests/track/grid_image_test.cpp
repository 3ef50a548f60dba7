// The image decoders and encoders: every reader against malformed input, the sample
// formats, the delta format and the PNG text chunks.
#include "files/stream.h"
#include "support/tempdir.h"
#include "support/test_images.h"
#include "track/grid_image.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// A read-only stream over bytes (gzip data when compressed).
struct MemoryStream {
    // The stream reads the given bytes for the object's lifetime and the destructor frees it, so
    // each case gets a fresh stream that is released at the end of its scope.
    Stream *s;
    MemoryStream(const std::string &bytes, bool compressed = false)
        : s(stream_open_memory(bytes.data(), bytes.size(), compressed)) {}
    ~MemoryStream() { stream_free(s); }
};

// Result of one decode. Only the header reader fills error, so a failure with an empty error means
// the pixel data failed. Width and height stay 0 when the header is refused.
struct Decoded {
    bool ok = false;
    std::string error;
    std::vector<std::uint8_t> pixels;
    int width = 0, height = 0;
};

// Reads a PPM/delta (grey = false) or PGM (grey = true) image with `channels` channels.
Decoded decode_grid(const std::string &bytes, bool grey, int channels, bool compressed = false) {
    Decoded d;
    // Compressed cases are gzipped here and the stream is told to inflate them, so every case's
    // bytes can be written plain.
    MemoryStream m(compressed ? gzip_bytes(bytes) : bytes, compressed);
    GridImageHeader h;
    // A refused header returns at once with ok false and the reason in error, and the pixel reader
    // is never reached.
    if (!grid_image_read_header(m.s, grey, h, d.error)) return d;
    d.width = h.width;
    d.height = h.height;
    // A pixel failure sets no error text, which the truncation test relies on.
    d.ok = grid_image_read_pixels(m.s, h, channels, d.pixels);
    return d;
}

// A PNG whose header claims another size (the CRC is recomputed).
std::string png_with_size(std::uint32_t width, std::uint32_t height) {
    std::uint8_t px[3] = {1, 2, 3};
    // Starts from a valid one-pixel RGB PNG and then overwrites the IHDR width and height.
    std::string png = png_bytes(px, 1, 1, 3);
    // Signature (8), IHDR length (4) and type (4), then width and height.
    for (int i = 0; i < 4; i++) {
        // Big-endian: i = 0 shifts by 24 and stores the top byte first, so width 4096 is written
        // as 00 00 10 00.
        png[16 + i] = char(width >> (24 - 8 * i));
        png[20 + i] = char(height >> (24 - 8 * i));
    }
    // The PNG CRC covers the 4-byte chunk type and the 13 data bytes, 17 bytes from offset 12, and
    // is stored right after them at 29. Without recomputing it, the decoder would fail on the CRC
    // instead of on the size under test.
    std::uint32_t crc = crc32(0, reinterpret_cast<const Bytef *>(png.data() + 12), 17);
    for (int i = 0; i < 4; i++) png[29 + i] = char(crc >> (24 - 8 * i));
    return png;
}

TEST(GridImage, MalformedHeadersFailWithTheirReason) {
    struct Case {
        const char *what;
        std::string bytes;
        bool grey;
        const char *error;
    };
    // The wrong-magic rows show that the message names the format the grey flag asked for, not the
    // file's magic. The last row has a full header but no byte after the maximum.
    const Case cases[] = {
        {"unknown magic", "P9\n1 1\n255\n", false, "Can't parse PPM header"},
        {"grey magic for a colour image", "P5\n1 1\n255\nx", false, "Can't parse PPM header"},
        {"colour magic for a grey map", "P6\n1 1\n255\nxyz", true, "Can't parse PGM header"},
        {"empty file", "", false, "Can't parse PPM header"},
        {"maximum 0", "P6\n1 1\n0\nxyz", false, "Can't get PPM dimensions"},
        {"maximum above 65535", "P6\n1 1\n65536\nxxxxxx", false, "Can't get PPM dimensions"},
        {"grey maximum 0", "P5\n1 1\n0\nx", true, "Can't get PGM dimensions"},
        {"width 0", "P6\n0 4\n255\n", false, "Can't get PPM dimensions"},
        {"negative height", "P3\n4 -2\n255\n", false, "Can't get PPM dimensions"},
        {"missing height", "P6\n4", false, "Can't get PPM dimensions"},
        {"side beyond the limit", "P6\n100000 1\n255\n", false, "Can't get PPM dimensions"},
        {"pixel count beyond the limit", "P5\n8192 8192\n255\n", true, "Can't get PGM dimensions"},
        {"huge delta image", "Z7\n65536 65536\n", false, "Can't get PPM dimensions"},
        {"no separator byte", "P6\n1 1\n255", false, "Can't get PPM dimensions"},
    };
    for (const Case &c : cases) {
        // Grey maps are read as one channel, everything else as three.
        Decoded d = decode_grid(c.bytes, c.grey, c.grey ? 1 : 3);
        EXPECT_FALSE(d.ok) << c.what;
        EXPECT_EQ(d.error, c.error) << c.what;
    }
}

TEST(GridImage, TruncatedDataFailsForRawDeltaAndCompressedStreams) {
    struct Case {
        const char *what;
        std::string bytes;
        bool compressed;
    };
    // Each raw case is one byte short. A 2 x 2 RGB image needs 12 bytes, a 1 x 1 image with
    // maximum 1000 needs 6 (two bytes per sample) and a 4 x 4 grey map needs 16.
    const Case cases[] = {
        {"raw PPM", "P6\n2 2\n255\n" + std::string(11, 'x'), false},
        {"raw 16-bit PPM", "P6\n1 1\n1000\n" + std::string(5, 'x'), false},
        {"delta", "Z6\n2 2\n" + std::string(11, 'x'), false},
        {"raw PGM", "P5\n4 4\n255\n" + std::string(15, 'x'), false},
        // The size of gzip data is unknown until it ends: a big header with little data
        // must fail as the data run out.
        {"gzip PPM", "P6\n4000 4000\n255\n" + std::string(100, 'x'), true},
        {"gzip delta", "Z7\n4096 4096\n" + std::string(100, 'x'), true},
    };
    for (const Case &c : cases) {
        // Only P5 is read as grey, judged by the byte after the leading letter.
        Decoded d =
            decode_grid(c.bytes, c.bytes[1] == '5', c.bytes[1] == '5' ? 1 : 3, c.compressed);
        // Short data is not a header error: error stays empty while ok is false and no pixels are
        // kept.
        EXPECT_TRUE(d.error.empty()) << c.what;
        EXPECT_FALSE(d.ok) << c.what;
        EXPECT_TRUE(d.pixels.empty()) << c.what;
    }
    // The same compressed image complete is read.
    Decoded whole = decode_grid("P6\n3 2\n255\n" + std::string(18, 'x'), false, 3, true);
    EXPECT_TRUE(whole.ok);
    EXPECT_EQ(whole.pixels.size(), 18u);
}

TEST(GridImage, SamplesScaleByTheMaximumAndWideSamplesAreBigEndian) {
    struct Case {
        const char *what;
        std::string bytes;
        bool grey;
        std::vector<std::uint8_t> expected;
    };
    // Samples are scaled to 0..255 as value * 255 / maximum, truncated. 7 of 15 gives 119; 500 of
    // 1000 (127.5) and 0x8000 of 65535 (just above 127.5) both give 127. Wide samples are read
    // high byte first. The plain rows show that comments are skipped anywhere and missing samples
    // stay 0.
    const Case cases[] = {
        {"raw 8-bit", "P6\n1 1\n255\n\x01\x80\xff", false, {1, 128, 255}},
        {"raw maximum 15", std::string("P6\n1 1\n15\n\x0f\x07\x00", 13), false, {255, 119, 0}},
        {"raw 16-bit",
         std::string("P6\n1 1\n65535\n\xff\xff\x80\x00\x00\xff", 19),
         false,
         {255, 127, 0}},
        {"raw 16-bit, maximum 1000",
         std::string("P5\n2 1\n1000\n\x03\xe8\x01\xf4", 16),
         true,
         {255, 127}},
        {"plain with comments", "P3\n# c\n1 1\n# d\n100\n100 # e\n50\n0", false, {255, 127, 0}},
        {"plain with samples missing", "P2\n3 1\n255\n7", true, {7, 0, 0}},
        {"plain 16-bit", "P2\n1 1\n65535\n65535", true, {255}},
    };
    for (const Case &c : cases) {
        Decoded d = decode_grid(c.bytes, c.grey, c.grey ? 1 : 3);
        // ASSERT stops at the first failed case and prints the header error with it.
        ASSERT_TRUE(d.ok) << c.what << ": " << d.error;
        EXPECT_EQ(d.pixels, c.expected) << c.what;
    }
}

TEST(GridImage, DeltaRoundTrip) {
    // A picture with steep gradients, so predictions clamp at both ends.
    const int w = 7, h = 5;
    // The 3- and 4-channel delta formats are each written and read back.
    for (int channels : {3, 4}) {
        std::vector<std::uint8_t> pixels(std::size_t(w) * h * channels);
        for (std::size_t i = 0; i < pixels.size(); i++)
            pixels[i] = std::uint8_t((i * 97 + (i / 5) * 31) ^ (i % 3 ? 0xff : 0));
        Decoded d = decode_grid(delta_bytes(pixels.data(), w, h, channels), false, channels);
        ASSERT_TRUE(d.ok) << d.error;
        EXPECT_EQ(d.pixels, pixels) << channels << " channels";
    }
    // A 3-channel file read as 4 channels: the fourth keeps the prediction alone (0).
    std::vector<std::uint8_t> rgb = solid_pixels(2, 2, 3, {10, 20, 30});
    // The file carries three channels while the reader is asked for four.
    Decoded d = decode_grid(delta_bytes(rgb.data(), 2, 2, 3), false, 4);
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(d.pixels, solid_pixels(2, 2, 4, {10, 20, 30, 0}));
}

TEST(GridImage, ImageKindIsTheFirstToken) {
    struct Case {
        std::string bytes;
        ImageKind kind;
        const char *token;
    };
    // Leading whitespace is skipped and the token must match whole, so ANIM12 is not ANIM1. Any
    // other or empty token gives kImageOther and is still returned.
    const Case cases[] = {
        {"Z7\n1 1\n", kImageDelta4, "Z7"},
        {"  Z6 1 1", kImageDelta3, "Z6"},
        {"P6\n", kImagePpm, "P6"},
        {"P3", kImagePpm, "P3"},
        {"P5", kImagePgm, "P5"},
        {"P2", kImagePgm, "P2"},
        {"ANIM1 3 3", kImageAnim, "ANIM1"},
        {"LINK @a.png", kImageLink, "LINK"},
        {"\x89PNG\r\n", kImageOther, "\x89PNG"},
        {"", kImageOther, ""},
        {"ANIM12", kImageOther, "ANIM12"},
    };
    for (const Case &c : cases) {
        MemoryStream m(c.bytes);
        // The tokens in these cases are at most 6 characters, well inside the buffer.
        char token[16];
        EXPECT_EQ(image_read_kind(m.s, token), c.kind) << c.bytes;
        EXPECT_STREQ(token, c.token);
    }
}

TEST(GridImage, PngChannelsConversionsAndTextChunks) {
    struct Case {
        const char *what;
        std::string png;
        int channels;
        std::vector<std::uint8_t> first_pixel;
        std::string text;
    };
    const std::uint8_t grey[2] = {40, 200};
    const std::uint8_t grey_alpha[4] = {40, 7, 200, 9};
    const std::uint8_t rgb[6] = {1, 2, 3, 4, 5, 6};
    const std::uint8_t indices[2] = {1, 0};
    // Grey is widened to RGB and grey with alpha to RGBA. Palette index 1 takes the second entry
    // 90 80 70 and the second transparency value 128. Text chunks from before and after the image
    // data are joined in file order.
    const Case cases[] = {
        {"grey", png_bytes(grey, 2, 1, 1), 3, {40, 40, 40}, ""},
        {"grey and alpha", png_bytes(grey_alpha, 2, 1, 2), 4, {40, 40, 40, 7}, ""},
        {"RGB with text before and after the data",
         png_bytes(rgb, 2, 1, 3, "[compress]", "[x]"),
         3,
         {1, 2, 3},
         "[compress][x]"},
        {"palette with transparency",
         png_palette_bytes(indices, 2, 1, {10, 20, 30, 90, 80, 70}, {255, 128}),
         4,
         {90, 80, 70, 128},
         ""},
    };
    for (const Case &c : cases) {
        MemoryStream m(c.png);
        PngImage image;
        ASSERT_TRUE(png_decode(m.s, image)) << c.what;
        EXPECT_EQ(image.channels, c.channels) << c.what;
        EXPECT_EQ(image.width, 2);
        // Only the first pixel is compared, channels bytes long.
        std::vector<std::uint8_t> first(image.pixels.begin(), image.pixels.begin() + c.channels);
        EXPECT_EQ(first, c.first_pixel) << c.what;
        EXPECT_EQ(image.text, c.text) << c.what;
    }
}

TEST(GridImage, MalformedPngsAreRejected) {
    std::uint8_t px[12] = {};
    // A valid 2 x 2 RGB PNG; each broken case is a cut or patched copy of it.
    const std::string good = png_bytes(px, 2, 2, 3);
    struct Case {
        const char *what;
        std::string bytes;
    };
    // The huge text chunk is spliced in at offset 33, right after the IHDR chunk and its CRC.
    const Case cases[] = {
        {"not a PNG", "P6\n1 1\n255\nxyz"},
        {"signature only", good.substr(0, 8)},
        {"cut in the image data", good.substr(0, good.size() - 20)},
        {"corrupt header CRC",
         [&] {
             std::string b = good;
             // Byte 29 is the first byte of the IHDR CRC (8 + 4 + 4 + 13).
             b[29] ^= 1;
             return b;
         }()},
        {"side beyond the limit", png_with_size(100000, 1)},
        {"pixel count beyond the limit", png_with_size(16000, 16000)},
        {"zero width", png_with_size(0, 1)},
        {"large header, one pixel of data", png_with_size(4096, 4096)},
        // A text chunk that claims 750 MB: refused before libpng allocates it.
        {"huge text chunk",
         good.substr(0, 33) + std::string("\x2f\x00\x00\x1etEXtComment", 15) + std::string(8, 'x')},
    };
    for (const Case &c : cases) {
        MemoryStream m(c.bytes);
        PngImage image;
        // A refused PNG leaves no pixels behind.
        EXPECT_FALSE(png_decode(m.s, image)) << c.what;
        EXPECT_TRUE(image.pixels.empty()) << c.what;
        // The 16-bit grey decoder gets the same bytes on a fresh stream, because the first decode
        // has consumed the first one.
        MemoryStream m2(c.bytes);
        std::vector<std::uint16_t> samples;
        int w = 0, h = 0;
        EXPECT_FALSE(png_decode_grey16(m2.s, samples, w, h)) << c.what;
    }
}

TEST(GridImage, WritersRoundTripThroughTheFileLayer) {
    // Paths starting with @ are written under the sandbox home and read back from the sandbox
    // directory.
    VfsSandbox box;
    // Screenshot rows come bottom-up and are stored top-down.
    const std::uint8_t bottom_up[12] = {1, 1, 1, 2, 2, 2, 9, 9, 9, 8, 8, 8};
    // The first stored row {1,1,1,2,2,2} is the bottom row, so it is decoded second.
    ASSERT_TRUE(png_write_rgb("@shot.png", bottom_up, 2, 2));
    MemoryStream rgb(box.dir().read("xdg/Vantorq/shot.png"));
    PngImage image;
    ASSERT_TRUE(png_decode(rgb.s, image));
    EXPECT_EQ(image.channels, 3);
    EXPECT_EQ(image.pixels, (std::vector<std::uint8_t>{9, 9, 9, 8, 8, 8, 1, 1, 1, 2, 2, 2}));

    // 0 and 65535 test the range ends; 1, 256 and the values with both bytes non-zero test the
    // byte order.
    const std::uint16_t samples[6] = {0, 1, 256, 65535, 4660, 32768};
    ASSERT_TRUE(png_write_grey16("@deep/height.png", samples, 3, 2));
    MemoryStream grey(box.dir().read("xdg/Vantorq/deep/height.png"));
    std::vector<std::uint16_t> back;
    int w = 0, h = 0;
    ASSERT_TRUE(png_decode_grey16(grey.s, back, w, h));
    EXPECT_EQ(w, 3);
    EXPECT_EQ(h, 2);
    EXPECT_EQ(back, std::vector<std::uint16_t>(samples, samples + 6));

    // A failed write leaves the old file in place.
    EXPECT_FALSE(png_write_rgb("@shot.png", bottom_up, 0, 2));
    // Bytes 1 to 3 of the PNG signature are still there.
    EXPECT_EQ(box.dir().read("xdg/Vantorq/shot.png").substr(1, 3), "PNG");
}

} // namespace
