// The navigation knob read from the pump's empty ticks. Long browse lists redraw slowly, so
// the knob is read less often there and the movement between reads becomes one key with a
// step count.
#pragma once

#include "orvsys/orvint.h"

// Returns: how many empty ticks lie between two reads: 1 in search entry or below 10000 rows,
// 2 from 10000 to 29999 rows, 3 from 30000 rows.
int lcd_knob_interval(bool search_entry, long rows);

struct lcd_knob_state {
    int ticks = 0; // empty ticks since the last read
    s32 pos = 0;   // position at the last read
};

// Counts one empty tick; when a read is due reads the knob and dispatches the movement as
// Down (positive) or Up (negative) with the step count. Interface thread only.
void lcd_knob_poll(lcd_knob_state &knob);
