/*
 * Holds the fixed row of every pop-up, made of its id, four numbers, its message and its option
 * list. It also answers what the policy and the pop-up system ask of an id: its row, whether it
 * only tells, and which option declines. Messages and options are marked with sys_gettext_noop so
 * the catalogues find them, and lcd_set_popup_window translates a row's message through
 * lcd_gettext when the pop-up shows. lcd_set_popup_window indexes popup_array with the id
 * directly, so every row must sit at the index of its own id.
 */
#include "lcd/popups/lcd_popup_table.h"

#include "sys/msg/translate.h"

namespace {

// A chosen option is answered by its index, so lcd_popup_negative_row must name the index of each
// list's declining entry. Here Cancel is index 0, which is why the shutdown question's negative
// row is 0.
constexpr const char *k0Options[] = {sys_gettext_noop("Cancel"), sys_gettext_noop("Shutdown")};
// Cancel sits at index 1 here, the place most questions share.
constexpr const char *k1Options[] = {sys_gettext_noop("Proceed"), sys_gettext_noop("Cancel")};
// This question has no negative row, so closing it without a choice sends no response.
constexpr const char *k3Options[] = {sys_gettext_noop("Sample 1"), sys_gettext_noop("Sample 2"),
                                     sys_gettext_noop("Sample 3"), sys_gettext_noop("Sample 4")};
constexpr const char *k4Options[] = {sys_gettext_noop("Trigger"), sys_gettext_noop("Hold"),
                                     sys_gettext_noop("Loop")};
// Yes is at 0 and No at 1, so No is the negative row for POPUP_ID_SET_RECORD_TO_DEVICE.
constexpr const char *k5Options[] = {sys_gettext_noop("Yes"), sys_gettext_noop("No")};
// Cancel is index 2 here, and this is the one question whose negative row is 2.
constexpr const char *k6Options[] = {sys_gettext_noop("Delete Selected"),
                                     sys_gettext_noop("Delete Active Playlist"), sys_gettext_noop("Cancel")};
constexpr const char *k7Options[] = {sys_gettext_noop("Confirm"), sys_gettext_noop("Cancel")};
// A separate array with the same entries as k1Options, for the factory-reset question, whose
// negative row is 1.
constexpr const char *k12Options[] = {sys_gettext_noop("Proceed"), sys_gettext_noop("Cancel")};
constexpr const char *k13Options[] = {sys_gettext_noop("Yes"), sys_gettext_noop("No")};
constexpr const char *k14Options[] = {sys_gettext_noop("Yes"), sys_gettext_noop("No")};
constexpr const char *k15Options[] = {sys_gettext_noop("Yes"), sys_gettext_noop("No")};
constexpr const char *k25Options[] = {sys_gettext_noop("Yes"), sys_gettext_noop("No")};
// The two Edit BPM lists are separate arrays with equal content, and neither question has a
// negative row.
constexpr const char *k26Options[] = {sys_gettext_noop("BPM ÷ 2"), sys_gettext_noop("BPM × 2"),
                                      sys_gettext_noop("Align beat grid to Cue"),
                                      sys_gettext_noop("Dial in BPM")};
constexpr const char *k27Options[] = {sys_gettext_noop("BPM ÷ 2"), sys_gettext_noop("BPM × 2"),
                                      sys_gettext_noop("Align beat grid to Cue"),
                                      sys_gettext_noop("Dial in BPM")};
// Deck A is at 0 and Deck B at 1; POPUP_ID_KEYLOCK_DECK has no negative row, so any answer comes
// from a choice.
constexpr const char *k30Options[] = {sys_gettext_noop("Deck A"), sys_gettext_noop("Deck B")};
// Eight entries, the longest list in the table.
constexpr const char *k31Options[] = {sys_gettext_noop("Title"),    sys_gettext_noop("Artist"),
                                      sys_gettext_noop("BPM"),      sys_gettext_noop("Time"),
                                      sys_gettext_noop("Album"),    sys_gettext_noop("Genre"),
                                      sys_gettext_noop("Comments"), sys_gettext_noop("Sessions")};
constexpr const char *k32Options[] = {sys_gettext_noop("Title"), sys_gettext_noop("Artist"),
                                      sys_gettext_noop("BPM"), sys_gettext_noop("Time"),
                                      sys_gettext_noop("Shuffle")};
constexpr const char *k33Options[] = {sys_gettext_noop("Playlist Name"), sys_gettext_noop("Device"),
                                      sys_gettext_noop("Date")};
constexpr const char *k34Options[] = {sys_gettext_noop("Title"), sys_gettext_noop("BPM"),
                                      sys_gettext_noop("Time"), sys_gettext_noop("Tag")};
constexpr const char *k40Options[] = {sys_gettext_noop("Yes"), sys_gettext_noop("No")};
constexpr const char *k42Options[] = {sys_gettext_noop("Confirm"), sys_gettext_noop("Cancel")};
constexpr const char *k44Options[] = {sys_gettext_noop("Confirm"), sys_gettext_noop("Cancel")};
// The languages by their own names, the same in every language.
constexpr const char *k46Options[] = {"English", "Français", "Deutsch", "Español"};
// Update System is at 0 and Ignore at 1; Ignore is the negative row.
constexpr const char *k47Options[] = {sys_gettext_noop("Update System"), sys_gettext_noop("Ignore")};

} // namespace

// Texts and options exactly as the translation catalogues know them.
const std::array<LCD_Popup, POPUP_ID_COUNT> popup_array = {{
    {POPUP_ID_SHUTDOWN_CONF, 120, 200, 2, 2, sys_gettext_noop("Confirm shutdown?"), k0Options},
    {POPUP_ID_LOAD_CONFIRM, 120, 200, 2, 2, sys_gettext_noop("That deck is currently playing.  Are you sure?"), k1Options},
    {POPUP_ID_UNSAFE_EJECT, 70, 180, 0, 1, sys_gettext_noop("WARNING unsafe device removal.  Your device may have data corruption!"), nullptr},
    {POPUP_ID_SAMPLE_UNLOAD, 140, 200, 4, 1, sys_gettext_noop("Unload which sample button?"), k3Options},
    {POPUP_ID_SAMPLE_TYPE, 110, 200, 3, 1, sys_gettext_noop("Currently set to [%s]\nSet sample type to?"), k4Options},
    {POPUP_ID_SET_RECORD_TO_DEVICE, 110, 200, 2, 1, sys_gettext_noop("Do you wish to record to this device?"), k5Options},
    {POPUP_ID_RBOX_DELETE, 110, 230, 3, 1, sys_gettext_noop("What would you like to delete?"), k6Options},
    {POPUP_ID_SESSION_DELETE, 110, 230, 2, 1, sys_gettext_noop("Delete Recorded Session."), k7Options},
    {POPUP_ID_PLAY_ERROR, 100, 180, 0, 1, "%s", nullptr},
    {POPUP_ID_LOAD_ERROR, 70, 180, 0, 1, "%s", nullptr},
    {POPUP_ID_PLAYLIST_SAVED, 90, 180, 0, 1, sys_gettext_noop("New playlist has been created at %s."), nullptr},
    {POPUP_ID_NOT_IMPLEMENTED, 70, 180, 0, 1, sys_gettext_noop("This button has not been implemented yet."), nullptr},
    {POPUP_ID_RESTORE_DEFAULT_CONFIRM, 120, 200, 2, 2, sys_gettext_noop("Restore factory defaults?"), k12Options},
    {POPUP_ID_RBOX_UNLOAD, 120, 200, 2, 1, sys_gettext_noop("Would you like to unload played songs?"), k13Options},
    {POPUP_ID_EJECT_WHILE_PLAYING, 120, 200, 2, 1, sys_gettext_noop("Songs on the device are still playing.\nAre you sure you want to eject?"), k14Options},
    {POPUP_ID_RBOX_UNLOAD_SINGLE, 120, 200, 2, 1, sys_gettext_noop("Selected song is still playing.\nDelete from Active Playlist?"), k15Options},
    {POPUP_ID_DEVICE_FULL_NOANALYSIS, 120, 200, 0, 1, sys_gettext_noop("The attached device\n-> %s <-\n is full.\nThis device will not be analyzed"), nullptr},
    {POPUP_ID_DEVICE_PLIST_DUP_NAME, 120, 200, 0, 1, sys_gettext_noop("The name \n-> %s <-\n already exists.\nPlaylist not created."), nullptr},
    {POPUP_ID_DEVICE_PLIST, 160, 200, 4, 1, sys_gettext_noop("Select which device this\nrecording will be saved to."), nullptr},
    {POPUP_ID_DEVICE_EJECT_LIST, 160, 200, 4, 1, sys_gettext_noop("Select which device to eject."), nullptr},
    {POPUP_ID_NOTHING_TO_EJECT, 120, 180, 0, 1, sys_gettext_noop("No attached devices."), nullptr},
    {POPUP_ID_NO_ATTACHED_DEVICES, 120, 180, 0, 1, sys_gettext_noop("Nothing to record to, no media device attached."), nullptr},
    {POPUP_ID_READ_ONLY, 120, 200, 0, 1, sys_gettext_noop("Current device is read-only and will not be usable."), nullptr},
    {POPUP_ID_NO_SESSION, 120, 180, 0, 1, sys_gettext_noop("Not enough room to record a new session."), nullptr},
    {POPUP_ID_SAFE_DEV_REMOVAL, 120, 200, 0, 1, sys_gettext_noop("The device -> %s <- can now be safely removed."), nullptr},
    {POPUP_ID_OVERWRITE_CONFIRM, 120, 200, 2, 2, sys_gettext_noop("Do you want to overwrite existing playlist?"), k25Options},
    {POPUP_ID_CUT_DBLR_A, 120, 200, 4, 2, sys_gettext_noop("DECK A: Edit BPM"), k26Options},
    {POPUP_ID_CUT_DBLR_B, 120, 200, 4, 2, sys_gettext_noop("DECK B: Edit BPM"), k27Options},
    {POPUP_ID_DIAL_BPM_A, 80, 200, 0, 2, sys_gettext_noop("DECK A: Dial in the New BPM."), nullptr},
    {POPUP_ID_DIAL_BPM_B, 80, 200, 0, 2, sys_gettext_noop("DECK B: Dial in the New BPM."), nullptr},
    {POPUP_ID_KEYLOCK_DECK, 120, 200, 2, 2, sys_gettext_noop("Choose Deck"), k30Options},
    {POPUP_ID_RESORT_BROWSE, 200, 200, 8, 2, sys_gettext_noop("Sort by"), k31Options},
    {POPUP_ID_RESORT_RBOX, 140, 200, 5, 2, sys_gettext_noop("Sort by"), k32Options},
    {POPUP_ID_RESORT_PLIST_SONGS, 180, 200, 3, 2, sys_gettext_noop("Sort by"), k33Options},
    {POPUP_ID_RESORT_SEARCH_RESULTS, 180, 200, 4, 2, sys_gettext_noop("Sort by"), k34Options},
    {POPUP_ID_NO_DEVICES, 120, 200, 0, 1, sys_gettext_noop("No devices are attached.  Nothing to search."), nullptr},
    {POPUP_ID_SCREEN_LOCKED_FIRST, 60, 100, 0, 1, sys_gettext_noop("System Locked\nPress and hold BACK and ENTER Keys to Unlock"), nullptr},
    {POPUP_ID_SCREEN_LOCKED, 40, 100, 0, 1, sys_gettext_noop("  System Locked"), nullptr},
    {POPUP_ID_FS_ERROR, 120, 200, 0, 2, sys_gettext_noop("Device %s had an unrecoverable error. Please remove from the system."), nullptr},
    {POPUP_ID_REC_FAILED_TO_START, 120, 200, 0, 1, sys_gettext_noop("Failed to start recording."), nullptr},
    {POPUP_ID_GEN_DEV_PLAYLISTS, 150, 200, 2, 1, sys_gettext_noop("Do you wish to generate playlists for this device.  This will run in the background and automatically update the available playlists as it completes."), k40Options},
    {POPUP_ID_GEN_COMPLETE_PLAYLISTS, 120, 200, 0, 1, sys_gettext_noop("Playlist Generation on <%s> completed. Eject then reinsert to rescan playlists."), nullptr},
    {POPUP_ID_ERASE_DEV_DB, 150, 200, 2, 1, sys_gettext_noop("Do you wish to erase the song database on this device? This will cause the device to be re-scanned for songs."), k42Options},
    {POPUP_ID_ERASE_DEV_DB_RESP, 110, 200, 0, 1, sys_gettext_noop("Song database on <%s> erased"), nullptr},
    {POPUP_ID_ERASE_SA_N_DEV_DB, 150, 200, 2, 1, sys_gettext_noop("Do you wish to erase all song analysis on this device?  This will cause all songs to be re-analyzed."), k44Options},
    {POPUP_ID_ERASE_SA_N_DEV_DB_RESP, 110, 200, 0, 1, sys_gettext_noop("Song analysis on <%s> erased."), nullptr},
    {POPUP_ID_FIRST_LANGUAGE_TEST, 110, 200, 4, 1, sys_gettext_noop("Set Language"), k46Options},
    {POPUP_ID_UPDATE_FILE_DETECTED, 150, 240, 2, 1, sys_gettext_noop("An Quilo4 update file %shas been detected, would you like to apply this firmware update?"), k47Options},
    {POPUP_ID_EJECT_TOO_SOON, 70, 180, 0, 1, sys_gettext_noop("Eject ignored - allow previous eject to complete before starting another."), nullptr},
    {POPUP_ID_DIAL_GAIN_A, 80, 200, 0, 2, sys_gettext_noop("DECK A: Dial in the New Gain."), nullptr},
    {POPUP_ID_DIAL_GAIN_B, 80, 200, 0, 2, sys_gettext_noop("DECK B: Dial in the New Gain."), nullptr},
    {POPUP_ID_FX_ROTATE_A, 80, 240, 0, 2, sys_gettext_noop("DECK A: Press FX buttons to select effect type."), nullptr},
    {POPUP_ID_FX_ROTATE_B, 80, 240, 0, 2, sys_gettext_noop("DECK B: Press FX buttons to select effect type."), nullptr},
}};

// Bounds check on the table's size: an id past the end gets null, so lcd_popup_rank ranks it 0 and
// lcd_popup_is_notice says false.
const LCD_Popup *lcd_popup_row(unsigned id) {
    return id < popup_array.size() ? &popup_array[id] : nullptr;
}

// A notice is a row with no option rows that is neither a dial nor an effect-rotation pop-up;
// those also list no options but take keys. Being a notice decides that a request is not dropped
// while one question waits, and that it can wait up to LCD_POPUP_WAITING_MAX deep.
bool lcd_popup_is_notice(unsigned id) {
    const LCD_Popup *row = lcd_popup_row(id);
    return row != nullptr && row->listrows == 0 && !lcd_popup_is_tempo_dial(id) && !lcd_popup_is_gain_dial(id) &&
           !lcd_popup_is_fx_rotate(id);
}

// Gives the index of the declining option, which answerNegative sends when a question closes or is
// dropped without a choice; -1 means no response at all.
int lcd_popup_negative_row(unsigned id) {
    switch (id) {
    // Cancel is at 0 in that row's list, with Shutdown at 1.
    case POPUP_ID_SHUTDOWN_CONF: return 0;
    // The trailing Cancel after the two delete choices.
    case POPUP_ID_RBOX_DELETE: return 2;
    // Each of these lists has its declining entry, whether No, Cancel or Ignore, at index 1.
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
    case POPUP_ID_UPDATE_FILE_DETECTED: return 1;
    // Notices, dials, sort lists and selection lists land here, so closing or dropping them
    // without a choice sends nothing.
    default: return -1;
    }
}
