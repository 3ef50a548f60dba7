/*
 * Runs a UDP race server as one global state machine. server_receive checks each datagram and
 * matches it to a client slot by address, slot and session. It then moves that client through
 * hello, introduction, track, rider roster, start and racing. server_tick handles timeouts,
 * resends, the lobby countdown and the end of a race, and relays rider states once per 4-step
 * block. Nothing is sent directly: builders append to an outbox that the caller drains with
 * server_take_outbox, and server_wait_ms tells the caller how long it may sleep. Each race is
 * identified by track_seq, and datagrams carrying another race number are ignored.
 */
#include "server.h"

#include <algorithm>
#include <array>
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <deque>

namespace vqs {

namespace {

// pump transmits only the first kWindow entries of a client's out queue. Later entries wait until
// acknowledgements remove earlier ones.
constexpr int kWindow = 8;              // reliable messages in flight per client
// Checked in queue_message right after the push, so a queue may reach 512 entries and the 513th
// message drops the client.
constexpr std::size_t kMaxQueued = 512; // a client that lets more pile up is dropped
// A message 64 or more ahead of the expected sequence is neither stored nor acknowledged. Because
// duplicates are also refused, in_early holds at most 63 entries.
constexpr int kMaxEarly = 64;           // reliable messages accepted ahead of the expected one
// A gate payload is an 8-byte header (race number and count) followed by 12 bytes per entry (slot,
// index, time). This count fills one payload without queue_message cutting it.
constexpr int kGateEntriesPerMessage = int((kMaxPayload - 8) / 12);

// A reliable message awaiting acknowledgement. next_send_ms starts at the queuing time, so pump
// sends it at once if it lies inside the window.
struct OutMsg {
    std::uint32_t seq;
    std::uint8_t kind;
    Bytes payload;
    std::int64_t next_send_ms;
};

// A reliable message that arrived ahead of in_seq and is held until the missing ones are handled.
struct InMsg {
    std::uint32_t seq;
    std::uint8_t kind;
    Bytes payload;
};

// One connection slot. Its index in g.clients is the slot number given to the client, and
// assigning Client{} frees it.
struct Client {
    bool used = false;
    Peer peer;
    std::uint32_t session = 0;
    std::uint32_t client_value = 0; // the hello's free field, logged only
    // Refreshed by every datagram that passes the sender and minimum-length checks. server_tick
    // drops the client once timeout_ms pass without one.
    std::int64_t last_heard_ms = 0;
    bool introduced = false; // client info accepted
    std::string description; // rider description text, as sent
    std::string name;        // printable rider name for the log and chat

    // Progress in the current race (reset by every restart).
    bool restart_pending = false;
    // While restart_pending is set, server_tick resends the restart datagram every resend_ms. Any
    // datagram of the current race clears the flag.
    std::int64_t restart_next_ms = 0;
    bool track_acked = false;
    // Built once, at the first track acknowledgement of a race. Riders who join afterwards are not
    // added to it.
    std::vector<int> roster; // slots announced to this client, ascending
    int rider_acked = -1;    // highest roster slot the client acknowledged
    bool started = false;    // the start datagram was decided
    int gate = kNoGate;      // start position, kNoGate = warm-up / spectating
    bool racer = false;      // has a start position in this race
    bool ready = false;
    bool caught_up = false; // got the gate times of the race so far
    bool has_state = false;
    bool raw_racing_sent = false; // the configured raw datagrams of this race went out
    std::int32_t state_time = 0;  // the client's clock of its newest state
    std::int32_t state_step = 0;  // server step at which that state arrived
    std::uint8_t state[kStateBytes] = {};
    // Grown on demand up to the highest reported index; indices never reported stay -1.
    std::vector<std::int32_t> gate_times; // per sequence index, -1 = not reported
    bool finished = false;

    // Reliable messages.
    std::uint32_t out_seq = 0;
    // Ordered by seq. An acknowledgement removes whichever entry carries its seq, even one in the
    // middle of the queue.
    std::deque<OutMsg> out;
    // in_seq means something only once in_known is set; it is the next sequence number to handle.
    bool in_known = false;
    std::uint32_t in_seq = 0;
    std::vector<InMsg> in_early;

    // An accepted file offer.
    bool receiving_file = false;
    // Chunks of an accepted transfer, limited to max_file_bytes and cleared after the name arrives
    // or the transfer is refused.
    Bytes file;
};

// All server state lives in the single instance g, so the module runs one race at a time.
struct Server {
    ServerConfig cfg;
    TrackInfo track;
    Client clients[kSlots];
    // The number of slots open to new connections: max_riders, lowered to the track's
    // start-position count if the track has one.
    int capacity = 0;
    Phase phase = Phase::lobby;
    // The race number stamped into every race datagram; restart_race skips zero on wrap-around.
    std::uint32_t track_seq = 1;
    // Wall-clock millisecond of step 0 of the race clock, set by begin_race.
    std::int64_t origin_ms = 0;
    // Set by check_go when every introduced client is ready. The race begins at go_ms unless
    // check_go cancels the countdown before then.
    bool go_pending = false;
    std::int64_t go_ms = 0;
    std::int64_t finished_ms = 0;
    // The last 4-step block whose states were relayed. The value -1 makes the first tick of a race
    // relay at once.
    std::int32_t last_relay_block = -1;
    int total_laps = 0;
    // While open, a timed race has no lap total yet, and total_laps is too large to reach.
    // gate_passed closes it once the time has run out.
    bool total_open = false;
    // The earliest finishing time in steps. Any later lap end at or after it also finishes the
    // rider who reaches it.
    std::int32_t leader_finish = -1;
    // Start positions handed out for the current race. A position is freed when its racer is
    // dropped, and all are cleared by restart_race.
    bool gate_taken[kSlots] = {};
    int races_started = 0;
    // Must stay nonzero, because xorshift maps zero to zero.
    std::uint32_t rng = 1;
    // Datagrams built since the last server_take_outbox call; the functions here only append to
    // it.
    std::vector<Datagram> outbox;
};

Server g;

void say(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
// Writes a timestamped line to stderr unless quiet is set. vsnprintf truncates text beyond 1023
// bytes.
void say(const char *fmt, ...) {
    if (g.cfg.quiet) return;
    char text[1024];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    std::fprintf(stderr, "[%02d:%02d:%02d] %s\n", tm.tm_hour, tm.tm_min, tm.tm_sec, text);
}

std::uint32_t next_random() {
    // xorshift32: session ids only need to differ between connections.
    std::uint32_t x = g.rng;
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    // Stores the result back as the new state, so consecutive calls continue the sequence.
    return g.rng = x;
}

// Computes the slot from the object's address, so it is valid only for references into g.clients.
int slot_of(const Client &c) {
    return int(&c - g.clients);
}

// Only queues the datagram; the caller delivers it after taking the outbox.
void send_to(const Peer &peer, Bytes bytes) {
    g.outbox.push_back({peer, std::move(bytes)});
}
void send(const Client &c, Bytes bytes) {
    send_to(c.peer, std::move(bytes));
}

// Counts whole steps since origin_ms, truncated, and returns 0 in the lobby. For example, 500 ms
// into a race gives kStepsPerSecond/2 steps.
std::int32_t server_step(std::int64_t now_ms) {
    if (g.phase == Phase::lobby) return 0;
    return std::int32_t((now_ms - g.origin_ms) * kStepsPerSecond / 1000);
}

// Zero when minutes is 0, that is, when the race has no time limit.
std::int32_t time_limit_steps() {
    return g.cfg.minutes * 60 * kStepsPerSecond;
}

// Lap ends can be recognised only if both lap lengths are known. Without them, gate reports never
// finish a rider.
bool has_timing() {
    return g.track.first_lap_len > 0 && g.track.normal_lap_len > 0;
}

// Rider name: the third line of the description, printable, or "slot N".
std::string rider_name(const std::string &description, int slot) {
    std::size_t a = description.find('\n');
    // b is the second newline; the name is the printable text after it.
    std::size_t b = a == std::string::npos ? a : description.find('\n', a + 1);
    std::string name = b == std::string::npos ? "" : printable(description.substr(b + 1), 40);
    // If there are fewer than two newlines, or nothing printable follows them, the name falls back
    // to "slot N".
    return name.empty() ? "slot " + std::to_string(slot) : name;
}

// ---- Datagram builders ----

Bytes header(std::uint8_t type) {
    // Every datagram starts with its type byte.
    return Bytes{type};
}

// Gives the client its slot and session. It must echo both at bytes 1..8 of every later datagram,
// or sender() ignores the datagram.
void send_welcome(const Client &c) {
    Bytes b = header(kWelcome);
    put_u32(b, std::uint32_t(slot_of(c)));
    put_u32(b, c.session);
    put_u32(b, kServerVersion);
    send(c, std::move(b));
}

// Goes to a bare peer, because a refused hello never gets a slot.
void send_refusal(const Peer &peer, const char *text) {
    Bytes b = header(kRefusal);
    put_text(b, text);
    send_to(peer, std::move(b));
}

void send_track(const Client &c) {
    Bytes b = header(kTrack);
    put_u32(b, g.track_seq);
    put_u32(b, std::uint32_t(time_limit_steps()));
    put_u32(b, std::uint32_t(g.cfg.laps));
    put_u32(b, std::uint32_t(g.cfg.gate_drop_steps));
    put_bytes(b, g.track.hash.bytes, kDigestBytes);
    put_text(b, g.track.dir);
    send(c, std::move(b));
}

// Announces one roster rider. The client's rider ack names that slot, and advance_riders then
// sends the next rider.
void send_rider(const Client &to, const Client &rider) {
    Bytes b = header(kRider);
    put_u32(b, g.track_seq);
    put_u32(b, std::uint32_t(slot_of(rider)));
    put_text(b, rider.description);
    send(to, std::move(b));
}

// The gate is kNoGate for a spectator. The client's own description is sent back with its start.
void send_start(const Client &c) {
    Bytes b = header(kStart);
    put_u32(b, g.track_seq);
    put_u32(b, std::uint32_t(c.gate));
    put_text(b, c.description);
    send(c, std::move(b));
}

// The client's clock of its newest state, advanced by the steps it waited here, so its
// round trip measures only the network.
std::uint32_t echo_for(const Client &c, std::int32_t step) {
    // Returns 0 until a state has arrived. Example: state_time 1000 received at step 50 and echoed
    // at step 54 gives 1004.
    if (!c.has_state) return 0;
    // The client's value is any 32-bit number: the sum wraps like the clock it echoes.
    std::int64_t waited = std::max<std::int64_t>(0, std::int64_t(step) - c.state_step);
    return std::uint32_t(c.state_time) + std::uint32_t(waited);
}

void send_time(const Client &c, std::int32_t step) {
    Bytes b = header(kTime);
    put_u32(b, g.track_seq);
    put_u32(b, std::uint32_t(step));
    put_u32(b, echo_for(c, step));
    send(c, std::move(b));
}

void send_states(const Client &c, std::int32_t step) {
    // Collects the racers on this client's roster that have a state; the relay covers no one else.
    std::vector<const Client *> riders;
    for (int s : c.roster) {
        const Client &r = g.clients[s];
        if (r.used && r.racer && r.has_state) riders.push_back(&r);
    }
    std::size_t i = 0;
    // A do-while loop, so one datagram with count 0 still carries the step and echo when no rider
    // has a state.
    do {
        // Splits the riders across datagrams. Example: 10 riders with kStatesPerDatagram 4 go out
        // as 4, 4 and 2.
        std::size_t count = std::min<std::size_t>(kStatesPerDatagram, riders.size() - i);
        Bytes b = header(kStates);
        put_u32(b, g.track_seq);
        put_u32(b, std::uint32_t(step));
        put_u32(b, echo_for(c, step));
        put_u32(b, std::uint32_t(count));
        for (std::size_t k = 0; k < count; ++k) {
            const Client &r = *riders[i + k];
            put_u16(b, std::uint16_t(slot_of(r)));
            put_u16(b, 0); // rider flags: none defined by this server
            put_u32(b, std::uint32_t(r.state_time));
            put_bytes(b, r.state, kStateBytes);
        }
        send(c, std::move(b));
        i += count;
    } while (i < riders.size());
}

// Repeated by server_tick while restart_pending is set. The client's restart ack makes the server
// send the new track.
void send_restart(const Client &c) {
    Bytes b = header(kRestart);
    put_u32(b, g.track_seq);
    send(c, std::move(b));
}

void send_disconnected(const Peer &peer) {
    send_to(peer, header(kDisconnected));
}

// ---- Reliable messages ----

void pump(Client &c, std::int64_t now_ms) {
    // n counts every entry visited, whether it is due or not, so the window is always the front of
    // the queue, not a number of sends.
    int n = 0;
    for (OutMsg &m : c.out) {
        if (n++ >= kWindow) break;
        if (m.next_send_ms > now_ms) continue;
        Bytes b = header(kReliable);
        put_u32(b, m.seq);
        put_u8(b, m.kind);
        put_bytes(b, m.payload.data(), m.payload.size());
        send(c, std::move(b));
        // Each send schedules its own resend; only the ack handler removes a message.
        m.next_send_ms = now_ms + g.cfg.resend_ms;
    }
}

// Declared early because queue_message drops clients that stop acknowledging.
void drop_client(Client &c, const char *reason, std::int64_t now_ms);

void queue_message(Client &c, std::uint8_t kind, Bytes payload, std::int64_t now_ms) {
    // Oversized payloads are cut to kMaxPayload before a sequence number is assigned.
    if (payload.size() > kMaxPayload) payload.resize(kMaxPayload);
    c.out.push_back({c.out_seq++, kind, std::move(payload), now_ms});
    // After the drop the client object is reset. Callers that go on using it check c.used first.
    if (c.out.size() > kMaxQueued) {
        send_disconnected(c.peer);
        drop_client(c, "does not acknowledge messages", now_ms);
        return;
    }
    pump(c, now_ms);
}

void queue_text(Client &c, std::uint8_t kind, const std::string &text, std::int64_t now_ms) {
    Bytes b;
    put_text(b, text);
    queue_message(c, kind, std::move(b), now_ms);
}

// ---- Race flow ----

void reset_race_progress(Client &c) {
    // Clears only per-race progress; the connection, name and reliable-message state survive the
    // restart.
    c.restart_pending = false;
    c.track_acked = false;
    c.roster.clear();
    c.rider_acked = -1;
    c.started = false;
    c.gate = kNoGate;
    c.racer = false;
    c.ready = false;
    c.caught_up = false;
    c.has_state = false;
    c.raw_racing_sent = false;
    c.gate_times.clear();
    c.finished = false;
}

std::string race_length_text() {
    return race_length(g.cfg.minutes, g.cfg.laps);
}

void restart_race(const char *reason, std::int64_t now_ms) {
    // A new race number makes every datagram of the old race fail the track_seq check.
    ++g.track_seq;
    if (g.track_seq == 0) g.track_seq = 1;
    g.phase = Phase::lobby;
    g.go_pending = false;
    std::fill(std::begin(g.gate_taken), std::end(g.gate_taken), false);
    g.leader_finish = -1;
    say("race %u announced (%s)", unsigned(g.track_seq), reason);
    // Only introduced clients get restart datagrams. Clients still being introduced receive the
    // new track when their info arrives.
    for (Client &c : g.clients) {
        if (!c.used || !c.introduced) continue;
        reset_race_progress(c);
        c.restart_pending = true;
        c.restart_next_ms = now_ms;
    }
}

void begin_race(std::int64_t now_ms) {
    // Starts the race clock at now. Only clients whose start was decided count, and those already
    // ready get step 0 at once.
    g.phase = Phase::racing;
    g.origin_ms = now_ms;
    g.go_pending = false;
    g.last_relay_block = -1;
    g.leader_finish = -1;
    // A timed race (minutes > 0) starts with an open lap total; otherwise the configured lap count
    // applies from the start.
    g.total_open = g.cfg.minutes > 0;
    g.total_laps = g.total_open ? 1000000 : g.cfg.laps;
    ++g.races_started;
    int racers = 0;
    for (Client &c : g.clients) {
        if (!c.used || !c.started) continue;
        if (c.racer) ++racers;
        c.caught_up = true; // nothing to catch up on at the start
        if (c.ready) send_time(c, 0);
    }
    say("race %u started: %d rider%s, %s, gate drops at %.1f s", unsigned(g.track_seq), racers,
        racers == 1 ? "" : "s", race_length_text().c_str(),
        g.cfg.gate_drop_steps / double(kStepsPerSecond));
}

void end_race(const char *reason, std::int64_t now_ms) {
    g.phase = Phase::finished;
    g.finished_ms = now_ms;
    say("race %u finished (%s)", unsigned(g.track_seq), reason);
}

void check_go(std::int64_t now_ms) {
    // Starts the countdown once every introduced client is ready, and cancels it as soon as that
    // stops being true or no client is introduced.
    if (g.phase != Phase::lobby) return;
    int introduced = 0;
    bool all_ready = true;
    for (const Client &c : g.clients) {
        if (!c.used || !c.introduced) continue;
        ++introduced;
        if (!c.ready) all_ready = false;
    }
    if (introduced == 0 || !all_ready) {
        g.go_pending = false;
        return;
    }
    // The countdown starts only once; later calls while everyone is still ready keep the original
    // go_ms.
    if (!g.go_pending) {
        g.go_pending = true;
        g.go_ms = now_ms + g.cfg.start_delay_ms;
        say("all %d rider%s ready; race %u starts in %.1f s", introduced,
            introduced == 1 ? "" : "s", unsigned(g.track_seq), g.cfg.start_delay_ms / 1000.0);
    }
}

void check_race_over(std::int64_t now_ms) {
    // Ends the race when no racer is left or every racer has finished. It runs after each finish
    // and each drop.
    if (g.phase != Phase::racing) return;
    int racers = 0, finished = 0;
    for (const Client &c : g.clients) {
        if (!c.used || !c.racer) continue;
        ++racers;
        if (c.finished) ++finished;
    }
    if (racers == 0) {
        end_race("no riders left", now_ms);
        g.finished_ms = now_ms - g.cfg.results_delay_ms; // nothing to show: go on at once
    } else if (finished == racers) {
        end_race("every rider finished", now_ms);
    }
}

// Gate bookkeeping of one report: finishing, and the length of a timed race.
void gate_passed(Client &c, int index, std::int32_t time, std::int64_t now_ms) {
    // A rider's lap ends at gate index first_lap_len-1 and every normal_lap_len after it. Example:
    // with lengths 5 and 4, indices 4, 8 and 12 end laps 1, 2 and 3, and index 6 is ignored.
    if (!has_timing() || c.finished) return;
    const int first_end = g.track.first_lap_len - 1, n = g.track.normal_lap_len;
    if (index < first_end || (index - first_end) % n != 0) return;
    int laps = (index - first_end) / n + 1;
    // The limit is the gate drop plus the time limit, in race steps.
    std::int32_t limit = g.cfg.gate_drop_steps + time_limit_steps();
    if (g.total_open && time >= limit) {
        // The race ends `laps` laps after the lap during which the time ran out: the
        // first lap whose earliest finish by anybody is at or after the limit.
        std::int32_t earliest = time;
        for (const Client &r : g.clients)
            if (r.used && r.racer && index < int(r.gate_times.size()) &&
                r.gate_times[std::size_t(index)] >= 0)
                earliest = std::min(earliest, r.gate_times[std::size_t(index)]);
        // The total closes only if nobody reached this lap end before the limit. Example: limit
        // 6000, this rider at 6100, another rider at 5900: the lap began in time, so nothing is
        // decided yet. This rider's own time is included, because handle_message stored it first.
        if (earliest >= limit) {
            g.total_open = false;
            // Example: time ran out during lap 3 with laps set to 1, so the race lasts 4 laps.
            g.total_laps = laps + g.cfg.laps;
            say("race %u: time is up, %d laps in all", unsigned(g.track_seq), g.total_laps);
        }
    }
    if (g.total_open) return;
    // A rider finishes on reaching the lap total, or on any lap end at or after the leader's
    // finish, since the leader's finish already ended the race.
    bool done = laps >= g.total_laps || (g.leader_finish >= 0 && time >= g.leader_finish);
    if (!done) return;
    // leader_finish keeps the earliest finishing time, even when reports arrive out of order.
    if (g.leader_finish < 0 || time < g.leader_finish) g.leader_finish = time;
    c.finished = true;
    say("%s finished after %d lap%s (%.2f s)", c.name.c_str(), laps, laps == 1 ? "" : "s",
        (time - g.cfg.gate_drop_steps) / double(kStepsPerSecond));
    check_race_over(now_ms);
}

Bytes gate_payload(const std::vector<std::array<std::int32_t, 3>> &entries, std::size_t from,
                   std::size_t count) {
    Bytes b;
    put_u32(b, g.track_seq);
    put_u32(b, std::uint32_t(count));
    for (std::size_t i = from; i < from + count; ++i)
        for (std::int32_t v : entries[i]) put_u32(b, std::uint32_t(v));
    return b;
}

// Sends a late joiner every gate time of the race so far, so it shares the standings.
void send_gate_catch_up(Client &c, std::int64_t now_ms) {
    // Collects every reported gate time of the other racers; the joiner's own times are left out.
    std::vector<std::array<std::int32_t, 3>> entries;
    for (const Client &r : g.clients) {
        if (!r.used || !r.racer || &r == &c) continue;
        for (std::size_t i = 0; i < r.gate_times.size(); ++i)
            if (r.gate_times[i] >= 0) entries.push_back({slot_of(r), int(i), r.gate_times[i]});
    }
    for (std::size_t i = 0; i < entries.size(); i += kGateEntriesPerMessage) {
        std::size_t count = std::min<std::size_t>(kGateEntriesPerMessage, entries.size() - i);
        queue_message(c, kMsgGates, gate_payload(entries, i, count), now_ms);
        // queue_message may have dropped the client for letting too many messages pile up.
        if (!c.used) return;
    }
}

// The next rider the client has not acknowledged, or the start once it knows them all.
void advance_riders(Client &c) {
    for (int s : c.roster) {
        // The roster is ascending, so the first slot above rider_acked is the next one to
        // announce.
        if (s <= c.rider_acked) continue;
        const Client &r = g.clients[s];
        if (!r.used || !r.introduced || (g.phase != Phase::lobby && !r.racer))
            continue; // left meanwhile
        send_rider(c, r);
        return;
    }
    // The start is decided once per race; later calls only resend it.
    if (!c.started) {
        c.started = true;
        c.gate = kNoGate;
        if (g.phase == Phase::lobby) {
            // Positions come from the track's count, or one per slot, and the lowest free one is
            // taken. Outside the lobby nobody gets a position, so late joiners spectate.
            int positions = g.track.start_count > 0 ? g.track.start_count : kSlots;
            for (int i = 0; i < positions && i < kSlots; ++i)
                if (!g.gate_taken[i]) {
                    g.gate_taken[i] = true;
                    c.gate = i;
                    break;
                }
        }
        c.racer = c.gate != kNoGate;
        if (c.racer)
            say("%s takes start position %d in race %u", c.name.c_str(), c.gate + 1,
                unsigned(g.track_seq));
        else
            say("%s watches race %u (warm-up)", c.name.c_str(), unsigned(g.track_seq));
    }
    send_start(c);
}

// Lists the other introduced clients. Once the race is on, only racers are listed, because only
// racers' states are relayed.
std::vector<int> roster_for(const Client &c) {
    std::vector<int> roster;
    for (const Client &r : g.clients) {
        if (&r == &c || !r.used || !r.introduced) continue;
        if (g.phase == Phase::lobby || r.racer) roster.push_back(slot_of(r));
    }
    return roster;
}

// ---- Files ----

bool file_name_ok(const std::string &name) {
    // Accepts 1..200 characters of letters, digits, '_' and '.', not starting with '.'. A name
    // therefore has no '/', and ".." is refused.
    if (name.empty() || name.size() > 200 || name[0] == '.') return false;
    for (char ch : name)
        if (!((ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') ||
              ch == '_' || ch == '.'))
            return false;
    return true;
}

bool save_file(const std::string &name, const Bytes &data) {
    // Writes to name.part first and renames it only after a complete write and close. A failed
    // attempt removes the partial file instead.
    std::string path = g.cfg.incoming_dir + "/" + name;
    std::string temp = path + ".part";
    std::FILE *f = std::fopen(temp.c_str(), "wb");
    if (!f) return false;
    // An empty file skips fwrite and still creates an empty file.
    bool ok = data.empty() || std::fwrite(data.data(), 1, data.size(), f) == data.size();
    ok = std::fclose(f) == 0 && ok;
    if (ok) ok = std::rename(temp.c_str(), path.c_str()) == 0;
    if (!ok) std::remove(temp.c_str());
    return ok;
}

// A file arrives as command messages. "sendfile" opens a transfer, allowed only if incoming_dir is
// set. Each "sendpart -" appends the rest of its line, and "namefile " saves the data under the
// given name. Other commands are ignored.
void handle_command(Client &c, const std::string &text, std::int64_t now_ms) {
    static const std::string part = "sendpart -", name_cmd = "namefile ";
    if (text == "sendfile") {
        c.file.clear();
        c.receiving_file = !g.cfg.incoming_dir.empty();
        queue_text(c, kMsgCommand, c.receiving_file ? "sendready" : "senddenied", now_ms);
        say("%s offers a file: %s", c.name.c_str(), c.receiving_file ? "accepted" : "denied");
    } else if (text.compare(0, part.size(), part) == 0) {
        if (!c.receiving_file) return;
        // The size is checked before appending, so the stored data never exceeds max_file_bytes.
        if (c.file.size() + text.size() - part.size() > g.cfg.max_file_bytes) {
            c.receiving_file = false;
            c.file.clear();
            queue_text(c, kMsgCommand, "senddenied", now_ms);
            say("%s: offered file too large, transfer stopped", c.name.c_str());
            return;
        }
        put_bytes(c.file, text.data() + part.size(), text.size() - part.size());
    } else if (text.compare(0, name_cmd.size(), name_cmd) == 0) {
        if (!c.receiving_file) return;
        c.receiving_file = false;
        std::string name = text.substr(name_cmd.size());
        if (!file_name_ok(name)) {
            say("%s: file name refused: %s", c.name.c_str(), printable(name, 60).c_str());
        } else if (save_file(name, c.file)) {
            say("%s sent file %s (%zu bytes)", c.name.c_str(), name.c_str(), c.file.size());
        } else {
            say("%s: cannot write file %s", c.name.c_str(), name.c_str());
        }
        c.file.clear();
    }
}

void handle_message(Client &c, std::uint8_t kind, const Bytes &payload, std::int64_t now_ms) {
    const std::string text(payload.begin(), payload.end());
    switch (kind) {
    case kMsgDescription:
        // Cut to kMaxDescription, and the rider name is recomputed from it.
        c.description = text.substr(0, kMaxDescription);
        c.name = rider_name(c.description, slot_of(c));
        say("slot %d is now %s (from the next race)", slot_of(c), c.name.c_str());
        break;
    case kMsgChat: {
        // Control characters other than ESC (colour codes) would break the message line.
        std::string line;
        for (unsigned char ch : text)
            if (ch >= 32 || ch == 27) line += char(ch);
        // The sender's name is prefixed, and the whole line is cut to one reliable payload.
        line = (c.name + ": " + line).substr(0, kMaxPayload);
        say("chat %s", printable(line, 200).c_str());
        // Sent to every introduced client, the sender included.
        for (Client &to : g.clients)
            if (to.used && to.introduced) queue_text(to, kMsgChat, line, now_ms);
        break;
    }
    case kMsgGates: {
        // The payload holds race number, gate index and time. Reports count only from racers, only
        // outside the lobby and only for the current race.
        if (payload.size() < 12 || g.phase == Phase::lobby || !c.racer) return;
        if (get_u32(payload.data(), 0) != g.track_seq) return;
        std::int32_t index = get_i32(payload.data(), 4), time = get_i32(payload.data(), 8);
        if (index < 0 || index >= kMaxGateIndex || time < 0) return;
        if (c.gate_times.size() <= std::size_t(index)) c.gate_times.resize(index + 1, -1);
        c.gate_times[std::size_t(index)] = time;
        std::vector<std::array<std::int32_t, 3>> entry{{slot_of(c), index, time}};
        // Forwarded to every other client whose start was decided, spectators included.
        for (Client &to : g.clients)
            if (to.used && to.started && &to != &c)
                queue_message(to, kMsgGates, gate_payload(entry, 0, 1), now_ms);
        if (c.used) gate_passed(c, index, time, now_ms);
        break;
    }
    case kMsgCommand:
        handle_command(c, text, now_ms);
        break;
    default:
        break;
    }
}

void receive_reliable(Client &c, const std::uint8_t *d, std::size_t n, std::int64_t now_ms) {
    // Layout after the slot and session: seq at 9, kind at 13, and the payload from 14, capped at
    // kMaxPayload.
    std::uint32_t seq = get_u32(d, 9);
    std::uint8_t kind = d[13];
    Bytes payload(d + 14, d + std::min(n, 14 + kMaxPayload));
    auto ack = [&] {
        Bytes b = header(kAck);
        put_u32(b, seq);
        send(c, std::move(b));
    };
    if (!c.in_known) {
        // The client sends its queue strictly in order, so its first message fixes the
        // expected sequence number.
        c.in_known = true;
        c.in_seq = seq;
    }
    // The signed difference handles wrap-around. Example: seq 2 against an expected 0xFFFFFFFE is
    // 4 ahead.
    std::int32_t ahead = std::int32_t(seq - c.in_seq);
    if (ahead < 0) {
        ack(); // handled before; the acknowledgement was lost
        return;
    }
    if (ahead >= kMaxEarly) return; // not accepted, so not acknowledged
    ack();
    // An early message is acknowledged and stored once; a repeat of it is acknowledged again but
    // not stored twice.
    if (ahead > 0) {
        for (const InMsg &m : c.in_early)
            if (m.seq == seq) return;
        c.in_early.push_back({seq, kind, std::move(payload)});
        return;
    }
    // A handler can drop this client and reset its slot, so self->used is checked before more
    // buffered messages are handled.
    Client *self = &c;
    handle_message(c, kind, payload, now_ms);
    ++c.in_seq;
    // Handles buffered messages while the next expected one is present, restarting the search
    // after each one.
    for (bool more = true; more && self->used;) {
        more = false;
        for (std::size_t i = 0; i < c.in_early.size(); ++i) {
            if (c.in_early[i].seq != c.in_seq) continue;
            InMsg m = std::move(c.in_early[i]);
            c.in_early.erase(c.in_early.begin() + std::ptrdiff_t(i));
            handle_message(c, m.kind, m.payload, now_ms);
            ++c.in_seq;
            more = true;
            break;
        }
    }
}

void drop_client(Client &c, const char *reason, std::int64_t now_ms) {
    // Does nothing for a free slot. Otherwise it frees the slot and any start position, then
    // checks whether the countdown and the race still hold.
    if (!c.used) return;
    say("%s (%s, slot %d) %s", c.name.c_str(), peer_text(c.peer).c_str(), slot_of(c), reason);
    if (c.racer && c.gate >= 0 && c.gate < kSlots) g.gate_taken[c.gate] = false;
    c = Client{};
    check_go(now_ms);
    check_race_over(now_ms);
}

Client *client_at(const Peer &peer) {
    // Matches by address and port only; used to recognise a repeated hello.
    for (Client &c : g.clients)
        if (c.used && c.peer == peer) return &c;
    return nullptr;
}

// The client that sent a datagram carrying slot and session at [1..8]: same address and
// port, same slot and session; null otherwise.
Client *sender(const Peer &peer, const std::uint8_t *d, std::size_t n) {
    // A datagram is accepted only if the slot is in range and used, and the address, port and
    // session all match.
    if (n < 9) return nullptr;
    std::uint32_t slot = get_u32(d, 1);
    if (slot >= std::uint32_t(kSlots)) return nullptr;
    Client &c = g.clients[slot];
    if (!c.used || !(c.peer == peer) || c.session != get_u32(d, 5)) return nullptr;
    return &c;
}

void receive_hello(const Peer &peer, const std::uint8_t *d, std::int64_t now_ms) {
    // A repeated hello from a connected address gets the welcome again, not a second slot.
    if (Client *known = client_at(peer)) {
        send_welcome(*known); // our welcome was lost
        return;
    }
    // The hello carries a password flag at byte 1, a free value at bytes 5..8 and the protocol
    // version at bytes 9..12.
    if (get_u32(d, 9) != kClientVersion) {
        send_refusal(peer, "Server version does not match client version\n");
        say("%s refused: protocol version %u", peer_text(peer).c_str(), unsigned(get_u32(d, 9)));
        return;
    }
    if (!g.cfg.password.empty() && d[1] == 0) {
        send_refusal(peer, "This server needs a password\n");
        say("%s refused: no password", peer_text(peer).c_str());
        return;
    }
    Client *c = nullptr;
    // Takes the lowest free slot below capacity; slots at or above capacity are never handed out.
    for (int s = 0; s < g.capacity; ++s)
        if (!g.clients[s].used) {
            c = &g.clients[s];
            break;
        }
    if (!c) {
        send_to(peer, header(kFull));
        return;
    }
    *c = Client{};
    c->used = true;
    c->peer = peer;
    // The session is never 0.
    do c->session = next_random();
    while (c->session == 0);
    c->client_value = get_u32(d, 5);
    c->last_heard_ms = now_ms;
    c->name = "slot " + std::to_string(slot_of(*c));
    say("connection from %s: slot %d", peer_text(peer).c_str(), slot_of(*c));
    send_welcome(*c);
    // Configured raw datagrams go out right after the welcome.
    for (const Bytes &raw : g.cfg.raw) send(*c, raw);
}

void receive_info(Client &c, const std::uint8_t *d, std::size_t n, std::int64_t now_ms) {
    // The proof sits at bytes 9..12 and must equal password_proof for this client's session. A
    // mismatch refuses and drops the client.
    if (!g.cfg.password.empty() && get_u32(d, 9) != password_proof(g.cfg.password, c.session)) {
        send_refusal(c.peer, "Wrong password\n");
        drop_client(c, "refused: wrong password", now_ms);
        return;
    }
    if (!c.introduced) {
        c.introduced = true;
        // The description starts at byte 41, which the minimum-length table guarantees is present,
        // and is capped at kMaxDescription.
        c.description.assign(reinterpret_cast<const char *>(d) + 41,
                             std::min(n - 41, kMaxDescription));
        c.name = rider_name(c.description, slot_of(c));
        say("slot %d is %s", slot_of(c), c.name.c_str());
        if (g.cfg.no_arcade) queue_text(c, kMsgCommand, "no_arcade", now_ms);
        char text[64];
        if (g.cfg.send_off_course_bias) {
            std::snprintf(text, sizeof text, "off_course_bias %g", g.cfg.off_course_bias);
            queue_text(c, kMsgCommand, text, now_ms);
        }
        if (g.cfg.send_off_course_scale) {
            std::snprintf(text, sizeof text, "off_course_scale %g", g.cfg.off_course_scale);
            queue_text(c, kMsgCommand, text, now_ms);
        }
        if (!g.cfg.knockout.empty()) {
            std::string k = "knockout";
            for (std::size_t i = 0; i < g.cfg.knockout.size() && i < 16; ++i)
                k += " " + std::to_string(g.cfg.knockout[i]);
            queue_text(c, kMsgCommand, k, now_ms);
        }
        // One of the queue_text calls may have dropped the client.
        if (!c.used) return;
        if (g.phase == Phase::lobby) {
            // In the lobby, if any other client has already seen the track or a restart, the race
            // restarts so every roster includes the newcomer.
            bool announced = false;
            for (const Client &o : g.clients)
                if (o.used && &o != &c && (o.track_acked || o.restart_pending)) announced = true;
            // Riders already told the line-up must hear of the newcomer: a new race.
            if (announced) restart_race("a new rider joined", now_ms);
            c.restart_pending = false; // it gets the new race's track right away
        }
    }
    // Sent for every info datagram, so a repeated info also repeats the track.
    send_track(c);
}

// "1 lap", "3 laps".
std::string counted(int n, const char *one, const char *more) {
    return std::to_string(n) + " " + (n == 1 ? one : more);
}

} // namespace

// Examples: (5, 2) gives "5 minutes + 2 laps", (0, 3) gives "3 laps" and (0, 1) gives "1 lap".
std::string race_length(int minutes, int laps) {
    if (minutes > 0 && laps > 0)
        return counted(minutes, "minute", "minutes") + " + " + counted(laps, "lap", "laps");
    if (minutes > 0) return counted(minutes, "minute", "minutes");
    return counted(laps, "lap", "laps");
}

// Computes RIPEMD-160 over the password followed by the session id in little-endian order.
// Example: session 0x01020304 is appended as bytes 04 03 02 01.
std::uint32_t password_proof(const std::string &password, std::uint32_t session_id) {
    Ripemd160 ctx;
    ripemd160_init(ctx);
    ripemd160_update(ctx, password.data(), password.size());
    std::uint8_t id[4] = {std::uint8_t(session_id), std::uint8_t(session_id >> 8),
                          std::uint8_t(session_id >> 16), std::uint8_t(session_id >> 24)};
    ripemd160_update(ctx, id, 4);
    Digest d = ripemd160_final(ctx);
    // The first four digest bytes are read as a big-endian 32-bit number.
    return std::uint32_t(d.bytes[3]) | std::uint32_t(d.bytes[2]) << 8 |
           std::uint32_t(d.bytes[1]) << 16 | std::uint32_t(d.bytes[0]) << 24;
}

void server_start(const ServerConfig &config, const TrackInfo &track, std::int64_t now_ms) {
    // Resets all state, including clients, so nothing carries over from an earlier start.
    g = Server{};
    g.cfg = config;
    g.cfg.max_riders = std::clamp(g.cfg.max_riders, 1, kSlots);
    g.track = track;
    g.capacity = g.cfg.max_riders;
    if (track.start_count > 0) g.capacity = std::min(g.capacity, track.start_count);
    // The fallback seed is forced odd, and therefore nonzero, as xorshift needs.
    g.rng = config.session_seed ? config.session_seed : std::uint32_t(now_ms * 2654435761u) | 1;
    g.origin_ms = now_ms;
}

void server_receive(const Peer &peer, const std::uint8_t *d, std::size_t n, std::int64_t now_ms) {
    // Entry point for every received datagram. Hello and disconnect need no identified sender;
    // every other type must pass sender() and its minimum length.
    if (n < 1) return;
    const std::uint8_t type = d[0];
    if (type == kHello) {
        if (n >= 13) receive_hello(peer, d, now_ms);
        return;
    }
    if (type == kDisconnect) {
        if (n < 9) return;
        if (Client *c = sender(peer, d, n)) drop_client(*c, "left", now_ms);
        send_disconnected(peer); // also to one we already forgot: it stops asking
        return;
    }
    Client *cp = sender(peer, d, n);
    if (!cp) return;
    Client &c = *cp;
    // Minimum lengths by type; shorter datagrams are dropped unread.
    static const std::size_t min_len[19] = {13, 0,  0, 41, 0,  13, 0, 17, 0, 13,
                                            0,  60, 0, 13, 13, 9,  0, 14, 13};
    if (type >= 19 || min_len[type] == 0 || n < min_len[type]) return;
    // Only datagrams that pass these checks count as hearing from the client.
    c.last_heard_ms = now_ms;
    if (type == kClientInfo) {
        receive_info(c, d, n, now_ms);
        return;
    }
    if (type == kReliable) {
        receive_reliable(c, d, n, now_ms);
        return;
    }
    if (type == kAck) {
        std::uint32_t seq = get_u32(d, 9);
        for (auto it = c.out.begin(); it != c.out.end(); ++it)
            if (it->seq == seq) {
                c.out.erase(it);
                break;
            }
        pump(c, now_ms);
        return;
    }
    // Before the client info arrives, only info, reliable messages and acks are processed.
    if (!c.introduced) return;
    const std::uint32_t seq = get_u32(d, 9);
    if (type == kRestartRequest) {
        if (g.phase == Phase::racing && c.racer) { // spectators cannot restart the race
            std::string why = "restart requested by " + c.name;
            restart_race(why.c_str(), now_ms);
        }
        return;
    }
    if (seq != g.track_seq) return; // a datagram of another race
    // Any datagram of the current race shows the restart arrived, which stops the resends.
    c.restart_pending = false;
    switch (type) {
    case kTrackAck:
        // The roster is fixed at the first track ack; every ack then sends the next rider, or the
        // start.
        if (!c.track_acked) {
            c.track_acked = true;
            c.roster = roster_for(c);
        }
        advance_riders(c);
        break;
    case kRiderAck: {
        // Only the low 30 bits are taken as the slot.
        std::uint32_t v = get_u32(d, 13) & 0x3FFFFFFFu;
        if (!c.track_acked || v >= std::uint32_t(kSlots)) return;
        // rider_acked only moves forward, and only to slots on the roster. A stale ack just
        // resends the next announcement.
        if (int(v) > c.rider_acked &&
            std::find(c.roster.begin(), c.roster.end(), int(v)) != c.roster.end())
            c.rider_acked = int(v);
        advance_riders(c);
        break;
    }
    case kReady:
        // In the lobby, ready only counts toward the countdown.
        if (!c.started) return;
        if (g.phase == Phase::lobby) {
            c.ready = true;
            check_go(now_ms);
            return;
        }
        // During a race each ready gets the current time. The first ready after a late start also
        // receives the gate times so far; clients present at begin_race already count as caught
        // up.
        send_time(c, server_step(now_ms));
        if (!c.ready) {
            c.ready = true;
            if (!c.caught_up) {
                c.caught_up = true;
                send_gate_catch_up(c, now_ms);
            }
        }
        break;
    case kState: {
        if (g.phase == Phase::lobby || !c.started) return;
        std::int32_t clock = get_i32(d, 17);
        if (clock < 0 || (c.has_state && clock <= c.state_time)) return; // old or reordered
        c.ready = true;
        c.has_state = true;
        c.state_time = clock;
        c.state_step = server_step(now_ms);
        // The state bytes start at offset 21.
        std::copy(d + 21, d + 21 + kStateBytes, c.state);
        break;
    }
    case kRestartAck:
        send_track(c);
        break;
    default:
        break;
    }
}

// Order per tick: timeouts and resends, then the countdown, race-end checks, the state relay and
// the next race.
void server_tick(std::int64_t now_ms) {
    for (Client &c : g.clients) {
        if (!c.used) continue;
        // A timed-out client is told it was disconnected before its slot is freed.
        if (now_ms - c.last_heard_ms > g.cfg.timeout_ms) {
            send_disconnected(c.peer);
            drop_client(c, "timed out", now_ms);
            continue;
        }
        if (c.restart_pending && now_ms >= c.restart_next_ms) {
            send_restart(c);
            c.restart_next_ms = now_ms + g.cfg.resend_ms;
        }
        pump(c, now_ms);
    }
    if (g.phase == Phase::lobby && g.go_pending && now_ms >= g.go_ms) {
        check_go(now_ms); // still everybody ready?
        if (g.go_pending) begin_race(now_ms);
    }
    if (g.phase == Phase::racing) {
        std::int32_t step = server_step(now_ms);
        std::int32_t limit = g.cfg.gate_drop_steps + time_limit_steps();
        // Without lap timing, a timed race ends at the limit. With timing, it ends
        // finish_grace_steps after the first finish, or that long after the limit if nobody
        // finished.
        if (g.cfg.minutes > 0 && !has_timing() && step >= limit)
            end_race("time is up", now_ms);
        else if (g.leader_finish >= 0 && step >= g.leader_finish + g.cfg.finish_grace_steps)
            end_race("the others did not finish in time", now_ms);
        else if (g.cfg.minutes > 0 && step >= limit + g.cfg.finish_grace_steps)
            end_race("nobody finished in time", now_ms);
    }
    if (g.phase != Phase::lobby) {
        std::int32_t step = server_step(now_ms);
        // States are relayed once per 4-step block, for example steps 8..11 share block 2.
        // Relaying continues after the finish until the next race.
        std::int32_t block = step / 4;
        if (block != g.last_relay_block) {
            g.last_relay_block = block;
            for (Client &c : g.clients) {
                if (!c.used || !c.started || !c.ready) continue;
                send_states(c, step);
                // Raw racing datagrams go out once per client per race, with its first relay.
                if (!c.raw_racing_sent) {
                    c.raw_racing_sent = true;
                    for (const Bytes &raw : g.cfg.raw_racing) send(c, raw);
                }
            }
        }
    }
    // After results_delay_ms a new race is announced, or the server returns to the lobby if nobody
    // is introduced.
    if (g.phase == Phase::finished && now_ms - g.finished_ms >= g.cfg.results_delay_ms) {
        bool anyone = false;
        for (const Client &c : g.clients) anyone = anyone || (c.used && c.introduced);
        if (anyone)
            restart_race("next race", now_ms);
        else
            g.phase = Phase::lobby;
    }
}

std::vector<Datagram> server_take_outbox() {
    // Swapping hands over the queued datagrams and leaves the outbox empty for the next calls.
    std::vector<Datagram> out;
    out.swap(g.outbox);
    return out;
}

void server_stop() {
    // Tells each connected client it is disconnected and frees its slot. The rest of g is left as
    // it is.
    for (Client &c : g.clients)
        if (c.used) {
            send_disconnected(c.peer);
            c = Client{};
        }
}

ServerStatus server_status(std::int64_t now_ms) {
    ServerStatus s;
    s.phase = g.phase;
    s.track_seq = g.track_seq;
    // Step 0 in the lobby, otherwise the race clock.
    s.server_time = server_step(now_ms);
    s.races_started = g.races_started;
    for (const Client &c : g.clients) {
        if (!c.used) continue;
        ++s.clients;
        if (c.racer) ++s.racers;
    }
    return s;
}

int server_wait_ms(std::int64_t now_ms, int max_ms) {
    // The result is the smallest of max_ms, the next relay block, the go time, and the due times
    // of windowed resends and restart datagrams, never below 0.
    int wait = max_ms;
    if (g.phase != Phase::lobby) {
        // Wake for the next 4-step block of the race clock.
        std::int64_t next_block = (std::int64_t(server_step(now_ms) / 4) + 1) * 4;
        // Rounds up so the wake-up is never before the block's first step. For example, at 60
        // steps per second step 8 falls 133.3 ms after origin, and the wait aims at 134 ms.
        std::int64_t at = g.origin_ms + (next_block * 1000 + kStepsPerSecond - 1) / kStepsPerSecond;
        wait = int(std::clamp<std::int64_t>(at - now_ms, 0, wait));
    }
    if (g.go_pending) wait = int(std::clamp<std::int64_t>(g.go_ms - now_ms, 0, wait));
    for (const Client &c : g.clients) {
        if (!c.used) continue;
        int n = 0;
        for (const OutMsg &m : c.out) {
            // Only the window is considered, because pump never sends the messages behind it.
            if (n++ >= kWindow) break;
            wait = int(std::clamp<std::int64_t>(m.next_send_ms - now_ms, 0, wait));
        }
        if (c.restart_pending)
            wait = int(std::clamp<std::int64_t>(c.restart_next_ms - now_ms, 0, wait));
    }
    return wait;
}

} // namespace vqs
