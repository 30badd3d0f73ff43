/*
 * Puts each frame's draw time into a histogram of quarter-octave buckets and keeps a running
 * maximum, then turns these into percentiles and a printed report. lcd_stats_draw_time is the only
 * writer. Percentile and print only read through rtcountRead, and they cast away const to do so.
 */
#include "lcd/overlay/lcd_overlay_stats.h"

#include "orvsys/rtcount.h"

#include <algorithm>
#include <bit>
#include <cinttypes>

namespace {

// Quarter-octave buckets from 256 ns; the last one takes everything longer.
int bucketOf(u64 ns) {
    // Example: 1000 ns has bit width 10, so octave 9 and quarter (1000 >> 7) & 3 = 3, which gives
    // bucket (9 - 8) * 4 + 3 + 1 = 8. Every time below 256 ns lands in bucket 0.
    if (ns < 256) return 0;
    const int octave = std::bit_width(ns) - 1; // 8 or more
    const int quarter = static_cast<int>((ns >> (octave - 2)) & 3u);
    const int b = (octave - 8) * 4 + quarter + 1;
    return b < LCD_DRAW_BUCKETS ? b : LCD_DRAW_BUCKETS - 1;
}

// Inverse of bucketOf: bucket 8 has octave 9 and quarter 4, so its top is 512 + 4 * 128 = 1024,
// just above the 1000 ns that went into it.
u64 bucketTop(int b) {
    if (b == 0) return 256;
    const int octave = (b - 1) / 4 + 8;
    const u64 quarter = static_cast<u64>((b - 1) % 4) + 1;
    return (u64{1} << octave) + quarter * (u64{1} << (octave - 2));
}

} // namespace

void lcd_stats_draw_time(lcd_overlay_stats *s, u64 ns) {
    orv::rtcountAdd(s->draw_hist[bucketOf(ns)]);
    // Times longer than about 4.29 s are clamped to fit the u32 field. The read-then-store of the
    // maximum relies on a single writer.
    const u32 v = ns > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<u32>(ns);
    if (v > orv::rtcountRead(s->draw_max_ns))
        std::atomic_ref<u32>(s->draw_max_ns).store(v, std::memory_order_relaxed);
}

u64 lcd_stats_percentile(const lcd_overlay_stats &s, double p) {
    auto &stats = const_cast<lcd_overlay_stats &>(s);
    u64 total = 0;
    for (u32 &n : stats.draw_hist) total += orv::rtcountRead(n);
    if (total == 0) return 0;
    // A bucket's top can lie above the longest time seen: the longest is the better bound.
    const u64 longest = orv::rtcountRead(stats.draw_max_ns);
    // Example: p 99 over 200 recorded times gives a target of 198, and the loop returns the first
    // bucket whose running count reaches it. The seen > 0 test stops p 0 from returning an empty
    // leading bucket.
    const double want = p / 100.0 * static_cast<double>(total);
    u64 seen = 0;
    for (int b = 0; b < LCD_DRAW_BUCKETS; ++b) {
        seen += orv::rtcountRead(stats.draw_hist[b]);
        if (static_cast<double>(seen) >= want && seen > 0) return std::min(bucketTop(b), longest);
    }
    return longest;
}

void lcd_stats_print(const lcd_overlay_stats &s, FILE *out) {
    auto &m = const_cast<lcd_overlay_stats &>(s);
    std::fprintf(out, "frames %u\nfull_redraws %u\nstrips %u\nrefills %u\nlate_frames %u\n",
                 orv::rtcountRead(m.frames), orv::rtcountRead(m.full_redraws), orv::rtcountRead(m.strips),
                 orv::rtcountRead(m.refills), orv::rtcountRead(m.late_frames));
    std::fprintf(out, "blank_errors %u\npanel_errors %u\nskipped %u\n", orv::rtcountRead(m.blank_errors),
                 orv::rtcountRead(m.panel_errors), orv::rtcountRead(m.skipped));
    std::fprintf(out, "draw_p50_us %.1f\ndraw_p99_us %.1f\ndraw_max_us %.1f\n",
                 static_cast<double>(lcd_stats_percentile(s, 50)) / 1000.0,
                 static_cast<double>(lcd_stats_percentile(s, 99)) / 1000.0,
                 static_cast<double>(orv::rtcountRead(m.draw_max_ns)) / 1000.0);
}
