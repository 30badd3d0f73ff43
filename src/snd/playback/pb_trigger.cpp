// Triggers with their pinned windows, loops, and arming jumps.
#include "playback/pb_internal.h"

namespace {

constexpr u32 kWindowPages = 4;
// A loop must be longer than this to engage.
constexpr s64 kMinLoopLen = 1024;

pb_trigger *trigger_of(pb_controller *pb, int tnum) {
    return tnum >= 0 && tnum < PB_TRIGGER_COUNT ? &pb->triggers[tnum] : nullptr;
}

// The virtual frame of a file position, clamped to the playable song.
s64 vplay_frame(const pb_controller *pb, u32 pos) {
    return clamp64(vframe_from_file(pb, pos), range_start(pb->vplay), range_end(pb->vplay));
}

} // namespace

bool pb_controller_trigger_set(pb_controller *pb, pb_triggers tnum, u32 pos) {
    pb_trigger *trig = trigger_of(pb, tnum);
    if (!trig) return false;
    if (!pb->jumps_allowed && tnum != PB_TRIGGER_CUE) return false;
    pb_controller_trigger_clear(pb, tnum);

    const s64 p = vplay_frame(pb, pos);
    trig->vpos = static_cast<u32>(p);
    trig->vsong = range_make(trigger_window_start(pb, p), s64{kWindowPages} * pb->decode_size);
    trig->uncached_pages = kWindowPages;
    for (u32 k = 0; k < kWindowPages; ++k) {
        pb_page *page = page_from_vpos(pb, s64{trig->vsong.start} + s64{k} * pb->decode_size, 1);
        if (!page || page->state == PAGE_FREE || page->state == PAGE_DECODING) continue;
        ++page->refcnt;
        page_change_state(pb, page, PAGE_CACHE);
        --trig->uncached_pages;
        PB_CHECK(pb, trig->uncached_pages != static_cast<u8>(-1), "trig->uncached_pages != (u8)(-1)");
    }
    return true;
}

void pb_controller_trigger_clear(pb_controller *pb, pb_triggers tnum) {
    pb_trigger *trig = trigger_of(pb, tnum);
    if (!trig || !trigger_is_set(*trig)) return;
    if (pb->jump_trigger == trig) {
        pb->jump_trigger = nullptr;
        pb->jump_state = JUMP_OFF;
    }
    for (u32 k = 0; k < kWindowPages; ++k) {
        pb_page *page = page_from_vpos(pb, s64{trig->vsong.start} + s64{k} * pb->decode_size, 1);
        if (!page) continue;
        if (page->state == PAGE_USED) {
            PB_CHECK(pb, page->refcnt == 0, "page->refcnt == 0");
        } else if (page->state == PAGE_CACHE) {
            if (page->refcnt == 0) {
                pb_log("Page in trigger had refcount==0???\n");
                PB_FAIL(pb);
                continue;
            }
            if (--page->refcnt == 0)
                page_change_state(pb, page, range_overlap(page->vsong, pb->vactive) ? PAGE_USED : PAGE_DROPPED);
        }
    }
    *trig = pb_trigger{};
}

u32 pb_controller_trigger_get(const pb_controller *pb, pb_triggers tnum) {
    if (tnum < 0 || tnum >= PB_TRIGGER_COUNT) return PB_POS_NONE;
    const pb_trigger &trig = pb->triggers[tnum];
    if (!trigger_is_set(trig)) return PB_POS_NONE;
    return trig.vpos - pb->padding + pb->rsong.start;
}

u32 pb_controller_loop_get_start(const pb_controller *pb) {
    return pb_controller_trigger_get(pb, PB_LOOP_START);
}

u32 pb_controller_loop_get_end(const pb_controller *pb) {
    return pb_controller_trigger_get(pb, PB_LOOP_END);
}

void pb_controller_trigger_jump(pb_controller *pb, pb_triggers tnum, u32 jump_time, bool stop_after_jump,
                                bool play_after_jump) {
    pb_trigger *trig = trigger_of(pb, tnum);
    if (!trig || !trigger_is_set(*trig)) return;
    trig->stop_after_jump = stop_after_jump;
    trig->play_after_jump = play_after_jump;
    pb->jump_trigger = trig;
    pb->jump_state = JUMP_BUFFERING;
    // "At once" stays as it is: converted, it would wrap to the song start.
    pb->vjump_pos = jump_time == PB_POS_NONE ? PB_POS_NONE : static_cast<u32>(vplay_frame(pb, jump_time));
}

void pb_controller_trigger_jump_now(pb_controller *pb, pb_triggers tnum, bool stop_after_jump, bool play_after_jump) {
    pb_controller_trigger_jump(pb, tnum, PB_POS_NONE, stop_after_jump, play_after_jump);
}

void pb_controller_special_jump(pb_controller *pb, u32 pos, u8 jump_type) {
    if (!pb->jumps_allowed) return;
    const pb_triggers tnum = static_cast<pb_triggers>(jump_type);
    if (pb_controller_trigger_set(pb, tnum, pos)) pb_controller_trigger_jump_now(pb, tnum, false, false);
}

bool pb_controller_loop_set_start(pb_controller *pb, u32 start) {
    if (pb->loop_state == LOOP_ENGAGED) return false;
    if (!pb_controller_trigger_set(pb, PB_LOOP_START, start)) return false;
    pb->loop_state = LOOP_GOT_START_NEED_END;
    return true;
}

bool pb_controller_loop_set_end(pb_controller *pb, u32 end) {
    if (pb->loop_state != LOOP_GOT_START_NEED_END) return false;
    if (pb_controller_trigger_set(pb, PB_LOOP_END, end)) pb->loop_state = LOOP_DISENGAGED;
    return true;
}

bool pb_controller_loop_engage(pb_controller *pb, bool engage) {
    if (pb->loop_state == LOOP_OFF || pb->loop_state == LOOP_GOT_START_NEED_END) return false;
    PB_CHECK(pb, pb->loop_state == LOOP_ENGAGED || pb->loop_state == LOOP_DISENGAGED,
             "pb->loop_state == LOOP_ENGAGED || pb->loop_state == LOOP_DISENGAGED");
    const pb_trigger &start = pb->triggers[PB_LOOP_START];
    const pb_trigger &end = pb->triggers[PB_LOOP_END];
    PB_CHECK(pb, trigger_is_set(start) && trigger_is_set(end),
             "trigger_is_set(&pb->triggers[PB_LOOP_START]) && trigger_is_set(&pb->triggers[PB_LOOP_END])");
    if (!engage) {
        pb->loop_state = LOOP_DISENGAGED;
        return false;
    }
    // Signed: an end before the start (or a cleared end) is a short loop, never a long one.
    const s64 len = s64{end.vpos} - s64{start.vpos};
    if (!trigger_is_set(start) || !trigger_is_set(end) || len <= kMinLoopLen) {
        pb->loop_state = LOOP_GOT_START_NEED_END;
        return false;
    }
    pb->vloop = {start.vpos, static_cast<u32>(len)};
    pb->loop_state = LOOP_ENGAGED;
    if (pb->jump_trigger == &pb->triggers[PB_LOOP_START] || pb->jump_trigger == &pb->triggers[PB_LOOP_END]) {
        pb->jump_trigger = nullptr;
        if (pb->jumps_allowed) pb->jump_state = JUMP_OFF;
    }
    return true;
}

void pb_controller_loop_clear(pb_controller *pb) {
    pb_controller_trigger_clear(pb, PB_LOOP_START);
    pb_controller_trigger_clear(pb, PB_LOOP_END);
    pb->loop_state = LOOP_OFF;
    pb->vloop = {0, 0};
}

bool pb_controller_loop_replace(pb_controller *pb, u32 start, u32 end, bool engage) {
    const pb_loop_state old_state = pb->loop_state;
    const u32 old_start = pb_controller_loop_get_start(pb);
    const u32 old_end = pb_controller_loop_get_end(pb);

    pb_controller_loop_clear(pb);
    const bool started = pb_controller_trigger_set(pb, PB_LOOP_START, start);
    if (started) pb->loop_state = LOOP_GOT_START_NEED_END;
    if (pb_controller_trigger_set(pb, PB_LOOP_END, end) && started) pb->loop_state = LOOP_DISENGAGED;
    if (started && (!engage || pb_controller_loop_engage(pb, true))) return true;

    pb_controller_loop_clear(pb);
    switch (old_state) {
    case LOOP_DISENGAGED:
    case LOOP_ENGAGED:
        if (!pb_controller_loop_set_start(pb, old_start)) break;
        pb_controller_loop_set_end(pb, old_end);
        if (old_state == LOOP_ENGAGED) pb_controller_loop_engage(pb, true);
        break;
    case LOOP_GOT_START_NEED_END:
        pb_controller_loop_set_start(pb, old_start);
        break;
    case LOOP_OFF:
        break;
    }
    return false;
}
