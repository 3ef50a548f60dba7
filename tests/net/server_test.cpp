// The race server's protocol handling, driven over loopback UDP with raw datagrams
// against a server hosted in this process (short timers, a made-up track), plus the
// hostile-datagram sweep, the fault pipe and the real program on generated data.
#include "race/race_track.h"
#include "server/faults.h"
#include "server/host.h"
#include "server/server.h"
#include "server/wire.h"
#include "sim/shapes.h"

#include "files/vfs.h"
#include "track/track.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace vqs;

namespace {

// type byte + 32-bit words + tail bytes.
Bytes msg(std::uint8_t type, std::initializer_list<std::uint32_t> words,
          const std::string &tail = "") {
    Bytes b{type};
    for (std::uint32_t w : words) put_u32(b, w);
    put_text(b, tail);
    return b;
}

std::string description(const std::string &name) {
    return "crf250|||\n" + std::string("07\n") + name;
}

// A test client: a UDP socket on loopback talking to the server's port.
struct Peer_ {
    int fd = -1;
    int server_port = 0;
    std::uint32_t slot = 0, session = 0, track_seq = 0;
    std::vector<Bytes> reliables; // kind 17 datagrams received, in order

    explicit Peer_(int port) : server_port(port) {
        fd = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
    }
    ~Peer_() { close(fd); }
    void send(const Bytes &b) const {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        to.sin_port = htons(std::uint16_t(server_port));
        sendto(fd, b.data(), b.size(), 0, reinterpret_cast<sockaddr *>(&to), sizeof to);
    }
    bool receive(Bytes &out, int timeout_ms) const {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, timeout_ms) <= 0) return false;
        std::uint8_t buf[4096];
        ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n < 0) return false;
        out.assign(buf, buf + n);
        return true;
    }
    // The next datagram of the given type (others are skipped; reliable ones are kept in
    // `reliables`), or an empty one after timeout_ms.
    Bytes wait_for(std::uint8_t type, int timeout_ms = 2000) {
        Bytes b;
        for (int waited = 0; waited < timeout_ms; waited += 10) {
            while (receive(b, 10)) {
                if (b[0] == kReliable) reliables.push_back(b);
                if (b[0] == type) return b;
            }
        }
        return {};
    }
    // Whether any datagram at all arrives within timeout_ms.
    bool silent(int timeout_ms) const {
        Bytes b;
        return !receive(b, timeout_ms);
    }
    Bytes with_id(std::uint8_t type, std::initializer_list<std::uint32_t> more,
                  const std::string &tail = "") const {
        Bytes b = msg(type, {slot, session});
        for (std::uint32_t w : more) put_u32(b, w);
        put_text(b, tail);
        return b;
    }
    // hello -> welcome -> client info -> track.
    Bytes join(const std::string &name, std::uint32_t proof = 0, bool password = false) {
        send(msg(kHello, {password ? 1u : 0u, 0x1234, kClientVersion}));
        Bytes w = wait_for(kWelcome);
        if (w.size() != 13) return {};
        slot = get_u32(w.data(), 1);
        session = get_u32(w.data(), 5);
        send(with_id(kClientInfo, {proof, 0, 0xC00C1E, 0, 0, 0, 0, 0}, description(name)));
        Bytes t = wait_for(kTrack);
        if (t.size() >= 5) track_seq = get_u32(t.data(), 1);
        return t;
    }
    // The next datagram of one of the given types, or an empty one after timeout_ms.
    Bytes wait_any(std::initializer_list<std::uint8_t> types, int timeout_ms = 2000) {
        Bytes b;
        for (int waited = 0; waited < timeout_ms; waited += 10)
            while (receive(b, 10)) {
                if (b[0] == kReliable) reliables.push_back(b);
                for (std::uint8_t t : types)
                    if (b[0] == t) return b;
            }
        return {};
    }
    // Acknowledges the track and every rider until the start; returns the start datagram
    // and the rider slots announced on the way.
    Bytes to_start(std::vector<std::uint32_t> *riders = nullptr) {
        send(with_id(kTrackAck, {track_seq}));
        for (int i = 0; i < 200; ++i) {
            Bytes b = wait_any({kRider, kStart});
            if (b.empty() || b[0] == kStart) return b;
            std::uint32_t v = get_u32(b.data(), 5);
            if (riders) riders->push_back(v);
            send(with_id(kRiderAck, {track_seq, v}));
        }
        return {};
    }
    // Reliable messages of one kind by sequence number (repeats collapse), acknowledging
    // every reliable message seen, until count have arrived or timeout_ms passed.
    std::map<std::uint32_t, std::string> collect(std::uint8_t kind, std::size_t count,
                                                 int timeout_ms = 2000) {
        std::map<std::uint32_t, std::string> got;
        for (int waited = 0;; waited += 20) {
            for (const Bytes &m : reliables) {
                if (m.size() < 6) continue;
                send(with_id(kAck, {get_u32(m.data(), 1)}));
                if (m[5] == kind) got[get_u32(m.data(), 1)] = std::string(m.begin() + 6, m.end());
            }
            reliables.clear();
            if (got.size() >= count || waited >= timeout_ms) return got;
            wait_for(kReliable, 20);
        }
    }
    void send_reliable(std::uint32_t seq, std::uint8_t kind, const Bytes &payload) const {
        Bytes b = with_id(kReliable, {seq});
        b.push_back(kind);
        b.insert(b.end(), payload.begin(), payload.end());
        send(b);
    }
    void send_state(std::uint32_t clock, std::uint8_t fill) const {
        send(with_id(kState, {track_seq, 0, clock}, std::string(kStateBytes, char(fill))));
    }
};

std::vector<std::string> values(const std::map<std::uint32_t, std::string> &m) {
    std::vector<std::string> v;
    for (const auto &[seq, text] : m) v.push_back(text);
    return v;
}

TrackInfo test_track() {
    TrackInfo t;
    t.dir = "testhill";
    for (int i = 0; i < kDigestBytes; ++i) t.hash.bytes[i] = std::uint8_t(i + 1);
    t.start_count = 4;
    t.first_lap_len = 3; // index 2 ends lap 1, 6 ends lap 2
    t.normal_lap_len = 4;
    return t;
}

ServerConfig fast_config() {
    ServerConfig c;
    c.laps = 1;
    c.start_delay_ms = 50;
    c.results_delay_ms = 100;
    c.timeout_ms = 5000;
    c.resend_ms = 100;
    c.gate_drop_steps = 256;
    c.session_seed = 99;
    c.quiet = true;
    return c;
}

class ServerTest : public ::testing::Test {
protected:
    void start(const ServerConfig &cfg = fast_config(), const TrackInfo &track = test_track()) {
        std::string error;
        ASSERT_TRUE(host_open(host, 0, FaultSettings{}, error)) << error;
        server_start(cfg, track, host_now_ms());
        thread = std::thread([this] { host_run(host, stop); });
    }
    void TearDown() override {
        stop = true;
        if (thread.joinable()) thread.join();
        host_close(host);
    }
    Host host;
    std::atomic<bool> stop{false};
    std::thread thread;
};

TEST_F(ServerTest, TwoRidersJoinGetEachOtherAndRaceWithRelayedStates) {
    start();
    Peer_ a(host.port), b(host.port);
    Bytes track = a.join("Alice");
    ASSERT_EQ(track.size(), 37u + 8);
    EXPECT_EQ(a.track_seq, 1u);
    EXPECT_EQ(get_u32(track.data(), 5), 0u);    // no time limit
    EXPECT_EQ(get_u32(track.data(), 9), 1u);    // laps
    EXPECT_EQ(get_u32(track.data(), 13), 256u); // gate drop
    EXPECT_EQ(std::memcmp(track.data() + 17, test_track().hash.bytes, kDigestBytes), 0);
    EXPECT_EQ(std::string(track.begin() + 37, track.end()), "testhill");
    ASSERT_FALSE(b.join("Bob").empty());
    EXPECT_NE(a.slot, b.slot);
    EXPECT_NE(a.session, b.session);

    std::vector<std::uint32_t> a_riders, b_riders;
    Bytes start_a = a.to_start(&a_riders), start_b = b.to_start(&b_riders);
    ASSERT_FALSE(start_a.empty());
    ASSERT_FALSE(start_b.empty());
    EXPECT_EQ(a_riders, std::vector<std::uint32_t>{b.slot});
    EXPECT_EQ(b_riders, std::vector<std::uint32_t>{a.slot});
    std::uint32_t gate_a = get_u32(start_a.data(), 5), gate_b = get_u32(start_b.data(), 5);
    EXPECT_NE(gate_a, gate_b);
    EXPECT_LT(gate_a, 4u);
    EXPECT_LT(gate_b, 4u);
    EXPECT_EQ(std::string(start_a.begin() + 9, start_a.end()), description("Alice"));

    // No clock before everybody is ready.
    a.send(a.with_id(kReady, {a.track_seq}));
    EXPECT_TRUE(a.wait_for(kTime, 200).empty());
    b.send(b.with_id(kReady, {b.track_seq}));
    Bytes time = b.wait_for(kStates);
    ASSERT_GE(time.size(), 17u);
    EXPECT_EQ(get_u32(time.data(), 1), b.track_seq);

    // A's state reaches B with A's slot, A's clock and the 39 bytes untouched.
    a.send_state(40, 0xAB);
    Bytes states;
    for (int i = 0; i < 50; ++i) {
        states = b.wait_for(kStates);
        if (states.size() >= 17 && get_u32(states.data(), 13) > 0) break;
    }
    ASSERT_EQ(states.size(), 17u + 47);
    EXPECT_EQ(get_u32(states.data(), 13), 1u);
    EXPECT_EQ(states[17] | states[18] << 8, int(a.slot));
    EXPECT_EQ(get_u32(states.data(), 21), 40u);
    EXPECT_EQ(Bytes(states.begin() + 25, states.end()), Bytes(kStateBytes, 0xAB));
    // A's own echo: its clock, advanced by what it waited here.
    Bytes echo;
    for (int i = 0; i < 50; ++i) {
        echo = a.wait_for(kStates);
        if (echo.size() >= 17 && get_u32(echo.data(), 9) != 0) break;
    }
    ASSERT_GE(echo.size(), 17u);
    EXPECT_GE(get_u32(echo.data(), 9), 40u);
    EXPECT_LT(get_u32(echo.data(), 9), 40u + 64);
}

TEST_F(ServerTest, StatesAreSplitIntoDatagramsOfAtMost21Riders) {
    TrackInfo t = test_track();
    t.start_count = 30;
    ServerConfig cfg = fast_config();
    cfg.max_riders = 30;
    start(cfg, t);
    std::vector<std::unique_ptr<Peer_>> riders;
    for (int i = 0; i < 24; ++i) {
        riders.push_back(std::make_unique<Peer_>(host.port));
        ASSERT_FALSE(riders.back()->join("r" + std::to_string(i)).empty());
    }
    for (auto &r : riders) ASSERT_FALSE(r->to_start().empty());
    for (auto &r : riders) r->send(r->with_id(kReady, {r->track_seq}));
    for (auto &r : riders) ASSERT_FALSE(r->wait_for(kStates).empty());
    for (std::size_t i = 1; i < riders.size(); ++i) riders[i]->send_state(10, std::uint8_t(i));
    // Rider 0 hears the 23 others in each relay: one full datagram and one of 2.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    for (Bytes b; riders[0]->receive(b, 0);) {}
    std::vector<int> counts;
    for (int i = 0; i < 4; ++i) {
        Bytes s = riders[0]->wait_for(kStates);
        ASSERT_GE(s.size(), 17u);
        counts.push_back(int(get_u32(s.data(), 13)));
        EXPECT_EQ(s.size(), 17u + 47u * counts.back());
    }
    EXPECT_TRUE(counts[0] == 2 || counts[0] == 21);
    for (std::size_t i = 1; i < counts.size(); ++i)
        EXPECT_EQ(counts[i], counts[i - 1] == 21 ? 2 : 21);
}

TEST_F(ServerTest, AdmissionRefusals) {
    ServerConfig cfg = fast_config();
    cfg.password = "sesame";
    cfg.max_riders = 1;
    start(cfg);
    // Wrong version, and a hello without a password: refused with a text.
    Peer_ v(host.port);
    v.send(msg(kHello, {1, 0, 22}));
    Bytes r = v.wait_for(kRefusal);
    EXPECT_EQ(std::string(r.begin() + 1, r.end()),
              "Server version does not match client version\n");
    v.send(msg(kHello, {0, 0, kClientVersion}));
    EXPECT_FALSE(v.wait_for(kRefusal).empty());

    // Wrong proof: refused and forgotten (the slot is free again).
    Peer_ w(host.port);
    w.send(msg(kHello, {1, 0, kClientVersion}));
    Bytes welcome = w.wait_for(kWelcome);
    ASSERT_EQ(welcome.size(), 13u);
    EXPECT_EQ(get_u32(welcome.data(), 9), kServerVersion);
    w.slot = get_u32(welcome.data(), 1);
    w.session = get_u32(welcome.data(), 5);
    w.send(w.with_id(kClientInfo, {password_proof("sesam", w.session), 0, 0, 0, 0, 0, 0, 0}));
    r = w.wait_for(kRefusal);
    EXPECT_EQ(std::string(r.begin() + 1, r.end()), "Wrong password\n");
    w.send(w.with_id(kTrackAck, {1}));
    EXPECT_TRUE(w.wait_for(kTrack, 200).empty());
    w.send(w.with_id(kDisconnect, {}));
    EXPECT_EQ(w.wait_for(kDisconnected), Bytes{kDisconnected});

    // The right proof gets the track; the next one finds the server full.
    Peer_ ok(host.port);
    ok.send(msg(kHello, {1, 0, kClientVersion}));
    welcome = ok.wait_for(kWelcome);
    ASSERT_EQ(welcome.size(), 13u);
    std::uint32_t session = get_u32(welcome.data(), 5);
    ok.slot = get_u32(welcome.data(), 1);
    ok.session = session;
    ok.send(ok.with_id(kClientInfo, {password_proof("sesame", session), 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_FALSE(ok.wait_for(kTrack).empty());
    Peer_ late(host.port);
    late.send(msg(kHello, {1, 0, kClientVersion}));
    EXPECT_EQ(late.wait_for(kFull), Bytes{kFull});
}

TEST(PasswordProof, IsTheDigestOfPasswordAndSessionInReversedByteOrder) {
    const std::uint32_t session = 0x11223344;
    const std::uint8_t data[] = {'a', 'b', 'c', 0x44, 0x33, 0x22, 0x11};
    Digest d = ripemd160(data, sizeof data);
    Bytes wire{d.bytes[3], d.bytes[2], d.bytes[1], d.bytes[0]};
    EXPECT_EQ(password_proof("abc", session), get_u32(wire.data(), 0));
}

TEST_F(ServerTest, ANewcomerInTheLobbyRestartsTheAnnouncement) {
    start();
    Peer_ a(host.port), b(host.port);
    a.join("Alice");
    ASSERT_FALSE(a.to_start().empty());
    a.send(a.with_id(kReady, {a.track_seq}));
    b.join("Bob");
    EXPECT_EQ(b.track_seq, 2u);
    Bytes restart = a.wait_for(kRestart);
    ASSERT_EQ(restart.size(), 5u);
    EXPECT_EQ(get_u32(restart.data(), 1), 2u);
    a.track_seq = 2;
    a.send(a.with_id(kRestartAck, {2}));
    Bytes track = a.wait_for(kTrack);
    ASSERT_GE(track.size(), 5u);
    EXPECT_EQ(get_u32(track.data(), 1), 2u);
    std::vector<std::uint32_t> riders;
    ASSERT_FALSE(a.to_start(&riders).empty());
    EXPECT_EQ(riders, std::vector<std::uint32_t>{b.slot});
}

TEST_F(ServerTest, ReliableMessagesAreHandledInOrderOnceAndRelayed) {
    start();
    Peer_ a(host.port), b(host.port);
    a.join("Alice");
    b.join("Bob");
    auto chat = [](const char *text) {
        Bytes p;
        put_text(p, text);
        return p;
    };
    // 7 first (fixes the expected number), then 9 before 8, then 8 twice.
    a.send_reliable(7, kMsgChat, chat("one"));
    a.send_reliable(9, kMsgChat, chat("three"));
    a.send_reliable(8, kMsgChat, chat("two\x01"));
    a.send_reliable(8, kMsgChat, chat("two again"));
    std::vector<std::uint32_t> acks;
    for (Bytes ack; acks.size() < 4 && !(ack = a.wait_for(kAck)).empty();)
        acks.push_back(get_u32(ack.data(), 1));
    EXPECT_EQ(acks, (std::vector<std::uint32_t>{7, 9, 8, 8}));
    EXPECT_EQ(values(b.collect(kMsgChat, 3)),
              (std::vector<std::string>{"Alice: one", "Alice: two", "Alice: three"}));

    // A message that is not acknowledged is repeated with the same number.
    a.reliables.clear();
    Bytes first = a.wait_for(kReliable);
    ASSERT_GE(first.size(), 6u);
    bool repeated = false;
    for (int i = 0; i < 20 && !repeated; ++i) {
        Bytes again = a.wait_for(kReliable, 1000);
        repeated = again.size() >= 6 && get_u32(again.data(), 1) == get_u32(first.data(), 1);
    }
    EXPECT_TRUE(repeated);
    // b acknowledged everything: after the last repeats in flight, silence.
    b.wait_for(kReliable, 150);
    b.reliables.clear();
    EXPECT_TRUE(b.wait_for(kReliable, 300).empty());
}

TEST_F(ServerTest, GateReportsAreRelayedAndTheLastFinishEndsTheRace) {
    start();
    Peer_ a(host.port), b(host.port);
    a.join("Alice");
    b.join("Bob");
    ASSERT_FALSE(a.to_start().empty());
    ASSERT_FALSE(b.to_start().empty());
    a.send(a.with_id(kReady, {1}));
    b.send(b.with_id(kReady, {1}));
    ASSERT_FALSE(a.wait_for(kStates).empty());
    auto gate = [](std::uint32_t seq, std::uint32_t index, std::uint32_t time) {
        Bytes p;
        put_u32(p, seq);
        put_u32(p, index);
        put_u32(p, time);
        return p;
    };
    a.send_reliable(0, kMsgGates, gate(1, 1, 500));
    a.send_reliable(1, kMsgGates, gate(1, 2, 700)); // lap 1 done: A has finished
    a.send_reliable(2, kMsgGates, gate(0, 3, 800)); // another race: ignored
    std::vector<std::vector<std::uint32_t>> seen;
    for (const auto &[seq, p] : b.collect(kMsgGates, 2)) {
        ASSERT_EQ(p.size(), 8u + 12);
        const auto *d = reinterpret_cast<const std::uint8_t *>(p.data());
        EXPECT_EQ(get_u32(d, 0), 1u); // track_seq
        EXPECT_EQ(get_u32(d, 4), 1u); // count
        seen.push_back({get_u32(d, 8), get_u32(d, 12), get_u32(d, 16)});
    }
    // B is still riding: no new race yet. B finishes after the leader: the next race.
    EXPECT_TRUE(a.wait_for(kRestart, 300).empty());
    b.send_reliable(0, kMsgGates, gate(1, 2, 900));
    Bytes restart = a.wait_for(kRestart);
    ASSERT_EQ(restart.size(), 5u);
    EXPECT_EQ(get_u32(restart.data(), 1), 2u);
}

TEST_F(ServerTest, RestartRequestLeaveAndTimeout) {
    ServerConfig cfg = fast_config();
    cfg.timeout_ms = 800;
    start(cfg);
    Peer_ a(host.port), b(host.port);
    a.join("Alice");
    b.join("Bob");
    a.to_start();
    b.to_start();
    a.send(a.with_id(kReady, {1}));
    b.send(b.with_id(kReady, {1}));
    ASSERT_FALSE(b.wait_for(kStates).empty());
    // A restart request while racing: every rider hears of the new race.
    a.send(a.with_id(kRestartRequest, {1}));
    Bytes ra = a.wait_for(kRestart), rb = b.wait_for(kRestart);
    ASSERT_EQ(rb.size(), 5u);
    EXPECT_EQ(get_u32(rb.data(), 1), 2u);
    EXPECT_EQ(ra, rb);
    // A leaves; B keeps silent and is dropped after the timeout with a disconnect.
    a.send(a.with_id(kDisconnect, {}));
    EXPECT_EQ(a.wait_for(kDisconnected), Bytes{kDisconnected});
    EXPECT_EQ(b.wait_for(kDisconnected, 3000), Bytes{kDisconnected});
    a.send(a.with_id(kTrackAck, {2}));
    EXPECT_TRUE(a.wait_for(kTrack, 200).empty());
}

TEST_F(ServerTest, RawDatagramsFollowTheWelcomeAndFilesAreDeniedByDefault) {
    ServerConfig cfg = fast_config();
    cfg.raw = {Bytes{0xFF}, Bytes{kStates, 1, 0, 0, 0}};
    cfg.no_arcade = true;
    start(cfg);
    Peer_ a(host.port);
    a.send(msg(kHello, {0, 0, kClientVersion}));
    Bytes got[3];
    for (Bytes &g : got) ASSERT_TRUE(a.receive(g, 2000));
    EXPECT_EQ(got[0][0], kWelcome);
    EXPECT_EQ(got[1], Bytes{0xFF});
    EXPECT_EQ(got[2], (Bytes{kStates, 1, 0, 0, 0}));
    a.slot = get_u32(got[0].data(), 1);
    a.session = get_u32(got[0].data(), 5);
    a.send(a.with_id(kClientInfo, {0, 0, 0, 0, 0, 0, 0, 0}, description("Alice")));
    a.wait_for(kTrack);
    a.send_reliable(0, kMsgCommand, Bytes{'s', 'e', 'n', 'd', 'f', 'i', 'l', 'e'});
    EXPECT_EQ(values(a.collect(kMsgCommand, 2)),
              (std::vector<std::string>{"no_arcade", "senddenied"}));
}

// Every datagram a client may send, cut at every length, and with a wrong slot or session,
// goes straight into the handler: nothing too short is answered, nothing crashes.
TEST(ServerDatagrams, ShortOrForeignDatagramsAreDroppedUnanswered) {
    ServerConfig cfg = fast_config();
    server_start(cfg, test_track(), 0);
    Peer p{0x7F000001, 4000};
    Bytes hello = msg(kHello, {0, 0, kClientVersion});
    server_receive(p, hello.data(), hello.size(), 0);
    std::vector<Datagram> out = server_take_outbox();
    ASSERT_EQ(out.size(), 1u);
    std::uint32_t slot = get_u32(out[0].bytes.data(), 1), session = get_u32(out[0].bytes.data(), 5);
    auto id = [&](std::uint8_t type, std::initializer_list<std::uint32_t> more, int tail) {
        Bytes b = msg(type, {slot, session});
        for (std::uint32_t w : more) put_u32(b, w);
        b.resize(b.size() + std::size_t(tail), 0x5A);
        return b;
    };
    const std::vector<Bytes> valid = {id(kClientInfo, {0, 0, 0, 0, 0, 0, 0, 0}, 20),
                                      id(kTrackAck, {1}, 0),
                                      id(kRiderAck, {1, 5}, 0),
                                      id(kReady, {1}, 0),
                                      id(kState, {1, 0, 9}, kStateBytes),
                                      id(kRestartAck, {1}, 0),
                                      id(kReliable, {0}, 1),
                                      id(kAck, {0}, 0),
                                      id(kRestartRequest, {1}, 0)};
    for (const Bytes &v : valid) {
        std::size_t min = v[0] == kClientInfo ? 41 : v[0] == kReliable ? 14 : v.size();
        for (std::size_t n = 1; n < min; ++n) {
            server_receive(p, v.data(), n, 1);
            EXPECT_TRUE(server_take_outbox().empty()) << "type " << int(v[0]) << " length " << n;
        }
        for (int which = 0; which < 3; ++which) {
            Bytes bad = v;
            if (which == 0) bad[1] ^= 1;   // another slot
            if (which == 1) bad[5] ^= 1;   // another session
            if (which == 2) bad[4] = 0x80; // a slot far beyond 159
            server_receive(p, bad.data(), bad.size(), 1);
            EXPECT_TRUE(server_take_outbox().empty()) << "type " << int(v[0]);
        }
        Peer other{0x7F000001, 4001}; // right slot and session, wrong port
        server_receive(other, v.data(), v.size(), 1);
        EXPECT_TRUE(server_take_outbox().empty()) << "type " << int(v[0]);
    }
    // The connection still works: the client info is answered with the track.
    const Bytes &info = valid[0];
    server_receive(p, info.data(), info.size(), 2);
    out = server_take_outbox();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].bytes[0], kTrack);
    server_stop();
    server_take_outbox();
}

// A client driven straight through the handler, with the clock in the test's hands.
struct Direct {
    Peer peer;
    std::uint32_t slot = 0, session = 0, next_seq = 0;

    Bytes id(std::uint8_t type, std::initializer_list<std::uint32_t> more) const {
        Bytes b = msg(type, {slot, session});
        for (std::uint32_t w : more) put_u32(b, w);
        return b;
    }
    // Sends b and returns the first answer of the given type (empty if none).
    Bytes ask(const Bytes &b, std::uint8_t type, std::int64_t now) const {
        server_receive(peer, b.data(), b.size(), now);
        for (Datagram &d : server_take_outbox())
            if (d.peer == peer && d.bytes[0] == type) return d.bytes;
        return {};
    }
    void join(std::uint16_t port) {
        peer = Peer{0x7F000001, port};
        Bytes w = ask(msg(kHello, {0, 0, kClientVersion}), kWelcome, 0);
        slot = get_u32(w.data(), 1);
        session = get_u32(w.data(), 5);
        Bytes info = id(kClientInfo, {0, 0, 0, 0, 0, 0, 0, 0});
        put_text(info, description("r" + std::to_string(port)));
        ask(info, kTrack, 0);
    }
    void to_start() const {
        Bytes b = ask(id(kTrackAck, {1}), kRider, 0);
        while (!b.empty()) b = ask(id(kRiderAck, {1, get_u32(b.data(), 5)}), kRider, 0);
    }
    void gate(std::uint32_t index, std::uint32_t time, std::int64_t now) {
        Bytes b = id(kReliable, {next_seq++});
        b.push_back(kMsgGates);
        put_u32(b, 1);
        put_u32(b, index);
        put_u32(b, time);
        server_receive(peer, b.data(), b.size(), now);
        server_take_outbox();
    }
};

// A timed race runs `laps` laps past the lap during which the time ran out; a rider who
// crosses a finish line after the leader's finish is done too.
TEST(ServerRace, TimedRaceLengthAndFinishing) {
    ServerConfig cfg = fast_config();
    cfg.minutes = 1; // the time runs out at 256 + 7680 = 7936
    cfg.laps = 1;
    server_start(cfg, test_track(), 0); // lap ends at indices 2, 6, 10
    Direct a, b, c;
    a.join(4000);
    b.join(4001);
    c.join(4002);
    for (const Direct *d : {&a, &b, &c}) {
        d->to_start();
        Bytes ready = d->id(kReady, {1});
        server_receive(d->peer, ready.data(), ready.size(), 0);
    }
    server_tick(100);
    server_take_outbox();
    ASSERT_EQ(server_status(100).phase, Phase::racing);
    struct Step {
        Direct *who;
        std::uint32_t index, time;
        Phase after;
    };
    const Step steps[] = {
        {&a, 2, 5000, Phase::racing},   {&b, 2, 5200, Phase::racing},  {&c, 2, 5300, Phase::racing},
        {&b, 6, 7900, Phase::racing}, // lap 2 first finished before the limit
        {&a, 6, 8000, Phase::racing},   {&a, 10, 9000, Phase::racing}, // lap 3 first finished after
                                                                       // it: 3 + 1 laps in all
        {&b, 10, 9050, Phase::racing},                                 // b has 3 of 4
        {&a, 14, 9900, Phase::racing},                                 // a wins
        {&c, 6, 9990, Phase::racing},   // c, lapped, crosses a line after that: done
        {&b, 14, 9995, Phase::finished} // b finishes: everybody is done
    };
    for (const Step &s : steps) {
        s.who->gate(s.index, s.time, 200);
        server_tick(200);
        server_take_outbox();
        EXPECT_EQ(server_status(200).phase, s.after) << "index " << s.index << " at " << s.time;
    }
    server_stop();
    server_take_outbox();
}

TEST(FaultPipe, DropsDuplicatesDelaysAndReordersRepeatably) {
    auto run = [](FaultSettings s) {
        FaultPipe pipe;
        fault_setup(pipe, s);
        for (std::uint8_t i = 0; i < 100; ++i) fault_submit(pipe, {Peer{}, Bytes{i}}, 0);
        std::vector<Datagram> out;
        fault_take_due(pipe, s.delay_ms - 1, out);
        std::size_t early = out.size();
        fault_take_due(pipe, 1000000, out);
        std::vector<int> order;
        for (const Datagram &d : out) order.push_back(d.bytes[0]);
        return std::make_pair(early, order);
    };
    struct Case {
        FaultSettings s;
        std::size_t min_count, max_count;
        bool in_order;
    };
    const Case cases[] = {
        {{0, 0, 0, 0, 1}, 100, 100, true},    // no faults
        {{100, 0, 0, 0, 1}, 0, 0, true},      // everything lost
        {{30, 0, 0, 0, 1}, 50, 90, true},     // about 30 % lost
        {{0, 100, 0, 0, 1}, 200, 200, false}, // everything twice
        {{0, 0, 0, 40, 1}, 100, 100, true},   // late but complete
        {{0, 0, 50, 0, 1}, 100, 100, false},  // overtaken
    };
    for (const Case &c : cases) {
        auto [early, order] = run(c.s);
        EXPECT_EQ(early, 0u) << "nothing is due before the delay";
        EXPECT_GE(order.size(), c.min_count);
        EXPECT_LE(order.size(), c.max_count);
        EXPECT_EQ(std::is_sorted(order.begin(), order.end()), c.in_order);
        EXPECT_EQ(run(c.s).second, order) << "same seed, same outcome";
    }
    FaultSettings other{30, 0, 0, 0, 2};
    EXPECT_NE(run(other).second, run({30, 0, 0, 0, 1}).second);
}

TEST(HexLines, ParsesDatagramListsAndNamesTheBadLine) {
    struct Case {
        const char *text;
        bool ok;
        std::vector<Bytes> datagrams;
        const char *error;
    };
    const Case cases[] = {
        {"# hostile\n\n0b 01000000\r\nFF\n", true, {{0x0B, 1, 0, 0, 0}, {0xFF}}, ""},
        {"   \n# only comments\n", true, {}, ""},
        {"0b\n0g\n", false, {}, "line 2: not a hex digit"},
        {"0b1\n", false, {}, "line 1: odd number of hex digits"},
        {"0 b\n", false, {}, "line 1: odd number of hex digits"},
        {"000000\n", false, {}, "line 1: datagram longer than 2 bytes"},
    };
    for (const Case &c : cases) {
        std::vector<Bytes> out;
        std::string error;
        EXPECT_EQ(parse_hex_lines(c.text, 2 + (c.ok ? 100 : 0), out, error), c.ok) << c.text;
        if (c.ok)
            EXPECT_EQ(out, c.datagrams) << c.text;
        else
            EXPECT_EQ(error, c.error) << c.text;
    }
}

// The program: on generated data it announces the hash the game computes for the same
// folder, prints its port line first, and ends with status 0 on SIGTERM.
TEST(ServerProgram, AnnouncesTheTrackHashOfTheGameAndStopsCleanly) {
    const char *data = std::getenv("VQ_TEST_DATA");
    char self[4096];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (!data || n <= 0) GTEST_SKIP() << "VQ_TEST_DATA not set";
    self[n] = 0;
    std::string exe = std::string(self).substr(0, std::string(self).rfind('/')) + "/vantorq-server";
    if (access(exe.c_str(), X_OK) != 0 || access((std::string(data) + "/rabbithill").c_str(), 0))
        GTEST_SKIP() << "needs vantorq-server and the generated tracks";

    const char *old_home = std::getenv("VQ_HOME");
    std::string saved = old_home ? old_home : "";
    setenv("VQ_HOME", data, 1);
    vfs_reset_for_tests();
    track_list_build();
    // Loaded as the game loads it: the statues' shapes are part of the hash (and none
    // looked up, or missed, in the file systems of other tests).
    shapes_free_all();
    ASSERT_TRUE(race_track_load("rabbithill", 0));
    Digest expected = track_state().hash;
    race_track_free();
    shapes_free_all();
    if (old_home)
        setenv("VQ_HOME", saved.c_str(), 1);
    else
        unsetenv("VQ_HOME");
    vfs_reset_for_tests();

    int out[2];
    ASSERT_EQ(pipe(out), 0);
    pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], 1);
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 2);
        setenv("VQ_HOME", data, 1);
        execl(exe.c_str(), exe.c_str(), "--port", "0", "--track", "rabbithill", "--laps", "2",
              nullptr);
        _exit(127);
    }
    close(out[1]);
    std::FILE *f = fdopen(out[0], "r");
    char line[256] = {};
    ASSERT_TRUE(std::fgets(line, sizeof line, f));
    int port = 0;
    ASSERT_EQ(std::sscanf(line, "vantorq-server: listening on port %d", &port), 1) << line;
    Peer_ c(port);
    Bytes track = c.join("Alice");
    ASSERT_EQ(track.size(), 37u + 10);
    EXPECT_EQ(std::memcmp(track.data() + 17, expected.bytes, kDigestBytes), 0);
    EXPECT_EQ(get_u32(track.data(), 9), 2u);
    EXPECT_EQ(std::string(track.begin() + 37, track.end()), "rabbithill");
    kill(pid, SIGTERM);
    EXPECT_EQ(c.wait_for(kDisconnected), Bytes{kDisconnected});
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    std::fclose(f);
}

} // namespace
