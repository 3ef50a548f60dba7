// The content generator: everything the program installs beside its executable, made
// from code. Deterministic: the same bytes on every run.
//
// Output (under an installation folder):
//   "zzzz.saf"   the archive of global data: the seven bike collision shapes, the start
//                gate's shape and the roost particle texture;
//   "ground.saf" the ground tiles the tracks use and the decal textures
//                (ground_archive_files());
//   "sounds.saf" the engine sounds (sounds.h);
//   "bikes.saf", "riders.saf", "skins.saf", "scenery.saf"
//                models and images (model_archives());
//   "hud.saf"    the fonts and the head-up display's pictures (hud_images.h);
//   "<track>/"   one folder per track (track_designs()), with its "map.png";
//   "*.series"   the points series over the tracks (series_files()).
#pragma once
#include <string>
#include <vector>

#include "ground_tiles.h"
#include "shapes.h"
#include "tracks.h"

struct ContentDigests {
    std::string game_data; // RIPEMD-160 of at most the first MiB of "zzzz.saf", hex
    std::string physics;   // RIPEMD-160 over the seven bike shapes in order, hex
};

// The archives of models and images beside "zzzz.saf": "bikes.saf" (the bike part models
// of every family and the wheels), "riders.saf" (the rider's models), "skins.saf" (bike,
// wheel and riding-gear skins with their companions and links) and "scenery.saf" (the
// start gate and the scenery kit). Models larger than kCompressModelsAbove bytes are
// stored gzip-compressed as "<name>.gz".
struct GeneratedArchive {
    std::string name;
    std::vector<GeneratedFile> members;
};
constexpr std::size_t kCompressModelsAbove = 16384;
std::vector<GeneratedArchive> model_archives();

// The members of "ground.saf": the given ground tiles and the decal textures.
std::vector<GeneratedFile> ground_archive_files(const std::vector<GroundTileKey> &tiles);

// The members of "zzzz.saf", in archive order (the bike shapes first).
std::vector<GeneratedFile> global_files();
// The archive bytes of global_files().
std::string global_archive();
// The two digests the program checks at start-up, for an archive and its members.
ContentDigests content_digests(const std::string &archive,
                               const std::vector<GeneratedFile> &members);

// Writes all installation data under root (a folder path ending in "/"); without
// models, the model archives are left out. When tracks is given, the built tracks are
// handed back for inspection. False with error on failure.
bool content_generate(const std::string &root, ContentDigests &digests, std::string &error,
                      std::vector<BuiltTrack> *tracks = nullptr, bool models = true);

// The generated header that compiles the digests into the program.
std::string digests_header(const ContentDigests &digests);

// A top-down picture of a built track for the developer: shaded relief, the course's
// riding surface and its gates. RGB PNG bytes, one pixel per height sample (scaled down
// by `reduce`).
std::string track_preview_png(const BuiltTrack &track, int reduce);
