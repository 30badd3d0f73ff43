// The effect slot's view of an engine deck: the slice effects place their engagement on the
// deck's beat grid, position and speeds through it. The grid comes only from the analysis the
// audio thread holds (`rt_analysis`), never from the decoder thread's objects.
#pragma once

#include "snd/engine/snd_context.h"

// Binds deck->fx_view over the deck; the view reads the deck's fields when it is used, so it
// may be bound before the controller and analysis exist. Call once at deck start-up, before
// fx_control_new(..., &deck->fx_view). Null is ignored.
void snd_fx_view_bind(snd_deck *deck);
