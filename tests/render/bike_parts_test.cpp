// A bike's drawn parts: the skin variants of its models and where they are looked for,
// and the plate colours a skin names. No drawing here.
#include "render/bike_parts.h"
#include "render/model.h"
#include "support/log_capture.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(Parts, VariantPaths) {
    EXPECT_EQ(model_variant_path("@crf450v2013_frame.zm", "bikes/crf450v2013-team-3.png"),
              "@crf450v2013_frame-team.zm");
    EXPECT_EQ(model_variant_path("@crf450v2013_frame.zm", "crf450v2013-team.png"), "");
    EXPECT_EQ(model_variant_path("@dir.v2/frame", "a-b-c.png"), "");
    EXPECT_EQ(model_variant_path("frame", "a-b-c.png"), "");
    EXPECT_EQ(model_variant_path("@x.zm", "a-b-c-d.png"), "@x-b.zm");
}

// A rigid one-triangle model.
const char *const kTriangle = "ZM1\n1 1 1 1 1 3 1\n0 0 0 0 0 1 0 0\n1 0 0 0 0 1 1 0\n"
                              "0 1 0 0 0 1 0 1\n0 1 2\n";

// The variant by its virtual name first, then by its file name in the skin's folder; the
// warning names both when neither loads. Without a skin the plain model loads.
TEST(Parts, SkinnedModelLookUpOrder) {
    VfsSandbox box;
    models_release_all();
    {
        LogCapture log;
        EXPECT_EQ(skinned_model_load("@crf450v2013_frame.zm", "@bikes/crf450v2013-team-3.png", true),
                  nullptr);
        EXPECT_NE(log.text().find("Warning: Can't load @crf450v2013_frame-team.zm or "
                                  "@bikes/crf450v2013_frame-team.zm"),
                  std::string::npos);
    }
    box.write_install("bikes/crf450v2013_frame-team.zm", kTriangle);
    Model *m = skinned_model_load("@crf450v2013_frame.zm", "@bikes/crf450v2013-team-3.png", true);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->name, "@bikes/crf450v2013_frame-team.zm");
    box.write_install("crf450v2013_frame-team.zm", kTriangle);
    m = skinned_model_load("@crf450v2013_frame.zm", "@bikes/crf450v2013-team-3.png", true);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->name, "@crf450v2013_frame-team.zm");
    box.write_install("plain.zm", kTriangle);
    m = skinned_model_load("@plain.zm", "", false);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->name, "@plain.zm");
    models_release_all();
}

TEST(Parts, NumberPlateColours) {
    unsigned char bg[3], fg[3];
    number_plate_colours(nullptr, bg, fg);
    EXPECT_EQ(bg[0] + bg[1] + bg[2], 3 * 255);
    EXPECT_EQ(fg[0] + fg[1] + fg[2], 0);
    number_plate_colours("x [numberbackground:1,0.5,2] [numberforeground:0.2,-1,0]", bg, fg);
    EXPECT_EQ(bg[0], 255);
    EXPECT_EQ(bg[1], 127);
    EXPECT_EQ(bg[2], 255);
    EXPECT_EQ(fg[0], 51);
    EXPECT_EQ(fg[1], 0);
    number_plate_colours("[numberbackground:oops]", bg, fg);
    EXPECT_EQ(bg[1], 255);
}

} // namespace
