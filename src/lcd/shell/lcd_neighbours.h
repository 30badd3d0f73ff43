// What the interface reads of neighbours whose own headers do not declare it yet: the panel's
// navigation-knob count and input lock (controls) and the recorder's state (sound engine).
// Each only reads one plain value and may be called from any thread.
#pragma once

#include "orvsys/orvint.h"
#include "sys/msg/msg.h"

// Returns: the navigation knob's position, counted in detents since start (wraps).
s32 dek_get_nav_position();
// Returns: true while the panel's controls are locked.
bool dek_get_lock();
// Returns: true while a session is being recorded.
bool rec_is_recording();
// Returns: the tempo the controls hold for the deck (0 without a song) and its bpmType in *type.
float dek_get_bpm(DeckCode deck, int *type);
