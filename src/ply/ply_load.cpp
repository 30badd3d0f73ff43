// Load requests, load_track, load confirmations and the load and play errors.
#include "db/queue/db_rbox.h"
#include "db/records/db_settings.h"
#include "lcd/lcd.h"
#include "ply/ply.h"
#include "ply/ply_data.h"
#include "ply/ply_hooks.h"
#include "ply/ply_send.h"
#include "ply/ply_steps.h"
#include "snd/msgs/snd_query.h"
#include "sys/proc/verbose.h"

#include <cstdio>
#include <cstring>

namespace {

bool loadWarningOn() {
    return db_get_setting(SETTING_LOAD_WARNING) == SET_LOAD_CONFIRM_ON;
}

// LdPlayCue counts as playing here. Ld_Play, a load still waiting to play, does not.
bool isPlaying(s32 state) {
    return state == LdPlaying || state == LdPlayCue;
}

// Decks 2 to 6: no pop-up, no pending flag.
void loadOtherDeck(unsigned deck, u32 song) {
    // A playing deck is paused before its song is unloaded and replaced.
    if (ply_state(deck) == LdPlaying) ply_send_plain(mPauseCmd, deck);
    ply.deck_state_flag[deck] = 1;
    // The preview deck starts as soon as its load is confirmed; the other decks wait in LdBegin.
    ply_set_state(deck, deck == DECK_PREVIEW ? Ld_Play : LdBegin);
    if (ply_song(deck) != 0) ply_send_track(mUnloadCmd, deck, ply_song(deck), 0);
    ply_set_song(deck, song);
    ply_send_track(mLoadCmd, deck, song, 0);
}

} // namespace

void ply_load_request(const msg &m) {
    const unsigned deck = m.sysex.id;
    if (!ply_is_deck(deck)) return;
    const u32 song = m.sysex.body.track.track_id;
    if (!ply_is_main_deck(deck)) {
        loadOtherDeck(deck, song);
        return;
    }
    const u32 entry = m.sysex.body.track.rbox_id;
    // Entry 0 names no play-queue entry, so the song is prepended as a new entry below.
    if (entry != 0) {
        const u32 state = db_get_entry_playstate(entry);
        const bool usable = state == DB_PS_NOT_LOADED || state == DB_PS_LOADED;
        // The existing entry is reused only when its play state allows a load and its song is on
        // neither main deck. Since deck is 0 or 1 here, 1 - deck is the other main deck.
        if (usable && song != ply_song(1 - deck) && song != ply_song(deck)) {
            load_track(deck, entry, db_get_entry_song_id(entry), true, true, false, false);
            return;
        }
    }
    // This is checked before prepending, so a refused load adds no entry to the queue.
    if (ply_load_in_flight()) return;
    load_track(deck, db_prepend_rbox_entry(song), song, true, true, false, false);
}

// play_check allows the load-warning pop-up. loadpending_check refuses the load while either main
// deck's load is unconfirmed. load_play starts playback once the load is confirmed. autodj also
// sends a speed reset.
void load_track(unsigned deck, u32 entry, u32 song, bool play_check, bool loadpending_check, bool load_play,
                bool autodj) {
    if (!ply_is_main_deck(deck)) return;
    if (loadpending_check && ply_load_in_flight()) return;
    ply.autodj[deck] = autodj;
    const s32 state = ply_state(deck);
    if (play_check && loadWarningOn() && isPlaying(state)) {
        // The pop-up answer calls back here with both checks off and takes load_play from this
        // saved value.
        ply.saved_load_play[deck] = load_play;
        ply_send_popup(POPUP_ID_LOAD_CONFIRM, deck, entry);
        return;
    }
    // Set before any command goes out. ply_load_confirm or a load error clears it.
    ply_set_pending(deck, true);
    if (isPlaying(state)) ply_send_plain(mPauseCmd, deck);
    ply.deck_state_flag[deck] = 1;
    // Only a deck that holds something is unloaded. Empty with song 0 has nothing to unload.
    if (!(state == Empty && ply_song(deck) == 0)) ply_send_unload(deck);
    ply_set_state(deck, load_play ? Ld_Play : LdBegin);
    if (autodj) ply_send_plain(mSpeedResetReq, deck);
    ply_set_song(deck, song);
    // Kept so that a load error in automatic mode can name the entry that failed.
    ply.pending_load_rbox_id[deck] = entry;
    ply_send_track(mLoadCmd, deck, song, entry);
}

void ply_load_confirm(const msg &m) {
    const unsigned deck = m.sysex.id;
    if (!ply_is_deck(deck)) return;
    const u32 song = m.sysex.body.track.track_id;
    const u32 entry = m.sysex.body.track.rbox_id;
    if (ply_is_main_deck(deck)) {
        // A mismatch is only reported; the confirmation is still applied to the deck.
        if (song != ply_song(deck) && verbose) std::printf("PLY msg_in Thread recvd mLoadConfirm out of sequence\n");
        ply.rbox_id[deck] = entry;
        // Ld_Play comes from load_play or from a play press during the load, so play goes out now
        // with the confirmed entry.
        if (ply_state(deck) == Ld_Play) {
            ply.deck_state_flag[deck] = 1;
            ply_set_state(deck, LdPlaying);
            ply_send_track(mPlayCmd, deck, song, entry);
        } else {
            ply_set_state(deck, LdBegin);
            ply.deck_state_flag[deck] = 0;
        }
        // Resets the cue button so no held-cue state carries over to the new song.
        ply.cueBtnState[deck] = PLY_CUE_NONE;
        ply_set_pending(deck, false);
        // A removal's unload mark stays: the unload sent after this load still confirms it.
        ply_cues_restore(deck, song);
    } else if (deck == DECK_PREVIEW) {
        if (song != ply_song(deck) && verbose) std::printf("PLY msg_in Thread recvd mLoadConfirm out of sequence\n");
        if (ply_state(deck) == Ld_Play) {
            ply_set_state(deck, LdPlaying);
            ply.deck_state_flag[deck] = 1;
            ply_send_track(mPlayCmd, deck, song, 0);
            // The preview's timed stop is dropped here and armed again when ply_play_confirm
            // arrives.
            ply_preview_cancel_stop();
        }
    }
}

namespace {

// Steps common to both errors; returns the song the error names.
u32 takeError(const msg &m, u16 popup) {
    const unsigned deck = m.sysex.id;
    const int err = m.sysex.body.track_err.err;
    const u32 song = m.sysex.body.track_err.track_id;
    if (song != ply_song(deck) && verbose)
        std::printf("PLY msg_in thread received mLoadErr or mPlayErr for deck %u track_id %u\n", deck, song);
    // Only an unrecoverable decoder error flags the song as bad in the library.
    if (!snd_decoder_error_recoverable(err)) {
        msg bad{};
        msg_stuff_db(&bad, mFlagSongAsBad, 0, song, strdup("PLAY_ERROR"));
        ply_send(bad);
    }
    lcd_send_popup_request(popup, song, strdup(snd_decoder_error_explain(err)));
    return song;
}

void emptyDeck(unsigned deck) {
    ply_set_song(deck, 0);
    ply_set_state(deck, Empty);
    // Only decks A and B have pending-load flags.
    if (ply_is_main_deck(deck)) ply_set_pending(deck, false);
}

} // namespace

void ply_load_error(const msg &m) {
    const unsigned deck = m.sysex.id;
    if (!ply_is_deck(deck)) return;
    takeError(m, POPUP_ID_LOAD_ERROR);
    emptyDeck(deck);
    ply.deck_state_flag[deck] = 0;
    // The failed entry comes from pending_load_rbox_id, so automatic mixing can skip it for the
    // rest of the run.
    if (ply_is_main_deck(deck) && ply_get_mode() == 1) ply_automix_after_load_error(deck, ply.pending_load_rbox_id[deck]);
}

void ply_play_error(const msg &m) {
    const unsigned deck = m.sysex.id;
    if (!ply_is_deck(deck)) return;
    const u32 song = takeError(m, POPUP_ID_PLAY_ERROR);
    ply_send_play_led(deck, 0);
    emptyDeck(deck);
    // Flag 1 awaits the unload sent next. ply_unload_confirm then finds the deck Empty and leaves
    // it so.
    ply.deck_state_flag[deck] = 1;
    ply_send_track(mUnloadCmd, deck, song, ply_deck_entry(deck));
    // The song cannot play: no other deck keeps it either.
    for (unsigned other = 0; other < PLY_DECKS; ++other) {
        // Song 0 would match every empty deck, so it never triggers an unload.
        if (other == deck || song == 0 || ply_song(other) != song) continue;
        ply_set_state(other, Empty);
        ply_set_song(other, 0);
        ply.deck_state_flag[other] = 1;
        ply_send_track(mUnloadCmd, other, song, ply_deck_entry(other));
    }
    if (ply_is_main_deck(deck)) {
        // A song that failed on a main deck is also taken out of the play queue.
        db_delete_track_from_rbox(song);
        if (ply_get_mode() == 1) ply_automix_after_play_error(deck);
    }
}
