// The assertion reporter and the debug dump.
#include "playback/pb_internal.h"

#include "sys/dispatch/systime.h"
#include "sys/proc/verbose.h"

#include <atomic>

namespace {

// Process-wide: only the first failure of any controller prints.
std::atomic<u32> g_failures{0};

// Both ends of the range are checked, so a negative or corrupted state value prints "?" instead of
// reading outside the table.
const char *name_of(std::span<const char *const> names, int s) {
    return s >= 0 && static_cast<std::size_t>(s) < names.size() ? names[static_cast<std::size_t>(s)] : "?";
}

// Each table is indexed by the enum value, so its order must match the enumeration's.
constexpr const char *kDecodeNames[] = {"DECODE_OFF",     "DECODE_REQUIRED", "DECODE_REQUESTED", "DECODE_PENDING",
                                        "DECODE_DONE",    "DECODE_ABORTING", "DECODE_ABORTED"};
constexpr const char *kJumpNames[] = {"JUMP_OFF",       "JUMP_BUFFERING", "JUMP_READY",
                                      "JUMP_UNDERRUN",  "JUMP_IMMINENT",  "JUMP_NOW",
                                      "JUMP_COMPLETED", "JUMP_COMPLETED_AND_STOPPED", "JUMP_COMPLETED_AND_STARTED"};
constexpr const char *kBufferNames[] = {"BUFFER_UNDERRUN", "BUFFER_LOW_RISING", "BUFFER_LOW_FALLING", "BUFFER_READY"};
constexpr const char *kPageNames[] = {"FREE", "USED", "DECODING", "CACHE", "DROPPED"};

// Checks the page invariants and prints what breaks them. idx must equal the slot, and a free page
// must have an empty range and the reverse. Each forward link must be answered by the next page's
// back link, and a page must end where its successor starts.
void dump_page(const pb_controller *pb, u32 i) {
    const pb_page &pg = pb->pages[i];
    if (pg.idx != i) pb_log("CONSTRAINT VIOLATION pb->pages[i].idx != i; i = %i, idx = %i\n", pb_n(i), pb_n(pg.idx));
    if (pg.state == PAGE_FREE && pg.vsong.len != 0) pb_log("Page %i is free but has length %u\n", pb_n(i), pb_n(pg.vsong.len));
    if (pg.vsong.len == 0 && pg.state != PAGE_FREE)
        pb_log("Page %i has length 0 but is not free (state=%i)\n", pb_n(i), pb_n(pg.state));
    // An untouched free page, linked only to itself, is left out of the listing.
    if (pg.state == PAGE_FREE && pg.idx_next == i && pg.idx_prev == i) return;
    pb_log("\tpage %2i: [%i <- -> %i] %s", pb_n(i), pb_n(pg.idx_prev), pb_n(pg.idx_next), name_of(kPageNames, pg.state));
    pb_log(" ref %u v(%u, %u) ", pb_n(pg.refcnt), pb_n(pg.vsong.start), pb_n(pg.vsong.len));
    if (pg.idx_next != i) {
        // A link past page_count cannot be followed, so -1 stands for the back link it cannot
        // read.
        if (pg.idx_next >= pb->page_count) {
            pb_log("[CONSTRAINT VIOLATION %i -> %i; %i <- %i] ", pb_n(i), pb_n(pg.idx_next), pb_n(-1), pb_n(pg.idx_next));
        } else {
            const pb_page &next = pb->pages[pg.idx_next];
            if (next.idx_prev != i)
                pb_log("[CONSTRAINT VIOLATION %i -> %i; %i <- %i] ", pb_n(i), pb_n(pg.idx_next), pb_n(next.idx_prev),
                       pb_n(pg.idx_next));
            if (range_end(pg.vsong) != range_start(next.vsong))
                pb_log("[SONG CONTIGUITY BROKEN %u linked to %u] ", range_end(pg.vsong), range_start(next.vsong));
        }
    }
    pb_log("\n");
}

} // namespace

const char *pb_decode_state_name(int s) {
    return name_of(kDecodeNames, s);
}
const char *pb_jump_state_name(int s) {
    return name_of(kJumpNames, s);
}
const char *pb_buffer_state_name(int s) {
    return name_of(kBufferNames, s);
}

u32 pb_assert_failures() {
    return g_failures.load(std::memory_order_relaxed);
}

// fetch_add returns the count before the increment, so only the call that raises it from 0 prints
// and dumps. Later failures only count. Relaxed ordering suffices because nothing else is
// published with the counter. The result is cond, so callers can branch on the check.
bool pb_check(const pb_controller *pb, bool cond, const char *text, int line) {
    if (cond) return true;
    if (g_failures.fetch_add(1, std::memory_order_relaxed) == 0) {
        pb_log("pb_control assertion failure, \"%s\" (line %i)\n", text, pb_n(line));
        pb_controller_print_state(pb);
    }
    return false;
}

void pb_log_timed(const char *text) {
    if (verbose) {
        const s64 ns = sys_realtime_ns();
        // Prints seconds modulo 1000 and microseconds. For example, ns 1234567890123 prints as
        // 234.567890.
        pb_log("PB time %03ld.%06ld: %s\n", (ns / 1000000000) % 1000, (ns % 1000000000) / 1000, text);
    } else {
        pb_log("%s\n", text);
    }
}

void pb_controller_print_state(const pb_controller *pb) {
    if (!pb) return;
    if (pb->vplay.len == 0) {
        pb_log("No song\n");
        return;
    }
    for (u32 i = 0; i < pb->page_count; ++i) dump_page(pb, i);
    // With no page under decode, the range prints as zeros and the page as 255, one past the
    // largest index.
    const pb_page *dp = pb->decode_page;
    const u32 pos = pb->out.decode_pos ? *pb->out.decode_pos : 0;
    const u32 len = pb->out.decode_len ? *pb->out.decode_len : 0;
    const u32 trg = pb->out.decode_trg ? *pb->out.decode_trg : 0;
    pb_log("\tdecode: v(%u, %u) r(%u, %u) -> page %u (bpos %u)\n", pb_n(dp ? dp->vsong.start : 0),
           pb_n(dp ? dp->vsong.len : 0), pb_n(pos), pb_n(len), pb_n(dp ? dp->idx : 255), pb_n(trg));
    pb_log("\tvpos: %u", sample_from_fracpos(pb->vpos));
    // The no-audio marker and negative positions print as silence. Otherwise the page is the frame
    // shifted by log2_decode_size, so frame 10000 with decode_size 4096 is page 2.
    if (pb->bpos == PB_BPOS_NO_AUDIO || pb->bpos < 0) {
        pb_log("  bpos: (silence)");
    } else {
        const s64 b = sample_from_fracpos(pb->bpos);
        pb_log("  bpos: %u (page %u)", b, b >> pb->log2_decode_size);
    }
    // The speed is shown both as its low 32 bits and as a ratio to SND_SPEED_NORMAL.
    pb_log("  speed: %i (%f)\n", pb_n(snd_lo32(pb->speed)), static_cast<double>(pb->speed) / static_cast<double>(SND_SPEED_NORMAL));
    pb_log("\tdecode_state: %s\n", pb_decode_state_name(pb->decode_state));
    pb_log("\tjump_state: %s\n", pb_jump_state_name(pb->jump_state));
    pb_log("\tbuffer_state: %s\n", pb_buffer_state_name(pb->buffer_state));
}
