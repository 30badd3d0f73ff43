// RIFF (WAV) and AIFF chunks as TagLib's RIFF reader lists them: from byte 12, each named by 4
// printable characters and fitting in the file, a pad byte after an odd size taken when it is
// 0; the first chunk that is not ends the list. TagLib keeps every entry, so a file of tiny
// chunks costs memory and time by their count. It reads some chunks whole (the tags' and those
// the audio properties come from), so their bytes are bounded too.
#include "db/cnt/cnt_walk.h"

#include <cstring>

namespace {

u32 sizeOf(const unsigned char *bytes, bool big_endian) {
    if (big_endian) return (u32{bytes[0]} << 24) | (u32{bytes[1]} << 16) | (u32{bytes[2]} << 8) | bytes[3];
    return (u32{bytes[3]} << 24) | (u32{bytes[2]} << 16) | (u32{bytes[1]} << 8) | bytes[0];
}

bool validName(const unsigned char *name) {
    for (int i = 0; i < 4; ++i)
        if (name[i] < 32 || name[i] > 127) return false;
    return true;
}

bool isId3Chunk(const unsigned char *name) {
    return std::memcmp(name, "ID3 ", 4) == 0 || std::memcmp(name, "id3 ", 4) == 0;
}

// The chunks TagLib reads whole: a WAV file's INFO lists (every "LIST" is read to be told), its
// format and sample count; an AIFF file's common chunk. The sound itself is only measured.
bool readWhole(const unsigned char *name, bool big_endian) {
    if (big_endian) return std::memcmp(name, "COMM", 4) == 0;
    return std::memcmp(name, "LIST", 4) == 0 || std::memcmp(name, "fmt ", 4) == 0 ||
           std::memcmp(name, "fact", 4) == 0;
}

} // namespace

CntWalk cnt_walk_riff(CntWalkSource &source, bool big_endian, CntWalkMarks *marks) {
    const u64 fileSize = source.size();
    u64 at = 12;
    u32 chunks = 0;
    CntWalkBytes read;
    while (at + 8 <= fileSize) {
        unsigned char head[8];
        if (source.read(at, head, sizeof head) != sizeof head || !validName(head)) break;
        const u64 size = sizeOf(head + 4, big_endian);
        if (at + 8 + size > fileSize) break;
        if (++chunks > CNT_WALK_MAX_CHUNKS) return CntWalk::too_many;
        if (isId3Chunk(head)) {
            // The tag is read at its own declared size, which may pass the chunk's.
            u64 tagBytes = 0;
            const CntWalk tag = cnt_walk_id3(source, at + 8, false, &tagBytes, marks);
            if (tag != CntWalk::ok) return tag;
            if (!read.add(tagBytes)) return CntWalk::too_large;
        } else if (readWhole(head, big_endian) && !read.add(size)) {
            return CntWalk::too_large;
        }
        at += 8 + size;
        if (at & 1) {
            unsigned char pad = 1;
            if (source.read(at, &pad, 1) == 1 && pad == 0) ++at;
        }
    }
    return CntWalk::ok;
}
