// The engine's effect-slot and meter queries as the fake answers them.
#pragma once

#include "snd/msgs/snd_query.h"

// Back to no effect enabled (filter selected) and silent meters.
void fake_sound_meters_reset();
// rate: the PARAM2 value (0..127).
void fake_sound_set_fx(DeckCode deck, snd_fx_type type, bool enabled, u8 rate = 0);
// index 0 to 3 as snd_get_vu_meter takes it.
void fake_sound_set_vu(int index, float level);
void fake_sound_set_mic_vu(float level);
// What snd_get_busy and snd_get_xfade_position answer (0 and 0 after a reset).
void fake_sound_set_busy(int busy);
void fake_sound_set_xfade_position(int position);
