/*
 * Passes TagLib's reads through a file stream and overwrites each marked byte that falls inside a
 * block. The marks are sorted once, so each read finds its first mark by binary search.
 */
#include "db/cnt/cnt_taglib_stream.h"

#include <algorithm>
#include <utility>

CntMarkedStream::CntMarkedStream(const char *path, CntWalkMarks marks) : file_(path, true), marks_(std::move(marks)) {
    std::sort(marks_.begin(), marks_.end(), [](const CntWalkMark &a, const CntWalkMark &b) { return a.offset < b.offset; });
}

TagLib::ByteVector CntMarkedStream::readBlock(unsigned long length) {
    const long at = file_.tell();
    TagLib::ByteVector block = file_.readBlock(length);
    // A failed tell gives no offset to match, so the block comes back unmarked.
    if (at < 0) return block;
    const u64 from = static_cast<u64>(at), to = from + block.size();
    auto mark = std::lower_bound(marks_.begin(), marks_.end(), from,
                                 [](const CntWalkMark &m, u64 offset) { return m.offset < offset; });
    // The range uses the size actually read. A 10-byte read at offset 100 covers offsets 100 to
    // 109, so a mark at 105 sets block[5].
    for (; mark != marks_.end() && mark->offset < to; ++mark)
        block[static_cast<unsigned int>(mark->offset - from)] = static_cast<char>(mark->value);
    return block;
}
