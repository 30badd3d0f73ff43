// The user interface as deckhost's supervisor starts it. Before it first opens the display the
// thread arms a 4 s timed mModuleWake (MODULE_LCD) and cancels it once the display is open; once
// its window is up it announces MODULE_LCD; it broadcasts mReadyForPopups once, when its first
// browse screen is built; after mShutdownCmd it reports mModuleDeath (MODULE_LCD).
#pragma once

// Sets DISPLAY to ":0" unless it is set, creates and registers the interface's queue
// "@lcd_in_q" (so that nothing sent while the thread starts is lost), then starts the
// interface thread. Returns: 0 once it is started
// (printing "LCD: Thread Created." when verbose is set), or 1 after printing
// "Error creating LCD Thread".
int lcd_init();

// Returns: the MIDI channel (0 to 15) the user chose for controller mode.
int lcd_get_midi_channel();

// Call-ins other threads may use: each only posts a message or reads one plain value.

// Broadcasts mDisplayPopupCmd (id = pop-up id) with body pop_up {param_str, data_id, 0, 0, 0},
// waiting while a queue is full. param_str is heap text (or null), untranslated, that the
// pop-up's receiver translates and frees; the caller hands it over. Not for the interface
// thread itself, whose requests go straight to the pop-up system (lcd_popup_request).
void lcd_send_popup_request(unsigned id, unsigned data_id, char *param_str);

// Returns: the play mode the user chose (0 manual, 1 automatic mixing).
int lcd_get_play_mode();

// Returns: whether the hot-cue buttons are in hot-cue mode.
int lcd_get_hot_cue_state();
