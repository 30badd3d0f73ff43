// The threads skip their 1 ms ticks while the core reports nothing pending. A run that skips
// them (ticking only on input or while pending) must send the same messages on the same ticks
// as a run that ticks always.
#include "padb_test_core.h"

#include "padbridge/pot_config.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <utility>

namespace {

using padbtest::Bytes;
using padbtest::Core;

// The default fixture's entries, a fader and a meter paced beyond the traffic LED's 16 ticks
// (40 and 20 ticks between sends) and zoom-4 platters.
constexpr const char *kConfig = "0 0 0 0 0 0 2 fader_a\n"
                                "3 3 3 0 0 0 40 pitch\n"
                                "12 12 12 0 1 32 2 jog_a\n"
                                "13 13 13 0 1 32 2 jog_b\n"
                                "14 14 31 0 1 32 2 scratch_a\n"
                                "15 15 32 0 1 32 2 scratch_b\n"
                                "18 64 18 0 1 0 2 browse\n"
                                "56 36 36 2 0 0 2 play_a\n"
                                "54 34 34 2 0 1 2 scratch_led_a\n"
                                "82 48 20 0 0 0 20 meter_a\n";

using Sent = std::vector<std::pair<int, Bytes>>;  // tick, message

struct TickRun {
    Core core{5};
    bool skipIdle;
    bool serialBusy = true;
    bool usbBusy = true;
    int ticksRun = 0;
    Sent panel;
    Sent computer;

    explicit TickRun(bool skip) : skipIdle(skip) { pot_apply_config(*core, kConfig); }

    // One tick of both threads as their loops run it; input arrives before the tick.
    void tick(int t, const Bytes &fromPanel, const Bytes &fromComputer) {
        if (!fromPanel.empty()) com_rx_put(*core, fromPanel, PADB_PANEL);
        if (!fromComputer.empty()) com_rx_put(*core, fromComputer, PADB_COMPUTER);
        if (!skipIdle || serialBusy || !fromPanel.empty()) {
            ++ticksRun;
            traffic_idle_tick(*core, PADB_PANEL);
            Com_ProcessComBuf(*core, PADB_PANEL);
            serialBusy = pot_check_all(*core, PADB_PANEL);
            if (!midi_flush(*core)) traffic_idle_tick(*core, PADB_COMPUTER);
            traffic_show(*core);
            serialBusy = serialBusy || midi_pending(*core) > 0 || traffic_pending(*core);
        }
        // The USB thread's panel writes do not wake the serial thread.
        if (!skipIdle || usbBusy || !fromComputer.empty()) {
            Com_ProcessComBuf(*core, PADB_COMPUTER);
            usbBusy = pot_check_all(*core, PADB_COMPUTER);
        }
        for (const Bytes &m : core.sink.panel) panel.emplace_back(t, m);
        for (const Bytes &m : core.sink.computer) computer.emplace_back(t, m);
        core.sink.clear();
    }
};

TEST(IdleSkip, SkippedTicksChangeNoMessageNorItsTick) {
    const Bytes fromPanel[] = {
        {0xB0, 0x03, 0x20}, {0xB1, 0x03, 0x7F}, {0xB0, 0x00, 0x10},  // paced fader, plain fader
        {0xB0, 0x0C, 0x47}, {0xB0, 0x0C, 0x3A}, {0xB0, 0x0C, 0x40},  // platter turns, rest
        {0xB0, 0x0E, 0x45}, {0xB0, 0x0E, 0x40}, {0xB0, 0x0C, 0x41},  // second motion, a small step
        {0xB0, 0x40, 0x43}, {0xB0, 0x40, 0x40},                      // browse knob
        {0x90, 0x05, 0x7F}, {0x80, 0x05, 0x00},                      // a button
    };
    const Bytes fromComputer[] = {
        {0x95, 0x24, 0x01}, {0x85, 0x24, 0x00}, {0x95, 0x22, 0x7F}, {0x85, 0x22, 0x10},  // LEDs
        {0xB5, 0x30, 0x40}, {0xB5, 0x30, 0x7F},                                        // meter
    };
    TickRun always(false), skipping(true);
    uint32_t seed = 12345;
    const auto next = [&seed] { return (seed = seed * 1103515245u + 12345u) >> 16; };
    constexpr int kTicks = 20000;
    for (int t = 0; t < kTicks; ++t) {
        // Bursts of input a few ticks apart, with quiet stretches between; at a burst's end the
        // platters and the knob come to rest, as the panel reports when they stop.
        const bool burst = (t / 500) % 2 == 0;
        const int restAt = t % 1000 - 490;
        Bytes p, c;
        if (burst && next() % 4 == 0) p = fromPanel[next() % std::size(fromPanel)];
        if (restAt >= 0 && restAt < 3) p = {0xB0, std::array<uint8_t, 3>{0x0C, 0x0E, 0x40}[restAt], 0x40};
        if (burst && next() % 6 == 0) c = fromComputer[next() % std::size(fromComputer)];
        always.tick(t, p, c);
        skipping.tick(t, p, c);
    }
    ASSERT_FALSE(always.computer.empty());
    ASSERT_FALSE(always.panel.empty());
    EXPECT_EQ(skipping.computer, always.computer);
    EXPECT_EQ(skipping.panel, always.panel);
    EXPECT_LT(skipping.ticksRun, kTicks * 3 / 4) << "the quiet stretches were skipped";
}

TEST(IdleSkip, TrafficSettlesAfterSixteenTicks) {
    Core core;
    EXPECT_TRUE(traffic_pending(*core)) << "fresh counters still count";
    midi_queue(*core, Bytes{0x90, 0x01, 0x7F});
    midi_flush(*core);
    int ticks = 0;
    for (; traffic_pending(*core) && ticks < 100; ++ticks) {
        traffic_idle_tick(*core, PADB_PANEL);
        traffic_idle_tick(*core, PADB_COMPUTER);
        traffic_show(*core);
    }
    EXPECT_GE(ticks, 17);
    EXPECT_LT(ticks, 100);
    EXPECT_EQ(core->traffic_flag.load(), 0);
    EXPECT_EQ(core.sink.panel.back(), (Bytes{0x90, 0x38, 0x00})) << "the LED went dark before settling";
}

} // namespace
