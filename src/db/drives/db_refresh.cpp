// Screen refreshes sent by the library's long jobs.
#include "db/drives/db_load.h"

#include "sys/dispatch/dispatch.h"
#include "sys/msg/msg.h"
#include "sys/msg/msgvocab.h"

#include <ctime>
#include <limits>

namespace {

// Seconds of the monotonic clock of the last throttled refresh.
std::atomic<s64> lastRefresh{std::numeric_limits<s64>::min() / 2};

s64 monotonicSeconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec;
}

} // namespace

void db_send_refresh(u16 id) {
    msg m{};
    msg_stuff_sysex(&m, mRefreshScreenData, id);
    // The library does not take this broadcast itself; the limit only guards against a full queue.
    q_put(nullptr, &m, Q_PRIORITY, 100);
}

void db_send_throttled_refresh() {
    const s64 now = monotonicSeconds();
    s64 last = lastRefresh.load(std::memory_order_relaxed);
    if (!db_refresh_due(last, now)) return;
    // One sender wins when several threads find the refresh due at once.
    if (!lastRefresh.compare_exchange_strong(last, now, std::memory_order_relaxed)) return;
    db_send_refresh(REFRESH_ALL);
}
