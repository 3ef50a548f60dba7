// Runs the built program as a user would and checks its exit codes, output and log.
#include "core/headless.h"
#include "core/startup.h"
#include "platform/paths.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

struct ProgramRun {
    int rc;
    std::string out, err;
};

class Program : public ::testing::Test {
protected:
    std::string home, out_dir, bin;
    void SetUp() override {
        char tmpl[] = "/tmp/vqprogXXXXXX";
        out_dir = mkdtemp(tmpl);
        chmod(out_dir.c_str(), 0777); // an unprivileged run writes its output here
        home = out_dir + "/home";
        mkdir(home.c_str(), 0700);
        bin = exe_folder() + "vantorq"; // test programs are built beside the program
    }
    void TearDown() override { (void)std::system(("rm -rf '" + out_dir + "'").c_str()); }

    static constexpr int kNobody = 65534;
    static constexpr int kCannotRun = 126; // the shell's "found but cannot execute"

    // Runs the program with args; env holds more "env" arguments ("-u DISPLAY",
    // "NAME=value"); as user uid when it is not -1 (root drops to it). Its output goes to
    // files beside the home folder.
    ProgramRun run(const std::string &args, const std::string &env = "", int uid = -1) {
        std::string out = out_dir + "/out", err = out_dir + "/err";
        std::string cmd = "env -u ZELK_LOGFILE -u ZELK_LOGFILE_FLAGS " + env + " XDG_DATA_HOME='" +
                          home + "' VQ_HOME='" + exe_folder() + "' '" + bin + "' " + args + " >'" +
                          out + "' 2>'" + err + "'";
        pid_t pid = fork();
        if (pid == 0) {
            if (uid >= 0 && (setgroups(0, nullptr) != 0 || setgid(gid_t(uid)) != 0 ||
                             setuid(uid_t(uid)) != 0))
                _exit(kCannotRun);
            execl("/bin/sh", "sh", "-c", cmd.c_str(), static_cast<char *>(nullptr));
            _exit(kCannotRun);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        return ProgramRun{WIFEXITED(status) ? WEXITSTATUS(status) : -1, slurp(out), slurp(err)};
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
    // Stamps count from the program's start, not from the machine's.
    EXPECT_EQ(first.rfind("[0:00:0", 0), 0u) << first;
    EXPECT_NE(log.find("after 7680 steps"), std::string::npos) << log;
}

// Command lines a new user may type, the exit code and the words the message must hold.
// Those that end before the race (a bad option, an unknown track) save no configuration.
TEST_F(Program, CommandLinesSayWhatIsWrong) {
    std::ofstream(home + "/junk.vqdemo") << "hello\n";
    struct Case {
        std::string args;
        int rc;
        std::vector<std::string> words; // in stderr
        bool runs = false;               // goes on to run (and save the configuration)
    };
    const Case cases[] = {
        {"--help", 0, {}},
        {"--headless --frobnicate", 1, {"bad option '--frobnicate'", "--help"}},
        {"--headless --lock-fps abc", 1, {"Bad arg for --lock-fps: use a number"}},
        {"--headless --track rabitthill", 1,
         {"no track 'rabitthill'", "installed tracks", "rabbithill", "duneside"}},
        {"--headless --laps 5000", 1, {"Bad arg for --laps: use a whole number, 0 to 1000"}},
        {"--headless --skill pro", 1, {"Bad arg for --skill: use novice, amateur or expert"}},
        {"--demo-info " + home, 1, {"is a directory"}},
        {"--demo-info " + home + "/none.vqdemo", 1, {"no such file"}},
        {"--demo-info " + home + "/junk.vqdemo", 1, {"not a demo"}},
        {"--headless " + home + "/none.vqdemo", 1, {"can't play", "no such file"}, true},
        {"--headless " + home + "/junk.vqdemo", 1, {"can't play", "not a demo"}, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args);
        ProgramRun r = run(c.args);
        EXPECT_EQ(r.rc, c.rc) << r.err;
        for (const std::string &w : c.words) EXPECT_NE(r.err.find(w), std::string::npos) << r.err;
        if (!c.runs) {
            EXPECT_FALSE(std::ifstream(home + "/Vantorq/config").good());
        }
    }
    EXPECT_NE(run("--help").out.find("--headless"), std::string::npos);
}

// The default cap never cuts a race that can finish: an hour's race has more than an
// hour, and a short timed race (a minute and a lap) ends with its results under the
// default, its length said first.
TEST_F(Program, ATimedRaceEndsWithResultsUnderTheDefaultCap) {
    EXPECT_GT(race_time_cap(60, 1), 3600 + 2 * 100);
    EXPECT_GT(race_time_cap(1440, 1000), 1440 * 60 + 1000 * 100);
    EXPECT_EQ(race_length_short(60, 1), "60 min + 1 lap");
    EXPECT_EQ(race_length_short(0, 3), "3 laps");
    EXPECT_EQ(race_length_short(10, 0), "10 min");
    ProgramRun r = run("--headless --robots 1 --minutes 1 --laps 1");
    EXPECT_EQ(r.rc, 0) << r.err;
    EXPECT_NE(r.err.find("race on rabbithill: 1 min + 1 lap, 1 rider"), std::string::npos) << r.err;
    EXPECT_NE(r.out.find("results written to " + home + "/Vantorq/results.txt"), std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("simulated"), std::string::npos);
}

// A home folder nobody can write: every save that was due says so with its path and the
// reason, and the run ends with exit code 1.
TEST_F(Program, AnUnwritableHomeSaysEverySaveThatFailed) {
    std::string vq = home + "/Vantorq";
    ASSERT_EQ(mkdir(vq.c_str(), 0555), 0);
    ASSERT_EQ(chmod(home.c_str(), 0755), 0);
    ProgramRun r = run("--headless --robots 1 --laps 1 --record", "", geteuid() == 0 ? kNobody : -1);
    if (r.rc == kCannotRun) GTEST_SKIP() << "the unprivileged user cannot run the program here";
    EXPECT_EQ(r.rc, 1) << r.err;
    for (const char *what : {"the log", "the results", "the demo", "the configuration"})
        EXPECT_NE(r.err.find(std::string("can't save ") + what + " (" + vq), std::string::npos)
            << what << "\n" << r.err;
    EXPECT_NE(r.err.find("results.txt: Permission denied"), std::string::npos) << r.err;
}

// A configuration that is no text (NUL bytes) is kept as "config.bad"; the run goes on
// with what could be read of it, writing a sound one at the end. A note in a text file
// harms nothing.
TEST_F(Program, ADamagedConfigurationIsKeptAsConfigBad) {
    std::string vq = home + "/Vantorq";
    ASSERT_EQ(mkdir(vq.c_str(), 0755), 0);
    const std::string damaged("laps=3\n\x01\x02\x7f\0garbage\n", 20);
    std::ofstream(vq + "/config", std::ios::binary) << damaged;
    ProgramRun r = run("--headless --max-seconds 5");
    EXPECT_EQ(r.rc, 0) << r.err;
    EXPECT_NE(r.err.find("is damaged (binary data on line 2)"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("kept as " + vq + "/config.bad"), std::string::npos) << r.err;
    EXPECT_EQ(slurp(vq + "/config.bad"), damaged);
    EXPECT_NE(slurp(vq + "/config").find("\nlaps=3.000000\n"), std::string::npos);
    EXPECT_NE(slurp(vq + "/lastlog.txt").find("is damaged"), std::string::npos);

    std::remove((vq + "/config.bad").c_str());
    std::ofstream(vq + "/config", std::ios::binary) << "# my notes\nlaps=7\nfov=90\n";
    r = run("--headless --max-seconds 1");
    EXPECT_EQ(r.rc, 0) << r.err;
    EXPECT_EQ(r.err.find("damaged"), std::string::npos) << r.err;
    EXPECT_NE(access((vq + "/config.bad").c_str(), F_OK), 0);
    std::string config = slurp(vq + "/config");
    EXPECT_NE(config.find("\nlaps=7.000000\n"), std::string::npos) << config;
    EXPECT_NE(config.find("\nfov=90.000000\n"), std::string::npos) << config;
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
