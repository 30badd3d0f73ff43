// The player's song per deck as a test sets it, for programs that link the library's analysis
// bookkeeping without the player.
#pragma once

#include "orvsys/orvint.h"
#include "sys/msg/msgvocab.h"

// What ply_get_track answers for the deck from now on (0: nothing loaded). Any thread.
void fake_player_set_track(DeckCode deck, u32 song_id);
// Every deck empty again.
void fake_player_reset();
