// Per-call times of the library's benchmarks: the percentiles a user feels (the median and the
// rare slow call) rather than the mean Google Benchmark prints.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <vector>

namespace dbbench {

// Returns: the p-th quantile (0..1) of values by nearest rank; 0 for none.
inline double percentile(std::vector<double> values, double p) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const auto rank = static_cast<std::size_t>(std::ceil(p * static_cast<double>(values.size())));
    return values[std::min(values.size() - 1, rank > 0 ? rank - 1 : 0)];
}

// Microseconds since start.
inline double microsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
}

// Sets the counters p50_us, p99_us and max_us of state from per-call times.
inline void reportPercentiles(benchmark::State &state, const std::vector<double> &us) {
    state.counters["p50_us"] = percentile(us, 0.50);
    state.counters["p99_us"] = percentile(us, 0.99);
    state.counters["max_us"] = percentile(us, 1.0);
}

// Runs fn once per iteration, timing each call, and reports the percentiles; when fn returns
// false the run stops there with failure as its error.
template <typename Fn>
void timed(benchmark::State &state, const char *failure, Fn fn) {
    std::vector<double> us;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const bool ok = fn();
        us.push_back(microsSince(start));
        if (!ok) {
            state.SkipWithError(failure);
            return;
        }
    }
    reportPercentiles(state, us);
}

} // namespace dbbench
