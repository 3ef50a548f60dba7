// Robots of every skill race every shipped track with the built program, headless: six of
// them, two laps. All finish, fall less than once in ten laps, and none goes a minute
// without passing a timing gate. One test per track and skill, so that ctest spreads them
// over the cores; the program steps the race on one thread. Normal builds only: under
// the sanitizers these races take too long.
#include "content.h"

#include "platform/paths.h"
#include "support/sanitized.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <regex>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <vector>

namespace {

constexpr int kRobots = 6;
constexpr int kLaps = 2;
constexpr double kMaxFallsPerLap = 0.1;
constexpr double kStuckSeconds = 60;

bool exists(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

struct Results {
    std::vector<int> laps;                       // per rider row
    std::vector<std::vector<double>> gate_times; // per rider, seconds after the drop
};

// "@results.txt": rider rows ("No. | Bike | Laps | ...") to the first empty line, then per
// rider the count of its gate times and the times.
Results read_results(const std::string &text) {
    Results r;
    std::istringstream in(text);
    std::string line;
    std::getline(in, line); // the race
    std::getline(in, line); // the header
    while (std::getline(in, line) && line.find('|') != std::string::npos) {
        std::vector<std::string> fields;
        std::istringstream f(line);
        for (std::string field; std::getline(f, field, '|');) fields.push_back(field);
        r.laps.push_back(fields.size() > 2 ? std::atoi(fields[2].c_str()) : -1);
    }
    for (int n; in >> n;) {
        std::vector<double> t(std::size_t(std::max(n, 0)));
        for (double &v : t) in >> v;
        r.gate_times.push_back(t);
    }
    return r;
}

struct RaceCase {
    const char *track, *skill;
};

class ShippedRace : public ::testing::TestWithParam<RaceCase> {};

TEST_P(ShippedRace, SixRobotsFinishTwoLapsWithoutFallsOrStops) {
    if (kSanitized) GTEST_SKIP() << "long races run in the normal build only";
    const RaceCase c = GetParam();
    const std::string bin = exe_folder() + "vantorq";
    if (!exists(bin)) GTEST_SKIP() << "the program is not built beside the tests";
    ASSERT_TRUE(exists(exe_folder() + c.track + "/terrain.hf")) << c.track << " is not installed";
    TempDir home;
    std::string cmd = "env -u ZELK_LOGFILE -u ZELK_LOGFILE_FLAGS -u ZELK_OPTIONS XDG_DATA_HOME='" +
                      home.path() + "' '" + bin + "' --debug --headless --threads 1 --robots " +
                      std::to_string(kRobots) + " --laps " + std::to_string(kLaps) + " --skill " +
                      c.skill + " --track " + c.track + " --max-seconds 1500 >'" + home.path() +
                      "out' 2>'" + home.path() + "err'";
    int status = std::system(cmd.c_str());
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << home.read("err");

    Results r = read_results(home.read("Vantorq/results.txt"));
    ASSERT_EQ(r.laps.size(), std::size_t(kRobots)) << home.read("out");
    for (int laps : r.laps) EXPECT_EQ(laps, kLaps) << home.read("out");
    // Falls: the robots log each one.
    std::string log = home.read("Vantorq/lastlog.txt");
    std::regex fell("auto pilot: [0-9]+ fell");
    long falls =
        std::distance(std::sregex_iterator(log.begin(), log.end(), fell), std::sregex_iterator());
    EXPECT_LT(double(falls) / (kRobots * kLaps), kMaxFallsPerLap) << falls << " falls";
    // No rider went a minute without passing a gate, from the drop to its finish.
    ASSERT_EQ(r.gate_times.size(), std::size_t(kRobots));
    for (const std::vector<double> &t : r.gate_times) {
        double last = 0, worst = 0;
        for (double v : t) {
            if (v < 0) continue; // a gate skipped
            worst = std::max(worst, v - last);
            last = v;
        }
        EXPECT_LT(worst, kStuckSeconds);
    }
    RecordProperty("falls", int(falls));
}

std::vector<RaceCase> race_cases() {
    // The designs live as long as the program: their names can be kept.
    std::vector<RaceCase> out;
    for (const TrackDesign &d : track_designs())
        for (const char *skill : {"novice", "amateur", "expert"})
            out.push_back({d.dir.c_str(), skill});
    return out;
}

INSTANTIATE_TEST_SUITE_P(Tracks, ShippedRace, ::testing::ValuesIn(race_cases()),
                         [](const ::testing::TestParamInfo<RaceCase> &info) {
                             return std::string(info.param.track) + "_" + info.param.skill;
                         });

} // namespace
