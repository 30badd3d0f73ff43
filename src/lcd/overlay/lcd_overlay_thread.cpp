// The renderer thread and the flags other threads set. The thread never blocks on a lock: it
// sleeps, waits for the screen's vertical sync and draws; everything it touches was allocated
// by the set-up.
#include "lcd/overlay/lcd_overlay.h"

#include "orvsys/rtcount.h"
#include "sys/proc/systhread.h"

#include <algorithm>
#include <cerrno>
#include <ctime>

namespace {

constexpr long kMs = 1000000;

void nap(long ns) {
    timespec t{0, ns};
    while (nanosleep(&t, &t) != 0) {
    }
}

s64 nowNs() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<s64>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

bool showing(const lcd_overlay *o) {
    return o->mode.load(std::memory_order_relaxed) != 0 && !o->popup.load(std::memory_order_relaxed) &&
           !o->video.load(std::memory_order_relaxed);
}

void countLate(lcd_overlay *o) {
    const s64 now = nowNs();
    if (o->last_vsync_ns != 0 && (now - o->last_vsync_ns) * 2 > o->frame_period_ns * 3)
        orv::rtcountAdd(o->stats.late_frames);
    o->last_vsync_ns = now;
}

void *lcd_fb_thread(void *arg) {
    lcd_overlay *o = static_cast<lcd_overlay *>(arg);
    for (;;) {
        if (o->terminate.load(std::memory_order_acquire)) {
            if (o->ready) fb_blank(o->fb, 1);
            o->old_show = false;
            o->terminated.store(true, std::memory_order_release);
            return nullptr;
        }
        // After a failed set-up there is nothing to show or draw into.
        if (!o->ready) {
            nap(20 * kMs);
            continue;
        }
        const bool show = showing(o);
        if (show != o->old_show) {
            if (fb_blank(o->fb, show ? 0 : 1) < 0) {
                std::atomic_ref<u32>(o->stats.blank_errno)
                    .store(static_cast<u32>(errno), std::memory_order_relaxed);
                orv::rtcountAdd(o->stats.blank_errors);
            }
            o->old_show = show;
        }
        nap(5 * kMs);
        const bool done = o->frame_limit != 0 && orv::rtcountRead(o->stats.frames) >= o->frame_limit;
        if (showing(o) && !done) {
            fb_wait_vsync(o->fb0);
            countLate(o);
            if (o->mode.load(std::memory_order_relaxed) == 1) {
                lcd_overlay_frame(o);
                if (o->capture_state.load(std::memory_order_acquire) == 1) {
                    lcd_overlay_compose(o, o->capture_buf);
                    o->capture_state.store(2, std::memory_order_release);
                }
            } else {
                nap(20 * kMs);
            }
        } else {
            o->last_vsync_ns = 0;
            nap(15 * kMs);
        }
    }
}

} // namespace

void lcd_overlay_start(lcd_overlay *o) {
    if (o->thread_started) return;
    o->terminate = false;
    o->terminated = false;
    o->thread =
        sys_thread_start(sys_thread_config{"lcd_fb_thread", 64 * 1024, SCHED_FIFO, 10}, lcd_fb_thread, o);
    o->thread_started = true;
}

int lcd_overlay_capture(lcd_overlay *o, u16 *out, std::size_t count) {
    std::lock_guard<std::mutex> one(o->capture_lock);
    if (!o->ready || o->capture_buf == nullptr ||
        count < static_cast<std::size_t>(o->w) * static_cast<std::size_t>(o->h))
        return -1;
    o->capture_state.store(1, std::memory_order_release);
    for (int waited = 0; waited < 200; ++waited) {
        if (o->capture_state.load(std::memory_order_acquire) == 2) {
            std::copy(o->capture_buf, o->capture_buf + static_cast<std::ptrdiff_t>(o->w) * o->h, out);
            o->capture_state.store(0, std::memory_order_relaxed);
            return 0;
        }
        nap(kMs);
    }
    // Withdrawn; a renderer that answers late only writes the buffer nobody reads now.
    int asked = 1;
    if (!o->capture_state.compare_exchange_strong(asked, 0)) {
        std::copy(o->capture_buf, o->capture_buf + static_cast<std::ptrdiff_t>(o->w) * o->h, out);
        o->capture_state.store(0, std::memory_order_relaxed);
        return 0;
    }
    return -1;
}

void lcd_overlay_mode(lcd_overlay *o, int mode) {
    o->mode.store(mode, std::memory_order_relaxed);
}

void lcd_overlay_popup(lcd_overlay *o, bool active) {
    o->popup.store(active, std::memory_order_relaxed);
}

void lcd_overlay_video(lcd_overlay *o, bool active) {
    o->video.store(active, std::memory_order_relaxed);
}

void lcd_overlay_suspend(lcd_overlay *o, int deck) {
    if (deck != 0 && deck != 1) return;
    o->slot[deck].suspended.store(true, std::memory_order_release);
    // The renderer holds the slot for the whole of the deck's part of a frame; once we have had
    // it, every later part sees the flag.
    std::lock_guard<std::mutex> acknowledged(o->slot[deck].lock);
}

void lcd_overlay_resume(lcd_overlay *o, int deck) {
    if (deck != 0 && deck != 1) return;
    o->slot[deck].suspended.store(false, std::memory_order_release);
}
