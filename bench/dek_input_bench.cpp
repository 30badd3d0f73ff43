// The panel line's receive parser on one full read: 1500 bytes of valid messages (notes and
// controls), and 1500 bytes of 0xFF that are removed one by one.
#include "dek/dek_input.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

class Count final : public dek_input_sink {
  public:
    void note_on(u8, u8) override { ++events; }
    void note_off(u8) override { ++events; }
    void control(u8, u8) override { ++events; }
    void restart() override { ++events; }
    long events = 0;
};

void parse(benchmark::State &state, const std::vector<u8> &chunk) {
    static dek_input in;
    Count sink;
    for (auto _ : state) {
        dek_input_reset(in);
        dek_input_feed(in, chunk, sink);
        benchmark::DoNotOptimize(sink.events);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(chunk.size()));
}

void ValidMessages(benchmark::State &state) {
    std::vector<u8> chunk;
    for (int i = 0; chunk.size() < static_cast<std::size_t>(dek_input::kSize); ++i) {
        const u8 status = i % 3 == 0 ? 0x90 : (i % 3 == 1 ? 0x80 : 0xB0 + (i & 1));
        chunk.insert(chunk.end(), {status, static_cast<u8>(i % 70), static_cast<u8>(i % 128)});
    }
    parse(state, chunk);
}

void AllFF(benchmark::State &state) {
    parse(state, std::vector<u8>(dek_input::kSize, 0xFF));
}

} // namespace

BENCHMARK(ValidMessages);
BENCHMARK(AllFF);
