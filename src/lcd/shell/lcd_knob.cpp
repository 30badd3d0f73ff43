/*
 * Reads the knob every one to three empty ticks, less often for longer browse lists, and
 * dispatches the movement since the last read as one Down or Up key that carries the step count.
 */
#include "lcd/shell/lcd_knob.h"

#include "lcd/browse/lcd_browse.h"
#include "lcd/shell/lcd_keys.h"
#include "lcd/shell/lcd_keysyms.h"
#include "lcd/shell/lcd_neighbours.h"
#include "lcd/shell/lcd_state.h"

int lcd_knob_interval(bool search_entry, long rows) {
    if (search_entry || rows < 10000) return 1;
    return rows < 30000 ? 2 : 3;
}

void lcd_knob_poll(lcd_knob_state &knob) {
    ++knob.ticks;
    if (knob.ticks < lcd_knob_interval(lcd_in_substate(LCD_SUB_SEARCH), lcd_get_sort_size())) return;
    knob.ticks = 0;
    const s32 now = dek_get_nav_position();
    // The count wraps; the difference taken in unsigned arithmetic is still the movement.
    const s32 steps = static_cast<s32>(static_cast<u32>(now) - static_cast<u32>(knob.pos));
    knob.pos = now;
    if (steps > 0) lcd_handle_keypress_by_signals(lcdkey::Down, steps);
    else if (steps < 0) lcd_handle_keypress_by_signals(lcdkey::Up, static_cast<int>(-static_cast<s64>(steps)));
}
