// A pop-up's text parameter read as a library notice: whatever its bytes, the text shown is
// bounded and, for one of the composed form, holds no control character (no separator reaches
// the screen).
#include "sys/msg/notice.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

// A catalogue whose translations take another shape than their originals.
const char *reshaped(const char *msgid) {
    return msgid[0] == 'K' ? "%s %s %d" : msgid;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const std::string param(reinterpret_cast<const char *>(data), size);
    for (auto translate : {static_cast<const char *(*)(const char *)>(nullptr), reshaped}) {
        const std::string shown = sys_notice_text(param.c_str(), translate);
        if (param.empty() || param[0] != '\x1e') continue;
        if (shown.size() > 2 * SYS_NOTICE_MAX_BYTES) std::abort();
        for (const char c : shown)
            if (static_cast<unsigned char>(c) < 0x20) std::abort();
    }
    return 0;
}
