// The replaced global operator new and delete behind AllocCounter: every form goes to malloc
// and free, and counts while a counter is open on the calling thread.
#include "support/alloccount.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <malloc.h>
#include <new>

namespace {

// Thread-local, so allocations made by other threads never reach the numbers of a counter or peak
// open on this one. t_count only ever rises; each AllocCounter keeps the value it saw on opening.
thread_local bool t_counting = false;
thread_local std::uint64_t t_count = 0;
thread_local bool t_measuring = false;
// Can go below zero: a block allocated before the HeapPeak opened and freed while it is open
// subtracts its size.
thread_local std::int64_t t_held = 0;
thread_local std::int64_t t_peak = 0;

// Every operator new ends here; the plain forms pass align 0. The count rises before the
// allocation is tried, so a nothrow new that fails still counts. A zero-size request is raised to
// 1 byte so that each new returns its own pointer.
void *allocate(std::size_t size, std::size_t align, bool nothrow) {
    if (t_counting) ++t_count;
    if (size == 0) size = 1;
    void *p = nullptr;
    // Alignments up to max_align_t are met by malloc; larger ones go to posix_memalign, and p is
    // reset because it is not usable when that call fails.
    if (align <= alignof(std::max_align_t)) {
        p = std::malloc(size);
    } else if (posix_memalign(&p, align, size) != 0) {
        p = nullptr;
    }
    if (p == nullptr && !nothrow) throw std::bad_alloc();
    if (p != nullptr && t_measuring) {
        // The usable size is added, not the requested one, so a block can count as more bytes than
        // were asked for.
        t_held += static_cast<std::int64_t>(malloc_usable_size(p));
        t_peak = std::max(t_peak, t_held);
    }
    return p;
}

// Every delete form ends here, ignoring size and alignment, because blocks from both malloc and
// posix_memalign are released by free.
void release(void *p) {
    if (p != nullptr && t_measuring) t_held -= static_cast<std::int64_t>(malloc_usable_size(p));
    std::free(p);
}

} // namespace

namespace orvtest {

// outer_ records whether this counter turned counting on; a nested counter leaves it on when it
// closes, so the enclosing counter keeps counting.
AllocCounter::AllocCounter() : start_(t_count), outer_(!t_counting) {
    t_counting = true;
}

AllocCounter::~AllocCounter() {
    if (outer_) t_counting = false;
}

std::uint64_t AllocCounter::count() const {
    return t_count - start_;
}

// Opening zeroes held and peak, so successive HeapPeaks on one thread never add up; closing stops
// the measuring.
HeapPeak::HeapPeak() {
    t_measuring = true;
    t_held = 0;
    t_peak = 0;
}

HeapPeak::~HeapPeak() {
    t_measuring = false;
}

std::int64_t HeapPeak::bytes() const {
    return t_peak;
}

} // namespace orvtest

void *operator new(std::size_t size) {
    return allocate(size, 0, false);
}
void *operator new[](std::size_t size) {
    return allocate(size, 0, false);
}
void *operator new(std::size_t size, const std::nothrow_t &) noexcept {
    return allocate(size, 0, true);
}
void *operator new[](std::size_t size, const std::nothrow_t &) noexcept {
    return allocate(size, 0, true);
}
void *operator new(std::size_t size, std::align_val_t align) {
    return allocate(size, static_cast<std::size_t>(align), false);
}
void *operator new[](std::size_t size, std::align_val_t align) {
    return allocate(size, static_cast<std::size_t>(align), false);
}
void *operator new(std::size_t size, std::align_val_t align, const std::nothrow_t &) noexcept {
    return allocate(size, static_cast<std::size_t>(align), true);
}
void *operator new[](std::size_t size, std::align_val_t align, const std::nothrow_t &) noexcept {
    return allocate(size, static_cast<std::size_t>(align), true);
}

void operator delete(void *p) noexcept {
    release(p);
}
void operator delete[](void *p) noexcept {
    release(p);
}
void operator delete(void *p, std::size_t) noexcept {
    release(p);
}
void operator delete[](void *p, std::size_t) noexcept {
    release(p);
}
void operator delete(void *p, const std::nothrow_t &) noexcept {
    release(p);
}
void operator delete[](void *p, const std::nothrow_t &) noexcept {
    release(p);
}
void operator delete(void *p, std::align_val_t) noexcept {
    release(p);
}
void operator delete[](void *p, std::align_val_t) noexcept {
    release(p);
}
void operator delete(void *p, std::size_t, std::align_val_t) noexcept {
    release(p);
}
void operator delete[](void *p, std::size_t, std::align_val_t) noexcept {
    release(p);
}
void operator delete(void *p, std::align_val_t, const std::nothrow_t &) noexcept {
    release(p);
}
void operator delete[](void *p, std::align_val_t, const std::nothrow_t &) noexcept {
    release(p);
}
