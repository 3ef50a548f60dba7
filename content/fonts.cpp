/*
 * Rasterises DejaVu faces with FreeType and turns them into text drawn on a Canvas and into font
 * sheets encoded as PNG. A TypeFace owns one FreeType library and one face sized in pixels;
 * glyph() renders a single character into a coverage buffer, and advance, draw and font_sheet all
 * build on it. font_sheet measures each character's cell, packs the cells into rows, rounds the
 * sheet height up to a power of two, then paints the separators and white ink with coverage in
 * alpha. font_files runs font_sheet for three fixed face and size choices and gathers the encoded
 * PNG bytes.
 */
#include "fonts.h"

#include "png_writer.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cmath>

namespace {

// FontFace::sans and any value the switch does not name fall through to the regular face.
const char *face_file(FontFace face) {
    switch (face) {
    case FontFace::sans_bold:
        return "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf";
    case FontFace::condensed_bold:
        return "/usr/share/fonts/truetype/dejavu/DejaVuSansCondensed-Bold.ttf";
    case FontFace::sans:
        break;
    }
    return "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
}

// face_ and library_ are held as void pointers so the header needs no FreeType include; this casts
// one back.
FT_Face as_face(void *p) {
    return static_cast<FT_Face>(p);
}

// Text font: 64-pixel rows, the DejaVu em at 48 pixels, baseline 50 pixels down (the
// ascent is 45 pixels, the descent 12), on a sheet 1024 pixels wide.
constexpr int kTextLine = 64, kTextBaseline = 50, kSheetWidth = 1024;
constexpr double kTextEm = 48;
// Digit fonts: digits 96 pixels high (0.729 em) in rows of 112 pixels, for number
// plates of 128 pixels.
constexpr int kDigitLine = 112, kDigitBaseline = 104;
// The em size that makes digits 96 pixels tall: 96 / 0.729 is about 131.7 pixels.
constexpr double kDigitEm = 96 / 0.729;

} // namespace

// At 72 dpi a point is a pixel, so the char size set below is em_pixels exactly. On failure face_
// stays null and ok() is false; when only the face fails, library_ is already set, so the
// destructor still frees the library.
TypeFace::TypeFace(FontFace face, double em_pixels) {
    FT_Library lib = nullptr;
    if (FT_Init_FreeType(&lib) != 0) {
        error_ = "can't start FreeType";
        return;
    }
    library_ = lib;
    FT_Face f = nullptr;
    if (FT_New_Face(lib, face_file(face), 0, &f) != 0) {
        error_ = std::string("can't read the font ") + face_file(face) +
                 " (install fonts-dejavu-core)";
        return;
    }
    // Sizes in 26.6 fixed point: fractional sizes keep the proportions asked for.
    FT_Set_Char_Size(f, 0, FT_F26Dot6(std::lround(em_pixels * 64)), 72, 72);
    // face_ is set only after sizing, so a face that is ok always has a pixel size.
    face_ = f;
}

// The face is released before the library that created it.
TypeFace::~TypeFace() {
    if (face_) FT_Done_Face(as_face(face_));
    if (library_) FT_Done_FreeType(static_cast<FT_Library>(library_));
}

// FreeType's size metrics are in 26.6 fixed point, so dividing by 64 gives pixels.
double TypeFace::ascent() const {
    return face_ ? as_face(face_)->size->metrics.ascender / 64.0 : 0;
}

// FreeType gives the descender as a negative value; negating it yields the positive depth.
double TypeFace::descent() const {
    return face_ ? -as_face(face_)->size->metrics.descender / 64.0 : 0;
}

// Returns an empty glyph with zero advance when nothing is loaded. The bitmap is read one byte per
// pixel, with each row starting pitch bytes after the previous one, and the 26.6 advance is
// rounded to whole pixels.
TypeFace::Glyph TypeFace::glyph(unsigned char c) const {
    Glyph g;
    if (!face_) return g;
    FT_Face f = as_face(face_);
    if (FT_Load_Char(f, c, FT_LOAD_RENDER | FT_LOAD_TARGET_NORMAL) != 0) return g;
    const FT_GlyphSlot slot = f->glyph;
    const FT_Bitmap &bm = slot->bitmap;
    g.left = slot->bitmap_left;
    g.top = slot->bitmap_top;
    g.width = int(bm.width);
    g.rows = int(bm.rows);
    g.advance = int(std::lround(slot->advance.x / 64.0));
    g.coverage.resize(std::size_t(g.width) * g.rows);
    for (int y = 0; y < g.rows; ++y)
        for (int x = 0; x < g.width; ++x)
            g.coverage[std::size_t(y) * g.width + x] = bm.buffer[y * bm.pitch + x];
    return g;
}

// Renders every glyph only to read its advance; summing the rounded advances matches the steps
// draw takes with its pen.
double TypeFace::advance(const std::string &text) const {
    double x = 0;
    for (unsigned char c : text) x += glyph(c).advance;
    return x;
}

// Pen and baseline are rounded to whole pixels. Each glyph's ink starts at pen + left and at
// baseline − top, pixels with zero coverage are skipped, and the rest are blended with alpha
// coverage/255.
double TypeFace::draw(Canvas &canvas, double x, double baseline, const std::string &text,
                      Rgba colour) const {
    int pen = int(std::lround(x));
    int base = int(std::lround(baseline));
    for (unsigned char c : text) {
        Glyph g = glyph(c);
        for (int y = 0; y < g.rows; ++y)
            for (int i = 0; i < g.width; ++i) {
                std::uint8_t v = g.coverage[std::size_t(y) * g.width + i];
                if (v) canvas.blend(pen + g.left + i, base - g.top + y, colour, v / 255.0);
            }
        pen += g.advance;
    }
    return pen;
}

void TypeFace::draw_centred(Canvas &canvas, double cx, double baseline, const std::string &text,
                            Rgba colour) const {
    // With an advance of 100 and cx 200, drawing starts at x 150.
    draw(canvas, cx - advance(text) / 2, baseline, text, colour);
}

bool font_sheet(FontFace face, double em_pixels, int line_height, int baseline, int width,
                const std::string &chars, FontSheet &out, std::string &error) {
    TypeFace type(face, em_pixels);
    if (!type.ok()) {
        error = type.error();
        return false;
    }
    // Each glyph's cell spans its advance, widened to hold ink that reaches past it (the
    // tail of "j"), so that no ink is cut off.
    struct Cell {
        TypeFace::Glyph g;
        int x0 = 0, width = 0; // cell start relative to the pen, and width
    };
    std::vector<Cell> cells;
    for (unsigned char c : chars) {
        Cell cell;
        cell.g = type.glyph(c);
        // A cell starts at the ink's left edge when that lies left of the pen and ends at
        // whichever is further, advance or ink. For left −3, width 10 and advance 8: x0 −3, x1
        // max(8, 7) = 8, width 11.
        cell.x0 = std::min(0, cell.g.left);
        int x1 = std::max(cell.g.advance, cell.g.left + cell.g.width);
        // At least one column, so a glyph with no ink and no advance still gets a cell.
        cell.width = std::max(1, x1 - cell.x0);
        // The 2 allows for the boundary columns on both sides of the cell.
        if (cell.width + 2 > width) {
            error = "a glyph is wider than its font sheet";
            return false;
        }
        cells.push_back(std::move(cell));
    }
    // Rows: a boundary column, then each glyph followed by its boundary column.
    std::vector<std::pair<int, int>> place; // (row, x of the cell's first column)
    // x starts at 1 because column 0 is the row's leading boundary column.
    int row = 0, x = 1;
    for (const Cell &c : cells) {
        // Wraps when the cell plus its trailing boundary column would pass the sheet's right edge.
        if (x + c.width + 1 > width) {
            ++row;
            x = 1;
        }
        place.emplace_back(row, x);
        x += c.width + 1;
    }
    int rows = row + 1;
    // Each glyph row takes line_height pixels plus one separator row; height doubles from 1, so
    // two rows of 64 need 130 pixels and get 256.
    int used = rows * (line_height + 1);
    int height = 1;
    while (height < used) height *= 2;

    out.width = width;
    out.height = height;
    out.line_height = line_height;
    out.rgba.assign(std::size_t(width) * height * 4, 0);
    auto put = [&](int px, int py, const std::uint8_t c[4]) {
        std::copy(c, c + 4, &out.rgba[(std::size_t(py) * width + px) * 4]);
    };
    // Transparent white, so blank pixels carry the same colour as the white ink.
    const std::uint8_t clear[4] = {255, 255, 255, 0};
    for (int py = 0; py < height; ++py)
        for (int px = 0; px < width; ++px) put(px, py, clear);
    // The pixel at column 0 of each row's top line opens that row's boundary markers, and the one
    // on row 0 is the sheet's top-left separator; the full line at top + line_height is the
    // separator row beneath the glyphs.
    for (int r = 0; r < rows; ++r) {
        int top = r * (line_height + 1);
        put(0, top, kSheetSeparator);
        for (int px = 0; px < width; ++px) put(px, top + line_height, kSheetSeparator);
    }
    for (std::size_t i = 0; i < cells.size(); ++i) {
        const Cell &c = cells[i];
        int top = place[i].first * (line_height + 1);
        int cx = place[i].second;
        int right = cx + c.width; // the boundary column after the cell
        // Paints the whole boundary column after the cell, from the row's top line down to the
        // separator row.
        for (int py = top; py < top + line_height; ++py) put(right, py, kSheetSeparator);
        // Shifting the pen by −x0 brings ink that reaches left of the pen to the cell's first
        // column: x0 −3 and cx 10 give pen 13, with the ink starting at 10.
        int pen = cx - c.x0;
        for (int y = 0; y < c.g.rows; ++y) {
            int py = top + baseline - c.g.top + y;
            // Keeps ink out of the marker line and the separator row.
            if (py <= top || py >= top + line_height) continue; // the top line is the markers'
            for (int k = 0; k < c.g.width; ++k) {
                int px = pen + c.g.left + k;
                std::uint8_t v = c.g.coverage[std::size_t(y) * c.g.width + k];
                // Clips ink to the cell so it never overwrites a boundary column.
                if (px < cx || px >= right || !v) continue;
                const std::uint8_t ink[4] = {255, 255, 255, v};
                put(px, py, ink);
            }
        }
    }
    return true;
}

std::string text_font_chars() {
    std::string s;
    // The 94 printable ASCII characters, '!' through '~'.
    for (int c = '!'; c <= '~'; ++c) s += char(c);
    return s;
}

// Returns on the first failure, keeping any files already appended to out; font_sheet's message is
// passed through unchanged.
bool font_files(std::vector<GeneratedFile> &out, std::string &error) {
    struct Spec {
        const char *name;
        FontFace face;
        double em;
        int line, baseline;
        std::string chars;
    };
    const Spec specs[] = {
        {"font.png", FontFace::sans, kTextEm, kTextLine, kTextBaseline, text_font_chars()},
        {"numbers.png", FontFace::sans_bold, kDigitEm, kDigitLine, kDigitBaseline, "0123456789"},
        {"numbers-condensed.png", FontFace::condensed_bold, kDigitEm, kDigitLine, kDigitBaseline,
         "0123456789"},
    };
    for (const Spec &s : specs) {
        FontSheet sheet;
        if (!font_sheet(s.face, s.em, s.line, s.baseline, kSheetWidth, s.chars, sheet, error))
            return false;
        // Four channels, because the coverage is stored in alpha; an empty result counts as a
        // failed encode.
        std::vector<std::uint8_t> png = png_encode(sheet.rgba.data(), sheet.width, sheet.height, 4);
        if (png.empty()) {
            error = std::string("can't encode ") + s.name;
            return false;
        }
        out.push_back({s.name, std::string(png.begin(), png.end())});
    }
    return true;
}
