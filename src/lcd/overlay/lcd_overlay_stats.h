// Counters and draw times of the overlay renderer. Written by the renderer only (plain
// integers bumped through relaxed atomics), read by anyone.
#pragma once

#include "orvsys/orvint.h"

#include <cstdio>

inline constexpr int LCD_DRAW_BUCKETS = 64;

struct lcd_overlay_stats {
    u32 frames;       // frames drawn
    u32 full_redraws; // panes drawn across their whole visible width
    u32 strips;       // partial strips drawn
    u32 refills;      // waveform cache reads
    u32 late_frames;  // frames that came more than 1.5 periods after the one before
    u32 blank_errors; // failed blank or unblank requests
    u32 blank_errno;  // errno of the last one
    u32 panel_errors; // failed two-pane requests
    u32 skipped;      // deck parts skipped because the analysis slot was busy
    u32 not_open[2];  // frames that found a deck's analysis not open
    u32 draw_max_ns;
    // Draw times by bucket: bucket b holds times below 2^(b/4 + 8) ns roughly (quarter octaves).
    u32 draw_hist[LCD_DRAW_BUCKETS];
};

// Records one frame's draw time. Real-time safe.
void lcd_stats_draw_time(lcd_overlay_stats *s, u64 ns);

// Percentile p (0-100) of the recorded draw times in ns (an upper bound of its bucket), 0 when
// none were recorded.
u64 lcd_stats_percentile(const lcd_overlay_stats &s, double p);

// Prints the counters and the draw-time percentiles, one "name value" per line.
void lcd_stats_print(const lcd_overlay_stats &s, FILE *out);
