// Byte-level helpers for the race protocol: little-endian fields, datagram builders and
// the hex datagram lists of the --raw option.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vqs {

using Bytes = std::vector<std::uint8_t>;

// Reads the 32-bit little-endian value at offset (the caller has checked the length).
inline std::uint32_t get_u32(const std::uint8_t *p, std::size_t offset) {
    return std::uint32_t(p[offset]) | std::uint32_t(p[offset + 1]) << 8 |
           std::uint32_t(p[offset + 2]) << 16 | std::uint32_t(p[offset + 3]) << 24;
}
inline std::int32_t get_i32(const std::uint8_t *p, std::size_t offset) {
    return std::int32_t(get_u32(p, offset));
}

// Appends fields to a datagram under construction.
inline void put_u8(Bytes &b, std::uint8_t v) {
    b.push_back(v);
}
inline void put_u16(Bytes &b, std::uint16_t v) {
    b.push_back(std::uint8_t(v));
    b.push_back(std::uint8_t(v >> 8));
}
inline void put_u32(Bytes &b, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(std::uint8_t(v >> (8 * i)));
}
inline void put_bytes(Bytes &b, const void *data, std::size_t n) {
    const auto *p = static_cast<const std::uint8_t *>(data);
    b.insert(b.end(), p, p + n);
}
inline void put_text(Bytes &b, const std::string &s) {
    put_bytes(b, s.data(), s.size());
}

// Parses a datagram list: one datagram per line as hexadecimal byte pairs (blanks and tabs
// between pairs allowed); empty lines and lines starting with '#' are skipped. A line
// with a stray character, an odd digit count or more than max_bytes bytes fails: false,
// with "line N: reason" in error.
bool parse_hex_lines(const std::string &text, std::size_t max_bytes, std::vector<Bytes> &out,
                     std::string &error);

// The text with every byte outside printable ASCII replaced by '?', at most limit bytes:
// safe to print in the server's own log.
std::string printable(const std::string &text, std::size_t limit);

} // namespace vqs
