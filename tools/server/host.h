// The server's UDP socket and its loop: receives datagrams, runs the protocol's timers
// and sends what the protocol queued, through the fault pipes when faults are set.
#pragma once
#include <atomic>
#include <cstdint>
#include <string>

#include "faults.h"

namespace vqs {

struct Host {
    int fd = -1;
    int port = 0;  // the bound port
    FaultPipe in;  // received datagrams on their way to the protocol
    FaultPipe out; // datagrams on their way to the socket
};

// Milliseconds of the monotonic clock.
std::int64_t host_now_ms();
// Opens a non-blocking IPv4 UDP socket bound to every address at port (0 = a free one)
// and sets up both fault pipes (the outgoing one with seed + 1, so the two directions
// draw independent numbers). False with the reason in error.
bool host_open(Host &host, int port, const FaultSettings &faults, std::string &error);
// Serves until stop becomes true (the protocol must have been started with
// server_start). Then tells every client it is disconnected, without faults.
void host_run(Host &host, const std::atomic<bool> &stop);
void host_close(Host &host);

} // namespace vqs
