// The datagrams between the client and a race server: encoders for what the client
// sends, checked decoders for what the server sends, the password proof and the rider
// description text. Integers are 32-bit little-endian unless stated. Every decoder
// checks the length first: a datagram shorter than its type's minimum is refused.
#pragma once
#include "race/session.h"
#include "sim/state_record.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

constexpr std::uint32_t kClientProtocol = 23;
constexpr std::uint32_t kServerProtocol = 6;
constexpr int kMaxDatagram = 1023;       // bytes received per datagram, at most
constexpr int kMaxReliablePayload = 466; // payload of one reliable message, at most
constexpr int kNoSlot = kSlotCount;      // slot / gate / rider_ack: none
constexpr int kStatesHeader = 17;        // type byte and four integers
constexpr int kStatesEntry = 47;
constexpr int kGateReportEntry = 12;
constexpr std::uint32_t kRiderSlotMask = 0x3FFFFFFF;

enum ClientType : std::uint8_t {
    kMsgHello = 0,
    kMsgClientInfo = 3,
    kMsgTrackAck = 5,
    kMsgRiderAck = 7,
    kMsgReady = 9,
    kMsgState = 11,
    kMsgRestartRequest = 13,
    kMsgRestartAck = 14,
    kMsgDisconnect = 15,
    kMsgReliable = 17,
    kMsgAck = 18,
};
enum ServerType : std::uint8_t {
    kSrvFull = 1,
    kSrvWelcome = 2,
    kSrvTrack = 4,
    kSrvRider = 6,
    kSrvStart = 8,
    kSrvTime = 10,
    kSrvStates = 11,
    kSrvIgnored = 13,
    kSrvRestart = 14,
    kSrvDisconnected = 15,
    kSrvRefusal = 16,
    kSrvReliable = 17,
    kSrvAck = 18,
};
enum ReliableKind : std::uint8_t {
    kKindDescription = 3,
    kKindChat = 19,
    kKindGates = 21,
    kKindCommand = 24,
};

using Bytes = std::vector<std::uint8_t>;

void put_u32(std::uint8_t *p, std::uint32_t v);
std::uint32_t get_u32(const std::uint8_t *p);

// ---- Client to server ----
Bytes wire_hello(bool password, std::uint32_t client_value);
// Type 3: slot, session, proof, 28 bytes with the cookie at [17..20], the text (cut to
// kMaxReliablePayload bytes).
Bytes wire_client_info(std::uint32_t slot, std::uint32_t session, std::uint32_t proof,
                       std::uint32_t cookie, const std::string &text);
// The 13-byte types 5, 9, 13, 14 and 18: type, slot, session, value.
Bytes wire_short(std::uint8_t type, std::uint32_t slot, std::uint32_t session, std::uint32_t value);
Bytes wire_rider_ack(std::uint32_t slot, std::uint32_t session, std::uint32_t track_seq,
                     std::uint32_t rider_ack);
Bytes wire_state(std::uint32_t slot, std::uint32_t session, std::uint32_t track_seq,
                 std::uint32_t server_time, std::uint32_t local_clock,
                 const BikeStateRecord &record);
Bytes wire_disconnect(std::uint32_t slot, std::uint32_t session);
// Type 17; the payload is cut to kMaxReliablePayload bytes.
Bytes wire_reliable(std::uint32_t slot, std::uint32_t session, std::uint32_t seq, std::uint8_t kind,
                    const Bytes &payload);
// Kind 21 payload: track_seq, sequence index, time.
Bytes wire_gate_report(std::uint32_t track_seq, std::uint32_t index, std::uint32_t time);

// The password proof: RIPEMD-160 of the password followed by the session id (4 bytes
// little-endian); the value whose little-endian bytes are digest bytes 3, 2, 1, 0.
std::uint32_t password_proof(const std::string &password, std::uint32_t session);

// ---- Server to client ----

// Smallest length of a server datagram of that type; -1 for an unknown type.
int wire_min_length(int type);

struct TrackPacket {
    std::uint32_t track_seq;
    std::int32_t time_limit, laps, gate_drop;
    std::uint8_t hash[20];
    std::string folder; // at most kMaxFolderName characters, up to the first NUL
};
constexpr int kMaxFolderName = 255;
bool wire_parse_track(const std::uint8_t *d, std::size_t n, TrackPacket &out);

struct StatesEntry {
    int slot; // 0 .. 65535
    std::uint16_t flags;
    std::int32_t time;
    BikeStateRecord record;
};
// Entry j of a type 11 datagram; false when the datagram ends before it (it needs
// kStatesHeader + 47 (j + 1) bytes).
bool wire_states_entry(const std::uint8_t *d, std::size_t n, std::uint32_t j, StatesEntry &out);

// ---- Texts ----

// Received text made safe to show: at most max bytes, up to the first NUL, every control
// character (line feeds too) turned into a blank.
std::string received_text(const std::uint8_t *d, std::size_t n, std::size_t max);
// A texture or model name from a rider description: at most 63 characters of letters,
// digits and "_-.()@+ ", no "..", not starting with "."; anything else gives "" (default).
std::string clean_file_name(const std::string &name);
// The description "%s|%s|%s|%s|%s\n%s\n%s" (bike, body, bike texture, wheels, head,
// number, name), or "%s\n%s\n%s" (bike, number, name) when that would not fit in a
// reliable payload.
std::string description_text(const RiderIdentity &who);
// Reads a description: the first line split by "|" (bike, body, bike texture, wheels,
// head), the first 3 characters of the second line as the number, the third line as the
// name (at most 31 characters, control characters blanked); missing fields stay empty and
// the file names are cleaned.
RiderIdentity description_parse(const std::uint8_t *d, std::size_t n);
