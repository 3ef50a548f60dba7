// Whole bikes with their riders, posed by a ride on the generated track: drawn inside the
// projected box of their bodies on both paths, the view flags, and the state left behind.
#include "model_fixture.h"

#include "render/bike_draw.h"
#include "render/bike_parts.h"
#include "render/caps.h"
#include "render/font.h"
#include "render/textures.h"
#include "sim/bike_pose.h"
#include "sim/pose.h"
#include "ui/world_view.h"

namespace {

class BikeDraw : public ModelDrawTest {
protected:
    void SetUp() override {
        ModelDrawTest::SetUp();
        if (!data_.ok()) return;
        ASSERT_TRUE(data_.load_track());
        // The number plates are set in the generated digit fonts, as in the game.
        ASSERT_TRUE(fonts_load());
    }
    void TearDown() override {
        if (bike_) bike_destroy(bike_);
        fonts_release();
        ModelDrawTest::TearDown();
    }
    // A bike with its parts loaded through the caches (with shaders as `shaders` says).
    Bike *make_bike(bool shaders, bool thrown = false) {
        use_shaders(shaders);
        if (bike_) bike_destroy(bike_);
        // Display lists are made for the path in use when a model loads.
        models_release_all();
        bike_ = ridden_bike(1.5, thrown);
        if (bike_) bike_parts_load(parts_, rider_look(bike_));
        return bike_;
    }
    // Looks at the bike from its right side, ahead and a little above.
    void look_from_side(const Bike *bike, double distance = 11) {
        Vec3 frame = body_position(bike->body[kBodyFrame]);
        Vec3 right = body_vector_to_world(bike->body[kBodyFrame], {1, 0, 0});
        Vec3 ahead = body_vector_to_world(bike->body[kBodyFrame], {0, 0, -1});
        look(frame + right * distance + ahead * 2 + Vec3{0, 1.5, 0}, frame + Vec3{0, 0.8, 0});
    }
    int draw(const Bike *bike, int view_flag) {
        clear();
        bike_draw(parts_, bike_pose(bike), view_flag, eye());
        expect_no_gl_errors("bike_draw");
        return mask().count();
    }
    GeneratedData data_;
    Bike *bike_ = nullptr;
    BikeParts parts_;
};

TEST_F(BikeDraw, TheBikeAndRiderFillTheProjectedBoxOfTheirBodies) {
    REQUIRE_GENERATED_DATA(data_);
    for (bool shaders : shader_modes()) {
        for (bool thrown : {false, true}) {
            SCOPED_TRACE(std::string(shaders ? "shaders" : "fixed") + (thrown ? ", thrown" : ""));
            Bike *bike = make_bike(shaders, thrown);
            ASSERT_NE(bike, nullptr);
            for (int m : {kModelFrame, kModelForkLower, kModelFrontWheel, kModelBody, kModelHead})
                ASSERT_NE(parts_.models[m], nullptr) << m;
            look_from_side(bike, thrown ? 16 : 11);
            draw(bike, kViewWhole);
            save_image(std::string(shaders ? "shaders" : "fixed") + (thrown ? "-thrown" : ""));
            EXPECT_GT(render_stats().model_polygons, 2000);
            // Wheels reach 1.2 ft from their axles, the helmet 1.4 ft over the torso.
            Vec3 lo, hi;
            bike_bounds(bike, 1.6, lo, hi);
            FeetPose feet = rider_feet_pose(bike);
            for (Vec3 f : feet.foot) {
                lo = {std::min(lo.x, f.x - 0.5), std::min(lo.y, f.y - 0.5),
                      std::min(lo.z, f.z - 0.5)};
                hi = {std::max(hi.x, f.x + 0.5), std::max(hi.y, f.y + 0.5),
                      std::max(hi.z, f.z + 0.5)};
            }
            PixelBox box = project_box(lo, hi);
            int outside, inside;
            split(mask(), box, outside, inside);
            EXPECT_EQ(outside, 0);
            EXPECT_GT(double(inside) / box.area(kWidth, kHeight), thrown ? 0.08 : 0.2);
        }
    }
}

TEST_F(BikeDraw, ViewFlagsLeaveOutTheRiderOrWhatSurroundsTheEye) {
    REQUIRE_GENERATED_DATA(data_);
    for (bool shaders : shader_modes()) {
        SCOPED_TRACE(shaders ? "shaders" : "fixed");
        Bike *bike = make_bike(shaders);
        ASSERT_NE(bike, nullptr);
        look_from_side(bike);
        const int whole = draw(bike, kViewWhole);
        const int no_rider = draw(bike, kViewNoRider);
        EXPECT_LT(no_rider, whole * 0.9);
        EXPECT_GT(no_rider, whole * 0.5);

        // From the rider's eye (on its line through the head in the torso's frame): the
        // whole rider has his helmet round the eye; the first-person body leaves nothing
        // within half a foot.
        const dReal *r = dBodyGetRotation(bike->body[kBodyTorso]);
        const double rows[9] = {r[0], r[1], r[2], r[4], r[5], r[6], r[8], r[9], r[10]};
        CameraView v =
            camera_first_person(body_position(bike->body[kBodyTorso]), rows, 0.5, 20, 90);
        view(v.position, v.rotation, v.fov);
        int near_pixels[3] = {0, 0, 0}, drawn[3] = {0, 0, 0};
        for (int flag : {kViewWhole, kViewFirstPerson}) {
            drawn[flag] = draw(bike, flag);
            save_image(std::string(shaders ? "shaders" : "fixed") + "-eye-" + std::to_string(flag));
            std::vector<float> depth(std::size_t(kWidth) * kHeight);
            gl.ReadPixels(0, 0, kWidth, kHeight, GL_DEPTH_COMPONENT, GL_FLOAT, depth.data());
            const double n = scenery().lighting.near_plane, f = scenery().lighting.far_plane;
            for (float d : depth) {
                if (d >= 1) continue;
                const double eye_distance = n * f / (f - d * (f - n));
                near_pixels[flag] += eye_distance < 0.5;
            }
        }
        EXPECT_GT(near_pixels[kViewWhole], 200);
        EXPECT_EQ(near_pixels[kViewFirstPerson], 0);
        EXPECT_GT(drawn[kViewFirstPerson], 100); // the front of the bike ahead
    }
}

// The side, front and back plates show the number texture, or without one the plate's
// background colour.
TEST_F(BikeDraw, PlatesShowTheNumberTextureOrTheirBackgroundColour) {
    REQUIRE_GENERATED_DATA(data_);
    auto count = [&](int r, int g, int b) {
        std::vector<std::uint8_t> px = read_pixels();
        int n = 0;
        for (std::size_t i = 0; i < px.size(); i += 4)
            n += std::abs(px[i] - r) < 70 && std::abs(px[i + 1] - g) < 70 &&
                 std::abs(px[i + 2] - b) < 70;
        return n;
    };
    for (bool shaders : shader_modes()) {
        SCOPED_TRACE(shaders ? "shaders" : "fixed");
        Bike *bike = make_bike(shaders);
        ASSERT_NE(bike, nullptr);
        // From behind and above the right side: the back plate and the right side plate.
        Vec3 frame = body_position(bike->body[kBodyFrame]);
        Vec3 right = body_vector_to_world(bike->body[kBodyFrame], {1, 0, 0});
        Vec3 back = body_vector_to_world(bike->body[kBodyFrame], {0, 0, 1});
        look(frame + back * 6 + right * 4 + Vec3{0, 4, 0}, frame + Vec3{0, 1.5, 0});
        const unsigned char green[3] = {0, 255, 0};
        std::copy(green, green + 3, parts_.number_background);
        parts_.number_texture = 0;
        draw(bike, kViewWhole);
        save_image(shaders ? "shaders-background" : "fixed-background");
        EXPECT_GT(count(0, 200, 0), 40);
        parts_.number_texture = solid_texture(3, {255, 0, 255});
        draw(bike, kViewWhole);
        save_image(shaders ? "shaders-number" : "fixed-number");
        EXPECT_LT(count(0, 200, 0), 5);
        EXPECT_GT(count(220, 0, 220), 40);
    }
}

TEST_F(BikeDraw, LeavesTheDefaultStateBehind) {
    REQUIRE_GENERATED_DATA(data_);
    for (bool shaders : shader_modes()) {
        SCOPED_TRACE(shaders ? "shaders" : "fixed");
        Bike *bike = make_bike(shaders);
        look_from_side(bike);
        draw(bike, kViewWhole);
        EXPECT_EQ(shader_current(), 0);
        GLint v = -1;
        if (render_caps().has_multitexture) {
            gl.GetIntegerv(GL_ACTIVE_TEXTURE_ARB, &v);
            EXPECT_EQ(v, GL_TEXTURE0_ARB);
            gl.GetIntegerv(GL_CLIENT_ACTIVE_TEXTURE_ARB, &v);
            EXPECT_EQ(v, GL_TEXTURE0_ARB);
            for (int unit = 1; unit < std::min(3, render_caps().texture_units); ++unit) {
                gl.ActiveTextureARB(GL_TEXTURE0_ARB + unit);
                EXPECT_FALSE(gl.IsEnabled(GL_TEXTURE_2D)) << "unit " << unit;
            }
            gl.ActiveTextureARB(GL_TEXTURE0_ARB);
        }
        EXPECT_FALSE(gl.IsEnabled(GL_BLEND));
        gl.GetIntegerv(GL_BLEND_SRC, &v);
        EXPECT_EQ(v, GL_ONE);
        gl.GetIntegerv(GL_BLEND_DST, &v);
        EXPECT_EQ(v, GL_ZERO);
        for (GLenum array : {GL_VERTEX_ARRAY, GL_NORMAL_ARRAY, GL_TEXTURE_COORD_ARRAY})
            EXPECT_FALSE(gl.IsEnabled(array));
        float colour[4];
        gl.GetFloatv(GL_CURRENT_COLOR, colour);
        EXPECT_EQ(colour[0] + colour[1] + colour[2] + colour[3], 4);
        EXPECT_EQ(material_fade(), 1);
    }
}

} // namespace
