// The song information screen (menu state 1): the tags and technical data of the song under the
// browse list's cursor with its cover, and keys to load it onto a deck, preview it, add it to
// the play queue and move through the list without leaving. The texts and the buttons per list
// order are pure; the pane lives in the browse panel. Interface thread only.
#pragma once

#include "lcd/shell/lcd_main_panel.h"
#include "orvsys/orvint.h"

#include <array>
#include <string>

struct DbSongRec;

struct lcd_song_info_texts {
    std::string title, artist, album, genre, bpm, track_number, year, playtime, bitrate, device, comments,
        file_type;
    const char *bpm_colour;
};
// Returns: each label's text, its translated description followed by the value (just the
// description for a track, year or bit rate of 0, and for the device when device is null).
lcd_song_info_texts lcd_song_info_text(const DbSongRec &song, const char *device);

enum class lcd_icmd : u8 {
    None,
    Sort,
    SortPlist,
    SortSearch,
    Playlists,
    AzUp,
    AzDown,
    PgUp,
    PgDn,
    LoadA,
    LoadB,
    ListLoad, // the list's own load (play queue)
    Search,
    SessionDelete,
    EntryDelete,
    Preview,
    Add,
    ListAdd, // the list's own add (search orders)
};

struct lcd_info_button_set {
    std::array<const char *, 8> labels; // " " blank and inactive
    std::array<lcd_icmd, 8> buttons;
    bool translated;        // the labels go through the translations
    bool browse_key_leaves; // the browse key leaves for the list (else it goes to the browse views)
};
// Returns: the buttons of the information screen opened from a list of order view.
lcd_info_button_set lcd_info_buttons(int view);

// Builds the pane into the panel once.
void lcd_browse_info_screen_init(LCDMainPanel *panel);
// Shows the pane for the list's current row (the entry id is not used) and installs its keys.
void lcd_show_browse_info_screen(GtkWidget *treeview, GtkWidget *infotable, u32 entry_id, int origin);
// Fills the labels and the cover from the song; song 0 or an unreadable song record leaves the
// pane as it is. A drive record that cannot be read leaves the device description alone.
void lcd_fill_song_info_box(u32 song_id);
// Back to the browse list (read again when a song was analysed while the pane showed).
void lcd_exit_song_info();
// The library has analysed a song while the pane shows: the pane reads its song again, and the
// list behind it is read again when the pane is left.
void lcd_info_song_analysed();
// The browse key on the pane: to the song views (the view saved for them).
void lcd_exit_song_info_go_to_browse();
// "Load A" (button 3) or "Load B" (button 7): with a current row the button flashes and the
// row's song is asked for on that deck (mLoadReq, entry 0); without one nothing happens.
void lcd_load_from_info(int button);

GtkWidget *lcd_make_info_label(const char *text, int width);
GtkWidget *lcd_make_info_label_big(const char *text, int width);
void lcd_set_info_label(GtkWidget *label, const char *desc, const char *value);
void lcd_set_info_int_label(GtkWidget *label, const char *desc, u32 n);
void lcd_set_info_bitrate_label(GtkWidget *label, const char *desc, u32 bps);
void lcd_set_info_label_colour_bpm(GtkWidget *label, const char *desc, const char *value, const char *colour);

// The preview deck's play indication as the pump passes it on: lit while a preview plays.
void lcd_info_preview_led(int value);
// A preview was loaded (mLoadConfirm on the preview deck).
void lcd_info_preview_loaded();
