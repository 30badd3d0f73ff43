/* The guard's shared pieces: the calling thread's marks, the recorder and the lookup of the
 * next definition of a hooked call. Internal to rtguard. */
#ifndef ORV_RTGUARD_INTERNAL_H
#define ORV_RTGUARD_INTERNAL_H

#define RTGUARD_BUILDING 1
#include "../rtguard.h"

#ifndef __cplusplus
#include <stdbool.h>
#endif

#define RTG_HIDDEN __attribute__((visibility("hidden")))

#ifdef __cplusplus
extern "C" {
#endif

struct rtg_mark {
    int realtime; /* the thread is marked */
    int allowed;  /* depth of allowed scopes */
    int depth;    /* hooked calls under way: calls made inside one are not recorded again */
};

/* Initial-exec: a dynamic TLS access could allocate from inside the allocation hooks. */
extern __thread struct rtg_mark rtg_thread_mark __attribute__((tls_model("initial-exec"))) RTG_HIDDEN;

/* Records one call of the calling thread when it is marked and outside allowed scopes. */
RTG_HIDDEN void rtg_note(enum rtguard_kind kind, const char *call);

/* The next definition of `name` after the guard's own (the sanitizer runtime's or the C
 * library's), looked up once into *slot. Aborts when there is none. */
RTG_HIDDEN void *rtg_next(void **slot, const char *name);

/* Entry and exit of every hook. rtg_enter returns true for the outermost hooked call of the
 * thread, which is the one that is recorded and whose heap change is counted. */
static inline bool rtg_enter(enum rtguard_kind kind, const char *call) {
    const bool outer = rtg_thread_mark.depth == 0;
    if (outer && rtg_thread_mark.realtime && rtg_thread_mark.allowed == 0) rtg_note(kind, call);
    ++rtg_thread_mark.depth;
    return outer;
}
static inline void rtg_leave(void) {
    --rtg_thread_mark.depth;
}

/* Live-heap bookkeeping of the outermost allocation hooks. */
RTG_HIDDEN void rtg_heap_add(void *p);
RTG_HIDDEN void rtg_heap_remove(void *p);

#ifdef __cplusplus
}
#endif

/* The next definition of a hook's own call, as a typed pointer. */
#define RTG_NEXT(type, name)                                                                                 \
    ({                                                                                                       \
        static void *rtg_slot_;                                                                              \
        (type) rtg_next(&rtg_slot_, name);                                                                   \
    })

#endif
