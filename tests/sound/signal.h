// Measuring sound in tests: the pitch of a periodic sound by autocorrelation, the level
// and the spectral centroid by a small DFT, and reading recorded bytes back as samples.
#pragma once
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

// Interleaved unsigned 8-bit stereo (or mono) bytes as the mean of the channels, -1..1.
inline std::vector<double> mono_from_u8(const std::string &bytes, int channels) {
    std::vector<double> out(bytes.size() / std::size_t(channels));
    for (std::size_t i = 0; i < out.size(); ++i) {
        double sum = 0;
        for (int c = 0; c < channels; ++c)
            sum += (std::uint8_t(bytes[i * std::size_t(channels) + std::size_t(c)]) - 128) / 128.0;
        out[i] = sum / channels;
    }
    return out;
}

// Averages groups of `factor` samples (a crude low-pass and decimation).
inline std::vector<double> decimate(const std::vector<double> &x, int factor) {
    std::vector<double> out(x.size() / std::size_t(factor));
    for (std::size_t i = 0; i < out.size(); ++i) {
        double s = 0;
        for (int k = 0; k < factor; ++k) s += x[i * std::size_t(factor) + std::size_t(k)];
        out[i] = s / factor;
    }
    return out;
}

inline double rms_of(const std::vector<double> &x) {
    double s = 0;
    for (double v : x) s += v * v;
    return x.empty() ? 0 : std::sqrt(s / double(x.size()));
}

// The fundamental (Hz) of x sampled at rate, searched between fmin and fmax: the
// repetition rate of its envelope (x half-wave rectified and smoothed below fmax / 2), which
// is what a train of pulses is heard at even when the ringing inside each pulse varies
// from one pulse to the next, and a pure tone's own frequency.
// The lag of the highest normalised autocorrelation is taken, or a whole fraction of it
// whose peak comes within 15 % (an uneven engine repeats exactly only after several
// pulses), refined by a parabola. 0 when x is silent.
inline double pitch_of(const std::vector<double> &x, double rate, double fmin, double fmax) {
    const int n = int(x.size());
    int lo = std::max(2, int(rate / fmax)), hi = std::min(n / 2, int(rate / fmin) + 1);
    if (hi <= lo + 2) return 0;
    const double pi = 3.14159265358979323846;
    // Two one-pole smoothers at half of fmax keep the pulse rate and drop the ringing.
    const double k = 1 - std::exp(-pi * fmax / rate);
    double dc = 0;
    for (double v : x) dc += v;
    dc /= n;
    std::vector<double> y(x.size());
    double env = 0, env2 = 0, mean = 0;
    for (int i = 0; i < n; ++i) {
        env += (std::max(x[std::size_t(i)] - dc, 0.0) - env) * k;
        env2 += (env - env2) * k;
        y[std::size_t(i)] = env2;
        mean += env2;
    }
    mean /= n;
    for (double &v : y) v -= mean;
    std::vector<double> r(std::size_t(hi + 2), 0.0);
    for (int lag = lo - 1; lag <= hi + 1; ++lag) {
        double s = 0, e0 = 0, e1 = 0;
        for (int i = 0; i + lag < n; ++i) {
            s += y[std::size_t(i)] * y[std::size_t(i + lag)];
            e0 += y[std::size_t(i)] * y[std::size_t(i)];
            e1 += y[std::size_t(i + lag)] * y[std::size_t(i + lag)];
        }
        r[std::size_t(lag)] = e0 > 0 && e1 > 0 ? s / std::sqrt(e0 * e1) : 0;
    }
    int best = lo;
    for (int lag = lo; lag <= hi; ++lag)
        if (r[std::size_t(lag)] > r[std::size_t(best)]) best = lag;
    if (r[std::size_t(best)] <= 0) return 0;
    // The shortest whole fraction of the best lag with a peak nearly as high.
    int chosen = best;
    for (int div = best / lo; div >= 2; --div) {
        int centre = int(std::lround(double(best) / div));
        int span = std::max(1, centre / 30);
        int peak = -1;
        for (int lag = std::max(lo, centre - span); lag <= std::min(hi, centre + span); ++lag) {
            bool local = r[std::size_t(lag)] >= r[std::size_t(lag - 1)] &&
                         r[std::size_t(lag)] >= r[std::size_t(lag + 1)];
            if (local && (peak < 0 || r[std::size_t(lag)] > r[std::size_t(peak)])) peak = lag;
        }
        if (peak >= 0 && r[std::size_t(peak)] >= 0.85 * r[std::size_t(best)]) {
            chosen = peak;
            break;
        }
    }
    double a = r[std::size_t(chosen - 1)], b = r[std::size_t(chosen)], d = r[std::size_t(chosen + 1)];
    double den = a - 2 * b + d;
    double shift = den != 0 ? std::clamp(0.5 * (a - d) / den, -0.5, 0.5) : 0;
    return rate / (chosen + shift);
}

// The spectral centroid (Hz) of x sampled at rate: the magnitude-weighted mean frequency
// of a Hann-windowed DFT of at most 4096 samples.
inline double centroid_of(const std::vector<double> &x, double rate) {
    const std::size_t n = std::min<std::size_t>(x.size(), 4096);
    const double pi = 3.14159265358979323846;
    std::vector<double> w(n), c(n), s(n);
    for (std::size_t i = 0; i < n; ++i) {
        w[i] = x[i] * (0.5 - 0.5 * std::cos(2 * pi * double(i) / double(n)));
        c[i] = std::cos(2 * pi * double(i) / double(n));
        s[i] = std::sin(2 * pi * double(i) / double(n));
    }
    double num = 0, den = 0;
    for (std::size_t k = 1; k < n / 2; ++k) {
        double re = 0, im = 0;
        for (std::size_t i = 0, j = 0; i < n; ++i, j = (j + k) % n) {
            re += w[i] * c[j];
            im -= w[i] * s[j];
        }
        double p = std::sqrt(re * re + im * im);
        num += p * double(k) * rate / double(n);
        den += p;
    }
    return den > 0 ? num / den : 0;
}
