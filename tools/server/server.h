// The race server's protocol: admission, sessions and slots, the password check, the
// track announcement, riders and the start, the race clock, the relay of bike states
// and reliable messages, restarts, disconnects and timeouts.
//
// The server simulates nothing: every bike is ridden by a client. It only decides when a
// race starts (every connected, introduced client has sent ready, then a short delay)
// and when it ends (every racer has finished, or the limits below), and passes on what
// the clients send. All input is untrusted: every datagram is checked against its type's
// length and its sender's slot and session before anything is read from it.
//
// One server per process; its state is a module-level record. Time is passed in by the
// caller (milliseconds of a monotonic clock), so the handler can run without sockets.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "peer.h"
#include "track/ripemd160.h"

namespace vqs {

// Protocol constants.
constexpr std::uint32_t kClientVersion = 23; // in the client's hello
constexpr std::uint32_t kServerVersion = 6;  // in the welcome
constexpr int kSlots = 160;
constexpr int kNoGate = 160;
constexpr int kStepsPerSecond = 128;
constexpr int kStateBytes = 39;          // the compact bike state, opaque here
constexpr int kStatesPerDatagram = 21;   // 17 + 21 * 47 = 1004 bytes
constexpr std::size_t kMaxPayload = 466; // reliable message payload, both ways
constexpr std::size_t kMaxDescription = 512;
constexpr std::size_t kMaxDatagram = 1023; // the client reads at most this much
constexpr int kMaxGateIndex = 8192;        // gate reports beyond this are dropped

// Datagram types (first byte).
enum : std::uint8_t {
    kFull = 1,
    kWelcome = 2,
    kTrack = 4,
    kRider = 6,
    kStart = 8,
    kTime = 10,
    kStates = 11,
    kRestart = 14,
    kDisconnected = 15,
    kRefusal = 16,
    kReliable = 17,
    kAck = 18,
    // client to server
    kHello = 0,
    kClientInfo = 3,
    kTrackAck = 5,
    kRiderAck = 7,
    kReady = 9,
    kState = 11,
    kRestartRequest = 13,
    kRestartAck = 14,
    kDisconnect = 15,
};
// Reliable message kinds.
enum : std::uint8_t { kMsgDescription = 3, kMsgChat = 19, kMsgGates = 21, kMsgCommand = 24 };

// What the server announces about its track.
struct TrackInfo {
    std::string dir;       // track folder name
    Digest hash;           // the track hash
    int start_count = 0;   // start positions of the starting gate
    int first_lap_len = 0; // 0: the track has no timing
    int normal_lap_len = 0;
};

struct ServerConfig {
    int laps = 3;
    int minutes = 0;      // time limit; 0 = a race over laps only
    std::string password; // empty: none
    int max_riders = 40;  // connected clients at most (1..160)
    // Race settings sent to every client as text commands when it is admitted.
    bool no_arcade = false;
    bool send_off_course_bias = false, send_off_course_scale = false;
    double off_course_bias = 10, off_course_scale = 1.5;
    std::vector<int> knockout; // up to 16 values; empty: not sent
    // Offered files are accepted into this folder; empty: every offer is denied.
    std::string incoming_dir;
    std::size_t max_file_bytes = 8u << 20;
    // Datagrams sent once to each new client right after its welcome, in order, and once
    // to each racer of a race right after its first states datagram.
    std::vector<Bytes> raw;
    std::vector<Bytes> raw_racing;
    // Timing (milliseconds, except gate_drop_steps).
    int start_delay_ms = 2000;    // all ready -> the race clock starts
    int results_delay_ms = 10000; // race over -> the next race is announced
    int timeout_ms = 10000;       // a silent client is dropped
    int resend_ms = 500;          // reliable messages and restarts are repeated
    int gate_drop_steps = 10 * kStepsPerSecond;
    int finish_grace_steps = 300 * kStepsPerSecond; // after the leader's finish
    std::uint32_t session_seed = 0;                 // seeds the session ids
    bool quiet = false;                             // no log lines on stderr
};

enum class Phase { lobby, racing, finished };

struct ServerStatus {
    Phase phase = Phase::lobby;
    std::uint32_t track_seq = 0;
    int clients = 0;              // connected (welcomed) clients
    int racers = 0;               // clients with a start position in the current race
    std::int32_t server_time = 0; // race clock in steps (0 before the start)
    int races_started = 0;
};

// Starts a fresh server (forgets every client) with the given settings and track.
void server_start(const ServerConfig &config, const TrackInfo &track, std::int64_t now_ms);
// Handles one received datagram of n bytes from peer. Never reads beyond n.
void server_receive(const Peer &peer, const std::uint8_t *data, std::size_t n, std::int64_t now_ms);
// Runs the timers: race start and end, state relay every 4 steps, resends, timeouts.
void server_tick(std::int64_t now_ms);
// Hands over the datagrams to send (in order) and empties the outbox.
std::vector<Datagram> server_take_outbox();
// Tells every client it is disconnected (queued in the outbox) and forgets them all.
void server_stop();
ServerStatus server_status(std::int64_t now_ms);
// Milliseconds until the next timer is due (at most max_ms), for the socket wait.
int server_wait_ms(std::int64_t now_ms, int max_ms);

// "3 laps", "10 minutes", "10 minutes + 1 lap": a race's length for the log.
std::string race_length(int minutes, int laps);

// The password proof: RIPEMD-160 of the password's characters followed by the session id
// as 4 little-endian bytes; the proof's bytes are digest bytes 3, 2, 1, 0 in this order,
// returned here as the little-endian value of those four bytes.
std::uint32_t password_proof(const std::string &password, std::uint32_t session_id);

} // namespace vqs
