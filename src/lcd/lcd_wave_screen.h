// The waveform screen: deck A's row, the 420 x 120 area the waveform renderer draws over on the
// overlay plane, deck B's row; its zoom, snap, next and tempo-edit buttons, and the rewrite of a
// deck's result file when its tempo is edited. Interface thread only, except
// lcd_wave_screen_get_zoom (the renderer).
#pragma once

#include "orvsys/orvint.h"

struct LCDMainPanel;

void lcd_wave_state_screen_init(LCDMainPanel *panel);
void lcd_to_waveform(int param);
void lcd_set_waveform_screen();
void lcd_handle_wave_buttons();
u8 lcd_wave_screen_get_zoom();
void lcd_wave_bpm_refresh(int deck, float bpm, int type);
void lcd_update_cursors_forced();
void lcd_update_cursors(int deck, int trigger);
