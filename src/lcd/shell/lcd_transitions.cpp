/*
 * Moves between the deck screens and the screens that return to them. A flag in lcd_state records
 * whether home or waveform was the last deck screen. lastDeckScreen reads that flag to pick the
 * target, and lcd_home_to_wave and lcd_wave_to_home set it before switching.
 */
#include "lcd/shell/lcd_transitions.h"

#include "lcd/browse/lcd_browse.h"
#include "lcd/home/lcd_home.h"
#include "lcd/shell/lcd_main_panel.h"
#include "lcd/shell/lcd_state.h"
#include "lcd/wave/lcd_wave_screen.h"

namespace {

// param is passed only to the waveform screen; the home screen takes none.
void lastDeckScreen(int param) {
    if (lcd_state_home_not_wave()) lcd_set_home_screen();
    else lcd_to_waveform(param);
}

} // namespace

void lcd_to_home(int param) {
    if (LCDMainPanel *panel = lcd_main_panel_if_made())
        if (panel->info_box) gtk_widget_hide(panel->info_box);
    lcd_save_sort_factor(lcd_get_sort_factor());
    lastDeckScreen(param);
}

void lcd_home_to_wave(int param) {
    lcd_state_set_home_not_wave(false);
    lcd_to_waveform(param);
}

void lcd_wave_to_home() {
    lcd_state_set_home_not_wave(true);
    lcd_set_home_screen();
}

void lcd_search_to_home(int param) {
    lastDeckScreen(param);
}

void lcd_rbox_to_home(int param) {
    lcd_save_sort_factor(lcd_get_sort_factor());
    lcd_remove_substate(LCD_SUB_PLAYLIST_MOVE);
    lastDeckScreen(param);
}

void lcd_settings_to_waveform(int param) {
    lcd_remove_substate(LCD_SUB_BAD_LIST);
    lcd_to_waveform(param);
}

void lcd_rbox_to_rbox() {
    lcd_remove_substate(LCD_SUB_PLAYLIST_MOVE);
}
