// Shared set-up of the client tests: a fixture track with a starting gate and a course in
// a private file system, the client on a test clock, a UDP peer standing in for the race
// server, and builders for the server's datagrams.
#pragma once
#include "race/race_fixture.h"

#include "net/netclient.h"
#include "net/wire.h"
#include "platform/process.h"
#include "platform/udp.h"
#include "race/history.h"
#include "track/track.h"

#include <initializer_list>
#include <string>
#include <vector>

inline double g_test_now = 1000.0;
inline double test_clock() {
    return g_test_now;
}

// Builds a datagram: the type byte, then 32-bit little-endian values and raw bytes.
struct Dgram {
    Bytes b;
    explicit Dgram(std::uint8_t type) { b.push_back(type); }
    Dgram &u32(std::uint32_t v) {
        std::uint8_t p[4];
        put_u32(p, v);
        b.insert(b.end(), p, p + 4);
        return *this;
    }
    Dgram &u16(std::uint16_t v) {
        b.push_back(std::uint8_t(v));
        b.push_back(std::uint8_t(v >> 8));
        return *this;
    }
    Dgram &u8(std::uint8_t v) {
        b.push_back(v);
        return *this;
    }
    Dgram &raw(const void *p, std::size_t n) {
        const auto *c = static_cast<const std::uint8_t *>(p);
        b.insert(b.end(), c, c + n);
        return *this;
    }
    Dgram &text(const std::string &s) { return raw(s.data(), s.size()); }
    Dgram &fill(std::size_t n, std::uint8_t v = 0) {
        b.insert(b.end(), n, v);
        return *this;
    }
};

inline void feed(const Bytes &b) {
    net_handle_datagram(b.data(), b.size());
}
inline void feed(const Dgram &d) {
    feed(d.b);
}

// A bound UDP socket on 127.0.0.1 that plays the server (or a stranger).
struct TestPeer {
    int sock = -1;
    int port = 0;
    TestPeer() {
        sock = udp_open(0);
        port = udp_local_port(sock);
    }
    ~TestPeer() { udp_close(sock); }
    // Every datagram waiting now, with the sender of the last one in from.
    std::vector<Bytes> take(UdpAddress *from = nullptr) {
        std::vector<Bytes> out;
        std::uint8_t buf[2048];
        UdpAddress a;
        for (;;) {
            int n = udp_receive(sock, buf, sizeof buf, a);
            if (n < 0) break;
            out.emplace_back(buf, buf + n);
            if (from) *from = a;
        }
        return out;
    }
    void send(const UdpAddress &to, const Bytes &b) const {
        udp_send(sock, to, b.data(), b.size());
    }
    std::string address() const { return "127.0.0.1:" + std::to_string(port); }
};

// Five start positions and a three-gate course on the flat fixture track.
inline const char *const kNetCourse = "startinggate:\n"
                                      "[200 0 300] 0\n"
                                      "[208 0 300] 0\n"
                                      "[216 0 300] 0\n"
                                      "[224 0 300] 0\n"
                                      "[232 0 300] 0\n"
                                      "checkpoints:\n"
                                      "10 [216 0 200] [0 0 -1]\n"
                                      "10 [300 0 100] [1 0 0]\n"
                                      "10 [216 0 50] [0 0 1]\n"
                                      "firstlap:\n0 1 2\nnormallap:\n0 1 2\n";

inline bool messages_contain(const std::string &needle) {
    const MessageRing &r = messages_state();
    for (int i = 0; i < kMessageRingSize; ++i)
        if (std::string(r.lines[i]).find(needle) != std::string::npos) return true;
    return false;
}
inline int messages_count(const std::string &needle) {
    const MessageRing &r = messages_state();
    int n = 0;
    for (int i = 0; i < kMessageRingSize; ++i)
        if (std::string(r.lines[i]).find(needle) != std::string::npos) ++n;
    return n;
}

// The fixture track installed and listed; the client reset on the test clock with the
// session hooks it serves.
class NetTest : public RaceTrackTest {
protected:
    Digest track_hash;
    static constexpr std::uint32_t kSession = 0x1234;
    static constexpr int kOwnSlot = 2;
    static constexpr int kRemoteSlot = 5;

    void SetUp() override {
        RaceTrackTest::SetUp();
        g_test_now = 1000.0;
        net_set_clock(test_clock);
        net_leave();
        process_flags() = ProcessFlags{};
        process_flags().stock_physics = true;
        write_track(kNetCourse);
        ASSERT_EQ(track_list_build(), 1);
        ASSERT_TRUE(track_load("tracks/fixture", 0));
        track_hash = track_state().hash;
        SessionHooks h;
        net_fill_session_hooks(h);
        session_hooks_install(h);
        history_clear_all();
        messages_clear();
    }
    void TearDown() override {
        net_leave();
        net_set_clock(nullptr);
        process_flags() = ProcessFlags{};
        RaceTrackTest::TearDown();
    }

    // Connects to peer: after this poll the hello is on its way.
    void connect(TestPeer &peer) {
        net_connect(peer.address().c_str());
        net_poll();
        ASSERT_TRUE(net_connected());
    }
    static Dgram welcome(std::uint32_t slot = kOwnSlot, std::uint32_t version = kServerProtocol) {
        return std::move(Dgram(kSrvWelcome).u32(slot).u32(kSession).u32(version));
    }
    Dgram track(std::uint32_t seq = 1, const std::string &folder = "tracks/fixture",
                std::int32_t laps = 2, std::int32_t minutes = 0) const {
        Dgram d(kSrvTrack);
        d.u32(seq).u32(std::uint32_t(minutes * 60 * 128)).u32(std::uint32_t(laps)).u32(1000);
        d.raw(track_hash.bytes, 20).text(folder);
        return d;
    }
    static Dgram rider(std::uint32_t v, const std::string &desc = "rm125|||||\n12\nBob",
                       std::uint32_t seq = 1) {
        return std::move(Dgram(kSrvRider).u32(seq).u32(v).text(desc));
    }
    static Dgram start(std::uint32_t gate = 0, std::uint32_t seq = 1) {
        return std::move(Dgram(kSrvStart).u32(seq).u32(gate).text("rm125|||||\n7\nMe"));
    }
    static Dgram time(std::int32_t t, std::uint32_t echo = 0, std::uint32_t seq = 1) {
        return std::move(Dgram(kSrvTime).u32(seq).u32(std::uint32_t(t)).u32(echo));
    }
    static Dgram reliable(std::uint32_t seq, std::uint8_t kind, const Bytes &payload) {
        return std::move(Dgram(kSrvReliable).u32(seq).u8(kind).raw(payload.data(), payload.size()));
    }
    static Dgram reliable_text(std::uint32_t seq, std::uint8_t kind, const std::string &t) {
        return reliable(seq, kind, Bytes(t.begin(), t.end()));
    }
    // Welcome, track, one remote rider in slot 5, the start and the first server time.
    void to_racing(std::int32_t server_time = 500) {
        feed(welcome());
        feed(track());
        feed(rider(kRemoteSlot));
        feed(start());
        feed(time(server_time));
    }
};
