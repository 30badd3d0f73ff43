#include "lcd/home/lcd_home_overview.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace {

constexpr int kSampledFrom = 424;       // profiles this long are sampled across the song
constexpr int kPlaceholderPoints = 422; // 211 columns of even points
constexpr int kPlaceholderRamp = 5;     // columns rising at the start, falling at the end
constexpr int kBarCentre = 15;          // the row the bars sit around
constexpr int kFirstAnswers = 14;       // the countdown answers yes from here down
constexpr u32 kWholeBelowPositionMs = 1000, kWholeBelowLengthMs = 3000;
constexpr int kRowUnits = 4; // a row of a bar is 16 units of a peak (>> 4)
// A profile's largest peak, in the units of a bar's rows: 16 rows above row 15 (cut at the top
// row) and 16 rows from it down, so the tallest bar spans rows 0 to 30.
constexpr int kFullPeak = 16 << kRowUnits;

constexpr lcd_home_rgb kPlayed[2] = {{0, 64, 0}, {0, 0, 64}};
constexpr lcd_home_rgb kBright[2] = {{143, 232, 62}, {97, 180, 255}};
constexpr lcd_home_rgb kWarningPlayed = {128, 0, 0}, kWarningBright = {200, 0, 0};

int deckIndex(int deck) {
    return deck == 1 ? 1 : 0;
}

} // namespace

int lcd_home_overview_width(int points) {
    if (points <= 0) return 0;
    return points >= kSampledFrom ? LCD_HOME_OVERVIEW_W : points / 2;
}

int lcd_home_overview_point(int column, int points) {
    if (points >= kSampledFrom)
        return static_cast<int>(static_cast<s64>(column) * points / LCD_HOME_OVERVIEW_W);
    return 2 * column;
}

int lcd_home_playhead(int width, u32 position, u32 length) {
    if (length == 0 || width <= 0) return 0;
    const u64 x = static_cast<u64>(width) * position / length;
    return static_cast<int>(std::min<u64>(x, static_cast<u64>(width)));
}

lcd_home_columns lcd_home_partial_range(int last_plotted, int x, int width) {
    return {std::min(last_plotted, x), std::min(std::max(last_plotted, x), width)};
}

bool lcd_home_in_warning(s64 length, s64 position, s32 warning_ms) {
    return length - position < warning_ms;
}

bool lcd_home_countdown(lcd_home_overview_state &s) {
    if (s.first <= 0) return false;
    --s.first;
    s.red = false;
    return s.first <= kFirstAnswers;
}

lcd_home_draw_plan lcd_home_overview_plan(lcd_home_overview_state &s, u32 position, u32 length,
                                          bool warning) {
    lcd_home_draw_plan plan;
    if (!lcd_home_countdown(s) && position == s.refresh) return plan;
    plan.draw = true;
    plan.warning = warning;
    s.refresh = position;
    const int width = lcd_home_overview_width(s.points);
    plan.playhead = lcd_home_playhead(width, position, length);
    const lcd_home_columns whole{0, width};
    const lcd_home_columns partial = lcd_home_partial_range(s.last_plotted, plan.playhead, width);
    const bool redrawWhole =
        lcd_home_countdown(s) || position < kWholeBelowPositionMs || length < kWholeBelowLengthMs;
    plan.range = redrawWhole ? whole : partial;
    // The picture changes colour whole, once, on entering and on leaving the warning.
    if (warning) {
        plan.range = s.red ? partial : whole;
        s.red = true;
    } else if (s.red) {
        s.red = false;
        plan.range = whole;
    }
    s.last_plotted = plan.playhead;
    return plan;
}

lcd_home_rgb lcd_home_played_colour(int deck, bool warning) {
    return warning ? kWarningPlayed : kPlayed[deckIndex(deck)];
}

lcd_home_rgb lcd_home_bright_colour(int deck, bool warning) {
    return warning ? kWarningBright : kBright[deckIndex(deck)];
}

int lcd_home_placeholder(songanalysis_wfv_struct *points) {
    std::fill(points, points + kPlaceholderPoints, songanalysis_wfv_struct{});
    const int columns = kPlaceholderPoints / 2;
    for (int c = 0; c < columns; ++c) {
        // 0..4 from either end: the ramp's step; the middle stands at full height.
        const int step = std::min({c, columns - 1 - c, kPlaceholderRamp - 1});
        points[2 * c].xp = static_cast<s8>(20 * step);
        points[2 * c].xn = static_cast<s8>(-16 - 20 * step);
    }
    return kPlaceholderPoints;
}

s32 lcd_home_profile_peak(const songanalysis_wfv_struct *points, int n) {
    s32 peak = 0;
    const int width = lcd_home_overview_width(n);
    for (int c = 0; c < width; ++c) {
        const songanalysis_wfv_struct &p = points[lcd_home_overview_point(c, n)];
        peak = std::max({peak, std::abs(s32{p.xp}), std::abs(s32{p.xn})});
    }
    return peak;
}

void lcd_home_draw_overview(u8 *pixels, int rowstride, const songanalysis_wfv_struct *points, int n,
                            lcd_home_columns range, int playhead, lcd_home_rgb played, lcd_home_rgb bright,
                            s32 peak) {
    // The profile's peaks are averages over many analysis frames: a song of short hits keeps
    // them far below its loudest samples, and as stored they would draw a line of one or two
    // rows. Scaled to the profile's own largest peak every song uses the picture's height.
    const auto scaled = [peak](s32 value) { return peak > 0 ? value * kFullPeak / peak : value; };
    const int width = std::min(lcd_home_overview_width(n), LCD_HOME_OVERVIEW_W);
    const int low = std::max(range.low, 0), high = std::min(range.high, width);
    for (int c = low; c < high; ++c) {
        const songanalysis_wfv_struct &p = points[lcd_home_overview_point(c, n)];
        const int top = std::max(kBarCentre - (scaled(p.xp) >> kRowUnits), 0);
        const int bottom = std::min(kBarCentre - (scaled(p.xn) >> kRowUnits), LCD_HOME_OVERVIEW_H);
        const lcd_home_rgb colour = c < playhead ? played : bright;
        for (int row = top; row < bottom; ++row) {
            u8 *px = pixels + static_cast<std::ptrdiff_t>(row) * rowstride + 3 * c;
            px[0] = colour.r;
            px[1] = colour.g;
            px[2] = colour.b;
        }
    }
}

int lcd_home_beat_light(bool analysis_open, float beat_pos) {
    if (!analysis_open) return -1;
    if (!std::isfinite(beat_pos)) return 3;
    double m = std::fmod(static_cast<double>(beat_pos), 4.0);
    if (m < 0) m += 4.0;
    // A tiny negative position rounds up to 4.0: the last beat of the bar before.
    return std::min(static_cast<int>(m), 3);
}
