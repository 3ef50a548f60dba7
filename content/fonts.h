// Type for the generated pictures and the bitmap fonts the program cuts, rasterised with
// FreeType from Debian's DejaVu faces (package fonts-dejavu-core).
//
// Font sheets use the layout the program's font loader cuts: the top-left pixel has the
// separator colour; each glyph row's top line marks the glyph boundaries with separator
// pixels (column 0 first), column 0 holds no other separator pixel until the separator row
// under the glyph row, and the next glyph row starts below that. Glyphs are white with
// their coverage in alpha on transparent white.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "canvas.h"
#include "shapes.h"

enum class FontFace { sans, sans_bold, condensed_bold };

// The separator colour of the sheets (opaque magenta).
constexpr std::uint8_t kSheetSeparator[4] = {255, 0, 255, 255};

// A FreeType face at one pixel size. ok() is false when the face's file cannot be read
// (error() says why); a face that is not ok draws nothing.
class TypeFace {
public:
    TypeFace(FontFace face, double em_pixels);
    ~TypeFace();
    TypeFace(const TypeFace &) = delete;
    TypeFace &operator=(const TypeFace &) = delete;

    bool ok() const { return face_ != nullptr; }
    const std::string &error() const { return error_; }
    double ascent() const;  // pixels above the baseline
    double descent() const; // pixels below it (positive)
    // The horizontal advance of text in pixels.
    double advance(const std::string &text) const;
    // Draws text with its baseline at y, starting at x; returns the pen's end.
    double draw(Canvas &canvas, double x, double baseline, const std::string &text, Rgba colour) const;
    // Draws text centred on cx.
    void draw_centred(Canvas &canvas, double cx, double baseline, const std::string &text,
                      Rgba colour) const;

    struct Glyph {
        int left = 0, top = 0, width = 0, rows = 0; // ink box, top above the baseline
        int advance = 0;                            // whole pixels
        std::vector<std::uint8_t> coverage;         // width * rows
    };
    // The rendered glyph of one character (an empty glyph when it cannot be rendered).
    Glyph glyph(unsigned char c) const;

private:
    void *library_ = nullptr;
    void *face_ = nullptr;
    std::string error_;
};

// A font sheet: RGBA pixels, rows top down.
struct FontSheet {
    std::vector<std::uint8_t> rgba;
    int width = 0, height = 0;
    int line_height = 0; // pixels of one glyph row
};

// Lays the characters out in rows of line_height pixels on a sheet width pixels wide, the
// baseline `baseline` pixels below each row's top; the height is the next power of two
// that holds every row. False (error set) when the face cannot be read or a glyph is wider
// than the sheet.
bool font_sheet(FontFace face, double em_pixels, int line_height, int baseline, int width,
                const std::string &chars, FontSheet &out, std::string &error);

// The three fonts: "font.png" (the 94 characters "!" to "~"), "numbers.png" (bold digits)
// and "numbers-condensed.png" (condensed bold digits). False (error set) on failure.
bool font_files(std::vector<GeneratedFile> &out, std::string &error);

// The characters of the text font: "!" to "~" in ASCII order.
std::string text_font_chars();
