// MP4 atoms as TagLib's MP4 reader builds them: it descends into the containers below and skips
// every other atom; an atom whose header is short or whose size is below 8 ends the whole read.
// It reads whole every item of a tag's list ("ilst") and the atoms the audio properties come
// from, so their bytes are bounded too.
#include "db/cnt/cnt_walk.h"

#include <array>
#include <cstring>
#include <vector>

namespace {

constexpr std::array<const char *, 11> kContainers{"moov", "udta", "mdia", "meta", "ilst", "stbl",
                                                   "minf", "moof", "traf", "trak", "stsd"};
// A "meta" atom followed by one of these holds them at once; any other "meta" is a full atom
// whose 4 bytes of version and flags come first.
constexpr std::array<const char *, 5> kMetaChildren{"hdlr", "ilst", "mhdr", "ctry", "lang"};

u64 bigEndian(const unsigned char *bytes, std::size_t n) {
    u64 value = 0;
    for (std::size_t i = 0; i < n; ++i) value = (value << 8) | bytes[i];
    return value;
}

bool named(const unsigned char *name, const char *text) {
    return std::memcmp(name, text, 4) == 0;
}

// The atoms TagLib's audio properties read whole, wherever they stand.
constexpr std::array<const char *, 4> kReadWhole{"mvhd", "mdhd", "hdlr", "stsd"};

bool readWhole(const unsigned char *name, const unsigned char *parent) {
    if (parent != nullptr && named(parent, "ilst")) return true;
    for (const char *whole : kReadWhole)
        if (named(name, whole)) return true;
    return false;
}

bool isContainer(const unsigned char *name) {
    for (const char *container : kContainers)
        if (named(name, container)) return true;
    return false;
}

// Returns: the bytes a container's children start after, past its header.
u64 childrenSkip(CntWalkSource &source, const unsigned char *name, u64 children) {
    if (named(name, "stsd")) return 8;
    if (!named(name, "meta")) return 0;
    unsigned char next[8];
    if (source.read(children, next, sizeof next) != sizeof next) return 4;
    for (const char *child : kMetaChildren)
        if (named(next + 4, child)) return 0;
    return 4;
}

struct Atom {
    u64 length = 0; // 0: the read ends here
    u64 header = 8;
    unsigned char name[4] = {};
};

Atom readAtom(CntWalkSource &source, u64 offset) {
    Atom atom;
    const u64 fileSize = source.size();
    unsigned char head[8];
    if (source.read(offset, head, sizeof head) != sizeof head) return atom;
    u64 length = bigEndian(head, 4);
    if (length == 0) {
        length = fileSize - offset; // the last atom runs to the end of the file
    } else if (length == 1) {
        unsigned char wide[8];
        if (source.read(offset + 8, wide, sizeof wide) != sizeof wide) return atom;
        length = bigEndian(wide, 8);
        // A size from 2^63 on is negative to TagLib: an invalid atom.
        if (length >> 63) return atom;
        atom.header = 16;
    }
    if (length < 8) return atom;
    std::memcpy(atom.name, head + 4, 4);
    atom.length = length;
    return atom;
}

} // namespace

CntWalk cnt_walk_mp4(CntWalkSource &source) {
    const u64 fileSize = source.size();
    // The containers open around the next atom, innermost last.
    struct Open {
        u64 end;
        unsigned char name[4];
    };
    std::vector<Open> open;
    u64 at = 0;
    u32 atoms = 0;
    CntWalkBytes read;
    for (;;) {
        while (!open.empty() && at >= open.back().end) open.pop_back();
        if (open.empty() && at + 8 > fileSize) return CntWalk::ok;
        if (++atoms > CNT_WALK_MAX_ATOMS) return CntWalk::too_many;
        const Atom atom = readAtom(source, at);
        if (atom.length == 0) return CntWalk::ok;
        // An end past the file is where TagLib's reads come up short.
        const u64 end = atom.length > fileSize - at ? fileSize : at + atom.length;
        if (readWhole(atom.name, open.empty() ? nullptr : open.back().name) && !read.add(end - at))
            return CntWalk::too_large;
        if (!isContainer(atom.name)) {
            at = end;
            continue;
        }
        if (open.size() + 1 > CNT_WALK_MAX_DEPTH) return CntWalk::too_deep;
        Open container{end, {}};
        std::memcpy(container.name, atom.name, 4);
        open.push_back(container);
        const u64 children = at + atom.header;
        // The children start after the header even where the size says the atom ends sooner;
        // the parent then goes on from there.
        at = children + childrenSkip(source, atom.name, children);
    }
}
