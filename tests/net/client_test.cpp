// The race-server client: datagram layouts, the password proof, rider descriptions, the
// connection states, the start of a session from the server's slot table, received
// states and gate reports, reliable messages both ways, the server's commands, offered
// files, simulated trouble, and a table of hostile datagrams.
#include "net_fixture.h"

#include "core/mainloop.h"
#include "ui/menu.h"

#include "platform/random.h"
#include "race/demo.h"
#include "race/timing.h"
#include "sim/bike.h"
#include "sim/rider.h"
#include "sim/shapes.h"
#include "sim/state_record.h"
#include "sim/world.h"
#include "support/log_capture.h"
#include "track/ripemd160.h"

#include <cmath>
#include <cstring>
#include <sstream>
#include <unistd.h>

namespace {

std::uint32_t u32_at(const Bytes &b, std::size_t at) {
    return get_u32(b.data() + at);
}

TEST(NetWire, ClientInfoCarriesTheProofInDigestOrderAndTheCookie) {
    const std::string password = "hunter2";
    const std::uint32_t session = 0xA1B2C3D4;
    std::string fed = password + std::string("\xD4\xC3\xB2\xA1", 4);
    Digest d = ripemd160(fed.data(), fed.size());
    Bytes b = wire_client_info(3, session, password_proof(password, session), 0xCAFEF00D, "desc");
    ASSERT_EQ(b.size(), 45u);
    EXPECT_EQ(b[0], kMsgClientInfo);
    EXPECT_EQ(u32_at(b, 1), 3u);
    EXPECT_EQ(u32_at(b, 5), session);
    EXPECT_EQ(b[9], d.bytes[3]);
    EXPECT_EQ(b[10], d.bytes[2]);
    EXPECT_EQ(b[11], d.bytes[1]);
    EXPECT_EQ(b[12], d.bytes[0]);
    EXPECT_EQ(u32_at(b, 17), 0xCAFEF00Du);
    EXPECT_EQ(std::string(b.begin() + 41, b.end()), "desc");
    Bytes hello = wire_hello(true, 77);
    ASSERT_EQ(hello.size(), 13u);
    EXPECT_EQ(hello[1], 1);
    EXPECT_EQ(u32_at(hello, 9), kClientProtocol);
    EXPECT_EQ(wire_state(1, 2, 3, 4, 5, BikeStateRecord{}).size(), 60u);
    EXPECT_EQ(wire_reliable(1, 2, 3, 19, Bytes(600, 'x')).size(), 14u + 466u);
}

TEST(NetWire, AddressesSplitIntoHostAndPort) {
    struct Case {
        const char *text;
        const char *host;
        int port;
        bool ok;
    } cases[] = {
        {"example.org", "example.org", 19800, true},
        {"example.org:2000", "example.org", 2000, true},
        {"10.0.0.1:65535", "10.0.0.1", 65535, true},
        {"host:notaport", "host:notaport", 19800, true}, // not a number: part of the host
        {"host:70000", "host:70000", 19800, true},       // out of range
        {"host:0", "host:0", 19800, true},
        {"a:b:123", "a:b", 123, true}, // the last ":" counts
        {":123", "", 123, false},
        {"", "", 19800, false},
    };
    for (const Case &c : cases) {
        std::string host;
        int port = 0;
        EXPECT_EQ(udp_split_address(c.text, host, port), c.ok) << c.text;
        EXPECT_EQ(host, c.host) << c.text;
        EXPECT_EQ(port, c.port) << c.text;
    }
    UdpAddress a;
    EXPECT_TRUE(udp_resolve("127.0.0.1:4567", a));
    EXPECT_EQ(a.ip, 0x7f000001u);
    EXPECT_EQ(a.port, 4567);
}

TEST(NetWire, DescriptionsRoundTripShortenAndAreCleaned) {
    RiderIdentity who{"kx125",
                      "12",
                      "Ann",
                      "@rider_body-alt1.png",
                      "@rider_head-alt2.png",
                      "@kx125-alt1.png",
                      "@wheels-alt1.png"};
    std::string text = description_text(who);
    EXPECT_EQ(text, "kx125|@rider_body-alt1.png|@kx125-alt1.png|@wheels-alt1.png|"
                    "@rider_head-alt2.png\n12\nAnn");
    RiderIdentity back =
        description_parse(reinterpret_cast<const std::uint8_t *>(text.data()), text.size());
    EXPECT_EQ(back.bike, who.bike);
    EXPECT_EQ(back.body, who.body);
    EXPECT_EQ(back.head, who.head);
    EXPECT_EQ(back.bike_texture, who.bike_texture);
    EXPECT_EQ(back.wheels, who.wheels);
    EXPECT_EQ(back.number, "12");
    EXPECT_EQ(back.name, "Ann");

    who.body = std::string(500, 'b');
    EXPECT_EQ(description_text(who), "kx125\n12\nAnn");

    struct Case {
        std::string text;
        std::string bike, body, number, name;
    } cases[] = {
        {"rm125|../../etc/passwd|x|y|z\n1234\nBob", "rm125", "", "123", "Bob"},
        {"rm125|@a/b.png\n5", "rm125", "", "5", ""},
        {"rm125|.hidden\n\nN\x1b[2Jame", "rm125", "", "", "N [2Jame"},
        {"cr125|@ok(1)-x.png||||extra|fields\n7\n" + std::string(100, 'n'), "cr125", "@ok(1)-x.png",
         "7", std::string(31, 'n')},
        {"", "", "", "", ""},
        {std::string("rm\0"
                     "125|x\n1\n2",
                     13),
         "rm", "", "", ""}, // stops at the NUL
    };
    for (const Case &c : cases) {
        RiderIdentity r =
            description_parse(reinterpret_cast<const std::uint8_t *>(c.text.data()), c.text.size());
        EXPECT_EQ(r.bike, c.bike) << c.text;
        EXPECT_EQ(r.body, c.body) << c.text;
        EXPECT_EQ(r.number, c.number) << c.text;
        EXPECT_EQ(r.name, c.name) << c.text;
    }
}

// ---- The connection ----

TEST_F(NetTest, ConnectSendsHelloAndAWrongServerVersionLeaves) {
    TestPeer peer;
    connect(peer);
    std::vector<Bytes> got = peer.take();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].size(), 13u);
    EXPECT_EQ(got[0][0], kMsgHello);
    EXPECT_EQ(u32_at(got[0], 9), 23u);
    EXPECT_TRUE(messages_contain("Contacting server"));

    // Hello again once a second only.
    g_test_now += 0.5;
    net_poll();
    EXPECT_TRUE(peer.take().empty());
    g_test_now += 0.6;
    net_poll();
    EXPECT_EQ(peer.take().size(), 1u);

    feed(welcome(kOwnSlot, 5));
    EXPECT_TRUE(messages_contain("Server version does not match client version"));
    EXPECT_EQ(net_client().state, kNetLeaving);
    // Leaving repeats the disconnect each second and gives up after 3 s.
    for (int k = 0; k < 6; ++k) {
        net_poll();
        g_test_now += 0.55;
    }
    EXPECT_EQ(peer.take().size(), 3u);
    EXPECT_TRUE(net_connected());
    net_poll();
    EXPECT_FALSE(net_connected());
    EXPECT_EQ(net_client().state, kNetConnecting);
}

TEST_F(NetTest, ConnectingNeedsTheStockPhysicsFilesAndAResolvableAddress) {
    process_flags().stock_physics = false;
    net_connect("127.0.0.1:1");
    net_poll();
    EXPECT_FALSE(net_connected());
    EXPECT_TRUE(messages_contain("Fixed file mismatch"));
    EXPECT_TRUE(net_client().pending_address.empty());
    process_flags().stock_physics = true;
    net_connect("no-such-host.invalid");
    net_poll();
    EXPECT_FALSE(net_connected());
    EXPECT_TRUE(messages_contain("Can't resolve address"));
}

TEST_F(NetTest, HandshakeStartsTheSessionFromTheServersSlotTable) {
    TestPeer peer;
    process_flags().has_password = true;
    process_flags().password = "pw";
    connect(peer);
    peer.take();
    feed(welcome());
    EXPECT_EQ(net_client().state, kNetIntroducing);
    net_poll();
    std::vector<Bytes> got = peer.take();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0][0], kMsgClientInfo);
    EXPECT_EQ(u32_at(got[0], 1), std::uint32_t(kOwnSlot));
    EXPECT_EQ(u32_at(got[0], 9), password_proof("pw", kSession));
    EXPECT_EQ(u32_at(got[0], 17), net_client().cookie);

    feed(track());
    EXPECT_EQ(net_client().state, kNetGotTrack);
    feed(rider(kRemoteSlot));
    feed(rider(kRemoteSlot - 1)); // not above rider_ack: ignored
    EXPECT_EQ(net_client().state, kNetRiders);
    EXPECT_EQ(net_client().rider_ack, std::uint32_t(kRemoteSlot));
    EXPECT_FALSE(net_client().remote[kRemoteSlot - 1].present);
    net_poll();
    got = peer.take();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0][0], kMsgRiderAck);
    EXPECT_EQ(u32_at(got[0], 13), std::uint32_t(kRemoteSlot));

    feed(start(1));
    EXPECT_EQ(net_client().state, kNetStarted);
    ASSERT_TRUE(session().online);
    EXPECT_EQ(session().gate_drop, 1000);
    EXPECT_EQ(session().laps, 2);
    EXPECT_EQ(session().local_slot, kOwnSlot);
    EXPECT_EQ(session_slot(kRemoteSlot).kind, kRiderRecorded);
    ASSERT_NE(session_slot(kRemoteSlot).bike, nullptr);
    EXPECT_EQ(session_slot(kRemoteSlot).name, "Bob");
    EXPECT_EQ(session_rider_count(), 2);
    EXPECT_FALSE(net_server_started());

    feed(time(-5)); // negative server times are ignored
    EXPECT_FALSE(net_server_started());
    feed(time(640));
    EXPECT_EQ(net_client().state, kNetRacing);
    EXPECT_EQ(session().clock, 640);
    EXPECT_TRUE(messages_contain("2 laps"));
    // Racing: a state packet every 4th step of the session clock.
    peer.take();
    net_poll();
    got = peer.take();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].size(), 60u);
    EXPECT_EQ(got[0][0], kMsgState);
    EXPECT_EQ(u32_at(got[0], 13), 641u); // the server time, advanced by the poll
    session().clock = 641;
    net_poll();
    EXPECT_TRUE(peer.take().empty());
}

TEST_F(NetTest, TrackProblemsLeaveWithTheReason) {
    struct Case {
        const char *folder;
        bool modified;
        const char *message;
    } cases[] = {
        {"tracks/elsewhere", false, "Can't find track 'tracks/elsewhere'"},
        {"tracks/fixture", true, "Client track modified - does not match server's track"},
    };
    for (const Case &c : cases) {
        net_leave();
        messages_clear();
        TestPeer peer;
        connect(peer);
        feed(welcome());
        Dgram t = track(1, c.folder);
        if (c.modified) t.b[17] ^= 1;
        feed(t);
        feed(start());
        EXPECT_EQ(net_client().state, kNetLeaving) << c.folder;
        EXPECT_TRUE(messages_contain(c.message)) << c.folder;
    }
}

TEST_F(NetTest, RaceValuesAndSlotsFromTheServerAreBounded) {
    feed(welcome(kNoSlot)); // the welcome's slot must be a slot
    EXPECT_EQ(net_client().state, kNetLeaving);
    net_leave();
    feed(welcome());
    Dgram t(kSrvTrack);
    t.u32(1).u32(0x7fffffff).u32(0xfffffff0u).u32(0x7ffffff0).raw(track_hash.bytes, 20);
    t.text(std::string(2000, 'x')); // folder unterminated and too long
    feed(t);
    EXPECT_TRUE(messages_contain("Can't find track"));
    net_leave();
    feed(welcome());
    Dgram big(kSrvTrack);
    big.u32(1).u32(0x7fffffff).u32(0x7fffffff).u32(0x7fffffff).raw(track_hash.bytes, 20);
    big.text("tracks/fixture");
    feed(big);
    EXPECT_LE(net_client().laps, 1000);
    EXPECT_LE(net_client().time_limit, 128 * 60 * 1000);
    EXPECT_LE(net_client().gate_drop, 1 << 30);
    // Rider numbers whose slot is out of range or our own make no rider.
    feed(rider(0x40000000u | 200));
    feed(rider(kOwnSlot));
    EXPECT_EQ(net_client().state, kNetGotTrack);
    feed(rider(0xC0000000u | kRemoteSlot)); // flag bits above the slot
    EXPECT_TRUE(net_client().remote[kRemoteSlot].present);
    feed(start(5000)); // no such start position: none
    EXPECT_EQ(net_client().gate, kNoSlot);
    EXPECT_EQ(session_slot(kOwnSlot).kind, kRiderLocal);
}

// ---- Received states ----

Bytes states_packet(std::uint32_t count, const std::vector<std::pair<int, int>> &entries,
                    std::int32_t server_time = 700) {
    Dgram d(kSrvStates);
    d.u32(1).u32(std::uint32_t(server_time)).u32(0).u32(count);
    for (auto [slot, time] : entries) {
        d.u16(std::uint16_t(slot)).u16(0xBEEF).u32(std::uint32_t(time));
        BikeStateRecord r;
        r.bytes[0] = std::uint8_t(time);
        d.raw(r.bytes, kStateRecordSize);
    }
    return d.b;
}

TEST_F(NetTest, StatesGoIntoTheRemoteRidersHistoriesNewestOnly) {
    to_racing();
    feed(states_packet(2, {{kRemoteSlot, 600}, {kRemoteSlot, 590}}));
    EXPECT_EQ(history_latest_time(kRemoteSlot), 600);
    EXPECT_EQ(net_client().last_update[kRemoteSlot], 600);
    EXPECT_EQ(net_client().rider_flags[kRemoteSlot], 0xBEEF);
    EXPECT_EQ(net_client().server_time, 700);
    // Not a remote rider, our own slot, a slot beyond 159 read as unsigned, a negative
    // time: nothing is stored.
    feed(states_packet(4, {{3, 610}, {kOwnSlot, 610}, {0xFFFF, 610}, {kRemoteSlot, -7}}));
    EXPECT_EQ(history_latest_time(3), -1);
    EXPECT_EQ(history_latest_time(kOwnSlot), -1);
    EXPECT_EQ(history_latest_time(kRemoteSlot), 600);
}

// The estimate of the server's clock advances one step per poll between announcements,
// and every newer announcement resets it, downward too; older (reordered) ones are ignored.
TEST_F(NetTest, TheServerClockEstimateFollowsEveryNewerAnnouncement) {
    TestPeer server;
    connect(server);
    to_racing(500);
    ASSERT_EQ(net_client().state, kNetRacing);
    for (int k = 0; k < 200; ++k) net_poll();
    EXPECT_EQ(net_client().server_time, 700);
    feed(time(600));
    EXPECT_EQ(net_client().server_time, 600);
    feed(time(590)); // older than the newest announcement
    EXPECT_EQ(net_client().server_time, 600);
    net_poll();
    EXPECT_EQ(net_client().server_time, 601);
    feed(states_packet(0, {}, 650));
    EXPECT_EQ(net_client().server_time, 650);
}

// Whether a remote rider is still there is judged by when its states arrive here, never by
// its own stamps (its clock may run apart from ours): once our rider finished, a remote
// rider still racing holds the race open while its states keep arriving, however old their
// stamps, and is left out a second after they stop.
TEST_F(NetTest, ARemoteRiderHoldsTheRaceOpenWhileItsStatesArrive) {
    TestPeer server;
    connect(server);
    to_racing(500);
    ASSERT_EQ(net_client().state, kNetRacing);
    RaceSession &s = session();
    Bike *me = session_slot(kOwnSlot).bike;
    Bike *other = session_slot(kRemoteSlot).bike;
    ASSERT_TRUE(me && other);
    const long long finish = final_lap_end(gates(), s.total_laps);
    me->gates.gate_times.clear();
    for (long long k = 0; k <= finish; ++k) me->gates.gate_times.push_back(s.gate_drop + 100 * int(k + 1));
    me->gates.next_gate = int(finish + 1);
    other->gates.gate_times = {s.gate_drop + 150};
    other->gates.next_gate = 1;
    s.clock = s.gate_drop + 100 * int(finish + 2);
    RaceLaps race{s.total_laps, &me->gates};
    ASSERT_TRUE(has_finished(gates(), me->gates, race));

    // 400 steps of states stamped 600 steps in the past, one every 4 steps.
    for (int k = 0; k < 400; ++k) {
        net_poll();
        s.clock++;
        if (k % 4 == 0) feed(states_packet(1, {{kRemoteSlot, s.clock - 600}}, s.clock));
        standings_update();
        ASSERT_FALSE(s.results_final) << "closed " << k << " steps in";
    }
    // Silence: the rider holds the race for a second more, then not.
    int held = 0;
    while (!s.results_final && held < 1000) {
        net_poll();
        s.clock++;
        standings_update();
        held++;
    }
    EXPECT_GE(held, kRemoteGoneSteps - 4);
    EXPECT_LE(held, kRemoteGoneSteps + 2);
}

// ---- Online pacing, closed over a server whose clock runs at real time ----

// The wall clock is the test clock; frames take a varying time to draw, one of them stalls.
struct PacingRun {
    double origin = 0;      // wall clock at server time 500
    int last_block = -1;    // the server announces its time every 4 steps
    double stall = 0;       // seconds the next drawn frame takes on top
    int frames = 0;
};
PacingRun g_pacing;

int true_server_time() {
    return 500 + int(std::floor((g_test_now - g_pacing.origin) * 128.0));
}
double pacing_now(void *) {
    return g_test_now;
}
void pacing_sleep(void *, double seconds) {
    g_test_now += std::max(0.0, seconds);
}
void pacing_draw() {
    // Frames of 4 to 40 ms, as a loaded machine draws them.
    static const double kFrame[] = {0.016, 0.004, 0.031, 0.012, 0.040, 0.009, 0.022};
    g_test_now += kFrame[g_pacing.frames++ % 7] + g_pacing.stall;
    g_pacing.stall = 0;
}
// After each race step: the server's time every 4 steps, taken by the next step's poll.
void pacing_race_step() {
    session().clock++;
    int t = true_server_time();
    if (t / 4 != g_pacing.last_block) {
        g_pacing.last_block = t / 4;
        feed(Dgram(kSrvTime).u32(1).u32(std::uint32_t(t)).u32(0));
    }
}

TEST_F(NetTest, OnlinePacingFollowsTheServersClockAndRecoversAfterAStall) {
    TestPeer server;
    connect(server);
    to_racing(500);
    ASSERT_EQ(net_client().state, kNetRacing);
    session().gate_drop = 0; // racing, not waiting for the drop
    menu_state().page = kMenuClosed;
    g_pacing = PacingRun{};
    g_pacing.origin = g_test_now;
    LoopHooks h{};
    h.track_loaded = [] { return true; };
    h.connected = net_connected;
    h.server_started = net_server_started;
    h.server_step = [] { return net_server_step(session().clock); };
    h.race_step = pacing_race_step;
    h.draw_frame = pacing_draw;
    mainloop_init(LoopClock{pacing_now, pacing_sleep, nullptr}, h);

    int worst = 0;
    while (g_test_now - g_pacing.origin < 100) {
        ASSERT_TRUE(mainloop_frame());
        worst = std::max(worst, std::abs(true_server_time() - session().clock));
    }
    EXPECT_LE(worst, 8) << "the client left the server's clock";

    // A 2 s stall (a stopped process): back within 8 steps of the server in 10 s.
    g_pacing.stall = 2.0;
    const double stalled = g_test_now;
    double back = -1;
    while (g_test_now - stalled < 20) {
        ASSERT_TRUE(mainloop_frame());
        bool close = std::abs(true_server_time() - session().clock) <= 8;
        if (close && back < 0) back = g_test_now - stalled;
        if (!close) back = -1;
    }
    EXPECT_GE(back, 0) << "never came back";
    EXPECT_LE(back, 10.0);
    menu_state() = MenuState{};
}

TEST_F(NetTest, AStatesPacketShorterThanItsCountStopsAtTheMissingEntry) {
    to_racing();
    Bytes one = states_packet(3, {{kRemoteSlot, 600}});
    ASSERT_EQ(one.size(), 64u); // entry 0 needs exactly 64 bytes
    feed(one);
    EXPECT_EQ(history_latest_time(kRemoteSlot), 600);
    EXPECT_EQ(messages_count("State packet too small"), 1);

    messages_clear();
    Bytes cut = states_packet(1, {{kRemoteSlot, 610}});
    cut.pop_back();
    feed(cut);
    EXPECT_EQ(history_latest_time(kRemoteSlot), 600);
    EXPECT_EQ(messages_count("State packet too small"), 1);

    messages_clear();
    feed(states_packet(0xFFFFFFFFu, {{kRemoteSlot, 620}, {kRemoteSlot, 630}}));
    EXPECT_EQ(history_latest_time(kRemoteSlot), 630);
    EXPECT_EQ(messages_count("State packet too small"), 1);
}

// Online the local rider collides with a remote rider only while it races on a start
// position of its own; in warm-up (no start position) the remote riders are shown 127
// steps in the past and nobody collides.
TEST_F(NetTest, RemoteRidersAreSolidOnlyForARiderWithAStartPosition) {
    struct Case {
        std::uint32_t gate;
        bool touches;
        bool shown_past;
    } cases[] = {{0, true, false}, {kNoSlot, false, true}};
    // Every bike part a ball of one sphere.
    for (const char *shape : {"generic_frame", "generic_fork_upper", "generic_fork_lower",
                              "generic_swingarm", "front_wheel", "rear_wheel", "generic_rider"})
        sandbox.write_install(std::string(shape) + ".shp", "1\n0 0 0\n0.8 1.0 2500 250\n");
    sandbox.reset();
    shapes_free_all();
    for (const Case &c : cases) {
        net_leave();
        feed(welcome());
        feed(track());
        feed(rider(kRemoteSlot));
        feed(start(c.gate));
        feed(time(500));
        ASSERT_EQ(net_client().state, kNetRacing);
        Bike *me = session_slot(kOwnSlot).bike;
        Bike *other = session_slot(kRemoteSlot).bike;
        ASSERT_TRUE(me && other);
        // 127 steps back the remote rider stood at its own place; now it is on top of us.
        BikeStateRecord away = bike_state_encode(other), on_me = bike_state_encode(me);
        double away_at[3], on_me_at[3];
        state_record_frame_position(away, away_at);
        state_record_frame_position(on_me, on_me_at);
        ASSERT_GT(std::abs(away_at[0] - on_me_at[0]) + std::abs(away_at[2] - on_me_at[2]), 8.0);
        const int now = session().clock;
        Dgram d(kSrvStates);
        d.u32(1).u32(std::uint32_t(now)).u32(0).u32(2);
        d.u16(kRemoteSlot).u16(0).u32(std::uint32_t(now - 127)).raw(away.bytes, kStateRecordSize);
        d.u16(kRemoteSlot).u16(0).u32(std::uint32_t(now)).raw(on_me.bytes, kStateRecordSize);
        feed(d);
        session_step();
        Vec3 shown = body_position(other->body[kBodyFrame]);
        const double *expected = c.shown_past ? away_at : on_me_at;
        EXPECT_NEAR(shown.x, expected[0], 1.0) << c.gate;
        EXPECT_NEAR(shown.z, expected[2], 1.0) << c.gate;
        for (int k = 0; k < 3; ++k) session_step();
        EXPECT_EQ(me->last_bike_contact_step >= 0, c.touches) << c.gate;
    }
    net_leave();
    session_free_riders();
    shapes_free_all(); // the balls stay with this test
}

// An online race is recorded with every rider, remote ones too; in warm-up without the
// local rider.
TEST_F(NetTest, TheDemoOfAnOnlineRaceHoldsTheLocalRiderOnlyWithAStartPosition) {
    settings().record.index = 1;
    struct Case {
        std::uint32_t gate;
        const char *riders; // the header's rider count and the names in slot order
    } cases[] = {{0, "VQ06 2|Me|Bob|"}, {kNoSlot, "VQ06 1|Bob|"}};
    for (const Case &c : cases) {
        net_leave();
        settings().setup.name.text = "Me";
        feed(welcome());
        feed(track());
        feed(rider(kRemoteSlot));
        feed(start(c.gate));
        ASSERT_EQ(net_client().state, kNetStarted);
        demo_record_stop();
        std::istringstream in(sandbox.dir().read("xdg/Vantorq/demos/default.vqdemo"));
        std::string header, line;
        std::getline(in, header);
        int riders = -1;
        ASSERT_EQ(std::sscanf(header.c_str(), "VQ06 %d", &riders), 1) << header;
        std::getline(in, line); // the track
        std::string got = "VQ06 " + std::to_string(riders) + "|";
        for (int r = 0; r < riders; ++r) {
            std::string desc, number, name, empty;
            std::getline(in, desc);
            std::getline(in, number);
            std::getline(in, name);
            std::getline(in, empty);
            got += name + "|";
        }
        EXPECT_EQ(got, c.riders);
    }
    settings().record.index = 0;
}

// ---- Reliable messages ----

TEST_F(NetTest, ReliableMessagesAreHandledInOrderAndAckedOnlyWhenTaken) {
    TestPeer peer;
    connect(peer);
    feed(welcome());
    peer.take();
    feed(reliable_text(1, kKindChat, "second"));
    feed(reliable_text(1, kKindChat, "second")); // duplicate of a queued one
    EXPECT_FALSE(messages_contain("second"));
    feed(reliable_text(0, kKindChat, "first"));
    EXPECT_EQ(net_client().in_seq, 2u);
    const MessageRing &r = messages_state();
    EXPECT_STREQ(r.lines[(r.next + kMessageRingSize - 1) % kMessageRingSize], "second");
    EXPECT_STREQ(r.lines[(r.next + kMessageRingSize - 2) % kMessageRingSize], "first");
    EXPECT_EQ(messages_count("second"), 1);

    feed(reliable_text(0, kKindChat, "old"));        // behind: acknowledged only
    feed(reliable_text(2 + 256, kKindChat, "far"));  // beyond the window: not taken
    feed(reliable_text(2 + 255, kKindChat, "edge")); // the last one queued
    EXPECT_EQ(net_client().in_queue.size(), 1u);
    EXPECT_FALSE(messages_contain("old"));
    std::vector<std::uint32_t> acks;
    for (const Bytes &b : peer.take()) {
        ASSERT_EQ(b.size(), 13u);
        ASSERT_EQ(b[0], kMsgAck);
        acks.push_back(u32_at(b, 9));
    }
    EXPECT_EQ(acks, (std::vector<std::uint32_t>{1, 1, 0, 0, 257}));
}

TEST_F(NetTest, OnlyTheFirstQueuedMessageIsInFlightUntilAcknowledged) {
    TestPeer peer;
    connect(peer);
    feed(welcome());
    net_poll(); // the client info
    peer.take();
    net_queue_reliable(kKindChat, "one", 3);
    net_queue_reliable(kKindChat, std::string(600, 'z').data(), 600);
    net_poll();
    std::vector<Bytes> got = peer.take();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0][0], kMsgReliable);
    EXPECT_EQ(u32_at(got[0], 9), 0u);
    g_test_now += 0.3;
    net_poll();
    EXPECT_TRUE(peer.take().empty());
    g_test_now += 0.3; // resent 0.5 s later
    net_poll();
    EXPECT_EQ(peer.take().size(), 1u);
    feed(Dgram(kSrvAck).u32(7)); // not the first: nothing
    EXPECT_EQ(net_client().out_queue.size(), 2u);
    feed(Dgram(kSrvAck).u32(0));
    net_poll();
    got = peer.take();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(u32_at(got[0], 9), 1u);
    EXPECT_EQ(got[0].size(), 14u + 466u); // the payload is cut to 466 bytes
}

// ---- Gates ----

TEST_F(NetTest, GateReportsOfOtherRidersAreBoundedAndOursAreAllReported) {
    TestPeer peer;
    connect(peer);
    to_racing();
    constexpr int kEntries = 10;
    Bytes p(8 + 12 * kEntries);
    put_u32(&p[0], 1);
    put_u32(&p[4], 0xFFFFFFFFu); // claims far more entries than the payload holds
    // Two good entries, then: our own slot, slots out of range or without a bike, indices
    // before the start or beyond the race's last finish line (index 5 of two laps on the
    // three-gate course), and a negative time.
    const std::int32_t entries[kEntries][3] = {{kRemoteSlot, 0, 900},
                                               {kRemoteSlot, 1, 950},
                                               {kOwnSlot, 0, 1},
                                               {160, 0, 1},
                                               {3, 0, 1},
                                               {kRemoteSlot, -1, 1},
                                               {-1, 0, 1},
                                               {kRemoteSlot, 6, 1000},
                                               {kRemoteSlot, 1, -5},
                                               {kRemoteSlot, 1 << 16, 1}};
    for (int k = 0; k < kEntries; ++k)
        for (int f = 0; f < 3; ++f) put_u32(&p[8 + 12 * k + 4 * f], std::uint32_t(entries[k][f]));
    feed(reliable(0, kKindGates, p));
    const RiderGates &g = session_slot(kRemoteSlot).bike->gates;
    EXPECT_EQ(g.next_gate, 2);
    ASSERT_EQ(g.gate_times.size(), 2u);
    EXPECT_EQ(g.gate_times[0], 900);
    EXPECT_EQ(g.gate_times[1], 950);
    EXPECT_EQ(session_slot(kOwnSlot).bike->gates.next_gate, 0);
    // Another race's report is ignored.
    put_u32(&p[0], 9);
    feed(reliable(1, kKindGates, p));
    EXPECT_EQ(g.gate_times[0], 900);
    // The final finish line (index 5 of a two-lap race on the three-gate course) finishes
    // the remote rider: it passes no gate test here.
    Bytes fin(8 + 12);
    put_u32(&fin[0], 1);
    put_u32(&fin[4], 1);
    put_u32(&fin[8], kRemoteSlot);
    put_u32(&fin[12], 5);
    put_u32(&fin[16], 1200);
    EXPECT_FALSE(g.finished);
    feed(reliable(2, kKindGates, fin));
    EXPECT_TRUE(g.finished);

    // Our own rider passed two gates (one skipped between them) since the last report.
    RiderGates &own = session_slot(kOwnSlot).bike->gates;
    own.gate_times = {700, -1, 760};
    own.next_gate = 3;
    net_client_for_tests().out_queue.clear();
    net_poll();
    const auto &q = net_client().out_queue;
    ASSERT_EQ(q.size(), 2u);
    EXPECT_EQ(q[0].kind, kKindGates);
    EXPECT_EQ(get_u32(q[0].payload.data() + 4), 0u);
    EXPECT_EQ(get_u32(q[0].payload.data() + 8), 700u);
    EXPECT_EQ(get_u32(q[1].payload.data() + 4), 2u);
    EXPECT_EQ(get_u32(q[1].payload.data() + 8), 760u);
    net_poll();
    EXPECT_EQ(net_client().out_queue.size(), 2u);
}

// ---- Server commands ----

TEST_F(NetTest, ServerCommandsSetValuesAndLeavingUndoesThem) {
    to_racing();
    std::uint32_t seq = 0;
    auto command = [&](const std::string &text) { feed(reliable_text(seq++, kKindCommand, text)); };
    command("off_course_bias 12.5");
    command("off_course_scale nan");
    command("off_course_scale inf");
    command("off_course_scale -1e999");
    command("off_course_scale");
    EXPECT_DOUBLE_EQ(off_course_settings().bias, 12.5);
    EXPECT_DOUBLE_EQ(off_course_settings().scale, 1.5);
    command("off_course_scale 2");
    EXPECT_DOUBLE_EQ(off_course_settings().scale, 2.0);
    command("knockout 100 200 99999999 -5");
    EXPECT_EQ(rider_knockout_extra(0), 100);
    EXPECT_EQ(rider_knockout_extra(1), 200);
    EXPECT_EQ(rider_knockout_extra(2), kKnockoutMaxExtra);
    EXPECT_EQ(rider_knockout_extra(3), 0);
    EXPECT_EQ(rider_knockout_extra(4), 0);
    command("no_arcade");
    EXPECT_TRUE(net_client().arcade_locked);

    net_leave();
    EXPECT_FALSE(net_client().arcade_locked);
    EXPECT_EQ(rider_knockout_extra(0), 0);
    EXPECT_DOUBLE_EQ(off_course_settings().bias, 10.0);
    EXPECT_DOUBLE_EQ(off_course_settings().scale, 1.5);
    EXPECT_EQ(net_client().slot, kNoSlot);
    EXPECT_EQ(net_client().gate, kNoSlot);
}

// ---- Offering a file ----

TEST_F(NetTest, OfferedFilesAreCheckedAndSentInPartsAfterTheServerAgrees) {
    struct Case {
        std::string name;
        const char *message;
    } cases[] = {
        {"../secret", "Filename may only contain alphanumeric characters, '_' or '.'"},
        {"a/b", "Filename may only contain alphanumeric characters, '_' or '.'"},
        {"", "Filename may only contain alphanumeric characters, '_' or '.'"},
        {std::string(458, 'n'), "Filename too long"}, // "namefile " + name > 466
        {std::string(457, 'n'), "Can't open file"},
        {"data.bin", "Not connected to server"},
    };
    sandbox.write_home("outgoing/data.bin", std::string(300, 'd'));
    sandbox.reset();
    for (const Case &c : cases) {
        messages_clear();
        net_send_file(c.name.c_str());
        EXPECT_TRUE(messages_contain(c.message)) << c.name.size();
    }

    TestPeer peer;
    connect(peer);
    feed(welcome());
    net_send_file("data.bin");
    EXPECT_TRUE(messages_contain("Sending file"));
    ASSERT_EQ(net_client().out_queue.size(), 1u);
    EXPECT_EQ(std::string(net_client().out_queue[0].payload.begin(),
                          net_client().out_queue[0].payload.end()),
              "sendfile");
    std::uint32_t seq = 0;
    feed(reliable_text(seq++, kKindCommand, "sendready"));
    std::vector<std::string> parts;
    for (int k = 0; k < 4; ++k) {
        net_poll();
        g_test_now += 0.26;
    }
    for (const ReliableMessage &m : net_client().out_queue)
        parts.emplace_back(m.payload.begin(), m.payload.end());
    ASSERT_EQ(parts.size(), 4u);
    EXPECT_EQ(parts[1], "sendpart -" + std::string(256, 'd'));
    EXPECT_EQ(parts[2], "sendpart -" + std::string(44, 'd'));
    EXPECT_EQ(parts[3], "namefile data.bin");

    net_send_file("data.bin");
    feed(reliable_text(seq++, kKindCommand, "senddenied"));
    EXPECT_TRUE(messages_contain("Send file denied"));
    EXPECT_EQ(net_client().file, nullptr);
}

// ---- Receiving ----

TEST_F(NetTest, OnlyTheServersAddressIsHeardAndSimulatedLossUsesItsOwnGenerator) {
    TestPeer server, stranger;
    connect(server);
    UdpAddress client;
    server.take(&client);
    stranger.send(client, welcome().b);
    net_poll();
    EXPECT_EQ(net_client().state, kNetConnecting);
    server.send(client, welcome().b);
    net_poll();
    EXPECT_EQ(net_client().state, kNetIntroducing);

    // Total loss: nothing arrives, and the session's generator is not touched.
    process_flags().fake_loss = 100;
    net_client_for_tests().trouble_seed = 12345; // 1 in 200 would pass: a fixed draw
    random_seed(42);
    std::uint32_t expected = random_next();
    random_seed(42);
    for (int k = 0; k < 20; ++k)
        server.send(client, reliable_text(std::uint32_t(k), kKindChat, "x").b);
    net_poll();
    EXPECT_EQ(net_client().in_seq, 0u);
    EXPECT_EQ(random_next(), expected);

    // Lag: a datagram waits until its time has come.
    process_flags().fake_loss = 0;
    process_flags().fake_lag = 0.2;
    server.send(client, reliable_text(0, kKindChat, "late").b);
    usleep(20000);
    net_poll();
    EXPECT_EQ(net_client().in_seq, 0u);
    g_test_now += 0.25;
    net_poll();
    EXPECT_EQ(net_client().in_seq, 1u);
}

TEST_F(NetTest, AReceiveErrorIsReportedOnceAndNeverLoops) {
    TestPeer peer;
    connect(peer);
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    int sock = net_client().socket;
    net_client_for_tests().socket = fds[0]; // not a socket: every receive fails
    net_poll();
    net_poll();
    EXPECT_EQ(messages_count("recvfrom error (ENOTSOCK)"), 1);
    net_client_for_tests().socket = sock;
    close(fds[0]);
    close(fds[1]);
}

// Hostile datagrams in every state: nothing crashes, nothing is read out of bounds (the
// tests run under AddressSanitizer), and the state machine stays in a known state.
// A lying server: each datagram carries values out of range (a time far from the clock,
// a race far ahead, gate reports for nobody, in the future or past the course, a state no
// bike can be in). Each is dropped whole or entry by entry, the race goes on as before,
// and each kind is logged once however often it comes.
TEST_F(NetTest, ForgedValuesAreDroppedAndLoggedOncePerKind) {
    LogCapture log;
    to_racing(500);
    feed(states_packet(1, {{kRemoteSlot, 600}}, 600)); // a first state of the remote rider
    Bytes all_ff = Dgram(kSrvStates).u32(1).u32(600).u32(0).u32(1).b;
    all_ff.push_back(std::uint8_t(kRemoteSlot));
    all_ff.push_back(0);
    all_ff.insert(all_ff.end(), 2, 0xFF);
    for (int k = 0; k < 4; ++k) all_ff.push_back(std::uint8_t(610 >> (8 * k)));
    all_ff.insert(all_ff.end(), kStateRecordSize, 0xFF);
    auto gate_report = [&](std::uint32_t count, std::int32_t slot, std::int32_t index,
                           std::int32_t time, std::uint32_t seq) {
        Bytes p(8 + 12);
        put_u32(&p[0], 1);
        put_u32(&p[4], count);
        put_u32(&p[8], std::uint32_t(slot));
        put_u32(&p[12], std::uint32_t(index));
        put_u32(&p[16], std::uint32_t(time));
        return reliable(seq, kKindGates, p).b;
    };
    struct Case {
        const char *what;
        Bytes datagram;
        const char *logged;
    };
    const Case cases[] = {
        {"a time far ahead", time(0x7FFFFFF0).b, "a time far ahead of the server's clock"},
        {"a restart to race 0xFFFFFFFF", Dgram(kSrvRestart).u32(0xFFFFFFFFu).b,
         "a restart to a race far ahead"},
        {"gate reports: a huge count, a time far ahead", gate_report(0x7FFFFFFF, kRemoteSlot, 0, 0x7FFFFFF0, 0),
         "a gate time outside the race"},
        {"gate reports: a slot nobody rides", gate_report(1, 3, 0, 600, 1), "a gate report for no remote rider"},
        {"gate reports: beyond the course", gate_report(1, kRemoteSlot, 1 << 20, 600, 2),
         "a gate report beyond the course"},
        {"a state of all 0xFF bytes", all_ff, "a state no bike can be in"},
        {"a state far ahead", states_packet(1, {{kRemoteSlot, 0x7FFFFFF0}}, 600),
         "a state far ahead of the server's clock"},
    };
    const NetClient &c = net_client();
    const RiderGates &remote_gates = session_slot(kRemoteSlot).bike->gates;
    for (int round = 0; round < 2; ++round)
        for (const Case &k : cases) {
            SCOPED_TRACE(k.what);
            feed(k.datagram);
            EXPECT_EQ(c.state, kNetRacing);
            EXPECT_EQ(c.track_seq, 1u);
            EXPECT_LE(c.server_time, 600);
            EXPECT_EQ(history_latest_time(kRemoteSlot), 600);
            EXPECT_EQ(remote_gates.next_gate, 0);
        }
    std::string text = log.text();
    for (const Case &k : cases) {
        std::string line = std::string("Dropped a message from the server: ") + k.logged;
        std::size_t first = text.find(line);
        EXPECT_NE(first, std::string::npos) << k.what << "\n" << text;
        EXPECT_EQ(text.find(line, first + 1), std::string::npos) << k.what;
    }
    // Believable values still come through.
    feed(time(640));
    EXPECT_EQ(c.server_time, 640);
}

TEST_F(NetTest, HostileDatagramsAreSurvived) {
    std::vector<Bytes> hostile;
    for (int type = 0; type < 256; ++type)
        for (int len = 1; len <= 18; ++len) {
            Bytes b(std::size_t(len), 0xFF);
            b[0] = std::uint8_t(type);
            hostile.push_back(b);
        }
    hostile.push_back(states_packet(0x7FFFFFFF, {}));
    hostile.push_back(states_packet(1, {{0xFFFF, 0x7FFFFFFF}}));
    Bytes gates(8);
    put_u32(&gates[0], 1);
    put_u32(&gates[4], 0x7FFFFFFF);
    hostile.push_back(reliable(0, kKindGates, gates).b);
    hostile.push_back(reliable(0xFFFFFFFFu, kKindGates, gates).b);
    hostile.push_back(reliable_text(0, kKindCommand,
                                    "knockout 1 2 3 4 5 6 7 8 9 10 11 12 13 14 "
                                    "15 16 17 18 19 20 99999999999999999999")
                          .b);
    hostile.push_back(reliable_text(0, kKindCommand, std::string(1200, 'k')).b);
    hostile.push_back(reliable_text(0, kKindChat, std::string(1200, '%')).b);
    hostile.push_back(Dgram(kSrvRefusal).text("%s%s%n" + std::string(1100, 'r')).b);
    hostile.push_back(rider(kRemoteSlot, std::string(1100, '|')).b);
    hostile.push_back(Dgram(kSrvRestart).u32(0xFFFFFFFFu).b);

    auto run_all = [&] {
        for (const Bytes &b : hostile) {
            feed(b);
            EXPECT_TRUE(net_client().state == kNetConnecting ||
                        net_client().state == kNetIntroducing ||
                        net_client().state == kNetGotTrack || net_client().state == kNetRiders ||
                        net_client().state == kNetStarted || net_client().state == kNetRacing ||
                        net_client().state == kNetRestarting || net_client().state == kNetLeaving);
        }
    };
    run_all(); // not connected
    net_leave();
    to_racing();
    ASSERT_EQ(net_client().state, kNetRacing);
    run_all();
    net_leave();
    feed(welcome());
    feed(track());
    run_all();
}

} // namespace
