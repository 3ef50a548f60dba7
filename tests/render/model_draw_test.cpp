// Drawing models offscreen: every drawing path gives the same picture (display lists,
// vertex arrays and immediate mode, with the shader programs and without), skinning on
// the GPU and in software agree on a rider posed by a real fall, and the materials: self-
// lit meshes, reflection meshes and the environment pass, specular maps.
#include "model_fixture.h"

#include "render/bike_draw.h"
#include "render/textures.h"
#include "sim/bike_pose.h"

#include <cstdio>

namespace {

enum Path { kLists, kArrays, kImmediate };
const char *const kPathNames[] = {"lists", "arrays", "immediate"};

// One quad in the plane z = 0 facing +z as a ".zm" mesh: header, four vertices, two
// triangles.
std::string quad_mesh(const std::string &header, float x0, float y0, float x1, float y1) {
    char text[512];
    std::snprintf(text, sizeof text,
                  "%s 4 2\n"
                  "%g %g 0 0 0 1 0 0\n%g %g 0 0 0 1 1 0\n%g %g 0 0 0 1 1 1\n%g %g 0 0 0 1 0 1\n"
                  "0 1 2\n0 2 3\n",
                  header.c_str(), x0, y0, x1, y0, x1, y1, x0, y1);
    return text;
}

void start_lit_pass() {
    gl.Enable(GL_LIGHTING);
    gl.Enable(GL_TEXTURE_2D);
    gl.TexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    material_set_fade(1);
}

// The environment pass as the bike and statue drawing set it up.
void start_env_pass(unsigned env) {
    gl.Disable(GL_LIGHTING);
    gl.Enable(GL_BLEND);
    gl.BlendFunc(GL_ONE, GL_ONE);
    material_bind_lit(env, 0, 0);
    material_bind_reflection(0);
    gl.Enable(GL_TEXTURE_2D);
}

class ModelPaths : public ModelDrawTest {
protected:
    // Loads name afresh for a path: the cache is emptied so display lists follow it.
    Model *load_for(const char *name, Path path) {
        models_release_all();
        model_display_lists_enable(path == kLists);
        render_settings().no_vertex_arrays = path == kImmediate;
        return model_load(name);
    }
};

TEST_F(ModelPaths, ARigidModelFillsItsProjectedBoxOnEveryPath) {
    GeneratedData data;
    REQUIRE_GENERATED_DATA(data);
    Mask reference;
    for (bool shaders : shader_modes()) {
        for (Path path : {kLists, kArrays, kImmediate}) {
            SCOPED_TRACE(std::string(shaders ? "shaders, " : "fixed, ") + kPathNames[path]);
            use_shaders(shaders);
            Model *frame = load_for("@crf450v2013_frame.zm", path);
            ASSERT_NE(frame, nullptr);
            EXPECT_EQ(frame->display_lists[0] != 0, path == kLists);
            // The frame from its right, a little ahead and above.
            Vec3 lo{1e9, 1e9, 1e9}, hi{-1e9, -1e9, -1e9};
            int triangles = 0;
            for (const Mesh &m : frame->meshes) {
                if (m.mode == kModeReflection) continue;
                triangles += m.triangle_count;
                for (int v = 0; v < m.vertex_count; ++v) {
                    Vec3 p = vec3(&m.positions[std::size_t(v) * 3]);
                    lo = {std::min(lo.x, p.x), std::min(lo.y, p.y), std::min(lo.z, p.z)};
                    hi = {std::max(hi.x, p.x), std::max(hi.y, p.y), std::max(hi.z, p.z)};
                }
            }
            Vec3 centre = (lo + hi) * 0.5;
            look(centre + Vec3{7, 1.5, -2}, centre);
            clear();
            start_lit_pass();
            material_bind_lit(material_white_texture(), 0, 0);
            model_draw(frame, eye(), {0, 0, 0}, nullptr, nullptr, nullptr, 0);
            material_restore_defaults();
            expect_no_gl_errors("drawing the frame");
            EXPECT_EQ(render_stats().model_polygons, triangles);
            Mask m = mask();
            save_image(std::string(shaders ? "shaders-" : "fixed-") + kPathNames[path]);
            int outside, inside;
            PixelBox box = project_box(lo, hi);
            split(m, box, outside, inside);
            EXPECT_EQ(outside, 0);
            const double fill = double(inside) / box.area(kWidth, kHeight);
            EXPECT_GT(fill, 0.15);
            EXPECT_LT(fill, 0.9);
            if (reference.on.empty())
                reference = m;
            else
                EXPECT_LT(difference(reference, m), 0.03);
        }
    }
}

TEST_F(ModelPaths, ARiderThrownOffSkinsAlikeOnTheGpuAndInSoftware) {
    GeneratedData data;
    REQUIRE_GENERATED_DATA(data);
    ASSERT_TRUE(data.load_track());
    Bike *bike = ridden_bike(2, true);
    ASSERT_NE(bike, nullptr);
    EXPECT_GT(bike->crash_timer, 0) << "the rider should be falling";
    BoneArrays bones;
    ASSERT_TRUE(bike_bone_arrays(bike->model, bike_pose(bike), bones));
    // Framed from the side of the bones' spread.
    Vec3 lo = vec3(bones.translations), hi = lo;
    for (int b = 1; b < kBoneCount; ++b) {
        Vec3 p = vec3(bones.translations + 3 * b);
        lo = {std::min(lo.x, p.x), std::min(lo.y, p.y), std::min(lo.z, p.z)};
        hi = {std::max(hi.x, p.x), std::max(hi.y, p.y), std::max(hi.z, p.z)};
    }
    const Vec3 centre = (lo + hi) * 0.5, torso = body_position(bike->body[kBodyTorso]);
    Mask reference;
    for (bool shaders : shader_modes()) {
        for (Path path : {kLists, kArrays, kImmediate}) {
            SCOPED_TRACE(std::string(shaders ? "shaders, " : "fixed, ") + kPathNames[path]);
            use_shaders(shaders);
            Model *body = load_for("@rider_body.zm", path);
            ASSERT_NE(body, nullptr);
            ASSERT_EQ(body->bone_count, kBoneCount);
            // Only the programs skin from a display list.
            EXPECT_EQ(body->display_lists[0] != 0, path == kLists && shaders);
            look(centre + Vec3{10, 2, 3}, centre);
            clear();
            start_lit_pass();
            material_bind_lit(material_white_texture(), 0, 0);
            model_draw(body, eye(), torso, bones.centres, bones.translations, bones.rotations,
                       kBoneCount);
            material_restore_defaults();
            expect_no_gl_errors("drawing the rider");
            Mask m = mask();
            save_image(std::string(shaders ? "shaders-" : "fixed-") + kPathNames[path]);
            EXPECT_GT(m.count(), 300);
            if (reference.on.empty())
                reference = m;
            else
                EXPECT_LT(difference(reference, m), 0.05);
        }
    }
    // The bind pose (a T-pose) put where the pelvis is covers other pixels.
    use_shaders(false);
    Model *body = model_load("@rider_body.zm");
    clear();
    start_lit_pass();
    material_bind_lit(material_white_texture(), 0, 0);
    gl.PushMatrix();
    gl.Translatef(bones.translations[24] - bones.centres[24],
                  bones.translations[25] - bones.centres[25],
                  bones.translations[26] - bones.centres[26]);
    model_draw(body, eye(), torso, nullptr, nullptr, nullptr, 0);
    gl.PopMatrix();
    material_restore_defaults();
    save_image("bind-pose");
    EXPECT_GT(difference(reference, mask()), 0.3);
    bike_destroy(bike);
}

// A self-lit mesh (left) and a lit one (right) with the sun behind them: the self-lit
// one shows its own colour, the lit one only the ambient light, also after the self-lit
// mesh has set and restored the lighting.
TEST_F(ModelDrawTest, ASelfLitMeshKeepsItsColourWithTheSunBehindIt) {
    VfsSandbox box;
    box.write_install("lamp.zm", "ZM1\n" + quad_mesh("-2 1 1 0.5 0.25", -1, -0.5, -0.1, 0.5) +
                                     quad_mesh("16 1 0 0 0", 0.1, -0.5, 1, 0.5));
    TrackLighting &light = scenery_edit().lighting;
    light.ambient[0] = light.ambient[1] = light.ambient[2] = 0.1f;
    light.global_ambient[0] = light.global_ambient[1] = light.global_ambient[2] = 0.1f;
    for (bool shaders : shader_modes()) {
        SCOPED_TRACE(shaders ? "shaders" : "fixed");
        use_shaders(shaders);
        models_release_all();
        Model *lamp = model_load("@lamp.zm");
        ASSERT_NE(lamp, nullptr);
        look({0, 0, 3}, {0, 0, 0});
        sun({0, 0.2, -1}); // from behind the quads
        clear();
        start_lit_pass();
        material_bind_lit(material_white_texture(), 0, 0);
        model_draw(lamp, eye(), {0, 0, 0}, nullptr, nullptr, nullptr, 0);
        model_draw(lamp, eye(), {0, 0, 0}, nullptr, nullptr, nullptr, 0); // after a restore
        material_restore_defaults();
        save_image(shaders ? "shaders" : "fixed");
        std::vector<std::uint8_t> px = read_pixels();
        double left[3], right[3];
        block_mean(px, 30, 40, 50, 56, left);
        block_mean(px, 78, 40, 98, 56, right);
        EXPECT_NEAR(left[0], 255, 6);
        EXPECT_NEAR(left[1], 128, 6);
        EXPECT_NEAR(left[2], 64, 6);
        for (double c : right) EXPECT_NEAR(c, 0.2 * 255, 8); // light 0 and global ambient
    }
}

// A reflection mesh stored before the opaque one (left, right): the opaque pass draws
// only the opaque mesh, the environment pass only the reflection, in the environment's
// colour times its strength, faded with a fading ghost.
TEST_F(ModelDrawTest, AReflectionMeshShowsOnlyInTheEnvironmentPass) {
    VfsSandbox box;
    box.write_install("chrome.zm", "ZM1\n" + quad_mesh("-1 0.8 1 1 1", -1, -0.5, -0.1, 0.5) +
                                       quad_mesh("16 1 0 0 0", 0.1, -0.5, 1, 0.5));
    for (bool shaders : shader_modes()) {
        SCOPED_TRACE(shaders ? "shaders" : "fixed");
        use_shaders(shaders);
        models_release_all();
        Model *chrome = model_load("@chrome.zm");
        ASSERT_NE(chrome, nullptr);
        EXPECT_TRUE(model_needs_reflection(chrome));
        look({0, 0, 3}, {0, 0, 0});
        sun({0, 0, 1});
        const unsigned env = solid_texture(3, {50, 200, 100});
        const double rotation[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
        for (float fade : {1.0f, 0.5f}) {
            clear();
            start_lit_pass();
            material_bind_lit(material_white_texture(), 0, 0);
            model_draw(chrome, eye(), {0, 0, 0}, nullptr, nullptr, nullptr, 0);
            std::vector<std::uint8_t> opaque = read_pixels();
            gl.Clear(GL_COLOR_BUFFER_BIT);
            material_set_fade(fade);
            start_env_pass(env);
            model_draw_reflection(chrome, eye(), {0, 0, 0}, rotation, nullptr, nullptr, nullptr, 0);
            material_set_fade(1);
            material_restore_defaults();
            gl.Enable(GL_LIGHTING);
            save_image(std::string(shaders ? "shaders" : "fixed") + (fade < 1 ? "-faded" : ""));
            std::vector<std::uint8_t> reflected = read_pixels();
            double left[3], right[3];
            block_mean(opaque, 30, 40, 50, 56, left);
            block_mean(opaque, 78, 40, 98, 56, right);
            EXPECT_LT(left[0] + left[1] + left[2], 3);
            EXPECT_GT(right[0], 100);
            block_mean(reflected, 30, 40, 50, 56, left);
            block_mean(reflected, 78, 40, 98, 56, right);
            const double want[3] = {50, 200, 100};
            for (int c = 0; c < 3; ++c) EXPECT_NEAR(left[c], want[c] * 0.8 * fade, 4) << c;
            EXPECT_LT(right[0] + right[1] + right[2], 3);
        }
    }
    // With reflections off nothing needs the pass.
    render_settings().reflections = false;
    EXPECT_FALSE(model_needs_reflection(model_load("@chrome.zm")));
}

// norm_spec_lit adds the specular map's highlight where lit, with a black material
// specular, adds none. Only the programs read specular maps.
TEST_F(ModelDrawTest, ASpecularMapAddsAHighlightThatLitDoesNot) {
    if (!linked()) GTEST_SKIP() << "specular maps need the shader programs";
    VfsSandbox box;
    box.write_install("panel.zm", "ZM1\n" + quad_mesh("16 1 0 0 0", -2, -1.5, 2, 1.5));
    TrackLighting &light = scenery_edit().lighting;
    light.ambient[0] = light.ambient[1] = light.ambient[2] = 0.1f;
    light.global_ambient[0] = light.global_ambient[1] = light.global_ambient[2] = 0;
    Model *panel = model_load("@panel.zm");
    ASSERT_NE(panel, nullptr);
    const unsigned base = solid_texture(3, {100, 100, 100});
    const unsigned normal = solid_texture(3, {128, 128, 255});
    const unsigned specular = solid_texture(4, {255, 255, 255, 20});
    double rise[2];
    for (int with_maps = 0; with_maps < 2; ++with_maps) {
        look({0, 0, 2.5}, {0, 0, 0}, 70);
        sun({0, 0, 1});
        clear();
        start_lit_pass();
        if (with_maps)
            material_bind_lit(base, normal, specular);
        else
            material_bind_lit(base, 0, 0);
        EXPECT_EQ(shader_current(), with_maps ? kShaderNormSpecLit : kShaderLit);
        model_draw(panel, eye(), {0, 0, 0}, nullptr, nullptr, nullptr, 0);
        material_restore_defaults();
        save_image(with_maps ? "norm_spec_lit" : "lit");
        std::vector<std::uint8_t> px = read_pixels();
        double centre[3], corner[3];
        block_mean(px, 60, 44, 67, 51, centre);
        block_mean(px, 4, 4, 11, 11, corner);
        rise[with_maps] = centre[0] - corner[0];
    }
    EXPECT_LT(rise[0], 25);
    EXPECT_GT(rise[1], 70);
}

// The editor's wire-frame: the edges of each triangle, nothing inside.
TEST_F(ModelDrawTest, AWireFrameDrawsTheEdgesOnly) {
    Mesh m;
    m.vertex_count = 3;
    m.triangle_count = 1;
    m.positions = {-1, -1, 0, 1, -1, 0, 0, 1, 0};
    m.triangles = {0, 1, 2};
    look({0, 0, 3}, {0, 0, 0});
    clear();
    gl.Disable(GL_LIGHTING);
    gl.Color4f(1, 1, 1, 1);
    mesh_draw_wire(m);
    double corner[2][2] = {}, centre_x = 0, centre_y = 0;
    for (int k = 0; k < 2; ++k)
        ASSERT_TRUE(project(vec3(&m.positions[std::size_t(k) * 3]), corner[k][0], corner[k][1]));
    ASSERT_TRUE(project({0, -1.0 / 3, 0}, centre_x, centre_y));
    Mask drawn = mask();
    EXPECT_FALSE(drawn.on[std::size_t(centre_y) * kWidth + std::size_t(centre_x)]);
    // The bottom edge, half way along.
    const int x = int((corner[0][0] + corner[1][0]) / 2), y = int(std::lround(corner[0][1]));
    bool edge = false;
    for (int dy = -1; dy <= 1; ++dy) edge = edge || drawn.on[std::size_t(y + dy) * kWidth + x];
    EXPECT_TRUE(edge);
    EXPECT_GT(drawn.count(), 100);
    EXPECT_LT(drawn.count(), 600);
}

} // namespace
