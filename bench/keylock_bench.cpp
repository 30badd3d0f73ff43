// The keylock per 256-frame period (5.8 ms of audio) on a deck playing noise: idle (the deck
// moves as the resampler consumes), crossfading (both read positions transferred with their
// gains every period), retrying a deferred match (the downsampled search every period) and a
// splice start (a match that succeeds, then the first period of its fade).
// After a 2000-period warm-up, 10,000 periods are timed one by one (the keylock's call only,
// not the controller's step); the counters give the median, the 99th percentile and the worst
// period in microseconds, and the allocations and minor page faults of the timed periods,
// which must read 0. Goal: worst under 20 us.
#include "keylock_deck.h"

#include "support/alloccount.h"

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

namespace {

constexpr int kWarmUp = 2000;
constexpr int kTimed = 10000;
constexpr s32 kRateOne = 0x4000;

enum class Mode { idle, crossfading, deferred, splice };

struct Case {
    const char *name;
    Mode mode;
};

constexpr Case kCases[] = {
    {"idle", Mode::idle},
    {"crossfading", Mode::crossfading},
    {"deferred_match", Mode::deferred},
    {"splice_start", Mode::splice},
};

long minorFaults() {
    rusage u{};
    getrusage(RUSAGE_THREAD, &u);
    return u.ru_minflt;
}

double percentile(const std::vector<double> &sorted, double p) {
    return sorted[static_cast<std::size_t>(p * static_cast<double>(sorted.size() - 1))];
}

std::vector<audio16> noise(double seconds) {
    std::vector<audio16> s(2 * static_cast<std::size_t>(seconds * 44100));
    u32 seed = 7;
    for (audio16 &v : s) {
        seed = seed * 1664525u + 1013904223u;
        v = static_cast<audio16>(static_cast<s32>(seed) >> 18);
    }
    return s;
}

// Puts the keylock where the case measures it, before each period.
void prepare(keylock *k, Mode mode) {
    if (mode == Mode::crossfading && k->XFstep == 0) {
        // A fade over the longest length: one step a frame, 256 periods.
        k->XFoffset = k->offset + (100 << 16);
        k->XFratio = 128;
        k->XFstep = 1;
        k->XFade = 0x10000;
    } else if (mode == Mode::deferred) {
        // Read 2000 samples away, beyond the search area: noise matches nothing there, so the
        // match runs and waits again.
        k->offset = 2000 << 16;
        k->XFstep = 0;
        k->XFdefer = 17;
    } else if (mode == Mode::splice) {
        // The current read position lies in the search area: the match succeeds and a fade
        // starts, the most a period does.
        k->XFdefer = 17;
    }
}

void runCase(benchmark::State &state, const Case &c) {
    keylockdeck::Deck d(noise((kWarmUp + kTimed + 600) * 256.0 / 44100.0));
    if (!d.ok()) {
        state.SkipWithError("no memory for the deck");
        return;
    }
    const s32 n = resampler_getNumSamplesForRead(d.rs, 256, kRateOne);
    for (int i = 0; i < 400 && !d.audible(); ++i) d.step(SND_SPEED_NORMAL);
    const auto period = [&] {
        d.step(SND_SPEED_NORMAL);
        prepare(d.kl, c.mode);
    };
    for (int i = 0; i < kWarmUp; ++i) {
        period();
        d.keylock_only(kRateOne, n);
    }
    std::vector<double> us;
    us.reserve(static_cast<std::size_t>(state.max_iterations));
    orvtest::AllocCounter allocations;
    long faulted = 0; // the keylock's own: the deck's step and its fake decoder touch new pages
    for (auto _ : state) {
        period();
        const long faults = minorFaults();
        const auto t0 = std::chrono::steady_clock::now();
        d.keylock_only(kRateOne, n);
        benchmark::ClobberMemory();
        const auto t1 = std::chrono::steady_clock::now();
        faulted += minorFaults() - faults;
        const double seconds = std::chrono::duration<double>(t1 - t0).count();
        state.SetIterationTime(seconds);
        if (us.size() < us.capacity()) us.push_back(seconds * 1e6);
    }
    const std::uint64_t allocated = allocations.count();
    std::sort(us.begin(), us.end());
    if (!us.empty()) {
        state.counters["p50_us"] = percentile(us, 0.50);
        state.counters["p99_us"] = percentile(us, 0.99);
        state.counters["max_us"] = us.back();
    }
    state.counters["allocations"] = static_cast<double>(allocated);
    state.counters["minor_faults"] = static_cast<double>(faulted);
}

const bool kRegistered = [] {
    for (const Case &c : kCases) {
        benchmark::RegisterBenchmark((std::string("BM_Keylock/") + c.name).c_str(),
                                     [&c](benchmark::State &state) { runCase(state, c); })
            ->Iterations(kTimed)
            ->UseManualTime()
            ->Unit(benchmark::kMicrosecond);
    }
    return true;
}();

} // namespace
