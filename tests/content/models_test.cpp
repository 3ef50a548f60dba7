// The generated models and skins: every model loads with the program's reader and is
// sound, the bike parts agree with the simulation's geometry, the rider posed from a real
// ride holds the grips and stands on its feet, and every name the program uses resolves
// to a decodable image.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include <png.h>

#include "atlas.h"
#include "bikes.h"
#include "gallery.h"
#include "generated_data.h"
#include "png_writer.h"
#include "rider_model.h"
#include "scenery.h"

#include "files/stream.h"
#include "files/zm.h"
#include "platform/log.h"
#include "pursuit.h"
#include "race/session.h"
#include "sim/bike.h"
#include "sim/catalogue.h"
#include "sim/pose.h"
#include "sim/shapes.h"
#include "sim/world.h"
#include "support/log_capture.h"
#include "support/ride_harness.h"
#include "track/grid_image.h"
#include "track/track.h"

namespace {

using geom::V3;

// ---- Helpers ----

std::string read_virtual(const std::string &name) {
    // Reads the whole file through the program's virtual file system in 4096-byte chunks; a name
    // that fails to open and an empty file both give an empty string, which decode_texture treats
    // as failure.
    Stream *s = vfs_open(name.c_str(), "rb");
    if (!s) return {};
    std::string out;
    char buf[4096];
    for (std::size_t n; (n = stream_read(s, buf, sizeof buf)) > 0;) out.append(buf, n);
    vfs_close(s);
    return out;
}

// False when the suffix is longer than the string, so the compare never starts before the first
// character.
bool ends_with(const std::string &s, const std::string &e) {
    return s.size() >= e.size() && s.compare(s.size() - e.size(), e.size(), e) == 0;
}

// Records a failed load as a test failure naming the file, but still returns the model so callers
// go on; the ones that need meshes assert on them afterwards.
ZmModel load_model(const std::string &name) {
    ZmModel m;
    EXPECT_TRUE(zm_load(name.c_str(), m)) << name;
    return m;
}

// Whether a vertex takes its texture from an atlas rectangle, edges included (margin 0)
// or strictly inside it (margin > 0: edges shared with neighbouring rectangles excluded).
bool in_rect(const Mesh &m, int v, const UvRect &r, double margin = -1e-4) {
    // Each vertex has two texture coordinates and three position components, hence the strides of
    // 2 and 3. The default margin is negative, so the rectangle grows by 1e-4 on every side and
    // vertices on its edges count despite float rounding.
    double u = m.uvs[std::size_t(v) * 2], t = m.uvs[std::size_t(v) * 2 + 1];
    return u > r.x / r.atlas_w + margin && u < (r.x + r.w) / r.atlas_w - margin &&
           t > r.y / r.atlas_h + margin && t < (r.y + r.h) / r.atlas_h - margin;
}

V3 position(const Mesh &m, int v) {
    return {m.positions[std::size_t(v) * 3], m.positions[std::size_t(v) * 3 + 1],
            m.positions[std::size_t(v) * 3 + 2]};
}

// Vertices of a model (the drawn copy) passing a test.
std::vector<V3> vertices(const ZmModel &model, const std::function<bool(const Mesh &, int)> &keep) {
    // Walks every mesh of the model in order and keeps the position of each vertex the predicate
    // accepts.
    std::vector<V3> out;
    for (const Mesh &m : model.meshes)
        for (int v = 0; v < m.vertex_count; ++v)
            if (keep(m, v)) out.push_back(position(m, v));
    return out;
}

V3 centroid(const std::vector<V3> &p) {
    // An empty set gives the zero vector rather than a division by zero.
    V3 c{};
    for (const V3 &q : p) c = c + q;
    return p.empty() ? c : c * (1.0 / double(p.size()));
}

struct Box {
    // Starts inverted, lo at 1e9 and hi at -1e9, so the first point added sets both corners; a box
    // that nothing was added to keeps lo above hi.
    V3 lo{1e9, 1e9, 1e9}, hi{-1e9, -1e9, -1e9};
    void add(V3 p) {
        lo = {std::min(lo.x, p.x), std::min(lo.y, p.y), std::min(lo.z, p.z)};
        hi = {std::max(hi.x, p.x), std::max(hi.y, p.y), std::max(hi.z, p.z)};
    }
    void add(const ZmModel &m) {
        for (const V3 &p : vertices(m, [](const Mesh &, int) { return true; })) add(p);
    }
};

// ---- Images, as the texture loader meets them ----

struct Image {
    // Filled by decode_png, by decode_grid or by the animation branch of decode_texture.
    int width = 0, height = 0;
    std::string kind; // "PNG", "P6", "Z6", "Z7", "ANIM1"
    std::string text; // PNG text chunks
};

bool decode_png(const std::string &data, Image &out) {
    // Any libpng error, including the short-read error raised by the reader below, jumps back to
    // the setjmp branch, which frees both structures and reports failure.
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // The read callback is a captureless lambda, so it reaches the input and its read position
    // through libpng's io pointer and not through a capture.
    struct Reader {
        const std::string *d;
        std::size_t at;
    } reader{&data, 0};
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    png_set_read_fn(png, &reader, [](png_structp p, png_bytep buf, png_size_t n) {
        auto *r = static_cast<Reader *>(png_get_io_ptr(p));
        if (r->at + n > r->d->size()) png_error(p, "short");
        std::memcpy(buf, r->d->data() + r->at, n);
        r->at += n;
    });
    // Reads the whole image with no transforms; only its size and its text chunks are kept.
    png_read_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
    out.width = int(png_get_image_width(png, info));
    out.height = int(png_get_image_height(png, info));
    png_textp text = nullptr;
    int n = png_get_text(png, info, &text, nullptr);
    // The text of every chunk is joined into one string, so a later search finds a tag in any
    // chunk.
    for (int i = 0; i < n; ++i) out.text += text[i].text;
    out.kind = "PNG";
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
}

bool decode_grid(Stream *s, Image &out) {
    GridImageHeader h;
    std::string error;
    // The header is read first, and the pixels after it are read as three channels; success needs
    // both, and the header's magic becomes the image's kind.
    if (!grid_image_read_header(s, false, h, error)) return false;
    std::vector<std::uint8_t> px;
    if (!grid_image_read_pixels(s, h, 3, px)) return false;
    out.width = h.width;
    out.height = h.height;
    out.kind = h.magic;
    return true;
}

// Decodes a texture by name, following "LINK" files; every frame of an animation.
bool decode_texture(const std::string &name, Image &out, int depth = 0) {
    // Files are told apart by their first bytes: the PNG signature, a "LINK " line naming another
    // texture, an "ANIM1" header, and anything else goes to the grid reader.
    std::string data = read_virtual(name);
    // A link is followed only while depth stays at 4 or less: the name asked for is read at depth
    // 0 and the fifth hop fails, so a chain of links that loops back ends in failure.
    if (data.empty() || depth > 4) return false;
    if (data.compare(0, 8, "\x89PNG\r\n\x1a\n") == 0) return decode_png(data, out);
    if (data.compare(0, 5, "LINK ") == 0) {
        // The target is the rest of the file with trailing whitespace, such as a final newline,
        // trimmed.
        std::string target = data.substr(5);
        while (!target.empty() && std::isspace(static_cast<unsigned char>(target.back()))) target.pop_back();
        return decode_texture(target, out, depth + 1);
    }
    Stream *s = stream_open_memory(data.data(), data.size(), false);
    bool ok = false;
    if (data.compare(0, 5, "ANIM1") == 0) {
        int frames = 0, images = 0, ticks = 0, loop = 0;
        // Reads the header as four integers: frames, images, ticks and loop. All but loop must be
        // positive.
        ok = stream_scan(s, "ANIM1 %d %d %d %d", &frames, &images, &ticks, &loop) == 4 && frames > 0 &&
             images > 0 && ticks > 0;
        // Each frame is the index of an image. With 3 images, the list "0 1 2 1" passes and an
        // index of 3 fails.
        for (int i = 0; ok && i < frames; ++i) {
            int k = -1;
            ok = stream_scan(s, " %d", &k) == 1 && k >= 0 && k < images;
        }
        // Every image must be a Z7 grid, and each one after the first must match the size of the
        // one before it. The size stored last is the size reported.
        for (int i = 0; ok && i < images; ++i) {
            Image frame;
            ok = decode_grid(s, frame) && frame.kind == "Z7" && (i == 0 || (frame.width == out.width && frame.height == out.height));
            out.width = frame.width;
            out.height = frame.height;
        }
        out.kind = "ANIM1";
    } else {
        ok = decode_grid(s, out);
    }
    stream_free(s);
    return ok;
}

bool power_of_two(int n) {
    // Clearing the lowest set bit leaves zero only for powers of two: 64 & 63 is 0, while 48 & 47
    // is 32.
    return n > 0 && (n & (n - 1)) == 0;
}

// ---- Every model ----

TEST_F(GeneratedAll, EveryModelLoadsSoundly) {
    // The test's roots stay installed while roots lives, so every "@" name below resolves against
    // the generated folder.
    InstallRoots roots(dir_->path());
    LogCapture log;
    int models = 0;
    for (const std::string &file : vfs_list()) {
        std::string name = file;
        // A compressed model counts under its name without ".gz", and it is loaded by that name.
        if (ends_with(name, ".gz")) name.resize(name.size() - 3);
        if (!ends_with(name, ".zm")) continue;
        ++models;
        ZmModel m = load_model("@" + name);
        ASSERT_FALSE(m.meshes.empty()) << name;
        // Only models whose names begin with "rider_body" are skinned, with nine bones; every
        // other model must have none.
        bool rider_body = name.rfind("rider_body", 0) == 0;
        EXPECT_EQ(m.bone_count, rider_body ? 9 : 0) << name;
        for (const Mesh &mesh : m.meshes) {
            EXPECT_GT(mesh.triangle_count, 0) << name;
            // Seen from outside (counter-clockwise), every texture is mapped unmirrored:
            // the normal maps' tangent frames depend on it.
            int mirrored = 0;
            for (int t = 0; t < mesh.triangle_count; ++t) {
                int i[3];
                // Takes the triangle's corner indices, then its two position edges and the
                // matching edges in texture space.
                for (int k = 0; k < 3; ++k) i[k] = int(mesh.triangles[std::size_t(3 * t + k)]);
                V3 e1 = position(mesh, i[1]) - position(mesh, i[0]), e2 = position(mesh, i[2]) - position(mesh, i[0]);
                auto uv = [&](int v, int k) { return double(mesh.uvs[std::size_t(2 * v + k)]); };
                double ds1 = uv(i[1], 0) - uv(i[0], 0), dt1 = uv(i[1], 1) - uv(i[0], 1);
                double ds2 = uv(i[2], 0) - uv(i[0], 0), dt2 = uv(i[2], 1) - uv(i[0], 1);
                // This determinant is zero when the texture edges are parallel; those triangles,
                // and triangles with no area, have no tangent frame and are skipped.
                double det = ds1 * dt2 - ds2 * dt1;
                if (std::fabs(det) < 1e-9 || geom::norm(geom::cross(e1, e2)) < 1e-9) continue;
                // Image right (s) crossed with image down (t) points into the surface.
                V3 ts = (e1 * dt2 - e2 * dt1) * (1 / det), tt = (e2 * ds1 - e1 * ds2) * (1 / det);
                if (geom::dot(geom::cross(ts, tt), geom::cross(e1, e2)) > 0) ++mirrored;
            }
            EXPECT_EQ(mirrored, 0) << name;
            // Every index must name an existing vertex before the per-vertex checks below read
            // normals, texture coordinates and weights.
            for (unsigned i : mesh.triangles) ASSERT_LT(i, unsigned(mesh.vertex_count)) << name;
            for (int v = 0; v < mesh.vertex_count; ++v) {
                const float *n = &mesh.normals[std::size_t(v) * 3];
                // Normals must be unit length to within 0.002.
                EXPECT_NEAR(std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]), 1.0, 2e-3) << name;
                for (int k = 0; k < 2; ++k) {
                    float uv = mesh.uvs[std::size_t(v) * 2 + std::size_t(k)];
                    EXPECT_TRUE(uv >= 0 && uv <= 1) << name << " vertex " << v << " uv " << uv;
                }
                if (mesh.bone_count > 0) {
                    // A skinned vertex has four weights, which must sum to 1.
                    const float *w = &mesh.weights[std::size_t(v) * 4];
                    EXPECT_NEAR(w[0] + w[1] + w[2] + w[3], 1.0, 1e-5) << name;
                }
            }
        }
    }
    // 29 families of 14 models (the four moving parts at three details, two plates), the
    // wheels, the rider's eight, the gate and six kit statues.
    EXPECT_EQ(models, 29 * 14 + 6 + 8 + 7);
    // No vertex anywhere has more than four influences (the reader would warn).
    EXPECT_EQ(log.text().find("Warning"), std::string::npos);
}

// ---- Parts against the simulation ----

struct ShapeOf {
    const char *shape;
    std::vector<std::string> parts; // the models drawn on that body
};

TEST_F(GeneratedAll, BikePartsAgreeWithTheSimulation) {
    InstallRoots roots(dir_->path());
    // The positions of the first catalogue model are the reference for every family checked below.
    const BikeModel &m = bike_models()[0];
    V3 frame = geom::v3(m.frame_pos);
    V3 lower = geom::v3(m.fork_lower_pos), arm = geom::v3(m.swingarm_pos);
    V3 front = geom::v3(m.front_wheel.axle), rear = geom::v3(m.rear_wheel.axle);
    V3 pivot = geom::v3(m.swingarm_pivot);
    // The hip's height and depth in the bike's frame: the torso's position plus the first hip
    // offset.
    double hip_y = m.torso_pos[1] + m.rider.hips[0][1], hip_z = m.torso_pos[2] + m.rider.hips[0][2];
    // Wheels: the tyre's outer radius within 2 % of rim + tube radius, centred on the axle.
    for (bool is_front : {true, false}) {
        const WheelSpec &w = is_front ? m.front_wheel : m.rear_wheel;
        // Tyre and knob vertices are picked by their atlas rectangles. The wheel turns about x, so
        // a vertex's distance from the hub is hypot(y, z).
        ZmModel wheel = load_model(is_front ? "@front_wheel.zm" : "@rear_wheel.zm");
        std::vector<V3> tyre = vertices(wheel, [](const Mesh &mm, int v) {
            return in_rect(mm, v, atlas::kTyre) || in_rect(mm, v, atlas::kKnob);
        });
        Box b;
        double outer = 0;
        for (const V3 &p : tyre) {
            b.add(p);
            outer = std::max(outer, std::hypot(p.y, p.z));
        }
        // For example, a rim radius of 1.0 and a tube radius of 0.3 allow an outer radius of 1.3
        // plus or minus 0.026.
        EXPECT_NEAR(outer, w.rim_radius + w.tube_radius, 0.02 * (w.rim_radius + w.tube_radius));
        EXPECT_NEAR((b.lo.y + b.hi.y) / 2, 0, 0.02);
        EXPECT_NEAR((b.lo.z + b.hi.z) / 2, 0, 0.02);
    }
    // The two axles are 4.89 apart along z, with the rear one at the larger z.
    EXPECT_NEAR(rear.z - front.z, 4.89, 1e-4);
    for (const BikeFamily &f : bike_families()) {
        SCOPED_TRACE(f.prefix);
        ZmModel fr = load_model("@" + f.prefix + "_frame.zm");
        ZmModel up = load_model("@" + f.prefix + "_fork_upper.zm");
        ZmModel lo = load_model("@" + f.prefix + "_fork_lower.zm");
        ZmModel sw = load_model("@" + f.prefix + "_swingarm.zm");
        // Each fork leg and each swingarm arm reaches its axle (and the arms the pivot).
        for (double side : {-1.0, 1.0}) {
            // Only vertices more than 0.3 out on the side being checked count, so each box holds
            // one leg or one arm. Adding the part's position moves them from the part's frame into
            // the bike's.
            Box leg, arm_box;
            for (const V3 &p : vertices(lo, [&](const Mesh &, int) { return true; }))
                if (p.x * side > 0.3) leg.add(p + lower);
            for (const V3 &p : vertices(sw, [&](const Mesh &, int) { return true; }))
                if (p.x * side > 0.3) arm_box.add(p + arm);
            // The leg's box must straddle the front axle in y and in z; x is not checked.
            EXPECT_TRUE(leg.lo.y < front.y && leg.hi.y > front.y && leg.lo.z < front.z && leg.hi.z > front.z);
            for (V3 q : {rear, pivot})
                EXPECT_TRUE(arm_box.lo.y < q.y && arm_box.hi.y > q.y && arm_box.lo.z < q.z && arm_box.hi.z > q.z)
                    << "swingarm side " << side << " misses " << q.z;
        }
        // Grips on the handlebar, footpegs on the frame, within 0.1 ft.
        for (int s = 0; s < 2; ++s) {
            // Side -1 (s = 0) is x-negative, matching grips[0] and footpegs[0].
            double side = s ? 1 : -1;
            V3 grip = centroid(vertices(up, [&](const Mesh &mm, int v) {
                return in_rect(mm, v, atlas::kGrip) && position(mm, v).x * side > 0;
            }));
            EXPECT_LT(geom::norm(grip - geom::v3(m.rider.grips[s])), 0.1) << "grip " << s;
            V3 pp = geom::v3(m.rider.footpegs[s]);
            V3 peg = centroid(vertices(fr, [&](const Mesh &mm, int v) {
                V3 p = position(mm, v);
                // Peg vertices are steel-textured frame vertices beyond 0.43 in x, within 0.12 of
                // the peg's height and within 0.2 of its depth, so other steel parts of the frame
                // are left out.
                return in_rect(mm, v, atlas::kSteel) && p.x * side > 0.43 &&
                       std::fabs(p.y - pp.y) < 0.12 && std::fabs(p.z - pp.z) < 0.2;
            }));
            EXPECT_LT(geom::norm(peg - geom::v3(m.rider.footpegs[s])), 0.1) << "peg " << s;
        }
        // The seat just under the hips.
        double seat = -1e9;
        // The seat's top is the highest seat vertex near the centre line (|x| under 0.12) and
        // within 0.3 of the hips in z, with the frame's position added.
        for (const V3 &p : vertices(fr, [](const Mesh &mm, int v) { return in_rect(mm, v, atlas::kSeat); }))
            if (std::fabs(p.x) < 0.12 && std::fabs(p.z + frame.z - hip_z) < 0.3) seat = std::max(seat, p.y + frame.y);
        // The seat top must lie between 0.25 and 0.5 below the hip; with the hip at 3.0, that is
        // between 2.5 and 2.75.
        EXPECT_GT(seat, hip_y - 0.5);
        EXPECT_LT(seat, hip_y - 0.25);
        // Every sphere of a body's collision shape lies inside the box of the models drawn
        // on that body (plus 0.1 ft).
        const ShapeOf bodies[] = {
            {"@generic_frame.shp", {f.prefix + "_frame", f.prefix + "_side_plates"}},
            {"@generic_fork_upper.shp", {f.prefix + "_fork_upper", f.prefix + "_front_plate"}},
            {"@generic_fork_lower.shp", {f.prefix + "_fork_lower"}},
            {"@generic_swingarm.shp", {f.prefix + "_swingarm"}},
            {"@front_wheel.shp", {"front_wheel"}},
            {"@rear_wheel.shp", {"rear_wheel"}},
        };
        for (const ShapeOf &b : bodies) {
            Box box;
            // One box covers every model drawn on the body. A missing model fails in load_model
            // and adds no points.
            for (const std::string &p : b.parts) box.add(load_model("@" + p + ".zm"));
            std::string text = read_virtual(b.shape);
            CollisionShape shape;
            ASSERT_TRUE(shape_parse(b.shape, text.data(), text.size(), shape));
            for (const ShapeSphere &s : shape.spheres)
                for (int k = 0; k < 3; ++k) {
                    // As k runs from 0 to 2, this reads x, y and z of the box corners in turn;
                    // each sphere's reach on that axis must stay within the box, widened by 0.1.
                    double lo = (&box.lo.x)[k] - 0.1, hi = (&box.hi.x)[k] + 0.1;
                    EXPECT_GE(s.centre[k] - s.radius, lo) << b.shape << " axis " << k;
                    EXPECT_LE(s.centre[k] + s.radius, hi) << b.shape << " axis " << k;
                }
        }
    }
}

TEST_F(GeneratedAll, TheStartGateLiesForwardOnItsShape) {
    InstallRoots roots(dir_->path());
    // The gate model lies flat, reaching toward negative z from a hinge near z = 0. The checks
    // below hold it within 0.15 of the hinge, at least 1.7 long, resting on the ground and no more
    // than 0.4 high.
    ZmModel gate = load_model("@startgate.zm");
    Box box;
    box.add(gate);
    EXPECT_LT(box.hi.z, 0.15); // forward of the hinge
    EXPECT_LT(box.lo.z, -1.7);
    EXPECT_GT(box.lo.y, -0.05); // on the ground
    EXPECT_LT(box.hi.y, 0.4);
    std::string text = read_virtual("@startgate.shp");
    CollisionShape shape;
    ASSERT_TRUE(shape_parse("gate", text.data(), text.size(), shape));
    // The same containment as for the bike bodies: each sphere, widened by its radius, stays
    // within the model's box plus 0.1.
    for (const ShapeSphere &s : shape.spheres)
        for (int k = 0; k < 3; ++k) {
            EXPECT_GE(s.centre[k] - s.radius, (&box.lo.x)[k] - 0.1) << k;
            EXPECT_LE(s.centre[k] + s.radius, (&box.hi.x)[k] + 0.1) << k;
        }
}

// Triangle budgets of a whole bike and rider: 6000 at full detail, 2000 from 32 ft and 600
// from 128 ft.
TEST(Models, ABikeAndRiderKeepTheirTriangleBudgets) {
    const char *names[] = {"frame", "fork upper", "fork lower", "swingarm", "side plates", "front plate",
                           "front wheel", "rear wheel", "body", "head", "rider plate"};
    // The budget for detail l applies to the sum of all eleven parts. The plates have a single
    // version that counts at every detail.
    const int budget[3] = {6000, 2000, 600};
    for (const BikeFamily &f : bike_families()) {
        for (int l = 0; l < 3; ++l) {
            // Detail 0 maps to full, 1 to _lod5 and 2 to _lod7.
            Lod lod = l == 0 ? Lod::kFull : l == 1 ? Lod::kLod5 : Lod::kLod7;
            int parts[11] = {frame_model(f, lod).triangle_count(),     fork_upper_model(f, lod).triangle_count(),
                             fork_lower_model(f, lod).triangle_count(), swingarm_model(f, lod).triangle_count(),
                             side_plates_model(f).triangle_count(),    front_plate_model(f).triangle_count(),
                             wheel_model(true, lod).triangle_count(),  wheel_model(false, lod).triangle_count(),
                             rider_body_model(lod, false).triangle_count(), rider_head_model(lod).triangle_count(),
                             rider_plate_model().triangle_count()};
            int total = 0;
            for (int p : parts) total += p;
            EXPECT_LE(total, budget[l]) << f.prefix << " detail " << l;
            // The breakdown is printed for the first family only, which keeps the output to three
            // lines.
            if (&f == &bike_families()[0]) {
                std::printf("%s, %s: %d triangles (", f.prefix.c_str(), l == 0 ? "full" : l == 1 ? "_lod5" : "_lod7", total);
                for (int p = 0; p < 11; ++p) std::printf("%s %s %d", p ? "," : "", names[p], parts[p]);
                std::printf(")\n");
            }
        }
    }
}

// ---- The rider posed from a real ride ----

struct PoseCheck {
    // samples counts calls, while hands and feet count each side separately, so each can reach
    // twice samples. dabbing and falling count samples.
    int samples = 0, hands = 0, feet = 0, dabbing = 0, falling = 0;
};

// Skins the body with the bike's bones and checks the hands at the grips and the feet at
// rider_feet_pose, wherever the limbs reach.
void check_pose(const Bike *bike, ZmModel body, PoseCheck &c) {
    // The body arrives by value, so skinning changes this copy and the caller's model stays in its
    // bind pose for the next sample.
    const BikeModel &m = bike->model;
    RiderBones bones;
    rider_arm_bones(bike, bones);
    rider_leg_bones(bike, bones);
    rider_torso_bone(bike, bones);
    // Nine bones, packed flat: three floats each for centres and translations, and nine (a 3x3
    // rotation) for rotations.
    float centres[27], translations[27], rotations[81];
    for (int i = 0; i < 9; ++i) {
        for (int k = 0; k < 3; ++k) {
            centres[3 * i + k] = m.bone_centres[i][k];
            translations[3 * i + k] = bones.bone[i].translation[k];
        }
        for (int k = 0; k < 9; ++k) rotations[9 * i + k] = bones.bone[i].rotation[k];
    }
    Mesh &mesh = body.meshes[0];
    ASSERT_TRUE(mesh_skin(mesh, centres, translations, rotations, 9));
    ++c.samples;
    FeetPose feet = rider_feet_pose(bike);
    for (int s = 0; s < 2; ++s) {
        // Sides by the bind pose: the glove and boot of the x-negative limb first.
        auto side_of = [&](int v) { return mesh.positions[std::size_t(mesh.vertex_count + v) * 3] > 0; };
        std::vector<V3> glove, boot;
        for (int v = 0; v < mesh.vertex_count; ++v) {
            if (side_of(v) != (s == 1)) continue;
            // A positive margin leaves out vertices on edges shared with neighbouring atlas
            // rectangles.
            if (in_rect(mesh, v, atlas::kGlove, 1e-4)) glove.push_back(position(mesh, v));
            if (in_rect(mesh, v, atlas::kBootFoot, 1e-4)) boot.push_back(position(mesh, v));
        }
        Vec3 grip = body_point_to_world(bike->body[kBodyForkUpper], vec3(m.rider.grips[s]));
        Vec3 shoulder = body_point_to_world(bike->body[kBodyTorso], vec3(m.rider.shoulders[s]));
        // A hand is checked only where the grip is within 95 % of the arm's full length from the
        // shoulder. With an upper arm and forearm of 1.0 each, that means within 1.9; beyond it
        // the arm cannot reach, and the sample is not counted.
        if (length(grip - shoulder) <= 0.95 * (m.rider.upper_arm + m.rider.forearm)) {
            V3 g{grip.x, grip.y, grip.z};
            EXPECT_LT(geom::norm(centroid(glove) - g), 0.2) << "hand " << s;
            ++c.hands;
        }
        Vec3 hip = body_point_to_world(bike->body[kBodyTorso], vec3(m.rider.hips[s]));
        Vec3 foot = feet.foot[s];
        // The same reach rule applies to the legs, using thigh plus shin.
        if (length(foot - hip) <= 0.95 * (m.rider.thigh + m.rider.shin)) {
            V3 f{foot.x, foot.y, foot.z};
            EXPECT_LT(geom::norm(centroid(boot) - f), 0.2) << "foot " << s;
            ++c.feet;
        }
    }
    // These record that the dab and the crash each happened, for the totals the test checks.
    if (bike->dab_pose > 0.5f) ++c.dabbing;
    if (bike->crash_timer > 0) ++c.falling;
}

void save_preview(const Bike *bike, const std::string &name) {
    PosedBikePack pack;
    // The three renders are joined side by side, so the image is 3 * w wide with three channels.
    posed_bike(bike, 0, 0, 0, false, pack);
    const int w = 480, h = 360;
    std::vector<std::uint8_t> row = preview_row(
        {preview_render(pack.draws, view_right_side(), w, h), preview_render(pack.draws, view_front(), w, h),
         preview_render(pack.draws, view_three_quarter(0.8, 0.3), w, h)},
        w, h);
    // Previews are written to a folder beside the generated data, which is created if it does not
    // exist.
    std::string folder = std::string(VQ_GENERATED_DIR) + "/../previews/";
    std::filesystem::create_directories(folder);
    std::vector<std::uint8_t> png = png_encode(row.data(), 3 * w, h, 3);
    std::ofstream(folder + name, std::ios::binary).write(reinterpret_cast<const char *>(png.data()), std::streamsize(png.size()));
}

TEST_F(GeneratedAll, TheRiderPosedFromARideHoldsTheGripsAndStandsOnItsFeet) {
    InstallRoots roots(dir_->path());
    // Shapes are freed, the physics world is created and the simulation clock is reset, all before
    // the track and bike load; the teardown at the end undoes these in reverse.
    shapes_free_all();
    physics_world_create();
    sim_clock() = SimClock{};
    ASSERT_TRUE(track_load("rabbithill", 0));
    Bike *bike = ride_bike_at_start("crf450(2013)", 0);
    ASSERT_NE(bike, nullptr);
    ZmModel body = load_model("@rider_body.zm");
    ASSERT_EQ(body.meshes.size(), 1u);
    Ride ride;
    ride_begin(ride, bike, false);
    std::string error;
    // The first cue opens the throttle with the clutch at 0. The cue at 3 closes the throttle,
    // brakes both wheels and asks for a dab.
    ASSERT_TRUE(ride_script_parse("0 throttle=0.35 clutch=0\n"
                                  "3 throttle=0 front_brake=0.6 rear_brake=0.6 dab=1\n",
                                  ride.cues, &error))
        << error;
    PoseCheck seated, dabbing, falling;
    // Every eighth step is sampled: steps 0 to 383 count as seated and steps 384 to 767 as
    // dabbing, 48 samples each.
    for (int step = 0; step < 128 * 6; ++step) {
        ride_step(ride);
        if (step % 8) continue;
        PoseCheck &c = step < 128 * 3 ? seated : dabbing;
        check_pose(bike, body, c);
        if (step == 128 * 2) save_preview(bike, "rider_seated.png");
        if (step == 128 * 5 + 64) save_preview(bike, "rider_dabbing.png");
    }
    // Thrown off: the bike stops dead while the rider carries on.
    for (dBodyID b : bike->body) body_set_linear_vel(b, {0, 0, 0});
    body_set_linear_vel(bike->body[kBodyTorso], {0, 12, -45});
    // 256 steps, sampled every eighth, give 32 falling samples.
    for (int step = 0; step < 128 * 2; ++step) {
        ride_step(ride);
        if (step % 8) continue;
        check_pose(bike, body, falling);
        if (step == 48) save_preview(bike, "rider_falling.png");
    }
    ride_end(ride);
    // Hands are counted per side, so with 48 samples, more than 48 means more than half of the
    // possible 96.
    EXPECT_GT(seated.hands, seated.samples); // both hands reach the grips, mostly
    EXPECT_GT(seated.feet, seated.samples);
    EXPECT_GT(dabbing.dabbing, 5);
    EXPECT_GT(dabbing.feet, 0);
    EXPECT_GT(falling.falling, 5);
    bike_destroy(bike);
    track_free();
    physics_world_destroy();
    shapes_free_all();
}

// ---- Names ----

void expect_texture(const std::string &name, bool plate_tags = false) {
    Image img;
    ASSERT_TRUE(decode_texture(name, img)) << name;
    // Both sides must be powers of two; a 512x256 image passes and a 500x256 one fails.
    EXPECT_TRUE(power_of_two(img.width) && power_of_two(img.height)) << name << " " << img.width << "x" << img.height;
    if (plate_tags) {
        EXPECT_NE(img.text.find("[numberbackground:"), std::string::npos) << name;
        EXPECT_NE(img.text.find("[numberforeground:"), std::string::npos) << name;
    }
}

// The skins a menu lists for a prefix: ".png" files (not "_norm"/"_spec") named after it.
std::vector<std::string> skins_of(const std::string &prefix) {
    std::vector<std::string> out;
    for (const std::string &f : vfs_list()) {
        // Only the base name after the last '/' is matched against the prefix, and the companion
        // normal and specular maps are left out.
        std::string base = f.substr(f.rfind('/') == std::string::npos ? 0 : f.rfind('/') + 1);
        if (base.rfind(prefix, 0) == 0 && ends_with(base, ".png") && !ends_with(base, "_norm.png") &&
            !ends_with(base, "_spec.png"))
            out.push_back("@" + f);
    }
    return out;
}

TEST_F(GeneratedAll, EveryNameTheProgramUsesResolves) {
    InstallRoots roots(dir_->path());
    // The part files of every catalogue model.
    const BikeModel *models = bike_models();
    for (int i = 0; i < kBikeModelCount; ++i) {
        // Each part file is checked by its type: models by the model reader, shapes by the shape
        // parser, and anything else as a texture.
        for (const char *path : models[i].part_files) {
            std::string p = path;
            if (ends_with(p, ".zm")) {
                ZmModel m;
                EXPECT_TRUE(zm_load(path, m)) << models[i].name << " " << p;
            } else if (ends_with(p, ".shp")) {
                std::string text = read_virtual(p);
                CollisionShape s;
                EXPECT_TRUE(shape_parse(path, text.data(), text.size(), s)) << p;
            } else {
                // The catalogue's bike texture must also carry the number-plate background and
                // foreground tags.
                expect_texture(p, p == models[i].part_files[kPartBikeTexture]);
            }
        }
        // Two skins or more for its "Bike Graphics" prefix, each one a bike skin.
        std::string prefix = bike_skin_prefix_of(models[i].name);
        ASSERT_FALSE(prefix.empty()) << models[i].name;
        std::vector<std::string> skins = skins_of(prefix);
        EXPECT_GE(skins.size(), 2u) << prefix;
        for (const std::string &s : skins) expect_texture(s, true);
        // Its companions.
        expect_texture(std::string("@") + models[i].prefix + "_norm.png");
        expect_texture(std::string("@") + models[i].prefix + "_spec.png");
    }
    // Wheel, riding gear and helmet skins, and their companions.
    for (const char *prefix : {"wheels-", "rider_body-", "rider_head-"}) {
        std::vector<std::string> skins = skins_of(prefix);
        EXPECT_GE(skins.size(), 2u) << prefix;
        for (const std::string &s : skins) expect_texture(s);
        // The companion base is the prefix without its final '-'; "wheels-", for example, gives
        // "@wheels.png", "@wheels_norm.png" and "@wheels_spec.png".
        std::string base = std::string("@") + std::string(prefix).substr(0, std::strlen(prefix) - 1);
        for (const char *suffix : {".png", "_norm.png", "_spec.png"}) expect_texture(base + suffix);
    }
    // Every skin of the robot roster.
    const RosterEntry *roster = robot_roster();
    for (int i = 0; i < kRosterSize; ++i)
        for (const char *t : {roster[i].body, roster[i].head, roster[i].bike_texture, roster[i].wheels})
            if (t) expect_texture(t);
    // The start gate and the scenery kit.
    ZmModel m;
    EXPECT_TRUE(zm_load("@startgate.zm", m));
    expect_texture("@startgate.ppm");
    for (const KitStatue &s : scenery_statues()) {
        EXPECT_TRUE(zm_load(s.model.c_str(), m)) << s.model;
        expect_texture(s.texture);
        std::string text = read_virtual(s.shape);
        CollisionShape shape;
        EXPECT_TRUE(shape_parse(s.shape.c_str(), text.data(), text.size(), shape)) << s.shape;
    }
    for (const KitBillboard &b : scenery_billboards()) expect_texture(b.texture);
    const KitFlaggers &f = scenery_flaggers();
    for (const std::string &n : f.start) expect_texture(n);
    for (const std::string &n : f.lap) expect_texture(n);
    expect_texture(f.corner_idle);
    Image alert;
    // The corner flagger's alert must decode, following any links, to an animation.
    ASSERT_TRUE(decode_texture(f.corner_alert, alert));
    EXPECT_EQ(alert.kind, "ANIM1");
}

} // namespace
