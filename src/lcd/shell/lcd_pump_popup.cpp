// The user's choices in pop-ups.
#include "lcd/lcd.h"
#include "lcd/browse/lcd_browse.h"
#include "lcd/browse/lcd_browse_commands.h"
#include "lcd/shell/lcd_main_panel.h"
#include "lcd/popups/lcd_popup.h"
#include "lcd/shell/lcd_pump.h"
#include "lcd/shell/lcd_pump_internal.h"
#include "lcd/shell/lcd_send.h"
#include "lcd/settings/lcd_settings.h"
#include "lcd/shell/lcd_state.h"
#include "lcd/status/lcd_status_icon.h"
#include "db/thread/db_thread.h"
#include "sys/msg/popupids.h"
#include "sys/proc/verbose.h"

#include <array>
#include <cstdio>
#include <cstring>

namespace {

constexpr int kDeviceRows = 255;

struct PopupState {
    int keylock[2] = {1, 1};
    // Set to 1 by toggleSort when the last resort chose the descending code, else 0;
    // resortPlaylists uses it as an index into its two-column name table.
    int dataDescending = 0;
    int oldPlaylistFactor = DB_SORT_RBOX;
    // The drive id of each row of a drive-choice pop-up, stored through lcd_set_block_device_id; a
    // row never set reads 0.
    std::array<int, kDeviceRows> blockDeviceId{};
};

PopupState ps;

void sendTrack(u16 name, u16 id) {
    msg m{};
    msg_stuff_track(&m, name, id, 0, 0);
    lcd_broadcast(m);
}

// Sends mBPMChange for the deck with a tempo of 0.0 and the given op; the cut/doubler pop-up
// passes op 2 for its row 0 and op 4 for its row 1.
void sendBpm(u16 deck, int op) {
    msg m{};
    msg_stuff_bpm(&m, mBPMChange, deck, 0.0f, op);
    lcd_broadcast(m);
}

// The drive behind a row of a drive-choice pop-up (row 255 means none was chosen: 0); -1 for a
// row that holds no drive.
int deviceOfRow(int row) {
    // Only a stored -1 comes back below 0: rows outside 0..254 other than 255 read as drive 0
    // through lcd_get_block_device_id.
    return row == kDeviceRows ? 0 : lcd_get_block_device_id(row);
}

// Ascending code when the list is not already in it, else the descending one.
int toggleSort(int ascending) {
    // Relies on each descending code being its ascending code plus one. Example: ascending 4 with
    // the current factor 4 gives 5 and sets dataDescending to 1; with a current factor of 5 or any
    // other value it gives 4 and sets 0.
    const bool desc = lcd_get_sort_factor() == ascending;
    ps.dataDescending = desc ? 1 : 0;
    return desc ? ascending + 1 : ascending;
}

void resortBrowse(int row) {
    // Row i's ascending code: row 0 is title, and rows 1..7 are the even codes 2..14. Rows outside
    // 0..7 change nothing.
    constexpr std::array<int, 8> kAscending = {DB_SORT_TITLE, 2, 4, 6, 8, 10, 12, 14};
    if (row < 0 || row >= static_cast<int>(kAscending.size())) return;
    const int code = toggleSort(kAscending[row]);
    if (verbose) std::printf("LCD BROWSE Sort type %d\n", code);
    lcd_browse_list_smart_get(code, nullptr);
}

void resortPlaylists(int row) {
    static constexpr const char *kNames[3][2] = {
        {"PLIST NAME ASC", "PLIST NAME DES"}, {"PLIST DEV ASC", "PLIST DEV DES"}, {"PLIST DATE ASC", "PLIST DATE DES"}};
    if (row < 0 || row > 2) {
        if (verbose) std::printf("Invalid plist sort state\n");
        return;
    }
    // Row r maps to DB_SORT_PLISTS_NAME + 2r, so rows 0, 1 and 2 are name, device and date.
    // Example: row 1 while PLISTS_NAME+2 is current gives PLISTS_NAME+3 and prints "PLIST DEV
    // DES".
    const int code = toggleSort(DB_SORT_PLISTS_NAME + 2 * row);
    if (verbose) std::printf("%s\n", kNames[row][ps.dataDescending]);
    lcd_browse_list_smart_get(code, nullptr);
}

} // namespace

void lcd_pump_keylock_confirmed(int deck, u32 value) {
    // Stores the value the next keylock choice sends, the opposite of the confirmed setting: a
    // value of 1 stores 0, and any other value stores 1. Decks other than 0 and 1 are ignored.
    if (deck == 0 || deck == 1) ps.keylock[deck] = value == 1 ? 0 : 1;
}

void lcd_pump_popup_response(const msg &m) {
    const auto &body = m.sysex.body.pop_up;
    // For the yes/no pop-ups, row 0 is yes or confirm and row 1 is no or cancel, as the verbose
    // prints state. data_id is the record or drive the pop-up was opened for.
    const int row = body.hl_row;
    const u32 dataId = body.data_id;
    switch (m.sysex.id) {
    case POPUP_ID_UNSAFE_EJECT:
        // Leaves only a settings page shown inside browse. The page is reset to 0 before going
        // back to the browse list.
        if (lcd_screen_state() == LCD_MENU_BROWSE && lcd_in_substate(LCD_SUB_SETTINGS)) {
            lcd_settings_set_current(0);
            lcd_to_browse(0);
        }
        break;
    case POPUP_ID_SAMPLE_UNLOAD:
        // The chosen row plus 2 is sent as the track id; row 0 sends id 2.
        sendTrack(mUnloadReq, static_cast<u16>(row + 2));
        break;
    case POPUP_ID_SET_RECORD_TO_DEVICE:
        if (verbose) std::printf("Device Row ID %u, Popup Result %d (0=YES, 1=NO)\n", dataId, row);
        break;
    case POPUP_ID_RBOX_DELETE:
        // Row 0 deletes the single entry data_id. Row 1 clears the whole box and resets the
        // remembered list row of the current sort to 0. Other rows do nothing.
        if (row == 0) {
            lcd_send_sysex(mDeleteRBoxEntry, static_cast<u16>(dataId));
        } else if (row == 1) {
            lcd_send_sysex(mClearRBox, MSG_NO_ID);
            lcd_set_previous_list_row(lcd_get_sort_factor(), 0);
        }
        break;
    case POPUP_ID_SESSION_DELETE:
        // The library removes the file and its rows, then asks the screens to refresh.
        if (row == 0) db_delete_session_rec(dataId);
        break;
    case POPUP_ID_RESTORE_DEFAULT_CONFIRM:
        if (row == 0) {
            if (verbose) std::printf("LCD is sending restore default request message\n");
            lcd_send_sysex(mRestoreFactoryDefaults, MSG_NO_ID);
        }
        break;
    case POPUP_ID_DEVICE_PLIST: {
        // A row that holds no drive (-1) sends nothing. Both calls read the same stored value,
        // because only this thread writes it.
        if (deviceOfRow(row) < 0) break;
        const u16 dev = static_cast<u16>(deviceOfRow(row));
        if (verbose) std::printf("Entry ID from DEV PLIST %d\n", dev);
        msg out{};
        msg_stuff_status(&out, mRecordStartReq, 0, 0, dev);
        lcd_broadcast(out);
        break;
    }
    case POPUP_ID_DEVICE_EJECT_LIST: {
        if (deviceOfRow(row) < 0) break;
        const u16 dev = static_cast<u16>(deviceOfRow(row));
        if (verbose) std::printf("Entry ID to Eject %d\n", dev);
        // The generator holds the drive open: the unmount would find it busy.
        lcd_end_playlist_generators(dev);
        sendTrack(mUnloadStorageDev, dev);
        lcd_settings_set_current(0);
        lcd_to_settings(0);
        break;
    }
    case POPUP_ID_SAFE_DEV_REMOVAL: {
        const int page = lcd_settings_get_current();
        if (lcd_screen_state() == LCD_MENU_BROWSE && lcd_in_substate(LCD_SUB_SETTINGS) &&
            (page == 5 || page == 60 || page == 9960 || page == 9964)) {
            lcd_settings_set_current(0);
            lcd_to_browse(0);
        }
        break;
    }
    case POPUP_ID_OVERWRITE_CONFIRM:
        // Row 0 shows the busy icon; every other row removes it.
        if (row == 0) lcd_state_set_busy_icon();
        else lcd_state_remove_busy_icon();
        break;
    case POPUP_ID_CUT_DBLR_A:
    case POPUP_ID_CUT_DBLR_B: {
        // The A and B pop-ups share this code. Row 0 sends op 2, row 1 sends op 4, row 2 sends a
        // beat-align cue, and row 3 opens that deck's BPM dial pop-up; other rows do nothing.
        const u16 deck = m.sysex.id == POPUP_ID_CUT_DBLR_A ? DECK_A : DECK_B;
        if (row == 0) sendBpm(deck, 2);
        else if (row == 1) sendBpm(deck, 4);
        else if (row == 2) lcd_send_sysex(mBeatAlignCue, deck);
        else if (row == 3)
            lcd_popup_request(deck == DECK_A ? POPUP_ID_DIAL_BPM_A : POPUP_ID_DIAL_BPM_B, 0, nullptr);
        break;
    }
    case POPUP_ID_KEYLOCK_DECK:
        // Sends the value lcd_pump_keylock_confirmed prepared, so the choice switches keylock to
        // the opposite of its confirmed setting.
        if (row == 0) lcd_send_setting(mSettingChangeKeylockA, ps.keylock[0] == 1 ? 1 : 0);
        else if (row == 1) lcd_send_setting(mSettingChangeKeylockB, ps.keylock[1] == 1 ? 1 : 0);
        break;
    case POPUP_ID_RESORT_BROWSE:
        resortBrowse(row);
        break;
    case POPUP_ID_RESORT_RBOX:
        // Rows 1..4 pass through as the shuffle code; row 0, negative rows and rows above 4 all
        // send 0.
        lcd_send_sysex(mShuffleRbox, static_cast<u16>(row >= 1 && row <= 4 ? row : 0));
        break;
    case POPUP_ID_RESORT_PLIST_SONGS:
        resortPlaylists(row);
        break;
    case POPUP_ID_RESORT_SEARCH_RESULTS: {
        constexpr int kCodes[] = {DB_SEARCH_TITLE, DB_SEARCH_BPM, DB_SEARCH_DURATION};
        // Rows 0..2 sort by title, BPM and duration; any other row sorts by tag.
        lcd_resort_search(row >= 0 && row < 3 ? kCodes[row] : DB_SEARCH_TAG);
        break;
    }
    case POPUP_ID_GEN_DEV_PLAYLISTS:
        if (row != 0) break;
        // A second generator on the same drive would write the same playlists at the same time.
        if (lcd_pump_generator_running(static_cast<int>(dataId))) {
            std::printf("LCD: the playlists of drive %u are being made already\n", dataId);
            break;
        }
        // The returned pid goes straight to the slot table; a pid of 0 or below takes no slot, so
        // lcd_pump_generator_running stays false and the user can try again.
        lcd_pump_generator_started(lcd_settings_generate_playlist(dataId), static_cast<int>(dataId));
        break;
    case POPUP_ID_ERASE_DEV_DB:
        if (verbose)
            std::printf("ERASE DEV DB::Device ID %u, Popup Result %d (0=Confirm, 1=Cancel)\n", dataId, row);
        if (row == 0) lcd_send_sysex(mDeleteDeviceDatabase, static_cast<u16>(dataId));
        break;
    case POPUP_ID_ERASE_SA_N_DEV_DB:
        if (verbose)
            std::printf("ERASE SA and DEV DB::DEV ID %u, Popup Result %d (0=Confirm, 1=Cancel)\n", dataId, row);
        if (row == 0) lcd_send_sysex(mDeleteAnalysisFiles, static_cast<u16>(dataId));
        break;
    case POPUP_ID_FIRST_LANGUAGE_TEST:
        if (verbose) std::printf("LCD is sending restore default request message\n");
        // Clears the first-run setting first, then sends the chosen row as the language index.
        lcd_send_setting(mSettingChangeFirstRun, 0);
        lcd_send_setting(mSettingChangeLanguage, static_cast<u32>(row));
        break;
    default:
        break;
    }
}

void lcd_pump_popups_reset() {
    // Back to defaults: both keylock values 1, ascending, the RBOX playlist factor and every drive
    // row 0.
    ps = PopupState{};
}

void lcd_set_sort_desc(int descending) {
    ps.dataDescending = descending;
}

int lcd_get_sort_desc() {
    return ps.dataDescending;
}

void lcd_set_prev_playlist_factor(int code) {
    ps.oldPlaylistFactor = code;
}

int lcd_get_prev_playlist_factor() {
    return ps.oldPlaylistFactor;
}

void lcd_set_block_device_id(int row, int dev_id) {
    // Rows outside 0..254 are dropped without notice.
    if (row >= 0 && row < kDeviceRows) ps.blockDeviceId[row] = dev_id;
}

int lcd_get_block_device_id(int row) {
    return row >= 0 && row < kDeviceRows ? ps.blockDeviceId[row] : 0;
}
