// A fixed set of records that a thread takes and gives back without the heap or a lock: for
// what a real-time thread opens and closes (the engine's device records, the sound devices'
// handles).
#pragma once

#include <array>
#include <atomic>
#include <cstddef>

namespace orv {

template <typename T, std::size_t N>
class SlotPool {
  public:
    // Returns: a free record, value-initialised, or null while all N are taken. Real-time safe.
    T *take() {
        for (Slot &slot : slots_) {
            bool free = false;
            if (slot.used.compare_exchange_strong(free, true, std::memory_order_acquire)) {
                slot.value = T{};
                return &slot.value;
            }
        }
        return nullptr;
    }
    // Needs: record from take (null and foreign records are ignored). Real-time safe.
    void give(T *record) {
        for (Slot &slot : slots_) {
            if (&slot.value == record) {
                slot.used.store(false, std::memory_order_release);
                return;
            }
        }
    }

  private:
    struct Slot {
        T value{};
        std::atomic<bool> used{false};
    };
    std::array<Slot, N> slots_;
};

} // namespace orv
