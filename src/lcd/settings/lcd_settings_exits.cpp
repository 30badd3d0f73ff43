// The ways out of the settings screen: to the song views, the play queue, the deck screens, and
// the two lists the settings screen opens (videos, a drive's unplayable songs). Leaving the
// settings sub-state puts the settings list away (the leaver lcd_settings_refresh registers), so
// every rebuild after it shows the browse list again. Interface thread only.
#include "lcd/settings/lcd_settings.h"

#include "db/browse/db_browse.h"
#include "lcd/browse/lcd_browse.h"
#include "lcd/browse/lcd_browse_buttons.h"
#include "lcd/shell/lcd_main_panel.h"
#include "lcd/shell/lcd_pump.h"
#include "lcd/shell/lcd_state.h"
#include "lcd/shell/lcd_transitions.h"
#include "lcd/wave/lcd_wave_screen.h"
#include "lcd/shell/lcd_wrapper.h"

#include <string>

namespace {

// The settings screen's lists open with the view on screen saved, settings left behind.
void leaveForList(int code, const char *text, unsigned substate) {
    lcd_remove_substate(LCD_SUB_SETTINGS);
    lcd_add_substate(substate);
    lcd_save_sort_factor(code);
    lcd_browse_list_smart_get(code, text);
    lcd_handle_browse_songs_buttons();
}

} // namespace

void lcd_settings_to_browse() {
    lcd_remove_substate(LCD_SUB_SETTINGS);
    lcd_state_set_menu(LCD_MENU_BROWSE);
    lcd_browse_list_smart_get(lcd_get_browse_factor(), nullptr);
    lcd_browse_show_list(true);
    lcd_handle_browse_songs_buttons();
}

void lcd_settings_to_rbox() {
    lcd_remove_substate(LCD_SUB_TEXT_ENTRY | LCD_SUB_SETTINGS | LCD_SUB_BAD_LIST);
    lcd_state_set_menu(LCD_MENU_BROWSE);
    lcd_browse_list_smart_get(lcd_get_prev_playlist_factor(), nullptr);
    lcd_browse_show_list(true);
    lcd_reset_side_buttons();
    lcd_emit_tree_change();
}

void lcd_settings_to_home(int param) {
    lcd_remove_substate(LCD_SUB_BAD_LIST | LCD_SUB_SETTINGS);
    if (lcd_state_home_not_wave())
        lcd_to_home(param);
    else
        lcd_to_waveform(param);
}

void lcd_settings_to_videolist() {
    leaveForList(DB_SORT_VIDEO_LIST, nullptr, LCD_SUB_VIDEO_LIST);
}

void lcd_settings_to_badlist(int, int dev_id) {
    const std::string id = std::to_string(dev_id);
    leaveForList(DB_SORT_BAD_LIST, id.c_str(), LCD_SUB_BAD_LIST);
}
