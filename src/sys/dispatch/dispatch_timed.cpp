// The timed dispatcher: pending entries in due order, and the thread that delivers them.
// Due times are on the monotonic clock. The thread takes the due entries out under the lock and
// delivers them after releasing it, never waiting for room: a full queue's messages wait in the
// backlog and are offered again every few milliseconds, while every other queue gets its own,
// the forced shutdown among them. A timed put or a cancel therefore never waits on a queue.
#include "sys/dispatch/dispatch_timed.h"

#include "sys/dispatch/dispatch_internal.h"
#include "sys/dispatch/systime.h"
#include "sys/dispatch/timedbacklog.h"
#include "sys/proc/complain.h"
#include "sys/proc/systhread.h"

#include <algorithm>
#include <cerrno>

namespace {

constexpr std::size_t kDeliveryStackSize = 128 * 1024;
// How often what waits for a full queue is offered again.
constexpr s64 kRetryNs = 10'000'000;
// Far more than a queue's owner falls behind by while it still reads its queue.
constexpr u32 kMaxKeptPerQueue = 1024;

// A condition whose timed waits run on the monotonic clock, made before any put can signal it.
struct monotonic_cond {
    pthread_cond_t cond;
    monotonic_cond() {
        pthread_condattr_t attr;
        pthread_condattr_init(&attr);
        pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
        pthread_cond_init(&cond, &attr);
        pthread_condattr_destroy(&attr);
    }
};

pthread_mutex_t timedqueue_lock = PTHREAD_MUTEX_INITIALIZER;
monotonic_cond timed_wake;
pthread_cond_t &timedqueue_cond = timed_wake.cond;
bool timedqueue_done = false;
bool delivery_running = false;
// Never destroyed: a program may end while the delivery thread and timed puts still run (one
// that never stops the delivery, or a teardown cut short), and they must not find them gone.
timed_queue &pending = *new timed_queue;
delivery_backlog &backlog = *new delivery_backlog(dispatch_detail::offerToSlot, kMaxKeptPerQueue);
pthread_t delivery_thread;

void deliver(std::vector<timed_entry> &due) {
    for (const timed_entry &entry : due) {
        const u16 key = msg_get_name(&entry.message);
        if (key == mNone || key >= mMSG_NAME_COUNT) continue;
        if (entry.target != nullptr) {
            backlog.deliver(1u << entry.target->num, entry.message, entry.priority, true);
        } else {
            backlog.deliver(dispatch_detail::routeMask(key), entry.message, entry.priority, false);
        }
    }
    due.clear();
}

// Waits on the condition until the monotonic time until_ns (a put or the stop wakes it early).
void waitUntil(s64 until_ns) {
    const timespec until = sys_ns_to_timespec(until_ns);
    pthread_cond_timedwait(&timedqueue_cond, &timedqueue_lock, &until);
}

void *dispatch_delay(void *) {
    std::vector<timed_entry> due;
    s64 next_retry = 0;
    pthread_mutex_lock(&timedqueue_lock);
    while (!timedqueue_done) {
        const s64 now = sys_monotonic_ns();
        if (!pending.empty() && pending.firstDue() <= now) {
            pending.takeDue(now, due);
            pthread_mutex_unlock(&timedqueue_lock);
            deliver(due);
            pthread_mutex_lock(&timedqueue_lock);
            continue;
        }
        if (!backlog.empty() && now >= next_retry) {
            pthread_mutex_unlock(&timedqueue_lock);
            backlog.retry();
            pthread_mutex_lock(&timedqueue_lock);
            next_retry = now + kRetryNs;
            continue;
        }
        if (pending.empty() && backlog.empty()) {
            pthread_cond_wait(&timedqueue_cond, &timedqueue_lock);
            continue;
        }
        s64 until = pending.empty() ? next_retry : pending.firstDue();
        if (!backlog.empty()) until = std::min(until, next_retry);
        waitUntil(until);
    }
    pthread_mutex_unlock(&timedqueue_lock);
    return nullptr;
}

} // namespace

qticket_t q_timedput(msgq *queue, const msg *message, unsigned prio, u32 delay) {
    if (message == nullptr) {
        xcp_complain_fn("q_timedput", 0, "no message given");
        return 0;
    }
    timespec due{};
    sys_millisecs_to_timespec(&due, delay);
    pthread_mutex_lock(&timedqueue_lock);
    const qticket_t ticket = pending.add(sys_timespec_to_ns(due), queue, *message, prio);
    pthread_cond_signal(&timedqueue_cond);
    pthread_mutex_unlock(&timedqueue_lock);
    return ticket;
}

int q_cancel_timedput(qticket_t ticket) {
    pthread_mutex_lock(&timedqueue_lock);
    const bool removed = ticket != 0 && pending.cancel(ticket);
    pthread_mutex_unlock(&timedqueue_lock);
    return removed ? 0 : -EINVAL;
}

void dispatch_timed_init() {
    pthread_mutex_lock(&timedqueue_lock);
    timedqueue_done = false;
    pthread_mutex_unlock(&timedqueue_lock);
    delivery_thread =
        sys_thread_start({"dispatch_delay", kDeliveryStackSize, SCHED_OTHER, 0}, dispatch_delay, nullptr);
    delivery_running = true;
}

void dispatch_timed_destroy() {
    if (!delivery_running) return;
    pthread_mutex_lock(&timedqueue_lock);
    timedqueue_done = true;
    pthread_cond_signal(&timedqueue_cond);
    pthread_mutex_unlock(&timedqueue_lock);
    pthread_join(delivery_thread, nullptr);
    delivery_running = false;
    pthread_mutex_lock(&timedqueue_lock);
    pending.clear();
    pthread_mutex_unlock(&timedqueue_lock);
    backlog.clear();
}
