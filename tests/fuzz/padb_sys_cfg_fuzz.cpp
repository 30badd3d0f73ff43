// Feeds any text to padbridge's system configuration reader: every key's value stays within
// its length, holds no line end and no "=", and a channel is -1 or 0 to 15.
#include "padbridge/sys_cfg.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

constexpr std::string_view kKeys[] = {"vendor_id", "product_id", "manufacturer", "product_name", "midi_channel",
                                      "midi_preset"};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string_view text(reinterpret_cast<const char *>(data), size);
    for (const std::string_view key : kKeys) {
        for (const size_t max : {SYS_CFG_SHORT, SYS_CFG_LONG}) {
            const std::string value = sys_cfg_value(text, key, max);
            check(value.size() <= max);
            check(value.find_first_of("\n=") == std::string::npos);
            const int channel = sys_cfg_channel(value);
            check(channel >= -1 && channel <= 15);
        }
    }
    return 0;
}
