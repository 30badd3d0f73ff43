// The home screen's overview of a whole song, as pure logic: which profile point each column
// of the 211 x 32 picture shows, where the playhead is, which columns a refresh redraws and in
// which colours, the placeholder of a song without analysis, the drawing into RGB pixels, and
// the beat light of a beat position. No display, device or thread.
#pragma once

#include "orvsys/orvint.h"
#include "songanalysis/songanalysis.h"

inline constexpr int LCD_HOME_OVERVIEW_W = 211;
inline constexpr int LCD_HOME_OVERVIEW_H = 32;
// The profile points a deck holds: the result file's profile is cut to this when read.
inline constexpr int LCD_HOME_PROFILE_POINTS = static_cast<int>(SONGANALYSIS_MAX_PROFILE_POINTS);
// The countdown a song set-up, the screen's entry or a closed pop-up starts (see
// lcd_home_countdown).
inline constexpr s32 LCD_HOME_FIRST_PASSES = 30;

struct lcd_home_rgb {
    u8 r, g, b;
    friend bool operator==(const lcd_home_rgb &, const lcd_home_rgb &) = default;
};

// The overview's columns for a profile of `points` points: 211 when there are 424 or more,
// else points / 2 (0 for none).
int lcd_home_overview_width(int points);

// Needs: 0 <= column < lcd_home_overview_width(points).
// Returns: the profile point column shows: floor(column x points / 211) for 424 points or
// more (the profile sampled across the whole song), else 2 x column. Always below points.
int lcd_home_overview_point(int column, int points);

// Returns: the playhead column, width x position / length in 64 bits, clamped to 0..width;
// 0 for a length of 0.
int lcd_home_playhead(int width, u32 position, u32 length);

// Columns [low, high) of a redraw.
struct lcd_home_columns {
    int low = 0, high = 0;
    friend bool operator==(const lcd_home_columns &, const lcd_home_columns &) = default;
};

// The columns between the playhead drawn last and the current one: from the smaller up to the
// larger, never past width.
lcd_home_columns lcd_home_partial_range(int last_plotted, int x, int width);

// True when less than warning_ms remain of the song (the end-of-song warning).
bool lcd_home_in_warning(s64 length, s64 position, s32 warning_ms);

// A deck's overview state, reset whenever a song is set, the screen is entered or a pop-up
// ends.
struct lcd_home_overview_state {
    s32 points = 0;       // profile points held (wav_data)
    u32 refresh = 0;      // position at the last drawing; 1 after a new song
    s32 first = 0;        // full-redraw countdown
    s32 last_plotted = 0; // playhead column at the last drawing
    bool red = false;     // the picture shows the warning colours
    s32 peak = 0;         // the bars' full height (lcd_home_profile_peak); 0: as stored
};

// One step of the full-redraw countdown: counts down when above 0 (clearing the red flag).
// Returns: true only when this call counted down to 14 or less; a countdown already at 0
// answers false, so that the overview is not redrawn whole on every refresh.
bool lcd_home_countdown(lcd_home_overview_state &s);

// What a refresh draws.
struct lcd_home_draw_plan {
    bool draw = false;      // false: the picture stays as it is
    lcd_home_columns range; // may be empty
    int playhead = 0;       // columns before it in the played colour, from it the bright one
    bool warning = false;   // the warning colours
};

// Plans one refresh of a loaded song (length above 0) at position: counts the countdown down,
// chooses the columns and the colours, and moves the state on (position, playhead, red flag).
lcd_home_draw_plan lcd_home_overview_plan(lcd_home_overview_state &s, u32 position, u32 length, bool warning);

// The colours of deck 0 (A) or 1 (B) outside the warning, and in it (both decks).
lcd_home_rgb lcd_home_played_colour(int deck, bool warning);
lcd_home_rgb lcd_home_bright_colour(int deck, bool warning);

// Needs: room for 422 points. Writes the overview shown for a song without analysis: every
// even point 0 to 420 with peaks +80 and -96, the first five columns rising and the last five
// falling in steps of 20; odd points 0. Returns: 422 (211 columns).
int lcd_home_placeholder(songanalysis_wfv_struct *points);

// Returns: the largest peak, |xp| or |xn|, among the points the columns of a profile of n
// points show (lcd_home_overview_point); 0 when they are all 0.
s32 lcd_home_profile_peak(const songanalysis_wfv_struct *points, int n);

// Needs: pixels of a 211 x 32 RGB picture (3 bytes a pixel) with rowstride bytes a row.
// Paints the bars of the columns in range (cut to the overview's width and the picture) from
// the profile, each from row 15 - (xp >> 4) up to 15 - (xn >> 4): columns before the playhead
// in the played colour, the others in the bright one. Pixels outside the bars stay as they are.
// A peak above 0 first scales both peaks of every point by 256 / peak (toward zero), so that a
// point reaching it spans rows 0 to 30; 0 draws the points as stored.
void lcd_home_draw_overview(u8 *pixels, int rowstride, const songanalysis_wfv_struct *points, int n,
                            lcd_home_columns range, int playhead, lcd_home_rgb played, lcd_home_rgb bright,
                            s32 peak);

// The beat light of a deck: -1 all off (no open analysis), 0 the downbeat, 1 to 3 the other
// beats of the bar: the integer part of the beat position modulo 4, taken into 0..3 for
// negative positions. A position that is not a finite number lights 3.
int lcd_home_beat_light(bool analysis_open, float beat_pos);
