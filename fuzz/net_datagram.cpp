// Fuzzes the client's datagram handler. The first input byte puts the client into a state
// (bits 0-1: not connected, welcomed, holding the track and two remote riders, or racing
// in a started session with them on a small fixture track); the rest is a run of
// datagrams, each preceded by its length (2 bytes little-endian, at most 1023), handled
// as if they came from the server.
// While racing, two race steps follow, so received states pose the remote riders and
// reported gates reach the standings.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <string>

#include "files/settings.h"
#include "net/netclient.h"
#include "platform/messages.h"
#include "platform/process.h"
#include "race/history.h"
#include "race/session.h"
#include "sim/world.h"
#include "support/fixture_track.h"
#include "support/tempdir.h"
#include "track/track.h"

namespace {

constexpr int kOwnSlot = 2;
std::string g_hash; // the fixture track's hash, as the server announces it

// A small flat track with five start positions and a three-gate course.
const char kCourse[] = "startinggate:\n[100 0 150] 0\n[108 0 150] 0\n[116 0 150] 0\n"
                       "[124 0 150] 0\n[132 0 150] 0\n"
                       "checkpoints:\n10 [116 0 100] [0 0 -1]\n10 [200 0 50] [1 0 0]\n"
                       "10 [116 0 20] [0 0 1]\n"
                       "firstlap:\n0 1 2\nnormallap:\n0 1 2\n";

bool setup() {
    static VfsSandbox sandbox; // the fixture track's home for the whole run
    FixtureTrack f;
    f.size_exp = 7;
    f.height = [](int, int) { return 10.0f; };
    f.timing_gates = kCourse;
    if (!write_fixture_track(f)) return false;
    sandbox.reset();
    settings_reset();
    settings_set_track_list({f.dir}, {"Fixture"}, f.dir);
    physics_world_create();
    if (track_list_build() != 1 || !track_load(f.dir.c_str(), 0)) return false;
    g_hash.assign(reinterpret_cast<const char *>(track_state().hash.bytes), 20);
    process_flags().stock_physics = true;
    SessionHooks h;
    net_fill_session_hooks(h);
    session_hooks_install(h);
    return true;
}

// A server datagram: the type byte, 32-bit little-endian values, then text.
void feed(std::uint8_t type, std::initializer_list<std::uint32_t> values,
          const std::string &text = "") {
    std::string d(1, char(type));
    for (std::uint32_t v : values)
        for (int k = 0; k < 4; ++k) d += char(v >> (8 * k));
    d += text;
    net_handle_datagram(reinterpret_cast<const std::uint8_t *>(d.data()), d.size());
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    if (!setup()) {
        std::fputs("fuzz_net_datagram: the fixture track could not be set up\n", stderr);
        __builtin_trap();
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size < 1) return 0;
    net_leave();
    history_clear_all();
    const int state = data[0] & 3;
    if (state >= 1) feed(2, {kOwnSlot, 0x1234, 6}); // welcome
    if (state >= 2) {
        feed(4, {1, 0, 2, 300}, g_hash + "tracks/fixture");
        feed(6, {1, 5}, "rm125|||||\n12\nAnn");
        feed(6, {1, 9}, "rm125|||||\n13\nBob");
    }
    if (state >= 3) {
        feed(8, {1, 0}, "rm125|||||\n7\nMe");
        feed(10, {1, 200, 0}); // the first server time
    }
    std::size_t at = 1;
    while (at + 2 <= size) {
        std::size_t n = (data[at] | std::size_t(data[at + 1]) << 8) & 1023; // at most 1023
        at += 2;
        if (n > size - at) n = size - at;
        net_handle_datagram(data + at, n);
        at += n;
    }
    if (session().online && net_client().state == kNetRacing)
        for (int k = 0; k < 2; ++k) session_step();
    net_leave();
    messages_clear();
    return 0;
}
