// The hot-cue numbers drawn beside a hot cue's red line: 7 rows of 10 columns each.
#pragma once

#include "orvsys/orvint.h"

inline constexpr int LCD_GLYPH_ROWS = 7;
inline constexpr int LCD_GLYPH_COLUMNS = 10;

// One bit per column, column 0 in bit 9.
inline constexpr u16 lcd_glyph_rows[3][LCD_GLYPH_ROWS] = {
    {0b0000010000, 0b0000110000, 0b0000110000, 0b0000010000, 0b0000010000, 0b0000010000, 0b0000111000},
    {0b0000110000, 0b0001001000, 0b0000001000, 0b0000010000, 0b0000100000, 0b0001000000, 0b0001111000},
    {0b0000110000, 0b0001001000, 0b0000001000, 0b0000010000, 0b0000001000, 0b0001001000, 0b0000110000},
};

constexpr bool lcd_glyph_lit(int cue, int row, int column) {
    return ((lcd_glyph_rows[cue][row] >> (LCD_GLYPH_COLUMNS - 1 - column)) & 1u) != 0;
}
