// padbridge's core: one sending pass over both tables (idle, and with moving controls), and
// one 256-byte chunk from the panel parsed into the table and the computer's queue.
#include "padbridge/com_ring.h"
#include "padbridge/padb_core.h"
#include "padbridge/padb_output.h"
#include "padbridge/pot_config.h"
#include "padbridge/pot_table.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

namespace {

// to_computer reports every byte as sent, and the other outputs are dropped, so only the core's
// own work is timed.
struct NullSink : padb_sink {
    long to_computer(std::span<const uint8_t> bytes) override { return static_cast<long>(bytes.size()); }
    void to_panel(std::span<const uint8_t>) override {}
    void to_console(std::span<const uint8_t>) override {}
    void power_off() override {}
    void print(std::string_view) override {}
    void debug(std::string_view) override {}
};

// Eleven controls, one per line, each line seven numbers and a name.
constexpr const char *kConfig = "0 0 0 0 0 0 2 fader_a\n1 1 1 0 0 0 2 fader_b\n"
                                "12 12 12 0 1 32 2 jog_a\n13 13 13 0 1 32 2 jog_b\n"
                                "14 14 31 0 1 32 2 scratch_a\n15 15 32 0 1 32 2 scratch_b\n"
                                "18 64 18 0 1 0 2 browse\n55 35 35 2 0 0 2 play_b\n56 36 36 2 0 0 2 play_a\n"
                                "82 48 20 0 0 0 2 meter_a\n83 49 21 0 0 0 2 meter_b\n";

struct Bench {
    NullSink sink;
    std::unique_ptr<padb_core> core = std::make_unique<padb_core>();
    // The core is initialised with the sink before the channel and the config are set on it.
    Bench() {
        padb_core_init(*core, &sink);
        padb_set_channel(*core, 5);
        pot_apply_config(*core, kConfig);
    }
};

void BM_PassBothTablesIdle(benchmark::State &state) {
    Bench b;
    for (auto _ : state) {
        pot_check_all(*b.core, 2);
        // Flushes each pass's queued output to NullSink so that output does not build up across
        // iterations.
        midi_flush(*b.core);
    }
}
BENCHMARK(BM_PassBothTablesIdle);

void BM_PassBothTablesMoving(benchmark::State &state) {
    Bench b;
    uint8_t v = 0;
    for (auto _ : state) {
        // v cycles 0 to 127 under the 7-bit mask, so 127 wraps to 0.
        v = static_cast<uint8_t>((v + 1) & 0x7F);
        b.core->pots[PADB_PANEL][0].vv = v;
        // Grows by 5 each pass and wraps at 65536 through the uint16_t cast.
        b.core->pots[PADB_PANEL][12].vv = static_cast<uint16_t>(b.core->pots[PADB_PANEL][12].vv + 5);
        b.core->pots[PADB_PANEL][25].vv = static_cast<uint16_t>(0x9500 | v);
        // Only the low bit changes, alternating with v.
        b.core->pots[PADB_COMPUTER][35].vv = static_cast<uint16_t>(0x9000 | (v & 1));
        // Cycles through 48 to 55.
        b.core->pots[PADB_COMPUTER][61].vv = static_cast<uint16_t>(48 + (v & 7));
        // Every pass has changed entries in both tables for the check to find.
        pot_check_all(*b.core, 2);
        midi_flush(*b.core);
    }
}
BENCHMARK(BM_PassBothTablesMoving);

// 256 bytes as the panel sends them: two identity replies, then notes, faders and platter
// moves; the ring is empty again after each chunk.
std::vector<uint8_t> panelChunk() {
    // 17 bytes, sent twice for 34.
    const std::vector<uint8_t> reply = {0xF0, 0x7E, 0x00, 0x06, 0x02, 0x00, 0x01, 0x5A, 0x2C,
                                        0x01, 0x00, 0x00, 0x01, 0x02, 0x03, 0x04, 0xF7};
    std::vector<uint8_t> chunk = reply;
    chunk.insert(chunk.end(), reply.begin(), reply.end());
    // 3-byte messages fill the remaining 222 bytes in exactly 74 steps, so the chunk ends at 256,
    // and i never wraps.
    for (uint8_t i = 0; chunk.size() < 256; ++i) {
        switch (i % 4) {
        // Note numbers run from 1 to 44.
        case 0: chunk.insert(chunk.end(), {0x90, static_cast<uint8_t>(1 + i % 44), 0x7F}); break;
        case 1: chunk.insert(chunk.end(), {0x80, static_cast<uint8_t>(1 + i % 44), 0x00}); break;
        case 2: chunk.insert(chunk.end(), {0xB1, static_cast<uint8_t>(i % 12), static_cast<uint8_t>(i & 0x7F)}); break;
        default: chunk.insert(chunk.end(), {0xB0, 0x0C, 0x43}); break;
        }
    }
    return chunk;
}

void BM_ParsePanelChunk(benchmark::State &state) {
    Bench b;
    const std::vector<uint8_t> chunk = panelChunk();
    // The chunk must match the ring size so that a single put fills the ring.
    if (chunk.size() != PADB_RING_SIZE) state.SkipWithError("chunk is not 256 bytes");
    for (auto _ : state) {
        com_rx_put(*b.core, chunk, PADB_PANEL);
        // Processing empties the ring again before the next iteration's put.
        Com_ProcessComBuf(*b.core, PADB_PANEL);
        midi_flush(*b.core);
    }
    // Each iteration counts as 256 bytes.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(chunk.size()));
}
BENCHMARK(BM_ParsePanelChunk);

} // namespace
