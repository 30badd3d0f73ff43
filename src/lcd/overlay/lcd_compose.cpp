/*
 * Rebuilds the visible overlay from its memory. In the two-pane layout, each pixel comes from its
 * pane's band at that pane's pan offset, and any non-zero pixel in memory rows 0..h-1 is laid on
 * top.
 */
#include "lcd/overlay/lcd_compose.h"

#include "lcd/overlay/lcd_overlay.h"

namespace {

// A position before the start, past the row's stride or beyond the memory reads as 0 (black)
// instead of being read.
u16 at(const lcd_view_source &s, s64 row, s64 column) {
    if (row < 0 || column < 0 || column >= s.stride) return 0;
    const s64 i = row * s.stride + column;
    return static_cast<u64>(i) < s.count ? s.mem[i] : u16{0};
}

} // namespace

bool lcd_compose_view(const lcd_view_source &s, u16 *out) {
    if (s.mem == nullptr || out == nullptr || s.w <= 0 || s.h <= 0 || s.stride < s.w) return false;
    const s32 half = s.h / 2;
    const s32 band = lcd_overlay_band(s.h);
    for (s32 y = 0; y < s.h; ++y) {
        for (s32 x = 0; x < s.w; ++x) {
            u16 v;
            if (!s.two_pane) {
                v = at(s, y, x);
            } else {
                const bool upper = y < half;
                // For example, with h = 120, half is 60 and the band is 64. View row 0 then reads
                // memory row 124, and view row 60 reads memory row 188.
                const s64 row = upper ? band + half + y : 2 * band + half + (y - half);
                v = at(s, row, static_cast<s64>(s.offset[upper ? 0 : 1]) + x);
                const u16 top = at(s, y, x);
                if (top != 0) v = top;
            }
            out[static_cast<std::ptrdiff_t>(y) * s.w + x] = v;
        }
    }
    return true;
}

void lcd_overlay_compose(const lcd_overlay *o, u16 *out) {
    // size is in bytes, so halving it gives the count of u16 pixels. The two-pane layout is
    // recognised by virt_y exceeding h.
    const lcd_view_source src{o->fb_ptr,        static_cast<std::size_t>(o->size) / 2, o->stride, o->w, o->h,
                              o->virt_y > o->h, {o->pane[0].offset, o->pane[1].offset}};
    lcd_compose_view(src, out);
}
