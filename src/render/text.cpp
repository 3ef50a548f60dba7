/*
 * Batches the program's 2D drawing: text is walked character by character (escape sequences, tabs,
 * line breaks) into textured glyph quads, and polygons are split into coloured triangles, both
 * kept in one file-wide state. Quads wait in a fixed batch that uses one font texture, and
 * triangles wait in a growing list. Adding either kind first flushes the other, so drawing order
 * is kept and later drawing lies on top. Quad batches go to the sink when one is set and to OpenGL
 * client arrays otherwise, while triangles and pictures only ever go to OpenGL. overlay_begin and
 * overlay_end bracket the drawing by saving and restoring the GL state, and text_space sets the
 * projection the text units refer to.
 */
#include "render/text.h"

#include "render/font.h"
#include "render/frame_state.h"
#include "render/gl_api.h"
#include "render/shaders.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

// Indexed as (pen colour & 7) + 8 when bright, so bright black stays black at entry 8.
// text_palette wraps any index with & 15, so 17 gives entry 1.
const TextRgb kPalette[16] = {
    {0, 0, 0},       {0.75f, 0, 0},     {0, 0.75f, 0},     {0.75f, 0.75f, 0},
    {0, 0, 0.75f},   {0.75f, 0, 0.75f}, {0, 0.75f, 0.75f}, {0.75f, 0.75f, 0.75f},
    {0, 0, 0},       {1, 0, 0},         {0, 1, 0},         {1, 1, 0},
    {0, 0, 1},       {1, 0, 1},         {0, 1, 1},         {1, 1, 1},
};

// The one drawing state every function here shares. batch[0, count) holds the quads waiting, all
// for batch_texture. shapes only ever holds whole triangles.
struct TextState {
    TextSink sink = nullptr;
    void *context = nullptr;
    double x = 0, y = 0, size = 1; // the cursor
    double lines = 30, width = 40; // the last text space
    int viewport_w = 640, viewport_h = 480; // its size in pixels
    TextQuad batch[kTextBatch];
    int count = 0;
    unsigned batch_texture = 0; // the font texture of the quads waiting
    int draw_calls = 0;
    bool state_saved = false;
    std::vector<float> shapes; // untextured triangles: x, y, r, g, b, a per vertex
    const Font *font = nullptr; // the font in use; null for the text font
};
TextState g;

// Blending over what is drawn: into a layer (render/overlay_layer.h) the coverage also
// accumulates in the alpha channel.
bool g_layer_blend = false;
// With layer blending and the separate-function extension, colour blends over as usual while the
// target's alpha becomes src_a + dst_a * (1 - src_a); two layers of 0.5 give 0.75. Without the
// extension, alpha uses the plain function like colour.
void blend_over() {
    if (g_layer_blend && gl.BlendFuncSeparateEXT)
        gl.BlendFuncSeparateEXT(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    else
        gl.BlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
}

void shape_vertex(float x, float y, float r, float g_, float b, float a) {
    g.shapes.insert(g.shapes.end(), {x, y, r, g_, b, a});
}

void flush_shapes();

// Draws the waiting text quads.
void flush_text() {
    if (g.count == 0) return;
    // The sink receives the batch array in place, and the array is overwritten by the next quads,
    // so a sink must copy whatever it keeps.
    if (g.sink) {
        g.sink(g.batch, g.count, g.context);
    } else if (gl_api_loaded()) {
        gl.Enable(GL_TEXTURE_2D);
        gl.Enable(GL_BLEND);
        blend_over();
        gl.TexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
        render_bind_texture(g.batch_texture);
        // Four vertices per quad: x, y, s, t, r, g, b, a.
        static float v[kTextBatch * 4 * 8];
        float *p = v;
        for (int i = 0; i < g.count; ++i) {
            const TextQuad &q = g.batch[i];
            // The bottom edge y0 takes t1 and the top edge y1 takes t0, so glyphs come out
            // upright, the same as overlay_picture.
            const float corners[4][4] = {{q.x0, q.y0, q.s0, q.t1},
                                         {q.x1, q.y0, q.s1, q.t1},
                                         {q.x1, q.y1, q.s1, q.t0},
                                         {q.x0, q.y1, q.s0, q.t0}};
            for (const auto &c : corners) {
                *p++ = c[0];
                *p++ = c[1];
                *p++ = c[2];
                *p++ = c[3];
                *p++ = q.r;
                *p++ = q.g;
                *p++ = q.b;
                *p++ = q.a;
            }
        }
        const GLsizei stride = 8 * sizeof(float);
        gl.EnableClientState(GL_VERTEX_ARRAY);
        gl.EnableClientState(GL_TEXTURE_COORD_ARRAY);
        gl.EnableClientState(GL_COLOR_ARRAY);
        gl.VertexPointer(2, GL_FLOAT, stride, v);
        gl.TexCoordPointer(2, GL_FLOAT, stride, v + 2);
        gl.ColorPointer(4, GL_FLOAT, stride, v + 4);
        gl.DrawArrays(GL_QUADS, 0, g.count * 4);
        gl.DisableClientState(GL_COLOR_ARRAY);
        gl.DisableClientState(GL_TEXTURE_COORD_ARRAY);
        gl.DisableClientState(GL_VERTEX_ARRAY);
        // Texturing goes off again so the next shapes draw untextured; blending stays on.
        gl.Disable(GL_TEXTURE_2D);
        g.draw_calls++;
    }
    // Reset on every path, so without a sink or a loaded GL API the waiting quads are dropped.
    g.count = 0;
}

// Only space and tab count as leading blanks; a CR or LF at the start is still processed.
bool is_blank(char c) {
    return c == ' ' || c == '\t';
}

// Walks text as drawing does: emit(c, x, y, colour) for each character that has a quad,
// in pen units. Returns the widest line.
struct Pen {
    int index = 0;       // palette colour
    bool bright = false;
    bool caller = false; // the caller's colour
};

const Font &current_font() {
    return g.font ? *g.font : font_text();
}

// Pen units: a line is one unit high, y goes 0, -1, -2 down the lines, and each character advances
// by its font aspect. Escape sequences draw nothing and leave x unchanged.
template <class Emit> double walk(const char *text, int flags, Emit emit) {
    const Font &font = current_font();
    const double space = font.aspect[int(' ')];
    double x = 0, y = 0, widest = 0;
    Pen pen;
    // Bits 0-2 give the colour and bit 3 brightness, so flags 9 start in palette entry 9, full
    // red, unless kTextCallerColour is also set.
    pen.index = flags & 7;
    pen.bright = (flags & 8) != 0;
    pen.caller = (flags & kTextCallerColour) != 0;
    const unsigned char *p = reinterpret_cast<const unsigned char *>(text);
    while (is_blank(char(*p))) ++p;
    for (; *p; ++p) {
        unsigned char c = *p;
        if (c == 27 && p[1] == '[') {
            // An escape sequence: numbers separated by ";" up to a letter.
            int codes[kTextMaxCodes];
            int n = 0, value = 0;
            bool digits = false;
            const unsigned char *q = p + 2;
            for (; *q; ++q) {
                if (*q >= '0' && *q <= '9') {
                    // The clamp keeps a long run of digits from overflowing int. Codes that large
                    // match no case below.
                    value = std::min(value * 10 + (*q - '0'), 100000);
                    digits = true;
                } else if (*q == ';') {
                    // Numbers past kTextMaxCodes are dropped, but parsing goes on to the letter. A
                    // ";" with no digits counts as 0, so ESC[;m resets like ESC[0m.
                    if (n < kTextMaxCodes) codes[n++] = value;
                    value = 0;
                    digits = false;
                } else if ((*q >= 'a' && *q <= 'z') || (*q >= 'A' && *q <= 'Z')) {
                    break;
                }
            }
            // The widest line measured so far is still returned.
            if (!*q) break; // unterminated: the text ends here
            // A trailing number counts only if it has digits, so ESC[1;m holds just {1}, while
            // ESC[m holds none and falls to the reset below.
            if (digits && n < kTextMaxCodes) codes[n++] = value;
            if (*q == 'm' && !(flags & kTextRaw)) {
                if (n == 0) {
                    pen.caller = true;
                    pen.bright = false;
                }
                for (int i = 0; i < n; ++i) {
                    int code = codes[i];
                    if (code == 0) {
                        pen.caller = true;
                        pen.bright = false;
                    } else if (code == 1) {
                        pen.bright = true;
                    } else if (code == 22) {
                        pen.bright = false;
                    } else if (code >= 30 && code <= 37 && !(flags & kTextBackground)) {
                        pen.index = code - 30;
                        pen.caller = false;
                    } else if (code >= 40 && code <= 47 && (flags & kTextBackground)) {
                        pen.index = code - 40;
                        pen.caller = false;
                    }
                }
            }
            // q stops on the letter, and the loop's ++p steps past it.
            p = q;
            continue;
        }
        if (c == ' ') {
            x += space;
        } else if (c == '\r') {
            x = 0;
        } else if (c == '\n') {
            x = 0;
            y -= 1;
        } else if (c == '\t') {
            // Goes to the next multiple of eight space widths. The 1e-9 lets a pen a rounding hair
            // below a multiple count as on it, so it still moves a full stop. With space 0.5, x =
            // 1.3 goes to 4 and x = 4 goes to 8. A zero-width space leaves x unchanged.
            double tab = 8 * space;
            x = tab > 0 ? (std::floor(x / tab + 1e-9) + 1) * tab : x;
        } else {
            if (font.glyph[c]) emit(c, x, y, pen);
            x += font.aspect[c];
        }
        // Checked after every ordinary character, so trailing spaces count toward the width.
        widest = std::max(widest, x);
    }
    return widest;
}

} // namespace

const TextRgb &text_palette(int index) {
    return kPalette[index & 15];
}

// Flushes first, so whatever waits goes to the previous destination.
void text_set_sink(TextSink sink, void *context) {
    overlay_flush();
    g.sink = sink;
    g.context = context;
}

void text_use_font(const Font *font) {
    g.font = font;
}

void text_cursor(double x, double y, double size) {
    g.x = x;
    g.y = y;
    g.size = size;
}

void text_cursor_get(double &x, double &y, double &size) {
    x = g.x;
    y = g.y;
    size = g.size;
}

double text_space(double lines) {
    overlay_flush(); // what waits was placed in the space before
    // The negated test also catches NaN, so 0, -5 or NaN all give 30 lines.
    if (!(lines > 0)) lines = 30;
    int vw = 640, vh = 480;
    // The viewport is queried only when drawing to GL. With a sink the space is always 640 x 480,
    // so recorded quads do not depend on the window.
    if (gl_api_loaded() && !g.sink) {
        GLint vp[4] = {0, 0, 640, 480};
        gl.GetIntegerv(GL_VIEWPORT, vp);
        if (vp[2] > 0 && vp[3] > 0) {
            vw = vp[2];
            vh = vp[3];
        }
    }
    g.lines = lines;
    // For example, 30 lines over a 1280 x 720 viewport give 53.33 units of width.
    g.width = lines * double(vw) / double(vh);
    g.viewport_w = vw;
    g.viewport_h = vh;
    if (gl_api_loaded() && !g.sink) {
        gl.MatrixMode(GL_PROJECTION);
        gl.LoadIdentity();
        gl.Ortho(0, g.width, 0, lines, -1, 1);
        gl.MatrixMode(GL_MODELVIEW);
        gl.LoadIdentity();
    }
    text_cursor(0, 0, 1);
    return g.width;
}

double text_space_line_y(int line) {
    return g.lines - 1 - line;
}
double text_space_lines() {
    return g.lines;
}
double text_space_width() {
    return g.width;
}
void text_space_pixels(int &width, int &height) {
    width = g.viewport_w;
    height = g.viewport_h;
}

void text_draw(float r, float g_, float b, float a, const char *text, int flags) {
    const Font &font = current_font();
    // Returns before any flush, so a null text or a font without a texture leaves the waiting
    // shapes waiting.
    if (!text || !font.texture) return;
    // Shapes waiting go first; quads of another font are drawn before these join.
    flush_shapes();
    if (g.count > 0 && g.batch_texture != font.texture) flush_text();
    g.batch_texture = font.texture;
    // The cursor is read once and drawing never moves it. Repeated calls all start at the same
    // origin until text_cursor is called.
    const double ox = g.x, oy = g.y, size = g.size;
    walk(text, flags, [&](unsigned char c, double x, double y, const Pen &pen) {
        // With the cursor at (2, 10), size 0.5, and a glyph at pen (3, -1) with aspect 0.6, the
        // quad spans x 3.5 to 3.8 and y 9.5 to 10.
        TextQuad &q = g.batch[g.count];
        q.x0 = float(ox + x * size);
        q.y0 = float(oy + y * size);
        q.x1 = float(ox + (x + font.aspect[c]) * size);
        q.y1 = float(oy + (y + 1) * size);
        q.s0 = font.s0[c];
        q.t0 = font.t0[c];
        q.s1 = font.s1[c];
        q.t1 = font.t1[c];
        if (pen.caller) {
            // A bright caller colour is lifted by 0.25 per channel and capped at 1, so 0.5 becomes
            // 0.75 and 0.9 becomes 1. Alpha is always the caller's.
            float lift = pen.bright ? 0.25f : 0.0f;
            q.r = std::min(1.0f, r + lift);
            q.g = std::min(1.0f, g_ + lift);
            q.b = std::min(1.0f, b + lift);
        } else {
            const TextRgb &c3 = kPalette[(pen.index & 7) + (pen.bright ? 8 : 0)];
            q.r = c3.r;
            q.g = c3.g;
            q.b = c3.b;
        }
        q.a = a;
        // A full batch is drawn mid-text; the quads after it keep the same texture.
        if (++g.count == kTextBatch) flush_text();
    });
}

void text_draw_colour(float r, float g_, float b, float a, const char *text) {
    text_draw(r, g_, b, a, text, kTextCallerColour);
}

void text_draw_white(const char *text) {
    text_draw(1, 1, 1, 1, text, kTextCallerColour);
}

void text_draw_shadow(float r, float g_, float b, float a, const char *text) {
    const double x = g.x, y = g.y, size = g.size;
    // The shadow is offset by size/16 right and down. Its kTextBackground flag keeps codes 30-37
    // from colouring it, while codes 40-47 do colour it and a bright code lifts its black to 0.25
    // grey.
    text_cursor(x + size / 16, y - size / 16, size);
    text_draw(0, 0, 0, a / 2, text, kTextCallerColour | kTextBackground);
    text_cursor(x, y, size);
    text_draw(r, g_, b, a, text, kTextCallerColour);
}

void text_draw_grey(const char *text) {
    text_draw_shadow(0.75f, 0.75f, 0.75f, 1, text);
}

namespace {
// Draws at the cursor moved right by dx units, then puts the cursor back.
template <class Draw> void shifted(double dx, Draw draw) {
    // dx is scaled by size, so placement offsets are in pen units from the cursor.
    const double x = g.x, y = g.y, size = g.size;
    text_cursor(x + dx * size, y, size);
    draw();
    text_cursor(x, y, size);
}
} // namespace

void text_draw_centred(float r, float g_, float b, float a, double x0, double x1, const char *text) {
    if (!text) return;
    // With x0 = 0, x1 = 10 and a text 4 units wide, drawing starts 3 units right of the cursor.
    // The width is that of the widest line, so every line shares this left edge.
    shifted(x0 + (x1 - x0 - text_width(text)) / 2, [&] { text_draw_colour(r, g_, b, a, text); });
}

void text_draw_centred_shadow(float r, float g_, float b, float a, double x0, double x1,
                              const char *text) {
    if (!text) return;
    shifted(x0 + (x1 - x0 - text_width(text)) / 2, [&] { text_draw_shadow(r, g_, b, a, text); });
}

void text_draw_right(float r, float g_, float b, float a, double x, const char *text) {
    if (!text) return;
    // Puts the widest line's right end at x, with a shadow, unlike text_draw_centred.
    shifted(x - text_width(text), [&] { text_draw_shadow(r, g_, b, a, text); });
}

double text_width(const char *text) {
    if (!text) return 0;
    // No flag changes any advance, so flags 0 measure the same width drawing gives for any flags.
    return walk(text, 0, [](unsigned char, double, double, const Pen &) {});
}

void overlay_begin() {
    if (!gl_api_loaded()) return;
    // The shader slot and unit 0 are cleared before the push, so overlay_end's pop does not bring
    // back the texture of unit 0 as it was before this call.
    shader_use(0);
    render_bind_texture_unit(0, 0);
    gl.PushAttrib(GL_ENABLE_BIT | GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_TEXTURE_BIT |
                  GL_CURRENT_BIT | GL_TRANSFORM_BIT | GL_VIEWPORT_BIT);
    gl.MatrixMode(GL_PROJECTION);
    gl.PushMatrix();
    gl.MatrixMode(GL_MODELVIEW);
    gl.PushMatrix();
    gl.Disable(GL_DEPTH_TEST);
    gl.DepthMask(GL_FALSE);
    gl.Disable(GL_LIGHTING);
    gl.Disable(GL_FOG);
    gl.Disable(GL_CULL_FACE);
    gl.Disable(GL_ALPHA_TEST);
    gl.Disable(GL_TEXTURE_GEN_S);
    gl.Disable(GL_TEXTURE_GEN_T);
    gl.Enable(GL_BLEND);
    blend_over();
    // overlay_end pops only while this is set, so an unmatched overlay_end does not pop stacks
    // that were never pushed.
    g.state_saved = true;
}

void overlay_end() {
    // Flushes even without a matching begin, so pending batches are drawn under the overlay state
    // before it is restored.
    overlay_flush();
    if (!gl_api_loaded() || !g.state_saved) return;
    gl.MatrixMode(GL_PROJECTION);
    gl.PopMatrix();
    gl.MatrixMode(GL_MODELVIEW);
    gl.PopMatrix();
    gl.PopAttrib();
    // The current colour is left white after the pop.
    gl.Color4f(1, 1, 1, 1);
    // The texture bit restored the bindings of the time before: forget them.
    render_forget_bindings();
    g.state_saved = false;
}

void overlay_blend_into_layer(bool on) {
    // Flushes first, so the batches waiting are drawn with the blending they were collected under.
    overlay_flush();
    g_layer_blend = on;
}

// Returned by reference, so the caller can read the counter and reset it.
int &overlay_draw_calls() {
    return g.draw_calls;
}

void overlay_rect(float x0, float y0, float x1, float y1, float r, float g_, float b, float a) {
    // Corners go around the rectangle from (x0, y0), which suits the fan in overlay_polygon.
    const float xy[8] = {x0, y0, x1, y0, x1, y1, x0, y1};
    overlay_polygon(xy, 4, r, g_, b, a);
}

void overlay_polygon(const float *xy, int n, float r, float g_, float b, float a) {
    // Shapes need the GL API. Without it nothing is collected, and a sink never sees shapes.
    if (!xy || n < 3 || !gl_api_loaded()) return;
    flush_text(); // text waiting lies under this shape
    // A fan from corner 0: n corners make n - 2 triangles, so a rectangle gives (0, 1, 2) and (0,
    // 2, 3). This is correct only for convex polygons.
    for (int i = 1; i + 1 < n; ++i) {
        shape_vertex(xy[0], xy[1], r, g_, b, a);
        shape_vertex(xy[2 * i], xy[2 * i + 1], r, g_, b, a);
        shape_vertex(xy[2 * i + 2], xy[2 * i + 3], r, g_, b, a);
    }
}

void overlay_flush() {
    flush_shapes();
    flush_text();
}

namespace {
// The vertex count is size / 6. The list is cleared even when nothing could be drawn.
void flush_shapes() {
    if (g.shapes.empty()) return;
    if (gl_api_loaded()) {
        gl.Disable(GL_TEXTURE_2D);
        gl.Enable(GL_BLEND);
        blend_over();
        const GLsizei stride = 6 * sizeof(float);
        gl.EnableClientState(GL_VERTEX_ARRAY);
        gl.EnableClientState(GL_COLOR_ARRAY);
        gl.VertexPointer(2, GL_FLOAT, stride, g.shapes.data());
        gl.ColorPointer(4, GL_FLOAT, stride, g.shapes.data() + 2);
        gl.DrawArrays(GL_TRIANGLES, 0, GLsizei(g.shapes.size() / 6));
        gl.DisableClientState(GL_COLOR_ARRAY);
        gl.DisableClientState(GL_VERTEX_ARRAY);
        g.draw_calls++;
    }
    g.shapes.clear();
}
} // namespace

void overlay_picture(unsigned tid, float x0, float y0, float x1, float y1, float s0, float t0,
                     float s1, float t1, float r, float g_, float b, float a, bool blend) {
    if (!gl_api_loaded()) return;
    // Texture 0 becomes a batched rectangle. Any other texture is drawn at once in immediate mode,
    // after both batches are flushed.
    if (!tid) {
        overlay_rect(x0, y0, x1, y1, r, g_, b, a);
        return;
    }
    overlay_flush();
    gl.Enable(GL_TEXTURE_2D);
    if (blend) {
        gl.Enable(GL_BLEND);
        blend_over();
    } else {
        gl.Disable(GL_BLEND);
    }
    gl.TexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    render_bind_texture(tid);
    gl.Color4f(r, g_, b, a);
    gl.Begin(GL_QUADS);
    gl.TexCoord2f(s0, t1);
    gl.Vertex2f(x0, y0);
    gl.TexCoord2f(s1, t1);
    gl.Vertex2f(x1, y0);
    gl.TexCoord2f(s1, t0);
    gl.Vertex2f(x1, y1);
    gl.TexCoord2f(s0, t0);
    gl.Vertex2f(x0, y1);
    gl.End();
    gl.Disable(GL_TEXTURE_2D);
    // Blending is left on after an opaque picture, as overlay_begin set it.
    gl.Enable(GL_BLEND);
    g.draw_calls++;
}
