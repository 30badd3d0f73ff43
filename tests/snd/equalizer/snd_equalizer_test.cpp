// The deck equalizer: requests, the band-to-section table, bit-exactness at 0 dB, the change
// crossfade and priming, hot inputs and construction.
#include "equalizer/snd_equalizer.h"

#include "support/alloccount.h"

#include <gtest/gtest.h>

#include <array>
#include <algorithm>
#include <climits>
#include <cmath>
#include <memory>
#include <random>
#include <string>

namespace {

constexpr u32 kFrames = 256;
constexpr u32 kValues = 2 * kFrames;
using Buffer = std::array<audio24, kValues>;

struct EqDeleter {
    void operator()(snd_equalizer *eq) const { snd_equalizer_destroy(eq); }
};
using EqPtr = std::unique_ptr<snd_equalizer, EqDeleter>;

EqPtr makeEq() {
    return EqPtr(snd_equalizer_new(kFrames, 44100));
}

void setKnobs(snd_equalizer *eq, s32 low, s32 mid, s32 high) {
    snd_equalizer_setParam(eq, SND_EQ_BAND_LOW, low);
    snd_equalizer_setParam(eq, SND_EQ_BAND_MID, mid);
    snd_equalizer_setParam(eq, SND_EQ_BAND_HIGH, high);
}

Buffer noise(u32 seed, s32 amplitude) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<s32> d(-amplitude, amplitude);
    Buffer b{};
    for (audio24 &v : b) v = d(rng);
    return b;
}

TEST(Request, KnobToDecibels) {
    EqPtr eq = makeEq();
    const struct {
        s32 value;
        float dB;
    } rows[] = {{128, 0.0f}, {0, -60.0f}, {-7, -60.0f}, {255, 5.98660f}, {64, -6.02060f}, {1, -42.1442f}};
    for (const auto &r : rows) {
        EXPECT_EQ(snd_equalizer_setParam(eq.get(), SND_EQ_BAND_HIGH, r.value), 1);
        EXPECT_NEAR(eq->next_dBgain[SND_EQ_BAND_HIGH], r.dB, 1e-4) << r.value;
    }
    snd_equalizer_setParam(eq.get(), SND_EQ_BAND_MID, 128);
    EXPECT_EQ(eq->next_dBgain[SND_EQ_BAND_MID], 0.0f); // exactly
}

TEST(Request, BadArguments) {
    EqPtr eq = makeEq();
    EXPECT_EQ(snd_equalizer_setParam(nullptr, SND_EQ_BAND_LOW, 0), -1);
    for (s32 band : {3, 4, -1, INT_MIN, INT_MAX}) EXPECT_EQ(snd_equalizer_setParam(eq.get(), band, 0), 0) << band;
    for (float g : eq->next_dBgain) EXPECT_EQ(g, 0.0f);
}

TEST(Request, EqualRequestsCauseNoChange) {
    EqPtr eq = makeEq();
    Buffer buf{};
    snd_equalizer_process(eq.get(), buf.data(), buf.data());
    EXPECT_EQ(eq->flagsChanged, 0);
    setKnobs(eq.get(), 128, 128, 128);
    EXPECT_EQ(eq->flagsChanged, 0);
    snd_equalizer_setParam(eq.get(), SND_EQ_BAND_MID, 100);
    EXPECT_EQ(eq->flagsChanged, 2);
    snd_equalizer_reset(eq.get());
    EXPECT_EQ(eq->flagsChanged, 7);
    for (float g : eq->next_dBgain) EXPECT_EQ(g, 0.0f);
}

struct ModeRow {
    s32 low, mid, high;
    snd_eq_mode lowMode;
    float lowGain, lowFc, lowQ;
    snd_eq_mode highMode;
    float highGain, highFc, highQ;
    u16 halfGain;
};

// (low, mid, high knobs) -> the section of each outer band and the broadband gain.
const ModeRow kModes[] = {
    {128, 128, 128, SND_EQ_MODE_PASS, 0, 0, 0, SND_EQ_MODE_PASS, 0, 0, 0, 8192},
    {0, 128, 128, SND_EQ_MODE_LSF, -40, 160, 1.04f, SND_EQ_MODE_PASS, 0, 0, 0, 8192},
    {128, 0, 128, SND_EQ_MODE_HSF, -25, 650, 1.3333333f, SND_EQ_MODE_LSF, -25, 1750, 1.3333333f, 34545},
    {0, 0, 0, SND_EQ_MODE_PASS, 0, 0, 0, SND_EQ_MODE_PASS, 0, 0, 0, 259},
    {128, 128, 0, SND_EQ_MODE_PASS, 0, 0, 0, SND_EQ_MODE_HSF, -40, 7000, 1.04f, 8192},
    {255, 128, 128, SND_EQ_MODE_LSF, 5.9866f, 459.866f, 1.3333333f, SND_EQ_MODE_PASS, 0, 0, 0, 8192},
    {64, 128, 128, SND_EQ_MODE_LSF, -6.0206f, 363.876f, 1.3333333f, SND_EQ_MODE_PASS, 0, 0, 0, 8192},
    {128, 128, 200, SND_EQ_MODE_PASS, 0, 0, 0, SND_EQ_MODE_HSF, 3.8764f, 2806.18f, 1.3333333f, 8192},
    {121, 128, 128, SND_EQ_MODE_PASS, 0, 0, 0, SND_EQ_MODE_PASS, 0, 0, 0, 8192}, // within 1 dB
    {255, 0, 255, SND_EQ_MODE_HSF, -25, 650, 1.3333333f, SND_EQ_MODE_LSF, -25, 1750, 1.3333333f, 48759},
    {255, 0, 128, SND_EQ_MODE_HSF, -25, 650, 1.3333333f, SND_EQ_MODE_LSF, -19.0134f, 2049.33f, 1.3333333f, 34545},
    {128, 30, 128, SND_EQ_MODE_HSF, -12.6018f, 526.018f, 1.3333333f, SND_EQ_MODE_LSF, -12.6018f, 2369.91f,
     1.3333333f, 16921},
};

class ModeTable : public ::testing::TestWithParam<ModeRow> {};

void expectSection(const biquad *b, float gain, float fc, float q, const std::string &what) {
    EXPECT_NEAR(b->gain_, gain, 1e-3) << what;
    EXPECT_NEAR(b->fc_, fc, 0.01) << what;
    EXPECT_NEAR(b->Q_, q, 1e-5) << what;
}

TEST_P(ModeTable, SectionsAndBroadbandGain) {
    const ModeRow &r = GetParam();
    EqPtr eq = makeEq();
    Buffer buf{};
    setKnobs(eq.get(), r.low, r.mid, r.high);
    snd_equalizer_process(eq.get(), buf.data(), buf.data());
    EXPECT_EQ(eq->lowMode, r.lowMode);
    EXPECT_EQ(eq->highMode, r.highMode);
    EXPECT_NEAR(eq->midHalfGain, r.halfGain, 1);
    if (r.lowMode == SND_EQ_MODE_LSF) expectSection(eq->biquadLowLSF2, r.lowGain, r.lowFc, r.lowQ, "low LSF");
    if (r.lowMode == SND_EQ_MODE_HSF) expectSection(eq->biquadLowHSF2, r.lowGain, r.lowFc, r.lowQ, "low HSF");
    if (r.highMode == SND_EQ_MODE_LSF) expectSection(eq->biquadHighLSF2, r.highGain, r.highFc, r.highQ, "high LSF");
    if (r.highMode == SND_EQ_MODE_HSF) expectSection(eq->biquadHighHSF2, r.highGain, r.highFc, r.highQ, "high HSF");
}

INSTANTIATE_TEST_SUITE_P(Knobs, ModeTable, ::testing::ValuesIn(kModes),
                         [](const ::testing::TestParamInfo<ModeRow> &p) {
                             return std::to_string(p.param.low) + "_" + std::to_string(p.param.mid) + "_" +
                                    std::to_string(p.param.high);
                         });

TEST(Mode, MidKillBroadbandGainIsUnsigned) {
    // +25 dB needs 34545 > 32767: read as a signed value it would turn into a deep cut.
    EqPtr eq = makeEq();
    Buffer in{};
    for (u32 f = 0; f < kFrames; ++f) in[2 * f] = in[2 * f + 1] = 1 << 19;
    Buffer out{};
    snd_equalizer_process(eq.get(), in.data(), out.data());
    setKnobs(eq.get(), 128, 0, 128);
    for (int p = 0; p < 200; ++p) snd_equalizer_process(eq.get(), in.data(), out.data());
    // DC is a low: the low band's high shelf passes it, the broadband +25 dB and the high
    // band's low shelf -25 dB cancel.
    EXPECT_NEAR(out[kValues - 2], 1 << 19, (1 << 19) / 100);
}

TEST(Process, FlatIsBitExactAfterTheFirstPeriod) {
    EqPtr eq = makeEq();
    for (u32 p = 0; p < 20; ++p) {
        Buffer in = noise(p, 1 << 25);
        in[0] = 1 << 25;
        in[1] = -(1 << 25);
        Buffer out{};
        snd_equalizer_process(eq.get(), in.data(), out.data());
        if (p == 0) {
            // Fades in from silence over the first 64 frames.
            EXPECT_EQ(out[0], 0);
            EXPECT_EQ(out[1], 0);
            EXPECT_EQ(out[64], in[64] / 2);
            for (u32 i = 128; i < kValues; ++i) ASSERT_EQ(out[i], in[i]) << i;
            continue;
        }
        for (u32 i = 0; i < kValues; ++i) ASSERT_EQ(out[i], in[i]) << p << " " << i;
    }
}

TEST(Process, InPlaceEqualsOutOfPlace) {
    EqPtr a = makeEq(), b = makeEq();
    for (u32 p = 0; p < 12; ++p) {
        if (p == 3) {
            setKnobs(a.get(), 30, 200, 90);
            setKnobs(b.get(), 30, 200, 90);
        }
        const Buffer in = noise(100 + p, 1 << 22);
        Buffer out{};
        Buffer inPlace = in;
        snd_equalizer_process(a.get(), in.data(), out.data());
        snd_equalizer_process(b.get(), inPlace.data(), inPlace.data());
        ASSERT_EQ(out, inPlace) << p;
    }
}

TEST(Process, ChangeCrossfadesFromTheOldSetting) {
    // From flat (the identity) to all bands down: no section runs, only the broadband gain of
    // -60 dB (259 twice), so both settings' outputs are known exactly.
    EqPtr eq = makeEq();
    Buffer out{};
    for (u32 p = 0; p < 3; ++p) {
        const Buffer in = noise(p, 1 << 25);
        snd_equalizer_process(eq.get(), in.data(), out.data());
    }
    setKnobs(eq.get(), 0, 0, 0);
    Buffer in = noise(7, 1 << 25);
    in[0] = in[2] = 1 << 25; // weighted by 64 these pass 32 bits
    in[1] = in[3] = -(1 << 25);
    snd_equalizer_process(eq.get(), in.data(), out.data());
    ASSERT_EQ(eq->midHalfGain, 259);
    const auto quiet = [](s64 x) {
        const s64 once = (x * 8 * 259) >> 16;
        return (once * 8 * 259) >> 16;
    };
    for (u32 i = 0; i < 128; ++i) {
        const s64 k = i / 2;
        ASSERT_EQ(out[i], (s64{in[i]} * (64 - k) + quiet(in[i]) * k) / 64) << i;
    }
    for (u32 i = 128; i < kValues; ++i) ASSERT_EQ(out[i], quiet(in[i])) << i;
    // No new request, no crossfade.
    snd_equalizer_process(eq.get(), in.data(), out.data());
    for (u32 i = 0; i < kValues; ++i) ASSERT_EQ(out[i], quiet(in[i])) << i;
}

TEST(Process, PassBandClearsItsSections) {
    EqPtr eq = makeEq();
    setKnobs(eq.get(), 0, 128, 0);
    Buffer out{};
    for (u32 p = 0; p < 4; ++p) {
        const Buffer in = noise(p, 1 << 20);
        snd_equalizer_process(eq.get(), in.data(), out.data());
    }
    bool anyState = false;
    for (audio24 d : eq->biquadLowLSF2->d) anyState |= d != 0;
    EXPECT_TRUE(anyState);
    setKnobs(eq.get(), 128, 128, 128);
    const Buffer in = noise(9, 1 << 20);
    snd_equalizer_process(eq.get(), in.data(), out.data());
    EXPECT_EQ(eq->lowMode, SND_EQ_MODE_PASS);
    for (audio24 d : eq->biquadLowLSF2->d) EXPECT_EQ(d, 0);
    for (audio24 d : eq->biquadHighHSF2->d) EXPECT_EQ(d, 0);
}

TEST(Process, HotInputsAtEveryExtremeStayDefined) {
    // UBSan checks every product and sum on samples at +-2^25 and at the 32-bit ends. What
    // comes out stays within what the setting's gains allow: at most twice the loudest band's
    // gain (shelves overshoot a little) times the input's peak over this and the last period
    // (the sections still ring with it), saturated to 32 bits; the crossfade period of a change
    // within the larger of the two settings' bounds. A product that wrapped would land far
    // outside (all bands down is -60 dB); with the bands equal the output is known exactly.
    EqPtr eq = makeEq();
    Buffer out{};
    const s32 knobs[][3] = {{255, 0, 255}, {0, 255, 0}, {255, 255, 255}, {0, 0, 0}, {255, 0, 0}, {128, 128, 128}};
    const auto loudest = [](const s32 *k) {
        float dB = -60.0f;
        for (int b = 0; b < 3; ++b) dB = std::max(dB, k[b] == 128 ? 0.0f : 20.0f * std::log10(std::max(k[b] / 128.0f, 0.001f)));
        return std::pow(10.0, dB / 20.0);
    };
    double before = 0.0; // the previous setting's largest gain; the first period fades in from silence
    double lastPeak = 0.0;
    for (const auto &k : knobs) {
        setKnobs(eq.get(), k[0], k[1], k[2]);
        const double gain = loudest(k);
        for (u32 p = 0; p < 4; ++p) {
            Buffer in{};
            for (u32 i = 0; i < kValues; ++i) in[i] = (i / 2) % 2 ? (p == 3 ? INT_MAX : 1 << 25) : -(1 << 25);
            snd_equalizer_process(eq.get(), in.data(), out.data());
            const double peak = p == 3 ? double{INT_MAX} : double{1 << 25};
            const double heard = std::max(peak, lastPeak);
            lastPeak = peak;
            const double bound = std::min(double{INT_MAX}, 2.0 * std::max(gain, p == 0 ? before : 0.0) * heard);
            // Equal bands run no section: the broadband gain alone, saturated, is the output.
            const bool broadbandOnly = k[0] == k[1] && k[1] == k[2];
            const auto once = [&](s64 x) { return std::clamp<s64>((x * 8 * eq->midHalfGain) >> 16, INT_MIN, INT_MAX); };
            for (u32 i = 0; i < kValues; ++i) {
                ASSERT_LE(std::fabs(static_cast<double>(out[i])), bound)
                    << k[0] << " " << k[1] << " " << k[2] << " period " << p << " value " << i;
                if (broadbandOnly && p > 0) {
                    ASSERT_EQ(out[i], once(once(in[i]))) << k[0] << " period " << p << " value " << i;
                }
            }
        }
        before = gain;
    }
}

TEST(Process, AChangePrimesTheNewSectionWithTheLastPeriod) {
    // Flat, then the low band fully down: a low shelf of -40 dB at 160 Hz (Q 1.04) with the
    // broadband at 0 dB (the identity). Its section starts from the previous period's last 64
    // frames, so from frame 64 on the output is that of a section that heard them first; the
    // first 64 frames crossfade from the old setting (here the input itself).
    EqPtr eq = makeEq();
    Buffer out{};
    Buffer previous{};
    for (u32 p = 0; p < 6; ++p) {
        previous = noise(40 + p, 1 << 23);
        snd_equalizer_process(eq.get(), previous.data(), out.data());
    }
    struct SectionDeleter {
        void operator()(biquad *b) const { biquad_destroy(b); }
    };
    std::unique_ptr<biquad, SectionDeleter> ref(biquad_new(16, BIQUAD_TOPO_DF1, BIQUAD_TYPE_LSF2, 44100));
    ASSERT_NE(ref, nullptr);
    biquad_setParam(ref.get(), BIQUAD_PARAM_GAIN, -40.0f);
    biquad_setParam(ref.get(), BIQUAD_PARAM_FC, 160.0f);
    biquad_setParam(ref.get(), BIQUAD_PARAM_Q, 1.04f);
    audio24 primed[32];
    for (u32 b = 0; b < 4; ++b) biquad_process(ref.get(), previous.data() + kValues - 128 + 32 * b, primed);
    const Buffer in = noise(50, 1 << 23);
    Buffer expected{};
    for (u32 b = 0; b < kFrames / 16; ++b) biquad_process(ref.get(), in.data() + 32 * b, expected.data() + 32 * b);

    setKnobs(eq.get(), 0, 128, 128);
    snd_equalizer_process(eq.get(), in.data(), out.data());
    ASSERT_EQ(eq->lowMode, SND_EQ_MODE_LSF);
    ASSERT_EQ(eq->midHalfGain, 8192);
    for (u32 i = 0; i < 128; ++i) {
        const s64 k = i / 2;
        ASSERT_EQ(out[i], (s64{in[i]} * (64 - k) + s64{expected[i]} * k) / 64) << i;
    }
    for (u32 i = 128; i < kValues; ++i) ASSERT_EQ(out[i], expected[i]) << i;
}

TEST(Construction, SizesAndNulls) {
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(snd_equalizer_new(32, 44100), nullptr);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "SND Equalizer error: frame size (32) < EQ Buffer (64)\n");
    EXPECT_EQ(snd_equalizer_new(100, 44100), nullptr); // not whole blocks of 16
    EqPtr eq(snd_equalizer_new(64, 48000));
    ASSERT_NE(eq, nullptr);
    EXPECT_EQ(eq->flagsChanged, 7);
    EXPECT_EQ(eq->midHalfGain, 0);
    EXPECT_EQ(eq->lowMode, SND_EQ_MODE_PASS);
    Buffer buf{};
    snd_equalizer_process(eq.get(), buf.data(), buf.data());
    snd_equalizer_process(nullptr, buf.data(), buf.data());
    snd_equalizer_process(eq.get(), nullptr, buf.data());
    snd_equalizer_reset(nullptr);
    EXPECT_EQ(snd_equalizer_destroy(nullptr), nullptr);
}

TEST(Process, NoAllocationOnTheRealTimeThread) {
    EqPtr eq = makeEq();
    Buffer buf = noise(1, 1 << 23);
    std::mt19937 rng(3);
    std::uniform_int_distribution<s32> knob(0, 255);
    orvtest::AllocCounter counter;
    for (int p = 0; p < 10000; ++p) {
        if (p % 3 == 0) snd_equalizer_setParam(eq.get(), p % 4, knob(rng));
        if (p % 97 == 0) snd_equalizer_reset(eq.get());
        snd_equalizer_process(eq.get(), buf.data(), buf.data());
    }
    EXPECT_EQ(counter.count(), 0u);
}

} // namespace
