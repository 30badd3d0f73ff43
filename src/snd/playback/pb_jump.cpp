// The jump state machine: arms loop jumps, waits for the target's pages, moves the position.
#include "playback/pb_internal.h"

namespace {

// Loop jumps are armed only while the deck moves faster than half a frame per period.
constexpr s64 kLoopJumpSpeed = 0x8000;
// Frames the reader interpolates over behind its position.
constexpr s64 kReadTail = 16;

bool is_loop_jump(const pb_controller *pb) {
    return pb->jump_trigger == &pb->triggers[PB_LOOP_START] || pb->jump_trigger == &pb->triggers[PB_LOOP_END];
}

// Drops the USED pages of the chain that holds vactive's start: the jump leaves it.
void drop_active_chain(pb_controller *pb) {
    pb_page *page = page_from_vpos(pb, pb->vactive.start, 1);
    for (u32 steps = 0; page; ++steps) {
        if (steps >= pb->page_count) {
            pb_report_circular(pb, page, 1);
            break;
        }
        const u32 link = page->idx_next;
        const bool end = link == page->idx;
        if (page->state == PAGE_USED) page_change_state(pb, page, PAGE_DROPPED);
        if (end) break;
        page = page_at_link(pb, link);
    }
    pb->vactive = {0x7FFFFFFF, 0};
}

// Where a jump lands (a fracpos). A loop jump fires on a period boundary, up to a period before
// the loop point it was armed at (or after it, late from an underrun); landing as far from its
// target as the position is from that point, fraction included, makes every round last the
// loop's length, so that a loop synced to the other deck does not drift against it. Any other
// jump, or a landing outside the target's pinned pages or the song, lands on the target.
s64 landing(const pb_controller *pb, const pb_trigger *trig) {
    const s64 target = fracpos_from_sample(trig->vpos);
    if (!is_loop_jump(pb) || pb->loop_state != LOOP_ENGAGED || pb->vjump_pos == PB_POS_NONE) return target;
    const s64 offset = pb->vpos - fracpos_from_sample(pb->vjump_pos);
    if (offset == 0 || (offset < 0 ? -offset : offset) >= fracpos_from_sample(pb->vloop.len)) return target;
    const s64 land = target + offset;
    const s64 f = sample_from_fracpos(land);
    if (!point_in_range(f, trig->vsong) || !point_in_range(f, pb->vplay) || !page_from_vpos(pb, f, 1)) return target;
    return land;
}

void perform_jump(pb_controller *pb) {
    pb_trigger *trig = pb->jump_trigger;
    const s64 land = landing(pb, trig);
    const s64 f = sample_from_fracpos(land);
    pb->vpos = land;
    const pb_page *page = page_from_vpos(pb, f, 1);
    pb->bpos = page ? fracpos_from_sample(f - page->vsong.start + s64{page->idx} * pb->decode_size) +
                          (land - fracpos_from_sample(f))
                    : PB_BPOS_NO_AUDIO;
    if (!point_in_range(f, pb->vactive)) drop_active_chain(pb);
    pb->jump_state = trig->stop_after_jump   ? JUMP_COMPLETED_AND_STOPPED
                     : trig->play_after_jump ? JUMP_COMPLETED_AND_STARTED
                                             : JUMP_COMPLETED;
    pb->jump_trigger = nullptr;
}

} // namespace

void pb_frame_calculate(const pb_controller *pb, s64 *start, s64 *len) {
    const s64 n = sample_from_fracpos(pb->speed);
    const s64 f = sample_from_fracpos(pb->vpos);
    if (pb->speed > 0) {
        *start = f - kReadTail;
        *len = 2 * (n + 1) + kReadTail;
    } else if (pb->speed < 0) {
        *start = f + 2 * (n - 1);
        *len = kReadTail - 2 * (n - 1);
    } else {
        *start = f;
        *len = 0;
    }
}

void jump_state_machine(pb_controller *pb) {
    s64 l = 0;
    s64 h = 0;
    pb_frame_calculate(pb, &l, &h);
    // Asked each time: arming a loop jump in this run moves vjump_pos, and a stale answer (an
    // earlier jump's "at once") would fire the loop jump wherever the deck is.
    const auto due = [&] {
        return pb->vjump_pos == PB_POS_NONE || (h > 0 && l <= s64{pb->vjump_pos} && s64{pb->vjump_pos} < l + h);
    };
    const s64 published = *pb->out.speed;
    const bool turned = (pb->speed > 0 && published <= 0) || (pb->speed < 0 && published >= 0);
    const bool engaged = pb->loop_state == LOOP_ENGAGED;
    bool ignore_turn = false;

    // Each "again" re-dispatches; no path visits more than a handful of states.
    for (int round = 0; round < 8; ++round) {
        const pb_trigger *trig = pb->jump_trigger;
        const bool loop_jump = is_loop_jump(pb);
        const bool turned_now = turned && !ignore_turn;
        switch (pb->jump_state) {
        case JUMP_OFF:
            if (!engaged || (pb->speed >= -kLoopJumpSpeed && pb->speed <= kLoopJumpSpeed)) return;
            if (pb->speed > 0) {
                pb_trigger &start = pb->triggers[PB_LOOP_START];
                if (!trigger_is_set(start)) return;
                start.stop_after_jump = false;
                start.play_after_jump = false;
                pb->jump_trigger = &start;
                pb->vjump_pos = static_cast<u32>(
                    clamp64(pb->triggers[PB_LOOP_END].vpos, range_start(pb->vplay), range_end(pb->vplay)));
                pb->jump_state = JUMP_BUFFERING;
            } else {
                pb_controller_trigger_jump(pb, PB_LOOP_END, pb_controller_loop_get_start(pb), false, false);
                if (pb->jump_state != JUMP_BUFFERING) return;
            }
            ignore_turn = true;
            continue;
        case JUMP_BUFFERING:
        case JUMP_READY:
        case JUMP_UNDERRUN:
        case JUMP_NOW:
            // The trigger can go while the state stays (loop engaged without jump permission).
            if (!trig) {
                pb->jump_state = JUMP_OFF;
                continue;
            }
            break;
        default:
            break;
        }
        switch (pb->jump_state) {
        case JUMP_BUFFERING:
            if (loop_jump && (turned_now || !engaged)) {
                pb->jump_state = JUMP_OFF;
                continue;
            }
            if (trig->uncached_pages != 0) {
                if (!due()) return;
                pb->jump_state = JUMP_UNDERRUN;
                continue;
            }
            pb->jump_state = JUMP_READY;
            continue;
        case JUMP_READY:
            if (loop_jump && (turned_now || !engaged)) {
                pb->jump_state = JUMP_OFF;
                continue;
            }
            if (due()) pb->jump_state = JUMP_IMMINENT;
            return;
        case JUMP_UNDERRUN:
            if (loop_jump && turned_now) {
                pb->jump_state = JUMP_OFF;
                continue;
            }
            if (trig->uncached_pages == 0) pb->jump_state = JUMP_IMMINENT;
            return;
        case JUMP_IMMINENT:
            pb->jump_state = JUMP_NOW;
            continue;
        case JUMP_NOW:
            perform_jump(pb);
            return;
        case JUMP_COMPLETED:
        case JUMP_COMPLETED_AND_STOPPED:
        case JUMP_COMPLETED_AND_STARTED:
            pb->jump_state = JUMP_OFF;
            continue;
        default:
            PB_FAIL(pb);
            pb->jump_state = JUMP_OFF;
            return;
        }
    }
}
