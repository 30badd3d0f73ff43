// Pages: lookup, state changes, links and the chain walk that rebuilds the active stretch.
#include "playback/pb_internal.h"

namespace {

// Only USED and CACHE pages may sit in a chain. DROPPED pages become eligible again through
// reclaim, and all other states end a walk.
bool linkable(const pb_page *page) {
    return page->state == PAGE_USED || page->state == PAGE_CACHE;
}

// Links first -> second, first cutting any other link either side had there, so that every
// link stays mutual.
void link_pages(pb_controller *pb, pb_page *first, pb_page *second) {
    // A page linked to itself marks a chain end. The old neighbour's back link is cleared only
    // while it still points here, and the bound check keeps a bad link from indexing past the
    // array.
    if (first->idx_next != first->idx && first->idx_next < pb->page_count) {
        pb_page &old = pb->pages[first->idx_next];
        if (old.idx_prev == first->idx) old.idx_prev = old.idx;
    }
    if (second->idx_prev != second->idx && second->idx_prev < pb->page_count) {
        pb_page &old = pb->pages[second->idx_prev];
        if (old.idx_next == second->idx) old.idx_next = old.idx;
    }
    first->idx_next = second->idx;
    second->idx_prev = first->idx;
}

// Takes a DROPPED page back; true when the page may join a chain.
bool reclaim(pb_controller *pb, pb_page *page) {
    // A reclaimed DROPPED page goes to USED, so page_change_state's refcnt check applies. DECODING
    // and FREE pages return false.
    if (page->state == PAGE_DROPPED) page_change_state(pb, page, PAGE_USED);
    return linkable(page);
}

} // namespace

// This is a linear scan in array order. Empty pages can never match, because a zero-length range
// holds no point. Example: f 0 with dir -1 gives x -1, which returns null.
pb_page *page_from_vpos(const pb_controller *pb, s64 f, int dir) {
    const s64 x = dir < 0 ? f - 1 : f;
    if (x < 0) return nullptr;
    for (u32 i = 0; i < pb->page_count; ++i) {
        pb_page *page = &pb->pages[i];
        if (page->vsong.len != 0 && point_in_range(x, page->vsong)) return page;
    }
    return nullptr;
}

pb_page *page_at_link(const pb_controller *pb, u32 idx) {
    if (!PB_CHECK(pb, idx < pb->page_count, "idx < pb->page_count")) return nullptr;
    return &pb->pages[idx];
}

void page_unlink(pb_controller *pb, pb_page *page) {
    if (page->idx_prev != page->idx && page->idx_prev < pb->page_count) {
        pb_page &prev = pb->pages[page->idx_prev];
        if (prev.idx_next == page->idx) prev.idx_next = prev.idx;
    }
    if (page->idx_next != page->idx && page->idx_next < pb->page_count) {
        pb_page &next = pb->pages[page->idx_next];
        if (next.idx_prev == page->idx) next.idx_prev = next.idx;
    }
    // Self-links on both sides make the page a chain of its own.
    page->idx_prev = page->idx;
    page->idx_next = page->idx;
}

// A failed precondition is reported, but the state still changes. FREE clears vsong so lookups
// skip the page, while DROPPED unlinks but keeps vsong so a later walk can reclaim it. DECODING
// records the page as the controller's single decode_page.
void page_change_state(pb_controller *pb, pb_page *page, pb_page_state new_state) {
    switch (new_state) {
    case PAGE_FREE:
        PB_CHECK(pb, page->refcnt == 0, "page->refcnt == 0");
        page_unlink(pb, page);
        page->vsong = {0, 0};
        break;
    case PAGE_USED:
        PB_CHECK(pb, page->refcnt == 0, "page->refcnt == 0");
        break;
    case PAGE_DECODING:
        PB_CHECK(pb, !pb->decode_page, "!pb->decode_page");
        pb->decode_page = page;
        break;
    case PAGE_CACHE:
        break;
    case PAGE_DROPPED:
        PB_CHECK(pb, page->refcnt == 0, "page->refcnt == 0");
        page_unlink(pb, page);
        break;
    }
    page->state = new_state;
}

void pb_report_circular(pb_controller *pb, const pb_page *page, int dir) {
    // After each report, the next 200 calls are only ticked, so at most one report appears in
    // every 201 calls.
    if (!pb_throttle_allow(&pb->throttle_walk)) {
        pb_throttle_tick(&pb->throttle_walk);
        return;
    }
    pb_log("PB: Circular page ref: %d next: %d prev: %d (dir %d)\n", page ? page->idx : -1, page ? page->idx_next : -1,
           page ? page->idx_prev : -1, dir);
}

s64 vframe_from_file(const pb_controller *pb, u32 pos) {
    // Example: padding 1000, rsong.start 500, pos 800 gives 1300. Any pos before rsong.start gives
    // 1000.
    return s64{pb->padding} + (pos >= pb->rsong.start ? s64{pos} - pb->rsong.start : 0);
}

s64 trigger_window_start(const pb_controller *pb, s64 p) {
    const s64 ds = pb->decode_size;
    // The mask rounds down only when decode_size is a power of two. Example: ds 4096, p 20000
    // gives aligned 16384 and a start of 8192, so the window is 8192 to 24576.
    const s64 aligned = ds != 0 ? p & ~(ds - 1) : p;
    return aligned - 2 * ds < 0 ? 0 : aligned - 2 * ds;
}

int walk_pages(pb_controller *pb, s64 vpos_start, int dir, pb_visit_fn visit, void *data) {
    const s64 f = sample_from_fracpos(vpos_start);
    pb_page *page = nullptr;
    // Forward walks take the page holding f, falling back to f - 1 for a position at a chain's
    // very end. Backward walks prefer f - 1, the next frame played in reverse.
    if (dir >= 0) {
        page = page_from_vpos(pb, f, 1);
        if (!page && f > 0) page = page_from_vpos(pb, f - 1, 1);
    } else {
        if (f > 0) page = page_from_vpos(pb, f - 1, 1);
        if (!page) page = page_from_vpos(pb, f, 1);
    }
    if (!page) {
        visit(pb, nullptr, data);
        return -1;
    }
    // A start page that is decoding or free ends the walk with no visit at all.
    if (!reclaim(pb, page)) return -1;

    // Back to the chain start, taking in the pages that adjoin it in front. Every step and
    // every page linked in counts against the page count, so a cycle of links ends here.
    u32 steps = 0;
    pb_page *start = page;
    for (;;) {
        while (start->idx_prev != start->idx) {
            pb_page *prev = page_at_link(pb, start->idx_prev);
            if (!prev) return -1;
            if (++steps > pb->page_count) {
                pb_report_circular(pb, start, -1);
                return -1;
            }
            start = prev;
        }
        if (start->vsong.start == 0) break;
        pb_page *before = page_from_vpos(pb, s64{start->vsong.start} - 1, 1);
        if (!before || before == start || !reclaim(pb, before)) break;
        // The page found holds the frame before the chain start. If it also reaches past that
        // start, it overlaps the chain and is not linked in.
        if (range_end(before->vsong) != range_start(start->vsong)) break;
        if (++steps > pb->page_count) {
            pb_report_circular(pb, start, -1);
            return -1;
        }
        link_pages(pb, before, start);
        start = before;
    }

    // Visit along the chain, taking in the pages that adjoin its end.
    u32 visits = 0;
    pb_page *iter = start;
    for (;;) {
        // Visits are capped by the page count, just as the steps back were.
        if (++visits > pb->page_count) {
            pb_report_circular(pb, iter, 1);
            return -1;
        }
        visit(pb, iter, data);
        pb_page *next = nullptr;
        if (iter->idx_next != iter->idx) {
            next = page_at_link(pb, iter->idx_next);
            if (!next) return -1;
            // Broken contiguity or state is reported but still followed.
            PB_CHECK(pb, range_end(iter->vsong) == range_start(next->vsong),
                     "range_end(&page->vsong) == range_start(&iter->vsong)");
            PB_CHECK(pb, linkable(next), "page->state == PAGE_CACHE || page->state == PAGE_USED");
        } else {
            // At a chain end, a page starting exactly where this one ends is reclaimed and linked
            // in. The walk ends with 0 when there is none.
            next = page_from_vpos(pb, range_end(iter->vsong), 1);
            if (!next || next == iter || !reclaim(pb, next)) return 0;
            if (range_start(next->vsong) != range_end(iter->vsong)) return 0;
            link_pages(pb, iter, next);
        }
        iter = next;
    }
}

void visitor_chain_length(pb_controller *pb, const pb_page *page, void *data) {
    range *r = static_cast<range *>(data);
    if (!page) {
        const s64 f = sample_from_fracpos(pb->vpos);
        const s64 ds = pb->decode_size;
        *r = range_make(ds != 0 && f > 0 ? f & ~(ds - 1) : (f > 0 ? f : 0), 0);
        return;
    }
    // A zero len marks the first visit, which takes the page's start. Each later visit adds its
    // page's length.
    if (r->len == 0) r->start = page->vsong.start;
    *r = range_make(r->start, s64{r->len} + page->vsong.len);
}

void pb_rebuild_vactive(pb_controller *pb) {
    // Clearing len makes the first visit set start. When the walk fails without visiting, vactive
    // keeps its old start with length 0. Speed 0 walks forward.
    pb->vactive.len = 0;
    walk_pages(pb, pb->vpos, signum(pb->speed), visitor_chain_length, &pb->vactive);
}
