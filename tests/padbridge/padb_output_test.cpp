// The queue towards the computer, panel writes, the traffic LED and the debug levels.
#include "padb_test_core.h"

#include "padbridge/padb_debug.h"

#include <gtest/gtest.h>

#include <numeric>

namespace {

using padbtest::Bytes;
using padbtest::Core;

// Every queued message in these tests is this three-byte note-on with velocity 0x7F, so the
// pending counts below are multiples of three: 21 notes make 63 bytes.
Bytes note(uint8_t n) {
    return {0x90, n, 0x7F};
}

// Builds a message of exactly length bytes, framed by 0xF0 and 0xF7 over the fill bytes; callers
// pass 64 or more.
Bytes sysex(size_t length, uint8_t fill) {
    Bytes s(length, fill);
    s.front() = 0xF0;
    s.back() = 0xF7;
    return s;
}

// Note numbers run from 0 to count-1, so the bytes on the wire can be matched note by note.
void queueNotes(Core &core, int count) {
    for (int i = 0; i < count; ++i) midi_queue(*core, note(static_cast<uint8_t>(i)));
}

// 63 bytes wait unwritten; a 22nd note would make 66, so the 63 go out as one write and the new
// note becomes the pending 3. midi_flush returns true when it wrote something and false when
// nothing was pending.
TEST(MidiQueue, SixtyThreePlusThreeFlushesTheSixtyThree) {
    Core core;
    queueNotes(core, 21);
    EXPECT_EQ(midi_pending(*core), 63);
    EXPECT_TRUE(core.sink.computer.empty());
    midi_queue(*core, note(0x55));
    ASSERT_EQ(core.sink.computer.size(), 1u);
    EXPECT_EQ(core.sink.computer[0].size(), 63u);
    EXPECT_EQ(midi_pending(*core), 3);
    EXPECT_TRUE(midi_flush(*core));
    EXPECT_EQ(core.sink.computer.back(), note(0x55));
    EXPECT_FALSE(midi_flush(*core));
}

// A message longer than the queue is written as its own write, after the pending note so the order
// holds. A 64-byte message still fits and stays pending.
TEST(MidiQueue, LongSysexGoesOutWhole) {
    Core core;
    midi_queue(*core, note(1));
    const Bytes longOne = sysex(200, 0x11);
    midi_queue(*core, longOne);
    EXPECT_EQ(core.sink.computer, (std::vector<Bytes>{note(1), longOne}));
    EXPECT_EQ(midi_pending(*core), 0);
    const Bytes exact = sysex(64, 0x22);
    midi_queue(*core, exact);
    EXPECT_EQ(midi_pending(*core), 64);
}

// Room 4 takes 4 of the 9 bytes and leaves a tail of 5; the next note queues behind that tail, so
// the unlimited flush gives the notes in the order they were queued.
TEST(MidiQueue, UnwrittenTailGoesFirstNextFlush) {
    Core core;
    core.sink.computerRoom = 4;
    queueNotes(core, 3);
    midi_flush(*core);
    EXPECT_EQ(midi_pending(*core), 5);
    queueNotes(core, 1);
    core.sink.computerRoom = -1;
    midi_flush(*core);
    EXPECT_EQ(core.sink.computerStream(), (Bytes{0x90, 0, 0x7F, 0x90, 1, 0x7F, 0x90, 2, 0x7F, 0x90, 0, 0x7F}));
    EXPECT_EQ(midi_pending(*core), 0);
}

// With a device that takes nothing, the tail is capped at 1023 bytes, the first 341 notes. Later
// notes and the 100-byte message are dropped whole, never cut.
TEST(MidiQueue, BlockedDeviceKeepsOneKilobyteOfWholeMessages) {
    Core core;
    core.sink.computerRoom = 0;
    for (int i = 0; i < 500; ++i) {
        midi_queue(*core, note(static_cast<uint8_t>(i & 0x7F)));
        midi_flush(*core);
    }
    EXPECT_EQ(core->usb.tail_len, 1023) << "341 whole notes";
    const Bytes longOne = sysex(100, 0x33);
    midi_queue(*core, longOne);
    EXPECT_EQ(core->usb.tail_len, 1023) << "a long message that does not fit is dropped whole";
    core.sink.computerRoom = -1;
    midi_flush(*core);
    const Bytes out = core.sink.computerStream();
    ASSERT_EQ(out.size(), 1023u);
    // Each group holds note (i/3)&0x7F, so the oldest notes are the ones kept.
    for (size_t i = 0; i < out.size(); i += 3) {
        EXPECT_EQ(out[i], 0x90);
        EXPECT_EQ(out[i + 1], (i / 3) & 0x7F);
    }
}

// When to_computer fails, the flush throws the pending bytes away instead of keeping a tail. A
// long message queued afterwards is not held either.
TEST(MidiQueue, FailedDeviceDropsTheBytes) {
    Core core;
    core.sink.computerRoom = -2;
    queueNotes(core, 3);
    midi_flush(*core);
    EXPECT_EQ(midi_pending(*core), 0);
    midi_queue(*core, sysex(100, 0x01));
    EXPECT_EQ(midi_pending(*core), 0);
}

// Room 2 leaves one byte of the note as a tail. The long message may not overtake it, so it joins
// the tail, giving 1 + 100 = 101 pending bytes; the final flush sends that byte first.
TEST(MidiQueue, LongSysexBehindATailKeepsTheOrder) {
    Core core;
    core.sink.computerRoom = 2;
    queueNotes(core, 1);
    midi_flush(*core);  // two bytes out, one waits
    core.sink.computerRoom = 0;
    const Bytes longOne = sysex(100, 0x44);
    midi_queue(*core, longOne);
    EXPECT_EQ(midi_pending(*core), 101);
    core.sink.computerRoom = -1;
    midi_flush(*core);
    Bytes expected = note(0);
    expected.insert(expected.end(), longOne.begin(), longOne.end());
    EXPECT_EQ(core.sink.computerStream(), expected);
}

// After one console send and one queued message the flag reads 3. traffic_show writes it as the
// velocity of note 0x38 and writes nothing while it is unchanged.
TEST(Traffic, FlagsIdleTicksAndShowing) {
    Core core;
    tty_send(*core, note(1));
    midi_queue(*core, note(2));
    EXPECT_EQ(core->traffic_flag.load(), 3);
    core.sink.panel.clear();
    traffic_show(*core);
    EXPECT_EQ(core.sink.panel, (std::vector<Bytes>{{0x90, 0x38, 0x03}}));
    EXPECT_EQ(core->traffic_flag.load(), 3) << "the LED's own write is no traffic";
    traffic_show(*core);
    EXPECT_EQ(core.sink.panel.size(), 1u);
    // Sixteen idle ticks keep the flag; the seventeenth lowers it to 2, which the next show
    // writes.
    for (int i = 0; i < 16; ++i) traffic_idle_tick(*core, 0);
    EXPECT_EQ(core->traffic_flag.load(), 3);
    traffic_idle_tick(*core, 0);
    EXPECT_EQ(core->traffic_flag.load(), 2);
    traffic_show(*core);
    EXPECT_EQ(core.sink.panel.back(), (Bytes{0x90, 0x38, 0x02}));
}

TEST(Debug, Levels) {
    struct Case {
        int msglevel, verbose;
        const char *expected;
    };
    // Levels below 100 print when they are at most msglevel. Level 100 prints only with verbose
    // set, whatever msglevel is: msglevel 100 without verbose stops at 30.
    const Case cases[] = {{0, 0, ""}, {10, 0, "3 10 "}, {100, 0, "3 10 20 30 "}, {0, 1, "100 "}, {30, 1, "3 10 20 30 100 "}};
    for (const Case &c : cases) {
        Core core;
        core->msglevel = c.msglevel;
        core->verbose = c.verbose;
        for (const int level : {3, 10, 20, 30, 100}) dbg_pmesg(*core, level, "%d ", level);
        EXPECT_EQ(core.sink.debugged, c.expected) << c.msglevel << "/" << c.verbose;
    }
}

// Channels 0 to 15 are accepted; 16 and -1 are refused and leave the last good channel in place.
TEST(Core, Channel) {
    Core core;
    EXPECT_TRUE(padb_set_channel(*core, 15));
    EXPECT_FALSE(padb_set_channel(*core, 16));
    EXPECT_FALSE(padb_set_channel(*core, -1));
    EXPECT_EQ(core->midi_channel_no, 15);
}

} // namespace
