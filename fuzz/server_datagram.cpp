// Fuzzes the race server's datagram handler. The input is a series of records
// [control][length][bytes...]: control bits 0-1 pick one of four senders, bit 2 writes the
// sender's own slot and session into bytes 1..8 (so the fuzzer reaches the handling
// behind the identity check), bits 3-7 advance the clock by that many 40 ms before the
// timers run. Four clients have said hello and two are introduced before the first record.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "server/server.h"
#include "server/wire.h"

using namespace vqs;

namespace {

struct Known {
    std::uint32_t slot = 0, session = 0;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    ServerConfig cfg;
    cfg.quiet = true;
    cfg.laps = 1;
    cfg.minutes = size & 1;
    cfg.password = (size & 2) ? "pw" : "";
    cfg.start_delay_ms = 40;
    cfg.results_delay_ms = 80;
    cfg.gate_drop_steps = 64;
    cfg.session_seed = 7;
    cfg.no_arcade = true;
    cfg.raw = {Bytes{0xFF}};
    TrackInfo track;
    track.dir = "fuzzhill";
    track.start_count = 3;
    track.first_lap_len = 3;
    track.normal_lap_len = 2;
    std::int64_t now = 1000;
    server_start(cfg, track, now);

    Known known[4];
    for (int i = 0; i < 4; ++i) {
        Peer p{0x7F000001, std::uint16_t(5000 + i)};
        Bytes hello{kHello};
        put_u32(hello, cfg.password.empty() ? 0 : 1);
        put_u32(hello, 0);
        put_u32(hello, kClientVersion);
        server_receive(p, hello.data(), hello.size(), now);
        for (const Datagram &d : server_take_outbox())
            if (d.bytes.size() == 13 && d.bytes[0] == kWelcome) {
                known[i].slot = get_u32(d.bytes.data(), 1);
                known[i].session = get_u32(d.bytes.data(), 5);
            }
        if (i < 2) {
            Bytes info{kClientInfo};
            put_u32(info, known[i].slot);
            put_u32(info, known[i].session);
            put_u32(info, password_proof(cfg.password, known[i].session));
            info.resize(41, 0);
            put_text(info, "crf250\n07\nfuzz");
            server_receive(p, info.data(), info.size(), now);
            server_take_outbox();
        }
    }

    std::size_t pos = 0;
    Bytes datagram;
    while (pos + 2 <= size) {
        const std::uint8_t control = data[pos];
        std::size_t n = data[pos + 1];
        pos += 2;
        if (n > size - pos) n = size - pos;
        datagram.assign(data + pos, data + pos + n);
        pos += n;
        const int who = control & 3;
        if ((control & 4) && datagram.size() >= 9) {
            for (int k = 0; k < 4; ++k) {
                datagram[1 + k] = std::uint8_t(known[who].slot >> (8 * k));
                datagram[5 + k] = std::uint8_t(known[who].session >> (8 * k));
            }
        }
        Peer p{0x7F000001, std::uint16_t(5000 + who)};
        server_receive(p, datagram.data(), datagram.size(), now);
        now += std::int64_t(control >> 3) * 40;
        server_tick(now);
        for (const Datagram &d : server_take_outbox())
            if (d.bytes.empty() || d.bytes.size() > kMaxDatagram) __builtin_trap();
        (void)server_status(now);
        (void)server_wait_ms(now, 20);
    }
    server_stop();
    server_take_outbox();
    return 0;
}
