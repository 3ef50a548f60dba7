// Number plates: the colour blend of the digits over the plate, the transparent borders
// on every mip level, and the plates shared between bikes and purged by generation.
#include "font_fixture.h"

#include "render/frame_state.h"
#include "render/gl_api.h"
#include "render/mipmap.h"
#include "render/number_plate.h"
#include "render/textures.h"
#include "support/render_fixture.h"

#include <cmath>

namespace {

// A digit font whose "1" is fully covered and whose "2" is half covered, each glyph as
// tall as its row.
void install_digit_font() {
    FontImage im = font_image({40, 40}, 48);
    for (int y = 1; y < 48; ++y)
        for (int x = 42; x < 82; ++x) im.rgba[(std::size_t(y) * im.width + x) * 4 + 3] = 128;
    Font &f = font_numbers();
    font_cut(f, im.rgba.data(), im.width, im.height, "12");
    f.pixels = im.rgba;
    f.width = im.width;
    f.height = im.height;
}

class NumberPlate : public ::testing::Test {
protected:
    void SetUp() override { install_digit_font(); }
    void TearDown() override { font_numbers() = Font(); }
    const std::uint8_t fg[3] = {200, 10, 30}, bg[3] = {20, 40, 250};
};

TEST_F(NumberPlate, DigitsBlendFromTheBackgroundToTheColourByCoverage) {
    const int n = 64;
    for (const char *text : {"1", "2"}) {
        SCOPED_TRACE(text);
        std::vector<std::uint8_t> chain = number_plate_image(text, n, n, fg, bg);
        ASSERT_EQ(chain.size(), mip_chain_bytes(n, n, 4));
        auto px = [&](int x, int y) { return &chain[(std::size_t(y) * n + x) * 4]; };
        // The middle of the digit: full coverage gives the colour, half the mix.
        const double k = text[0] == '1' ? 1.0 : 128.0 / 255.0;
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(px(n / 2, n / 2)[c], bg[c] + (fg[c] - bg[c]) * k, 1.0) << c;
        // Beside the digit (the plate is wider than one digit): the background.
        for (int c = 0; c < 3; ++c) EXPECT_EQ(px(3, n / 2)[c], bg[c]) << c;
        // Inside the borders every pixel is opaque and on the line from background to
        // colour: one coverage for all three channels.
        for (int y = 1; y < n - 1; ++y)
            for (int x = 1; x < n - 1; ++x) {
                const std::uint8_t *p = px(x, y);
                ASSERT_EQ(p[3], 255);
                double cov = double(p[0] - bg[0]) / (fg[0] - bg[0]);
                for (int c = 1; c < 3; ++c)
                    ASSERT_NEAR(p[c], bg[c] + (fg[c] - bg[c]) * cov, 1.5) << x << "," << y;
            }
    }
}

TEST_F(NumberPlate, BordersAreTransparentOnEveryLevel) {
    const int w = 64, h = 32;
    std::vector<std::uint8_t> chain = number_plate_image("12", w, h, fg, bg);
    for (int l = 0; l < mip_level_count(w, h); ++l) {
        SCOPED_TRACE(l);
        int lw, lh;
        mip_level_size(w, h, l, lw, lh);
        const std::uint8_t *level = chain.data() + mip_level_offset(w, h, 4, l);
        auto px = [&](int x, int y) { return level + (std::size_t(y) * lw + x) * 4; };
        for (int x = 0; x < lw; ++x)
            for (int y : {0, lh - 1}) {
                EXPECT_EQ(px(x, y)[3], 0);
                EXPECT_EQ(px(x, y)[0], 0); // black
            }
        for (int y = 0; y < lh; ++y) {
            EXPECT_EQ(px(0, y)[3], 0);
            EXPECT_EQ(px(0, y)[1], 0);
            EXPECT_EQ(px(lw - 1, y)[3], 0);
        }
        // The right column between the top and bottom rows is white.
        for (int y = 1; y < lh - 1; ++y) EXPECT_EQ(px(lw - 1, y)[2], 255) << y;
    }
}

TEST_F(NumberPlate, ATooWideNumberShrinksToFitAndUnknownCharactersDrawNothing) {
    const int n = 64;
    // Twelve digits do not fit at full height: the line narrows, so both ends of the plate
    // stay background and the top rows too.
    std::vector<std::uint8_t> chain = number_plate_image("111111111111", n, n, fg, bg);
    auto px = [&](int x, int y) { return &chain[(std::size_t(y) * n + x) * 4]; };
    EXPECT_EQ(px(n / 2, 2)[0], bg[0]);
    EXPECT_EQ(px(n / 2, n / 2)[0], fg[0]);
    // A character of no font: a plain plate.
    chain = number_plate_image("#", n, n, fg, bg);
    for (int c = 0; c < 3; ++c) EXPECT_EQ(px(n / 2, n / 2)[c], bg[c]);
    EXPECT_TRUE(number_plate_image("1", 0, 8, fg, bg).empty());
}

using NumberPlateTextures = RenderTest;

TEST_F(NumberPlateTextures, SharedByTextAndColourAndPurgedByGeneration) {
    install_digit_font();
    const unsigned char white[3] = {255, 255, 255}, black[3] = {0, 0, 0}, red[3] = {220, 0, 0};
    number_plates_release();
    texture_new_generation();
    int a = number_plate_create("1", white, black);
    ASSERT_NE(a, 0);
    EXPECT_EQ(number_plate_create("1", white, black), a);
    int b = number_plate_create("1", red, black);
    EXPECT_NE(b, a);
    EXPECT_NE(number_plate_create("12", white, black), a);
    EXPECT_EQ(number_plate_count(), 3);
    GLint size = 0;
    gl.BindTexture(GL_TEXTURE_2D, GLuint(a));
    gl.GetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &size);
    gl.BindTexture(GL_TEXTURE_2D, 0);
    render_forget_bindings();
    EXPECT_EQ(size, 128);

    // The next session asks for one of them again: the others go.
    texture_new_generation();
    EXPECT_EQ(number_plate_create("1", red, black), b);
    number_plates_purge();
    EXPECT_EQ(number_plate_count(), 1);
    EXPECT_FALSE(gl.IsTexture(GLuint(a)));
    EXPECT_TRUE(gl.IsTexture(GLuint(b)));
    number_plates_release();
    EXPECT_EQ(number_plate_count(), 0);
    font_numbers() = Font();
}

} // namespace
