// Fuzzes font cutting and text layout: the input is a small RGBA image (its width and
// height in the first two bytes, 1..32 each, its pixels next, zero where the input ends),
// a character list (up to a zero byte), a flags byte and the text to draw. Cutting must
// stay inside the image; every quad drawn must be finite with its texture rectangle
// inside the image.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "render/font.h"
#include "render/text.h"

namespace {

void check(const TextQuad *quads, int count, void *) {
    if (count < 1 || count > kTextBatch) __builtin_trap();
    for (int i = 0; i < count; ++i) {
        const TextQuad &q = quads[i];
        const float v[] = {q.x0, q.y0, q.x1, q.y1, q.r, q.g, q.b, q.a};
        for (float f : v)
            if (!std::isfinite(f)) __builtin_trap();
        if (q.s0 < 0 || q.s1 > 1 || q.t0 < 0 || q.t1 > 1 || q.s0 > q.s1 || q.t0 > q.t1) __builtin_trap();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size < 2) return 0;
    const int w = 1 + data[0] % 32, h = 1 + data[1] % 32;
    std::size_t at = 2;
    std::vector<std::uint8_t> rgba(std::size_t(w) * h * 4, 0);
    std::size_t n = std::min(rgba.size(), size - at);
    std::memcpy(rgba.data(), data + at, n);
    at += n;
    std::string chars;
    while (at < size && data[at] && chars.size() < 64) chars += char(data[at++]);
    if (at < size) ++at; // the list's end
    const int flags = at < size ? data[at++] : 0;
    std::string text(reinterpret_cast<const char *>(data + at), size - at);

    Font &font = font_text();
    int glyphs = font_cut(font, rgba.data(), w, h, chars.c_str());
    if (glyphs < 0 || glyphs > int(chars.size())) __builtin_trap();
    font.texture = 1; // quads go to the check, never to OpenGL
    text_set_sink(check, nullptr);
    text_cursor(0, 0, 1);
    text_draw(1, 1, 1, 1, text.c_str(), flags);
    overlay_flush();
    double width = text_width(text.c_str());
    if (!std::isfinite(width) || width < 0) __builtin_trap();
    text_set_sink(nullptr, nullptr);
    font = Font();
    return 0;
}
