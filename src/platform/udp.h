// IPv4 UDP sockets for the race-server client: the only code that talks to the network.
// Sockets are non-blocking; addresses are kept in host byte order.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

constexpr int kDefaultServerPort = 19800;

struct UdpAddress {
    std::uint32_t ip = 0;   // host byte order
    std::uint16_t port = 0; // host byte order
};
bool operator==(const UdpAddress &a, const UdpAddress &b);

// Splits "host[:port]": the text after the last ":" is the port when it is a decimal
// number in 1..65535, else the whole text is the host and the port is 19800. False for an
// empty host.
bool udp_split_address(const char *text, std::string &host, int &port);
// Resolves "host[:port]" with the system resolver (first IPv4 address). False when the
// name does not resolve.
bool udp_resolve(const char *text, UdpAddress &out);
// The loopback address 127.0.0.1 with the given port.
UdpAddress udp_loopback(int port);

// A non-blocking UDP socket, or -1 (the error text in udp_error()). With bind_port >= 0
// it is bound to 127.0.0.1 on that port (0: any free port) and can receive first.
int udp_open(int bind_port = -1);
// Ties a socket to one peer: only its datagrams arrive, and a refusal (nothing listens
// at its port) comes back as the error "ECONNREFUSED" of a later receive or send.
bool udp_connect(int sock, const UdpAddress &to);
void udp_close(int sock);
// The local port a socket is bound to (0 when unknown).
int udp_local_port(int sock);

// Sends one datagram. True when it was handed to the system; else udp_error() names why.
bool udp_send(int sock, const UdpAddress &to, const void *data, std::size_t length);
// Receives one waiting datagram into buffer (at most capacity bytes; longer ones are cut).
// Returns its length (0 for an empty datagram), kUdpNothing when nothing is waiting, or
// kUdpError (reason in udp_error()). An error is reported once by the system: the caller
// stops receiving for this pass instead of asking again.
constexpr int kUdpNothing = -1;
constexpr int kUdpError = -2;
int udp_receive(int sock, void *buffer, std::size_t capacity, UdpAddress &from);

// The name of the last socket error ("ECONNREFUSED", ...), or its number as text.
const char *udp_error();
