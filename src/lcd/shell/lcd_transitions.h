// Moves between the deck screens (home and waveform) and back to them from the play queue,
// search and settings. Interface thread only.
#pragma once

// To the deck screen used last, the song information put away and the browse sort code saved.
void lcd_to_home(int param);
// The home screen / the waveform screen, remembered as the deck screen used last.
void lcd_home_to_wave(int param);
void lcd_wave_to_home();
// Back to the deck screen used last; settings first leaves its sub-states (bad-song list,
// settings), the play queue saves its sort code and leaves its move sub-state.
void lcd_search_to_home(int param);
void lcd_rbox_to_home(int param);
void lcd_settings_to_waveform(int param);
// Leaves the play queue's move sub-state.
void lcd_rbox_to_rbox();
