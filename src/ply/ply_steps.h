// The player thread's handlers, one per message or step; each checks its deck itself.
#pragma once

#include "orvsys/orvint.h"
#include "sys/msg/msg.h"

// Loads and their errors.
void ply_load_request(const msg &m);
void load_track(unsigned deck, u32 entry, u32 song, bool play_check, bool loadpending_check, bool load_play,
                bool autodj);
void ply_load_confirm(const msg &m);
void ply_load_error(const msg &m);
void ply_play_error(const msg &m);

// The decks' buttons and the engine's confirmations.
void ply_play_button(const msg &m);
void ply_play_confirm(const msg &m);
void ply_pause_confirm(const msg &m);
void ply_unload_confirm(const msg &m);
void ply_end_of_song(const msg &m);

// The preview deck.
void ply_preview_unload_request(const msg &m);
void ply_preview_stop(const msg &m);
void ply_preview_arm_stop(u32 song);
void ply_preview_cancel_stop();

// The play queue and the pop-up answers.
void clear_rbox_entry(u32 entry, bool load_check);
void ply_popup_response(const msg &m);

// The player's own queue, for the timed messages it sends itself.
struct msgq;
msgq *ply_queue();
