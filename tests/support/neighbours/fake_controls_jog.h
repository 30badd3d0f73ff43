// The controls' jog-wheel counts as a test turns them, for programs that link the sound engine
// without the controls module: the engine reads them through dek_get_jog_position, as it reads
// the controls thread's counts in deckhost.
#pragma once

#include "orvsys/orvint.h"
#include "sys/msg/msgvocab.h"

// What dek_get_jog_position answers for deck A or B from now on (20480/3 counts a platter
// turn); other decks are ignored. Any thread.
void fake_controls_set_jog(DeckCode deck, s32 counts);
