// The keylock on a test deck: no drift at matching speeds, the forced crossfade without a beat
// grid, the crossfade gains, jumps, backwards play, the request limit and the settings.
#include "keylock_support.h"

#include "keylock/keylock_internal.h"
#include "snd/playback/pb_harness.h"
#include "sys/proc/verbose.h"

#include <cmath>
#include <string>

namespace {

using namespace kltest;
using keylockdeck::rate_for;
using keylockdeck::speed_at_pitch;

s32 needed(const Deck &d, s32 rate) {
    return resampler_getNumSamplesForRead(d.rs, 256, rate);
}

class Verbose {
  public:
    Verbose() { verbose = true; }
    ~Verbose() { verbose = false; }
};

TEST(KeylockLife, MadeWithItsSizesAndDefaults) {
    keylock *k = snd_keylock_new(256, 8);
    ASSERT_NE(k, nullptr);
    EXPECT_EQ(k->len, 2072u);
    EXPECT_EQ(k->max_offset, 512);
    EXPECT_EQ(k->XFlength, 256);
    EXPECT_FALSE(k->enable);
    for (u32 i = 0; i < 2 * k->len; ++i) ASSERT_EQ(k->buffer[i], 0) << i;
    snd_keylock_enable(k, true);
    EXPECT_TRUE(k->enable);
    EXPECT_EQ(snd_keylock_destroy(k), nullptr);
    EXPECT_EQ(snd_keylock_destroy(nullptr), nullptr);
    EXPECT_EQ(snd_keylock_new(0, 8), nullptr);
    EXPECT_EQ(snd_keylock_new(-256, 8), nullptr);
    snd_keylock_setPtrs(nullptr, nullptr, nullptr, nullptr, nullptr);
    snd_keylock_reset(nullptr);
    snd_keylock_set_param(nullptr, KEYLOCK_PARAM_MAX_OFFSET, 100);
}

TEST(KeylockLife, SetParamClampsAndPrints) {
    struct Case {
        keylock_param param;
        s32 value;
        s32 stored;
        const char *line;
    };
    const Case cases[] = {
        {KEYLOCK_PARAM_MAX_OFFSET, 10, 32, "Keylock: max offset = 32 samples, 0.73 ms\n"},
        {KEYLOCK_PARAM_MAX_OFFSET, 20000, 10240, "Keylock: max offset = 10240 samples, 232.20 ms\n"},
        {KEYLOCK_PARAM_MAX_OFFSET, 441, 441, "Keylock: max offset = 441 samples, 10.00 ms\n"},
        {KEYLOCK_PARAM_XF_LENGTH, 1, 2, "Keylock: XF length = 2 samples, 0.05 ms\n"},
        {KEYLOCK_PARAM_XF_LENGTH, 100000, 65536, "Keylock: XF length = 65536 samples, 1486.08 ms\n"},
        {KEYLOCK_PARAM_XF_LENGTH, -5, 2, "Keylock: XF length = 2 samples, 0.05 ms\n"},
    };
    for (const Case &c : cases) {
        keylock *k = snd_keylock_new(256, 8);
        ASSERT_NE(k, nullptr);
        pbtest::LogCapture log;
        {
            Verbose v;
            snd_keylock_set_param(k, c.param, c.value);
        }
        EXPECT_EQ(c.param == KEYLOCK_PARAM_MAX_OFFSET ? k->max_offset : k->XFlength, c.stored) << c.value;
        EXPECT_EQ(log.text(), c.line);
        snd_keylock_set_param(k, static_cast<keylock_param>(7), 1000); // ignored
        EXPECT_EQ(k->max_offset, c.param == KEYLOCK_PARAM_MAX_OFFSET ? c.stored : 512);
        snd_keylock_destroy(k);
    }
}

// At rate 1.0 with the deck moving exactly what the resampler consumes, the offset never
// moves: the buffer is the source around the deck position, period after period.
TEST(KeylockDrift, MatchingSpeedCopiesTheSourceWithoutCrossfade) {
    Deck d(noise(62.0));
    ASSERT_TRUE(d.ok());
    ASSERT_TRUE(start(d, SND_SPEED_NORMAL));
    const s32 n = needed(d, kRateOne);
    audio16 frame[512];
    for (int t = 0; t < 10000; ++t) {
        if (t > 0) d.step(SND_SPEED_NORMAL);
        ASSERT_TRUE(d.render(kRateOne, frame)) << t;
        ASSERT_EQ(d.kl->offset, 0) << t;
        ASSERT_EQ(d.kl->XFstep, 0) << t;
        ASSERT_EQ(d.kl->XFdefer, 0) << t;
        const s64 first = (d.info.vpos >> 16) - 8;
        ASSERT_EQ(first_mismatch(d, first, static_cast<u32>(n) + 8), -1) << "period " << t;
    }
}

struct Splice {
    int period;
    s32 before; // offset before the period's change
    s32 ratio;  // the crossfade's curve blend
};

// Runs periods at pitch with keylock on; records the periods in which a crossfade started.
std::vector<Splice> run_splices(Deck &d, double pitch, int periods, s32 *largest = nullptr) {
    const s64 speed = speed_at_pitch(pitch);
    const s32 rate = rate_for(speed, pitch, true);
    std::vector<Splice> out;
    EXPECT_TRUE(start(d, speed));
    audio16 frame[512];
    s32 prev = 0;
    s32 top = 0;
    for (int t = 0; t < periods; ++t) {
        if (t > 0) d.step(speed);
        const u32 splices = d.splices;
        d.render(rate, frame);
        const s32 o = d.kl->offset;
        if (d.splices != splices) out.push_back({t, prev, d.kl->XFratio});
        top = std::max(top, std::abs(o));
        prev = o;
    }
    if (largest) *largest = top;
    return out;
}

// +6 %: the offset drifts by -15.36 samples a period and passes 512 samples in period 34;
// the click train matches fully, so the fade starts at once and is linear.
TEST(KeylockDrift, ForcedCrossfadeWithoutGridAtSixPercent) {
    Deck d(click_train(30.0));
    ASSERT_TRUE(d.ok());
    ASSERT_EQ(rate_for(speed_at_pitch(1.06), 1.06, true), kRateOne);
    s32 largest = 0;
    const std::vector<Splice> splices = run_splices(d, 1.06, 3000, &largest);
    ASSERT_FALSE(splices.empty());
    EXPECT_NEAR(splices[0].period, 34, 2);
    // Within 512 samples plus one period's drift, every splice forced at the limit.
    EXPECT_LE(largest, samples16(512) + 15.37 * 65536);
    for (const Splice &s : splices) {
        EXPECT_GT(std::abs(s.before) + 16 * 65536, samples16(512)) << s.period;
        EXPECT_EQ(s.ratio, 256) << s.period;
    }
    EXPECT_GT(splices.size(), 80u);
}

TEST(KeylockDrift, RatesBeyondTheResamplersLimitAreClamped) {
    Deck d(noise(5.0));
    ASSERT_TRUE(start(d, SND_SPEED_NORMAL));
    d.keylock_only(kRateOne, 272);
    d.keylock_only(0x40000, 300);
    EXPECT_EQ(d.kl->prev_frame_speed, 0x20000);
    d.keylock_only(-0x7FFFFFFF, 300);
    EXPECT_EQ(d.kl->prev_frame_speed, -0x20000);
    // The offset saturates instead of wrapping when it runs past its range.
    d.kl->prev_vpos = d.info.vpos; // the deck stood while 8x was consumed
    d.kl->prev_frame_speed = 0x20000;
    d.kl->offset = 0x7FFF0000;
    d.kl->XFoffset = -0x7FFF0000;
    d.kl->XFdefer = 30; // a bar no match reaches: nothing starts
    d.keylock_only(0x20000, 300);
    EXPECT_EQ(d.kl->offset, 0x7FFFFFFF);
    EXPECT_EQ(d.kl->XFoffset, -0x7FFF0000 + 0x8000000);
}

TEST(KeylockCrossfade, LinearGainsSumToOne) {
    using keylock_detail::gain_at;
    for (s32 x = 0; x <= 0x10000; ++x) {
        const s32 sum = gain_at(x, 256) + gain_at(0x10000 - x, 256);
        ASSERT_GE(sum, 32767) << x;
        ASSERT_LE(sum, 32769) << x;
    }
    // The equal-power curve: silent, -3 dB in the middle, full.
    EXPECT_EQ(gain_at(0, 0), 0);
    EXPECT_EQ(gain_at(0x8000, 0), 23170);
    EXPECT_EQ(gain_at(0x10000, 0), 32767);
    for (s32 x = 0; x <= 0x10000; x += 64) {
        const double a = gain_at(x, 0) / 32767.0;
        const double b = gain_at(0x10000 - x, 0) / 32767.0;
        ASSERT_NEAR(a * a + b * b, 1.0, 0.002) << x;
    }
    // Half way between the curves.
    EXPECT_EQ(gain_at(0x8000, 128), (128 * 23170 + 128 * 16384) / 256);
}

// Fully correlated material (a constant) fades linearly: the output stays at its level
// through every splice.
TEST(KeylockCrossfade, ConstantMaterialStaysLevelThroughSplices) {
    constexpr audio16 kLevel = 30000;
    Deck d(dc(20.0, kLevel));
    ASSERT_TRUE(d.ok());
    snd_keylock_set_param(d.kl, KEYLOCK_PARAM_XF_LENGTH, 1024); // fades over several periods
    const s64 speed = speed_at_pitch(1.06);
    ASSERT_TRUE(start(d, speed));
    const s32 n = needed(d, kRateOne);
    audio16 frame[512];
    int fading = 0;
    for (int t = 0; t < 800; ++t) {
        if (t > 0) d.step(speed);
        d.render(kRateOne, frame);
        if (d.kl->XFstep != 0) {
            ++fading;
            EXPECT_EQ(d.kl->XFratio, 256);
        }
        if (t < 2) continue; // the first frames lie in the silence before the song
        for (s32 i = 0; i < 2 * (n + 8); ++i) ASSERT_NEAR(d.kl->buffer[i], kLevel, 2) << "period " << t << " at " << i;
    }
    EXPECT_GT(fading, 10);
}

// Uncorrelated material (noise) matches weakly: the splice waits for the lowered bar and
// leans towards the equal-power curve.
TEST(KeylockCrossfade, WeakMatchWaitsAndIsTakenWithinTheRetryWindow) {
    Deck d(noise(20.0));
    ASSERT_TRUE(d.ok());
    const std::vector<Splice> splices = run_splices(d, 1.06, 600);
    ASSERT_FALSE(splices.empty());
    // Noise never matches 90 %: the first splice waits for the lowered bar, at most 18 periods.
    EXPECT_GE(splices[0].period, 34);
    EXPECT_LE(splices[0].period, 34 + 18 + 2);
    EXPECT_GE(splices[0].ratio, 0);
    EXPECT_LT(splices[0].ratio, 256);
}

// Jumps of the deck beyond 2048 samples start afresh and drop a running fade; a move of
// exactly 2048 samples is still play.
TEST(KeylockJump, ResetsOffsetAndDropsRunningFade) {
    struct Case {
        s64 move;
        bool reset;
    };
    const Case cases[] = {{2048, false}, {2049, true}, {-2049, true}, {-2048, false}, {100000, true}};
    for (const Case &c : cases) {
        Deck d(click_train(20.0));
        ASSERT_TRUE(d.ok());
        snd_keylock_set_param(d.kl, KEYLOCK_PARAM_XF_LENGTH, 16384); // a fade of many periods
        const s64 speed = speed_at_pitch(1.06);
        ASSERT_TRUE(start(d, speed));
        audio16 frame[512];
        int t = 0;
        for (; t < 200 && d.kl->XFstep == 0; ++t) {
            if (t > 0) d.step(speed);
            d.render(kRateOne, frame);
        }
        ASSERT_NE(d.kl->XFstep, 0);
        d.kl->XFdefer = 5; // a pending match is dropped too
        d.info.vpos = d.kl->prev_vpos + samples16(c.move);
        d.keylock_only(kRateOne, 272);
        if (c.reset) {
            EXPECT_EQ(d.kl->offset, 0) << c.move;
            EXPECT_EQ(d.kl->XFoffset, 0) << c.move;
            EXPECT_EQ(d.kl->XFstep, 0) << c.move;
            EXPECT_EQ(d.kl->XFdefer, 0) << c.move;
            if (c.move < 10000) {
                EXPECT_EQ(first_mismatch(d, (d.info.vpos >> 16) - 8, 280), -1) << c.move;
            }
        } else {
            EXPECT_NE(d.kl->XFstep, 0) << c.move;
        }
    }
}

TEST(KeylockJump, ResetReturnsToIdle) {
    Deck d(noise(5.0));
    ASSERT_TRUE(start(d, SND_SPEED_NORMAL));
    d.kl->offset = 5;
    d.kl->XFoffset = 6;
    d.kl->XFade = 7;
    d.kl->XFstep = 8;
    d.kl->XFdefer = 9;
    snd_keylock_reset(d.kl);
    EXPECT_EQ(d.kl->offset | d.kl->XFoffset | d.kl->XFade | d.kl->XFstep | d.kl->XFdefer, 0);
}

// Backwards the source is read backwards and the buffer filled from its end: the resampler
// starts at frame num_samples and reads towards frame 0.
TEST(KeylockDirection, BackwardsFillsTheBufferFromItsEnd) {
    Deck d(noise(20.0));
    ASSERT_TRUE(start(d, SND_SPEED_NORMAL));
    for (int t = 0; t < 1000; ++t) period(d, SND_SPEED_NORMAL, kRateOne);
    const s32 n = needed(d, -kRateOne);
    for (int t = 0; t < 400; ++t) {
        d.step(-SND_SPEED_NORMAL);
        const s64 at = d.keylock_only(-kRateOne, n);
        ASSERT_EQ(at >> 16, n) << t;
        ASSERT_EQ(d.kl->offset, 0) << t;
        const s64 p = d.info.vpos >> 16;
        ASSERT_EQ(first_mismatch(d, p - n, static_cast<u32>(n) + 8), -1) << "period " << t;
    }
    EXPECT_EQ(d.kl->cur_frame_size, -(n - 8));
}

// A request beyond the buffer is cut to it, with a line under verbose output; the buffer
// holds 2072 frames of the source and the start position stays inside it.
TEST(KeylockLimits, LargeRequestIsCutToTheBuffer) {
    Deck d(noise(10.0));
    ASSERT_TRUE(start(d, SND_SPEED_NORMAL));
    for (int t = 0; t < 50; ++t) period(d, SND_SPEED_NORMAL, kRateOne);
    pbtest::LogCapture log;
    d.step(SND_SPEED_NORMAL);
    {
        Verbose v;
        d.keylock_only(kRateOne, 3000);
    }
    EXPECT_EQ(log.text(), "SND Keylock: limiting num_samples from 3000 to 2072\n");
    EXPECT_EQ(first_mismatch(d, (d.info.vpos >> 16) - 8, 2072), -1);
    d.step(SND_SPEED_NORMAL);
    const s64 back = d.keylock_only(-kRateOne, 3000);
    EXPECT_LT(back >> 16, 2072);
    d.keylock_only(kRateOne, 3000); // silent without verbose
    EXPECT_EQ(log.text(), "SND Keylock: limiting num_samples from 3000 to 2072\n");
}

// Where no page holds the audio the buffer is silence; the frames before it are the source.
TEST(KeylockLimits, UnavailableAudioIsSilence) {
    Deck d(noise(30.0));
    ASSERT_TRUE(start(d, SND_SPEED_NORMAL));
    // The end of what is decoded ahead of the deck.
    s64 end = d.info.vpos >> 16;
    while (pb_controller_bpos_from_vpos(d.pbc, samples16(end)) >= 0) ++end;
    const s64 ahead = end - 100 + 8 - (d.info.vpos >> 16);
    ASSERT_LT(ahead, 30000);
    d.kl->prev_vpos = d.info.vpos;
    d.kl->prev_frame_speed = 0;
    d.kl->offset = static_cast<s32>(samples16(ahead));
    d.kl->XFdefer = 30; // a bar no match reaches: nothing starts
    d.keylock_only(0, 272);
    ASSERT_EQ(d.kl->XFstep, 0);
    for (u32 k = 0; k < 280; ++k) {
        audio16 want[2] = {0, 0};
        if (k < 100) d.source_frame(end - 100 + k, want);
        ASSERT_EQ(d.kl->buffer[2 * k], want[0]) << k;
        ASSERT_EQ(d.kl->buffer[2 * k + 1], want[1]) << k;
    }
}

TEST(KeylockGrid, PredictionDividesByTheSourceRate) {
    using keylock_detail::predict_offset;
    // 1024 samples to go at 512 samples a period: two periods of -5 samples.
    EXPECT_EQ(predict_offset(300 << 16, -(5 << 16), samples16(476 + 1024), samples16(512)), samples16(290));
    // At rate 0.5 the same distance takes eight periods.
    EXPECT_EQ(predict_offset(300 << 16, -(5 << 16), samples16(476 + 1024), samples16(128)), samples16(260));
    EXPECT_EQ(predict_offset(300 << 16, -(5 << 16), samples16(476 + 1024), 0), samples16(300));
}

} // namespace
