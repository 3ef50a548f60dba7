/*
 * Manages demo files on the virtual file system: checking and choosing names under @demos,
 * rotating the numbered default backups, copying files, listing demos and describing their
 * contents. demo_list_build keeps its result in module state, and demo_list returns it until the
 * next build. Describing a demo goes through open_demo_head, which opens the file, unpacks it when
 * it is compressed and reads the head. scan_demo then walks the blocks with the codec's reader to
 * measure the duration and find where reading stopped early. demo_info_text and demo_damage_text
 * format that scan.
 */
#include "race/demo_files.h"

#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "files/stream.h"
#include "files/vfs.h"
#include "platform/log.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "race/demo_codec.h"
#include "sim/state_record.h"
#include "sim/step_rate.h"

namespace {

constexpr int kCopyChunk = 1024;
// Upper bound used by demo_custom_name's length check.
constexpr int kNameMax = 1024;

// demo_list_build replaces this whole, so references from demo_list see the new contents after
// each rebuild.
DemoList g_list;

bool ends_with(const std::string &s, const char *suffix) {
    std::size_t n = std::strlen(suffix);
    return s.size() >= n && s.compare(s.size() - n, n, suffix) == 0;
}

std::string lower(std::string s) {
    for (char &c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

void appendf(std::string &out, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
// Each call formats into a 512-byte buffer, so anything past 511 characters is cut.
void appendf(std::string &out, const char *fmt, ...) {
    char line[512];
    va_list args;
    va_start(args, fmt);
    std::vsnprintf(line, sizeof line, fmt, args);
    va_end(args);
    out += line;
}

} // namespace

// A demo exists when it opens for reading; it is closed again at once.
bool demo_file_exists(const std::string &name) {
    Stream *s = vfs_open(name.c_str(), "rb");
    if (!s) return false;
    vfs_close(s);
    return true;
}

bool demo_is_default_name(const std::string &name) {
    std::string n = lower(normalise_path(name));
    // A leading '@' is dropped, so prefixed and bare paths compare alike:
    // "@Demos/Default03.vqdemo" lowers to dir "demos" and base "default03.vqdemo" and matches.
    if (!n.empty() && n[0] == '@') n.erase(0, 1);
    std::size_t slash = n.rfind('/');
    std::string base = slash == std::string::npos ? n : n.substr(slash + 1);
    std::string dir = slash == std::string::npos ? std::string() : n.substr(0, slash);
    // Only the last directory counts, so a/demos/default1.vqdemo matches too.
    std::size_t up = dir.rfind('/');
    if (up != std::string::npos) dir.erase(0, up + 1);
    return dir == "demos" && base.rfind("default", 0) == 0 && ends_with(base, ".vqdemo");
}

std::string demo_free_name(const std::string &name) {
    std::string path = "@demos/" + name;
    if (!demo_file_exists(path)) return path;
    // Expects name to end in .vqdemo; for "race.vqdemo" the candidates are "@demos/race-2.vqdemo"
    // up to "-99", and an empty result means all of them exist.
    std::string stem = name.substr(0, name.size() - std::strlen(".vqdemo"));
    for (int n = 2; n < 100; ++n) {
        std::string candidate = "@demos/" + stem + "-" + std::to_string(n) + ".vqdemo";
        if (!demo_file_exists(candidate)) return candidate;
    }
    return std::string();
}

std::string demo_custom_name(const char *args, std::string &problem) {
    problem.clear();
    std::string word;
    const char *p = args ? args : "";
    while (*p == ' ' || *p == '\t') ++p;
    while (*p && *p != ' ' && *p != '\t' && *p != '\n' && *p != '\r') word.push_back(*p++);
    // Words of 1017 characters or more are refused, since 1016 + 8 is still within kNameMax.
    if (word.size() + 8 > std::size_t(kNameMax)) {
        problem = "Name too long";
        return std::string();
    }
    bool bad = word.empty() || word.find('/') != std::string::npos ||
               word.find('\\') != std::string::npos || word.find("..") != std::string::npos;
    // Any control character, tab and line breaks included, also makes the name bad.
    for (char c : word)
        if (static_cast<unsigned char>(c) < 32) bad = true;
    if (bad) {
        problem = "Bad demo name: it must not be empty or hold \"/\", \"\\\" or \"..\"";
        return std::string();
    }
    // The extension is added before the prefix and existence checks, so both see the final name.
    if (!ends_with(word, ".vqdemo")) word += ".vqdemo";
    // Compared in lower case, as demo_is_default_name does.
    if (lower(word).rfind("default", 0) == 0) {
        problem = "Names beginning with \"default\" belong to the rolling demos";
        return std::string();
    }
    if (demo_file_exists("@demos/" + word)) {
        char text[256];
        std::snprintf(text, sizeof text, "A demo named %.200s already exists", word.c_str());
        problem = text;
        return std::string();
    }
    // Returns the bare file name; the @demos/ prefix was used only for the check.
    return word;
}

void demo_backups_rotate(int n) {
    // Runs from the highest index down, so each target has already been moved on: for n = 3,
    // default01 becomes default02, default00 becomes default01, then the current default becomes
    // default00; n = 0 renames nothing.
    n = std::clamp(n, 0, kDemoMaxBackups);
    char from[64], to[64];
    for (int k = n - 2; k >= 0; --k) {
        std::snprintf(from, sizeof from, "@demos/default%02d.vqdemo", k);
        std::snprintf(to, sizeof to, "@demos/default%02d.vqdemo", k + 1);
        vfs_rename(from, to);
    }
    if (n > 0) vfs_rename(kDemoDefaultName, "@demos/default00.vqdemo");
}

std::string demo_lastlap_name(const std::string &track) {
    return "@" + track + "/lastlap.vqdemo";
}

std::string demo_fastlap_name(const std::string &track) {
    return "@" + track + "/fastlap.vqdemo";
}

bool demo_copy_file(const std::string &from, const std::string &to) {
    Stream *in = vfs_open(from.c_str(), "rb");
    if (!in) return false;
    Stream *out = vfs_open(to.c_str(), "wb");
    if (!out) {
        vfs_close(in);
        return false;
    }
    unsigned char chunk[kCopyChunk];
    bool ok = true;
    for (;;) {
        std::size_t n = stream_read(in, chunk, sizeof chunk);
        if (n == 0) break;
        if (stream_write(out, chunk, n) != n) {
            ok = false;
            break;
        }
    }
    vfs_close(in);
    if (!ok) {
        // A failed write discards the partial output instead of leaving a truncated copy.
        vfs_close_discard(out);
        return false;
    }
    // The result of closing counts, so a failure on close also fails the copy.
    return vfs_close(out);
}

void demo_list_build() {
    g_list = DemoList();
    bool debug = process_flags().debug_level >= 1;
    for (const std::string &n : vfs_list()) {
        // Only paths that begin with demos/ and end in .vqdemo are listed; the display name is the
        // last component without its extension, so demos/sub/race.vqdemo shows as "race".
        if (n.rfind("demos/", 0) != 0 || !ends_with(n, ".vqdemo")) continue;
        std::size_t slash = n.rfind('/');
        std::string leaf = n.substr(slash + 1);
        std::size_t dot = leaf.rfind('.');
        std::string display = leaf.substr(0, dot);
        if (debug) log_printf("%s -> %s\n", n.c_str(), display.c_str());
        g_list.names.push_back(n);
        g_list.display.push_back(display);
    }
}

const DemoList &demo_list() {
    return g_list;
}

namespace {

// What a walk over a demo's blocks found.
struct DemoScan {
    long long blocks = 0;
    long long steps = 0;         // from the first states block to the last
    long long damaged_from = -1; // offset of the first byte that could not be read
    long long damaged_bytes = 0;
};

// Opens name and reads its head; null with error set when that fails.
Stream *open_demo_head(const std::string &name, DemoHeader &h, std::string &error) {
    Stream *s = vfs_open(name.c_str(), "rb");
    if (!s) {
        error = "can't open " + name;
        return nullptr;
    }
    // demo_unpack closes the original stream itself, so a null result needs no close here.
    if (s->compressed) s = demo_unpack(s, name);
    if (!s) {
        error = "can't unpack " + name;
        return nullptr;
    }
    if (!demo_read_head(s, h, error)) {
        vfs_close(s);
        error = name + " is not a readable demo: " + error;
        return nullptr;
    }
    return s;
}

// Walks the blocks after the head (version 6 and later; older demos hold one record per
// rider and step, measured by their length).
DemoScan scan_demo(Stream *s, const DemoHeader &h) {
    DemoScan out;
    DemoReader reader;
    demo_reader_init(reader, s);
    if (h.version >= 6) {
        bool have_time = false;
        int first = 0, last = 0;
        DemoBlock b;
        std::vector<std::uint8_t> payload;
        DemoRead r;
        while ((r = demo_next_block(reader, b, payload)) == DemoRead::ok) {
            ++out.blocks;
            if (b.type != kDemoBlockStates) continue;
            // Steps are the time difference between the first and last states blocks: times 100
            // and 3100 give 3000.
            if (!have_time) first = b.time;
            have_time = true;
            last = b.time;
        }
        out.steps = have_time ? (long long)last - first : 0;
        // The walk ends early on a bad length or on a block running past the end, and every byte
        // from there to size counts as damaged.
        if (r == DemoRead::bad || reader.next_offset < reader.size) {
            out.damaged_from = reader.next_offset;
            out.damaged_bytes = reader.size - reader.next_offset;
        }
    } else {
        // Older demos: the bytes after the head divided by one step of records; with 4 riders and
        // 39-byte records that is 156 bytes a step, and a partial step is dropped.
        long long step_bytes = (long long)h.riders.size() * state_record_size(h.version);
        long long bytes = reader.size - reader.first_block;
        out.steps = step_bytes > 0 ? bytes / step_bytes : 0;
    }
    return out;
}

} // namespace

bool demo_info_text(const std::string &name, std::string &out, std::string &error) {
    out.clear();
    DemoHeader h;
    Stream *s = open_demo_head(name, h, error);
    if (!s) return false;
    appendf(out, "demo: %s\n", name.c_str());
    appendf(out, "version: %d\n", h.version);
    appendf(out, "track: %s\n", h.track.c_str());
    appendf(out, "time limit: %d steps (%.2f s)\n", h.time_limit, steps_to_seconds(h.time_limit));
    appendf(out, "laps: %d\n", h.laps);
    appendf(out, "gate drop: %d steps (%.2f s)\n", h.gate_drop, steps_to_seconds(h.gate_drop));
    appendf(out, "riders: %d\n", int(h.riders.size()));
    for (std::size_t i = 0; i < h.riders.size(); ++i) {
        const DemoRider &r = h.riders[i];
        appendf(out, "  %2d: %-20s number %-4s bike %s\n", int(i) + 1,
                r.name.empty() ? "(no name)" : r.name.c_str(), r.number.c_str(), r.bike.c_str());
    }
    // The scan starts from the stream's position after the head.
    DemoScan scan = scan_demo(s, h);
    appendf(out, "duration: %.2f s (%lld steps)\n", steps_to_seconds(scan.steps), scan.steps);
    if (h.version >= 6)
        appendf(out, "blocks: %lld\n", scan.blocks);
    else
        appendf(out, "blocks: 0 (one record per rider and step)\n");
    if (scan.damaged_from >= 0)
        appendf(out, "damaged: %lld bytes from offset %lld could not be read\n", scan.damaged_bytes,
                scan.damaged_from);
    vfs_close(s);
    return true;
}

// False both when the demo cannot be opened and when it is undamaged; out is filled only for a
// damaged demo.
bool demo_damage_text(const std::string &name, std::string &out) {
    out.clear();
    DemoHeader h;
    std::string error;
    Stream *s = open_demo_head(name, h, error);
    if (!s) return false;
    DemoScan scan = scan_demo(s, h);
    vfs_close(s);
    if (scan.damaged_from < 0) return false;
    appendf(out,
            "the demo %s is damaged: %lld bytes from offset %lld could not be read; it plays "
            "its first %.2f s",
            name.c_str(), scan.damaged_bytes, scan.damaged_from, steps_to_seconds(scan.steps));
    return true;
}

// Names that begin with '@' or '/', or that already resolve, come back unchanged. Otherwise a
// leading demos/ is stripped and the name is tried in @demos, so a missing "demos/race.vqdemo"
// becomes "@demos/race.vqdemo" when that exists.
std::string demo_find(const std::string &name) {
    if (name.empty() || name[0] == '@' || name[0] == '/' ||
        vfs_kind(name.c_str()) != VfsKind::missing)
        return name;
    std::string leaf = name.rfind("demos/", 0) == 0 ? name.substr(6) : name;
    std::string in_folder = "@demos/" + leaf;
    return vfs_kind(in_folder.c_str()) != VfsKind::missing ? in_folder : name;
}

std::string demo_folder() {
    const char *home = vfs_root(0);
    // Empty when vfs_root(0) gives null; otherwise demos/ is appended directly to that root.
    return home ? std::string(home) + "demos/" : std::string();
}
