/*
 * Times stretches of code in clock ticks. Start records the tick count. Stop takes the difference
 * and folds it into the minimum, maximum, total, frame count and a two-column histogram, and the
 * getters turn those tick figures into microseconds. Each profiler holds a clock reference from
 * orvprofiler_new until orvprofiler_destroy. The first creation in the process also measures,
 * once, the mean cost of an empty start/stop pair into clock_self_time. Frame count 0 and the
 * kNoMinimum sentinel let the getters return 0 before anything was measured.
 */
#include "orvsys/orvprofiler.h"

#include "orvsys/debugmsg.h"
#include "orvsys/orvclock.h"
#include "orvsys/orvprofiler_histogram.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>

// Mean microseconds of one empty start/stop pair, truncated; written only by measureSelfTime under
// the once flag.
s32 clock_self_time = 0;

namespace {

// Sentinel above any real duration, so the first positive duration always replaces it.
constexpr s64 kNoMinimum = s64{1} << 62;
constexpr int kSelfTimePairs = 1000;

// Ticks to microseconds, bounded to the u32 the getters return.
u32 ticksToMicros(double ticks) {
    // Assumes clock_getFreq is ticks per second: 4800 ticks at 48,000,000 gives 100 us.
    const double us = ticks * 1e6 / clock_getFreq();
    // A zero or negative duration, or a NaN, yields 0.
    if (!(us > 0.0)) return 0;
    // Clamps at the u32 maximum, else truncates: 99.9 us gives 99.
    return us >= 4294967295.0 ? 0xFFFFFFFFu : static_cast<u32>(us);
}

void countInHistogram(orvprofiler_struct *p, s64 d) {
    const orv::HistogramCell cell = orv::profilerHistogramCell(d);
    // Every stop lands here, non-positive durations included, in the cell profilerHistogramCell
    // picks.
    ++p->log_histogram[cell.row][cell.column];
}

// A self-time below 1 us stores 0, so "measured" is a flag of its own: otherwise every
// new profiler would measure again.
std::once_flag s_selfTimeOnce;

// On a scratch profiler, so that no caller's histogram holds the 1000 calibration pairs.
void measureSelfTime() {
    // Zeroed, then reset so its minimum holds the sentinel like any new profiler.
    orvprofiler_struct scratch{};
    orvprofiler_reset(&scratch);
    clock_ref(&scratch);
    s64 sum = 0;
    for (int i = 0; i < kSelfTimePairs; ++i) {
        orvprofiler_start(&scratch);
        sum += orvprofiler_stop(&scratch);
    }
    clock_unref(&scratch);
    // Truncating mean of the microsecond results: a sum of 1500 over 1000 pairs stores 1.
    clock_self_time = static_cast<s32>(sum / kSelfTimePairs);
    debugmsg("self-time: %i\n", clock_self_time);
}

} // namespace

orvprofiler_struct *orvprofiler_new(const char *name) {
    auto *p = static_cast<orvprofiler_struct *>(std::calloc(1, sizeof(orvprofiler_struct)));
    if (p == nullptr) return nullptr;
    // calloc already zeroed the name, so copying at most 31 bytes always leaves a terminator.
    if (name != nullptr) std::strncpy(p->name, name, sizeof p->name - 1);
    orvprofiler_reset(p);
    clock_ref(p);
    // Runs after this profiler is set up; concurrent callers wait until the measurement ends.
    std::call_once(s_selfTimeOnce, measureSelfTime);
    return p;
}

orvprofiler_struct *orvprofiler_destroy(orvprofiler_struct *p) {
    if (p != nullptr) {
        clock_unref(p);
        std::free(p);
    }
    // Lets a caller write p = orvprofiler_destroy(p).
    return nullptr;
}

void orvprofiler_reset(orvprofiler_struct *p) {
    p->start = 0;
    p->end = 0;
    p->duration = 0;
    p->maximum = 0;
    p->total = 0;
    p->frameCnt = 0;
    // Name and histogram are left as they are.
    p->minimum = kNoMinimum;
}

void orvprofiler_start(orvprofiler_struct *p) {
    p->end = 0;
    p->start = clock_getCount(p);
}

u32 orvprofiler_stop(orvprofiler_struct *p) {
    p->end = clock_getCount(p);
    const s64 d = p->end - p->start;
    // Only positive durations enter minimum, maximum and total, but every stop counts a frame.
    // Durations 10, 0 and 20 ticks give total 30 over 3 frames, an average of 10.
    if (d > 0) {
        if (d < p->minimum) p->minimum = d;
        if (d > p->maximum) p->maximum = d;
        p->total += d;
    }
    countInHistogram(p, d);
    p->frameCnt += 1;
    p->duration = d;
    // Cleared so that a stop with no new start measures from tick 0.
    p->start = 0;
    p->end = 0;
    return ticksToMicros(static_cast<double>(d));
}

u32 orvprofiler_getMinimum(const orvprofiler_struct *p) {
    // The minimum stays at the sentinel when every stop was non-positive.
    if (p->frameCnt == 0 || p->minimum == kNoMinimum) return 0;
    return ticksToMicros(static_cast<double>(p->minimum));
}

u32 orvprofiler_getMaximum(const orvprofiler_struct *p) {
    return p->frameCnt == 0 ? 0 : ticksToMicros(static_cast<double>(p->maximum));
}

u32 orvprofiler_getAverage(const orvprofiler_struct *p) {
    if (p->frameCnt == 0) return 0;
    // Divided in doubles, then truncated by ticksToMicros.
    return ticksToMicros(static_cast<double>(p->total) / static_cast<double>(p->frameCnt));
}

void orvprofiler_print(const orvprofiler_struct *p) {
    if (p->frameCnt == 0) return;
    std::printf("\nprofiler: name=%s nframes=%d mean=%d, min=%d, max=%d, total=%ld\n", p->name,
                static_cast<int>(p->frameCnt), static_cast<int>(orvprofiler_getAverage(p)),
                static_cast<int>(orvprofiler_getMinimum(p)), static_cast<int>(orvprofiler_getMaximum(p)),
                static_cast<long>(ticksToMicros(static_cast<double>(p->total))));
}

void orvprofiler_printHistogramData(const orvprofiler_struct *p, FILE *file) {
    if (file == nullptr || p->frameCnt == 0) return;
    const double usPerTick = 1e6 / clock_getFreq();
    const char *n = p->name;
    std::fprintf(file, "prof_%s.mat = [\n", n);
    std::fprintf(file, "0 %i\n", static_cast<int>(p->log_histogram[0][0]));
    // Rows are listed while 2^i ticks is within the maximum. Row i's two x values are 2^(i-1) and
    // 2^(i-1)+2^(i-2) ticks, so row 3 gives 4 and 6 ticks, in microseconds.
    for (int i = 1; i < 32 && std::ldexp(1.0, i) <= static_cast<double>(p->maximum); ++i) {
        std::fprintf(file, "%.2f %i\n", std::ldexp(1.0, i - 1) * usPerTick,
                     static_cast<int>(p->log_histogram[i][0]));
        std::fprintf(file, "%.2f %i\n", (std::ldexp(1.0, i - 1) + std::ldexp(1.0, i - 2)) * usPerTick,
                     static_cast<int>(p->log_histogram[i][1]));
    }
    std::fprintf(file, "];\n");
    // MATLAB/Octave syntax builds a struct prof_<name> with x, y, min, max and mean.
    std::fprintf(file, "prof_%s.x = prof_%s.mat(:,1);\n", n, n);
    std::fprintf(file, "prof_%s.y = prof_%s.mat(:,2);\n", n, n);
    std::fprintf(file, "prof_%s = rmfield(prof_%s, 'mat');\n", n, n);
    std::fprintf(file, "prof_%s.min = %u;\n", n, orvprofiler_getMinimum(p));
    std::fprintf(file, "prof_%s.max = %u;\n", n, orvprofiler_getMaximum(p));
    std::fprintf(file, "prof_%s.mean = %u;\n", n, orvprofiler_getAverage(p));
    std::fprintf(file, "\n");
}
