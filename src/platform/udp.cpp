/*
 * Wraps BSD sockets for IPv4 UDP. Addresses are parsed and resolved into host-order UdpAddress
 * values and turned into network order only in to_sockaddr. Sockets are opened non-blocking, so
 * udp_receive can poll without waiting. Every failing call writes its errno name into one static
 * buffer that udp_error returns, so that text describes the latest failure on any socket until the
 * next failure replaces it.
 */
#include "platform/udp.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Holds at most 63 characters, enough for every listed name and for "error " followed by any int.
char g_error[64] = "";

struct ErrorName {
    int code;
    const char *name;
};
// set_error searches this table in order; a code that is not listed is written as its number.
const ErrorName kErrorNames[] = {
    {EACCES, "EACCES"},
    {EADDRINUSE, "EADDRINUSE"},
    {EADDRNOTAVAIL, "EADDRNOTAVAIL"},
    {EAFNOSUPPORT, "EAFNOSUPPORT"},
    {EBADF, "EBADF"},
    {ECONNREFUSED, "ECONNREFUSED"},
    {ECONNRESET, "ECONNRESET"},
    {EDESTADDRREQ, "EDESTADDRREQ"},
    {EFAULT, "EFAULT"},
    {EHOSTDOWN, "EHOSTDOWN"},
    {EHOSTUNREACH, "EHOSTUNREACH"},
    {EINTR, "EINTR"},
    {EINVAL, "EINVAL"},
    {EISCONN, "EISCONN"},
    {EMFILE, "EMFILE"},
    {EMSGSIZE, "EMSGSIZE"},
    {ENETDOWN, "ENETDOWN"},
    {ENETUNREACH, "ENETUNREACH"},
    {ENFILE, "ENFILE"},
    {ENOBUFS, "ENOBUFS"},
    {ENOMEM, "ENOMEM"},
    {ENOTCONN, "ENOTCONN"},
    {ENOTSOCK, "ENOTSOCK"},
    {EOPNOTSUPP, "EOPNOTSUPP"},
    {EPERM, "EPERM"},
    {EPROTONOSUPPORT, "EPROTONOSUPPORT"},
    {ETIMEDOUT, "ETIMEDOUT"},
};

void set_error(int code) {
    for (const ErrorName &e : kErrorNames)
        if (e.code == code) {
            std::snprintf(g_error, sizeof g_error, "%s", e.name);
            return;
        }
    // For example, an unlisted code 71 becomes "error 71".
    std::snprintf(g_error, sizeof g_error, "error %d", code);
}

sockaddr_in to_sockaddr(const UdpAddress &a) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    // These htonl and htons calls are the only place host order becomes network order on the way
    // out.
    sa.sin_addr.s_addr = htonl(a.ip);
    sa.sin_port = htons(a.port);
    return sa;
}

bool all_digits(const char *s) {
    // An empty tail is not a number, so in "host:" the colon stays part of the host.
    if (!*s) return false;
    for (; *s; ++s)
        if (*s < '0' || *s > '9') return false;
    return true;
}

} // namespace

bool operator==(const UdpAddress &a, const UdpAddress &b) {
    return a.ip == b.ip && a.port == b.port;
}

bool udp_split_address(const char *text, std::string &host, int &port) {
    host = text ? text : "";
    port = kDefaultServerPort;
    // The last colon is the one used: in "srv:x:19801" the port is 19801 and the host is "srv:x".
    std::size_t colon = host.rfind(':');
    if (colon != std::string::npos) {
        std::string tail = host.substr(colon + 1);
        // Allowing at most five digits keeps strtol far from overflow; "99999" still fails the
        // range check, so the whole text stays the host and the port stays 19800.
        if (tail.size() <= 5 && all_digits(tail.c_str())) {
            long p = std::strtol(tail.c_str(), nullptr, 10);
            if (p >= 1 && p <= 65535) {
                port = int(p);
                host.resize(colon);
            }
        }
    }
    return !host.empty();
}

bool udp_resolve(const char *text, UdpAddress &out) {
    std::string host;
    int port;
    if (!udp_split_address(text, host, port)) return false;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo *list = nullptr;
    // The hints allow only IPv4 datagram results; only the first entry is used, and the list is
    // freed after its address is copied out.
    if (getaddrinfo(host.c_str(), nullptr, &hints, &list) != 0 || !list) return false;
    const sockaddr_in *sa = reinterpret_cast<const sockaddr_in *>(list->ai_addr);
    out.ip = ntohl(sa->sin_addr.s_addr);
    out.port = std::uint16_t(port);
    freeaddrinfo(list);
    return true;
}

UdpAddress udp_loopback(int port) {
    UdpAddress a;
    a.ip = 0x7f000001u;
    a.port = std::uint16_t(port);
    return a;
}

int udp_open(int bind_port) {
    int sock = socket(AF_INET, SOCK_DGRAM, 0);
    if (sock < 0) {
        set_error(errno);
        return -1;
    }
    int flags = fcntl(sock, F_GETFL, 0);
    // Non-blocking, so recvfrom reports EAGAIN instead of waiting when nothing has arrived.
    if (flags < 0 || fcntl(sock, F_SETFL, flags | O_NONBLOCK) < 0) {
        set_error(errno);
        close(sock);
        return -1;
    }
    // An unbound socket gets a system-chosen port at its first send.
    if (bind_port >= 0) {
        // Binding to the loopback address means only this machine can reach the socket.
        sockaddr_in sa = to_sockaddr(udp_loopback(bind_port));
        if (bind(sock, reinterpret_cast<const sockaddr *>(&sa), sizeof sa) != 0) {
            set_error(errno);
            close(sock);
            return -1;
        }
    }
    return sock;
}

bool udp_connect(int sock, const UdpAddress &to) {
    sockaddr_in sa = to_sockaddr(to);
    if (connect(sock, reinterpret_cast<const sockaddr *>(&sa), sizeof sa) == 0) return true;
    set_error(errno);
    return false;
}

void udp_close(int sock) {
    if (sock >= 0) close(sock);
}

int udp_local_port(int sock) {
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    // An unbound socket reports port 0 here too.
    if (getsockname(sock, reinterpret_cast<sockaddr *>(&sa), &len) != 0) return 0;
    return ntohs(sa.sin_port);
}

bool udp_send(int sock, const UdpAddress &to, const void *data, std::size_t length) {
    sockaddr_in sa = to_sockaddr(to);
    for (int tries = 0; tries < 2; ++tries) {
        ssize_t n =
            sendto(sock, data, length, 0, reinterpret_cast<const sockaddr *>(&sa), sizeof sa);
        if (n >= 0) return true;
        if (errno != EINTR) break; // interrupted once: try once more, never loop
    }
    set_error(errno);
    return false;
}

int udp_receive(int sock, void *buffer, std::size_t capacity, UdpAddress &from) {
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    // Example: with capacity 512 and a 700-byte datagram, recvfrom returns 700 and the function
    // returns 512.
    ssize_t n =
        recvfrom(sock, buffer, capacity, MSG_TRUNC, reinterpret_cast<sockaddr *>(&sa), &len);
    if (n < 0) {
        // On a non-blocking socket with nothing queued, recvfrom reports EAGAIN or EWOULDBLOCK;
        // that means no datagram is waiting, not an error, and g_error is left as it was.
        if (errno == EAGAIN || errno == EWOULDBLOCK) return kUdpNothing;
        set_error(errno);
        return kUdpError;
    }
    // from is written only when a datagram arrived.
    from.ip = ntohl(sa.sin_addr.s_addr);
    from.port = ntohs(sa.sin_port);
    // MSG_TRUNC reports the full length of a longer datagram; only capacity bytes arrived.
    return int(std::size_t(n) > capacity ? capacity : std::size_t(n));
}

const char *udp_error() {
    return g_error;
}
