// Counts the allocations made through operator new by the calling thread while a counter is
// open: a test opens one around real-time code and expects 0. HeapPeak measures the most bytes
// that the calling thread's operator new held at once while it is open. Link alloccount.cpp into
// the test program (it replaces the global operator new and delete).
#pragma once

#include <cstdint>

namespace orvtest {

class AllocCounter {
public:
    AllocCounter();
    ~AllocCounter();
    AllocCounter(const AllocCounter &) = delete;
    AllocCounter &operator=(const AllocCounter &) = delete;

    // Allocations counted since this counter opened.
    std::uint64_t count() const;

private:
    std::uint64_t start_;
    bool outer_;
};

class HeapPeak {
public:
    HeapPeak();
    ~HeapPeak();
    HeapPeak(const HeapPeak &) = delete;
    HeapPeak &operator=(const HeapPeak &) = delete;

    // The most bytes held at once, above what was held when this opened (blocks freed that were
    // allocated before count as less).
    std::int64_t bytes() const;
};

} // namespace orvtest
