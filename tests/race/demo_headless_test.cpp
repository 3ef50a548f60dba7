// The program as a user runs it: a headless race recorded as a demo, its head printed
// with --demo-info, and the demo played back headless to the same results.
#include "platform/paths.h"
#include "race/session.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

struct ProgramRun {
    int rc;
    std::string out, err;
};

class DemoProgram : public ::testing::Test {
protected:
    std::string home, bin;
    void SetUp() override {
        char tmpl[] = "/tmp/vqdemoXXXXXX";
        home = mkdtemp(tmpl);
        bin = exe_folder() + "vantorq";
        if (access(bin.c_str(), X_OK) != 0) GTEST_SKIP() << "the program is not built";
    }
    void TearDown() override { (void)std::system(("rm -rf '" + home + "'").c_str()); }
    // Runs the program in the home folder; wrapper (a command and its options, ending in
    // a blank) runs it.
    ProgramRun run(const std::string &args, const std::string &wrapper = "") {
        std::string cmd = "cd '" + home + "' && env -u ZELK_LOGFILE -u ZELK_LOGFILE_FLAGS " +
                          "XDG_DATA_HOME='" + home + "' " + wrapper + "'" + bin + "' " + args + " >'" + home +
                          "/out' 2>'" + home + "/err'";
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
    // The results table of a headless run's output, without the closing summary.
    static std::string results(const std::string &out) {
        std::string r = out.substr(0, out.find("simulated "));
        std::size_t date = r.find("|Date=");
        if (date != std::string::npos) r.erase(date, r.find('\r', date) - date);
        return r;
    }
};

TEST_F(DemoProgram, DemoInfoPrintsTheHeadAndRefusesOtherFiles) {
    std::string demo = "VQ06 1 7680 3 1800\nrabbithill\ncrf250|||@wheels-alt1.png|\n42\nAce\n\n";
    std::ofstream(home + "/one.vqdemo") << demo;
    ProgramRun ok = run("--demo-info one.vqdemo");
    EXPECT_EQ(ok.rc, 0) << ok.err;
    for (const char *want : {"version: 6", "track: rabbithill", "laps: 3", "riders: 1", "Ace",
                             "number 42", "bike crf250", "duration: 0.00 s", "blocks: 0"})
        EXPECT_NE(ok.out.find(want), std::string::npos) << want << "\n" << ok.out;
    std::ofstream(home + "/bad.vqdemo") << "VQ09 1 0 1 1792\nrabbithill\n";
    ProgramRun bad = run("--demo-info bad.vqdemo");
    EXPECT_EQ(bad.rc, 1);
    EXPECT_NE(bad.err.find("not a readable demo: unknown demo version 9"), std::string::npos)
        << bad.err;
    ProgramRun missing = run("--demo-info nowhere.vqdemo");
    EXPECT_EQ(missing.rc, 1);
    EXPECT_NE(missing.err.find("'nowhere.vqdemo': no such file"), std::string::npos) << missing.err;
    ProgramRun headless_bad = run("--headless bad.vqdemo");
    EXPECT_EQ(headless_bad.rc, 1);
    EXPECT_NE(headless_bad.err.find("not a readable demo"), std::string::npos);
}

TEST_F(DemoProgram, HeadlessRaceAndItsReplayEndAlike) {
    ProgramRun race =
        run("--headless --robots 2 --laps 1 --track rabbithill --record --max-seconds 900");
    ASSERT_EQ(race.rc, 0) << race.err;
    ASSERT_NE(race.out.find("results written to"), std::string::npos)
        << "the recorded race ended without a finisher:\n"
        << race.err;
    ProgramRun info = run("--demo-info Vantorq/demos/default.vqdemo");
    EXPECT_EQ(info.rc, 0) << info.err;
    EXPECT_NE(info.out.find("riders: 2"), std::string::npos) << info.out;
    ProgramRun replay = run("--headless Vantorq/demos/default.vqdemo");
    ASSERT_EQ(replay.rc, 0) << replay.err;
    EXPECT_EQ(results(replay.out), results(race.out)) << "race:\n"
                                                      << race.out << "replay:\n"
                                                      << replay.out;
}

// A named pipe, a socket and a loop of symbolic links named as demos are refused at
// once, each with what it is, by --demo-info and by a headless replay alike.
TEST_F(DemoProgram, FilesThatAreNoRegularFilesAreRefusedAtOnce) {
    ASSERT_EQ(mkfifo((home + "/fifo.vqdemo").c_str(), 0600), 0);
    ASSERT_EQ(symlink("loop.vqdemo", (home + "/loop.vqdemo").c_str()), 0);
    int sock = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    std::string sock_path = home + "/sock.vqdemo";
    ASSERT_LT(sock_path.size(), sizeof sa.sun_path);
    std::snprintf(sa.sun_path, sizeof sa.sun_path, "%s", sock_path.c_str());
    ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr *>(&sa), sizeof sa), 0);
    struct Case {
        const char *file, *what;
    };
    const Case cases[] = {
        {"fifo.vqdemo", "is a named pipe (FIFO), not a demo"},
        {"sock.vqdemo", "is a socket, not a demo"},
        {"loop.vqdemo", "is a loop of symbolic links, not a demo"},
    };
    for (const Case &c : cases)
        for (const char *how : {"--demo-info ", "--headless "}) {
            SCOPED_TRACE(std::string(how) + c.file);
            auto start = std::chrono::steady_clock::now();
            // A hang is ended by the timeout, and fails the test by its exit code.
            ProgramRun r = run(how + std::string(c.file), "timeout -k 1 5 ");
            EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
            EXPECT_EQ(r.rc, 1);
            EXPECT_NE(r.err.find(std::string("'") + c.file + "': " + c.what), std::string::npos)
                << r.err;
        }
    close(sock);
}

// The temporary files of saves that a killed run left (a demo being recorded, the
// configuration, the results) are gone after the next start; other files stay.
TEST_F(DemoProgram, AStartRemovesStaleTemporaryFiles) {
    namespace fs = std::filesystem;
    fs::create_directories(home + "/Vantorq/demos");
    const char *stale[] = {"Vantorq/demos/default.vqdemo.~tmp1", "Vantorq/demos/default.vqdemo.~tmp2",
                           "Vantorq/config.~tmp1", "Vantorq/results.txt.~tmp1"};
    const char *kept[] = {"Vantorq/demos/default.vqdemo.~1~", "Vantorq/notes.~tmpx"};
    for (const char *f : stale) std::ofstream(home + "/" + f) << "partial";
    for (const char *f : kept) std::ofstream(home + "/" + f) << "keep";
    ProgramRun r = run("--list-tracks");
    EXPECT_EQ(r.rc, 0) << r.err;
    for (const char *f : stale) EXPECT_FALSE(fs::exists(home + "/" + f)) << f;
    for (const char *f : kept) EXPECT_TRUE(fs::exists(home + "/" + f)) << f;
}

// A demo that cannot be written whole stops recording at once: its temporary file is
// removed then (on a small disk the results need that space), stderr says where and why
// in the system's words, and the results are saved. On a small disk of its own (a tmpfs,
// when the test may mount one) holding an older demo, and under a file size limit.
TEST_F(DemoProgram, AFailedRecordingLeavesTheResultsSavedAndNoTemporaryFile) {
    namespace fs = std::filesystem;
    struct Case {
        const char *name;
        bool small_disk; // else: a file size limit of 100 KiB
        const char *reason;
    };
    const Case cases[] = {
        {"small disk", true, "No space left on device"},
        {"file size limit", false, "File too large"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string dir = home + "/" + (c.small_disk ? "disk" : "limit");
        fs::create_directories(dir);
        bool mounted = false;
        if (c.small_disk) {
            if (mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=512k") != 0) continue;
            mounted = true;
            // An older demo takes most of the disk, as a user's would.
            fs::create_directories(dir + "/Vantorq/demos");
            std::ofstream(dir + "/Vantorq/demos/default.vqdemo") << std::string(360 * 1024, 'x');
        }
        std::string prefix = c.small_disk ? "" : "sh -c 'trap \"\" XFSZ; ulimit -f 100; exec \"$0\" \"$@\"' ";
        std::string cmd = "cd '" + home + "' && env -u ZELK_LOGFILE -u ZELK_LOGFILE_FLAGS " +
                          "XDG_DATA_HOME='" + dir + "' " + prefix + "'" + bin +
                          "' --headless --robots 2 --laps 1 --track rabbithill --record >'" + home +
                          "/out' 2>'" + home + "/err'";
        int status = std::system(cmd.c_str());
        std::string err = slurp(home + "/err");
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << err;
        EXPECT_NE(err.find("vantorq: can't save the demo (" + dir + "/Vantorq/demos/default.vqdemo: " +
                           c.reason + "; recording stopped)"),
                  std::string::npos)
            << err;
        EXPECT_NE(slurp(home + "/out").find("results written to"), std::string::npos) << err;
        EXPECT_TRUE(fs::exists(dir + "/Vantorq/results.txt"));
        for (const auto &e : fs::directory_iterator(dir + "/Vantorq/demos"))
            EXPECT_EQ(e.path().string().find(".~tmp"), std::string::npos) << e.path();
        if (mounted) umount(dir.c_str());
    }
}

} // namespace
