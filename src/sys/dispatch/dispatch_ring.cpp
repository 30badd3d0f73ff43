// Fast in-process rings. Any thread may put; only the owner takes. Puts are serialised by
// the ring mutex; the owner takes without it. The counters are free-running and compared by
// their unsigned difference, which stays right when they wrap.
#include "sys/proc/complain.h"
#include "sys/dispatch/dispatch_internal.h"
#include "sys/dispatch/systime.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <algorithm>

// Messages held past a ring: a ring of their own that grows on the senders' side, up to max,
// and is never shrunk or freed while the queue lives, so that taking one (under the mutex, which
// a real-time reader only tries) neither allocates nor frees.
struct msgq_held {
    msg *buf = nullptr;
    u32 capacity = 0;
    u32 head = 0; // the oldest held message
    u32 count = 0;
    u32 max = 0;
};

namespace {

constexpr u32 kFullRetryMs = 10;
constexpr u32 kFirstHeldCapacity = 16;

u16 roundUpToPowerOfTwo(long depth) {
    long items = 1;
    while (items < depth) items <<= 1;
    return static_cast<u16>(items);
}

u32 waiting(const msgq_fast &f) {
    return f.write.load(std::memory_order_relaxed) - f.read.load(std::memory_order_acquire);
}

// The owner's side: copies the oldest message out, then frees its place.
bool takeOne(msgq_fast &f, msg *message, unsigned *priority) {
    const u32 read = f.read.load(std::memory_order_relaxed);
    if (f.write.load(std::memory_order_acquire) == read) return false;
    *message = f.msgs[read & (f.items - 1u)];
    f.read.store(read + 1, std::memory_order_release);
    if (priority != nullptr) *priority = Q_PRIORITY;
    return true;
}

// Needs the ring mutex. Grows the held ring when it is full and below its limit; the old
// messages keep their order. Returns: whether one more message fits.
bool heldRoom(msgq_held &h) {
    if (h.count < h.capacity) return true;
    if (h.capacity >= h.max) return false;
    const u32 capacity = std::min(h.max, std::max(kFirstHeldCapacity, h.capacity * 2));
    auto *buf = static_cast<msg *>(std::malloc(static_cast<std::size_t>(capacity) * kMsgSize));
    if (buf == nullptr) return false;
    for (u32 i = 0; i < h.count; ++i) buf[i] = h.buf[(h.head + i) % h.capacity];
    std::free(h.buf);
    h.buf = buf;
    h.capacity = capacity;
    h.head = 0;
    return true;
}

// The owner's side for a ring that holds: the oldest held message, once the ring is empty. A
// reader that may not wait (time limit 0: the real-time thread) only tries the mutex; a busy
// one leaves the held messages for its next call.
bool takeHeld(msgq_fast &f, msg *message, unsigned *priority, bool may_wait) {
    if (f.held == nullptr) return false;
    if (may_wait) {
        pthread_mutex_lock(&f.mutex);
    } else if (pthread_mutex_trylock(&f.mutex) != 0) {
        return false;
    }
    msgq_held &h = *f.held;
    const bool took = h.count > 0;
    if (took) {
        *message = h.buf[h.head];
        h.head = (h.head + 1) % h.capacity;
        --h.count;
    }
    pthread_mutex_unlock(&f.mutex);
    if (took && priority != nullptr) *priority = Q_PRIORITY;
    return took;
}

bool nothingWaits(const msgq_fast &f) {
    return f.write.load(std::memory_order_acquire) == f.read.load(std::memory_order_relaxed) &&
           (f.held == nullptr || f.held->count == 0);
}

// Needs the ring mutex and a free place.
void storeOne(msgq_fast &f, const msg &message) {
    const u32 write = f.write.load(std::memory_order_relaxed);
    f.msgs[write & (f.items - 1u)] = message;
    f.write.store(write + 1, std::memory_order_release);
    pthread_cond_signal(&f.cond);
}

// Locks the ring mutex for a put that may wait, waiting for room while the ring is full. The
// mutex itself is only ever held for a copy, so its own wait is short.
// Returns 0 with the mutex held and a free place, or the result of the put without it.
int lockWithRoom(msgq &q, const timespec &deadline) {
    msgq_fast &f = q.data.fast;
    bool warned = false;
    for (;;) {
        pthread_mutex_lock(&f.mutex);
        if (waiting(f) < f.items) return 0;
        pthread_mutex_unlock(&f.mutex);
        if (q.closing.load(std::memory_order_acquire)) return dispatch_detail::kSendDropped;
        if (!warned) {
            // Named, so that a sender that may not wait on that queue is found.
            char thread[16] = "?";
            pthread_getname_np(pthread_self(), thread, sizeof thread);
            std::fprintf(stderr, "Warning: waiting because queue %s is full (depth = %u): thread %s\n", q.name,
                         static_cast<unsigned>(f.items), thread);
            warned = true;
        }
        if (dispatch_detail::deadlinePassed(deadline)) return -ETIMEDOUT;
        sys_sleep(kFullRetryMs);
    }
}

[[noreturn]] void lockFailure(msgq &q, int rc) {
    xcp_complain_fn("q_get_fast", rc, "Failed to acquire queue %s mutex or condition", q.name);
    raise(SIGABRT);
    std::abort();
}

// Needs the ring mutex of a ring that holds. Into the ring while nothing is held, else held
// behind what is. Returns: 0, or -EAGAIN when max messages are held.
int holdLocked(msgq_fast &f, const msg &message) {
    msgq_held &h = *f.held;
    if (h.count == 0 && waiting(f) < f.items) {
        storeOne(f, message);
        return 0;
    }
    if (!heldRoom(h)) return -EAGAIN;
    h.buf[(h.head + h.count) % h.capacity] = message;
    ++h.count;
    pthread_cond_signal(&f.cond);
    return 0;
}

// A put that never waits for room: into the ring, or held past it when the ring holds.
// Returns: 0, or -EAGAIN when neither has room.
int putWithoutWaiting(msgq_fast &f, const msg &message) {
    pthread_mutex_lock(&f.mutex);
    int rc = 0;
    if (f.held != nullptr) {
        rc = holdLocked(f, message);
    } else if (waiting(f) < f.items) {
        storeOne(f, message);
    } else {
        rc = -EAGAIN;
    }
    pthread_mutex_unlock(&f.mutex);
    return rc;
}

} // namespace

namespace dispatch_detail {

void ringInit(msgq &q, long depth) {
    msgq_fast &f = q.data.fast;
    f.items = roundUpToPowerOfTwo(depth);
    f.read.store(0, std::memory_order_relaxed);
    f.write.store(0, std::memory_order_relaxed);
    f.held = nullptr;
    f.msgs = static_cast<msg *>(std::calloc(f.items, kMsgSize));
    if (f.msgs == nullptr) {
        xcp_complain_fn("q_create", ENOMEM, "can't allocate queue %s with %u messages", q.name,
                        static_cast<unsigned>(f.items));
        raise(SIGABRT);
    }
    pthread_mutex_init(&f.mutex, mutexAttr());
    // A timed get's deadline is on the monotonic clock.
    pthread_condattr_t attr;
    pthread_condattr_init(&attr);
    pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
    pthread_cond_init(&f.cond, &attr);
    pthread_condattr_destroy(&attr);
}

void ringRelease(msgq &q) {
    msgq_fast &f = q.data.fast;
    pthread_cond_destroy(&f.cond);
    pthread_mutex_destroy(&f.mutex);
    std::free(f.msgs);
    f.msgs = nullptr;
    if (f.held != nullptr) std::free(f.held->buf);
    delete f.held;
    f.held = nullptr;
}

void ringHold(msgq &q, u32 max_held) {
    msgq_fast &f = q.data.fast;
    pthread_mutex_lock(&f.mutex);
    if (f.held == nullptr) f.held = new msgq_held{};
    f.held->max = std::max(max_held, f.held->capacity);
    pthread_mutex_unlock(&f.mutex);
}

u32 ringHeldCount(msgq &q) {
    msgq_fast &f = q.data.fast;
    if (f.held == nullptr) return 0;
    pthread_mutex_lock(&f.mutex);
    const u32 count = f.held->count;
    pthread_mutex_unlock(&f.mutex);
    return count;
}

int ringPut(msgq &q, const msg &message, u32 time_limit, const timespec &deadline) {
    msgq_fast &f = q.data.fast;
    if (f.held != nullptr && time_limit != 0) return putWithoutWaiting(f, message);
    if (time_limit == 0) {
        if (const int rc = pthread_mutex_trylock(&f.mutex); rc != 0) return -rc;
        // Behind held messages a put would overtake them: it fails as on a full ring.
        if (waiting(f) >= f.items || (f.held != nullptr && f.held->count > 0)) {
            pthread_mutex_unlock(&f.mutex);
            return -EAGAIN;
        }
    } else if (const int rc = lockWithRoom(q, deadline); rc != 0) {
        return rc;
    }
    storeOne(f, message);
    pthread_mutex_unlock(&f.mutex);
    return 0;
}

int ringOffer(msgq &q, const msg &message) {
    return putWithoutWaiting(q.data.fast, message);
}

int ringGet(msgq &q, msg *message, unsigned *priority, u32 time_limit) {
    msgq_fast &f = q.data.fast;
    const bool may_wait = time_limit != 0;
    if (takeOne(f, message, priority) || takeHeld(f, message, priority, may_wait))
        return static_cast<int>(kMsgSize);
    if (!may_wait) return -1;

    const bool forever = time_limit == Q_WAIT_FOREVER;
    const timespec deadline = deadlineFromLimit(time_limit);
    // The mutex is only ever held for a copy: its own wait is short.
    int rc = pthread_mutex_lock(&f.mutex);
    if (rc != 0) lockFailure(q, rc);
    while (rc == 0 && nothingWaits(f)) {
        rc = forever ? pthread_cond_wait(&f.cond, &f.mutex)
                     : pthread_cond_timedwait(&f.cond, &f.mutex, &deadline);
    }
    pthread_mutex_unlock(&f.mutex);
    // A message that landed as the wait timed out is still taken.
    if (takeOne(f, message, priority) || takeHeld(f, message, priority, true)) return static_cast<int>(kMsgSize);
    if (rc != 0 && rc != ETIMEDOUT) lockFailure(q, rc);
    return -1;
}

} // namespace dispatch_detail
