/*
 * Writes pixel data and small text records in the byte layouts the texture loader reads, returning
 * each file as a string; anim_file builds its frames with delta_file.
 */
#include "image_writers.h"

#include <algorithm>
#include <zlib.h>

std::string ppm_file(const std::uint8_t *rgb, int width, int height) {
    std::string s = "P6\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
    // Pixels follow the header raw, width * height * 3 bytes, with no row padding.
    s.append(reinterpret_cast<const char *>(rgb), std::size_t(width) * height * 3);
    return s;
}

std::string delta_file(const std::uint8_t *px, int w, int h, int channels) {
    std::string s = (channels == 4 ? "Z7\n" : "Z6\n") + std::to_string(w) + " " +
                    std::to_string(h) + "\n";
    s.reserve(s.size() + std::size_t(w) * h * channels);
    auto at = [&](int x, int y, int c) { return int(px[(std::size_t(y) * w + x) * channels + c]); };
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < channels; ++c) {
                // Left 200, above 100 and above-left 50 predict 250, so a value of 240 is stored
                // as (240 - 250) & 255 = 246. Left 200, above 200 and above-left 50 would predict
                // 350, which is clamped to 255.
                int pred;
                if (x == 0 && y == 0)
                    pred = 0;
                else if (x == 0)
                    pred = at(x, y - 1, c);
                else if (y == 0)
                    pred = at(x - 1, y, c);
                else
                    pred = std::clamp(at(x - 1, y, c) + at(x, y - 1, c) - at(x - 1, y - 1, c), 0,
                                      255);
                s += char((at(x, y, c) - pred) & 255);
            }
    return s;
}

std::string anim_file(const std::vector<int> &table, int ticks, bool loop,
                      const std::vector<const std::uint8_t *> &images, int w, int h) {
    std::string s = "ANIM1 " + std::to_string(table.size()) + " " + std::to_string(images.size()) +
                    " " + std::to_string(ticks) + " " + (loop ? "1" : "0") + "\n";
    // Entries are separated by spaces, with a newline after the last; an empty table writes no
    // line at all.
    for (std::size_t i = 0; i < table.size(); ++i)
        s += std::to_string(table[i]) + (i + 1 < table.size() ? " " : "\n");
    for (const std::uint8_t *img : images) {
        s += delta_file(img, w, h, 4);
        s += "\n";
    }
    return s;
}

std::string link_file(const std::string &target) {
    return "LINK " + target + "\n";
}

std::string gzip_data(const std::string &data) {
    z_stream z{};
    // 15 window bits + 16: a gzip wrapper with a default header (no name, time 0).
    if (deflateInit2(&z, 9, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY) != Z_OK) return {};
    // The buffer gets deflateBound plus slack, so a single Z_FINISH call finishes the stream. An
    // empty return means failure, since even empty input yields a gzip header and trailer.
    std::string out(deflateBound(&z, uLong(data.size())) + 64, '\0');
    z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.data()));
    z.avail_in = uInt(data.size());
    z.next_out = reinterpret_cast<Bytef *>(out.data());
    z.avail_out = uInt(out.size());
    int r = deflate(&z, Z_FINISH);
    std::size_t used = out.size() - z.avail_out;
    deflateEnd(&z);
    if (r != Z_STREAM_END) return {};
    out.resize(used);
    return out;
}
