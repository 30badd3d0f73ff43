// The effect slot per 256-frame period (5.8 ms of audio) as a deck runs it: the dry slot and each
// effect, steady and with an event every period. After a 2000-period warm-up, 10,000 periods
// are timed one by one; the counters give the median, the 99th percentile and the worst period
// in microseconds, the 99th percentile's share of the period in percent, and the allocations
// and minor page faults of the timed periods, which must read 0.
//
// One row of kCases per case: a new effect adds its rows.
#include "effects/fx_control.h"
#include "effects/fx_slice.h"

#include "support/alloccount.h"

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr u32 kFrames = 256;
constexpr u32 kValues = 2 * kFrames;
constexpr u32 kRate = 44100;
constexpr int kWarmUp = 2000;
constexpr int kTimed = 10000;
constexpr double kPeriodUs = 1e6 * kFrames / kRate;
constexpr std::size_t kInputs = 16;

// What happens at the start of every period besides the tempo check, as the message handler
// would do it (inside the measured time).
using PeriodEvent = void (*)(fx_control *fx, float &bpm, int period);

void tempoChange(fx_control *, float &bpm, int period) {
    bpm = period % 2 == 0 ? 120.0f : 121.0f;
}

// Controls travel as controller values, which the slot halves.
void control(fx_control *fx, snd_fx_midi midi, u8 value) {
    fx_control_set_midi(fx, midi, static_cast<u8>(value * 2));
}

void filterModeChange(fx_control *fx, float &, int period) {
    control(fx, SFX_MIDI_PARAM2, period % 2 == 0 ? 30 : 90);
}

void mixToggle(fx_control *fx, float &, int period) {
    control(fx, SFX_MIDI_MIX, period % 2 == 0 ? 0 : 127);
}

void delayChange(fx_control *fx, float &, int period) {
    control(fx, SFX_MIDI_PARAM1, period % 2 == 0 ? 64 : 72);
}

// Every other period is a switch-off period.
void switchOffAndOn(fx_control *fx, float &, int period) {
    fx_control_enable_active(fx, period % 2 != 0);
}

void phaserRamps(fx_control *fx, float &, int period) {
    control(fx, SFX_MIDI_MIX, period % 2 == 0 ? 64 : 127);
    control(fx, SFX_MIDI_PARAM2, period % 2 == 0 ? 0 : 127);
}

// Slices of 1/16 beat at 40000 BPM last about 4 frames while each fades over 128: all four
// voices sound and the boundary repeats every frame (the tempo is taken at the engagement).
void boundaryStorm(fx_control *, float &bpm, int) {
    bpm = 40000.0f;
}

// Makes every period run a whole rebuffer copy pass (normally one period in two cycles of
// the sequence): the worst period of the rebuffer form.
void copyPass(fx_control *fx, float &, int) {
    auto *o = static_cast<fx_slice_obj *>(fx->blocks[FX_RBSLICE].obj);
    if (o == nullptr) return;
    o->slicer->copy_progress = 1;
    slicer_safe_copy_init(o->slicer);
}

struct Case {
    const char *name;
    snd_fx_type effect; // FX_COUNT: nothing switched on, the slot's dry path
    u8 param1, param2;  // 0..127, as the effect sees them
    PeriodEvent event;  // null: steady
};

constexpr Case kCases[] = {
    {"dry", FX_COUNT, 64, 64, nullptr},
    {"echo/steady", FX_DELAY, 64, 127, nullptr},
    {"echo/tempo_change", FX_DELAY, 64, 127, tempoChange},
    {"flanger/steady", FX_FLANGE, 0, 127, nullptr},
    {"filter/lfo", FX_FILTER, 0, 30, nullptr},
    {"filter/mode_change", FX_FILTER, 0, 30, filterModeChange},
    {"singlefilter/mix_toggle", FX_LPF, 127, 64, mixToggle},
    {"tape/steady", FX_TAPE_DELAY, 64, 64, nullptr},
    {"tape/delay_change", FX_TAPE_DELAY, 64, 64, delayChange},
    {"tape/switch_off", FX_TAPE_DELAY, 64, 64, switchOffAndOn},
    {"phaser/ramps", FX_PHASER, 0, 64, phaserRamps},
    {"slice/steady_8", FX_SLICE, 64, 64, nullptr},
    {"slice/chaos127_tapestop", FX_SLICE, 43, 127, nullptr},
    {"slice/boundary_storm", FX_SLICE, 0, 127, boundaryStorm},
    {"rbslice/steady_8", FX_RBSLICE, 64, 64, nullptr},
    {"rbslice/copy_pass", FX_RBSLICE, 100, 127, copyPass},
};

long minorFaults() {
    rusage u{};
    getrusage(RUSAGE_THREAD, &u);
    return u.ru_minflt;
}

double percentile(std::vector<double> &sorted, double p) {
    const std::size_t i = static_cast<std::size_t>(p * static_cast<double>(sorted.size() - 1));
    return sorted[i];
}

void runCase(benchmark::State &state, const Case &c) {
    fx_control *fx = fx_control_new(kFrames, kRate, nullptr);
    if (fx == nullptr) {
        state.SkipWithError("no memory for the slot");
        return;
    }
    if (c.effect != FX_COUNT) {
        fx_control_select_active(fx, c.effect);
        fx_control_enable_active(fx, true);
        fx_control_set_midi(fx, SFX_MIDI_PARAM1, static_cast<u8>(c.param1 * 2));
        fx_control_set_midi(fx, SFX_MIDI_PARAM2, static_cast<u8>(c.param2 * 2));
    }
    // Music-like levels: noise at -12 dB of the 24-bit range, a few periods of it in turn.
    std::mt19937 rng(7);
    std::uniform_int_distribution<s32> level(-(1 << 21), 1 << 21);
    std::vector<std::array<audio24, kValues>> inputs(kInputs);
    for (auto &in : inputs) {
        for (audio24 &s : in) s = level(rng);
    }
    std::array<audio24, kValues> buf{};
    float bpm = 120.0f;
    const auto period = [&](int i) {
        if (c.event != nullptr) c.event(fx, bpm, i);
        fx_control_check_bpm(fx, bpm, 1.0f);
        fx_control_process(fx, buf.data(), buf.data());
    };
    for (int i = 0; i < kWarmUp; ++i) {
        buf = inputs[static_cast<std::size_t>(i) % kInputs];
        period(i);
    }

    std::vector<double> us(static_cast<std::size_t>(state.max_iterations), 0.0);
    orvtest::AllocCounter allocations;
    const long faults = minorFaults();
    std::size_t n = 0;
    int i = kWarmUp;
    for (auto _ : state) {
        buf = inputs[static_cast<std::size_t>(i) % kInputs];
        const auto t0 = std::chrono::steady_clock::now();
        period(i++);
        benchmark::ClobberMemory();
        const auto t1 = std::chrono::steady_clock::now();
        const double seconds = std::chrono::duration<double>(t1 - t0).count();
        state.SetIterationTime(seconds);
        if (n < us.size()) us[n++] = seconds * 1e6;
    }
    const long faulted = minorFaults() - faults;
    const std::uint64_t allocated = allocations.count();
    fx_control_destroy(fx);

    us.resize(n);
    std::sort(us.begin(), us.end());
    if (!us.empty()) {
        state.counters["p50_us"] = percentile(us, 0.50);
        state.counters["p99_us"] = percentile(us, 0.99);
        state.counters["max_us"] = us.back();
        state.counters["p99_share_pct"] = 100.0 * percentile(us, 0.99) / kPeriodUs;
    }
    state.counters["allocations"] = static_cast<double>(allocated);
    state.counters["minor_faults"] = static_cast<double>(faulted);
}

const bool kRegistered = [] {
    for (const Case &c : kCases) {
        benchmark::RegisterBenchmark((std::string("BM_FxSlot/") + c.name).c_str(),
                                     [&c](benchmark::State &state) { runCase(state, c); })
            ->Iterations(kTimed)
            ->UseManualTime()
            ->Unit(benchmark::kMicrosecond);
    }
    return true;
}();

} // namespace
