// The audio thread's message work per period: the intake with four controller messages, the
// intake with a sync (tempo check and phase jump on two beat grids), and the publishing of the
// seven decks' status records (goal: under 5 µs).
#include "snd/msgs/msgs_engine.h"

#include <benchmark/benchmark.h>

namespace {

using namespace msgstest;

// The four messages are queued with the timer paused before each intake, so every timed step is
// the intake of exactly those four and the queueing itself is left out.
void BM_MsgsCheckFourControllers(benchmark::State &state) {
    Engine e;
    const msg batch[] = {cc(8, ccXfadeReq, 200), cc(DECK_A, ccLevelFadeReq, 180), cc(DECK_A, ccEqLowReq, 90),
                         cc(DECK_A, ccSpeedAbsReq, 140)};
    for (auto _ : state) {
        state.PauseTiming();
        for (const msg &m : batch) q_put_checked(e.ctx().rtqueue, &m, Q_PRIORITY, 0);
        state.ResumeTiming();
        snd_msgs_check(&e.ctx());
    }
}
BENCHMARK(BM_MsgsCheckFourControllers)->Unit(benchmark::kMicrosecond);

void BM_MsgsCheckSync(benchmark::State &state) {
    Engine e;
    Record ga = grid(128.0f);
    Record gb = grid(120.0f);
    msg range{};
    // The setting is queued and one period run before the decks are loaded and given their grids,
    // so it is taken in untimed and ahead of every sync.
    msg_stuff_setting(&range, mSettingConfirmPitchSlider, 1);
    q_put_checked(e.ctx().rtqueue, &range, Q_PRIORITY, 0);
    e.period();
    e.loaded(DECK_A, 1, 20671);
    e.loaded(DECK_B, 2, 17640);
    for (DeckCode k : {DECK_A, DECK_B}) e.deck(k).info.pb_speed = 0x1000000;
    e.deck(DECK_A).rt_analysis = ga.get();
    e.deck(DECK_B).rt_analysis = gb.get();
    e.deck(DECK_A).bpm = 128.0f;
    e.deck(DECK_B).bpm = 120.0f;
    const msg sync = note(true, DECK_A, kSync, 1);
    for (auto _ : state) {
        state.PauseTiming();
        q_put_checked(e.ctx().rtqueue, &sync, Q_PRIORITY, 0);
        state.ResumeTiming();
        snd_msgs_check(&e.ctx());
    }
    // The decks' grids are cleared before the function returns: ga and gb are destroyed before e,
    // so the decks must not be left pointing at them.
    e.deck(DECK_A).rt_analysis = nullptr;
    e.deck(DECK_B).rt_analysis = nullptr;
}
BENCHMARK(BM_MsgsCheckSync)->Unit(benchmark::kMicrosecond);

void BM_ApiUpdateInfo(benchmark::State &state) {
    Engine e;
    Record ga = grid(128.0f);
    Record gb = grid(120.0f);
    // Every deck from 0 up to SND_DECK_COUNT - 1 is loaded under its own song id, 10 + d, so the
    // publishing covers all of them, while only the two main decks get beat grids.
    for (u8 d = 0; d < SND_DECK_COUNT; ++d) e.loaded(static_cast<DeckCode>(d), 10u + d, 44100);
    e.deck(DECK_A).rt_analysis = ga.get();
    e.deck(DECK_B).rt_analysis = gb.get();
    for (auto _ : state) snd_api_update_info(&e.ctx());
    e.deck(DECK_A).rt_analysis = nullptr;
    e.deck(DECK_B).rt_analysis = nullptr;
}
BENCHMARK(BM_ApiUpdateInfo)->Unit(benchmark::kMicrosecond);

} // namespace

// The dispatcher is set up once before any benchmark runs and torn down after the last one, which
// is why this file has its own main.
int main(int argc, char **argv) {
    dispatch_init();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    dispatch_destroy();
    return 0;
}
