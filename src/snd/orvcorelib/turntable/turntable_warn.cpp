// Near-saturation warnings: recorded by the real-time step, printed by a normal thread.
#include "turntable/turntable_math.h"

#include "orvsys/rtcount.h"

#include <atomic>
#include <cstdio>

namespace orv::tt {

namespace {

// One second of model time in steps; at least one step before ttconst is set.
u32 stepsPerSecond() {
    const s32 steps = ttconst.fs >> 20;
    return steps > 0 ? static_cast<u32>(steps) : 1u;
}

} // namespace

void warnNearSaturation(turntable_warnings &w, const frac_t *operands, int count, frac_t result) {
    rtcountAdd(w.total);
    // Only the step writes `written`; the reporter's `read` tells which slots it has printed.
    const u32 written = w.written;
    const u32 read = std::atomic_ref<u32>(w.read).load(std::memory_order_acquire);
    if (w.quiet_steps > 0 || written - read >= TT_WARNING_SLOTS) {
        if (w.left_out < 0xFFFFFFFFu) ++w.left_out;
        return;
    }
    turntable_warning &slot = w.slots[written % TT_WARNING_SLOTS];
    const int n = count < 4 ? count : 4;
    for (int i = 0; i < 4; ++i) slot.operands[i] = i < n ? operands[i] : 0;
    slot.operand_count = static_cast<u32>(n);
    slot.result = result;
    slot.left_out = w.left_out;
    std::atomic_ref<u32>(w.written).store(written + 1, std::memory_order_release);
    w.left_out = 0;
    w.quiet_steps = stepsPerSecond();
}

} // namespace orv::tt

u32 turntable_report_warnings(turntable *tt) {
    if (!tt) return 0;
    turntable_warnings &w = tt->warnings;
    const u32 written = std::atomic_ref<u32>(w.written).load(std::memory_order_acquire);
    u32 read = w.read;
    u32 printed = 0;
    for (; read != written; ++read, ++printed) {
        const turntable_warning &slot = w.slots[read % TT_WARNING_SLOTS];
        // Formatted into the stack and written with one call, so lines of several turntables
        // never interleave.
        char line[256];
        int len = std::snprintf(line, sizeof line, "WARNING: TT near saturation: ");
        for (u32 i = 0; i < slot.operand_count && i < 4; ++i)
            len += std::snprintf(line + len, sizeof line - static_cast<size_t>(len), i ? " * %lf" : "%lf",
                                 turntable_to_double(slot.operands[i]));
        len += std::snprintf(line + len, sizeof line - static_cast<size_t>(len), " = %lf (max 2048)",
                             turntable_to_double(slot.result));
        if (slot.left_out > 0)
            len += std::snprintf(line + len, sizeof line - static_cast<size_t>(len), " [%u more left out]",
                                 slot.left_out);
        std::snprintf(line + len, sizeof line - static_cast<size_t>(len), "\n");
        std::fputs(line, stdout);
        // The slot is free again only once it has been formatted.
        std::atomic_ref<u32>(w.read).store(read + 1, std::memory_order_release);
    }
    return printed;
}
