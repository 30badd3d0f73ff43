// The deck source the program's overlay renderer reads: positions, speeds, triggers and loops
// from the sound engine's queries, the analysis objects the home screen keeps per main deck and
// the waveform screen's zoom.
#pragma once

#include "lcd/overlay/lcd_deck_source.h"

// The one instance, for lcd_framebuffer_bind; it lives as long as the program.
lcd_deck_source *lcd_screens_source();
