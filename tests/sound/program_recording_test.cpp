// The program records a headless race's sound: a WAV header, 1380 bytes for every race
// step, the same bytes on every run, and engines to be heard.
#include "platform/paths.h"
#include "sound/signal.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <sys/wait.h>

namespace {

std::string slurp(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// Runs the program with args in a fresh home folder; the exit code.
int run(const TempDir &dir, const std::string &args) {
    std::string cmd = "env -u ZELK_LOGFILE -u ZELK_LOGFILE_FLAGS XDG_DATA_HOME='" + dir.path() +
                      "home' '" + exe_folder() + "vantorq' " + args + " >'" + dir.path() +
                      "out' 2>&1";
    int status = std::system(cmd.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(ProgramRecording, AHeadlessRaceIsRecordedStepByStep) {
    TempDir dir;
    std::string a = dir.file("a.wav"), b = dir.file("b.wav");
    ASSERT_EQ(run(dir, "--headless --robots 3 --max-seconds 20 --record-audio '" + a + "'"), 0)
        << slurp(dir.file("out"));
    ASSERT_EQ(run(dir, "--headless --robots 3 --max-seconds 20 --record-audio '" + b + "'"), 0);
    std::string wav = slurp(a);
    const std::size_t steps = 20 * 128;
    ASSERT_EQ(wav.size(), 44 + 1380 * steps);
    EXPECT_EQ(wav.substr(0, 4), "RIFF");
    EXPECT_TRUE(wav == slurp(b)); // the same race sounds the same
    // The gate drops 13 to 15 s in: the last seconds are the start of the race.
    std::vector<double> x = mono_from_u8(wav.substr(44 + 1380 * 128 * 16), 2);
    EXPECT_GT(rms_of(x), 0.03);
    std::string log = slurp(dir.file("home/Vantorq/lastlog.txt"));
    EXPECT_NE(log.find("Opening readback audio..."), std::string::npos);
    EXPECT_NE(log.find("Closing audio"), std::string::npos);
    // With --nosound and no recording nothing is opened.
    ASSERT_EQ(run(dir, "--headless --max-seconds 1 --nosound"), 0);
    log = slurp(dir.file("home/Vantorq/lastlog.txt"));
    EXPECT_NE(log.find("Audio output skipped (--nosound)"), std::string::npos);
}

} // namespace
