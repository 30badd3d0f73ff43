// The engine's units: 48.16 positions, millisecond conversions, low-32-bit arithmetic.
#include "snd/engine/snd_units.h"

#include <gtest/gtest.h>

TEST(SndUnits, FracposRoundsTowardZero) {
    struct Case {
        s64 pos, frame;
    };
    const Case cases[] = {{0, 0},         {0xFFFF, 0},  {0x10000, 1}, {-1, 0},
                          {-0x10000, -1}, {-0x1FFFF, -1}, {s64{0x8000} << 16, 0x8000}};
    for (const Case &c : cases) EXPECT_EQ(sample_from_fracpos(c.pos), c.frame) << c.pos;
    EXPECT_EQ(fracpos_from_sample(0x8000), s64{0x8000} << 16);
    EXPECT_GT(fracpos_from_sample(INT64_MAX), 0);
    EXPECT_LT(fracpos_from_sample(INT64_MIN), 0);
}

TEST(SndUnits, MillisecondsTruncateInSixtyFourBits) {
    struct Case {
        u32 samples, ms;
    };
    const Case to_ms[] = {{0, 0}, {44, 0}, {45, 1}, {44100, 1000}, {88199, 1999}, {0xFFFFFFFF, 97391548}};
    for (const Case &c : to_ms) EXPECT_EQ(snd_msecs_from_samples(c.samples), c.ms) << c.samples;
    const Case to_samples[] = {{0, 0}, {44, 1}, {44100, 1000}, {1323000, 30000}, {4294967266u, 97391548}};
    for (const Case &c : to_samples) EXPECT_EQ(snd_samples_from_msecs(c.ms), c.samples) << c.ms;
    // Beyond 32 bits the frame count saturates rather than wrapping to a short time.
    EXPECT_EQ(snd_samples_from_msecs(0xFFFFFFFF), 0xFFFFFFFFu);
    EXPECT_EQ(snd_samples_from_msecs(97391549), 0xFFFFFFFFu);
}

// A stored millisecond position loaded as frames and read back is the same number, every
// millisecond of a long song and at the top of the range; and it is the first such frame.
TEST(SndUnits, MillisecondsLoadedAsFramesReadBackUnchanged) {
    for (u32 ms = 0; ms < 2000000; ++ms) {
        const u32 frame = snd_samples_at_msecs(ms);
        ASSERT_EQ(snd_msecs_from_samples(frame), ms) << ms;
        ASSERT_TRUE(frame == 0 || snd_msecs_from_samples(frame - 1) == ms - 1) << ms;
    }
    const struct {
        u32 ms, frame;
    } cases[] = {{0, 0}, {1, 45}, {10, 441}, {98034, 4323300}, {61237, 2700552}, {97391548, 4294967267u}};
    for (const auto &c : cases) EXPECT_EQ(snd_samples_at_msecs(c.ms), c.frame) << c.ms;
    EXPECT_EQ(snd_samples_at_msecs(97391549), 0xFFFFFFFFu);
    EXPECT_EQ(snd_samples_at_msecs(0xFFFFFFFF), 0xFFFFFFFFu);
}

TEST(SndUnits, LowThirtyTwoBitsWrap) {
    EXPECT_EQ(snd_lo32(0x1'2345'6789), 0x23456789);
    EXPECT_EQ(snd_lo32(0xFFFF'FFFF), -1);
    EXPECT_EQ(snd_lo32u(-1), 0xFFFFFFFFu);
    EXPECT_EQ(snd_lo32_add(0x7FFFFFFF, 1), INT32_MIN);
    EXPECT_EQ(snd_lo32_mul(0x6000000, 33), static_cast<s32>(0xC6000000u));
    EXPECT_EQ(snd_lo32_abs(-0x8000), 0x8000u);
    EXPECT_EQ(snd_lo32_abs(0x1'0000'8000), 0x8000u);
    EXPECT_EQ(snd_lo32_abs(INT32_MIN), 0x80000000u);
    // 24 to 14 fraction bits: the controller's speed as a resampler rate.
    struct Case {
        s64 speed;
        s32 rate;
    };
    const Case cases[] = {{SND_SPEED_NORMAL, SND_RATE_ONE}, {-SND_SPEED_NORMAL, -SND_RATE_ONE}, {0x1FF, 0},
                          {0x200, 1},                      {-0x201, -1},                    {0x1'0100'0000, 0x4000}};
    for (const Case &c : cases) EXPECT_EQ(snd_change_radix_rounded(c.speed, 24, 14), c.rate) << c.speed;
}
