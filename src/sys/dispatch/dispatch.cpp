// The slot table: creating and destroying queues, and the dispatcher's start and end.
#include "sys/proc/complain.h"
#include "sys/dispatch/dispatch_internal.h"
#include "sys/dispatch/dispatch_timed.h"

#include <array>
#include <csignal>
#include <cstdio>
#include <cstring>

namespace {

// Each slot's num is its index, set once in dispatch_init; slots are reused but never freed.
std::array<msgq, Q_MAX_QUEUES> queues{};
pthread_mutexattr_t mutex_attr;
pthread_mutex_t queues_lock = PTHREAD_MUTEX_INITIALIZER;
// Claims rotate: after slot 5 is taken the next search starts at 6. A slot that has just been
// freed is therefore not handed out again before the others.
int queue_num = 0; // where the next free-slot search starts; guarded by queues_lock

bool validType(q_type type) {
    return type == Q_TYPE_FAST || type == Q_TYPE_POLLABLE;
}

// Returns false (after a complaint) when q_create cannot go on with these arguments.
bool checkCreateArguments(const char *name, q_type type, long max_count) {
    if (name == nullptr) {
        xcp_complain_fn("q_create", 0, "no queue name given");
        return false;
    }
    if (!validType(type)) {
        xcp_complain_fn("q_create", 0, "queue %s: unknown queue type %i", name, static_cast<int>(type));
        return false;
    }
    if (max_count < 1 || max_count > Q_MAX_DEPTH) {
        xcp_complain_fn("q_create", 0, "queue %s: depth %li is out of range (1 to %li)", name, max_count,
                        Q_MAX_DEPTH);
        return false;
    }
    return true;
}

// Takes a free slot, starting after the last one taken, and returns it write-locked with its
// type set; null when all slots are in use. Locking the slot before its type changes keeps
// senders from seeing a live type before the queue is ready.
msgq *claimSlot(q_type type) {
    msgq *claimed = nullptr;
    pthread_mutex_lock(&queues_lock);
    // The search wraps around the table: with queue_num 30, i = 3 looks at slot (30 + 3) % 32 = 1.
    for (int i = 0; i < Q_MAX_QUEUES && claimed == nullptr; ++i) {
        msgq &candidate = queues[(queue_num + i) % Q_MAX_QUEUES];
        if (candidate.type.load(std::memory_order_acquire) == Q_TYPE_DEAD) claimed = &candidate;
    }
    if (claimed != nullptr) {
        pthread_rwlock_wrlock(&claimed->rwlock);
        claimed->type.store(type, std::memory_order_release);
        // Based on the claimed slot's own number, not on i, so a claim of slot 31 sets queue_num
        // to 0.
        queue_num = (claimed->num + 1) % Q_MAX_QUEUES;
    }
    pthread_mutex_unlock(&queues_lock);
    return claimed;
}

void storeName(msgq &q, const char *name) {
    // Names longer than 15 characters are cut, and the last byte is always set to the terminator.
    std::strncpy(q.name, name, Q_NAME_SIZE - 1);
    q.name[Q_NAME_SIZE - 1] = '\0';
}

void markDead(msgq &q) {
    // Only the first character is replaced, so "@bak_in_q" reads "^bak_in_q" in later warnings.
    q.name[0] = '^';
    q.type.store(Q_TYPE_DEAD, std::memory_order_release);
}

void initSlotLock(msgq &q) {
    pthread_rwlockattr_t attr;
    pthread_rwlockattr_init(&attr);
    // A waiting destroy must not starve behind a stream of senders.
    pthread_rwlockattr_setkind_np(&attr, PTHREAD_RWLOCK_PREFER_WRITER_NONRECURSIVE_NP);
    pthread_rwlock_init(&q.rwlock, &attr);
    pthread_rwlockattr_destroy(&attr);
}

} // namespace

namespace dispatch_detail {

msgq &slot(int num) {
    return queues[static_cast<std::size_t>(num)];
}
const pthread_mutexattr_t *mutexAttr() {
    return &mutex_attr;
}

} // namespace dispatch_detail

void dispatch_init() {
    pthread_mutexattr_init(&mutex_attr);
    // The protocol applies to mutexes made with this attribute through mutexAttr().
    pthread_mutexattr_setprotocol(&mutex_attr, PTHREAD_PRIO_NONE);
    for (int i = 0; i < Q_MAX_QUEUES; ++i) {
        msgq &q = queues[static_cast<std::size_t>(i)];
        q.num = static_cast<u8>(i);
        q.type.store(Q_TYPE_DEAD);
        q.closing.store(false);
        initSlotLock(q);
    }
    queue_num = 0;
    dispatch_detail::routeReset();
    dispatch_timed_init();
    std::printf("Dispatcher initialized\n");
}

void dispatch_destroy() {
    dispatch_timed_destroy();
    for (msgq &q : queues) {
        // A slot whose lock is held by anyone is reported and left with its lock in place.
        if (pthread_rwlock_trywrlock(&q.rwlock) != 0) {
            std::fprintf(stderr, "Queue %s is still locked and shouldn't be\n", q.name);
            continue;
        }
        pthread_rwlock_unlock(&q.rwlock);
        pthread_rwlock_destroy(&q.rwlock);
    }
    pthread_mutexattr_destroy(&mutex_attr);
}

msgq *q_create(const char *name, q_type type, long max_count) {
    if (!checkCreateArguments(name, type, max_count)) {
        // Control reaches the return only when SIGABRT is caught or ignored.
        raise(SIGABRT);
        return nullptr;
    }
    if (type == Q_TYPE_POLLABLE) dispatch_detail::posixRemoveStale(name);

    msgq *q = claimSlot(type);
    if (q == nullptr) {
        xcp_complain_fn("q_create", 0, "Maximum number of message queues (max == %i) exceeded", Q_MAX_QUEUES);
        raise(SIGABRT);
        return nullptr;
    }
    storeName(*q, name);
    if (type == Q_TYPE_POLLABLE) {
        const int rc = dispatch_detail::posixOpen(*q, name, max_count);
        if (rc != 0) {
            // On failure the slot goes back to the pool: it is marked dead and unlocked before the
            // complaint.
            markDead(*q);
            pthread_rwlock_unlock(&q->rwlock);
            xcp_complain_fn("q_create", rc, "can't create queue %s with %li messages of maximum length %li",
                            name, max_count, static_cast<long>(kMsgSize));
            raise(SIGABRT);
            return nullptr;
        }
    } else {
        dispatch_detail::ringInit(*q, max_count);
    }
    // A reused slot may carry a refused count from its previous queue, so the count starts again
    // at 0.
    q->closing.store(false, std::memory_order_release);
    q->refused.store(0, std::memory_order_relaxed);
    pthread_rwlock_unlock(&q->rwlock);
    return q;
}

void q_hold_when_full(msgq *queue, u32 max_held) {
    // Rejects a null queue, a non-fast queue and a max_held of 0 with the same complaint, leaving
    // the ring unchanged.
    if (queue == nullptr || queue->type.load(std::memory_order_acquire) != Q_TYPE_FAST || max_held == 0) {
        xcp_complain_fn("q_hold_when_full", 0, "needs a fast queue and room to hold");
        return;
    }
    dispatch_detail::ringHold(*queue, max_held);
}

u32 q_held_count(msgq *queue) {
    // A null or non-fast queue never holds messages, so 0 is returned without a complaint.
    if (queue == nullptr || queue->type.load(std::memory_order_acquire) != Q_TYPE_FAST) return 0;
    return dispatch_detail::ringHeldCount(*queue);
}

void q_destroy(msgq *queue) {
    if (queue == nullptr) {
        xcp_complain_fn("q_destroy", 0, "no queue given");
        return;
    }
    // Senders waiting for room see this and give up, so the write lock below comes free.
    queue->closing.store(true, std::memory_order_release);
    // Waits for every sender that holds the read lock to leave.
    pthread_rwlock_wrlock(&queue->rwlock);
    switch (queue->type.load(std::memory_order_acquire)) {
    case Q_TYPE_FAST:
        dispatch_detail::ringRelease(*queue);
        break;
    case Q_TYPE_POLLABLE:
        if (const int rc = dispatch_detail::posixClose(*queue); rc != 0) {
            xcp_complain_fn("q_destroy", rc, "can't destroy queue %s", queue->name);
        }
        break;
    // Destroying a dead queue only warns; the steps after the switch run as for a live one.
    case Q_TYPE_DEAD:
        std::fprintf(stderr, "Warning: %s called on queue %s which was already destroyed\n", "q_destroy",
                     queue->name);
        break;
    }
    markDead(*queue);
    // Cleared while still write-locked, so the next owner of the slot starts with closing false.
    queue->closing.store(false, std::memory_order_release);
    pthread_rwlock_unlock(&queue->rwlock);
}
