/*
 * Tests for reading the GL frame back and for saving screenshots. The first test paints the top
 * rows of an offscreen window red with a scissored clear and checks that the RGB read-back lists
 * the top row first. The second seeds the sandbox home with screenshot files, then checks which
 * number the next save takes and that the PNG holds the same pixels.
 */
#include "render/caps.h"
#include "render/frame_gl.h"
#include "render/gl_api.h"
#include "render/screenshot.h"
#include "support/offscreen.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <GL/gl.h>
#include <png.h>

#include <vector>

namespace {

TEST(FrameGl, ReadBackIsTopRowFirst) {
    OffscreenWindow ow(8, 6);
    ASSERT_TRUE(ow.ok()) << ow.error();
    ASSERT_TRUE(render_detect_caps()); // the entry points frame_gl uses
    frame_gl_initial_state(false);
    frame_gl_clear(8, 6);
    // Paint the top two rows red (GL counts rows from the bottom).
    auto enable = reinterpret_cast<void (*)(GLenum)>(gl_proc_address("glEnable"));
    auto disable = reinterpret_cast<void (*)(GLenum)>(gl_proc_address("glDisable"));
    auto scissor = reinterpret_cast<void (*)(GLint, GLint, GLsizei, GLsizei)>(gl_proc_address("glScissor"));
    auto clear_colour = reinterpret_cast<void (*)(GLfloat, GLfloat, GLfloat, GLfloat)>(
        gl_proc_address("glClearColor"));
    auto clear = reinterpret_cast<void (*)(GLbitfield)>(gl_proc_address("glClear"));
    enable(GL_SCISSOR_TEST);
    // GL counts rows from the bottom, so rows 4 and 5 of this six-row buffer are the top two; read
    // back top row first, they become rows 0 and 1.
    scissor(0, 4, 8, 2);
    clear_colour(1, 0, 0, 0);
    clear(GL_COLOR_BUFFER_BIT);
    disable(GL_SCISSOR_TEST);

    std::vector<unsigned char> rgb;
    ASSERT_TRUE(frame_gl_read_rgb(8, 6, rgb));
    ASSERT_EQ(rgb.size(), 8u * 6 * 3);
    auto pixel = [&](int x, int y) { return &rgb[std::size_t(y * 8 + x) * 3]; };
    for (int y : {0, 1}) {
        EXPECT_EQ(pixel(3, y)[0], 255) << y;
        EXPECT_EQ(pixel(3, y)[2], 0) << y;
    }
    for (int y : {2, 5}) { // the start-up clear colour below
        EXPECT_EQ(pixel(3, y)[0], 50) << y;
        EXPECT_EQ(pixel(3, y)[1], 153) << y;
        EXPECT_EQ(pixel(3, y)[2], 204) << y;
    }
    gl_api_reset();
}

TEST(Screenshots, NumberOnFromTheHighestAndHoldTheImage) {
    VfsSandbox box;
    box.write_home("screenshot007.png", "x");
    box.write_home("screenshot12-old.png", "x"); // whatever follows the number
    box.write_home("screenshots.txt", "x");     // no number: not counted
    box.reset();
    screenshot_reset_for_tests();
    std::vector<unsigned char> rgb(4 * 2 * 3);
    // Values run 0 to 230 in steps of 10, all within a byte and all distinct, so a swapped row or
    // channel would change the comparison below.
    for (std::size_t i = 0; i < rgb.size(); ++i) rgb[i] = static_cast<unsigned char>(i * 10);
    ASSERT_TRUE(screenshot_save(rgb.data(), 4, 2));
    // The highest number among the seeded names is 12, so this save takes 13 and the next one is
    // 14.
    EXPECT_EQ(screenshot_next_number(), 14);

    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    // The saved name pads the number to three digits, as in "screenshot007".
    ASSERT_TRUE(png_image_begin_read_from_file(&image, (box.home() + "screenshot013.png").c_str()));
    EXPECT_EQ(image.width, 4u);
    EXPECT_EQ(image.height, 2u);
    image.format = PNG_FORMAT_RGB;
    std::vector<unsigned char> back(PNG_IMAGE_SIZE(image));
    ASSERT_TRUE(png_image_finish_read(&image, nullptr, back.data(), 0, nullptr));
    EXPECT_EQ(back, rgb);
    screenshot_reset_for_tests();
}

} // namespace
