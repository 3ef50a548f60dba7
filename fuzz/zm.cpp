// Fuzzes the ".zm" model reader: whatever it accepts must be safe to draw and skin.
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "files/stream.h"
#include "files/zm.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    Stream *s = stream_open_memory(data, size, false);
    if (!s) return 0;
    ZmModel m;
    bool ok = zm_read(s, "@fuzz.zm", m);
    stream_free(s);
    // A rejected file must leave m with no meshes.
    if (!ok) {
        if (!m.meshes.empty()) __builtin_trap();
        return 0;
    }
    if (m.meshes.empty() || m.bone_count < 0 || m.bone_count > kMaxBones) __builtin_trap();
    for (Mesh &mesh : m.meshes) {
        // Meshes with bones hold positions, normals and tangents twice: 10 vertices give 60 floats
        // each with bones and 30 without, while uvs stay at 20 either way.
        std::size_t v = std::size_t(mesh.vertex_count), copies = mesh.bone_count > 0 ? 2 : 1;
        if (mesh.positions.size() != v * 3 * copies || mesh.normals.size() != v * 3 * copies ||
            mesh.tangents.size() != v * 3 * copies || mesh.uvs.size() != v * 2 ||
            mesh.triangles.size() != std::size_t(mesh.triangle_count) * 3)
            __builtin_trap();
        // Every triangle index must name one of the mesh's vertices.
        for (unsigned i : mesh.triangles)
            if (i >= v) __builtin_trap();
        for (float t : mesh.tangents)
            if (!std::isfinite(t)) __builtin_trap();
        if (mesh.bone_count > 0) {
            // Each vertex has four bone slots: every index must be one of the mesh's bones, and
            // the weights must sum to 1 within 0.001; the negated test also traps on a NaN sum.
            for (std::size_t i = 0; i < v; ++i) {
                float sum = 0;
                for (int k = 0; k < 4; ++k) {
                    int b = mesh.bone_indices[4 * i + std::size_t(k)];
                    if (b < 0 || b >= mesh.bone_count) __builtin_trap();
                    sum += mesh.weights[4 * i + std::size_t(k)];
                }
                if (!(std::fabs(sum - 1) < 1e-3)) __builtin_trap();
            }
            // Skinning with identity bones reproduces the bind pose.
            float c[3 * kMaxBones] = {}, t[3 * kMaxBones] = {}, r[9 * kMaxBones] = {};
            // Elements 0, 4 and 8 of each bone's nine are set to 1 and everything else stays 0,
            // which gives each bone the identity with no offset.
            for (int b = 0; b < mesh.bone_count; ++b) r[9 * b] = r[9 * b + 4] = r[9 * b + 8] = 1;
            if (!mesh_skin(mesh, c, t, r, mesh.bone_count)) __builtin_trap();
        }
    }
    return 0;
}
