// The per-period DSP the sound engine runs on its real-time thread (turntable, resampler,
// biquads, equaliser) through 10,000 periods on a thread the real-time guard watches, with
// near-saturated turntables and resampler underruns among them: the guard must see no
// allocation, lock, print or file call, and the counters must report the events afterwards.
#include "biquad/biquad.h"
#include "eq/djequalizer.h"
#include "orvsys/orvconfig.h"
#include "resampler/resampler.h"
#include "turntable/turntable.h"

#include "support/rtguard.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <array>
#include <string>
#include <vector>

namespace {

constexpr s32 kPeriod = 256;
constexpr int kPeriods = 10000;
constexpr u32 kRate = 44100;
constexpr frac_t kOne = 0x100000;
constexpr u32 kDeckBufferFrames = 32768;
constexpr u32 kStarvedBufferFrames = 64; // a 256-frame read at 8.0 spans 2048 frames: underruns

constexpr resampler_method kMethods[] = {NEAREST, LINEAR, THREEPT, FIRSINCTAB, FIRSINCWIN, FIRSINCTAB2};

constexpr biquad_type kTypes[] = {BIQUAD_TYPE_LPF1,  BIQUAD_TYPE_HPF1, BIQUAD_TYPE_BPF,  BIQUAD_TYPE_AP1,
                                  BIQUAD_TYPE_AP2,   BIQUAD_TYPE_PKF,  BIQUAD_TYPE_HSF1, BIQUAD_TYPE_LSF1,
                                  BIQUAD_TYPE_LPF2,  BIQUAD_TYPE_HPF2, BIQUAD_TYPE_HSF2, BIQUAD_TYPE_LSF2,
                                  BIQUAD_TYPE_LPF2R, BIQUAD_TYPE_HPF2R};

u32 g_seed = 1;
s32 noiseSample(s32 bits) {
    g_seed = g_seed * 1664525u + 1013904223u;
    return static_cast<s32>(g_seed) >> (32 - bits);
}

// Everything a deck's period touches, made and written before the thread is marked.
struct Rig {
    Rig() {
        turntable_init(static_cast<float>(kPeriod) / kRate);
        tt = turntable_new();
        turntable_setPtrs(tt, &target, &radius, &angle, &force, &speed);
        turntable_set_parameter(tt, TT_PARAM_STARTUP_TIME, kOne / 2);
        turntable_set_parameter(tt, TT_PARAM_RAMP_TIME, kOne / 4);
        turntable_set_parameter(tt, TT_PARAM_RELEASE_TIME, kOne / 10);

        for (u32 channels : {1u, 2u}) {
            deckBuffer[channels - 1].resize(static_cast<size_t>(kDeckBufferFrames) * channels);
            for (audio16 &s : deckBuffer[channels - 1]) s = static_cast<audio16>(noiseSample(16));
            for (resampler_method m : kMethods) {
                resampler_struct *r = resampler_new(channels, m, 1, 4, 8, 0);
                resampler_setBuffer(r, 0, 0, deckBuffer[channels - 1].data(), kDeckBufferFrames);
                readers.push_back(r);
            }
        }
        starved = resampler_new(2, FIRSINCTAB2, 1, 4, 8, 0);
        starvedBuffer.resize(2 * kStarvedBufferFrames);
        resampler_setBuffer(starved, 0, 0, starvedBuffer.data(), kStarvedBufferFrames);
        // A writer with its own buffer, read back by the whole-frame reader.
        writer = resampler_new(2, LINEAR, 0, 0, 0, 0);
        resampler_setBuffer(writer, 0, 0, nullptr, 4096);
        resampler_setDelayNInp(writer, 0);

        for (biquad_topo topo : {BIQUAD_TOPO_DF1, BIQUAD_TOPO_NL}) {
            for (biquad_type type : kTypes) {
                biquad *b = biquad_new(kPeriod, topo, type, kRate);
                if (b) biquads.push_back(b);
            }
        }
        eq = djequalizer_new(kPeriod, kRate);

        in16.resize(2 * kPeriod);
        out16.resize(2 * kPeriod);
        audio.resize(2 * kPeriod);
        for (audio16 &s : in16) s = static_cast<audio16>(noiseSample(16));
        for (audio24 &s : audio) s = noiseSample(24);
    }

    ~Rig() {
        turntable_destroy(tt);
        for (resampler_struct *r : readers) resampler_destroy(r);
        resampler_destroy(starved);
        resampler_destroy(writer);
        for (biquad *b : biquads) biquad_destroy(b);
        djequalizer_destroy(eq);
    }

    // One period as a deck would run it: motion, then reads at the resulting rate, then the
    // filters. Events and parameter changes come from this thread, as the engine sends them.
    void period(int p) {
        switch (p % 2000) {
        case 0:
            turntable_event_start(tt);
            break;
        case 300:
            turntable_event_stop_fast(tt);
            break;
        case 500:
            turntable_event_start_fast(tt);
            break;
        case 800:
            force = kOne;
            break; // a finger scratches
        case 1000:
            force = 0;
            break;
        case 1100:
            turntable_event_jump_speed(tt, kOne / 8);
            break;
        case 1200:
            target = 1000 * kOne;
            break; // far beyond the model: near-saturation warnings
        case 1500:
            target = kOne;
            break;
        case 1700:
            turntable_event_stop_instant(tt);
            break;
        case 1800:
            turntable_event_warmup(tt);
            break;
        case 1900:
            turntable_event_stop_slow(tt);
            break;
        default:
            break;
        }
        if (p % 700 == 0)
            turntable_set_parameter(tt, TT_PARAM_RELEASE_TIME, (p % 1400 == 0 ? 1 : 4) * kOne / 10);
        angle = static_cast<frac_t>((p % 64) * 50000 - 1600000);
        turntable_process(tt);

        s32 rate = static_cast<s32>(s64{speed} >> 6); // Q20 relative speed to Q14
        rate = rate > 0x20000 ? 0x20000 : (rate < -0x20000 ? -0x20000 : rate);
        position = (position + s64{rate} * kPeriod) & ((s64{kDeckBufferFrames} << 14) - 1);
        for (resampler_struct *r : readers) {
            resampler_setRateInp(r, rate);
            resampler_setFractionalOffsetInp(r, static_cast<u32>(position));
            resampler_getNumSamplesForRead(r, kPeriod, rate);
            resampler_readInp(r, out16.data(), kPeriod);
        }
        resampler_setRateInp(starved, 0x20000);
        resampler_setFractionalOffsetInp(starved, 0);
        resampler_readInp(starved, out16.data(), kPeriod);
        resampler_write(writer, in16.data(), kPeriod);
        resampler_readNInp(writer, out16.data(), kPeriod, 0);

        if (p % 50 == 0) {
            const float step = static_cast<float>(p % 1000);
            for (biquad *b : biquads) {
                biquad_setParam(b, BIQUAD_PARAM_FC, 50.0f + 15.0f * step);
                biquad_setParam(b, BIQUAD_PARAM_Q, 0.5f + step / 200.0f);
                biquad_setParam(b, BIQUAD_PARAM_GAIN, -20.0f + step / 40.0f);
            }
        }
        if (p % 1000 == 999)
            for (biquad *b : biquads) biquad_reset(b);
        for (biquad *b : biquads) biquad_process(b, audio.data(), audio.data());
        if (p % 100 == 0) {
            djequalizer_setParam(eq, DJEQ_BAND_LOW, (p / 100) % 128);
            djequalizer_setParam(eq, DJEQ_BAND_MID, 127 - (p / 100) % 128);
            djequalizer_setParam(eq, DJEQ_BAND_HIGH, (p / 37) % 128);
        }
        djequalizer_process(eq, audio.data(), audio.data());
        // Keep the 24-bit chain from settling into silence or growing without bound.
        for (size_t i = 0; i < audio.size(); ++i) audio[i] = (audio[i] >> 8) + noiseSample(24) / 2;
    }

    turntable *tt = nullptr;
    frac_t target = kOne, radius = 62914, angle = 0, force = 0, speed = 0;
    std::array<std::vector<audio16>, 2> deckBuffer;
    std::vector<resampler_struct *> readers;
    resampler_struct *starved = nullptr;
    std::vector<audio16> starvedBuffer;
    resampler_struct *writer = nullptr;
    std::vector<biquad *> biquads;
    djequalizer *eq = nullptr;
    std::vector<audio16> in16, out16;
    std::vector<audio24> audio;
    s64 position = s64{kDeckBufferFrames / 2} << 14;
};

std::vector<std::string> splitLines(const std::string &text) {
    std::vector<std::string> lines;
    size_t at = 0;
    for (size_t end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
        lines.push_back(text.substr(at, end - at));
    return lines;
}

TEST(RealtimeGuard, TenThousandPeriodsMakeNoForbiddenCall) {
    Rig rig;
    ASSERT_NE(rig.tt, nullptr);
    ASSERT_NE(rig.starved, nullptr);
    ASSERT_NE(rig.writer, nullptr);
    ASSERT_NE(rig.eq, nullptr);
    ASSERT_EQ(rig.readers.size(), 12u);
    ASSERT_EQ(rig.biquads.size(), 26u); // the lattice has no resonant types

    // Proves the guard is in place in this program: a guard that sees nothing would pass.
    rtguard_reset();
    rtguard_thread_realtime(1);
    void *volatile probe = std::malloc(16);
    rtguard_thread_realtime(0);
    std::free(probe);
    ASSERT_EQ(rtguard_count(RTGUARD_ALLOC), 1u);

    rtguard_reset();
    rtguard_thread_realtime(1);
    for (int p = 0; p < kPeriods; ++p) rig.period(p);
    rtguard_thread_realtime(0);
    const unsigned long forbidden = rtguard_count(RTGUARD_ANY);
    if (forbidden != 0) rtguard_report(STDERR_FILENO);
    EXPECT_EQ(forbidden, 0u);

    // The events of the real-time periods, reported by this (now normal) thread.
    EXPECT_GT(rig.tt->warnings.total, 0u);
    testing::internal::CaptureStdout();
    const u32 warningLines = turntable_report_warnings(rig.tt);
    const std::vector<std::string> warnings = splitLines(testing::internal::GetCapturedStdout());
    EXPECT_GT(warningLines, 0u);
    ASSERT_EQ(warnings.size(), warningLines);
    for (const std::string &line : warnings)
        EXPECT_EQ(line.rfind("WARNING: TT near saturation: ", 0), 0u) << line;

    EXPECT_EQ(rig.starved->iUnderrunCount, static_cast<u32>(kPeriods));
    testing::internal::CaptureStdout();
    const u32 notices = resampler_reportUnderruns(rig.starved);
    const std::string printed = testing::internal::GetCapturedStdout();
    // At most one notice per second of audio read: a notice, then 173 periods of 256 frames
    // before 44100 frames have gone by.
    constexpr int kPeriodsPerNotice = (44100 + kPeriod - 1) / kPeriod;
    EXPECT_EQ(notices, static_cast<u32>((kPeriods + kPeriodsPerNotice - 1) / kPeriodsPerNotice));
    std::string expected;
    if constexpr (orv::kDeviceConfig)
        for (u32 i = 0; i < notices; ++i) expected += "resampler underrun\n";
    EXPECT_EQ(printed, expected);
    for (resampler_struct *r : rig.readers) EXPECT_EQ(r->iUnderrunCount, 0u);
}

} // namespace
