// Text drawing with the text font: colour escape sequences, tabs, line breaks, alignment
// and shadows, in text units (one unit = one line's height). Every 2D drawing of the
// program (HUD, menus, console, editor) uses these operations.
//
// Text is drawn at the cursor: the pen starts at the cursor's origin and its units are
// `size` units of the current drawing space. A text space of N lines over the window
// (text_space) is the usual frame for it; the HUD uses its own space.
//
// Escape sequences: ESC "[" numbers separated by ";" ending in a letter. "m" sets colours
// (unless flag kTextRaw): none or 0 = the caller's colour, 1 = bright, 22 = not bright,
// 30-37 = palette colour (40-47 with kTextBackground instead). Other sequences are
// skipped. At most 64 numbers of a sequence count; the rest up to its letter are skipped.
// A sequence unterminated at the end of the text ends the text.
#pragma once
#include <string>

// Text flags: bits 0-3 the palette colour (bit 3 also bright), and:
constexpr int kTextCallerColour = 16; // use the caller's colour
constexpr int kTextBackground = 32;   // colour codes 40-47 instead of 30-37
constexpr int kTextRaw = 64;          // escape sequences change nothing
constexpr int kTextBatch = 256;       // quads drawn at once
constexpr int kTextMaxCodes = 64;     // numbers of one escape sequence that count

// The 16-colour palette: entries 0-7 at 0.75, 8-15 the same at full intensity.
struct TextRgb {
    float r, g, b;
};
const TextRgb &text_palette(int index);

// One glyph quad as drawn: corners in the drawing space, texture rectangle, colour.
struct TextQuad {
    float x0, y0, x1, y1;
    float s0, t0, s1, t1;
    float r, g, b, a;
};
// Where quads go, batch by batch. Null (the default) draws them with OpenGL; a test
// records them.
using TextSink = void (*)(const TextQuad *quads, int count, void *context);
void text_set_sink(TextSink sink, void *context);

struct Font;
// The font the operations below use: null (the default) for the text font.
void text_use_font(const Font *font);

// The cursor: the pen's origin (x, y) in the drawing space and the size of one unit.
void text_cursor(double x, double y, double size = 1);
void text_cursor_get(double &x, double &y, double &size);

// Sets an orthographic space over the viewport that is `lines` units high (y up, the
// bottom at 0) and as many units wide as the window's shape gives, the cursor at (0, 0)
// with size 1. Returns the width in units. line_y(k) is the bottom of line k counted
// from the top (line 0 spans lines - 1 .. lines).
double text_space(double lines);
double text_space_line_y(int line);
double text_space_lines();
double text_space_width();
// The window's size in pixels the last text space was set over.
void text_space_pixels(int &width, int &height);

// The core: draws text with the flags (see above) in the caller's colour (r, g, b, a).
// Leading blanks are skipped; nothing is drawn for an empty text or a font without a
// texture. CR returns to x = 0, LF also moves down a line, TAB goes to the next multiple
// of 8 space widths; a character without a glyph draws nothing and advances by its
// aspect.
void text_draw(float r, float g, float b, float a, const char *text, int flags);

// The variants: colour, placement and shadow. The shadow is the text in black at half
// the alpha, offset by (1/16, -1/16) and drawn first with flags 48.
void text_draw_colour(float r, float g, float b, float a, const char *text);
void text_draw_white(const char *text);
void text_draw_shadow(float r, float g, float b, float a, const char *text);
void text_draw_grey(const char *text);
void text_draw_centred(float r, float g, float b, float a, double x0, double x1, const char *text);
void text_draw_centred_shadow(float r, float g, float b, float a, double x0, double x1,
                              const char *text);
void text_draw_right(float r, float g, float b, float a, double x, const char *text);

// The width of text in units: escape sequences skipped, tabs and line breaks as drawn,
// the widest line.
double text_width(const char *text);

// 2D drawing over the frame: saves the GL state and sets depth test, lighting, fog and
// culling off, blending on, slot 0 and texture unit 0; overlay_end draws what is pending
// and restores it.
void overlay_begin();
void overlay_end();
// Untextured shapes in the current space. Shapes and text quads are collected and drawn
// in batches, one kind at a time in the order they were given (so later drawing lies on
// top), when the other kind or a picture comes, when the space changes (text_space,
// the HUD's space), at overlay_flush and at overlay_end.
void overlay_rect(float x0, float y0, float x1, float y1, float r, float g, float b, float a);
// A convex polygon of n corners (x, y pairs).
void overlay_polygon(const float *xy, int n, float r, float g, float b, float a);
// A textured rectangle, the picture upright: (x0, y0) shows (s0, t1), (x1, y1) shows
// (s1, t0). Texture 0 draws the rectangle untextured. An opaque picture may skip blending.
void overlay_picture(unsigned tid, float x0, float y0, float x1, float y1, float s0, float t0,
                     float s1, float t1, float r = 1, float g = 1, float b = 1, float a = 1,
                     bool blend = true);
// Draws what is waiting (shapes or text quads) now.
void overlay_flush();
// Blending for a layer (render/overlay_layer.h): on, every shape, text and picture also
// accumulates its coverage in the target's alpha channel. Flushes what waits first.
void overlay_blend_into_layer(bool on);
// Draw calls issued by the 2D drawing (text batches, shapes, pictures) since the last reset.
int &overlay_draw_calls();
