// Reading a deck's decoded audio through its playback controller: where a frame lies in the
// ring, how far the memory runs on, and which page follows at a chain break. Shared by the
// keylock's transfer and its downsampled match.
#pragma once

#include "playback/pb_control.h"
#include "snd/engine/snd_context.h"
#include "snd/engine/snd_units.h"

namespace keylock_detail {

// Frames of the page holding buffer frame b from b to the page's end in direction dir (b
// itself counted); 0 when b lies in no page. Used where the controller answers "unlimited"
// (padding, no song) but a page does hold the frame.
u32 page_room(const pb_controller *pbc, s64 b, int dir);

// Visits count frames of the song's virtual time line starting at virtual frame first and
// running in direction dir (+1 or -1). run(k, b, len) gets the reading-order index k of the
// first frame of a stretch, its ring frame b and its length: frames b, b + dir, ... lie in one
// piece of ring memory. gap(k, len) gets what cannot be read. Every index 0..count-1 is given
// to exactly one call, in order.
template <typename Run, typename Gap>
void read_source(const pb_controller *pbc_c, s64 first, int dir, u32 count, Run &&run, Gap &&gap) {
    // The controller's queries are real-time safe but not const.
    pb_controller *pbc = const_cast<pb_controller *>(pbc_c);
    constexpr s64 kRing = SND_MAINBUFFER_FRAMES;
    constexpr s32 kUnlimited = 0x7FFFFFFF;
    if (count == 0) return;
    const s64 bpos = first >= 0 ? pb_controller_bpos_from_vpos(pbc, fracpos_from_sample(first)) : -1;
    s64 b = bpos >= 0 ? sample_from_fracpos(bpos) : -1;
    if (b < 0 || b >= kRing) {
        gap(0u, count);
        return;
    }
    // The controller measures room from a position: forwards it reads that frame, backwards
    // the frame before it.
    const s64 from = dir > 0 ? first : first + 1;
    const s32 room = pb_controller_contig_samples_available(pbc, fracpos_from_sample(from),
                                                            dir > 0 ? static_cast<s32>(count) : -static_cast<s32>(count));
    u64 limit = room == kUnlimited || room == -kUnlimited ? page_room(pbc, b, dir)
                                                          : static_cast<u64>(room < 0 ? -s64{room} : s64{room});
    const int published = *pbc->out.speed > 0 ? 1 : (*pbc->out.speed < 0 ? -1 : 0);
    u32 k = 0;
    // Each pass takes one page or more; a chain has at most page_count pages.
    for (u32 pass = 0; pass <= pbc->page_count + 1; ++pass) {
        u64 take = count - k < limit ? count - k : limit;
        while (take > 0) {
            const s64 to_end = dir > 0 ? kRing - b : b + 1;
            const u32 seg = static_cast<u32>(static_cast<s64>(take) < to_end ? static_cast<s64>(take) : to_end);
            run(k, b, seg);
            k += seg;
            take -= seg;
            b += dir * s64{seg};
            if (b >= kRing) b -= kRing;
            if (b < 0) b += kRing;
        }
        if (k >= count) return;
        // The memory ends here: continue in the page chained to the one just read. The
        // controller links pages in its published direction only.
        if (dir != published) break;
        s64 last = fracpos_from_sample((b - dir + kRing) % kRing);
        u32 blen = 0;
        pb_controller_postprocess_stitch(pbc, dir * static_cast<s32>(k), &last, &blen);
        if (blen == 0) break;
        b = sample_from_fracpos(last) - (dir > 0 ? 0 : 1);
        if (b < 0 || b >= kRing) break;
        limit = blen;
    }
    gap(k, count - k);
}

} // namespace keylock_detail
