/*
 * Reads, keeps, writes and queries a track's timing gates. gates_load reads the whole file into
 * memory up to a size limit, refuses a file cut in the middle of a record, and passes the text to
 * gates_parse. gates_parse reads the start-position lines one at a time, then the checkpoints and
 * both lap lists through memory streams, cleans the lap entries, and keeps the timing only when a
 * lap can actually be run. The loaded data sit in one file-scope GateData that gates() returns,
 * and gates_write produces the same text format again. The sequence-index functions map a rider's
 * running gate count onto the first-lap list, then onto the cycling normal-lap list.
 */
#include "track/gates.h"

#include "files/stream.h"
#include "files/vfs.h"
#include "platform/log.h"
#include "platform/messages.h"
#include "platform/process.h"

#include <cmath>
#include <cstring>
#include <numbers>

const char *const kStartGateModel = "@startgate.zm";
const char *const kStartGateTexture = "@startgate.ppm";
const char *const kStartGateShape = "@startgate.shp";

namespace {

// Filled by gates_load, reset by gates_free, read through gates() and the segment_of(int)
// overload.
GateData g_gates;

// Far above any real file (a few kilobytes); bounds what a hostile file can make us hold.
constexpr std::int64_t kMaxFileBytes = std::int64_t(4) << 20;

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// A keyword at text[pos] counts only when white space or the end of the text follows.
bool keyword_at(const char *text, std::size_t length, std::size_t pos, const char *keyword) {
    std::size_t n = std::strlen(keyword);
    // The length check comes first so memcmp never reads past length; "checkpoints:x" fails the
    // whitespace test and is not the keyword.
    if (pos + n > length || std::memcmp(text + pos, keyword, n) != 0) return false;
    return pos + n == length || is_space(text[pos + n]);
}

std::string name_or_empty(const char *word) {
    // A "null" name in the file stands for no statue part, and gates_write turns an empty name
    // back into "null".
    return std::strcmp(word, "null") == 0 ? std::string() : std::string(word);
}

bool finite_all(const float *v, int n) {
    for (int i = 0; i < n; i++) {
        if (!std::isfinite(v[i])) return false;
    }
    return true;
}

// One start position line; false when it holds fewer than four numbers.
bool parse_start_line(const char *line, std::size_t length, StartPosition &pos) {
    Stream *s = stream_open_memory(line, length, false);
    if (!s) return false;
    float v[4] = {0, 0, 0, 0};
    char model[1024], texture[1024], shape[1024];
    model[0] = texture[0] = shape[0] = 0;
    // The return value counts the conversions in order: 4 means position and angle only, and 5 to
    // 7 add model, texture and shape. Names that are not read keep the defaults from
    // StartPosition(), which are the startgate files. The spaces in the pattern let the whitespace
    // around the brackets vary.
    int n = stream_scan(s, " [ %f %f %f ] %f %1023s %1023s %1023s", &v[0], &v[1], &v[2], &v[3],
                        model, texture, shape);
    stream_free(s);
    if (n < 4 || !finite_all(v, 4)) return false;
    pos = StartPosition();
    pos.x = v[0];
    pos.y = v[1];
    pos.z = v[2];
    // std::remainder with 2 pi folds any heading into -pi..pi; for example 4.0 becomes 4.0 - 2 pi,
    // about -2.283.
    pos.angle = float(std::remainder(double(v[3]), 2.0 * std::numbers::pi));
    if (n >= 5) pos.model = name_or_empty(model);
    if (n >= 6) pos.texture = name_or_empty(texture);
    if (n >= 7) pos.shape = name_or_empty(shape);
    return true;
}

void read_lap_list(Stream *s, std::vector<int> &list) {
    list.clear();
    // Stops after kMaxLapEntries entries or at the first token that is not an integer, such as the
    // next keyword.
    while (int(list.size()) < kMaxLapEntries) {
        int v = 0;
        if (stream_scan(s, " %d", &v) != 1) break;
        list.push_back(v);
    }
}

bool read_keyword(Stream *s, const char *keyword) {
    char word[1024];
    return stream_scan(s, " %1023s", word) == 1 && std::strcmp(word, keyword) == 0;
}

// Example with 10 checkpoints: -5 becomes 0; 100012 keeps its flag and its index is limited to 9,
// giving 100009; 200003 keeps the flag and 200003 % 100000 = 3, giving 100003. With no
// checkpoints, every index ends as 0. segments counts the entries left without the flag.
void clean_lap_list(std::vector<int> &list, int checkpoint_count, int &segments) {
    segments = 0;
    for (int &e : list) {
        if (e < 0) e = 0;
        int flag = e >= kGateNoSplitFlag ? kGateNoSplitFlag : 0;
        int index = e % kGateNoSplitFlag;
        if (index > checkpoint_count - 1) index = checkpoint_count - 1;
        if (index < 0) index = 0;
        e = flag + index;
        if (!flag) segments++;
    }
}

void drop_timing(GateData &d) {
    d.checkpoints.clear();
    d.first_lap.clear();
    d.normal_lap.clear();
    d.first_lap_segments = d.normal_lap_segments = 0;
}

// Reads the checkpoints and lap lists from text[pos..].
bool parse_timing(const char *text, std::size_t length, std::size_t pos, GateData &out) {
    Stream *s = stream_open_memory(text + pos, length - pos, false);
    if (!s) return false;
    // Reads checkpoints until there are kMaxCheckpoints of them or until text does not give all
    // seven finite numbers; the "firstlap:" keyword must follow.
    while (int(out.checkpoints.size()) < kMaxCheckpoints) {
        Checkpoint c;
        if (stream_scan(s, "%f [ %f %f %f ] [ %f %f %f ]", &c.radius, &c.centre[0], &c.centre[1],
                        &c.centre[2], &c.direction[0], &c.direction[1], &c.direction[2]) != 7 ||
            !finite_all(&c.radius, 1) || !finite_all(c.centre, 3) || !finite_all(c.direction, 3)) {
            break;
        }
        out.checkpoints.push_back(c);
    }
    // Both keywords are required, in this order; without "normallap:" the whole timing fails even
    // when the first lap was read.
    bool ok = read_keyword(s, "firstlap:");
    if (ok) read_lap_list(s, out.first_lap);
    ok = ok && read_keyword(s, "normallap:");
    if (ok) read_lap_list(s, out.normal_lap);
    stream_free(s);
    return ok;
}

} // namespace

GateData &gates() {
    return g_gates;
}

// out is reset first, so a rejection never leaves data from an earlier parse; only the start
// positions can survive a dropped timing.
bool gates_parse(const char *text, std::size_t length, GateData &out) {
    out = GateData();
    std::size_t pos = 0;
    while (pos < length && is_space(text[pos])) pos++;
    std::size_t timing_pos = 0;
    bool have_timing = false;
    // "startinggate:" is recognised only as the first word after leading white space.
    if (keyword_at(text, length, pos, "startinggate:")) {
        pos += std::strlen("startinggate:");
        // One position per line, starting with the rest of the keyword's line.
        while (pos < length) {
            std::size_t end = pos;
            while (end < length && text[end] != '\n') end++;
            // end is the line's newline or the text's end, and next is where the following line
            // starts, past that newline.
            std::size_t next = end < length ? end + 1 : end;
            std::size_t p = pos;
            while (p < end && is_space(text[p])) p++;
            if (p == end) {
                // A blank line carries nothing; skipping it keeps a harmless empty line
                // from ending the section.
                pos = next;
                continue;
            }
            // Passing end as the length means the keyword must be followed by white space within
            // the line or by the end of the line.
            if (keyword_at(text, end, p, "checkpoints:")) {
                timing_pos = p + std::strlen("checkpoints:");
                have_timing = true;
                break;
            }
            StartPosition sp;
            // A line that is neither a position nor "checkpoints:" ends the section with
            // have_timing still false, so the positions read so far are kept.
            if (!parse_start_line(text + pos, end - pos, sp)) break; // timing dropped
            // The position that would make the count reach kSlotCount rejects the whole file, so
            // at most kSlotCount - 1 positions are ever kept.
            if (int(out.starts.size()) + 1 >= kSlotCount) {
                show_messagef("timing_gates: %d or more start positions, the file is ignored",
                              kSlotCount);
                out = GateData();
                return false;
            }
            out.starts.push_back(sp);
            pos = next;
        }
    } else if (keyword_at(text, length, pos, "checkpoints:")) {
        timing_pos = pos + std::strlen("checkpoints:");
        have_timing = true;
    }
    if (!have_timing || !parse_timing(text, length, timing_pos, out)) {
        drop_timing(out);
        return false;
    }
    // The lists are cleaned before the checks so that the segment counts reflect the limited
    // indices and the flags.
    int count = int(out.checkpoints.size());
    clean_lap_list(out.first_lap, count, out.first_lap_segments);
    clean_lap_list(out.normal_lap, count, out.normal_lap_segments);
    if (count == 0 || out.first_lap_segments == 0 || out.normal_lap_segments == 0) {
        drop_timing(out);
        return false;
    }
    return true;
}

bool gates_load(const char *path, std::string *error) {
    gates_free();
    Stream *s = vfs_open(path, "rb");
    // A missing file is not an error: the track simply runs without timing, and true is returned.
    if (!s) return true;
    std::string text;
    char chunk[4096];
    std::size_t got;
    while ((got = stream_read(s, chunk, sizeof chunk)) > 0) {
        text.append(chunk, got);
        // Reading stops as soon as the limit is passed, so at most kMaxFileBytes plus one chunk is
        // ever held.
        if (std::int64_t(text.size()) > kMaxFileBytes) break;
    }
    vfs_close(s);
    if (std::int64_t(text.size()) > kMaxFileBytes) {
        show_messagef("'%.900s' is too large, the track has no timing", path);
        return true;
    }
    // A course read up to where the file was cut would race to a finish nobody reaches.
    if (int line = text_cut_line(text)) {
        if (error)
            *error = std::string(path + (path[0] == '@')) + " line " + std::to_string(line) +
                     ": the file ends in the middle of a record";
        return false;
    }
    GateData &d = g_gates;
    bool accepted = gates_parse(text.data(), text.size(), d);
    // This runs whether or not the timing was accepted, because gates_parse keeps the start
    // positions even when it drops the timing.
    for (StartPosition &p : d.starts) {
        p.gate_statue = -1;
        p.gate_raise = 1.0f;
    }
    if (!accepted) {
        log_printf("%s: no usable course; the track has no timing\n", path);
        return true;
    }
    if (process_flags().debug_level >= 1) {
        log_printf("Found %d timing gates, first lap has %d gates, normal lap has %d\n",
                   int(d.checkpoints.size()), int(d.first_lap.size()), int(d.normal_lap.size()));
    }
    return true;
}

void gates_free() {
    g_gates = GateData();
}

bool gates_write(Stream *s, const GateData &data) {
    bool ok = true;
    // Empty names are written as "null", which name_or_empty turns back into empty on reading.
    auto name = [](const std::string &n) { return n.empty() ? "null" : n.c_str(); };
    if (!data.starts.empty()) {
        // Every write is chained with ok &&, so after the first failure nothing more is written
        // and false comes back.
        ok = ok && stream_puts(s, "startinggate:\n") >= 0;
        for (const StartPosition &p : data.starts) {
            ok = ok && stream_printf(s, "[%f %f %f]", double(p.x), double(p.y), double(p.z)) >= 0;
            ok = ok && stream_printf(s, " %f", double(p.angle)) >= 0;
            // A position using all three default statue names is written as position and angle
            // only, and parse_start_line restores the defaults when it finds four numbers.
            if (p.model == kStartGateModel && p.texture == kStartGateTexture &&
                p.shape == kStartGateShape) {
                ok = ok && stream_puts(s, "\n") >= 0;
            } else {
                ok = ok && stream_printf(s, " %s %s %s\n", name(p.model), name(p.texture),
                                         name(p.shape)) >= 0;
            }
        }
    }
    if (!data.checkpoints.empty()) {
        ok = ok && stream_puts(s, "checkpoints:\n") >= 0;
        for (const Checkpoint &c : data.checkpoints) {
            ok = ok && stream_printf(s, "%f ", double(c.radius)) >= 0;
            ok = ok && stream_printf(s, "[%f %f %f]", double(c.centre[0]), double(c.centre[1]),
                                     double(c.centre[2])) >= 0;
            ok = ok && stream_puts(s, " ") >= 0;
            ok = ok && stream_printf(s, "[%f %f %f]", double(c.direction[0]),
                                     double(c.direction[1]), double(c.direction[2])) >= 0;
            ok = ok && stream_puts(s, "\n") >= 0;
        }
    }
    const std::pair<const char *, const std::vector<int> *> lists[] = {
        {"firstlap:\n", &data.first_lap}, {"normallap:\n", &data.normal_lap}};
    // An empty list writes no keyword at all, and each entry is followed by a space.
    for (const auto &[keyword, list] : lists) {
        if (list->empty()) continue;
        ok = ok && stream_puts(s, keyword) >= 0;
        for (int e : *list) ok = ok && stream_printf(s, "%d ", e) >= 0;
        ok = ok && stream_puts(s, "\n") >= 0;
    }
    return ok;
}

bool gates_save_file(const char *path, const GateData &data) {
    Stream *s = vfs_open(path, "wb");
    if (!s) {
        show_message("Can't open 'timing_gates'\n");
        return false;
    }
    // On a failed write the stream is closed with discard, so any old file at path stays;
    // otherwise vfs_close's result is the result of the save.
    if (!gates_write(s, data)) {
        vfs_close_discard(s);
        return false;
    }
    return vfs_close(s);
}

bool gates_save(const char *folder) {
    std::string path = std::string(folder) + "/timing_gates";
    return gates_save_file(path.c_str(), g_gates);
}

bool gate_contains(const Checkpoint &gate, double x, double z) {
    double dx = x - gate.centre[0], dz = z - gate.centre[2];
    // Squared distances avoid a square root, and a point exactly on the circle counts as inside.
    // Example: centre (0, 0), radius 2, direction x = 1: the point (1, 1) has 2 <= 4 and a dot
    // product of 1, so it is in; the point (-1, 0) has a dot product of -1, so it is out.
    if (dx * dx + dz * dz > double(gate.radius) * gate.radius) return false;
    return dx * gate.direction[0] + dz * gate.direction[2] >= 0.0;
}

// Example with first lap size 3 and normal lap size 4: s = 2 gives first_lap[2]; s = 3 gives
// normal_lap[0]; s = 8 gives normal_lap[(8 - 3) % 4] = normal_lap[1]. Without a normal lap, every
// later index repeats the first lap's last entry.
int gate_entry(const GateData &data, int s) {
    int first = int(data.first_lap.size()), normal = int(data.normal_lap.size());
    if (s < 0) s = 0;
    if (s < first) return data.first_lap[std::size_t(s)];
    if (normal == 0) return first > 0 ? data.first_lap.back() : 0;
    return data.normal_lap[std::size_t((s - first) % normal)];
}

int gate_checkpoint(const GateData &data, int s) {
    return gate_entry(data, s) % kGateNoSplitFlag;
}

// With sizes 3 and 4, lap ends fall at s = 2, 6 and 10, matching gate_lap_end_index for laps 1, 2
// and 3.
bool gate_is_lap_end(const GateData &data, int s) {
    int first = int(data.first_lap.size()), normal = int(data.normal_lap.size());
    if (s == first - 1) return true;
    return normal > 0 && s >= first && (s - first + 1) % normal == 0;
}

long long gate_lap_end_index(const GateData &data, long long lap) {
    // Lap 1 gives first_lap_len - 1, and each later lap adds one normal lap; the long long
    // arithmetic keeps large lap numbers from overflowing int.
    return (long long)data.first_lap.size() - 1 + (lap - 1) * (long long)data.normal_lap.size();
}

// Example: first lap [0, 100001, 2] (2 segments), normal lap [1, 100002] (1 segment), s = 5: k =
// 2, so the result is 2 + (2 / 2) * 1 + 0 = 3, the unflagged entries among indices 0 to 4. For s
// up to the first lap's length, the list prefix is counted directly.
int segment_of(const GateData &data, int s) {
    int first = int(data.first_lap.size()), normal = int(data.normal_lap.size());
    auto unflagged = [](const std::vector<int> &list, int count) {
        int n = 0;
        for (int k = 0; k < count; k++) n += list[std::size_t(k)] < kGateNoSplitFlag;
        return n;
    };
    if (s <= 0) return 0;
    if (s <= first) return unflagged(data.first_lap, s);
    if (normal == 0) return data.first_lap_segments;
    int k = s - first;
    return data.first_lap_segments + (k / normal) * data.normal_lap_segments +
           unflagged(data.normal_lap, k % normal);
}

int segment_of(int s) {
    return segment_of(g_gates, s);
}
