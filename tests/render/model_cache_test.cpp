// The model cache: one load per name, the case warning, generations and the purge, the
// level-of-detail variants found in the file index, the level-of-detail walk, and the
// ray-tracer export of a mesh. No drawing here.
#include "render/model.h"
#include "render/render_settings.h"
#include "support/log_capture.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// A rigid one-triangle model whose shininess tells the files apart.
std::string triangle_zm(int tag) {
    return "ZM1\n" + std::to_string(tag) +
           " 1 1 1 1 3 1\n0 0 0 0 0 1 0 0\n1 0 0 0 0 1 1 0\n0 1 0 0 0 1 0 1\n0 1 2\n";
}

class ModelCache : public ::testing::Test {
protected:
    void SetUp() override {
        models_release_all();
        render_settings() = RenderSettings();
    }
    void TearDown() override { models_release_all(); }
    VfsSandbox box;
};

TEST_F(ModelCache, LoadsEachNameOnceAndWarnsOnACaseMismatch) {
    box.write_install("models/box.zm", triangle_zm(7));
    LogCapture log;
    Model *a = model_load("@models/box.zm");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->meshes.size(), 1u);
    EXPECT_EQ(model_load("@models/box.zm"), a);
    EXPECT_EQ(log.text().find("case mismatch"), std::string::npos);
    EXPECT_EQ(model_load("@Models/BOX.zm"), a);
    EXPECT_NE(log.text().find("Warning: case mismatch on '@Models/BOX.zm'"), std::string::npos);
    EXPECT_EQ(model_cache_count(), 1);
    EXPECT_EQ(model_load("@models/missing.zm"), nullptr);
    EXPECT_EQ(model_load(""), nullptr);
    EXPECT_EQ(model_load(nullptr), nullptr);
    EXPECT_EQ(model_cache_count(), 1);
}

TEST_F(ModelCache, PurgeKeepsGenerationZeroAndWhatTheNewGenerationRequested) {
    for (const char *name : {"start.zm", "old.zm", "again.zm", "new.zm"})
        box.write_install(name, triangle_zm(1));
    Model *start = model_load("@start.zm"); // before the first track: generation 0
    model_new_generation();
    Model *old_one = model_load("@old.zm");
    Model *again = model_load("@again.zm");
    model_new_generation();
    EXPECT_EQ(model_load("@again.zm"), again); // requested again in the new generation
    Model *fresh = model_load("@new.zm");
    EXPECT_EQ(model_load("@start.zm"), start);
    EXPECT_EQ(start->generation, 0);
    ASSERT_NE(old_one, nullptr);
    model_purge();
    EXPECT_EQ(model_cache_count(), 3);
    // The survivors are the same records; the purged name loads afresh.
    EXPECT_EQ(model_load("@start.zm"), start);
    EXPECT_EQ(model_load("@again.zm"), again);
    EXPECT_EQ(model_load("@new.zm"), fresh);
    EXPECT_EQ(model_cache_count(), 3);
    EXPECT_NE(model_load("@old.zm"), nullptr);
    EXPECT_EQ(model_cache_count(), 4);
}

TEST_F(ModelCache, VariantsComeFromTheIndexInAscendingDistance) {
    box.write_install("trees/pine.zm", triangle_zm(1));
    box.write_install("trees/pine_lod6.zm.gz", gzip_bytes(triangle_zm(6)));
    box.write_install("trees/pine_lod5.zm", triangle_zm(5));
    // Not variants: another model's, one with nothing after "_lod", one without a number,
    // a number that is not finite, and distances no view reaches.
    box.write_install("trees/pinecone_lod3.zm", triangle_zm(3));
    box.write_install("trees/pine_lod.zm", triangle_zm(9));
    box.write_install("trees/pine_lodx.zm", triangle_zm(9));
    box.write_install("trees/pine_lodnan.zm", triangle_zm(9));
    box.write_install("trees/pine_lodinf.zm", triangle_zm(9));
    box.write_install("trees/pine_lod1e9.zm", triangle_zm(9));
    box.write_install("trees/pine_lod-400.zm", triangle_zm(9));
    // A variant that cannot be read is skipped.
    box.write_install("trees/pine_lod7.zm", "ZM9\n");
    Model *pine = model_load("@trees/pine.zm");
    ASSERT_NE(pine, nullptr);
    std::vector<float> distances, tags;
    for (Model *v = pine->lod_next; v; v = v->lod_next) {
        distances.push_back(v->lod_distance);
        tags.push_back(v->meshes[0].mode);
    }
    EXPECT_EQ(distances, (std::vector<float>{32, 64}));
    EXPECT_EQ(tags, (std::vector<float>{5, 6}));
    EXPECT_EQ(pine->variants.size(), 2u);
    // A name without "@" is a plain path: no variants.
    box.write_install("rock.zm", triangle_zm(1));
    box.write_install("rock_lod5.zm", triangle_zm(5));
    Model *rock = model_load((box.install() + "rock.zm").c_str());
    ASSERT_NE(rock, nullptr);
    EXPECT_EQ(rock->lod_next, nullptr);
}

TEST(ModelLod, TheWalkTakesEachVariantFromItsDistance) {
    // The full model and variants at 32 and 64 (as "_lod5" and "_lod6" give them).
    Model full, v32, v64;
    v32.lod_distance = 32;
    v64.lod_distance = 64;
    full.lod_next = &v32;
    v32.lod_next = &v64;
    struct Case {
        float bias, scale;
        double distance;
        const Model *want;
    } cases[] = {
        // model_detail 50: bias 0, scale 1.
        {0, 1, 0, &full},
        {0, 1, 31.9, &full},
        {0, 1, 32, &v32},
        {0, 1, 63.9, &v32},
        {0, 1, 64, &v64},
        {0, 1, 1e6, &v64},
        // model_detail 0: bias 50, scale 8; the 32 variant always, 64 from 14 / 8.
        {50, 8, 0, &v32},
        {50, 8, 1.74, &v32},
        {50, 8, 1.75, &v64},
        // model_detail 100: scale 0, the full model at any distance.
        {0, 0, 1e6, &full},
        // Scale 2 halves the distances; a negative bias pushes them out.
        {0, 2, 16, &v32},
        {0, 2, 32, &v64},
        {-32, 1, 63.9, &full},
        {-32, 1, 64, &v32},
    };
    for (const Case &c : cases) {
        render_settings().model_lod_bias = c.bias;
        render_settings().model_lod_scale = c.scale;
        EXPECT_EQ(model_lod_choose(&full, c.distance), c.want)
            << "bias " << c.bias << " scale " << c.scale << " distance " << c.distance;
    }
    // A variant passed over stops the walk even when a later one would qualify.
    v64.lod_distance = 16;
    render_settings().model_lod_bias = 0;
    render_settings().model_lod_scale = 1;
    EXPECT_EQ(model_lod_choose(&full, 20), &full);
    render_settings() = RenderSettings();
}

TEST(MeshExport, OneTriangleAsAMesh2Object) {
    Mesh m;
    m.vertex_count = 3;
    m.triangle_count = 1;
    m.positions = {0, 0, 0, 1, 0, 0, 0, 2.5f, -1};
    m.normals = {0, 0, 1, 0, 0, 1, 0, 0, 1};
    m.uvs = {0, 1, 1, 1, 0, 0.25f};
    m.triangles = {0, 1, 2};
    std::FILE *f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    ASSERT_TRUE(mesh_export_pov(m, f));
    std::rewind(f);
    std::string text;
    for (int c; (c = std::fgetc(f)) != EOF;) text.push_back(char(c));
    std::fclose(f);
    EXPECT_EQ(text, "mesh2 {\n"
                    "\tvertex_vectors {\n"
                    "\t\t3,\n"
                    "\t\t<0.000000,0.000000,0.000000>,\n"
                    "\t\t<1.000000,0.000000,0.000000>,\n"
                    "\t\t<0.000000,2.500000,-1.000000>\n"
                    "\t}\n"
                    "\tnormal_vectors {\n"
                    "\t\t3,\n"
                    "\t\t<0.000000,0.000000,1.000000>,\n"
                    "\t\t<0.000000,0.000000,1.000000>,\n"
                    "\t\t<0.000000,0.000000,1.000000>\n"
                    "\t}\n"
                    "\tuv_vectors {\n"
                    "\t\t3,\n"
                    "\t\t<0.000000,1.000000>,\n"
                    "\t\t<1.000000,1.000000>,\n"
                    "\t\t<0.000000,0.250000>\n"
                    "\t}\n"
                    "\tface_indices {\n"
                    "\t\t1,\n"
                    "\t\t<0,1,2>\n"
                    "\t}\n"
                    "}\n");
}

TEST(EnvCoordinates, PolarSkyWithTheZenithAtTheCentre) {
    struct Case {
        Vec3 w;
        float u, v;
    } cases[] = {
        {{0, 1, 0}, 0.5f, 0.5f},  // straight up: the centre
        {{0, -3, 0}, 0.5f, 0.5f}, // straight down has no direction: the centre too
        {{0, 0, 0}, 0.5f, 0.5f},  // no direction at all
        {{2, 0, 0}, 0.75f, 0.5f}, // the horizon at radius 0.25
        {{0, 0, -1}, 0.5f, 0.25f},  {{1, 1, 0}, 0.625f, 0.5f}, // 45 degrees up: half way
        {{0, -1, 1}, 0.5f, 0.875f},                            // below the horizon, beyond it
    };
    for (const Case &c : cases) {
        float u = -1, v = -1;
        env_polar_coordinates(c.w, u, v);
        EXPECT_NEAR(u, c.u, 1e-6) << c.w.x << " " << c.w.y << " " << c.w.z;
        EXPECT_NEAR(v, c.v, 1e-6) << c.w.x << " " << c.w.y << " " << c.w.z;
    }
}

} // namespace
