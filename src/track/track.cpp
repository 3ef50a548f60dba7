/*
 * Keeps the track list and the loaded track in file-scope state. track_list_build scans the
 * virtual file system and sorts the folders by display name. track_load releases any previous
 * track, then hashes and loads the terrain, then the gates, then the map. It publishes a finalised
 * copy of the hash. track_load_finish, which runs after the scenery is read, restarts from that
 * unfinalised files hash and adds the statue shape files, so it must follow a successful
 * track_load.
 */
#include "track/track.h"

#include "files/stream.h"
#include "files/vfs.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "platform/messages.h"
#include "platform/process.h"
#include "track/gates.h"
#include "track/hooks.h"
#include "track/terrain.h"
#include "track/terrain_io.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <numeric>
#include <set>

namespace {

TrackList g_list;
TrackState g_state;
std::string g_load_error; // why the last track_load failed
StatueGrid g_grid;
// Set by track_force_reload, cleared at the start of every track_load, read by track_load_needed.
bool g_force_reload = false;
// The track hash over the track's files, before the statues' shapes are added to it, and
// when the load began.
Ripemd160 g_files_hash;
// track_load_finish measures the load time from here.
double g_load_started = 0;

// A display name longer than this is cut (names are shown in menus).
constexpr std::size_t kMaxLongName = 1023;

bool ends_with(const std::string &text, const char *suffix) {
    std::size_t n = std::char_traits<char>::length(suffix);
    return text.size() >= n && text.compare(text.size() - n, n, suffix) == 0;
}

bool debug_on() {
    return process_flags().debug_level >= 1;
}

// A missing desc yields the folder name, but a desc whose first line is empty yields an empty
// name.
std::string long_name_of(const std::string &folder) {
    std::string path = "@" + folder + "/desc";
    Stream *s = vfs_open(path.c_str(), "rb");
    if (!s) return folder;
    std::string name;
    int c;
    while (name.size() < kMaxLongName && (c = stream_getc(s)) >= 0 && c != '\r' && c != '\n' &&
           c != 0) {
        name += char(c);
    }
    vfs_close(s);
    return name;
}

// The result is the difference of the first unequal lowercased bytes; when one string is a prefix
// of the other, the shorter one sorts first, e.g. "Mx" before "mx1".
int compare_no_case(const std::string &a, const std::string &b) {
    std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; i++) {
        int ca = std::tolower(static_cast<unsigned char>(a[i]));
        int cb = std::tolower(static_cast<unsigned char>(b[i]));
        if (ca != cb) return ca - cb;
    }
    return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
}

// A file that does not open adds nothing, so it hashes the same as an empty one.
void hash_file(Ripemd160 &ctx, const std::string &path) {
    Stream *s = vfs_open(path.c_str(), "rb");
    if (!s) return;
    char chunk[1024];
    std::size_t got;
    while ((got = stream_read(s, chunk, sizeof chunk)) > 0) ripemd160_update(ctx, chunk, got);
    vfs_close(s);
}

void grid_clear() {
    for (std::vector<int> &b : g_grid.buckets) b.clear();
}

// Releases everything of the current track; logs only when asked to.
void release_track(bool log) {
    if (log) log_printf("Deallocating track\n");
    gates_free();
    grid_clear();
    terrain_free();
    g_state = TrackState();
    if (log) log_printf("Finished deallocating track\n");
}

} // namespace

int track_list_build() {
    g_list = TrackList();
    std::vector<std::string> dirs;
    std::set<std::string> seen;
    for (const std::string &name : vfs_list()) {
        // Every matching name contains "/", so rfind finds the folder part; the set keeps a folder
        // holding both files once.
        if (!ends_with(name, "/terrain.hf") && !ends_with(name, "/terrain.hf.gz")) continue;
        std::string folder = name.substr(0, name.rfind('/'));
        if (seen.insert(folder).second) dirs.push_back(folder);
    }
    std::vector<std::string> names;
    for (const std::string &d : dirs) names.push_back(long_name_of(d));
    std::vector<std::size_t> order(dirs.size());
    std::iota(order.begin(), order.end(), 0);
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        int c = compare_no_case(names[a], names[b]);
        // Names equal apart from case fall back to exact folder order, which keeps the sort
        // deterministic.
        return c != 0 ? c < 0 : dirs[a] < dirs[b];
    });
    for (std::size_t k : order) {
        g_list.dirs.push_back(dirs[k]);
        g_list.long_names.push_back(names[k]);
        if (debug_on()) log_printf("%s -> %s\n", dirs[k].c_str(), names[k].c_str());
    }
    g_list.count = int(order.size());
    return g_list.count;
}

const TrackList &track_list() {
    return g_list;
}

int track_list_find(const char *dir) {
    for (int i = 0; i < g_list.count; i++) {
        if (g_list.dirs[std::size_t(i)] == dir) return i;
    }
    return -1;
}

bool track_load(const char *dir, int ground_method) {
    // The local copy times this load; the global is kept for track_load_finish.
    const double started = g_load_started = clock_seconds();
    if (g_state.loaded) release_track(true);
    g_load_error.clear();
    g_force_reload = false;
    const TrackDrawHooks &hooks = track_draw_hooks();
    const std::string folder = std::string("@") + dir;
    auto file = [&](const char *name) { return folder + "/" + name; };

    int listed = track_list_find(dir);
    g_state.dir = dir;
    g_state.long_name = listed >= 0 ? g_list.long_names[std::size_t(listed)] : std::string(dir);
    Ripemd160 &ctx = g_files_hash;
    ripemd160_init(ctx);

    grid_clear();
    if (hooks.loading_screen) hooks.loading_screen("Loading track...");

    // The hash covers the contents in this fixed order, so reordering changes every track hash.
    for (const char *name : {"terrain.hf", "terrain.png", "texturelist", "tilemap", "tileinfo"})
        hash_file(ctx, file(name));
    if (debug_on()) log_printf("Loading '%s'\n", folder.c_str());

    if (!terrain_load(folder.c_str(), ground_method)) {
        // The terrain.hf path prefixes the message whichever terrain file failed.
        g_load_error = std::string(dir) + "/terrain.hf: " + terrain_load_error();
        // The state reset leaves loaded false, so track_load_needed asks for a new load.
        release_track(false);
        return false;
    }
    track_log_texture_memory("hf creation");

    hash_file(ctx, file("timing_gates"));
    // gates_load writes its own message into g_load_error.
    if (!gates_load(file("timing_gates").c_str(), &g_load_error)) {
        release_track(false);
        return false;
    }
    hash_file(ctx, file("statues"));
    if (hooks.map_load) hooks.map_load(file("map.png").c_str());

    // Only a copy is finalised; g_files_hash stays open for track_load_finish to copy and extend.
    Ripemd160 done = ctx;
    g_state.hash = ripemd160_final(done);
    g_state.loaded = true;
    g_state.load_seconds = clock_seconds() - started;
    return true;
}

void track_free() {
    release_track(true);
}

const std::string &track_load_error() {
    return g_load_error;
}

void track_load_refused(const std::string &why) {
    g_load_error = why;
}

const TrackState &track_state() {
    return g_state;
}

bool track_load_needed(const char *dir) {
    return !g_state.loaded || g_force_reload || g_state.dir != dir;
}

void track_force_reload() {
    g_force_reload = true;
}

bool save_track_info() {
    if (!g_state.loaded) return false;
    // The summary goes beside the folder as dir + ".trackinfo", not inside it.
    std::string name = g_state.dir + ".trackinfo";
    Stream *s = vfs_open(("@" + name).c_str(), "wb");
    if (!s) return false;
    const GateData &g = gates();
    int listed = track_list_find(g_state.dir.c_str());
    const std::string &long_name =
        listed >= 0 ? g_list.long_names[std::size_t(listed)] : g_state.dir;
    // The chain of && stops at the first failed write.
    bool ok = stream_printf(s, "dir=%s\n", g_state.dir.c_str()) >= 0 &&
              stream_printf(s, "longname=%s\n", long_name.c_str()) >= 0 &&
              stream_printf(s, "firstlap=%d\n", int(g.first_lap.size())) >= 0 &&
              stream_printf(s, "normallap=%d\n", int(g.normal_lap.size())) >= 0 &&
              stream_printf(s, "gatecount=%d\n", int(g.starts.size())) >= 0 &&
              stream_printf(s, "hash=%s\n", digest_to_hex(g_state.hash).c_str()) >= 0;
    if (!ok) {
        // After a failed write the partial file is discarded.
        vfs_close_discard(s);
        return false;
    }
    // Closing can still fail, and then nothing is shown.
    if (!vfs_close(s)) return false;
    show_messagef("Track info saved to %s", name.c_str());
    return true;
}

void track_load_finish(const std::vector<StatueCollision> &statues) {
    grid_clear();
    if (!g_state.loaded) return;
    // Starting from the files hash each time means repeated calls with the same statues give the
    // same hash rather than accumulating.
    Ripemd160 ctx = g_files_hash;
    std::set<std::string> shapes_seen;
    for (const StatueCollision &c : statues) {
        if (!c.shape_file) continue;
        statue_grid_insert(g_grid, c.index, c.x, c.z, c.radius, terrain().extent);
        // The set compares path contents, so each distinct shape file is hashed once, in
        // first-seen order.
        if (shapes_seen.insert(c.shape_file).second) hash_file(ctx, c.shape_file);
    }
    g_state.hash = ripemd160_final(ctx);
    g_state.load_seconds = clock_seconds() - g_load_started;
}

void track_log_texture_memory(const char *when) {
    const TrackDrawHooks &hooks = track_draw_hooks();
    if (debug_on() && hooks.texture_memory)
        log_printf("%lu bytes texture memory used after %s\n", hooks.texture_memory(), when);
}

const StatueGrid &statue_grid() {
    return g_grid;
}

int statue_grid_cell(double c, double extent) {
    // Each cell covers 3/32 of the extent. Example with extent 1000: c = 500 gives (0.5 - 0.125) *
    // 32/3 = 4; c = 125 gives 0; c = 875 gives 8, clamped to 7.
    double v = std::floor(8.0 * ((c / extent) - 0.125) * 4.0 / 3.0);
    // Catches negatives and NaN.
    if (!(v >= 0.0)) return 0;
    if (v > kStatueGridCells - 1) return kStatueGridCells - 1;
    return int(v);
}

void statue_grid_insert(StatueGrid &grid, int index, double x, double z, double r, double extent) {
    // A statue spanning a cell boundary is appended to every bucket it overlaps.
    int c0 = statue_grid_cell(x - r, extent), c1 = statue_grid_cell(x + r, extent);
    int r0 = statue_grid_cell(z - r, extent), r1 = statue_grid_cell(z + r, extent);
    for (int row = r0; row <= r1; row++) {
        for (int col = c0; col <= c1; col++)
            grid.buckets[row * kStatueGridCells + col].push_back(index);
    }
}
