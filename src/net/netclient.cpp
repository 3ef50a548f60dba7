#include "net/netclient.h"

#include "files/settings.h"
#include "files/setup.h"
#include "files/stream.h"
#include "files/vfs.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "platform/messages.h"
#include "platform/process.h"
#include "race/demo.h"
#include "race/history.h"
#include "race/standings.h"
#include "race/timing.h"
#include "sim/bike.h"
#include "sim/rider.h"
#include "sim/setup.h"
#include "sim/state_record.h"
#include "sim/world.h"
#include "track/terrain.h"
#include "track/track.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

namespace {

// Race values a server may set, at most.
constexpr int kMaxLaps = 1000;
constexpr int kMaxTimeLimit = 1000 * 60 * kStepsPerSecond; // 1000 minutes
constexpr int kMaxGateDrop = 1 << 30;          // leaves room for every offset added to it
// Sequence indices of gate reports, at most (as many as any race could need).
constexpr int kMaxGateIndex = 1 << 16;
// Reliable messages further ahead than this are neither queued nor acknowledged.
constexpr std::uint32_t kInQueueWindow = 255;
constexpr std::size_t kDelayQueue = 1024;
constexpr int kMaxReceivesPerPoll = 4096;
constexpr double kResendInterval = 0.5;
constexpr double kStateInterval = 1.0;
constexpr double kFilePartInterval = 0.25;
constexpr double kLeaveTimeout = 3.0;
constexpr int kFilePart = 256;
constexpr std::int64_t kNeverHeard = -(std::int64_t(1) << 40);
// What a server may say and be believed. A race announced by a restart is at most this
// many races ahead of ours (a client misses a few at most).
constexpr std::uint32_t kMaxRacesAhead = 64;
// A server time is at most this far ahead of our estimate of the server's clock, besides
// twice the wall-clock time since the last one we believed (a client that was stopped
// catches up at once): a time further ahead would set the pacing of the rest of the race.
constexpr int kMaxStepsAhead = 2 * kStepsPerSecond;
// The stamps of states and gate times, which pace nothing, are allowed more.
constexpr int kMaxStampAhead = 8 * kStepsPerSecond;
// A rider moves at most this fast between two of its states (ft/s, far beyond any bike),
// besides a few feet of quantisation; and stands at most this far above or below the
// terrain's height range.
constexpr double kMaxRiderSpeed = 500;
constexpr double kMaxHeightOutside = 1000;

NetClient g_net;
double (*g_now)() = clock_seconds;
double g_time_believed = 0;        // client clock at which the last server time was taken
std::set<std::string> g_dropped;   // kinds of dropped messages already logged
double g_last_error_time = -1e9;
std::string g_last_error;

double now() {
    return g_now();
}

// A message of the server with values out of range is dropped whole: the first of each
// kind is logged, so that a lying or broken server is seen without flooding the log.
void dropped(const char *kind) {
    if (g_dropped.insert(kind).second)
        log_printf("Dropped a message from the server: %s (further ones are not logged)\n", kind);
}

// The newest step the server can have reached by now: our estimate of its clock (or our
// race clock, when ahead of it), and twice the time since we last believed it.
std::int64_t latest_believable_step(int ahead = kMaxStepsAhead) {
    double since = std::max(0.0, now() - g_time_believed);
    std::int64_t ours = std::max<std::int64_t>(g_net.server_time, session().clock);
    return ours + ahead + std::int64_t(since * kStepsPerSecond * 2);
}

void show_sendto_error() {
    show_messagef("sendto error (%.100s)", udp_error());
}

void reset_connection();
void note_failure(const std::string &why);

// While connecting, the system's word that nothing listens at the server's port ends the
// attempt at once: waiting for an answer would be waiting for nothing. True when it did.
bool refused_while_connecting() {
    if (g_net.state != kNetConnecting || std::strcmp(udp_error(), "ECONNREFUSED") != 0)
        return false;
    std::string why = "nothing is listening at " + g_net.server_text;
    show_messagef("%s", why.c_str());
    note_failure(why);
    log_printf("Connection refused by %s\n", g_net.server_text.c_str());
    reset_connection();
    g_net.failed = true;
    return true;
}

bool send_bytes(const Bytes &b) {
    if (g_net.socket < 0) return false;
    if (!udp_send(g_net.socket, g_net.server, b.data(), b.size())) {
        if (!refused_while_connecting()) show_sendto_error();
        return false;
    }
    return true;
}

void close_file() {
    if (g_net.file) vfs_close(g_net.file);
    g_net.file = nullptr;
    g_net.file_permitted = false;
}

void clear_remote() {
    for (int m = 0; m < kSlotCount; ++m) {
        g_net.last_update[m] = -1;
        g_net.heard[m] = kNeverHeard;
        g_net.rider_flags[m] = 0;
        g_net.remote[m] = RemoteRider{};
    }
}

// The locks and values a server set last only for its own races.
void reset_server_settings() {
    off_course_settings() = OffCourseSettings{};
    rider_knockout_set(nullptr, 0);
    setup_set_arcade_locked(false);
}

// Every connection field back to its start value; the socket closed.
void reset_connection() {
    close_file();
    udp_close(g_net.socket);
    NetClient kept = std::move(g_net);
    g_net = NetClient{};
    g_net.failed = kept.failed;
    g_net.trouble_seed = kept.trouble_seed;
    g_net.failure = std::move(kept.failure);
    g_net.failures = kept.failures;
    g_dropped.clear(); // a new connection logs its server's lies afresh
    reset_server_settings();
}

// The reason a connection failed or was refused, kept for the program to tell the user
// (the message line alone scrolls away, and a headless run has none).
void note_failure(const std::string &why) {
    std::string text = why;
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
    g_net.failure = text;
    g_net.failures++;
}

void enter_leaving() {
    g_net.state = kNetLeaving;
    g_net.leaving_since = now();
    g_net.last_send = -1e9;
    g_net.failed = true;
}

// A new state's packet goes out at the next poll.
void enter_state(int state) {
    g_net.state = state;
    g_net.last_send = -1e9;
}

std::uint32_t trouble_random() {
    std::uint32_t x = g_net.trouble_seed;
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    g_net.trouble_seed = x;
    return (x >> 8) & 32767u;
}

void send_ack(std::uint32_t seq) {
    send_bytes(wire_short(kMsgAck, std::uint32_t(g_net.slot), g_net.session_id, seq));
}

Bike *local_bike() {
    if (g_net.slot < 0 || g_net.slot >= kSlotCount) return nullptr;
    RiderSlot &rs = session_slot(g_net.slot);
    return rs.kind == kRiderRecorded ? nullptr : rs.bike;
}

// ---- Server messages ----

void handle_welcome(const std::uint8_t *d) {
    if (g_net.state != kNetConnecting) return;
    std::uint32_t slot = get_u32(d + 1);
    g_net.session_id = get_u32(d + 5);
    if (get_u32(d + 9) != kServerProtocol) {
        show_message("Server version does not match client version\n");
        note_failure("Server version does not match client version");
        enter_leaving();
        return;
    }
    if (slot >= std::uint32_t(kSlotCount)) {
        show_message("Server gave an invalid slot\n");
        note_failure("Server gave an invalid slot");
        log_printf("welcome with slot %u refused\n", slot);
        enter_leaving();
        return;
    }
    g_net.slot = int(slot);
    enter_state(kNetIntroducing);
}

void handle_track(const std::uint8_t *d, std::size_t n) {
    if ((g_net.state != kNetIntroducing && g_net.state != kNetRestarting) || g_net.slot == kNoSlot)
        return;
    TrackPacket p;
    if (!wire_parse_track(d, n, p)) return;
    if (g_net.track_seq != 0 && p.track_seq != g_net.track_seq) return;
    if (p.folder.empty() || track_list_find(p.folder.c_str()) < 0) {
        show_messagef("Can't find track '%.150s'\n", p.folder.c_str());
        note_failure("Can't find the server's track '" + p.folder.substr(0, 150) + "'");
        enter_leaving();
        return;
    }
    g_net.track_seq = p.track_seq;
    g_net.time_limit = std::clamp(p.time_limit, 0, kMaxTimeLimit);
    g_net.laps = std::clamp(p.laps, 0, kMaxLaps);
    g_net.gate_drop = std::clamp(p.gate_drop, 0, kMaxGateDrop);
    std::memcpy(g_net.server_track_hash, p.hash, 20);
    g_net.track = p.folder;
    clear_remote();
    history_clear_all();
    g_net.rider_ack = kNoSlot;
    g_net.gate = kNoSlot;
    enter_state(kNetGotTrack);
}

void handle_rider(const std::uint8_t *d, std::size_t n) {
    if (g_net.state != kNetGotTrack && g_net.state != kNetRiders) return;
    if (get_u32(d + 1) != g_net.track_seq) return;
    std::uint32_t v = get_u32(d + 5);
    if (!(g_net.rider_ack == std::uint32_t(kNoSlot) || g_net.rider_ack < v)) return;
    std::uint32_t slot = v & kRiderSlotMask;
    if (slot >= std::uint32_t(kSlotCount) || int(slot) == g_net.slot) return;
    RemoteRider &r = g_net.remote[slot];
    r.present = true;
    r.who = description_parse(d + 9, n - 9);
    g_net.last_update[slot] = -1;
    g_net.heard[slot] = kNeverHeard;
    g_net.rider_ack = v;
    enter_state(kNetRiders);
}

void handle_start(const std::uint8_t *d) {
    if (g_net.state != kNetGotTrack && g_net.state != kNetRiders) return;
    if (get_u32(d + 1) != g_net.track_seq) return;
    std::uint32_t gate = get_u32(d + 5);
    // Start positions are 0 .. 159 (a track holds fewer; rows behind take the rest).
    g_net.gate = gate < std::uint32_t(kSlotCount) ? int(gate) : kNoSlot;
    int table[kSlotCount];
    std::fill(table, table + kSlotCount, int(kSlotEmpty));
    for (int m = 0; m < kSlotCount; ++m)
        if (g_net.remote[m].present && m != g_net.slot) table[m] = kSlotServer;
    if (g_net.slot < kSlotCount) table[g_net.slot] = kSlotHuman;
    const Settings &st = settings();
    ServerStart start;
    start.track = g_net.track;
    start.gate_drop = g_net.gate_drop;
    start.local_gate = g_net.gate < kSlotCount ? g_net.gate : -1;
    start.riders.resize(kSlotCount);
    for (int m = 0; m < kSlotCount; ++m)
        if (g_net.remote[m].present) start.riders[std::size_t(m)] = g_net.remote[m].who;
    bool ok = session_start_online(table, st.record.index == 1, g_net.time_limit, g_net.laps,
                                   st.skill.index, start);
    enter_state(kNetStarted);
    g_net.server_time_set = false;
    g_net.reported_gate = 0;
    g_net.last_state_clock = -1;
    if (!ok) {
        show_messagef("Can't load track '%.150s'\n", g_net.track.c_str());
        note_failure("Can't load the server's track '" + g_net.track.substr(0, 150) + "'");
        enter_leaving();
        return;
    }
    Digest server;
    std::memcpy(server.bytes, g_net.server_track_hash, 20);
    if (!digest_equal(server, track_state().hash)) {
        show_messagef("Client track modified - does not match server's track (%.100s)\n",
                      g_net.track.c_str());
        note_failure("Client track modified - does not match server's track (" +
               g_net.track.substr(0, 100) + ")");
        enter_leaving();
    }
}

// The start completes with the first server time after the start packet.
void complete_start() {
    enter_state(kNetRacing);
    char text[64];
    race_length_text(text, sizeof text);
    show_message(text);
}

void take_server_time(std::int32_t t, std::uint32_t echo) {
    // The echo is the session clock of one of our state packets.
    if (echo != 0) {
        std::int64_t rt = std::int64_t(session().clock) - std::int32_t(echo);
        if (rt >= 0 && rt < (1 << 20)) g_net.round_trip = int(rt);
    }
    if (t < 0) return; // negative server times are ignored
    // A time far ahead of the estimate would have the loop run slow for the rest of the
    // race to let the server "catch up".
    if (g_net.server_time_set && t > latest_believable_step()) {
        dropped("a time far ahead of the server's clock");
        return;
    }
    g_time_believed = now();
    if (!g_net.server_time_set) {
        g_net.server_time = g_net.server_time_received = t;
        g_net.server_time_set = true;
        if (g_net.state == kNetStarted) {
            session().clock = t;
            sim_clock().race_clock = t;
        }
    } else if (t > g_net.server_time_received) {
        // Every newer announcement resets the estimate, downward too: an estimate that
        // ran ahead (a client stepping fast, a late packet) comes back to the server.
        g_net.server_time = g_net.server_time_received = t;
    }
    if (g_net.state == kNetStarted) complete_start();
}

void handle_time(const std::uint8_t *d) {
    if (g_net.state != kNetStarted && g_net.state != kNetRacing) return;
    if (get_u32(d + 1) != g_net.track_seq) return;
    take_server_time(std::int32_t(get_u32(d + 5)), get_u32(d + 9));
}

// Whether a remote rider's state is one a bike can be in: on the terrain's square, near
// its heights, and no faster from the rider's last state than any bike rides.
bool believable_state(int slot, const StatesEntry &e) {
    double p[3];
    state_record_frame_position(e.record, p);
    const Terrain &t = terrain();
    if (!std::isfinite(p[0]) || !std::isfinite(p[1]) || !std::isfinite(p[2])) return false;
    if (t.extent > 0 && (p[1] > t.max_height + kMaxHeightOutside ||
                         p[1] < t.min_height - kMaxHeightOutside))
        return false;
    BikeStateRecord last;
    int last_time = g_net.last_update[slot];
    if (last_time < 0 || !history_sample(slot, last_time, last)) return true;
    double q[3];
    state_record_frame_position(last, q);
    double dist = std::sqrt((p[0] - q[0]) * (p[0] - q[0]) + (p[1] - q[1]) * (p[1] - q[1]) +
                            (p[2] - q[2]) * (p[2] - q[2]));
    double seconds = double(e.time - last_time) / kStepsPerSecond;
    return dist <= kMaxRiderSpeed * seconds + 10;
}

void handle_states(const std::uint8_t *d, std::size_t n) {
    if (g_net.state != kNetStarted && g_net.state != kNetRacing) return;
    if (get_u32(d + 1) != g_net.track_seq) return;
    std::uint32_t count = get_u32(d + 13);
    for (std::uint32_t j = 0; j < count; ++j) {
        StatesEntry e;
        if (!wire_states_entry(d, n, j, e)) {
            show_message("State packet too small");
            dropped("states: a count beyond the datagram");
            break;
        }
        if (e.slot >= kSlotCount || e.slot == g_net.slot || !g_net.remote[e.slot].present) continue;
        const RiderSlot &rs = session_slot(e.slot);
        if (!rs.bike || rs.kind != kRiderRecorded) continue;
        if (e.time < 0 || e.time <= g_net.last_update[e.slot]) continue;
        if (e.time > latest_believable_step(kMaxStampAhead)) {
            dropped("a state far ahead of the server's clock");
            continue;
        }
        if (!believable_state(e.slot, e)) {
            dropped("a state no bike can be in");
            continue;
        }
        g_net.last_update[e.slot] = e.time;
        g_net.heard[e.slot] = g_net.polls;
        g_net.rider_flags[e.slot] = e.flags;
        history_add(e.slot, e.record, e.time);
    }
    take_server_time(std::int32_t(get_u32(d + 5)), get_u32(d + 9));
}

void handle_gate_reports(const std::uint8_t *p, std::size_t n) {
    if (n < 8 || get_u32(p) != g_net.track_seq) return;
    // Sequence indices beyond the race's final finish line belong to no gate.
    const GateData &course = gates();
    if (course.checkpoints.empty()) return;
    long long last_index =
        std::min<long long>(final_lap_end(course, session().total_laps), kMaxGateIndex - 1);
    std::uint64_t entries = get_u32(p + 4);
    // Only the entries the message holds are read.
    if (entries > (n - 8) / kGateReportEntry) {
        dropped("gate reports: a count beyond the message");
        entries = (n - 8) / kGateReportEntry;
    }
    const std::int64_t latest = latest_believable_step(kMaxStampAhead);
    bool touched[kSlotCount] = {};
    bool changed = false;
    for (std::uint64_t k = 0; k < entries; ++k) {
        const std::uint8_t *e = p + 8 + k * kGateReportEntry;
        std::uint32_t slot = get_u32(e);
        std::int32_t index = std::int32_t(get_u32(e + 4));
        std::int32_t time = std::int32_t(get_u32(e + 8));
        if (slot >= std::uint32_t(kSlotCount) || int(slot) == g_net.slot ||
            !g_net.remote[slot].present) {
            dropped("a gate report for no remote rider");
            continue;
        }
        if (index < 0 || index > last_index) {
            dropped("a gate report beyond the course");
            continue;
        }
        // A gate is passed in the race so far, not in the future.
        if (time < 0 || time > latest) {
            dropped("a gate time outside the race");
            continue;
        }
        Bike *b = session_slot(int(slot)).bike;
        if (!b) continue;
        std::vector<int> &t = b->gates.gate_times;
        if (int(t.size()) < index + 1) t.resize(std::size_t(index) + 1, -1);
        t[std::size_t(index)] = time;
        b->gates.next_gate = index + 1;
        touched[slot] = changed = true;
    }
    if (!changed) return;
    // Remote riders pass no gate test here: whether they finished follows from the
    // reported gates and the leader's.
    standings_update();
    RaceLaps race{session().total_laps, standings_leader_gates()};
    for (int m = 0; m < kSlotCount; ++m)
        if (touched[m]) has_finished(gates(), session_slot(m).bike->gates, race);
    standings_update();
}

// "%f" of a server command; a value that is not a finite number is refused.
bool command_number(const std::string &text, std::size_t at, double &out) {
    const char *start = text.c_str() + at;
    char *end = nullptr;
    double v = std::strtod(start, &end);
    if (end == start || !std::isfinite(v)) return false;
    out = v;
    return true;
}

bool starts_with(const std::string &s, const char *prefix) {
    return s.compare(0, std::strlen(prefix), prefix) == 0;
}

void handle_command(const std::uint8_t *p, std::size_t n) {
    std::string cmd = received_text(p, n, kMaxReliablePayload);
    double v;
    if (cmd == "no_arcade") {
        g_net.arcade_locked = true;
        setup_set_arcade_locked(true);
        if (choice_text(settings().setup.arcade) == "Yes") show_message("Arcade physics disabled");
        if (Bike *b = local_bike()) bike_set_arcade(b, 0);
    } else if (starts_with(cmd, "off_course_bias ")) {
        if (command_number(cmd, 16, v)) off_course_settings().bias = g_net.off_course_bias = v;
    } else if (starts_with(cmd, "off_course_scale ")) {
        if (command_number(cmd, 17, v)) off_course_settings().scale = g_net.off_course_scale = v;
    } else if (starts_with(cmd, "knockout")) {
        int values[16] = {};
        const char *s = cmd.c_str() + 8;
        for (int k = 0; k < 16; ++k) {
            char *end = nullptr;
            long x = std::strtol(s, &end, 10);
            if (end == s) break;
            values[k] = int(std::clamp<long>(x, 0, kKnockoutMaxExtra));
            s = end;
        }
        rider_knockout_set(values, 16);
        for (int k = 0; k < 16; ++k) g_net.knockout_times[k] = rider_knockout_extra(k);
    } else if (cmd == "sendready") {
        if (g_net.file) {
            g_net.file_permitted = true;
            g_net.file_next = now();
        }
    } else if (cmd == "senddenied") {
        show_message("Send file denied");
        close_file();
    }
}

void handle_reliable_kind(const ReliableMessage &m) {
    const std::uint8_t *p = m.payload.data();
    std::size_t n = m.payload.size();
    switch (m.kind) {
    case kKindChat: {
        std::string text = received_text(p, n, kMaxDatagram);
        show_message(text.c_str());
        if (demo_recording()) demo_record_text(text.c_str());
        break;
    }
    case kKindGates:
        handle_gate_reports(p, n);
        break;
    case kKindCommand:
        handle_command(p, n);
        break;
    default:
        break;
    }
}

void handle_reliable(const std::uint8_t *d, std::size_t n) {
    ReliableMessage m;
    m.seq = get_u32(d + 1);
    m.kind = d[5];
    m.payload.assign(d + 6, d + n);
    std::int32_t ahead = std::int32_t(m.seq - g_net.in_seq);
    if (ahead < 0) { // handled before
        send_ack(m.seq);
        return;
    }
    if (ahead > std::int32_t(kInQueueWindow)) return; // beyond the window: not taken
    send_ack(m.seq);
    if (ahead > 0) {
        g_net.in_queue.emplace(m.seq, std::move(m)); // a duplicate keeps the first
        return;
    }
    handle_reliable_kind(m);
    g_net.in_seq++;
    for (auto it = g_net.in_queue.find(g_net.in_seq); it != g_net.in_queue.end();
         it = g_net.in_queue.find(g_net.in_seq)) {
        ReliableMessage next = std::move(it->second);
        g_net.in_queue.erase(it);
        handle_reliable_kind(next);
        g_net.in_seq++;
    }
}

void handle_ack(const std::uint8_t *d) {
    std::uint32_t seq = get_u32(d + 1);
    if (!g_net.out_queue.empty() && g_net.out_queue.front().seq == seq) {
        g_net.out_queue.pop_front();
        g_net.out_due = now();
    }
}

// ---- The poll ----

void connect_pending() {
    if (g_net.pending_address.empty() || g_net.socket >= 0) return;
    std::string address = g_net.pending_address;
    g_net.pending_address.clear();
    g_net.failed = true; // until the connection is under way
    if (!process_flags().stock_physics) {
        show_message("Fixed file mismatch\n");
        note_failure("Fixed file mismatch: the bike physics files differ from the installed ones");
        return;
    }
    std::string host;
    int port = 0;
    std::string server_text = udp_split_address(address.c_str(), host, port)
                                  ? host + ":" + std::to_string(port)
                                  : address;
    UdpAddress server;
    if (!udp_resolve(address.c_str(), server)) {
        show_message("Can't resolve address\n");
        note_failure("Can't resolve address '" + address.substr(0, 200) + "'");
        return;
    }
    int sock = udp_open();
    // Connected to the server, the socket hears a refusal (see refused_while_connecting).
    if (sock >= 0 && !udp_connect(sock, server)) {
        udp_close(sock);
        sock = -1;
    }
    if (sock < 0) {
        show_message("Can't create socket\n");
        note_failure(std::string("Can't create socket (") + udp_error() + ")");
        return;
    }
    reset_connection();
    g_net.failed = false;
    g_net.socket = sock;
    g_net.server = server;
    g_net.server_text = server_text;
    g_net.connected_since = now();
    double t = now();
    std::uint32_t micro = std::uint32_t(std::fmod(t, 1.0) * 1e6);
    g_net.cookie = micro * 1103515245u + 12345u;
    g_net.trouble_seed ^= g_net.cookie | 1u;
    g_net.state = kNetConnecting;
    g_net.last_send = t;
    if (send_bytes(wire_hello(process_flags().has_password, g_net.cookie)))
        show_message("Contacting server\n");
}

void receive_error() {
    if (refused_while_connecting()) return;
    // The same error is shown at most once a second; the receive pass ends either way.
    double t = now();
    if (g_last_error != udp_error() || t - g_last_error_time >= 1.0) {
        show_messagef("recvfrom error (%.100s)", udp_error());
        g_last_error = udp_error();
        g_last_error_time = t;
    }
}

void receive_all() {
    const ProcessFlags &pf = process_flags();
    bool trouble = pf.fake_lag > 0 || pf.fake_loss > 0;
    std::uint8_t buffer[kMaxDatagram];
    for (int k = 0; k < kMaxReceivesPerPoll && g_net.socket >= 0; ++k) {
        UdpAddress from;
        int n = udp_receive(g_net.socket, buffer, sizeof buffer, from);
        if (n == kUdpNothing) break;
        if (n == kUdpError) {
            receive_error();
            break;
        }
        if (!(from == g_net.server)) continue; // only the server speaks to us
        if (!trouble) {
            net_handle_datagram(buffer, std::size_t(n));
            continue;
        }
        if (trouble_random() < std::uint32_t(pf.fake_loss) * 327u) continue;
        if (g_net.delayed.size() >= kDelayQueue) continue;
        g_net.delayed.push_back(DelayedDatagram{now(), Bytes(buffer, buffer + n)});
    }
    double t = now();
    while (g_net.socket >= 0 && !g_net.delayed.empty() &&
           t - g_net.delayed.front().arrival >= pf.fake_lag) {
        DelayedDatagram dd = std::move(g_net.delayed.front());
        g_net.delayed.pop_front();
        net_handle_datagram(dd.data.data(), dd.data.size());
    }
}

void file_step() {
    if (!g_net.file || !g_net.file_permitted || now() < g_net.file_next) return;
    g_net.file_next = now() + kFilePartInterval;
    std::uint8_t part[10 + kFilePart];
    std::memcpy(part, "sendpart -", 10);
    std::size_t got = stream_read(g_net.file, part + 10, kFilePart);
    if (got > 0) {
        net_queue_reliable(kKindCommand, part, 10 + got);
        return;
    }
    std::string done = "namefile " + g_net.file_name;
    close_file();
    net_queue_reliable(kKindCommand, done.data(), done.size());
}

void reliable_step() {
    if (g_net.out_queue.empty() || now() < g_net.out_due) return;
    const ReliableMessage &m = g_net.out_queue.front();
    send_bytes(
        wire_reliable(std::uint32_t(g_net.slot), g_net.session_id, m.seq, m.kind, m.payload));
    g_net.out_due = now() + kResendInterval;
}

void state_packet_step() {
    NetClient &c = g_net;
    double t = now();
    if (c.state == kNetLeaving && t - c.leaving_since >= kLeaveTimeout) {
        log_printf("No answer from the server: disconnected\n");
        reset_connection();
        return;
    }
    if (c.state == kNetRacing || t - c.last_send < kStateInterval) return;
    c.last_send = t;
    std::uint32_t slot = std::uint32_t(c.slot), sid = c.session_id;
    switch (c.state) {
    case kNetConnecting:
        if (send_bytes(wire_hello(process_flags().has_password, c.cookie)))
            show_message("Contacting server\n");
        break;
    case kNetIntroducing: {
        std::uint32_t proof =
            process_flags().has_password ? password_proof(process_flags().password, sid) : 0;
        if (send_bytes(
                wire_client_info(slot, sid, proof, c.cookie, description_text(human_identity()))))
            show_message("Sending client info\n");
        break;
    }
    case kNetGotTrack:
        if (send_bytes(wire_short(kMsgTrackAck, slot, sid, c.track_seq)))
            show_message("Sending track acknowledgment\n");
        break;
    case kNetRiders:
        if (send_bytes(wire_rider_ack(slot, sid, c.track_seq, c.rider_ack)))
            show_messagef("Sending bike acknowledgment %d\n", int(c.rider_ack));
        break;
    case kNetStarted:
        send_bytes(wire_short(kMsgReady, slot, sid, c.track_seq));
        break;
    case kNetRestarting:
        if (send_bytes(wire_short(kMsgRestartAck, slot, sid, c.track_seq)))
            show_message("Sending restart\n");
        break;
    case kNetLeaving:
        if (send_bytes(wire_disconnect(slot, sid))) show_message("Disconnecting\n");
        break;
    default:
        break;
    }
}

void racing_step() {
    NetClient &c = g_net;
    if (c.state != kNetRacing) return;
    Bike *b = local_bike();
    if (b && c.gate != kNoSlot) {
        const RiderGates &g = b->gates;
        // Every gate passed since the last report (skipped ones have no time).
        for (int k = std::max(c.reported_gate, 0); k < g.next_gate && k < kMaxGateIndex; ++k) {
            int t = gate_time(g, k);
            if (t < 0) continue;
            Bytes p = wire_gate_report(c.track_seq, std::uint32_t(k), std::uint32_t(t));
            net_queue_reliable(kKindGates, p.data(), p.size());
        }
        c.reported_gate = g.next_gate;
    }
    int clock = session().clock;
    if (b && clock % 4 == 0 && clock != c.last_state_clock) {
        c.last_state_clock = clock;
        send_bytes(wire_state(std::uint32_t(c.slot), c.session_id, c.track_seq,
                              std::uint32_t(c.server_time), std::uint32_t(clock),
                              bike_state_encode(b)));
    }
    if (c.description_changed) {
        std::string text = description_text(human_identity());
        net_queue_reliable(kKindDescription, text.data(), text.size());
        c.description_changed = false;
    }
}

} // namespace

NetClient::NetClient() {
    for (int &t : last_update) t = -1;
    for (std::int64_t &t : heard) t = kNeverHeard;
}

const NetClient &net_client() {
    return g_net;
}
NetClient &net_client_for_tests() {
    return g_net;
}

void net_set_clock(double (*clock)()) {
    g_now = clock ? clock : clock_seconds;
}

void net_connect(const char *address) {
    g_net.pending_address = address ? address : "";
}

void net_poll() {
    connect_pending();
    if (g_net.socket < 0) return;
    g_net.polls++;
    if (g_net.server_time_set) g_net.server_time++;
    receive_all();
    if (g_net.socket < 0) return;
    file_step();
    reliable_step();
    state_packet_step();
    if (g_net.socket < 0) return;
    racing_step();
}

void net_handle_datagram(const std::uint8_t *d, std::size_t n) {
    if (!d || n < 1) return;
    int type = d[0];
    int min = wire_min_length(type);
    if (min < 0 || n < std::size_t(min)) return;
    switch (type) {
    case kSrvFull:
        show_message("Server is full\n");
        note_failure("Server is full");
        break;
    case kSrvWelcome:
        handle_welcome(d);
        break;
    case kSrvTrack:
        handle_track(d, n);
        break;
    case kSrvRider:
        handle_rider(d, n);
        break;
    case kSrvStart:
        handle_start(d);
        break;
    case kSrvTime:
        handle_time(d);
        break;
    case kSrvStates:
        handle_states(d, n);
        break;
    case kSrvIgnored:
        break;
    case kSrvRestart: {
        std::uint32_t seq = get_u32(d + 1);
        if (g_net.slot != kNoSlot && g_net.state != kNetLeaving && seq > g_net.track_seq) {
            if (seq - g_net.track_seq > kMaxRacesAhead) {
                dropped("a restart to a race far ahead");
                break;
            }
            g_net.track_seq = seq;
            enter_state(kNetRestarting);
        }
        break;
    }
    case kSrvDisconnected:
        show_message("Disconnected\n");
        reset_connection();
        break;
    case kSrvRefusal: {
        std::string text = received_text(d + 1, n - 1, kMaxDatagram);
        show_message(text.c_str());
        note_failure("The server refused: " + text);
        enter_leaving();
        break;
    }
    case kSrvReliable:
        handle_reliable(d, n);
        break;
    case kSrvAck:
        handle_ack(d);
        break;
    default:
        break;
    }
}

void net_send_file(const char *name) {
    std::string n = name ? name : "";
    bool ok = !n.empty();
    for (char c : n)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '_' || c == '.'))
            ok = false;
    if (!ok) {
        show_message("Filename may only contain alphanumeric characters, '_' or '.'");
        return;
    }
    // "namefile " + name travels in one reliable payload.
    if (10 + n.size() > std::size_t(kMaxDatagram) ||
        9 + n.size() > std::size_t(kMaxReliablePayload)) {
        show_message("Filename too long");
        return;
    }
    if (g_net.file) {
        show_message("Stopping previous transfer");
        close_file();
    }
    Stream *f = vfs_open(("@outgoing/" + n).c_str(), "rb");
    if (!f) {
        show_message("Can't open file");
        return;
    }
    if (g_net.socket < 0) {
        vfs_close(f);
        show_message("Not connected to server");
        return;
    }
    g_net.file = f;
    g_net.file_name = n;
    g_net.file_permitted = false;
    net_queue_reliable(kKindCommand, "sendfile", 8);
    show_message("Sending file");
}

void net_queue_reliable(int kind, const void *payload, std::size_t length) {
    ReliableMessage m;
    m.seq = g_net.out_seq++;
    m.kind = std::uint8_t(kind);
    length = std::min<std::size_t>(length, kMaxReliablePayload);
    const std::uint8_t *p = static_cast<const std::uint8_t *>(payload);
    if (p && length) m.payload.assign(p, p + length);
    if (g_net.out_queue.empty()) g_net.out_due = now();
    g_net.out_queue.push_back(std::move(m));
}

void net_leave() {
    if (g_net.socket >= 0) {
        Bytes b = wire_disconnect(std::uint32_t(g_net.slot), g_net.session_id);
        if (!udp_send(g_net.socket, g_net.server, b.data(), b.size()))
            show_sendto_error();
        else
            show_message("Disconnecting\n");
    }
    g_net.failed = false;
    reset_connection();
}

void net_menu_disconnect() {
    if (g_net.socket < 0) return;
    if (g_net.state != kNetConnecting) {
        g_net.state = kNetLeaving;
        g_net.leaving_since = now();
        g_net.last_send = -1e9; // the leave message goes out at the next poll
        return;
    }
    show_message("Disconnected\n");
    g_net.failed = false;
    reset_connection();
}

void net_request_restart() {
    if (g_net.state != kNetRacing || g_net.socket < 0) return;
    Bytes b = wire_short(kMsgRestartRequest, std::uint32_t(g_net.slot), g_net.session_id, 1);
    if (!udp_send(g_net.socket, g_net.server, b.data(), b.size()))
        show_sendto_error();
    else
        show_message("Requesting restart\n");
}

void net_description_changed() {
    g_net.description_changed = true;
}

bool net_connected() {
    return g_net.socket >= 0;
}

int net_slot() {
    return g_net.slot;
}

int net_session_remote_silent_steps(int slot) {
    if (slot < 0 || slot >= kSlotCount) return kSilentForEver;
    return int(std::min<std::int64_t>(g_net.polls - g_net.heard[slot], kSilentForEver));
}

bool net_server_started() {
    return g_net.server_time_set;
}

std::int64_t net_server_step(std::int64_t local_step) {
    return g_net.server_time_set ? g_net.server_time : local_step + 1;
}

void net_fill_session_hooks(SessionHooks &hooks) {
    hooks.remote_silent_steps = net_session_remote_silent_steps;
    hooks.leave_server = net_leave;
}
