// The waveform overlay: the second framebuffer laid over the screen, holding deck A's waveform
// in its upper half and deck B's in its lower half, scrolled past the play position.
//
// All state lives in one lcd_overlay object: the devices and the mapping (set up by
// lcd_overlay_init), the flags other threads set, the per-deck analysis slots, waveform caches
// and scroll states, and the renderer's statistics. lcd_overlay_frame draws one frame without
// sleeping; the renderer thread (lcd_overlay_start) runs it once per vertical sync while the
// overlay shows. lcd_framebuffer.h gives the program's single overlay its entry points.
#pragma once

#include "lcd/overlay/lcd_deck_source.h"
#include "lcd/overlay/lcd_overlay_stats.h"
#include "lcd/overlay/lcd_overlay_types.h"
#include "platform/fb/fb.h"

#include <atomic>
#include <mutex>
#include <pthread.h>

// A deck's analysis slot: the renderer holds its lock (only ever try-locked there) while it
// reads the deck's analysis, so that the interface can close, load, edit or save the analysis
// once lcd_overlay_suspend has returned.
struct lcd_analysis_slot {
    std::mutex lock;
    std::atomic<bool> suspended{true};
};

struct lcd_overlay {
    // Geometry and devices (set-up; read-only while the renderer runs).
    s32 xpos = 0, ypos = 0, w = 0, h = 0, R = 0;
    s32 stride = 0;
    s32 virt_y = 0; // greater than h exactly in the two-pane layout
    s32 size = 0;   // bytes mapped
    fb_dev *fb = nullptr;
    fb_dev *fb0 = nullptr;
    u16 *fb_ptr = nullptr;
    u16 *fb_base[2] = {nullptr, nullptr};
    bool ready = false; // set-up succeeded: the renderer may draw

    // Set by other threads, sampled by the renderer once per pass.
    std::atomic<int> mode{0};
    std::atomic<bool> popup{false}, video{false};
    std::atomic<bool> terminate{false}, terminated{false};
    lcd_analysis_slot slot[2];

    // The renderer's own.
    bool cleared[2] = {false, false};
    bool old_show = false;
    lcd_wfv_struct wfv[2] = {};
    lcd_fb_pane_struct pane[2] = {};
    lcd_deck_source *source = nullptr;
    s64 frame_period_ns = 16666667; // the screen's refresh, for counting late frames
    // Frames the renderer draws before it only idles; 0 for no end. Tools set it before the
    // start to stop at an exact frame.
    u32 frame_limit = 0;
    s64 last_vsync_ns = 0;
    lcd_overlay_stats stats = {};

    // The screen capture's hand-over: the capture asks (1), the renderer composes the visible
    // overlay into capture_buf after its next frame and answers (2).
    std::atomic<int> capture_state{0};
    u16 *capture_buf = nullptr; // w x h pixels, allocated at set-up
    std::mutex capture_lock;    // one capture at a time

    std::atomic<const void *> not_open_object[2] = {nullptr, nullptr}; // the last analysis found closed
    // What lcd_overlay_report has printed so far (its thread's own).
    u32 reported_blank = 0, reported_panel = 0, reported_not_open[2] = {0, 0};

    pthread_t thread{};
    bool thread_started = false;
};

// The rows of each pane's band: h/2 raised to a multiple of 8.
constexpr s32 lcd_overlay_band(s32 h) {
    return (h / 2 + 7) / 8 * 8;
}

// Needs: the renderer thread is not running; w and h from 8 to 2048, h even.
// Opens DECKHOST_FB1 (the overlay) and DECKHOST_FB0 (its vertical sync), lays out the overlay
// memory (two panes panned by the driver, or the plain layout when the driver refuses them or
// its memory is too small), maps it, places the overlay at (xpos, ypos), blanks it, suspends
// both decks and allocates the caches. Returns 0, or 1 after printing why (the overlay is then
// closed and the renderer draws nothing).
int lcd_overlay_init(lcd_overlay *o, int xpos, int ypos, int width, int height);

// Draws one frame from o->source into the overlay memory and sends the panes' offsets; no
// sleep, no allocation. Does nothing before a successful set-up or without a source.
void lcd_overlay_frame(lcd_overlay *o);
// One frame of each layout: the two panes panned by the driver (only the strips that come into
// view are drawn, then the offsets are sent), or the plain layout redrawn whole.
void lcd_fb_draw_wave_pane(lcd_overlay *o);
void lcd_fb_draw_wave_part_area(lcd_overlay *o);

// Composes the visible overlay from the memory (see lcd_compose.h) into out (w x h pixels).
void lcd_overlay_compose(const lcd_overlay *o, u16 *out);

// Fills deck's pane with black (deck 0 or 1, else nothing).
void lcd_fb_draw_blank(lcd_overlay *o, int deck);

// Starts the renderer thread (SCHED_FIFO 10 where allowed).
void lcd_overlay_start(lcd_overlay *o);

// Stops and joins the renderer, blanks and releases the overlay and its caches. Safe to call
// after a failed set-up, without a thread, or twice.
void lcd_overlay_destroy(lcd_overlay *o);

// Needs: out holds w x h pixels; not called from the renderer.
// Returns: 0 with the visible overlay as the next frame left it (the screen capture's
// "wavescreen"), or -1 when the overlay is not set up or no frame came within 200 ms (hidden,
// or the renderer is not running).
int lcd_overlay_capture(lcd_overlay *o, u16 *out, std::size_t count);

// Prints, on a normal thread, what the renderer only counted since the last call: failed blank
// requests (always), and when verbose failed two-pane requests and decks whose analysis was not
// open (on the first and every 64th such frame).
void lcd_overlay_report(lcd_overlay *o);

// Mode 0 off, 1 deck waveforms; pop-up shown; video playing.
void lcd_overlay_mode(lcd_overlay *o, int mode);
void lcd_overlay_popup(lcd_overlay *o, bool active);
void lcd_overlay_video(lcd_overlay *o, bool active);

// Suspends deck 0 or 1 (other values are ignored): once this returns, the renderer does not
// touch the deck's analysis until lcd_overlay_resume. May wait for the renderer to finish the
// deck's part of a frame; never call it from the renderer.
void lcd_overlay_suspend(lcd_overlay *o, int deck);
void lcd_overlay_resume(lcd_overlay *o, int deck);
