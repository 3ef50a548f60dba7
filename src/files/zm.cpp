/*
 * Reads ".zm" text models into meshes and skins them on the CPU. zm_read picks the versioned or
 * legacy layout from the first non-blank character, then reads one mesh header after another and
 * hands each body to read_body. read_body checks the counts against the data left, scans the
 * vertices, folds bone weights into four slots and checks the triangle indices. finish_mesh then
 * appends the bind-pose halves and fills in tangents. mesh_skin later rewrites the drawn first
 * half from that untouched second half, so it relies on the layout finish_mesh builds.
 */
#include "files/zm.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "files/stream.h"
#include "files/vfs.h"
#include "platform/log.h"
#include "platform/messages.h"

namespace {

// The shortest text of one number with its separator ("0 ").
constexpr std::int64_t kMinNumberChars = 2;
// Without a known remaining size (gzip data), arrays grow as data actually arrives, from
// at most this many entries reserved.
constexpr int kReserveCap = 4096;

// kBad means read_body has already shown a message. kEnd means a scan stopped part-way, and
// zm_read reports it only when the first mesh is the one that stopped.
enum class MeshRead { kOk, kEnd, kBad };

bool finite_all(const float *v, int n) {
    for (int i = 0; i < n; ++i)
        if (!std::isfinite(v[i])) return false;
    return true;
}

// Whether the data left in s can hold `count` records of `numbers` numbers each.
bool fits(Stream *s, std::int64_t count, int numbers) {
    // A negative result means the size is unknown.
    std::int64_t remaining = stream_remaining(s);
    if (remaining < 0) return true; // unknown: bounded by what actually reads
    // The +1 allows for the last number, which needs no separator. Three numbers "0 0 0" take 5
    // characters, and 3 * 2 = 6 <= 5 + 1.
    return count * numbers * kMinNumberChars <= remaining + 1;
}

// Folds one vertex's per-bone weights into four influence slots: each positive weight,
// in bone order, takes the slot holding the smallest weight (the first such); then the
// slots are normalised, or all become 0.25 on bone 0 when nothing was positive. Returns
// true when an influence had to be replaced.
bool fold_influences(const float *file_weights, int bones, float *weights, int *indices) {
    bool replaced = false;
    for (int k = 0; k < 4; ++k) {
        weights[k] = 0;
        indices[k] = 0;
    }
    for (int b = 0; b < bones; ++b) {
        float w = file_weights[b];
        // Zero and negative weights take no slot.
        if (!(w > 0)) continue;
        // The lowest-weight slot wins, and ties go to the lower index. Because every slot starts
        // at 0, the first four positive weights fill slots 0..3 in order. With weights 0.5 0.2 0.1
        // 0.4 0.3, the fifth weight replaces the 0.1 in slot 2.
        int slot = 0;
        for (int k = 1; k < 4; ++k)
            if (weights[k] < weights[slot]) slot = k;
        // A slot that is already non-zero only happens from a fifth positive weight onward.
        if (weights[slot] != 0) replaced = true;
        weights[slot] = w;
        indices[slot] = b;
    }
    float sum = weights[0] + weights[1] + weights[2] + weights[3];
    // A zero sum means no weight was positive. Four 0.25s on bone 0 give bone 0 full weight. A
    // finite set of weights can still overflow to an infinite sum.
    if (sum == 0 || !std::isfinite(sum)) {
        for (int k = 0; k < 4; ++k) {
            weights[k] = 0.25f;
            indices[k] = 0;
        }
    } else {
        for (int k = 0; k < 4; ++k) weights[k] /= sum;
    }
    return replaced;
}

void reserve_for(Stream *s, Mesh &m, int v, int t, int bones) {
    bool known = stream_remaining(s) >= 0;
    // When the size is known, fits() has already bounded the counts. Otherwise the counts are
    // unverified, so the reservation is capped, and further growth happens only as data arrives.
    std::size_t nv = std::size_t(known ? v : std::min(v, kReserveCap));
    std::size_t nt = std::size_t(known ? t : std::min(t, kReserveCap));
    // Skinned meshes double this because finish_mesh appends the bind copy.
    m.positions.reserve(nv * 3 * (bones > 0 ? 2 : 1));
    m.normals.reserve(nv * 3 * (bones > 0 ? 2 : 1));
    m.uvs.reserve(nv * 2);
    if (bones > 0) {
        m.weights.reserve(nv * 4);
        m.bone_indices.reserve(nv * 4);
    }
    m.triangles.reserve(nt * 3);
}

// Reads V vertices and T triangles into m (the counts already read). kBad when the
// data are out of range (with a message), kEnd when they stop part-way.
MeshRead read_body(Stream *s, const char *name, int v, int t, int bones, Mesh &m) {
    // Negative counts are rejected before they reach the size arithmetic below.
    if (v < 0 || t < 0) {
        show_messagef("Bad model '%.200s': negative vertex or triangle count (%d, %d)", name, v,
                      t);
        return MeshRead::kBad;
    }
    // Each vertex carries 8 + bones numbers and each triangle 3. The total is passed as a count of
    // one-number records.
    if (!fits(s, std::int64_t(v) * (8 + bones) + std::int64_t(t) * 3, 1)) {
        show_messagef("Bad model '%.200s': %d vertices and %d triangles do not fit in the file",
                      name, v, t);
        return MeshRead::kBad;
    }
    reserve_for(s, m, v, t, bones);
    bool warned = false;
    // bones is at most kMaxBones, because zm_read rejects larger counts.
    float fw[kMaxBones];
    for (int i = 0; i < v; ++i) {
        float f[8];
        if (stream_scan(s, "%f %f %f %f %f %f %f %f", &f[0], &f[1], &f[2], &f[3], &f[4], &f[5],
                        &f[6], &f[7]) != 8)
            return MeshRead::kEnd;
        for (int b = 0; b < bones; ++b)
            if (stream_scan(s, "%f", &fw[b]) != 1) return MeshRead::kEnd;
        if (!finite_all(f, 8) || !finite_all(fw, bones)) {
            show_messagef("Bad model '%.200s': vertex %d has a non-finite number", name, i);
            return MeshRead::kBad;
        }
        m.positions.insert(m.positions.end(), f, f + 3);
        m.normals.insert(m.normals.end(), f + 3, f + 6);
        m.uvs.push_back(f[6]);
        // The file's v is flipped here, once, at load.
        m.uvs.push_back(1.0f - f[7]);
        if (bones > 0) {
            float w[4];
            int idx[4];
            // warned lives for one read_body call, so the warning is logged at most once per mesh.
            if (fold_influences(fw, bones, w, idx) && !warned) {
                log_printf("Warning: vertex with more than 4 bone influences in '%.900s'\n", name);
                warned = true;
            }
            m.weights.insert(m.weights.end(), w, w + 4);
            m.bone_indices.insert(m.bone_indices.end(), idx, idx + 4);
        }
    }
    for (int i = 0; i < t; ++i) {
        int a, b, c;
        if (stream_scan(s, "%d %d %d", &a, &b, &c) != 3) return MeshRead::kEnd;
        // Indices are bounded here so that mesh_compute_tangents and mesh_skin can index the
        // vertex arrays without checks.
        if (a < 0 || b < 0 || c < 0 || a >= v || b >= v || c >= v) {
            show_messagef("Bad model '%.200s': triangle %d uses a vertex outside 0..%d", name, i,
                          v - 1);
            return MeshRead::kBad;
        }
        m.triangles.push_back(unsigned(a));
        m.triangles.push_back(unsigned(b));
        m.triangles.push_back(unsigned(c));
    }
    // The counts are set only after every vertex and triangle has been read.
    m.vertex_count = v;
    m.triangle_count = t;
    m.bone_count = bones;
    return MeshRead::kOk;
}

// The bind-pose halves of a skinned mesh, and its tangents.
void finish_mesh(Mesh &m) {
    // Afterwards positions and normals each hold vertex_count * 3 floats twice: the drawn copy,
    // then an identical bind copy.
    if (m.bone_count > 0) {
        m.positions.insert(m.positions.end(), m.positions.begin(), m.positions.end());
        m.normals.insert(m.normals.end(), m.normals.begin(), m.normals.end());
    }
    // This runs after the duplication, so bone_count is already set and tangents are sized for
    // both halves.
    mesh_compute_tangents(m);
}

struct V3 {
    double x, y, z;
};
V3 sub(V3 a, V3 b) {
    return {a.x - b.x, a.y - b.y, a.z - b.z};
}
V3 scale(V3 a, double k) {
    return {a.x * k, a.y * k, a.z * k};
}
V3 cross(V3 a, V3 b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
double dot(V3 a, V3 b) {
    return a.x * b.x + a.y * b.y + a.z * b.z;
}
// Reads vertex i from the first (drawn) third-per-vertex block of the array.
V3 at(const std::vector<float> &v, unsigned i) {
    return {v[3 * i], v[3 * i + 1], v[3 * i + 2]};
}

} // namespace

bool zm_read(Stream *s, const char *name, ZmModel &out) {
    // out is cleared first, so every false return leaves it empty. The model is moved in only on
    // success.
    out = ZmModel{};
    if (!s) return false;
    if (!name) name = "";
    ZmModel model;
    model.name = name;
    int version = 0, bones = 0;
    bool legacy = false;
    while (stream_peek(s) >= 0 && std::isspace(stream_peek(s))) stream_getc(s);
    if (stream_peek(s) == 'Z') {
        if (stream_scan(s, "ZM%d", &version) != 1) {
            show_messagef("Bad model '%.200s': no version after \"ZM\"", name);
            return false;
        }
        if (version != 1 && version != 2) {
            show_messagef("Bad model '%.200s': unknown version %d", name, version);
            return false;
        }
        if (version == 2) {
            // The bone-set word is skipped with a suppressed conversion, which the scan's return
            // does not count, so success returns 1.
            if (stream_scan(s, "%d %*1023s", &bones) != 1) {
                show_messagef("Bad model '%.200s': no bone count", name);
                return false;
            }
            if (bones < 0 || bones > kMaxBones) {
                show_messagef("Bad model '%.200s': %d bones (at most %d)", name, bones, kMaxBones);
                return false;
            }
        }
    } else {
        legacy = true;
    }
    model.version = version;
    model.bone_count = bones;

    for (;;) {
        Mesh m;
        m.name = name;
        int v = 0, t = 0;
        if (legacy) {
            // The legacy layout has a single mesh, so the second pass stops here.
            if (!model.meshes.empty()) break;
            if (stream_scan(s, "%d %d", &v, &t) != 2) {
                show_messagef("Bad model '%.200s': neither a \"ZM\" header nor counts", name);
                return false;
            }
            m.mode = kLegacyShininess;
        } else {
            float h[5];
            // After at least one mesh, a header that fails to scan is the normal end of the model.
            if (stream_scan(s, "%f %f %f %f %f %d %d", &h[0], &h[1], &h[2], &h[3], &h[4], &v, &t) !=
                7) {
                if (model.meshes.empty()) {
                    show_messagef("Bad model '%.200s': no mesh", name);
                    return false;
                }
                break;
            }
            if (!finite_all(h, 5)) {
                show_messagef("Bad model '%.200s': a mesh header has a non-finite number", name);
                if (model.meshes.empty()) return false;
                break;
            }
            m.mode = h[0];
            m.colour[0] = h[2];
            m.colour[1] = h[3];
            m.colour[2] = h[4];
            // Alpha comes from m1 only for negative modes. For example, "-1 0.5 1 1 1" gives
            // colour (1, 1, 1, 0.5) on a reflective mesh.
            m.colour[3] = h[0] < 0 ? h[1] : 1.0f;
            m.reflective = h[0] == kModeReflection;
        }
        MeshRead r = read_body(s, name, v, t, bones, m);
        // A failing later mesh is discarded while the earlier ones are kept. Only a failing first
        // mesh fails the whole read.
        if (r != MeshRead::kOk) {
            if (model.meshes.empty()) {
                if (r == MeshRead::kEnd) show_messagef("Bad model '%.200s': the data end early", name);
                return false;
            }
            break;
        }
        finish_mesh(m);
        model.meshes.push_back(std::move(m));
    }
    out = std::move(model);
    return true;
}

bool zm_load(const char *path, ZmModel &out) {
    out = ZmModel{};
    if (!path || !*path) return false;
    Stream *s = vfs_open(path, "rb");
    if (!s) return false;
    bool ok = zm_read(s, path, out);
    vfs_close(s);
    return ok;
}

void mesh_compute_tangents(Mesh &m) {
    // 2^-20 serves two purposes: it is the smallest uv determinant treated as usable, and it is
    // the length of the fallback tangent. A degenerate triangle therefore barely shifts a vertex
    // that other triangles already give a tangent.
    const double kTiny = std::ldexp(1.0, -20);
    std::size_t n = std::size_t(m.vertex_count);
    std::vector<double> sum(n * 3, 0.0);
    for (int k = 0; k < m.triangle_count; ++k) {
        unsigned i0 = m.triangles[3 * k], i1 = m.triangles[3 * k + 1], i2 = m.triangles[3 * k + 2];
        V3 p0 = at(m.positions, i0), p1 = at(m.positions, i1), p2 = at(m.positions, i2);
        V3 e1 = sub(p1, p0), e2 = sub(p2, p0);
        double s0 = m.uvs[2 * i0], t0 = m.uvs[2 * i0 + 1];
        double ds1 = m.uvs[2 * i1] - s0, dt1 = m.uvs[2 * i1 + 1] - t0;
        double ds2 = m.uvs[2 * i2] - s0, dt2 = m.uvs[2 * i2 + 1] - t0;
        // det is twice the signed uv-area of the triangle.
        double det = ds1 * dt2 - ds2 * dt1;
        V3 tan;
        if (std::fabs(det) >= kTiny) {
            tan = scale(sub(scale(e1, dt2), scale(e2, dt1)), 1.0 / det);
            V3 bit = scale(sub(scale(e2, ds1), scale(e1, ds2)), 1.0 / det);
            // tan is kept only when tan × bit points along e1 × e2. Otherwise it is negated, and a
            // zero product counts as otherwise.
            if (!(dot(cross(tan, bit), cross(e2, e1)) < 0)) tan = scale(tan, -1.0);
        } else {
            double l1 = dot(e1, e1), l2 = dot(e2, e2);
            // The longer edge gives a direction. A zero-area triangle falls back to (kTiny, 0, 0).
            V3 longer = l1 > l2 ? e1 : e2;
            double len = std::sqrt(std::max(l1, l2));
            tan = len > 0 ? scale(longer, kTiny / len) : V3{kTiny, 0, 0};
        }
        // Triangle tangents are summed unnormalised, so triangles with a larger tan weigh more in
        // the vertex's direction.
        for (unsigned i : {i0, i1, i2}) {
            sum[3 * i] += tan.x;
            sum[3 * i + 1] += tan.y;
            sum[3 * i + 2] += tan.z;
        }
    }
    // assign zeroes tangents and sizes them for both halves.
    m.tangents.assign(n * 3 * (m.bone_count > 0 ? 2 : 1), 0.0f);
    for (std::size_t i = 0; i < n; ++i) {
        double x = sum[3 * i], y = sum[3 * i + 1], z = sum[3 * i + 2];
        double len = std::sqrt(x * x + y * y + z * z);
        if (len > 0) {
            x /= len;
            y /= len;
            z /= len;
        } else {
            x = 1; // an unused vertex: any unit vector
            y = z = 0;
        }
        m.tangents[3 * i] = float(x);
        m.tangents[3 * i + 1] = float(y);
        m.tangents[3 * i + 2] = float(z);
    }
    // The bind half is a copy of the drawn half. The n > 0 test keeps memcpy away from empty
    // storage.
    if (m.bone_count > 0 && n > 0)
        std::memcpy(m.tangents.data() + n * 3, m.tangents.data(), n * 3 * sizeof(float));
}

bool mesh_skin(Mesh &m, const float *centres, const float *translations, const float *rotations,
               int bone_count) {
    // Every input array must hold bone_count entries (3 or 9 floats each).
    if (m.bone_count <= 0 || bone_count != m.bone_count) return false;
    std::size_t n = std::size_t(m.vertex_count);
    // These point into the second halves, which mesh_skin never writes, so each call starts again
    // from the bind pose.
    const float *bind_p = m.positions.data() + n * 3;
    const float *bind_n = m.normals.data() + n * 3;
    const float *bind_t = m.tangents.data() + n * 3;
    for (std::size_t i = 0; i < n; ++i) {
        double p[3] = {0, 0, 0}, nn[3] = {0, 0, 0}, tt[3] = {0, 0, 0};
        for (int k = 0; k < 4; ++k) {
            double w = m.weights[4 * i + k];
            // Empty slots left by fold_influences carry weight 0 and add nothing.
            if (!(w > 0)) continue;
            int b = m.bone_indices[4 * i + k];
            const float *c = centres + 3 * b, *tr = translations + 3 * b, *r = rotations + 9 * b;
            // The bind position is taken relative to the bone's centre before the rotation is
            // applied.
            double d[3] = {bind_p[3 * i] - c[0], bind_p[3 * i + 1] - c[1], bind_p[3 * i + 2] - c[2]};
            for (int row = 0; row < 3; ++row) {
                // Column-major: element (row, col) is r[col * 3 + row].
                double rp = r[row] * d[0] + r[3 + row] * d[1] + r[6 + row] * d[2];
                double rn = r[row] * bind_n[3 * i] + r[3 + row] * bind_n[3 * i + 1] +
                            r[6 + row] * bind_n[3 * i + 2];
                double rt = r[row] * bind_t[3 * i] + r[3 + row] * bind_t[3 * i + 1] +
                            r[6 + row] * bind_t[3 * i + 2];
                // The translation is weighted together with the rotation. Four 0.25 slots on bone
                // 0 therefore give exactly bone 0's transform.
                p[row] += w * (rp + tr[row]);
                nn[row] += w * rn;
                tt[row] += w * rt;
            }
        }
        double ln = std::sqrt(nn[0] * nn[0] + nn[1] * nn[1] + nn[2] * nn[2]);
        double lt = std::sqrt(tt[0] * tt[0] + tt[1] * tt[1] + tt[2] * tt[2]);
        for (int row = 0; row < 3; ++row) {
            m.positions[3 * i + row] = float(p[row]);
            // A vector that sums to zero stays zero instead of being divided.
            m.normals[3 * i + row] = float(ln > 0 ? nn[row] / ln : nn[row]);
            m.tangents[3 * i + row] = float(lt > 0 ? tt[row] / lt : tt[row]);
        }
    }
    return true;
}
