// vantorq-load: measures a race server's traffic per client. It joins N raw clients to a
// running vantorq-server, answers the handshake, and once every client races sends a
// bike state 32 times a second from each, as the game does; then it counts for a while
// what each client sends and receives, and prints the averages per client.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host.h"
#include "server.h"
#include "wire.h"

namespace {

using namespace vqs;

constexpr int kUdpIpHeader = 28; // IPv4 (20) and UDP (8) headers of every datagram

// Totals payload bytes and datagram counts; header overhead is added only when the results are
// printed.
struct Counter {
    long long bytes = 0, datagrams = 0;
    void add(std::size_t n) {
        bytes += long(n);
        ++datagrams;
    }
};

struct LoadClient {
    int fd = -1;
    // A slot of kSlots marks a client that has not been welcomed yet; handle and the hello loop
    // both test for it.
    std::uint32_t slot = kSlots, session = 0, track_seq = 0;
    bool racing = false;
    std::uint32_t server_time = 0, clock = 0;
    // Far in the past, so the first tick already sends a hello.
    std::int64_t last_hello = -1000000;
    Counter sent, received;
};

// Filled in once by main before any client sends.
sockaddr_in g_server{};

// Counts only datagrams that sendto accepted.
void send_to_server(LoadClient &c, const Bytes &b) {
    if (sendto(c.fd, b.data(), b.size(), 0, reinterpret_cast<const sockaddr *>(&g_server),
               sizeof g_server) >= 0)
        c.sent.add(b.size());
}

// Type, slot, session, then the values.
Bytes with_id(const LoadClient &c, std::uint8_t type, std::initializer_list<std::uint32_t> more) {
    Bytes b{type};
    put_u32(b, c.slot);
    put_u32(b, c.session);
    for (std::uint32_t v : more) put_u32(b, v);
    return b;
}

// The first byte is the message type, and 4-byte fields follow from offset 1. recv returns at
// least one byte before this is called, and each case checks its own minimum length before reading
// fields.
void handle(LoadClient &c, const std::uint8_t *d, std::size_t n) {
    switch (d[0]) {
    case kWelcome:
        // Only the first welcome is taken; a repeated one, such as an answer to a resent hello,
        // does not send the client info again.
        if (n < 13 || c.slot != std::uint32_t(kSlots)) break;
        c.slot = get_u32(d, 1);
        c.session = get_u32(d, 5);
        {
            Bytes info = with_id(c, kClientInfo, {0, 0, 0, 0, 0, 0, 0, 0});
            // The client's slot number is written into the info text.
            put_text(info, "rm125|||||\n" + std::to_string(c.slot) + "\nLoad");
            send_to_server(c, info);
        }
        break;
    case kTrack:
        // A new track stops this client's state sending until the server's time or states for the
        // new track sequence arrive.
        if (n < 37) break;
        c.track_seq = get_u32(d, 1);
        c.racing = false;
        send_to_server(c, with_id(c, kTrackAck, {c.track_seq}));
        break;
    case kRider:
        if (n >= 9) send_to_server(c, with_id(c, kRiderAck, {c.track_seq, get_u32(d, 5)}));
        break;
    case kStart:
        send_to_server(c, with_id(c, kReady, {c.track_seq}));
        break;
    case kTime:
    case kStates:
        // Time or states for an older track sequence are ignored; a matching one marks the client
        // racing and records the server's time.
        if (n < 13 || get_u32(d, 1) != c.track_seq) break;
        c.racing = true;
        c.server_time = get_u32(d, 5);
        break;
    case kRestart:
        if (n < 5) break;
        c.track_seq = get_u32(d, 1);
        c.racing = false;
        send_to_server(c, with_id(c, kRestartAck, {c.track_seq}));
        break;
    case kReliable:
        // Acknowledges a reliable message with the id found at offset 1.
        if (n >= 6) send_to_server(c, with_id(c, kAck, {get_u32(d, 1)}));
        break;
    default:
        break;
    }
}

int usage(const char *why) {
    std::fprintf(stderr,
                 "vantorq-load: %s\n"
                 "usage: vantorq-load --port N [--host A.B.C.D] [--clients N (1..160, default "
                 "40)] [--seconds S (default 20)]\n",
                 why);
    return 2;
}

} // namespace

int main(int argc, char **argv) {
    std::string host = "127.0.0.1";
    int port = 0, clients = 40, seconds = 20;
    // Options are read in pairs; a lone trailing option is left to the parity check below, where
    // an even argc means one value is missing.
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string a = argv[i];
        int v = std::atoi(argv[i + 1]);
        if (a == "--port")
            port = v;
        else if (a == "--host")
            host = argv[i + 1];
        else if (a == "--clients")
            clients = v;
        else if (a == "--seconds")
            seconds = v;
        else
            return usage(("unknown option " + a).c_str());
    }
    if (argc % 2 == 0) return usage("every option needs a value");
    if (port < 1 || port > 65535) return usage("--port is needed (1..65535)");
    // At most kSlots clients, the server's slot count.
    if (clients < 1 || clients > kSlots || seconds < 1) return usage("bad --clients or --seconds");
    g_server.sin_family = AF_INET;
    g_server.sin_port = htons(std::uint16_t(port));
    if (inet_pton(AF_INET, host.c_str(), &g_server.sin_addr) != 1) return usage("bad --host");

    std::vector<LoadClient> all(static_cast<std::size_t>(clients));
    std::vector<pollfd> fds;
    for (LoadClient &c : all) {
        c.fd = socket(AF_INET, SOCK_DGRAM, 0);
        if (c.fd < 0) return usage(std::strerror(errno));
        fds.push_back({c.fd, POLLIN, 0});
    }
    const std::int64_t begin = host_now_ms();
    std::int64_t measure_from = -1, next_tick = begin, ticks = 0;
    std::vector<Counter> sent0(all.size()), received0(all.size());
    std::uint8_t buffer[2048];
    for (;;) {
        std::int64_t now = host_now_ms();
        // The 60-second limit applies only until every client races; after that only --seconds
        // ends the run.
        if (measure_from < 0 && now - begin > 60000) {
            std::fprintf(stderr, "vantorq-load: the clients did not all race within 60 s\n");
            return 1;
        }
        if (measure_from >= 0 && now - measure_from >= seconds * 1000LL) break;
        // Polls until the next tick at most, so states keep their pace even when nothing arrives.
        int wait = int(std::max<std::int64_t>(0, next_tick - now));
        if (poll(fds.data(), fds.size(), wait) > 0)
            for (std::size_t i = 0; i < all.size(); ++i)
                for (;;) {
                    // Drains each socket without blocking, so one poll wake-up handles everything
                    // already waiting.
                    ssize_t n = recv(all[i].fd, buffer, sizeof buffer, MSG_DONTWAIT);
                    if (n <= 0) break;
                    all[i].received.add(std::size_t(n));
                    handle(all[i], buffer, std::size_t(n));
                }
        now = host_now_ms();
        if (now < next_tick) continue;
        // Computed from begin rather than by adding to the last tick, so rounding never builds up;
        // tick 1 is at 31 ms, tick 4 at 125 ms, and tick 32 at 1000 ms.
        next_tick = begin + ++ticks * 125 / 4; // 32 ticks a second (31.25 ms each)
        bool everybody = true;
        for (LoadClient &c : all) {
            // Clients that are still unwelcomed repeat their hello every 500 ms until a welcome
            // arrives.
            if (c.slot == std::uint32_t(kSlots) && now - c.last_hello >= 500) {
                Bytes hello{kHello};
                for (std::uint32_t v : {0u, 0u, kClientVersion}) put_u32(hello, v);
                send_to_server(c, hello);
                c.last_hello = now;
            }
            everybody = everybody && c.racing;
            if (!c.racing) continue;
            // The clock advances by at least 4 per tick and jumps forward to the server's time
            // whenever that is ahead.
            c.clock = std::max(c.clock + 4, c.server_time);
            Bytes state = with_id(c, kState, {c.track_seq, c.server_time, c.clock});
            // The state body is kStateBytes zero bytes; only its size matters for the measurement.
            state.resize(state.size() + kStateBytes, 0);
            send_to_server(c, state);
        }
        // The first tick on which every client races starts the measurement; the counters are
        // copied so that handshake traffic is subtracted out.
        if (everybody && measure_from < 0) {
            measure_from = now;
            for (std::size_t i = 0; i < all.size(); ++i) {
                sent0[i] = all[i].sent;
                received0[i] = all[i].received;
            }
        }
    }
    const double span = double(host_now_ms() - measure_from) / 1000.0;
    Counter up, down;
    for (std::size_t i = 0; i < all.size(); ++i) {
        up.bytes += all[i].sent.bytes - sent0[i].bytes;
        up.datagrams += all[i].sent.datagrams - sent0[i].datagrams;
        down.bytes += all[i].received.bytes - received0[i].bytes;
        down.datagrams += all[i].received.datagrams - received0[i].datagrams;
        close(all[i].fd);
    }
    // Dividing by clients times seconds gives per-client rates; for example, 800000 bytes from 40
    // clients over 20 s is 1000 B/s.
    const double per = double(clients) * span;
    std::printf("%d clients racing, measured for %.1f s; per client:\n", clients, span);
    std::printf("  server to client: %.0f B/s in %.1f datagrams/s (%.0f B/s with IPv4 and UDP "
                "headers)\n",
                down.bytes / per, down.datagrams / per,
                (down.bytes + kUdpIpHeader * down.datagrams) / per);
    std::printf("  client to server: %.0f B/s in %.1f datagrams/s (%.0f B/s with IPv4 and UDP "
                "headers)\n",
                up.bytes / per, up.datagrams / per, (up.bytes + kUdpIpHeader * up.datagrams) / per);
    return 0;
}
