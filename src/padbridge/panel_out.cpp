/*
 * Sends single messages to the panel and drives the traffic LED. Traffic sets a direction bit,
 * idle ticks clear it again, and traffic_show sends the LED note when the flags differ from those
 * last shown. Counters set to 160 mark that the LED note itself is being sent.
 */
#include "padbridge/padb_output.h"

void tty_send(padb_core &core, std::span<const uint8_t> bytes) {
    // Only traffic_show sets the counter to 160, around its own send, so the LED note does not
    // count as panel traffic.
    if (core.traffic_flag_cnt[0].load(std::memory_order_relaxed) != 160)
        core.traffic_flag.fetch_or(1, std::memory_order_relaxed);
    if (core.sink != nullptr) core.sink->to_panel(bytes);
}

void traffic_idle_tick(padb_core &core, int d) {
    std::atomic<int> &count = core.traffic_flag_cnt[d & 1];
    // After 16 ticks from 0 the counter stays at 16, and each further tick clears the bit again.
    if (count.load(std::memory_order_relaxed) > 15)
        core.traffic_flag.fetch_and(static_cast<uint8_t>(~(1u << (d & 1))), std::memory_order_relaxed);
    else
        count.fetch_add(1, std::memory_order_relaxed);
}

void traffic_show(padb_core &core) {
    const uint8_t flag = core.traffic_flag.load(std::memory_order_relaxed);
    if (flag == core.traffic_flag_sent) return;
    for (auto &count : core.traffic_flag_cnt) count.store(160, std::memory_order_relaxed);
    const uint8_t led[3] = {0x90, 0x38, static_cast<uint8_t>(flag & 0x7F)};
    tty_send(core, led);
    for (auto &count : core.traffic_flag_cnt) count.store(0, std::memory_order_relaxed);
    core.traffic_flag_sent = flag;
}

bool traffic_pending(const padb_core &core) {
    const uint8_t flag = core.traffic_flag.load(std::memory_order_relaxed);
    if (flag != 0 || flag != core.traffic_flag_sent) return true;
    for (const auto &count : core.traffic_flag_cnt)
        if (count.load(std::memory_order_relaxed) <= 15) return true;
    return false;
}
