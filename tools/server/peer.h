// A UDP peer (IPv4 address and port) and a datagram addressed to or received from it.
#pragma once
#include <cstdint>
#include <string>

#include "wire.h"

namespace vqs {

struct Peer {
    std::uint32_t addr = 0; // IPv4 address, host byte order
    std::uint16_t port = 0; // host byte order
    bool operator==(const Peer &o) const { return addr == o.addr && port == o.port; }
};

struct Datagram {
    Peer peer;
    Bytes bytes;
};

// "a.b.c.d:port".
inline std::string peer_text(const Peer &p) {
    return std::to_string(p.addr >> 24) + "." + std::to_string(p.addr >> 16 & 255) + "." +
           std::to_string(p.addr >> 8 & 255) + "." + std::to_string(p.addr & 255) + ":" +
           std::to_string(p.port);
}

} // namespace vqs
