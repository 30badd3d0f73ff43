// The browse screen's context buttons: for each view and sub-state, the eight labels and what
// each button and arrow does (a pure table), and the handler that installs them on the screen
// after every refresh. Interface thread only (the table itself is pure).
#pragma once

#include "orvsys/orvint.h"

#include <array>

// What a button or arrow does on the browse screen.
enum class lcd_bcmd : u8 {
    None,
    SortBrowse,
    SortPlist,
    SortRbox,
    SortSearch,
    AzBack,
    AzForward,
    PgUp,
    PgDn,
    LoadA,
    LoadB,
    Info,
    SearchToggle,
    AppendSong,
    SessionDelete,
    ToRbox,
    ReplaceQueue,
    AddList,
    OpenPlaylist,
    BackToPlaylists,
    ToPlaylists,
    SaveQueue,
    RboxDelete,
    Move,
    CancelMove,
    ToSettings,
    SelectDevice,
    PlayVideo,
    NewSearch,
    Go,
    EntryCancel,
    EntrySave, // the text entry's "Save"; called by Escape, its "Cancel"
    Lock,
    Eject,
    Power,
    ListUp,
    ListDown,
    WheelUp,
    WheelDown,
    WheelDelete,
    WheelAccept,
    Count
};

// Which set of fixed-button transitions a view uses; Keep leaves the installed ones.
enum class lcd_bfixed : u8 { Plain, Queue, Search, SearchEntry, Off, Keep };

struct lcd_browse_context {
    int view = 0;
    unsigned substates = 0;  // LCD_Sub_State bits
    bool descending = false; // the main module's descending flag
    bool has_rows = false;
    bool save_ok = false; // a non-demo drive is active and the queue is not empty
    int settings_page = 0;
};

struct lcd_browse_button_set {
    std::array<const char *, 8> labels; // untranslated; " " has no action
    std::array<lcd_bcmd, 8> buttons;
    lcd_bcmd up, down, left, right;
    bool keep_arrows; // the settings screen's arrows stay
    lcd_bfixed fixed;
    bool search_lit; // button index 4 lit
    bool move_lit;   // button index 6 lit (play queue)
};

// Returns: the buttons of the browse screen in context c.
lcd_browse_button_set lcd_browse_button_table(const lcd_browse_context &c);
// Returns: whether a label goes through the translations (the arrows and jumps do not).
bool lcd_browse_label_translated(const char *label);

// The browse screen's button handler: installs the buttons of the view on screen.
void lcd_handle_browse_songs_buttons();
// Makes the browse screen the one in force, its buttons those a redraw of the side buttons
// installs: coming from a deck screen, the deck's buttons came back over the list (the play
// mode key redraws them).
void lcd_browse_enter();
