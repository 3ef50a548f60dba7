// vantorq-server: hosts online races for the program's multiplayer client.
//
// It loads the track from the same data folders as the program (VQ_HOME or the
// executable's folder, and the home folder) only to announce its folder name, its hash
// and its gates; the riders are simulated by the clients.
#include "race/race_track.h"
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "host.h"
#include "server.h"
#include "track/gates.h"
#include "track/track.h"

namespace {

// Set by the signal handler and polled by host_run at each pass of its loop.
std::atomic<bool> g_stop{false};

// Only stores the flag, which is all a handler may safely do with an atomic.
void on_signal(int) {
    g_stop.store(true);
}

const char kUsage[] =
    "usage: vantorq-server [options]\n"
    "  --port N             UDP port (default 19800; 0 = any free port)\n"
    "  --track ID           track folder (default rabbithill)\n"
    "  --laps N             laps of a race, or extra laps after the time limit (default 3)\n"
    "  --minutes M          time limit of a race in minutes (default 0 = laps only)\n"
    "  --password TEXT      riders must know this password\n"
    "  --max-riders N       riders at most, 1..160 (default 40; never more than the\n"
    "                       track's start positions)\n"
    "  --gate-drop S        seconds from the start of a race to the gate drop, 0..120\n"
    "                       (default 10)\n"
    "  --no-arcade          forbid arcade physics\n"
    "  --off-course-bias S  off-course allowance in seconds sent to the riders\n"
    "  --off-course-scale F off-course factor sent to the riders\n"
    "  --knockout LIST      extra steps down after the 1st, 2nd... crash (up to 16,\n"
    "                       comma-separated)\n"
    "  --incoming DIR       accept files that riders send into DIR (default: deny)\n"
    "Fault injection for tests:\n"
    "  --fault-drop P       lose P percent of the datagrams (0..100), both ways\n"
    "  --fault-dup P        deliver P percent twice\n"
    "  --fault-reorder P    hold P percent back 20..100 ms so later ones overtake\n"
    "  --fault-delay MS     deliver every datagram MS milliseconds late\n"
    "  --fault-seed N       seed of the fault generator (default 1)\n"
    "  --raw FILE           send the datagrams in FILE (one per line as hex bytes; '#'\n"
    "                       comments) to each client right after its welcome; those\n"
    "                       after a line 'racing:' go to each racer with its first\n"
    "                       states datagram of every race\n"
    "  --help               this text\n";

// Rejects overflow (errno), text with no digits, trailing characters and values outside lo..hi, so
// "12x", "" and "99999999999999999999" all fail and out stays untouched.
bool parse_int(const char *text, long lo, long hi, long &out) {
    errno = 0;
    char *end = nullptr;
    long v = std::strtol(text, &end, 10);
    if (errno || end == text || *end || v < lo || v > hi) return false;
    out = v;
    return true;
}

// Rejects empty or partly numeric text, and infinities and NaN, which strtod would otherwise
// accept.
bool parse_real(const char *text, double &out) {
    char *end = nullptr;
    double v = std::strtod(text, &end);
    if (end == text || *end || !std::isfinite(v)) return false;
    out = v;
    return true;
}

// Splits a --raw file at its line "racing:" into the part before and the part after
// (empty when there is no such line).
void split_racing(const std::string &text, std::string &welcome, std::string &racing) {
    // Without a "racing:" line the whole text stays the welcome part and racing stays empty.
    welcome = text;
    racing.clear();
    for (std::size_t start = 0; start < text.size();) {
        // A last line without a newline makes find return npos, which min turns into the text's
        // end.
        std::size_t end = std::min(text.find('\n', start), text.size());
        std::string line = text.substr(start, end - start);
        // Tolerates CRLF line ends, so "racing:\r" still matches.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line == "racing:") {
            welcome = text.substr(0, start);
            // When "racing:" is the last line with no newline after it, there is nothing after it,
            // so racing is empty.
            racing = end < text.size() ? text.substr(end + 1) : "";
            return;
        }
        start = end + 1;
    }
}

int fail(const std::string &text) {
    std::fprintf(stderr, "vantorq-server: %s\n", text.c_str());
    return 2;
}

// Builds the track list, finds the id and loads the track only to copy its hash, start count and
// lap lengths into info. It then frees the track again, so nothing of it stays loaded while the
// server runs.
bool load_track(const std::string &id, vqs::TrackInfo &info, std::string &error) {
    if (track_list_build() == 0) {
        error = "no tracks found in the data folders";
        return false;
    }
    if (track_list_find(id.c_str()) < 0) {
        error = "unknown track '" + id + "'";
        return false;
    }
    // Loaded as the game loads it: the statues' shapes belong to the track hash.
    if (!race_track_load(id.c_str(), 0)) {
        error = "cannot load track '" + id + "'";
        return false;
    }
    info.dir = id;
    info.hash = track_state().hash;
    const GateData &gd = gates();
    info.start_count = int(gd.starts.size());
    // Without checkpoints the lap lengths keep their TrackInfo defaults.
    if (!gd.checkpoints.empty()) {
        info.first_lap_len = int(gd.first_lap.size());
        info.normal_lap_len = int(gd.normal_lap.size());
    }
    race_track_free();
    return true;
}

} // namespace

int main(int argc, char **argv) {
    vqs::ServerConfig cfg;
    vqs::FaultSettings faults;
    std::string track = "rabbithill";
    long port = 19800;
    // --help and --no-arcade take no value; every other option consumes the next argument.
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--help" || a == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (a == "--no-arcade") {
            cfg.no_arcade = true;
            continue;
        }
        if (i + 1 >= argc) return fail("option " + a + " needs a value (see --help)");
        const char *v = argv[++i];
        long n = 0;
        // Prints the range message itself and returns false; each caller then just returns 2.
        auto number = [&](long lo, long hi) {
            if (parse_int(v, lo, hi, n)) return true;
            fail(a + " wants a whole number from " + std::to_string(lo) + " to " +
                 std::to_string(hi) + ", not '" + v + "'");
            return false;
        };
        if (a == "--port") {
            if (!number(0, 65535)) return 2;
            port = n;
        } else if (a == "--track") {
            track = v;
        } else if (a == "--laps") {
            if (!number(0, 1000)) return 2;
            cfg.laps = int(n);
        } else if (a == "--minutes") {
            if (!number(0, 600)) return 2;
            cfg.minutes = int(n);
        } else if (a == "--password") {
            cfg.password = v;
        } else if (a == "--max-riders") {
            if (!number(1, vqs::kSlots)) return 2;
            cfg.max_riders = int(n);
        } else if (a == "--gate-drop") {
            if (!number(0, 120)) return 2;
            // Seconds become simulation steps, so 10 gives 10 times kStepsPerSecond.
            cfg.gate_drop_steps = int(n) * vqs::kStepsPerSecond;
        } else if (a == "--off-course-bias" || a == "--off-course-scale") {
            double r = 0;
            if (!parse_real(v, r) || r < 0 || r > 1e6)
                return fail(a + " wants a number from 0 to 1000000, not '" + v + "'");
            bool bias = a == "--off-course-bias";
            (bias ? cfg.off_course_bias : cfg.off_course_scale) = r;
            (bias ? cfg.send_off_course_bias : cfg.send_off_course_scale) = true;
        } else if (a == "--knockout") {
            std::stringstream list(v);
            std::string item;
            while (std::getline(list, item, ',')) {
                long k = 0;
                // An empty item such as in "1,,2" fails parse_int, and a 17th item fails the size
                // check.
                if (!parse_int(item.c_str(), 0, INT_MAX, k) || cfg.knockout.size() >= 16)
                    return fail("--knockout wants up to 16 whole numbers separated by commas");
                cfg.knockout.push_back(int(k));
            }
        } else if (a == "--incoming") {
            cfg.incoming_dir = v;
        } else if (a == "--fault-drop" || a == "--fault-dup" || a == "--fault-reorder") {
            if (!number(0, 100)) return 2;
            (a == "--fault-drop"  ? faults.drop
             : a == "--fault-dup" ? faults.dup
                                  : faults.reorder) = int(n);
        } else if (a == "--fault-delay") {
            if (!number(0, 60000)) return 2;
            faults.delay_ms = int(n);
        } else if (a == "--fault-seed") {
            // The upper bound LONG_MAX keeps the seed to non-negative long values.
            if (!number(0, LONG_MAX)) return 2;
            faults.seed = std::uint64_t(n);
        } else if (a == "--raw") {
            std::ifstream in(v, std::ios::binary);
            std::stringstream text;
            text << in.rdbuf();
            std::string error;
            // Checked after reading, so a missing file and a read error both end here.
            if (!in) return fail(std::string("cannot read ") + v);
            std::string welcome, racing;
            split_racing(text.str(), welcome, racing);
            // The part before "racing:" goes into cfg.raw and the part after it into
            // cfg.raw_racing; either failing ends the program with the parser's message.
            if (!vqs::parse_hex_lines(welcome, 4096, cfg.raw, error))
                return fail(std::string(v) + ": " + error);
            if (!vqs::parse_hex_lines(racing, 4096, cfg.raw_racing, error))
                return fail(std::string(v) + ", after 'racing:': " + error);
        } else {
            return fail("unknown option " + a + " (see --help)");
        }
    }
    // Checked after every option has been read, so the order of --laps and --minutes does not
    // matter; only both being zero is rejected.
    if (cfg.laps == 0 && cfg.minutes == 0) return fail("a race needs --laps or --minutes");

    vqs::TrackInfo info;
    std::string error;
    // The track is loaded before the socket opens, so a bad track exits with 1 without binding a
    // port.
    if (!load_track(track, info, error)) {
        std::fprintf(stderr, "vantorq-server: %s\n", error.c_str());
        return 1;
    }
    vqs::Host host;
    if (!vqs::host_open(host, int(port), faults, error)) {
        std::fprintf(stderr, "vantorq-server: %s\n", error.c_str());
        return 1;
    }
    struct sigaction sa {};
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    // No SA_RESTART is set, so a signal interrupts poll and host_run sees g_stop on its next pass.
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    // Ignores SIGPIPE so a broken pipe cannot kill the process.
    std::signal(SIGPIPE, SIG_IGN);

    // host_run requires server_start to have been called first.
    vqs::server_start(cfg, info, vqs::host_now_ms());
    // The bound port alone goes to stdout, flushed at once, so a program reading it learns the
    // port even with --port 0; everything else goes to stderr.
    std::printf("vantorq-server: listening on port %d\n", host.port);
    std::fflush(stdout);
    std::fprintf(stderr, "vantorq-server: track %s (hash %s, %d start positions), %s race%s%s\n",
                 info.dir.c_str(), digest_to_hex(info.hash).c_str(), info.start_count,
                 vqs::race_length(cfg.minutes, cfg.laps).c_str(),
                 cfg.password.empty() ? "" : ", password set",
                 faults.active() ? ", fault injection on" : "");
    // Blocks until SIGINT or SIGTERM sets g_stop.
    vqs::host_run(host, g_stop);
    vqs::host_close(host);
    std::fprintf(stderr, "vantorq-server: stopped\n");
    return 0;
}
