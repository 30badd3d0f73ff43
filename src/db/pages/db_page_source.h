// The bytes of a database file or of its write-ahead log, read at offsets: from a descriptor the
// caller opened through its guard, or from bytes in memory (the fuzz target's input).
#pragma once

#include "orvsys/orvint.h"

#include <cstddef>
#include <span>

namespace db_pages {

class ByteSource {
  public:
    // No bytes at all.
    ByteSource() = default;
    // Takes the descriptor (closed with the source); its size is taken once, here.
    explicit ByteSource(int fd);
    // Refers to bytes that outlive the source.
    explicit ByteSource(std::span<const unsigned char> bytes);
    ByteSource(ByteSource &&other) noexcept;
    ByteSource &operator=(ByteSource &&other) noexcept;
    ByteSource(const ByteSource &) = delete;
    ByteSource &operator=(const ByteSource &) = delete;
    ~ByteSource();

    u64 size() const { return size_; }
    // Returns: true when all n bytes at offset were read into out.
    bool read(u64 offset, unsigned char *out, std::size_t n) const;
    // Reads asked of the source so far: the work a file made it do.
    u64 reads() const { return reads_; }

  private:
    int fd_ = -1;
    std::span<const unsigned char> bytes_;
    u64 size_ = 0;
    mutable u64 reads_ = 0;
};

} // namespace db_pages
