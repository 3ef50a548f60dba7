/*
 * Builds the client's outgoing datagrams and reads the server's. Each builder zero-fills a buffer
 * of fixed length, puts the type byte at offset 0 and writes little-endian 32-bit fields at fixed
 * offsets. wire_min_length gives the minimum length for each server type, while the track and
 * states readers check their own bounds. Received text is bounded and has its control characters
 * replaced, and rider descriptions go out through description_text and come back through
 * description_parse.
 */
#include "net/wire.h"

#include "track/ripemd160.h"

#include <algorithm>
#include <cstring>

namespace {

// The buffer is zero-filled, so any byte a builder skips goes out as zero. The length must be at
// least 1 for b[0] to exist.
Bytes header(std::uint8_t type, std::size_t length) {
    Bytes b(length, 0);
    b[0] = type;
    return b;
}

// Passes ASCII letters, digits and the characters in the listed set, which includes the space.
bool safe_name_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::strchr("_-.()@+ ", c) != nullptr;
}

// Splits text at line feeds.
std::vector<std::string> lines_of(const std::string &text) {
    // Starts with one empty line, so "a\nb\n" gives {"a", "b", ""} and empty text gives one empty
    // line.
    std::vector<std::string> out(1);
    for (char c : text) {
        if (c == '\n')
            out.emplace_back();
        else
            out.back() += c;
    }
    return out;
}

} // namespace

// Little-endian: 0x12345678 is written as the bytes 78 56 34 12.
void put_u32(std::uint8_t *p, std::uint32_t v) {
    p[0] = std::uint8_t(v);
    p[1] = std::uint8_t(v >> 8);
    p[2] = std::uint8_t(v >> 16);
    p[3] = std::uint8_t(v >> 24);
}

std::uint32_t get_u32(const std::uint8_t *p) {
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
           std::uint32_t(p[3]) << 24;
}

// 13 bytes: the password flag at 1, bytes 2 to 4 left zero, the client value at 5 and the protocol
// number at 9.
Bytes wire_hello(bool password, std::uint32_t client_value) {
    Bytes b = header(kMsgHello, 13);
    b[1] = password ? 1 : 0;
    put_u32(&b[5], client_value);
    put_u32(&b[9], kClientProtocol);
    return b;
}

Bytes wire_client_info(std::uint32_t slot, std::uint32_t session, std::uint32_t proof,
                       std::uint32_t cookie, const std::string &text) {
    // The text is cut to the reliable payload limit and follows byte 41 with no terminator. Bytes
    // 13 to 16 and 21 to 40 stay zero.
    std::size_t n = std::min<std::size_t>(text.size(), kMaxReliablePayload);
    Bytes b = header(kMsgClientInfo, 41 + n);
    put_u32(&b[1], slot);
    put_u32(&b[5], session);
    put_u32(&b[9], proof);
    put_u32(&b[17], cookie);
    std::memcpy(b.data() + 41, text.data(), n);
    return b;
}

// The 13-byte form shared by every type that carries slot, session and one value.
Bytes wire_short(std::uint8_t type, std::uint32_t slot, std::uint32_t session,
                 std::uint32_t value) {
    Bytes b = header(type, 13);
    put_u32(&b[1], slot);
    put_u32(&b[5], session);
    put_u32(&b[9], value);
    return b;
}

Bytes wire_rider_ack(std::uint32_t slot, std::uint32_t session, std::uint32_t track_seq,
                     std::uint32_t rider_ack) {
    Bytes b = header(kMsgRiderAck, 17);
    put_u32(&b[1], slot);
    put_u32(&b[5], session);
    put_u32(&b[9], track_seq);
    put_u32(&b[13], rider_ack);
    return b;
}

// A 21-byte header followed by the raw state record.
Bytes wire_state(std::uint32_t slot, std::uint32_t session, std::uint32_t track_seq,
                 std::uint32_t server_time, std::uint32_t local_clock,
                 const BikeStateRecord &record) {
    Bytes b = header(kMsgState, 21 + kStateRecordSize);
    put_u32(&b[1], slot);
    put_u32(&b[5], session);
    put_u32(&b[9], track_seq);
    put_u32(&b[13], server_time);
    put_u32(&b[17], local_clock);
    std::memcpy(b.data() + 21, record.bytes, kStateRecordSize);
    return b;
}

Bytes wire_disconnect(std::uint32_t slot, std::uint32_t session) {
    Bytes b = header(kMsgDisconnect, 9);
    put_u32(&b[1], slot);
    put_u32(&b[5], session);
    return b;
}

Bytes wire_reliable(std::uint32_t slot, std::uint32_t session, std::uint32_t seq, std::uint8_t kind,
                    const Bytes &payload) {
    // The kind sits at 13 and the payload, cut to the limit, starts at 14. An empty payload skips
    // the copy.
    std::size_t n = std::min<std::size_t>(payload.size(), kMaxReliablePayload);
    Bytes b = header(kMsgReliable, 14 + n);
    put_u32(&b[1], slot);
    put_u32(&b[5], session);
    put_u32(&b[9], seq);
    b[13] = kind;
    if (n) std::memcpy(b.data() + 14, payload.data(), n);
    return b;
}

Bytes wire_gate_report(std::uint32_t track_seq, std::uint32_t index, std::uint32_t time) {
    // Carries no type byte, only three little-endian words.
    Bytes b(12);
    put_u32(&b[0], track_seq);
    put_u32(&b[4], index);
    put_u32(&b[8], time);
    return b;
}

// RIPEMD-160 over the password bytes, then the session as four little-endian bytes. The first four
// digest bytes are read big-endian: digest bytes d0 d1 d2 d3 give (d0<<24)|(d1<<16)|(d2<<8)|d3.
std::uint32_t password_proof(const std::string &password, std::uint32_t session) {
    Ripemd160 ctx;
    ripemd160_init(ctx);
    ripemd160_update(ctx, password.data(), password.size());
    std::uint8_t s[4];
    put_u32(s, session);
    ripemd160_update(ctx, s, 4);
    Digest d = ripemd160_final(ctx);
    const std::uint8_t bytes[4] = {d.bytes[3], d.bytes[2], d.bytes[1], d.bytes[0]};
    return get_u32(bytes);
}

// -1 marks a type with no known length.
int wire_min_length(int type) {
    switch (type) {
    case kSrvFull:
    case kSrvDisconnected:
    case kSrvRefusal:
        return 1;
    case kSrvWelcome:
        return 13;
    case kSrvTrack:
        return 37;
    case kSrvRider:
    case kSrvStart:
        return 9;
    case kSrvTime:
        return 13;
    case kSrvStates:
        return kStatesHeader;
    case kSrvIgnored:
    case kSrvRestart:
    case kSrvAck:
        return 5;
    case kSrvReliable:
        return 6;
    default:
        return -1;
    }
}

bool wire_parse_track(const std::uint8_t *d, std::size_t n, TrackPacket &out) {
    // The 20-byte hash sits at 17. The folder name runs from 37 until a zero byte, the end of the
    // datagram or kMaxFolderName characters.
    if (n < 37) return false;
    out.track_seq = get_u32(d + 1);
    out.time_limit = std::int32_t(get_u32(d + 5));
    out.laps = std::int32_t(get_u32(d + 9));
    out.gate_drop = std::int32_t(get_u32(d + 13));
    std::memcpy(out.hash, d + 17, 20);
    out.folder.clear();
    for (std::size_t i = 37; i < n && d[i] != 0 && out.folder.size() < kMaxFolderName; ++i)
        out.folder += char(d[i]);
    return true;
}

bool wire_states_entry(const std::uint8_t *d, std::size_t n, std::uint32_t j, StatesEntry &out) {
    // 64-bit arithmetic: a huge j cannot wrap around into the datagram.
    std::uint64_t start = kStatesHeader + std::uint64_t(kStatesEntry) * j;
    if (std::uint64_t(n) < start + kStatesEntry) return false;
    const std::uint8_t *e = d + start;
    out.slot = int(e[0]) | int(e[1]) << 8; // unsigned 16 bits
    out.flags = std::uint16_t(e[2] | e[3] << 8);
    out.time = std::int32_t(get_u32(e + 4));
    std::memcpy(out.record.bytes, e + 8, kStateRecordSize);
    return true;
}

// Stops at a zero byte, at n or at max. Bytes below 32 and 127 become spaces, so "a\tb" reads as
// "a b".
std::string received_text(const std::uint8_t *d, std::size_t n, std::size_t max) {
    std::string out;
    for (std::size_t i = 0; i < n && i < max && d[i] != 0; ++i) {
        unsigned char c = d[i];
        out += (c < 32 || c == 127) ? ' ' : char(c);
    }
    return out;
}

std::string clean_file_name(const std::string &name) {
    // An empty result means rejection. "../x" fails on the leading dot and "a..b" on the "..",
    // while "bike.png" is kept.
    if (name.empty() || name.size() > 63 || name[0] == '.' || name.find("..") != std::string::npos)
        return "";
    for (char c : name)
        if (!safe_name_char(c)) return "";
    return name;
}

std::string description_text(const RiderIdentity &who) {
    // Three lines: five parts joined by '|', then the number, then the name. When that exceeds the
    // payload limit, only bike, number and name are sent, cut to the limit if still too long.
    std::string full = who.bike + "|" + who.body + "|" + who.bike_texture + "|" + who.wheels + "|" +
                       who.head + "\n" + who.number + "\n" + who.name;
    if (full.size() <= std::size_t(kMaxReliablePayload)) return full;
    std::string shortened = who.bike + "\n" + who.number + "\n" + who.name;
    if (shortened.size() > std::size_t(kMaxReliablePayload)) shortened.resize(kMaxReliablePayload);
    return shortened;
}

RiderIdentity description_parse(const std::uint8_t *d, std::size_t n) {
    std::string text;
    // Reads up to a zero byte or kMaxDatagram bytes. Each part of the first line passes
    // clean_file_name, so a rejected part becomes empty.
    for (std::size_t i = 0; i < n && i < std::size_t(kMaxDatagram) && d[i] != 0; ++i)
        text += char(d[i]);
    std::vector<std::string> lines = lines_of(text);
    RiderIdentity who;
    std::vector<std::string> fields(1);
    for (char c : lines[0]) {
        if (c == '|')
            fields.emplace_back();
        else
            fields.back() += c;
    }
    // Padding to five fields lets the shortened form, which has only the bike part, leave the
    // other parts empty. Fields beyond the fifth are ignored.
    fields.resize(std::max<std::size_t>(fields.size(), 5));
    who.bike = clean_file_name(fields[0]);
    who.body = clean_file_name(fields[1]);
    who.bike_texture = clean_file_name(fields[2]);
    who.wheels = clean_file_name(fields[3]);
    who.head = clean_file_name(fields[4]);
    if (lines.size() > 1) {
        const std::string &l = lines[1];
        // The number is kept to 3 characters and the name below to 31, both with control
        // characters replaced.
        who.number = received_text(reinterpret_cast<const std::uint8_t *>(l.data()), l.size(), 3);
    }
    if (lines.size() > 2) {
        const std::string &l = lines[2];
        who.name = received_text(reinterpret_cast<const std::uint8_t *>(l.data()), l.size(), 31);
    }
    return who;
}
