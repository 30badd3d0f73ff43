// The overlay's drawing: ns per column of the strip drawer for the 8-column strip a scrolling
// pane draws each frame and for the 420-column pane a reset or the plain layout redraws; and
// whole frames of the two-pane and plain layouts on the file framebuffer, with the
// allocations and minor page faults of the timed frames (both must read 0).
//
// The vertical-sync pacing (590 to 601 frames in 10 s at 16667 us) is measured with
// bench/overlay_run_period.sh.
#include "lcd/overlay/lcd_strip.h"
#include "lcd/overlay_rig.h"
#include "support/alloccount.h"

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <vector>

namespace {

constexpr s32 kStride = 630;
constexpr s32 kRows = 60;

long minorFaults() {
    rusage u{};
    getrusage(RUSAGE_THREAD, &u);
    return u.ru_minflt;
}

void stripColumns(benchmark::State &state) {
    const s32 width = static_cast<s32>(state.range(0));
    overlay_synth::params p;
    overlay_synth song(p);
    std::vector<songanalysis_wfv_struct> points(3360);
    u32 count = static_cast<u32>(points.size());
    song.read_waveform(points.data(), 50000, &count);
    std::vector<u16> types(kStride);
    lcd_wfv_struct cache{points.data(), 3360, 10000, static_cast<s32>(count), types.data(), kStride};
    std::vector<u16> pane(static_cast<std::size_t>(kStride * kRows));
    const u32 cursors[LCD_CURSORS] = {61000,           LCD_NO_POSITION, LCD_NO_POSITION, 59000,
                                      LCD_NO_POSITION, LCD_NO_POSITION, LCD_NO_POSITION};
    const u32 loop[2] = {59500, 60500};
    s32 column = 0;
    for (auto _ : state) {
        const s32 n = width + column <= kStride ? column : 0;
        lcd_fb_draw_wave_part(&song, &cache, cursors, loop, LCD_LOOP_ENGAGED, pane.data() + n, width,
                              11580 + 2 * n, 2.0f, lcd_strip_geom{kStride, kRows});
        column = (column + 8) % (kStride - 8);
        benchmark::DoNotOptimize(pane.data());
    }
    state.counters["ns_per_column"] =
        benchmark::Counter(static_cast<double>(width),
                           benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(stripColumns)->Arg(8)->Arg(420);

void frames(benchmark::State &state) {
    OverlayRig rig(state.range(0) != 0 ? "2panel=off" : "");
    if (rig.init() != 0) {
        state.SkipWithError("no overlay");
        return;
    }
    rig.deck("A:synthetic:pos=60000,step=17,hot1=61000,cue=59000");
    rig.deck("B:synthetic:bpm=93,pos=30000,step=17,loop=29000:31000");
    for (int i = 0; i < 200; ++i) lcd_overlay_frame(&rig.o);
    orvtest::AllocCounter allocations;
    const long faults = minorFaults();
    for (auto _ : state) lcd_overlay_frame(&rig.o);
    state.counters["allocations"] = static_cast<double>(allocations.count());
    state.counters["minor_faults"] = static_cast<double>(minorFaults() - faults);
}
BENCHMARK(frames)->ArgName("plain")->Arg(0)->Arg(1);

} // namespace
