// Shared set-up of the text and font tests: synthetic font images whose glyphs are easy to
// predict, a test font installed without GL, and the generated fonts and HUD pictures of
// the build's game data.
#pragma once
#include <cstdint>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <vector>

#include <gtest/gtest.h>

#include "files/vfs.h"
#include "render/font.h"
#include "support/tempdir.h"

// A font image in the loader's layout: one glyph row `rows` pixels high whose glyphs
// are `widths` pixels wide, each filled with opaque white, on a sheet wide enough for
// all; the separator is magenta. A missing separator row or top-line boundary can be
// asked for. RGBA, rows top down.
struct FontImage {
    std::vector<std::uint8_t> rgba;
    int width = 0, height = 0;
};
inline FontImage font_image(const std::vector<int> &widths, int rows, bool separator_row = true) {
    FontImage im;
    im.width = 1;
    for (int w : widths) im.width += w + 1;
    im.height = rows + (separator_row ? 1 : 0);
    im.rgba.assign(std::size_t(im.width) * im.height * 4, 0);
    auto put = [&](int x, int y, std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a) {
        std::uint8_t *p = &im.rgba[(std::size_t(y) * im.width + x) * 4];
        p[0] = r;
        p[1] = g;
        p[2] = b;
        p[3] = a;
    };
    put(0, 0, 255, 0, 255, 255);
    int x = 1;
    for (int w : widths) {
        for (int gx = x; gx < x + w; ++gx)
            for (int y = 1; y < rows; ++y) put(gx, y, 255, 255, 255, 255);
        x += w;
        put(x, 0, 255, 0, 255, 255);
        ++x;
    }
    if (separator_row)
        for (int px = 0; px < im.width; ++px) put(px, rows, 255, 0, 255, 255);
    return im;
}

// Installs a text font whose glyphs for chars are 1/2, 1, 3/2 ... units wide in turn
// (the space 1/2, as "-" is first when listed) and a fake texture, so that text_draw
// runs with a recording sink and no GL.
inline void install_test_font(const char *chars) {
    std::vector<int> widths;
    for (std::size_t i = 0; chars[i]; ++i) widths.push_back(int(4 + 4 * (i % 3)));
    FontImage im = font_image(widths, 8);
    Font &f = font_text();
    font_cut(f, im.rgba.data(), im.width, im.height, chars);
    f.texture = 1;
}

// Points the file system at the build's generated game data (VQ_TEST_DATA); ok() is false
// (and the test fails) when it is missing.
class GameData {
public:
    GameData()
        : xdg_("XDG_DATA_HOME", home_.path().c_str()), vq_("VQ_HOME", data_folder().c_str()) {
        vfs_reset_for_tests();
    }
    ~GameData() { vfs_reset_for_tests(); }
    bool ok() const {
        struct stat st;
        return stat((data_folder() + "/hud.saf").c_str(), &st) == 0;
    }
    static std::string data_folder() {
        const char *d = std::getenv("VQ_TEST_DATA");
        return d ? d : "";
    }

private:
    TempDir home_;
    ScopedEnv xdg_, vq_;
};
