// One full period of the audio thread's work with every deck busy: both main decks at 1.08x
// in keylock with their equalizer and an echo in the effect slot, the four sample decks and
// the preview deck playing; then the mixer and the status publishing. Reports the median, the
// 99th percentile and the worst period (goal: p99 under 5 % of the 5.8 ms period, 290 us).
#include "snd/deck/deck_fixtures.h"

#include "effects/fx_control.h"
#include "equalizer/snd_equalizer.h"
#include "mixer/snd_mixer.h"
#include "snd/keylock/snd_keylock.h"
#include "snd/msgs/snd_msgs.h"
#include "snd/engine/snd_context.h"
#include "snd_deck_driver.h"
#include "support/tempdir.h"
#include "sys/dispatch/dispatch.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

namespace {

constexpr u32 kSongFrames = 44100 * 60;
constexpr u32 kWarmPeriods = 2000;
constexpr DeckCode kSamples[] = {DECK_S1, DECK_S2, DECK_S3, DECK_S4};

double percentile(const std::vector<double> &sorted, double p) {
    return sorted[static_cast<std::size_t>(p * static_cast<double>(sorted.size() - 1))];
}

// The main decks' stages as a user sets them: a bass cut and treble lift, an echo half mixed.
void busyStages(snd_deck &dk) {
    snd_keylock_enable(dk.keylock, true);
    dk.info.slider_amount = FRAC_ONE + FRAC_ONE * 2 / 25;
    snd_equalizer_setParam(dk.eq, 0, 30);
    snd_equalizer_setParam(dk.eq, 2, 100);
    fx_control_select_active(dk.fx, FX_DELAY);
    fx_control_enable_active(dk.fx, true);
    fx_control_set_midi(dk.fx, SFX_MIDI_MIX, 128);
}

// The mixer step of the audio thread: main decks, sample decks, preview and microphone.
void mix(struct snd_main_context &ctx, snd_mixer *mixer, const audio24 *mic, audio24 *mainOut, audio24 *hpOut) {
    const audio16 *samples[4];
    u32 count = 0;
    for (DeckCode d : kSamples) samples[count++] = ctx.frame[d];
    u16 meters[SND_MIXER_METER_COUNT] = {};
    snd_mixer_process(mixer, ctx.fxframe[DECK_A], ctx.fxframe[DECK_B], mic, samples, count, ctx.frame[DECK_PREVIEW],
                      mainOut, hpOut, meters);
}

void BM_FullPeriod(benchmark::State &state) {
    dispatch_init();
    orvtest::TempDir dir;
    const std::string wav = dir.file("tone.wav");
    decktest::writeWav(wav, decktest::sine1k(kSongFrames));
    snddrv::songs_set({{.id = 1, .audio = wav}});
    const std::initializer_list<DeckCode> all{DECK_A, DECK_B, DECK_S1, DECK_S2, DECK_S3, DECK_S4, DECK_PREVIEW};
    auto drv = std::make_unique<snddrv::Driver>(all);
    snd_mixer *mixer = snd_mixer_new(256);
    std::vector<audio24> mic(SND_PERIOD_SAMPLES), mainOut(SND_PERIOD_SAMPLES), hpOut(SND_PERIOD_SAMPLES);
    bool ready = drv->ok() && mixer != nullptr;
    for (DeckCode d : all) {
        if (!ready || drv->load(d, 1) != 0) {
            ready = false;
            break;
        }
        if (d == DECK_A || d == DECK_B) busyStages(drv->deck(d));
        drv->play(d);
    }
    if (!ready) {
        state.SkipWithError("the decks did not load");
    } else {
        drv->lockstep = true;
        for (u32 i = 0; i < kWarmPeriods; ++i) drv->period();
        drv->lockstep = false;
        for (DeckCode d : all) {
            if (drv->deck(d).info.pb_speed == 0) state.SkipWithError("a deck is not playing");
        }
        std::vector<double> us;
        us.reserve(static_cast<std::size_t>(state.max_iterations));
        for (auto _ : state) {
            drv->wait_decodes();
            const auto t0 = std::chrono::steady_clock::now();
            drv->period();
            mix(drv->ctx(), mixer, mic.data(), mainOut.data(), hpOut.data());
            snd_api_update_info(&drv->ctx());
            benchmark::ClobberMemory();
            const auto t1 = std::chrono::steady_clock::now();
            const double seconds = std::chrono::duration<double>(t1 - t0).count();
            state.SetIterationTime(seconds);
            if (us.size() < us.capacity()) us.push_back(seconds * 1e6);
        }
        std::sort(us.begin(), us.end());
        if (!us.empty()) {
            state.counters["p50_us"] = percentile(us, 0.50);
            state.counters["p99_us"] = percentile(us, 0.99);
            state.counters["max_us"] = us.back();
        }
    }
    snd_mixer_destroy(mixer);
    drv.reset();
    snddrv::songs_clear();
    dispatch_destroy();
}
BENCHMARK(BM_FullPeriod)->Iterations(10000)->UseManualTime()->Unit(benchmark::kMicrosecond);

} // namespace
