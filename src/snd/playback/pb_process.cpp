// The per-period step: position, region, buffer state, audio source, signals, outputs.
#include "playback/pb_internal.h"

namespace {

// The frames a period passes, [u, v).
struct period_frames {
    s64 u;
    s64 v;
};

pb_region new_region(const pb_controller *pb, period_frames pf, bool blocked) {
    // Blocked means speed is non-zero but the clamped step is zero, which happens at a vsong end.
    // A block at frame 0 is the start, and any other block is the end.
    if (blocked) return pf.u == 0 ? REGION_START : REGION_END;
    if (pf.u >= range_start(pb->vplay) && pf.v <= range_end(pb->vplay)) return REGION_SONG;
    // A period that straddles the right edge of vplay falls through to right padding.
    if (ranges_overlap(pf.u, pf.v, 0, range_start(pb->vplay))) return REGION_PADDING_LEFT;
    return REGION_PADDING_RIGHT;
}

// Region transition; returns whether the end-of-song event survives it.
bool change_region(pb_controller *pb, pb_region next, bool end_of_song) {
    // Leaving any region drops the end-of-song event, except leaving the song. From START or END,
    // only the song can take over.
    switch (pb->region) {
    case REGION_NONE:
    case REGION_PADDING_LEFT:
    case REGION_PADDING_RIGHT:
        pb->region = next;
        return false;
    case REGION_SONG:
        pb->region = next;
        return end_of_song;
    case REGION_START:
    case REGION_END:
        if (next == REGION_SONG) pb->region = REGION_SONG;
        return false;
    }
    PB_FAIL(pb);
    return false;
}

void update_buffer_state(pb_controller *pb, period_frames pf) {
    // An underrun is logged only on entry.
    const bool inside = pf.u >= range_start(pb->vactive) && pf.v <= range_end(pb->vactive);
    if (!inside) {
        if (pb->buffer_state != BUFFER_UNDERRUN) {
            pb_log_timed("pb-xrun!");
            pb->buffer_state = BUFFER_UNDERRUN;
        }
        return;
    }
    const range_split_t s = range_split(pb->vactive, sample_from_fracpos(pb->vpos));
    // Example: buffer_min 8192 gives a low mark of 4096 frames on either side. The buffer is low
    // when behind or ahead falls below that mark.
    const s64 low = pb->buffer_min / 2;
    // A position that is neither in vactive nor at its end skips the low test and counts as ready.
    const bool outside = s.behind < 0;
    if (!outside && (s.behind < low || s.ahead < low)) {
        // READY falls to LOW_FALLING and UNDERRUN rises to LOW_RISING. Both low states hold until
        // the margin recovers.
        if (pb->buffer_state == BUFFER_READY) pb->buffer_state = BUFFER_LOW_FALLING;
        else if (pb->buffer_state == BUFFER_UNDERRUN) pb->buffer_state = BUFFER_LOW_RISING;
        return;
    }
    if (pb->buffer_state == BUFFER_LOW_RISING) pb_log_timed("pb-recover");
    pb->buffer_state = BUFFER_READY;
}

s64 bpos_after_step(const pb_controller *pb, s64 step) {
    s64 f = sample_from_fracpos(pb->vpos);
    if (step < 0) --f;
    if (f < 0) return PB_BPOS_NO_AUDIO;
    const pb_page *page = page_from_vpos(pb, f, 1);
    if (!page) return PB_BPOS_NO_AUDIO;
    // The position maps to the page's slot in the buffer, keeping vpos's fraction. Example:
    // decode_size 4096, idx 3, vsong.start 8192, frame 9000 gives buffer frame 13096.
    return pb->vpos + (s64{page->idx} * pb->decode_size - page->vsong.start) * SND_FRACPOS_ONE;
}

} // namespace

void pb_controller_process(pb_controller *pb) {
    *pb->out.signal = PB_SIGNAL_NONE;
    // With an empty vplay the move is skipped, step stays 0 and only the outputs are published.
    s64 step = 0;
    if (pb->vplay.len != 0) {
        // Step 3: the move, clamped to the virtual time line.
        s64 next = 0;
        // On overflow the sum saturates, and the clamp then brings it back into vsong.
        if (__builtin_add_overflow(pb->vpos, pb->speed, &next)) next = pb->speed < 0 ? INT64_MIN : INT64_MAX;
        next = clamp64(next, fracpos_from_sample(range_start(pb->vsong)), fracpos_from_sample(range_end(pb->vsong)));
        step = next - pb->vpos;
        const bool blocked = step == 0 && pb->speed != 0;

        // Step 4: the frames passed, [u, v).
        const s64 n = sample_from_fracpos(step);
        // At least one frame counts as passed. Example: a step of 2.5 frames from frame 100 gives
        // [100, 102), and a zero step gives [100, 101).
        const s64 t = n < 0 ? -n : (n == 0 ? 1 : n);
        s64 u = sample_from_fracpos(pb->vpos) + (n < 0 ? n : 0);
        // A backward step shorter than a frame covers the frame before the position.
        if (step < 0 && n == 0) --u;
        const period_frames pf{u, u + t};

        // Steps 5 and 6.
        const pb_region region = new_region(pb, pf, blocked);
        const bool overlaps_song = ranges_overlap(pf.u, pf.v, range_start(pb->vplay), range_end(pb->vplay));
        // Only an unblocked move into right padding can raise end-of-song.
        const bool end_of_song = change_region(pb, region, region == REGION_PADDING_RIGHT && !blocked);

        // Steps 7 and 8: audio is missing where the song is, so the position holds still.
        update_buffer_state(pb, pf);
        if (overlaps_song) {
            // Silence with a zero step holds the position until the buffer recovers.
            if (pb->buffer_state == BUFFER_UNDERRUN || pb->buffer_state == BUFFER_LOW_RISING) {
                pb->audio_source = SOURCE_SILENCE;
                step = 0;
            } else {
                pb->audio_source = SOURCE_MAIN;
            }
        } else {
            pb->audio_source = SOURCE_SILENCE;
        }

        // Step 9: one near-end point per period; compared in 64 bits so that points before
        // the song start (a song shorter than 30 s) count as passed.
        const bool in_loop = pb->loop_state == LOOP_ENGAGED &&
                             ranges_overlap(pf.u, pf.v, range_start(pb->vloop), range_end(pb->vloop));
        // Inside an engaged loop, neither near-end nor end-of-song is signalled.
        if (!in_loop) {
            // near_end counts down from at most 5, and point near_end - 1 is tested. The signal
            // value is that count, and it is raised only while the position moves over the song.
            if (overlaps_song && step != 0 && *pb->out.signal == PB_SIGNAL_NONE && pb->near_end > 0 &&
                pb->near_end <= 5 && pf.v >= s64{pb->near_end_pts[pb->near_end - 1]}) {
                *pb->out.signal = static_cast<pb_signal>(pb->near_end);
                --pb->near_end;
            }
            // End-of-song overrides a near-end signal raised in the same period.
            if (end_of_song) *pb->out.signal = PB_SIGNAL_END_SONG;
        }
    }

    // Step 10: outputs from before the move.
    *pb->out.bpos = pb->bpos;
    *pb->out.vpos = pb->vpos;
    // A jump that completed and stopped publishes speed 0 and does not move the position.
    if (pb->jump_state == JUMP_COMPLETED_AND_STOPPED) step = 0;
    *pb->out.speed = step == 0 ? 0 : pb->speed;
    *pb->out.msecs_len = snd_msecs_from_samples(pb->rsong.len);
    // The frame is clamped to vplay before padding is removed, and the u64 cast keeps its low 32
    // bits.
    const s64 pos = clamp64(sample_from_fracpos(pb->vpos), range_start(pb->vplay), range_end(pb->vplay)) - pb->padding;
    *pb->out.pos = static_cast<u32>(static_cast<u64>(pos));
    *pb->out.msecs_pos = snd_msecs_from_samples(*pb->out.pos);

    // Steps 11 to 13.
    pb->vpos += step;
    // bpos is recomputed after the move, while the outputs above still show the position before
    // it.
    pb->bpos = bpos_after_step(pb, step);
    ++pb->frame_count;
}
