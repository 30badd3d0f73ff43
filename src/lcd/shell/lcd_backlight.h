// The screen's backlight. DECKHOST_BACKLIGHT names the brightness file; unset, the unit's
// "/sys/class/backlight/mxc_ipu_bl.0/brightness" on the board and the staged stand-in file
// "backlight" of the host folder elsewhere.
#pragma once

#include <string>

std::string lcd_backlight_path();
// Writes value with "%i\n". A file that cannot be opened is ignored.
void lcd_backlight_set(int value);
