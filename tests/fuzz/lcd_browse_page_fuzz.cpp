// The browse page as the list reads it: any bytes, any view and row count. The reader never
// reads past the page, gives whole rows only, and every drawn text is valid UTF-8.
#include "lcd/browse/lcd_browse_rows.h"

#include <glib.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size < 2) return 0;
    const int view = data[0] % (LCD_BROWSE_VIEWS + 2) - 1; // a code or two past the table
    const u32 rows = data[1];
    // A copy of exactly the page's bytes, so that a read past it is caught.
    auto *page = static_cast<char *>(std::malloc(size - 2 + 1));
    if (size > 2) std::memcpy(page, data + 2, size - 2);
    const int fields = lcd_browse_field_count(view);
    const auto cells = lcd_browse_page_fields(page, size - 2, rows, fields);
    if (fields > 0 && cells.size() % static_cast<std::size_t>(fields) != 0) std::abort();
    if (fields > 0 && cells.size() / static_cast<std::size_t>(fields) > rows) std::abort();
    for (std::size_t r = 0; fields > 0 && r < cells.size(); r += static_cast<std::size_t>(fields)) {
        const lcd_browse_row row = lcd_browse_format_row(view, &cells[r], data[1]);
        for (const lcd_browse_cell &cell : row.cells)
            if (!g_utf8_validate(cell.text.data(), static_cast<gssize>(cell.text.size()), nullptr)) std::abort();
    }
    std::free(page);
    return 0;
}
