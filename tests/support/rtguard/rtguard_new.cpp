// The guard's hooks of C++'s global operator new and delete. Sanitizer runtimes define their
// own, which never pass through malloc; each hook forwards to the next definition by its
// mangled name, so the sanitizer's checks of matching new and delete stay.
#include "rtguard_internal.h"

#include <cstddef>
#include <new>

namespace {

// Converts the untyped pointer that rtg_next keeps in *slot into the hook's own function type. The
// slot is filled on the first call and reused after that, so each hook looks up its next
// definition only once.
template <typename Fn>
Fn next(void **slot, const char *mangled) {
    return reinterpret_cast<Fn>(rtg_next(slot, mangled));
}

// Args is deduced from the forwarded arguments unless a caller names it, and it fixes the type the
// next definition is called through. rtg_enter records an outermost call as RTGUARD_ALLOC under
// `call`, but only when the thread is marked and outside allowed scopes.
template <typename... Args>
void *allocate(void **slot, const char *mangled, const char *call, Args... args) {
    const bool outer = rtg_enter(RTGUARD_ALLOC, call);
    void *p = nullptr;
    // When the next operator new throws, the depth taken by rtg_enter must be given back first.
    // Otherwise the thread's depth stays above zero, and every later hooked call on it looks
    // nested, so it is neither recorded nor counted in the heap.
    try {
        p = next<void *(*)(Args...)>(slot, mangled)(args...);
    } catch (...) {
        rtg_leave();
        throw;
    }
    // Only the outermost hooked call adds to the live heap. A malloc reached from inside the next
    // operator new enters its hook at depth 1 and is not counted again, so the block is counted
    // once.
    if (outer) rtg_heap_add(p);
    rtg_leave();
    return p;
}

// A null pointer returns before rtg_enter, so deleting null is neither recorded nor treated as a
// heap change.
template <typename... Args>
void release(void **slot, const char *mangled, void *p, Args... args) noexcept {
    if (p == nullptr) return;
    const bool outer = rtg_enter(RTGUARD_ALLOC, "operator delete");
    // The block leaves the live heap before the next definition frees it, and only for the
    // outermost call, matching the single add made in allocate.
    if (outer) rtg_heap_remove(p);
    next<void (*)(void *, Args...)>(slot, mangled)(p, args...);
    rtg_leave();
}

// Where each next definition is kept once looked up.
void *s_new, *s_newArray, *s_newNothrow, *s_newArrayNothrow, *s_newAligned, *s_newArrayAligned,
    *s_newAlignedNothrow, *s_newArrayAlignedNothrow, *s_delete, *s_deleteArray, *s_deleteSized,
    *s_deleteArraySized, *s_deleteAligned, *s_deleteArrayAligned, *s_deleteSizedAligned,
    *s_deleteArraySizedAligned, *s_deleteNothrow, *s_deleteArrayNothrow, *s_deleteAlignedNothrow,
    *s_deleteArrayAlignedNothrow;

// Every form of new records this one name, so an event does not tell plain, array, aligned and
// nothrow forms apart. The tests expect "operator new" for new int[4].
constexpr const char *kNew = "operator new";

} // namespace

// Args is deduced here from n alone, so operator new(16) forwards a single std::size_t 16.
void *operator new(std::size_t n) {
    return allocate(&s_new, "_Znwm", kNew, n);
}
void *operator new[](std::size_t n) {
    return allocate(&s_newArray, "_Znam", kNew, n);
}
// The template arguments are written out because deduction from `t` would make Args a by-value
// std::nothrow_t. The next definition would then be called through a pointer type that differs
// from its own.
void *operator new(std::size_t n, const std::nothrow_t &t) noexcept {
    return allocate<std::size_t, const std::nothrow_t &>(&s_newNothrow, "_ZnwmRKSt9nothrow_t", kNew, n, t);
}
void *operator new[](std::size_t n, const std::nothrow_t &t) noexcept {
    return allocate<std::size_t, const std::nothrow_t &>(&s_newArrayNothrow, "_ZnamRKSt9nothrow_t", kNew, n,
                                                         t);
}
void *operator new(std::size_t n, std::align_val_t a) {
    return allocate(&s_newAligned, "_ZnwmSt11align_val_t", kNew, n, a);
}
void *operator new[](std::size_t n, std::align_val_t a) {
    return allocate(&s_newArrayAligned, "_ZnamSt11align_val_t", kNew, n, a);
}
void *operator new(std::size_t n, std::align_val_t a, const std::nothrow_t &t) noexcept {
    return allocate<std::size_t, std::align_val_t, const std::nothrow_t &>(
        &s_newAlignedNothrow, "_ZnwmSt11align_val_tRKSt9nothrow_t", kNew, n, a, t);
}
void *operator new[](std::size_t n, std::align_val_t a, const std::nothrow_t &t) noexcept {
    return allocate<std::size_t, std::align_val_t, const std::nothrow_t &>(
        &s_newArrayAlignedNothrow, "_ZnamSt11align_val_tRKSt9nothrow_t", kNew, n, a, t);
}

// Every delete form reports "operator delete" through release, passing on its size, alignment or
// nothrow_t unchanged.
void operator delete(void *p) noexcept {
    release(&s_delete, "_ZdlPv", p);
}
void operator delete[](void *p) noexcept {
    release(&s_deleteArray, "_ZdaPv", p);
}
void operator delete(void *p, std::size_t n) noexcept {
    release(&s_deleteSized, "_ZdlPvm", p, n);
}
void operator delete[](void *p, std::size_t n) noexcept {
    release(&s_deleteArraySized, "_ZdaPvm", p, n);
}
void operator delete(void *p, std::align_val_t a) noexcept {
    release(&s_deleteAligned, "_ZdlPvSt11align_val_t", p, a);
}
void operator delete[](void *p, std::align_val_t a) noexcept {
    release(&s_deleteArrayAligned, "_ZdaPvSt11align_val_t", p, a);
}
void operator delete(void *p, std::size_t n, std::align_val_t a) noexcept {
    release(&s_deleteSizedAligned, "_ZdlPvmSt11align_val_t", p, n, a);
}
void operator delete[](void *p, std::size_t n, std::align_val_t a) noexcept {
    release(&s_deleteArraySizedAligned, "_ZdaPvmSt11align_val_t", p, n, a);
}
void operator delete(void *p, const std::nothrow_t &t) noexcept {
    // The explicit arguments keep the nothrow_t a reference, for the same reason as in the nothrow
    // forms of new.
    release<const std::nothrow_t &>(&s_deleteNothrow, "_ZdlPvRKSt9nothrow_t", p, t);
}
void operator delete[](void *p, const std::nothrow_t &t) noexcept {
    release<const std::nothrow_t &>(&s_deleteArrayNothrow, "_ZdaPvRKSt9nothrow_t", p, t);
}
void operator delete(void *p, std::align_val_t a, const std::nothrow_t &t) noexcept {
    release<std::align_val_t, const std::nothrow_t &>(&s_deleteAlignedNothrow,
                                                      "_ZdlPvSt11align_val_tRKSt9nothrow_t", p, a, t);
}
void operator delete[](void *p, std::align_val_t a, const std::nothrow_t &t) noexcept {
    release<std::align_val_t, const std::nothrow_t &>(&s_deleteArrayAlignedNothrow,
                                                      "_ZdaPvSt11align_val_tRKSt9nothrow_t", p, a, t);
}
