// What the player sends: every put is a broadcast with priority 15 that waits while a queue is
// full.
#pragma once

#include "orvsys/orvint.h"
#include "sys/msg/msg.h"

void ply_send(const msg &m);
void ply_send_plain(u16 name, unsigned deck);
void ply_send_track(u16 name, unsigned deck, u32 song, u32 entry);
// mLEDChange for the deck's play indication: 1 playing, 0 not.
void ply_send_play_led(unsigned deck, int playing);
// mLEDChange {value, key} for the deck (7 for the global LEDs).
void ply_send_led(unsigned deck, int key, int value);
// A trigger command or request {tnum, action after the jump, pos} for the deck.
void ply_send_trigger(u16 name, unsigned deck, u8 tnum, u8 action, u32 pos);
// mDisplayPopupCmd asked directly, with the deck and the entry id in the body.
void ply_send_popup(u16 popup, unsigned deck, u32 entry);

// The play-queue entry of the song on the deck: the main decks keep one, the others have none.
u32 ply_deck_entry(unsigned deck);
// mUnloadCmd for the deck's current song and entry.
void ply_send_unload(unsigned deck);
