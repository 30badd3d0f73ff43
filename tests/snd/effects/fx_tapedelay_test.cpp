// The tape delay: delay and LFO tables at tempos, its LFO table, the impulse round trip, the
// switch-off that empties the line without clearing it, delays shorter than a period, the
// crossfade of a delay change on hot input, MIX 0, refusals.
#include "effects/fx_control.h"
#include "effects/fx_inits.h"
#include "effects/fx_tapedelay.h"

#include "dftest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace {

using namespace dftest;

constexpr u32 kTapeLog2 = 17;
constexpr s32 kLine = 1 << kTapeLog2;

struct Tape : Effect {
    Tape() : Effect(fx_tapedelay_init, kTapeLog2) {}
    tapedelay &t() { return obj<tapedelay>(); }
    u16 rate() { return api().get_rate(block().obj); }
};

// A run of periods of one input source, the output kept frame by frame (left channel).
std::vector<audio24> runLeft(Tape &e, int periods, const std::vector<audio24> &left) {
    std::vector<audio24> out;
    for (int p = 0; p < periods; ++p) {
        Period in{};
        for (u32 i = 0; i < kFrames; ++i) {
            const std::size_t f = static_cast<std::size_t>(p) * kFrames + i;
            in[2 * i] = in[2 * i + 1] = f < left.size() ? left[f] : 0;
        }
        const Period o = e.run(in);
        for (u32 i = 0; i < kFrames; ++i) out.push_back(o[2 * i]);
    }
    return out;
}

TEST(TapeDelay, InitialState) {
    Tape e;
    ASSERT_EQ(e.initResult(), 0);
    tapedelay &t = e.t();
    EXPECT_EQ(t.dl->bufSize, kLine);
    EXPECT_EQ(t.block, &e.block());
    EXPECT_EQ(t.nextParam.mix, 1.0f);
    EXPECT_EQ(t.nextParam.modDepth, 0.5f);
    EXPECT_EQ(t.nextParam.feedback, 0.5f);
    EXPECT_EQ(t.nextParam.hiCut, -0.5f);
    EXPECT_EQ(t.nextParam.loCut, 0.0f);
    EXPECT_EQ(t.changeFlag, 15u);
    EXPECT_EQ(t.currParam.mix, 0.0f);
    // The first period takes the parameters over; the echo level glides in from 0.
    e.run(Period{});
    EXPECT_EQ(t.changeFlag, 0u);
    EXPECT_EQ(t.currParam.mix, 1.0f);
    EXPECT_EQ(t.currParam.feedback, 0.5f);
}

TEST(TapeDelay, Refusals) {
    fx_block b{};
    EXPECT_EQ(fx_tapedelay_init(&b, kFrames, kRate, 7), -1);  // a line shorter than a period
    EXPECT_EQ(fx_tapedelay_init(&b, kFrames, kRate, 31), -1);
    EXPECT_EQ(fx_tapedelay_init(&b, 0, kRate, kTapeLog2), -1);
    EXPECT_EQ(b.api, nullptr);
    EXPECT_EQ(b.obj, nullptr);
    EXPECT_EQ(fx_tapedelay_init(nullptr, kFrames, kRate, kTapeLog2), -1);
}

TEST(TapeDelay, DelayByBeatsAndTempo) {
    const struct {
        float bpm;
        u8 lo, hi;
        s32 frames;
    } rows[] = {
        {120.0f, 0, 14, 1378},      {120.0f, 15, 28, 2756},     {120.0f, 29, 42, 5512},
        {120.0f, 43, 56, 11025},    {120.0f, 57, 71, 22050},    {120.0f, 72, 85, 44100},
        {120.0f, 86, 99, 88200},    {120.0f, 100, 113, 130816}, {120.0f, 114, 127, 130816},
        {0.0f, 57, 71, 22050},      {0.5f, 57, 71, 22050},      {60.0f, 114, 127, 130816},
        {1000.0f, 0, 14, 165},      {std::numeric_limits<float>::quiet_NaN(), 57, 71, 22050},
    };
    for (const auto &row : rows) {
        for (u8 v : {row.lo, row.hi}) {
            Tape e;
            e.tempo(row.bpm);
            e.set(SFX_MIDI_PARAM1, v);
            EXPECT_EQ(e.t().nextParam.delay, row.frames) << row.bpm << " " << int(v);
            e.run(Period{});
            EXPECT_EQ(e.t().currParam.delay, row.frames) << row.bpm << " " << int(v);
        }
    }
}

TEST(TapeDelay, LfoByBeatsAndTempo) {
    const struct {
        float bpm;
        u8 v;
        float hz;
        s32 step;
        u16 rate;
    } rows[] = {
        {120.0f, 0, 32.0f, 760, 512},    {120.0f, 14, 32.0f, 760, 512}, {120.0f, 64, 2.0f, 47, 32},
        {120.0f, 114, 0.125f, 2, 2},     {120.0f, 127, 0.125f, 2, 2},   {0.0f, 64, 2.0f, 47, 32},
        {1.0e9f, 0, 266666672.0f, std::numeric_limits<s32>::max(), 65535},
    };
    for (const auto &row : rows) {
        Tape e;
        e.tempo(row.bpm);
        e.set(SFX_MIDI_PARAM2, row.v);
        e.run(Period{});
        EXPECT_FLOAT_EQ(e.t().currParam.modFreq, row.hz) << row.bpm << " " << int(row.v);
        EXPECT_EQ(e.t().lfoStep, row.step) << row.bpm << " " << int(row.v);
        EXPECT_EQ(e.rate(), row.rate) << row.bpm << " " << int(row.v);
    }
}

TEST(TapeDelay, LfoTable) {
    const coef_t *lfo = tapedelay_lfoTable();
    EXPECT_EQ(lfo[0], 0);
    EXPECT_EQ(lfo[256], 60397977); // 0.45 x 2^27
    EXPECT_EQ(lfo[512], 0);
    EXPECT_EQ(lfo[768], -60397977);
    EXPECT_EQ(lfo[128], 42707819); // 0.45 x 2^27 x sin(pi / 4)
}

TEST(TapeDelay, ImpulseComesBackOneDelayLater) {
    Tape e;
    e.tempo(120.0f);
    e.set(SFX_MIDI_PARAM1, 64);
    e.set(SFX_MIDI_MIX, 127);
    constexpr std::size_t kAt = 10 * kFrames + 37;
    std::vector<audio24> in(kAt + 1, 0);
    in[kAt] = 1 << 22;
    const auto out = runLeft(e, 200, in);
    EXPECT_EQ(out[kAt], 1 << 22);
    for (std::size_t f = kAt + 1; f < kAt + 22050; ++f) ASSERT_EQ(out[f], 0) << f;
    EXPECT_EQ(out[kAt + 22050], 1 << 22);
}

// The mean of out over [from, to).
double meanOf(const std::vector<audio24> &out, std::size_t from, std::size_t to) {
    double sum = 0.0;
    for (std::size_t f = from; f < to; ++f) sum += out[f];
    return sum / static_cast<double>(to - from);
}

TEST(TapeDelay, EachRepeatIsAboutHalfTheOneBefore) {
    // A DC burst of 8192 frames, echoed every 22050 frames: each repeat passes the feedback of
    // 0.5 and the low-pass, whose gain at DC, 2k / (1 - kc) with k = (1 - c) / 2, lies between
    // 1.06 and 1.09 wherever its wobbling coefficient c (-0.725 .. -0.275) stands.
    Tape e;
    e.tempo(120.0f);
    e.set(SFX_MIDI_PARAM1, 64);
    e.set(SFX_MIDI_MIX, 127);
    constexpr std::size_t kBurst = 8192;
    constexpr double kLevel = 1 << 22;
    const std::vector<audio24> in(kBurst, static_cast<audio24>(kLevel));
    const auto out = runLeft(e, 4 * 22050 / kFrames + 40, in);
    for (int repeat = 1; repeat <= 3; ++repeat) {
        const std::size_t at = static_cast<std::size_t>(repeat) * 22050;
        // The middle of each echo, away from the filter's settling at its edges.
        const double level = meanOf(out, at + 1024, at + kBurst - 1024) / kLevel;
        EXPECT_GE(level, std::pow(0.5 * 1.05, repeat - 1)) << "repeat " << repeat;
        EXPECT_LE(level, std::pow(0.5 * 1.10, repeat - 1)) << "repeat " << repeat;
        // Silence between the echoes.
        EXPECT_NEAR(meanOf(out, at + kBurst + 512, at + 22050 - 512), 0.0, kLevel / 1000) << repeat;
    }
}

TEST(TapeDelay, AMixChangeGlidesOverOnePeriod) {
    // The echo of a DC burst sounds when MIX goes from 127 to 0 at a period's start: the echo
    // falls linearly over that period (Q27 steps of 1/256) and is gone in the next.
    Tape e;
    e.tempo(120.0f);
    e.set(SFX_MIDI_PARAM1, 64);
    e.set(SFX_MIDI_MIX, 127);
    constexpr audio24 kLevel = 1 << 22;
    for (int p = 0; p < 64; ++p) {
        Period in{};
        in.fill(kLevel);
        e.run(in);
    }
    for (int p = 64; p < 100; ++p) e.run(Period{}); // the echo runs from frame 22050
    ASSERT_EQ(e.run(Period{})[0], kLevel);
    e.set(SFX_MIDI_MIX, 0);
    const Period gliding = e.run(Period{});
    for (u32 i = 0; i < kFrames; ++i) {
        ASSERT_EQ(gliding[2 * i], kLevel - 16384 * static_cast<s32>(i)) << i;
        ASSERT_EQ(gliding[2 * i + 1], gliding[2 * i]) << i;
    }
    EXPECT_EQ(e.run(Period{}), Period{});
}

TEST(TapeDelay, ShorterThanAPeriodReadsOneLineLengthBack) {
    // 165 frames at 1000 BPM: the read reaches slots this period has not written yet, which
    // hold audio one line length old. An impulse early in a period comes back one line later.
    Tape e;
    e.tempo(1000.0f);
    e.set(SFX_MIDI_PARAM1, 0);
    constexpr std::size_t kAt = 4 * kFrames + 10;
    std::vector<audio24> in(kAt + 1, 0);
    in[kAt] = 1 << 22;
    const auto out = runLeft(e, 520, in);
    EXPECT_EQ(out[kAt + 165], 0);
    EXPECT_EQ(out[kAt + kLine + 165], 1 << 22);
}

TEST(TapeDelay, SwitchOffEmptiesTheLineWithoutClearingIt) {
    Tape e;
    e.tempo(120.0f);
    e.set(SFX_MIDI_PARAM1, 64);
    std::mt19937 rng(3);
    for (int p = 0; p < 200; ++p) e.run(noise(rng, 1 << 22));
    std::vector<audio24> before(e.t().dl->buffer, e.t().dl->buffer + 2 * kLine);
    EXPECT_EQ(e.api().disengage(e.block().obj), 0);
    EXPECT_TRUE(std::equal(before.begin(), before.end(), e.t().dl->buffer)) << "no bulk clear";
    e.api().engage(e.block().obj);
    // Silence from the line for one delay (22050 frames), then the echo.
    std::size_t equal = 0;
    for (int p = 0; p < 100; ++p) {
        const Period in = noise(rng, 1 << 22);
        const Period out = e.run(in);
        for (u32 k = 0; k < kValues; k += 2) {
            if (out[k] != in[k] || out[k + 1] != in[k + 1]) {
                EXPECT_EQ(equal, 22050u);
                return;
            }
            ++equal;
        }
    }
    FAIL() << "the echo never came back";
}

TEST(TapeDelay, SwitchOffInASlotIsImmediate) {
    SlotPtr fx = makeSlot();
    ASSERT_NE(fx, nullptr);
    fx_control_select_active(fx.get(), FX_TAPE_DELAY);
    fx_control_enable_active(fx.get(), true);
    std::mt19937 rng(4);
    for (int p = 0; p < 120; ++p) slotPeriod(fx.get(), noise(rng, 1 << 22));
    const Period echoing = noise(rng, 1 << 22);
    ASSERT_NE(slotPeriod(fx.get(), echoing), echoing);
    fx_control_enable_active(fx.get(), false);
    for (int p = 0; p < 3; ++p) {
        const Period in = noise(rng, 1 << 22);
        ASSERT_EQ(slotPeriod(fx.get(), in), in) << p;
    }
}

TEST(TapeDelay, MixZeroPassesTheInputWhileTheLineFills) {
    Tape e;
    e.tempo(120.0f);
    e.set(SFX_MIDI_PARAM1, 0);
    e.set(SFX_MIDI_MIX, 0);
    std::mt19937 rng(5);
    for (int p = 0; p < 50; ++p) {
        const Period in = noise(rng, 1 << 23);
        ASSERT_EQ(e.run(in), in) << p;
    }
    EXPECT_NE(e.t().dl->buffer[2 * 100], 0);
}

TEST(TapeDelay, HotDelayChangeStaysBetweenItsSources) {
    Tape e;
    e.tempo(120.0f);
    e.set(SFX_MIDI_PARAM1, 64);
    e.set(SFX_MIDI_MIX, 127);
    std::mt19937 rng(6);
    for (int p = 0; p < 250; ++p) e.run(hot(rng));
    e.set(SFX_MIDI_PARAM1, 72); // 22050 -> 44100 frames
    const tapedelay &t = e.t();
    const u32 mask = kLine - 1;
    std::vector<audio24> a(kValues), b(kValues);
    for (u32 i = 0; i < kFrames; ++i) {
        for (u32 ch = 0; ch < 2; ++ch) {
            a[2 * i + ch] = t.dl->buffer[2 * ((t.dl->w - 22050 + i) & mask) + ch];
            b[2 * i + ch] = t.dl->buffer[2 * ((t.dl->w - 44100 + i) & mask) + ch];
        }
    }
    ASSERT_GT(*std::max_element(a.begin(), a.end()), 1 << 25) << "the line holds input and echoes";
    const Period in = hot(rng);
    const Period out = e.run(in);
    for (u32 k = 0; k < kValues; ++k) {
        const s64 r = static_cast<s64>(out[k]) - in[k];
        ASSERT_GE(r, std::min(a[k], b[k])) << k;
        ASSERT_LE(r, std::max(a[k], b[k])) << k;
    }
    EXPECT_EQ(static_cast<s64>(out[0]) - in[0], a[0]);
}

TEST(TapeDelay, VerboseLines) {
    VerboseLines lines;
    Tape e;
    EXPECT_EQ(lines.take(), (std::vector<std::string>{"FX tapedelay delay = 0.06250 1378\n"}));
    e.tempo(60.0f);
    e.run(Period{});
    EXPECT_EQ(lines.take(), (std::vector<std::string>{"FX tapedelay delay = 0.06250 2756\n"}));
}

} // namespace
