// The deck chain's real-time stages, one 256-frame period (5.8 ms of audio) per iteration:
// the mixer at full load (goal under 3 us), the equalizer steady and on a change (goal under
// 10 us), the gain stage and the effect slot's dry path. Each also reports the allocations
// and minor page faults of the timed periods, which must read 0 after the warm-up.
#include "effects/fx_control.h"
#include "equalizer/snd_equalizer.h"
#include "gain/gain_control.h"
#include "mixer/snd_mixer.h"

#include "support/alloccount.h"

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <array>
#include <random>
#include <vector>

namespace {

constexpr u32 kFrames = 256;
constexpr u32 kValues = 2 * kFrames;
constexpr int kWarmUp = 2000;

template <typename T>
std::vector<T> noise(u32 seed, s32 amplitude) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<s32> d(-amplitude, amplitude);
    std::vector<T> v(kValues);
    for (T &x : v) x = static_cast<T>(d(rng));
    return v;
}

long minorFaults() {
    rusage u{};
    getrusage(RUSAGE_THREAD, &u);
    return u.ru_minflt;
}

// Runs period() for the warm-up, then times it, counting allocations and page faults.
template <typename Period>
void timePeriods(benchmark::State &state, Period period) {
    for (int i = 0; i < kWarmUp; ++i) period(i);
    orvtest::AllocCounter allocations;
    const long faults = minorFaults();
    int i = kWarmUp;
    for (auto _ : state) {
        period(i++);
        benchmark::ClobberMemory();
    }
    state.counters["allocations"] = static_cast<double>(allocations.count());
    state.counters["minor_faults"] = static_cast<double>(minorFaults() - faults);
}

void BM_MixerFullLoad(benchmark::State &state) {
    snd_mixer *m = snd_mixer_new(kFrames);
    snd_mixer_changeXfadeCurve(m, SND_MIXER_XFADE_CURVE_POWER);
    snd_mixer_selectMonitor(m, 0, true);
    snd_mixer_selectMonitor(m, 1, true);
    snd_mixer_setHPSplit(m, true);
    snd_mixer_setMicBoost(m, true);
    snd_mixer_setHPBoost(m, true);
    const auto a = noise<audio24>(1, 1 << 23), b = noise<audio24>(2, 1 << 23), mic = noise<audio24>(3, 1 << 20);
    std::array<std::vector<audio16>, 4> samples = {noise<audio16>(4, 32767), noise<audio16>(5, 32767),
                                                   noise<audio16>(6, 32767), noise<audio16>(7, 32767)};
    const auto preview = noise<audio16>(8, 32767);
    const audio16 *streams[4] = {samples[0].data(), samples[1].data(), samples[2].data(), samples[3].data()};
    std::vector<audio24> mainOut(kValues), hpOut(kValues);
    std::array<u16, 5> meters{};
    timePeriods(state, [&](int i) {
        // The crossfader and a fader move every period, as under a DJ's hands.
        snd_mixer_setXfadePosition(m, (i * 7) % 1024 - 512, 256);
        snd_mixer_setGain(m, SND_MIXER_GAIN_USR_FADER_A, static_cast<gain_t>((i * 64) % 16384));
        snd_mixer_process(m, a.data(), b.data(), mic.data(), streams, 4, preview.data(), mainOut.data(),
                          hpOut.data(), meters.data());
    });
    snd_mixer_destroy(m);
}
BENCHMARK(BM_MixerFullLoad);

// args: 1 for a change request every period
void BM_Equalizer(benchmark::State &state) {
    const bool change = state.range(0) != 0;
    snd_equalizer *eq = snd_equalizer_new(kFrames, 44100);
    // Both outer bands run a shelf.
    snd_equalizer_setParam(eq, SND_EQ_BAND_LOW, 40);
    snd_equalizer_setParam(eq, SND_EQ_BAND_MID, 150);
    snd_equalizer_setParam(eq, SND_EQ_BAND_HIGH, 220);
    std::vector<audio24> buf = noise<audio24>(9, 1 << 23);
    timePeriods(state, [&](int i) {
        if (change) {
            snd_equalizer_setParam(eq, SND_EQ_BAND_LOW, 20 + i % 2 * 40);
            snd_equalizer_setParam(eq, SND_EQ_BAND_HIGH, 200 + i % 2 * 40);
        }
        snd_equalizer_process(eq, buf.data(), buf.data());
    });
    snd_equalizer_destroy(eq);
}
BENCHMARK(BM_Equalizer)->Arg(0)->Arg(1)->ArgName("change");

// args: 1 for a gain change (a ramp) every period
void BM_GainStage(benchmark::State &state) {
    const bool ramp = state.range(0) != 0;
    gain_control *gc = gain_control_new(8);
    const auto in = noise<audio16>(10, 32767);
    std::vector<audio24> out(kValues);
    gain_control_setPtrs(gc, in.data(), out.data());
    gain_control_set_ReplayGain(gc, 1000, 1300, 20000);
    gain_control_enable_ReplayGain(gc, true);
    timePeriods(state, [&](int i) {
        if (ramp) gain_control_setGain(gc, 100 + i % 2 * 50);
        gain_control_process(gc);
    });
    gain_control_destroy(gc);
}
BENCHMARK(BM_GainStage)->Arg(0)->Arg(1)->ArgName("ramp");

// args: 1 for separate in and out buffers (the copy), 0 in place as the decks run it
void BM_SlotDry(benchmark::State &state) {
    const bool copy = state.range(0) != 0;
    fx_control *fx = fx_control_new(kFrames, 44100, nullptr);
    std::vector<audio24> in = noise<audio24>(11, 1 << 23), out(kValues);
    timePeriods(state, [&](int) {
        fx_control_check_bpm(fx, 124.0f, 1.0f);
        fx_control_process(fx, in.data(), copy ? out.data() : in.data());
    });
    fx_control_destroy(fx);
}
BENCHMARK(BM_SlotDry)->Arg(0)->Arg(1)->ArgName("copy");

} // namespace
