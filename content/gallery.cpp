/*
 * Renders preview pictures of the bikes, rider and scenery kit to PNG files, and builds the posed
 * draw lists those pictures use. posed_bike collects a family's textures, including a number plate
 * drawn from the bike's number, reads each part's model back through the zm text format, then
 * places it at a physics body's pose, skins it with the rider's bones, or puts it at the head
 * pose. write_gallery creates a physics world and a reset bike to pose, renders the families,
 * views, levels of detail, scenery and billboards, and destroys both at the end. Because results
 * are chained with &&, once one file fails to save the later images are still rendered but no
 * longer written.
 */
#include "gallery.h"

#include <cstdio>
#include <cstring>
#include <fstream>

#include "bikes.h"
#include "canvas.h"
#include "files/stream.h"
#include "png_writer.h"
#include "rider_model.h"
#include "scenery.h"
#include "skins.h"
#include "sim/bike.h"
#include "sim/pose.h"
#include "sim/world.h"

using namespace geom;

namespace {

// Converts the built model to zm text and parses that text back through a memory stream, so the
// preview model passes through zm_read.
ZmModel read_model(const BuiltModel &b, const std::string &name) {
    std::string text = zm_text(b);
    Stream *s = stream_open_memory(text.data(), text.size(), false);
    ZmModel m;
    zm_read(s, name.c_str(), m);
    stream_free(s);
    return m;
}

PreviewTexture texture_of(const Canvas &c) {
    PreviewTexture t;
    t.width = c.width();
    t.height = c.height();
    t.rgba = c.rgba();
    return t;
}

// ODE's rotation is three rows of four values; each braced triple takes one column of it (entries
// 0, 4 and 8, and so on).
Mat3 rotation_of(dBodyID b) {
    const dReal *r = dBodyGetRotation(b);
    return {{r[0], r[4], r[8]}, {r[1], r[5], r[9]}, {r[2], r[6], r[10]}};
}

V3 position_of(dBodyID b) {
    const dReal *p = dBodyGetPosition(b);
    return {p[0], p[1], p[2]};
}

// Index 1 maps to kLod5, 2 to kLod7, and any other value to full detail.
Lod lod_of(int k) {
    return k == 1 ? Lod::kLod5 : k == 2 ? Lod::kLod7 : Lod::kFull;
}

// Writes three-channel RGB; error is set only when the file stream fails.
bool save_png(const std::string &path, const std::vector<std::uint8_t> &rgb, int w, int h,
              std::string &error) {
    std::vector<std::uint8_t> png = png_encode(rgb.data(), w, h, 3);
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char *>(png.data()), std::streamsize(png.size()));
    if (!out) {
        error = "can't write " + path;
        return false;
    }
    return true;
}

// Rows of pictures (each w x h) stacked into one image.
std::vector<std::uint8_t> stack_rows(const std::vector<std::vector<std::uint8_t>> &rows) {
    // Plain concatenation works because every row image is full width and the rows run top to
    // bottom, so all of them must share one width.
    std::vector<std::uint8_t> out;
    for (const auto &r : rows) out.insert(out.end(), r.begin(), r.end());
    return out;
}

// Blends an RGBA image over a grey background at (x, y) of an RGB canvas, scaled by k.
void paste(std::vector<std::uint8_t> &rgb, int w, int h, const Canvas &img, int x, int y, int k) {
    // Nearest-neighbour scaling: output pixel (i, j) reads source pixel (i/k, j/k), so with k 2
    // each source pixel covers four outputs. Pixels outside the canvas are skipped, and each is
    // blended over the existing RGB by its alpha.
    std::vector<std::uint8_t> src = img.rgba();
    for (int j = 0; j < img.height() * k; ++j)
        for (int i = 0; i < img.width() * k; ++i) {
            int X = x + i, Y = y + j;
            if (X < 0 || Y < 0 || X >= w || Y >= h) continue;
            const std::uint8_t *p = &src[(std::size_t(j / k) * img.width() + std::size_t(i / k)) * 4];
            double a = p[3] / 255.0;
            for (int c = 0; c < 3; ++c) {
                std::uint8_t &o = rgb[(std::size_t(Y) * w + X) * 3 + std::size_t(c)];
                o = std::uint8_t(o * (1 - a) + p[c] * a);
            }
        }
}

} // namespace

void posed_bike(const Bike *bike, int family, int lod_index, int skin, bool first_person,
                PosedBikePack &out) {
    const BikeFamily &f = bike_families()[std::size_t(family)];
    Lod lod = lod_of(lod_index);
    // Resets out, so a reused pack keeps no earlier parts.
    out = PosedBikePack{};
    // Draws keep pointers into models and textures, so neither vector may reallocate: at most 11
    // models and 5 textures are added, within these reservations.
    out.models.reserve(16);
    out.textures.reserve(8);
    // Each skin index wraps into the number of variants of its own kind, plus one for the base
    // skin.
    out.textures.push_back(texture_of(bike_skin(f, skin % (kBikeAltSkins + 1))));
    out.textures.push_back(texture_of(wheel_skin(skin % (kWheelAltSkins + 1))));
    out.textures.push_back(texture_of(body_skin(skin % (kRiderAltSkins + 1))));
    out.textures.push_back(texture_of(head_skin(skin % (kRiderAltSkins + 1))));
    // The number plate as the bike's number drawn in the skin's plate colours.
    PlateColours pc = bike_plate_colours(f, skin % (kBikeAltSkins + 1));
    Canvas plate(128, 128, pc.background);
    const char *num = bike->number_text;
    int n = int(std::strlen(num));
    // Uses at most three characters, 44 pixels apart and centred on 64: two digits start at x 24
    // and 68. A non-digit leaves a blank slot.
    for (int i = 0; i < n && i < 3; ++i)
        if (num[i] >= '0' && num[i] <= '9')
            draw_digit(plate, num[i] - '0', 64 - n * 22 + i * 44 + 4, 22, 36, 84, pc.foreground);
    out.textures.push_back(texture_of(plate));
    // These indices follow the order in which the textures were pushed.
    enum { kBikeTex, kWheelTex, kBodyTex, kHeadTex, kPlateTex };
    struct Part {
        BuiltModel model;
        int body; // a body index, -1 skinned, -2 the head pose
        int texture;
    };
    std::vector<Part> parts = {
        {frame_model(f, lod), kBodyFrame, kBikeTex},
        {fork_upper_model(f, lod), kBodyForkUpper, kBikeTex},
        {fork_lower_model(f, lod), kBodyForkLower, kBikeTex},
        {swingarm_model(f, lod), kBodySwingarm, kBikeTex},
        {side_plates_model(f), kBodyFrame, kPlateTex},
        {front_plate_model(f), kBodyForkUpper, kPlateTex},
        {wheel_model(true, lod), kBodyFrontWheel, kWheelTex},
        {wheel_model(false, lod), kBodyRearWheel, kWheelTex},
        {rider_body_model(first_person ? Lod::kFull : lod, first_person), -1, kBodyTex},
    };
    if (!first_person) {
        parts.push_back({rider_head_model(lod), -2, kHeadTex});
        parts.push_back({rider_plate_model(), kBodyTorso, kPlateTex});
    }
    RiderBones bones;
    rider_arm_bones(bike, bones);
    rider_leg_bones(bike, bones);
    rider_torso_bone(bike, bones);
    // Nine bones: 3 floats each for centres and translations, and 9 each for rotations.
    float centres[27], translations[27], rotations[81];
    for (int i = 0; i < 9; ++i) {
        for (int k = 0; k < 3; ++k) {
            centres[3 * i + k] = bike->model.bone_centres[i][k];
            translations[3 * i + k] = bones.bone[i].translation[k];
        }
        for (int k = 0; k < 9; ++k) rotations[9 * i + k] = bones.bone[i].rotation[k];
    }
    HeadPose head = rider_head_pose(bike);
    for (const Part &p : parts) {
        out.models.push_back(read_model(p.model, "preview"));
        ZmModel &m = out.models.back();
        PreviewDraw d;
        d.model = &m;
        d.texture = &out.textures[std::size_t(p.texture)];
        // A body index takes that physics body's pose; −1 deforms the meshes in place by the
        // rider's bones and keeps the draw's own position and rotation; −2 takes the head pose.
        if (p.body >= 0) {
            d.position = position_of(bike->body[p.body]);
            d.rotation = rotation_of(bike->body[p.body]);
        } else if (p.body == -1) {
            for (Mesh &mesh : m.meshes) mesh_skin(mesh, centres, translations, rotations, 9);
        } else {
            d.position = {head.position.x, head.position.y, head.position.z};
            const double *r = head.rotation;
            d.rotation = {{r[0], r[1], r[2]}, {r[3], r[4], r[5]}, {r[6], r[7], r[8]}};
        }
        out.draws.push_back(d);
    }
}

// folder is joined to each file name as it stands, so it must already end with a separator. Bike
// model 0 is created with number "27" and reset to its rest state to provide the pose.
bool write_gallery(const std::string &folder, std::string &error) {
    physics_world_create();
    const BikeModel &m = bike_models()[0];
    Bike *bike = bike_create(m.name, 0, "27", "", "", "", "");
    bike_state_reset(bike);
    bool ok = true;
    const int W = 400, H = 300;
    // Every family, seated at rest, from the right; the skins cycle through the variants.
    {
        std::vector<std::vector<std::uint8_t>> rows, row;
        int families = int(bike_families().size());
        for (int i = 0; i < families; ++i) {
            PosedBikePack pack;
            posed_bike(bike, i, 0, i % 3, false, pack);
            row.push_back(preview_render(pack.draws, view_right_side(), W, H));
            // Pictures go in rows of six; a short final row is padded with grey blanks (value 90)
            // so every row is six pictures wide.
            if (row.size() == 6 || i + 1 == families) {
                while (row.size() < 6) row.push_back(std::vector<std::uint8_t>(std::size_t(W) * H * 3, 90));
                rows.push_back(preview_row(row, W, H));
                row.clear();
            }
        }
        ok = ok && save_png(folder + "families.png", stack_rows(rows), 6 * W, H * int(rows.size()), error);
    }
    // One bike from four sides, and its levels of detail.
    {
        PosedBikePack pack;
        posed_bike(bike, 0, 0, 0, false, pack);
        std::vector<std::vector<std::uint8_t>> views = {
            preview_render(pack.draws, view_right_side(), W, H), preview_render(pack.draws, view_left_side(), W, H),
            preview_render(pack.draws, view_front(), W, H), preview_render(pack.draws, view_three_quarter(0.7, 0.3), W, H)};
        ok = ok && save_png(folder + "bike_views.png", preview_row(views, W, H), 4 * W, H, error);
        std::vector<std::vector<std::uint8_t>> lods;
        // Indices 0 to 2 give full detail, kLod5 and kLod7.
        for (int l = 0; l < 3; ++l) {
            PosedBikePack p;
            posed_bike(bike, 0, l, 0, false, p);
            lods.push_back(preview_render(p.draws, view_three_quarter(0.7, 0.3), W, H));
        }
        ok = ok && save_png(folder + "lods.png", preview_row(lods, W, H), 3 * W, H, error);
    }
    // The scenery kit and the start gate down and raised (turned about its x axis).
    {
        std::vector<std::vector<std::uint8_t>> pics;
        std::vector<ZmModel> models;
        std::vector<PreviewTexture> textures;
        models.reserve(10);
        textures.reserve(10);
        std::vector<std::pair<std::string, std::string>> kit;
        for (const KitStatue &s : scenery_statues()) kit.push_back({s.model, s.texture});
        // The start gate appears twice: once as it is and once raised.
        kit.push_back({"@startgate.zm", "@startgate.ppm"});
        kit.push_back({"@startgate.zm", "@startgate.ppm"});
        for (const auto &[model, texture] : kit) {
            models.push_back(read_model(scenery_model(model), model));
            textures.push_back(texture_of(kit_image(texture)));
            PreviewDraw d;
            d.model = &models.back();
            d.texture = &textures.back();
            // True only for the last entry, the second start gate.
            if (pics.size() + 1 == kit.size()) d.rotation = rot_x(0.5890486); // raised
            pics.push_back(preview_render({d}, view_three_quarter(0.6, 0.3), 300, 300));
        }
        ok = ok && save_png(folder + "scenery.png", preview_row(pics, 300, 300), 300 * int(pics.size()), 300, error);
    }
    // Billboards and flaggers on grey, twice their size.
    {
        const int w = 1800, h = 280;
        std::vector<std::uint8_t> rgb(std::size_t(w) * h * 3, 150);
        std::vector<std::string> names;
        for (const KitBillboard &b : scenery_billboards()) names.push_back(b.texture);
        const KitFlaggers &f = scenery_flaggers();
        for (const std::string &n : f.start) names.push_back(n);
        for (const std::string &n : f.lap) names.push_back(n);
        names.push_back(f.corner_idle);
        names.push_back(f.corner_alert);
        int x = 4, y = 4;
        for (const std::string &n : names) {
            Canvas img = kit_image(n);
            // Images no larger than 128 by 128 are drawn at double size; larger ones at their own
            // size.
            int k = img.height() <= 128 && img.width() <= 128 ? 2 : 1;
            if (x + img.width() * k > w) {
                x = 4;
                y += 140;
            }
            paste(rgb, w, h, img, x, y + (k == 2 ? 0 : 0), k);
            x += img.width() * k + 6;
        }
        ok = ok && save_png(folder + "billboards.png", rgb, w, h, error);
    }
    // The bike is destroyed before the physics world it was created in.
    bike_destroy(bike);
    physics_world_destroy();
    return ok;
}
