// bus_trace script lines from untrusted bytes: each line is either understood, with a message
// id that names a message and an expect text that is not empty, or refused with a reason.
#include "script.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const std::string text(reinterpret_cast<const char *>(data), size);
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        script_line line;
        std::string error;
        if (script_parse(text.substr(start, end - start), &line, &error)) {
            if (line.op == script_op::Expect && line.text.empty()) std::abort();
            if ((line.op == script_op::Post || line.op == script_op::Policy) && !msg_name_text(line.command))
                std::abort();
        } else if (error.empty()) {
            std::abort();
        }
        start = end + 1;
    }
    return 0;
}
