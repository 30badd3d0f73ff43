// The cursor record of a list (the pop-ups' option lists and the state manager's list levels)
// and the moves of its highlight. Pure.
#pragma once

#include "orvsys/orvint.h"

inline constexpr int LCD_LIST_MAX_ROWS = 10;

struct LCD_List_Params {
    void (*rebuilder)(int param); // the state manager's list levels; unused by the list itself
    char *offset;                 // owned (g_free) texts of the state manager's list levels
    char *id_offset;
    s16 max_rows; // rows in use, 0..10
    s16 hl_row;   // highlighted row, 0-based
    s16 marked_row;
    u8 ctrl_rows; // rows reserved above the data; 0 for static lists
    u8 max_ctrl_rows;
    bool sort_asc;
    bool secondary_sort;
};

// Frees the owned texts and clears every field.
void lcd_clear_list_params(LCD_List_Params *lp);

// A static list of rows rows: max_rows = rows (at most 10), the highlight on the second row
// of a list of 2 rows or fewer, else the first (the first redraw takes it back into range).
void lcd_list_params_start(LCD_List_Params *lp, int rows);
// The redraw's bound: a highlight at or past last goes back one row, and never below 0.
void lcd_list_params_fix(LCD_List_Params *lp, int last);
// Moves the highlight by shift, clamped to the rows in use (no wrap). Returns: the old row.
int lcd_list_params_move(LCD_List_Params *lp, int shift);
