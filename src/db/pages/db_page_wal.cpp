/*
 * Checks a write-ahead log's header, then walks frames of 24 + pageSize bytes from offset 32,
 * chaining one checksum from the header through every frame. The walk stops at the first frame
 * that cannot be read, names page 0, has other salts or breaks the checksum. Each frame's page is
 * held as pending until a frame with a nonzero commit size moves all pending pages into newest, so
 * a later commit's copy replaces an earlier one.
 */
#include "db/pages/db_page_wal.h"

#include "db/pages/db_page_btree.h"

#include <vector>

namespace db_pages {
namespace {

constexpr std::size_t kHeader = 32;
constexpr std::size_t kFrameHeader = 24;
constexpr u32 kMagicLittle = 0x377F0682;
constexpr u32 kMagicBig = 0x377F0683;
constexpr u32 kVersion = 3007000;

struct Checksum {
    u32 s0 = 0, s1 = 0;
};

// The log's checksum over bytes (a multiple of 8), read as 32-bit words in the log's order.
void addChecksum(Bytes bytes, bool big, Checksum *sum) {
    // Each 8-byte step folds in two words, s1 using the s0 just updated: from 0, 0 the words 1 and
    // 2 give s0 1 and s1 3, and a second pair 1, 2 gives s0 5 and s1 10.
    for (std::size_t i = 0; i + 8 <= bytes.size(); i += 8) {
        u32 x0, x1;
        if (big) {
            x0 = readU32(bytes, i);
            x1 = readU32(bytes, i + 4);
        } else {
            // Little-endian: the bytes 01 00 00 00 give 1.
            x0 = u32{bytes[i]} | (u32{bytes[i + 1]} << 8) | (u32{bytes[i + 2]} << 16) |
                 (u32{bytes[i + 3]} << 24);
            x1 = u32{bytes[i + 4]} | (u32{bytes[i + 5]} << 8) | (u32{bytes[i + 6]} << 16) |
                 (u32{bytes[i + 7]} << 24);
        }
        sum->s0 += x0 + sum->s1;
        sum->s1 += x1 + sum->s0;
    }
}

bool validPageSize(u32 size) {
    // A power of two from 512 to 65536: clearing the lowest set bit must leave nothing.
    return size >= 512 && size <= 65536 && (size & (size - 1)) == 0;
}

} // namespace

WalFrames readWalFrames(const ByteSource &wal) {
    WalFrames out;
    unsigned char head[kHeader];
    if (!wal.read(0, head, sizeof head)) return out;
    const Bytes h(head, sizeof head);
    const u32 magic = readU32(h, 0);
    // The magic's low bit chooses big-endian checksum words; any other magic or version leaves the
    // result empty.
    if ((magic != kMagicLittle && magic != kMagicBig) || readU32(h, 4) != kVersion) return out;
    const u32 pageSize = readU32(h, 8);
    if (!validPageSize(pageSize)) return out;
    const bool big = magic == kMagicBig;
    Checksum sum;
    // The header's checksum covers its first 24 bytes and seeds the chain the frames continue.
    addChecksum(h.first(24), big, &sum);
    if (sum.s0 != readU32(h, 24) || sum.s1 != readU32(h, 28)) return out;

    std::vector<unsigned char> frame(kFrameHeader + pageSize);
    std::unordered_map<u32, u64> pending; // frames of the transaction not yet committed
    u64 pendingFrames = 0;
    // With a page size of 4096, frames start at 32, 4152 and 8272, each page's data 24 bytes after
    // its frame's start.
    for (u64 at = kHeader; wal.read(at, frame.data(), frame.size()); at += frame.size()) {
        const Bytes f(frame.data(), frame.size());
        const u32 page = readU32(f, 0);
        const u32 commitSize = readU32(f, 4);
        // The salts at 8 and 12 must equal the header's at 16 and 20; a mismatch ends the walk.
        if (page == 0 || readU32(f, 8) != readU32(h, 16) || readU32(f, 12) != readU32(h, 20)) break;
        addChecksum(f.first(8), big, &sum);
        addChecksum(f.subspan(kFrameHeader), big, &sum);
        if (sum.s0 != readU32(f, 16) || sum.s1 != readU32(f, 20)) break;
        // A page written twice in one transaction keeps its later frame.
        pending[page] = at + kFrameHeader;
        ++pendingFrames;
        if (commitSize != 0) {
            for (const auto &[p, offset] : pending) out.newest[p] = offset;
            out.frames += pendingFrames;
            // dbPages takes the size given by the last commit frame.
            out.dbPages = commitSize;
            pending.clear();
            pendingFrames = 0;
        }
    }
    // pageSize stays 0 when no transaction committed, which marks a log that gave nothing.
    if (out.frames > 0) out.pageSize = pageSize;
    return out;
}

} // namespace db_pages
