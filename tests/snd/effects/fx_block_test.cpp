// The helpers every effect shares: beat fractions, tempo take-over, gain and energy.
#include "effects/fx_block.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <vector>

namespace {

// Each row pairs a control value with the index the test expects. The nine bands are 14 or 15
// values wide (0 to 14, 15 to 28, and so on), and everything from 114 up, including 255, falls
// into the last index, 8.
TEST(FracBeats, IndexBoundaries) {
    const struct {
        u32 v, index;
    } rows[] = {{0, 0}, {14, 0}, {15, 1}, {28, 1}, {29, 2}, {42, 2}, {43, 3}, {56, 3}, {57, 4},
                {71, 4}, {72, 5}, {85, 5}, {86, 6}, {99, 6}, {100, 7}, {113, 7}, {114, 8}, {127, 8},
                {255, 8}};
    for (const auto &r : rows) EXPECT_EQ(fx_frac_beat_index(r.v), r.index) << r.v;
}

// At one index all three doubling tables agree: 1/16 beat at index 0, doubling to 16 beats at
// index 8. The flanger and phaser tables instead hold half a beat for the first four indexes, so
// they never ask for a sweep shorter than half a beat.
TEST(FracBeats, Tables) {
    const float doubling[] = {0.0625f, 0.125f, 0.25f, 0.5f, 1, 2, 4, 8, 16};
    const float lfo[] = {0.5f, 0.5f, 0.5f, 0.5f, 1, 2, 4, 8, 16};
    for (u32 i = 0; i < FX_FRAC_BEAT_COUNT; ++i) {
        EXPECT_EQ(fx_decay_frac_beats[i], doubling[i]);
        EXPECT_EQ(fx_filter_frac_beats[i], doubling[i]);
        EXPECT_EQ(fx_slice_frac_beats[i], doubling[i]);
        EXPECT_EQ(fx_flange_frac_beats[i], lfo[i]);
        EXPECT_EQ(fx_phaser_frac_beats[i], lfo[i]);
    }
}

// At 120 BPM a beat lasts 60 / 120 = 0.5 s. A tempo of 0.5, a negative tempo and NaN all give 60
// s, the figure for 1 BPM, rather than a longer beat or a NaN.
TEST(Tempo, SecondsPerBeat) {
    EXPECT_FLOAT_EQ(fx_helper_seconds_per_beat(120.0f), 0.5f);
    EXPECT_FLOAT_EQ(fx_helper_seconds_per_beat(0.5f), 60.0f);
    EXPECT_FLOAT_EQ(fx_helper_seconds_per_beat(-120.0f), 60.0f);
    EXPECT_FLOAT_EQ(fx_helper_seconds_per_beat(std::nanf("")), 60.0f);
    EXPECT_FALSE(fx_helper_take_bpm(nullptr));
}

// countMidi adds each value it receives, so g_calls shows which of the 5s got through.
int g_calls = 0;
void countMidi(void *, snd_fx_midi, u8 v) {
    g_calls += v;
}

// Three calls must be skipped: one on a block with no table, one on a table without set_midi, and
// one on a null block. Only the call through withMidi adds its 5.
TEST(BlockSetMidi, SkipsWhatIsMissing) {
    // The table is positional: process, set_midi, get_rate, engage, disengage, destroy. Only
    // set_midi is filled here.
    static constexpr fx_block_api withMidi = {nullptr, countMidi, nullptr, nullptr, nullptr, nullptr};
    static constexpr fx_block_api withoutMidi = {};
    fx_block b{};
    g_calls = 0;
    block_set_midi(&b, SFX_MIDI_MIX, 5); // no table
    b.api = &withoutMidi;
    block_set_midi(&b, SFX_MIDI_MIX, 5);
    b.api = &withMidi;
    block_set_midi(&b, SFX_MIDI_PARAM1, 5);
    block_set_midi(nullptr, SFX_MIDI_MIX, 5);
    EXPECT_EQ(g_calls, 5);
}

// A gain of 0.5 truncates toward zero, so 3 gives 1 and -3 gives -1. INT_MAX gives 1073741824
// rather than 1073741823, which matches a product formed in single precision.
TEST(ApplyGain, TruncatesAndSaturates) {
    const std::vector<audio24> in = {1000, -1000, 3, -3, 1 << 25, -(1 << 25), INT_MAX, INT_MIN};
    std::vector<audio24> out(in.size());
    fx_helper_apply_gain(4, in.data(), out.data(), 0.5f);
    EXPECT_EQ(out, (std::vector<audio24>{500, -500, 1, -1, 1 << 24, -(1 << 24), 1073741824, -1073741824}));
    // 2^25 × 1000 does not fit in 32 bits, so it clamps to INT_MAX and INT_MIN instead of
    // wrapping.
    fx_helper_apply_gain(4, in.data(), out.data(), 1000.0f);
    EXPECT_EQ(out[4], INT_MAX);
    EXPECT_EQ(out[5], INT_MIN);
    // A NaN gain zeroes every output rather than leaving an undefined conversion.
    fx_helper_apply_gain(4, in.data(), out.data(), std::nanf(""));
    for (audio24 v : out) EXPECT_EQ(v, 0);
    std::vector<audio24> inPlace = in;
    fx_helper_apply_gain(4, inPlace.data(), inPlace.data(), -1.0f);
    EXPECT_EQ(inPlace[0], -1000);
}

TEST(Energy, LevelsPerChannel) {
    std::vector<audio24> in(512);
    for (u32 f = 0; f < 256; ++f) {
        in[2 * f] = 0x400000;          // half scale: ((2^12)^2 >> 14) = 1024, doubled mean 2048
        in[2 * f + 1] = f % 2 ? -0x400000 : 0x400000;
    }
    // Both levels start at 99, so a value of 0 or 8192 proves the function wrote it.
    u32 energy[2] = {99, 99};
    fx_helper_get_energy(256, in.data(), energy);
    EXPECT_NEAR(energy[0], 8192, 64); // sqrt(2048 / 32768) = 0.25
    // The right channel alternates sign while the left does not, yet the two levels match: the
    // sign of a sample has no effect on its energy.
    EXPECT_EQ(energy[0], energy[1]);
}

TEST(Energy, HotSamplesReadLoudWithoutOverflow) {
    // Squares of samples beyond 2^25 pass 32 bits; their sum passes it at any size.
    for (audio24 s : {1 << 25, -(1 << 25), INT_MAX, INT_MIN}) {
        // Every value of both channels is the same extreme sample.
        std::vector<audio24> in(512, s);
        u32 energy[2] = {};
        fx_helper_get_energy(256, in.data(), energy);
        // The level scale reaches 32768 at full scale (see the 0.25 to 8192 example above), so
        // 32000 means near full scale with no wrapped sum.
        EXPECT_GE(energy[0], 32000u) << s;
        EXPECT_EQ(energy[0], energy[1]);
    }
    std::vector<audio24> silence(512, 0);
    u32 energy[2] = {5, 5};
    fx_helper_get_energy(256, silence.data(), energy);
    EXPECT_EQ(energy[0], 0u);
    // A count of zero frames must still report 0 for the channel.
    fx_helper_get_energy(0, silence.data(), energy);
    EXPECT_EQ(energy[1], 0u);
}

} // namespace
