// The jog-wheel counters of the main decks as the deck processing reads them every period: one
// atomic per deck, written by whoever turns the wheel (the control thread; tools and tests).
#pragma once

#include "orvsys/orvint.h"
#include "sys/msg/msgvocab.h"

// Sets the counter of deck 0 or 1 (20480/3 counts a platter turn); other decks are ignored.
void snd_jog_set(DeckCode deck, s32 counts);

// Returns: the counter of deck 0 or 1, 0 for any other deck. Real-time safe (a relaxed load).
s32 snd_jog_get(DeckCode deck);
