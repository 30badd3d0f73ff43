// The per-period decode decision, the request it publishes and the decoder's answer.
#include "playback/pb_decode_internal.h"

#include "sys/proc/verbose.h"

namespace {

// Look-ahead bias: 0.12 s of audio on the side the deck moves to.
constexpr s64 kLookAhead = 5292;
// Extra need at the very start or end of the song.
constexpr s64 kEdgeBonus = 4096;
constexpr s64 kNoCandidate = 99999999;
constexpr int kIdleLimit = 4;
constexpr s64 kSlowSpeed = 0x8000;

// The signed amount of decoded audio on the side that needs a page most (0: none needed),
// or +-1 when the play position lies outside every decoded stretch.
s64 choose_direction(const pb_controller *pb) {
    const s64 f = sample_from_fracpos(pb->vpos);
    const range_split_t a = range_split(pb->vactive, f);
    const range_split_t s = range_split(pb->vsong, f);
    s64 room_back = a.behind > 0 ? s.behind - a.behind : s.behind;
    s64 room_fwd = a.ahead > 0 ? s.ahead - a.ahead : s.ahead;
    if (room_back < 0) room_back = 0;
    if (room_fwd < 0) room_fwd = 0;

    if (pb->speed < 0 && a.behind == -1 && room_back > 0) return -1;
    if (pb->speed >= 0 && a.ahead == -1 && room_fwd > 0) return 1;

    s64 need_back = a.behind < 1 ? 1 : a.behind;
    s64 need_fwd = a.ahead < 1 ? 1 : a.ahead;
    if (f == range_start(pb->vplay)) need_back += kEdgeBonus;
    if (f == range_end(pb->vplay)) need_fwd += kEdgeBonus;
    if (pb->speed > kSlowSpeed) {
        need_back += kLookAhead;
    } else if (pb->speed < -kSlowSpeed) {
        need_fwd += kLookAhead;
    } else {
        need_back += kLookAhead;
        need_fwd += kLookAhead;
    }

    s64 usable = pb->buffer_length;
    for (const pb_trigger &t : pb->triggers) {
        if (trigger_is_set(t)) usable -= s64{t.vsong.len} - s64{t.uncached_pages} * pb->decode_size;
    }
    const s64 ds = pb->decode_size;
    s64 limit = snd_lo32_abs(pb->speed) >= kSlowSpeed ? usable / 2 - ds : usable / 2 - 3 * ds;
    if (limit < 0) limit = 0;

    const bool back = room_back > 0 && need_back <= limit;
    const bool fwd = room_fwd > 0 && need_fwd <= limit;
    const s64 best = back && need_back <= kNoCandidate ? need_back : kNoCandidate;
    if (fwd && need_fwd <= best) return need_fwd;
    if (back) return -need_back;
    return 0;
}

s64 abs64(s64 v) {
    return v < 0 ? -v : v;
}

pb_decode_state setup_decode_for(pb_controller *pb, s64 dir) {
    const s64 mag = abs64(dir);
    const int sign = signum(dir);
    switch (pb->jump_state) {
    case JUMP_BUFFERING:
        if (dir != 0 && mag < pb->buffer_min / 2) return setup_normal_decode(pb, sign);
        return setup_cache_decode(pb);
    case JUMP_UNDERRUN: {
        // The jump is due: its pages first. When they cannot be fetched (a file that seeks
        // backwards only) the deck still plays on, so the play position's side is filled as
        // while the jump buffers.
        const pb_decode_state st = setup_cache_decode(pb);
        if (st != DECODE_OFF || dir == 0 || mag >= pb->buffer_min / 2) return st;
        return setup_normal_decode(pb, sign);
    }
    default:
        break;
    }
    const pb_decode_state st =
        dir != 0 && mag < 2 * s64{pb->decode_size} ? setup_normal_decode(pb, sign) : setup_cache_decode(pb);
    if (st != DECODE_OFF || dir == 0) return st;
    // Nothing to do near the play position: let an idle deck top up a side that has fallen
    // below a sixth of the buffer, after a few quiet periods.
    if (pb->idle_count < kIdleLimit) {
        ++pb->idle_count;
        return DECODE_OFF;
    }
    if (mag < s64{pb->decode_size} * (pb->page_count / 6)) {
        pb->idle_count = 0;
        return setup_normal_decode(pb, sign);
    }
    return DECODE_OFF;
}

void write_request(pb_controller *pb) {
    const pb_page *page = pb->decode_page;
    if (!page) {
        PB_FAIL(pb);
        return;
    }
    const s64 start = range_start(page->vsong) > range_start(pb->vplay) ? range_start(page->vsong) : range_start(pb->vplay);
    const s64 end = range_end(page->vsong) < range_end(pb->vplay) ? range_end(page->vsong) : range_end(pb->vplay);
    if (end <= start) {
        *pb->out.decode_pos = PB_DECODE_SILENCE;
        *pb->out.decode_len = pb->decode_size;
    } else {
        PB_CHECK(pb, start >= pb->padding, "decode.start >= pb->padding");
        *pb->out.decode_pos = static_cast<u32>(start - pb->padding + pb->rsong.start);
        *pb->out.decode_len = static_cast<u32>(end - start);
    }
    *pb->out.decode_trg = static_cast<u32>(page->idx) * pb->decode_size;
}

// A finished decode: the page holds audio now; pin it for every trigger still missing it.
void take_done_page(pb_controller *pb) {
    pb_page *page = pb->decode_page;
    pb->decode_page = nullptr;
    page_change_state(pb, page, PAGE_DROPPED);
    for (pb_trigger &t : pb->triggers) {
        if (t.uncached_pages == 0 || !range_overlap(t.vsong, page->vsong)) continue;
        --t.uncached_pages;
        page_change_state(pb, page, PAGE_CACHE);
        ++page->refcnt;
    }
}

} // namespace

void pb_controller_setup_decode(pb_controller *pb) {
    if (pb->vplay.len == 0) return;
    pb_throttle_tick(&pb->throttle_decide);
    // Every state either returns or moves towards DECODE_OFF or DECODE_REQUIRED.
    for (int round = 0; round < 4; ++round) {
        switch (pb->decode_state) {
        case DECODE_OFF: {
            jump_state_machine(pb);
            pb_rebuild_vactive(pb);
            const s64 dir = choose_direction(pb);
            pb->decode_state = setup_decode_for(pb, dir);
            if (pb->decode_state != DECODE_REQUIRED) return;
            continue;
        }
        case DECODE_REQUIRED:
            write_request(pb);
            pb->decode_state = DECODE_REQUESTED;
            return;
        case DECODE_REQUESTED:
            if (pb_throttle_allow(&pb->throttle_decide)) {
                pb_log("pb_control WARNING: DECODE_REQUESTED in decode_state_machine (line %i)\n", __LINE__);
                if (verbose) pb_controller_print_state(pb);
            }
            return;
        case DECODE_PENDING:
            jump_state_machine(pb);
            pb_rebuild_vactive(pb);
            return;
        case DECODE_ABORTING:
            return;
        case DECODE_DONE:
            // A completion with no page (a stale one) only ends the decode.
            if (pb->decode_page && !pb->decode_stale) take_done_page(pb);
            pb->decode_state = pb->decode_page ? DECODE_ABORTED : DECODE_OFF;
            continue;
        case DECODE_ABORTED:
            pb->decode_stale = false;
            if (pb->decode_page) {
                pb_page *page = pb->decode_page;
                pb->decode_page = nullptr;
                page_change_state(pb, page, PAGE_FREE);
            }
            pb->decode_state = DECODE_OFF;
            continue;
        default:
            PB_FAIL(pb);
            return;
        }
    }
}

void pb_controller_event_decoder_done(pb_controller *pb) {
    switch (pb->decode_state) {
    case DECODE_OFF:
        pb->decode_state = DECODE_ABORTED;
        if (verbose) pb_log("pb_control decoder_done decode_state = DECODE_OFF ABORTING \n");
        break;
    case DECODE_REQUESTED:
    case DECODE_PENDING:
        if (*pb->out.decode_pos != PB_DECODE_SILENCE) {
            const s64 end = vframe_from_file(pb, *pb->out.decode_pos) + *pb->out.decode_len;
            if (end > s64{pb->max_decode_vpos}) pb->max_decode_vpos = static_cast<u32>(end > 0xFFFFFFFF ? 0xFFFFFFFF : end);
        }
        pb->decode_state = DECODE_DONE;
        break;
    case DECODE_ABORTING:
    case DECODE_ABORTED:
        pb->decode_state = DECODE_ABORTED;
        break;
    default:
        PB_FAIL(pb);
        break;
    }
    *pb->out.decode_pos = 0;
    *pb->out.decode_len = 0;
    *pb->out.decode_trg = 0;
}
