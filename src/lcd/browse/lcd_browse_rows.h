// The browse list's views as data: each view's column titles, alignments and widths, the fields
// of its page rows, and the texts and colours of the rows drawn from a page. Pure: the page is
// read with every count and length checked, and its texts come out valid UTF-8.
#pragma once

#include "orvsys/orvint.h"

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

inline constexpr int LCD_BROWSE_VIEWS = 33;
inline constexpr int LCD_BROWSE_COLUMNS = 5; // four visible ones (five in the play queue) ...
inline constexpr int LCD_BROWSE_MAX_FIELDS = 7;

struct lcd_browse_column_set {
    std::array<const char *, LCD_BROWSE_COLUMNS> titles; // untranslated; " " is a blank column
    std::array<u8, LCD_BROWSE_COLUMNS> justify;          // 1: right-aligned (columns 3 and 4 only)
    std::array<u16, 6> widths; // entries 1..4: visible columns 1..4; the queue's fifth takes entry 4
};

// Returns: the columns of view 0..32; view 0's for any other code.
const lcd_browse_column_set &lcd_browse_columns(int view);

// Returns: the fields of one page row of view (0 for codes outside 0..32).
int lcd_browse_field_count(int view);

// Splits the page into at most rows rows of fields NUL-terminated fields each, never reading
// past size bytes: a row that does not end inside the page is left out with every row after it.
// Returns: the fields of the whole rows, row after row.
std::vector<std::string_view> lcd_browse_page_fields(const char *page, std::size_t size, u32 rows,
                                                     int fields);

struct lcd_browse_cell {
    std::string text;   // valid UTF-8
    const char *colour; // a colour name or "#rrggbb"
};

// One drawn row: the visible columns (the fifth only for the play queue) and the hidden id.
struct lcd_browse_row {
    std::array<lcd_browse_cell, LCD_BROWSE_COLUMNS> cells;
    std::string id; // the row's first field; "0" when it is not a number
};

// Returns: the tempo as the lists show it: "N/A" for 9999 (no tempo) and for a field that is no
// number, else "%3.1f".
std::string lcd_browse_bpm_text(std::string_view field);
// Returns: the colour of a tempo cell by its bpmType field; dark for a played queue row.
const char *lcd_browse_bpm_colour(std::string_view type_field, bool dark);
// Returns: a play time in ms as "mm:ss", or "h:mm:ss" from one hour on; garbage reads as 0.
std::string lcd_browse_time_text(std::string_view field);
// Returns: the field as an unsigned number; 0 for an empty field, garbage or a value past u32.
u32 lcd_browse_field_u32(std::string_view field);

// Draws one page row of view from its fields (lcd_browse_field_count of them). Play-queue rows
// whose position is at or before last_played are drawn dark.
lcd_browse_row lcd_browse_format_row(int view, const std::string_view *fields, u32 last_played);
