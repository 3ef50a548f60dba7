/*
 * Synthesises a bike's engine sound into a ring of doubles and places it in space. Each output
 * sample sums the pipe taps, which read earlier ring samples, and four grain players. A phase
 * accumulator scaled by 2^24 fires pulses at the engine's pulse rate, and each pulse restarts the
 * grains from the four sound-table cells that bracket the current rpm and load.
 * engine_sound_update synthesises just enough samples to stay kEngineLead ahead of the looping
 * voice, writes them as unsigned bytes, then sets rate, volume and pan from the listener. Parsed
 * tables and sample files stay cached by name until engine_sound_free_all.
 */
#include "sound/engine_sound.h"

#include "files/stream.h"
#include "files/vfs.h"
#include "platform/log.h"
#include "platform/messages.h"
#include "sim/bike.h"
#include "sim/engine.h"
#include "sim/world.h"
#include "sound/audio.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>

namespace {

// Wrapping with & kRingMask only works while kEngineRing is a power of two.
constexpr int kRingMask = kEngineRing - 1;
// One full pulse in the accumulator's units.
constexpr double kPulseOne = 16777216.0;     // 2^24
// A grain step of 1024 advances exactly one source sample per output sample.
constexpr int kGrainFrac = 10;               // fractional bits of grain positions
constexpr std::int64_t kMaxSampleBytes = 1 << 25; // 32 MiB: larger sample files are refused
// The cap keeps each sample's accumulator increment at or below 2^23, so pulses are at least two
// samples apart.
constexpr double kMaxPulseRate = kEngineRate / 2.0;

struct Caches {
    // std::map keeps the addresses of its values, which cells and descriptions hold.
    std::map<std::string, EngineSoundTable> tables;
    // Decoded sample files, as floats in -1 .. 1.
    std::map<std::string, std::vector<float>> samples;
    bool builtins_built = false;
    // Column 0 is column 1 scaled by 0.25.
    std::vector<float> builtin_wave[2][2]; // [four, two-stroke][column]
    EngineSoundTable builtin_table[2];
    EngineSoundDesc builtin_desc[3]; // four-stroke, two-stroke, fifty
    SoundListener listener;
    // Bumped by sound_listener_set, but not by sound_listener_place.
    std::uint64_t listener_serial = 0;
};
Caches g;

bool is_finite(double v) {
    return std::isfinite(v);
}

// Runs only once. Each table has one row and two columns keyed by load 0 and 1, so load blends
// from the quarter-level wave towards the full one. The four-stroke wave has a rectified sine plus
// a fading burst over the first quarter; the two-stroke wave has only the burst.
void build_builtins() {
    if (g.builtins_built) return;
    g.builtins_built = true;
    const double pi = 3.14159265358979323846;
    for (int kind = 0; kind < 2; ++kind) {
        std::vector<float> wave(1024);
        for (int i = 0; i < 1024; ++i) {
            double x = i / 1023.0, v = 0;
            if (kind == 0) {
                v = (std::fabs(std::sin(3 * pi * x + 0.5246)) - 0.5) * 0.5;
                if (x < 0.25) v += std::sin(16 * pi * x) * (1 - 4 * x);
            } else if (x < 0.25) {
                v = std::sin(8 * pi * x) * (1 - 4 * x);
            }
            wave[std::size_t(i)] = float(v);
        }
        g.builtin_wave[kind][1] = wave;
        for (float &v : wave) v *= 0.25f;
        g.builtin_wave[kind][0] = wave;
        EngineSoundTable &t = g.builtin_table[kind];
        t.name = kind == 0 ? "default_four_stroke" : "default_two_stroke";
        t.rows = 1;
        t.columns = 2;
        t.row_keys = {0};
        t.column_keys = {0, 1};
        t.cells.resize(2);
        for (int c = 0; c < 2; ++c) {
            t.cells[std::size_t(c)].data = &g.builtin_wave[kind][c];
            t.cells[std::size_t(c)].length = 1024;
            t.cells[std::size_t(c)].segments = 1;
        }
    }
    struct Builtin {
        int table;
        double pulses, low, high, length, spread, gain;
    };
    // Fields are table, pulses per rev, low and high torque, then the pipe length, spread and gain
    // given to pipe_taps_set over taps 0 .. 15. The fifty uses the two-stroke table with a lower
    // high torque.
    const Builtin kBuiltins[3] = {{0, 0.5, -2.5, 2.5, 5, 0.9182, -0.85},
                                  {1, 1, -3.5, 3.5, 1.75, 0.3, -0.75},
                                  {1, 1, -3.5, 1.5, 1.75, 0.3, -0.75}};
    for (int i = 0; i < 3; ++i) {
        EngineSoundDesc &d = g.builtin_desc[i];
        const Builtin &b = kBuiltins[i];
        d.table = &g.builtin_table[b.table];
        d.pulses_per_rev = b.pulses;
        d.low_torque = b.low;
        d.high_torque = b.high;
        d.min_rpm = 1000;
        pipe_taps_set(d, b.length, b.spread, b.gain, 0, 15);
        d.bias = {0};
        d.scale = {1};
    }
}

// The file name part of a virtual name (after its last "/").
std::size_t file_name_start(const std::string &name) {
    std::size_t slash = name.find_last_of('/');
    // With no slash, a leading '@' is skipped, so "@default50.braap" starts at 1 and "a/b.c"
    // starts at 2.
    return slash == std::string::npos ? (name.size() && name[0] == '@' ? 1 : 0) : slash + 1;
}

// A memory stream over text, for the scanner.
struct TextStream {
    Stream *s;
    // The destructor closes the stream, so every scan over a string gets its own stream, which
    // ends with the scope.
    explicit TextStream(const char *text) : s(stream_open_memory(text, std::strlen(text), false)) {}
    ~TextStream() { vfs_close(s); }
};

// After keyword at the start of line (leading blanks allowed when blanks is set), followed
// by a blank or the end: the rest of the line; else null.
const char *after_keyword(const char *line, const char *keyword, bool blanks) {
    if (blanks)
        while (*line == ' ' || *line == '\t') ++line;
    std::size_t n = std::strlen(keyword);
    if (std::strncmp(line, keyword, n) != 0) return nullptr;
    char next = line[n];
    // "pipe 5" gives " 5", but "pipes 5" gives null.
    if (next != 0 && next != ' ' && next != '\t' && next != '\r' && next != '\n') return nullptr;
    return line + n;
}

// Reals one after another until one fails (at most max).
std::vector<double> read_reals(const char *text, std::size_t max) {
    std::vector<double> out;
    TextStream ts(text);
    double v;
    // Stops at the first failed scan or non-finite value, so "1 2 x 3" gives {1, 2}.
    while (out.size() < max && ts.s && stream_scan(ts.s, "%lf", &v) == 1) {
        if (!is_finite(v)) break;
        out.push_back(v);
    }
    return out;
}

// Cached by name, so later requests return the same vector. Failures are not cached, so a missing
// file is opened again on every request.
const std::vector<float> *load_samples(const std::string &name) {
    auto found = g.samples.find(name);
    if (found != g.samples.end()) return &found->second;
    Stream *s = vfs_open(name.c_str(), "rb");
    if (!s) return nullptr;
    std::string bytes;
    char buffer[65536];
    bool too_big = false;
    for (;;) {
        std::size_t n = stream_read(s, buffer, sizeof buffer);
        if (n == 0) break;
        bytes.append(buffer, n);
        // Reading stops as soon as the data passes 32 MiB, and the file is then refused whole.
        if (std::int64_t(bytes.size()) > kMaxSampleBytes) {
            too_big = true;
            break;
        }
    }
    vfs_close(s);
    std::size_t count = bytes.size() / 2; // an odd last byte is dropped
    if (count == 0 || too_big) return nullptr;
    std::vector<float> samples(count);
    for (std::size_t i = 0; i < count; ++i) {
        auto lo = std::uint8_t(bytes[2 * i]), hi = std::uint8_t(bytes[2 * i + 1]);
        // Little-endian signed 16-bit. For example, bytes 0x00 0x80 give -32768, which becomes
        // -1.0.
        samples[i] = float(std::int16_t(std::uint16_t(lo | (hi << 8)))) / 32768.0f;
    }
    // The returned address stays valid while the map holds the entry.
    return &g.samples.emplace(name, std::move(samples)).first->second;
}

} // namespace

// Reads "SOUNDTABLE rows columns", then rows rpm keys and columns load keys. Next comes each cell
// in row-major order: remap entries ended by -1, a segment count and a sample file name. Every
// failure shows a message and leaves t partly filled.
bool engine_sound_table_read(Stream *s, const char *name, EngineSoundTable &t) {
    int rows = 0, columns = 0;
    if (stream_scan(s, "SOUNDTABLE %d %d", &rows, &columns) != 2) {
        show_messagef("'%.512s' is not a sound table", name);
        return false;
    }
    if (rows < 1 || columns < 1 || rows > kSoundTableMaxSide || columns > kSoundTableMaxSide) {
        show_messagef("'%.512s': %d x %d cells (1 to %d each)", name, rows, columns,
                      kSoundTableMaxSide);
        return false;
    }
    t.name = name;
    t.rows = rows;
    t.columns = columns;
    t.row_keys.resize(std::size_t(rows));
    t.column_keys.resize(std::size_t(columns));
    for (double &k : t.row_keys)
        if (stream_scan(s, "%lf", &k) != 1 || !is_finite(k)) {
            show_messagef("'%.512s': bad rpm key", name);
            return false;
        }
    for (double &k : t.column_keys)
        if (stream_scan(s, "%lf", &k) != 1 || !is_finite(k)) {
            show_messagef("'%.512s': bad load key", name);
            return false;
        }
    t.cells.assign(std::size_t(rows) * std::size_t(columns), SoundCell{});
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < columns; ++c) {
            SoundCell &cell = t.cells[std::size_t(r) * std::size_t(columns) + std::size_t(c)];
            for (;;) {
                int entry = stream_read_int(s);
                // INT32_MIN is taken as a failed read.
                if (entry == INT32_MIN) {
                    show_messagef("(%d, %d) Bad remap entry", r, c);
                    return false;
                }
                // -1 ends the list, so -1 itself cannot be stored as an entry.
                if (entry == -1) break;
                cell.remap.push_back(entry);
            }
            double segments = 0;
            char sample_name[1024] = "";
            if (stream_scan(s, "%lf %1023s", &segments, sample_name) != 2) {
                show_messagef("(%d, %d) Error reading '%.512s'", r, c, sample_name);
                return false;
            }
            const std::vector<float> *data = load_samples(sample_name);
            if (!data) {
                show_messagef("(%d, %d) Error reading '%.512s'", r, c, sample_name);
                return false;
            }
            cell.data = data;
            cell.length = int(data->size());
            // The count is a whole number of segments, each at least one sample long.
            double whole = is_finite(segments) ? std::trunc(segments) : 1;
            // For example, 4.7 segments gives 4, 0 gives 1, NaN gives 1, and 5000 over a
            // 1000-sample file gives 1000.
            cell.segments = int(std::clamp(whole, 1.0, double(cell.length)));
            // Entries wrap into 0 .. segments-1, negatives included: with 4 segments, -5 becomes
            // 3.
            for (int &e : cell.remap) e = ((e % cell.segments) + cell.segments) % cell.segments;
        }
    }
    return true;
}

namespace {

// A cell's segment for pulse c, as the grain players start it.
void start_grain(GrainPlayer &gp, const SoundCell &cell, double gain, std::uint64_t c,
                 double pulse_rate) {
    // Without a remap, pulse c plays segment c mod segments. The step makes the grain cover
    // exactly one segment per pulse period. For example, a 1024-sample cell with 2 segments and
    // pulse 3 starts at sample 512.
    gp.cell = &cell;
    gp.gain = gain;
    std::uint64_t p = c;
    if (!cell.remap.empty()) p = std::uint64_t(cell.remap[c % cell.remap.size()]);
    int segment = int(p % std::uint64_t(cell.segments));
    double ratio = double(cell.length) / cell.segments;
    gp.position = std::int64_t(std::trunc(ratio * segment)) << kGrainFrac;
    gp.step = std::int64_t(std::trunc(pulse_rate / kEngineRate * ratio * 1024.0));
}

// Bracketing keys of v: lower and upper index and the blend towards the upper.
void bracket(const std::vector<double> &keys, double v, int &lo, int &hi, double &f) {
    // Assumes ascending keys. Keys {1000, 3000, 6000} with v 2000 give lo 0, hi 1 and f 0.5. Below
    // the first key or above the last, lo equals hi and f is 1.
    int n = int(keys.size());
    int i = 0;
    while (i < n && !(keys[std::size_t(i)] > v)) ++i;
    lo = std::clamp(i - 1, 0, n - 1);
    hi = std::clamp(i, 0, n - 1);
    if (lo == hi) {
        f = 1;
        return;
    }
    double span = keys[std::size_t(hi)] - keys[std::size_t(lo)];
    f = span != 0 ? std::clamp((v - keys[std::size_t(lo)]) / span, 0.0, 1.0) : 1.0;
}

// The pulse's rpm is interpolated from the previous batch's rpm by k/need, shifted by bias and
// multiplied by scale. Bias and scale cycle with the pulse counter. For example, previous 2000,
// rpm 4000, k 50 of 100, bias 0 and scale 1 give 3000. At 0.5 pulses per rev, that is 25 pulses/s.
void engine_pulse(EngineSound &es, int k, int need, double rpm, double load) {
    const EngineSoundDesc &d = es.desc;
    std::uint64_t c = es.pulse_counter;
    double bias = d.bias.empty() ? 0 : d.bias[c % d.bias.size()];
    double scale = d.scale.empty() ? 1 : d.scale[c % d.scale.size()];
    double e = scale * (bias + es.previous_rpm + (double(k) / need) * (rpm - es.previous_rpm));
    double D = is_finite(e) ? std::max(d.min_rpm, e) : d.min_rpm;
    es.pulse_rate = std::clamp(D * d.pulses_per_rev / 60.0, 5.0, kMaxPulseRate);
    if (!is_finite(es.pulse_rate)) es.pulse_rate = 5;
    const EngineSoundTable *t = d.table;
    if (t && t->rows > 0 && t->columns > 0) {
        int F, G, I, J;
        double u, tt;
        bracket(t->row_keys, D, F, G, u);
        bracket(t->column_keys, load, I, J, tt);
        // Bilinear weights over rpm and load, which always sum to 1.
        start_grain(es.grains[0], t->cell(F, I), (1 - u) * (1 - tt), c, es.pulse_rate);
        start_grain(es.grains[1], t->cell(G, I), u * (1 - tt), c, es.pulse_rate);
        start_grain(es.grains[2], t->cell(F, J), tt * (1 - u), c, es.pulse_rate);
        start_grain(es.grains[3], t->cell(G, J), u * tt, c, es.pulse_rate);
    }
    es.pulse_counter++;
}

// Puts the ring and the pulse timing back to their start values; the description and the voice are
// left as they are.
void reset_state(EngineSound &es) {
    std::fill(std::begin(es.ring), std::end(es.ring), 0.0);
    // Writing starts kEngineLead ahead of the playback position 0, so the first update
    // has nothing to catch up on.
    es.write = kEngineLead;
    es.pulse_accumulator = 0;
    es.pulse_counter = 0;
    es.pulse_rate = 10;
    es.previous_rpm = 1000;
}

} // namespace

// A null or empty class, or one ending in 'f', gives the four-stroke, so "450f" does too. "50"
// gives the fifty, and every other class, such as "125", gives the two-stroke.
const EngineSoundDesc &engine_sound_builtin(const char *class_name) {
    build_builtins();
    std::string cls = class_name ? class_name : "";
    if (cls.empty() || cls.back() == 'f') return g.builtin_desc[0];
    if (cls == "50") return g.builtin_desc[2];
    return g.builtin_desc[1];
}

std::string engine_sound_class_file(const char *class_name) {
    std::string cls = class_name ? class_name : "";
    // Only these five classes have a file, for example "@default250f.braap".
    for (const char *known : {"50", "125", "250f", "250", "450f"})
        if (cls == known) return "@default" + cls + ".braap";
    return {};
}

// For "bikes/yz-blue.png" and "250f", the candidates are "bikes/yz-blue.braap", "bikes/yz.braap"
// and "@default250f.braap", in that order. A dot or dash in a directory part is ignored.
std::vector<std::string> engine_sound_candidates(const char *texture_name,
                                                 const char *class_name) {
    std::vector<std::string> out;
    std::string tex = texture_name ? texture_name : "";
    if (!tex.empty()) {
        std::size_t start = file_name_start(tex);
        std::size_t dot = tex.find_last_of('.');
        if (dot == std::string::npos || dot < start) dot = tex.size();
        out.push_back(tex.substr(0, dot) + ".braap");
        std::size_t dash = tex.find_last_of('-');
        if (dash != std::string::npos && dash >= start) out.push_back(tex.substr(0, dash) + ".braap");
    }
    std::string cls = engine_sound_class_file(class_name);
    if (!cls.empty()) out.push_back(cls);
    return out;
}

// Sets only taps first .. last, each with gain / n so their gains sum to gain, and returns false
// without changes on non-finite input. For length 5, spread 0.9182 and 16 taps, tap 0 sits at 5 ft
// and tap 15 at 4.0818 ft.
bool pipe_taps_set(EngineSoundDesc &d, double length, double spread, double gain, int first,
                   int last) {
    if (!is_finite(length) || !is_finite(spread) || !is_finite(gain)) return false;
    first = std::clamp(first, 0, kPipeTaps - 1);
    last = std::clamp(last, first, kPipeTaps - 1);
    int n = last - first + 1;
    double m = std::min(length, spread);
    const double per_foot = 2.0 * kEngineRate / kSpeedOfSound; // there and back
    for (int k = 0; k < n; ++k) {
        double feet;
        if (n == 1) {
            feet = length;
        } else {
            double q = double(k) / (n - 1);
            feet = length - (k + q * q) * m / n;
        }
        double delay = std::trunc(feet * per_foot);
        // A delay of 0 would read the sample being written, beyond the ring outside it.
        if (!is_finite(delay)) delay = 1;
        d.tap_delay[first + k] = int(std::clamp(delay, 1.0, double(kEngineRing - 1)));
        d.tap_gain[first + k] = gain / n;
    }
    return true;
}

const EngineSoundTable *engine_sound_table(const char *name) {
    if (!name || !*name) return nullptr;
    auto found = g.tables.find(name);
    if (found != g.tables.end()) return &found->second;
    Stream *s = vfs_open(name, "rb");
    if (!s) return nullptr;
    EngineSoundTable t;
    bool ok = engine_sound_table_read(s, name, t);
    vfs_close(s);
    if (!ok) return nullptr;
    return &g.tables.emplace(name, std::move(t)).first->second;
}

void engine_sound_desc_read(const char *name, EngineSoundDesc &d) {
    Stream *s = vfs_open(name, "rb");
    if (!s) return;
    engine_sound_desc_parse(s, name, d);
    vfs_close(s);
}

void engine_sound_desc_parse(Stream *s, const char *name, EngineSoundDesc &d) {
    // All 16 taps get gain 0, so there is no pipe echo unless a pipe line appears. min_rpm, the
    // torques and the table keep their earlier values unless the file names them. '#' starts a
    // comment, a later line overrides an earlier one, and unknown lines are ignored.
    pipe_taps_set(d, 1, 1, 0, 0, 15);
    d.bias.clear();
    d.scale.clear();
    char line[1024];
    while (stream_gets(s, line, sizeof line)) {
        if (char *hash = std::strchr(line, '#')) *hash = 0;
        const char *rest;
        if ((rest = after_keyword(line, "pipe", false))) {
            // Missing values keep these defaults, so "pipe 4" gives length 4 over taps 0 .. 15.
            // The tap range is read only after all three reals.
            double v[3] = {5, 0.9182, -0.85};
            int taps[2] = {0, 15};
            TextStream ts(rest);
            int got = 0;
            while (got < 3 && ts.s && stream_scan(ts.s, "%lf", &v[got]) == 1) ++got;
            if (got == 3)
                for (int i = 0; i < 2 && stream_scan(ts.s, "%d", &taps[i]) == 1; ++i) {}
            if (!pipe_taps_set(d, v[0], v[1], v[2], taps[0], taps[1]))
                log_printf("%s: pipe values must be finite\n", name);
        } else if ((rest = after_keyword(line, "minrpm", false))) {
            std::vector<double> v = read_reals(rest, 1);
            if (!v.empty()) d.min_rpm = v[0];
        } else if ((rest = after_keyword(line, "lowtorque", false))) {
            std::vector<double> v = read_reals(rest, 1);
            if (!v.empty()) d.low_torque = v[0];
        } else if ((rest = after_keyword(line, "hightorque", false))) {
            std::vector<double> v = read_reals(rest, 1);
            if (!v.empty()) d.high_torque = v[0];
        } else if ((rest = after_keyword(line, "bias", true))) {
            d.bias = read_reals(rest, kSoundListMax);
        } else if ((rest = after_keyword(line, "scale", true))) {
            d.scale = read_reals(rest, kSoundListMax);
        } else if ((rest = after_keyword(line, "soundtable", true))) {
            char table[1024] = "";
            TextStream ts(rest);
            if (ts.s && stream_scan(ts.s, "%1023s", table) == 1) {
                // A table that fails to load leaves the previous table in place.
                if (const EngineSoundTable *t = engine_sound_table(table))
                    d.table = t;
                else
                    show_messagef("Error reading '%.512s'", table);
            }
        }
    }
    if (d.bias.empty()) d.bias = {0};
    if (d.scale.empty()) d.scale = {1};
}

// Descriptions and cells that point into these caches must not be used after this.
void engine_sound_free_all() {
    g.tables.clear();
    g.samples.clear();
}

// Only the first candidate that opens is parsed, on top of the built-in description. Each grain
// gets the first cell with every other field zero, so all grains stay silent until the first
// pulse.
void engine_sound_init(EngineSound &es, const char *class_name, const char *texture_name) {
    build_builtins();
    reset_state(es);
    es.desc = engine_sound_builtin(class_name);
    for (const std::string &name : engine_sound_candidates(texture_name, class_name)) {
        Stream *s = vfs_open(name.c_str(), "rb");
        if (!s) continue;
        vfs_close(s);
        engine_sound_desc_read(name.c_str(), es.desc);
        break;
    }
    const SoundCell *first = es.desc.table && !es.desc.table->cells.empty()
                                 ? &es.desc.table->cells[0]
                                 : nullptr;
    for (GrainPlayer &gp : es.grains) gp = GrainPlayer{first, 0, 0, 0};
}

bool engine_sound_create(EngineSound &es, const Bike *bike, const char *texture_name) {
    if (!bike) return false;
    std::vector<std::uint8_t> silence(kEngineRing, 128);
    // A ring-sized block of unsigned silence at rate 0, looping at volume 0, until the first
    // update sets rate and volume. Fails when no driver is open.
    Voice *voice = voice_create(kEngineRing, silence.data(), 0);
    if (!voice) return false;
    voice_set_loop(voice, true);
    voice_set_volume(voice, 0);
    voice_play(voice);
    const char *texture = texture_name && *texture_name
                              ? texture_name
                              : bike->model.part_files[kPartBikeTexture];
    engine_sound_init(es, bike->model.class_name, texture);
    es.voice = voice;
    return true;
}

void engine_sound_free(EngineSound &es) {
    if (es.voice) voice_free(es.voice);
    es.voice = nullptr;
}

void engine_sound_synthesise(EngineSound &es, double rpm, double torque, int count) {
    count = std::clamp(count, 0, kEngineRing);
    if (count == 0) return;
    const EngineSoundDesc &d = es.desc;
    if (!is_finite(rpm)) rpm = d.min_rpm;
    double span = d.high_torque - d.low_torque;
    // For example, torques -2.5 .. 2.5 map torque 0 to load 0.5. With no span, load jumps from 0
    // to 1 at high_torque.
    double load = span > 0 ? (torque - d.low_torque) / span : (torque >= d.high_torque ? 1 : 0);
    load = is_finite(load) ? std::clamp(load, 0.0, 1.0) : 0.0;

    // Only taps with a gain cost anything.
    int tap_delay[kPipeTaps];
    double tap_gain[kPipeTaps];
    int taps = 0;
    for (int i = 0; i < kPipeTaps; ++i)
        if (d.tap_gain[i] != 0) tap_delay[taps] = d.tap_delay[i], tap_gain[taps++] = d.tap_gain[i];

    double *ring = es.ring;
    int w = es.write;
    for (int k = 0; k < count; ++k) {
        double sum = 0;
        // Taps read earlier outputs, so the pipe feeds back on itself.
        for (int i = 0; i < taps; ++i) sum += tap_gain[i] * ring[(w - tap_delay[i]) & kRingMask];
        for (GrainPlayer &gp : es.grains) {
            if (gp.gain != 0 && gp.cell) {
                // Reads stay inside the cell: past its end a grain is silent.
                std::int64_t idx = gp.position >> kGrainFrac;
                if (idx < gp.cell->length) sum += gp.gain * (*gp.cell->data)[std::size_t(idx)];
            }
            // Positions advance even for silent grains.
            gp.position += gp.step;
        }
        ring[w] = std::clamp(sum, -16.0, 16.0);
        es.pulse_accumulator += std::uint32_t(std::lrint(es.pulse_rate / kEngineRate * kPulseOne));
        // The comparison is strictly greater, so a total of exactly 2^24 does not yet pulse.
        if (es.pulse_accumulator > std::uint32_t(kPulseOne)) {
            engine_pulse(es, k, count, rpm, load);
            es.pulse_accumulator -= std::uint32_t(kPulseOne);
        }
        w = (w + 1) & kRingMask;
    }
    es.write = w;
    // Becomes the start point of the next batch's rpm interpolation.
    es.previous_rpm = rpm;
}

void sound_listener_set(const Vec3 &position, const Vec3 &right, const Vec3 &velocity) {
    sound_listener_place(position, right, velocity);
    g.listener_serial++;
}

void sound_listener_place(const Vec3 &position, const Vec3 &right, const Vec3 &velocity) {
    g.listener.position = position;
    g.listener.right = right;
    g.listener.velocity = velocity;
}

std::uint64_t sound_listener_serial() {
    return g.listener_serial;
}

const SoundListener &sound_listener() {
    return g.listener;
}

// The default settings are returned for any non-finite input. n points from the source to the
// listener, and Doppler is b / a, or 0.125 when b exceeds 8a. Within 1/32 ft there is neither
// Doppler nor pan. Volume halves at 49 ft: gain 1 gives 16383. A source on the listener's right
// gives a positive pan.
SpatialSettings spatial_settings(const Vec3 &source, const Vec3 &source_velocity,
                                 const SoundListener &listener, double gain) {
    SpatialSettings out;
    Vec3 to = listener.position - source;
    double d2 = dot(to, to);
    if (!std::isfinite(d2) || !finite(source_velocity) || !finite(listener.velocity) ||
        !finite(listener.right) || !std::isfinite(gain)) {
        return out; // a source nowhere stays silent
    }
    double d = std::sqrt(d2);
    double doppler = 1;
    double pan = 0;
    if (d2 >= 1.0 / 1024) {
        Vec3 n = to * (1.0 / d);
        double a = 1 - dot(source_velocity, n) / kSpeedOfSound;
        double b = 1 - dot(listener.velocity, n) / kSpeedOfSound;
        doppler = 8 * a >= b ? b / a : 0.125;
        pan = -dot(n, listener.right) * 32767;
    }
    out.rate = int(std::clamp(kEngineRate * doppler, 100.0, 1000000.0));
    double volume = gain * 32767 / std::max(1.0, 1 + (d - 1) / 48);
    out.volume = int(std::clamp(volume, 0.0, 32767.0));
    out.pan = int(std::clamp(pan, -32768.0, 32767.0));
    return out;
}

void engine_sound_update(EngineSound &es, const Bike *bike, double gain) {
    if (!bike) return;
    if (es.voice) {
        // After each update, write sits kEngineLead ahead of the play position, so playing 100
        // samples makes need 100.
        int need = (voice_position(es.voice) - es.write + kEngineRing + kEngineLead) % kEngineRing;
        need = std::min(need, kEngineMaxNeed);
        if (need > 0) {
            int start = es.write;
            engine_sound_synthesise(es, bike_rpm(bike), engine_torque(bike), need);
            std::uint8_t bytes[kEngineMaxNeed];
            for (int k = 0; k < need; ++k) {
                // 0 becomes 127 and 1 becomes 254; values beyond +-1 are clipped to 0 or 255.
                double v = std::rint(es.ring[(start + k) & kRingMask] * 127 + 127);
                bytes[k] = std::uint8_t(std::clamp(v, 0.0, 255.0));
            }
            voice_write(es.voice, need, bytes, start);
        }
    }
    dBodyID frame = bike->body[kBodyFrame];
    // Without a frame body or a voice, the spatial settings are left unchanged.
    if (!frame || !es.voice) return;
    SpatialSettings sp =
        spatial_settings(body_position(frame), body_linear_vel(frame), g.listener, gain);
    voice_set_rate(es.voice, sp.rate);
    voice_set_volume(es.voice, sp.volume);
    voice_set_pan(es.voice, sp.pan);
}
