// Panel-to-bus latency: the board on a pty presses play A 1000 times; each press is timed from
// the write of its three bytes to the arrival of mPlyBtnDwn on a queue of the bus. Reports the
// median and the 99th percentile in microseconds (the goal: p99 under 2 ms).
#include "dek/dek.h"
#include "neighbours/neighbours.h"
#include "platform/platform.h"
#include "ptypeer/pty_peer.h"
#include "sys/dispatch/dispatch.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <vector>

namespace {

constexpr int kPresses = 1000;
constexpr std::array<u8, 3> kPress{0x90, 36, 0x7F};
constexpr std::array<u8, 3> kRelease{0x80, 36, 0x00};

bool waitFor(msgq *queue, u16 name) {
    msg m{};
    for (;;) {
        if (q_get(queue, &m, nullptr, 5000) < 0) return false;
        if (msg_is_sysex(&m) && msg_get_name(&m) == name) return true;
    }
}

void PressToBus(benchmark::State &state) {
    orvtest::PtyPeer board;
    setenv("DECKHOST_PANEL_TTY", board.slave_path().c_str(), 1);
    setenv("DECKHOST_RT_SCHED", "0", 1);
    platform_reload();
    dispatch_init();
    fake_library_reset();
    msgq *bus = q_create("@latency", Q_TYPE_FAST, 256);
    const u16 ids[] = {mPlyBtnDwn, mModuleInit};
    q_register(bus, ids, 2);
    dek_init();
    if (!waitFor(bus, mModuleInit)) state.SkipWithError("the controls did not start");
    std::vector<double> micros;
    micros.reserve(kPresses);
    for (auto _ : state) {
        micros.clear();
        for (int i = 0; i < kPresses; ++i) {
            board.pump(std::chrono::milliseconds(0)); // keep the line's LED and meter bytes moving
            const auto start = std::chrono::steady_clock::now();
            board.send(kPress);
            if (!waitFor(bus, mPlyBtnDwn)) {
                state.SkipWithError("a press never reached the bus");
                break;
            }
            micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
            board.send(kRelease);
        }
    }
    if (!micros.empty()) {
        std::sort(micros.begin(), micros.end());
        state.counters["p50_us"] = micros[micros.size() / 2];
        state.counters["p99_us"] = micros[std::min(micros.size() - 1, micros.size() * 99 / 100)];
    }
    msg stop{};
    msg_stuff_sysex(&stop, mShutdownCmd, 0);
    q_put(nullptr, &stop, Q_PRIORITY, Q_WAIT_FOREVER);
    dek_destroy();
    q_unregister(bus, ids, 2);
    q_destroy(bus);
    dispatch_destroy();
}

} // namespace

BENCHMARK(PressToBus)->Iterations(1)->Unit(benchmark::kMillisecond);
