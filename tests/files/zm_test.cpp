// The ".zm" reader: both layouts, the header's meaning, influence folding, v flip, bind
// copies, tangents, skinning, and the rejection of malformed files.
#include <cmath>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "files/stream.h"
#include "files/zm.h"
#include "platform/log.h"
#include "platform/messages.h"
#include "support/log_capture.h"
#include "support/tempdir.h"

namespace {

bool read_text(const std::string &text, ZmModel &out, const char *name = "@test.zm") {
    Stream *s = stream_open_memory(text.data(), text.size(), false);
    bool ok = zm_read(s, name, out);
    stream_free(s);
    return ok;
}

int count_of(const std::string &text, const std::string &what) {
    int n = 0;
    for (std::size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
    return n;
}

// One triangle, two bones: vertex 0 on bone 0, vertex 1 split 0.3 / 0.7, vertex 2 with
// no weight at all.
const char *kTwoBones = "ZM2 2 arm\n"
                        "16 1 0.5 0.5 0.5 3 1\n"
                        "0 0 0  0 0 1  0 0  1 0\n"
                        "1 0 0  0 0 1  1 0.25  0.3 0.7\n"
                        "0 1 0  0 0 1  0 1  0 0\n"
                        "0 1 2\n";

TEST(ZmReader, FoldsWeightsIntoFourInfluencesAndKeepsTheBindPose) {
    ZmModel m;
    ASSERT_TRUE(read_text(kTwoBones, m));
    EXPECT_EQ(m.version, 2);
    EXPECT_EQ(m.bone_count, 2);
    ASSERT_EQ(m.meshes.size(), 1u);
    const Mesh &mesh = m.meshes[0];
    EXPECT_EQ(mesh.bone_count, 2);
    EXPECT_EQ(mesh.name, "@test.zm");
    // Weights (0.3, 0.7) on bones (0, 1), the rest empty.
    const float w1[4] = {0.3f, 0.7f, 0, 0};
    const int b1[4] = {0, 1, 0, 0};
    for (int k = 0; k < 4; ++k) {
        EXPECT_FLOAT_EQ(mesh.weights[4 + k], w1[k]);
        EXPECT_EQ(mesh.bone_indices[4 + k], b1[k]);
        // No weight at all: four quarters on bone 0.
        EXPECT_FLOAT_EQ(mesh.weights[8 + k], 0.25f);
        EXPECT_EQ(mesh.bone_indices[8 + k], 0);
    }
    // v flipped; drawn and bind copies of positions and normals.
    EXPECT_FLOAT_EQ(mesh.uvs[3], 0.75f);
    EXPECT_FLOAT_EQ(mesh.uvs[1], 1.0f);
    ASSERT_EQ(mesh.positions.size(), 18u);
    ASSERT_EQ(mesh.normals.size(), 18u);
    ASSERT_EQ(mesh.tangents.size(), 18u);
    for (int i = 0; i < 9; ++i) {
        EXPECT_EQ(mesh.positions[std::size_t(i)], mesh.positions[std::size_t(9 + i)]);
        EXPECT_EQ(mesh.tangents[std::size_t(i)], mesh.tangents[std::size_t(9 + i)]);
    }
}

TEST(ZmReader, MoreThanFourInfluencesWarnOncePerMeshAndKeepTheLargest) {
    std::string text = "ZM2 6 rider\n0 1 1 1 1 2 0\n";
    for (int v = 0; v < 2; ++v) text += "0 0 0 0 1 0 0 0  0.1 0.3 0.05 0.2 0.25 0.1\n";
    LogCapture log;
    ZmModel m;
    ASSERT_TRUE(read_text(text, m));
    EXPECT_EQ(count_of(log.text(), "Warning: vertex with more than 4 bone influences in '@test.zm'"), 1);
    // Bone 2 (0.05) is replaced by bone 4 (0.25); bone 5 (0.1) replaces bone 0 (0.1), the
    // first of the smallest. The four kept: bones 5, 1, 4, 3 with 0.1, 0.3, 0.25, 0.2.
    const Mesh &mesh = m.meshes[0];
    const int bones[4] = {5, 1, 4, 3};
    const float weights[4] = {0.1f / 0.85f, 0.3f / 0.85f, 0.25f / 0.85f, 0.2f / 0.85f};
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(mesh.bone_indices[std::size_t(k)], bones[k]);
        EXPECT_NEAR(mesh.weights[std::size_t(k)], weights[k], 1e-6);
    }
}

TEST(ZmReader, MeshHeadersGiveModeColourAndReflection) {
    struct Case {
        const char *header;
        float mode, colour[4];
        bool reflective;
    };
    const Case cases[] = {
        {"24 0.9 0.5 0.6 0.7", 24, {0.5f, 0.6f, 0.7f, 1}, false}, // shininess: alpha 1
        {"-1 0.4 0.2 0.3 1", -1, {0.2f, 0.3f, 1, 0.4f}, true},    // reflection, strength m1
        {"-2 0.8 1 0.5 0", -2, {1, 0.5f, 0, 0.8f}, false},        // self-lit
    };
    for (const Case &c : cases) {
        ZmModel m;
        std::string text = std::string("ZM1\n") + c.header + " 3 1\n0 0 0 0 0 1 0 0\n1 0 0 0 0 1 1 0\n0 1 0 0 0 1 0 1\n0 1 2\n";
        ASSERT_TRUE(read_text(text, m)) << c.header;
        const Mesh &mesh = m.meshes[0];
        EXPECT_EQ(mesh.mode, c.mode) << c.header;
        EXPECT_EQ(mesh.reflective, c.reflective) << c.header;
        EXPECT_EQ(mesh.bone_count, 0);
        EXPECT_TRUE(mesh.weights.empty());
        for (int k = 0; k < 4; ++k) EXPECT_FLOAT_EQ(mesh.colour[k], c.colour[k]) << c.header;
    }
    // The legacy layout: one rigid mesh, shininess 32, white.
    ZmModel legacy;
    ASSERT_TRUE(read_text("3 1\n0 0 0 0 0 1 0 0\n1 0 0 0 0 1 1 0\n0 1 0 0 0 1 0 1\n0 1 2\n", legacy));
    EXPECT_EQ(legacy.version, 0);
    ASSERT_EQ(legacy.meshes.size(), 1u);
    EXPECT_EQ(legacy.meshes[0].mode, 32);
    for (float c : legacy.meshes[0].colour) EXPECT_EQ(c, 1);
}

TEST(ZmReader, ReadsMeshesUntilOneFailsAndDropsTheBrokenOne) {
    const char *tri = "3 1\n0 0 0 0 0 1 0 0\n1 0 0 0 0 1 1 0\n0 1 0 0 0 1 0 1\n0 1 2\n";
    ZmModel m;
    ASSERT_TRUE(read_text(std::string("ZM1\n1 1 1 1 1 ") + tri + "2 1 1 1 1 " + tri + "3 1 1 1 1 3 1\n0 0 0", m));
    ASSERT_EQ(m.meshes.size(), 2u);
    EXPECT_EQ(m.meshes[1].mode, 2);
}

// A triangle in the xy plane, counter-clockwise from +z: mapped plainly (u along +x, v
// along +y) the rule turns the tangent against u, to -x; mapped mirrored (u along -x) it
// keeps u's direction, -x again.
TEST(ZmReader, TangentsFollowTheRuleForPlainAndMirroredMaps) {
    struct Case {
        const char *uvs[3];
        float tx;
    };
    const Case cases[] = {{{"0 0", "1 0", "0 1"}, -1}, {{"1 0", "0 0", "1 1"}, -1}};
    for (const Case &c : cases) {
        std::string text = std::string("ZM1\n8 1 1 1 1 3 1\n") + "0 0 0 0 0 1 " + c.uvs[0] +
                           "\n1 0 0 0 0 1 " + c.uvs[1] + "\n0 1 0 0 0 1 " + c.uvs[2] + "\n0 1 2\n";
        ZmModel m;
        ASSERT_TRUE(read_text(text, m));
        for (int v = 0; v < 3; ++v) {
            EXPECT_NEAR(m.meshes[0].tangents[std::size_t(3 * v)], c.tx, 1e-6);
            EXPECT_NEAR(m.meshes[0].tangents[std::size_t(3 * v + 1)], 0, 1e-6);
        }
    }
    // A triangle whose texture coordinates coincide still gets a unit tangent (along its
    // longer edge).
    ZmModel flat;
    ASSERT_TRUE(read_text("ZM1\n8 1 1 1 1 3 1\n0 0 0 0 0 1 0 0\n0 2 0 0 0 1 0 0\n1 0 0 0 0 1 0 0\n0 1 2\n", flat));
    EXPECT_NEAR(flat.meshes[0].tangents[1], 1, 1e-6);
}

TEST(ZmReader, RejectsMalformedFilesWithAMessage) {
    const std::string tri = "0 0 0 0 0 1 0 0\n1 0 0 0 0 1 1 0\n0 1 0 0 0 1 0 1\n";
    struct Case {
        const char *what;
        std::string text;
    };
    const Case cases[] = {
        {"empty", ""},
        {"not a model", "hello"},
        {"unknown version", "ZM3\n"},
        {"too many bones", "ZM2 11 x\n0 1 1 1 1 0 0\n"},
        {"negative bones", "ZM2 -1 x\n0 1 1 1 1 0 0\n"},
        {"no mesh", "ZM1\n"},
        {"index past the vertices", "ZM1\n0 1 1 1 1 3 1\n" + tri + "0 1 3\n"},
        {"negative index", "ZM1\n0 1 1 1 1 3 1\n" + tri + "0 -1 2\n"},
        {"negative vertex count", "ZM1\n0 1 1 1 1 -3 1\n" + tri + "0 1 2\n"},
        {"negative triangle count", "ZM1\n0 1 1 1 1 3 -1\n" + tri},
        {"counts beyond the file", "ZM1\n0 1 1 1 1 2000000000 2000000000\n" + tri},
        {"non-finite position", "ZM1\n0 1 1 1 1 3 1\n0 0 1e39 0 0 1 0 0\n" + tri.substr(16) + "0 1 2\n"},
        {"non-finite header", "ZM1\n1e39 1 1 1 1 3 1\n" + tri + "0 1 2\n"},
        {"truncated first mesh", "ZM1\n0 1 1 1 1 3 1\n0 0 0 0 0 1\n"},
        {"legacy index out of range", "3 1\n" + tri + "0 1 7\n"},
    };
    for (const Case &c : cases) {
        messages_clear();
        ZmModel m;
        m.name = "untouched";
        EXPECT_FALSE(read_text(c.text, m)) << c.what;
        EXPECT_TRUE(m.meshes.empty()) << c.what;
        const char *line = messages_shown_line(0);
        ASSERT_NE(line, nullptr) << c.what;
        EXPECT_NE(std::strstr(line, "@test.zm"), nullptr) << c.what << ": " << line;
    }
    // A later mesh with a bad index ends the model there; the good one stays.
    ZmModel m;
    ASSERT_TRUE(read_text("ZM1\n0 1 1 1 1 3 1\n" + tri + "0 1 2\n0 1 1 1 1 3 1\n" + tri + "0 1 9\n", m));
    EXPECT_EQ(m.meshes.size(), 1u);
}

TEST(ZmReader, LoadsThroughTheFileLayerFromGzipData) {
    VfsSandbox box;
    box.write_install("models.saf", saf_bytes({{"thing.zm.gz", gzip_bytes(kTwoBones)}}));
    box.reset();
    ZmModel m;
    ASSERT_TRUE(zm_load("@thing.zm", m));
    EXPECT_EQ(m.name, "@thing.zm");
    EXPECT_EQ(m.meshes.size(), 1u);
    EXPECT_FALSE(zm_load("@missing.zm", m));
}

TEST(ZmSkinning, MovesVerticesByTheirBonesFromTheBindCopy) {
    ZmModel m;
    ASSERT_TRUE(read_text(kTwoBones, m));
    Mesh &mesh = m.meshes[0];
    // Bone 0 stays; bone 1 turns a quarter about z round (1, 0, 0) and moves up by 2.
    const float centres[6] = {0, 0, 0, 1, 0, 0};
    const float translations[6] = {0, 0, 0, 1, 2, 0};
    const float rotations[18] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 0, -1, 0, 0, 0, 0, 1};
    ASSERT_TRUE(mesh_skin(mesh, centres, translations, rotations, 2));
    // Vertex 1 sits on bone 1's centre: 0.3 * (1, 0, 0) + 0.7 * (1, 2, 0).
    EXPECT_NEAR(mesh.positions[3], 1.0, 1e-6);
    EXPECT_NEAR(mesh.positions[4], 1.4, 1e-6);
    // Its normal (0, 0, 1) is unchanged by a turn about z; vertex 0 does not move.
    EXPECT_NEAR(mesh.normals[5], 1.0, 1e-6);
    EXPECT_EQ(mesh.positions[0], 0);
    // The bind copy is untouched, so skinning again from it gives the same.
    EXPECT_EQ(mesh.positions[9 + 4], 0);
    // A bone count other than the mesh's is refused.
    EXPECT_FALSE(mesh_skin(mesh, centres, translations, rotations, 1));
    // A skinned mesh without vertices reads and skins to nothing.
    ZmModel empty;
    ASSERT_TRUE(read_text("ZM2 2 arm\n0 1 1 1 1 0 0\n", empty));
    EXPECT_TRUE(mesh_skin(empty.meshes[0], centres, translations, rotations, 2));
}

} // namespace
