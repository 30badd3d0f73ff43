// A file layer for the WAV writer that fails on cue: a write that would grow the file past a
// size (as a full drive, ENOSPC, keeping the bytes that fit; rewriting what is there works), a chosen sync, or everything from a moment on (as
// a pulled drive, EIO); a sync can also stall. One layer per test program: the cue is global.
#pragma once

#include "codecs/encoder/encoder.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <thread>

namespace orvtest {

struct FaultCue {
    std::atomic<long long> sizeLimit{-1}; // bytes the file may hold; -1 for no limit
    std::atomic<int> writeErrno{ENOSPC};
    std::atomic<int> failSyncAt{0}; // the sync (counted from 1) that fails with EIO; 0 for none
    std::atomic<int> stallSyncMs{0};
    std::atomic<bool> pulled{false}; // every operation fails with EIO
    std::atomic<long long> written{0};
    std::atomic<int> syncs{0};

    void reset() {
        sizeLimit = -1;
        writeErrno = ENOSPC;
        failSyncAt = 0;
        stallSyncMs = 0;
        pulled = false;
        written = 0;
        syncs = 0;
    }
};

inline FaultCue faultCue;

inline size_t faultWrite(const void *data, size_t bytes, FILE *f) {
    if (faultCue.pulled) {
        errno = EIO;
        return 0;
    }
    size_t allowed = bytes;
    const long long limit = faultCue.sizeLimit;
    const long long at = std::ftell(f);
    if (limit >= 0 && at + static_cast<long long>(bytes) > limit)
        allowed = at >= limit ? 0 : static_cast<size_t>(limit - at);
    const size_t done = allowed == 0 ? 0 : encoder_stdio_layer.write(data, allowed, f);
    faultCue.written += static_cast<long long>(done);
    if (done < bytes) errno = allowed < bytes ? faultCue.writeErrno.load() : errno;
    return done;
}

inline int faultSync(FILE *f) {
    const int n = ++faultCue.syncs;
    if (const int ms = faultCue.stallSyncMs; ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    if (faultCue.pulled || n == faultCue.failSyncAt) {
        errno = EIO;
        return -1;
    }
    return encoder_stdio_layer.sync(f);
}

inline int faultTruncate(FILE *f, u64 size) {
    if (faultCue.pulled) {
        errno = EIO;
        return -1;
    }
    return encoder_stdio_layer.truncate(f, size);
}

// A pulled drive still lets the descriptor go, with an error.
inline int faultClose(FILE *f) {
    const int rc = encoder_stdio_layer.close(f);
    if (faultCue.pulled) {
        errno = EIO;
        return -1;
    }
    return rc;
}

inline const encoder_file_layer faultLayer = {faultWrite, faultSync, faultTruncate, faultClose};

} // namespace orvtest
