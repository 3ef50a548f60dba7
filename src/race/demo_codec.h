// The demo file format: the head, the blocks and their entries, read and written over a
// stream, with nothing of the race in it.
//
// File format (version 6; all binary integers little-endian):
//   "VQ06 <riders> <time limit> <laps> <gate drop>\n", "<track>\n", then per rider
//   "<bike>|<body>|<bike texture>|<wheels>|<head>\n<number>\n<name>\n\n", then blocks:
//   link (u32: previous payload length XOR this one, 0 before the first block), time
//   (i32, race clock), type (u8), payload. Type 1: entries of 44 bytes {rider index u8,
//   time i32, 39-byte state record}; type 2: message text; type 3: gate passes, entries
//   of 9 bytes {rider index u8, sequence index i32, time i32} (an empty one in the first
//   write marks a file that carries them); other types are skipped. The link lets a
//   reader walk the blocks backwards. Versions 4 and 5 have no name and empty lines and
//   no blocks: after the riders, one record (26 or 39 bytes) per rider for every step.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "sim/state_record.h"
#include "track/slots.h"

struct Stream;

constexpr int kDemoVersion = 6;
constexpr int kDemoEntryBytes = 44;
constexpr int kDemoGatePassBytes = 9;
constexpr int kDemoBlockHeaderBytes = 9;
// No block payload is larger (160 riders x 128 entries x 44 bytes is 901120).
constexpr std::uint32_t kDemoMaxPayload = 1u << 20;
constexpr int kDemoMaxLine = 1024;         // a head line with its line feed
constexpr int kDemoDefaultGateDrop = 1792; // 14 s, for heads without one
constexpr int kDemoMessageMax = 1023;

enum DemoBlockType : int {
    kDemoBlockStates = 1,
    kDemoBlockText = 2,
    kDemoBlockGatePasses = 3,
};

// One rider of a demo head. slot: the slot it was recorded from, or in playback the slot
// it was given (-1 none).
struct DemoRider {
    std::string bike, body_texture, bike_texture, wheels_texture, head_texture;
    std::string number, name;
    int slot = -1;
};

struct DemoHeader {
    int version = kDemoVersion;
    int time_limit = 0; // steps, 0 = laps only
    int laps = 0;
    int gate_drop = kDemoDefaultGateDrop;
    std::string track;
    std::vector<DemoRider> riders;
};

// The version 6 head as text: line feeds and carriage returns in every text become blanks
// and "|" in the first line of a rider becomes "_", so that the head reads back the same;
// at most 160 riders (the count says how many).
std::string demo_head_text(const DemoHeader &header);
// Writes the version 6 head (demo_head_text). Success.
bool demo_write_head(Stream *s, const DemoHeader &header);
// Reads a head of version 4, 5 or 6 (at least three header numbers; the laps default to
// 0 and the gate drop to 1792). Every line must end with a line feed. Fails, with a
// message in error and the rider list empty, on a bad version, a rider count outside
// 0 .. 160, negative race values, a missing or unsafe track name, or a short head.
bool demo_read_head(Stream *s, DemoHeader &header, std::string &error);

struct DemoBlockWriter {
    std::uint32_t previous_length = 0; // payload length of the last block written
    std::int64_t offset = 0;           // file offset of the next block
};
// Appends one block. Fails (nothing counted) when the payload exceeds kDemoMaxPayload or
// the write fails.
bool demo_write_block(Stream *s, DemoBlockWriter &w, int time, int type, const void *payload,
                      std::uint32_t length);

struct DemoBlock {
    std::int64_t offset = 0; // of the block's link
    std::uint32_t length = 0;
    std::uint32_t link = 0;
    int time = 0;
    int type = 0;
};

// Walks the blocks of an open version 6 file, forwards and backwards. Offsets are 64-bit.
struct DemoReader {
    Stream *stream = nullptr;
    std::int64_t size = 0;             // bytes in the file
    std::int64_t first_block = 0;      // offset of the first block
    std::int64_t next_offset = 0;      // offset of the next block to read
    std::uint32_t previous_length = 0; // payload length of the block before next_offset
};
enum class DemoRead { ok, end, bad };
// Starts at the stream's current offset (just after the head).
void demo_reader_init(DemoReader &r, Stream *s);
// Reads the block at next_offset and moves past it. end: no further complete block (a
// block cut short is left unread, so a later call can read it once it is complete); bad:
// a payload length above kDemoMaxPayload. Lengths are checked before any allocation.
DemoRead demo_next_block(DemoReader &r, DemoBlock &block, std::vector<std::uint8_t> &payload);
// Moves next_offset one block back (the block before it, whose header is returned in
// block). False, nothing changed, at the first block or when the links do not lead to a
// block inside the file.
bool demo_block_back(DemoReader &r, DemoBlock &block);

// Reads n bytes at offset of the reader's stream. False when they are not all there.
bool demo_read_at(DemoReader &r, std::int64_t offset, void *buffer, std::size_t n);
// A compressed stream unpacked into memory (to be seekable), up to 1 GiB: the memory
// stream, or null (with a message) when it is larger. The stream given is closed.
Stream *demo_unpack(Stream *s, const std::string &name);

// ---- Entries ----

// A states entry: {rider index u8, time i32, state record}.
void demo_state_entry_put(std::uint8_t out[kDemoEntryBytes], int rider, int time,
                          const BikeStateRecord &record);
struct DemoStateEntry {
    int rider;
    int time;
    BikeStateRecord record;
};
DemoStateEntry demo_state_entry_get(const std::uint8_t in[kDemoEntryBytes]);
// A gate-pass entry: {rider index u8, sequence index i32 (or -1 - next gate for a rider
// put back on the course), time i32}.
void demo_gate_pass_put(std::uint8_t out[kDemoGatePassBytes], int rider, int sequence_index,
                        int time);
struct DemoGatePassEntry {
    int rider;
    int sequence_index;
    int time;
};
DemoGatePassEntry demo_gate_pass_get(const std::uint8_t in[kDemoGatePassBytes]);
