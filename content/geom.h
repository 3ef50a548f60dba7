// Small vector and rotation helpers for building models (double precision; model space:
// y up, the bike faces -z, x to the rider's right).
#pragma once
#include <cmath>

namespace geom {

constexpr double kPi = 3.14159265358979323846;

struct V3 {
    double x = 0, y = 0, z = 0;
};
inline V3 operator+(V3 a, V3 b) {
    return {a.x + b.x, a.y + b.y, a.z + b.z};
}
inline V3 operator-(V3 a, V3 b) {
    return {a.x - b.x, a.y - b.y, a.z - b.z};
}
inline V3 operator-(V3 a) {
    return {-a.x, -a.y, -a.z};
}
inline V3 operator*(V3 a, double k) {
    return {a.x * k, a.y * k, a.z * k};
}
inline V3 operator*(double k, V3 a) {
    return a * k;
}
inline double dot(V3 a, V3 b) {
    return a.x * b.x + a.y * b.y + a.z * b.z;
}
inline V3 cross(V3 a, V3 b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
inline double norm(V3 a) {
    return std::sqrt(dot(a, a));
}
inline V3 unit(V3 a) {
    double n = norm(a);
    return n > 0 ? a * (1.0 / n) : V3{0, 0, 0};
}
inline V3 lerp(V3 a, V3 b, double t) {
    return a + (b - a) * t;
}
inline V3 v3(const float *p) {
    return {p[0], p[1], p[2]};
}
// Any unit vector perpendicular to a (unit) vector.
inline V3 perpendicular(V3 a) {
    V3 helper = std::fabs(a.x) < 0.9 ? V3{1, 0, 0} : V3{0, 1, 0};
    return unit(cross(a, helper));
}

// A rotation as three columns: the images of the x, y and z axes.
struct Mat3 {
    V3 c0{1, 0, 0}, c1{0, 1, 0}, c2{0, 0, 1};
};
inline V3 operator*(const Mat3 &m, V3 v) {
    return m.c0 * v.x + m.c1 * v.y + m.c2 * v.z;
}
inline Mat3 operator*(const Mat3 &a, const Mat3 &b) {
    return {a * b.c0, a * b.c1, a * b.c2};
}
inline Mat3 rot_x(double a) {
    double c = std::cos(a), s = std::sin(a);
    return {{1, 0, 0}, {0, c, s}, {0, -s, c}};
}
inline Mat3 rot_y(double a) {
    double c = std::cos(a), s = std::sin(a);
    return {{c, 0, -s}, {0, 1, 0}, {s, 0, c}};
}
inline Mat3 rot_z(double a) {
    double c = std::cos(a), s = std::sin(a);
    return {{c, s, 0}, {-s, c, 0}, {0, 0, 1}};
}
// The rotation whose y axis is `up` (unit) and whose z axis lies in the plane of `up` and
// `back` (any vector not parallel to up).
inline Mat3 frame_from(V3 up, V3 back) {
    V3 y = unit(up);
    V3 x = unit(cross(y, back));
    V3 z = cross(x, y);
    return {x, y, z};
}
inline Mat3 transpose(const Mat3 &m) {
    return {{m.c0.x, m.c1.x, m.c2.x}, {m.c0.y, m.c1.y, m.c2.y}, {m.c0.z, m.c1.z, m.c2.z}};
}

} // namespace geom
