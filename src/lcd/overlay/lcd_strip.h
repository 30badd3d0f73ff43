// Drawing one vertical strip of a deck's pane: waveform bars in the analysis colours on black,
// the loop bar, beats, downbeats, hot cues with their numbers and the cue triangle. A pure
// function on memory: it touches only the strip's pixels and the cache's column scratch.
#pragma once

#include "lcd/overlay/lcd_analysis.h"
#include "lcd/overlay/lcd_overlay_types.h"

// Needs: fb_ptr the strip's top-left pixel in memory of at least geom.rows rows of
// geom.stride pixels (from there to the end of the pane); cursors LCD_CURSORS entries (0-2 hot
// cues, 3 the cue), loop_pos 2 entries (LCD_NO_POSITION: none / end not set); offset the point
// shown in column 0; zoom points per column.
// Guarantees: nothing is drawn when fb_ptr, grid, the cache's points or scratch is null, or
// when width is not 1..stride or above the scratch; otherwise exactly columns 0..width-1 of the
// pane's rows are written. A zoom that is not above 0 shows point offset in every column.
// Points of the cache past its valid ones count as empty; every grid walk stops past the strip.
void lcd_fb_draw_wave_part(const lcd_beat_grid *grid, lcd_wfv_struct *wav_buf, const u32 *cursors,
                           const u32 *loop_pos, u16 loop_colour, u16 *fb_ptr, s32 width, s32 offset,
                           float zoom, const lcd_strip_geom &geom);

// A point's colour in RGB565.
constexpr u16 lcd_point_colour(const songanalysis_wfv_struct &p) {
    return static_cast<u16>(((p.r & 0xF8u) << 8) | ((p.g & 0xFCu) << 3) | (p.b >> 3));
}
