/*
 * Turns text of hexadecimal lines into datagrams and masks unprintable bytes for logging.
 * parse_hex_lines walks the text line by line, pairs digits into bytes through hex_value, and
 * stops at the first bad line with its number in error.
 */
#include "wire.h"

namespace vqs {

namespace {

// Returns -1 for any non-hex character, which the parser reports as a stray character.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

} // namespace

bool parse_hex_lines(const std::string &text, std::size_t max_bytes, std::vector<Bytes> &out,
                     std::string &error) {
    // On failure, out keeps the datagrams of the lines before the bad one.
    out.clear();
    std::size_t pos = 0;
    int line_no = 0;
    while (pos < text.size()) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(pos, end - pos);
        pos = end + 1;
        ++line_no;
        // Strips the carriage return so CRLF files parse too.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::size_t first = line.find_first_not_of(" \t");
        // Skipped lines still count toward line_no.
        if (first == std::string::npos || line[first] == '#') continue;
        Bytes datagram;
        int high = -1;
        for (std::size_t i = first; i < line.size(); ++i) {
            char c = line[i];
            // A blank between a pair's two digits, as in "4 f", is an odd-count error.
            if (c == ' ' || c == '\t') {
                if (high >= 0) {
                    error = "line " + std::to_string(line_no) + ": odd number of hex digits";
                    return false;
                }
                continue;
            }
            int v = hex_value(c);
            if (v < 0) {
                error = "line " + std::to_string(line_no) + ": not a hex digit";
                return false;
            }
            if (high < 0) {
                high = v;
                continue;
            }
            // For "4f", high 4 and v 15 give 0x4F.
            datagram.push_back(std::uint8_t(high << 4 | v));
            high = -1;
            if (datagram.size() > max_bytes) {
                error = "line " + std::to_string(line_no) + ": datagram longer than " +
                        std::to_string(max_bytes) + " bytes";
                return false;
            }
        }
        if (high >= 0) {
            error = "line " + std::to_string(line_no) + ": odd number of hex digits";
            return false;
        }
        // Each pushed datagram holds at least one byte.
        out.push_back(std::move(datagram));
    }
    return true;
}

std::string printable(const std::string &text, std::size_t limit) {
    std::string s;
    for (std::size_t i = 0; i < text.size() && i < limit; ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        s += (c >= 32 && c < 127) ? char(c) : '?';
    }
    return s;
}

} // namespace vqs
