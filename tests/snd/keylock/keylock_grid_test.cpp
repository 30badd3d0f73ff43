// Beat-placed splices on a fixed 120 BPM grid (first beat at 0 ms): a splice starts in the
// period whose next grid point lies 476 to 476 + 1.25 periods of source ahead.
#include "keylock_support.h"

#include <cmath>

namespace {

using namespace kltest;
using keylockdeck::make_fixed_grid;
using keylockdeck::rate_for;
using keylockdeck::speed_at_pitch;

constexpr double kQuarterBeat = 44100.0 * 0.125; // samples at 120 BPM

// Distance in samples from the song position of p (48.16 virtual) to the next grid point of
// spacing step samples, the point taken in whole ms as the grid gives it.
double to_next_point(const Deck &d, s64 p, double step_samples) {
    const s64 song = (p >> 16) - d.pbc->padding;
    const double step_ms = step_samples * 1000.0 / 44100.0;
    const u32 ms = static_cast<u32>(song * 1000 / 44100);
    const double point_ms = std::ceil(ms / step_ms) * step_ms;
    const double point = std::floor(point_ms) * 44100.0 / 1000.0;
    return point - static_cast<double>(p - samples16(d.pbc->padding)) / 65536.0;
}

// The offset after this period's change, as the keylock will see it.
s32 offset_now(const Deck &d) {
    return static_cast<s32>(d.kl->offset + s64{d.kl->prev_frame_speed} * 1024 - (d.info.vpos - d.kl->prev_vpos));
}

TEST(KeylockGrid, SteadyOffsetSplicesAheadOfTheNextBeat) {
    struct Case {
        s32 offset; // samples
        bool splices;
    };
    const Case cases[] = {{199, false}, {200, true}, {300, true}, {-300, true}, {511, true}};
    for (const Case &c : cases) {
        Deck d(click_train(20.0));
        ASSERT_TRUE(d.ok());
        d.set_grid(make_fixed_grid(120.0f, 0, 20000));
        snd_keylock_set_param(d.kl, KEYLOCK_PARAM_XF_LENGTH, 1024); // a fade that outlasts its period
        ASSERT_TRUE(start(d, SND_SPEED_NORMAL));
        audio16 frame[512];
        d.render(kRateOne, frame);
        d.kl->offset = static_cast<s32>(samples16(c.offset));
        int splice = -1;
        double dist = 0;
        for (int t = 0; t < 300 && splice < 0; ++t) {
            d.step(SND_SPEED_NORMAL);
            const s32 before = d.kl->offset;
            const s64 p = d.info.vpos + (before > 0 ? before : 0);
            d.render(kRateOne, frame);
            if (d.kl->XFstep != 0) {
                splice = t;
                dist = to_next_point(d, p, 4 * kQuarterBeat);
            }
        }
        if (!c.splices) {
            EXPECT_EQ(splice, -1) << c.offset;
            continue;
        }
        ASSERT_GE(splice, 0) << c.offset;
        EXPECT_GE(dist, 476.0 - 1.0) << c.offset;
        EXPECT_LE(dist, 476.0 + 1.25 * 256 + 1.0) << c.offset;
    }
}

// Beyond max_offset the splice is forced at once, grid or not.
TEST(KeylockGrid, OffsetBeyondTheLimitSplicesAtOnce) {
    Deck d(click_train(20.0));
    d.set_grid(make_fixed_grid(120.0f, 0, 20000));
    ASSERT_TRUE(start(d, SND_SPEED_NORMAL));
    audio16 frame[512];
    d.render(kRateOne, frame);
    d.kl->offset = static_cast<s32>(samples16(600));
    d.step(SND_SPEED_NORMAL);
    d.render(kRateOne, frame);
    EXPECT_LT(std::abs(d.kl->offset), samples16(300));
}

// While the offset drifts, every splice that is not forced by max_offset starts with a grid
// point (beat, half or quarter beat) 476 to 476 + 1.25 periods ahead, at any tempo change.
TEST(KeylockGrid, DriftingSplicesLandAheadOfGridPoints) {
    for (double pitch : {1.02, 1.06, 0.94, 1.16}) {
        Deck d(click_train(40.0));
        ASSERT_TRUE(d.ok());
        d.set_grid(make_fixed_grid(120.0f, 0, 40000));
        snd_keylock_set_param(d.kl, KEYLOCK_PARAM_XF_LENGTH, 1024); // a fade that outlasts its period
        const s64 speed = speed_at_pitch(pitch);
        const s32 rate = rate_for(speed, pitch, true);
        const double source = std::abs(rate) * 256.0 / 16384.0;
        ASSERT_TRUE(start(d, speed));
        audio16 frame[512];
        int placed = 0;
        for (int t = 0; t < 3000; ++t) {
            if (t > 0) d.step(speed);
            const s32 now = offset_now(d);
            const bool idle = d.kl->XFstep == 0 && d.kl->XFdefer == 0 && d.kl->XFdelay == 0;
            const s64 p = d.info.vpos + (now > 0 ? now : 0);
            d.render(rate, frame);
            const bool spliced = t > 0 && d.kl->XFstep != 0;
            if (!spliced || !idle || std::abs(now) > samples16(512)) continue;
            ++placed;
            const double dist = to_next_point(d, p, kQuarterBeat);
            EXPECT_GE(dist, 476.0 - 1.0) << pitch << " period " << t;
            EXPECT_LE(dist, 476.0 + 1.25 * source + 1.0) << pitch << " period " << t;
        }
        EXPECT_GT(placed, 3) << pitch;
    }
}

// After a splice the next beat-placed one waits until twice max_offset of source has passed
// since the fade ended: splices closer than that pile up on the same material and are heard.
// The fades outlast their period, as the hold-off starts from a running fade; a larger
// max_offset on a faster grid makes the hold-off span whole beats.
TEST(KeylockGrid, BeatPlacedSplicesHoldOffAfterAFade) {
    const struct {
        double pitch;
        s32 max_offset;
        float bpm;
    } cases[] = {{1.06, 512, 120.0f}, {0.84, 512, 120.0f}, {1.06, 8192, 240.0f}, {0.94, 8192, 240.0f},
                 {1.16, 8192, 240.0f}, {1.06, 4096, 480.0f}, {1.02, 4096, 480.0f}};
    for (const auto &c : cases) {
        const double pitch = c.pitch;
        SCOPED_TRACE(testing::Message() << pitch << " " << c.max_offset << " " << c.bpm);
        Deck d(click_train(40.0));
        ASSERT_TRUE(d.ok());
        d.set_grid(make_fixed_grid(c.bpm, 0, 40000));
        snd_keylock_set_param(d.kl, KEYLOCK_PARAM_MAX_OFFSET, c.max_offset);
        snd_keylock_set_param(d.kl, KEYLOCK_PARAM_XF_LENGTH, 1024); // a fade that outlasts its period
        ASSERT_EQ(d.kl->max_offset, c.max_offset);
        const s64 speed = speed_at_pitch(pitch);
        const s32 rate = rate_for(speed, pitch, true);
        const double source = std::abs(rate) * 256.0 / 16384.0;
        const double hold = 2.0 * d.kl->max_offset;
        ASSERT_TRUE(start(d, speed));
        audio16 frame[512];
        double passed = 0; // source of the periods since the last fade ended
        bool faded = false;
        int placed = 0;
        for (int t = 0; t < 3000; ++t) {
            if (t > 0) d.step(speed);
            const s32 now = offset_now(d);
            const u32 splices = d.splices;
            d.render(rate, frame);
            if (faded && d.splices != splices && std::abs(now) <= samples16(d.kl->max_offset)) {
                // Not forced: placed on the grid. The period that ends a fade may count in.
                EXPECT_GE(passed + source, hold) << "period " << t;
                ++placed;
            }
            const bool fading = d.splices != splices || d.kl->XFstep != 0;
            faded = faded || fading;
            passed = fading ? 0.0 : passed + source;
        }
        EXPECT_GT(placed, 3);
    }
}

// Without a grid (or with a grid the position is before) only the forced splice happens.
TEST(KeylockGrid, NoGridNoBeatPlacedSplice) {
    Deck d(click_train(20.0));
    ASSERT_TRUE(start(d, SND_SPEED_NORMAL));
    audio16 frame[512];
    d.render(kRateOne, frame);
    d.kl->offset = static_cast<s32>(samples16(500));
    for (int t = 0; t < 300; ++t) period(d, SND_SPEED_NORMAL, kRateOne);
    EXPECT_EQ(d.kl->offset, samples16(500));
    // A grid whose first beat lies ahead of the deck gives no grid point yet.
    d.set_grid(make_fixed_grid(120.0f, 15000, 20000));
    for (int t = 0; t < 300; ++t) period(d, SND_SPEED_NORMAL, kRateOne);
    EXPECT_EQ(d.kl->offset, samples16(500));
}

} // namespace
