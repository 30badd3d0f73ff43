/* The guard's recorder, its marks and its public calls. */
#define _GNU_SOURCE
#include "rtguard_internal.h"

#include <dlfcn.h>
#include <stdatomic.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

/* The calling thread's mark, read by the hooks. The initial-exec model puts it at a fixed offset
   from the thread pointer, so reading it needs no call into the dynamic loader. */
__thread struct rtg_mark rtg_thread_mark __attribute__((tls_model("initial-exec")));

enum { kKeptEvents = 64 };

/* The ready flag is set with release only after the event's fields are written, and rtguard_events
   reads it with acquire, so a reader never copies half an event. */
struct kept_event {
    atomic_bool ready;
    struct rtguard_event event;
};

static struct kept_event g_kept[kKeptEvents];
static atomic_ulong g_next_kept;
static atomic_ulong g_counts[RTGUARD_KIND_COUNT];
static atomic_int g_abort; /* RTGUARD=abort, read when a thread is marked */

static const char *const kKindNames[RTGUARD_KIND_COUNT] = {"alloc", "lock",   "sleep",  "file",
                                                           "stdio", "mqueue", "process"};

/* write(2) without passing through the guard's own hook. */
static void writeRaw(int fd, const char *text, size_t len) {
    while (len > 0) {
        const long n = syscall(SYS_write, fd, text, len);
        if (n <= 0) return;
        text += n;
        len -= (size_t)n;
    }
}

static void writeText(int fd, const char *text) {
    writeRaw(fd, text, strlen(text));
}

/* Decimal digits of v into buf (at least 24 bytes), NUL-terminated. */
static const char *decimal(unsigned long v, char *buf) {
    /* Digits are written backwards from buf+23. The largest unsigned long has 20 digits, so 24
       bytes hold it with its NUL. For v = 305 the digits land at buf+20..22 and buf+20 is
       returned; v = 0 still gives "0". */
    char *p = buf + 23;
    *p = '\0';
    do {
        *--p = (char)('0' + v % 10);
        v /= 10;
    } while (v != 0);
    return p;
}

void rtg_note(enum rtguard_kind kind, const char *call) {
    atomic_fetch_add_explicit(&g_counts[kind], 1, memory_order_relaxed);
    /* Each call claims its own slot, and the index keeps growing past 64: after 70 calls the count
       reads 70 while only the first 64 are kept. */
    const unsigned long slot = atomic_fetch_add_explicit(&g_next_kept, 1, memory_order_relaxed);
    if (slot < kKeptEvents) {
        g_kept[slot].event.kind = kind;
        g_kept[slot].event.call = call;
        g_kept[slot].event.thread = (long)syscall(SYS_gettid);
        atomic_store_explicit(&g_kept[slot].ready, true, memory_order_release);
    }
    /* g_abort is process-wide and is set by the latest marking of any thread. */
    if (atomic_load_explicit(&g_abort, memory_order_relaxed)) {
        writeText(2, "rtguard: ");
        writeText(2, call);
        writeText(2, " on a real-time thread\n");
        abort();
    }
}

void *rtg_next(void **slot, const char *name) {
    void *fn = __atomic_load_n(slot, __ATOMIC_ACQUIRE);
    if (fn != NULL) return fn;
    /* dlsym can itself reach hooked calls; the raised depth is what those hooks see while the
       lookup runs. */
    ++rtg_thread_mark.depth;
    fn = dlsym(RTLD_NEXT, name);
    --rtg_thread_mark.depth;
    if (fn == NULL) {
        writeText(2, "rtguard: no definition of ");
        writeText(2, name);
        writeText(2, " after the guard's\n");
        abort();
    }
    __atomic_store_n(slot, fn, __ATOMIC_RELEASE);
    return fn;
}

const char *rtguard_kind_name(int kind) {
    if (kind >= 0 && kind < RTGUARD_KIND_COUNT) return kKindNames[kind];
    return "any";
}

void rtguard_thread_realtime(int on) {
    if (on) {
        /* RTGUARD is reread at each marking, and the latest marking decides for every thread;
           unmarking leaves the mode as it was. */
        const char *mode = getenv("RTGUARD");
        atomic_store_explicit(&g_abort, mode != NULL && strcmp(mode, "abort") == 0, memory_order_relaxed);
    }
    rtg_thread_mark.realtime = on != 0;
}

void rtguard_allow_begin(void) {
    ++rtg_thread_mark.allowed;
}

void rtguard_allow_end(void) {
    if (rtg_thread_mark.allowed > 0) --rtg_thread_mark.allowed;
}

unsigned long rtguard_count(int kind) {
    if (kind >= 0 && kind < RTGUARD_KIND_COUNT)
        return atomic_load_explicit(&g_counts[kind], memory_order_relaxed);
    /* Any kind out of range, RTGUARD_ANY included, sums every count. */
    unsigned long all = 0;
    for (int k = 0; k < RTGUARD_KIND_COUNT; ++k)
        all += atomic_load_explicit(&g_counts[k], memory_order_relaxed);
    return all;
}

size_t rtguard_events(struct rtguard_event *out, size_t max) {
    size_t copied = 0;
    for (size_t i = 0; i < kKeptEvents && copied < max; ++i) {
        /* Copying stops at the first slot not yet ready, so a slot that is claimed but still being
           written hides the slots after it. */
        if (!atomic_load_explicit(&g_kept[i].ready, memory_order_acquire)) break;
        out[copied++] = g_kept[i].event;
    }
    return copied;
}

void rtguard_reset(void) {
    for (int k = 0; k < RTGUARD_KIND_COUNT; ++k) atomic_store_explicit(&g_counts[k], 0, memory_order_relaxed);
    for (size_t i = 0; i < kKeptEvents; ++i)
        atomic_store_explicit(&g_kept[i].ready, false, memory_order_relaxed);
    /* The index is cleared last. The steps are not coordinated with running hooks, hence the rule
       that no marked thread runs. */
    atomic_store_explicit(&g_next_kept, 0, memory_order_relaxed);
}

void rtguard_report(int fd) {
    char digits[24];
    writeText(fd, "rtguard: ");
    writeText(fd, decimal(rtguard_count(RTGUARD_ANY), digits));
    writeText(fd, " calls on real-time threads\n");
    struct rtguard_event events[kKeptEvents];
    const size_t n = rtguard_events(events, kKeptEvents);
    for (size_t i = 0; i < n; ++i) {
        writeText(fd, "rtguard: ");
        writeText(fd, rtguard_kind_name(events[i].kind));
        writeText(fd, " ");
        writeText(fd, events[i].call);
        writeText(fd, " thread ");
        writeText(fd, decimal((unsigned long)events[i].thread, digits));
        writeText(fd, "\n");
    }
}
