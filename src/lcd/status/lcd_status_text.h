// The status bar's texts, colours and icons as data: tempo deviation, tempo by origin, effect
// caption and value, play-state and pitch-arrow icons. Pure; every text goes into a bounded
// buffer.
#pragma once

#include "orvsys/orvint.h"
#include "snd/effects/fx_block.h"

#include <span>

// The deviation of a speed ratio from normal as "%3.2f%%" (1.02 gives "2.00%"); "N/A" for NaN.
void lcd_status_tempo_text(float speed, std::span<char> buff);

// Writes the tempo shown for a song tempo at a speed ratio: "N/A" for 0, 9999 (no tempo) and
// NaN, else bpm x speed as "%3.2f". Returns: the value the text stands for (bpm itself for
// "N/A", 0 for NaN), to compare with the one last shown.
float lcd_status_bpm_text(float bpm, float speed, std::span<char> buff);

// Returns: the colour of a tempo by its bpmType: not analysed red, tapped before analysis
// maroon, tapped or edited after analysis blue, analysed (and anything else) white.
const char *lcd_bpm_type_colour(int type);

// Returns: the effect's display name; "FX" for a number that names no effect.
const char *lcd_fx_get_name(snd_fx_type fx_type);

struct lcd_fx_texts {
    const char *caption;
    const char *caption_colour;
    char value[8]; // shown in white
};
// Returns: the caption and value of a deck's effect from its selection, enabled flag and
// PARAM2 value (0..127): the filter names its side, the others their name and rate / 12.7.
lcd_fx_texts lcd_status_fx_texts(snd_fx_type fx_type, bool enabled, u8 rate);

// Returns: the theme path of the play-state icon of deck (0 deck A, anything else B) for an
// LED state: 1 play, 0 pause (blank when the deck is empty), others blank.
const char *lcd_status_play_icon(int deck, int state, bool deck_empty);
// Returns: the theme path of the pitch arrow for a pitch LED state: 5 up, 6 down, others blank.
const char *lcd_status_deviation_icon(int state);
