/*
 * Keeps records in one power-of-two byte array addressed by two ever-growing byte counts. The
 * producer reserves room, fills the payload and commits a 16-byte head with kind and size; the
 * consumer peeks and pops in order. A record that would cross the array's end is preceded by a
 * kind-0 filler head covering the rest, which peek steps over.
 */
#include "platform/pcm/sim_ring.h"

#include <cassert>

namespace pcmsim {

RecordRing::RecordRing(std::size_t capacity)
    : memory_(capacity / sizeof(std::max_align_t)), capacity_(capacity) {
    static_assert(alignof(std::max_align_t) >= kAlign && sizeof(Head) <= kAlign);
    assert(capacity >= 64 && (capacity & (capacity - 1)) == 0);
}

std::size_t RecordRing::recordBytes(std::size_t payload) {
    // A 16-byte head plus the payload rounded up to 16: a 20-byte payload takes 48 bytes.
    return kAlign + (payload + kAlign - 1) / kAlign * kAlign;
}

RecordRing::Head *RecordRing::headAt(std::uint64_t pos) {
    auto *bytes = reinterpret_cast<unsigned char *>(memory_.data());
    return reinterpret_cast<Head *>(bytes + (pos & (capacity_ - 1)));
}

bool RecordRing::fits(std::size_t bytes) const {
    // At most half the capacity, so a record plus any skip (always shorter than the record) fits
    // in an empty ring.
    return recordBytes(bytes) <= capacity_ / 2;
}

void *RecordRing::reserve(std::size_t bytes) {
    if (!fits(bytes)) return nullptr;
    const std::size_t need = recordBytes(bytes);
    const std::uint64_t head = head_.load(std::memory_order_relaxed);
    const std::uint64_t used = head - tail_.load(std::memory_order_acquire);
    const std::size_t toEnd = capacity_ - static_cast<std::size_t>(head & (capacity_ - 1));
    // A record never wraps: the end of the ring is skipped when it is too short.
    const std::size_t skip = toEnd < need ? toEnd : 0;
    if (used + skip + need > capacity_) return nullptr;
    reservedAt_ = head + skip;
    reservedBytes_ = need;
    reservedSkip_ = skip;
    return reinterpret_cast<unsigned char *>(headAt(reservedAt_)) + kAlign;
}

void RecordRing::commit(std::uint32_t kind) {
    assert(kind != 0 && reservedBytes_ != 0);
    // Both heads are written before the release store of head_, so the consumer never reads a head
    // that is not yet there.
    if (reservedSkip_ != 0) *headAt(reservedAt_ - reservedSkip_) = {0, static_cast<std::uint32_t>(reservedSkip_)};
    *headAt(reservedAt_) = {kind, static_cast<std::uint32_t>(reservedBytes_)};
    head_.store(reservedAt_ + reservedBytes_, std::memory_order_release);
    reservedBytes_ = 0;
}

bool RecordRing::peek(std::uint32_t *kind, const void **payload, std::size_t *bytes) {
    std::uint64_t tail = tail_.load(std::memory_order_relaxed);
    const std::uint64_t head = head_.load(std::memory_order_acquire);
    while (tail != head) {
        const Head *h = headAt(tail);
        if (h->kind != 0) {
            *kind = h->kind;
            *payload = reinterpret_cast<const unsigned char *>(h) + kAlign;
            *bytes = h->bytes - kAlign;
            return true;
        }
        // Filler heads are freed here at once, and publishing tail_ lets the producer regain that
        // room.
        tail += h->bytes;
        tail_.store(tail, std::memory_order_release);
    }
    return false;
}

void RecordRing::pop() {
    const std::uint64_t tail = tail_.load(std::memory_order_relaxed);
    // Advances by the size in the head at tail_, which is the record peek returned, since peek
    // left tail_ on it.
    tail_.store(tail + headAt(tail)->bytes, std::memory_order_release);
}

} // namespace pcmsim
