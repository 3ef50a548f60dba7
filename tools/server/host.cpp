/*
 * Runs the server's UDP socket as a single poll loop. host_open binds a non-blocking socket and
 * sets up the incoming and outgoing fault pipes. host_run then repeatedly waits until the next
 * server timer or pipe deadline and drains the socket into the incoming pipe. It feeds the due
 * datagrams to the protocol, ticks it, and pushes its outbox through the outgoing pipe to the
 * socket. The pipes are always in the path; with no faults set, a datagram is due when it is
 * submitted, so it passes through in the same pass.
 */
#include "host.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include "server.h"

namespace vqs {

namespace {

constexpr std::size_t kReceiveBuffer = 2048;

void send_now(Host &host, const Datagram &d) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(d.peer.addr);
    to.sin_port = htons(d.peer.port);
    // A failed send is like a lost datagram: the protocol repeats what matters.
    (void)sendto(host.fd, d.bytes.data(), d.bytes.size(), 0, reinterpret_cast<sockaddr *>(&to),
                 sizeof to);
}

void receive_all(Host &host, std::int64_t now) {
    std::uint8_t buffer[kReceiveBuffer];
    for (int i = 0; i < 4096; ++i) { // bounded, so a flood cannot starve the timers
        sockaddr_in from{};
        socklen_t len = sizeof from;
        // MSG_TRUNC makes recvfrom report the datagram's full length even when it exceeds the
        // buffer, so the check below discards oversized datagrams instead of passing on a
        // truncated copy.
        ssize_t n = recvfrom(host.fd, buffer, sizeof buffer, MSG_TRUNC,
                             reinterpret_cast<sockaddr *>(&from), &len);
        if (n < 0) return; // nothing more waiting, or an error the next poll reports again
        if (std::size_t(n) > sizeof buffer || from.sin_family != AF_INET) continue;
        Datagram d;
        d.peer.addr = ntohl(from.sin_addr.s_addr);
        d.peer.port = ntohs(from.sin_port);
        d.bytes.assign(buffer, buffer + n);
        fault_submit(host.in, std::move(d), now);
    }
}

// Shortens wait to the time left until the earliest held datagram, or 0 if one is already overdue;
// for example, a wait of 20 with one datagram due in 7 ms becomes 7.
int pipe_wait(const FaultPipe &pipe, std::int64_t now, int wait) {
    for (const Pending &p : pipe.queue)
        if (p.due_ms - now < wait) wait = p.due_ms <= now ? 0 : int(p.due_ms - now);
    return wait;
}

} // namespace

std::int64_t host_now_ms() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // Whole seconds as milliseconds plus the nanoseconds cut down to milliseconds.
    return std::int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

bool host_open(Host &host, int port, const FaultSettings &faults, std::string &error) {
    host.fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (host.fd < 0) {
        error = std::string("cannot create a socket: ") + std::strerror(errno);
        return false;
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    addr.sin_port = htons(std::uint16_t(port));
    socklen_t len = sizeof addr;
    // getsockname reads back the port the kernel chose, which matters when port is 0.
    if (bind(host.fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 ||
        getsockname(host.fd, reinterpret_cast<sockaddr *>(&addr), &len) != 0 ||
        fcntl(host.fd, F_SETFL, fcntl(host.fd, F_GETFL) | O_NONBLOCK) != 0) {
        error = "cannot use port " + std::to_string(port) + ": " + std::strerror(errno);
        host_close(host);
        return false;
    }
    host.port = ntohs(addr.sin_port);
    fault_setup(host.in, faults);
    FaultSettings out = faults;
    out.seed = faults.seed + 1;
    fault_setup(host.out, out);
    return true;
}

void host_run(Host &host, const std::atomic<bool> &stop) {
    std::vector<Datagram> due;
    while (!stop.load()) {
        std::int64_t now = host_now_ms();
        int wait = server_wait_ms(now, 20);
        // The poll timeout is the smallest of the server's next timer and the two pipes' next
        // deadlines.
        wait = pipe_wait(host.in, now, pipe_wait(host.out, now, wait));
        pollfd p{host.fd, POLLIN, 0};
        // A poll interrupted by a signal returns -1, so the loop skips receiving and rechecks
        // stop.
        if (poll(&p, 1, wait) > 0) receive_all(host, host_now_ms());
        now = host_now_ms();
        due.clear();
        fault_take_due(host.in, now, due);
        for (const Datagram &d : due) server_receive(d.peer, d.bytes.data(), d.bytes.size(), now);
        server_tick(now);
        // Outgoing datagrams enter the out pipe at the same now, so without faults they are taken
        // and sent just below.
        for (Datagram &d : server_take_outbox()) fault_submit(host.out, std::move(d), now);
        due.clear();
        fault_take_due(host.out, now, due);
        for (const Datagram &d : due) send_now(host, d);
    }
    // The goodbyes from server_stop go straight to the socket, bypassing the out pipe and anything
    // still held in it.
    server_stop();
    for (const Datagram &d : server_take_outbox()) send_now(host, d);
}

void host_close(Host &host) {
    if (host.fd >= 0) close(host.fd);
    host.fd = -1;
}

} // namespace vqs
