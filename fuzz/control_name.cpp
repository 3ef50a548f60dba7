// Feeds arbitrary text, as a configuration file's binding values hold it, to the control
// names: key and device-button names, axis names, and the text of typed characters. A name
// that resolves must name itself again, and axis handles must not be lost.
#include "platform/input.h"
#include "platform/keys.h"
#include "platform/log.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    static bool opened = [] {
        // No pads (no system devices in a fuzzer), but the mouse and the cursor.
        options_set_text_for_tests("[dinput:off][dinputsticksonly:off]");
        devices_open();
        return true;
    }();
    (void)opened;
    std::string name(reinterpret_cast<const char *>(data), size);
    int code = key_code_from_name(name.c_str());
    if (code >= 0) {
        const char *back = key_name_from_code(code);
        if (!back || key_code_from_name(back) != code) std::abort();
    }
    int handle = axis_open(name.c_str());
    if (handle != kNoAxis) {
        (void)axis_read(handle);
        if (!axis_name(handle)) std::abort();
        axis_close(handle);
    }
    if (axis_open_count() != 0) std::abort();
    int chars[64];
    int n = text_characters(name.c_str(), chars, 64);
    for (int i = 0; i < n; ++i)
        if (chars[i] < 1 || chars[i] > 255) std::abort();
    return 0;
}
