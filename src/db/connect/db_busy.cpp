// Waiting out other writers: the busy handler, its back-off and the sleep that tests replace.
#include "db/connect/db_connection_internal.h"
#include "db/connect/db_drive_policy.h"

#include "sys/dispatch/systime.h"
#include "sys/proc/verbose.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <functional>
#include <random>
#include <thread>

namespace {

constexpr int kGiveUpRetries = 400;

std::atomic<int> db_busy_waiter_count{0};
std::atomic<db_sleep_fn> sleepFn{nullptr};

} // namespace

namespace db_detail {

// Each thread draws its own numbers, so that threads that met the same lock spread out.
u32 threadRandom() {
    thread_local std::minstd_rand rng(static_cast<std::minstd_rand::result_type>(
        std::hash<std::thread::id>{}(std::this_thread::get_id()) ^ static_cast<std::size_t>(sys_realtime_ns())));
    return static_cast<u32>(rng());
}

} // namespace db_detail

void db_set_sleep(db_sleep_fn fn) {
    sleepFn.store(fn);
}

void db_sleep(u32 ms) {
    const db_sleep_fn fn = sleepFn.load();
    if (fn != nullptr)
        fn(ms);
    else
        sys_sleep(ms);
}

u32 db_busy_delay_ms(int retries, u32 r) {
    const u32 n = static_cast<u32>(std::max(retries, 0));
    const u32 spread = std::min(n + 1, 20u);
    return 5 * (r % spread + std::min(n >> 3, 2u));
}

int db_busy_handler(void *, int retries) {
    if (retries >= kGiveUpRetries) {
        printf("%s GAVE UP waiting for Sqlite...\n", "");
        return 0;
    }
    const u32 delay = db_busy_delay_ms(retries, db_detail::threadRandom());
    if (verbose || retries < 5 || retries % 10 == 0)
        printf("%s waiting for Sqlite (retries = %i, %u ms)...\n", "", retries, delay);
    db_busy_waiter_count.fetch_add(1, std::memory_order_relaxed);
    db_sleep(delay);
    db_busy_waiter_count.fetch_sub(1, std::memory_order_relaxed);
    // A wait for a lock is bounded by its own count, not by a drive statement's time bound.
    db_detail::restartStatementClock();
    return 1;
}

int db_busy_waiters() {
    return std::max(db_busy_waiter_count.load(std::memory_order_relaxed), 0);
}
