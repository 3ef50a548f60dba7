// Fuzzes the points-series reader and what is computed from a series. The input is a
// ".series" text, optionally followed by a zero byte and a standings file's text; the
// tracks "alpha" and "beta" are listed. Whatever is accepted must give places in range,
// a table of one row per rider, and start slots that seat every rider once.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "files/stream.h"
#include "files/vfs.h"
#include "race/series.h"
#include "race/series_table.h"
#include "race/session.h"
#include "track/track.h"

namespace {

std::string g_home; // the home folder (root 0), where the standings file goes

// A private installation with the two tracks, and a private home folder.
void set_up_once() {
    if (!g_home.empty()) return;
    char tmpl[] = "/tmp/vqfuzzXXXXXX";
    if (!mkdtemp(tmpl)) std::abort();
    std::string root = tmpl;
    for (const char *dir : {"alpha", "beta"}) {
        std::filesystem::create_directories(root + "/install/" + dir);
        std::ofstream(root + "/install/" + dir + "/terrain.hf") << "";
    }
    g_home = root + "/xdg/Vantorq/";
    std::filesystem::create_directories(g_home);
    setenv("VQ_HOME", (root + "/install").c_str(), 1);
    setenv("XDG_DATA_HOME", (root + "/xdg").c_str(), 1);
    vfs_reset_for_tests();
    track_list_build();
    static std::string removed_at_exit = root;
    std::atexit([] {
        std::error_code ec;
        std::filesystem::remove_all(removed_at_exit, ec);
    });
}

void check(const PointsSeries &s) {
    const int n = s.entrant_count, events = int(s.events.size());
    if (n < 0 || n + 1 > kSeriesMaxRiders || s.completed < 0 || s.completed > events) __builtin_trap();
    for (int e = 0; e < s.completed; ++e)
        for (int k = 0; k <= n; ++k) {
            const SeriesEvent &ev = s.events[std::size_t(e)];
            if (ev.positions[k] < 0 || ev.positions[k] > n) __builtin_trap();
            if (series_event_ends_round(ev) && (ev.overall_positions[k] < 0 || ev.overall_positions[k] > n))
                __builtin_trap();
        }
    for (const SeriesTableBlock &block : series_table(s)) {
        if (int(block.rows.size()) != n + 1) __builtin_trap();
        for (const SeriesTableRow &row : block.rows)
            if (row.cells.size() != block.heads.size()) __builtin_trap();
    }
    series_standings_text(s, "999");
    int slots[kSeriesMaxRiders];
    if (!series_start_slots(s, slots)) return;
    int seated = 0;
    for (int code : slots) seated += code != kSlotEmpty;
    if (seated != n + 1) __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    set_up_once();
    const char *text = reinterpret_cast<const char *>(data);
    const void *zero = std::memchr(data, 0, size);
    std::size_t series_size = zero ? std::size_t(static_cast<const std::uint8_t *>(zero) - data) : size;
    Stream *s = stream_open_memory(text, series_size, false);
    PointsSeries series;
    bool accepted = s && series_parse(s, "fuzz.series", series);
    vfs_close(s);
    if (!accepted) return 0;
    std::string standings = g_home + "fuzz.series_standings";
    std::remove(standings.c_str());
    if (zero) std::ofstream(standings, std::ios::binary).write(text + series_size + 1, std::streamsize(size - series_size - 1));
    series_read_standings(series);
    check(series);
    return 0;
}
