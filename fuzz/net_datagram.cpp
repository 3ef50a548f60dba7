// Fuzzes the client's datagram handler: the input is a run of datagrams, each preceded by
// a length byte, fed to the client in the state the first byte chooses (connecting,
// introducing, or racing on race number 1 with a slot), as if they came from the server.
#include <cstddef>
#include <cstdint>

#include "net/netclient.h"
#include "platform/messages.h"
#include "race/history.h"
#include "race/session.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size < 1) return 0;
    net_leave();
    history_clear_all();
    NetClient &c = net_client_for_tests();
    switch (data[0] % 3) {
    case 0:
        break;
    case 1:
        c.state = kNetIntroducing;
        c.slot = 2;
        break;
    default:
        c.state = kNetRacing;
        c.slot = 2;
        c.track_seq = 1;
        c.server_time_set = true;
        for (int m = 0; m < kNoSlot; m += 7) c.remote[m].present = true;
        break;
    }
    std::size_t at = 1;
    while (at < size) {
        std::size_t n = data[at++];
        if (n > size - at) n = size - at;
        net_handle_datagram(data + at, n);
        at += n;
    }
    net_leave();
    messages_clear();
    return 0;
}
