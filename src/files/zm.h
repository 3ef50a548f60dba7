// Models from ".zm" text files, without any drawing: the reader with its vertex
// post-processing (v flip, influence folding, bind-pose copies, tangents) and the
// skinning of a mesh on the CPU.
//
// File layouts (numbers in the scanner's "%f" and "%d" forms, separated by white space):
//   current: "ZM1" (rigid) or "ZM2 <bone count> <bone-set word>", then meshes until one
//            fails to read; each mesh "m0 m1 m2 m3 m4 V T", V vertices "x y z nx ny nz u v"
//            (+ one weight per bone in a ZM2 file) and T triangles of three vertex indices;
//   legacy:  "V T", the vertices and triangles of one rigid mesh.
// Mesh header: mode = m0 (>= 0 shininess, -1 reflection mesh, -2 self-lit); colour =
// (m2, m3, m4, a) with a = m1 when m0 < 0, else 1.
#pragma once
#include <string>
#include <vector>

struct Stream;

constexpr int kMaxBones = 10;           // MAX_BONE: the most bones a skinned model may have
constexpr float kModeReflection = -1.0f; // mode of an environment-reflection mesh
constexpr float kModeSelfLit = -2.0f;    // mode of a self-lit mesh
constexpr float kLegacyShininess = 32.0f;

// One mesh: one material of a model. Skinned meshes (bone_count > 0) keep two copies of
// positions, normals and tangents: the drawn copy (vertex_count * 3 floats) followed by
// the bind-pose copy (as many again).
struct Mesh {
    std::string name; // the file name the model was read under
    bool reflective = false;
    int vertex_count = 0;
    int triangle_count = 0;
    int bone_count = 0;
    float colour[4] = {1, 1, 1, 1};
    float mode = kLegacyShininess;
    std::vector<float> positions;
    std::vector<float> normals;
    std::vector<float> tangents;
    std::vector<float> uvs;              // 2 per vertex; v already flipped (1 - v of the file)
    std::vector<float> weights;          // 4 per vertex, summing to 1 (skinned meshes)
    std::vector<int> bone_indices;       // 4 per vertex, each 0 .. bone_count - 1
    std::vector<unsigned> triangles;     // 3 vertex indices per triangle, each < vertex_count
};

// A model as read from one file: its meshes in file order.
struct ZmModel {
    std::string name;
    int version = 0;    // 1 or 2; 0 for the legacy layout
    int bone_count = 0; // 0 for rigid models
    std::vector<Mesh> meshes;
};

// Reads a model from a stream. Meshes are read until one fails; a mesh that fails
// part-way is discarded, and the read fails when the first mesh does. Rejects with a
// message naming `name`: a version other than 1 or 2, a bone count outside 0..kMaxBones,
// a negative count or one the remaining data cannot hold, a non-finite number, and a
// triangle index outside 0..V-1 (such a mesh ends the read like one that fails). A
// vertex with more than four positive weights logs "Warning: vertex with more than 4
// bone influences in '<name>'" once per mesh. False leaves out empty.
bool zm_read(Stream *s, const char *name, ZmModel &out);
// Opens a virtual name ("rb") and reads it; false when it cannot be opened or read.
bool zm_load(const char *path, ZmModel &out);

// Recomputes the vertex tangents from positions and uvs (the drawn copy), each the
// normalised sum of its triangles' tangents along u; copied into the bind half of a
// skinned mesh.
void mesh_compute_tangents(Mesh &mesh);

// Software skinning: the drawn copy of positions, normals and tangents from the bind
// copy, a bind point p going to Σ weight * (R_b (p - centre_b) + translation_b) over the
// vertex's influences (normals and tangents with R_b only, normalised). Per bone:
// centres and translations 3 floats, rotations 9 floats column by column. Does nothing
// and returns false unless bone_count equals the mesh's (positive) bone count.
bool mesh_skin(Mesh &mesh, const float *centres, const float *translations,
               const float *rotations, int bone_count);
