// The one key table: keyboard keys, panel keys and knob steps all arrive as mKeypressCmd
// {GDK key value, step count} and are turned here into a call of the screen's installed
// handler, a message or a pop-up. Interface thread only.
#pragma once

// Dispatches one key. steps is the knob's step count (0 for a single key press).
void lcd_handle_keypress_by_signals(int key, int steps);
