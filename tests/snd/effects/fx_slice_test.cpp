// The slice effects: init sequence, control mapping, rate, engagement (tempo, deferral on the
// deck's grid, reset), fade-out through the slot and the fixed-grid deck view.
#include "effects/fx_control.h"
#include "effects/fx_fixed_grid.h"
#include "effects/fx_inits.h"
#include "effects/fx_slice.h"

#include "support/alloccount.h"
#include "support/fxlogcapture.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

// One period holds 256 frames; kValues counts two interleaved channel values per frame, 512 in
// all.
constexpr u32 kSliceFrames = 256;
constexpr u32 kSliceRate = 44100;
constexpr u32 kValues = 2 * kSliceFrames;
using Period = std::array<audio24, kValues>;

// Draws uniform values in [-2^22, 2^22] from the caller's generator, so each test's seed alone
// fixes its input.
Period noise(std::mt19937 &rng) {
    std::uniform_int_distribution<s32> d(-(1 << 22), 1 << 22);
    Period p{};
    for (audio24 &s : p) s = d(rng);
    return p;
}

// One slice effect in a block of its own, driven as the slot drives it.
class Slice {
public:
    // The init result is kept rather than asserted so tests can check it. A failed init leaves the
    // zeroed block_ with a null api, which the destructor tests before calling destroy.
    explicit Slice(bool rebuffer = false, const fx_deck_view *deck = nullptr) {
        result_ =
            fx_slice_init(&block_, kSliceFrames, kSliceRate, 19, const_cast<fx_deck_view *>(deck), rebuffer);
    }
    ~Slice() {
        if (block_.api != nullptr) block_.api->destroy(block_.obj);
    }
    // A copy would share block_.obj and destroy it twice.
    Slice(const Slice &) = delete;
    Slice &operator=(const Slice &) = delete;

    int result() const { return result_; }
    fx_block &block() { return block_; }
    // Valid only when result() is 0; the cast assumes block_.obj is the fx_slice_obj that init
    // created.
    fx_slice_obj &obj() { return *static_cast<fx_slice_obj *>(block_.obj); }
    slicer &core() { return *obj().slicer; }
    void set(snd_fx_midi m, u8 v) { block_.api->set_midi(block_.obj, m, v); }
    u16 rate() { return block_.api->get_rate(block_.obj); }
    // changed_bpm is raised only when the tempo differs from cur_bpm, so setting the current tempo
    // again reads as no change.
    void tempo(float bpm) {
        block_.new_bpm = bpm;
        block_.changed_bpm = block_.new_bpm != block_.cur_bpm;
    }
    void engage() { block_.api->engage(block_.obj); }
    int disengage() { return block_.api->disengage(block_.obj); }
    // Processes in place on a copy, so the caller keeps the original input to compare against the
    // output.
    Period run(const Period &in) {
        Period out = in;
        block_.api->process(block_.obj, out.data(), out.data());
        return out;
    }

private:
    fx_block block_{};
    int result_ = -1;
};

// Both forms start as if PARAM1 and PARAM2 stood at 64, differing only in rebufferCount.
TEST(SliceEffect, InitSequence) {
    for (bool rebuffer : {false, true}) {
        Slice e(rebuffer);
        ASSERT_EQ(e.result(), 0);
        const slicer &s = e.core();
        EXPECT_EQ(e.obj().block, &e.block());
        EXPECT_EQ(s.beat, 0.5f);
        EXPECT_EQ(e.obj().frac_beat, 1.0f); // PARAM1 64
        EXPECT_EQ(s.frac_beat, 1.0f);
        EXPECT_EQ(s.chaos, 64);             // PARAM2 64
        EXPECT_EQ(e.obj().num_slices, 8);
        EXPECT_EQ(s.duration, 8.0f);
        EXPECT_EQ(s.numSlices, 8);          // 8 beats = 176400 frames plus the tail
        // 64 / 127 × 4096 is 2064.1, truncated to 2064; the verbose log prints the same ratio as
        // P=0.504.
        EXPECT_EQ(s.prob, static_cast<u16>(64.0f / 127.0f * 4096.0f));
        EXPECT_EQ(s.fxMap, 65535u);
        EXPECT_EQ(s.rebufferCount, rebuffer ? 2 : 0);
        const u8 chaosMin[8] = {32, 16, 96, 64, 128, 128, 128, 112};
        for (int k = 0; k < 8; ++k) EXPECT_EQ(s.fxChaosMin[k], chaosMin[k]) << k;
        // Rate follows frac_beat: 16 at one beat per slice, matching the PARAM1 57..71 row of
        // SliceLength.
        EXPECT_EQ(e.rate(), 16);
    }
}

// Each row is a band of PARAM1 values checked at both ends. frac_beat runs from 1/16 to 16 beats,
// and rate is 16 × frac_beat (1, 16, 256). Values past 127 clamp to the top band. Duration is
// frac_beat times the default 8 slices.
TEST(SliceEffect, SliceLength) {
    const struct {
        u8 lo, hi;
        float frac;
        u16 rate;
    } rows[] = {{0, 14, 1.0f / 16, 1}, {57, 71, 1.0f, 16}, {114, 127, 16.0f, 256}, {200, 255, 16.0f, 256}};
    for (const auto &r : rows) {
        for (u8 v : {r.lo, r.hi}) {
            Slice e;
            e.set(SFX_MIDI_PARAM1, v);
            EXPECT_EQ(e.obj().frac_beat, r.frac) << int(v);
            EXPECT_EQ(e.rate(), r.rate) << int(v);
            EXPECT_EQ(e.core().duration, r.frac * 8.0f) << int(v);
        }
    }
}

// PARAM2 sets the slice count in steps: 0..1 give 1, 2..15 give 2, 16..63 give 4 and 64 up give 8.
// Duration is that count at frac_beat 1, and prob truncates v / 127 × 4096, e.g. 516 at 16.
TEST(SliceEffect, ChaosMapping) {
    const struct {
        u8 v;
        u16 slices;
    } rows[] = {{0, 1}, {1, 1}, {2, 2}, {15, 2}, {16, 4}, {63, 4}, {64, 8}, {127, 8}};
    for (const auto &r : rows) {
        Slice e;
        e.set(SFX_MIDI_PARAM2, r.v);
        EXPECT_EQ(e.core().chaos, r.v);
        EXPECT_EQ(e.obj().num_slices, r.slices) << int(r.v);
        EXPECT_EQ(e.core().numSlices, r.slices) << int(r.v);
        EXPECT_EQ(e.core().duration, static_cast<float>(r.slices)) << int(r.v);
        EXPECT_EQ(e.core().prob, static_cast<u16>(static_cast<float>(r.v) / 127.0f * 4096.0f)) << int(r.v);
    }
    Slice e;
    e.set(SFX_MIDI_MIX, 127); // no mix control
    EXPECT_EQ(e.core().chaos, 64);
}

// With 16 beats requested, 120 BPM keeps 16 beats (8 s). At 60 BPM the slicer holds 8 beats, also
// 8 s, while the rate still follows the requested 16.
TEST(SliceEffect, LongSlicesAtTwoTempos) {
    Slice fast;
    fast.set(SFX_MIDI_PARAM1, 127);
    fast.tempo(120.0f);
    fast.engage();
    EXPECT_EQ(fast.core().numSlices, 1);
    EXPECT_EQ(fast.core().frac_beat, 16.0f);
    Slice slow;
    slow.set(SFX_MIDI_PARAM1, 127);
    slow.tempo(60.0f);
    slow.engage();
    EXPECT_EQ(slow.core().numSlices, 1);
    EXPECT_EQ(slow.core().frac_beat, 8.0f);
    EXPECT_EQ(slow.rate(), 256);
}

// beat is 60 / bpm seconds: 120 gives 0.5 and 240 gives 0.25. 0, 0.5 and NaN all give 60. Engage
// also clears changed_bpm.
TEST(SliceEffect, EngageTakesTheTempoOnce) {
    const struct {
        float bpm, beat;
    } rows[] = {{120.0f, 0.5f}, {0.0f, 60.0f}, {0.5f, 60.0f}, {NAN, 60.0f}, {240.0f, 0.25f}};
    for (const auto &r : rows) {
        Slice e;
        e.tempo(r.bpm);
        e.engage();
        EXPECT_FALSE(e.block().changed_bpm);
        EXPECT_EQ(e.core().beat, r.beat) << r.bpm;
    }
    Slice e;
    e.tempo(120.0f);
    e.engage();
    // This change arrives after engage, so processing must not re-derive the slice timing from it.
    e.tempo(90.0f);
    std::mt19937 rng(1);
    e.run(noise(rng));
    EXPECT_EQ(e.core().beat, 0.5f); // a tempo change during the engagement keeps the slices
}

// At 120 BPM a beat is 22050 frames. From 21450 the next beat is 600 frames away; from 26460 it is
// 44100 − 26460 = 17640. Just past a beat gives 0. Speed divides the wait, so 600 at 1.5× becomes
// 400. A first beat at 200 ms puts the beat at 8820 frames. Stopped, backwards, gridless, closed
// and pre-start decks give 0.
TEST(SliceDeferral, FixedGridAt120Bpm) {
    const struct {
        const char *what;
        float bpm;
        u32 firstBeatMs;
        bool open;
        u32 position;
        frac_t target, pitch;
        s32 defer;
    } rows[] = {
        {"next beat 600 frames ahead", 120.0f, 0, true, 21450, FRAC_ONE, FRAC_ONE, 600},
        {"on the beat", 120.0f, 0, true, 22050, FRAC_ONE, FRAC_ONE, 0},
        {"just past the beat", 120.0f, 0, true, 22051, FRAC_ONE, FRAC_ONE, 0},
        {"a fifth of a beat past the beat", 120.0f, 0, true, 26460, FRAC_ONE, FRAC_ONE, 17640},
        {"0.45 beat past the beat", 120.0f, 0, true, 31972, FRAC_ONE, FRAC_ONE, 12128},
        {"at 1.5 times speed", 120.0f, 0, true, 21450, FRAC_ONE, FRAC_ONE * 3 / 2, 400},
        {"stopped deck", 120.0f, 0, true, 21450, 0, FRAC_ONE, 0},
        {"no grid", 0.0f, 0, true, 21450, FRAC_ONE, FRAC_ONE, 0},
        {"grid of no number", NAN, 0, true, 21450, FRAC_ONE, FRAC_ONE, 0},
        {"closed analysis", 120.0f, 0, false, 21450, FRAC_ONE, FRAC_ONE, 0},
        {"before the song start", 120.0f, 0, true, 0xFFFFFF00u, FRAC_ONE, FRAC_ONE, 0},
        {"before the first beat", 120.0f, 200, true, 0, FRAC_ONE, FRAC_ONE, 8820},
        {"pitch speed 0", 120.0f, 0, true, 21450, FRAC_ONE, 0, 0},
        {"backwards pitch", 120.0f, 0, true, 21450, FRAC_ONE, -FRAC_ONE, 0},
        {"crawling deck", 120.0f, 0, true, 21450, FRAC_ONE, 1, 600 << 20},
    };
    for (const auto &r : rows) {
        fx_fixed_grid g{};
        fx_fixed_grid_init(&g, r.bpm, r.firstBeatMs);
        g.open = r.open;
        g.position = r.position;
        g.target_speed = r.target;
        g.pitch_speed = r.pitch;
        const s32 d = fx_slice_deferral(&g.view);
        EXPECT_EQ(d, r.defer) << r.what;
        // Only at normal speed or faster is the wait bounded by a beat; the crawling row waits far
        // longer.
        if (r.pitch >= FRAC_ONE) {
            EXPECT_LE(d, 22050) << r.what; // at most a beat at normal speed or faster
        }
    }
    // A null view and an all-zero view both defer nothing.
    EXPECT_EQ(fx_slice_deferral(nullptr), 0);
    const fx_deck_view none{};
    EXPECT_EQ(fx_slice_deferral(&none), 0);
}

// The deck sits 600 frames before a beat, so the slot's engagement must log defer=600. The slot is
// then checked to pass the input unchanged across the first six periods.
TEST(SliceEffect, EngagedThroughTheSlotOnTheBeat) {
    fx_fixed_grid g{};
    fx_fixed_grid_init(&g, 120.0f, 0);
    g.position = 21450;
    std::unique_ptr<fx_control, void (*)(fx_control *)> fx(fx_control_new(kSliceFrames, kSliceRate, &g.view),
                                                           fx_control_destroy);
    ASSERT_NE(fx, nullptr);
    orvtest::FxLogCapture capture;
    fx_log_set_verbose(true);
    fx_control_select_active(fx.get(), FX_SLICE);
    fx_control_enable_active(fx.get(), true);
    std::mt19937 rng(9);
    std::vector<bool> equal;
    for (int p = 0; p < 6; ++p) {
        fx_control_check_bpm(fx.get(), 120.0f, 1.0f);
        const Period in = noise(rng);
        Period out = in;
        fx_control_process(fx.get(), out.data(), out.data());
        equal.push_back(out == in);
    }
    fx_log_set_verbose(false);
    bool engaged = false;
    // Matches the whole line, trailing newline included, against any captured line.
    for (const std::string &l : capture.take()) {
        engaged |= l == "FX slice engaged at 120.000000 bpm, numSlices = 8, defer=600\n";
    }
    EXPECT_TRUE(engaged);
    // Two whole dry periods, the recording's first partial one, then the live first slice.
    for (int p = 0; p < 6; ++p) EXPECT_TRUE(equal[p]) << p;
}

// Without a deck there is no deferral, so the first slice of each engagement must be the live
// input. 86 periods cover 22016 of its 22050 frames. The 300 periods in between move the slicer on
// before the second engage.
TEST(SliceEffect, UndeferredFirstSliceIsTheLiveInput) {
    for (bool rebuffer : {false, true}) {
        Slice e(rebuffer);
        e.tempo(120.0f);
        std::mt19937 rng(21);
        for (int engagement = 0; engagement < 2; ++engagement) {
            e.engage();
            // One beat per slice at 120 BPM: 22050 frames, 86 whole periods.
            for (int p = 0; p < 86; ++p) {
                const Period in = noise(rng);
                ASSERT_EQ(e.run(in), in) << engagement << " " << p;
            }
            for (int p = 0; p < 300; ++p) e.run(noise(rng));
        }
    }
}

// The slot has no deck view. The 200 periods let the slicer depart from its input before the
// switch-off.
TEST(SliceEffect, SwitchOffFadesToDry) {
    std::unique_ptr<fx_control, void (*)(fx_control *)> fx(fx_control_new(kSliceFrames, kSliceRate, nullptr),
                                                           fx_control_destroy);
    fx_control_select_active(fx.get(), FX_SLICE);
    fx_control_enable_active(fx.get(), true);
    std::mt19937 rng(4);
    for (int p = 0; p < 200; ++p) {
        Period b = noise(rng);
        fx_control_process(fx.get(), b.data(), b.data());
    }
    fx_control_enable_active(fx.get(), false);
    const Period in = noise(rng);
    Period out = in;
    fx_control_process(fx.get(), out.data(), out.data());
    EXPECT_NE(out, in); // the fade period
    // By the fade period's last frame, both channels already equal the dry input.
    EXPECT_EQ(out[kValues - 2], in[kValues - 2]);
    EXPECT_EQ(out[kValues - 1], in[kValues - 1]);
    const Period next = noise(rng);
    Period dry = next;
    fx_control_process(fx.get(), dry.data(), dry.data());
    EXPECT_EQ(dry, next);
}

// The counter starts after the inputs are built, so only engage, control changes, processing and
// disengage are counted. PARAM1 moves every 97 periods, which forces slice lengths to change
// mid-run.
TEST(SliceEffect, PeriodsAllocateNothing) {
    Slice e(true);
    e.set(SFX_MIDI_PARAM2, 127);
    std::mt19937 rng(8);
    std::vector<Period> inputs;
    for (int i = 0; i < 8; ++i) inputs.push_back(noise(rng));
    orvtest::AllocCounter allocations;
    e.tempo(133.0f);
    e.engage();
    for (int p = 0; p < 2000; ++p) {
        if (p % 97 == 0) e.set(SFX_MIDI_PARAM1, static_cast<u8>(p % 128));
        e.run(inputs[static_cast<std::size_t>(p) % inputs.size()]);
    }
    e.disengage();
    e.run(inputs[0]);
    EXPECT_EQ(allocations.count(), 0u);
}

TEST(SliceEffect, VerboseLines) {
    Slice e;
    orvtest::FxLogCapture capture;
    fx_log_set_verbose(true);
    e.set(SFX_MIDI_PARAM1, 0);
    e.set(SFX_MIDI_PARAM2, 16);
    fx_log_set_verbose(false);
    const std::vector<std::string> lines = capture.take();
    std::string text;
    for (const std::string &l : lines) text += l;
    EXPECT_EQ(text, "FX slice frac_beat = 0.062500,  #slices: 8 (8)\n"
                    "FX slicer P=0.504 REPEAT4 REPEAT2 BOUNCE REVERSE DOUBLE HALF MULTI TAPESTOP \n"
                    "FX slicer P=0.126 REPEAT4 REPEAT2 BOUNCE REVERSE DOUBLE HALF MULTI TAPESTOP \n"
                    "FX slice chaos=16, prob=0.13, #slices 4 (4)\n");
}

// A null block is refused, and so is the fourth argument 7. The refused block stays zeroed.
TEST(SliceEffect, MissingDeckOrObject) {
    fx_block block{};
    EXPECT_EQ(fx_slice_init(nullptr, kSliceFrames, kSliceRate, 19, nullptr, false), -1);
    EXPECT_EQ(fx_slice_init(&block, kSliceFrames, kSliceRate, 7, nullptr, false), -1);
    EXPECT_EQ(block.api, nullptr); // left untouched
    EXPECT_EQ(block.obj, nullptr);
}

} // namespace
