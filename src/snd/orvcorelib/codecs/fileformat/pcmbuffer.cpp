/*
 * A ring of interleaved 16-bit samples between a writer that fills it and a reader that drains it.
 * Read and write are running sample counters taken modulo the ring size: their difference is what
 * is held, and a read counter ahead of the write counter is a skip that passes over the next
 * samples written. getBufferForWrite only returns the slot the write counter names and never
 * advances it. Reads copy whole frames across the ring's wrap, and reserve grows the ring, keeping
 * what it holds.
 */
#include "codecs/fileformat/pcmbuffer.h"

#include <algorithm>
#include <cstring>
#include <new>

pcmbuffer_t *pcmbuffer_new(s32 size) {
    // size counts ring slots, but the storage holds twice that, so the cap keeps 2 × size within
    // s32.
    if (size < 1 || size > (INT32_MAX / 2)) return nullptr;
    auto *pcm = new (std::nothrow) pcmbuffer_t{};
    if (pcm == nullptr) return nullptr;
    pcm->pcmBuffer = new (std::nothrow) audio16[2 * static_cast<size_t>(size)]();
    if (pcm->pcmBuffer == nullptr) {
        delete pcm;
        return nullptr;
    }
    pcm->pcmBufferSize = size;
    return pcm;
}

// Returns null so a caller can clear its own pointer in the same statement.
pcmbuffer_t *pcmbuffer_destory(pcmbuffer_t *pcm) {
    if (pcm != nullptr) {
        delete[] pcm->pcmBuffer;
        delete pcm;
    }
    return nullptr;
}

audio16 *pcmbuffer_getBufferForWrite(pcmbuffer_t *pcm, s32 size) {
    // A negative write counter is taken as slot 0.
    const s32 at = pcm->pcmBufferWrite < 0 ? 0 : pcm->pcmBufferWrite % pcm->pcmBufferSize;
    return pcm->pcmBuffer + at;
}

s32 pcmbuffer_getNumSamples(const pcmbuffer_t *pcm) {
    return pcm->pcmBufferWrite - pcm->pcmBufferRead;
}

s32 pcmbuffer_read(pcmbuffer_t *pcm, audio16 *out, s32 frames, s32 numChannels) {
    const s32 size = pcm->pcmBufferSize;
    // Both counters drop by whole rings together, which keeps them small without changing what is
    // held or the slots they name.
    while (pcm->pcmBufferWrite >= size && pcm->pcmBufferRead >= size) {
        pcm->pcmBufferWrite -= size;
        pcm->pcmBufferRead -= size;
    }
    if (frames <= 0 || numChannels <= 0) return 0;
    // A writer never gets more than one ring ahead; should one do so, only a ring is readable.
    const s32 available = std::min(pcmbuffer_getNumSamples(pcm), size);
    if (available <= 0) return 0;
    // Only whole frames are copied. For example, with size 8, read 6, write 10, two channels and 4
    // frames asked, 4 samples are held. Two frames are copied, from slots 6–7 and then 0–1, and
    // read becomes 10.
    const s32 copied = std::min(frames, available / numChannels);
    const s32 samples = copied * numChannels;
    const s32 at = pcm->pcmBufferRead % size;
    const s32 first = std::min(samples, size - at);
    std::memcpy(out, pcm->pcmBuffer + at, static_cast<size_t>(first) * sizeof(audio16));
    std::memcpy(out + first, pcm->pcmBuffer, static_cast<size_t>(samples - first) * sizeof(audio16));
    pcm->pcmBufferRead += samples;
    return copied;
}

bool pcmbuffer_reserve(pcmbuffer_t *pcm, s32 size) {
    if (size <= pcm->pcmBufferSize) return true;
    if (size > INT32_MAX / 2) return false;
    auto *storage = new (std::nothrow) audio16[2 * static_cast<size_t>(size)]();
    if (storage == nullptr) return false;
    // A writer is never more than one ring ahead, so the held samples are the last ring's worth
    // at most; a pending skip (read ahead of write) holds nothing yet.
    const s32 held = std::clamp(pcmbuffer_getNumSamples(pcm), 0, pcm->pcmBufferSize);
    const s32 old = pcm->pcmBufferSize;
    const s32 at = held > 0 ? pcm->pcmBufferRead % old : 0;
    const s32 first = std::min(held, old - at);
    std::memcpy(storage, pcm->pcmBuffer + at, static_cast<size_t>(first) * sizeof(audio16));
    std::memcpy(storage + first, pcm->pcmBuffer, static_cast<size_t>(held - first) * sizeof(audio16));
    // Held samples move to slot 0, so write restarts at held. A pending skip carries over as the
    // new read counter.
    const s32 skip = std::max(pcm->pcmBufferRead - pcm->pcmBufferWrite, 0);
    delete[] pcm->pcmBuffer;
    pcm->pcmBuffer = storage;
    pcm->pcmBufferSize = size;
    pcm->pcmBufferRead = skip;
    pcm->pcmBufferWrite = held;
    return true;
}

void pcmbuffer_reset(pcmbuffer_t *pcm, s32 readOffset) {
    // Clears the whole storage, both halves. A read offset past write 0 makes the next readOffset
    // samples written be skipped.
    std::memset(pcm->pcmBuffer, 0, 2 * static_cast<size_t>(pcm->pcmBufferSize) * sizeof(audio16));
    pcm->pcmBufferWrite = 0;
    pcm->pcmBufferRead = std::max<s32>(readOffset, 0);
}
