// Deleting a play-queue entry that may be on a deck, and the answers to the player's pop-ups.
#include "db/queue/db_rbox.h"
#include "db/records/db_settings.h"
#include "ply/ply.h"
#include "ply/ply_data.h"
#include "ply/ply_hooks.h"
#include "ply/ply_send.h"
#include "ply/ply_steps.h"

namespace {

void confirmDelete(u32 entry) {
    msg m{};
    msg_stuff_db(&m, mConfirmDeleteRBoxEntry, static_cast<u16>(entry), entry, nullptr);
    ply_send(m);
}

} // namespace

void clear_rbox_entry(u32 entry, bool load_check) {
    // Any result other than 0 or 1 leads straight to the delete confirmation, with no unload.
    const unsigned deck = db_is_rbox_id_in_deck(entry);
    if (!ply_is_main_deck(deck)) {
        confirmDelete(entry);
        return;
    }
    const s32 state = ply_state(deck);
    const u32 song = ply_song(deck);
    // Ld_Play counts as playing because the deck starts as soon as its load confirms.
    if (state == LdPlaying || state == LdPlayCue || state == Ld_Play) {
        if (load_check && db_get_setting(SETTING_LOAD_WARNING) == SET_LOAD_CONFIRM_ON) {
            // The answer comes back through ply_popup_response, which calls this again with
            // load_check off.
            ply_send_popup(POPUP_ID_RBOX_UNLOAD_SINGLE, deck, entry);
            return;
        }
        ply_send_plain(mPauseCmd, deck);
    }
    ply_send_track(mUnloadCmd, deck, song, entry);
    ply_set_state(deck, Empty);
    ply_set_song(deck, 0);
    // Flag 1 awaits the engine's confirmation of the unload just sent.
    ply.deck_state_flag[deck] = 1;
    if (ply_get_mode() == 1) ply_automix_after_delete(deck);
    confirmDelete(entry);
}

void ply_popup_response(const msg &m) {
    const auto &answer = m.sysex.body.pop_up;
    const unsigned deck = answer.data1;
    // Only an answer on row 0 acts. Any other row leaves the decks and the queue as they are.
    if (answer.hl_row != 0) return;
    switch (m.sysex.id) {
    case POPUP_ID_LOAD_CONFIRM:
        if (ply_is_main_deck(deck)) {
            // data2 carries the entry. Both checks are off because the user has already answered
            // the warning.
            load_track(deck, answer.data2, db_get_entry_song_id(answer.data2), false, false,
                       ply.saved_load_play[deck], false);
        } else if (deck >= DECK_S1 && deck <= DECK_S4) {
            if (ply_state(deck) == LdPlaying) ply_send_plain(mPauseCmd, deck);
            ply.deck_state_flag[deck] = 1;
            ply_set_state(deck, LdBegin);
            if (ply_song(deck) != 0) ply_send_track(mUnloadCmd, deck, ply_song(deck), 0);
            ply_set_song(deck, answer.data_id);
            ply_send_track(mLoadCmd, deck, answer.data_id, 0);
        }
        break;
    case POPUP_ID_RBOX_UNLOAD_SINGLE:
        clear_rbox_entry(answer.data2, false);
        break;
    case POPUP_ID_EJECT_WHILE_PLAYING:
        // data_id carries the device, which ply_removal_forced masks to 16 bits.
        ply_removal_forced(answer.data_id);
        break;
    default:
        break;
    }
}
