// Screens and widgets of the interface that are not built yet, under their final names. Each
// only notes its call (name and argument) so that the dispatcher and the pump can be checked
// against what they asked for; the real screens replace them.
#pragma once

// The browse and settings screens, which replaced their stand-ins; their callers still reach it through here.
#include "lcd/lcd_browse.h"
#include "lcd/lcd_browse_commands.h"
#include "lcd/lcd_main_panel.h"
#include "lcd/lcd_settings.h"
#include "lcd/lcd_status_bar.h"

#include <string>
#include <vector>

// Home screen: its waveform's first pass redone that many times (after a pop-up closes).
void lcd_set_home_pwave_first(int times);
// Home screen and search.
void lcd_home_toggle_play_mode(int param);
void lcd_set_home_screen();

// The calls noted since the last clear, as "name arg,arg".
std::vector<std::string> lcd_standin_calls();
void lcd_standin_clear();

// Screen transitions and lists.
void lcd_to_home(int param);
void lcd_to_waveform(int param);
// Home screen and status bar of one deck.
void lcd_song_changed(unsigned deck, unsigned song_id);
