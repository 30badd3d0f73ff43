// What the echo and the flanger share, checked on both: init failures, MIX, null objects,
// hot input and no allocation per period.
#include "effects/fx_delay.h"
#include "effects/fx_flange.h"
#include "effects/fx_inits.h"

#include "support/alloccount.h"

#include "dftest.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using namespace dftest;

// core reaches into the block's effect object for its delayflanger, so shared checks can read the
// line state of either effect.
struct Kind {
    const char *name;
    EffectInit init;
    u32 log2len;
    delayflanger *(*core)(fx_block &block);
};

// The echo uses a 2^17-frame line and the flanger a 2^10-frame line.
const Kind kKinds[] = {
    {"echo", fx_delay_init, 17, [](fx_block &b) { return static_cast<fx_delay_obj *>(b.obj)->df; }},
    {"flanger", fx_flange_init, 10, [](fx_block &b) { return static_cast<fx_flange_obj *>(b.obj)->df; }},
};

class DelayEffect : public ::testing::TestWithParam<Kind> {};

TEST_P(DelayEffect, InitFailureLeavesTheBlockUntouched) {
    const Kind &k = GetParam();
    // A log2 length of 40 or 2, zero frames and a zero rate are each rejected with -1. The block
    // must stay empty, so the slot treats it as dry.
    for (const auto &args : {std::array<u32, 3>{kFrames, kRate, 40}, std::array<u32, 3>{kFrames, kRate, 2},
                             std::array<u32, 3>{0, kRate, k.log2len}, std::array<u32, 3>{kFrames, 0, k.log2len}}) {
        fx_block b{};
        EXPECT_EQ(k.init(&b, args[0], args[1], args[2]), -1) << args[0] << " " << args[1] << " " << args[2];
        EXPECT_EQ(b.api, nullptr);
        EXPECT_EQ(b.obj, nullptr);
    }
    EXPECT_EQ(k.init(nullptr, kFrames, kRate, k.log2len), -1);
}

// Two effects get the same settings and input, and only one changes MIX, cycling through values 0
// to 127. Matching bit for bit shows that the effect's own output ignores MIX.
TEST_P(DelayEffect, MixChangesLeaveTheOutputBitIdentical) {
    const Kind &k = GetParam();
    Effect plain(k.init, k.log2len), mixed(k.init, k.log2len);
    std::mt19937 rng(11);
    for (Effect *e : {&plain, &mixed}) {
        e->tempo(128.0f);
        e->set(SFX_MIDI_PARAM1, 20);
        e->set(SFX_MIDI_PARAM2, 100);
        e->api().engage(e->block().obj);
    }
    for (int p = 0; p < 300; ++p) {
        mixed.set(SFX_MIDI_MIX, static_cast<u8>(p * 37 % 128));
        const Period in = noise(rng, 1 << 23);
        ASSERT_EQ(plain.run(in), mixed.run(in)) << p;
    }
}

TEST_P(DelayEffect, NullObjectIsIgnored) {
    const Kind &k = GetParam();
    Effect e(k.init, k.log2len);
    const fx_block_api &api = e.api();
    Period p{};
    // On a null object each call must return without failing. disengage then asks for no fade, and
    // get_rate falls back to 16.
    api.process(nullptr, p.data(), p.data());
    api.set_midi(nullptr, SFX_MIDI_PARAM1, 3);
    api.set_midi(nullptr, SFX_MIDI_PARAM2, 3);
    api.engage(nullptr);
    EXPECT_EQ(api.disengage(nullptr), 0);
    EXPECT_EQ(api.get_rate(nullptr), 16);
    api.destroy(nullptr);
}

TEST_P(DelayEffect, DisengageAsksForOneFadePeriod) {
    const Kind &k = GetParam();
    Effect e(k.init, k.log2len);
    e.run(Period{});
    EXPECT_EQ(e.api().disengage(e.block().obj), 1);
    // The single requested fade period appears as changed_delay 2 in the core.
    EXPECT_EQ(k.core(e.block())->changed_delay, 2);
    e.api().engage(e.block().obj);
    // Engaging again asks the core to reset its state before the next period.
    EXPECT_EQ(k.core(e.block())->do_reset, 1);
}

TEST_P(DelayEffect, HotInputRunsClean) {
    // +-2^25 samples at full depth and repeats, at a real tempo and at one far beyond it (a
    // 1/16-beat echo of 9 frames).
    const Kind &k = GetParam();
    std::mt19937 rng(14);
    // At 17200 BPM a beat is about 153.8 frames, so 1/16 beat is about 9.6 frames, kept as 9.
    for (float bpm : {120.0f, 17200.0f}) {
        for (u8 timing : {0, 127}) {
            Effect e(k.init, k.log2len);
            e.tempo(bpm);
            e.set(SFX_MIDI_PARAM1, timing);
            e.set(SFX_MIDI_PARAM2, 127);
            const delayflanger &df = *k.core(e.block());
            for (int p = 0; p < 1000; ++p) {
                e.run(hot(rng));
                // Across 1000 periods of ±2^25 input, energy stays within 1 to 1000 and mod_count
                // within ±3.1416. Neither may run away or turn NaN, since a NaN fails both checks.
                ASSERT_TRUE(df.energy >= 1.0f && df.energy <= 1000.0f) << bpm << " " << p;
                ASSERT_LE(std::fabs(df.mod_count), 3.1416f) << bpm << " " << p;
            }
        }
    }
}

TEST_P(DelayEffect, PeriodsAllocateNothing) {
    const Kind &k = GetParam();
    Effect e(k.init, k.log2len);
    Period buf{};
    orvtest::AllocCounter counter;
    // The 2000 periods change the tempo each time, set a control every 7 periods, engage every 300
    // and disengage every 450, so each path runs under the counter.
    for (int p = 0; p < 2000; ++p) {
        e.tempo(100.0f + static_cast<float>(p % 5));
        if (p % 7 == 0) e.set(static_cast<snd_fx_midi>(p % 3), static_cast<u8>(p % 128));
        if (p % 300 == 0) e.api().engage(e.block().obj);
        if (p % 450 == 0) e.api().disengage(e.block().obj);
        e.block().api->process(e.block().obj, buf.data(), buf.data());
    }
    EXPECT_EQ(counter.count(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Both, DelayEffect, ::testing::ValuesIn(kKinds),
                         [](const ::testing::TestParamInfo<Kind> &p) { return std::string(p.param.name); });

} // namespace
