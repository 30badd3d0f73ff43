// The slicer core: the generator and its draw order, slice counts, the shuffle, recording and
// deferral, the slice kinds, voices, fade, rebuffering and parameters that must be refused.
#include "effects/slicer.h"

#include "support/fxlogcapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <memory>
#include <random>
#include <vector>

namespace {

struct SlicerDeleter {
    void operator()(slicer *s) const { slicer_destroy(s); }
};
using Slicer = std::unique_ptr<slicer, SlicerDeleter>;

constexpr s32 kFrames = 256;
constexpr s32 kRate = 44100;

Slicer make(s32 frames = kFrames, s32 rate = kRate, u32 log2 = 19) {
    return Slicer(slicer_new(frames, rate, log2));
}

// A period whose samples name their absolute frame: left = frame + 1, right = -(frame + 1).
std::vector<audio24> counted(s64 firstFrame, s32 frames) {
    std::vector<audio24> p(2 * static_cast<std::size_t>(frames));
    for (s32 f = 0; f < frames; ++f) {
        p[2 * f] = static_cast<audio24>(firstFrame + f + 1);
        p[2 * f + 1] = -static_cast<audio24>(firstFrame + f + 1);
    }
    return p;
}

std::vector<audio24> noise(std::mt19937 &rng, s32 frames, s32 amplitude = 1 << 22) {
    std::uniform_int_distribution<s32> d(-amplitude, amplitude);
    std::vector<audio24> p(2 * static_cast<std::size_t>(frames));
    for (audio24 &v : p) v = d(rng);
    return p;
}

std::vector<audio24> process(slicer *s, const std::vector<audio24> &in) {
    std::vector<audio24> out(in.size());
    slicer_process(s, in.data(), out.data());
    return out;
}

const slicer_active *primaryVoice(const slicer &s) {
    for (const slicer_active &v : s.activeSlice) {
        if (v.active && v.primary) return &v;
    }
    return nullptr;
}

// A slicer stepped one frame per period whose slices are 256 frames (rate 1024, beat and
// slice 0.5): 8 slices over 4 beats, a full buffer, nothing deferred. The primary voices it
// starts are logged.
struct Stepper {
    struct Start {
        s32 slice;  // start / (2 x 256)
        s32 start;  // half-frames
        bool reverse;
        u8 rate;
    };

    Slicer s = make(1, 1024, 12);
    std::vector<Start> starts;
    s64 frame = 0;

    Stepper() {
        s->numValid = s->len; // nothing more is recorded: the buffer holds the frame count
        for (u32 f = 0; f < s->len; ++f) {
            s->sliceBuffer[2 * f] = static_cast<audio24>(f + 1);
            s->sliceBuffer[2 * f + 1] = -static_cast<audio24>(f + 1);
        }
    }

    // Runs frames; logs each new primary voice.
    void run(s64 frames) {
        for (s64 i = 0; i < frames; ++i, ++frame) {
            const slicer_active *before = primaryVoice(*s);
            const s32 beforeStart = before != nullptr ? before->start : -1;
            const bool hadPrimary = before != nullptr;
            const audio24 in[2] = {0, 0};
            audio24 out[2];
            slicer_process(s.get(), in, out);
            const slicer_active *now = primaryVoice(*s);
            if (now != nullptr && (!hadPrimary || now != before || now->start != beforeStart)) {
                starts.push_back({now->start / 512, now->start, now->reverse, now->rate});
            }
        }
    }

    // Runs until n primary slices have started (each slice lasts about 256 frames).
    void runSlices(std::size_t n) {
        for (int guard = 0; starts.size() < n && guard < 100000; ++guard) run(1);
    }

    void allowOnly(slicer_effect kind) {
        s->fxMap = 1u << kind;
        s->fxChaosMin[kind] = 0;
        s->prob = 4096;
    }
};

TEST(SlicerRandom, DrawsFromSeed42) {
    Slicer s = make();
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->lfsr, 42);
    const u16 expected[] = {121, 1995, 784, 1805, 2396, 217, 1985, 784};
    for (u16 e : expected) EXPECT_EQ(slicer_rand12(s.get()), e);
}

TEST(SlicerNew, DefaultsAndRefusedArguments) {
    Slicer s = make();
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->len, 1u << 19);
    EXPECT_EQ(s->numSlices, 8);
    EXPECT_EQ(slicer_width(s.get()), 11025.0f);
    EXPECT_EQ(s->rebufferSampleFilled, 1 << 19);
    EXPECT_EQ(s->prob, 0);
    for (u8 c : s->fxChaosMin) EXPECT_EQ(c, 128);
    for (u16 i = 0; i < SLICER_MAX_SLICES; ++i) EXPECT_EQ(s->curSequence[i], i);
    // Both buffers are written at creation: nothing reads unwritten memory later.
    for (u32 i = 0; i < 2 * s->len; i += 4099) {
        EXPECT_EQ(s->sliceBuffer[i], 0);
        EXPECT_EQ(s->sliceBufferRefill[i], 0);
    }
    EXPECT_EQ(slicer_new(kFrames, kRate, 7), nullptr);
    EXPECT_EQ(slicer_new(kFrames, kRate, 25), nullptr);
    EXPECT_EQ(slicer_new(0, kRate, 19), nullptr);
    EXPECT_EQ(slicer_new(kFrames, 0, 19), nullptr);
    EXPECT_EQ(slicer_new(512, kRate, 8), nullptr);
    EXPECT_EQ(slicer_destroy(nullptr), nullptr);
}

TEST(SlicerCount, SlicesFitTheBuffer) {
    const struct {
        float beat, frac, duration;
        u16 slices;
        float fracAfter;
    } rows[] = {
        {0.5f, 0.5f, 4.0f, 8, 0.5f},         // defaults
        {1.0f, 16.0f, 16.0f, 1, 8.0f},       // 16 beats at 60 BPM: one slice, halved to 8 beats
        {0.5f, 16.0f, 16.0f, 1, 16.0f},      // 16 beats at 120 BPM: 8 s fit
        {0.5f, 1.0f / 16, 64.0f, 16, 1.0f / 16}, // more than 16 are cut to 16
        {0.5f, 1.0f, 8.0f, 8, 1.0f},         // 8 beats = 176400 frames plus the tail
        {0.5f, 4.0f, 32.0f, 4, 4.0f},        // 8 x 4 beats do not fit: halved to 4
        {0.5f, 1e-30f, 1e30f, 16, 1e-30f},   // a ratio past 16 bits saturates
    };
    for (const auto &r : rows) {
        Slicer s = make();
        s->beat = r.beat;
        s->frac_beat = r.frac;
        s->duration = r.duration;
        slicer_set_numSlices(s.get());
        EXPECT_EQ(s->numSlices, r.slices) << r.beat << " " << r.frac << " " << r.duration;
        EXPECT_EQ(s->frac_beat, r.fracAfter) << r.beat << " " << r.frac;
        EXPECT_LE(128.0f + s->numSlices * slicer_width(s.get()), static_cast<float>(s->len));
    }
}

TEST(SlicerCount, WidthIsAtLeastOneFrame) {
    Slicer s = make();
    slicer_setParam(s.get(), SLICER_PARAM_BEAT, 1e-30f);
    EXPECT_EQ(slicer_width(s.get()), 1.0f);
    EXPECT_EQ(s->numSlices, 8);
    std::mt19937 rng(3);
    slicer_reset(s.get());
    for (int i = 0; i < 50; ++i) process(s.get(), noise(rng, kFrames));
}

TEST(SlicerShuffle, FreshGeneratorAtChaos0) {
    const struct {
        float duration;
        u16 order[8];
    } rows[] = {{8.0f, {2, 0, 1, 3, 4, 5, 6, 7}}, {4.0f, {2, 3, 0, 1, 4, 5, 6, 7}}};
    for (const auto &r : rows) {
        Slicer s = make();
        s->numSlices = 8;
        s->duration = r.duration;
        s->chaos = 0;
        s->lfsr = 42;
        slicer_shuffle(s.get());
        for (int i = 0; i < 8; ++i) EXPECT_EQ(s->curSequence[i], r.order[i]) << r.duration << " " << i;
    }
}

TEST(SlicerShuffle, AboveChaos64DrawsWithRepetition) {
    Slicer s = make();
    s->numSlices = 8;
    s->chaos = 100;
    s->lfsr = 42;
    slicer_shuffle(s.get());
    // 121 1995 784 1805 2396 217 1985 784, each modulo 8.
    const u16 expected[] = {1, 3, 0, 5, 4, 1, 1, 0};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(s->curSequence[i], expected[i]) << i;
}

TEST(SlicerRecord, DeferralOf600) {
    Slicer s = make();
    slicer_reset(s.get());
    slicer_defer(s.get(), 600);
    slicer_defer(s.get(), -5); // ignored
    EXPECT_EQ(s->defer, 600);
    std::vector<std::vector<audio24>> in;
    for (int p = 0; p < 4; ++p) in.push_back(counted(static_cast<s64>(p) * kFrames, kFrames));
    EXPECT_EQ(process(s.get(), in[0]), in[0]);
    EXPECT_EQ(s->defer, 344);
    EXPECT_EQ(s->numValid, 0u);
    EXPECT_EQ(process(s.get(), in[1]), in[1]);
    EXPECT_EQ(s->defer, 88);
    EXPECT_EQ(s->numValid, 0u);
    EXPECT_EQ(process(s.get(), in[2]), in[2]);
    EXPECT_EQ(s->defer, 0);
    EXPECT_EQ(s->numValid, 168u);
    EXPECT_EQ(s->sliceBuffer[0], in[2][2 * 88]); // recording starts at frame 88
    EXPECT_EQ(s->rebufferSampleFilled, 168);
    EXPECT_EQ(s->sliceBufferRefill[2 * 167 + 1], in[2][2 * 255 + 1]);
    const slicer_active *v = primaryVoice(*s);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->start, 0);
    EXPECT_EQ(v->read, 336);
    EXPECT_EQ(v->gain, 0x4000);
    // The first slice plays the live input.
    EXPECT_EQ(process(s.get(), in[3]), in[3]);
}

TEST(SlicerRecord, UndeferredFirstSliceIsTheLiveInput) {
    Slicer s = make();
    std::mt19937 rng(11);
    // A slice of 11025 frames: 43 whole periods of it play the input.
    for (int engagement = 0; engagement < 3; ++engagement) {
        slicer_reset(s.get());
        for (int p = 0; p < 43; ++p) {
            const auto in = noise(rng, kFrames);
            ASSERT_EQ(process(s.get(), in), in) << "engagement " << engagement << " period " << p;
        }
        // Other audio in between, then engage again.
        for (int p = 0; p < 100; ++p) process(s.get(), noise(rng, kFrames));
    }
}

TEST(SlicerRecord, ShortSlicesInTheFirstPeriodCrossfade) {
    // Slices of about 2 frames: many start in the first period; only the first one starts at
    // full gain, the others crossfade, so the output never exceeds the input.
    Slicer s = make();
    slicer_setParam(s.get(), SLICER_PARAM_BEAT, 1e-4f);
    slicer_reset(s.get());
    const std::vector<audio24> in(2 * kFrames, 1000);
    for (int p = 0; p < 4; ++p) {
        for (audio24 v : process(s.get(), in)) ASSERT_LE(std::abs(v), 1000) << p;
    }
}

TEST(SlicerDraws, TakenOnlyWhereTheEvaluationReachesThem) {
    // Draws of a fresh generator: 121 1995 784 1805 2396 217 1985 784. Each row starts a slice
    // from seed 42 and gives the draws taken.
    const struct {
        const char *what;
        bool multiOK;
        u8 chaos;
        u16 prob;
        u32 fxMap;
        s16 numPlay;
        u16 fracPlay;
        int draws;
    } rows[] = {
        {"kind test fails, fraction test at chaos 0", true, 0, 0, 0, 0, 0, 2},
        {"a repeat running: no fraction test", true, 0, 0, 0, 2, 0, 1},
        {"a kind chosen: its pick, then no fraction test", true, 0, 4096, 1, 0, 0, 2},
        {"kind test passes but none enabled", true, 0, 4096, 0, 0, 0, 2},
        {"layered voice: its slice", false, 0, 4096, 1, 0, 0, 3},
        {"chaos 127: two fraction draws, then the slice", true, 127, 0, 0, 0, 0, 3},
        {"fractional run's later piece: slice and piece", true, 0, 0, 0, 3, 4, 3},
    };
    for (const auto &r : rows) {
        Slicer s = make();
        s->numValid = s->len;
        s->chaos = r.chaos;
        s->prob = r.prob;
        s->fxMap = r.fxMap;
        for (u8 &c : s->fxChaosMin) c = 0;
        s->numPlay = r.numPlay;
        s->fracPlay = r.fracPlay;
        slicer_new_active_slice(s.get(), r.multiOK);
        Slicer ref = make();
        for (int i = 0; i < r.draws; ++i) slicer_rand12(ref.get());
        EXPECT_EQ(s->lfsr, ref->lfsr) << r.what;
    }
    // Chaos 127 from seed 42: 2016 > 1995 and 2016 > 784 give a run of four pieces; the next
    // start draws slice 2396 mod 8 = 4 and piece 217 & 3 = 1.
    Slicer s = make();
    s->numValid = s->len;
    s->chaos = 127;
    slicer_new_active_slice(s.get(), true);
    EXPECT_EQ(s->fracPlay, 4);
    EXPECT_EQ(s->numPlay, 3);
    s->activeSlice[0].active = false;
    slicer_new_active_slice(s.get(), true);
    const float w = slicer_width(s.get());
    EXPECT_EQ(s->activeSlice[0].start, 2 * static_cast<s32>(w * 4 + 1 * w / 4));
    EXPECT_EQ(s->activeSlice[0].stop, 2 * static_cast<s32>(w * 4 + 2 * w / 4));
}

TEST(SlicerKinds, Repeat4AtIndex5Of8) {
    Stepper st;
    st.allowOnly(SLICER_REPEAT4);
    st.s->sliceIndex = 5;
    const u16 *seq = st.s->curSequence;
    st.runSlices(6);
    ASSERT_EQ(st.starts.size(), 6u);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(st.starts[i].slice, seq[5]) << i;
    // The index moved on meanwhile: the next slice is entry 1 of the next cycle.
    EXPECT_EQ(st.starts[4].slice, seq[1]);
    EXPECT_EQ(st.s->cycleCount, 1u);
}

TEST(SlicerKinds, BouncePlaysForwardThenBackward) {
    Stepper st;
    st.allowOnly(SLICER_BOUNCE);
    st.s->sliceIndex = 2;
    const u16 slice = st.s->curSequence[2];
    st.runSlices(2);
    ASSERT_EQ(st.starts.size(), 2u);
    EXPECT_EQ(st.starts[0].slice, slice);
    EXPECT_FALSE(st.starts[0].reverse);
    EXPECT_EQ(st.starts[1].slice, slice);
    EXPECT_TRUE(st.starts[1].reverse);
    EXPECT_EQ(st.starts[1].start, slice * 512);
}

TEST(SlicerKinds, UnrecordedSlicesFold) {
    // 2.5 slices recorded: valid 3, so slices 3..7 fold into 0 and 1; slice 2 (partly
    // recorded) stays.
    const struct {
        u16 wanted, played;
    } rows[] = {{7, 1}, {6, 0}, {5, 1}, {3, 1}, {2, 2}, {1, 1}};
    for (const auto &r : rows) {
        Stepper st;
        st.s->numValid = 640;
        st.s->defer = 0;
        st.s->curSequence[0] = r.wanted;
        slicer_new_active_slice(st.s.get(), true);
        const slicer_active *v = primaryVoice(*st.s);
        ASSERT_NE(v, nullptr);
        EXPECT_EQ(v->start, r.played * 512) << r.wanted;
    }
}

TEST(SlicerKinds, ReverseAndDoubleOnlyOnRecordedSlices) {
    for (slicer_effect kind : {SLICER_REVERSE, SLICER_DOUBLE}) {
        Stepper st;
        st.allowOnly(kind);
        st.s->numValid = 640; // full 2
        st.s->curSequence[0] = 2;
        slicer_new_active_slice(st.s.get(), true);
        const slicer_active *v = primaryVoice(*st.s);
        ASSERT_NE(v, nullptr);
        EXPECT_FALSE(v->reverse) << kind;
        EXPECT_EQ(v->rate, 2) << kind;
        st.s->activeSlice[0].active = false;
        st.s->curSequence[0] = 1;
        slicer_new_active_slice(st.s.get(), true);
        v = primaryVoice(*st.s);
        ASSERT_NE(v, nullptr);
        EXPECT_EQ(v->reverse, kind == SLICER_REVERSE);
        EXPECT_EQ(v->rate, kind == SLICER_DOUBLE ? 4 : 2);
        if (kind == SLICER_REVERSE) {
            EXPECT_EQ(v->read, 1024 + 128);
        }
        if (kind == SLICER_DOUBLE) {
            EXPECT_EQ(v->stop, 1536);
        }
    }
}

TEST(SlicerKinds, HalfAndTapeStop) {
    Stepper st;
    st.allowOnly(SLICER_HALF);
    slicer_new_active_slice(st.s.get(), true);
    const slicer_active &half = st.s->activeSlice[0];
    EXPECT_EQ(half.rate, 1);
    EXPECT_EQ(half.stop - half.start, 256); // half the slice's audio
    Stepper tape;
    tape.allowOnly(SLICER_TAPESTOP);
    slicer_new_active_slice(tape.s.get(), true);
    const slicer_active &t = tape.s->activeSlice[0];
    EXPECT_TRUE(t.tape_stop);
    EXPECT_EQ(t.tape_vel, 0x40000000u);
    EXPECT_EQ(t.tape_decel, (1u << 30) / 256);
    tape.run(300);
    EXPECT_EQ(tape.s->activeSlice[0].tape_vel, 0u);
}

TEST(SlicerKinds, TapeStopSlowsToAStopOverTheSlice) {
    // A tape stop loses its speed evenly over the slice's 256 frames: it covers half the
    // slice's audio and ends standing. What it plays is the buffer's frame count, read back
    // once its gain is full; the lag follows the tape stop's integer steps exactly.
    Stepper tape;
    tape.allowOnly(SLICER_TAPESTOP);
    slicer_new_active_slice(tape.s.get(), true);
    const slicer_active &v = tape.s->activeSlice[0];
    ASSERT_TRUE(v.tape_stop);
    const s32 start = v.start;
    u32 vel = 0x40000000u;
    u32 offset = 0;
    const u32 decel = v.tape_decel;
    std::vector<s32> played;
    for (s32 k = 0; k < 256; ++k) {
        offset += (0x40000000u - vel) >> 20;
        vel = vel > decel ? vel - decel : 0;
        const s32 p = ((start + 2 * k) & ~1) - static_cast<s32>((offset >> 9) & ~1u);
        const audio24 in[2] = {0, 0};
        audio24 out[2];
        slicer_process(tape.s.get(), in, out);
        played.push_back(out[0]);
        if (k >= 127) { // the gain is 0x4000 from frame 127 on
            ASSERT_EQ(out[0], p / 2 + 1) << k;
        }
    }
    // Half the slice covered: the last frame plays the audio 128 frames into the slice.
    EXPECT_NEAR(played.back() - 1 - start / 2, 128, 2);
    // And it is all but standing at the end: a frame in the last eight.
    EXPECT_LE(played[255] - played[247], 1);
}

TEST(SlicerShuffle, ReshuffledEveryCycleOrEvery2nd4thOr8thOrNeverByChaos) {
    // 8 slices of 32 frames, every kind off: the sequence is poisoned (all slice 0) before each
    // cycle ends; a reshuffle at the cycle's end replaces it.
    for (int chaos = 0; chaos <= 127; ++chaos) {
        Slicer s = make(1, 128, 12);
        s->numValid = s->len;
        s->chaos = static_cast<u8>(chaos);
        ASSERT_EQ(s->numSlices, 8);
        const int every = chaos > 64 ? 1 : chaos > 48 ? 2 : chaos > 32 ? 4 : chaos > 16 ? 8 : 0;
        std::fill(std::begin(s->curSequence), std::end(s->curSequence), u16{0});
        u32 cycles = s->cycleCount;
        while (s->cycleCount < 16) {
            const audio24 in[2] = {0, 0};
            audio24 out[2];
            slicer_process(s.get(), in, out);
            if (s->cycleCount == cycles) continue;
            cycles = s->cycleCount;
            bool shuffled = false;
            for (u16 e : s->curSequence) shuffled |= e != 0;
            const bool due = every != 0 && cycles % every == 0;
            ASSERT_EQ(shuffled, due) << "chaos " << chaos << " cycle " << cycles;
            std::fill(std::begin(s->curSequence), std::end(s->curSequence), u16{0});
        }
    }
}

TEST(SlicerKinds, LayeredVoiceEndsAtGain11610) {
    Stepper st;
    st.allowOnly(SLICER_MULTI);
    st.s->sliceIndex = 3;
    st.run(1);
    const slicer_active &a = st.s->activeSlice[0];
    const slicer_active &b = st.s->activeSlice[1];
    ASSERT_TRUE(a.active && a.primary && a.multi);
    ASSERT_TRUE(b.active && !b.primary && b.multi);
    EXPECT_EQ(st.s->multiSlice, a.start / 512);
    EXPECT_NE(a.start, b.start);
    st.run(199);
    EXPECT_EQ(a.gain, 11610);
    EXPECT_EQ(b.gain, 11610);
}

TEST(SlicerKinds, DoubleOnTheLastSliceEnds) {
    // One slice of 3000 frames in 4096: two slices' audio would reach past the buffer.
    Slicer s = make(1, 1024, 12);
    s->frac_beat = 5.859375f;
    s->duration = 5.859375f;
    slicer_set_numSlices(s.get());
    ASSERT_EQ(s->numSlices, 1);
    s->numValid = s->len;
    s->fxMap = 1u << SLICER_DOUBLE;
    s->fxChaosMin[SLICER_DOUBLE] = 0;
    s->prob = 4096;
    slicer_new_active_slice(s.get(), true);
    EXPECT_EQ(s->activeSlice[0].rate, 4);
    EXPECT_EQ(s->activeSlice[0].stop, 2 * 4095);
    const audio24 in[2] = {0, 0};
    audio24 out[2];
    for (int i = 0; i < 2100; ++i) slicer_process(s.get(), in, out);
    EXPECT_FALSE(s->activeSlice[0].primary);
}

TEST(SlicerKinds, ProbabilityZeroNeverChooses) {
    Stepper st;
    st.s->fxMap = 0xFF;
    for (u8 &c : st.s->fxChaosMin) c = 0;
    st.s->prob = 0;
    st.runSlices(40);
    EXPECT_EQ(st.s->numPlay, 0);
    for (const auto &start : st.starts) {
        EXPECT_FALSE(start.reverse);
        EXPECT_EQ(start.rate, 2);
    }
}

TEST(SlicerVoices, AllFourBusyStartsNothing) {
    Stepper st;
    for (slicer_active &v : st.s->activeSlice) {
        v.active = true;
        v.primary = false;
        v.start = 0;
        v.stop = 0;
        v.gain = 0x4000;
    }
    st.s->rebufferCount = 2;
    st.s->rebufferPlayed = 3;
    const u16 before = st.s->lfsr;
    st.run(1);
    EXPECT_EQ(st.s->lfsr, before); // no draw
    EXPECT_EQ(st.s->sliceIndex, 1);
    st.run(1);
    EXPECT_EQ(st.s->sliceIndex, 2); // the boundary repeats with its index bookkeeping
    EXPECT_EQ(st.s->rebufferPlayed, 3); // but no slice started: the refresh count waits
}

TEST(SlicerVoices, CrossfadeAndFadeOut) {
    Slicer s = make();
    std::mt19937 rng(5);
    slicer_reset(s.get());
    for (int p = 0; p < 200; ++p) process(s.get(), noise(rng, kFrames));
    slicer_fade(s.get());
    const auto in = noise(rng, kFrames);
    const auto out = process(s.get(), in);
    EXPECT_FALSE(s->fade);
    // The period ends exactly on the dry input.
    EXPECT_EQ(out[2 * 255], in[2 * 255]);
    EXPECT_EQ(out[2 * 255 + 1], in[2 * 255 + 1]);
    EXPECT_NE(out[0], in[0]);
}

TEST(SlicerVoices, ForwardHeadStopsAtTheLastFrame) {
    Slicer s = make(1, 1024, 12);
    s->numValid = s->len;
    s->activeSlice[0] = slicer_active{true, true, 0, 100000, 2 * 4094, 0x4000, false, false, 2, false, 0, 0, 0};
    s->sliceBuffer[2 * 4095] = 77;
    const audio24 in[2] = {0, 0};
    audio24 out[2];
    for (int i = 0; i < 3; ++i) slicer_process(s.get(), in, out);
    EXPECT_EQ(s->activeSlice[0].read, 2 * 4095);
    EXPECT_EQ(out[0], 77);
}

TEST(SlicerVoices, HotInputDoesNotWrap) {
    Slicer s = make();
    slicer_reset(s.get());
    std::vector<audio24> in(2 * kFrames, 1 << 25);
    for (int p = 0; p < 100; ++p) {
        for (audio24 v : process(s.get(), in)) ASSERT_LE(std::abs(v), 1 << 25);
    }
}

// Runs a rebuffering slicer of 4 slices of 256 frames (one frame per period would be slow:
// periods of 64 frames) on counted input; returns copy_progress per period.
struct Rebuffer {
    Slicer s = make(64, 1024, 12);
    s64 frame = 0;

    explicit Rebuffer(float duration) {
        slicer_setParam(s.get(), SLICER_PARAM_DURATION, duration);
        slicer_setParam(s.get(), SLICER_PARAM_REBUFFER, 2.0f);
        slicer_reset(s.get());
    }
    void period() {
        process(s.get(), counted(frame, 64));
        frame += 64;
    }
};

TEST(SlicerRebuffer, FourSlicesCopyAfterTwoCycles) {
    Rebuffer r(2.0f);
    ASSERT_EQ(r.s->numSlices, 4);
    EXPECT_EQ(r.s->rebufferSampleLen, 128 + 4 * 256);
    std::vector<s32> progress{0};
    s64 copyStartFrame = -1;
    bool sawBusyWait = false;
    for (int p = 0; p < 400; ++p) {
        r.period();
        const s32 c = r.s->copy_progress;
        if (c != progress.back()) progress.push_back(c);
        if (c == 1 && copyStartFrame < 0) copyStartFrame = r.frame;
        if (c == 1) {
            for (u32 i = 0; i <= 4; ++i) sawBusyWait |= !r.s->slice_copied[i];
        }
    }
    // Two cycles of 4 slices (8 x 256 frames, a frame lost at each boundary) before the first
    // refresh.
    EXPECT_GE(copyStartFrame, 8 * 256);
    EXPECT_LE(copyStartFrame, 9 * 256 + 64);
    ASSERT_GE(progress.size(), 4u);
    EXPECT_EQ(progress[1], 1);
    EXPECT_EQ(progress[2], 2);
    EXPECT_EQ(progress[3], 0);
    EXPECT_TRUE(sawBusyWait);
    // A later refresh brings audio recorded after the engagement's start into the slices.
    EXPECT_GT(r.s->sliceBuffer[0], static_cast<audio24>(4 * 256));
}

TEST(SlicerRebuffer, OneSliceNeverCompletes) {
    Rebuffer r(0.5f);
    ASSERT_EQ(r.s->numSlices, 1);
    for (int p = 0; p < 400; ++p) r.period();
    EXPECT_EQ(r.s->copy_progress, 1);
}

TEST(SlicerParams, RefusedValuesChangeNothing) {
    const float bad[] = {NAN, INFINITY, -INFINITY};
    for (s32 p = 0; p <= SLICER_PARAM_COUNT; ++p) {
        for (float v : bad) {
            Slicer s = make();
            slicer_setParam(s.get(), static_cast<slicer_param>(p), v);
            EXPECT_EQ(s->beat, 0.5f);
            EXPECT_EQ(s->frac_beat, 0.5f);
            EXPECT_EQ(s->duration, 4.0f);
            EXPECT_EQ(s->chaos, 0);
            EXPECT_EQ(s->fxMap, 0u);
            EXPECT_EQ(s->prob, 0);
            EXPECT_EQ(s->rebufferCount, 0);
        }
    }
    const struct {
        slicer_param p;
        float v;
    } outOfRange[] = {{SLICER_PARAM_BEAT, 0.0f},  {SLICER_PARAM_FRAC_BEAT, -1.0f}, {SLICER_PARAM_CHAOS, 127.6f},
                      {SLICER_PARAM_CHAOS, -0.6f}, {SLICER_PARAM_DURATION, 0.0f},   {SLICER_PARAM_PROB, 1.01f},
                      {SLICER_PARAM_REBUFFER, 5.0f}, {SLICER_PARAM_REBUFFER, -1.0f}};
    for (const auto &r : outOfRange) {
        Slicer s = make();
        slicer_setParam(s.get(), r.p, r.v);
        EXPECT_EQ(s->beat, 0.5f) << r.p;
        EXPECT_EQ(s->frac_beat, 0.5f) << r.p;
        EXPECT_EQ(s->duration, 4.0f) << r.p;
        EXPECT_EQ(s->chaos, 0) << r.p;
        EXPECT_EQ(s->prob, 0) << r.p;
        EXPECT_EQ(s->rebufferCount, 0) << r.p;
    }
    slicer_setParam(nullptr, SLICER_PARAM_BEAT, 1.0f);
}

TEST(SlicerParams, AcceptedValues) {
    Slicer s = make();
    slicer_setParam(s.get(), SLICER_PARAM_CHAOS, 126.6f);
    EXPECT_EQ(s->chaos, 127);
    slicer_setParam(s.get(), SLICER_PARAM_PROB, 0.5f);
    EXPECT_EQ(s->prob, 2048);
    slicer_setParam(s.get(), SLICER_PARAM_FXMAP, 65535.0f);
    EXPECT_EQ(s->fxMap, 65535u);
    slicer_setParam(s.get(), SLICER_PARAM_REBUFFER, 2.7f);
    EXPECT_EQ(s->rebufferCount, 2);
    EXPECT_EQ(s->rebufferSampleLen, 128 + 8 * 11025);
}

TEST(SlicerParams, IndexStaysInsideTheSequenceAfterARescale) {
    for (u16 from = 1; from <= 16; ++from) {
        for (u16 to = 1; to <= 16; ++to) {
            for (u16 index = 0; index < from; ++index) {
                Slicer s = make(kFrames, 1024, 13); // slices of 256 frames
                slicer_setParam(s.get(), SLICER_PARAM_DURATION, 0.5f * from);
                ASSERT_EQ(s->numSlices, from);
                s->sliceIndex = index;
                slicer_setParam(s.get(), SLICER_PARAM_DURATION, 0.5f * to);
                ASSERT_EQ(s->numSlices, to);
                ASSERT_LT(s->sliceIndex, to) << from << " -> " << to << " at " << index;
            }
        }
    }
    // Powers of two rescale exactly.
    Slicer s = make();
    s->sliceIndex = 3;
    slicer_setParam(s.get(), SLICER_PARAM_DURATION, 8.0f);
    EXPECT_EQ(s->numSlices, 16);
    EXPECT_EQ(s->sliceIndex, 6);
    slicer_setParam(s.get(), SLICER_PARAM_DURATION, 2.0f);
    EXPECT_EQ(s->sliceIndex, 1);
}

TEST(SlicerParams, ShorterSliceTrimsTheRunningOne) {
    Slicer s = make();
    s->numValid = s->len;
    slicer_new_active_slice(s.get(), true);
    slicer_active &v = s->activeSlice[0];
    v.read = v.start;
    slicer_setParam(s.get(), SLICER_PARAM_FRAC_BEAT, 0.125f);
    // 11025 frames left, new slices of 2756.25: the voice ends within one of them.
    EXPECT_LE((v.stop - v.read) / 2, 2757);
}

TEST(SlicerParams, VerboseListing) {
    orvtest::FxLogCapture capture;
    fx_log_set_verbose(true);
    Slicer s = make();
    slicer_setParam(s.get(), SLICER_PARAM_FXMAP, 5.0f);
    s->lfsr = 42;
    s->prob = 4096;
    s->fxChaosMin[SLICER_REPEAT4] = 0;
    s->numValid = s->len;
    slicer_new_active_slice(s.get(), true);
    fx_log_set_verbose(false);
    std::string text;
    for (const std::string &l : capture.take()) text += l;
    EXPECT_EQ(text, "FX slicer P=0.000 REPEAT4 BOUNCE \nFX REPEAT4 (1.000000 sec)\n");
}

} // namespace
