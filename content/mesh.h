// Building models from primitives (tubes along paths, lathes, lofts, ellipsoids, boxes,
// extrusions, panels) and writing them as ".zm" text.
//
// Every primitive maps its surface into a rectangle of the model's texture atlas (in
// pixels, top-left origin, s to the right and t down) and is wound counter-clockwise
// seen from outside, where the rectangle appears unmirrored (s to the right of t). Under a mirror (x -> -x) the builder also mirrors s inside the
// rectangle, so that both sides of a part keep the same texture handedness.
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "geom.h"

constexpr int kZmMaxBones = 10;

// A rectangle of a texture atlas, in pixels of an atlas of atlas_w x atlas_h.
struct UvRect {
    double x = 0, y = 0, w = 1, h = 1;
    double atlas_w = 1, atlas_h = 1;
    // The part of this rectangle from (s0, t0) to (s1, t1) (fractions).
    UvRect sub(double s0, double t0, double s1, double t1) const {
        return {x + s0 * w, y + t0 * h, (s1 - s0) * w, (t1 - t0) * h, atlas_w, atlas_h};
    }
};

struct MeshVertex {
    geom::V3 p, n;
    double u = 0, v = 0; // the file's texture coordinates (v = 0 at the image's bottom)
    std::array<float, kZmMaxBones> w{};
};

// One mesh of a model: its header numbers m0..m4 (mode, alpha or strength, colour) and
// its geometry.
struct BuiltMesh {
    float header[5] = {24, 1, 0.35f, 0.35f, 0.35f};
    std::vector<MeshVertex> verts;
    std::vector<int> tris;
};

struct BuiltModel {
    int bones = 0; // 0: a rigid "ZM1" model
    std::string bone_set = "rider";
    std::vector<BuiltMesh> meshes;
    int triangle_count() const;
};

// The model as ".zm" text: "ZM1" or "ZM2 <bones> <bone set>", then each mesh. Numbers are
// printed with fixed precision, so equal models give equal bytes.
std::string zm_text(const BuiltModel &model);

// Axis-aligned bounds of all vertices.
struct Bounds {
    geom::V3 lo{1e30, 1e30, 1e30}, hi{-1e30, -1e30, -1e30};
    void add(geom::V3 p);
    bool contains(geom::V3 p, double margin) const;
};
Bounds model_bounds(const BuiltModel &model);

class MeshBuilder {
public:
    explicit MeshBuilder(BuiltMesh &target) : mesh_(&target) {}

    // State applied to what is added next.
    void set_mesh(BuiltMesh &target) { mesh_ = &target; }
    void set_rect(const UvRect &r) { rect_ = r; }
    const UvRect &rect() const { return rect_; }
    // A rigid placement of what follows: p -> origin + rotation * p (before mirroring).
    void set_transform(const geom::Mat3 &rotation, geom::V3 origin) {
        rot_ = rotation;
        origin_ = origin;
    }
    void reset_transform() { set_transform({}, {}); }
    void set_mirror(bool mirror) { mirror_ = mirror; }
    bool mirror() const { return mirror_; }
    // Bone weights of each new vertex, from its final position (skinned models).
    void set_weights(std::function<void(geom::V3, float *)> fn) { weights_ = std::move(fn); }

    // A grid of rows x cols points (row-major), t along the rows and s along the columns;
    // with wrap the last column joins the first. Normals from the grid (or `normals` when
    // given), pointing away from each row's centre for a wrapped grid; an open grid faces
    // the side of cross(d/ds, d/dt) when `outward` is true, the other side otherwise.
    void grid(const std::vector<geom::V3> &points, int rows, int cols, bool wrap,
              const std::vector<geom::V3> *normals = nullptr, bool outward = true);
    // A tube of `sides` along a path, radius per path point; ends closed when caps.
    void tube(const std::vector<geom::V3> &path, const std::vector<double> &radii, int sides,
              bool caps = true);
    void tube(const std::vector<geom::V3> &path, double radius, int sides, bool caps = true);
    // A surface of revolution about the axis through `base` along unit `axis`: profile
    // points (radius, height along the axis), in order; `ref` is the direction of angle 0.
    // With caps the first and last rings are closed by fans when their radius is > 0.
    void lathe(geom::V3 base, geom::V3 axis, geom::V3 ref,
               const std::vector<std::array<double, 2>> &profile, int sides, bool caps = false);
    // Closed rings of equal point count, lofted in order; ends closed by fans when caps.
    void loft(const std::vector<std::vector<geom::V3>> &rings, bool caps = true);
    // An ellipsoid with semi-axes r along the rotation's columns.
    void ellipsoid(geom::V3 centre, geom::V3 r, const geom::Mat3 &rotation, int rings, int segs);
    // A box with half sizes h along the rotation's columns, each face mapped to the rect.
    // Faces whose bit is set in skip are left out: bit 2a for the face toward -axis a,
    // bit 2a + 1 toward +axis a.
    void box(geom::V3 centre, geom::V3 h, const geom::Mat3 &rotation = {}, int skip = 0);
    // A prism: the outline (a simple polygon of (a, b) points) in the plane spanned by
    // axes a_axis and b_axis through `origin`, extruded from d0 to d1 along their cross
    // product. Caps are projected onto the rect, the walls take a strip of it.
    void extrude(geom::V3 origin, geom::V3 a_axis, geom::V3 b_axis,
                 const std::vector<std::array<double, 2>> &outline, double d0, double d1,
                 bool walls = true);
    // A flat quad (p0, p1, p2, p3 counter-clockwise seen from the front) mapped onto the
    // whole rect: p0 its bottom-left, p1 bottom-right, p2 top-right, p3 top-left corner;
    // two_sided adds the back face (showing the rect unmirrored from behind).
    void quad(geom::V3 p0, geom::V3 p1, geom::V3 p2, geom::V3 p3, bool two_sided = false);
    // A flat polygon (convex or simple), counter-clockwise seen from the side normal
    // points to, mapped by projection onto the rect.
    void polygon(const std::vector<geom::V3> &points, geom::V3 normal);
    // The same with the mapping given: s grows along s_axis and t along t_axis (image
    // down), the polygon's extent filling the rect.
    void polygon(const std::vector<geom::V3> &points, geom::V3 normal, geom::V3 s_axis,
                 geom::V3 t_axis);

    // Vertex and triangle primitives (final coordinates; no transform or mirror).
    int add_vertex(geom::V3 p, geom::V3 n, double s, double t);
    void add_triangle(int a, int b, int c);

private:
    geom::V3 place(geom::V3 p) const;
    geom::V3 place_dir(geom::V3 n) const;
    int vertex(geom::V3 p, geom::V3 n, double s, double t); // transformed, mirrored
    void triangle(int a, int b, int c);                     // winding flipped under mirror

    BuiltMesh *mesh_;
    UvRect rect_;
    geom::Mat3 rot_;
    geom::V3 origin_;
    bool mirror_ = false;
    std::function<void(geom::V3, float *)> weights_;
};

// Sum of the triangle counts of the meshes.
int triangles_of(const BuiltModel &model);
// Moves every vertex of the model by -offset (a body's position: model space to body
// coordinates).
void model_translate(BuiltModel &model, geom::V3 offset);
