// The swept filter, the single filters, the phaser and the tape delay in a real slot allocate
// nothing while they run: switched on, controlled, retimed, switched off and between.
#include "effects/fx_control.h"

#include "dftest.h"
#include "support/alloccount.h"

#include <gtest/gtest.h>

namespace {

using namespace dftest;

TEST(FilterEffects, NoAllocationWhileRunning) {
    fx_control *fx = fx_control_new(kFrames, kRate, nullptr);
    ASSERT_NE(fx, nullptr);
    std::mt19937 rng(1);
    Period buf{};
    orvtest::AllocCounter allocations;
    for (snd_fx_type type : {FX_FILTER, FX_HPF, FX_LPF, FX_BPF, FX_PHASER, FX_TAPE_DELAY}) {
        fx_control_select_active(fx, type);
        fx_control_enable_active(fx, true);
        for (int p = 0; p < 40; ++p) {
            fx_control_set_midi(fx, static_cast<snd_fx_midi>(p % 3), static_cast<u8>((p * 37) & 0xFF));
            if (p == 20) fx_control_enable_active(fx, false);
            if (p == 25) fx_control_enable_active(fx, true);
            buf = noise(rng, 1 << 23);
            fx_control_check_bpm(fx, 100.0f + static_cast<float>(p), 1.0f);
            fx_control_process(fx, buf.data(), buf.data());
        }
    }
    EXPECT_EQ(allocations.count(), 0u);
    fx_control_destroy(fx);
}

} // namespace
