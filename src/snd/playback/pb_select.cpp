// Which page a decode goes into, and the two kinds of decode set-up.
#include "playback/pb_decode_internal.h"

#include "sys/proc/verbose.h"

#include <cstdint>

namespace {

pb_page *ring_page(pb_controller *pb, u32 base, s64 steps) {
    const s64 n = pb->page_count;
    return &pb->pages[static_cast<u32>(((s64{base} + steps) % n + n) % n)];
}

// The page the deck is reading from is never decoded over.
bool holds_play_position(const pb_controller *pb, const pb_page *page) {
    return page->vsong.len != 0 && point_in_range(sample_from_fracpos(pb->vpos), page->vsong);
}

bool is_chain_end(const pb_page *page) {
    return page->idx == page->idx_next || page->idx == page->idx_prev;
}

// The far end of the active range when no free page is left; a pinned page there is passed
// by following its chain toward the play position.
pb_page *far_end_page(pb_controller *pb, int dir, const range &active, bool print) {
    pb_page *page = dir > 0 ? page_from_vpos(pb, range_start(active), 1) : page_from_vpos(pb, range_end(active) - 1, 1);
    if (!page) {
        if (print && verbose)
            pb_log("PB: Range fail: dir %d r_start %d, r_end %d\n", dir, range_start(active), range_end(active));
        return nullptr;
    }
    for (u32 steps = 0; page->state == PAGE_CACHE; ++steps) {
        const u32 link = dir > 0 ? page->idx_next : page->idx_prev;
        if (link == page->idx) {
            if (print && verbose)
                pb_log("PB: Circular page ref: %d next: %d prev: %d (dir %d)\n", page->idx, page->idx_next, page->idx_prev,
                       dir);
            return nullptr;
        }
        if (steps >= pb->page_count) {
            pb_report_circular(pb, page, dir);
            return nullptr;
        }
        page = page_at_link(pb, link);
        if (!page) return nullptr;
    }
    return page;
}

// The range gives up a page it overlaps. Returns false when the page cannot go (it holds the
// play position, or taking it would leave too little decoded audio on one side).
bool give_up_page(pb_controller *pb, const pb_page *page, range *active) {
    const s64 ds = pb->decode_size;
    if (point_in_range(range_start(*active), page->vsong)) {
        *active = range_make(s64{active->start} + ds, s64{active->len} - ds);
        return true;
    }
    if (range_start(page->vsong) > range_start(*active) && range_end(page->vsong) < range_end(*active)) {
        const s64 f = sample_from_fracpos(pb->vpos);
        const range before = range_make(range_start(*active), range_start(page->vsong) - range_start(*active));
        const range after = range_make(range_end(page->vsong), range_end(*active) - range_end(page->vsong));
        const range *kept = point_in_range(f, before) ? &before : (point_in_range(f, after) ? &after : nullptr);
        if (!kept) return false;
        const range_split_t old_split = range_split(*active, f);
        const range_split_t new_split = range_split(*kept, f);
        const s64 enough = s64{page->vsong.len} + ds;
        if (old_split.behind >= enough && old_split.ahead >= enough &&
            (new_split.behind < enough || new_split.ahead < enough))
            return false;
        *active = *kept;
        return true;
    }
    *active = range_make(active->start, s64{active->len} - ds);
    return true;
}

} // namespace

pb_page *select_page_for_decode(pb_controller *pb, s64 ptjoin, int dir, pb_page **out_vactive_page, range *active) {
    pb_throttle_tick(&pb->throttle_select);
    *out_vactive_page = nullptr;
    if (pb->page_count == 0) return nullptr;
    const s64 join_frame = dir > 0 ? (active->len != 0 ? ptjoin - 1 : ptjoin) : ptjoin + 1;
    pb_page *join = page_from_vpos(pb, join_frame, 1);
    *out_vactive_page = join;

    pb_page *chosen = nullptr;
    if (join) {
        // Decoding runs around the buffer as a ring: the neighbour in buffer order first. A
        // pinned page and the page under the play position are never taken.
        pb_page *cand = ring_page(pb, join->idx, dir);
        const bool takeable = cand->state != PAGE_CACHE && !holds_play_position(pb, cand);
        if (takeable && point_in_range(range_start(cand->vsong), *active)) {
            if (is_chain_end(cand)) chosen = cand;
        } else if (takeable) {
            if (cand->state == PAGE_USED) page_change_state(pb, cand, PAGE_DROPPED);
            chosen = cand;
        }
    }
    bool print = false;
    if (!chosen) {
        const u32 base = join ? join->idx : 0;
        for (u32 i = 0; i < pb->page_count && !chosen; ++i) {
            pb_page *page = ring_page(pb, base, s64{dir} * i);
            if (page->state == PAGE_FREE || page->state == PAGE_DROPPED) {
                chosen = page;
            } else if (page->state == PAGE_USED && page != join && !holds_play_position(pb, page) &&
                       !point_in_range(range_start(page->vsong), *active)) {
                page_change_state(pb, page, PAGE_DROPPED);
                chosen = page;
            }
        }
        if (!chosen) {
            print = pb_throttle_allow(&pb->throttle_select);
            chosen = far_end_page(pb, dir, *active, print);
            if (!chosen) return nullptr;
        }
    }

    bool taken = false;
    switch (chosen->state) {
    case PAGE_DECODING:
        if (verbose && (print || pb_throttle_allow(&pb->throttle_select)))
            pb_log("PB: Couldn't find a page to use. (%p)\n", reinterpret_cast<std::uintptr_t>(chosen));
        return nullptr;
    case PAGE_FREE:
    case PAGE_DROPPED:
        return chosen == join ? nullptr : chosen;
    case PAGE_USED:
    case PAGE_CACHE:
        if (range_overlap(chosen->vsong, *active)) {
            if (chosen->state == PAGE_CACHE || holds_play_position(pb, chosen) || !give_up_page(pb, chosen, active))
                return nullptr;
            taken = true;
        } else if (active->len == 0 && point_in_range(range_start(*active), chosen->vsong)) {
            if (print || pb_throttle_allow(&pb->throttle_select)) pb_log("Does this happen?\n");
            taken = chosen->state == PAGE_USED;
        } else {
            taken = chosen->state == PAGE_USED;
        }
        break;
    default:
        PB_FAIL(pb);
        return nullptr;
    }
    if (!taken || chosen == join) return nullptr;
    page_change_state(pb, chosen, PAGE_DROPPED);
    return chosen;
}

pb_decode_state setup_normal_decode(pb_controller *pb, int dir) {
    pb_throttle_tick(&pb->throttle_normal);
    if (!PB_CHECK(pb, !pb->decode_page, "!pb->decode_page")) return DECODE_OFF;
    if (!PB_CHECK(pb, dir != 0, "dir != 0")) return DECODE_OFF;
    const s64 ds = pb->decode_size;
    s64 a = dir > 0 ? range_end(pb->vactive) : (pb->vactive.start == 0 ? 0 : s64{pb->vactive.start} - 1);

    pb_page *held = page_from_vpos(pb, a, dir);
    if (held && held->state != PAGE_DROPPED) {
        const bool print = pb_throttle_allow(&pb->throttle_normal);
        if (print) {
            pb_log("pb_control WARNING: Decoding an already-decoded page (%d [%d %d], st:%d, refc:%d) (line %i)\n", held->idx,
                   held->idx_prev, held->idx_next, held->state, held->refcnt, __LINE__);
            if (verbose)
                pb_log("pb_control WARN: dir %d ptjoin %d r_s %d r_e %d len %d\n", dir, a, range_start(pb->vactive),
                       range_end(pb->vactive), pb->vactive.len);
        }
        if (held->state == PAGE_USED && !range_overlap(held->vsong, pb->vactive)) {
            page_change_state(pb, held, PAGE_DROPPED);
            if (print) pb_log("pb_control: Dropping orphan page.\n");
        }
        return DECODE_OFF;
    }

    if (point_in_range(a, pb->vplay)) {
        if (pb->seek_mode == SEEK_DISABLED) return DECODE_OFF;
        if (pb->seek_mode == SEEK_BACKWARDS_ONLY && a > s64{pb->max_decode_vpos}) a = pb->max_decode_vpos;
    }

    pb_page *join = nullptr;
    pb_page *page = select_page_for_decode(pb, a, dir, &join, &pb->vactive);
    if (!page) return DECODE_OFF;
    range next{};
    if (join) {
        const s64 start = dir > 0 ? range_end(join->vsong) : s64{join->vsong.start} - join->vsong.len;
        if (start < 0) return DECODE_OFF;
        next = range_make(start, join->vsong.len);
        if (dir > 0) PB_CHECK(pb, range_contiguous(join->vsong, next), "range_contiguous(&vactive_page->vsong, &page->vsong)");
        else PB_CHECK(pb, range_contiguous(next, join->vsong), "range_contiguous(&page->vsong, &vactive_page->vsong)");
    } else {
        // Pages start on multiples of decode_size, backward ones too, so that trigger
        // windows and lookups agree. Backward, the page is the one before the active
        // stretch; with nothing active it is the page of the frame before the play position
        // (the page before the stretch's empty start only when the position is page-aligned).
        s64 before = s64{pb->vactive.start} - 1;
        if (pb->vactive.len == 0) before = sample_from_fracpos(pb->vpos) - 1;
        const s64 start = dir > 0 ? a : before & ~(ds - 1);
        if (start < 0) return DECODE_OFF;
        next = range_make(start, ds);
    }
    page->vsong = next;
    page_change_state(pb, page, PAGE_DECODING);
    return DECODE_REQUIRED;
}

pb_decode_state setup_cache_decode(pb_controller *pb) {
    pb_throttle_tick(&pb->throttle_cache);
    if (!PB_CHECK(pb, !pb->decode_page, "!pb->decode_page")) return DECODE_OFF;
    pb_trigger *trig = pb->jump_trigger && pb->jump_trigger->uncached_pages != 0 ? pb->jump_trigger : nullptr;
    for (u32 t = 0; !trig && t < PB_TRIGGER_COUNT; ++t) {
        if (pb->triggers[t].uncached_pages != 0) trig = &pb->triggers[t];
    }
    if (!trig) return DECODE_OFF;

    const s64 ds = pb->decode_size;
    for (s64 p = trig->vsong.start; p < range_end(trig->vsong); p += ds) {
        const pb_page *held = page_from_vpos(pb, p, 1);
        if (held && (held->state == PAGE_USED || held->state == PAGE_CACHE || held->state == PAGE_DECODING)) continue;
        if (point_in_range(p, pb->vplay)) {
            if (pb->seek_mode == SEEK_DISABLED) return DECODE_OFF;
            if (pb->seek_mode == SEEK_BACKWARDS_ONLY && p > s64{pb->max_decode_vpos}) return DECODE_OFF;
        }
        pb_page *join = nullptr;
        pb_page *page = select_page_for_decode(pb, p, 1, &join, &pb->vactive);
        if (!page) return DECODE_OFF;
        page->vsong = range_make(p, ds);
        page_change_state(pb, page, PAGE_DECODING);
        return DECODE_REQUIRED;
    }
    if (pb_throttle_allow(&pb->throttle_cache)) {
        pb_log("Mismatch between PB_TRIGGER_COUNT and actual information\n");
        PB_FAIL(pb);
    }
    return DECODE_OFF;
}
