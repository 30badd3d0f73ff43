// The play button, the engine's play, pause and unload confirmations and the end of a song.
#include "ply/ply.h"
#include "ply/ply_data.h"
#include "ply/ply_hooks.h"
#include "ply/ply_send.h"
#include "ply/ply_steps.h"

void ply_play_button(const msg &m) {
    const unsigned deck = m.sysex.id;
    if (!ply_is_main_deck(deck)) return;
    const u32 song = ply_song(deck);
    switch (ply_state(deck)) {
    case LdPlaying:
        // Flag 1 marks the pause as awaiting the engine's confirmation. ply_pause_confirm clears
        // it only while the deck is still LdPaused.
        ply.deck_state_flag[deck] = 1;
        ply_set_state(deck, LdPaused);
        ply_send_plain(mPauseCmd, deck);
        break;
    case LdPaused:
    case LdEnd:
        ply.deck_state_flag[deck] = 1;
        ply_set_state(deck, LdPlaying);
        ply_send_track(mPlayCmd, deck, song, ply.rbox_id[deck]);
        break;
    case LdBegin:
        // Flag 1 in LdBegin means the load command is still unconfirmed. Ld_Play makes
        // ply_load_confirm send the play command itself.
        if (ply.deck_state_flag[deck] == 1) {
            ply_set_state(deck, Ld_Play); // plays once the load is confirmed
        } else {
            ply.deck_state_flag[deck] = 1;
            ply_set_state(deck, LdPlaying);
            ply_send_track(mPlayCmd, deck, song, ply.rbox_id[deck]);
        }
        break;
    case LdPlayCue:
        // The deck keeps playing when the held cue button is let go.
        ply_set_state(deck, LdPlaying);
        ply.cueBtnState[deck] = PLY_CUE_NONE;
        break;
    case Empty:
        // Play on an empty deck does something only in mode 1, where automatic mixing handles it.
        if (ply_get_mode() == 1) ply_automix_play_empty(deck);
        break;
    default:
        break;
    }
}

void ply_play_confirm(const msg &m) {
    const unsigned deck = m.sysex.id;
    if (!ply_is_deck(deck)) return;
    ply.deck_state_flag[deck] = 0;
    ply_send_play_led(deck, 1);
    // Each confirmed start on the preview deck rearms its timed stop for the song the engine
    // named.
    if (deck == DECK_PREVIEW) ply_preview_arm_stop(m.sysex.body.track.track_id);
}

void ply_pause_confirm(const msg &m) {
    const unsigned deck = m.sysex.id;
    if (!ply_is_deck(deck)) return;
    const s32 state = ply_state(deck);
    // Flag 0 means no pause was asked for, so the state follows the engine.
    if (ply.deck_state_flag[deck] == 0) {
        ply_set_state(deck, LdPaused); // the engine stopped by itself
    } else if (state == LdPaused || (state == LdBegin && !ply_is_main_deck(deck))) {
        ply.deck_state_flag[deck] = 0;
    }
    ply_send_play_led(deck, 0);
}

void ply_unload_confirm(const msg &m) {
    const unsigned deck = m.sysex.id;
    if (!ply_is_deck(deck)) return;
    // Cues and gain are stored for the song the engine names, which can differ from the deck's
    // song once a new load has replaced it.
    if (ply_is_main_deck(deck)) ply_cues_save(deck, m.sysex.body.track.track_id);
    if (ply.saved_unload.unload_deck[deck]) {
        ply.saved_unload.unload_deck[deck] = false;
        ply_removal_unload_confirmed(deck);
    }
    const s32 state = ply_state(deck);
    // LdBegin or Ld_Play with the flag set means a new load was sent after this unload. Clearing
    // the state here would erase that load's song.
    const bool newLoad = (state == LdBegin || state == Ld_Play) && ply.deck_state_flag[deck] == 1;
    if (!newLoad) {
        ply_set_state(deck, Empty);
        ply_set_song(deck, 0);
        ply.deck_state_flag[deck] = 0;
    }
}

void ply_end_of_song(const msg &m) {
    const unsigned deck = m.sysex.id;
    if (!ply_is_deck(deck)) return;
    if (ply_is_main_deck(deck)) {
        // In mode 1 the deck stays in LdEnd for the automix step. Otherwise it pauses and jumps
        // back to the cue point.
        ply_set_state(deck, LdEnd);
        if (ply_get_mode() == 1) {
            ply_automix_end_of_song(deck);
        } else {
            ply_set_state(deck, LdPaused);
            ply_send_trigger(mJumpTriggerReq, deck, PLY_CUE_TRIGGER, AFTER_JUMP_STOP, 0);
        }
    } else if (deck == DECK_PREVIEW) {
        // The preview deck unloads itself at its end, and the flag awaits that unload's
        // confirmation.
        ply.deck_state_flag[deck] = 1;
        ply_set_state(deck, Empty);
        ply_send_track(mUnloadCmd, deck, ply_song(deck), 0);
        ply_preview_cancel_stop();
    }
    ply_send_play_led(deck, 0);
}
