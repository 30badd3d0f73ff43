// What the deck's reader asks: buffer positions, contiguous room and stitching across pages.
#include "playback/pb_internal.h"

namespace {

constexpr s32 kUnlimited = 0x7FFFFFFF;

} // namespace

s64 pb_controller_bpos_from_vpos(const pb_controller *pb, s64 vpos) {
    const s64 f = sample_from_fracpos(vpos);
    const pb_page *page = page_from_vpos(pb, f, 1);
    if (!page) return -1;
    return (f - page->vsong.start + s64{page->idx} * pb->decode_size) * SND_FRACPOS_ONE + (vpos & 0xFFFF);
}

s32 pb_controller_contig_samples_available(pb_controller *pb, s64 vpos, s32 samples_needed) {
    if (samples_needed == 0) return 0;
    const int d = samples_needed > 0 ? 1 : -1;
    const s32 unlimited = d * kUnlimited;
    if (pb->region == REGION_NONE || pb->region == REGION_START || pb->region == REGION_END) return unlimited;
    const s64 f = sample_from_fracpos(vpos);
    if (d < 0 && f <= 0) return unlimited;
    const pb_page *page = page_from_vpos(pb, f, d);
    if (!page) return unlimited;

    s64 room = d > 0 ? range_end(page->vsong) - f : f - range_start(page->vsong);
    const s64 needed = samples_needed > 0 ? s64{samples_needed} : -s64{samples_needed};
    // Runs on only where the chain neighbour is also the next page in buffer memory.
    for (u32 pages = 1; room < needed; ++pages) {
        const u32 link = d > 0 ? page->idx_next : page->idx_prev;
        if (link == page->idx || pb->page_count == 0) break;
        if (link >= pb->page_count) {
            PB_CHECK(pb, false, "idx >= 0 && idx < pb->page_count");
            break;
        }
        if (pages >= pb->page_count) {
            pb_report_circular(pb, page, d);
            break;
        }
        const u32 neighbour = (page->idx + pb->page_count + static_cast<u32>(d)) % pb->page_count;
        if (link != neighbour) break;
        page = &pb->pages[link];
        room += page->vsong.len;
    }
    if (!PB_CHECK(pb, room <= pb->buffer_length, "samples_available <= pb->buffer_length")) room = pb->buffer_length;
    if (pb->region == REGION_PADDING_LEFT || pb->region == REGION_PADDING_RIGHT) return unlimited;
    const s32 available = d * orv::sat32(room);
    PB_CHECK(pb, signum(available) == signum(samples_needed), "signum(samples_available) == signum(samples_needed)");
    return available;
}

void pb_controller_postprocess_stitch(pb_controller *pb, s32 samples_used, s64 *bpos_stitch, u32 *blen_stitch) {
    if (!PB_CHECK(pb, bpos_stitch && blen_stitch, "bpos_stitch && blen_stitch")) return;
    const s64 frame = sample_from_fracpos(*bpos_stitch);
    const s64 page_idx = frame >= 0 ? frame >> pb->log2_decode_size : -1;
    if (!PB_CHECK(pb, page_idx >= 0 && page_idx < pb->page_count, "idx < pb->page_count")) {
        *blen_stitch = 0;
        return;
    }
    const pb_page &page = pb->pages[page_idx];
    const int dir = signum(*pb->out.speed);
    PB_CHECK(pb, signum(samples_used) == dir, "signum(samples_used) == dir");
    if (dir == 0) {
        *blen_stitch = 0;
        return;
    }
    const u32 link = dir > 0 ? page.idx_next : page.idx_prev;
    if (link == page.idx) {
        *blen_stitch = 0;
        return;
    }
    if (!PB_CHECK(pb, link < pb->page_count, "idx < pb->page_count")) {
        *blen_stitch = 0;
        return;
    }
    const pb_page &chained = pb->pages[link];
    const s64 start = s64{chained.idx} * pb->decode_size + (dir < 0 ? chained.vsong.len : 0);
    *bpos_stitch = start * SND_FRACPOS_ONE + (*bpos_stitch & 0xFFFF);
    *blen_stitch = chained.vsong.len;
}
