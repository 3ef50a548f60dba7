// Fuzzes the robot line library reader. The section count comes from the first byte (1 ..
// 16), the rest is the library text. Whatever is read must be in range (counters limited,
// points finite), and an accepted library must survive a round trip through the writer.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>

#include "files/stream.h"
#include "files/vfs.h"
#include "robot/lines.h"

namespace {

bool parse(const void *data, std::size_t size, int sections, LineLibraryState &lib) {
    Stream *s = stream_open_memory(data, size, false);
    if (!s) return false;
    bool ok = lines_parse(s, sections, lib);
    vfs_close(s);
    return ok;
}

void check(const LineLibraryState &lib, int sections) {
    if (int(lib.sections.size()) != sections) __builtin_trap();
    for (const LineSection &section : lib.sections)
        for (const LineSlot &slot : section.slots) {
            if (slot.tests < 0 || slot.tests > kLineCounterLimit || slot.crashes < 0 ||
                slot.crashes > kLineCounterLimit || slot.sum_first < 0 ||
                slot.sum_first > kLineSumLimit || slot.sum_total < 0 ||
                slot.sum_total > kLineSumLimit)
                __builtin_trap();
            if (!slot.points.empty() && slot.id == 0) __builtin_trap();
            for (const LinePoint &p : slot.points)
                if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z) ||
                    !std::isfinite(p.speed) || !std::isfinite(p.fifth))
                    __builtin_trap();
        }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size < 1) return 0;
    int sections = 1 + data[0] % 16;
    LineLibraryState lib;
    if (!parse(data + 1, size - 1, sections, lib)) return 0;
    check(lib, sections);
    std::string text = lines_text(lib);
    LineLibraryState back;
    if (!parse(text.data(), text.size(), sections, back)) __builtin_trap();
    check(back, sections);
    if (lines_text(back) != text) __builtin_trap();
    return 0;
}
