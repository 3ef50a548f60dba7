// The client over real sockets on loopback: against a small scripted server inside the
// test, and against the race server program (vantorq-server, built beside the tests; those
// tests skip without it). A second, raw client inside the test joins the server's races
// to be mirrored as our remote rider.
#include "net_fixture.h"

#include "platform/clock.h"
#include "platform/paths.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

bool file_exists(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// A minimal client spoken from the test: it answers every step of the handshake, acks
// reliable messages and, once started, sends a state packet at every step.
struct RawClient {
    TestPeer sock;
    UdpAddress server;
    std::uint32_t slot = kNoSlot, session = 0, track_seq = 0;
    bool started = false;
    std::int32_t server_time = 0;
    std::int32_t sent_clock = 0;
    double last_hello = -1e9;
    std::vector<std::string> chats;
    std::set<int> state_slots; // slots seen in states packets
    int restarts = 0;

    explicit RawClient(int port) : server(udp_loopback(port)) {}
    void send(const Bytes &b) { sock.send(server, b); }
    void step() {
        double t = clock_seconds();
        if (slot == kNoSlot && t - last_hello > 0.5) {
            send(wire_hello(false, 99));
            last_hello = t;
        }
        UdpAddress from;
        for (const Bytes &b : sock.take(&from)) {
            if (b.empty()) continue;
            switch (b[0]) {
            case kSrvWelcome:
                if (b.size() < 13 || slot != kNoSlot) break;
                slot = get_u32(&b[1]);
                session = get_u32(&b[5]);
                send(wire_client_info(slot, session, 0, 0, "rm125|||||\n99\nRaw"));
                break;
            case kSrvTrack:
                if (b.size() < 37) break;
                track_seq = get_u32(&b[1]);
                started = false;
                send(wire_short(kMsgTrackAck, slot, session, track_seq));
                break;
            case kSrvRider:
                if (b.size() >= 9) send(wire_rider_ack(slot, session, track_seq, get_u32(&b[5])));
                break;
            case kSrvStart:
                started = true;
                send(wire_short(kMsgReady, slot, session, track_seq));
                break;
            case kSrvTime:
            case kSrvStates:
                if (b.size() < 13) break;
                server_time = std::int32_t(get_u32(&b[5]));
                if (b[0] == kSrvStates && b.size() >= 17)
                    for (std::uint32_t j = 0; j < get_u32(&b[13]); ++j) {
                        StatesEntry e;
                        if (!wire_states_entry(b.data(), b.size(), j, e)) break;
                        state_slots.insert(e.slot);
                    }
                break;
            case kSrvRestart:
                if (b.size() < 5) break;
                ++restarts;
                track_seq = get_u32(&b[1]);
                send(wire_short(kMsgRestartAck, slot, session, track_seq));
                break;
            case kSrvReliable:
                if (b.size() < 6) break;
                send(wire_short(kMsgAck, slot, session, get_u32(&b[1])));
                if (b[5] == kKindChat) chats.emplace_back(b.begin() + 6, b.end());
                break;
            default:
                break;
            }
        }
        if (started) {
            sent_clock = std::max(sent_clock + 1, server_time);
            send(wire_state(slot, session, track_seq, std::uint32_t(server_time),
                            std::uint32_t(sent_clock), BikeStateRecord{}));
        }
    }
};

// A race server program running for one test.
struct ServerChild {
    pid_t pid = -1;
    int port = 0;
    ~ServerChild() {
        if (pid > 0) {
            kill(pid, SIGTERM);
            int status;
            waitpid(pid, &status, 0);
        }
    }
    bool start(const std::string &bin, const std::vector<std::string> &args,
               const std::string &log) {
        int fds[2];
        if (pipe(fds) != 0) return false;
        pid = fork();
        if (pid == 0) {
            dup2(fds[1], 1);
            std::FILE *err = std::fopen(log.c_str(), "w");
            if (err) dup2(fileno(err), 2);
            close(fds[0]);
            std::vector<char *> argv{const_cast<char *>(bin.c_str())};
            for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
            argv.push_back(nullptr);
            execv(bin.c_str(), argv.data());
            _exit(127);
        }
        close(fds[1]);
        std::FILE *out = fdopen(fds[0], "r");
        char line[256] = "";
        bool ok = out && std::fgets(line, sizeof line, out) &&
                  std::sscanf(line, "vantorq-server: listening on port %d", &port) == 1;
        if (out) std::fclose(out);
        return ok;
    }
};

// The client in real time: the network step every 1/128 s and, once the server's clock
// runs, race steps until the session clock has caught up with it.
class LoopbackTest : public NetTest {
protected:
    void SetUp() override {
        NetTest::SetUp();
        net_set_clock(nullptr);
    }
    bool pump(double seconds, const std::function<bool()> &done, RawClient *raw = nullptr) {
        double end = clock_seconds() + seconds;
        while (clock_seconds() < end) {
            net_poll();
            if (raw) raw->step();
            if (net_server_started() && session().online && net_client().state == kNetRacing)
                for (int k = 0; k < 4 && session().clock < net_client().server_time; ++k)
                    session_step();
            if (done()) return true;
            clock_sleep(1.0 / 128);
        }
        return done();
    }
    static bool racing() { return net_client().state == kNetRacing; }
};

TEST_F(LoopbackTest, AScriptedServerLeadsTheClientIntoTheRace) {
    TestPeer server;
    net_connect(server.address().c_str());
    std::vector<int> seen; // types in the order they first arrived
    UdpAddress client;
    std::int32_t server_time = 800;
    int states = 0;
    auto answer = [&] {
        for (const Bytes &b : server.take(&client)) {
            if (std::find(seen.begin(), seen.end(), b[0]) == seen.end()) seen.push_back(b[0]);
            switch (b[0]) {
            case kMsgHello:
                server.send(client, welcome().b);
                break;
            case kMsgClientInfo:
                server.send(client, track().b);
                break;
            case kMsgTrackAck:
                server.send(client, rider(kRemoteSlot).b);
                break;
            case kMsgRiderAck:
                server.send(client, start().b);
                break;
            case kMsgReady:
                server.send(client, time(server_time).b);
                break;
            case kMsgState:
                ++states;
                EXPECT_EQ(b.size(), 60u);
                EXPECT_EQ(get_u32(&b[1]), std::uint32_t(kOwnSlot));
                EXPECT_EQ(get_u32(&b[5]), kSession);
                break;
            default:
                break;
            }
        }
    };
    double t0 = clock_seconds();
    bool ok = pump(8, [&] {
        answer();
        return states >= 8;
    });
    ASSERT_TRUE(ok) << "client state " << net_client().state;
    EXPECT_EQ(seen, (std::vector<int>{kMsgHello, kMsgClientInfo, kMsgTrackAck, kMsgRiderAck,
                                      kMsgReady, kMsgState}));
    EXPECT_EQ(session_slot(kRemoteSlot).kind, kRiderRecorded);
    // About 32 state packets a second: 8 of them take a quarter of a second.
    EXPECT_LT(clock_seconds() - t0, 6.0);
}

class ClientOnServer : public LoopbackTest {
protected:
    std::string bin;
    ServerChild server;
    void SetUp() override {
        LoopbackTest::SetUp();
        bin = exe_folder() + "vantorq-server";
        if (!file_exists(bin)) GTEST_SKIP() << "vantorq-server is not built beside the tests";
    }
    void run_server(std::vector<std::string> args) {
        args.insert(args.begin(), {"--port", "0", "--track", "tracks/fixture"});
        ASSERT_TRUE(server.start(bin, args, sandbox.dir().file("server.log")))
            << slurp(sandbox.dir().file("server.log"));
    }
    static std::string slurp(const std::string &path) {
        std::ifstream f(path);
        std::stringstream ss;
        ss << f.rdbuf();
        return ss.str();
    }
    void connect_client() { net_connect(("127.0.0.1:" + std::to_string(server.port)).c_str()); }
};

TEST_F(ClientOnServer, PasswordRightAndWrong) {
    run_server({"--laps", "1", "--password", "secret"});
    process_flags().has_password = true;
    process_flags().password = "secret";
    connect_client();
    ASSERT_TRUE(pump(10, racing)) << "state " << net_client().state;
    EXPECT_NE(net_client().gate, kNoSlot);
    net_leave();

    process_flags().password = "wrong";
    messages_clear();
    connect_client();
    bool refused = pump(8, [] { return net_client().failed && !net_connected(); });
    EXPECT_TRUE(refused) << "state " << net_client().state;
    EXPECT_NE(net_client().state, kNetRacing);
}

TEST_F(ClientOnServer, AModifiedTrackIsRefusedByTheClient) {
    run_server({"--laps", "1"});
    // The client's copy differs from the one the server announced.
    track_free();
    std::string changed = std::string(kNetCourse) + "\n";
    changed.replace(changed.find("[216 0 50]"), 10, "[217 0 50]");
    sandbox.write_home("tracks/fixture/timing_gates", changed);
    sandbox.reset();
    connect_client();
    ASSERT_TRUE(pump(10, [] { return messages_contain("Client track modified"); }));
    EXPECT_TRUE(pump(5, [] { return !net_connected(); }));
}

TEST_F(ClientOnServer, ARemoteRiderIsMirroredAndChatRestartAndLeaveWork) {
    run_server({"--laps", "3"});
    RawClient raw(server.port);
    connect_client();
    ASSERT_TRUE(pump(
        15, [&] { return racing() && raw.started; }, &raw))
        << "state " << net_client().state;
    const int other = int(raw.slot);
    ASSERT_LT(other, kSlotCount);
    EXPECT_NE(other, net_slot());
    ASSERT_TRUE(pump(
        5, [&] { return history_latest_time(other) > 0; }, &raw));
    EXPECT_EQ(session_slot(other).kind, kRiderRecorded);
    EXPECT_EQ(session_slot(other).name, "Raw");
    // Our states reach the other client.
    ASSERT_TRUE(pump(
        5, [&] { return raw.state_slots.count(net_slot()) > 0; }, &raw));

    // Chat both ways.
    const std::string line = "hello from the client";
    net_queue_reliable(kKindChat, line.data(), line.size());
    EXPECT_TRUE(pump(
        5,
        [&] {
            return std::find_if(raw.chats.begin(), raw.chats.end(), [&](const std::string &c) {
                       return c.find(line) != std::string::npos;
                   }) != raw.chats.end();
        },
        &raw));

    // A restart: a new race number, the start again.
    std::uint32_t seq = net_client().track_seq;
    net_request_restart();
    raw.send(wire_short(kMsgRestartRequest, raw.slot, raw.session, 1));
    EXPECT_TRUE(pump(
        15, [&] { return racing() && net_client().track_seq > seq; }, &raw))
        << "state " << net_client().state << " track_seq " << net_client().track_seq;

    // Leave: the connection is gone at once, and a new one is admitted.
    net_leave();
    EXPECT_FALSE(net_connected());
    connect_client();
    EXPECT_TRUE(pump(
        10, [] { return net_client().state >= kNetGotTrack; }, &raw));
}

TEST_F(ClientOnServer, AnOfferedFileArrivesWhole) {
    std::string incoming = sandbox.dir().file("incoming/");
    make_folders(incoming);
    run_server({"--laps", "1", "--incoming", incoming});
    std::string content;
    for (int k = 0; k < 1000; ++k) content += char('a' + k % 26);
    sandbox.write_home("outgoing/notes.txt", content);
    sandbox.reset();
    connect_client();
    ASSERT_TRUE(pump(10, [] { return net_client().state >= kNetGotTrack; }));
    net_send_file("notes.txt");
    ASSERT_TRUE(messages_contain("Sending file"));
    EXPECT_TRUE(pump(20, [&] { return slurp(incoming + "notes.txt") == content; }))
        << slurp(sandbox.dir().file("server.log"));
}

TEST_F(ClientOnServer, HostileDatagramsAfterTheWelcomeDoNotStopTheClient) {
    const char *lines[] = {
        "01",                                       // server full
        "0b0100000000000000000000000000ffffffff00", // states: a huge count, no entries
        "0d",                                       // too short for its type
        "1200000000",                               // an ack of nothing
        "06000000000000ff3f",                       // a rider beyond the slots
        "11e803000015ffffffffffffff7f",             // far ahead: neither taken nor acked
        "11e8030000185e5e5e",                       // a command, far ahead
        "0e",                                       // a restart without its value
        "",
        "# comments and empty lines are skipped by the server",
    };
    std::string raw = sandbox.dir().file("hostile.hex");
    {
        std::ofstream f(raw);
        for (const char *l : lines) f << l << "\n";
    }
    run_server({"--laps", "1", "--raw", raw});
    connect_client();
    ASSERT_TRUE(pump(15, racing)) << "state " << net_client().state;
    EXPECT_TRUE(messages_contain("Server is full"));
}

} // namespace
