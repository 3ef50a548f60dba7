// The generated fonts and HUD pictures: the program's own font loader cuts the sheets into
// their glyphs, the dial matches the needle, the shifter's cells and the pitboard's rows
// lie where the HUD takes them, and every track's map shows its course.
#include "generated_data.h"
#include "hud_images.h"

#include "render/font.h"
#include "render/image_files.h"

#include <cmath>

namespace {

// Level 0 of a generated picture as RGBA.
struct Picture {
    int width = 0, height = 0;
    std::vector<std::uint8_t> rgba;
    const std::uint8_t *at(int x, int y) const { return &rgba[(std::size_t(y) * width + x) * 4]; }
};
Picture picture(const char *name) {
    Picture p;
    ImageData image;
    EXPECT_TRUE(png_read(name, image)) << name;
    EXPECT_EQ(image.channels, 4) << name;
    if (image.channels != 4) return p;
    p.width = image.width;
    p.height = image.height;
    p.rgba.assign(image.pixels.begin(), image.pixels.begin() + std::ptrdiff_t(p.width) * p.height * 4);
    return p;
}

TEST_F(Generated, FontsCutIntoTheirGlyphsWithTheProgramsLoader) {
    InstallRoots roots(dir_->path());
    std::string chars;
    for (int c = '!'; c <= '~'; ++c) chars += char(c);
    Font text;
    ASSERT_TRUE(font_load(text, "@font.png", chars.c_str()));
    int glyphs = 0;
    for (unsigned char c : chars) {
        glyphs += text.glyph[c];
        // From "|" (narrow) to "W" and "@" (wide): shapes of type, not of a broken sheet.
        EXPECT_GT(text.aspect[c], 0.12f) << c;
        EXPECT_LT(text.aspect[c], 1.0f) << c;
    }
    EXPECT_EQ(glyphs, 94);
    EXPECT_LT(text.aspect['i'], text.aspect['m']);
    EXPECT_FLOAT_EQ(text.aspect[' '], text.aspect['-']);

    for (const char *name : {"@numbers.png", "@numbers-condensed.png"}) {
        SCOPED_TRACE(name);
        Font digits;
        ASSERT_TRUE(font_load(digits, name, "0123456789"));
        int n = 0;
        for (char c = '0'; c <= '9'; ++c) {
            n += digits.glyph[int(c)];
            // Digits share one width, narrower than their height.
            EXPECT_NEAR(digits.aspect[int(c)], digits.aspect['0'], 0.02f) << c;
            EXPECT_GT(digits.aspect[int(c)], 0.5f);
            EXPECT_LT(digits.aspect[int(c)], 1.0f);
        }
        EXPECT_EQ(n, 10);
    }
    Font bold, condensed;
    font_load(bold, "@numbers.png", "0123456789");
    font_load(condensed, "@numbers-condensed.png", "0123456789");
    EXPECT_LT(condensed.aspect['0'], bold.aspect['0']);
}

TEST_F(Generated, TheDialsTicksLieUnderTheNeedle) {
    InstallRoots roots(dir_->path());
    Picture tach = picture("@tach.png");
    ASSERT_EQ(tach.width, kTachSize);
    const double c = kTachSize / 2.0;
    // Every 1000 rpm a light tick between 0.78 and 0.86 of the half size, where the needle
    // (0.25 .. 0.75 of it) points; between the ticks the face is dark.
    for (int rpm = 0; rpm <= 16000; rpm += 1000) {
        double a = tach_angle(rpm), r = 0.82 * c;
        const std::uint8_t *p = tach.at(int(c + r * std::sin(a)), int(c - r * std::cos(a)));
        EXPECT_GT(p[0] + p[1] + p[2], 500) << rpm;
        double between = tach_angle(rpm + 250);
        if (rpm < 16000) {
            const std::uint8_t *q = tach.at(int(c + r * std::sin(between)), int(c - r * std::cos(between)));
            EXPECT_LT(q[1], 100) << rpm; // dark, or the red zone
        }
    }
    EXPECT_NEAR(tach_angle(0), -0.75 * M_PI, 1e-12);
    EXPECT_NEAR(tach_angle(16000), 0.75 * M_PI, 1e-12);
    EXPECT_EQ(tach.at(0, 0)[3], 0); // outside the dial: transparent
}

TEST_F(Generated, ShifterCellsAndPitboardRowsAreWhereTheHudTakesThem) {
    InstallRoots roots(dir_->path());
    Picture shifter = picture("@shifter.png");
    ASSERT_EQ(shifter.width, kShifterSize);
    const int cell = kShifterSize / 3;
    for (int g = 0; g < 9; ++g) {
        // Each cell holds its own opaque plate with a light digit in the middle.
        int x0 = (g % 3) * cell, y0 = (g / 3) * cell;
        EXPECT_GT(shifter.at(x0 + cell / 2, y0 + 8)[3], 200) << g;
        int light = 0;
        for (int y = y0 + cell / 4; y < y0 + 3 * cell / 4; ++y)
            for (int x = x0 + cell / 4; x < x0 + 3 * cell / 4; ++x) light += shifter.at(x, y)[1] > 150;
        EXPECT_GT(light, 50) << g;
    }
    Picture board = picture("@pitboard.png");
    ASSERT_EQ(board.width, kPitboardSize);
    const int top = int(0.1875 * kPitboardSize), bottom = int(0.875 * kPitboardSize);
    EXPECT_EQ(board.at(kPitboardSize / 2, top - 4)[3], 0);
    EXPECT_EQ(board.at(kPitboardSize / 2, bottom + 4)[3], 0);
    EXPECT_EQ(board.at(kPitboardSize / 2, top + 4)[3], 255);
    EXPECT_EQ(board.at(kPitboardSize / 2, bottom - 4)[3], 255);
    const std::uint8_t *middle = board.at(kPitboardSize / 2, kPitboardSize / 2);
    EXPECT_GT(middle[0] + middle[1] + middle[2], 600); // a light surface for black writing

    Picture title = picture("@title.png");
    EXPECT_EQ(title.width, 2 * title.height);
}

TEST_F(Generated, EveryTrackMapShowsItsCourse) {
    InstallRoots roots(dir_->path());
    for (const BuiltTrack &t : *tracks_) {
        SCOPED_TRACE(t.design->dir);
        Picture map = picture(("@" + t.design->dir + "/map.png").c_str());
        ASSERT_EQ(map.width, kMapSize);
        ASSERT_EQ(map.height, kMapSize);
        // The course is opaque, the corners of the terrain far from it transparent.
        int opaque = 0, points = 0;
        for (std::size_t i = 0; i < t.course.loop.points.size(); i += 10, ++points) {
            const CoursePoint &p = t.course.loop.points[i];
            int u = int(p.x / t.terrain.extent * kMapSize), v = int(p.z / t.terrain.extent * kMapSize);
            opaque += map.at(u, v)[3] == 255;
        }
        EXPECT_EQ(opaque, points);
        for (int corner : {0, kMapSize - 1}) EXPECT_EQ(map.at(corner, corner)[3], 0);
    }
}

} // namespace
