// Headless races run by the built program: the race "New Race" would start, run until
// the standings are final, its results as a table on stdout and in "@results.txt", and
// options that hold for one run only.
#include "platform/paths.h"
#include "support/sanitized.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

struct ProgramRun {
    int rc;
    std::string out, err;
    std::string results; // "@results.txt" as the run left it (empty: none written)
};

std::string slurp(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

bool exists(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

class Headless : public ::testing::Test {
protected:
    std::string home, bin;
    void SetUp() override {
        char tmpl[] = "/tmp/vqraceXXXXXX";
        home = mkdtemp(tmpl);
        bin = exe_folder() + "vantorq"; // test programs are built beside the program
        if (!exists(bin)) GTEST_SKIP() << "the program is not built beside the tests";
        if (!exists(exe_folder() + "rabbithill/terrain.hf"))
            GTEST_SKIP() << "the generated track rabbithill is not installed";
    }
    void TearDown() override { (void)std::system(("rm -rf '" + home + "'").c_str()); }

    ProgramRun run(const std::string &args) {
        std::remove((home + "/Vantorq/results.txt").c_str());
        std::string cmd =
            "env -u ZELK_LOGFILE -u ZELK_LOGFILE_FLAGS -u ZELK_OPTIONS XDG_DATA_HOME='" + home +
            "' '" + bin + "' " + args + " >'" + home + "/out' 2>'" + home + "/err'";
        int status = std::system(cmd.c_str());
        return ProgramRun{WIFEXITED(status) ? WEXITSTATUS(status) : -1, slurp(home + "/out"),
                          slurp(home + "/err"), slurp(home + "/Vantorq/results.txt")};
    }
};

// The results part of stdout (everything before the final summary line) and that line.
// The results file the run wrote (its table on stdout names it) and the summary: the last
// line of stdout.
void split_output(const ProgramRun &r, std::string &results, std::string &summary) {
    const std::string &out = r.out;
    results = out.find("results written to ") != std::string::npos ? r.results : std::string();
    std::size_t end = out.size();
    if (end > 0 && out[end - 1] == '\n') --end;
    std::size_t start = out.rfind('\n', end - 1);
    start = start == std::string::npos ? 0 : start + 1;
    summary = out.substr(start, end - start);
}

// Rider rows of a results text: the lines after the header up to the first empty line.
int result_rows(const std::string &results) {
    std::istringstream lines(results);
    std::string line;
    int rows = -2; // the first line and the header
    while (std::getline(lines, line) && line != "\r") ++rows;
    return rows;
}

const std::regex kSummary(
    R"(simulated [0-9]+\.[0-9] s in [0-9]+\.[0-9]{2} s \([0-9]+\.[0-9]x real time\), ([0-9]+) riders, ([0-9]+) steps)");

// Fields of a rider row of the results: number, bike, laps, total time, best lap, best.
std::vector<std::string> row_fields(const std::string &results, int row) {
    std::istringstream lines(results);
    std::string line;
    for (int k = 0; k < row + 2 && std::getline(lines, line);) ++k;
    std::vector<std::string> fields;
    std::istringstream f(line);
    std::string field;
    while (std::getline(f, field, '|')) {
        std::size_t a = field.find_first_not_of(" \r"), b = field.find_last_not_of(" \r");
        fields.push_back(a == std::string::npos ? "" : field.substr(a, b - a + 1));
    }
    return fields;
}

double seconds_of(const std::string &t) {
    std::size_t colon = t.find(':');
    if (colon == std::string::npos) return -1;
    return std::stod(t.substr(0, colon)) * 60 + std::stod(t.substr(colon + 1));
}

TEST_F(Headless, RobotsRaceTwoLapsOfEachTrack) {
    if (kSanitized) GTEST_SKIP() << "long races run in the normal build only";
    if (!exists(exe_folder() + "duneside/terrain.hf")) GTEST_SKIP() << "duneside is not installed";
    struct Case {
        const char *track;
        int robots;
    };
    for (const Case c : {Case{"rabbithill", 8}, Case{"duneside", 8}, Case{"rabbithill", 40},
                         Case{"duneside", 40}}) {
        std::string label = std::string(c.track) + " x" + std::to_string(c.robots);
        ProgramRun r = run("--debug --headless --robots " + std::to_string(c.robots) +
                           " --laps 2 --track " + c.track + " --max-seconds 1500");
        ASSERT_EQ(r.rc, 0) << label << r.err;
        std::string results, summary;
        split_output(r, results, summary);
        std::smatch m;
        ASSERT_TRUE(std::regex_match(summary, m, kSummary)) << label << summary;
        EXPECT_EQ(m[1].str(), std::to_string(c.robots)) << label;
        // Every robot took the finish once the race was over.
        EXPECT_EQ(result_rows(results), c.robots) << label << results;
        EXPECT_EQ(results.rfind(std::string("Time=0.00|Laps=2|Track=") + c.track + "|Date=", 0), 0u)
            << label;
        std::vector<std::string> winner = row_fields(results, 1);
        ASSERT_GE(winner.size(), 3u) << label << results;
        EXPECT_EQ(winner[2], "2") << label << results;
        EXPECT_EQ(r.out.find("nan"), std::string::npos) << label;
        EXPECT_NE(r.err.find("lap 2/2"), std::string::npos) << label << r.err;
        EXPECT_EQ(slurp(home + "/Vantorq/results.txt"), results) << label;
        // No robot went 10 s without progress along its path.
        std::string log = slurp(home + "/Vantorq/lastlog.txt");
        std::smatch stuck;
        EXPECT_FALSE(std::regex_search(log, stuck, std::regex("auto pilot: [0-9]+ stuck.*")))
            << label << ": " << stuck.str();
    }
}

// Also with one thread and with two.
TEST_F(Headless, TwoRunsGiveTheSameRace) {
    const std::string args = "--headless --robots 4 --laps 1 --track rabbithill --max-seconds 600";
    ProgramRun a = run(args + " --threads 1");
    ProgramRun b = run(args + " --threads 2");
    ASSERT_EQ(a.rc, 0) << a.err;
    ASSERT_EQ(b.rc, 0) << b.err;
    std::string ra, rb, sa, sb;
    split_output(a, ra, sa);
    split_output(b, rb, sb);
    // Everything but the date of writing and the wall-clock figures.
    auto undated = [](const std::string &text) { return text.substr(text.find("\r\n")); };
    ASSERT_FALSE(ra.empty());
    EXPECT_EQ(undated(ra), undated(rb));
    std::smatch ma, mb;
    ASSERT_TRUE(std::regex_match(sa, ma, kSummary));
    ASSERT_TRUE(std::regex_match(sb, mb, kSummary));
    EXPECT_EQ(ma[2].str(), mb[2].str());
}

// Every body's state after every world step of a short race to 24 s (some ten seconds
// past the gate drop: the pack off the start and through its first bends, bikes touching),
// hashed. The hashes are pinned: any change that alters a race shows here. One thread and
// two give the same race, step by step, and record the same demo.
TEST_F(Headless, RaceStateHashesArePinnedForEveryThreadCount) {
    const struct {
        int robots;
        const char *hash;
    } cases[] = {{1, "1dcb9019eff6a1ad"}, {10, "a65dad5e27587092"}, {40, "4a46017b8eef0eff"}};
    for (const auto &c : cases) {
        if (kSanitized && c.robots > 10) continue; // too slow under the sanitizers
        std::string demo[2];
        for (int threads : {1, 2}) {
            std::string label = std::to_string(c.robots) + " robots, " +
                                std::to_string(threads) + " thread(s)";
            ProgramRun r = run("--headless --state-hash --record --robots " +
                               std::to_string(c.robots) + " --threads " + std::to_string(threads) +
                               " --laps 1 --track rabbithill --max-seconds 24");
            ASSERT_EQ(r.rc, 0) << label << r.err;
            std::smatch m;
            ASSERT_TRUE(std::regex_search(r.out, m, std::regex("state hash ([0-9a-f]{16})\\n")))
                << label << r.out;
            EXPECT_EQ(m[1].str(), c.hash) << label;
            ASSERT_TRUE(std::regex_search(r.err, m, std::regex("demo written to (.*)\\n")))
                << label << r.err;
            demo[threads - 1] = slurp(m[1].str());
        }
        EXPECT_FALSE(demo[0].empty());
        EXPECT_TRUE(demo[0] == demo[1]) << c.robots << " robots: the demos differ";
    }
}

// The robots ride their lines' speeds: a library with every speed halved (in the home
// folder, which is read first) gives a slower winner.
TEST_F(Headless, SlowerLinesGiveSlowerLaps) {
    if (kSanitized) GTEST_SKIP() << "long races run in the normal build only";
    const std::string args =
        "--headless --robots 3 --laps 1 --track rabbithill --skill novice --max-seconds 900";
    ProgramRun normal = run(args);
    ASSERT_EQ(normal.rc, 0) << normal.err;
    std::string lines = slurp(exe_folder() + "rabbithill/lines_novice");
    ASSERT_FALSE(lines.empty());
    std::istringstream in(lines);
    std::ostringstream slow;
    std::string line;
    while (std::getline(in, line)) {
        float x, y, z, speed, fifth;
        if (std::sscanf(line.c_str(), "[%f %f %f] %f %f", &x, &y, &z, &speed, &fifth) == 5) {
            char buf[160];
            std::snprintf(buf, sizeof buf, "[%f %f %f] %f %f", x, y, z, speed * 0.5f, fifth);
            line = buf;
        }
        slow << line << "\n";
    }
    mkdir((home + "/Vantorq").c_str(), 0700);
    mkdir((home + "/Vantorq/rabbithill").c_str(), 0700);
    std::ofstream(home + "/Vantorq/rabbithill/lines_novice") << slow.str();
    ProgramRun halved = run(args);
    ASSERT_EQ(halved.rc, 0) << halved.err;
    std::string rn, rh, sn, sh;
    split_output(normal, rn, sn);
    split_output(halved, rh, sh);
    double fast = seconds_of(row_fields(rn, 1).at(3)), slower = seconds_of(row_fields(rh, 1).at(3));
    EXPECT_GT(fast, 60) << rn;
    EXPECT_GT(slower, fast * 1.15) << rn << rh;
}

// Without usable lines the robots ride to the checkpoints; without timing they stand.
// Either way a minute of racing runs through.
TEST_F(Headless, WithoutLinesOrTimingTheRaceRunsOn) {
    struct Case {
        const char *file, *text;
    };
    for (const Case c : {Case{"lines_novice", "ct03 1\n0\n"}, Case{"timing_gates", ""}}) {
        (void)std::system(("rm -rf '" + home + "/Vantorq'").c_str());
        mkdir((home + "/Vantorq").c_str(), 0700);
        mkdir((home + "/Vantorq/rabbithill").c_str(), 0700);
        std::ofstream(home + "/Vantorq/rabbithill/" + c.file) << c.text;
        ProgramRun r = run("--headless --robots 8 --laps 1 --track rabbithill --skill novice "
                           "--max-seconds 60");
        EXPECT_EQ(r.rc, 0) << c.file << r.err;
        EXPECT_NE(r.err.find("not over after 60.0 simulated seconds"), std::string::npos)
            << c.file << r.err;
        std::smatch m;
        std::string results, summary;
        split_output(r, results, summary);
        ASSERT_TRUE(std::regex_match(summary, m, kSummary)) << c.file << r.out;
        EXPECT_EQ(m[1].str(), "8") << c.file;
    }
}

TEST_F(Headless, RaceOptionsHoldForOneRunAndBadValuesAreRefused) {
    // A configuration with a race of its own; a short capped run with other values.
    mkdir((home + "/Vantorq").c_str(), 0700);
    {
        std::ofstream f(home + "/Vantorq/config");
        f << "track=duneside\nlaps=4.000000\nminutes=0.000000\nskill=Novice\n";
    }
    ProgramRun r = run("--headless --track rabbithill --laps 1 --minutes 3 --skill expert "
                       "--robots 2 --max-seconds 2");
    EXPECT_EQ(r.rc, 0) << r.err;
    EXPECT_NE(r.err.find("not over after 2.0 simulated seconds"), std::string::npos) << r.err;
    std::smatch m;
    std::string results, summary;
    split_output(r, results, summary);
    ASSERT_TRUE(std::regex_match(summary, m, kSummary)) << r.out;
    EXPECT_EQ(m[1].str(), "2");
    EXPECT_EQ(m[2].str(), "256");
    std::string config = slurp(home + "/Vantorq/config");
    EXPECT_NE(config.find("track=duneside\n"), std::string::npos) << config;
    EXPECT_NE(config.find("laps=4.000000\n"), std::string::npos) << config;
    EXPECT_NE(config.find("minutes=0.000000\n"), std::string::npos) << config;
    EXPECT_NE(config.find("skill=Novice\n"), std::string::npos) << config;

    struct Bad {
        const char *args;
        const char *message;
    };
    const Bad bad[] = {
        {"--skill pro", "Bad arg for --skill: use novice, amateur or expert\n"},
        {"--laps -1", "Bad arg for --laps: use a whole number, 0 to 1000\n"},
        {"--minutes x", "Bad arg for --minutes: use a whole number, 0 to 60\n"},
        {"--robots 41", "Bad arg for --robots: use a whole number, 0 to 40\n"},
    };
    for (const Bad &b : bad) {
        ProgramRun e = run(std::string("--headless ") + b.args);
        EXPECT_EQ(e.rc, 1) << b.args;
        EXPECT_EQ(e.err, b.message) << b.args;
    }
}

// The places of a results table on stdout, by rider number.
std::map<std::string, int> table_places(const std::string &out) {
    std::map<std::string, int> places;
    std::istringstream lines(out);
    std::string line;
    std::smatch m;
    while (std::getline(lines, line))
        if (std::regex_search(line, m, std::regex(R"(^ *([0-9]+)\*? +([0-9]+) )")))
            places[m[2].str()] = std::stoi(m[1].str());
    return places;
}

std::vector<std::string> lines_of(const std::string &text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) out.push_back(line);
    return out;
}

// Two events of the shipped club series back to back: each records the final order, the
// standings file grows a line a run, and the next run carries on from it.
TEST_F(Headless, SeriesEventsRunBackToBackAndCarryOn) {
    if (kSanitized) GTEST_SKIP() << "long races run in the normal build only";
    if (!exists(exe_folder() + "club.series")) GTEST_SKIP() << "the club series is not installed";
    const std::string standings = home + "/Vantorq/club.series_standings";
    const char *const kEntrants[] = {"21", "26", "30", "33", "37", "24", "28"};
    for (int event = 1; event <= 2; ++event) {
        SCOPED_TRACE("event " + std::to_string(event));
        ProgramRun r = run("--headless --series club.series --number 7");
        ASSERT_EQ(r.rc, 0) << r.err;
        EXPECT_NE(r.err.find("event " + std::to_string(event) + " of 6"), std::string::npos) << r.err;
        std::vector<std::string> lines = lines_of(slurp(standings));
        ASSERT_EQ(int(lines.size()), event) << slurp(standings);
        // The new line holds the places of the results table, the player's last.
        std::map<std::string, int> places = table_places(r.out.substr(0, r.out.find("Sunday Club")));
        std::string expected;
        for (const char *n : kEntrants) expected += std::to_string(places[n]) + " ";
        expected += std::to_string(places["7"]) + " ";
        EXPECT_EQ(lines.back(), expected) << r.out;
        EXPECT_NE(r.out.find(event == 1 ? "Next Event: Round 2 - Duneside Sands"
                                        : "Next Event: Round 3 - Rabbit Hill"),
                  std::string::npos)
            << r.out;
        EXPECT_NE(r.out.find("standings written to " + standings), std::string::npos) << r.out;
        std::smatch m;
        std::string results, summary;
        split_output(r, results, summary);
        ASSERT_TRUE(std::regex_match(summary, m, kSummary)) << r.out;
        EXPECT_EQ(m[1].str(), "8");
    }
    // The third run carries on with event 3; stopped early, it is recorded as it stood.
    ProgramRun third = run("--headless --series club.series --max-seconds 20");
    EXPECT_EQ(third.rc, 0) << third.err;
    EXPECT_NE(third.err.find("event 3 of 6, Round 3 - Rabbit Hill on rabbithill"), std::string::npos)
        << third.err;
    EXPECT_NE(third.err.find("recorded from the running order"), std::string::npos) << third.err;
    EXPECT_EQ(lines_of(slurp(standings)).size(), 3u);
    // Every event recorded: the standings, and nothing to ride.
    std::ofstream(standings, std::ios::app) << "1 2 3 4 5 6 7 8 \n2 3 4 5 6 7 8 1 \n"
                                               "3 4 5 6 7 8 1 2 \n";
    ProgramRun done = run("--headless --series @club.series");
    EXPECT_EQ(done.rc, 0) << done.err;
    EXPECT_NE(done.out.find("Sunday Club Series Final Standings"), std::string::npos) << done.out;
    EXPECT_NE(done.out.find("nothing left to ride"), std::string::npos) << done.out;
    ProgramRun unknown = run("--headless --series cup.series");
    EXPECT_EQ(unknown.rc, 1);
    EXPECT_NE(unknown.err.find("no points series 'cup.series'"), std::string::npos) << unknown.err;
    EXPECT_NE(unknown.err.find("club.series"), std::string::npos) << unknown.err;
}

// Damaged files of one track (cut in the middle of a record, junk among the statues, a
// terrain header out of range) refuse that track with the file, the line and the reason
// on stderr; the other tracks still race.
TEST_F(Headless, DamagedTrackFilesRefuseTheTrackWithTheirReason) {
    const std::string installed = exe_folder() + "rabbithill/";
    const std::string gates = slurp(installed + "timing_gates");
    const std::string statues = slurp(installed + "statues");
    std::size_t second_statue = statues.find('\n') + 1;
    ASSERT_GT(gates.size(), 100u);
    ASSERT_GT(second_statue, 10u);
    auto lines_in = [](const std::string &t) { return int(std::count(t.begin(), t.end(), '\n')) + 1; };
    struct Case {
        const char *file;
        std::string text;
        std::string reason; // after "can't load track 'rabbithill': "
    };
    // The text up to about n bytes, cut inside a word (a cut after a blank reads as a
    // last line left open).
    auto cut = [](const std::string &t, std::size_t n) {
        while (n > 1 && std::isspace(static_cast<unsigned char>(t[n - 1]))) --n;
        return t.substr(0, n);
    };
    const std::string gates_half = cut(gates, gates.size() / 2);
    const std::string gates_last = cut(gates, gates.size() - 1);
    const std::string statue_half = cut(statues, second_statue + 12);
    const Case cases[] = {
        {"timing_gates", gates_half,
         "rabbithill/timing_gates line " + std::to_string(lines_in(gates_half)) +
             ": the file ends in the middle of a record"},
        {"timing_gates", gates_last,
         "rabbithill/timing_gates line " + std::to_string(lines_in(gates_last)) +
             ": the file ends in the middle of a record"},
        {"statues", statue_half, "rabbithill/statues line 2: the file ends in the middle of a record"},
        {"statues", statues.substr(0, second_statue) + "\x01\xfe[ 1 2 junk\n" + statues,
         "rabbithill/statues line 2: not a statue"},
        {"terrain.hf", "30 4 0 100\n", "rabbithill/terrain.hf: Bad height field parameters: size 30"},
    };
    mkdir((home + "/Vantorq").c_str(), 0700);
    mkdir((home + "/Vantorq/rabbithill").c_str(), 0700);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.reason);
        std::string path = home + "/Vantorq/rabbithill/" + c.file;
        std::ofstream(path, std::ios::binary) << c.text;
        ProgramRun r = run("--headless --track rabbithill --robots 1 --laps 1");
        EXPECT_EQ(r.rc, 1);
        EXPECT_NE(r.err.find("vantorq: can't load track 'rabbithill': " + c.reason), std::string::npos)
            << r.err;
        std::remove(path.c_str());
    }
    if (!exists(exe_folder() + "duneside/terrain.hf")) return;
    std::ofstream(home + "/Vantorq/rabbithill/timing_gates", std::ios::binary) << gates_half;
    ProgramRun other = run("--headless --track duneside --robots 1 --laps 1 --max-seconds 1");
    EXPECT_EQ(other.rc, 0) << other.err;
}

} // namespace
