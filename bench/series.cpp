// Loading points series at start-up: BM_SeriesLoadAll/100 reads 100 ".series" files (20
// entrants, 8 events each, half of them with a standings file of 4 recorded events) into
// the series list, the file index already built (as it is by the track list before);
// BM_SeriesLoadAllWithIndex/100 also builds the file index again, which the 200 more
// files make longer.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

#include "files/vfs.h"
#include "race/series.h"
#include "track/track.h"

namespace {

std::string g_root;

// 40 points, then 40 overall points (a round ends every second event).
std::string event_text(int e) {
    std::string out = "\"Round " + std::to_string(e / 2 + 1) + ", Moto " + std::to_string(e % 2 + 1) +
                      "\" " + (e % 4 < 2 ? "alpha" : "beta") + " 10 2\n";
    for (int table = 0; table < 2; ++table) {
        for (int p = 0; p < 40; ++p)
            out += std::to_string(table == 1 && e % 2 == 0 ? 0 : std::max(0, 25 - p)) + " ";
        out += "\n";
    }
    return out;
}

// An installation folder with two tracks and n series; a home folder with the standings
// of every second series. Both roots are the file system's from here on.
void make_folders(int n) {
    std::error_code ec;
    if (!g_root.empty()) std::filesystem::remove_all(g_root, ec);
    char tmpl[] = "/tmp/vqbenchXXXXXX";
    if (!mkdtemp(tmpl)) return;
    g_root = tmpl;
    std::string install = g_root + "/install/", home = g_root + "/xdg/Vantorq/";
    for (const char *dir : {"alpha", "beta"}) {
        std::filesystem::create_directories(install + dir);
        std::ofstream(install + dir + "/terrain.hf") << "";
    }
    std::filesystem::create_directories(home);
    for (int s = 0; s < n; ++s) {
        std::string name = "series" + std::to_string(1000 + s) + ".series";
        std::string text = "\"Series " + std::to_string(s) + "\"\n20 Expert\n";
        for (int k = 0; k < 20; ++k) text += std::to_string(40 + k) + " ";
        text += "\n8\n";
        for (int e = 0; e < 8; ++e) text += event_text(e);
        std::ofstream(install + name) << text;
        if (s % 2 == 0) {
            std::string standings;
            for (int e = 0; e < 4; ++e) {
                for (int k = 0; k <= 20; ++k) standings += std::to_string((k + e) % 21 + 1) + " ";
                standings += "\n";
            }
            std::ofstream(home + name + "_standings") << standings;
        }
    }
    setenv("VQ_HOME", install.c_str(), 1);
    setenv("XDG_DATA_HOME", (g_root + "/xdg").c_str(), 1);
    vfs_reset_for_tests();
    track_list_build();
    static bool cleanup = std::atexit([] {
        std::error_code e;
        std::filesystem::remove_all(g_root, e);
    }) == 0;
    (void)cleanup;
}

void BM_SeriesLoadAll(benchmark::State &state) {
    make_folders(int(state.range(0)));
    for (auto _ : state) {
        series_load_all();
        benchmark::DoNotOptimize(series_state().list.data());
    }
    if (int(series_state().list.size()) != state.range(0)) state.SkipWithError("series left out");
    state.SetLabel(std::to_string(series_state().list.size()) + " series");
}
BENCHMARK(BM_SeriesLoadAll)->Arg(100)->Unit(benchmark::kMillisecond);

void BM_SeriesLoadAllWithIndex(benchmark::State &state) {
    make_folders(int(state.range(0)));
    for (auto _ : state) {
        vfs_refresh();
        series_load_all();
        benchmark::DoNotOptimize(series_state().list.data());
    }
    if (int(series_state().list.size()) != state.range(0)) state.SkipWithError("series left out");
}
BENCHMARK(BM_SeriesLoadAllWithIndex)->Arg(100)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
