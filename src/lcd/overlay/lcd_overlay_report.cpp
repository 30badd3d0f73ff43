// The renderer's messages: it never prints, it counts; a normal thread prints the counts here.
#include "lcd/overlay/lcd_overlay.h"

#include "orvsys/rtcount.h"
#include "sys/proc/verbose.h"

#include <cstdio>

void lcd_overlay_report(lcd_overlay *o) {
    const u32 blanks = orv::rtcountRead(o->stats.blank_errors);
    if (blanks != o->reported_blank) {
        std::printf("LCD error blanking FG framebuffer: %d %d\n", -1,
                    static_cast<int>(orv::rtcountRead(o->stats.blank_errno)));
        o->reported_blank = blanks;
    }
    const u32 panels = orv::rtcountRead(o->stats.panel_errors);
    if (verbose && panels != o->reported_panel) std::printf("LCD FB: Error in ioctl(2PANEL): %d\n", -1);
    o->reported_panel = panels;
    for (int deck = 0; deck < 2; ++deck) {
        const u32 count = orv::rtcountRead(o->stats.not_open[deck]);
        const u32 last = o->reported_not_open[deck];
        // The first and every 64th frame that found it closed: counts 1, 65, 129...
        const bool crossed = count != last && (count - 1) / 64 != (last == 0 ? ~0u : (last - 1) / 64);
        if (verbose && crossed)
            std::printf("LCD Framebuffer Error: sa[%d] (%p) not open (%d times)\n", deck,
                        o->not_open_object[deck].load(std::memory_order_relaxed), static_cast<int>(count));
        o->reported_not_open[deck] = count;
    }
}
