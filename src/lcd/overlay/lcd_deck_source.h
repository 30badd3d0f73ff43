// What the overlay renderer reads each frame about the two main decks: the sound engine's
// position, speed, triggers and loop, the analysis the home screen keeps open per deck, and the
// waveform screen's zoom. deckhost binds the engine and the screens; tools and tests bind a
// scripted source.
#pragma once

#include "lcd/overlay/lcd_analysis.h"

inline constexpr int LCD_LOOP_ENGAGED_STATE = 3; // pb_loop_state LOOP_ENGAGED

struct lcd_deck_source {
    virtual ~lcd_deck_source() = default;
    // 0 with the position and length in ms; negative when no song is loaded (nothing written).
    virtual int song_position(int deck, s32 *position, s32 *length) = 0;
    // Speed ratio, negative in reverse.
    virtual float speed(int deck) = 0;
    // ms of trigger 0-2 (hot cues) or 3 (cue); 0xFFFFFFFF when not set.
    virtual u32 trigger_position(int deck, int trigger) = 0;
    // Loop state (pb_loop_state), start and end in ms (-1 when not set).
    virtual void loop(int deck, u32 *state, s32 *start, s32 *end) = 0;
    // The deck's analysis, or null; called only while the deck's analysis slot is held.
    virtual lcd_deck_analysis *analysis(int deck) = 0;
    // The waveform screen's zoom factor (2 or 4).
    virtual int zoom() = 0;
};
