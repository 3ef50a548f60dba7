// Bitmap fonts cut from images: the text font "@font.png" (the 94 characters "!" to "~")
// and the digit fonts "@numbers.png" and "@numbers-condensed.png" ("0123456789").
//
// Image layout: the top-left pixel's colour is the separator colour. A glyph row starts at
// a row's top line; its height reaches down to the next separator-coloured pixel of column
// 0; the glyphs of the row lie between the columns whose top-line pixel has the separator
// colour. Characters go to glyphs left to right; when a row has no further boundary the
// next row starts after the separator row below it.
//
// Text units: one unit is a line's height; a glyph is `aspect` units wide.
#pragma once
#include <cstdint>
#include <vector>

constexpr float kDefaultAspect = 2.0f / 3.0f;

struct Font {
    unsigned texture = 0;             // the font's texture (0 for none)
    std::vector<std::uint8_t> pixels; // RGBA with its mip chain, separators transparent
    int width = 0, height = 0;
    float s0[256] = {}, t0[256] = {}, s1[256] = {}, t1[256] = {}; // glyph rectangles
    float aspect[256];  // glyph widths in line heights
    bool glyph[256] = {}; // whether the character has a glyph to draw
    Font();
};

// Cuts glyphs for chars (a zero-terminated list) out of an RGBA image (w x h, rows top
// down) into font, which starts from its defaults: rectangles, aspects and the glyph
// flags; the space takes the aspect of "-". Nothing outside the image is read: a row
// without a separator row below ends at the image's bottom and is the last; spans
// between adjacent boundaries are no glyphs; characters beyond the image's glyphs keep
// no glyph. Returns the number of characters that got a glyph.
int font_cut(Font &font, const std::uint8_t *rgba, int width, int height, const char *chars);

// Reads an image (PNG or "Z6"/"Z7" delta) as RGBA, cuts it, makes every separator pixel
// fully transparent and builds the mip chain into font.pixels. No texture is made. A
// missing or unreadable image shows "Can't open font '%.512s'" and returns false, leaving
// font with no glyphs.
bool font_load(Font &font, const char *name, const char *chars);

// Loads the three fonts and makes their textures (when a GL context exists). False when
// any is missing.
bool fonts_load();
// Deletes the text font's texture and forgets the fonts (before the context closes).
void fonts_release();

Font &font_text();
Font &font_numbers();
Font &font_numbers_condensed();
