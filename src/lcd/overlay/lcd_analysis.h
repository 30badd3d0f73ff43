// What the waveform overlay reads of a deck's song analysis: the beat grid and the waveform
// points. The renderer reaches them through this small interface, so the strip drawer can be
// driven by a fake grid and the tools by a synthetic song; lcd_sa_analysis.h adapts the core
// library's analysis object.
#pragma once

#include "songanalysis/songanalysis.h"

// The beat-grid queries of the song analysis (same meanings and failure values).
struct lcd_beat_grid {
    virtual ~lcd_beat_grid() = default;
    // Fractional beat (downbeat) index of a position; not a number outside the grid.
    virtual float fracbeat(u32 ms) const = 0;
    virtual float fracdownbeat(u32 ms) const = 0;
    // Position in ms of a fractional beat (downbeat) index; negative as s32 outside the grid.
    virtual u32 pos_from_fracbeat(float beat) const = 0;
    virtual u32 pos_from_fracdownbeat(float beat) const = 0;
};

// A deck's loaded analysis.
struct lcd_deck_analysis : lcd_beat_grid {
    // True while results are loaded.
    virtual bool is_open() const = 0;
    // ms per waveform point of the open waveform file; 0 when none is open.
    virtual u32 waveform_resolution_ms() const = 0;
    // Reads up to *count points from the one that covers offset_ms; 0 with *count set to the
    // number read (fewer at the end), or a negative songanalysis_error.
    virtual int read_waveform(songanalysis_wfv_struct *out, u32 offset_ms, u32 *count) = 0;
};
