#include "render/font.h"

#include "files/stream.h"
#include "files/vfs.h"
#include "platform/messages.h"
#include "render/frame_state.h"
#include "render/gl_api.h"
#include "render/image_files.h"
#include "render/mipmap.h"
#include "render/textures.h"
#include "track/grid_image.h"

#include <algorithm>
#include <cstring>

namespace {

struct Fonts {
    Font text, numbers, condensed;
};
Fonts g;

const char kDigits[] = "0123456789";

// The 94 printable characters after the space.
const char *text_chars() {
    static char list[95];
    if (!list[0])
        for (int c = '!'; c <= '~'; ++c) list[c - '!'] = char(c);
    return list;
}

bool same_pixel(const std::uint8_t *a, const std::uint8_t *b) {
    return std::memcmp(a, b, 4) == 0;
}

// The image of a font as RGBA level 0.
bool read_rgba(const char *name, std::vector<std::uint8_t> &rgba, int &w, int &h) {
    Stream *s = vfs_open(name, "rb");
    if (!s) return false;
    char token[16];
    ImageKind kind = image_read_kind(s, token);
    ImageData image;
    bool ok = false;
    if (kind == kImageDelta3 || kind == kImageDelta4) {
        ok = delta_image_read(s, token, 4, image);
        vfs_close(s);
    } else {
        vfs_close(s);
        ok = kind == kImageOther && png_read(name, image);
    }
    if (!ok || image.width <= 0 || image.height <= 0) return false;
    w = image.width;
    h = image.height;
    const std::size_t count = std::size_t(w) * h;
    const int ch = image.channels;
    if (ch < 1 || image.pixels.size() < count * std::size_t(ch)) return false;
    rgba.resize(count * 4);
    for (std::size_t k = 0; k < count; ++k) {
        const std::uint8_t *p = &image.pixels[k * ch];
        for (int c = 0; c < 3; ++c) rgba[4 * k + c] = p[std::min(c, ch - 1)];
        rgba[4 * k + 3] = ch == 4 ? p[3] : 255;
    }
    return true;
}

// Separator pixels become fully transparent, taking the colour of the nearest other
// pixel of their row (the left one first; in a separator row the pixel above), so that
// filtering at a glyph's edge blends towards the glyph's own colour.
void clear_separators(std::vector<std::uint8_t> &rgba, int w, int h) {
    std::uint8_t sep[4];
    std::memcpy(sep, rgba.data(), 4);
    std::vector<int> right_of(std::size_t(w) + 1);
    for (int y = 0; y < h; ++y) {
        std::uint8_t *row = &rgba[std::size_t(y) * w * 4];
        // The first non-separator column at or after each column (w for none).
        right_of[std::size_t(w)] = w;
        for (int x = w - 1; x >= 0; --x)
            right_of[std::size_t(x)] = same_pixel(row + 4 * x, sep) ? right_of[std::size_t(x) + 1] : x;
        int left = -1; // the last non-separator column before x
        for (int x = 0; x < w; ++x) {
            std::uint8_t *p = row + 4 * x;
            if (!same_pixel(p, sep)) {
                left = x;
                continue;
            }
            int from = left >= 0 ? left : right_of[std::size_t(x)];
            if (from < w)
                std::memcpy(p, row + 4 * from, 3);
            else if (y > 0) // a separator row: the colour above, already cleared
                std::memcpy(p, p - std::size_t(w) * 4, 3);
            else
                std::memset(p, 255, 3);
            p[3] = 0;
        }
    }
}

} // namespace

Font::Font() {
    std::fill(aspect, aspect + 256, kDefaultAspect);
}

int font_cut(Font &font, const std::uint8_t *rgba, int w, int h, const char *chars) {
    font = Font();
    if (!rgba || w <= 0 || h <= 0 || !chars) return 0;
    auto px = [&](int x, int y) { return rgba + (std::size_t(y) * w + x) * 4; };
    const std::uint8_t *sep = px(0, 0);
    const std::size_t nchars = std::strlen(chars);
    std::size_t next = 0;
    int assigned = 0;
    int top = 0;
    while (next < nchars && top < h) {
        // The row reaches down to column 0's next separator pixel, or the image's bottom.
        int bottom = top + 1;
        while (bottom < h && !same_pixel(px(0, bottom), sep)) ++bottom;
        const int rows = bottom - top;
        int left = -1; // the boundary before the next glyph; the image's edge at first
        for (int x = 0; x < w && next < nchars; ++x) {
            if (!same_pixel(px(x, top), sep)) continue;
            if (x - left > 1) { // a glyph spans the columns between two boundaries
                unsigned char c = static_cast<unsigned char>(chars[next++]);
                font.s0[c] = float(left + 1) / float(w);
                font.s1[c] = float(x) / float(w);
                font.t0[c] = float(top) / float(h);
                font.t1[c] = float(bottom) / float(h);
                font.aspect[c] = float(x - left - 1) / float(rows);
                font.glyph[c] = true;
                ++assigned;
            }
            left = x;
        }
        top = bottom + 1; // the next row starts after the separator row
    }
    font.aspect[int(' ')] = font.aspect[int('-')];
    font.glyph[int(' ')] = false;
    return assigned;
}

bool font_load(Font &font, const char *name, const char *chars) {
    std::vector<std::uint8_t> rgba;
    int w = 0, h = 0;
    if (!name || !read_rgba(name, rgba, w, h)) {
        font = Font();
        show_messagef("Can't open font '%.512s'", name ? name : "");
        return false;
    }
    font_cut(font, rgba.data(), w, h, chars);
    clear_separators(rgba, w, h);
    font.width = w;
    font.height = h;
    font.pixels = mip_chain_from(rgba.data(), w, h, 4, 0);
    return true;
}

bool fonts_load() {
    fonts_release();
    bool ok = font_load(g.text, "@font.png", text_chars());
    ok = font_load(g.numbers, "@numbers.png", kDigits) && ok;
    ok = font_load(g.condensed, "@numbers-condensed.png", kDigits) && ok;
    // The digit fonts get textures as well: the HUD writes numbers with them.
    for (Font *f : {&g.text, &g.numbers, &g.condensed}) {
        if (f->pixels.empty() || !gl_api_loaded()) continue;
        f->texture = texture_create(f->pixels.data(), f->width, f->height, 4, 0);
        if (!f->texture) continue;
        gl.BindTexture(GL_TEXTURE_2D, f->texture);
        gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_NEAREST);
        gl.BindTexture(GL_TEXTURE_2D, 0);
        render_forget_bindings();
    }
    return ok;
}

void fonts_release() {
    for (Font *f : {&g.text, &g.numbers, &g.condensed}) {
        if (f->texture && gl_api_loaded()) {
            GLuint tid = f->texture;
            gl.DeleteTextures(1, &tid);
            render_texture_deleted(tid);
        }
    }
    g = Fonts();
}

Font &font_text() {
    return g.text;
}
Font &font_numbers() {
    return g.numbers;
}
Font &font_numbers_condensed() {
    return g.condensed;
}
