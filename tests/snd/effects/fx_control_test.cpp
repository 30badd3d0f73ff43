// The effect slot: its select/switch protocol with a fading and a non-fading test effect,
// control storage, the tempo check, the rate figure and dry blocks.
#include "effects/fx_control.h"

#include "support/alloccount.h"

#include <gtest/gtest.h>

#include <array>
#include <cctype>
#include <cmath>
#include <string>
#include <vector>

namespace {

// One period is 256 frames of interleaved stereo, so 512 values.
constexpr u32 kFrames = 256;
constexpr u32 kValues = 2 * kFrames;

// A test effect: its output is the input plus its marker, so a period's output names the
// block that processed it; it counts the protocol's calls.
struct TestFx {
    audio24 marker = 0;
    int processed = 0;
    int engaged = 0;
    int disengaged = 0;
    int midiCalls = 0;
    // Indexed by snd_fx_midi. The tests below show slot 0 is MIX, slot 1 is PARAM1 and slot 2 is
    // PARAM2, from the expected arrays {127, 64, 64} and {100, 127, 0}.
    std::array<u8, 3> midi{};
    // This is what testGetRate reports, so it lets RateFigure tell which block's rate the slot
    // reads.
    u16 rate = 0;
};

// The marker is added value by value, so in and out may be the same buffer, as they are when the
// slot runs in place.
void testProcess(void *obj, audio24 *in, audio24 *out) {
    auto *fx = static_cast<TestFx *>(obj);
    ++fx->processed;
    for (u32 i = 0; i < kValues; ++i) out[i] = in[i] + fx->marker;
}
void testSetMidi(void *obj, snd_fx_midi midi, u8 value) {
    auto *fx = static_cast<TestFx *>(obj);
    ++fx->midiCalls;
    fx->midi[midi] = value;
}
u16 testGetRate(void *obj) {
    return static_cast<TestFx *>(obj)->rate;
}
void testEngage(void *obj) {
    ++static_cast<TestFx *>(obj)->engaged;
}
// Returning 1 asks the slot for one more period before the effect goes dry. That fade period is
// why the expected outputs show one extra F after E0.
int testDisengageFading(void *obj) {
    ++static_cast<TestFx *>(obj)->disengaged;
    return 1;
}

// Asks for a fade period when switched off, like the echo or the slicer.
constexpr fx_block_api kFadingApi = {testProcess, testSetMidi, testGetRate, testEngage, testDisengageFading, nullptr};
// Has no disengage, like the single filters: off at once.
constexpr fx_block_api kPlainApi = {testProcess, testSetMidi, nullptr, testEngage, nullptr, nullptr};

// Puts a test effect into a slot's block, releasing the effect the slot made there.
void plant(fx_block &block, const fx_block_api *api, void *obj) {
    // The slot's own effect must be released before it is overwritten, or it would leak. The three
    // members after obj are zeroed, so the planted block starts with no tempo and no pending tempo
    // change.
    if (block.api != nullptr && block.api->destroy != nullptr) block.api->destroy(block.obj);
    block = fx_block{api, obj, 0, 0, false};
}

// The two markers differ, so the constant offset of a period's output tells which block produced
// it.
constexpr audio24 kFadingMarker = 1000;
constexpr audio24 kPlainMarker = 2000;

// A slot of dry blocks with the fading effect in FX_DELAY and the plain one in FX_HPF.
class Slot {
public:
    // In the event strings, S1 selects FX_DELAY (the fading effect) and S4 selects FX_HPF (the
    // plain one), as the test that checks active_block confirms.
    Slot() : fx_(fx_control_new(kFrames, 44100, nullptr)) {
        fading.marker = kFadingMarker;
        fading.rate = 64;
        plain.marker = kPlainMarker;
        plant(fx_->blocks[FX_DELAY], &kFadingApi, &fading);
        plant(fx_->blocks[FX_HPF], &kPlainApi, &plain);
        // FX_RBSLICE stands for a block whose effect could not be made: no table, dry.
        plant(fx_->blocks[FX_RBSLICE], nullptr, nullptr);
        // A ramp from -5000 upward in steps of 37 gives every value a distinct, non-zero input. An
        // offset applied to some values and not others would then be caught.
        for (u32 i = 0; i < kValues; ++i) input_[i] = static_cast<audio24>(i * 37) - 5000;
    }
    // The test tables have no destroy, so destroying the slot leaves the TestFx members, which
    // this object owns, untouched.
    ~Slot() { fx_control_destroy(fx_); }
    Slot(const Slot &) = delete;
    Slot &operator=(const Slot &) = delete;

    fx_control *get() { return fx_; }

    // One period in place; returns who processed it: 'F' fading, 'P' plain, '-' dry.
    char period() {
        std::array<audio24, kValues> buf = input_;
        fx_control_check_bpm(fx_, 120.0f, 1.0f);
        fx_control_process(fx_, buf.data(), buf.data());
        // One block's output adds the same offset to every value. Any value with a different
        // offset means two blocks were blended in the period, and that fails the test.
        const audio24 d = buf[0] - input_[0];
        for (u32 i = 1; i < kValues; ++i) EXPECT_EQ(buf[i] - input_[i], d) << "mixed output at " << i;
        return d == kFadingMarker ? 'F' : d == kPlainMarker ? 'P' : d == 0 ? '-' : '?';
    }

    // Applies the events of one period ("S4" select block 4, "E1"/"E0" switch), then runs it.
    char period(const std::string &events) {
        // Events are read in pairs, and a trailing odd character is ignored. The digit is taken as
        // character minus '0', so ':' becomes 10.
        for (std::size_t i = 0; i + 1 < events.size(); i += 2) {
            const int v = events[i + 1] - '0';
            if (events[i] == 'S') fx_control_select_active(fx_, static_cast<snd_fx_type>(v));
            if (events[i] == 'E') fx_control_enable_active(fx_, v != 0);
        }
        return period();
    }

    TestFx fading;
    TestFx plain;

private:
    fx_control *fx_;
    std::array<audio24, kValues> input_{};
};

struct ProtocolCase {
    const char *name;
    std::vector<std::string> events; // per period
    std::string output;              // per period: who processed
    // These are the expected call counts after all periods. Re-engaging counts again, so a
    // switch-off followed by a switch-on can give 2.
    int fadingEngaged, fadingDisengaged, plainEngaged;
};

// Each row lists one event string per period and one expected letter per period. For example,
// "S1E1", "", "E0", "", "" gives FFF--: two wet periods, the fade period that E0 starts, then dry
// output.
const ProtocolCase kProtocol[] = {
    {"switch-on engages and runs", {"S1E1", "", ""}, "FFF", 1, 0, 0},
    {"switch-off of a fading effect gives one more period", {"S1E1", "", "E0", "", ""}, "FFF--", 1, 1, 0},
    {"switch-off without disengage is dry at once", {"S4E1", "", "E0", ""}, "PP--", 0, 0, 1},
    {"select and switch-on while the fading effect runs", {"S1E1", "S4E1", "", ""}, "FFPP", 1, 1, 1},
    {"select and switch-on while the plain effect runs", {"S4E1", "S1E1", ""}, "PFF", 1, 0, 1},
    {"select while running: fade, then off until switched on", {"S1E1", "S4", "", "E1", ""}, "FF-PP", 1, 1, 1},
    {"reselect of the running effect switches it off", {"S1E1", "S1", "", "E1"}, "FF-F", 2, 1, 0},
    {"switch-on of the running effect only replays", {"S1E1", "E1", ""}, "FFF", 1, 0, 0},
    {"switch-off then on before the fade completes", {"S1E1", "E0", "E1", ""}, "FFFF", 2, 1, 0},
    {"a dry block selects and passes the audio", {"S9E1", "", "S1E1", ""}, "--FF", 1, 0, 0},
    {"a select above 9 is ignored", {"S1E1", "S:", ""}, "FFF", 1, 0, 0},
};

class SlotProtocol : public ::testing::TestWithParam<ProtocolCase> {};

// Letters are collected in period order, so a fade period or an early dry period shows up as a
// wrong position in the string.
TEST_P(SlotProtocol, PeriodsAndCalls) {
    const ProtocolCase &c = GetParam();
    Slot slot;
    std::string got;
    for (const std::string &e : c.events) got += slot.period(e);
    EXPECT_EQ(got, c.output);
    EXPECT_EQ(slot.fading.engaged, c.fadingEngaged);
    EXPECT_EQ(slot.fading.disengaged, c.fadingDisengaged);
    EXPECT_EQ(slot.plain.engaged, c.plainEngaged);
}

INSTANTIATE_TEST_SUITE_P(Table, SlotProtocol, ::testing::ValuesIn(kProtocol),
                         [](const ::testing::TestParamInfo<ProtocolCase> &p) {
                             std::string n;
                             // gtest only accepts alphanumerics and underscores in parameter
                             // names, so spaces and punctuation in the case names become '_'.
                             for (char ch : std::string(p.param.name)) n += std::isalnum(ch) ? ch : '_';
                             return n;
                         });

TEST(Slot, SelectAndSwitchOnInOnePeriodPlaysFreshState) {
    // The new block takes over while the slot stays on: it is engaged before it runs.
    Slot slot;
    // The plain block runs first. It has no disengage, so the switch to the fading block needs no
    // fade period.
    slot.period("S4E1");
    slot.period("S1E1");
    EXPECT_EQ(slot.fading.engaged, 1);
    // The fading block must have run exactly once and been engaged once. Its state was reset when
    // it took over, and no fade period of the plain block came in between.
    EXPECT_EQ(slot.fading.processed, 1);
    EXPECT_TRUE(slot.get()->enabled.load());
    EXPECT_EQ(slot.get()->active_block, &slot.get()->blocks[FX_DELAY]);
}

// A new slot starts with FX_FILTER selected but switched off. Its first period passes the audio
// dry, replays the stored MIX 127, PARAM1 64 and PARAM2 64 to the filter in three calls, and
// clears changed.
TEST(Slot, FirstPeriodIsDryAndReplaysInitialControls) {
    Slot slot;
    TestFx filter;
    plant(slot.get()->blocks[FX_FILTER], &kPlainApi, &filter);
    EXPECT_EQ(slot.period(), '-');
    EXPECT_EQ(filter.midi, (std::array<u8, 3>{127, 64, 64}));
    EXPECT_EQ(filter.midiCalls, 3);
    EXPECT_EQ(filter.processed, 0);
    EXPECT_FALSE(slot.get()->changed);
}

TEST(Slot, ControlsAreHalvedStoredAndPassedToTheSelectedBlock) {
    Slot slot;
    fx_control *fx = slot.get();
    slot.period("S1E1");
    // The fading block stays active. Controls set from here go to the selected plain block, not to
    // the one that is running.
    fx_control_select_active(fx, FX_HPF); // selected, the fading block still active
    // Stored values are halved: 255 gives 127, 1 gives 0 and 200 gives 100.
    fx_control_set_midi(fx, SFX_MIDI_PARAM1, 255);
    fx_control_set_midi(fx, SFX_MIDI_PARAM2, 1);
    fx_control_set_midi(fx, SFX_MIDI_MIX, 200);
    EXPECT_EQ(fx_control_get_midi(fx, SFX_MIDI_PARAM1), 127);
    EXPECT_EQ(fx_control_get_midi(fx, SFX_MIDI_PARAM2), 0);
    EXPECT_EQ(fx_control_get_midi(fx, SFX_MIDI_MIX), 100);
    EXPECT_EQ(slot.plain.midi, (std::array<u8, 3>{100, 127, 0}));
    EXPECT_EQ(slot.plain.midiCalls, 3);
    const int fadingCalls = slot.fading.midiCalls;
    // Out-of-range controls are neither stored nor passed to any block, and reading SFX_MIDI_COUNT
    // gives 0.
    fx_control_set_midi(fx, SFX_MIDI_COUNT, 10);
    fx_control_set_midi(fx, static_cast<snd_fx_midi>(-1), 10);
    EXPECT_EQ(fx_control_get_midi(fx, SFX_MIDI_COUNT), 0);
    EXPECT_EQ(slot.plain.midiCalls, 3);
    EXPECT_EQ(slot.fading.midiCalls, fadingCalls);
    // The next period makes the plain block active with the stored controls replayed.
    slot.period();
    slot.period();
    EXPECT_EQ(slot.plain.midiCalls, 6);
}

TEST(Slot, RateFigure) {
    Slot slot;
    fx_control *fx = slot.get();
    // The rate follows the selected block, not the active one. A block with no get_rate, like
    // FX_HPF, falls back to 16.
    EXPECT_EQ(fx_control_get_rate(fx), 16); // swept filter, one beat
    fx_control_select_active(fx, FX_DELAY);
    EXPECT_EQ(fx_control_get_rate(fx), 64);
    fx_control_select_active(fx, FX_HPF); // no get_rate
    EXPECT_EQ(fx_control_get_rate(fx), 16);
    EXPECT_EQ(fx_control_get_xfade(fx), 0);
}

TEST(Slot, TempoCheck) {
    Slot slot;
    fx_control *fx = slot.get();
    fx_control_select_active(fx, FX_DELAY);
    fx_block &b = fx->blocks[FX_DELAY];
    fx_block &other = fx->blocks[FX_HPF];

    // A tempo of 0 counts as unknown and is taken as 120. At speed 1.5 that gives 120 × 1.5 = 180.
    fx_control_check_bpm(fx, 0.0f, 1.5f); // no tempo known
    EXPECT_FLOAT_EQ(b.new_bpm, 180.0f);
    EXPECT_TRUE(b.changed_bpm);
    // take_bpm copies new_bpm into cur_bpm, clears changed_bpm and reports true. A second call
    // with nothing new reports false.
    EXPECT_TRUE(fx_helper_take_bpm(&b));
    EXPECT_FLOAT_EQ(b.cur_bpm, 180.0f);
    EXPECT_FALSE(b.changed_bpm);

    // 0.5 is also treated as unknown, so this gives 180 again. An unchanged tempo must not raise
    // changed_bpm.
    fx_control_check_bpm(fx, 0.5f, 1.5f); // unchanged: 120 x 1.5 again
    EXPECT_FALSE(b.changed_bpm);
    EXPECT_FALSE(fx_helper_take_bpm(&b));

    fx_control_check_bpm(fx, 128.0f, 1.0f);
    EXPECT_FLOAT_EQ(b.new_bpm, 128.0f);
    EXPECT_TRUE(b.changed_bpm);

    // NaN, both infinities and a negative tempo each fall back to 120 at speed 1.
    for (float bad : {std::nanf(""), INFINITY, -INFINITY, -3.0f}) {
        fx_control_check_bpm(fx, bad, 1.0f);
        EXPECT_FLOAT_EQ(b.new_bpm, 120.0f) << bad;
    }
    // Only the selected block gets the tempo. The other block keeps its zeroed fields.
    EXPECT_EQ(other.new_bpm, 0.0f);
    EXPECT_FALSE(other.changed_bpm);
}

TEST(Slot, DryCopyBetweenBuffersAndNullArguments) {
    fx_control *fx = fx_control_new(kFrames, 44100, nullptr);
    ASSERT_NE(fx, nullptr);
    // The 8 values past the period are sentinels. out starts at -1 so that a dry copy longer than
    // 512 values would show.
    std::vector<audio24> in(kValues + 8, 7), out(kValues + 8, -1);
    for (u32 i = 0; i < kValues; ++i) in[i] = static_cast<audio24>(i) << 17;
    fx_control_process(fx, in.data(), out.data());
    for (u32 i = 0; i < kValues; ++i) ASSERT_EQ(out[i], in[i]);
    EXPECT_EQ(out[kValues], -1); // one period, not a byte more
    // Every call below must accept a null slot or buffer without failing, and get_midi on a null
    // slot returns 0.
    fx_control_process(fx, nullptr, out.data());
    fx_control_process(nullptr, in.data(), out.data());
    fx_control_check_bpm(nullptr, 120.0f, 1.0f);
    fx_control_select_active(nullptr, FX_DELAY);
    fx_control_enable_active(nullptr, true);
    fx_control_set_midi(nullptr, SFX_MIDI_MIX, 1);
    EXPECT_EQ(fx_control_get_midi(nullptr, SFX_MIDI_MIX), 0);
    // A slot of zero frames cannot be made, and fx_control_new reports that as null.
    EXPECT_EQ(fx_control_new(0, 44100, nullptr), nullptr);
    fx_control_destroy(nullptr);
    fx_control_destroy(fx);
}

TEST(Slot, NewSlotState) {
    fx_control *fx = fx_control_new(kFrames, 44100, nullptr);
    ASSERT_NE(fx, nullptr);
    // Until the first period, the selected and active blocks are both the filter, and changed asks
    // for the stored controls to be replayed.
    EXPECT_EQ(fx->selected_block.load(), &fx->blocks[FX_FILTER]);
    EXPECT_EQ(fx->active_block, &fx->blocks[FX_FILTER]);
    EXPECT_FALSE(fx->enabled.load());
    EXPECT_TRUE(fx->changed);
    EXPECT_FALSE(fx->next_enabled);
    EXPECT_EQ(fx_control_get_midi(fx, SFX_MIDI_MIX), 127);
    EXPECT_EQ(fx_control_get_midi(fx, SFX_MIDI_PARAM1), 64);
    EXPECT_EQ(fx_control_get_midi(fx, SFX_MIDI_PARAM2), 64);
    fx_control_destroy(fx);
}

int g_destroyed = 0;
// This counts destroy calls, so the test can see that each planted block with a destroy is
// released exactly once.
void countDestroy(void *) {
    ++g_destroyed;
}

TEST(Slot, DestroyReleasesEveryEffectWithDestroy) {
    static constexpr fx_block_api kDestroyable = {testProcess, testSetMidi, nullptr, nullptr, nullptr, countDestroy};
    fx_control *fx = fx_control_new(kFrames, 44100, nullptr);
    TestFx a, b;
    // Only the two planted blocks use kDestroyable. The remaining blocks release their own effects
    // through their own tables, which do not touch the counter.
    plant(fx->blocks[FX_PHASER], &kDestroyable, &a);
    plant(fx->blocks[FX_RBSLICE], &kDestroyable, &b);
    g_destroyed = 0;
    fx_control_destroy(fx);
    EXPECT_EQ(g_destroyed, 2);
}

TEST(Slot, NoAllocationOnTheRealTimeThread) {
    {
        orvtest::AllocCounter probe; // the counter itself sees an allocation (a call, never elided)
        ::operator delete(::operator new(4));
        EXPECT_EQ(probe.count(), 1u);
    }
    Slot slot;
    fx_control *fx = slot.get();
    std::array<audio24, kValues> buf{};
    // The twelve event strings cycle through switch-on, switch-off with a fade, reselect, the dry
    // block 9, and select-and-switch in one period.
    const char *events[] = {"S1E1", "", "S4E1", "E0", "", "S1", "E1", "S9E1", "S1E1", "E0", "S4E1", ""};
    // Every heap allocation from here on counts, so any single one across 10000 periods fails the
    // test.
    orvtest::AllocCounter counter;
    for (int p = 0; p < 10000; ++p) {
        for (const char *e = events[p % std::size(events)]; e[0] != '\0' && e[1] != '\0'; e += 2) {
            if (e[0] == 'S') fx_control_select_active(fx, static_cast<snd_fx_type>(e[1] - '0'));
            if (e[0] == 'E') fx_control_enable_active(fx, e[1] == '1');
        }
        // p % 3 cycles through all three controls, and the u8 cast wraps the value every 256
        // periods.
        fx_control_set_midi(fx, static_cast<snd_fx_midi>(p % 3), static_cast<u8>(p));
        fx_control_check_bpm(fx, 100.0f + static_cast<float>(p % 7), 1.0f);
        fx_control_process(fx, buf.data(), buf.data());
        (void)fx_control_get_rate(fx);
    }
    EXPECT_EQ(counter.count(), 0u);
}

} // namespace
