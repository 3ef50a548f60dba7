// Fuzzes the engine-sound readers: the first byte picks a description or a sound table;
// the rest of the input is the file. A description is then synthesised at engine speeds
// and torques taken from the input: every sample must stay finite and within the ring's
// bounds, and no read may leave the ring or a cell.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "files/stream.h"
#include "sound/engine_sound.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size < 1) return 0;
    Stream *s = stream_open_memory(data + 1, size - 1, false);
    if (!s) return 0;
    if (data[0] & 1) {
        EngineSoundTable t;
        if (engine_sound_table_read(s, "fuzz.table", t)) {
            if (t.rows < 1 || t.columns < 1 || t.cells.size() != std::size_t(t.rows * t.columns))
                __builtin_trap();
            for (const SoundCell &c : t.cells) {
                if (c.segments < 1 || c.segments > c.length) __builtin_trap();
                for (int e : c.remap)
                    if (e < 0 || e >= c.segments) __builtin_trap();
            }
        }
        stream_free(s);
        engine_sound_free_all();
        return 0;
    }
    static auto es = std::make_unique<EngineSound>();
    engine_sound_init(*es, (data[0] & 2) ? "250f" : "125", "");
    engine_sound_desc_parse(s, "fuzz.braap", es->desc);
    stream_free(s);
    for (int i = 0; i < kPipeTaps; ++i)
        if (es->desc.tap_delay[i] < 1 || es->desc.tap_delay[i] >= kEngineRing) __builtin_trap();
    // Engine speeds and torques from the input's last bytes, including extreme ones.
    static const double kRpm[] = {-1e9, 0, 900, 6000, 14000, 1e7, NAN, INFINITY};
    static const double kTorque[] = {-1e9, -3, 0, 12, 1e9, NAN};
    for (int k = 0; k < 4; ++k) {
        std::uint8_t b = data[(size - 1 - std::size_t(k)) % size];
        engine_sound_synthesise(*es, kRpm[b % 8], kTorque[(b >> 3) % 6], 2000);
    }
    for (double v : es->ring)
        if (!std::isfinite(v) || std::fabs(v) > 16) __builtin_trap();
    return 0;
}
