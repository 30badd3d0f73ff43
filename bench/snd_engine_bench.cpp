// One idle period of the audio thread, measured over the unpaced simulated card: the card's
// clock moves on at once, so the thread runs period after period as fast as its work allows.
#include "snd/snd.h"
#include "snd/engine/snd_context.h"
#include "snd/engine/snd_main.h"
#include "sys/dispatch/dispatch.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <thread>

namespace {

constexpr s64 kPeriodsPerIteration = 256;

void BM_EngineIdlePeriod(benchmark::State &state) {
    static const bool dispatcher = (dispatch_init(), true);
    (void)dispatcher;
    setenv("DECKHOST_RT_SCHED", "0", 1);
    setenv("DECKHOST_PCM_PLAYBACK", "sim:pace=0", 1);
    setenv("DECKHOST_PCM_CAPTURE", "sim:pace=0", 1);
    if (snd_init() != 0) {
        state.SkipWithError("snd_init failed");
        return;
    }
    for (auto _ : state) {
        const s64 until = snd_main_context.frame_count.load() + kPeriodsPerIteration;
        while (snd_main_context.frame_count.load() < until && !snd_realtime_ended()) std::this_thread::yield();
    }
    state.counters["period"] = benchmark::Counter(static_cast<double>(state.iterations() * kPeriodsPerIteration),
                                                  benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    snd_destroy();
}
BENCHMARK(BM_EngineIdlePeriod)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace
