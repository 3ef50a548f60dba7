/*
 * Encodes and decodes demo files: a text head of numbers and rider lines, followed by binary
 * blocks whose little-endian headers are chained by XOR-ing consecutive payload lengths. A writer
 * calls demo_write_head once and then demo_write_block for each block, passing the same
 * DemoBlockWriter, which carries the previous length. A reader calls demo_read_head, then
 * demo_reader_init at the stream position just after the head. It then moves with demo_next_block
 * and demo_block_back, which share the reader's next_offset and previous_length. The put/get pairs
 * at the end pack and unpack the fixed-size state and gate-pass entries.
 */
#include "race/demo_codec.h"

#include <algorithm>
#include <cstring>

#include "files/stream.h"
#include "files/vfs.h"
#include "platform/messages.h"

namespace {

// Compressed demos are unpacked into memory (to be seekable) up to this size.
constexpr std::int64_t kMaxUnpacked = std::int64_t(1) << 30;
constexpr std::size_t kFieldMax = 200; // longest text field written in a head

// Little-endian whatever the host order: v = 0x11223344 is written as the bytes 44 33 22 11.
void put32(std::uint8_t *p, std::uint32_t v) {
    p[0] = std::uint8_t(v);
    p[1] = std::uint8_t(v >> 8);
    p[2] = std::uint8_t(v >> 16);
    p[3] = std::uint8_t(v >> 24);
}
std::uint32_t get32(const std::uint8_t *p) {
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
           std::uint32_t(p[3]) << 24;
}
// The 32 bits are taken as signed, so the bytes FF FF FF FF give -1; times and sequence indexes
// read this way can be negative.
int get_i32(const std::uint8_t *p) {
    return int(std::int32_t(get32(p)));
}

// The field is cut to kFieldMax bytes, then line breaks become blanks so a field cannot split into
// extra head lines. With pipe_field, '|' also becomes '_' so the bike line still splits into
// exactly five fields on reading.
std::string clean(const std::string &s, bool pipe_field) {
    std::string out = s.substr(0, kFieldMax);
    for (char &c : out) {
        if (c == '\n' || c == '\r') c = ' ';
        if (pipe_field && c == '|') c = '_';
    }
    return out;
}

} // namespace

std::string demo_head_text(const DemoHeader &h) {
    // Riders beyond kSlotCount are dropped, so the count in the first line always equals the rider
    // groups written, which demo_read_head relies on.
    int count = int(std::min<std::size_t>(h.riders.size(), kSlotCount));
    char line[128];
    std::snprintf(line, sizeof line, "VQ06 %d %d %d %d\n", count, h.time_limit, h.laps,
                  h.gate_drop);
    std::string text = line;
    // The track is cut to kDemoMaxLine - 24 and then by clean to kFieldMax, so the smaller of the
    // two limits applies.
    text += clean(h.track.substr(0, kDemoMaxLine - 24), false) + "\n";
    for (int i = 0; i < count; ++i) {
        const DemoRider &r = h.riders[std::size_t(i)];
        text += clean(r.bike, true) + "|" + clean(r.body_texture, true) + "|" +
                clean(r.bike_texture, true) + "|" + clean(r.wheels_texture, true) + "|" +
                clean(r.head_texture, true) + "\n";
        // The empty line after the name ends a rider; version 6 reading fails without it.
        text += clean(r.number, false) + "\n" + clean(r.name, false) + "\n\n";
    }
    return text;
}

namespace {

// One line without its line feed (a carriage return before it is dropped). False when
// the line has no line feed or is too long.
bool read_line(Stream *s, std::string &line) {
    line.clear();
    for (;;) {
        int c = stream_getc(s);
        // End of stream before a line feed fails even when characters were read, so a head cut
        // mid-line is rejected.
        if (c < 0) return false;
        if (c == '\n') break;
        // Up to 1023 characters are kept; a 1024th character that is not a feed fails the read.
        if (int(line.size()) >= kDemoMaxLine - 1) return false;
        line.push_back(char(c));
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return true;
}

// Rejects an empty name, any "..", and a leading slash or backslash; every other character passes.
bool track_name_safe(const std::string &t) {
    return !t.empty() && t.find("..") == std::string::npos && t[0] != '/' && t[0] != '\\';
}

// The riders are cleared so a failed read never leaves a partial list; fields already parsed may
// remain set.
bool head_fail(DemoHeader &h, std::string &error, const std::string &why) {
    error = why;
    h.riders.clear();
    return false;
}

} // namespace

// ---- File format ----

bool demo_write_head(Stream *s, const DemoHeader &header) {
    std::string text = demo_head_text(header);
    // A null stream and a short write both give false.
    return s && stream_write(s, text.data(), text.size()) == text.size();
}

bool demo_read_head(Stream *s, DemoHeader &h, std::string &error) {
    // The header is reset first, so fields that older versions lack keep their defaults.
    h = DemoHeader();
    std::string line;
    if (!s || !read_line(s, line)) return head_fail(h, error, "no header line");
    int v[5] = {0, 0, 0, 0, kDemoDefaultGateDrop};
    int n = -1;
    // The first line is scanned from its own memory stream so the scan cannot run into the next
    // line; if that stream cannot be opened, n stays -1 and the check below fails.
    if (Stream *m = stream_open_memory(line.data(), line.size(), false)) {
        n = stream_scan(m, "VQ%d %d %d %d %d", &v[0], &v[1], &v[2], &v[3], &v[4]);
        vfs_close(m);
    }
    // Version, rider count and time limit are required, while laps and gate drop are optional:
    // "VQ05 2 3000" reads as version 5, 2 riders, 0 laps and gate drop kDemoDefaultGateDrop.
    if (n < 3) return head_fail(h, error, "not a demo file (bad header line)");
    if (v[0] < 4 || v[0] > 6)
        return head_fail(h, error, "unknown demo version " + std::to_string(v[0]));
    if (v[1] < 0 || v[1] > kSlotCount)
        return head_fail(h, error, "bad rider count " + std::to_string(v[1]));
    if (n < 4) v[3] = 0;
    if (n < 5) v[4] = kDemoDefaultGateDrop;
    if (v[2] < 0 || v[3] < 0 || v[4] < 0)
        return head_fail(h, error, "negative time limit, laps or gate drop");
    h.version = v[0];
    h.time_limit = v[2];
    h.laps = v[3];
    h.gate_drop = v[4];
    if (!read_line(s, h.track)) return head_fail(h, error, "no track line");
    if (!track_name_safe(h.track)) return head_fail(h, error, "bad track name");
    for (int i = 0; i < v[1]; ++i) {
        std::string where = "rider " + std::to_string(i + 1) + ": ";
        DemoRider r;
        if (!read_line(s, line)) return head_fail(h, error, where + "no bike line");
        std::string *fields[5] = {&r.bike, &r.body_texture, &r.bike_texture, &r.wheels_texture,
                                  &r.head_texture};
        int k = 0;
        // Only the first four '|' split the line; any later '|' stays in head_texture, and with
        // fewer pipes the trailing fields stay empty.
        for (char c : line) {
            if (c == '|' && k < 4)
                ++k;
            else
                fields[k]->push_back(c);
        }
        if (!read_line(s, r.number)) return head_fail(h, error, where + "no number line");
        // Versions 4 and 5 hold only the bike line and the number line per rider.
        if (h.version >= 6) {
            if (!read_line(s, r.name)) return head_fail(h, error, where + "no name line");
            if (!read_line(s, line) || !line.empty())
                return head_fail(h, error, where + "no empty line after the name");
        }
        h.riders.push_back(std::move(r));
    }
    return true;
}

bool demo_write_block(Stream *s, DemoBlockWriter &w, int time, int type, const void *payload,
                      std::uint32_t length) {
    // Checked before anything is written, so a refused block leaves the stream and the writer
    // unchanged.
    if (!s || length > kDemoMaxPayload) return false;
    std::uint8_t head[kDemoBlockHeaderBytes];
    // After an 88-byte block, a 132-byte block stores the link 88 XOR 132 = 220.
    put32(head, w.previous_length ^ length);
    put32(head + 4, std::uint32_t(time));
    head[8] = std::uint8_t(type);
    if (stream_write(s, head, sizeof head) != sizeof head) return false;
    if (length && stream_write(s, payload, length) != length) return false;
    // The writer advances only after the header write and the payload write have both succeeded.
    w.previous_length = length;
    w.offset += kDemoBlockHeaderBytes + std::int64_t(length);
    return true;
}

void demo_reader_init(DemoReader &r, Stream *s) {
    r = DemoReader();
    r.stream = s;
    if (!s) return;
    // Blocks begin where the head ended; size is that offset plus what the stream reports as
    // remaining, or the offset alone when it reports zero or less.
    r.first_block = r.next_offset = stream_tell(s);
    std::int64_t left = stream_remaining(s);
    r.size = r.first_block + (left > 0 ? left : 0);
}

namespace {

// The file may have grown since it was opened (a short read continues later).
void refresh_size(DemoReader &r) {
    std::int64_t here = stream_tell(r.stream);
    std::int64_t left = stream_remaining(r.stream);
    // Size only grows, and a negative remaining count is ignored.
    if (left >= 0 && here + left > r.size) r.size = here + left;
}

} // namespace

DemoRead demo_next_block(DemoReader &r, DemoBlock &block, std::vector<std::uint8_t> &payload) {
    if (!r.stream) return DemoRead::end;
    const std::int64_t at = r.next_offset;
    // The size is fetched again only when the header does not seem to fit.
    if (at + kDemoBlockHeaderBytes > r.size) refresh_size(r);
    std::uint8_t head[kDemoBlockHeaderBytes];
    if (at + kDemoBlockHeaderBytes > r.size || !demo_read_at(r, at, head, sizeof head))
        return DemoRead::end;
    std::uint32_t link = get32(head);
    // Undoes the writer's XOR: link 220 following an 88-byte payload gives a length of 132.
    std::uint32_t length = link ^ r.previous_length;
    if (length > kDemoMaxPayload) return DemoRead::bad;
    std::int64_t end = at + kDemoBlockHeaderBytes + std::int64_t(length);
    if (end > r.size) refresh_size(r);
    // A block cut short returns end without changing the reader, so the same call can succeed once
    // the file has grown.
    if (end > r.size) return DemoRead::end;
    payload.resize(length);
    // The payload is read straight after the header with no seek, because demo_read_at leaves the
    // stream just past the header.
    if (length && stream_read(r.stream, payload.data(), length) != length) return DemoRead::end;
    block.offset = at;
    block.length = length;
    block.link = link;
    block.time = get_i32(head + 4);
    block.type = head[8];
    // Committed only on success, since the next link is decoded against this length.
    r.previous_length = length;
    r.next_offset = end;
    return DemoRead::ok;
}

bool demo_block_back(DemoReader &r, DemoBlock &block) {
    if (!r.stream || r.next_offset <= r.first_block) return false;
    // Steps back over the previous block using its known length: next_offset 1000 with
    // previous_length 132 gives 859.
    std::int64_t at = r.next_offset - kDemoBlockHeaderBytes - std::int64_t(r.previous_length);
    if (at < r.first_block) return false;
    std::uint8_t head[kDemoBlockHeaderBytes];
    if (!demo_read_at(r, at, head, sizeof head)) return false;
    std::uint32_t link = get32(head);
    block.offset = at;
    block.length = r.previous_length;
    block.link = link;
    block.time = get_i32(head + 4);
    block.type = head[8];
    // The block before the first has length 0 whatever the link says: forward reading
    // from the first block assumes the same. A length that leads outside the file stops
    // the next step back; reading forwards from here is right either way.
    std::uint32_t before = at == r.first_block ? 0 : link ^ r.previous_length;
    r.next_offset = at;
    r.previous_length = before;
    return true;
}

bool demo_read_at(DemoReader &r, std::int64_t offset, void *buffer, std::size_t n) {
    // Seeks only when the stream is elsewhere, so sequential reads avoid a seek.
    if (stream_tell(r.stream) != offset && !stream_seek(r.stream, offset)) return false;
    return stream_read(r.stream, buffer, n) == n;
}

Stream *demo_unpack(Stream *s, const std::string &name) {
    std::vector<unsigned char> data;
    unsigned char chunk[65536];
    for (;;) {
        std::size_t n = stream_read(s, chunk, sizeof chunk);
        if (n == 0) break;
        // Checked before inserting, so the buffer never grows past kMaxUnpacked.
        if (std::int64_t(data.size() + n) > kMaxUnpacked) {
            show_messagef("Demo %.200s is too large to unpack", name.c_str());
            vfs_close(s);
            return nullptr;
        }
        data.insert(data.end(), chunk, chunk + n);
    }
    // The source stream is closed both here and on the size failure, so callers must not close it
    // again.
    vfs_close(s);
    return stream_open_memory(data.data(), data.size(), false);
}

// Layout: rider in byte 0 (low 8 bits only), time in bytes 1 to 4, state record from byte 5
// onward.
void demo_state_entry_put(std::uint8_t out[kDemoEntryBytes], int rider, int time,
                          const BikeStateRecord &record) {
    out[0] = std::uint8_t(rider);
    put32(out + 1, std::uint32_t(time));
    std::memcpy(out + 5, record.bytes, kStateRecordSize);
}

DemoStateEntry demo_state_entry_get(const std::uint8_t in[kDemoEntryBytes]) {
    DemoStateEntry e;
    // The rider byte is read unsigned, giving 0 to 255.
    e.rider = in[0];
    e.time = get_i32(in + 1);
    std::memcpy(e.record.bytes, in + 5, kStateRecordSize);
    return e;
}

// Layout: rider in byte 0, sequence index at byte 1, time at byte 5.
void demo_gate_pass_put(std::uint8_t out[kDemoGatePassBytes], int rider, int sequence_index,
                        int time) {
    out[0] = std::uint8_t(rider);
    put32(out + 1, std::uint32_t(sequence_index));
    put32(out + 5, std::uint32_t(time));
}

DemoGatePassEntry demo_gate_pass_get(const std::uint8_t in[kDemoGatePassBytes]) {
    // The sequence index is read as signed, so a stored -1 - next gate comes back negative.
    return {in[0], get_i32(in + 1), get_i32(in + 5)};
}
