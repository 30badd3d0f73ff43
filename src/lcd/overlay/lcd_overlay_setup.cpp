// Set-up and release of the overlay: devices, layout, mapping and caches.
#include "lcd/overlay/lcd_overlay.h"

#include "platform/platform.h"
#include "sys/proc/verbose.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

// Limits for width and height, checked in lcd_overlay_init before any device is opened.
constexpr s32 kMinSide = 8;
constexpr s32 kMaxSide = 2048;

// Nulls both handles after closing them, so destroy's was_open test and a later init see the
// devices as closed.
void closeDevices(lcd_overlay *o) {
    fb_close(o->fb);
    fb_close(o->fb0);
    o->fb = nullptr;
    o->fb0 = nullptr;
}

// lcd_overlay_init calls this first, so a second set-up unmaps the first one's memory. Zeroing
// size and the pane bases keeps the renderer paths from writing through stale pointers.
void releaseMapping(lcd_overlay *o) {
    fb_unmap(o->fb_ptr, static_cast<std::size_t>(o->size));
    o->fb_ptr = nullptr;
    o->fb_base[0] = o->fb_base[1] = nullptr;
    o->size = 0;
}

// Resetting each cache to a value-initialised record leaves read_amt 0, which refill treats as an
// empty cache.
void releaseCaches(lcd_overlay *o) {
    for (lcd_wfv_struct &c : o->wfv) {
        delete[] c.wav;
        delete[] c.column_type;
        c = lcd_wfv_struct{};
    }
    delete[] o->capture_buf;
    o->capture_buf = nullptr;
}

// Takes errno before printf and the releases can change it. The format takes the message text,
// then the number.
int fail(lcd_overlay *o, const char *format) {
    const int e = errno;
    std::printf(format, std::strerror(e), e);
    releaseMapping(o);
    closeDevices(o);
    o->ready = false;
    return 1;
}

// A set-up failure that errno does not describe.
int refuse(lcd_overlay *o) {
    releaseMapping(o);
    closeDevices(o);
    o->ready = false;
    return 1;
}

// The layout asked for, as the driver took it, and the bytes its rows need.
bool layoutFits(const fb_var_screeninfo &var, const fb_fix_screeninfo &fix, s32 w, s32 rows) {
    // Computed in 64 bits so that line_length times rows cannot wrap. Example: 1440 bytes a line
    // (720 pixels) times 300 rows needs 432000 bytes.
    const u64 needed = static_cast<u64>(fix.line_length) * static_cast<u64>(rows);
    return fix.line_length / 2 >= static_cast<u32>(w) && var.yres_virtual >= static_cast<u32>(rows) &&
           fix.smem_len >= needed && var.xres_virtual >= static_cast<u32>(w);
}

// One screen with no virtual margin. It is used when the driver lacks two-pane support or the
// two-pane layout does not fit.
int plainLayout(lcd_overlay *o, fb_var_screeninfo *var) {
    var->xres = var->xres_virtual = static_cast<u32>(o->w);
    var->yres = var->yres_virtual = static_cast<u32>(o->h);
    return fb_put_var(o->fb, var);
}

// Each cache holds 8 screen widths of points, matching what refill reads (480 wide gives 3840
// points), plus a column scratch of one stride. Old arrays are freed first, so a repeated set-up
// does not leak. On a failure the caller's releaseCaches frees what was allocated.
bool allocateCaches(lcd_overlay *o) {
    for (lcd_wfv_struct &c : o->wfv) {
        delete[] c.wav;
        delete[] c.column_type;
        c.wav_size = 8 * o->w;
        c.wav = new (std::nothrow) songanalysis_wfv_struct[static_cast<std::size_t>(c.wav_size)]();
        c.column_cap = o->stride;
        c.column_type = new (std::nothrow) u16[static_cast<std::size_t>(c.column_cap)]();
        c.offset = 0;
        c.read_amt = 0;
        if (c.wav == nullptr || c.column_type == nullptr) return false;
    }
    delete[] o->capture_buf;
    o->capture_buf =
        new (std::nothrow) u16[static_cast<std::size_t>(o->w) * static_cast<std::size_t>(o->h)]();
    o->capture_state = 0;
    return o->capture_buf != nullptr;
}

} // namespace

int lcd_overlay_init(lcd_overlay *o, int xpos, int ypos, int width, int height) {
    // A second set-up starts from nothing.
    releaseMapping(o);
    closeDevices(o);
    o->ready = false;
    // The height must be even because each deck draws into h/2 rows. The positions must fit the
    // u16 fields of fb_pos.
    if (width < kMinSide || width > kMaxSide || height < kMinSide || height > kMaxSide || height % 2 != 0 ||
        xpos < 0 || xpos > 0xFFFF || ypos < 0 || ypos > 0xFFFF) {
        std::printf("LCD Framebuffer size %dx%d at %d,%d not supported\n", width, height, xpos, ypos);
        return refuse(o);
    }
    o->xpos = xpos;
    o->ypos = ypos;
    o->w = width;
    o->h = height;
    o->R = lcd_overlay_band(height);
    // A pane with paint[1] 0 and zoom 0 fails the kLeastZoom test, so the first pane frame lays it
    // out anew and redraws it whole.
    for (lcd_fb_pane_struct &p : o->pane) p = lcd_fb_pane_struct{};

    o->fb = fb_open(platform_path(PLATFORM_FB1), "fb1");
    if (o->fb == nullptr) return fail(o, "LCD Unable to open FG framebuffer. %s (%d)\n");
    o->fb0 = fb_open(platform_path(PLATFORM_FB0), "fb0");
    if (o->fb0 == nullptr) return fail(o, "LCD Unable to open BG framebuffer. %s (%d)\n");

    fb_var_screeninfo var{};
    if (fb_get_var(o->fb, &var) < 0) return fail(o, "LCD Unable to get framebuffer variable info. %s (%d)\n");
    var.xres = static_cast<u32>(o->w);
    var.yres = static_cast<u32>(o->h);
    // A virtual width of 1.5 screens lets a pane pan across stride - w columns before it must be
    // recentred. Example: 480 wide gives 720, a span of 240.
    var.xres_virtual = static_cast<u32>(o->w * 3 / 2);
    var.yres_virtual = static_cast<u32>(o->h / 2 + 3 * o->R);
    if (fb_put_var(o->fb, &var) < 0) return fail(o, "LCD Unable to set framebuffer variable info. %s (%d)\n");

    // A request with first field 0 only probes for support; the frame path later sends 1 with the
    // two pan offsets.
    fb_2panel probe{0, {0, 0}};
    bool two_pane = fb_set_2panel(o->fb, &probe) >= 0;
    if (!two_pane) {
        if (verbose) std::printf("LCD: 2-panel support not detected, reverting to default viewport.\n");
        if (plainLayout(o, &var) < 0)
            return fail(o, "LCD Unable to set framebuffer variable info. %s (%d)\n");
    }
    fb_fix_screeninfo fix{};
    if (fb_get_fix(o->fb, &fix) < 0) return fail(o, "LCD Unable to get framebuffer fixed info. %s (%d)\n");
    // The panes are written as rows of the stride at 16 bits a pixel: the memory must hold every
    // row of the layout, or the plain layout is tried, or nothing is drawn at all.
    if (var.bits_per_pixel != 16) {
        std::printf("LCD Framebuffer depth %u not supported, 16 bits a pixel needed\n", var.bits_per_pixel);
        return refuse(o);
    }
    if (two_pane && !layoutFits(var, fix, o->w * 3 / 2, o->h / 2 + 3 * o->R)) {
        if (verbose)
            std::printf("LCD: 2-panel layout does not fit the framebuffer, reverting to default viewport.\n");
        two_pane = false;
        if (plainLayout(o, &var) < 0)
            return fail(o, "LCD Unable to set framebuffer variable info. %s (%d)\n");
        // The plain layout can change line_length, so the fixed info is read again before it is
        // checked.
        if (fb_get_fix(o->fb, &fix) < 0)
            return fail(o, "LCD Unable to get framebuffer fixed info. %s (%d)\n");
    }
    if (!two_pane && !layoutFits(var, fix, o->w, o->h)) {
        std::printf("LCD Framebuffer memory of %u bytes, %u a line, too small for %dx%d\n", fix.smem_len,
                    fix.line_length, o->w, o->h);
        return refuse(o);
    }
    // lcd_overlay_frame picks the pane path only when virt_y exceeds h. The plain layout sets it
    // to h, which selects the whole-width path.
    o->virt_y = two_pane ? o->h / 2 + 3 * o->R : o->h;
    o->stride = static_cast<s32>(fix.line_length / 2);
    // Clamped to the largest s32, because size is stored as s32 and that many bytes are mapped.
    o->size = static_cast<s32>(fix.smem_len > 0x7FFFFFFFu ? 0x7FFFFFFFu : fix.smem_len);

    void *p = fb_map(o->fb, static_cast<std::size_t>(o->size));
    if (p == nullptr) {
        o->size = 0;
        return fail(o, "LCD Framebuffer mmap failed. %s (%d)\n");
    }
    o->fb_ptr = static_cast<u16 *>(p);
    // With two panes, deck 0 starts R + h/2 rows down and deck 1 starts R rows after that. In the
    // plain layout the decks take the top and bottom halves.
    const s32 rowA = two_pane ? o->R + o->h / 2 : 0;
    const s32 rowB = two_pane ? 2 * o->R + o->h / 2 : o->h / 2;
    o->fb_base[0] = o->fb_ptr + static_cast<std::ptrdiff_t>(rowA) * o->stride;
    o->fb_base[1] = o->fb_ptr + static_cast<std::ptrdiff_t>(rowB) * o->stride;

    fb_pos pos{static_cast<u16>(xpos), static_cast<u16>(ypos)};
    if (fb_set_pos(o->fb, &pos) < 0) return fail(o, "LCD Unable to set FG framebuffer position. %s (%d)\n");
    if (verbose) {
        std::printf("LCD Framebuffer '%s' opened at %p, size %d, stride %d (u16).  X %u Y %u depth %u\n",
                    fix.id, p, o->size, o->stride, var.xres, var.yres, var.bits_per_pixel);
    }

    o->mode = 0;
    o->popup = false;
    o->video = false;
    o->terminate = false;
    o->terminated = false;
    // Both decks start suspended, so the renderer does not ask for an analysis until
    // lcd_overlay_resume.
    o->slot[0].suspended = true;
    o->slot[1].suspended = true;
    o->cleared[0] = o->cleared[1] = false;
    o->old_show = false;
    // The overlay starts blanked, which matches old_show false; the renderer unblanks it when
    // showing turns true.
    fb_blank(o->fb, 1);
    if (!allocateCaches(o)) {
        std::printf("LCD Framebuffer caches could not be allocated\n");
        releaseCaches(o);
        return refuse(o);
    }
    // Set last: until then the renderer only naps, and the frame functions return early.
    o->ready = true;
    return 0;
}

// Stops the renderer, then releases everything. ready is cleared before the unmapping, so later
// calls return early.
void lcd_overlay_destroy(lcd_overlay *o) {
    o->mode = 0;
    o->terminate = true;
    // Joined, not polled: nothing is unmapped under a renderer still drawing.
    if (o->thread_started) {
        pthread_join(o->thread, nullptr);
        o->thread_started = false;
    }
    // Covers a renderer that never ran. The thread's exit path has already blanked the screen and
    // cleared old_show.
    if (o->old_show && o->fb != nullptr) {
        if (fb_blank(o->fb, 1) < 0) std::printf("LCD error blanking FG framebuffer: %d %d\n", -1, errno);
        o->old_show = false;
    }
    o->terminated = true;
    const bool was_open = o->fb != nullptr;
    o->ready = false;
    releaseMapping(o);
    closeDevices(o);
    releaseCaches(o);
    if (was_open) std::printf("LCD Framebuffer closed\n");
}
