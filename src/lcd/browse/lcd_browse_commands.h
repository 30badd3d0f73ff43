// The browse screen's commands behind its buttons and arrows, the play-queue move and export,
// the settings screen's device buttons, the search entry flow and the transitions between the
// browse views. Each takes the index of the button that called it. Interface thread only.
#pragma once

#include "orvsys/orvint.h"
#include "sys/dispatch/timedqueue.h"

void lcd_handle_load(int button); // 3: deck A, 7: deck B
void lcd_handle_load_info(int button);
void lcd_handle_rbox_add(int button);
void lcd_handle_rbox_add_list(int button);
void lcd_handle_rbox_replace_list(int button);
void lcd_handle_rbox_delete(int button);
void lcd_handle_recorded_session_delete(int button);
void lcd_expand_plist(int button);
void lcd_back_to_playlist(int button);
void lcd_handle_play_movie(int button);
void lcd_handle_sort(int button);
void lcd_handle_rbox_sort(int button);
void lcd_handle_plist_sort(int button);
void lcd_handle_search_sort(int button);
// The queue move: the first press marks the row, the second moves the entry there.
void lcd_handle_rbox_move(int button);
void lcd_cancel_rbox_move(int button);
// Saving the queue: the device list, a drive chosen, the name entered.
void lcd_handle_save(int button);
void lcd_select_device(int button);
void lcd_save_rbox_to_device(int button);
void lcd_cancel_text_entry(int button);
// The settings screen's device buttons.
void lcd_show_lock_popup(int button);
void lcd_show_device_list_popup(int button);
void lcd_show_shutdown_popup(int button);

// The search entry.
void lcd_toggle_search(int button);
void lcd_get_search(int button);
void lcd_search_again(int button);
void lcd_resort_search(int view);

// Moves between the browse views.
void lcd_browse_to_browse(int param);
void lcd_to_rbox(int param);
// The play queue from a button of a list view (flashed); a playlist view on screen becomes the
// one the queue key returns to.
void lcd_to_rbox_via_button(int button);
void lcd_to_playlist(int param);
void lcd_search_to_browse(int param);
void lcd_search_to_rbox(int param);
void lcd_search_input_to_home(int param);

// The entry being moved (0 for none), the drive chosen to save the queue on, the song the song
// information shows.
u32 lcd_browse_marked_id();
u32 lcd_browse_dev_id();
u32 lcd_browse_info_song_id();
// The ticket of the lock's timed display change (0 before the first lock).
qticket_t lcd_browse_lock_ticket();
// The search text of the last run search.
const char *lcd_browse_search_string();
