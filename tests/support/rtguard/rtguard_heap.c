/* The guard's allocation hooks: the malloc family, counted and recorded, forwarded to the next
 * allocator (the sanitizer's or the C library's). */
#define _GNU_SOURCE
#include "rtguard_internal.h"

#include <errno.h>
#include <malloc.h>
#include <stdatomic.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

typedef void *(*malloc_fn)(size_t);
typedef void *(*calloc_fn)(size_t, size_t);
typedef void *(*realloc_fn)(void *, size_t);
typedef void (*free_fn)(void *);
typedef void *(*memalign_fn)(size_t, size_t);
typedef int (*posix_memalign_fn)(void **, size_t, size_t);
typedef void *(*valloc_fn)(size_t);
typedef char *(*strdup_fn)(const char *);
typedef char *(*strndup_fn)(const char *, size_t);

static atomic_llong g_live_bytes;
static atomic_llong g_peak_bytes;
static atomic_ulong g_allocations;

/* While dlsym looks up the allocator, its own allocations come from here; never freed. */
static _Alignas(16) char g_bootstrap[16384];
static atomic_size_t g_bootstrap_used;
static __thread int t_resolving __attribute__((tls_model("initial-exec")));

static bool fromBootstrap(const void *p) {
    return (const char *)p >= g_bootstrap && (const char *)p < g_bootstrap + sizeof g_bootstrap;
}

static void *bootstrapAlloc(size_t n) {
    const size_t rounded = (n + 15) & ~(size_t)15;
    const size_t at = atomic_fetch_add(&g_bootstrap_used, rounded);
    if (at + rounded > sizeof g_bootstrap) return NULL;
    return g_bootstrap + at; /* static storage: already zero */
}

/* The next definition of an allocation call; null while the allocator itself is being looked
 * up on this thread (the caller then serves from the bootstrap block). */
static void *nextAllocator(void **slot, const char *name) {
    void *fn = __atomic_load_n(slot, __ATOMIC_ACQUIRE);
    if (fn != NULL) return fn;
    if (t_resolving) return NULL;
    t_resolving = 1;
    fn = rtg_next(slot, name);
    t_resolving = 0;
    return fn;
}

#define RTG_ALLOCATOR(type, name)                                                                            \
    ({                                                                                                       \
        static void *rtg_slot_;                                                                              \
        (type) nextAllocator(&rtg_slot_, name);                                                              \
    })

/* A sanitizer runtime hands out blocks of its own while it starts (and asks about them is an
 * error), so under one the guard counts only the blocks its allocator owns, and only once the
 * program's own constructors run. */
extern int __sanitizer_get_ownership(const volatile void *p) __attribute__((weak));
extern size_t __sanitizer_get_allocated_size(const volatile void *p) __attribute__((weak));
static atomic_bool g_armed;

__attribute__((constructor)) static void arm(void) {
    atomic_store(&g_armed, true);
}

/* The usable size of a live block, or 0 when the guard does not count it. */
static size_t blockSize(const void *p) {
    if (p == NULL || fromBootstrap(p) || !atomic_load_explicit(&g_armed, memory_order_relaxed)) return 0;
    if (__sanitizer_get_ownership != NULL)
        return __sanitizer_get_ownership(p) ? __sanitizer_get_allocated_size(p) : 0;
    return malloc_usable_size((void *)p);
}

static void raisePeak(long long live) {
    long long peak = atomic_load_explicit(&g_peak_bytes, memory_order_relaxed);
    while (live > peak &&
           !atomic_compare_exchange_weak_explicit(&g_peak_bytes, &peak, live, memory_order_relaxed,
                                                  memory_order_relaxed)) {
    }
}

void rtg_heap_add(void *p) {
    if (p == NULL) return;
    const long long size = (long long)blockSize(p);
    raisePeak(atomic_fetch_add_explicit(&g_live_bytes, size, memory_order_relaxed) + size);
    atomic_fetch_add_explicit(&g_allocations, 1, memory_order_relaxed);
}

void rtg_heap_remove(void *p) {
    atomic_fetch_sub_explicit(&g_live_bytes, (long long)blockSize(p), memory_order_relaxed);
}

long long rtguard_heap_bytes(void) {
    return atomic_load_explicit(&g_live_bytes, memory_order_relaxed);
}

unsigned long rtguard_heap_allocations(void) {
    return atomic_load_explicit(&g_allocations, memory_order_relaxed);
}

long long rtguard_heap_peak_bytes(void) {
    return atomic_load_explicit(&g_peak_bytes, memory_order_relaxed);
}

void rtguard_heap_peak_reset(void) {
    atomic_store_explicit(&g_peak_bytes, atomic_load_explicit(&g_live_bytes, memory_order_relaxed),
                          memory_order_relaxed);
}

void *malloc(size_t n) {
    const malloc_fn real = RTG_ALLOCATOR(malloc_fn, "malloc");
    if (real == NULL) return bootstrapAlloc(n);
    const bool outer = rtg_enter(RTGUARD_ALLOC, "malloc");
    void *p = real(n);
    if (outer) rtg_heap_add(p);
    rtg_leave();
    return p;
}

void *calloc(size_t count, size_t size) {
    const calloc_fn real = RTG_ALLOCATOR(calloc_fn, "calloc");
    if (real == NULL) {
        if (size != 0 && count > SIZE_MAX / size) return NULL;
        return bootstrapAlloc(count * size);
    }
    const bool outer = rtg_enter(RTGUARD_ALLOC, "calloc");
    void *p = real(count, size);
    if (outer) rtg_heap_add(p);
    rtg_leave();
    return p;
}

void free(void *p) {
    if (p == NULL || fromBootstrap(p)) return;
    const free_fn real = RTG_ALLOCATOR(free_fn, "free");
    if (real == NULL) return; /* freed while the allocator is looked up: kept */
    const bool outer = rtg_enter(RTGUARD_ALLOC, "free");
    if (outer) rtg_heap_remove(p);
    real(p);
    rtg_leave();
}

/* realloc(p, 0) frees p in the C library; a failed realloc leaves p as it was. */
static void *reallocCounted(void *p, size_t n, const char *call) {
    const realloc_fn real = RTG_ALLOCATOR(realloc_fn, "realloc");
    if (real == NULL || fromBootstrap(p)) {
        /* A bootstrap block moves to the real heap; its old size is at most what is left. */
        void *q = real == NULL ? bootstrapAlloc(n) : malloc(n);
        if (q != NULL && p != NULL) {
            const size_t room = (size_t)(g_bootstrap + sizeof g_bootstrap - (char *)p);
            memcpy(q, p, n < room ? n : room);
        }
        return q;
    }
    const bool outer = rtg_enter(RTGUARD_ALLOC, call);
    const long long before = outer ? (long long)blockSize(p) : 0;
    void *q = real(p, n);
    if (outer && (q != NULL || n == 0)) {
        atomic_fetch_sub_explicit(&g_live_bytes, before, memory_order_relaxed);
        rtg_heap_add(q);
    }
    rtg_leave();
    return q;
}

void *realloc(void *p, size_t n) {
    return reallocCounted(p, n, "realloc");
}

void *reallocarray(void *p, size_t count, size_t size) {
    if (size != 0 && count > SIZE_MAX / size) {
        errno = ENOMEM;
        return NULL;
    }
    return reallocCounted(p, count * size, "reallocarray");
}

#define RTG_ALIGNED_HOOK(name, ...)                                                                          \
    const bool outer = rtg_enter(RTGUARD_ALLOC, #name);                                                      \
    void *p = RTG_NEXT(memalign_fn, #name)(__VA_ARGS__);                                                     \
    if (outer) rtg_heap_add(p);                                                                              \
    rtg_leave();                                                                                             \
    return p;

void *memalign(size_t alignment, size_t n) {
    RTG_ALIGNED_HOOK(memalign, alignment, n)
}

void *aligned_alloc(size_t alignment, size_t n) {
    RTG_ALIGNED_HOOK(aligned_alloc, alignment, n)
}

int posix_memalign(void **out, size_t alignment, size_t n) {
    const bool outer = rtg_enter(RTGUARD_ALLOC, "posix_memalign");
    const int rc = RTG_NEXT(posix_memalign_fn, "posix_memalign")(out, alignment, n);
    if (outer && rc == 0) rtg_heap_add(*out);
    rtg_leave();
    return rc;
}

void *valloc(size_t n) {
    const bool outer = rtg_enter(RTGUARD_ALLOC, "valloc");
    void *p = RTG_NEXT(valloc_fn, "valloc")(n);
    if (outer) rtg_heap_add(p);
    rtg_leave();
    return p;
}

void *pvalloc(size_t n) {
    const bool outer = rtg_enter(RTGUARD_ALLOC, "pvalloc");
    void *p = RTG_NEXT(valloc_fn, "pvalloc")(n);
    if (outer) rtg_heap_add(p);
    rtg_leave();
    return p;
}

/* Sanitizer runtimes allocate these themselves, past the malloc hook. */
char *strdup(const char *s) {
    const bool outer = rtg_enter(RTGUARD_ALLOC, "strdup");
    char *p = RTG_NEXT(strdup_fn, "strdup")(s);
    if (outer) rtg_heap_add(p);
    rtg_leave();
    return p;
}

char *strndup(const char *s, size_t n) {
    const bool outer = rtg_enter(RTGUARD_ALLOC, "strndup");
    char *p = RTG_NEXT(strndup_fn, "strndup")(s, n);
    if (outer) rtg_heap_add(p);
    rtg_leave();
    return p;
}
