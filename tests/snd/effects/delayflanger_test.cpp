// The delay line core: creation, parameter ranges, delay moves and fades, gain glides, the
// validity count, the energy estimate, the sweep and hot input.
#include "effects/delayflanger.h"

#include "orvmath/orvmath.h"
#include "support/alloccount.h"

#include "dftest.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <vector>

namespace {

using namespace dftest;

// The lines hold 2^17 = 131072 slots for echo and 2^10 = 1024 for flange.
constexpr u32 kEchoLog2 = 17;
constexpr u32 kFlangeLog2 = 10;

// A core at a delay of `seconds` with the move done and the fade over (two periods). The fade
// also moves a new core, whose requested delay already reads 0 s.
Core coreAt(u32 log2len, float seconds) {
    Core df = makeCore(log2len);
    delayflanger_setParam(df.get(), DF_PARAM_DELAY, seconds);
    // A request of 0 s equals a new core's request, so setParam alone would mark no change and
    // leave the delay at its initial single frame. The explicit fade forces the move.
    delayflanger_fade(df.get());
    const Period silence{};
    run(df.get(), silence);
    run(df.get(), silence);
    return df;
}

// A new core is dry: blend 1, both gains 0, energy 1 and attenuation factor 0 (off).
TEST(DelayCore, NewCoreState) {
    Core df = makeCore(kEchoLog2);
    ASSERT_NE(df, nullptr);
    EXPECT_EQ(df->len, 131072u);
    EXPECT_EQ(df->log2len, kEchoLog2);
    EXPECT_EQ(df->frame_bits, 8);
    EXPECT_EQ(delayFrames(*df), 1);
    // Positions carry frame_bits = 8 fractional bits. The write position starts 65536 frames, half
    // the line, ahead of zero.
    EXPECT_EQ(df->absWrite, 65536 * 256);
    EXPECT_EQ(df->procparam[BLEND], 1.0f);
    EXPECT_EQ(df->procparam[FEEDFORWARD], 0.0f);
    EXPECT_EQ(df->procparam[FEEDBACK], 0.0f);
    EXPECT_EQ(df->procparam[ATTENUATION], 1.0f);
    EXPECT_EQ(df->energy, 1.0f);
    EXPECT_EQ(df->atten_factor, 0.0f);
    // Written at creation: a slot never written since reads as silence.
    for (u32 i = 0; i < 2 * df->len; ++i) ASSERT_EQ(df->delayline[i], 0) << i;
}

// Zero frame size or rate, log2len 3 (below the minimum), 24, 32 or 40, and a frame size above 1
// << 16 all make creation fail.
TEST(DelayCore, NewRefusesWhatItCannotRun) {
    const struct {
        u32 frameSize, sampleRate, log2len;
    } bad[] = {{0, kRate, 10}, {kFrames, 0, 10}, {kFrames, kRate, 3}, {kFrames, kRate, 24},
               {kFrames, kRate, 32}, {kFrames, kRate, 40}, {(1u << 16) + 1, kRate, 10}};
    for (const auto &b : bad) {
        EXPECT_EQ(delayflanger_new(b.frameSize, b.sampleRate, b.log2len), nullptr)
            << b.frameSize << " " << b.sampleRate << " " << b.log2len;
    }
    Core smallest(delayflanger_new(kFrames, kRate, DELAYFLANGER_MIN_LOG2LEN));
    ASSERT_NE(smallest, nullptr);
    // Every entry point must do nothing on a null core or a null buffer.
    delayflanger_destroy(nullptr);
    delayflanger_reset(nullptr);
    delayflanger_fade(nullptr);
    delayflanger_setParam(nullptr, DF_PARAM_DELAY, 1.0f);
    Period p{};
    delayflanger_process(nullptr, p.data(), p.data());
    delayflanger_process(smallest.get(), nullptr, p.data());
    delayflanger_process(smallest.get(), p.data(), nullptr);
}

TEST(DelayCore, NewCorePassesTheInputBitExact) {
    std::mt19937 rng(1);
    for (u32 log2len : {kEchoLog2, kFlangeLog2}) {
        Core df = makeCore(log2len);
        for (int p = 0; p < 20; ++p) {
            // Alternating moderate noise with hot input shows that the dry path neither scales nor
            // clips anything.
            const Period in = p % 2 == 0 ? noise(rng, 1 << 23) : hot(rng);
            ASSERT_EQ(run(df.get(), in), in) << "period " << p;
        }
    }
}

// The delay is seconds × kRate with the fraction dropped: 9.5 frames gives 9, 0.03125 s gives 1378
// and 2.9 s gives 127890. It is then held to 8 .. len − 8. So 0 s reads 8 frames, any huge or
// infinite request on the echo line reads 131064, and 0.1 s (4410 frames) on the flange line reads
// 1016.
TEST(DelayCore, DelayInFrames) {
    const float r = static_cast<float>(kRate);
    const struct {
        u32 log2len;
        float seconds;
        s32 frames;
    } rows[] = {
        {kEchoLog2, 0.0f, 8},
        {kEchoLog2, 3.0f / r, 8},
        {kEchoLog2, 7.5f / r, 8},
        {kEchoLog2, 9.5f / r, 9},
        {kEchoLog2, 0.03125f, 1378},
        {kEchoLog2, 2.9f, 127890},
        {kEchoLog2, 8.0f, 131064},
        {kEchoLog2, 60.0f, 131064},
        {kEchoLog2, 1e30f, 131064}, // saturated, not undefined
        {kEchoLog2, INFINITY, 131064},
        {kFlangeLog2, 0.001f, 44},
        {kFlangeLog2, 0.005f, 220},
        {kFlangeLog2, 0.1f, 1016},
        {kFlangeLog2, 0.0f, 8},
    };
    for (const auto &row : rows) {
        Core df = coreAt(row.log2len, row.seconds);
        EXPECT_EQ(delayFrames(*df), row.frames) << row.seconds;
        // changed_delay back at 0 means the move and its fade have both finished within the two
        // periods coreAt runs.
        EXPECT_EQ(df->changed_delay, 0);
    }
}

TEST(DelayCore, NegativeSampleCountMovesNothing) {
    for (float seconds : {-0.01f, -1e30f, -INFINITY}) {
        Core df = coreAt(kEchoLog2, 0.01f);
        ASSERT_EQ(delayFrames(*df), 441);
        const s64 read = df->absRead;
        delayflanger_setParam(df.get(), DF_PARAM_DELAY, seconds);
        // A negative request still counts as a change and starts a fade, but no read offset is
        // applied. Over two periods the read position only advances by 2 periods of frames, in
        // 1/256 frame units, wrapped at len << 8.
        EXPECT_EQ(df->changed_delay, 2) << seconds;
        const Period silence{};
        run(df.get(), silence);
        EXPECT_EQ(df->change_absRead, 0) << seconds;
        run(df.get(), silence);
        EXPECT_EQ(delayFrames(*df), 441) << seconds;
        EXPECT_EQ(df->absRead, (read + 2 * 256 * kFrames) & ((s64{df->len} << 8) - 1));
    }
    Core df = coreAt(kEchoLog2, 0.01f);
    // NaN is refused outright: no fade starts and the stored request stays 0.01 s.
    delayflanger_setParam(df.get(), DF_PARAM_DELAY, NAN);
    EXPECT_EQ(df->changed_delay, 0);
    EXPECT_EQ(df->new_delay, 0.01f);
}

TEST(DelayCore, RepeatedDelayWithinFiveMicrosecondsDoesNotFade) {
    Core df = coreAt(kEchoLog2, 0.01f);
    // 0.010004 s is 4 µs from the stored 0.01 s, so it is ignored. 0.01001 s is 10 µs away and
    // starts a fade.
    delayflanger_setParam(df.get(), DF_PARAM_DELAY, 0.010004f);
    EXPECT_EQ(df->changed_delay, 0);
    EXPECT_EQ(df->new_delay, 0.01f);
    delayflanger_setParam(df.get(), DF_PARAM_DELAY, 0.01f);
    EXPECT_EQ(df->changed_delay, 0);
    delayflanger_setParam(df.get(), DF_PARAM_DELAY, 0.01001f);
    EXPECT_EQ(df->changed_delay, 2);
}

// Feedback must lie strictly inside ±0.999, feed-forward within ±1, blend and attenuation factor
// within 0..1, and the LFO values at or above 0. NaN is refused for each. Gains go to
// target_procparam, which the glide then approaches, while the other parameters are written
// directly. A refused value leaves its field as it was.
TEST(DelayCore, ParameterRanges) {
    const struct {
        delayflanger_param param;
        float value;
        bool taken;
    } rows[] = {
        {DF_PARAM_FEEDBACK, 0.999f, false},   {DF_PARAM_FEEDBACK, -0.999f, false},
        {DF_PARAM_FEEDBACK, 0.998f, true},    {DF_PARAM_FEEDBACK, -0.998f, true},
        {DF_PARAM_FEEDBACK, NAN, false},      {DF_PARAM_FEEDFORWARD, 1.0f, true},
        {DF_PARAM_FEEDFORWARD, -1.0f, true},  {DF_PARAM_FEEDFORWARD, 1.01f, false},
        {DF_PARAM_FEEDFORWARD, NAN, false},   {DF_PARAM_BLEND, 0.0f, true},
        {DF_PARAM_BLEND, 1.0f, true},         {DF_PARAM_BLEND, -0.01f, false},
        {DF_PARAM_BLEND, NAN, false},         {DF_PARAM_ATTEN_FACTOR, 1.0f, true},
        {DF_PARAM_ATTEN_FACTOR, 1.5f, false}, {DF_PARAM_ATTEN_FACTOR, -0.5f, false},
        {DF_PARAM_ATTEN_FACTOR, NAN, false},  {DF_PARAM_MOD_VALUE, 5.0f, true},
        {DF_PARAM_MOD_VALUE, -1.0f, false},   {DF_PARAM_MOD_VALUE, NAN, false},
        {DF_PARAM_MOD_DEPTH, 0.5f, true},     {DF_PARAM_MOD_DEPTH, -0.5f, false},
        {DF_PARAM_MOD_DEPTH, NAN, false},     {DF_PARAM_MOD_DEPTH_FB, 0.25f, true},
        {DF_PARAM_MOD_DEPTH_FB, -1.0f, false},
    };
    for (const auto &row : rows) {
        Core df = makeCore(kFlangeLog2);
        float *field = nullptr;
        switch (row.param) {
        case DF_PARAM_FEEDBACK: field = &df->target_procparam[FEEDBACK]; break;
        case DF_PARAM_FEEDFORWARD: field = &df->target_procparam[FEEDFORWARD]; break;
        case DF_PARAM_BLEND: field = &df->target_procparam[BLEND]; break;
        case DF_PARAM_ATTEN_FACTOR: field = &df->atten_factor; break;
        case DF_PARAM_MOD_VALUE: field = &df->mod_value; break;
        case DF_PARAM_MOD_DEPTH: field = &df->mod_depth; break;
        // Among the rows, only DF_PARAM_MOD_DEPTH_FB reaches the default branch.
        default: field = &df->mod_depth_fb; break;
        }
        const float before = *field;
        delayflanger_setParam(df.get(), row.param, row.value);
        if (row.taken) {
            EXPECT_EQ(*field, row.value) << row.param << " " << row.value;
        } else {
            EXPECT_EQ(*field, before) << row.param << " " << row.value;
        }
    }
    Core df = makeCore(kFlangeLog2);
    // Out-of-range ids on either side are ignored without touching the core.
    delayflanger_setParam(df.get(), DF_PARAM_COUNT, 1.0f); // unknown: nothing
    delayflanger_setParam(df.get(), static_cast<delayflanger_param>(-1), 1.0f);
}

TEST(DelayCore, SweepDepthsAreLimitedToOneAndFadeOnChange) {
    Core df = makeCore(kFlangeLog2);
    // Depths above 1 are clamped rather than refused. A clamped value that differs from the stored
    // one starts a fade, while a second clamp to the same 1 does not.
    delayflanger_setParam(df.get(), DF_PARAM_MOD_DEPTH, 3.0f);
    EXPECT_EQ(df->mod_depth, 1.0f);
    EXPECT_EQ(df->changed_delay, 2);
    run(df.get(), Period{});
    delayflanger_setParam(df.get(), DF_PARAM_MOD_DEPTH, 5.0f); // still 1: no new fade
    EXPECT_EQ(df->changed_delay, 0);
    delayflanger_setParam(df.get(), DF_PARAM_MOD_DEPTH_FB, 0.5f);
    EXPECT_EQ(df->mod_depth_fb, 0.5f);
    EXPECT_EQ(df->changed_delay, 2);
}

TEST(DelayCore, LfoFrequencyIsLimitedToHalfTheSampleRate) {
    Core df = makeCore(kFlangeLog2);
    delayflanger_setParam(df.get(), DF_PARAM_MOD_VALUE, 1e9f);
    // Huge and infinite LFO rates clamp to 22050, half of the sample rate.
    EXPECT_EQ(df->mod_value, 22050.0f);
    delayflanger_setParam(df.get(), DF_PARAM_MOD_VALUE, INFINITY);
    EXPECT_EQ(df->mod_value, 22050.0f);
    // At the limit the phase still steps within one wrap per frame and stays in -pi..pi.
    delayflanger_setParam(df.get(), DF_PARAM_DELAY, 0.005f);
    delayflanger_setParam(df.get(), DF_PARAM_MOD_DEPTH, 1.0f);
    delayflanger_setParam(df.get(), DF_PARAM_MOD_DEPTH_FB, 1.0f);
    delayflanger_setParam(df.get(), DF_PARAM_FEEDFORWARD, 0.7f);
    delayflanger_setParam(df.get(), DF_PARAM_FEEDBACK, 0.5f);
    std::mt19937 rng(2);
    for (int p = 0; p < 200; ++p) {
        run(df.get(), hot(rng));
        // 3.1416 is just above π, so the phase never leaves −π..π after a period.
        ASSERT_LE(std::fabs(df->mod_count), 3.1416f) << p;
    }
}

TEST(DelayCore, FeedForwardGlideTakesFourPeriods) {
    Core df = makeCore(kEchoLog2);
    const Period silence{};
    run(df.get(), silence); // the first period is dry: the line holds nothing yet
    delayflanger_setParam(df.get(), DF_PARAM_FEEDFORWARD, 0.7071f);
    std::vector<s32> steps;
    s32 previous = q15(df->procparam[FEEDFORWARD]);
    for (int p = 0; p < 5; ++p) {
        run(df.get(), silence);
        const s32 now = q15(df->procparam[FEEDFORWARD]);
        steps.push_back(now - previous);
        previous = now;
    }
    // The glide moves each gain at most 6553 in Q15 per period. 0.7071 is 23170 in Q15, which is 3
    // × 6553 + 3511, so four periods are needed and the fifth moves nothing.
    EXPECT_EQ(steps, (std::vector<s32>{6553, 6553, 6553, 3511, 0}));
}

TEST(DelayCore, AfterResetTheOutputIsTheInputWhileTheLineIsShort) {
    std::mt19937 rng(3);
    Core df = coreAt(kEchoLog2, 1378.5f / static_cast<float>(kRate));
    ASSERT_EQ(delayFrames(*df), 1378);
    delayflanger_setParam(df.get(), DF_PARAM_FEEDFORWARD, 0.7071f);
    delayflanger_setParam(df.get(), DF_PARAM_FEEDBACK, -0.4535f);
    delayflanger_setParam(df.get(), DF_PARAM_BLEND, 0.7071f);
    // Forty periods with feedback fill the line before the reset, so any stale data read after it
    // would show in the output.
    for (int p = 0; p < 40; ++p) run(df.get(), noise(rng, 1 << 23));
    delayflanger_reset(df.get());
    // 1378 frames: periods with 0, 256 .. 1280 frames written are dry, bit for bit.
    for (int p = 0; p < 6; ++p) {
        const Period in = noise(rng, 1 << 23);
        ASSERT_EQ(run(df.get(), in), in) << "period " << p;
    }
    const Period in = noise(rng, 1 << 23);
    // The seventh period has 1536 frames written, at least the 1378 frame delay, so the wet path
    // turns on.
    EXPECT_NE(run(df.get(), in), in);
}

TEST(DelayCore, ValidityWaitsForTheDeeperSweep) {
    // Delay 1000 frames: the feed-forward sweep (0.1) reads 1100 frames back, the feedback
    // sweep (0.75) 1750: the core stays dry until 1750 frames are written (7 periods).
    const struct {
        float depth, depthFb;
        int dryPeriods;
    } rows[] = {{0.1f, 0.75f, 7}, {0.75f, 0.1f, 7}, {0.1f, 0.0f, 5}};
    for (const auto &row : rows) {
        std::mt19937 rng(4);
        Core df = coreAt(12, 1000.5f / static_cast<float>(kRate));
        ASSERT_EQ(delayFrames(*df), 1000);
        delayflanger_setParam(df.get(), DF_PARAM_MOD_DEPTH, row.depth);
        delayflanger_setParam(df.get(), DF_PARAM_MOD_DEPTH_FB, row.depthFb);
        delayflanger_setParam(df.get(), DF_PARAM_MOD_VALUE, 3.0f);
        delayflanger_setParam(df.get(), DF_PARAM_FEEDFORWARD, 0.7f);
        delayflanger_setParam(df.get(), DF_PARAM_FEEDBACK, 0.5f);
        for (int p = 0; p < 10; ++p) run(df.get(), noise(rng, 1 << 23));
        delayflanger_reset(df.get());
        int dry = 0;
        while (dry < 20) {
            const Period in = noise(rng, 1 << 23);
            if (run(df.get(), in) != in) break;
            ++dry;
        }
        EXPECT_EQ(dry, row.dryPeriods) << row.depth << " " << row.depthFb;
    }
}

TEST(DelayCore, EnergySettlesAtTheFeedbackFixedPoint) {
    Core df = coreAt(kEchoLog2, 1378.5f / static_cast<float>(kRate));
    delayflanger_setParam(df.get(), DF_PARAM_FEEDBACK, -0.4535f);
    delayflanger_setParam(df.get(), DF_PARAM_ATTEN_FACTOR, 0.75f);
    // At a real delay the limits never act: the estimate follows the plain recurrence.
    float plain = df->energy;
    const Period silence{};
    for (int p = 0; p < 400; ++p) {
        const float feedback = std::fabs(df->procparam[FEEDBACK]);
        // Each period moves the estimate a step of 1.1 × 256 / 1378 toward 1 + E × |FB|. Its fixed
        // point is 1 / (1 − 0.4535) ≈ 1.8298.
        plain += (1.1f * 256.0f / 1378.0f) * (1.0f + plain * feedback - plain);
        run(df.get(), silence);
        ASSERT_EQ(df->energy, plain) << p;
    }
    EXPECT_NEAR(df->energy, 1.8298f, 0.001f);
    // Attenuation is 1 / (1 + (E − 1) × factor), here 1 / (1 + 0.8298 × 0.75).
    EXPECT_NEAR(df->procparam[ATTENUATION], 1.0f / (1.0f + 0.8298f * 0.75f), 0.0001f);
}

// At 8 frames the plain step would be 1.1 × 256 / 8 = 35.2, beyond one, so the estimate must stay
// between 1 and 1000 and the attenuation must stay finite.
TEST(DelayCore, EnergyStaysFiniteAtTheShortestDelays) {
    for (float feedback : {-0.4535f, 0.0f, -0.9f}) {
        Core df = coreAt(kEchoLog2, 0.0f);
        ASSERT_EQ(delayFrames(*df), 8);
        delayflanger_setParam(df.get(), DF_PARAM_FEEDBACK, feedback);
        delayflanger_setParam(df.get(), DF_PARAM_ATTEN_FACTOR, 0.75f);
        std::mt19937 rng(5);
        for (int p = 0; p < 2000; ++p) {
            run(df.get(), noise(rng, 1 << 23));
            ASSERT_TRUE(df->energy >= 1.0f && df->energy <= 1000.0f) << feedback << " " << p << " " << df->energy;
            ASSERT_TRUE(std::isfinite(df->procparam[ATTENUATION])) << p;
        }
    }
    // A value that has gone bad restarts at 1.
    Core df = coreAt(kEchoLog2, 0.5f);
    delayflanger_setParam(df.get(), DF_PARAM_ATTEN_FACTOR, 0.75f);
    // A NaN or infinite estimate is replaced by 1 in the next period.
    df->energy = NAN;
    run(df.get(), Period{});
    EXPECT_EQ(df->energy, 1.0f);
    df->energy = INFINITY;
    run(df.get(), Period{});
    EXPECT_EQ(df->energy, 1.0f);
}

TEST(DelayCore, WithoutAttenuationFactorTheAttenuationStaysOne) {
    Core df = coreAt(kEchoLog2, 0.01f);
    delayflanger_setParam(df.get(), DF_PARAM_FEEDBACK, -0.9f);
    delayflanger_setParam(df.get(), DF_PARAM_FEEDFORWARD, 0.5f);
    std::mt19937 rng(6);
    for (int p = 0; p < 100; ++p) {
        run(df.get(), noise(rng, 1 << 23));
        // With a factor of 0, neither the attenuation nor the energy moves from 1, even under
        // strong feedback.
        ASSERT_EQ(df->procparam[ATTENUATION], 1.0f);
        ASSERT_EQ(df->energy, 1.0f);
    }
}

TEST(DelayCore, EchoOfAnImpulse) {
    // The echo's settings: the delayed line is written attenuated, the output is
    // BL x (x - FB x f) + FF x g with both taps at the delay.
    Core df = coreAt(kEchoLog2, 1378.5f / static_cast<float>(kRate));
    delayflanger_setParam(df.get(), DF_PARAM_BLEND, 0.7071f);
    delayflanger_setParam(df.get(), DF_PARAM_FEEDFORWARD, 0.3864f);
    delayflanger_setParam(df.get(), DF_PARAM_FEEDBACK, -0.4535f);
    // Ten silent periods let the gains finish their four-period glides before the impulse.
    for (int p = 0; p < 10; ++p) run(df.get(), Period{});
    std::vector<audio24> left;
    for (int p = 0; p < 20; ++p) {
        Period in{};
        if (p == 0) in[0] = in[1] = 1 << 22;
        const Period out = run(df.get(), in);
        // Even indices hold the left channel.
        for (u32 f = 0; f < kFrames; ++f) left.push_back(out[2 * f]);
    }
    const double a = left[1378], b = left[2756], c = left[4134];
    EXPECT_EQ(left[0], static_cast<s64>(q15(0.7071f)) * (1 << 22) >> 15);
    // The first echo is 0.7071 × 0.4535 + 0.3864 ≈ 0.7071 of the impulse. Each later echo is
    // scaled by 0.4535 more, and every sample off a multiple of 1378 stays zero.
    EXPECT_NEAR(a / (1 << 22), 0.7071, 0.001);
    EXPECT_NEAR(b / a, 0.4535, 0.001);
    EXPECT_NEAR(c / b, 0.4535, 0.001);
    for (std::size_t i = 1; i < left.size(); ++i) {
        if (i % 1378 != 0) {
            ASSERT_EQ(left[i], 0) << i;
        }
    }
}

TEST(DelayCore, FadeTakesTheWetPartOutInOnePeriod) {
    std::mt19937 rng(7);
    Core df = coreAt(kEchoLog2, 0.01f);
    delayflanger_setParam(df.get(), DF_PARAM_BLEND, 0.7071f);
    delayflanger_setParam(df.get(), DF_PARAM_FEEDFORWARD, 0.7071f);
    delayflanger_setParam(df.get(), DF_PARAM_FEEDBACK, -0.5f);
    for (int p = 0; p < 20; ++p) run(df.get(), noise(rng, 1 << 23));
    delayflanger_fade(df.get());
    const Period in = noise(rng, 1 << 23);
    // The period that runs the fade still carries the wet part as it goes out, so it differs from
    // the input.
    EXPECT_NE(run(df.get(), in), in);
    EXPECT_EQ(df->procparam[BLEND], 1.0f);
    EXPECT_EQ(df->procparam[FEEDFORWARD], 0.0f);
    EXPECT_EQ(df->procparam[FEEDBACK], 0.0f);
    // The targets stay: the next period glides back by at most 6553 each.
    run(df.get(), noise(rng, 1 << 23));
    // One period later feed-forward is back up 6553 and blend down 6553 from 32768.
    EXPECT_EQ(q15(df->procparam[FEEDFORWARD]), 6553);
    EXPECT_EQ(q15(df->procparam[BLEND]), 32768 - 6553);
}

TEST(DelayCore, HotInputSaturatesInsteadOfWrapping) {
    // Feedback near 1 on a hot positive input builds the line far past 32 bits: every output
    // stays positive.
    Core df = coreAt(kEchoLog2, 0.0f);
    // Feedback at −0.998 and full feed-forward on constant kHot input grow the line without bound.
    // Outputs must clip at INT_MAX and never wrap negative.
    delayflanger_setParam(df.get(), DF_PARAM_FEEDBACK, -0.998f);
    delayflanger_setParam(df.get(), DF_PARAM_FEEDFORWARD, 1.0f);
    Period in{};
    in.fill(kHot);
    for (int p = 0; p < 400; ++p) {
        const Period out = run(df.get(), in);
        for (audio24 s : out) ASSERT_GT(s, 0) << p;
    }
    EXPECT_EQ(run(df.get(), in)[0], INT_MAX);
    // Swept taps on hot noise, both sweeps at full depth.
    Core swept = coreAt(kFlangeLog2, 0.005f);
    delayflanger_setParam(swept.get(), DF_PARAM_MOD_DEPTH, 1.0f);
    delayflanger_setParam(swept.get(), DF_PARAM_MOD_DEPTH_FB, 1.0f);
    delayflanger_setParam(swept.get(), DF_PARAM_MOD_VALUE, 7.0f);
    delayflanger_setParam(swept.get(), DF_PARAM_FEEDBACK, 0.998f);
    delayflanger_setParam(swept.get(), DF_PARAM_FEEDFORWARD, -1.0f);
    std::mt19937 rng(8);
    // The swept run only has to finish. It must not crash on out-of-range taps or overflow.
    for (int p = 0; p < 400; ++p) run(swept.get(), hot(rng));
}

TEST(DelayCore, ProcessAllocatesNothing) {
    Core df = coreAt(kFlangeLog2, 0.003f);
    delayflanger_setParam(df.get(), DF_PARAM_MOD_DEPTH, 1.0f);
    delayflanger_setParam(df.get(), DF_PARAM_MOD_VALUE, 2.0f);
    delayflanger_setParam(df.get(), DF_PARAM_ATTEN_FACTOR, 0.75f);
    Period buf{};
    // The counter sees allocations made while it is alive, so delay changes, resets and processing
    // must all avoid the heap.
    orvtest::AllocCounter counter;
    for (int p = 0; p < 1000; ++p) {
        if (p % 100 == 0) delayflanger_setParam(df.get(), DF_PARAM_DELAY, 0.001f * static_cast<float>(1 + p / 100));
        if (p % 250 == 0) delayflanger_reset(df.get());
        delayflanger_process(df.get(), buf.data(), buf.data());
    }
    EXPECT_EQ(counter.count(), 0u);
}

TEST(FixedSine, QuarterTurns) {
    // Angles here read as Q15 radians: 51472 / 32768 ≈ 1.5708, a quarter turn, which gives full
    // scale ±32767. 102944, a half turn, must land within 2 of zero.
    EXPECT_EQ(orvmath_fix_sinTo2Pi(-51472), -32767);
    EXPECT_EQ(orvmath_fix_sinTo2Pi(51472), 32767);
    EXPECT_EQ(orvmath_fix_sinTo2Pi(0), 0);
    EXPECT_LE(std::abs(orvmath_fix_sinTo2Pi(-102944)), 2);
}

} // namespace
