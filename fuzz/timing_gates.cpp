// Fuzzes the "timing_gates" reader. An accepted file must survive a round trip through the
// writer: what was written reads back accepted, with the same counts and lap lists.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "files/stream.h"
#include "track/gates.h"

namespace {

// Writes d with gates_write into an anonymous temporary file and reads the whole file back as
// text; the result is empty when the file or stream cannot be opened or the write fails.
std::string written(const GateData &d) {
    std::FILE *f = std::tmpfile();
    if (!f) return {};
    Stream *s = stream_open_file(f, 0, kStreamNoLimit, false);
    if (!s) return {};
    std::string text;
    if (gates_write(s, d)) {
        // The flush comes before the rewind so buffered output is in the file when it is read
        // back.
        stream_flush(s);
        std::rewind(f);
        char buf[4096];
        std::size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
    }
    stream_free(s);
    return text;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    GateData d;
    bool accepted = gates_parse(reinterpret_cast<const char *>(data), size, d);
    // Checked before the accepted test, so even a rejected file must not leave d over these
    // limits.
    if (d.starts.size() >= std::size_t(kSlotCount) ||
        d.checkpoints.size() > std::size_t(kMaxCheckpoints) ||
        d.first_lap.size() > std::size_t(kMaxLapEntries) ||
        d.normal_lap.size() > std::size_t(kMaxLapEntries))
        __builtin_trap();
    if (!accepted) return 0;
    // Steps 0 to 599 must each give a valid checkpoint index; with no checkpoints every result
    // traps, so an accepted file needs at least one.
    for (int s = 0; s < 600; s++) {
        int c = gate_checkpoint(d, s);
        if (c < 0 || c >= int(d.checkpoints.size())) __builtin_trap();
    }
    std::string text = written(d);
    GateData back;
    // Starts and checkpoints are compared by count only, the lap lists entry by entry.
    if (!gates_parse(text.data(), text.size(), back) || back.starts.size() != d.starts.size() ||
        back.checkpoints.size() != d.checkpoints.size() || back.first_lap != d.first_lap ||
        back.normal_lap != d.normal_lap)
        __builtin_trap();
    return 0;
}
