// A seeded soak of both slice effects: random controls, engagements, fades, tempos (0, 1e6, NaN
// among them), grids, positions and speeds over 10^6 periods of varied input. The output stays
// within the input's peak (the kinds the controls reach never layer voices; rounding of up to
// four voices may add a few units), and the sanitizers stay silent.
#include "effects/fx_fixed_grid.h"
#include "effects/fx_inits.h"
#include "effects/fx_slice.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <random>

namespace {

constexpr u32 kFrames = 256;
constexpr u32 kRate = 44100;
// Five runs per form, each with fresh buffers and its own input level, so that the bound is
// the level of the audio the slicer holds.
constexpr int kPeriodsPerRun = 100000;
constexpr s64 kRounding = 8;

constexpr float kTempos[] = {0.0f, 1e6f, NAN, INFINITY, -1.0f, 1.0f, 0.5f, 60.0f, 120.0f, 174.0f, 300.0f};
constexpr s32 kLevels[] = {1 << 25, 1 << 22, 1 << 16, 1 << 10, 1 << 22};

struct Soak {
    std::mt19937 rng;
    fx_fixed_grid grid{};
    fx_block block{};
    s64 peakIn = 0;
    s64 worstExcess = -(1ll << 40);

    s32 level;

    Soak(u32 seed, bool rebuffer, s32 runLevel) : rng(seed), level(runLevel) {
        fx_fixed_grid_init(&grid, 120.0f, 0);
        if (fx_slice_init(&block, kFrames, kRate, 19, &grid.view, rebuffer) != 0) block.api = nullptr;
    }
    ~Soak() {
        if (block.api != nullptr) block.api->destroy(block.obj);
    }

    u32 below(u32 n) { return std::uniform_int_distribution<u32>(0, n - 1)(rng); }

    void engage() {
        block.new_bpm = kTempos[below(std::size(kTempos))];
        block.changed_bpm = true;
        grid.bpm = below(4) == 0 ? 0.0f : kTempos[below(std::size(kTempos))];
        grid.first_beat_ms = below(3000);
        grid.open = below(8) != 0;
        grid.position = below(4) == 0 ? static_cast<u32>(rng()) : below(44100 * 600);
        const frac_t speeds[] = {0, FRAC_ONE, FRAC_ONE / 2, FRAC_ONE * 3 / 2, -FRAC_ONE, 1, 0x7FFFFFFF};
        grid.pitch_speed = speeds[below(std::size(speeds))];
        grid.target_speed = speeds[below(std::size(speeds))];
        block.api->engage(block.obj);
    }

    void run(int periods) {
        std::array<audio24, 2 * kFrames> buf{};
        s32 amplitude = level;
        for (int p = 0; p < periods; ++p) {
            const u32 event = below(1000);
            if (event < 20) {
                block.api->set_midi(block.obj, static_cast<snd_fx_midi>(below(3)), static_cast<u8>(below(256)));
            } else if (event < 23) {
                engage();
            } else if (event < 25) {
                block.api->disengage(block.obj);
            } else if (event < 30) {
                amplitude = below(2) == 0 ? level : level / 8;
            }
            std::uniform_int_distribution<s32> d(-amplitude, amplitude);
            for (audio24 &s : buf) {
                s = d(rng);
                peakIn = std::max<s64>(peakIn, std::llabs(s));
            }
            block.api->process(block.obj, buf.data(), buf.data());
            for (audio24 s : buf) worstExcess = std::max<s64>(worstExcess, std::llabs(s) - peakIn);
        }
    }
};

TEST(SliceSoak, BothFormsStayClean) {
    u32 seed = 76;
    for (bool rebuffer : {false, true}) {
        for (s32 level : kLevels) {
            Soak soak(seed++, rebuffer, level);
            ASSERT_NE(soak.block.api, nullptr);
            soak.engage();
            soak.run(kPeriodsPerRun);
            EXPECT_LE(soak.worstExcess, kRounding) << (rebuffer ? "rbslice" : "slice") << " at " << level;
            const slicer &s = *static_cast<fx_slice_obj *>(soak.block.obj)->slicer;
            EXPECT_LT(s.sliceIndex, s.numSlices);
            EXPECT_LE(s.numValid, s.len);
        }
    }
}

} // namespace
