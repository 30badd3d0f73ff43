// ID3v2 frames as TagLib's ID3v2 reader builds them. Chapter ("CHAP") and table of contents
// ("CTOC") frames embed frames of their own, which TagLib reads by recursion: the walk follows
// them with TagLib's rules for sizes, flags and unsynchronisation, counting frames and depth.
// Compressed frames are inflated as TagLib will inflate them, to their bound at most.
#include "db/cnt/cnt_id3_inflate.h"
#include "db/cnt/cnt_walk.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

constexpr u64 kTagHeader = 10;

// What the walk of one tag carries.
struct Walk {
    unsigned version = 4;
    bool tagUnsync = false;
    u32 frames = 0;
    std::size_t decoded = 0;
    // Compressed frames are looked into only for TagLib's reads: their marks go here.
    CntWalkMarks *marks = nullptr;
    // What the frames left compressed inflate to.
    u64 inflated = 0;
    // Where the offsets of the source walked lie: in the file, in the tag decoded as a whole
    // (mapped back to the file after the walk), or in a frame decoded on its own, inside which a
    // frame cannot be marked.
    enum class Space { file, tag, frame } space = Space::file;
};

u32 plain32(const unsigned char *b) {
    return (u32{b[0]} << 24) | (u32{b[1]} << 16) | (u32{b[2]} << 8) | b[3];
}

// A synchsafe number; one with a high bit set is read as a plain one, as TagLib does.
u32 synchsafe32(const unsigned char *b) {
    u32 value = 0;
    for (int i = 0; i < 4; ++i) {
        if (b[i] & 0x80) return plain32(b);
        value = (value << 7) | b[i];
    }
    return value;
}

bool validId(const unsigned char *id, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        const bool letter = id[i] >= 'A' && id[i] <= 'Z';
        const bool digit = id[i] >= '0' && id[i] <= '9';
        if (!letter && !digit) return false;
    }
    return true;
}

// Whether 4 bytes at offset, within [.., end), make a frame id.
bool validIdAt(CntWalkSource &source, u64 offset, u64 end) {
    unsigned char id[4];
    return offset <= end && end - offset >= 4 && source.read(offset, id, 4) == 4 && validId(id, 4);
}

// Undoes unsynchronisation: every 0xFF 0x00 becomes 0xFF. Reads in pieces, so that only the
// decoded bytes are held.
std::vector<unsigned char> decode(CntWalkSource &source, u64 begin, u64 end) {
    std::vector<unsigned char> out;
    out.reserve(static_cast<std::size_t>(end - begin));
    unsigned char piece[4096];
    CntDeunsync deunsync;
    for (u64 at = begin; at < end;) {
        const std::size_t got = source.read(at, piece, static_cast<std::size_t>(std::min<u64>(sizeof piece, end - at)));
        if (got == 0) break;
        for (std::size_t i = 0; i < got; ++i)
            if (deunsync.keep(piece[i])) out.push_back(piece[i]);
        at += got;
    }
    return out;
}

// Moves the marks [first, last), at offsets into the data [begin, end) of source decoded, to the
// offsets of the bytes they were decoded from. Returns: false when one lies past the data.
bool toEncoded(CntWalkSource &source, u64 begin, u64 end, CntWalkMark *first, CntWalkMark *last) {
    std::sort(first, last, [](const CntWalkMark &a, const CntWalkMark &b) { return a.offset < b.offset; });
    unsigned char piece[4096];
    CntDeunsync deunsync;
    u64 decoded = 0;
    for (u64 at = begin; at < end && first != last;) {
        const std::size_t got = source.read(at, piece, static_cast<std::size_t>(std::min<u64>(sizeof piece, end - at)));
        if (got == 0) break;
        for (std::size_t i = 0; i < got && first != last; ++i) {
            if (!deunsync.keep(piece[i])) continue;
            for (; first != last && first->offset == decoded; ++first) first->offset = at + i;
            ++decoded;
        }
        at += got;
    }
    return first == last;
}

// A compressed frame at at, its data of size bytes after its header, as TagLib inflates it: after
// the 4 bytes of its inflated size (or data length), the frame decoded first when unsync. A frame
// that ends within its own data and inflates to CNT_ID3_MAX_TEXT_FRAME bytes at most is left to
// TagLib (what it inflates to is counted); any other is marked.
CntWalk lookInto(Walk &walk, CntWalkSource &source, u64 at, u64 headerSize, u64 size, const unsigned char *head,
                 bool unsync) {
    CntInflate inflater(CNT_ID3_MAX_TEXT_FRAME, nullptr);
    CntDeunsync deunsync;
    unsigned char piece[4096];
    u64 lengthBytes = 4;
    const u64 end = at + headerSize + size;
    for (u64 from = at + headerSize; from < end && inflater.state() == CntInflate::State::running;) {
        const std::size_t got = source.read(from, piece, static_cast<std::size_t>(std::min<u64>(sizeof piece, end - from)));
        if (got == 0) break;
        from += got;
        std::size_t kept = 0;
        for (std::size_t i = 0; i < got; ++i) {
            if (unsync && !deunsync.keep(piece[i])) continue;
            if (lengthBytes > 0) {
                --lengthBytes;
                continue;
            }
            piece[kept++] = piece[i];
        }
        inflater.feed(piece, kept);
    }
    if (inflater.state() == CntInflate::State::ended) {
        walk.inflated += inflater.inflated();
        return CntWalk::ok;
    }
    if (walk.space == Walk::Space::frame) return CntWalk::too_large;
    // The encryption flag set; the flags TagLib does not read cleared, so that the byte is never
    // 0xFF (in a tag unsynchronised as a whole, a 0x00 after it would be taken out).
    const unsigned char flags = walk.version == 3 ? (head[9] | 0x40) & 0xE0 : (head[9] | 0x04) & 0x4F;
    CntWalkMark mark{at + 9, flags, {}};
    std::memcpy(mark.frame, head, 4);
    walk.marks->push_back(mark);
    return CntWalk::ok;
}

// Returns: the offset just past the first 0 at or after at (before end), or at without one.
u64 pastText(CntWalkSource &source, u64 at, u64 end) {
    unsigned char piece[256];
    for (u64 from = at; from < end;) {
        const std::size_t got = source.read(from, piece, static_cast<std::size_t>(std::min<u64>(sizeof piece, end - from)));
        if (got == 0) break;
        if (const void *zero = std::memchr(piece, 0, got); zero != nullptr)
            return from + static_cast<u64>(static_cast<const unsigned char *>(zero) - piece) + 1;
        from += got;
    }
    return at;
}

CntWalk walkFrames(Walk &walk, CntWalkSource &source, u64 begin, u64 end, unsigned depth, bool top);

// The frames a chapter or table of contents embeds, from its field data [begin, end).
CntWalk walkEmbedded(Walk &walk, CntWalkSource &source, u64 begin, u64 end, bool chapter, unsigned depth) {
    const u64 size = end - begin;
    if (size < (chapter ? 18u : 6u)) return CntWalk::ok;
    u64 at = pastText(source, begin, end);
    if (chapter) {
        at += 16; // start and end times and offsets
    } else {
        unsigned char counts[2] = {};
        source.read(at + 1, counts + 1, 1);
        at += 2;
        for (unsigned i = 0; i < counts[1]; ++i) at = pastText(source, at, end);
    }
    if (at > end || end - at < kTagHeader) return CntWalk::ok;
    return walkFrames(walk, source, at, end, depth + 1, false);
}

// One frame at at, data running to end. Sets next to where its sibling starts, or leaves it at
// 0 when TagLib stops reading here.
CntWalk walkFrame(Walk &walk, CntWalkSource &source, u64 at, u64 end, unsigned depth, u64 *next) {
    *next = 0;
    const u64 headerSize = walk.version < 3 ? 6 : kTagHeader;
    unsigned char head[kTagHeader] = {};
    if (end - at < headerSize || source.read(at, head, headerSize) != headerSize) return CntWalk::ok;
    u64 size = 0;
    bool dataLength = false, compressed = false, encrypted = false, unsync = false;
    if (walk.version < 3) {
        if (!validId(head, 3)) return CntWalk::ok;
        size = (u64{head[3]} << 16) | (u64{head[4]} << 8) | head[5];
    } else if (walk.version == 3) {
        // iTunes writes 3-character ids into these tags, ended by a 0.
        if (!validId(head, head[3] == 0 ? 3 : 4)) return CntWalk::ok;
        size = plain32(head + 4);
        compressed = (head[9] & 0x80) != 0;
        encrypted = (head[9] & 0x40) != 0;
    } else {
        if (!validId(head, 4)) return CntWalk::ok;
        size = synchsafe32(head + 4);
        // iTunes writes plain sizes into these tags: TagLib takes the plain one when only it
        // leads to a frame id.
        if (size > 127 && !validIdAt(source, at + size + 10, end)) {
            const u64 plain = plain32(head + 4);
            if (validIdAt(source, at + plain + 10, end)) size = plain;
        }
        dataLength = (head[9] & 0x01) != 0;
        unsync = walk.tagUnsync || (head[9] & 0x02) != 0;
        compressed = (head[9] & 0x08) != 0;
        encrypted = (head[9] & 0x04) != 0;
    }
    if (size <= (dataLength ? 4u : 0u) || size > end - at) return CntWalk::ok;
    if (++walk.frames > CNT_WALK_MAX_FRAMES) return CntWalk::too_many;
    *next = at + headerSize + size;
    if (walk.marks != nullptr && walk.version >= 3 && compressed && !encrypted) {
        if (const CntWalk looked = lookInto(walk, source, at, headerSize, size, head, unsync); looked != CntWalk::ok)
            return looked;
    }
    const bool chapter = std::memcmp(head, "CHAP", 4) == 0;
    if (walk.version < 3 || encrypted || (!chapter && std::memcmp(head, "CTOC", 4) != 0)) return CntWalk::ok;
    if (depth + 1 > CNT_WALK_MAX_DEPTH) return CntWalk::too_deep;
    // Compressed frames are inflated before their fields are read: what they embed is out of
    // sight, and no real chapter is compressed.
    if (compressed) return CntWalk::hidden;
    const u64 fieldsAt = headerSize + (dataLength ? 4 : 0);
    if (!unsync) {
        u64 fieldsEnd = end;
        if (dataLength) {
            unsigned char length[4] = {};
            source.read(at + headerSize, length, 4);
            fieldsEnd = std::min<u64>(end, at + fieldsAt + synchsafe32(length));
        } else {
            fieldsEnd = std::min<u64>(end, at + headerSize + size);
        }
        if (at + fieldsAt > fieldsEnd) return CntWalk::ok;
        return walkEmbedded(walk, source, at + fieldsAt, fieldsEnd, chapter, depth);
    }
    // The frame's data is decoded before its fields are read, again at every level.
    const u64 encodedEnd = std::min<u64>(end, at + headerSize + size);
    if (encodedEnd - (at + headerSize) > CNT_WALK_MAX_DECODED - walk.decoded) return CntWalk::hidden;
    std::vector<unsigned char> frame(head, head + headerSize);
    const std::vector<unsigned char> body = decode(source, at + headerSize, encodedEnd);
    frame.insert(frame.end(), body.begin(), body.end());
    walk.decoded += body.size();
    u64 fieldsEnd = frame.size();
    if (dataLength) {
        if (frame.size() < fieldsAt) return CntWalk::ok;
        fieldsEnd = std::min<u64>(frame.size(), fieldsAt + synchsafe32(frame.data() + headerSize));
    }
    if (fieldsAt > fieldsEnd) return CntWalk::ok;
    const std::unique_ptr<CntWalkSource> decoded = cnt_walk_bytes_source(frame.data(), frame.size());
    const Walk::Space space = walk.space;
    walk.space = Walk::Space::frame;
    const CntWalk embedded = walkEmbedded(walk, *decoded, fieldsAt, fieldsEnd, chapter, depth);
    walk.space = space;
    return embedded;
}

// The frames of [begin, end): a tag's (top: a 0 byte starts the padding) or a frame's embedded
// ones, at nesting depth depth (1 for a tag's own frames).
CntWalk walkFrames(Walk &walk, CntWalkSource &source, u64 begin, u64 end, unsigned depth, bool top) {
    const u64 headerSize = walk.version < 3 ? 6 : kTagHeader;
    for (u64 at = begin; at < end && end - at > headerSize;) {
        if (top) {
            unsigned char first = 0;
            if (source.read(at, &first, 1) != 1 || first == 0) return CntWalk::ok;
        }
        u64 next = 0;
        if (const CntWalk frame = walkFrame(walk, source, at, end, depth, &next); frame != CntWalk::ok) return frame;
        if (next == 0) return CntWalk::ok;
        at = next;
    }
    return CntWalk::ok;
}

} // namespace

CntWalk cnt_walk_id3(CntWalkSource &source, u64 offset, bool magic, u64 *bytes, CntWalkMarks *marks) {
    if (bytes != nullptr) *bytes = 0;
    unsigned char head[kTagHeader];
    if (source.read(offset, head, sizeof head) != sizeof head) return CntWalk::ok;
    if (magic && std::memcmp(head, "ID3", 3) != 0) return CntWalk::ok;
    u64 tagSize = 0;
    for (int i = 6; i < 10; ++i) {
        if (head[i] & 0x80) return CntWalk::ok; // TagLib takes such a tag as empty
        tagSize = (tagSize << 7) | head[i];
    }
    if (tagSize == 0) return CntWalk::ok;
    // TagLib reads the header, then the declared size in one block (one no larger than the
    // whole file).
    if (bytes != nullptr) *bytes = kTagHeader + std::min<u64>(tagSize, source.size());
    Walk walk;
    walk.version = head[3];
    walk.marks = marks;
    const bool unsync = (head[5] & 0x80) != 0, extended = (head[5] & 0x40) != 0, footer = (head[5] & 0x10) != 0;
    walk.tagUnsync = unsync && walk.version >= 4;
    const u64 begin = offset + kTagHeader;
    u64 end = std::min<u64>(source.size(), begin + tagSize);
    if (begin > end) return CntWalk::ok;
    std::vector<unsigned char> decoded;
    std::unique_ptr<CntWalkSource> decodedSource;
    CntWalkSource *frames = &source;
    u64 first = begin;
    // Older tags are unsynchronised as a whole, and decoded as a whole before their frames are
    // read.
    if (unsync && walk.version <= 3) {
        if (end - begin > CNT_WALK_MAX_DECODED) return CntWalk::hidden;
        decoded = decode(source, begin, end);
        walk.decoded = decoded.size();
        decodedSource = cnt_walk_bytes_source(decoded.data(), decoded.size());
        frames = decodedSource.get();
        first = 0;
        end = decoded.size();
        walk.space = Walk::Space::tag;
    }
    if (extended) {
        unsigned char size[4];
        if (frames->read(first, size, 4) == 4) {
            const u64 skip = synchsafe32(size);
            if (skip <= end - first) first += skip;
        }
    }
    if (footer && end - first >= kTagHeader) end -= kTagHeader;
    const std::size_t marked = marks != nullptr ? marks->size() : 0;
    const CntWalk walked = walkFrames(walk, *frames, first, end, 1, true);
    if (walked != CntWalk::ok) return walked;
    if (walk.space == Walk::Space::tag && marks != nullptr &&
        !toEncoded(source, begin, std::min<u64>(source.size(), begin + tagSize), marks->data() + marked,
                   marks->data() + marks->size()))
        return CntWalk::too_large;
    if (bytes != nullptr) *bytes += walk.inflated;
    return CntWalk::ok;
}
