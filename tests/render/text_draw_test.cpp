// Text drawing checked on the quads and colours it generates (a recording sink, no GL):
// escape sequences, flags, tabs and line breaks, alignment, shadows, batching and widths.
#include "font_fixture.h"

#include "render/text.h"

#include <cmath>
#include <string>

namespace {

struct Recorder {
    std::vector<TextQuad> quads;
    std::vector<int> batches;
};

// Every sink call appends its quads and pushes their count, so batches holds one entry per
// delivery; a 300-character text gives 256 while drawing and 44 on the flush.
void record(const TextQuad *quads, int count, void *context) {
    auto *r = static_cast<Recorder *>(context);
    r->quads.insert(r->quads.end(), quads, quads + count);
    r->batches.push_back(count);
}

// Glyphs for "-" and the letters, 1/2, 1, 3/2 units wide in turn: "-" 1/2 (so the space
// is 1/2 too), "a" 1, "b" 3/2, "c" 1/2, ...
const char kChars[] = "-abcdefghijklmnopqrstuvwxyz";

float aspect_of(char c) {
    return font_text().aspect[static_cast<unsigned char>(c)];
}

// SetUp puts the cursor at the origin with size 1, so quad corners read directly in glyph units.
// TearDown unhooks the sink and restores a default Font, so changes a test makes (the 'z' width, a
// zero texture) never reach the next test.
class TextDraw : public ::testing::Test {
protected:
    void SetUp() override {
        install_test_font(kChars);
        text_set_sink(record, &rec);
        text_cursor(0, 0, 1);
    }
    void TearDown() override {
        text_set_sink(nullptr, nullptr);
        font_text() = Font();
    }
    // The quads drawn so far (what waits is drawn first).
    std::vector<TextQuad> &quads() {
        // Quads short of a full batch wait until a flush, so without this the counts the tests
        // assert would miss them.
        overlay_flush();
        return rec.quads;
    }
    // The colour of quad i.
    std::vector<float> colour(std::size_t i) const {
        const TextQuad &q = rec.quads.at(i);
        return {q.r, q.g, q.b, q.a};
    }
    Recorder rec;
};

std::vector<float> rgba(const TextRgb &c, float a) {
    return {c.r, c.g, c.b, a};
}

// Each case draws in the caller's colour with alpha 0.8, and every quad keeps that alpha even when
// a palette colour replaces its RGB. Bright adds 8 to the palette entry: 1;32 gives 2 + 8 = 10,
// and 1;33 gives 11.
TEST_F(TextDraw, EscapeSequencesTable) {
    const float caller[4] = {0.2f, 0.4f, 0.6f, 0.8f};
    const std::vector<float> mine = {0.2f, 0.4f, 0.6f, 0.8f};
    struct Case {
        const char *name;
        std::string text;
        int flags;
        std::vector<std::vector<float>> colours; // of the quads in order
    };
    // Seventy "31" codes put the 32 past the 64-number limit, so it is skipped and both letters
    // keep entry 1.
    std::string long_sequence = "\033[";
    for (int i = 0; i < 70; ++i) long_sequence += "31;";
    long_sequence += "32mab";
    const Case cases[] = {
        {"31 then a reset: palette entry 1, then the caller's colour", "\033[31mab\033[0mc", 16,
         {rgba(text_palette(1), 0.8f), rgba(text_palette(1), 0.8f), mine}},
        {"an empty reset is a reset", "\033[31ma\033[mb", 16, {rgba(text_palette(1), 0.8f), mine}},
        {"1;32: bright green, palette entry 10", "\033[1;32ma", 0, {rgba(text_palette(10), 0.8f)}},
        {"22 ends bright", "\033[1;33ma\033[22mb", 0,
         {rgba(text_palette(11), 0.8f), rgba(text_palette(3), 0.8f)}},
        {"flag 64: sequences change nothing and draw nothing", "\033[31mab", 16 | 64, {mine, mine}},
        {"flag 32: background codes choose, foreground codes do not", "\033[31;44ma", 32,
         {rgba(text_palette(4), 0.8f)}},
        {"without flag 32 background codes do nothing", "\033[44ma", 16, {mine}},
        {"the flags' own palette colour and bright bit", "a", 8 | 2, {rgba(text_palette(10), 0.8f)}},
        {"bright lifts the caller's colour by 0.25", "\033[1ma", 16, {{0.45f, 0.65f, 0.85f, 0.8f}}},
        {"other sequences are skipped", "\033[2Ja", 16, {mine}},
        {"an unterminated sequence ends the text", "ab\033[31", 16, {mine, mine}},
        {"beyond 64 numbers the rest of the sequence is skipped", long_sequence, 16,
         {rgba(text_palette(1), 0.8f), rgba(text_palette(1), 0.8f)}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The recorder lives for the whole test, so each case starts from an empty list.
        rec.quads.clear();
        text_draw(caller[0], caller[1], caller[2], caller[3], c.text.c_str(), c.flags);
        ASSERT_EQ(quads().size(), c.colours.size());
        for (std::size_t i = 0; i < c.colours.size(); ++i)
            for (int k = 0; k < 4; ++k) EXPECT_NEAR(colour(i)[std::size_t(k)], c.colours[i][std::size_t(k)], 1e-6) << i;
    }
}

// A space is half a unit, so tab stops fall every 4 units. Setting 'z' to 0.15 leaves the pen at
// 0.3 space widths, and the tab moves it to 4.
TEST_F(TextDraw, PenMovesTable) {
    // The space is 1/2 unit, so 8 space widths are 4 units.
    font_text().aspect[static_cast<unsigned char>('z')] = 0.15f; // 0.3 space widths
    struct Case {
        const char *name;
        const char *text;
        std::vector<std::pair<float, float>> corners; // (x0, y0) of each quad
    };
    const float a = aspect_of('a'), b = aspect_of('b');
    const Case cases[] = {
        {"a tab at 0.3 space widths goes to 8 space widths", "z\ta", {{0, 0}, {4, 0}}},
        {"a tab at 8 space widths goes to 16", "z\t\ta", {{0, 0}, {8, 0}}},
        {"a line feed starts the next line down", "ab\na", {{0, 0}, {a, 0}, {0, -1}}},
        {"a carriage return goes back to the line's start", "ab\ra", {{0, 0}, {a, 0}, {0, 0}}},
        {"the space advances by the space width", "a b", {{0, 0}, {a + 0.5f, 0}}},
        {"leading blanks are skipped", "  \ta", {{0, 0}}},
        {"a character without a glyph advances by 2/3", "a~b", {{0, 0}, {a + 2.0f / 3, 0}}},
        {"escape sequences take no room", "a\033[31mb\033[0ma", {{0, 0}, {a, 0}, {a + b, 0}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        rec.quads.clear();
        text_draw(1, 1, 1, 1, c.text, 16);
        ASSERT_EQ(quads().size(), c.corners.size());
        for (std::size_t i = 0; i < c.corners.size(); ++i) {
            EXPECT_NEAR(rec.quads[i].x0, c.corners[i].first, 1e-5) << i;
            EXPECT_NEAR(rec.quads[i].y0, c.corners[i].second, 1e-5) << i;
            // With cursor size 1, each quad is exactly one unit tall, on every line.
            EXPECT_NEAR(rec.quads[i].y1 - rec.quads[i].y0, 1, 1e-6);
        }
    }
}

TEST_F(TextDraw, QuadsCarryTheGlyphAndFollowTheCursor) {
    // With size 2, 'b' (3/2 unit) spans 10 to 13, so the second quad's 'a' (1 unit) runs from 13
    // to 15 and from y 20 to 22.
    text_cursor(10, 20, 2);
    text_draw(1, 1, 1, 1, "ba", 16);
    ASSERT_EQ(quads().size(), 2u);
    const Font &f = font_text();
    const TextQuad &q = rec.quads[1];
    EXPECT_FLOAT_EQ(q.x0, 10 + 2 * aspect_of('b'));
    EXPECT_FLOAT_EQ(q.x1, 10 + 2 * (aspect_of('b') + aspect_of('a')));
    EXPECT_FLOAT_EQ(q.y0, 20);
    EXPECT_FLOAT_EQ(q.y1, 22);
    // Texture coordinates come from the font's per-character tables, indexed by the drawn
    // character.
    EXPECT_FLOAT_EQ(q.s0, f.s0['a']);
    EXPECT_FLOAT_EQ(q.s1, f.s1['a']);
    EXPECT_FLOAT_EQ(q.t0, f.t0['a']);
    EXPECT_FLOAT_EQ(q.t1, f.t1['a']);
}

TEST_F(TextDraw, VariantsPlaceAndShadow) {
    const float a = aspect_of('a');
    // Centred between 0 and 10: "aa" is 2a wide.
    text_draw_centred(1, 0, 0, 1, 0, 10, "aa");
    ASSERT_EQ(quads().size(), 2u);
    EXPECT_NEAR(rec.quads[0].x0, (10 - 2 * a) / 2, 1e-5);
    EXPECT_FLOAT_EQ(rec.quads[0].r, 1);

    // Ending at 10, with its shadow first: black, half the alpha, 1/16 right and down,
    // and with flags 48 so a colour code leaves it black.
    rec.quads.clear();
    // With size 2, the expected right edge of 20 is the given 10 times the size. The shadow sits
    // size/16 = 0.125 right and down and has half of the 0.6 alpha.
    text_cursor(0, 0, 2);
    text_draw_right(0, 1, 0, 0.6f, 10, "\033[31ma");
    ASSERT_EQ(quads().size(), 2u);
    const TextQuad &shadow = rec.quads[0], &text = rec.quads[1];
    EXPECT_NEAR(text.x1, 20, 1e-5);
    EXPECT_NEAR(shadow.x0 - text.x0, 2.0 / 16, 1e-5);
    EXPECT_NEAR(shadow.y0 - text.y0, -2.0 / 16, 1e-5);
    EXPECT_EQ(std::vector<float>({shadow.r, shadow.g, shadow.b, shadow.a}),
              std::vector<float>({0, 0, 0, 0.3f}));
    EXPECT_EQ(std::vector<float>({text.r, text.g, text.b}),
              std::vector<float>({text_palette(1).r, text_palette(1).g, text_palette(1).b}));
    // The cursor is where it was.
    double x, y, size;
    // The right-aligned call restores the cursor it moved, so later text still starts at (0, 0).
    text_cursor_get(x, y, size);
    EXPECT_EQ(std::vector<double>({x, y, size}), std::vector<double>({0, 0, 2}));

    // Grey: 0.75 with a shadow.
    rec.quads.clear();
    // Grey text is preceded by its shadow, so the grey quad is the second one.
    text_draw_grey("a");
    ASSERT_EQ(quads().size(), 2u);
    EXPECT_FLOAT_EQ(rec.quads[1].g, 0.75f);
}

TEST_F(TextDraw, NothingForEmptyTextOrAFontWithoutTexture) {
    // Text that is empty, only blanks (leading blanks are skipped), or null yields no quads.
    text_draw_centred(1, 1, 1, 1, 0, 10, "");
    text_draw_centred_shadow(1, 1, 1, 1, 0, 10, "   ");
    text_draw_white(nullptr);
    EXPECT_TRUE(quads().empty());
    // A font whose texture is 0 draws nothing, even for text that has glyphs.
    font_text().texture = 0;
    text_draw_white("abc");
    EXPECT_TRUE(quads().empty());
}

// Quads are sent as soon as 256 accumulate; the rest wait for overlay_flush.
TEST_F(TextDraw, QuadsGoInBatchesOf256) {
    std::string text(300, 'a');
    text_draw_white(text.c_str());
    EXPECT_EQ(rec.batches, (std::vector<int>{256})); // full batches go at once
    overlay_flush();
    EXPECT_EQ(rec.batches, (std::vector<int>{256, 44}));
    // Texts of one font share batches.
    rec.batches.clear();
    // Both texts use one font, so their 2 + 3 quads reach the sink as a single batch of 5.
    text_draw_white("ab");
    text_draw_white("abc");
    overlay_flush();
    EXPECT_EQ(rec.batches, (std::vector<int>{5}));
}

// Widths use the same rules as drawing: escapes take no room, the widest line counts, leading
// blanks add nothing, and a trailing tab reaches the 4-unit stop. An unterminated escape ends the
// text, giving 0.
TEST_F(TextDraw, WidthSkipsEscapesAndTakesTheWidestLine) {
    const float a = aspect_of('a'), b = aspect_of('b');
    EXPECT_FLOAT_EQ(float(text_width("\033[1;31mab\033[0m")), a + b);
    EXPECT_FLOAT_EQ(float(text_width("ab\na")), a + b);
    EXPECT_FLOAT_EQ(float(text_width("a\nabb")), a + 2 * b);
    EXPECT_FLOAT_EQ(float(text_width("  a")), a);
    EXPECT_FLOAT_EQ(float(text_width("a\t")), 4);
    EXPECT_EQ(text_width(""), 0);
    EXPECT_EQ(text_width("\033[31"), 0);
}

} // namespace
