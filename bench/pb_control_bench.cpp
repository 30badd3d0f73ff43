// The playback controllers' share of the audio thread: pb_controller_setup_decode and
// pb_controller_process for seven decks per period, in ns per deck-period. The decks play as
// a set would: normal and pitched speeds, reverse, a scratch, a stopped deck, a loop and
// hot cues, with a decoder that answers in the next period.
#include "snd/playback/pb_harness.h"

#include <benchmark/benchmark.h>

#include <array>
#include <memory>

namespace {

using pbtest::Deck;
using pbtest::kSecond;
constexpr int kDecks = 7;

void start_decks(std::array<std::unique_ptr<Deck>, kDecks> &decks) {
    const s64 speeds[kDecks] = {SND_SPEED_NORMAL, 0x10F5C28, -SND_SPEED_NORMAL, 0, 2 * SND_SPEED_NORMAL,
                                SND_SPEED_NORMAL / 2, SND_SPEED_NORMAL};
    for (int i = 0; i < kDecks; ++i) {
        decks[i] = std::make_unique<Deck>();
        Deck &d = *decks[i];
        d.dec.fill = false;
        d.load(5 * 60 * kSecond);
        pb_controller_trigger_set(d.pb, PB_TRIGGER_CUE, 0);
        pb_controller_trigger_set(d.pb, PB_TRIGGER0, 60 * kSecond);
        pb_controller_trigger_set(d.pb, PB_TRIGGER1, 90 * kSecond);
        pb_controller_special_jump(d.pb, 30 * kSecond, PB_TRIGGER_SYNC);
        d.pb->speed = speeds[i];
    }
    // One deck loops two seconds.
    pb_controller_loop_replace(decks[6]->pb, 40 * kSecond, 42 * kSecond, true);
    for (int p = 0; p < 2000; ++p)
        for (auto &d : decks) d->period();
}

// The engine binds its real-time log; here the lines are only counted.
u64 g_lines = 0;
void count_line(void *, const char *, std::span<const pb_log_arg>) {
    ++g_lines;
}
const pb_log_sink kCounting{count_line, nullptr};

void BM_SevenDecks(benchmark::State &state) {
    pb_log_bind(&kCounting);
    std::array<std::unique_ptr<Deck>, kDecks> decks;
    start_decks(decks);
    u64 period = 0;
    for (auto _ : state) {
        // The platter of deck 4 is scratched back and forth.
        decks[4]->pb->speed = (period / 8) % 2 ? 3 * SND_SPEED_NORMAL / 2 : -SND_SPEED_NORMAL;
        for (auto &d : decks) d->period();
        ++period;
    }
    state.counters["deck_period"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * kDecks, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    pb_log_bind(nullptr);
}
BENCHMARK(BM_SevenDecks);

} // namespace
