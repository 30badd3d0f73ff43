// The interface's start values, set once as its thread starts.
#include "lcd/browse/lcd_browse.h"
#include "lcd/shell/lcd_pump.h"
#include "lcd/shell/lcd_state.h"

void lcd_initialize_params() {
    lcd_state_reset();
    lcd_pump_reset();
    lcd_browse_window_reset(lcd_browse_state());
}
