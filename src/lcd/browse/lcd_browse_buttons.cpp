/*
 * Builds the browse screen's button layout from a context. forView picks the base set for the view
 * code, then lcd_browse_button_table lays the search, text-entry and settings substates over it
 * and sets the search and move lights. Each set pairs eight context labels with eight commands in
 * the same positions, then the up, down, left and right commands, the flags and the fixed area.
 * Labels wrapped in sys_gettext_noop are marked for translation, while the arrow and blank labels
 * in kUntranslated are shown as they are.
 */
#include "lcd/browse/lcd_browse_buttons.h"

#include "lcd/shell/lcd_state.h"
#include "sys/msg/msgvocab.h"
#include "sys/msg/translate.h"

#include <cstring>

namespace {

using C = lcd_bcmd;

// The settings page on which all eight context buttons are blanked.
constexpr int kDateEditPage = 9943;

// Starts from the letter-jump layout. Tempo views show steps of 10, with the signs swapped when
// descending. Duration and session views page instead of jumping. Any other descending view
// reverses the letter labels. Tempo views relabel the jump buttons but keep the AzBack and
// AzForward commands.
lcd_browse_button_set songs(const lcd_browse_context &c) {
    lcd_browse_button_set b{
        {sys_gettext_noop("Sort"), "<< A", "Z >>", sys_gettext_noop("Load A"), sys_gettext_noop("Search"),
         " ", sys_gettext_noop("ToPlaylst"), sys_gettext_noop("Load B")},
        {C::SortBrowse, C::AzBack, C::AzForward, C::LoadA, C::SearchToggle, C::None, C::AppendSong, C::LoadB},
        C::ListUp,
        C::ListDown,
        C::None,
        C::Info,
        false,
        lcd_bfixed::Plain,
        false,
        false};
    const int v = c.view;
    if (v == DB_SORT_BPM) {
        b.labels[1] = "<< -10";
        b.labels[2] = "+10 >>";
    } else if (v == DB_SORT_BPM_DESC) {
        b.labels[1] = "<< +10";
        b.labels[2] = "-10 >>";
    } else if (v == DB_SORT_DURATION || v == DB_SORT_DURATION_DESC || v == DB_SORT_SESSIONS ||
               v == DB_SORT_SESSIONS_DESC) {
        b.labels[1] = "<<";
        b.labels[2] = ">>";
        b.buttons[1] = C::PgUp;
        b.buttons[2] = C::PgDn;
        // Delete is offered only on a session view that has rows.
        if ((v == DB_SORT_SESSIONS || v == DB_SORT_SESSIONS_DESC) && c.has_rows) {
            b.labels[5] = sys_gettext_noop("Delete");
            b.buttons[5] = C::SessionDelete;
        }
    } else if (c.descending) {
        // This case follows the context's descending flag, not the view code.
        b.labels[1] = "<< Z";
        b.labels[2] = "A >>";
    }
    return b;
}

// Checked in order. Any code not matched falls through to the last set, the search layout with
// NewSearch on slot 5 and on the left key.
lcd_browse_button_set forView(const lcd_browse_context &c) {
    const int v = c.view;
    if (v >= DB_SORT_TITLE && v <= DB_SORT_SESSIONS_DESC) return songs(c);
    if (v >= DB_SORT_PLISTS_NAME && v <= DB_SORT_PLISTS_DATE_DESC)
        return {{sys_gettext_noop("Active"), sys_gettext_noop("Sort"), "<<", ">>", sys_gettext_noop("Search"),
                 sys_gettext_noop("Replace"), sys_gettext_noop("ToPlaylst"), " "},
                {C::ToRbox, C::SortPlist, C::PgUp, C::PgDn, C::SearchToggle, C::ReplaceQueue, C::AddList,
                 C::None},
                C::ListUp,
                C::ListDown,
                C::None,
                C::OpenPlaylist,
                false,
                lcd_bfixed::Queue,
                false,
                false};
    if (v == DB_SORT_PLIST_SONGS || v == DB_SORT_PLIST_SONGS_DESC)
        return {{sys_gettext_noop("Back"), "<<", ">>", sys_gettext_noop("Load A"), sys_gettext_noop("Search"),
                 " ", sys_gettext_noop("ToPlaylst"), sys_gettext_noop("Load B")},
                {C::BackToPlaylists, C::PgUp, C::PgDn, C::LoadA, C::SearchToggle, C::None, C::AppendSong,
                 C::LoadB},
                C::ListUp,
                C::ListDown,
                C::BackToPlaylists,
                C::Info,
                false,
                lcd_bfixed::Queue,
                false,
                false};
    if (v == DB_SORT_RBOX) {
        // During a playlist move, Move becomes Insert, the left key cancels the move and the move
        // light is on.
        const bool moving = (c.substates & LCD_SUB_PLAYLIST_MOVE) != 0;
        // Without save_ok, the Save slot is blank and gives no command.
        return {{sys_gettext_noop("Playlists"), sys_gettext_noop("Resort"),
                 c.save_ok ? sys_gettext_noop("Save") : " ", sys_gettext_noop("Load A"),
                 sys_gettext_noop("Search"), sys_gettext_noop("Delete"),
                 moving ? sys_gettext_noop("Insert") : sys_gettext_noop("Move"), sys_gettext_noop("Load B")},
                {C::ToPlaylists, C::SortRbox, c.save_ok ? C::SaveQueue : C::None, C::LoadA, C::SearchToggle,
                 C::RboxDelete, C::Move, C::LoadB},
                C::ListUp,
                C::ListDown,
                moving ? C::CancelMove : C::None,
                C::Info,
                false,
                lcd_bfixed::Queue,
                false,
                moving};
    }
    if (v == DB_SORT_BAD_LIST)
        return {{" ", " ", " ", " ", " ", " ", " ", sys_gettext_noop("Back")},
                {C::None, C::None, C::None, C::None, C::None, C::None, C::None, C::ToSettings},
                C::ListUp,
                C::ListDown,
                C::ToSettings,
                C::None,
                false,
                lcd_bfixed::Plain,
                false,
                false};
    if (v == DB_SORT_DEVICE_LIST)
        return {{" ", " ", " ", sys_gettext_noop("Cancel"), " ", " ", " ", sys_gettext_noop("Select")},
                {C::None, C::None, C::None, C::ToRbox, C::None, C::None, C::None, C::SelectDevice},
                C::ListUp,
                C::ListDown,
                C::ToRbox,
                C::SelectDevice,
                false,
                lcd_bfixed::Queue,
                false,
                false};
    if (v == DB_SORT_VIDEO_LIST)
        return {{" ", " ", " ", sys_gettext_noop("Exit"), " ", " ", " ", sys_gettext_noop("Play")},
                {C::None, C::None, C::None, C::ToSettings, C::None, C::None, C::None, C::PlayVideo},
                C::ListUp,
                C::ListDown,
                C::ToSettings,
                C::PlayVideo,
                false,
                lcd_bfixed::Plain,
                false,
                false};
    // Reached by the search views and by any other unmatched code.
    return {
        {sys_gettext_noop("Sort"), "<<", ">>", sys_gettext_noop("Load A"), sys_gettext_noop("Search"),
         sys_gettext_noop("NewSrch"), sys_gettext_noop("ToPlaylst"), sys_gettext_noop("Load B")},
        {C::SortSearch, C::PgUp, C::PgDn, C::LoadA, C::SearchToggle, C::NewSearch, C::AppendSong, C::LoadB},
        C::ListUp,
        C::ListDown,
        C::NewSearch,
        C::Info,
        false,
        lcd_bfixed::Search,
        false,
        false};
}

// Matched by content with strcmp, so an equal string from anywhere else also counts as
// untranslated.
constexpr const char *kUntranslated[] = {"<< A",   "Z >>",   "<< Z", "A >>", "<< -10", "+10 >>",
                                         "<< +10", "-10 >>", "<<",   ">>",   " "};

} // namespace

// True for any label not listed, including those never passed through sys_gettext_noop.
bool lcd_browse_label_translated(const char *label) {
    for (const char *plain : kUntranslated)
        if (std::strcmp(plain, label) == 0) return false;
    return true;
}

lcd_browse_button_set lcd_browse_button_table(const lcd_browse_context &c) {
    lcd_browse_button_set b = forView(c);
    // The search overlay comes first. When text entry or settings is also set, that overlay then
    // replaces the labels, buttons and fixed area again.
    if (c.substates & LCD_SUB_SEARCH) {
        b.labels = {" ", " ", " ", " ", sys_gettext_noop("Search"), sys_gettext_noop("Go"), " ", " "};
        b.buttons = {C::None, C::None, C::None, C::None, C::SearchToggle, C::Go, C::None, C::None};
        b.up = C::WheelUp;
        b.down = C::WheelDown;
        b.left = C::WheelDelete;
        b.right = C::WheelAccept;
        b.fixed = lcd_bfixed::SearchEntry;
    }
    // Text entry wins over settings because settings is only the else branch. Both entry overlays
    // turn the arrows into wheel commands.
    if (c.substates & LCD_SUB_TEXT_ENTRY) {
        b.labels = {" ", " ", " ", sys_gettext_noop("Cancel"), " ", " ", " ", sys_gettext_noop("Save")};
        b.buttons = {C::None, C::None, C::None, C::EntryCancel, C::None, C::None, C::None, C::EntrySave};
        b.up = C::WheelUp;
        b.down = C::WheelDown;
        b.left = C::WheelDelete;
        b.right = C::WheelAccept;
        b.fixed = lcd_bfixed::Off;
    } else if (c.substates & LCD_SUB_SETTINGS) {
        // On the date edit page every label is blank and the commands are value-initialised with
        // {}.
        if (c.settings_page == kDateEditPage) {
            b.labels = {" ", " ", " ", " ", " ", " ", " ", " "};
            b.buttons = {};
        } else {
            b.labels = {sys_gettext_noop("Lock"),  " ", " ", sys_gettext_noop("Eject"),
                        sys_gettext_noop("Power"), " ", " ", " "};
            b.buttons = {C::Lock, C::None, C::None, C::Eject, C::Power, C::None, C::None, C::None};
        }
        // Both settings pages keep the arrows of the set below and set fixed to Keep.
        b.keep_arrows = true;
        b.fixed = lcd_bfixed::Keep;
    }
    const bool searchView = c.view >= DB_SEARCH_TITLE && c.view <= DB_SEARCH_TAG;
    // The search light is always off under settings; otherwise it is on while searching or on any
    // search view.
    b.search_lit = !(c.substates & LCD_SUB_SETTINGS) && ((c.substates & LCD_SUB_SEARCH) || searchView);
    // The move light can stay on only in the play-queue view; every other view forces it off.
    if (c.view != DB_SORT_RBOX) b.move_lit = false;
    return b;
}
