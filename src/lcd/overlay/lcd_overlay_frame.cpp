// One frame of the overlay: per deck, sample the deck, decide between panning, a strip and a
// full redraw, refill the waveform cache when the window leaves it, and draw; then hand the
// pan offsets to the driver and write the centre line.
#include "lcd/overlay/lcd_overlay.h"

#include "lcd/overlay/lcd_strip.h"
#include "orvsys/orvfixed.h"
#include "orvsys/rtcount.h"

#include <algorithm>
#include <cmath>
#include <ctime>

namespace {

constexpr float kLeastZoom = 0.0001f;
// A zoom beyond this many points a column shows nothing useful and would push point indices
// out of range; the overlay draws at most this.
constexpr float kMostZoom = 1000.0f;
constexpr u32 kPointMs = 5;

s64 nowNs() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<s64>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

s32 sat32(double v) {
    if (!(v == v)) return 0;
    return static_cast<s32>(std::clamp(v, -2147483648.0, 2147483647.0));
}

// zoom factor x |speed|, kept in [kLeastZoom, kMostZoom] (a reversed or stopped deck scrolls
// as slowly as a forward one would; not a number gives the least zoom).
float paneZoom(int factor, float speed) {
    const float z = static_cast<float>(factor) * std::fabs(speed);
    if (!(z >= kLeastZoom)) return kLeastZoom;
    return std::min(z, kMostZoom);
}

void fillPane(lcd_overlay *o, int deck) {
    u16 *base = o->fb_base[deck];
    std::fill(base, base + static_cast<std::ptrdiff_t>(o->h / 2) * o->stride, u16{0});
}

// Blanks the pane once; the next drawable frame repaints it whole.
void clearPane(lcd_overlay *o, int deck, bool two_pane) {
    if (o->cleared[deck]) return;
    o->cleared[deck] = true;
    fillPane(o, deck);
    if (two_pane) {
        o->pane[deck].offset = (o->stride - o->w) / 2;
        o->pane[deck].paint[0] = o->pane[deck].paint[1] = 0;
    }
}

// The analysis the frame may draw: open, with points of 5 ms. Null otherwise.
lcd_deck_analysis *usable(lcd_deck_analysis *a) {
    if (a == nullptr || !a->is_open() || a->waveform_resolution_ms() != kPointMs) return nullptr;
    return a;
}

// Makes the cache cover points [left, left + zoom x w), reading 8 screen widths centred on the
// window when it does not. A failed read empties the cache.
void refill(lcd_overlay *o, int deck, lcd_deck_analysis *a, s32 left, float zoom) {
    lcd_wfv_struct &c = o->wfv[deck];
    if (a == nullptr || !a->is_open()) {
        c.read_amt = 0;
        return;
    }
    const s64 end = static_cast<s64>(left) + static_cast<s64>(static_cast<double>(zoom) * o->w);
    if (c.read_amt > 0 && left >= c.offset && static_cast<s64>(c.offset) + c.read_amt >= end) return;
    const s64 start = std::max<s64>((static_cast<s64>(left) + end) / 2 - c.wav_size / 2, 0);
    orv::rtcountAdd(o->stats.refills);
    if (start * kPointMs > 0xFFFFFFFFll) {
        c.read_amt = 0;
        return;
    }
    u32 count = static_cast<u32>(c.wav_size);
    if (a->read_waveform(c.wav, static_cast<u32>(start * kPointMs), &count) < 0) {
        c.read_amt = 0;
        return;
    }
    c.offset = static_cast<s32>(start);
    c.read_amt = static_cast<s32>(std::min<u32>(count, static_cast<u32>(c.wav_size)));
}

struct Sample {
    u32 cursors[LCD_CURSORS];
    u32 loop_pos[2];
    u16 loop_colour;
};

Sample sampleDeck(lcd_overlay *o, int deck) {
    Sample s{};
    for (int k = 0; k < LCD_CURSORS; ++k)
        s.cursors[k] = k < 4 ? o->source->trigger_position(deck, k) : LCD_NO_POSITION;
    u32 state = 0;
    s32 start = -1, end = -1;
    o->source->loop(deck, &state, &start, &end);
    s.loop_pos[0] = static_cast<u32>(start);
    s.loop_pos[1] = static_cast<u32>(end);
    s.loop_colour = state == LCD_LOOP_ENGAGED_STATE ? LCD_LOOP_ENGAGED : LCD_LOOP_IDLE;
    return s;
}

void countNotOpen(lcd_overlay *o, int deck, const lcd_deck_analysis *a) {
    if (a == nullptr || !a->is_open()) {
        o->not_open_object[deck].store(a, std::memory_order_relaxed);
        orv::rtcountAdd(o->stats.not_open[deck]);
    }
}

// The deck's analysis; null, after blanking the pane once, for a suspended deck or one
// without analysis. A suspended deck's analysis may be changing: it is not even asked for.
lcd_deck_analysis *deckAnalysis(lcd_overlay *o, int deck, bool two_pane) {
    lcd_deck_analysis *a =
        o->slot[deck].suspended.load(std::memory_order_acquire) ? nullptr : o->source->analysis(deck);
    if (a == nullptr) clearPane(o, deck, two_pane);
    return a;
}

void paneDeck(lcd_overlay *o, int deck, s32 position) {
    lcd_deck_analysis *a = deckAnalysis(o, deck, true);
    if (a == nullptr) return;
    lcd_fb_pane_struct &p = o->pane[deck];
    const float zoom_new = paneZoom(o->source->zoom(), o->source->speed(deck));
    const Sample s = sampleDeck(o, deck);
    const u32 beat = a->pos_from_fracbeat(1.0f);
    bool changed = s.loop_colour != p.loop_colour || s.loop_pos[0] != p.loop_pos[0] ||
                   s.loop_pos[1] != p.loop_pos[1] || beat != p.beat || std::fabs(p.zoom - zoom_new) > 0.001f;
    for (int k = 0; k < LCD_CURSORS; ++k) changed = changed || s.cursors[k] != p.cursors[k];
    const s32 p5 = position / static_cast<s32>(kPointMs);
    const s32 span = o->stride - o->w;

    bool keep = false;
    s32 left = 0;
    if (p.defer_count > 0 || !changed) {
        if (p.defer_count > 0) --p.defer_count;
        if (p.zoom >= kLeastZoom) {
            left = sat32(p5 - 0.5 * o->w * p.zoom);
            const s32 offset = sat32((static_cast<double>(left) - p.song_depth) / p.zoom);
            p.offset = offset;
            keep = offset >= 0 && offset < span;
        }
    }
    if (!keep) {
        p.defer_count = 4;
        std::copy(s.cursors, s.cursors + LCD_CURSORS, p.cursors);
        p.loop_pos[0] = s.loop_pos[0];
        p.loop_pos[1] = s.loop_pos[1];
        p.loop_colour = s.loop_colour;
        p.beat = beat;
        p.zoom = zoom_new;
        p.paint[0] = p.paint[1] = 0;
        p.offset = span / 2;
        left = sat32(p5 - 0.5 * o->w * zoom_new);
        p.song_depth = sat32(left - static_cast<double>(p.offset) * zoom_new);
    }

    lcd_deck_analysis *drawable = usable(a);
    refill(o, deck, drawable, left, p.zoom);
    lcd_wfv_struct &c = o->wfv[deck];
    if (c.read_amt > 0) {
        o->cleared[deck] = false;
        s32 n = 0, width = 0;
        if (p.paint[1] == 0) {
            n = p.offset;
            width = o->w;
            p.paint[0] = p.offset;
            p.paint[1] = p.offset + o->w;
            orv::rtcountAdd(o->stats.full_redraws);
        } else if (p.paint[1] < p.offset + o->w) {
            width = std::min((p.offset + o->w - p.paint[1] + 7) / 8 * 8, o->stride);
            n = p.paint[1] + width > o->stride ? o->stride - width : p.paint[1];
            p.paint[1] = n + width;
            orv::rtcountAdd(o->stats.strips);
        } else if (p.offset < p.paint[0]) {
            width = std::min((p.paint[0] - p.offset + 7) / 8 * 8, o->stride);
            n = std::max(p.paint[0] - width, 0);
            p.paint[0] = n;
            orv::rtcountAdd(o->stats.strips);
        }
        if (width > 0) {
            const s32 first = sat32(p.song_depth + static_cast<double>(n) * p.zoom);
            lcd_fb_draw_wave_part(drawable, &c, p.cursors, p.loop_pos, p.loop_colour, o->fb_base[deck] + n,
                                  width, first, p.zoom, lcd_strip_geom{o->stride, o->h / 2});
        }
    } else {
        clearPane(o, deck, true);
    }
    countNotOpen(o, deck, a);
}

void partDeck(lcd_overlay *o, int deck, s32 position) {
    lcd_deck_analysis *a = deckAnalysis(o, deck, false);
    if (a == nullptr) return;
    const float zoom = paneZoom(o->source->zoom(), o->source->speed(deck));
    const Sample s = sampleDeck(o, deck);
    const s32 left = sat32(position / static_cast<s32>(kPointMs) - 0.5 * o->w * zoom);
    lcd_deck_analysis *drawable = usable(a);
    refill(o, deck, drawable, left, zoom);
    if (o->wfv[deck].read_amt > 0) {
        o->cleared[deck] = false;
        lcd_fb_draw_wave_part(drawable, &o->wfv[deck], s.cursors, s.loop_pos, s.loop_colour, o->fb_base[deck],
                              o->w, left, zoom, lcd_strip_geom{o->stride, o->h / 2});
        orv::rtcountAdd(o->stats.full_redraws);
    } else {
        clearPane(o, deck, false);
    }
    countNotOpen(o, deck, a);
}

// The positions of both decks; a deck that reports a failure counts as position 0.
void positions(lcd_overlay *o, s32 position[2]) {
    for (int deck = 0; deck < 2; ++deck) {
        s32 length = 0;
        if (o->source->song_position(deck, &position[deck], &length) < 0) position[deck] = 0;
    }
}

// Draws each deck whose analysis slot is free: the interface holds it while it closes or loads
// the deck's analysis, and the deck is skipped this frame.
template <class Draw> void eachFreeDeck(lcd_overlay *o, Draw draw) {
    for (int deck = 0; deck < 2; ++deck) {
        std::unique_lock<std::mutex> held(o->slot[deck].lock, std::try_to_lock);
        if (!held.owns_lock()) {
            orv::rtcountAdd(o->stats.skipped);
            continue;
        }
        draw(deck);
    }
}

void centreLine(lcd_overlay *o) {
    for (s32 y = 0; y < o->h; ++y) o->fb_ptr[static_cast<std::ptrdiff_t>(y) * o->stride + o->w / 2] = 0xFFFF;
}

} // namespace

void lcd_fb_draw_blank(lcd_overlay *o, int deck) {
    if ((deck != 0 && deck != 1) || !o->ready) return;
    fillPane(o, deck);
}

void lcd_fb_draw_wave_pane(lcd_overlay *o) {
    if (!o->ready || o->source == nullptr) return;
    s32 position[2];
    positions(o, position);
    eachFreeDeck(o, [o, &position](int deck) { paneDeck(o, deck, position[deck]); });
    fb_2panel panel{1, {o->pane[0].offset, o->pane[1].offset}};
    if (fb_set_2panel(o->fb, &panel) < 0) orv::rtcountAdd(o->stats.panel_errors);
    centreLine(o);
}

void lcd_fb_draw_wave_part_area(lcd_overlay *o) {
    if (!o->ready || o->source == nullptr) return;
    s32 position[2];
    positions(o, position);
    eachFreeDeck(o, [o, &position](int deck) { partDeck(o, deck, position[deck]); });
    centreLine(o);
}

void lcd_overlay_frame(lcd_overlay *o) {
    if (!o->ready || o->source == nullptr) return;
    const s64 start = nowNs();
    if (o->virt_y > o->h)
        lcd_fb_draw_wave_pane(o);
    else
        lcd_fb_draw_wave_part_area(o);
    orv::rtcountAdd(o->stats.frames);
    lcd_stats_draw_time(&o->stats, static_cast<u64>(nowNs() - start));
}
