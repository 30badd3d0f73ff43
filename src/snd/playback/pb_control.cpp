// Construction, song events and the position queries.
#include "playback/pb_internal.h"

#include <algorithm>
#include <bit>
#include <new>

namespace {

// Silent frames added before and after the song on the virtual time line. The first song frame is
// virtual frame 0x8000, and vsong is 2 * 0x8000 frames longer than the song.
constexpr u32 kPadding = 0x8000;
// Distances back from the end for the five near-end points, in ascending order. Entry i goes into
// near_end_pts[i], with 2000 ms first and 30000 ms last.
constexpr u32 kNearEndMsecs[5] = {2000, 5000, 10000, 20000, 30000};

// Returns the virtual frame lying msecs before end_frame. For a short song it can fall before the
// song start, in the left padding. sat32 clamps the difference to the s32 range.
s32 near_end_point(s64 end_frame, u32 msecs) {
    return orv::sat32(end_frame - snd_samples_from_msecs(msecs));
}

// Each output pointer falls back on its own to the matching field of own_out when out is null or
// that member is null. Every out pointer is therefore non-null afterwards, and the events write
// through them without checking. Passing null points all of them back at private storage.
void bind_outputs(pb_controller *pb, const pb_controller_outputs *out) {
    pb_output_store &own = pb->own_out;
    pb->out.signal = out && out->signal ? out->signal : &own.signal;
    pb->out.bpos = out && out->bpos ? out->bpos : &own.bpos;
    pb->out.vpos = out && out->vpos ? out->vpos : &own.vpos;
    pb->out.speed = out && out->speed ? out->speed : &own.speed;
    pb->out.decode_pos = out && out->decode_pos ? out->decode_pos : &own.decode_pos;
    pb->out.decode_len = out && out->decode_len ? out->decode_len : &own.decode_len;
    pb->out.decode_trg = out && out->decode_trg ? out->decode_trg : &own.decode_trg;
    pb->out.msecs_pos = out && out->msecs_pos ? out->msecs_pos : &own.msecs_pos;
    pb->out.msecs_len = out && out->msecs_len ? out->msecs_len : &own.msecs_len;
    pb->out.pos = out && out->pos ? out->pos : &own.pos;
}

} // namespace

// Pages are decode_size frames each, so a frame maps to its page by shifting right by log2. For
// example, mainbuffer_len 65536 with decode_size 4096 gives log2 12 and 16 pages. A remainder
// smaller than one page is dropped.
pb_controller *pb_controller_new(u32 mainbuffer_len, u32 trans_len, u32 decode_size) {
    // A controller without pages could never play; links are one byte.
    if (!std::has_single_bit(decode_size)) return nullptr;
    // countr_zero of a single-bit value is its base-2 logarithm.
    const u32 log2 = static_cast<u32>(std::countr_zero(decode_size));
    const u32 page_count = mainbuffer_len >> log2;
    if (page_count == 0 || page_count > PB_MAX_PAGES) return nullptr;
    // Value-initialisation zeroes every field, so states start at their 0 members.
    pb_controller *pb = new (std::nothrow) pb_controller{};
    if (!pb) return nullptr;
    pb->pages.reset(new (std::nothrow) pb_page[page_count]{});
    // The controller is freed again so that nothing leaks when the page array cannot be had.
    if (!pb->pages) {
        delete pb;
        return nullptr;
    }
    pb->log2_decode_size = log2;
    pb->page_count = page_count;
    // trans_len is kept as buffer_min. The decode decision compares half of it against the reserve
    // while a jump buffers.
    pb->buffer_min = trans_len;
    pb->buffer_length = mainbuffer_len;
    pb->decode_size = decode_size;
    // Binding to private storage first means event_new_song can write the decode outputs before
    // the deck calls setOutPtrs.
    bind_outputs(pb, nullptr);
    return pb;
}

// Deleting null does nothing. The page array goes with the controller through its unique_ptr.
void pb_controller_destroy(pb_controller *pb) {
    delete pb;
}

void pb_controller_setOutPtrs(pb_controller *pb, const pb_controller_outputs *out) {
    bind_outputs(pb, out);
}

// Lays out the time line. vsong is [0, len + 0x10000), and vplay holds the song at [0x8000, 0x8000
// + len). rsong maps virtual frame v to file frame v - padding + rsong.start. For example, start
// 1000 and len 441000 give vsong (0, 506536) and vplay (32768, 441000), and virtual frame 32768
// reads file frame 1000.
void pb_controller_event_new_song(pb_controller *pb, u32 start, u32 len, bool allow_jumps, pb_seek_mode seek_mode) {
    // The clamp keeps len plus both paddings inside the 32-bit range limits that PB_MAX_SONG_LEN
    // encodes.
    if (len > PB_MAX_SONG_LEN) len = PB_MAX_SONG_LEN;
    pb->vsong = {0, len + 2 * kPadding};
    pb->rsong = {start, len};
    pb->padding = kPadding;
    pb->vplay = {kPadding, len};
    // Nothing is decoded yet, so the active stretch is empty at the first song frame.
    pb->vactive = {kPadding, 0};
    pb->vloop = {0, 0};
    pb->decode_page = nullptr;
    pb->decode_stale = false;
    pb->near_end = 5;
    for (int i = 0; i < 5; ++i) pb->near_end_pts[i] = near_end_point(range_end(pb->vplay), kNearEndMsecs[i]);
    pb->near_end_from_analysis = false;
    // The play position starts on the first song frame, where get_position returns 0.
    pb->vpos = fracpos_from_sample(kPadding);
    pb->bpos = 0;
    // Each page becomes a chain of one, linked to itself, free, unpinned and with an empty range.
    // The u8 cast cannot truncate because page_count is at most 255.
    for (u32 i = 0; i < pb->page_count; ++i) {
        const u8 idx = static_cast<u8>(i);
        pb->pages[i] = pb_page{idx, idx, idx, PAGE_FREE, 0, {0, 0}};
    }
    // A default trigger has an empty vsong, which marks it unset.
    for (pb_trigger &t : pb->triggers) t = pb_trigger{};
    pb->max_decode_vpos = kPadding;
    pb->vjump_pos = 0;
    pb->jumps_allowed = allow_jumps;
    pb->seek_mode = seek_mode;
    *pb->out.decode_pos = 0;
    *pb->out.decode_len = 0;
    *pb->out.decode_trg = 0;
    pb->buffer_state = BUFFER_UNDERRUN;
    pb->decode_state = DECODE_OFF;
    pb->region = REGION_NONE;
    pb->loop_state = LOOP_OFF;
    pb->jump_state = JUMP_OFF;
    pb->jump_trigger = nullptr;
}

// Only the two permissions change. Triggers already set and the jump state stay as they are.
void pb_controller_event_new_analysis(pb_controller *pb, bool allow_jumps, pb_seek_mode seek_mode) {
    pb->seek_mode = seek_mode;
    pb->jumps_allowed = allow_jumps;
}

// Only marks the decode as aborting. decoder_done then moves it to DECODE_ABORTED, and
// setup_decode frees the page.
void pb_controller_event_stop_song(pb_controller *pb) {
    pb->decode_state = DECODE_ABORTING;
}

namespace {

// A longer song turns frames that were decoded as padding (silence, or never written past the
// old end) into song frames: the pages holding them are given back, unpinned, to be decoded
// again; one under decode is thrown away when it completes.
void release_new_song_frames(pb_controller *pb, s64 from, s64 to) {
    for (u32 i = 0; i < pb->page_count; ++i) {
        pb_page *page = &pb->pages[i];
        // The loop visits only pages in use whose range overlaps [from, to).
        if (page->state == PAGE_FREE || !ranges_overlap(range_start(page->vsong), range_end(page->vsong), from, to)) continue;
        // A page being written cannot be freed now. It is marked stale, so DECODE_DONE skips
        // pinning it and DECODE_ABORTED frees it.
        if (page == pb->decode_page) {
            pb->decode_stale = true;
            continue;
        }
        // Each set trigger's window is walked page by page. Every pin it holds on this page is
        // dropped and counted as uncached again, so the cache decode fetches the page anew. The
        // refcnt test keeps the count from going below zero.
        for (pb_trigger &t : pb->triggers) {
            if (!trigger_is_set(t)) continue;
            for (s64 p = t.vsong.start; p < range_end(t.vsong); p += pb->decode_size) {
                if (page->refcnt == 0 || page_from_vpos(pb, p, 1) != page) continue;
                --page->refcnt;
                ++t.uncached_pages;
            }
        }
        page_change_state(pb, page, PAGE_FREE);
    }
    // Rounds from down to a page boundary. For example, with decode_size 4096, from 70000 gives
    // cut 69632. vactive is then cut there: (65536, 8192) becomes (65536, 4096), and a stretch
    // starting at or after cut becomes empty.
    const s64 cut = from & ~(s64{pb->decode_size} - 1);
    if (range_end(pb->vactive) > cut) pb->vactive.len = pb->vactive.start < cut ? static_cast<u32>(cut - pb->vactive.start) : 0;
}

} // namespace

void pb_controller_event_update_length(pb_controller *pb, u32 new_len) {
    if (new_len > PB_MAX_SONG_LEN) new_len = PB_MAX_SONG_LEN;
    // A deck that ran out of its song stands in the padding after its end. A shorter length
    // (the exact one that comes with the song's analysis) must not put it outside the song: the
    // length is then kept just long enough to hold the position.
    const s64 pos = sample_from_fracpos(pb->vpos);
    if (point_in_range(pos, pb->vsong)) {
        // This is the shortest length whose vsong still ends past pos. For example, with rsong.len
        // 100000 the vsong end is 165536. With pos 140000, holds_pos is 140000 - 165536 + 100000 +
        // 1 = 74465, and the new vsong end becomes 74465 + 65536 = 140001.
        const s64 holds_pos = pos - range_end(pb->vsong) + s64{pb->rsong.len} + 1;
        if (s64{new_len} < holds_pos) new_len = static_cast<u32>(std::min<s64>(holds_pos, PB_MAX_SONG_LEN));
    }
    // Only growth turns padding frames into song frames, namely those from the old song end up to
    // the new one.
    if (new_len > pb->rsong.len) release_new_song_frames(pb, range_end(pb->vplay), s64{pb->vplay.start} + new_len);
    // d may be negative. vplay, vsong and the near-end points all shift by the same amount, so the
    // right padding keeps its size.
    const s64 d = s64{new_len} - pb->rsong.len;
    pb->rsong.len = new_len;
    pb->vplay = range_make(pb->vplay.start, s64{pb->vplay.len} + d);
    pb->vsong = range_make(pb->vsong.start, s64{pb->vsong.len} + d);
    if (!pb->near_end_from_analysis) {
        for (s32 &pt : pb->near_end_pts) pt = orv::sat32(s64{pt} + d);
    }
    PB_CHECK(pb, point_in_range(sample_from_fracpos(pb->vpos), pb->vsong),
             "point_in_range(sample_from_fracpos(pb->vpos), &pb->vsong)");
}

void pb_controller_event_audio_end_set(pb_controller *pb, u32 audio_end) {
    // audio_end counts from the first song frame, not from the file start. The flag set below
    // keeps later length updates from moving these points.
    const s64 end = s64{pb->vplay.start} + snd_samples_from_msecs(audio_end);
    for (int i = 0; i < 5; ++i) pb->near_end_pts[i] = near_end_point(end, kNearEndMsecs[i]);
    pb->near_end_from_analysis = true;
}

u32 pb_controller_get_position(const pb_controller *pb) {
    // The conversion from signed through u64 to u32 is modular. A position 16 frames into the left
    // padding therefore reads 0xFFFFFFF0.
    return static_cast<u32>(static_cast<u64>(sample_from_fracpos(pb->vpos) - pb->padding));
}

void pb_controller_get_reserve(const pb_controller *pb, s32 *behind, s32 *ahead) {
    // range_split yields -1 on both sides outside the active stretch. sat32 only clamps, so each
    // result still fits in s32.
    const range_split_t s = range_split(pb->vactive, sample_from_fracpos(pb->vpos));
    if (behind) *behind = orv::sat32(s.behind);
    if (ahead) *ahead = orv::sat32(s.ahead);
}
