// The mixer: curve tables, crossfader requests, peak hold and movement, curve changes,
// the buses, boosts, clipping and meters.
#include "mixer/snd_mixer.h"

#include "support/alloccount.h"
#include "support/fxlogcapture.h"

#include <gtest/gtest.h>

#include <array>
#include <climits>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr s32 kFrames = 256;
constexpr u32 kValues = 2 * kFrames;

using Buffer24 = std::array<audio24, kValues>;
using Buffer16 = std::array<audio16, kValues>;

struct MixerDeleter {
    void operator()(snd_mixer *m) const { snd_mixer_destroy(m); }
};
using MixerPtr = std::unique_ptr<snd_mixer, MixerDeleter>;

MixerPtr makeMixer() {
    return MixerPtr(snd_mixer_new(kFrames));
}

// Shifting off the 15 fraction bits of the stored position gives the crossfader step the tests
// compare. It runs from -512 (deck A only) to 512 (deck B only), as RequestIsLimited shows.
s32 position(const snd_mixer &m) {
    return m.currentXfadePosition.load() >> 15;
}

// One period's inputs and outputs.
struct Period {
    // Every buffer starts zeroed, so an input a test leaves alone is silence. meters holds five
    // readings: the tests read index 0 for deck A, 1 for deck B and 4 for the microphone.
    Buffer24 a{}, b{}, mic{}, main{}, hp{};
    std::vector<Buffer16> samples;
    Buffer16 preview{};
    bool withPreview = false;
    std::array<u16, 5> meters{};

    // Building the pointer vector allocates. For that reason NoAllocationOnTheRealTimeThread calls
    // snd_mixer_process directly with a prebuilt stream array instead of using run.
    void run(snd_mixer *m) {
        std::vector<const audio16 *> streams;
        for (const Buffer16 &s : samples) streams.push_back(s.data());
        snd_mixer_process(m, a.data(), b.data(), mic.data(), streams.data(), static_cast<u32>(streams.size()),
                          withPreview ? preview.data() : nullptr, main.data(), hp.data(), meters.data());
    }
};

// Writes the same left/right pair into every frame of the interleaved buffer, giving a constant
// level on each channel.
void fill(Buffer24 &buf, audio24 left, audio24 right) {
    for (u32 f = 0; f < kFrames; ++f) {
        buf[2 * f] = left;
        buf[2 * f + 1] = right;
    }
}

// One probe into a curve table. Pair n stores the near deck's gain at index 2n and the far deck's
// gain at 2n + 1, both in Q15.
struct TableRow {
    const char *name;
    const snd_mixer_curve_table &table;
    s32 n;
    gain_t nearGain, farGain;
};

// Index 512 exists for every curve. POWER starts at the -3 dB centre of 23170 for both decks and
// LINEAR starts at half scale, 16384. FAST keeps the far deck at full gain up to pair 480 and
// silences it by pair 496.
TEST(CurveTables, TellingRows) {
    const TableRow rows[] = {
        {"POWER", XCURVETAB_POWER, 0, 23170, 23170},    {"POWER", XCURVETAB_POWER, 256, 30278, 12528},
        {"POWER", XCURVETAB_POWER, 511, 32767, 50},     {"POWER", XCURVETAB_POWER, 512, 32767, 0},
        {"LINEAR", XCURVETAB_LINEAR, 0, 16384, 16384},  {"LINEAR", XCURVETAB_LINEAR, 1, 16431, 16336},
        {"LINEAR", XCURVETAB_LINEAR, 256, 24583, 8184}, {"LINEAR", XCURVETAB_LINEAR, 512, 32767, 0},
        {"SINE", XCURVETAB_SINE, 0, 16384, 16384},      {"SINE", XCURVETAB_SINE, 256, 27977, 4790},
        {"SINE", XCURVETAB_SINE, 511, 32767, 0},        {"SLOW", XCURVETAB_SLOW, 0, 32255, 32255},
        {"SLOW", XCURVETAB_SLOW, 256, 32759, 26924},    {"SLOW", XCURVETAB_SLOW, 400, 32767, 16402},
        {"SLOW", XCURVETAB_SLOW, 511, 32767, 191},      {"TRANSITION", XCURVETAB_TRANSITION, 0, 32767, 32767},
        {"TRANSITION", XCURVETAB_TRANSITION, 256, 32767, 16384},
        {"TRANSITION", XCURVETAB_TRANSITION, 512, 32767, 0},
        {"FAST", XCURVETAB_FAST, 480, 32767, 32767},    {"FAST", XCURVETAB_FAST, 481, 32767, 32759},
        {"FAST", XCURVETAB_FAST, 490, 32767, 24767},    {"FAST", XCURVETAB_FAST, 495, 32767, 5768},
        {"FAST", XCURVETAB_FAST, 496, 32767, 0},        {"FAST", XCURVETAB_FAST, 512, 32767, 0},
    };
    for (const TableRow &r : rows) {
        EXPECT_EQ(r.table[2 * r.n], r.nearGain) << r.name << " " << r.n;
        EXPECT_EQ(r.table[2 * r.n + 1], r.farGain) << r.name << " " << r.n;
    }
}

// Each of the curves 0 to 5 keeps the near gain within 0..32767 and never falling as n grows. The
// far gain stays non-negative and never rises. Curve numbers outside the tables, such as 99 and
// -1, fall back to LINEAR.
TEST(CurveTables, WithinQ15AndMonotone) {
    for (s32 c = 0; c <= 5; ++c) {
        const snd_mixer_curve_table &t = snd_mixer_curve_table_of(c);
        for (s32 n = 0; n < SND_MIXER_XFADE_PAIRS; ++n) {
            EXPECT_GE(t[2 * n], 0);
            EXPECT_LE(t[2 * n], 32767);
            EXPECT_GE(t[2 * n + 1], 0);
            if (n > 0) {
                EXPECT_GE(t[2 * n], t[2 * n - 2]) << c << " " << n;
                EXPECT_LE(t[2 * n + 1], t[2 * n - 1]) << c << " " << n;
            }
        }
    }
    EXPECT_EQ(&snd_mixer_curve_table_of(99), &XCURVETAB_LINEAR);
    EXPECT_EQ(&snd_mixer_curve_table_of(-1), &XCURVETAB_LINEAR);
}

// Gains 0, 1, 2, 5 and 6 start at 16384, which is Q14 unity. Gains 3 and 4 start at half that.
// Frame counts of 0 and 100 are refused with null.
TEST(Mixer, NewState) {
    MixerPtr m = makeMixer();
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->gainCurve, XCURVETAB_LINEAR.data());
    for (s32 i : {0, 1, 2, 5, 6}) EXPECT_EQ(m->gains[i].currentGain, 16384) << i;
    EXPECT_EQ(m->gains[3].targetGain, 8192);
    EXPECT_EQ(m->gains[4].currentGain, 8192);
    EXPECT_EQ(m->currentXfadeGain[0], 16384);
    EXPECT_EQ(m->currentXfadeGain[1], 16384);
    EXPECT_EQ(m->attack_rate, 486957); // 256 / 44.1 x 2^23 / 100, truncated
    EXPECT_EQ(m->decay_rate, 162319);
    EXPECT_EQ(snd_mixer_new(0), nullptr);
    EXPECT_EQ(snd_mixer_new(100), nullptr);
    EXPECT_EQ(snd_mixer_destroy(nullptr), nullptr);
}

// A valid setGain index i sets bit 1 << i in gainChangeFlag: HP_VOL, at index 6, gives 0x40.
// Indexes 7 and up, and negative ones, change nothing. Clearing split removes 0x04, so that bit is
// split's; monitor 1 and the two boosts supply 0x02, 0x20 and 0x40. Monitor 2 is ignored.
TEST(Mixer, SettersIgnoreNullAndBadIndexes) {
    EXPECT_EQ(snd_mixer_setGain(nullptr, 1, 5), nullptr);
    EXPECT_EQ(snd_mixer_setXfadePosition(nullptr, 5, 0), nullptr);
    EXPECT_EQ(snd_mixer_changeXfadeCurve(nullptr, 0), nullptr);
    EXPECT_EQ(snd_mixer_selectMonitor(nullptr, 0, true), nullptr);
    EXPECT_EQ(snd_mixer_setHPSplit(nullptr, true), nullptr);
    MixerPtr m = makeMixer();
    for (s32 bad : {7, 8, 100, -1, INT_MIN}) EXPECT_EQ(snd_mixer_setGain(m.get(), bad, 1), m.get());
    EXPECT_EQ(m->gainChangeFlag, 0u);
    snd_mixer_setGain(m.get(), SND_MIXER_GAIN_HP_VOL, 1234);
    EXPECT_EQ(m->gains[6].targetGain, 1234);
    EXPECT_EQ(m->gainChangeFlag, 0x40u);
    snd_mixer_selectMonitor(m.get(), 2, true);
    EXPECT_EQ(m->monitorFlag, 0u);
    snd_mixer_selectMonitor(m.get(), 1, true);
    snd_mixer_setHPSplit(m.get(), true);
    snd_mixer_setMicBoost(m.get(), true);
    snd_mixer_setHPBoost(m.get(), true);
    EXPECT_EQ(m->monitorFlag, 0x02u | 0x04u | 0x20u | 0x40u);
    snd_mixer_setHPSplit(m.get(), false);
    EXPECT_EQ(m->monitorFlag, 0x02u | 0x20u | 0x40u);
}

// A request of 600 is stored as 512 and reached within one 256-frame period. A duration of 0
// applies at once without a period, so INT_MIN lands on -512 immediately with deck A at full gain.
TEST(Crossfader, RequestIsLimited) {
    MixerPtr m = makeMixer();
    snd_mixer_setXfadePosition(m.get(), 600, 256);
    EXPECT_EQ(m->targetXfadePosition, 512);
    Period p;
    p.run(m.get());
    EXPECT_EQ(position(*m), 512);
    EXPECT_EQ(m->currentXfadeGain[1], 32767); // B near
    EXPECT_EQ(m->currentXfadeGain[0], 0);
    snd_mixer_setXfadePosition(m.get(), INT_MIN, 0);
    EXPECT_EQ(position(*m), -512);
    EXPECT_EQ(m->currentXfadeGain[0], 32767);
}

// Two requests in one period, 400 then 100, play the peak 400 first and the final 100 in the next
// period. Both moves are logged with the range the request covered. Later periods stay at 100.
TEST(Crossfader, PeakHoldThenTheRequest) {
    orvtest::FxLogCapture log;
    MixerPtr m = makeMixer();
    Period p;
    snd_mixer_setXfadePosition(m.get(), 400, 256);
    snd_mixer_setXfadePosition(m.get(), 100, 256);
    p.run(m.get());
    EXPECT_EQ(position(*m), 400);
    p.run(m.get());
    EXPECT_EQ(position(*m), 100);
    p.run(m.get());
    p.run(m.get());
    EXPECT_EQ(position(*m), 100);
    EXPECT_EQ(log.take(), (std::vector<std::string>{
                              "XFade peak found 400, prev: 0 new: 100 min: 0 max: 400\n",
                              "XFade peak found 100, prev: 100 new: 100 min: 100 max: 100\n",
                          }));
}

// The same peak hold towards deck A: -300 is played before -50, with one log line for each.
TEST(Crossfader, PeakHoldDownwards) {
    orvtest::FxLogCapture log;
    MixerPtr m = makeMixer();
    Period p;
    snd_mixer_setXfadePosition(m.get(), -300, 256);
    snd_mixer_setXfadePosition(m.get(), -50, 256);
    p.run(m.get());
    EXPECT_EQ(position(*m), -300);
    p.run(m.get());
    EXPECT_EQ(position(*m), -50);
    EXPECT_EQ(log.take().size(), 2u);
}

// A request that goes out and returns to the current position within one period is dropped.
// Nothing moves and nothing is logged, unlike the 400-then-100 case.
TEST(Crossfader, ThereAndBackWithinAPeriodStays) {
    orvtest::FxLogCapture log;
    MixerPtr m = makeMixer();
    Period p;
    snd_mixer_setXfadePosition(m.get(), 400, 256);
    snd_mixer_setXfadePosition(m.get(), 0, 256);
    p.run(m.get());
    p.run(m.get());
    EXPECT_EQ(position(*m), 0);
    EXPECT_TRUE(log.take().empty());
}

// A 1024-frame move over 256-frame periods covers 512 / 4 = 128 steps per period. It reaches 512
// in the fourth period, then holds, with XfadeCnt back at 0.
TEST(Crossfader, LongMoveIsLinear) {
    MixerPtr m = makeMixer();
    Period p;
    snd_mixer_setXfadePosition(m.get(), 512, 1024);
    std::vector<s32> seen;
    for (int i = 0; i < 5; ++i) {
        p.run(m.get());
        seen.push_back(position(*m));
    }
    EXPECT_EQ(seen, (std::vector<s32>{128, 256, 384, 512, 512}));
    EXPECT_EQ(m->XfadeCnt, 0);
}

// Position -256 is pair 256 with deck A near, so LINEAR gives 24583/8184 and POWER gives
// 30278/12528. The 0x06 flag marks both user faders, which will ramp to their new targets.
TEST(Crossfader, CurveChangeKeepsTheDecksLevels) {
    MixerPtr m = makeMixer();
    snd_mixer_setXfadePosition(m.get(), -256, 0);
    EXPECT_EQ(m->currentXfadeGain[0], 24583);
    EXPECT_EQ(m->currentXfadeGain[1], 8184);
    snd_mixer_changeXfadeCurve(m.get(), SND_MIXER_XFADE_CURVE_POWER);
    EXPECT_EQ(m->gainCurve, XCURVETAB_POWER.data());
    EXPECT_EQ(m->currentXfadeGain[0], 30278);
    EXPECT_EQ(m->currentXfadeGain[1], 12528);
    // 16384 x 24583 / 30278 and 16384 x 8184 / 12528 (10702.96), divisions truncating.
    EXPECT_EQ(m->gains[SND_MIXER_GAIN_USR_FADER_A].targetGain, 13302);
    EXPECT_EQ(m->gains[SND_MIXER_GAIN_USR_FADER_B].targetGain, 10702);
    EXPECT_EQ(m->gainChangeFlag, 0x06u);
    EXPECT_EQ(m->XfadeCnt, 0);
}

// Curve 42 is unknown and selects LINEAR, the same fallback snd_mixer_curve_table_of applies.
TEST(Crossfader, CurveChangeAtTheEndsAndUnknownCurves) {
    MixerPtr m = makeMixer();
    snd_mixer_setXfadePosition(m.get(), 512, 0);
    snd_mixer_changeXfadeCurve(m.get(), SND_MIXER_XFADE_CURVE_SINE);
    // A silent side keeps its fader; a full side takes its level as it was.
    EXPECT_EQ(m->gains[SND_MIXER_GAIN_USR_FADER_A].targetGain, 16384);
    EXPECT_EQ(m->gains[SND_MIXER_GAIN_USR_FADER_B].targetGain, 16383);
    snd_mixer_changeXfadeCurve(m.get(), 42);
    EXPECT_EQ(m->gainCurve, XCURVETAB_LINEAR.data());
    snd_mixer_setXfadePosition(m.get(), 0, 0);
    snd_mixer_changeXfadeCurve(m.get(), SND_MIXER_XFADE_CURVE_FASTFADE);
    EXPECT_EQ(m->gains[SND_MIXER_GAIN_USR_FADER_A].targetGain, 8192); // 16384 x 16384 >> 15
    // From the power centre (23170) to the linear one (16384) unity would need 23170: the
    // faders stop just below unity.
    snd_mixer_changeXfadeCurve(m.get(), SND_MIXER_XFADE_CURVE_POWER);
    snd_mixer_changeXfadeCurve(m.get(), SND_MIXER_XFADE_CURVE_LINEAR);
    EXPECT_EQ(m->gains[SND_MIXER_GAIN_USR_FADER_A].targetGain, 16383);
    EXPECT_EQ(m->gains[SND_MIXER_GAIN_USR_FADER_B].targetGain, 16383);
}

// At the TRANSITION centre both curve gains are 32767. The first run lets the faders finish their
// ramp before any audio is sent. The microphone adds left minus right, 5000 - 1000 = 4000, to both
// channels.
TEST(Mix, DecksAndMicrophoneOnly) {
    MixerPtr m = makeMixer();
    snd_mixer_setXfadePosition(m.get(), 0, 0);
    snd_mixer_changeXfadeCurve(m.get(), SND_MIXER_XFADE_CURVE_TRANSITION); // centre: both at 32767
    snd_mixer_setGain(m.get(), SND_MIXER_GAIN_USR_FADER_A, 16384);
    snd_mixer_setGain(m.get(), SND_MIXER_GAIN_USR_FADER_B, 16384);
    Period p;
    p.run(m.get()); // the faders settle
    fill(p.a, 0x100000, -0x100000);
    fill(p.b, 0x10000, 0x20000);
    fill(p.mic, 5000, 1000);
    p.run(m.get());
    // 32767 x 16384 >> 15 = 16383 on each deck.
    const s64 gain = 16383;
    // Applies a Q14 gain: shifting right by 8 first keeps the product of a 24-bit sample and the
    // gain within range, and the final shift by 6 completes the division by 16384.
    const auto q14 = [](s64 g, s64 x) { return (g * (x >> 8)) >> 6; };
    EXPECT_EQ(p.main[0], q14(gain, 0x100000) + q14(gain, 0x10000) + 4000);
    EXPECT_EQ(p.main[1], q14(gain, -0x100000) + q14(gain, 0x20000) + 4000);
    EXPECT_EQ(p.main[kValues - 2], p.main[0]);
}

// Microphone wires carrying equal signals cancel. With 3000 and -1000 the difference is 4000,
// which the boost doubles to 8000 on both channels. The meter climbs by at most attack_rate per
// period, and its reading is the level >> 8, times 2.
TEST(Mix, MicrophoneIsDifferentialAndBoosted) {
    MixerPtr m = makeMixer();
    snd_mixer_setGain(m.get(), SND_MIXER_GAIN_USR_FADER_A, 0);
    snd_mixer_setGain(m.get(), SND_MIXER_GAIN_USR_FADER_B, 0);
    Period p;
    p.run(m.get());
    fill(p.mic, 3000, 3000); // the same on both wires: nothing
    p.run(m.get());
    EXPECT_EQ(p.main[0], 0);
    fill(p.mic, 3000, -1000);
    snd_mixer_setMicBoost(m.get(), true);
    p.run(m.get());
    EXPECT_EQ(p.main[0], 8000);
    EXPECT_EQ(p.main[1], 8000);
    EXPECT_EQ(p.meters[4], ((8000 > m->attack_rate ? m->attack_rate : 8000) >> 8) * 2);
}

// Sample streams are summed and scaled by 128: at index 10 the two streams give (1000 + 10) x 128.
// On the right channel the sum is -999 x 128, which the Q14 path floors to -1000 x 128.
TEST(Mix, SampleDecksLandAtHalfScale) {
    MixerPtr m = makeMixer();
    snd_mixer_setGain(m.get(), SND_MIXER_GAIN_USR_FADER_A, 0);
    snd_mixer_setGain(m.get(), SND_MIXER_GAIN_USR_FADER_B, 0);
    Period p;
    p.run(m.get());
    p.samples.resize(2);
    for (u32 i = 0; i < kValues; ++i) {
        p.samples[0][i] = static_cast<audio16>(i % 2 ? -1000 : 1000);
        p.samples[1][i] = static_cast<audio16>(i);
    }
    p.run(m.get());
    EXPECT_EQ(p.main[0], 1000 * 128);
    EXPECT_EQ(p.main[1], (16384 * ((-1000 * 128 + 128) >> 8)) >> 6);
    EXPECT_EQ(p.main[10], (1000 + 10) * 128);
    // The sample gain is not ramped: a change applies from the next period on.
    snd_mixer_setGain(m.get(), SND_MIXER_GAIN_SAMPLE, 8192);
    p.run(m.get());
    EXPECT_EQ(p.main[0], 1000 * 128);
    p.run(m.get());
    EXPECT_EQ(p.main[0], 1000 * 64);
}

// Fader B is silenced so only deck A reaches main, and the final run confirms the ramp ends at 0.
TEST(Mix, FaderChangeRampsInSixteenSteps) {
    MixerPtr m = makeMixer();
    snd_mixer_setGain(m.get(), SND_MIXER_GAIN_USR_FADER_B, 0);
    Period p;
    p.run(m.get());
    fill(p.a, 0x400000, 0x400000);
    snd_mixer_setGain(m.get(), SND_MIXER_GAIN_USR_FADER_A, 0);
    p.run(m.get());
    // Start 16384 x 16384 >> 15 = 8192, end 0: 8192 - 512 at frames 0..15, ..., 0 at 240..255.
    for (s32 seg = 0; seg < 16; ++seg) {
        const s64 g = 8192 - 512 * (seg + 1);
        for (s32 f = seg * 16; f < seg * 16 + 16; ++f) ASSERT_EQ(p.main[2 * f], (g * (0x400000 >> 8)) >> 6) << f;
    }
    p.run(m.get());
    EXPECT_EQ(p.main[0], 0);
}

// Expected headphone weights, applied to main and to the cue bus.
struct HeadphoneCase {
    gain_t hpMix;
    s64 mainWeight, cueWeight; // of HP_VOL, Q14
};

// HP_MIX 0 gives main only, 8192 gives main and cue both at unity, and 16384 gives cue only. In
// between, only one side is reduced, linearly: 4096 halves the cue and 12288 halves main. Deck B
// is cued through monitor 1 even with its fader at 0, so the cue is taken before the fader.
TEST(Headphones, CueMainBlend) {
    const HeadphoneCase rows[] = {{0, 16384, 0}, {8192, 16384, 16384}, {16384, 0, 16384}, {4096, 16384, 8192},
                                  {12288, 8192, 16384}};
    for (const HeadphoneCase &r : rows) {
        MixerPtr m = makeMixer();
        snd_mixer_setGain(m.get(), SND_MIXER_GAIN_HP_MIX, r.hpMix);
        snd_mixer_setGain(m.get(), SND_MIXER_GAIN_USR_FADER_B, 0);
        snd_mixer_selectMonitor(m.get(), 1, true);
        Period p;
        p.run(m.get());
        fill(p.a, 0x100000, 0x100000); // on main only
        fill(p.b, 0x40000, 0x40000);   // cued only
        p.run(m.get());
        const s64 mainL = p.main[0];
        const s64 expected = ((r.mainWeight * (mainL >> 8)) >> 6) + ((r.cueWeight * (0x40000 >> 8)) >> 6);
        EXPECT_EQ(p.hp[0], expected) << r.hpMix;
        EXPECT_EQ(p.hp[1], expected) << r.hpMix;
    }
}

// With split on, the left ear gets the cue summed to mono: B's two channels plus the preview on
// both channels, scaled by 256. The right ear gets main's left plus right.
TEST(Headphones, SplitCarriesMonoCueLeftAndMonoMainRight) {
    MixerPtr m = makeMixer();
    snd_mixer_setHPSplit(m.get(), true);
    snd_mixer_setGain(m.get(), SND_MIXER_GAIN_USR_FADER_B, 0);
    snd_mixer_selectMonitor(m.get(), 1, true);
    Period p;
    p.withPreview = true;
    p.run(m.get());
    fill(p.a, 0x100000, 0x80000);
    fill(p.b, 0x40000, 0x20000);
    for (u32 i = 0; i < kValues; ++i) p.preview[i] = 100;
    p.run(m.get());
    const auto q14 = [](s64 g, s64 x) { return (g * (x >> 8)) >> 6; };
    // HP_MIX 8192, HP_VOL 16384: cue and main both at unity.
    EXPECT_EQ(p.hp[0], q14(16384, 0x40000 + 0x20000 + 2 * 100 * 256));
    EXPECT_EQ(p.hp[1], q14(16384, s64{p.main[0]} + p.main[1]));
}

// HP_MIX 0 sends main alone to the headphones, and the boost doubles it. 0x80000 becomes 0x100000,
// while 0x500000 would become 0xA00000 and clips at the 24-bit maximum 0x7FFFFF.
TEST(Headphones, BoostDoublesAndClips) {
    MixerPtr m = makeMixer();
    snd_mixer_setHPBoost(m.get(), true);
    snd_mixer_setGain(m.get(), SND_MIXER_GAIN_HP_MIX, 0);
    Period p;
    p.run(m.get());
    fill(p.a, 0x100000, 0xA00000);
    p.run(m.get());
    // main left: 0x100000 at 8192 (linear centre 16384 x unity fader >> 15) = 0x80000.
    EXPECT_EQ(p.main[0], 0x80000);
    EXPECT_EQ(p.hp[0], 0x100000);
    EXPECT_EQ(p.main[1], 0x500000);
    EXPECT_EQ(p.hp[1], 0x7FFFFF);
}

// A single -0x800000 value in deck A's left channel pegs meter 0 at 0xFFFF for that period. The
// smoothed ppmValue stays at 0. The following 0x7FFFFF does not peg the meter: the meter only
// rises by one attack step.
TEST(Meters, FullScaleSampleClipsTheMeter) {
    MixerPtr m = makeMixer();
    Period p;
    p.a[100] = -0x800000;
    p.run(m.get());
    EXPECT_EQ(p.meters[0], 0xFFFF);
    EXPECT_EQ(m->ppmValue[0], 0); // the smoothed value is left alone
    EXPECT_EQ(p.meters[1], 0);
    p.a[100] = 0x7FFFFF;
    p.run(m.get());
    EXPECT_EQ(p.meters[0], (m->attack_rate >> 8) * 2);
}

// The meter rises by attack_rate each period. It needs 0x700000 / 486957, about 15.1, periods and
// stops exactly at the input level. Falling takes about 45.2 periods of decay_rate, so 60 silent
// periods reach 0.
TEST(Meters, AttackAndDecay) {
    MixerPtr m = makeMixer();
    Period p;
    fill(p.b, 0x700000, 0);
    std::vector<u16> rising;
    for (int i = 0; i < 20; ++i) {
        p.run(m.get());
        rising.push_back(p.meters[1]);
    }
    EXPECT_EQ(rising[0], (486957 >> 8) * 2);
    EXPECT_EQ(rising[1], ((2 * 486957) >> 8) * 2);
    EXPECT_EQ(rising.back(), (0x700000 >> 8) * 2); // reached, no overshoot
    fill(p.b, 0, 0);
    p.run(m.get());
    EXPECT_EQ(p.meters[1], ((0x700000 - 162319) >> 8) * 2);
    for (int i = 0; i < 60; ++i) p.run(m.get());
    EXPECT_EQ(p.meters[1], 0);
}

// Inputs far beyond 24 bits, with every gain and boost at maximum, clip main and the headphones to
// -0x800000 or 0x7FFFFF and peg all five meters, with split both off and on. The microphone wires
// are opposite to maximise the difference; INT_MIN pairs with INT_MAX because its negation
// overflows.
TEST(Mix, HotInputsStayDefinedAndClip) {
    MixerPtr m = makeMixer();
    snd_mixer_selectMonitor(m.get(), 0, true);
    snd_mixer_selectMonitor(m.get(), 1, true);
    snd_mixer_setMicBoost(m.get(), true);
    snd_mixer_setHPBoost(m.get(), true);
    snd_mixer_setGain(m.get(), SND_MIXER_GAIN_SAMPLE, 32767);
    snd_mixer_setGain(m.get(), SND_MIXER_GAIN_HP_VOL, 32767);
    snd_mixer_setGain(m.get(), SND_MIXER_GAIN_USR_FADER_A, 32767);
    snd_mixer_setGain(m.get(), SND_MIXER_GAIN_USR_FADER_B, 32767);
    Period p;
    p.withPreview = true;
    p.samples.resize(4);
    for (audio24 hot : {1 << 25, -(1 << 25), INT_MAX, INT_MIN}) {
        fill(p.a, hot, hot);
        fill(p.b, hot, hot);
        fill(p.mic, hot, hot == INT_MIN ? INT_MAX : -hot);
        for (Buffer16 &s : p.samples) s.fill(hot < 0 ? -32768 : 32767);
        p.preview.fill(hot < 0 ? -32768 : 32767);
        for (bool split : {false, true}) {
            snd_mixer_setHPSplit(m.get(), split);
            p.run(m.get());
            const audio24 clip = hot < 0 ? -0x800000 : 0x7FFFFF;
            EXPECT_EQ(p.main[0], clip) << hot;
            EXPECT_EQ(p.hp[0], clip) << hot;
            for (u16 meter : p.meters) EXPECT_EQ(meter, 0xFFFF);
        }
    }
}

// A null mixer or a null deck input leaves the outputs untouched, so the 77s remain. A null stream
// entry is skipped, and with all inputs silent main becomes 0.
TEST(Mix, NullArgumentsDoNothing) {
    MixerPtr m = makeMixer();
    Period p;
    p.main.fill(77);
    snd_mixer_process(nullptr, p.a.data(), p.b.data(), p.mic.data(), nullptr, 0, nullptr, p.main.data(),
                      p.hp.data(), nullptr);
    snd_mixer_process(m.get(), nullptr, p.b.data(), p.mic.data(), nullptr, 0, nullptr, p.main.data(), p.hp.data(),
                      nullptr);
    EXPECT_EQ(p.main[0], 77);
    // No streams and no meters are fine; a null stream is skipped.
    const audio16 *streams[] = {nullptr};
    snd_mixer_process(m.get(), p.a.data(), p.b.data(), p.mic.data(), streams, 1, nullptr, p.main.data(),
                      p.hp.data(), nullptr);
    EXPECT_EQ(p.main[0], 0);
}

// The no-op log sink and the stream array are set up before the counter, so their allocations are
// not counted. The loop sweeps positions past both ends, durations 0 to 768, curves 0 to 6 and
// gain indexes up to the invalid 7.
TEST(Mix, NoAllocationOnTheRealTimeThread) {
    MixerPtr m = makeMixer();
    Period p;
    p.samples.resize(4);
    p.withPreview = true;
    std::vector<const audio16 *> streams;
    for (const Buffer16 &s : p.samples) streams.push_back(s.data());
    fx_log_bind([](const fx_log_line &) {});
    orvtest::AllocCounter counter;
    for (int i = 0; i < 10000; ++i) {
        if (i % 3 == 0) {
            snd_mixer_setXfadePosition(m.get(), (i * 37) % 1100 - 550, 256);
            snd_mixer_setXfadePosition(m.get(), (i * 11) % 1024 - 512, 256 * (i % 4));
        }
        if (i % 101 == 0) snd_mixer_changeXfadeCurve(m.get(), i % 7);
        snd_mixer_setGain(m.get(), i % 8, static_cast<gain_t>(i));
        snd_mixer_setHPSplit(m.get(), i % 2);
        snd_mixer_process(m.get(), p.a.data(), p.b.data(), p.mic.data(), streams.data(), 4, p.preview.data(),
                          p.main.data(), p.hp.data(), p.meters.data());
    }
    EXPECT_EQ(counter.count(), 0u);
    fx_log_bind(nullptr);
}

} // namespace
