// The race-server client: the connection state machine over one UDP socket, the start of
// a race session from the server's slot table, our bike's state 32 times a second, the
// remote riders' states into the state histories, gate reports, chat, reliable messages
// both ways, the server's text commands and offering a file. Main thread only.
//
// The network step (net_poll) runs once per simulation step; times measured in steps
// (server_time, round_trip, last_update) are race-clock steps of 1/128 s, the resend
// intervals are seconds of the client's clock (net_set_clock).
#pragma once
#include "net/wire.h"
#include "platform/udp.h"

#include <cstdint>
#include <deque>
#include <map>
#include <string>

struct Stream;

enum NetState : int {
    kNetConnecting = 0,
    kNetIntroducing = 3,
    kNetGotTrack = 5,
    kNetRiders = 7,
    kNetStarted = 9,
    kNetRacing = 11,
    kNetRestarting = 14,
    kNetLeaving = 15,
};

struct ReliableMessage {
    std::uint32_t seq = 0;
    std::uint8_t kind = 0;
    Bytes payload;
};

// A received datagram waiting for the simulated lag.
struct DelayedDatagram {
    double arrival = 0;
    Bytes data;
};

struct RemoteRider {
    bool present = false; // a rider packet made this slot a remote rider
    RiderIdentity who;
};

struct NetClient {
    int socket = -1;
    UdpAddress server;
    int state = kNetConnecting;
    int slot = kNoSlot;
    std::uint32_t session_id = 0;
    std::uint32_t track_seq = 0;
    int gate = kNoSlot;
    std::uint32_t rider_ack = kNoSlot;
    int time_limit = 0, laps = 0, gate_drop = 0;
    std::string track; // the server's track folder
    std::uint8_t server_track_hash[20] = {};
    bool server_time_set = false; // the server announced its first step
    int server_time = 0;          // estimate of the server's clock: the newest announced
                                  // time, advanced by one per poll until the next one
    int server_time_received = 0; // the newest time the server announced
    int round_trip = 0;
    std::uint32_t cookie = 0;
    std::deque<ReliableMessage> out_queue;
    std::uint32_t out_seq = 0;
    std::uint32_t in_seq = 0;
    std::map<std::uint32_t, ReliableMessage> in_queue; // early arrivals by sequence
    int reported_gate = 0;
    int last_update[kSlotCount]; // the sender's stamp of each remote rider's newest state
    std::uint16_t rider_flags[kSlotCount] = {};
    RemoteRider remote[kSlotCount];
    double off_course_bias = 10, off_course_scale = 1.5;
    int knockout_times[16] = {};
    bool arcade_locked = false;

    // Beyond the shared record: what the implementation needs.
    std::string pending_address; // net_connect's text, connected at the next poll
    double last_send = -1e9;     // clock of the last packet of the state machine
    double out_due = 0;          // clock at which out_queue's first message is due
    double leaving_since = 0;    // clock at which state 15 was entered
    int last_state_clock = -1;   // session clock of the last state packet sent
    std::int64_t polls = 0;      // network steps since the connection began
    std::int64_t heard[kSlotCount]; // poll at which each remote rider's newest state arrived
    bool description_changed = false;
    bool failed = false;    // the last connection ended on an error or refusal
    std::string failure;    // why, in words for the user (kept across reconnections)
    int failures = 0;       // counts every new failure reason
    std::string server_text;     // "host:port" as the user gave it, the port spelled out
    double connected_since = 0;  // clock at which the socket was opened
    Stream *file = nullptr; // the file being offered
    std::string file_name;
    bool file_permitted = false; // the server answered "sendready"
    double file_next = 0;
    std::deque<DelayedDatagram> delayed;
    std::uint32_t trouble_seed = 0x2545F491u; // the simulated-trouble generator

    NetClient();
};

const NetClient &net_client();
NetClient &net_client_for_tests();

// The client clock in seconds (defaults to the platform clock). Tests drive it.
void net_set_clock(double (*now)());

// Sets the server address text ("host[:port]"); the next net_poll connects.
void net_connect(const char *address);
// The network step: connect if requested, receive every waiting datagram (up to 1023
// bytes each), send what is due.
void net_poll();
// Handles one datagram as if it came from the server (the receive path after the
// address check and the simulated trouble). Safe for any bytes.
void net_handle_datagram(const std::uint8_t *data, std::size_t length);
// Console "sendfile NAME": offers "@outgoing/NAME" to the server.
void net_send_file(const char *name);
// Appends a reliable message (payload cut to 466 bytes) with the next sequence number.
void net_queue_reliable(int kind, const void *payload, std::size_t length);
// The immediate disconnect before an offline session or at shutdown.
void net_leave();
// The menu's "Disconnect": while the connection is being made, the socket closes at once
// ("Disconnected"); later the client leaves (state 15), telling the server.
void net_menu_disconnect();
// The menu's "Request Restart" (racing only).
void net_request_restart();
// The menus changed the rider description: it is sent again while racing.
void net_description_changed();

// Connected: a socket is open.
bool net_connected();
// The local rider's own slot while it is in a race of the server (kNoSlot none).
int net_slot();

// What the race session and the main loop ask (installed by start-up).
// Local steps since a newer state of remote rider slot last arrived (a large number when
// none did): whether it is still there is judged by our clock, never by its own stamps.
int net_session_remote_silent_steps(int slot);
// Sets the session's hooks in hooks: how long a remote rider has been silent (above), and
// leaving the server (net_leave).
void net_fill_session_hooks(SessionHooks &hooks);
bool net_server_started();
std::int64_t net_server_step(std::int64_t local_step);
