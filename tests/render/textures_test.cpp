// Textures on the offscreen context: wrap modes from the name, compression, animations,
// the caches with their generations, links, reduction and companions.
#include "platform/log.h"
#include "platform/process.h"
#include "render/caps.h"
#include "render/frame_state.h"
#include "render/gl_api.h"
#include "render/render_settings.h"
#include "render/textures.h"
#include "support/render_fixture.h"
#include "support/tempdir.h"
#include "support/test_images.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// The log written while it lives.
class LogCapture {
public:
    // The log is redirected to log.txt in a fresh temporary directory, and the reset makes the
    // logger pick up the new path. It works only because dir_ is declared before env_: members are
    // built in declaration order, and env_'s initializer uses dir_.
    LogCapture() : env_("ZELK_LOGFILE", dir_.file("log.txt").c_str()) { log_reset_for_tests(); }
    ~LogCapture() { log_reset_for_tests(); }
    // Callable more than once; each call closes the file first, so the returned text holds
    // everything logged up to that moment.
    std::string text() {
        log_reset_for_tests(); // closes the file
        return dir_.read("log.txt");
    }

private:
    TempDir dir_;
    ScopedEnv env_;
};

// Adds a sandboxed home directory to the offscreen render context; files written with write_home
// are loaded under their names prefixed with "@".
class Textures : public RenderTest {
protected:
    VfsSandbox box;

    // Writes a PNG of one solid colour. A non-empty text is embedded in the file, which is how the
    // "[compress]" mark reaches the loader.
    void write_png(const std::string &name, int w, int h, int channels,
                   const std::vector<std::uint8_t> &colour, const std::string &text = "") {
        std::vector<std::uint8_t> px = solid_pixels(w, h, channels, colour);
        box.write_home(name, png_bytes(px.data(), w, h, channels, text));
    }
    // Level 0's size and whether the driver stores it compressed.
    static void level0(unsigned tid, int &w, int &h, bool *compressed = nullptr) {
        gl.BindTexture(GL_TEXTURE_2D, tid);
        GLint v = 0;
        gl.GetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &v);
        w = v;
        gl.GetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &v);
        h = v;
        if (compressed) {
            // Drivers report a nonzero value here when they keep level 0 in a compressed format.
            gl.GetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_COMPRESSED_ARB, &v);
            *compressed = v != 0;
        }
        // The texture is unbound through gl directly, behind the renderer's back, so the
        // renderer's record of what is bound is cleared. Otherwise a later render_bind_texture
        // could skip a bind it needs.
        gl.BindTexture(GL_TEXTURE_2D, 0);
        render_forget_bindings();
    }
    // Draws tid over the whole frame with texture coordinates 0..range.
    static void draw_textured(unsigned tid, float range = 1) {
        render_test_ortho();
        gl.Enable(GL_TEXTURE_2D);
        // GL_REPLACE makes each drawn pixel the texel itself, so read-back colours equal texel
        // colours.
        gl.TexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
        render_bind_texture(tid);
        // The quad covers the whole frame. With a range of 2, coordinates run past 1 and exercise
        // the wrap mode.
        render_test_quad(0, 0, 1, 1, 0, 0, range, range);
        gl.Disable(GL_TEXTURE_2D);
    }
};

TEST_F(Textures, WrapModesComeFromTheName) {
    // Left half red, right half green; the first two rows (t < 0.5) blue too.
    std::vector<std::uint8_t> px(4 * 4 * 3);
    for (int y = 0; y < 4; y++)
        for (int x = 0; x < 4; x++) {
            std::uint8_t *p = &px[(y * 4 + x) * 3];
            p[0] = x < 2 ? 255 : 0;
            p[1] = x < 2 ? 0 : 255;
            p[2] = y < 2 ? 255 : 0;
        }
    struct Case {
        const char *name;
        bool repeat_s, repeat_t;
    };
    // Only a dash-joined suffix counts: "-repeat" repeats both axes, "-hrepeat" only s, "-vrepeat"
    // only t.
    const Case cases[] = {
        {"shock-repeat.png", true, true},
        {"rim-hrepeat.png", true, false},
        {"rim-vrepeat.png", false, true},
        {"repeat.png", false, false}, // no dash before the word: clamped
    };
    for (const Case &c : cases) {
        box.write_home(c.name, png_bytes(px.data(), 4, 4, 3));
        unsigned tid = texture_load((std::string("@") + c.name).c_str());
        ASSERT_NE(tid, 0u) << c.name;
        gl.ClearColor(0, 0, 0, 1);
        gl.Clear(GL_COLOR_BUFFER_BIT);
        draw_textured(tid, 2); // coordinates 0..2
        // The saved image is named after the file without its ".png", the last four characters.
        save_image(std::string(c.name).substr(0, std::strlen(c.name) - 4));
        // Pixel (80, 60) reads texture coordinates (1.25, 1.25): repeated, that is
        // (0.25, 0.25), a red and blue texel; clamped, the right or top edge.
        std::vector<int> p = pixel(80, 60);
        EXPECT_EQ(p[0], c.repeat_s ? 255 : 0) << c.name;
        EXPECT_EQ(p[1], c.repeat_s ? 0 : 255) << c.name;
        EXPECT_EQ(p[2], c.repeat_t ? 255 : 0) << c.name;
        // Beyond the drawn colours, the wrap parameters stored on the texture are checked
        // directly.
        gl.BindTexture(GL_TEXTURE_2D, tid);
        GLint s = 0, t = 0;
        gl.GetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, &s);
        gl.GetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, &t);
        EXPECT_EQ(s, c.repeat_s ? GL_REPEAT : GL_CLAMP_TO_EDGE) << c.name;
        EXPECT_EQ(t, c.repeat_t ? GL_REPEAT : GL_CLAMP_TO_EDGE) << c.name;
        gl.BindTexture(GL_TEXTURE_2D, 0);
        render_forget_bindings();
    }
}

TEST_F(Textures, BorderColourIsTheCommonestEdgeColour) {
    // An 8 x 8 picture: mostly (200, 100, 0) at the edges, a few white edge pixels.
    std::vector<std::uint8_t> px = solid_pixels(8, 8, 3, {200, 100, 0});
    // The first five pixels of row 0 turn white. That leaves 23 of the 28 edge pixels (8 * 4 - 4)
    // orange, so orange stays the commonest edge colour.
    for (int x = 0; x < 5; x++) px[x * 3] = px[x * 3 + 1] = px[x * 3 + 2] = 255;
    box.write_home("edge.png", png_bytes(px.data(), 8, 8, 3));
    std::vector<std::uint8_t> rgba = solid_pixels(8, 8, 4, {200, 100, 0, 255});
    box.write_home("edge_alpha.png", png_bytes(rgba.data(), 8, 8, 4));
    struct Case {
        const char *name;
        float expected[4];
    };
    // The image with an alpha channel is expected to get an all-zero border.
    const Case cases[] = {{"@edge.png", {5 / 7.0f, 2 / 7.0f, 0, 0}},
                          {"@edge_alpha.png", {0, 0, 0, 0}}};
    for (const Case &c : cases) {
        unsigned tid = texture_load(c.name);
        ASSERT_NE(tid, 0u);
        gl.BindTexture(GL_TEXTURE_2D, tid);
        float border[4] = {-1, -1, -1, -1};
        gl.GetTexParameterfv(GL_TEXTURE_2D, GL_TEXTURE_BORDER_COLOR, border);
        gl.BindTexture(GL_TEXTURE_2D, 0);
        for (int i = 0; i < 4; i++) EXPECT_NEAR(border[i], c.expected[i], 1e-6) << c.name;
    }
    render_forget_bindings();
}

TEST_F(Textures, CompressionFollowsTheSettingAndTheSideInformation) {
    const std::vector<std::uint8_t> colour = {90, 140, 40};
    write_png("plain.png", 64, 64, 3, colour);
    write_png("marked.png", 64, 64, 3, colour, "[compress]");
    // The mark may also come from the ".info" file beside the image.
    write_png("sided.png", 64, 64, 4, {90, 140, 40, 255});
    // The marked image here has four channels and no mark in the PNG itself, so only the side file
    // can mark it.
    box.write_home("sided.png.info", "[compress]\n");
    std::vector<std::uint8_t> px = solid_pixels(64, 64, 3, colour);
    // The delta and raw PPM files, even under a .png name, are expected uncompressed even with the
    // setting at "Always".
    box.write_home("delta.png", delta_bytes(px.data(), 64, 64, 3));
    box.write_home("raw.png", "P6\n64 64\n255\n" + std::string(px.begin(), px.end()));
    struct Case {
        int setting; // 0 "No", 1 "Yes", 2 "Always"
        const char *name;
        bool compressed;
    };
    const Case cases[] = {
        {0, "@plain.png", false}, {0, "@marked.png", false}, {1, "@plain.png", false},
        {1, "@marked.png", true}, {1, "@sided.png", true},   {2, "@plain.png", true},
        {2, "@marked.png", true}, {2, "@delta.png", false},  {2, "@raw.png", false},
    };
    // Compressed formats need OpenGL 2 or later (a driver without fragment shaders
    // reports 1.x).
    const bool can_compress = render_caps().version_major > 1;
    for (const Case &c : cases) {
        const bool expected = c.compressed && can_compress;
        // Releasing everything first makes each case a fresh load, so texture_memory counts only
        // this one texture.
        textures_release_all();
        render_settings().texture_compress = c.setting;
        unsigned tid = texture_load(c.name);
        ASSERT_NE(tid, 0u) << c.name;
        int w = 0, h = 0;
        bool compressed = false;
        level0(tid, w, h, &compressed);
        EXPECT_EQ(compressed, expected) << c.name << " with setting " << c.setting;
        // The memory total counts what the driver stores.
        unsigned long plain_bytes = 0;
        // The sum covers the full chain 64, 32, ..., 1: 5461 texels. That is 16383 bytes for RGB,
        // or 21844 when name[1] is 's', which picks "@sided.png", the only four-channel case.
        for (int s = 64; s >= 1; s /= 2)
            plain_bytes += unsigned(s * s) * (c.name[1] == 's' ? 4 : 3);
        if (expected)
            EXPECT_LT(texture_memory(), plain_bytes) << c.name;
        else
            EXPECT_EQ(texture_memory(), plain_bytes) << c.name;
    }
}

TEST_F(Textures, AnimationShowsTheFrameOfTheClock) {
    // Three images of 10 ticks each, frame table 0 1 2, no loop: one inline delta
    // image and two PNG files.
    std::vector<std::uint8_t> red = solid_pixels(4, 4, 4, {255, 0, 0, 255});
    write_png("frames/green.png", 4, 4, 4, {0, 255, 0, 255});
    write_png("frames/blue.png", 4, 4, 4, {0, 0, 255, 255});
    // The substr(3) drops the first three bytes of the delta encoding, the part the "Z7 " token
    // replaces. The padded spaces around the first PNG path check that tokens are trimmed.
    box.write_home("flag.seq", "ANIM1 3 3 10 0\n0 1 2\nZ7 " +
                                   delta_bytes(red.data(), 4, 4, 4).substr(3) +
                                   "\nPNG  @frames/green.png \nPNG @frames/blue.png\n");
    unsigned tid = texture_load("@flag.seq");
    ASSERT_NE(tid, 0u);
    struct Step {
        int tick;
        std::vector<int> colour;
    };
    // Ticks 0 and 9 fall in frame 0, tick 10 in frame 1, and tick 20 in frame 2. Without a loop,
    // tick 1000 still shows the last frame.
    const Step steps[] = {{0, {255, 0, 0}},
                          {9, {255, 0, 0}},
                          {10, {0, 255, 0}},
                          {20, {0, 0, 255}},
                          {1000, {0, 0, 255}}};
    for (const Step &s : steps) {
        texture_animate(s.tick);
        draw_textured(tid);
        std::vector<int> p = pixel(64, 48);
        EXPECT_EQ(std::vector<int>(p.begin(), p.begin() + 3), s.colour) << "tick " << s.tick;
    }
    save_image();
    // Re-uploads happen only when the visible image changes.
    render_stats_reset();
    // Tick 1001 keeps the same visible frame, so no re-upload and no texture change are counted.
    texture_animate(1001);
    EXPECT_EQ(render_stats().texture_changes, 0);
    // Restarted at tick 1000 it shows frame 0 again; paused it stays.
    texture_anim_start(tid, 1000);
    texture_animate(1005);
    TextureAnimation *a = texture_anim_pause(tid);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->current, 0);
    // Ten more ticks would reach frame 1 for a running animation; paused, current stays at 0.
    texture_animate(1015);
    EXPECT_EQ(a->current, 0);
    // An id without an animation gives null.
    EXPECT_EQ(texture_anim_pause(tid + 1000), nullptr);
}

TEST_F(Textures, MalformedAnimationsAreRejectedAndTheFileTriedAsPng) {
    std::vector<std::uint8_t> red = solid_pixels(4, 4, 4, {255, 0, 0, 255});
    std::string z7 = "Z7 " + delta_bytes(red.data(), 4, 4, 4).substr(3);
    write_png("small.png", 2, 2, 4, {0, 255, 0, 255});
    write_png("grey.png", 4, 4, 3, {9, 9, 9});
    struct Case {
        const char *what;
        std::string file;
        const char *log;
    };
    const Case cases[] = {
        {"frame index past the images", "ANIM1 2 1 10 0\n0 1\n" + z7, "frame table"},
        {"negative frame index", "ANIM1 1 1 10 0\n-1\n" + z7, "frame table"},
        {"0 ticks per frame", "ANIM1 1 1 0 0\n0\n" + z7, "header"},
        {"no frames", "ANIM1 0 1 10 0\n" + z7, "header"},
        {"unknown image token", "ANIM1 1 1 10 0\n0\nGIF x", "Error reading .seq frame 0"},
        {"end of file", "ANIM1 1 2 10 0\n0\n" + z7 + "PNG", "EOF while reading .seq"},
        {"missing PNG", "ANIM1 1 1 10 0\n0\nPNG @none.png\n", "Can't read @none.png"},
        {"size mismatch", "ANIM1 1 2 10 0\n0\n" + z7 + "PNG @small.png\n",
         "Width/height mismatch reading .seq"},
        {"depth mismatch", "ANIM1 1 2 10 0\n0\n" + z7 + "PNG @grey.png\n",
         "Depth mismatch reading .seq"},
    };
    for (const Case &c : cases) {
        box.write_home("bad.seq", c.file);
        // A new capture per case means only this case's messages are searched.
        LogCapture log;
        // Releasing the caches stops a previous case's result from being returned without a new
        // parse.
        textures_release_all();
        EXPECT_EQ(texture_load("@bad.seq"), 0u) << c.what;
        EXPECT_NE(log.text().find(c.log), std::string::npos) << c.what;
    }
}

TEST_F(Textures, CacheMatchesNamesAndPurgesByGeneration) {
    write_png("Gear.png", 8, 8, 3, {1, 2, 3});
    write_png("track_a.png", 16, 16, 3, {4, 5, 6});
    write_png("track_b.png", 32, 32, 4, {7, 8, 9, 255});
    // Mip chains: 16x16 down to 1 is 341 texels, times 3 gives 1023 bytes. 32x32 down to 1 is 1365
    // texels, times 4 gives 5460 bytes.
    const unsigned long a_bytes = 3 * (256 + 64 + 16 + 4 + 1);
    const unsigned long b_bytes = 4 * (1024 + 256 + 64 + 16 + 4 + 1);

    unsigned gear = texture_load("@Gear.png"); // start-up: generation 0
    ASSERT_NE(gear, 0u);
    {
        LogCapture log;
        // A lookup differing only in case returns the cached texture, with a logged warning.
        EXPECT_EQ(texture_load("@gear.png"), gear);
        EXPECT_NE(log.text().find("Warning: case mismatch on '@gear.png'"), std::string::npos);
    }
    EXPECT_EQ(texture_cache_count(), 1);

    texture_new_generation(); // a track load
    // The memory total counts only the current generation, so the generation-0 texture is left
    // out.
    EXPECT_EQ(texture_memory(), 0u);
    unsigned a = texture_load("@track_a.png");
    unsigned b = texture_load("@track_b.png");
    EXPECT_EQ(texture_memory(), a_bytes + b_bytes);
    EXPECT_EQ(texture_load("@Gear.png"), gear); // permanent: not counted again
    EXPECT_EQ(texture_memory(), a_bytes + b_bytes);
    const std::uint8_t *pixels = nullptr;
    // This puts the image into the image cache; the purge below is expected to empty that cache.
    ASSERT_TRUE(image_load("@track_a.png", &pixels, nullptr, nullptr));

    texture_new_generation(); // the next track wants only b
    EXPECT_EQ(texture_load("@track_b.png"), b);
    // Loading b again moves it into the new generation, while a stays in the old one.
    EXPECT_EQ(texture_memory(), b_bytes); // counted again in its new generation
    // The textures of older generations are deleted, except those of generation 0, which is why
    // gear survives.
    texture_purge();
    EXPECT_EQ(texture_name_of(a), nullptr);
    EXPECT_FALSE(gl.IsTexture(a));
    EXPECT_STREQ(texture_name_of(b), "@track_b.png");
    EXPECT_STREQ(texture_name_of(gear), "@Gear.png");
    EXPECT_EQ(image_cache_count(), 0);
    EXPECT_EQ(texture_memory(), b_bytes);
    // A purged texture loads afresh.
    unsigned a2 = texture_load("@track_a.png");
    EXPECT_NE(a2, 0u);
    EXPECT_EQ(texture_memory(), b_bytes + a_bytes);
}

TEST_F(Textures, ImagesAreRgbaWithTheirChain) {
    write_png("tile.png", 4, 2, 3, {10, 20, 30});
    const std::uint8_t *pixels = nullptr;
    int w = 0, h = 0;
    ASSERT_TRUE(image_load("@tile.png", &pixels, &w, &h));
    EXPECT_EQ(w, 4);
    EXPECT_EQ(h, 2);
    // 4 x 2, 2 x 1, 1 x 1, every level RGBA with alpha 255.
    for (int i = 0; i < 8 + 2 + 1; i++)
        EXPECT_EQ(std::vector<int>(pixels + 4 * i, pixels + 4 * i + 4),
                  (std::vector<int>{10, 20, 30, 255}))
            << i;
    EXPECT_STREQ(image_name_of(pixels), "@tile.png");
    const std::uint8_t *again = nullptr;
    ASSERT_TRUE(image_load("@tile.png", &again, nullptr, nullptr));
    // A second load returns the same cached pointer rather than a copy.
    EXPECT_EQ(again, pixels);
    EXPECT_FALSE(image_load("@missing.png", &again, nullptr, nullptr));
}

TEST_F(Textures, LinksResolveAndEndAtWhite) {
    write_png("colors/white.png", 2, 2, 3, {255, 255, 255});
    write_png("real.png", 2, 2, 3, {0, 0, 200});
    box.write_home("self.png", "LINK @self.png\n");
    // The extra spaces around the target check that the link target is trimmed.
    box.write_home("pointer.png", "LINK   @real.png  \n");
    box.write_home("dangling.png", "LINK @gone.png");
    unsigned white = texture_load("@colors/white.png");
    ASSERT_NE(white, 0u);

    // A link to itself resolves to the white texture rather than looping.
    EXPECT_EQ(texture_load("@self.png"), white);
    unsigned real = texture_load("@pointer.png");
    EXPECT_NE(real, 0u);
    EXPECT_EQ(texture_load("@real.png"), real);
    EXPECT_EQ(texture_load("@pointer.png"), real);
    // The texture found through a link keeps its target's name, not the link's.
    EXPECT_STREQ(texture_name_of(real), "@real.png");
    // A link whose target cannot load gives nothing at first, the white texture after.
    EXPECT_EQ(texture_load("@dangling.png"), 0u);
    EXPECT_EQ(texture_load("@dangling.png"), white);
}

TEST_F(Textures, ReductionKeepsFullDetailForBangNames) {
    write_png("big.png", 1024, 1024, 3, {50, 60, 70});
    write_png("odd.png", 300, 200, 3, {50, 60, 70});
    struct Case {
        const char *name;
        int reduction, width, height;
    };
    // Reduction 3 divides 1024 by 8, giving 128; reduction 1 halves it to 512. A name starting
    // with "!" ignores the setting. 300x200 with no reduction becomes 512x256, each side rounded
    // up to a power of two.
    const Case cases[] = {
        {"@big.png", 3, 128, 128},
        {"@big.png", 1, 512, 512},
        {"!@big.png", 3, 1024, 1024},
        {"@odd.png", 0, 512, 256},
    };
    for (const Case &c : cases) {
        textures_release_all();
        render_settings().model_texture_reduction = c.reduction;
        LogCapture log;
        unsigned tid = texture_load(c.name);
        ASSERT_NE(tid, 0u);
        int w = 0, h = 0;
        level0(tid, w, h);
        EXPECT_EQ(w, c.width) << c.name << " reduced by " << c.reduction;
        EXPECT_EQ(h, c.height) << c.name << " reduced by " << c.reduction;
        bool warned =
            log.text().find("Warning: Non power of 2 texture '@odd.png'") != std::string::npos;
        // Only the non-power-of-two image logs the warning.
        EXPECT_EQ(warned, std::string(c.name) == "@odd.png");
    }
}

TEST_F(Textures, CompanionsNeedShadersAndTryTheSkinFirst) {
    write_png("bike-red_norm.png", 2, 2, 3, {128, 128, 255});
    // This PNG is named like the specular image plus ".png". It must not be picked; the .ppm
    // written next is.
    write_png("bike_spec.ppm.png", 2, 2, 3, {1, 1, 1}); // not a companion name
    box.write_home("bike_spec.ppm", "P6\n2 2\n255\n" + std::string(12, '\x10'));
    render_settings().shaders = false;
    // With shaders off, no companion is looked up at all.
    EXPECT_EQ(texture_companion_normal("@bike-red.png", "@bike.png"), 0u);
    render_settings().shaders = true;
    unsigned normal = texture_companion_normal("@bike-red.png", "@bike.png");
    ASSERT_NE(normal, 0u);
    // The skin name gets "_norm" inserted before its extension, and this file exists, so the base
    // name is never tried.
    EXPECT_STREQ(texture_name_of(normal), "@bike-red_norm.png");
    unsigned spec = texture_companion_specular("@bike-red.png", "@bike.png");
    ASSERT_NE(spec, 0u);
    // The skin has no specular file, so the base name "@bike.png" is used with its extension
    // replaced.
    EXPECT_STREQ(texture_name_of(spec), "@bike_spec.ppm");
    // A skin name without a dot, whose base name has no companion either, gives 0.
    EXPECT_EQ(texture_companion_specular("@nodot", "@none.png"), 0u);
}

TEST_F(Textures, BindsAreCountedOnlyWhenTheyChangeSomething) {
    write_png("a.png", 2, 2, 3, {1, 1, 1});
    write_png("b.png", 2, 2, 3, {2, 2, 2});
    unsigned a = texture_load("@a.png"), b = texture_load("@b.png");
    render_stats_reset();
    render_bind_texture(a);
    render_bind_texture(a);
    render_bind_texture(b);
    render_bind_texture(b);
    render_bind_texture(a);
    // The sequence a, a, b, b, a changes the binding three times; the repeated binds count
    // nothing.
    EXPECT_EQ(render_stats().texture_changes, 3);
    // A unit of its own keeps its own binding.
    if (render_caps().texture_units >= 2) {
        render_bind_texture_unit(1, a);
        render_bind_texture_unit(1, a);
        // Unit 0 already holds a, so this bind changes nothing; the total rises only by unit 1's
        // first bind.
        render_bind_texture_unit(0, a);
        EXPECT_EQ(render_stats().texture_changes, 4);
        // Both units are reset to 0 so nothing stays bound after the test.
        render_bind_texture_unit(1, 0);
        render_bind_texture_unit(0, 0);
    }
}

} // namespace
