/*
 * Generates the installation data: it gathers member files for the global, model, HUD and ground
 * archives, packs each with saf_archive and writes them under a root folder, then builds every
 * track design and writes its folder and the series files. content_generate fixes the order.
 * "zzzz.saf" comes first so its digests come from the exact bytes written. "ground.saf" comes last
 * because its tiles are the union of the tile keys collected while building the tracks. The first
 * failure returns false with error set, and files already written are left in place.
 */
#include "content.h"

#include "sky.h"

#include "archive.h"
#include "bikes.h"
#include "hud_images.h"
#include "image_writers.h"
#include "rider_model.h"
#include "scenery.h"
#include "skins.h"
#include "files/stream.h"
#include "ground_decals.h"
#include "ground_tiles.h"
#include "files/vfs.h"
#include "png_writer.h"
#include "series.h"
#include "sounds.h"
#include "textures.h"
#include "track/ripemd160.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace {

// Only this many leading bytes of "zzzz.saf" (1 MiB) go into the game-data digest; a shorter
// archive is hashed whole.
constexpr std::size_t kGameDataDigestBytes = 1048576;

// A failed write discards the stream instead of closing it, and a failed close is also reported as
// a write error.
bool write_file(const std::string &path, const std::string &data, std::string &error) {
    Stream *s = vfs_open(path.c_str(), "wb");
    if (!s) {
        error = "can't open " + path + " for writing";
        return false;
    }
    if (stream_write(s, data.data(), data.size()) != data.size()) {
        vfs_close_discard(s);
        error = "can't write " + path;
        return false;
    }
    if (!vfs_close(s)) {
        error = "can't write " + path;
        return false;
    }
    return true;
}

} // namespace

// Order matters: content_digests hashes members only up to "startgate.shp", so the bike shapes
// must stay before it.
std::vector<GeneratedFile> global_files() {
    std::vector<GeneratedFile> files = bike_shapes();
    files.push_back(startgate_shape());
    files.push_back(roost_texture());
    files.push_back(white_texture());
    return files;
}

// The default sky (under the first track's sun) and the lens-flare images.
std::vector<GeneratedFile> default_sky_files() {
    SkyStyle style;
    // Requires at least one track design; the sky takes the first design's three sun components.
    const double *sun = track_designs().front().ground.lighting.sun;
    std::copy(sun, sun + 3, style.sun);
    std::vector<GeneratedFile> files = sky_files(style, "sky");
    for (GeneratedFile &f : flare_files()) files.push_back(std::move(f));
    return files;
}

std::vector<GeneratedFile> ground_archive_files(const std::vector<GroundTileKey> &tiles) {
    std::vector<GeneratedFile> files = ground_tile_files(tiles);
    for (GeneratedFile &f : decal_files()) files.push_back(std::move(f));
    return files;
}

std::vector<GeneratedArchive> model_archives() {
    std::vector<GeneratedArchive> out = {{"bikes.saf", bike_model_files()},
                                         {"riders.saf", rider_model_files()},
                                         {"skins.saf", skin_files()},
                                         {"scenery.saf", scenery_files()},
                                         {"sky.saf", default_sky_files()}};
    // Large models ship compressed; the file layer reads "x.zm" from "x.zm.gz".
    for (GeneratedArchive &a : out)
        for (GeneratedFile &f : a.members)
            if (f.data.size() > kCompressModelsAbove && f.name.size() > 3 &&
                f.name.compare(f.name.size() - 3, 3, ".zm") == 0) {
                f.name += ".gz";
                f.data = gzip_data(f.data);
            }
    return out;
}

std::string global_archive() {
    return saf_archive(global_files());
}

ContentDigests content_digests(const std::string &archive,
                               const std::vector<GeneratedFile> &members) {
    ContentDigests d;
    d.game_data =
        digest_to_hex(ripemd160(archive.data(), std::min(archive.size(), kGameDataDigestBytes)));
    Ripemd160 ctx;
    ripemd160_init(ctx);
    for (const GeneratedFile &f : members) {
        // The physics digest covers the concatenated bytes of every member before the start gate,
        // without names or separators; without that member, all members are hashed.
        if (f.name == "startgate.shp") break; // the seven bike shapes come first
        ripemd160_update(ctx, f.data.data(), f.data.size());
    }
    d.physics = digest_to_hex(ripemd160_final(ctx));
    return d;
}

bool content_generate(const std::string &root, ContentDigests &digests, std::string &error,
                      std::vector<BuiltTrack> *tracks, bool models) {
    std::vector<GeneratedFile> members = global_files();
    std::string archive = saf_archive(members);
    // saf_archive signals a name it cannot store by returning an empty string.
    if (archive.empty()) {
        error = "an archive member name cannot be stored";
        return false;
    }
    // root must end in "/", since every file path below is root plus a bare name.
    make_parent_folders(root.c_str());
    if (!write_file(root + "zzzz.saf", archive, error)) return false;
    digests = content_digests(archive, members);
    // The engine sounds have an archive of their own.
    if (!write_file(root + "sounds.saf", engine_sound_archive(), error)) return false;
    // With models false this loops over an empty list, so no model archive is written.
    for (const GeneratedArchive &a : models ? model_archives() : std::vector<GeneratedArchive>{}) {
        std::string bytes = saf_archive(a.members);
        if (bytes.empty()) {
            error = "a member name of " + a.name + " cannot be stored";
            return false;
        }
        if (!write_file(root + a.name, bytes, error)) return false;
    }
    // The fonts and the pictures of the head-up display.
    {
        std::vector<GeneratedFile> hud;
        if (!hud_files(hud, error)) return false;
        std::string bytes = saf_archive(hud);
        if (bytes.empty()) {
            error = "a member name of hud.saf cannot be stored";
            return false;
        }
        if (!write_file(root + "hud.saf", bytes, error)) return false;
    }
    std::vector<GroundTileKey> tiles;
    for (const TrackDesign &design : track_designs()) {
        BuiltTrack built;
        if (!track_build(design, built, error)) return false;
        if (!track_write(built, root, error)) return false;
        // A linear search keeps each key once, in first-seen order, so "ground.saf" has the same
        // member order on every run.
        for (const GroundTileKey &key : built.tile_keys)
            if (std::find(tiles.begin(), tiles.end(), key) == tiles.end()) tiles.push_back(key);
        // built is moved only after its tile keys have been read.
        if (tracks) tracks->push_back(std::move(built));
    }
    // The points series over the tracks.
    for (const GeneratedFile &f : series_files())
        if (!write_file(root + f.name, f.data, error)) return false;
    // The ground tiles every track uses.
    std::string ground = saf_archive(ground_archive_files(tiles));
    if (ground.empty()) {
        error = "a ground tile name cannot be stored";
        return false;
    }
    return write_file(root + "ground.saf", ground, error);
}

std::string digests_header(const ContentDigests &d) {
    // Embeds both hex digests as string macros in a header.
    return "// Generated by vqcontent: the digests of the game data it installs.\n"
           "#pragma once\n"
           "#define VQ_GAME_DATA_DIGEST \"" +
           d.game_data +
           "\"\n"
           "#define VQ_PHYSICS_DIGEST \"" +
           d.physics + "\"\n";
}

std::string track_preview_png(const BuiltTrack &track, int reduce) {
    const Terrain &t = track.terrain;
    // A reduce below 1 is treated as 1.
    reduce = std::max(1, reduce);
    // Keeps both edge samples: side 257 with reduce 4 gives 64 + 1 = 65 pixels, sampling every
    // fourth height.
    int w = (t.side - 1) / reduce + 1;
    std::vector<std::uint8_t> rgb(std::size_t(w) * w * 3);
    const std::uint8_t colours[5][3] = {
        {150, 108, 70}, {120, 110, 100}, {220, 200, 150}, {80, 130, 60}, {96, 74, 60}};
    // Each terrain cell spans two height samples, so i / 2 picks the cell; the last sample (i =
    // side - 1) is clamped into the last cell.
    int cells = 1 << t.size_exp;
    for (int y = 0; y < w; ++y) {
        for (int x = 0; x < w; ++x) {
            int i = x * reduce, j = y * reduce;
            std::size_t k = std::size_t(j) * t.side + i;
            int cx = std::min(cells - 1, i / 2), cz = std::min(cells - 1, j / 2);
            // A non-empty per-cell surface list overrides the terrain's tilemap.
            int surf = track.surfaces.empty() ? t.tilemap[std::size_t(cz) * cells + cx]
                                              : track.surfaces[std::size_t(cz) * cells + cx];
            // A shading value of 127.5 leaves a colour unchanged; higher values brighten it, and
            // the result is clamped to 255.
            double shade = t.shading[3 * k] / 127.5;
            // Contour lines every 5 ft.
            double h = t.heights[k];
            // Heights within 0.3 ft above a multiple of 5 are darkened: 10.2 gives frac 0.04 and
            // is shaded, 10.5 gives 0.1 and is not.
            double frac = h / 5.0 - std::floor(h / 5.0);
            if (frac < 0.06) shade *= 0.8;
            if (track.ground.edge_distance[k] <= 0) shade *= 0.75; // riding surface
            // Surface codes above 4 use the last colour.
            for (int c = 0; c < 3; ++c)
                rgb[(std::size_t(y) * w + x) * 3 + c] =
                    std::uint8_t(std::clamp(colours[std::min(surf, 4)][c] * shade, 0.0, 255.0));
        }
    }
    // Converts world x/z to pixels by the sample spacing and reduce, then paints a 3x3 square
    // clipped to the image.
    auto dot = [&](double px, double pz, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
        int x = int(px / t.spacing / reduce), y = int(pz / t.spacing / reduce);
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx) {
                int a = x + dx, c = y + dy;
                if (a < 0 || c < 0 || a >= w || c >= w) continue;
                std::size_t o = (std::size_t(c) * w + a) * 3;
                rgb[o] = r;
                rgb[o + 1] = g;
                rgb[o + 2] = b;
            }
    };
    for (const Checkpoint &c : track.gates.data.checkpoints) {
        // Rotating the direction by 90 degrees in the ground plane gives the line across the gate,
        // drawn in 1 ft steps from -radius to +radius.
        double rx = -c.direction[2], rz = c.direction[0];
        double len = std::hypot(rx, rz);
        for (double u = -c.radius; u <= c.radius; u += 1.0)
            dot(c.centre[0] + rx / len * u, c.centre[2] + rz / len * u, 255, 255, 255);
    }
    for (const StartPosition &s : track.gates.data.starts) dot(s.x, s.z, 255, 40, 40);
    // Every sixth loop point is marked; these are drawn last, so they cover gate and start dots
    // where they overlap.
    for (std::size_t i = 0; i < track.course.loop.points.size(); i += 6)
        dot(track.course.loop.points[i].x, track.course.loop.points[i].z, 40, 40, 200);
    // The image is square, w by w with three channels, and the PNG bytes are returned as a string.
    std::vector<std::uint8_t> png = png_encode(rgb.data(), w, w, 3);
    return std::string(png.begin(), png.end());
}
