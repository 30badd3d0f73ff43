/*
 * Keeps a cursor record's highlight inside the rows in use: start sets the row count and first
 * highlight, fix pulls the highlight back before a redraw, and move clamps a shift.
 */
#include "lcd/window/lcd_list_params.h"

#include <algorithm>
#include <glib.h>

void lcd_clear_list_params(LCD_List_Params *lp) {
    g_free(lp->offset);
    g_free(lp->id_offset);
    *lp = LCD_List_Params{};
}

void lcd_list_params_start(LCD_List_Params *lp, int rows) {
    lp->max_rows = static_cast<s16>(std::clamp(rows, 0, LCD_LIST_MAX_ROWS));
    lp->hl_row = static_cast<s16>(rows <= 2 ? 1 : 0);
}

void lcd_list_params_fix(LCD_List_Params *lp, int last) {
    if (lp->hl_row >= last) --lp->hl_row;
    if (lp->hl_row < 0) lp->hl_row = 0;
}

int lcd_list_params_move(LCD_List_Params *lp, int shift) {
    const int old = lp->hl_row;
    // top is 0 for an empty list, so the clamp still has a valid range.
    const int top = std::max(0, lp->max_rows - 1);
    lp->hl_row = static_cast<s16>(std::clamp(old + shift, 0, top));
    return old;
}
