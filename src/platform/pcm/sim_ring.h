// A lock-free ring of variable-sized records from the simulated card's devices to the card's
// own thread. One producer at a time (the devices write under the card's lock) and one
// consumer (the card's thread); the records keep their order. Its memory is allocated once.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace pcmsim {

class RecordRing {
  public:
    // Needs: capacity a power of two, at least 64 bytes.
    explicit RecordRing(std::size_t capacity);
    RecordRing(const RecordRing &) = delete;
    RecordRing &operator=(const RecordRing &) = delete;

    // Producer. Returns: room for a record of `bytes` payload bytes (16-byte aligned), or null
    // while the ring lacks that room (or never has it: see fits). Nothing is visible to the
    // consumer before commit.
    void *reserve(std::size_t bytes);
    // Publishes the record that the last reserve gave, with its kind (not 0).
    void commit(std::uint32_t kind);
    // Whether a record of `bytes` payload bytes can ever fit.
    bool fits(std::size_t bytes) const;

    // Consumer. Returns: true with the oldest record's kind, payload and size; false when empty.
    bool peek(std::uint32_t *kind, const void **payload, std::size_t *bytes);
    // Frees the record that peek gave.
    void pop();

  private:
    struct Head {
        std::uint32_t kind; // 0: the rest of the ring is skipped
        std::uint32_t bytes; // the whole record, head included
    };
    static constexpr std::size_t kAlign = 16;
    static std::size_t recordBytes(std::size_t payload);
    Head *headAt(std::uint64_t pos);

    std::vector<std::max_align_t> memory_;
    std::size_t capacity_;
    std::atomic<std::uint64_t> head_{0}; // bytes ever published
    std::atomic<std::uint64_t> tail_{0}; // bytes ever freed
    // The producer's reservation: where its record starts and how much it skipped to get there.
    std::uint64_t reservedAt_ = 0;
    std::size_t reservedBytes_ = 0;
    std::size_t reservedSkip_ = 0;
};

} // namespace pcmsim
