/*
 * Defines one static row per pop-up (its id, four numbers, the message and an optional options
 * list), together with two lookups over those rows. lcd_popup_row returns a row by plain array
 * index. lcd_popup_negative_row gives, for each confirmation pop-up, the position of the option
 * that declines or cancels it. Message texts containing %s are format strings whose argument is
 * supplied by the caller.
 */
#include "lcd/lcd_popup_table.h"

namespace {

// Each options array is named after the position of its row in popup_array. For example, k3Options
// belongs to row 3 (POPUP_ID_SAMPLE_UNLOAD), and k47Options belongs to row 47.
constexpr const char *k0Options[] = {"Cancel", "Shutdown"};
constexpr const char *k1Options[] = {"Proceed", "Cancel"};
constexpr const char *k3Options[] = {"Sample 1", "Sample 2", "Sample 3", "Sample 4"};
constexpr const char *k4Options[] = {"Trigger", "Hold", "Loop"};
constexpr const char *k5Options[] = {"Yes", "No"};
constexpr const char *k6Options[] = {"Delete Selected", "Delete Active Playlist", "Cancel"};
constexpr const char *k7Options[] = {"Confirm", "Cancel"};
constexpr const char *k12Options[] = {"Proceed", "Cancel"};
constexpr const char *k13Options[] = {"Yes", "No"};
constexpr const char *k14Options[] = {"Yes", "No"};
constexpr const char *k15Options[] = {"Yes", "No"};
constexpr const char *k25Options[] = {"Yes", "No"};
// The deck A and deck B tempo-edit pop-ups have identical option lists, kept as two separate
// arrays. Only the title text tells the two decks apart.
constexpr const char *k26Options[] = {"BPM ÷ 2", "BPM × 2", "Align beat grid to Cue", "Dial in BPM"};
constexpr const char *k27Options[] = {"BPM ÷ 2", "BPM × 2", "Align beat grid to Cue", "Dial in BPM"};
constexpr const char *k30Options[] = {"Deck A", "Deck B"};
// The four sort lists differ from each other. The browse list has eight keys, the active
// playlist's list has Shuffle, the playlist songs list sorts playlists by name, device or date,
// and the search results list has Tag.
constexpr const char *k31Options[] = {"Title", "Artist", "BPM", "Time", "Album", "Genre", "Comments", "Sessions"};
constexpr const char *k32Options[] = {"Title", "Artist", "BPM", "Time", "Shuffle"};
constexpr const char *k33Options[] = {"Playlist Name", "Device", "Date"};
constexpr const char *k34Options[] = {"Title", "BPM", "Time", "Tag"};
constexpr const char *k40Options[] = {"Yes", "No"};
constexpr const char *k42Options[] = {"Confirm", "Cancel"};
constexpr const char *k44Options[] = {"Confirm", "Cancel"};
// These entries hold UTF-8 text with non-ASCII letters, and so do the ÷ and × signs in the tempo
// lists.
constexpr const char *k46Options[] = {"English", "Français", "Deutsch", "Español"};
constexpr const char *k47Options[] = {"Update System", "Ignore"};

} // namespace

// Texts and options exactly as the translation catalogues know them.
const std::array<LCD_Popup, POPUP_ID_COUNT> popup_array = {{
    {POPUP_ID_SHUTDOWN_CONF, 120, 200, 2, 2, "Confirm shutdown?", k0Options},
    {POPUP_ID_LOAD_CONFIRM, 120, 200, 2, 2, "That deck is currently playing.  Are you sure?", k1Options},
    {POPUP_ID_UNSAFE_EJECT, 70, 180, 0, 1, "WARNING unsafe device removal.  Your device may have data corruption!", nullptr},
    {POPUP_ID_SAMPLE_UNLOAD, 140, 200, 4, 1, "Unload which sample button?", k3Options},
    {POPUP_ID_SAMPLE_TYPE, 110, 200, 3, 1, "Currently set to [%s]\nSet sample type to?", k4Options},
    {POPUP_ID_SET_RECORD_TO_DEVICE, 110, 200, 2, 1, "Do you wish to record to this device?", k5Options},
    {POPUP_ID_RBOX_DELETE, 110, 230, 3, 1, "What would you like to delete?", k6Options},
    {POPUP_ID_SESSION_DELETE, 110, 230, 2, 1, "Delete Recorded Session.", k7Options},
    {POPUP_ID_PLAY_ERROR, 100, 180, 0, 1, "%s", nullptr},
    {POPUP_ID_LOAD_ERROR, 70, 180, 0, 1, "%s", nullptr},
    {POPUP_ID_PLAYLIST_SAVED, 90, 180, 0, 1, "New playlist has been created at %s.", nullptr},
    {POPUP_ID_NOT_IMPLEMENTED, 70, 180, 0, 1, "This button has not been implemented yet.", nullptr},
    {POPUP_ID_RESTORE_DEFAULT_CONFIRM, 120, 200, 2, 2, "Restore factory defaults?", k12Options},
    {POPUP_ID_RBOX_UNLOAD, 120, 200, 2, 1, "Would you like to unload played songs?", k13Options},
    {POPUP_ID_EJECT_WHILE_PLAYING, 120, 200, 2, 1, "Songs on the device are still playing.\nAre you sure you want to eject?", k14Options},
    {POPUP_ID_RBOX_UNLOAD_SINGLE, 120, 200, 2, 1, "Selected song is still playing.\nDelete from Active Playlist?", k15Options},
    {POPUP_ID_DEVICE_FULL_NOANALYSIS, 120, 200, 0, 1, "The attached device\n-> %s <-\n is full.\nThis device will not be analyzed", nullptr},
    {POPUP_ID_DEVICE_PLIST_DUP_NAME, 120, 200, 0, 1, "The name \n-> %s <-\n already exists.\nPlaylist not created.", nullptr},
    {POPUP_ID_DEVICE_PLIST, 160, 200, 4, 1, "Select which device this\nrecording will be saved to.", nullptr},
    {POPUP_ID_DEVICE_EJECT_LIST, 160, 200, 4, 1, "Select which device to eject.", nullptr},
    {POPUP_ID_NOTHING_TO_EJECT, 120, 180, 0, 1, "No attached devices.", nullptr},
    {POPUP_ID_NO_ATTACHED_DEVICES, 120, 180, 0, 1, "Nothing to record to, no media device attached.", nullptr},
    {POPUP_ID_READ_ONLY, 120, 200, 0, 1, "Current device is read-only and will not be usable.", nullptr},
    {POPUP_ID_NO_SESSION, 120, 180, 0, 1, "Not enough room to record a new session.", nullptr},
    {POPUP_ID_SAFE_DEV_REMOVAL, 120, 200, 0, 1, "The device -> %s <- can now be safely removed.", nullptr},
    {POPUP_ID_OVERWRITE_CONFIRM, 120, 200, 2, 2, "Do you want to overwrite existing playlist?", k25Options},
    {POPUP_ID_CUT_DBLR_A, 120, 200, 4, 2, "DECK A: Edit BPM", k26Options},
    {POPUP_ID_CUT_DBLR_B, 120, 200, 4, 2, "DECK B: Edit BPM", k27Options},
    {POPUP_ID_DIAL_BPM_A, 80, 200, 0, 2, "DECK A: Dial in the New BPM.", nullptr},
    {POPUP_ID_DIAL_BPM_B, 80, 200, 0, 2, "DECK B: Dial in the New BPM.", nullptr},
    {POPUP_ID_KEYLOCK_DECK, 120, 200, 2, 2, "Choose Deck", k30Options},
    {POPUP_ID_RESORT_BROWSE, 200, 200, 8, 2, "Sort by", k31Options},
    {POPUP_ID_RESORT_RBOX, 140, 200, 5, 2, "Sort by", k32Options},
    {POPUP_ID_RESORT_PLIST_SONGS, 180, 200, 3, 2, "Sort by", k33Options},
    {POPUP_ID_RESORT_SEARCH_RESULTS, 180, 200, 4, 2, "Sort by", k34Options},
    {POPUP_ID_NO_DEVICES, 120, 200, 0, 1, "No devices are attached.  Nothing to search.", nullptr},
    {POPUP_ID_SCREEN_LOCKED_FIRST, 60, 100, 0, 1, "System Locked\nPress and hold BACK and ENTER Keys to Unlock", nullptr},
    {POPUP_ID_SCREEN_LOCKED, 40, 100, 0, 1, "  System Locked", nullptr},
    {POPUP_ID_FS_ERROR, 120, 200, 0, 2, "Device %s had an unrecoverable error. Please remove from the system.", nullptr},
    {POPUP_ID_REC_FAILED_TO_START, 120, 200, 0, 1, "Failed to start recording.", nullptr},
    {POPUP_ID_GEN_DEV_PLAYLISTS, 150, 200, 2, 1, "Do you wish to generate playlists for this device.  This will run in the background and automatically update the available playlists as it completes.", k40Options},
    {POPUP_ID_GEN_COMPLETE_PLAYLISTS, 120, 200, 0, 1, "Playlist Generation on <%s> completed. Eject then reinsert to rescan playlists.", nullptr},
    {POPUP_ID_ERASE_DEV_DB, 150, 200, 2, 1, "Do you wish to erase the song database on this device? This will cause the device to be re-scanned for songs.", k42Options},
    {POPUP_ID_ERASE_DEV_DB_RESP, 110, 200, 0, 1, "Song database on <%s> erased", nullptr},
    {POPUP_ID_ERASE_SA_N_DEV_DB, 150, 200, 2, 1, "Do you wish to erase all song analysis on this device?  This will cause all songs to be re-analyzed.", k44Options},
    {POPUP_ID_ERASE_SA_N_DEV_DB_RESP, 110, 200, 0, 1, "Song analysis on <%s> erased.", nullptr},
    {POPUP_ID_FIRST_LANGUAGE_TEST, 110, 200, 4, 1, "Set Language", k46Options},
    {POPUP_ID_UPDATE_FILE_DETECTED, 150, 240, 2, 1, "An Quilo4 update file %shas been detected, would you like to apply this firmware update?", k47Options},
    {POPUP_ID_EJECT_TOO_SOON, 70, 180, 0, 1, "Eject ignored - allow previous eject to complete before starting another.", nullptr},
    {POPUP_ID_DIAL_GAIN_A, 80, 200, 0, 2, "DECK A: Dial in the New Gain.", nullptr},
    {POPUP_ID_DIAL_GAIN_B, 80, 200, 0, 2, "DECK B: Dial in the New Gain.", nullptr},
    {POPUP_ID_FX_ROTATE_A, 80, 240, 0, 2, "DECK A: Press FX buttons to select effect type.", nullptr},
    {POPUP_ID_FX_ROTATE_B, 80, 240, 0, 2, "DECK B: Press FX buttons to select effect type.", nullptr},
}};

// The lookup indexes the array directly, so row i must be the row for id i. Inserting a row out of
// id order would silently return the wrong pop-up. An id at or past POPUP_ID_COUNT yields null.
const LCD_Popup *lcd_popup_row(unsigned id) {
    return id < popup_array.size() ? &popup_array[id] : nullptr;
}

// Returns the index into the pop-up's options of the choice that declines it, or -1 when no such
// choice applies. The -1 case covers pop-ups without options and pop-ups where every option is a
// real choice, such as sample slots, decks, sort keys and languages.
int lcd_popup_negative_row(unsigned id) {
    switch (id) {
    // Here the refusal comes first: "Cancel" precedes "Shutdown".
    case POPUP_ID_SHUTDOWN_CONF: return 0;
    // The three-way delete choice puts "Cancel" last, at index 2.
    case POPUP_ID_RBOX_DELETE: return 2;
    case POPUP_ID_LOAD_CONFIRM:
    case POPUP_ID_SET_RECORD_TO_DEVICE:
    case POPUP_ID_SESSION_DELETE:
    case POPUP_ID_RESTORE_DEFAULT_CONFIRM:
    case POPUP_ID_RBOX_UNLOAD:
    case POPUP_ID_EJECT_WHILE_PLAYING:
    case POPUP_ID_RBOX_UNLOAD_SINGLE:
    case POPUP_ID_OVERWRITE_CONFIRM:
    case POPUP_ID_GEN_DEV_PLAYLISTS:
    case POPUP_ID_ERASE_DEV_DB:
    case POPUP_ID_ERASE_SA_N_DEV_DB:
    // Every pop-up listed here puts its refusal second, whether that option reads "Cancel", "No"
    // or "Ignore".
    case POPUP_ID_UPDATE_FILE_DETECTED: return 1;
    default: return -1;
    }
}
