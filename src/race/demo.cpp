#include "race/demo.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstring>

#include "files/settings.h"
#include "files/stream.h"
#include "files/vfs.h"
#include "platform/log.h"
#include "platform/messages.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "race/demo_files.h"
#include "race/history.h"
#include "race/session.h"
#include "race/standings.h"
#include "race/timing.h"
#include "sim/bike.h"
#include "sim/roost.h"
#include "sim/state_record.h"
#include "sim/world.h"
#include "track/gates.h"
#include "track/track.h"

namespace {

constexpr int kBlocksPerRead = 128;
constexpr int kOldStepsAhead = 8;      // versions 4 and 5 read this far past the clock
constexpr int kOldStepsPerRead = 4096; // and at most this many steps per call
constexpr int kClockMax = INT_MAX / 2; // times beyond this are treated as damage
// No race passes this many gates (100 laps of 256 entries are 25600); a recorded pass
// beyond it is damage and would only cost memory.
constexpr int kMaxGateIndex = 1 << 16;

// ---- Module state ----

// A recorded rider's gate state as the file describes it so far.
struct SeenGates {
    std::vector<int> times;
    int next = 0;
};

struct Recording {
    Stream *stream = nullptr;
    std::string name; // virtual name of the file
    bool practice = false;
    bool failed = false; // a write failed: no further blocks
    DemoBlockWriter writer;
    std::vector<int> slots;           // recorded slots; position = rider index
    std::vector<SeenGates> seen;      // per rider: the gate state already written
    std::vector<std::uint8_t> passes; // gate pass entries not yet written
    bool marker_pending = true;       // the first write adds the gate-pass marker
    std::string rename_to;            // "namedemo"
};

struct Playback {
    bool open = false;
    std::string name;
    DemoHeader header;
    DemoReader reader;
    bool ghost = false;
    bool started = false;       // the first states block (versions 4, 5: record) was read
    std::int64_t offset = 0;    // added to recorded times
    std::int64_t next_time = 0; // time (with offset) of the last block read
    bool at_end = false;        // the last read found no further block
    bool broken = false;        // a damaged block: nothing further is read
    bool gate_passes = false;   // the file carries gate passes
    std::vector<std::vector<DemoGatePass>> passes; // per rider, in time order
    std::vector<std::size_t> pass_next;            // per rider: the next pass not yet due
    std::int64_t pass_floor = -1; // passes up to this time are already in the gate times
    int slot_rider[kSlotCount];   // rider index of each slot, -1 none
    // Versions 4 and 5: one record per rider and step.
    int record_size = kStateRecordSize;
    std::int64_t old_start = 0; // demo time of the first record
    std::int64_t step_time = 0; // demo time of the next record step
    Playback() { std::fill(slot_rider, slot_rider + kSlotCount, -1); }
};

struct Module {
    Recording rec;
    Playback play;
    std::string play_file;
    DemoList list;
    std::vector<std::uint8_t> payload; // scratch for reading and writing blocks
    std::string saved_path; // the real path of the last race demo written
    bool save_failed = false; // a recording could not be written
};
Module g;

void set_clock(std::int64_t clock) {
    int c = int(std::clamp<std::int64_t>(clock, 0, kClockMax));
    session().clock = c;
    sim_clock().race_clock = c;
}

// ---- Recording ----

// Who rides slot, as the head records it.
DemoRider slot_identity(int slot) {
    const RiderSlot &rs = session_slot(slot);
    DemoRider r;
    r.slot = slot;
    r.name = rs.name;
    if (rs.bike) {
        r.bike = rs.bike->model.name ? rs.bike->model.name : "";
        r.number = rs.bike->number_text;
    }
    if (rs.roster >= 0 && rs.roster < kRosterSize) {
        const RosterEntry &e = robot_roster()[rs.roster];
        r.bike = e.bike;
        r.body_texture = e.body ? e.body : "";
        r.head_texture = e.head ? e.head : "";
        r.bike_texture = e.bike_texture ? e.bike_texture : "";
        r.wheels_texture = e.wheels ? e.wheels : "";
    } else if (rs.code == kSlotHuman) {
        const SetupSettings &u = settings().setup;
        r.bike = choice_text(u.bike);
        r.body_texture = choice_text(u.rider_texture);
        r.head_texture = choice_text(u.head_texture);
        r.bike_texture = choice_text(u.bike_texture);
        r.wheels_texture = choice_text(u.wheel_texture);
    } else if (g.play.open && g.play.slot_rider[slot] >= 0) {
        DemoRider from = g.play.header.riders[std::size_t(g.play.slot_rider[slot])];
        from.slot = slot;
        return from;
    }
    return r;
}

// A write of the recording failed: the recording stops at once. Its temporary file is
// removed now, so that the space it held is free for the saves still to come (the
// results), and the player is told where and why, in the system's words.
void recording_failed(int error) {
    Recording &rec = g.rec;
    if (rec.failed) return;
    rec.failed = true;
    g.save_failed = true;
    std::string path = rec.stream && !rec.stream->target_path.empty() ? rec.stream->target_path
                                                                      : rec.name;
    std::string why = error ? std::strerror(error) : "the data could not be written";
    log_printf("Demo %s: write failed; recording stopped\n", path.c_str());
    vfs_close_discard(rec.stream);
    rec.stream = nullptr;
    report_save_failure("the demo", path + ": " + why + "; recording stopped");
}

bool write_or_fail(const void *data, std::size_t n) {
    Recording &rec = g.rec;
    if (rec.failed) return false;
    errno = 0;
    if (stream_write(rec.stream, data, n) != n) {
        recording_failed(errno);
        return false;
    }
    return true;
}

bool record_block(int time, int type, const std::vector<std::uint8_t> &payload) {
    Recording &rec = g.rec;
    if (rec.failed) return false;
    errno = 0;
    if (!demo_write_block(rec.stream, rec.writer, time, type, payload.data(),
                          std::uint32_t(payload.size()))) {
        recording_failed(errno);
        return false;
    }
    return true;
}

void add_pass_entry(int rider, int sequence_field, int time) {
    std::uint8_t e[kDemoGatePassBytes];
    demo_gate_pass_put(e, rider, sequence_field, time);
    g.rec.passes.insert(g.rec.passes.end(), e, e + kDemoGatePassBytes);
}

// Gate times that changed since the last look become pass entries {index, time}; a rider
// put back on the course (its times cut or its next gate moved without a pass) becomes a
// placement entry {-1 - index, time}, which playback applies as set_next_gate.
void collect_passes(int rider, const RiderGates &gates, int clock) {
    SeenGates &seen = g.rec.seen[std::size_t(rider)];
    const std::vector<int> &now = gates.gate_times;
    // gates_check changes only the last few entries, set_next_gate the length or the
    // next gate.
    if (now.size() == seen.times.size() && gates.next_gate == seen.next) {
        std::size_t from = now.size() > 8 ? now.size() - 8 : 0;
        if (std::equal(now.begin() + long(from), now.end(), seen.times.begin() + long(from)))
            return;
    }
    std::size_t common = 0, both = std::min(now.size(), seen.times.size());
    while (common < both && now[common] == seen.times[common]) ++common;
    if (now.size() < seen.times.size()) {
        // Cut back to common entries, then passed again from there.
        int first = clock;
        for (std::size_t k = common; k < now.size(); ++k)
            if (now[k] >= 0) first = std::min(first, now[k]);
        add_pass_entry(rider, -1 - int(common), first);
        for (std::size_t k = common; k < now.size(); ++k)
            if (now[k] >= 0) add_pass_entry(rider, int(k), now[k]);
    } else {
        int predicted = seen.next;
        for (std::size_t k = common; k < now.size(); ++k) {
            if (now[k] < 0 || (k < seen.times.size() && seen.times[k] == now[k])) continue;
            add_pass_entry(rider, int(k), now[k]);
            predicted = int(k) + 1;
        }
        if (predicted != gates.next_gate) add_pass_entry(rider, -1 - gates.next_gate, clock);
    }
    seen.times = now;
    seen.next = gates.next_gate;
}

void write_blocks(int clock) {
    Recording &rec = g.rec;
    std::vector<std::uint8_t> &payload = g.payload;
    payload.clear();
    for (std::size_t i = 0; i < rec.slots.size(); ++i) {
        StateHistory *h = history(rec.slots[i]);
        if (!h) continue;
        for (int k = 0; k < h->pending; ++k) {
            int at = history_pending_index(*h, k);
            std::uint8_t e[kDemoEntryBytes];
            demo_state_entry_put(e, int(i), h->times[at], h->records[at]);
            payload.insert(payload.end(), e, e + kDemoEntryBytes);
        }
        h->pending = 0;
    }
    bool wrote = false;
    if (!payload.empty()) wrote = record_block(clock, kDemoBlockStates, payload);
    if (!rec.passes.empty() || rec.marker_pending) {
        wrote = record_block(clock, kDemoBlockGatePasses, rec.passes) || wrote;
        rec.passes.clear();
        rec.marker_pending = false;
    }
    if (wrote && !rec.failed) {
        errno = 0;
        if (stream_flush(rec.stream) != 0) recording_failed(errno);
    }
}

// ---- Playback ----

void close_playback() {
    Playback &p = g.play;
    if (p.reader.stream) vfs_close(p.reader.stream);
    p = Playback();
}

// Empties every history; the demo's riders keep the demo's record layout.
void clear_histories() {
    history_clear_all();
    const Playback &p = g.play;
    for (const DemoRider &r : p.header.riders)
        if (r.slot >= 0) history_set_version(r.slot, p.header.version);
}

void clear_passes() {
    Playback &p = g.play;
    for (auto &q : p.passes) q.clear();
    std::fill(p.pass_next.begin(), p.pass_next.end(), 0);
}

void queue_pass(int rider, DemoGatePass pass) {
    Playback &p = g.play;
    std::vector<DemoGatePass> &q = p.passes[std::size_t(rider)];
    std::size_t &next = p.pass_next[std::size_t(rider)];
    if (next > 256 && next * 2 > q.size()) {
        q.erase(q.begin(), q.begin() + long(next));
        next = 0;
    }
    auto at = std::upper_bound(q.begin() + long(next), q.end(), pass.time,
                               [](int t, const DemoGatePass &e) { return t < e.time; });
    q.insert(at, pass);
}

bool time_ok(std::int64_t t) {
    return t >= 0 && t <= kClockMax;
}

void handle_block(const DemoBlock &b, const std::vector<std::uint8_t> &payload) {
    Playback &p = g.play;
    const std::size_t riders = p.header.riders.size();
    switch (b.type) {
    case kDemoBlockStates: {
        if (b.length % kDemoEntryBytes != 0) break;
        if (!p.started) {
            p.started = true;
            if (p.ghost) {
                p.offset = std::int64_t(session().clock) - b.time;
            } else {
                p.offset = 0;
                set_clock(b.time);
            }
        }
        for (std::size_t at = 0; at < payload.size(); at += kDemoEntryBytes) {
            const DemoStateEntry e = demo_state_entry_get(payload.data() + at);
            if (std::size_t(e.rider) >= riders) continue; // an index beyond the head's riders
            int slot = p.header.riders[std::size_t(e.rider)].slot;
            std::int64_t t = std::int64_t(e.time) + p.offset;
            if (slot < 0 || !time_ok(t)) continue;
            history_add(slot, e.record, int(t));
        }
        break;
    }
    case kDemoBlockText: {
        std::size_t n = std::min<std::size_t>(payload.size(), kDemoMessageMax);
        if (n == 0) break;
        std::string text(reinterpret_cast<const char *>(payload.data()), n);
        show_message(text.c_str());
        break;
    }
    case kDemoBlockGatePasses: {
        if (b.length % kDemoGatePassBytes != 0) break;
        p.gate_passes = true;
        for (std::size_t at = 0; at < payload.size(); at += kDemoGatePassBytes) {
            const DemoGatePassEntry e = demo_gate_pass_get(payload.data() + at);
            if (std::size_t(e.rider) >= riders) continue;
            std::int64_t t = std::int64_t(e.time) + p.offset;
            if (!time_ok(t) || t <= p.pass_floor) continue;
            queue_pass(e.rider, DemoGatePass{e.sequence_index, int(t)});
        }
        break;
    }
    default:
        break; // other types are skipped
    }
    p.next_time = std::int64_t(b.time) + p.offset;
}

void read_blocks() {
    Playback &p = g.play;
    if (p.broken) return;
    for (int n = 0; n < kBlocksPerRead; ++n) {
        if (p.started && std::int64_t(session().clock) < p.next_time - kDemoReadAhead) return;
        DemoBlock b;
        DemoRead r = demo_next_block(p.reader, b, g.payload);
        if (r == DemoRead::bad) {
            show_messagef("Demo %.200s is damaged at offset %lld; playback stops there",
                          p.name.c_str(), (long long)p.reader.next_offset);
            p.broken = true;
        }
        if (r != DemoRead::ok) {
            p.at_end = true;
            return;
        }
        p.at_end = false;
        handle_block(b, g.payload);
    }
}

// Versions 4 and 5: for every step up to the clock + 8, one record per rider.
void read_records() {
    Playback &p = g.play;
    const std::size_t riders = p.header.riders.size();
    const std::int64_t clock = session().clock;
    if (!p.started) {
        p.started = true;
        p.old_start = p.step_time = clock;
    }
    if (riders == 0) {
        p.at_end = true;
        return;
    }
    const std::size_t size = std::size_t(p.record_size);
    const std::size_t step_bytes = riders * size;
    std::vector<std::uint8_t> &buf = g.payload;
    buf.resize(step_bytes);
    for (int n = 0; n < kOldStepsPerRead && p.step_time <= clock + kOldStepsAhead; ++n) {
        DemoReader &r = p.reader;
        if (r.next_offset + std::int64_t(step_bytes) > r.size ||
            !demo_read_at(r, r.next_offset, buf.data(), step_bytes)) {
            p.at_end = true;
            return;
        }
        p.at_end = false;
        for (std::size_t i = 0; i < riders; ++i) {
            int slot = p.header.riders[i].slot;
            if (slot < 0 || !time_ok(p.step_time)) continue;
            BikeStateRecord rec;
            std::memcpy(rec.bytes, buf.data() + i * size, size);
            history_add(slot, rec, int(p.step_time));
        }
        r.next_offset += std::int64_t(step_bytes);
        p.step_time++;
    }
}

bool pure_playback() {
    if (!g.play.open || g.rec.stream) return false;
    for (int m = 0; m < kSlotCount; ++m) {
        const RiderSlot &rs = session_slot(m);
        if (rs.bike && rs.kind != kRiderRecorded) return false;
    }
    return true;
}

// Going back in time: the gate times after target go, the standings are recomputed.
void rewind_gates(int target) {
    for (int m = 0; m < kSlotCount; ++m) {
        Bike *b = session_slot(m).bike;
        if (!b) continue;
        const std::vector<int> &t = b->gates.gate_times;
        std::size_t cut = 0;
        while (cut < t.size() && t[cut] <= target) ++cut;
        if (cut == t.size()) continue;
        // Gates skipped just before the first later one were skipped by that pass.
        while (cut > 0 && t[cut - 1] < 0) --cut;
        set_next_gate(b->gates, int(cut));
    }
    session().results_final = false;
    standings_update();
}

} // namespace

// ---- Recording ----

bool demo_record_start() {
    demo_record_stop();
    const RaceSession &s = session();
    const std::string track = track_state().dir;
    Recording rec;
    rec.practice = s.practice;
    if (s.practice) {
        if (track.empty()) return false;
        rec.name = demo_lastlap_name(track);
    } else {
        if (g.play.open && demo_is_default_name(g.play.name)) {
            show_message("Can't record and play from same file - recording disabled");
            return false;
        }
        demo_backups_rotate(settings().demo_backups);
        rec.name = kDemoDefaultName;
    }
    DemoHeader h;
    h.time_limit = s.time_limit;
    h.laps = s.laps;
    h.gate_drop = s.gate_drop;
    h.track = track;
    for (int m = 0; m < kSlotCount && int(h.riders.size()) < kSlotCount; ++m) {
        const RiderSlot &rs = session_slot(m);
        if (!rs.bike || (!s.online && rs.kind == kRiderRecorded)) continue;
        // Online in warm-up (no start position of its own) the local rider is not recorded.
        if (s.online && s.local_gate < 0 && m == s.local_slot) continue;
        h.riders.push_back(slot_identity(m));
        rec.slots.push_back(m);
        // Only what happens from now on is written.
        rec.seen.push_back(SeenGates{rs.bike->gates.gate_times, rs.bike->gates.next_gate});
        if (StateHistory *hist = history(m)) hist->pending = 0;
    }
    g.saved_path.clear();
    rec.stream = vfs_open(rec.name.c_str(), "wb");
    if (!rec.stream) {
        g.save_failed = true;
        report_save_failure("the demo", vfs_write_error());
        return false;
    }
    std::string text = demo_head_text(h);
    g.rec = std::move(rec);
    if (!write_or_fail(text.data(), text.size())) {
        g.rec = Recording(); // said and removed by the failed write
        return false;
    }
    g.rec.writer.offset = std::int64_t(text.size());
    g.rec.writer.previous_length = 0;
    return true;
}

void demo_record_step(bool force) {
    Recording &rec = g.rec;
    if (!rec.stream) return;
    const int clock = session().clock;
    const bool encode = force || clock % 4 == 0;
    for (std::size_t i = 0; i < rec.slots.size(); ++i) {
        int slot = rec.slots[i];
        const RiderSlot &rs = session_slot(slot);
        if (!rs.bike) continue;
        if (encode && rs.kind != kRiderRecorded)
            history_add(slot, bike_state_encode(rs.bike), clock);
        collect_passes(int(i), rs.bike->gates, clock);
    }
    if (force || clock % 16 == 0) write_blocks(clock);
}

void demo_record_stop() {
    Recording &rec = g.rec;
    if (!rec.stream) {
        rec = Recording(); // nothing open, or a failed recording (said when it failed)
        return;
    }
    demo_record_step(true);
    if (!rec.stream) { // the last blocks failed
        rec = Recording();
        return;
    }
    bool written = vfs_close(rec.stream);
    rec.stream = nullptr;
    if (!written) {
        g.save_failed = true;
        report_save_failure("the demo", vfs_write_error());
    } else if (!rec.practice) {
        g.saved_path = vfs_saved_path();
    }
    if (written && !rec.practice && !rec.rename_to.empty()) {
        std::string target = demo_free_name(rec.rename_to);
        if (target.empty() || !vfs_rename(kDemoDefaultName, target.c_str())) {
            show_messagef("Demo stays as default.vqdemo: demos/%.200s is taken",
                          rec.rename_to.c_str());
        } else {
            // The renamed file sits beside the one written.
            std::size_t slash = g.saved_path.rfind('/');
            g.saved_path = g.saved_path.substr(0, slash + 1) +
                           target.substr(target.rfind('/') + 1);
            if (target != "@demos/" + rec.rename_to)
                show_messagef("Demo saved as %.200s", target.c_str() + 1);
        }
    }
    g.rec = Recording();
}

const std::string &demo_saved_path() {
    return g.saved_path;
}
bool demo_save_failed() {
    return g.save_failed;
}

bool demo_recording() {
    return g.rec.stream != nullptr;
}

const std::string &demo_record_name() {
    static const std::string none;
    return g.rec.stream ? g.rec.name : none;
}

void demo_record_text(const char *text) {
    Recording &rec = g.rec;
    if (!rec.stream || !text) return;
    std::size_t n = std::min<std::size_t>(std::strlen(text), kDemoMaxPayload);
    std::vector<std::uint8_t> payload(text, text + n);
    if (record_block(session().clock, kDemoBlockText, payload)) stream_flush(rec.stream);
}

void demo_name_command(const char *args) {
    if (!g.rec.stream || g.rec.practice) {
        show_message("Not currently recording a demo");
        return;
    }
    std::string problem;
    std::string name = demo_custom_name(args, problem);
    if (name.empty()) {
        show_message(problem.c_str());
        return;
    }
    g.rec.rename_to = name;
    show_message("Demo name updated");
}

// ---- Playback ----

void demo_set_play_file(const std::string &name) {
    g.play_file = name;
}

const std::string &demo_play_file() {
    return g.play_file;
}

bool demo_open() {
    return demo_open_file(g.play_file.empty() ? std::string(kDemoDefaultName) : g.play_file, false);
}

bool demo_open_file(const std::string &name, bool ghost) {
    close_playback();
    Stream *s = vfs_open(name.c_str(), "rb");
    if (!s) {
        show_messagef("Can't open demo %.200s", name.c_str());
        return false;
    }
    return demo_open_stream(s, name, ghost);
}

bool demo_open_stream(Stream *s, const std::string &name, bool ghost) {
    close_playback();
    if (!s) return false;
    if (s->compressed) s = demo_unpack(s, name);
    if (!s) return false;
    Playback &p = g.play;
    std::string error;
    if (!demo_read_head(s, p.header, error)) {
        show_messagef("Can't play demo %.200s: %s", name.c_str(), error.c_str());
        vfs_close(s);
        p = Playback();
        return false;
    }
    p.open = true;
    p.name = name;
    p.ghost = ghost;
    p.record_size = state_record_size(p.header.version);
    demo_reader_init(p.reader, s);
    p.passes.assign(p.header.riders.size(), {});
    p.pass_next.assign(p.header.riders.size(), 0);
    return true;
}

void demo_close() {
    demo_record_stop();
    close_playback();
}

bool demo_playing() {
    return g.play.open;
}

const DemoHeader &demo_header() {
    return g.play.header;
}

void demo_assign_slot(int rider, int slot) {
    Playback &p = g.play;
    if (!p.open || rider < 0 || rider >= int(p.header.riders.size()) || slot < 0 ||
        slot >= kSlotCount)
        return;
    DemoRider &r = p.header.riders[std::size_t(rider)];
    if (r.slot >= 0) p.slot_rider[r.slot] = -1;
    int previous = p.slot_rider[slot];
    if (previous >= 0) p.header.riders[std::size_t(previous)].slot = -1;
    r.slot = slot;
    p.slot_rider[slot] = rider;
    history_clear(slot);
    history_set_version(slot, p.header.version);
}

bool demo_take_next_rider(int slot, DemoRider &out) {
    Playback &p = g.play;
    if (!p.open) return false;
    for (std::size_t i = 0; i < p.header.riders.size(); ++i) {
        if (p.header.riders[i].slot >= 0) continue;
        demo_assign_slot(int(i), slot);
        out = p.header.riders[i];
        return true;
    }
    return false;
}

void demo_read_step() {
    if (!g.play.open) return;
    if (g.play.header.version >= 6)
        read_blocks();
    else
        read_records();
}

void demo_reposition(int target) {
    Playback &p = g.play;
    if (!p.open) return;
    target = std::clamp(target, 0, kClockMax);
    const int clock = session().clock;
    if (p.header.version >= 6) {
        DemoBlock b;
        bool moved = false;
        while (demo_block_back(p.reader, b)) {
            moved = true;
            if (std::int64_t(b.time) + p.offset <= std::int64_t(target) - kDemoReadAhead) break;
        }
        // The block landed on is read at once.
        p.next_time = moved ? std::int64_t(b.time) + p.offset : std::int64_t(INT_MIN);
        p.broken = false;
    } else {
        std::int64_t step_bytes = std::int64_t(p.header.riders.size()) * p.record_size;
        if (!p.started) {
            p.started = true;
            p.old_start = clock;
        }
        std::int64_t steps = std::max<std::int64_t>(0, std::int64_t(target) - p.old_start);
        p.reader.next_offset = p.reader.first_block + steps * step_bytes;
        p.step_time = p.old_start + steps;
    }
    p.at_end = false;
    set_clock(target);
    if (target < clock) rewind_gates(target);
    clear_histories();
    clear_passes();
    p.pass_floor = target;
    demo_read_step();
}

bool demo_seek(double seconds) {
    if (!pure_playback() || !std::isfinite(seconds)) return false;
    long long steps = std::llround(std::clamp(seconds, -1e6, 1e6) * kStepsPerSecond);
    if (steps == 0) return true;
    const Playback &p = g.play;
    if (steps > 0 && (p.header.version >= 6 || process_flags().accurate_skip)) {
        // Forward by riding the race on, without roost spray.
        int roost = roost_count();
        roost_count_set(0);
        long long until = (long long)session().clock + steps;
        while (session().clock < until) {
            int before = session().clock;
            session_step();
            if (session().clock <= before) break;
        }
        roost_count_set(roost);
        return true;
    }
    long long target = (long long)session().clock + steps - 1;
    demo_reposition(int(std::clamp<long long>(target, 0, kClockMax)));
    session_step();
    return true;
}

bool demo_playback_done(int margin) {
    const Playback &p = g.play;
    if (!p.open) return true;
    if (!p.at_end) return false;
    std::int64_t clock = session().clock;
    for (const DemoRider &r : p.header.riders)
        if (r.slot >= 0 && std::int64_t(history_latest_time(r.slot)) + margin >= clock)
            return false;
    return true;
}

// ---- Exact gate times ----

bool demo_has_gate_passes() {
    return g.play.open && g.play.gate_passes;
}

int demo_gate_test(int slot, RiderGates &rider, int step, const RaceLaps &race) {
    Playback &p = g.play;
    if (!p.open || !p.gate_passes || slot < 0 || slot >= kSlotCount) return kDemoNoGatePasses;
    int index = p.slot_rider[slot];
    if (index < 0) return kDemoNoGatePasses;
    std::vector<DemoGatePass> &q = p.passes[std::size_t(index)];
    std::size_t &next = p.pass_next[std::size_t(index)];
    const GateData &data = gates();
    int passed = -1;
    while (next < q.size() && q[next].time <= step) {
        DemoGatePass pass = q[next++];
        if (pass.sequence_index < 0) {
            // Put back on the course.
            int s = -1 - pass.sequence_index;
            if (s < kMaxGateIndex) set_next_gate(rider, s);
            continue;
        }
        int s = pass.sequence_index;
        // As in the geometric test: nothing once finished; and nothing beyond any race.
        if (rider.finished || s >= kMaxGateIndex) continue;
        if (int(rider.gate_times.size()) < s + 1) rider.gate_times.resize(std::size_t(s) + 1, -1);
        rider.gate_times[std::size_t(s)] = pass.time;
        rider.next_gate = s + 1;
        passed = s;
        long long first = (long long)data.first_lap.size();
        long long normal = (long long)data.normal_lap.size();
        long long after = s + 1;
        if (normal > 0 && after >= first && (after - first) % normal == 0) {
            long long laps_done = (after - first) / normal + 1;
            bool leader_done =
                race.leader && race.leader->next_gate > final_lap_end(data, race.total_laps);
            if (leader_done || laps_done >= race.total_laps) rider.finished = true;
        }
    }
    return passed;
}

// ---- Ghosts ----

void demo_practice_lap(bool counts, bool best) {
    (void)counts; // a lap that does not count is never the best one
    demo_record_stop();
    close_playback();
    const std::string track = track_state().dir;
    if (track.empty()) return;
    const std::string last = demo_lastlap_name(track), fast = demo_fastlap_name(track);
    if ((!demo_file_exists(fast) || best) && demo_file_exists(last) && !demo_copy_file(last, fast))
        show_messagef("Can't keep the lap as %.200s", fast.c_str() + 1);
    if (demo_file_exists(fast) && demo_open_file(fast, true)) {
        const DemoHeader &h = g.play.header;
        for (std::size_t i = 0, slot = 1; i < h.riders.size() && slot < kSlotCount; ++i, ++slot)
            if (session_create_rider(int(slot), demo_rider_identity(h.riders[i]), kRiderRecorded))
                demo_assign_slot(int(i), int(slot));
    }
    // The next lap's recording gets its first block now, so that its ghost starts with
    // the lap.
    if (demo_record_start()) demo_record_step(true);
}

RiderIdentity demo_rider_identity(const DemoRider &r) {
    RiderIdentity who;
    who.bike = r.bike;
    who.number = r.number;
    who.name = r.name;
    who.body = r.body_texture;
    who.head = r.head_texture;
    who.bike_texture = r.bike_texture;
    who.wheels = r.wheels_texture;
    return who;
}
