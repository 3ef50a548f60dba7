// The client over real sockets on loopback: against a small scripted server inside the
// test, and against the race server program (vantorq-server, built beside the tests; those
// tests skip without it). A second, raw client inside the test joins the server's races
// to be mirrored as our remote rider.
#include "net_fixture.h"

#include "core/console.h"
#include "core/mainloop.h"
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
// reliable messages and, once started, sends a state packet at every step. It keeps to
// its own race: tracks only when it expects one, times and states of its race only,
// restarts only to a newer race.
struct RawClient {
    TestPeer sock;
    UdpAddress server;
    std::uint32_t slot = kNoSlot, session = 0, track_seq = 0;
    bool expect_track = false;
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
                expect_track = true;
                send(wire_client_info(slot, session, 0, 0, "rm125|||||\n99\nRaw"));
                break;
            case kSrvTrack:
                if (b.size() < 37 || !expect_track) break;
                expect_track = false;
                track_seq = get_u32(&b[1]);
                started = false;
                send(wire_short(kMsgTrackAck, slot, session, track_seq));
                break;
            case kSrvRider:
                if (b.size() >= 9 && get_u32(&b[1]) == track_seq)
                    send(wire_rider_ack(slot, session, track_seq, get_u32(&b[5])));
                break;
            case kSrvStart:
                if (b.size() < 9 || get_u32(&b[1]) != track_seq) break;
                started = true;
                send(wire_short(kMsgReady, slot, session, track_seq));
                break;
            case kSrvTime:
            case kSrvStates:
                if (b.size() < 13 || get_u32(&b[1]) != track_seq) break;
                server_time = std::int32_t(get_u32(&b[5]));
                if (b[0] == kSrvStates && b.size() >= 17)
                    for (std::uint32_t j = 0; j < get_u32(&b[13]); ++j) {
                        StatesEntry e;
                        if (!wire_states_entry(b.data(), b.size(), j, e)) break;
                        state_slots.insert(e.slot);
                    }
                break;
            case kSrvRestart:
                if (b.size() < 5 || get_u32(&b[1]) <= track_seq) break;
                ++restarts;
                track_seq = get_u32(&b[1]);
                expect_track = true;
                started = false;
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

// A line typed on the console reaches the other rider as its exact bytes after the
// sender's name, and the other rider's line is shown here.
TEST_F(ClientOnServer, ConsoleChatLinesReachTheOtherRiderAndTheirsAreShown) {
    run_server({"--laps", "3"});
    RawClient raw(server.port);
    settings().setup.name.text = "Ann";
    console_reset();
    connect_client();
    ASSERT_TRUE(pump(
        15, [&] { return racing() && raw.started; }, &raw))
        << "state " << net_client().state;

    loop_state().run_time = 50;
    const std::string line = "gate drops in 10, good luck \\o/";
    ASSERT_TRUE(console_execute(line.c_str()));
    const std::string relayed = "Ann: " + line;
    EXPECT_TRUE(pump(
        5, [&] { return !raw.chats.empty(); }, &raw));
    // (A resent copy may arrive twice: the raw client keeps no sequence numbers.)
    for (const std::string &c : raw.chats) EXPECT_EQ(c, relayed);
    // The server relays it to the sender too.
    EXPECT_TRUE(pump(
        5, [&] { return messages_contain(relayed); }, &raw));

    const std::string theirs = "see you at the finish";
    raw.send(
        wire_reliable(raw.slot, raw.session, 0, kKindChat, Bytes(theirs.begin(), theirs.end())));
    EXPECT_TRUE(pump(
        5, [&] { return messages_contain("Raw: " + theirs); }, &raw));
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

// The server's fault mode loses, repeats and reorders datagrams both ways: the client
// still gets into the race, and chat lines it sends (relayed back to every rider) arrive
// each exactly once and in order.
TEST_F(ClientOnServer, LossRepeatsAndReorderingLeaveReliableMessagesWholeAndInOrder) {
    run_server({"--laps", "1", "--fault-drop", "20", "--fault-dup", "20", "--fault-reorder", "30",
                "--fault-delay", "10", "--fault-seed", "7"});
    connect_client();
    ASSERT_TRUE(pump(30, racing)) << "state " << net_client().state;
    const int kLines = 6;
    for (int k = 0; k < kLines; ++k) {
        std::string line = "line " + std::to_string(k);
        net_queue_reliable(kKindChat, line.data(), line.size());
    }
    // The relayed lines read "<name>: line k"; in the ring, oldest first.
    auto relayed = [] {
        std::vector<std::string> got;
        const MessageRing &r = messages_state();
        for (int i = 0; i < kMessageRingSize; ++i) {
            std::string l = r.lines[(r.next + i) % kMessageRingSize];
            std::size_t at = l.find(": line ");
            if (at != std::string::npos) got.push_back(l.substr(at + 2));
        }
        return got;
    };
    EXPECT_TRUE(pump(30, [&] { return relayed().size() >= std::size_t(kLines); }));
    std::vector<std::string> expected;
    for (int k = 0; k < kLines; ++k) expected.push_back("line " + std::to_string(k));
    // Late repeats would show up now; the last acknowledgements may still be on their way
    // through the lossy link (slow under the sanitizers), so the queue is waited for.
    pump(1, [] { return false; });
    EXPECT_EQ(relayed(), expected);
    EXPECT_TRUE(pump(10, [] { return net_client().out_queue.empty(); }));
}

// Hex text of a datagram for the server's --raw file.
std::string hex(const Bytes &b) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (std::uint8_t v : b) {
        out += digits[v >> 4];
        out += digits[v & 15];
    }
    return out;
}

// The server's fault mode sends hostile datagrams from its own address: a batch right
// after the welcome and a batch once the race runs, with a second rider in the race. The
// client survives them all (the test runs under AddressSanitizer too), ignores what does
// not fit its state, reports the short state packets, and races on.
TEST_F(ClientOnServer, HostileDatagramsFromTheServerAreSurvived) {
    // The raw client joins first (slot 0) and waits in the lobby; our client (slot 1)
    // joining makes the server announce race 2 to both.
    const int other = 0, own = 1;
    const std::uint32_t race = 2;
    Bytes states_huge_count = Dgram(kSrvStates).u32(race).u32(0).u32(0).u32(0xFFFFFFFFu).b;
    Dgram odd_slots(kSrvStates);
    odd_slots.u32(race).u32(0).u32(0).u32(3);
    for (int slot : {0xFFFF, 160, own}) odd_slots.u16(std::uint16_t(slot)).u16(0).u32(50).fill(39);
    Dgram cut(kSrvStates); // claims 30 entries in 1500 bytes; only 1023 are read
    cut.u32(race).u32(0).u32(0).u32(30).fill(1500 - 17, 0xEE);
    Bytes gates_huge_count = reliable(9, kKindGates, Bytes{1, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0x7F}).b;
    struct Case {
        const char *what;
        Bytes datagram;
        bool racing; // sent once the race runs, else right after the welcome
    };
    const Case cases[] = {
        {"server full", Dgram(kSrvFull).b, false},
        {"too short for its type", Bytes{kSrvIgnored}, false},
        {"a restart without its value", Bytes{kSrvRestart}, false},
        {"a rider beyond the slots", Dgram(kSrvRider).u32(0).u32(0x3FFFFFFFu).b, false},
        {"a reliable message far ahead", reliable_text(1000, kKindCommand, "no_arcade").b, false},
        {"an unknown type", Bytes{0xFF, 1, 2, 3}, false},
        {"states: a huge count, no entries", states_huge_count, true},
        {"states: slots beyond 159 and our own", odd_slots.b, true},
        {"states: longer than a datagram is read", cut.b, true},
        {"gate reports: a huge count, queued ahead", gates_huge_count, true},
        {"a welcome while racing", welcome(7).b, true},
        {"a track while racing", track(race, "tracks/elsewhere").b, true},
        {"a restart to an older race", Dgram(kSrvRestart).u32(race - 1).b, true},
        {"a time from another race", time(1 << 30, 0, 77).b, true},
    };
    std::string raw = sandbox.dir().file("hostile.hex");
    {
        std::ofstream f(raw);
        f << "# hostile datagrams, sent to each client after its welcome\n";
        for (const Case &c : cases)
            if (!c.racing) f << "# " << c.what << "\n" << hex(c.datagram) << "\n";
        f << "racing:\n";
        for (const Case &c : cases)
            if (c.racing) f << "# " << c.what << "\n" << hex(c.datagram) << "\n";
    }
    run_server({"--laps", "1", "--raw", raw});
    RawClient first(server.port);
    ASSERT_TRUE(pump(
        10, [&] { return first.started; }, &first));
    connect_client();
    ASSERT_TRUE(pump(
        15, [&] { return racing() && first.started; }, &first))
        << "state " << net_client().state;
    ASSERT_EQ(net_slot(), own);
    ASSERT_EQ(int(first.slot), other);
    ASSERT_EQ(net_client().track_seq, race);
    // Our states still reach the other rider and its states still reach us.
    ASSERT_TRUE(pump(
        5, [&] { return history_latest_time(other) > 0 && first.state_slots.count(own); }, &first));
    int seen = history_latest_time(other);
    ASSERT_TRUE(pump(
        3, [&] { return history_latest_time(other) > seen + 64; }, &first));

    EXPECT_TRUE(messages_contain("Server is full"));
    EXPECT_EQ(messages_count("State packet too small"), 2); // the huge count and the cut one
    const NetClient &c = net_client();
    EXPECT_EQ(c.state, kNetRacing);
    EXPECT_EQ(c.slot, own);
    EXPECT_EQ(c.track_seq, race);
    EXPECT_FALSE(c.arcade_locked);           // the far message was neither taken nor queued
    EXPECT_EQ(c.in_queue.size(), 1u);        // the gate reports wait for messages 0..8
    EXPECT_LT(c.server_time, 1 << 20);       // the other race's time was ignored
    EXPECT_EQ(history_latest_time(own), -1); // nothing was stored for our own slot
    EXPECT_EQ(session_slot(other).kind, kRiderRecorded);
}

// ---- Two copies of the program on one server ----

// A child process with its own environment additions, stdout and stderr in files (or
// stdout in a pipe when out is null); killed when the test ends early.
struct Program {
    pid_t pid = -1;
    std::FILE *out_pipe = nullptr;
    ~Program() {
        if (out_pipe) std::fclose(out_pipe);
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
    bool start(const std::string &bin, const std::vector<std::string> &args,
               const std::vector<std::pair<std::string, std::string>> &env, const std::string &out,
               const std::string &err) {
        int fds[2];
        if (out.empty() && pipe(fds) != 0) return false;
        pid = fork();
        if (pid == 0) {
            for (const auto &[name, value] : env) setenv(name.c_str(), value.c_str(), 1);
            if (out.empty()) {
                dup2(fds[1], 1);
                close(fds[0]);
            } else if (std::FILE *f = std::fopen(out.c_str(), "w")) {
                dup2(fileno(f), 1);
            }
            if (std::FILE *f = std::fopen(err.c_str(), "w")) dup2(fileno(f), 2);
            std::vector<char *> argv{const_cast<char *>(bin.c_str())};
            for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
            argv.push_back(nullptr);
            execv(bin.c_str(), argv.data());
            _exit(127);
        }
        if (out.empty()) {
            close(fds[1]);
            out_pipe = fdopen(fds[0], "r");
        }
        return pid > 0;
    }
    // The exit code once the program ended (-1 when it died of a signal), -2 while it runs.
    int poll() {
        int status = 0;
        if (pid <= 0 || waitpid(pid, &status, WNOHANG) != pid) return pid <= 0 ? -1 : -2;
        pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    // The exit code once the program ended within seconds, else -1 (and it is killed).
    int wait(double seconds) {
        double end = clock_seconds() + seconds;
        int status = 0;
        while (clock_seconds() < end) {
            pid_t r = waitpid(pid, &status, WNOHANG);
            if (r == pid) {
                pid = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            clock_sleep(0.05);
        }
        return -1;
    }
};

std::string read_file(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// Datagrams with values no honest server sends, for the server's --raw file, sent to each
// racer once its race runs: for the first races, a server time far ahead, states of all
// 0xFF bytes for both riders, a state stamped far ahead; and a restart to race 0xFFFFFFFF.
std::string forged_datagrams() {
    std::string out = "racing:\n";
    for (std::uint32_t race = 1; race <= 4; ++race) {
        out += hex(Dgram(kSrvTime).u32(race).u32(0x7FFFFFF0u).u32(0).b) + "\n";
        for (int slot : {0, 1}) {
            Dgram ff(kSrvStates);
            ff.u32(race).u32(0).u32(0).u32(1).u16(std::uint16_t(slot)).u16(0xFFFF).u32(0x100);
            ff.fill(kStateRecordSize, 0xFF);
            out += hex(ff.b) + "\n";
            Dgram ahead(kSrvStates);
            ahead.u32(race).u32(0).u32(0).u32(1).u16(std::uint16_t(slot)).u16(0).u32(0x7FFFFFF0u);
            ahead.fill(kStateRecordSize, 0x40);
            out += hex(ahead.b) + "\n";
        }
    }
    out += hex(Dgram(kSrvRestart).u32(0xFFFFFFFFu).b) + "\n";
    return out;
}

// Two headless copies of the program, each with its own home folder and its rider on the
// autopilot, race one race on the race server over loopback: on a clean link, under each
// of the server's simulated faults with two seeds, with one client stopped for 3 s
// mid-race, and with forged datagrams from the server (which must not change the race's
// length either). Each ends with status 0 once its standings are final and the server announced
// the next race, and both write the same results listing both riders. To keep the races
// short every home folder (the server's too, so the track hashes agree) holds the same
// timing_gates for rabbithill: one lap over the first three checkpoints (about 13 s), and
// the gate drops 6 s after the start. The races run side by side.
TEST(NetHeadless, TwoProgramsAgreeOnTheResultsWhateverTheLink) {
    const char *data = std::getenv("VQ_TEST_DATA");
    const std::string bin = exe_folder();
    if (!data || !file_exists(bin + "vantorq") || !file_exists(bin + "vantorq-server"))
        GTEST_SKIP() << "needs vantorq and vantorq-server beside the tests";
    std::string gates = read_file(std::string(data) + "/rabbithill/timing_gates");
    std::size_t at = gates.find("firstlap:");
    ASSERT_NE(at, std::string::npos) << "rabbithill has no timing gates";
    gates = gates.substr(0, at) + "firstlap:\n15 16 1\nnormallap:\n15 16 1\n";

    struct Case {
        const char *name;
        std::vector<std::string> faults;
        bool stop_b = false;
    };
    const Case cases[] = {
        {"clean", {}},
        {"delay-1", {"--fault-delay", "600", "--fault-seed", "1"}},
        {"delay-2", {"--fault-delay", "600", "--fault-seed", "2"}},
        {"drop-1", {"--fault-drop", "20", "--fault-seed", "1"}},
        {"drop-2", {"--fault-drop", "20", "--fault-seed", "2"}},
        {"reorder-1", {"--fault-reorder", "20", "--fault-seed", "1"}},
        {"reorder-2", {"--fault-reorder", "20", "--fault-seed", "2"}},
        {"stopped", {}, true},
        // A server sending forged datagrams to each racer (see forged_datagrams).
        {"forged", {"--raw", "FORGED"}},
    };
    constexpr int kCases = int(std::size(cases));
    struct Run {
        std::string dir;
        Program server, a, b;
        int rc_a = -2, rc_b = -2;
        double started = 0, stopped = 0; // wall clock of the race start / of SIGSTOP
        bool resumed = false;
        double launched = 0, ended = 0; // wall clock of the clients' start / of the last end
    };
    TempDir dir;
    dir.write("forged.hex", forged_datagrams());
    std::vector<Run> runs(kCases);
    for (int i = 0; i < kCases; ++i) {
        Run &r = runs[i];
        r.dir = std::string(cases[i].name) + "/";
        for (const char *home : {"server", "a", "b"})
            dir.write(r.dir + home + "/Vantorq/rabbithill/timing_gates", gates);
        auto env = [&](const char *home) {
            return std::vector<std::pair<std::string, std::string>>{
                {"VQ_HOME", data}, {"XDG_DATA_HOME", dir.file(r.dir + home)}};
        };
        std::vector<std::string> args{"--port", "0", "--laps", "1", "--gate-drop", "6"};
        args.insert(args.end(), cases[i].faults.begin(), cases[i].faults.end());
        for (std::string &a : args)
            if (a == "FORGED") a = dir.file("forged.hex");
        ASSERT_TRUE(r.server.start(bin + "vantorq-server", args, env("server"), "",
                                   dir.file(r.dir + "server.err")));
        char line[256] = "";
        int port = 0;
        ASSERT_TRUE(r.server.out_pipe && std::fgets(line, sizeof line, r.server.out_pipe) &&
                    std::sscanf(line, "vantorq-server: listening on port %d", &port) == 1)
            << cases[i].name << ": " << line << read_file(dir.file(r.dir + "server.err"));
        const std::string address = "127.0.0.1:" + std::to_string(port);
        r.launched = clock_seconds();
        ASSERT_TRUE(r.a.start(bin + "vantorq",
                              {"--headless", "--connect", address, "--name", "Ann", "--number", "11"},
                              env("a"), dir.file(r.dir + "a.out"), dir.file(r.dir + "a.err")));
        ASSERT_TRUE(r.b.start(bin + "vantorq",
                              {"--headless", "--connect", address, "--name", "Bob", "--number", "22"},
                              env("b"), dir.file(r.dir + "b.out"), dir.file(r.dir + "b.err")));
    }
    const double deadline = clock_seconds() + 150;
    for (bool running = true; running && clock_seconds() < deadline;) {
        running = false;
        for (int i = 0; i < kCases; ++i) {
            Run &r = runs[i];
            double t = clock_seconds();
            if (cases[i].stop_b && !r.resumed) {
                // 2 s after the gate drop, b stops for 3 s.
                if (r.started == 0 &&
                    read_file(dir.file(r.dir + "server.err")).find("started") != std::string::npos)
                    r.started = t;
                if (r.started > 0 && r.stopped == 0 && t >= r.started + 8) {
                    kill(r.b.pid, SIGSTOP);
                    r.stopped = t;
                }
                if (r.stopped > 0 && t >= r.stopped + 3) {
                    kill(r.b.pid, SIGCONT);
                    r.resumed = true;
                }
            }
            if (r.rc_a == -2) r.rc_a = r.a.poll();
            if (r.rc_b == -2) r.rc_b = r.b.poll();
            if (r.rc_a == -2 || r.rc_b == -2)
                running = true;
            else if (r.ended == 0)
                r.ended = t;
        }
        clock_sleep(0.1);
    }
    for (int i = 0; i < kCases; ++i) {
        Run &r = runs[i];
        SCOPED_TRACE(cases[i].name);
        std::string log = "\nserver:\n" + read_file(dir.file(r.dir + "server.err")) + "a:\n" +
                          read_file(dir.file(r.dir + "a.err")) + "b:\n" +
                          read_file(dir.file(r.dir + "b.err"));
        EXPECT_EQ(r.rc_a, 0) << log;
        EXPECT_EQ(r.rc_b, 0) << log;
        std::string ra = read_file(dir.file(r.dir + "a/Vantorq/results.txt"));
        std::string rb = read_file(dir.file(r.dir + "b/Vantorq/results.txt"));
        ASSERT_EQ(ra.rfind("Time=0.00|Laps=1|Track=rabbithill|Date=", 0), 0u) << ra << log;
        ASSERT_EQ(rb.rfind("Time=0.00|Laps=1|Track=rabbithill|Date=", 0), 0u) << rb << log;
        // Everything but the date: the finishing order, the times and every gate time.
        ra.erase(0, ra.find('\n'));
        rb.erase(0, rb.find('\n'));
        EXPECT_EQ(ra, rb) << log;
        // Both riders finished: rows "  11 | ..." and "  22 | ...".
        EXPECT_NE(ra.find("\n  11 | "), std::string::npos) << ra << log;
        EXPECT_NE(ra.find("\n  22 | "), std::string::npos) << ra << log;
        kill(r.server.pid, SIGTERM);
        EXPECT_EQ(r.server.wait(10), 0);
    }
    // Forged datagrams neither slow the race nor stretch it: it takes the clean race's time.
    const Run &clean = runs[0], &forged = runs[kCases - 1];
    double normal = clean.ended - clean.launched, took = forged.ended - forged.launched;
    EXPECT_NEAR(took, normal, normal * 0.1) << "clean " << normal << " s, forged " << took << " s";
}

// A headless client told to connect where nothing listens ends within 2 s with the
// system's refusal in words; one whose server reads and never answers is still told
// about the silence after 5 s.
TEST(NetHeadless, ARefusalEndsAtOnceASilentServerIsReported) {
    const char *data = std::getenv("VQ_TEST_DATA");
    const std::string bin = exe_folder();
    if (!data || !file_exists(bin + "vantorq")) GTEST_SKIP() << "needs vantorq beside the tests";
    TempDir dir;
    const std::vector<std::pair<std::string, std::string>> env{{"VQ_HOME", data},
                                                               {"XDG_DATA_HOME", dir.file("home")}};
    // A port nobody listens at: one the system gave a socket that is closed again.
    int closed_port = 0;
    {
        TestPeer probe;
        closed_port = probe.port;
    }
    // The silent server: a socket that receives and never answers.
    TestPeer silent;
    struct Case {
        const char *name;
        int port;
        double watch;        // seconds the program is watched
        const char *message; // said on stderr within that time
        int rc;              // its exit code by then (-2: still running)
    };
    const std::string refused = "vantorq: nothing is listening at 127.0.0.1:" +
                                std::to_string(closed_port) + "\n";
    const std::string quiet = "vantorq: the server at 127.0.0.1:" + std::to_string(silent.port) +
                              " does not answer (5 s); still trying\n";
    const Case cases[] = {
        {"refused", closed_port, 2.0, refused.c_str(), 1},
        {"silent", silent.port, 7.0, quiet.c_str(), -2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Program p;
        std::string err = dir.file(std::string(c.name) + ".err");
        double start = clock_seconds();
        ASSERT_TRUE(p.start(bin + "vantorq",
                            {"--headless", "--connect", "127.0.0.1:" + std::to_string(c.port)}, env,
                            dir.file(std::string(c.name) + ".out"), err));
        int rc = -2;
        while (clock_seconds() - start < c.watch && rc == -2) {
            rc = p.poll();
            if (rc == -2) clock_sleep(0.05);
        }
        if (c.rc != -2) {
            EXPECT_LT(clock_seconds() - start, c.watch);
        }
        EXPECT_EQ(rc, c.rc);
        EXPECT_NE(read_file(err).find(c.message), std::string::npos) << read_file(err);
    }
}

} // namespace
