// FLAC metadata blocks as TagLib's FLAC reader lists them: after an ID3 tag at the start, if
// any, from the "fLaC" that follows, block after block until the one flagged last. TagLib reads
// every block whole and keeps it, so their count is bounded like chunks and their bytes like
// every item TagLib reads.
#include "db/cnt/cnt_walk.h"

#include <cstring>
#include <vector>

namespace {

constexpr std::size_t kId3Header = 10;

// Returns: where the ID3 tag at the start ends (0 without one), as TagLib skips it: header and
// synchsafe size, plus a footer when flagged.
u64 id3End(CntWalkSource &source) {
    unsigned char head[kId3Header];
    if (source.read(0, head, sizeof head) != sizeof head || std::memcmp(head, "ID3", 3) != 0) return 0;
    u64 size = 0;
    for (int i = 6; i < 10; ++i) {
        if (head[i] & 0x80) return 0;
        size = (size << 7) | head[i];
    }
    return kId3Header + size + ((head[5] & 0x10) != 0 ? kId3Header : 0);
}

// Returns: the offset of the first "fLaC" from start on, or the file's size without one. Reads
// in pieces: the marker may lie anywhere after a tag.
u64 findMarker(CntWalkSource &source, u64 start) {
    constexpr std::size_t kPiece = 4096;
    std::vector<unsigned char> piece(kPiece + 3);
    for (u64 at = start; at < source.size(); at += kPiece) {
        const std::size_t got = source.read(at, piece.data(), piece.size());
        if (got < 4) break;
        for (std::size_t i = 0; i + 4 <= got; ++i)
            if (std::memcmp(piece.data() + i, "fLaC", 4) == 0) return at + i;
    }
    return source.size();
}

} // namespace

CntWalk cnt_walk_flac(CntWalkSource &source, CntWalkMarks *marks) {
    CntWalkBytes read;
    u64 tagBytes = 0;
    if (const CntWalk tag = cnt_walk_id3(source, 0, true, &tagBytes, marks); tag != CntWalk::ok) return tag;
    if (!read.add(tagBytes)) return CntWalk::too_large;
    u64 at = findMarker(source, id3End(source));
    if (at >= source.size()) return CntWalk::ok;
    at += 4;
    u32 blocks = 0;
    for (;;) {
        unsigned char head[4];
        if (source.read(at, head, sizeof head) != sizeof head) return CntWalk::ok;
        if (++blocks > CNT_WALK_MAX_BLOCKS) return CntWalk::too_many;
        const u64 length = (u64{head[1]} << 16) | (u64{head[2]} << 8) | head[3];
        const bool last = (head[0] & 0x80) != 0;
        if (!read.add(length)) return CntWalk::too_large;
        at += 4 + length;
        if (last || at >= source.size()) return CntWalk::ok;
    }
}
