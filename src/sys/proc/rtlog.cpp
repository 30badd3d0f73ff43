// A bounded multi-producer ring of fixed records: each slot carries a sequence number that
// tells producers and the consumer whose turn it is, so neither ever waits on the other.
#include "sys/proc/rtlog.h"

#include "sys/proc/systhread.h"

#include <array>
#include <atomic>
#include <cstring>
#include <mutex>
#include <pthread.h>
#include <semaphore.h>

namespace {

// Required because a slot is found by masking the position with RTLOG_SLOTS - 1; with 512 slots
// that keeps the low 9 bits.
static_assert((RTLOG_SLOTS & (RTLOG_SLOTS - 1)) == 0, "the ring's size is a power of two");

struct Slot {
    std::atomic<std::size_t> seq;
    rtlog_printer printer;
    alignas(16) unsigned char record[RTLOG_RECORD_BYTES];
};

struct Ring {
    std::array<Slot, RTLOG_SLOTS> slots;
    alignas(64) std::atomic<std::size_t> head{0}; // next slot to claim
    alignas(64) std::size_t tail = 0;             // next slot to print (printer only)
    std::atomic<unsigned long> dropped{0};
    unsigned long reported = 0; // printer only

    Ring() {
        // Slot i starts with seq i, which makes it free for the producer whose claimed position
        // equals i.
        for (std::size_t i = 0; i < RTLOG_SLOTS; ++i) slots[i].seq.store(i, std::memory_order_relaxed);
    }
};

Ring g_ring;

// The printing thread; started and stopped under g_control.
std::mutex g_control;
std::mutex g_drain; // one printer at a time
std::atomic<bool> g_started{false};
pthread_t g_thread{};
sem_t g_wake;
std::atomic<bool> g_quit{false};

void *printerThread(void *) {
    for (;;) {
        // Retries when sem_wait is interrupted. Each wake drains everything queued, so several
        // posts may end in empty drains.
        while (sem_wait(&g_wake) != 0) {
        }
        rtlog_drain(stdout);
        if (g_quit.load(std::memory_order_acquire)) break;
    }
    // One last drain after quit, so nothing pushed before the stop is lost.
    rtlog_drain(stdout);
    return nullptr;
}

} // namespace

bool rtlog_push(rtlog_printer printer, const void *record, std::size_t size) {
    if (printer == nullptr || size > RTLOG_RECORD_BYTES) return false;
    std::size_t pos = g_ring.head.load(std::memory_order_relaxed);
    for (;;) {
        Slot &slot = g_ring.slots[pos & (RTLOG_SLOTS - 1)];
        const std::size_t seq = slot.seq.load(std::memory_order_acquire);
        // Taken as signed so that wrapped counters still compare right. A difference of 0 means
        // the slot is free for pos; negative means it still holds a record from a lap ago (the
        // ring is full); positive means another producer already took pos.
        const auto diff = static_cast<std::ptrdiff_t>(seq - pos);
        if (diff == 0) {
            // A failed exchange reloads pos with the current head, so the loop retries at the new
            // position.
            if (g_ring.head.compare_exchange_weak(pos, pos + 1, std::memory_order_relaxed)) {
                slot.printer = printer;
                std::memcpy(slot.record, record, size);
                // Publishing pos + 1 tells the consumer the record is complete; the release orders
                // the printer and copy before it.
                slot.seq.store(pos + 1, std::memory_order_release);
                // Only a started printer waits on the semaphore; sem_post never blocks.
                if (g_started.load(std::memory_order_acquire)) sem_post(&g_wake);
                return true;
            }
        } else if (diff < 0) {
            g_ring.dropped.fetch_add(1, std::memory_order_relaxed);
            return false;
        } else {
            pos = g_ring.head.load(std::memory_order_relaxed);
        }
    }
}

std::size_t rtlog_drain(FILE *out) {
    std::lock_guard<std::mutex> lock(g_drain);
    std::size_t printed = 0;
    for (;;) {
        Slot &slot = g_ring.slots[g_ring.tail & (RTLOG_SLOTS - 1)];
        // Stops at the first slot not yet published, so lines print in claim order even when a
        // later producer finished first.
        if (slot.seq.load(std::memory_order_acquire) != g_ring.tail + 1) break;
        slot.printer(slot.record, out);
        // The slot becomes claimable one lap later: slot 3, printed at tail 3, is next free for
        // position 515.
        slot.seq.store(g_ring.tail + RTLOG_SLOTS, std::memory_order_release);
        ++g_ring.tail;
        ++printed;
    }
    const unsigned long dropped = g_ring.dropped.load(std::memory_order_relaxed);
    if (dropped != g_ring.reported) {
        std::fprintf(out, "rtlog: %lu lines dropped\n", dropped - g_ring.reported);
        g_ring.reported = dropped;
    }
    if (printed > 0) std::fflush(out);
    return printed;
}

void rtlog_start() {
    std::lock_guard<std::mutex> lock(g_control);
    if (g_started) return;
    sem_init(&g_wake, 0, 0);
    g_quit.store(false, std::memory_order_relaxed);
    g_thread = sys_thread_start({"rtlog", 64 * 1024, SCHED_OTHER, 0}, printerThread, nullptr);
    g_started.store(true, std::memory_order_release);
}

void rtlog_stop() {
    std::lock_guard<std::mutex> lock(g_control);
    if (!g_started) return;
    g_quit.store(true, std::memory_order_release);
    sem_post(&g_wake);
    pthread_join(g_thread, nullptr);
    g_started.store(false, std::memory_order_release);
    sem_destroy(&g_wake);
}

unsigned long rtlog_dropped_total() {
    return g_ring.dropped.load(std::memory_order_relaxed);
}
