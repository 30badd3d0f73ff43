// The strip drawer. Columns are first typed (loop, beat, downbeat, hot cue, cue), then drawn in
// groups of eight so that rows above, below and inside every bar of a group are filled whole;
// the markers go on top.
#include "lcd/overlay/lcd_strip.h"

#include "lcd/window/lcd_glyphs.h"
#include "orvsys/orvfixed.h"

#include <algorithm>
#include <cmath>

namespace {

enum : u16 { kPlain = 0, kLoop = 1, kBeat = 2, kDownbeat = 3, kHotCue = 5, kCue = 8 };

constexpr float kLeastZoom = 0.0001f;
constexpr int kGroup = 8;

// A column from a double, saturated to the s32 range (NaN gives 0).
s32 column(double v) {
    if (!(v == v)) return 0;
    return static_cast<s32>(std::clamp(v, -2147483648.0, 2147483647.0));
}

// Column of a marker: the difference in points over the zoom, truncated toward zero.
s32 markerColumn(u32 ms, s32 offset, double zoom) {
    return column(static_cast<double>(static_cast<s64>(ms / 5) - offset) / zoom);
}

// Marks the columns of one grid (beats or downbeats). The walk ends at the strip's end, at
// the grid's end, and in any case after a bounded number of steps: a grid far from the strip,
// or an index too large for a float to step, must not keep the renderer.
template <typename Frac, typename Pos>
void markGrid(Frac frac, Pos pos, u16 type, u16 *types, s32 width, s32 offset, double zoom) {
    const s64 start = std::max<s64>(static_cast<s64>(offset) * 5, 0);
    const float b0 = frac(static_cast<u32>(std::min<s64>(start, 0xFFFFFFFF)));
    float b = static_cast<s32>(pos(b0)) < 0 ? -0.1f : b0 - 0.1f;
    const s64 limit = static_cast<s64>(width) * 4 + 16;
    for (s64 step = 0; step < limit; ++step) {
        b = std::floor(b + 1.0f);
        const u32 p = pos(b);
        if (static_cast<s32>(p) < 0) break;
        const s32 c = column((static_cast<double>(static_cast<s64>(p / 5) - offset) + 0.5) / zoom);
        if (c >= width) break;
        if (c >= 0) types[c] = type;
    }
}

struct Column {
    u16 fg, bg;
    s32 upper, lower;
};

// The sum of four peaks from idx; points past the valid ones count as 0.
template <typename Peak>
s32 peakSum(const lcd_wfv_struct &w, s64 idx, Peak peak) {
    s32 sum = 0;
    for (s64 k = idx; k < idx + 4 && k < w.read_amt; ++k) sum += peak(w.wav[k]);
    return sum;
}

void flushGroup(const Column *cols, const u16 *types, int n, u16 *fb, const lcd_strip_geom &g,
                u16 loop_colour) {
    s32 minU = cols[0].upper, maxU = cols[0].upper, minL = cols[0].lower, maxL = cols[0].lower;
    int loops = 0;
    for (int i = 0; i < n; ++i) {
        minU = std::min(minU, cols[i].upper);
        maxU = std::max(maxU, cols[i].upper);
        minL = std::min(minL, cols[i].lower);
        maxL = std::max(maxL, cols[i].lower);
        loops += types[i] == kLoop ? 1 : 0;
    }
    const auto perColumn = [&](u16 *row, s32 y) {
        for (int i = 0; i < n; ++i)
            row[i] = cols[i].upper <= y && y < cols[i].lower ? cols[i].fg : cols[i].bg;
    };
    for (s32 y = 0; y < g.rows - 1; ++y) {
        u16 *row = fb + static_cast<std::ptrdiff_t>(y) * g.stride;
        if (y <= 5 && loops > 0) {
            if (loops == n) {
                std::fill(row, row + n, loop_colour);
            } else {
                perColumn(row, y);
                for (int i = 0; i < n; ++i)
                    if (types[i] == kLoop) row[i] = loop_colour;
            }
        } else if (y < minU || y >= maxL) {
            for (int i = 0; i < n; ++i) row[i] = cols[i].bg;
        } else if (maxU <= y && y < minL) {
            for (int i = 0; i < n; ++i) row[i] = cols[i].fg;
        } else {
            perColumn(row, y);
        }
    }
    // The pane's last row stays black: it parts the two panes.
    std::fill(fb + static_cast<std::ptrdiff_t>(g.rows - 1) * g.stride,
              fb + static_cast<std::ptrdiff_t>(g.rows - 1) * g.stride + n, u16{0});
}

// A marker pixel inside the strip; the pane's last row, which parts the panes, stays black even
// in a pane too low for the whole marker.
void put(u16 *fb, const lcd_strip_geom &g, s32 width, s64 x, s32 y, u16 colour) {
    if (x >= 0 && x < width && y >= 0 && y < g.rows - 1)
        fb[static_cast<std::ptrdiff_t>(y) * g.stride + x] = colour;
}

} // namespace

void lcd_fb_draw_wave_part(const lcd_beat_grid *grid, lcd_wfv_struct *wav_buf, const u32 *cursors,
                           const u32 *loop_pos, u16 loop_colour, u16 *fb_ptr, s32 width, s32 offset,
                           float zoom, const lcd_strip_geom &geom) {
    if (fb_ptr == nullptr || grid == nullptr || wav_buf == nullptr || wav_buf->wav == nullptr ||
        wav_buf->column_type == nullptr || cursors == nullptr || loop_pos == nullptr)
        return;
    if (width <= 0 || width > geom.stride || width > wav_buf->column_cap || geom.rows < 2) return;
    const lcd_wfv_struct &w = *wav_buf;
    u16 *types = wav_buf->column_type;

    // A zoom that is not positive (or not a number) stands still on point offset.
    const bool still = !(zoom > 0.0f);
    const double z = still ? kLeastZoom : std::max(zoom, kLeastZoom);
    const u64 step = still ? 0 : orv::truncSatU32(zoom * 1024.0f);

    std::fill(types, types + width, u16{kPlain});
    if (loop_pos[0] != LCD_NO_POSITION) {
        const s32 first = std::max(column((loop_pos[0] / 5.0 - offset) / z + 0.5), 0);
        const s32 last = loop_pos[1] == LCD_NO_POSITION
                             ? width - 1
                             : std::min(column((loop_pos[1] / 5.0 - offset) / z + 0.5), width - 1);
        for (s32 c = first; c <= last; ++c) types[c] = kLoop;
    }
    markGrid([&](u32 ms) { return grid->fracbeat(ms); }, [&](float b) { return grid->pos_from_fracbeat(b); },
             kBeat, types, width, offset, z);
    markGrid([&](u32 ms) { return grid->fracdownbeat(ms); },
             [&](float b) { return grid->pos_from_fracdownbeat(b); }, kDownbeat, types, width, offset, z);
    for (int k = 0; k < 4; ++k) {
        const s32 c = markerColumn(cursors[k], offset, z);
        if (c >= 0 && c < width) types[c] = static_cast<u16>(kHotCue + k);
    }

    const s32 q = geom.rows / 2;
    const s64 base = static_cast<s64>(offset) - w.offset;
    Column cols[kGroup];
    u64 acc = 0;
    for (s32 group = 0; group < width; group += kGroup) {
        const int n = static_cast<int>(std::min<s32>(kGroup, width - group));
        for (int i = 0; i < n; ++i, acc += step) {
            const s64 idx = base + static_cast<s64>(acc >> 10);
            Column &c = cols[i];
            if (idx >= 0 && idx < w.read_amt) {
                c.fg = lcd_point_colour(w.wav[idx]);
                c.upper =
                    q - (peakSum(w, idx, [](const songanalysis_wfv_struct &p) { return s32{p.xp}; }) >> 4);
                c.lower =
                    q - (peakSum(w, idx, [](const songanalysis_wfv_struct &p) { return s32{p.xn}; }) >> 4);
            } else {
                c.fg = 0;
                c.upper = c.lower = geom.rows * 2 + 2;
            }
            c.bg = 0;
            switch (types[group + i]) {
            case kBeat:
                c.fg = c.bg = LCD_BEAT_GREY;
                break;
            case kDownbeat:
                c.fg = c.bg = LCD_DOWNBEAT_WHITE;
                break;
            case kHotCue:
            case kHotCue + 1:
            case kHotCue + 2:
            case kCue:
                c.fg = c.bg = LCD_MARKER_RED;
                break;
            default:
                break;
            }
        }
        flushGroup(cols, types + group, n, fb_ptr + group, geom, loop_colour);
    }

    // The cue's triangle: arms of 4, 3, 2 and 1 rows either side of its line.
    const s32 cue = markerColumn(cursors[3], offset, z);
    if (cue >= -5 && static_cast<s64>(cue) <= static_cast<s64>(width) + 4) {
        for (s32 d = 1; d <= 4; ++d) {
            for (s32 y = 0; y < 5 - d; ++y) {
                put(fb_ptr, geom, width, static_cast<s64>(cue) - d, y, LCD_MARKER_RED);
                put(fb_ptr, geom, width, static_cast<s64>(cue) + d, y, LCD_MARKER_RED);
            }
        }
    }
    for (int k = 0; k < 3; ++k) {
        const s32 c = markerColumn(cursors[k], offset, z);
        if (c < -5 || static_cast<s64>(c) > static_cast<s64>(width) + 4) continue;
        for (int r = 0; r < LCD_GLYPH_ROWS; ++r)
            for (int g = 0; g < LCD_GLYPH_COLUMNS; ++g)
                put(fb_ptr, geom, width, static_cast<s64>(c) + g, r,
                    lcd_glyph_lit(k, r, g) ? LCD_MARKER_RED : 0);
    }
}
