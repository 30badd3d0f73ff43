/* rtguard: watches threads marked real-time for calls they must not make (allocation, blocking
 * lock or wait, sleep, file, stdio, POSIX queue, process start) and records each one without
 * allocating. Two ways in:
 *   - in-process: link the `rtguard` object library into a test program (with -rdynamic, which
 *     the target brings along); its definitions of the C library's calls take precedence;
 *   - preloaded: LD_PRELOAD=build/P/lib/librtguard.so program (a program built without
 *     sanitizers: a sanitizer runtime must come first in the library list).
 * RTGUARD=abort in the environment (read when a thread is marked) aborts at the first call.
 *
 * Everything here is declared weak, so a program may carry the marks without linking the
 * guard: it tests the function's address first, e.g.
 *     if (rtguard_thread_realtime) rtguard_thread_realtime(1);
 * Non-blocking calls stay allowed: try-locks, sem_post, atomics. */
#ifndef ORV_TESTS_SUPPORT_RTGUARD_H
#define ORV_TESTS_SUPPORT_RTGUARD_H

#include <stddef.h>

#ifdef RTGUARD_BUILDING
#define RTGUARD_API __attribute__((visibility("default")))
#else
#define RTGUARD_API __attribute__((weak))
#endif

#ifdef __cplusplus
extern "C" {
#endif

enum rtguard_kind {
    RTGUARD_ALLOC = 0,   /* malloc family, operator new and delete, strdup */
    RTGUARD_LOCK = 1,    /* blocking locks and waits: mutex, rwlock, condition, semaphore, join */
    RTGUARD_SLEEP = 2,   /* sleeps and timed polls */
    RTGUARD_FILE = 3,    /* open, read, write, close, sync, ioctl and the like */
    RTGUARD_STDIO = 4,   /* FILE streams and printf */
    RTGUARD_MQUEUE = 5,  /* POSIX message queues */
    RTGUARD_PROCESS = 6, /* fork, exec, spawn, system, popen */
    RTGUARD_KIND_COUNT = 7,
    RTGUARD_ANY = -1
};

/* One recorded call: its kind, the C library's name of the call, the thread's kernel id. */
struct rtguard_event {
    enum rtguard_kind kind;
    const char *call;
    long thread;
};

/* The guard's own name of a kind ("alloc", "lock", ...); "any" for RTGUARD_ANY. */
RTGUARD_API const char *rtguard_kind_name(int kind);

/* Marks (on != 0) or unmarks the calling thread as real-time. Marking reads RTGUARD. */
RTGUARD_API void rtguard_thread_realtime(int on);

/* A scope in which the marked calling thread may block (device I/O, suspend, resume); nests. */
RTGUARD_API void rtguard_allow_begin(void);
RTGUARD_API void rtguard_allow_end(void);

/* Calls recorded since the last reset, of one kind or of RTGUARD_ANY. */
RTGUARD_API unsigned long rtguard_count(int kind);

/* Copies up to max of the first recorded calls (the guard keeps the first 64); returns how
 * many it copied. */
RTGUARD_API size_t rtguard_events(struct rtguard_event *out, size_t max);

/* Forgets every recorded call. Call it while no marked thread runs. */
RTGUARD_API void rtguard_reset(void);

/* Writes "rtguard: N calls on real-time threads" and one line per kept call to fd. Not for a
 * real-time thread. */
RTGUARD_API void rtguard_report(int fd);

/* The process's live heap bytes as the allocation hooks saw them (usable sizes), and the
 * number of allocations they saw; on every thread, marked or not. Differences around a piece
 * of code measure what it holds. */
RTGUARD_API long long rtguard_heap_bytes(void);
RTGUARD_API unsigned long rtguard_heap_allocations(void);

/* The highest live heap bytes since the last rtguard_heap_peak_reset (or the start), counting
 * allocations that succeeded; rtguard_heap_peak_reset starts it again at the live bytes. The
 * peak minus the live bytes at the reset bounds what a piece of code held at once. */
RTGUARD_API long long rtguard_heap_peak_bytes(void);
RTGUARD_API void rtguard_heap_peak_reset(void);

#ifdef __cplusplus
}
#endif

#undef RTGUARD_API

#endif
