// The character wheel under any key sequence (keyboard keys as 16-bit values, and the wheel's
// own moves): the text stays within its bounds, the wheel on the alphabet, the search text
// terminated.
#include "lcd/window/lcd_wheel.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    lcd_text_entry e;
    const std::size_t old = size < LCD_OLD_SEARCH_BYTES ? size : LCD_OLD_SEARCH_BYTES;
    std::memcpy(e.old_search_string.data(), data, old);
    lcd_wheel_start(e, true);
    for (std::size_t i = old; i + 1 < size; i += 2) {
        const int value = static_cast<std::int16_t>(data[i] | data[i + 1] << 8);
        switch (value & 0x7) {
        case 0: lcd_wheel_up(e); break;
        case 1: lcd_wheel_down(e); break;
        case 2: lcd_wheel_accept(e); break;
        case 3: lcd_wheel_delete(e); break;
        default: lcd_wheel_key(e, value >> 3); break;
        }
        if (lcd_unistrlen(e.search_entered_text.data()) > LCD_WHEEL_MAX_TEXT) std::abort();
        if (e.search_hl_char_index < 0 || e.search_hl_char_index > LCD_WHEEL_LAST) std::abort();
        if (!std::memchr(e.search_text_formatted_char.data(), '\0', e.search_text_formatted_char.size())) std::abort();
    }
    return 0;
}
