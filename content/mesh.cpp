/*
 * Builds triangle meshes for models and writes them out as text. MeshBuilder places each vertex
 * through its origin, rotation and optional x mirror, and maps the vertex's s,t into an atlas
 * rectangle before appending it to the current mesh. Every shape here (grid, tube, lathe, loft,
 * ellipsoid, box, quad, polygon, extrude) goes through vertex() and triangle(), so mirroring flips
 * texture and winding in one place. grid is the shared surface behind tube, lathe, loft and
 * ellipsoid, and polygon and extrude fill flat outlines by ear clipping. zm_text serialises a
 * finished model with one header and vertex block per mesh.
 */
#include "mesh.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

using namespace geom;

namespace {

// A number with at most `decimals` decimals, without trailing zeros ("-0" printed as "0").
void append_number(std::string &out, double v, int decimals) {
    char buf[48];
    // Example: v = 1.5 with 4 decimals prints "1.5000", which the trimming turns into "1.5"; 2.0
    // becomes "2.0000", then "2.", then "2"; -0.00001 rounds to "-0.0000", trims to "-0" and is
    // written as "0".
    std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
    char *dot = std::strchr(buf, '.');
    if (dot) {
        // Trailing zeros are cut back no further than the dot, and a dot left with no digits after
        // it is removed as well.
        char *end = buf + std::strlen(buf) - 1;
        while (end > dot && *end == '0') *end-- = 0;
        if (end == dot) *end = 0;
    }
    if (std::strcmp(buf, "-0") == 0) std::strcpy(buf, "0");
    out += buf;
}

// Shoelace sum, positive for a counter-clockwise outline with y up: the unit square
// (0,0),(1,0),(1,1),(0,1) gives the terms 0, 1, 1 and 0, so 0.5 * 2 = 1.
double signed_area(const std::vector<std::array<double, 2>> &p) {
    double a = 0;
    for (std::size_t i = 0; i < p.size(); ++i) {
        const auto &u = p[i], &v = p[(i + 1) % p.size()];
        a += u[0] * v[1] - v[0] * u[1];
    }
    return 0.5 * a;
}

bool point_in_triangle(const std::array<double, 2> &p, const std::array<double, 2> &a,
                       const std::array<double, 2> &b, const std::array<double, 2> &c) {
    auto side = [](const std::array<double, 2> &o, const std::array<double, 2> &u,
                   const std::array<double, 2> &q) {
        return (u[0] - o[0]) * (q[1] - o[1]) - (u[1] - o[1]) * (q[0] - o[0]);
    };
    double d0 = side(a, b, p), d1 = side(b, c, p), d2 = side(c, a, p);
    // All three edge tests must be non-negative, so this only works for a counter-clockwise a, b,
    // c; points on an edge or a corner, within 1e-12, count as inside.
    return d0 >= -1e-12 && d1 >= -1e-12 && d2 >= -1e-12;
}

// Ear clipping of a simple counter-clockwise polygon: index triples.
std::vector<std::array<int, 3>> triangulate(const std::vector<std::array<double, 2>> &p) {
    std::vector<std::array<int, 3>> out;
    std::vector<int> idx(p.size());
    for (std::size_t i = 0; i < p.size(); ++i) idx[i] = int(i);
    // Each successful pass removes one ear, so a polygon of n corners needs n - 3 passes; the
    // guard caps the loop at 10000 passes.
    int guard = 0;
    while (idx.size() > 3 && guard++ < 10000) {
        bool clipped = false;
        for (std::size_t k = 0; k < idx.size(); ++k) {
            int i0 = idx[(k + idx.size() - 1) % idx.size()], i1 = idx[k],
                i2 = idx[(k + 1) % idx.size()];
            const auto &a = p[i0], &b = p[i1], &c = p[i2];
            // A positive cross product of the corner's two edges marks a convex corner of a
            // counter-clockwise polygon, the only kind that can be an ear.
            double cr = (b[0] - a[0]) * (c[1] - a[1]) - (b[1] - a[1]) * (c[0] - a[0]);
            if (cr <= 1e-12) continue; // reflex or flat corner
            bool inside = false;
            // Any other remaining corner inside or on the candidate triangle would be cut off by
            // clipping it, so the ear is refused.
            for (int j : idx) {
                if (j == i0 || j == i1 || j == i2) continue;
                if (point_in_triangle(p[j], a, b, c)) {
                    inside = true;
                    break;
                }
            }
            if (inside) continue;
            out.push_back({i0, i1, i2});
            // Removing position k drops the ear's tip i1; the scan then starts again from the
            // first corner of the shorter polygon.
            idx.erase(idx.begin() + long(k));
            clipped = true;
            break;
        }
        // With no ear left, the triangles found so far are returned and the remaining corners get
        // no faces.
        if (!clipped) break; // not simple: give up on the rest
    }
    // The last three corners left form the final triangle.
    if (idx.size() == 3) out.push_back({idx[0], idx[1], idx[2]});
    return out;
}

} // namespace

int BuiltModel::triangle_count() const {
    return triangles_of(*this);
}

int triangles_of(const BuiltModel &model) {
    int n = 0;
    // Each mesh holds its triangles as flat index triples, so the count is the index count divided
    // by 3.
    for (const BuiltMesh &m : model.meshes) n += int(m.tris.size() / 3);
    return n;
}

// Every vertex moves by minus offset, so the point offset becomes the model's origin; normals are
// left as they are.
void model_translate(BuiltModel &model, V3 offset) {
    for (BuiltMesh &m : model.meshes)
        for (MeshVertex &v : m.verts) v.p = v.p - offset;
}

std::string zm_text(const BuiltModel &model) {
    std::string out;
    out.reserve(1 << 16);
    // A model with bones gets the ZM2 header with its bone count and bone set, and then carries
    // that many weights on every vertex line; otherwise the header is ZM1.
    if (model.bones > 0) {
        out += "ZM2 " + std::to_string(model.bones) + " " + model.bone_set + "\n";
    } else {
        out += "ZM1\n";
    }
    for (const BuiltMesh &m : model.meshes) {
        // Each mesh starts with its five header values, then its vertex and triangle counts.
        for (int k = 0; k < 5; ++k) {
            append_number(out, m.header[k], 4);
            out += ' ';
        }
        out += std::to_string(m.verts.size()) + " " + std::to_string(m.tris.size() / 3) + "\n";
        for (const MeshVertex &v : m.verts) {
            const double nums[8] = {v.p.x, v.p.y, v.p.z, v.n.x, v.n.y, v.n.z, v.u, v.v};
            // Positions are written with 4 decimals, normals with 3 and texture coordinates with
            // 5; bone weights follow with 3.
            const int decimals[8] = {4, 4, 4, 3, 3, 3, 5, 5};
            for (int k = 0; k < 8; ++k) {
                if (k) out += ' ';
                append_number(out, nums[k], decimals[k]);
            }
            for (int b = 0; b < model.bones; ++b) {
                out += ' ';
                append_number(out, v.w[std::size_t(b)], 3);
            }
            out += '\n';
        }
        // Only whole triples are written; indices past the last full triple are dropped.
        for (std::size_t t = 0; t + 2 < m.tris.size(); t += 3)
            out += std::to_string(m.tris[t]) + " " + std::to_string(m.tris[t + 1]) + " " +
                   std::to_string(m.tris[t + 2]) + "\n";
    }
    return out;
}

void Bounds::add(V3 p) {
    // Bounds grows by componentwise min and max, so the order of added points does not matter.
    lo = {std::min(lo.x, p.x), std::min(lo.y, p.y), std::min(lo.z, p.z)};
    hi = {std::max(hi.x, p.x), std::max(hi.y, p.y), std::max(hi.z, p.z)};
}

bool Bounds::contains(V3 p, double margin) const {
    // The margin widens the box by the same amount on every side; a point exactly on the widened
    // face counts as inside.
    return p.x >= lo.x - margin && p.y >= lo.y - margin && p.z >= lo.z - margin &&
           p.x <= hi.x + margin && p.y <= hi.y + margin && p.z <= hi.z + margin;
}

Bounds model_bounds(const BuiltModel &model) {
    Bounds b;
    for (const BuiltMesh &m : model.meshes)
        for (const MeshVertex &v : m.verts) b.add(v.p);
    return b;
}

// ---- MeshBuilder ----

V3 MeshBuilder::place(V3 p) const {
    // Rotation comes first, then the origin offset, and the mirror negates x after both, so the
    // origin's own x is mirrored too.
    V3 q = origin_ + rot_ * p;
    if (mirror_) q.x = -q.x;
    return q;
}

V3 MeshBuilder::place_dir(V3 n) const {
    // Directions take the rotation and the mirror but not the origin, and are renormalised.
    V3 q = rot_ * n;
    if (mirror_) q.x = -q.x;
    return unit(q);
}

int MeshBuilder::add_vertex(V3 p, V3 n, double s, double t) {
    MeshVertex v;
    v.p = p;
    v.n = unit(n);
    // s and t run from 0 to 1 across the builder's atlas rectangle. Example: rect y 0, height 64
    // in a 256-high atlas, t = 1 gives v = 1 - 64/256 = 0.75, so v counts up from the bottom of
    // the atlas.
    v.u = (rect_.x + s * rect_.w) / rect_.atlas_w;
    v.v = 1.0 - (rect_.y + t * rect_.h) / rect_.atlas_h;
    // The weight callback, when set, fills the bone weights from the already placed position.
    if (weights_) weights_(p, v.w.data());
    mesh_->verts.push_back(v);
    return int(mesh_->verts.size()) - 1;
}

void MeshBuilder::add_triangle(int a, int b, int c) {
    const std::vector<MeshVertex> &v = mesh_->verts;
    // Degenerate triangles (two corners at one point) are left out.
    auto same = [&](int i, int j) { return norm(v[std::size_t(i)].p - v[std::size_t(j)].p) < 1e-7; };
    // The test compares positions only, at a 1e-7 distance; the degenerate triangle is skipped and
    // its vertices stay in the mesh.
    if (same(a, b) || same(b, c) || same(a, c)) return;
    mesh_->tris.push_back(a);
    mesh_->tris.push_back(b);
    mesh_->tris.push_back(c);
}

int MeshBuilder::vertex(V3 p, V3 n, double s, double t) {
    // Mirroring flips s so the texture reads the same way on the mirrored copy; triangle()
    // reverses the winding for the same reason.
    if (mirror_) s = 1.0 - s;
    return add_vertex(place(p), place_dir(n), s, t);
}

void MeshBuilder::triangle(int a, int b, int c) {
    // A mirror reverses handedness, so swapping two corners keeps the faces pointing outward.
    if (mirror_)
        add_triangle(a, c, b);
    else
        add_triangle(a, b, c);
}

void MeshBuilder::grid(const std::vector<V3> &pts, int rows, int cols, bool wrap,
                       const std::vector<V3> *normals, bool outward) {
    // Points are row-major, rows * cols of them; grids smaller than 2 by 2, or with too few
    // points, add nothing.
    if (rows < 2 || cols < 2 || int(pts.size()) < rows * cols) return;
    auto P = [&](int i, int j) -> V3 {
        // Wrapped grids take column indices modulo cols, so -1 reads the last column and cols
        // reads column 0.
        if (wrap) j = (j % cols + cols) % cols;
        return pts[std::size_t(i) * cols + j];
    };
    std::vector<V3> n(std::size_t(rows) * cols);
    V3 centroid{};
    for (const V3 &p : pts) centroid = centroid + p;
    centroid = centroid * (1.0 / double(pts.size()));
    double sign_sum = 0;
    for (int i = 0; i < rows; ++i) {
        V3 row_centre{};
        for (int j = 0; j < cols; ++j) row_centre = row_centre + P(i, j);
        row_centre = row_centre * (1.0 / cols);
        for (int j = 0; j < cols; ++j) {
            // Central differences along both grid directions, one-sided at the first and last row
            // (and column when not wrapped), give the surface's two tangents.
            V3 ds = wrap ? P(i, j + 1) - P(i, j - 1)
                         : P(i, std::min(j + 1, cols - 1)) - P(i, std::max(j - 1, 0));
            V3 dt = P(std::min(i + 1, rows - 1), j) - P(std::max(i - 1, 0), j);
            V3 c = cross(ds, dt);
            if (norm(c) < 1e-12) {
                // A pole or a pinched row: the neighbouring row's direction across.
                int k = i == 0 ? 1 : i - 1;
                V3 ds2 = wrap ? P(k, j + 1) - P(k, j - 1)
                              : P(k, std::min(j + 1, cols - 1)) - P(k, std::max(j - 1, 0));
                c = cross(ds2, dt);
                if (norm(c) < 1e-12) c = P(i, j) - centroid;
            }
            n[std::size_t(i) * cols + j] = unit(c);
            // For wrapped grids, the sum measures whether the computed normals mostly point away
            // from each row's centre, which decides the outward sign below.
            if (wrap) sign_sum += dot(unit(c), P(i, j) - row_centre);
        }
    }
    // Open grids cannot judge their own inside, so the caller's outward flag picks the side.
    double sign = wrap ? (sign_sum >= 0 ? 1.0 : -1.0) : (outward ? 1.0 : -1.0);
    if (normals) {
        // Given normals replace the computed ones unchanged, without the sign applied.
        for (std::size_t k = 0; k < n.size(); ++k) n[k] = (*normals)[k];
    } else {
        for (V3 &v : n) v = v * sign;
    }
    // Wrapped grids add one extra column that repeats column 0, so the seam gets separate vertices
    // at s = 0 and s = 1. Example: cols 8 gives ncols 9, s = j / 8, and column 8 reuses column 0's
    // points with s = 1.
    int ncols = wrap ? cols + 1 : cols;
    // Seen from outside, s must run to the right of t (down the image), as on every other
    // primitive, so that the reader's tangent frames match the normal maps: where the
    // grid's s runs the other way round, it is reversed.
    bool reverse_s = sign > 0;
    std::vector<int> id(std::size_t(rows) * ncols);
    for (int i = 0; i < rows; ++i)
        for (int j = 0; j < ncols; ++j) {
            int jj = j % cols;
            double s = double(j) / (ncols - 1);
            id[std::size_t(i) * ncols + j] = vertex(P(i, jj), n[std::size_t(i) * cols + jj],
                                                   reverse_s ? 1 - s : s, double(i) / (rows - 1));
        }
    for (int i = 0; i + 1 < rows; ++i)
        for (int j = 0; j + 1 < ncols; ++j) {
            int a = id[std::size_t(i) * ncols + j], b = id[std::size_t(i) * ncols + j + 1];
            int c = id[std::size_t(i + 1) * ncols + j + 1], d = id[std::size_t(i + 1) * ncols + j];
            // The winding follows the chosen sign, so each triangle faces the same side as the
            // normals.
            if (sign > 0) {
                triangle(a, b, c);
                triangle(a, c, d);
            } else {
                triangle(a, c, b);
                triangle(a, d, c);
            }
        }
}

void MeshBuilder::tube(const std::vector<V3> &path, double radius, int sides, bool caps) {
    // A single radius is repeated for every point of the path.
    tube(path, std::vector<double>(path.size(), radius), sides, caps);
}

void MeshBuilder::tube(const std::vector<V3> &path, const std::vector<double> &radii, int sides,
                       bool caps) {
    int n = int(path.size());
    // At least two path points and three sides are needed for a ring surface.
    if (n < 2 || sides < 3) return;
    std::vector<V3> tangent(n);
    // Central differences give each point's tangent; the ends use one-sided differences.
    for (int i = 0; i < n; ++i)
        tangent[i] = unit(path[std::min(i + 1, n - 1)] - path[std::max(i - 1, 0)]);
    // Parallel transport of the ring's reference direction along the path.
    V3 ref = perpendicular(tangent[0]);
    std::vector<V3> pts;
    pts.reserve(std::size_t(n) * sides);
    std::vector<V3> frame_n(n), frame_b(n);
    for (int i = 0; i < n; ++i) {
        // Projecting the previous reference onto the plane across the new tangent keeps each
        // ring's frame from twisting about the path; frame_b completes the frame.
        ref = unit(ref - tangent[i] * dot(ref, tangent[i]));
        frame_n[i] = ref;
        frame_b[i] = cross(tangent[i], ref);
        for (int k = 0; k < sides; ++k) {
            double a = 2 * kPi * k / sides;
            pts.push_back(path[i] + (frame_n[i] * std::cos(a) + frame_b[i] * std::sin(a)) * radii[i]);
        }
    }
    grid(pts, n, sides, true);
    if (!caps) return;
    for (int end = 0; end < 2; ++end) {
        int i = end == 0 ? 0 : n - 1;
        // An end with no radius closes to a point and needs no cap.
        if (radii[i] <= 0) continue;
        V3 normal = end == 0 ? -tangent[i] : tangent[i];
        // The cap centre is mapped to the middle of the texture rectangle, and the ring corners
        // lie on a circle of radius 0.5 around it.
        int c = vertex(path[i], normal, 0.5, 0.5);
        // The ring turns from N toward B, counter-clockwise about +tangent: seen from
        // outside, counter-clockwise at the end, clockwise at the start. The disc is mapped
        // unmirrored either way.
        double turn = end == 1 ? -0.5 : 0.5;
        std::vector<int> ring(sides);
        for (int k = 0; k < sides; ++k) {
            double a = 2 * kPi * k / sides;
            ring[k] = vertex(pts[std::size_t(i) * sides + k], normal, 0.5 + 0.5 * std::cos(a),
                             0.5 + turn * std::sin(a));
        }
        for (int k = 0; k < sides; ++k) {
            int a = ring[k], b = ring[(k + 1) % sides];
            if (end == 1)
                triangle(c, a, b);
            else
                triangle(c, b, a);
        }
    }
}

void MeshBuilder::lathe(V3 base, V3 axis, V3 ref, const std::vector<std::array<double, 2>> &profile,
                        int sides, bool caps) {
    axis = unit(axis);
    // Each profile entry is [radius, distance along the axis]; the reference is made perpendicular
    // to the axis so the rings are round.
    ref = unit(ref - axis * dot(ref, axis));
    V3 side = cross(axis, ref);
    int rows = int(profile.size());
    std::vector<V3> pts;
    pts.reserve(std::size_t(rows) * sides);
    for (const auto &pr : profile)
        for (int k = 0; k < sides; ++k) {
            double a = 2 * kPi * k / sides;
            pts.push_back(base + axis * pr[1] + (ref * std::cos(a) + side * std::sin(a)) * pr[0]);
        }
    grid(pts, rows, sides, true);
    if (!caps) return;
    for (int end = 0; end < 2; ++end) {
        int i = end == 0 ? 0 : rows - 1;
        if (profile[std::size_t(i)][0] <= 0) continue;
        // A cap faces away from the neighbouring ring.
        int j = end == 0 ? 1 : rows - 2;
        // Example: if the first ring sits at height 0 and the next at 2, dir is -1 and the bottom
        // cap faces down the axis.
        double dir = profile[std::size_t(i)][1] >= profile[std::size_t(j)][1] ? 1.0 : -1.0;
        V3 normal = axis * dir;
        V3 centre = base + axis * profile[std::size_t(i)][1];
        int c = vertex(centre, normal, 0.5, 0.5);
        // turn flips the t direction so the cap's texture is seen unmirrored from outside,
        // whichever way the cap faces.
        double turn = dir > 0 ? -0.5 : 0.5;
        std::vector<int> ring(sides);
        for (int k = 0; k < sides; ++k) {
            double a = 2 * kPi * k / sides;
            ring[k] = vertex(pts[std::size_t(i) * sides + k], normal, 0.5 + 0.5 * std::cos(a),
                             0.5 + turn * std::sin(a));
        }
        for (int k = 0; k < sides; ++k) {
            int a = ring[k], b = ring[(k + 1) % sides];
            if (dir > 0)
                triangle(c, a, b);
            else
                triangle(c, b, a);
        }
    }
}

void MeshBuilder::loft(const std::vector<std::vector<V3>> &rings, bool caps) {
    int rows = int(rings.size());
    if (rows < 2) return;
    int cols = int(rings[0].size());
    std::vector<V3> pts;
    for (const auto &r : rings) {
        // Rings must all have the first ring's corner count; a mismatch stops the loft before
        // anything is added.
        if (int(r.size()) != cols) return;
        pts.insert(pts.end(), r.begin(), r.end());
    }
    grid(pts, rows, cols, true);
    if (!caps) return;
    for (int end = 0; end < 2; ++end) {
        const std::vector<V3> &r = rings[end == 0 ? 0 : rows - 1];
        const std::vector<V3> &next = rings[end == 0 ? 1 : rows - 2];
        V3 c{}, cn{};
        for (const V3 &p : r) c = c + p;
        for (const V3 &p : next) cn = cn + p;
        c = c * (1.0 / cols);
        cn = cn * (1.0 / cols);
        // Ring normal by Newell's method, turned away from the neighbouring ring.
        V3 nn{};
        // Newell's sum of edge cross products about the ring centre gives the ring plane's normal,
        // also for non-flat rings.
        for (int k = 0; k < cols; ++k) nn = nn + cross(r[k] - c, r[(k + 1) % cols] - c);
        if (norm(nn) < 1e-12) continue; // a point: nothing to close
        nn = unit(nn);
        // The cap faces away from the neighbouring ring: along is true when the normal already
        // points from that ring's centre toward this one.
        bool along = dot(nn, c - cn) >= 0;
        V3 normal = along ? nn : -nn;
        int ci = vertex(c, normal, 0.5, 0.5);
        std::vector<int> ring(cols);
        for (int k = 0; k < cols; ++k) {
            double a = 2 * kPi * k / cols;
            ring[k] = vertex(r[k], normal, 0.5 + 0.5 * std::cos(a),
                             0.5 + (along ? -0.5 : 0.5) * std::sin(a));
        }
        for (int k = 0; k < cols; ++k) {
            if (along)
                triangle(ci, ring[k], ring[(k + 1) % cols]);
            else
                triangle(ci, ring[(k + 1) % cols], ring[k]);
        }
    }
}

void MeshBuilder::ellipsoid(V3 centre, V3 r, const Mat3 &rot, int rings, int segs) {
    std::vector<V3> pts, normals;
    for (int i = 0; i <= rings; ++i) {
        // Latitude runs from 0 at the local +y pole to pi at -y; rings + 1 rows include both
        // poles.
        double lat = kPi * i / rings; // 0 at +y
        for (int k = 0; k < segs; ++k) {
            double lon = 2 * kPi * k / segs;
            V3 d{std::sin(lat) * std::cos(lon), std::cos(lat), -std::sin(lat) * std::sin(lon)};
            V3 local{d.x * r.x, d.y * r.y, d.z * r.z};
            pts.push_back(centre + rot * local);
            // The normal of a stretched sphere is the surface gradient, the direction divided by
            // the radii; for equal radii it is the direction itself.
            normals.push_back(unit(rot * V3{d.x / r.x, d.y / r.y, d.z / r.z}));
        }
    }
    // Wrapped grids take their normals per grid point; the grid repeats column 0 itself.
    grid(pts, rings + 1, segs, true, &normals);
}

void MeshBuilder::box(V3 c, V3 h, const Mat3 &rot, int skip) {
    const V3 ax[3] = {rot.c0, rot.c1, rot.c2};
    const double hs[3] = {h.x, h.y, h.z};
    for (int a = 0; a < 3; ++a)
        for (int sgn = -1; sgn <= 1; sgn += 2) {
            // skip is a bit mask with bit 2 * axis for the negative face and 2 * axis + 1 for the
            // positive face. Example: skip = 8 is bit 3, axis 1 positive, so the +c1 face is left
            // out.
            if (skip & (1 << (2 * a + (sgn > 0 ? 1 : 0)))) continue;
            V3 n = ax[a] * sgn;
            V3 u = ax[(a + 1) % 3] * hs[(a + 1) % 3], v = ax[(a + 2) % 3] * hs[(a + 2) % 3];
            // On the negative face the swap keeps u x v along the face normal, so both faces of an
            // axis wind counter-clockwise from outside.
            if (sgn < 0) std::swap(u, v);
            V3 o = c + n * hs[a];
            // u x v points along n: the quad o-u-v, o+u-v, o+u+v, o-u+v is counter-clockwise.
            quad(o - u - v, o + u - v, o + u + v, o - u + v);
        }
}

void MeshBuilder::quad(V3 p0, V3 p1, V3 p2, V3 p3, bool two_sided) {
    // The normal comes from the p1 - p0 and p3 - p0 edges, so the corners should be
    // counter-clockwise as seen from the front.
    V3 n = unit(cross(p1 - p0, p3 - p0));
    int a = vertex(p0, n, 0, 1), b = vertex(p1, n, 1, 1), c = vertex(p2, n, 1, 0),
        d = vertex(p3, n, 0, 0);
    triangle(a, b, c);
    triangle(a, c, d);
    if (!two_sided) return;
    // The back face uses the reversed normal, s flipped and the opposite winding, so its texture
    // reads the right way from behind.
    a = vertex(p0, -n, 1, 1);
    b = vertex(p1, -n, 0, 1);
    c = vertex(p2, -n, 0, 0);
    d = vertex(p3, -n, 1, 0);
    triangle(a, c, b);
    triangle(a, d, c);
}

void MeshBuilder::polygon(const std::vector<V3> &pts, V3 normal) {
    normal = unit(normal);
    V3 ua = perpendicular(normal);
    // The s axis is any direction across the normal; t is the negated cross product of the normal
    // with it.
    polygon(pts, normal, ua, -cross(normal, ua));
}

void MeshBuilder::polygon(const std::vector<V3> &pts, V3 normal, V3 s_axis, V3 t_axis) {
    if (pts.size() < 3) return;
    normal = unit(normal);
    // Plane coordinates with a counter-clockwise turn about the normal.
    V3 ua = unit(s_axis - normal * dot(s_axis, normal)), vb = cross(normal, ua);
    std::vector<std::array<double, 2>> flat;
    double lo[2] = {1e30, 1e30}, hi[2] = {-1e30, -1e30};
    for (const V3 &p : pts) {
        flat.push_back({dot(p, ua), dot(p, vb)});
        double st[2] = {dot(p, s_axis), dot(p, t_axis)};
        for (int k = 0; k < 2; ++k) {
            lo[k] = std::min(lo[k], st[k]);
            hi[k] = std::max(hi[k], st[k]);
        }
    }
    // Ear clipping needs a counter-clockwise outline; a clockwise one is reversed, and the
    // vertices are created in that same reversed order so the triangle indices match.
    bool reversed = signed_area(flat) < 0;
    if (reversed) std::reverse(flat.begin(), flat.end());
    std::vector<int> id;
    int n = int(pts.size());
    for (int k = 0; k < n; ++k) {
        const V3 &p = pts[std::size_t(reversed ? n - 1 - k : k)];
        // s and t are scaled to the polygon's extent along the given axes; the 1e-9 floor keeps a
        // zero extent from dividing by zero.
        double s = (dot(p, s_axis) - lo[0]) / std::max(1e-9, hi[0] - lo[0]);
        double t = (dot(p, t_axis) - lo[1]) / std::max(1e-9, hi[1] - lo[1]);
        id.push_back(vertex(p, normal, s, t));
    }
    for (const auto &tr : triangulate(flat)) triangle(id[tr[0]], id[tr[1]], id[tr[2]]);
}

void MeshBuilder::extrude(V3 origin, V3 a_axis, V3 b_axis,
                          const std::vector<std::array<double, 2>> &outline_in, double d0,
                          double d1, bool walls) {
    std::vector<std::array<double, 2>> outline = outline_in;
    if (outline.size() < 3) return;
    // d0 becomes the smaller depth, so the caps and walls always run from d0 to d1.
    if (d0 > d1) std::swap(d0, d1);
    // The outline is made counter-clockwise in the a, b plane for ear clipping and for the wall
    // normals below.
    if (signed_area(outline) < 0) std::reverse(outline.begin(), outline.end());
    a_axis = unit(a_axis);
    b_axis = unit(b_axis);
    V3 d = unit(cross(a_axis, b_axis));
    double lo[2] = {1e30, 1e30}, hi[2] = {-1e30, -1e30};
    for (const auto &q : outline)
        for (int k = 0; k < 2; ++k) {
            lo[k] = std::min(lo[k], q[k]);
            hi[k] = std::max(hi[k], q[k]);
        }
    // s runs from the outline's least a to its greatest; t runs from the greatest b down to the
    // least, so the top of the outline is t = 0.
    auto st = [&](const std::array<double, 2> &q) {
        return std::array<double, 2>{(q[0] - lo[0]) / std::max(1e-9, hi[0] - lo[0]),
                                     (hi[1] - q[1]) / std::max(1e-9, hi[1] - lo[1])};
    };
    auto at = [&](const std::array<double, 2> &q, double depth) {
        return origin + a_axis * q[0] + b_axis * q[1] + d * depth;
    };
    int n = int(outline.size());
    std::vector<std::array<int, 3>> tris = triangulate(outline);
    for (int cap = 0; cap < 2; ++cap) {
        // The first cap lies at d1 facing +d with the outline's winding; the second lies at d0
        // facing -d with reversed winding.
        double depth = cap == 0 ? d1 : d0;
        V3 normal = cap == 0 ? d : -d;
        std::vector<int> id(n);
        for (int k = 0; k < n; ++k) {
            auto uv = st(outline[std::size_t(k)]);
            // The far cap shows the rectangle mirrored, as seen from its own side.
            id[k] = vertex(at(outline[std::size_t(k)], depth), normal, cap == 0 ? uv[0] : 1 - uv[0],
                           uv[1]);
        }
        for (const auto &t : tris) {
            if (cap == 0)
                triangle(id[t[0]], id[t[1]], id[t[2]]);
            else
                triangle(id[t[0]], id[t[2]], id[t[1]]);
        }
    }
    if (!walls) return;
    for (int k = 0; k < n; ++k) {
        const auto &q0 = outline[std::size_t(k)], &q1 = outline[std::size_t((k + 1) % n)];
        V3 e = a_axis * (q1[0] - q0[0]) + b_axis * (q1[1] - q0[1]);
        // With the outline counter-clockwise about d, the edge crossed with d points out of the
        // shape.
        V3 normal = unit(cross(e, d));
        auto s0 = st(q0), s1 = st(q1);
        int a = vertex(at(q0, d0), normal, s0[0], s0[1]);
        int b = vertex(at(q1, d0), normal, s1[0], s1[1]);
        // The walls take the colour of the outline's edge (a degenerate mapping, whose
        // tangents the reader derives from the edges).
        int c = vertex(at(q1, d1), normal, s1[0], s1[1]);
        int e2 = vertex(at(q0, d1), normal, s0[0], s0[1]);
        triangle(a, b, c);
        triangle(a, c, e2);
    }
}
