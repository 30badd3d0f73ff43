// sndharness script lines from untrusted bytes: each line is understood, with a time that is not
// negative and either a named message for a deck of 0 to 6 or a cc/note on channels 0 to 7 (7 is
// the mixer's), or refused with a reason.
#include "harness_script.h"

#include "sys/msg/msgnames.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const std::string text(reinterpret_cast<const char *>(data), size);
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        harness_entry e{};
        bool blank = false;
        std::string why;
        if (harness_script_line(text.substr(start, end - start), &e, &blank, &why)) {
            if (e.period < 0) std::abort();
            const u16 name = msg_get_name(&e.message);
            if (msg_is_sysex(&e.message) && (msg_name_text(name) == nullptr || e.message.sysex.id > 6)) std::abort();
            if (!msg_is_sysex(&e.message) && msg_get_channel(&e.message) > 7) std::abort();
        } else if (!blank && why.empty()) {
            std::abort();
        }
        start = end + 1;
    }
    return 0;
}
