#include "sounds.h"

#include "archive.h"
#include "noise.h"
#include "sim/bike.h"
#include "sim/catalogue.h"
#include "sim/engine.h"
#include "sound/engine_sound.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <memory>

namespace {

constexpr double kRate = kEngineRate;
constexpr double kPi = 3.14159265358979323846;
constexpr double kIdleRpm = 1500;
constexpr double kRowSpacing = 1250; // rpm between rows, at most
constexpr int kSegments = 4;         // varied segments per cell
constexpr int kWarmup = 2;           // pulses rendered before the kept ones
constexpr double kLoads[3] = {0, 0.5, 1};
constexpr double kLoudRms = 0.2; // mean level of a class's full-load cells

// A mode of the engine and exhaust that a firing pulse rings: a decaying sine.
struct Mode {
    double freq;     // Hz
    double decay_ms; // time constant of the ring-out
    double amp;      // at full load
    double load;     // share of the amplitude that only comes with load (upper harmonics)
};

// How a class sounds.
struct ClassTone {
    const char *cls;
    std::uint32_t seed;
    double attack_soft_ms, attack_hard_ms; // rise of a pulse at load 0 and 1
    std::vector<Mode> modes;
    double rasp_freq, rasp_q, rasp_amp, rasp_decay_ms; // band of combustion noise
    double pipe_length, pipe_spread, pipe_gain;
    std::vector<double> bias, scale;
    bool two_stroke; // uneven firing at idle off the throttle
};

const std::vector<ClassTone> &tones() {
    static const std::vector<ClassTone> t = {
        // thin and buzzy: short rings high up, next to no low end
        {"50", 50, 0.7, 0.12,
         {{650, 3, 0.35, 0.2}, {1300, 5, 1.0, 0.35}, {2700, 3, 0.8, 0.6}, {4300, 2, 0.4, 0.8}},
         5000, 1.5, 0.5, 1.5,
         0.9, 0.2, -0.55,
         {0, 20, 10, -15, -25, 5, 15},
         {1, 1.004, 0.996, 1.002, 0.997},
         true},
        // a bright ring-a-ding: the expansion chamber rings long, well above the pulse rate
        {"125", 125, 1.0, 0.18,
         {{160, 4, 0.45, 0.1}, {520, 13, 1.0, 0.3}, {1050, 8, 0.8, 0.5}, {2100, 4, 0.6, 0.7}},
         3800, 1.2, 0.45, 2.0,
         1.4, 0.25, -0.7,
         {0, 25, 10, -20, -30, 5, 30, -15, -5},
         {1, 1.005, 0.996, 1.003, 0.995},
         true},
        {"250", 250, 1.1, 0.2,
         {{110, 6, 0.55, 0.1}, {340, 15, 1.0, 0.3}, {700, 10, 0.8, 0.5}, {1450, 5, 0.55, 0.7}},
         3000, 1.2, 0.4, 2.0,
         1.75, 0.3, -0.75,
         {0, 30, 10, -25, -35, 5, 35, -15, -5},
         {1, 1.006, 0.995, 1.003, 0.996},
         true},
        // deep thumps, once every two revolutions, barking in the mids on the throttle
        {"250f", 2500, 1.6, 0.25,
         {{95, 8, 0.4, 0.1},
          {200, 6, 0.55, 0.2},
          {430, 4.5, 0.9, 0.4},
          {900, 3, 0.9, 0.6},
          {1900, 2.2, 0.7, 0.8}},
         3500, 1.5, 0.35, 1.5,
         4.2, 0.8, -0.5,
         {0, 35, 15, -30, -45, 5, 20},
         {1, 1.006, 0.995, 1.003, 0.996},
         false},
        {"450f", 4500, 2.0, 0.3,
         {{70, 10, 0.4, 0.1},
          {150, 7, 0.5, 0.2},
          {320, 5, 0.9, 0.4},
          {650, 3.5, 0.95, 0.6},
          {1300, 2.5, 0.8, 0.8}},
         2800, 1.5, 0.35, 1.5,
         5.0, 0.9182, -0.5,
         {0, 40, 15, -30, -50, 5, 20},
         {1, 1.006, 0.995, 1.003, 0.996},
         false},
    };
    return t;
}

// The first catalogue model of a class: its torque curves and top speed stand for the class.
const BikeModel *class_model(const char *cls) {
    for (int i = 0; i < kBikeModelCount; ++i)
        if (std::string(bike_models()[i].class_name) == cls) return &bike_models()[i];
    return nullptr;
}

double pulses_per_rev(const char *cls) {
    return engine_sound_builtin(cls).pulses_per_rev;
}

std::vector<double> row_keys(const BikeModel &m) {
    double top = m.top_rpm;
    int intervals = int(std::ceil((top - kIdleRpm) / kRowSpacing));
    std::vector<double> keys;
    for (int i = 0; i <= intervals; ++i)
        keys.push_back(std::round(kIdleRpm + (top - kIdleRpm) * i / intervals));
    return keys;
}

// A biquad band-pass of unit peak gain.
struct BandPass {
    double b0 = 0, b2 = 0, a1 = 0, a2 = 0;
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    BandPass(double freq, double q) {
        double w = 2 * kPi * std::min(freq, kRate * 0.45) / kRate;
        double alpha = std::sin(w) / (2 * q);
        double a0 = 1 + alpha;
        b0 = alpha / a0;
        b2 = -alpha / a0;
        a1 = -2 * std::cos(w) / a0;
        a2 = (1 - alpha) / a0;
    }
    double run(double x) {
        double y = b0 * x + b2 * x2 - a1 * y1 - a2 * y2;
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        return y;
    }
};

// A signed random number in [-1, 1) for (a, b) under seed.
double rnd(std::int32_t a, std::int32_t b, std::uint32_t seed) {
    return noise_unit(a, b, seed) * 2 - 1;
}

// What is special about the last segment of a cell, if anything.
enum class Special { none, pop, misfire };

Special cell_special(const ClassTone &tone, double rpm, int column) {
    if (column == 0 && rpm >= 3500) return Special::pop;
    if (tone.two_stroke && column < 2 && rpm < 3500) return Special::misfire;
    return Special::none;
}

// The kSegments segments of one cell (each n samples), rendered as a continuous run of
// pulses so that each segment starts with the ring-out of the pulses before it. Pop
// segments are marked in pops.
std::vector<double> render_cell(const ClassTone &tone, double rpm, double rpm_frac, int row,
                                int column, int n) {
    const double load = kLoads[column];
    const int pulses = kWarmup + kSegments;
    const std::size_t total = std::size_t(pulses) * std::size_t(n);
    const Special special = cell_special(tone, rpm, column);
    const std::uint32_t seed = tone.seed * 7919u + std::uint32_t(row * 16 + column);
    std::vector<double> out(total, 0.0), rasp(total, 0.0), bang(total, 0.0);
    for (int j = 0; j < pulses; ++j) {
        const int segment = (j - kWarmup + kSegments) % kSegments;
        double amp =
            (0.55 + 0.45 * load) * (0.8 + 0.2 * rpm_frac) * (1 + 0.08 * rnd(j, 1, seed));
        if (special == Special::misfire && segment == kSegments - 1) amp *= 0.3;
        const double attack =
            (tone.attack_soft_ms + (tone.attack_hard_ms - tone.attack_soft_ms) * load) *
            (1 + 0.1 * rnd(j, 2, seed)) * 1e-3 * kRate;
        const std::size_t start = std::size_t(j) * std::size_t(n);
        for (std::size_t m = 0; m < tone.modes.size(); ++m) {
            const Mode &md = tone.modes[m];
            double a = amp * md.amp * (1 - md.load + md.load * load);
            // Slow engines ring longer: the pulses have the time.
            double decay = md.decay_ms * (1 + 1.2 * (1 - rpm_frac)) *
                           (1 + 0.05 * rnd(j, 10 + int(m), seed)) * 1e-3 * kRate;
            double w = 2 * kPi * md.freq * (1 + 0.005 * rnd(j, 20 + int(m), seed)) / kRate;
            double phase = 0.1 * rnd(j, 30 + int(m), seed);
            std::size_t len = std::min<std::size_t>(total - start, std::size_t(decay * 9 + attack * 4));
            // A decaying phasor times the rising attack, both by recursion.
            std::complex<double> z = std::polar(a, phase);
            const std::complex<double> turn = std::polar(std::exp(-1 / decay), w);
            double rise = 1, rise_k = std::exp(-1 / attack);
            for (std::size_t t = 0; t < len; ++t) {
                out[start + t] += (1 - rise) * z.imag();
                z *= turn;
                rise *= rise_k;
            }
        }
        // Combustion noise, rougher with load.
        double noise_amp = amp * tone.rasp_amp * (0.1 + 0.9 * load);
        double noise_decay = tone.rasp_decay_ms * 1e-3 * kRate;
        std::size_t len = std::min<std::size_t>(total - start, std::size_t(noise_decay * 9));
        for (std::size_t t = 0; t < len; ++t)
            rasp[start + t] += noise_amp * std::exp(-double(t) / noise_decay) *
                               rnd(std::int32_t(start + t), 4, seed);
        if (special == Special::pop && segment == kSegments - 1) {
            // An engine-braking pop: a bang somewhere after the pulse.
            std::size_t at = start + std::size_t(n * (0.3 + 0.35 * noise_unit(j, 5, seed)));
            double crack = 0.6 * (0.75 + 0.25 * rpm_frac);
            for (std::size_t t = 0; at + t < total && t < std::size_t(kRate * 0.008); ++t) {
                double e = std::exp(-double(t) / (kRate * 0.0015));
                bang[at + t] += crack * e * rnd(std::int32_t(at + t), 6, seed);
                out[at + t] += 0.6 * crack * e * std::sin(2 * kPi * 180 * double(t) / kRate);
            }
        }
    }
    // Pops bang in the low mids (two band-passes: little hiss).
    BandPass band(tone.rasp_freq, tone.rasp_q), bang_a(700, 0.9), bang_b(700, 0.9);
    for (std::size_t t = 0; t < total; ++t)
        out[t] += 2.5 * band.run(rasp[t]) + 4.0 * bang_b.run(bang_a.run(bang[t]));
    return std::vector<double>(out.begin() + std::ptrdiff_t(kWarmup) * n, out.end());
}

std::string raw16(const std::vector<double> &v, double scale) {
    std::string bytes(v.size() * 2, '\0');
    for (std::size_t i = 0; i < v.size(); ++i) {
        long s = std::lround(std::clamp(v[i] * scale, -1.0, 32767.0 / 32768.0) * 32768.0);
        auto u = std::uint16_t(std::int16_t(s));
        bytes[2 * i] = char(u & 0xFF);
        bytes[2 * i + 1] = char(u >> 8);
    }
    return bytes;
}

// The remap list of a cell: the segments in an uneven order; a special segment (a pop or a
// misfire) once in the list, an ordinary one anywhere.
std::vector<int> remap_list(Special special, std::uint32_t seed) {
    // Pops come about once in 20 pulses, misfires once in 10.
    int length = special == Special::pop ? 17 + int(noise_hash(1, 0, seed) % 7)
                                         : 7 + int(noise_hash(1, 0, seed) % 7);
    std::vector<int> out;
    int ordinary = special == Special::none ? kSegments : kSegments - 1;
    for (int i = 0; i < length; ++i) out.push_back(int(noise_hash(i, 1, seed) % unsigned(ordinary)));
    if (special != Special::none) out[noise_hash(2, 2, seed) % unsigned(length)] = kSegments - 1;
    return out;
}

std::string format_list(const char *keyword, const std::vector<double> &v) {
    std::string s = keyword;
    char buf[32];
    for (double x : v) {
        std::snprintf(buf, sizeof buf, " %g", x);
        s += buf;
    }
    return s + "\n";
}

void class_files(const ClassTone &tone, std::vector<GeneratedFile> &files) {
    const BikeModel *m = class_model(tone.cls);
    if (!m) return;
    const std::string cls = tone.cls;
    const double ppr = pulses_per_rev(tone.cls);
    std::vector<double> rows = row_keys(*m);
    // The cells first, then one level for the whole class: the cells at full load have
    // kLoudRms on average (a cell ringing at its pipe's pitch may clip: it barks).
    std::vector<std::vector<double>> cells;
    double loud = 0;
    for (std::size_t r = 0; r < rows.size(); ++r) {
        int n = int(std::lround(kRate * 60 / (rows[r] * ppr)));
        double frac = (rows[r] - rows.front()) / (rows.back() - rows.front());
        for (int c = 0; c < 3; ++c) cells.push_back(render_cell(tone, rows[r], frac, int(r), c, n));
        double sum = 0;
        for (double v : cells.back()) sum += v * v;
        loud += std::sqrt(sum / double(cells.back().size()));
    }
    loud /= double(rows.size());
    double scale = loud > 0 ? kLoudRms / loud : 1;
    char buf[128];
    std::string table = "SOUNDTABLE " + std::to_string(rows.size()) + " 3\n";
    for (double k : rows) table += std::to_string(int(k)) + " ";
    table += "\n0 0.5 1\n";
    for (std::size_t r = 0; r < rows.size(); ++r) {
        for (int c = 0; c < 3; ++c) {
            std::snprintf(buf, sizeof buf, "sounds/%s/r%02zuc%d.raw", tone.cls, r, c);
            std::string name = buf;
            files.push_back({name, raw16(cells[r * 3 + std::size_t(c)], scale)});
            for (int e : remap_list(cell_special(tone, rows[r], c), tone.seed * 31u + std::uint32_t(r * 3 + std::size_t(c))))
                table += std::to_string(e) + " ";
            table += "-1 " + std::to_string(kSegments) + " @" + name + "\n";
        }
    }
    files.push_back({"sounds/" + cls + ".table", table});

    // Load 0 and 1 are the torques of the throttle closed and nearly open over the rows.
    double closed = 0, open_peak = 0;
    int points = 0;
    for (int i = 0; i < kTorquePoints; ++i) {
        double rpm = i * 500.0;
        if (rpm >= rows.front() && rpm <= rows.back()) {
            closed += m->closed_torque[i];
            ++points;
        }
        open_peak = std::max(open_peak, double(m->open_torque[i]));
    }
    closed = points ? closed / points : -3;
    std::string desc = "# The engine of the " + cls + " class\n";
    desc += "soundtable @sounds/" + cls + ".table\n";
    std::snprintf(buf, sizeof buf, "pipe %g %g %g 0 15\n", tone.pipe_length, tone.pipe_spread,
                  tone.pipe_gain);
    desc += buf;
    desc += "minrpm 1000\n";
    std::snprintf(buf, sizeof buf, "lowtorque %.2f\nhightorque %.2f\n", closed, 0.85 * open_peak);
    desc += buf;
    desc += format_list("bias", tone.bias);
    desc += format_list("scale", tone.scale);
    files.push_back({"default" + cls + ".braap", desc});
}

void put32(std::string &s, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) s += char((v >> (8 * i)) & 0xFF);
}
void put16(std::string &s, std::uint16_t v) {
    s += char(v & 0xFF);
    s += char(v >> 8);
}

std::string wav16(const std::vector<double> &v) {
    std::string s = "RIFF";
    put32(s, std::uint32_t(36 + v.size() * 2));
    s += "WAVEfmt ";
    put32(s, 16);
    put16(s, 1);
    put16(s, 1);
    put32(s, std::uint32_t(kRate));
    put32(s, std::uint32_t(kRate * 2));
    put16(s, 2);
    put16(s, 16);
    s += "data";
    put32(s, std::uint32_t(v.size() * 2));
    return s + raw16(v, 1.0);
}

} // namespace

const std::vector<std::string> &engine_sound_classes() {
    static const std::vector<std::string> classes = {"50", "125", "250", "250f", "450f"};
    return classes;
}

std::vector<GeneratedFile> engine_sound_files() {
    std::vector<GeneratedFile> files;
    for (const ClassTone &tone : tones()) class_files(tone, files);
    return files;
}

std::string engine_sound_archive() {
    return saf_archive(engine_sound_files());
}

bool engine_sound_previews(const std::string &dir, std::string &error) {
    for (const std::string &cls : engine_sound_classes()) {
        const BikeModel *m = class_model(cls.c_str());
        if (!m) continue;
        auto es = std::make_unique<EngineSound>();
        engine_sound_init(*es, cls.c_str(), "");
        auto bike = std::make_unique<Bike>();
        bike->model = *m;
        // Idle 1.5 s, 5 s up to the top on the throttle, 4 s down off it, idle 1.5 s.
        const double top = m->top_rpm, idle = kIdleRpm;
        std::vector<double> out;
        const int chunk = kEngineRate / 100;
        for (int f = 0; f < 1200; ++f) {
            double t = f / 100.0, rpm = idle, throttle = 0.02;
            if (t >= 1.5 && t < 6.5) {
                rpm = idle + (top - idle) * (t - 1.5) / 5.0;
                throttle = 1;
            } else if (t >= 6.5 && t < 10.5) {
                rpm = top - (top - idle) * (t - 6.5) / 4.0;
                throttle = 0;
            }
            bike->engine_speed = float(rpm / 60 * 2 * kPi);
            bike->input.throttle = float(throttle);
            int start = es->write;
            engine_sound_synthesise(*es, bike_rpm(bike.get()), engine_torque(bike.get()), chunk);
            for (int k = 0; k < chunk; ++k)
                out.push_back(std::clamp(es->ring[(start + k) & (kEngineRing - 1)], -1.0, 1.0));
        }
        std::string path = dir + "sound_" + cls + ".wav";
        std::ofstream f(path, std::ios::binary);
        f << wav16(out);
        if (!f) {
            error = "can't write " + path;
            return false;
        }
    }
    return true;
}
