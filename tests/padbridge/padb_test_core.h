// A padbridge core bound to a sink that records everything it sends, for tests that need no
// thread or device.
#pragma once

#include "padbridge/com_ring.h"
#include "padbridge/padb_core.h"
#include "padbridge/padb_output.h"
#include "padbridge/pot_table.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace padbtest {

using Bytes = std::vector<uint8_t>;

struct RecordingSink : padb_sink {
    std::vector<Bytes> computer;  // one entry per write
    std::vector<Bytes> panel;
    std::vector<Bytes> console;
    std::string printed;
    std::string debugged;
    int powerOffs = 0;
    long computerRoom = -1;  // bytes a write takes; -1: all, -2: the device fails

    long to_computer(std::span<const uint8_t> bytes) override {
        if (computerRoom == -2) return -1;
        const size_t n = computerRoom < 0 ? bytes.size() : std::min<size_t>(bytes.size(), computerRoom);
        if (n > 0) computer.emplace_back(bytes.begin(), bytes.begin() + static_cast<long>(n));
        return static_cast<long>(n);
    }
    void to_panel(std::span<const uint8_t> bytes) override { panel.emplace_back(bytes.begin(), bytes.end()); }
    void to_console(std::span<const uint8_t> bytes) override { console.emplace_back(bytes.begin(), bytes.end()); }
    void power_off() override { ++powerOffs; }
    void print(std::string_view line) override { printed += line; }
    void debug(std::string_view line) override { debugged += line; }

    // Every byte written to the computer, in order.
    Bytes computerStream() const {
        Bytes all;
        for (const Bytes &w : computer) all.insert(all.end(), w.begin(), w.end());
        return all;
    }
    void clear() {
        computer.clear();
        panel.clear();
        console.clear();
        printed.clear();
        debugged.clear();
    }
};

// A core on the heap (it is large and holds atomics), initialised and bound to its sink.
struct Core {
    RecordingSink sink;
    std::unique_ptr<padb_core> core = std::make_unique<padb_core>();

    explicit Core(int channel = 0) {
        padb_core_init(*core, &sink);
        padb_set_channel(*core, channel);
    }
    padb_core &operator*() { return *core; }
    padb_core *operator->() { return core.get(); }

    t_pot_internal &pot(int table, int index) { return core->pots[table][index]; }

    // Puts bytes into ring buf_id and parses it.
    size_t feed(int buf_id, const Bytes &bytes) {
        const size_t n = com_rx_put(*core, bytes, buf_id);
        Com_ProcessComBuf(*core, buf_id);
        return n;
    }
    // One loop of both threads: parse, pass and flush.
    void loop(int count = 1) {
        for (int i = 0; i < count; ++i) {
            Com_ProcessComBuf(*core, PADB_PANEL);
            pot_check_all(*core, PADB_PANEL);
            midi_flush(*core);
            Com_ProcessComBuf(*core, PADB_COMPUTER);
            pot_check_all(*core, PADB_COMPUTER);
        }
    }
    // Sending passes over table 0 with a flush each, returning what reached the computer.
    Bytes passes0(int count) {
        sink.computer.clear();
        for (int i = 0; i < count; ++i) {
            pot_check_all(*core, PADB_PANEL);
            midi_flush(*core);
        }
        return sink.computerStream();
    }
};

inline std::string fixtureDir(const std::string &name) {
    return std::string(ORV_SOURCE_DIR) + "/tests/padbridge/fixtures/" + name;
}

} // namespace padbtest
