// lcd_script lines from untrusted bytes: each line is understood, with names that name
// messages, or refused with a reason; any text's body numbers can be read.
#include "script_lines.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const std::string text(reinterpret_cast<const char *>(data), size);
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::string one = text.substr(start, end - start);
        lcd_script_line line;
        std::string error;
        if (lcd_script_parse(one, &line, &error)) {
            if (line.op == lcd_script_op::Msg && !msg_name_text(line.message.sysex.name)) std::abort();
            if (line.op == lcd_script_op::Expect && !msg_name_text(line.name)) std::abort();
            if (line.op == lcd_script_op::Shot && line.text.empty()) std::abort();
        } else if (error.empty()) {
            std::abort();
        }
        (void)lcd_script_body_numbers(one);
        start = end + 1;
    }
    return 0;
}
