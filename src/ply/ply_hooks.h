// The player's steps that automatic mixing, drive removal and the cue points take part in.
// They run on the player thread on the same record.
#pragma once

#include "orvsys/orvint.h"
#include "sys/msg/msg.h"

// Automatic mixing from the play queue (decks A and B; any other deck is ignored).
void ply_automix_load_next(unsigned deck);    // mLoadNext
void ply_automix_near_end(const msg &m);       // mNearSongEnd
void ply_automix_end_of_song(unsigned deck);   // a main deck reached its end in automatic mode
// mPlayModeChange: stores the new mode (playMode) after acting on the switch.
void ply_automix_mode_change(int mode);
void ply_automix_deck_play(unsigned deck);     // mDeckPlay
void ply_automix_refill(unsigned deck);        // mDeckUnloadTime
void ply_automix_play_empty(unsigned deck);    // play button on an empty main deck
// After the load of the entry failed; the entry is not loaded again in this run of the mode.
void ply_automix_after_load_error(unsigned deck, u32 entry);
void ply_automix_after_play_error(unsigned deck);
void ply_automix_after_delete(unsigned deck);  // an entry left the deck

// Storage-device removal.
void ply_removal_notification(const msg &m);   // mRemovalNotification
void ply_removal_request(const msg &m);        // mRequestDevRemovalPLY
void ply_removal_forced(u32 dev);              // yes to POPUP_ID_EJECT_WHILE_PLAYING for dev
void ply_removal_unload_confirmed(unsigned deck); // the deck's unload mark was set; it is cleared

// Cue points, hot cues and gain of the main decks.
void ply_cues_button_down(const msg &m);      // mCueBtnDwn
void ply_cues_button_up(const msg &m);        // mCueBtnUp
void ply_cues_trigger_confirm(const msg &m);  // mTriggerConfirm
void ply_cues_restore(unsigned deck, u32 song); // after a load confirmation
// Before the song named in the unload confirmation leaves the deck: stores, in one store, each
// cue, hot cue and the gain the deck changed since the restore for that song and holds the
// song's latest change of (a later change on the other deck with the same song wins), then
// clears the deck's positions and gains.
void ply_cues_save(unsigned deck, u32 song);
// Stores as ply_cues_save for each main deck whose restore ran for the song it holds.
void ply_cues_save_at_shutdown();
