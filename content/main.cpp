// vqcontent: writes the installation data (see content.h), or a new track from a seed
// into the user's tracks folder (see seed_track.h).
//
//   vqcontent <install folder> [--header <file>] [--preview <folder>] [--models <folder>]
//   vqcontent --new-track SEED [--style outdoor|stadium|sand|clay] [--name NAME]
//
// --header writes the digests header (only when its text changes, so the program is not
// rebuilt for nothing); --preview writes a top-down picture of each track and a sweep of
// each engine class's sound ("sound_<class>.wav", read back from the installed data);
// --models writes pictures of the bikes, riders and scenery. --new-track writes the
// track of SEED (a decimal number) into $XDG_DATA_HOME/Vantorq/ (or
// ~/.local/share/Vantorq/), where the game finds it, as NAME (default: the style and the
// seed, "outdoor42").
#include "content.h"
#include "gallery.h"
#include "seed_track.h"
#include "sounds.h"

#include "files/stream.h"
#include "files/vfs.h"
#include "platform/paths.h"

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

namespace {

std::string read_all(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

bool write_if_changed(const std::string &path, const std::string &text) {
    if (read_all(path) == text) return true;
    make_parent_folders(path.c_str());
    Stream *s = vfs_open(path.c_str(), "wb");
    if (!s) return false;
    if (stream_write(s, text.data(), text.size()) != text.size()) {
        vfs_close_discard(s);
        return false;
    }
    return vfs_close(s);
}

const char *const kUsage =
    "usage: vqcontent <install folder> [--header <file>] [--preview <folder>] "
    "[--models <folder>]\n"
    "       vqcontent --new-track SEED [--style outdoor|stadium|sand|clay] [--name NAME]\n";

// A seed: a decimal number that fits 64 bits.
bool parse_seed(const char *text, std::uint64_t &seed) {
    if (!*text) return false;
    seed = 0;
    for (const char *p = text; *p; ++p) {
        if (*p < '0' || *p > '9') return false;
        std::uint64_t digit = std::uint64_t(*p - '0');
        if (seed > (UINT64_MAX - digit) / 10) return false;
        seed = seed * 10 + digit;
    }
    return true;
}

// vqcontent --new-track SEED [--style S] [--name N]: the track into the user's folder.
int new_track_main(int argc, char **argv) {
    std::uint64_t seed = 0;
    bool have_seed = false;
    TrackStyle style = TrackStyle::Outdoor;
    std::string name;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (i + 1 >= argc) {
            std::fprintf(stderr, "vqcontent: %s needs a value\n%s", a.c_str(), kUsage);
            return 2;
        }
        std::string v = argv[++i];
        if (a == "--new-track") {
            have_seed = parse_seed(v.c_str(), seed);
            if (!have_seed) {
                std::fprintf(stderr, "vqcontent: the seed '%s' is not a whole number of at most 20 "
                                     "digits\n", v.c_str());
                return 2;
            }
        } else if (a == "--style") {
            if (!track_style_from_name(v, style)) {
                std::fprintf(stderr, "vqcontent: unknown style '%s' (outdoor, stadium, sand or "
                                     "clay)\n", v.c_str());
                return 2;
            }
        } else if (a == "--name") {
            name = v;
        } else {
            std::fprintf(stderr, "vqcontent: unknown option %s\n%s", a.c_str(), kUsage);
            return 2;
        }
    }
    if (!have_seed) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    if (name.empty()) name = seed_track_default_name(seed, style);
    const std::string home = home_folder();
    if (home.empty()) {
        std::fputs("vqcontent: no home folder (set XDG_DATA_HOME or HOME)\n", stderr);
        return 1;
    }
    auto t0 = std::chrono::steady_clock::now();
    NewTrackReport report;
    std::string error;
    if (!new_track_write(seed, style, name, home, report, error)) {
        std::fprintf(stderr, "vqcontent: %s\n", error.c_str());
        return 1;
    }
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::printf("vqcontent: new %s track '%s' (\"%s\") in %s\n"
                "  loop %.0f ft, %d timing gates, %d jumps; lines' laps %.1f / %.1f / %.1f s "
                "(novice/amateur/expert)\n"
                "  layout %d of at most %d, %d ground tiles of its own, %.1f s\n",
                track_style_name(style), name.c_str(), report.long_name.c_str(),
                report.folder.c_str(), report.loop_ft, report.gates, report.jumps,
                report.lap_seconds[0], report.lap_seconds[1], report.lap_seconds[2], report.tries,
                kSeedTries, report.own_tiles, seconds);
    return 0;
}

} // namespace

int main(int argc, char **argv) {
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--new-track") == 0) return new_track_main(argc, argv);
    std::string root, header, preview, models;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--header") == 0 && i + 1 < argc) {
            header = argv[++i];
        } else if (std::strcmp(argv[i], "--preview") == 0 && i + 1 < argc) {
            preview = argv[++i];
        } else if (std::strcmp(argv[i], "--models") == 0 && i + 1 < argc) {
            models = argv[++i];
        } else if (argv[i][0] != '-' && root.empty()) {
            root = argv[i];
        } else {
            std::fputs(kUsage, stderr);
            return 1;
        }
    }
    if (root.empty()) {
        std::fprintf(stderr, "vqcontent: no install folder given\n");
        return 1;
    }
    if (root.back() != '/') root += '/';
    auto t0 = std::chrono::steady_clock::now();
    ContentDigests digests;
    std::string error;
    std::vector<BuiltTrack> tracks;
    if (!content_generate(root, digests, error, preview.empty() ? nullptr : &tracks)) {
        std::fprintf(stderr, "vqcontent: %s\n", error.c_str());
        return 1;
    }
    if (!header.empty() && !write_if_changed(header, digests_header(digests))) {
        std::fprintf(stderr, "vqcontent: can't write %s\n", header.c_str());
        return 1;
    }
    if (!preview.empty()) {
        if (preview.back() != '/') preview += '/';
        make_parent_folders(preview.c_str());
        for (const BuiltTrack &t : tracks) {
            std::string png = track_preview_png(t, 1);
            std::ofstream(preview + t.design->dir + ".png", std::ios::binary) << png;
            std::printf("%s: loop %.0f ft, lap %.1f / %.1f / %.1f s (novice/amateur/expert), "
                        "first lap %.1f s, %zu checkpoints\n",
                        t.design->dir.c_str(), t.course.loop.length, t.lines[0].normal_lap_seconds,
                        t.lines[1].normal_lap_seconds, t.lines[2].normal_lap_seconds,
                        t.lines[2].first_lap_seconds, t.gates.data.checkpoints.size());
        }
    }
    if (!preview.empty()) {
        // The engines are synthesised from the files just installed: the installation
        // folder becomes the data folder of this process.
        setenv("VQ_HOME", root.c_str(), 1);
        vfs_refresh();
        if (!engine_sound_previews(preview, error)) {
            std::fprintf(stderr, "vqcontent: %s\n", error.c_str());
            return 1;
        }
        for (const std::string &cls : engine_sound_classes())
            std::printf("%ssound_%s.wav\n", preview.c_str(), cls.c_str());
    }
    if (!models.empty()) {
        if (models.back() != '/') models += '/';
        make_parent_folders(models.c_str());
        if (!write_gallery(models, error)) {
            std::fprintf(stderr, "vqcontent: %s\n", error.c_str());
            return 1;
        }
    }
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::printf("vqcontent: game data %s, physics %s, %.2f s\n", digests.game_data.c_str(),
                digests.physics.c_str(), seconds);
    return 0;
}
