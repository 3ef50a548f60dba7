// Cutting fonts out of their images: the separator layout on tiny synthetic images,
// including damaged ones, and loading a font file.
#include "font_fixture.h"

#include "platform/messages.h"
#include "render/font.h"
#include "render/mipmap.h"
#include "support/test_images.h"

#include <cstring>

namespace {

struct CutCase {
    const char *name;
    FontImage image;
    const char *chars;
    int glyphs;                // characters that got a glyph
    std::vector<float> aspect; // of chars in order
    float t1;                  // bottom of the first glyph (texture rows)
};

TEST(FontCut, SeparatorLayoutTable) {
    FontImage two_rows = font_image({4, 8}, 8);
    {
        // A second glyph row below the first's separator row: "c" and "d".
        FontImage second = font_image({12, 4}, 8);
        int w = std::max(two_rows.width, second.width);
        FontImage joined;
        joined.width = w;
        joined.height = two_rows.height + second.height;
        joined.rgba.assign(std::size_t(w) * joined.height * 4, 0);
        for (int y = 0; y < joined.height; ++y) {
            const FontImage &src = y < two_rows.height ? two_rows : second;
            int sy = y < two_rows.height ? y : y - two_rows.height;
            std::memcpy(&joined.rgba[std::size_t(y) * w * 4], &src.rgba[std::size_t(sy) * src.width * 4],
                        std::size_t(src.width) * 4);
        }
        two_rows = joined;
    }
    // Adjacent boundaries (a zero-width span) are no glyph.
    FontImage adjacent = font_image({4, 8}, 8);
    {
        // Move the second glyph one column right by adding a boundary next to the first's.
        FontImage wider = font_image({4, 1, 7}, 8);
        for (int y = 1; y < 8; ++y) {
            std::uint8_t *p = &wider.rgba[(std::size_t(y) * wider.width + 6) * 4];
            p[0] = p[1] = p[2] = p[3] = 0;
        }
        // Column 6 holds a one-pixel glyph; make its top-line pixel a boundary as well.
        std::uint8_t *top = &wider.rgba[6 * 4];
        top[0] = 255, top[1] = 0, top[2] = 255, top[3] = 255;
        adjacent = wider;
    }
    FontImage one_line = font_image({4, 8}, 1, false); // a row one pixel high, no separator row

    const CutCase cases[] = {
        {"good", font_image({4, 8, 12}, 8), "abc", 3, {0.5f, 1.0f, 1.5f}, 8.0f / 9},
        {"no separator row: the row ends at the bottom", font_image({4, 8}, 8, false), "ab", 2,
         {0.5f, 1.0f}, 1.0f},
        {"fewer glyphs than characters", font_image({4, 8}, 8), "abcd", 2,
         {0.5f, 1.0f, kDefaultAspect, kDefaultAspect}, 8.0f / 9},
        {"two rows", two_rows, "abcd", 4, {0.5f, 1.0f, 1.5f, 0.5f}, 8.0f / 18},
        {"adjacent boundaries", adjacent, "ab", 2, {0.5f, 7.0f / 8}, 8.0f / 9},
        {"a row one pixel high", one_line, "ab", 2, {4.0f, 8.0f}, 1.0f},
    };
    for (const CutCase &c : cases) {
        SCOPED_TRACE(c.name);
        Font f;
        EXPECT_EQ(font_cut(f, c.image.rgba.data(), c.image.width, c.image.height, c.chars), c.glyphs);
        for (std::size_t i = 0; i < c.aspect.size(); ++i) {
            unsigned char ch = static_cast<unsigned char>(c.chars[i]);
            EXPECT_NEAR(f.aspect[ch], c.aspect[i], 1e-6) << c.chars[i];
            EXPECT_EQ(f.glyph[ch], int(i) < c.glyphs) << c.chars[i];
        }
        unsigned char first = static_cast<unsigned char>(c.chars[0]);
        EXPECT_FLOAT_EQ(f.t0[first], 0);
        EXPECT_NEAR(f.t1[first], c.t1, 1e-6);
        // Texture rectangles lie inside the image.
        for (int ch = 0; ch < 256; ++ch) {
            if (!f.glyph[ch]) continue;
            EXPECT_GE(f.s0[ch], 0);
            EXPECT_LE(f.s1[ch], 1);
            EXPECT_LT(f.s0[ch], f.s1[ch]);
            EXPECT_LE(f.t1[ch], 1);
        }
    }
}

TEST(FontCut, GlyphRectanglesAndTheSpace) {
    FontImage im = font_image({4, 8}, 8);
    Font f;
    ASSERT_EQ(font_cut(f, im.rgba.data(), im.width, im.height, "-x"), 2);
    // Column 0 is a boundary: "-" spans columns 1..4, "x" 6..13 of a 15-pixel sheet.
    EXPECT_FLOAT_EQ(f.s0['-'], 1.0f / 15);
    EXPECT_FLOAT_EQ(f.s1['-'], 5.0f / 15);
    EXPECT_FLOAT_EQ(f.s0['x'], 6.0f / 15);
    EXPECT_FLOAT_EQ(f.s1['x'], 14.0f / 15);
    EXPECT_FLOAT_EQ(f.aspect[' '], f.aspect['-']);
    EXPECT_FALSE(f.glyph[' ']); // the space advances and draws nothing
}

TEST(FontCut, NothingToCut) {
    Font f;
    std::uint8_t pixel[4] = {255, 0, 255, 255};
    EXPECT_EQ(font_cut(f, nullptr, 4, 4, "ab"), 0);
    EXPECT_EQ(font_cut(f, pixel, 0, 1, "ab"), 0);
    EXPECT_EQ(font_cut(f, pixel, 1, 1, nullptr), 0);
    // A single separator pixel: one row, no glyph.
    EXPECT_EQ(font_cut(f, pixel, 1, 1, "ab"), 0);
    EXPECT_FLOAT_EQ(f.aspect['a'], kDefaultAspect);
}

TEST(FontLoad, SeparatorsBecomeTransparentAndTheChainIsBuilt) {
    VfsSandbox box;
    FontImage im = font_image({4, 8}, 8);
    box.write_home("font.png", png_bytes(im.rgba.data(), im.width, im.height, 4));
    box.reset();
    Font f;
    ASSERT_TRUE(font_load(f, "@font.png", "ab"));
    EXPECT_TRUE(f.glyph['a'] && f.glyph['b']);
    ASSERT_EQ(f.pixels.size(), mip_chain_bytes(im.width, im.height, 4));
    int opaque = 0;
    for (int y = 0; y < im.height; ++y)
        for (int x = 0; x < im.width; ++x) {
            const std::uint8_t *src = &im.rgba[(std::size_t(y) * im.width + x) * 4];
            const std::uint8_t *p = &f.pixels[(std::size_t(y) * im.width + x) * 4];
            bool separator = src[0] == 255 && src[1] == 0 && src[2] == 255 && src[3] == 255;
            if (separator) {
                EXPECT_EQ(p[3], 0) << x << "," << y;
                // It takes a neighbour's colour, never the separator's magenta.
                EXPECT_FALSE(p[0] == 255 && p[1] == 0 && p[2] == 255) << x << "," << y;
            } else if (p[3] == 255) {
                ++opaque;
            }
        }
    EXPECT_EQ(opaque, (4 + 8) * 7); // the glyphs' pixels below their top lines
}

TEST(FontLoad, AMissingImageIsReported) {
    VfsSandbox box;
    messages_clear();
    Font f;
    EXPECT_FALSE(font_load(f, "@nofont.png", "ab"));
    EXPECT_FALSE(f.glyph['a']);
    ASSERT_NE(messages_shown_line(0), nullptr);
    EXPECT_STREQ(messages_shown_line(0), "Can't open font '@nofont.png'");
}

} // namespace
