// The values other threads read from the interface without a lock (the player's automatic
// mixing, the controls' pads). Kept apart from the state they read so that a program linking
// other call-ins in their place takes only one of each.
#include "lcd/lcd.h"
#include "lcd/shell/lcd_state.h"

int lcd_get_play_mode() {
    return lcd_state_play_mode();
}

int lcd_get_hot_cue_state() {
    return lcd_state_hot_cue() ? 1 : 0;
}
