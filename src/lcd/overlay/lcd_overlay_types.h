// The per-deck records of the waveform overlay: the waveform cache, the scroll state of a
// pane, and the geometry the strip drawer needs.
#pragma once

#include "songanalysis/songanalysis.h"

inline constexpr u32 LCD_NO_POSITION = 0xFFFFFFFFu; // a cursor or loop end that is not set
inline constexpr int LCD_CURSORS = 7;               // hot cues 1-3, cue, three unused
inline constexpr u16 LCD_MARKER_RED = 0xD8A2;
inline constexpr u16 LCD_BEAT_GREY = 0x7BEF;
inline constexpr u16 LCD_DOWNBEAT_WHITE = 0xFFFF;
inline constexpr u16 LCD_LOOP_ENGAGED = 0x319F;
inline constexpr u16 LCD_LOOP_IDLE = 0x18CF;

// A deck's waveform cache: a window of the song's points (5 ms each).
struct lcd_wfv_struct {
    songanalysis_wfv_struct *wav; // wav_size points, zero-filled at allocation
    s32 wav_size;                 // capacity in points: 8 screen widths
    s32 offset;                   // index of the first cached point
    s32 read_amt;                 // valid points; 0: empty
    u16 *column_type;             // scratch of the strip drawer, column_cap entries
    s32 column_cap;
};

// A deck's pane in the two-pane layout.
struct lcd_fb_pane_struct {
    s32 paint[2];   // painted virtual columns [paint[0], paint[1]); paint[1] 0: none
    s32 offset;     // pan offset: the virtual column at the visible left edge
    s32 song_depth; // point index drawn at virtual column 0
    u32 cursors[LCD_CURSORS];
    u32 loop_pos[2];
    u16 loop_colour;
    float zoom;      // points per column
    u32 beat;        // ms of beat 1 of the grid
    s32 defer_count; // frames during which changes do not force a full redraw
};

// Where a strip lands: pixels per row of the overlay memory and rows of a pane.
struct lcd_strip_geom {
    s32 stride;
    s32 rows;
};
