// Runs the built program as a user would and checks its exit codes, output and log.
#include "platform/paths.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

struct ProgramRun {
    int rc;
    std::string out, err;
};

class Program : public ::testing::Test {
protected:
    std::string home, bin;
    void SetUp() override {
        char tmpl[] = "/tmp/vqprogXXXXXX";
        home = mkdtemp(tmpl);
        bin = exe_folder() + "vantorq"; // test programs are built beside the program
    }
    void TearDown() override { (void)std::system(("rm -rf '" + home + "'").c_str()); }

    // env: more "env" arguments ("-u DISPLAY", "NAME=value").
    ProgramRun run(const std::string &args, const std::string &env = "") {
        std::string cmd = "env -u ZELK_LOGFILE -u ZELK_LOGFILE_FLAGS " + env + " XDG_DATA_HOME='" + home +
                          "' '" + bin + "' " + args + " >'" + home + "/out' 2>'" + home + "/err'";
        int status = std::system(cmd.c_str());
        return ProgramRun{WIFEXITED(status) ? WEXITSTATUS(status) : -1, slurp(home + "/out"),
                          slurp(home + "/err")};
    }
    static std::string slurp(const std::string &path) {
        std::ifstream f(path);
        std::stringstream ss;
        ss << f.rdbuf();
        return ss.str();
    }
};

TEST_F(Program, HeadlessRunForSixtySeconds) {
    ProgramRun r = run("--headless --max-seconds 60");
    EXPECT_EQ(r.rc, 0) << r.err;
    std::string log = slurp(home + "/Vantorq/lastlog.txt");
    std::istringstream lines(log);
    std::string first, second;
    std::getline(lines, first), std::getline(lines, second);
    EXPECT_NE(first.find("Logfile \"" + home + "/Vantorq/lastlog.txt\" opened"), std::string::npos)
        << first;
    EXPECT_NE(second.find("] ZELK 0.31"), std::string::npos);
    EXPECT_NE(log.find("after 7680 steps"), std::string::npos) << log;
}

TEST_F(Program, HelpBadOptionsAndBadValues) {
    ProgramRun help = run("--help");
    EXPECT_EQ(help.rc, 0);
    EXPECT_NE(help.out.find("--headless"), std::string::npos);
    ProgramRun bad = run("--headless --frobnicate");
    EXPECT_EQ(bad.rc, 1);
    EXPECT_EQ(bad.err, "bad option '--frobnicate'\n");
    ProgramRun value = run("--headless --lock-fps abc");
    EXPECT_EQ(value.rc, 1);
    EXPECT_EQ(value.err, "Bad arg for --lock-fps\n");
}

// Video frames of an offscreen run: binary portable pixmaps of the asked size, one per
// frame, and nothing else on standard output.
TEST_F(Program, OffscreenRecordsVideoWithoutADisplay) {
    ProgramRun r = run("--offscreen --lock-fps 30 --width 64 --height 48 --robots 1 "
                       "--max-seconds 1 --record-video");
    ASSERT_EQ(r.rc, 0) << r.err;
    const std::string header = "P6\n64 48\n255\n";
    const std::size_t frame = header.size() + 64 * 48 * 3;
    ASSERT_EQ(r.out.size() % frame, 0u) << r.out.size();
    EXPECT_EQ(r.out.size() / frame, 30u); // one second at 30 frames a second
    for (std::size_t at = 0; at < r.out.size(); at += frame)
        ASSERT_EQ(r.out.compare(at, header.size(), header), 0) << "frame at " << at;
    EXPECT_NE(r.err.find("simulated 1.0 s"), std::string::npos) << r.err;
}

TEST_F(Program, AClosedVideoPipeStopsTheRecordingWithAMessage) {
    // The program's own exit code through the pipe (pipefail), not head's.
    std::ofstream(home + "/run.sh") << "set -o pipefail\nenv -u ZELK_LOGFILE XDG_DATA_HOME='" << home
                                    << "' '" << bin
                                    << "' --offscreen --width 32 --height 32 --robots 1 "
                                       "--max-seconds 2 --record-video 2>'"
                                    << home << "/err' | head -c 100 >/dev/null\n";
    int status = std::system(("bash '" + home + "/run.sh'").c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    std::string err = slurp(home + "/err");
    EXPECT_NE(err.find("video output closed"), std::string::npos) << err;
}

TEST_F(Program, ASignalEndsTheRunThroughTheShutdown) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        setenv("XDG_DATA_HOME", home.c_str(), 1);
        unsetenv("ZELK_LOGFILE");
        int devnull = open("/dev/null", O_WRONLY);
        dup2(devnull, 1);
        dup2(devnull, 2);
        execl(bin.c_str(), bin.c_str(), "--headless", "--robots", "2", "--max-seconds", "3600",
              static_cast<char *>(nullptr));
        _exit(127);
    }
    // Once the race runs (its log says so), SIGTERM asks it to end.
    for (int i = 0; i < 400 && slurp(home + "/Vantorq/lastlog.txt").find("texture memory") == std::string::npos; ++i)
        usleep(10000);
    kill(pid, SIGTERM);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_NE(slurp(home + "/Vantorq/config").find("xres="), std::string::npos);
    EXPECT_NE(slurp(home + "/Vantorq/lastlog.txt").find("Main loop ended"), std::string::npos);
}

TEST_F(Program, WithoutADisplayTheWindowFailsWithAClearMessage) {
    ProgramRun r = run("--max-seconds 1", "-u DISPLAY -u WAYLAND_DISPLAY");
    EXPECT_EQ(r.rc, 1);
    EXPECT_NE(r.err.find("can't open the game window"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("--headless"), std::string::npos) << r.err;
}

} // namespace
