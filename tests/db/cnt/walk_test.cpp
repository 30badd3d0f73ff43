// The container walks that stand before TagLib: each container built here byte by byte at its
// bound and one past it, with the headers TagLib reads in odd ways (zero sizes, 64-bit sizes,
// sizes past the file, truncated headers, unsynchronised and compressed ID3 frames).
#include "db/cnt/cnt_file_tags.h"
#include "db/cnt/cnt_id3_inflate.h"
#include "db/cnt/cnt_song_check.h"
#include "db/cnt/cnt_song_new.h"
#include "db/cnt/cnt_walk.h"

#include "id3_build.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <pthread.h>

#include <cstdio>
#include <functional>
#include <algorithm>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace cnt_walk_test {

using Bytes = std::vector<unsigned char>;

Bytes text(const char *s) {
    return Bytes(s, s + std::char_traits<char>::length(s));
}

Bytes operator+(Bytes a, const Bytes &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

Bytes times(const Bytes &piece, std::size_t n) {
    Bytes out;
    out.reserve(piece.size() * n);
    for (std::size_t i = 0; i < n; ++i) out.insert(out.end(), piece.begin(), piece.end());
    return out;
}

Bytes be(u64 v, int n) {
    Bytes b(static_cast<std::size_t>(n));
    for (int i = n - 1; i >= 0; --i, v >>= 8) b[static_cast<std::size_t>(i)] = static_cast<unsigned char>(v);
    return b;
}

Bytes le(u64 v, int n) {
    Bytes b(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i, v >>= 8) b[static_cast<std::size_t>(i)] = static_cast<unsigned char>(v);
    return b;
}

Bytes syncsafe(u64 v) {
    return {static_cast<unsigned char>((v >> 21) & 0x7F), static_cast<unsigned char>((v >> 14) & 0x7F),
            static_cast<unsigned char>((v >> 7) & 0x7F), static_cast<unsigned char>(v & 0x7F)};
}

// ---- MP4 ----

Bytes atom(const char *name, const Bytes &body) {
    return be(8 + body.size(), 4) + text(name) + body;
}

// levels of nesting around inner, built from the inside out without copying what is inside at
// every level (20,000 levels stay quick): prefix(size of what it wraps, level) gives the bytes
// of each level before what it wraps.
Bytes nest(const Bytes &inner, unsigned levels, const std::function<Bytes(std::size_t, unsigned)> &prefix) {
    std::vector<Bytes> prefixes;
    std::size_t size = inner.size();
    for (unsigned level = levels; level > 0; --level) {
        prefixes.push_back(prefix(size, level));
        size += prefixes.back().size();
    }
    Bytes out;
    out.reserve(size);
    for (auto it = prefixes.rbegin(); it != prefixes.rend(); ++it) out.insert(out.end(), it->begin(), it->end());
    return out + inner;
}

// depth containers, "moov" and "trak" in turn, around an empty "free" atom.
Bytes nestedAtoms(unsigned depth) {
    return nest(atom("free", {}), depth, [](std::size_t size, unsigned level) {
        return be(8 + size, 4) + text(level % 2 == 1 ? "moov" : "trak");
    });
}

CntWalk walkMp4(const Bytes &file) {
    const auto source = cnt_walk_bytes_source(file.data(), file.size());
    return cnt_walk_mp4(*source);
}

struct Mp4Case {
    const char *name;
    std::function<Bytes()> file;
    CntWalk want;
};

TEST(CntWalkMp4, BoundsAndOddHeaders) {
    const unsigned max = CNT_WALK_MAX_DEPTH;
    const Mp4Case cases[] = {
        {"nested at the bound", [&] { return nestedAtoms(max); }, CntWalk::ok},
        {"nested one past", [&] { return nestedAtoms(max + 1); }, CntWalk::too_deep},
        {"20,000 nested", [] { return nestedAtoms(20000); }, CntWalk::too_deep},
        {"atoms at the bound", [] { return times(atom("free", {}), CNT_WALK_MAX_ATOMS); }, CntWalk::ok},
        {"atoms one past", [] { return times(atom("free", {}), CNT_WALK_MAX_ATOMS + 1); }, CntWalk::too_many},
        {"children count", [] { return atom("moov", times(atom("free", {}), CNT_WALK_MAX_ATOMS)); },
         CntWalk::too_many},
        {"truncated header", [&] { return nestedAtoms(max + 1) + Bytes{0, 0}; }, CntWalk::too_deep},
        {"cut inside the nest", [&] { Bytes f = nestedAtoms(max + 1); f.resize(8 * max - 3); return f; },
         CntWalk::ok},
        // Size 0 runs to the end of the file: its children are still read.
        {"zero size", [&] { return Bytes{0, 0, 0, 0} + text("moov") + nestedAtoms(max); }, CntWalk::too_deep},
        {"size below 8 ends the read", [&] { return Bytes{0, 0, 0, 7} + text("moov") + nestedAtoms(max + 1); },
         CntWalk::ok},
        // A size past the file is cut to it, as TagLib's reads come up short there.
        {"size past the file", [&] { return be(0xFFFFFFFF, 4) + text("moov") + nestedAtoms(max); },
         CntWalk::too_deep},
        {"64-bit size", [&] { return be(1, 4) + text("moov") + be(16 + 8 * (max + 1), 8) + nestedAtoms(max); },
         CntWalk::too_deep},
        {"64-bit size that overflows", [&] { return be(1, 4) + text("moov") + be(~0ull - 4, 8) + nestedAtoms(max); },
         CntWalk::ok},
        {"64-bit size cut off", [] { return be(1, 4) + text("moov") + Bytes{0, 0}; }, CntWalk::ok},
        // "meta" is a full atom unless a known child follows it at once; "stsd" skips 8 bytes.
        {"full meta", [&] { return atom("meta", Bytes{0, 0, 0, 0} + nestedAtoms(max)); }, CntWalk::too_deep},
        {"bare meta", [&] { return atom("meta", atom("hdlr", {}) + nestedAtoms(max)); }, CntWalk::too_deep},
        {"stsd", [&] { return atom("stsd", Bytes(8, 0) + nestedAtoms(max)); }, CntWalk::too_deep},
        {"other atoms are not entered", [&] { return atom("mdat", nestedAtoms(max + 1)); }, CntWalk::ok},
        {"empty file", [] { return Bytes{}; }, CntWalk::ok},
    };
    for (const Mp4Case &c : cases) EXPECT_EQ(walkMp4(c.file()), c.want) << c.name;
}

// ---- ID3 ----

struct Id3 {
    unsigned version = 3;
    unsigned char flags = 0;
};

Bytes frameHeader(const Id3 &tag, const char *id, std::size_t size, unsigned char flags) {
    return text(id) + (tag.version >= 4 ? syncsafe(size) : be(size, 4)) + Bytes{0, flags};
}

Bytes frame(const Id3 &tag, const char *id, const Bytes &body, unsigned char flags = 0) {
    return frameHeader(tag, id, body.size(), flags) + body;
}

Bytes title(const Id3 &tag) {
    return frame(tag, "TIT2", Bytes{0} + text("hi"));
}

// The fields of a chapter ("CHAP": its id, times and offsets) and of a table of contents
// ("CTOC": its id, flags, and two entries) before the frames they embed.
const Bytes kChapterFields = text("c") + Bytes{0} + Bytes(16, 0);
const Bytes kContentsFields = text("t") + Bytes{0, 3, 2} + text("a") + Bytes{0} + text("b") + Bytes{0};

Bytes chapter(const Id3 &tag, const Bytes &embedded) {
    return frame(tag, "CHAP", kChapterFields + embedded);
}

// Frames depth deep: depth - 1 chapters (or tables) around a title.
Bytes nestedFrames(const Id3 &tag, unsigned depth, bool tables = false, unsigned char flags = 0) {
    const Bytes &fields = tables ? kContentsFields : kChapterFields;
    return nest(title(tag), depth - 1, [&](std::size_t size, unsigned) {
        return frameHeader(tag, tables ? "CTOC" : "CHAP", fields.size() + size, flags) + fields;
    });
}

Bytes id3Tag(const Id3 &tag, const Bytes &frames) {
    return text("ID3") + Bytes{static_cast<unsigned char>(tag.version), 0, tag.flags} + syncsafe(frames.size()) +
           frames;
}

Bytes unsynchronised(const Bytes &data) {
    Bytes out;
    for (unsigned char b : data) {
        out.push_back(b);
        if (b == 0xFF) out.push_back(0);
    }
    return out;
}

// A chapter of times all 0xFF, its data unsynchronised, embedding frames.
Bytes encodedChapter(const Id3 &tag, unsigned char flags, const Bytes &embedded) {
    const Bytes data = unsynchronised(text("c") + Bytes{0} + Bytes(16, 0xFF) + embedded);
    return frameHeader(tag, "CHAP", data.size(), flags) + data;
}

CntWalk walkId3(const Bytes &file) {
    const auto source = cnt_walk_bytes_source(file.data(), file.size());
    return cnt_walk_id3(*source, 0, true);
}

struct Id3Case {
    const char *name;
    std::function<Bytes()> file;
    CntWalk want;
};

TEST(CntWalkId3, ChaptersAndCounts) {
    const unsigned max = CNT_WALK_MAX_DEPTH;
    const Id3 v3, v4{4, 0};
    const Id3 v4unsync{4, 0x80}, v3unsync{3, 0x80};
    // A chapter whose embedded frames are behind a compression or encryption flag.
    const auto flagged = [&](unsigned char flags) { return id3Tag(v4, nestedFrames(v4, max + 1, false, flags)); };
    const Id3Case cases[] = {
        {"v2.3 at the bound", [&] { return id3Tag(v3, nestedFrames(v3, max)); }, CntWalk::ok},
        {"v2.3 one past", [&] { return id3Tag(v3, nestedFrames(v3, max + 1)); }, CntWalk::too_deep},
        {"30,000 chapters", [&] { return id3Tag(v3, nestedFrames(v3, 30000)); }, CntWalk::too_deep},
        {"v2.4 one past", [&] { return id3Tag(v4, nestedFrames(v4, max + 1)); }, CntWalk::too_deep},
        {"v2.4 at the bound", [&] { return id3Tag(v4, nestedFrames(v4, max)); }, CntWalk::ok},
        {"tables one past", [&] { return id3Tag(v3, nestedFrames(v3, max + 1, true)); }, CntWalk::too_deep},
        {"tables at the bound", [&] { return id3Tag(v3, nestedFrames(v3, max, true)); }, CntWalk::ok},
        {"frames at the bound", [&] { return id3Tag(v3, times(title(v3), CNT_WALK_MAX_FRAMES)); }, CntWalk::ok},
        {"frames one past", [&] { return id3Tag(v3, times(title(v3), CNT_WALK_MAX_FRAMES + 1)); },
         CntWalk::too_many},
        {"embedded frames count",
         [&] { return id3Tag(v3, chapter(v3, times(title(v3), CNT_WALK_MAX_FRAMES))); }, CntWalk::too_many},
        // TagLib decodes each frame of these before reading its fields: what the chapter embeds
        // lines up only once its 0xFF times are decoded.
        {"v2.4 tag unsynchronised", [&] { return id3Tag(v4unsync, encodedChapter(v4, 0, nestedFrames(v4, max))); },
         CntWalk::too_deep},
        {"v2.4 frame unsynchronised", [&] { return id3Tag(v4, encodedChapter(v4, 0x02, nestedFrames(v4, max))); },
         CntWalk::too_deep},
        {"v2.4 sizes past 127", [&] { return id3Tag(v4, frame(v4, "TXXX", Bytes(200, 'a')) + nestedFrames(v4, max + 1)); },
         CntWalk::too_deep},
        // iTunes writes plain sizes into v2.4 tags; TagLib takes one when only it leads to a frame.
        {"v2.4 plain sizes",
         [&] {
             return id3Tag(v4, text("TXXX") + be(300, 4) + Bytes{0, 0} + Bytes(300, 'a') + nestedFrames(v4, max + 1));
         },
         CntWalk::too_deep},
        {"v2.3 tag unsynchronised whole",
         [&] { return id3Tag(v3unsync, unsynchronised(nestedFrames(v3, max + 1))); }, CntWalk::too_deep},
        {"compressed chapter", [&] { return flagged(0x08); }, CntWalk::hidden},
        {"encrypted chapter is not read", [&] { return flagged(0x04); }, CntWalk::ok},
        {"padding ends the frames", [&] { return id3Tag(v3, Bytes(20, 0) + nestedFrames(v3, max + 1)); },
         CntWalk::ok},
        {"tag size past the file", [&] {
             Bytes f = id3Tag(v3, nestedFrames(v3, max + 1));
             const Bytes big = syncsafe(0x0FFFFFFF);
             std::copy(big.begin(), big.end(), f.begin() + 6);
             return f;
         }, CntWalk::too_deep},
        {"frame size past the tag",
         [&] { return id3Tag(v3, frameHeader(v3, "CHAP", 1u << 20, 0) + kChapterFields + nestedFrames(v3, max + 1)); },
         CntWalk::ok},
        {"frame size past the file", [&] {
             return id3Tag(v3, frameHeader(v3, "CHAP", 0xFFFFFFFF, 0) + kChapterFields + nestedFrames(v3, max + 1));
         }, CntWalk::ok},
        {"truncated header", [] { return text("ID3") + Bytes{3, 0}; }, CntWalk::ok},
        {"tag size with a high bit", [&] {
             Bytes f = id3Tag(v3, nestedFrames(v3, max + 1));
             f[6] = 0x80;
             return f;
         }, CntWalk::ok},
        {"no tag", [] { return text("RIFF") + Bytes(20, 0); }, CntWalk::ok},
    };
    for (const Id3Case &c : cases) EXPECT_EQ(walkId3(c.file()), c.want) << c.name;
}

// ---- RIFF, AIFF ----

Bytes chunk(const char *name, const Bytes &body, bool big_endian) {
    Bytes out = text(name) + (big_endian ? be(body.size(), 4) : le(body.size(), 4)) + body;
    if (body.size() % 2 == 1) out.push_back(0);
    return out;
}

Bytes riff(const Bytes &chunks, bool big_endian) {
    return text(big_endian ? "FORM" : "RIFF") + (big_endian ? be(4 + chunks.size(), 4) : le(4 + chunks.size(), 4)) +
           text(big_endian ? "AIFF" : "WAVE") + chunks;
}

struct RiffCase {
    const char *name;
    std::function<Bytes(bool)> chunks;
    CntWalk want;
};

TEST(CntWalkRiff, ChunksAndTags) {
    const unsigned max = CNT_WALK_MAX_DEPTH;
    const Id3 v3;
    const RiffCase cases[] = {
        {"chunks at the bound", [](bool b) { return times(chunk("JUNK", {}, b), CNT_WALK_MAX_CHUNKS); },
         CntWalk::ok},
        {"chunks one past", [](bool b) { return times(chunk("JUNK", {}, b), CNT_WALK_MAX_CHUNKS + 1); },
         CntWalk::too_many},
        {"odd sizes padded", [](bool b) { return times(chunk("JUNK", {1}, b), CNT_WALK_MAX_CHUNKS + 1); },
         CntWalk::too_many},
        {"a bad name ends the list",
         [](bool b) { return chunk("\x01UNK", {}, b) + times(chunk("JUNK", {}, b), CNT_WALK_MAX_CHUNKS + 1); },
         CntWalk::ok},
        {"a size past the file ends the list",
         [](bool b) {
             return text("JUNK") + Bytes{0xFF, 0xFF, 0xFF, 0xFF} + times(chunk("JUNK", {}, b), CNT_WALK_MAX_CHUNKS + 1);
         },
         CntWalk::ok},
        {"chapters in an id3 chunk", [&](bool b) { return chunk("id3 ", id3Tag(v3, nestedFrames(v3, max + 1)), b); },
         CntWalk::too_deep},
        {"chapters in an ID3 chunk", [&](bool b) { return chunk("ID3 ", id3Tag(v3, nestedFrames(v3, max + 1)), b); },
         CntWalk::too_deep},
        {"chapters at the bound", [&](bool b) { return chunk("id3 ", id3Tag(v3, nestedFrames(v3, max)), b); },
         CntWalk::ok},
        // TagLib does not list a chunk that runs past the file, nor read a tag in it.
        {"a tag chunk past the file",
         [&](bool b) {
             return text("id3 ") + Bytes{0x7F, 0xFF, 0xFF, 0x7F} + id3Tag(v3, nestedFrames(v3, max + 1));
         },
         CntWalk::ok},
        {"a cut chunk header", [](bool b) { return chunk("JUNK", {}, b) + text("JU"); }, CntWalk::ok},
    };
    for (const bool bigEndian : {false, true}) {
        for (const RiffCase &c : cases) {
            const Bytes file = riff(c.chunks(bigEndian), bigEndian);
            const auto source = cnt_walk_bytes_source(file.data(), file.size());
            EXPECT_EQ(cnt_walk_riff(*source, bigEndian), c.want) << c.name << (bigEndian ? " (AIFF)" : " (WAV)");
        }
    }
}

// ---- FLAC ----

Bytes block(unsigned char type, const Bytes &body, bool last) {
    return Bytes{static_cast<unsigned char>(type | (last ? 0x80 : 0))} + be(body.size(), 3) + body;
}

Bytes blocks(std::size_t n) {
    Bytes out = text("fLaC") + times(block(1, {0, 0}, false), n - 1) + block(1, {}, true);
    return out + Bytes(16, 0xFF);
}

TEST(CntWalkFlac, BlocksAndLeadingTag) {
    const Id3 v3;
    struct Case {
        const char *name;
        Bytes file;
        CntWalk want;
    };
    const Case cases[] = {
        {"blocks at the bound", blocks(CNT_WALK_MAX_BLOCKS), CntWalk::ok},
        {"blocks one past", blocks(CNT_WALK_MAX_BLOCKS + 1), CntWalk::too_many},
        {"the last block ends the list", text("fLaC") + block(0, {}, true) + blocks(CNT_WALK_MAX_BLOCKS + 1),
         CntWalk::ok},
        {"after a leading tag", id3Tag(v3, title(v3)) + blocks(CNT_WALK_MAX_BLOCKS + 1), CntWalk::too_many},
        {"a marker inside the leading tag",
         id3Tag(v3, frame(v3, "TXXX", text("fLaC") + block(0, {}, true))) + blocks(CNT_WALK_MAX_BLOCKS + 1),
         CntWalk::too_many},
        {"chapters in a leading tag", id3Tag(v3, nestedFrames(v3, CNT_WALK_MAX_DEPTH + 1)) + blocks(1),
         CntWalk::too_deep},
        {"a block cut off", text("fLaC") + Bytes{1, 0}, CntWalk::ok},
        {"no marker", Bytes(100, 0), CntWalk::ok},
    };
    for (const Case &c : cases) {
        const auto source = cnt_walk_bytes_source(c.file.data(), c.file.size());
        EXPECT_EQ(cnt_walk_flac(*source), c.want) << c.name;
    }
}

// ---- Bytes of the items TagLib reads whole ----

// A file of declared items whose bodies are never made: what lies between the pieces written
// reads as zeros, as a sparse file's holes do, so items of gigabytes cost nothing here.
class SparseSource final : public CntWalkSource {
  public:
    // Appends bytes at the end; skip(n) leaves n zeros after them.
    SparseSource &put(const Bytes &bytes) {
        pieces_.emplace_back(size_, bytes);
        size_ += bytes.size();
        return *this;
    }
    SparseSource &skip(u64 n) {
        size_ += n;
        return *this;
    }

    std::size_t read(u64 offset, unsigned char *out, std::size_t n) override {
        if (offset >= size_) return 0;
        n = static_cast<std::size_t>(std::min<u64>(n, size_ - offset));
        std::fill(out, out + n, 0);
        for (const auto &[at, bytes] : pieces_) {
            const u64 from = std::max(at, offset), to = std::min(at + bytes.size(), offset + n);
            for (u64 i = from; i < to; ++i) out[i - offset] = bytes[static_cast<std::size_t>(i - at)];
        }
        return n;
    }
    u64 size() const override { return size_; }

  private:
    std::vector<std::pair<u64, Bytes>> pieces_;
    u64 size_ = 0;
};

constexpr u64 kItem = CNT_WALK_MAX_ITEM_BYTES, kAll = CNT_WALK_MAX_TAG_BYTES;

// A WAV or AIFF file whose chunks (name, size) follow one another, their bodies zeros; a chunk
// given with a head starts with it.
SparseSource riffOf(bool big, const std::vector<std::tuple<const char *, u64, Bytes>> &chunks) {
    u64 total = 4;
    for (const auto &[name, size, head] : chunks) total += 8 + size + (size % 2);
    SparseSource file;
    file.put(text(big ? "FORM" : "RIFF") + (big ? be(total, 4) : le(total, 4)) + text(big ? "AIFF" : "WAVE"));
    for (const auto &[name, size, head] : chunks)
        file.put(text(name) + (big ? be(size, 4) : le(size, 4)) + head).skip(size + (size % 2) - head.size());
    return file;
}

// An ID3v2.4 tag's header declaring size bytes after it.
Bytes id3Header(u64 size) {
    return text("ID3") + Bytes{4, 0, 0} + syncsafe(size);
}

// An MP4 file: moov/udta/meta/ilst around one item of size bytes named item, after a "mvhd" of
// mvhd bytes.
SparseSource mp4Of(const char *item, u64 size, u64 mvhd = 108) {
    const u64 ilst = 8 + size, meta = 12 + ilst, udta = 8 + meta, moov = 8 + mvhd + udta;
    SparseSource file;
    file.put(atom("ftyp", text("M4A ") + Bytes(4, 0)));
    file.put(be(moov, 4) + text("moov") + be(mvhd, 4) + text("mvhd")).skip(mvhd - 8);
    file.put(be(udta, 4) + text("udta") + be(meta, 4) + text("meta") + Bytes(4, 0) + be(ilst, 4) + text("ilst") +
             be(size, 4) + text(item))
        .skip(size - 8);
    return file;
}

// A FLAC file: STREAMINFO, then blocks of the sizes given (APPLICATION, or type), the last flagged.
SparseSource flacOf(const std::vector<u64> &sizes, unsigned char type = 2) {
    SparseSource file;
    file.put(text("fLaC") + block(0, Bytes(34, 0), sizes.empty()));
    for (std::size_t i = 0; i < sizes.size(); ++i)
        file.put(Bytes{static_cast<unsigned char>(type | (i + 1 == sizes.size() ? 0x80 : 0))} + be(sizes[i], 3))
            .skip(sizes[i]);
    return file;
}

// Every item TagLib reads whole is bounded in bytes, alone and all together, at the bound and one
// byte past it; the items it never reads whole (the sound, padding, atoms it skips) are not.
TEST(CntWalkBytes, ItemsTagLibReadsWholeAreBoundedInBytes) {
    const u64 big = 1ull << 30;
    struct Case {
        const char *name;
        std::function<SparseSource()> file;
        std::function<CntWalk(CntWalkSource &)> walk;
        CntWalk want;
    };
    const auto wav = [](CntWalkSource &s) { return cnt_walk_riff(s, false); };
    const auto aiff = [](CntWalkSource &s) { return cnt_walk_riff(s, true); };
    const auto flac = [](CntWalkSource &s) { return cnt_walk_flac(s); };
    const auto mp4 = [](CntWalkSource &s) { return cnt_walk_mp4(s); };
    const Case cases[] = {
        {"a LIST at the bound", [&] { return riffOf(false, {{"LIST", kItem, text("INFO")}}); }, wav, CntWalk::ok},
        {"a LIST one past", [&] { return riffOf(false, {{"LIST", kItem + 1, text("INFO")}}); }, wav,
         CntWalk::too_large},
        {"a fmt one past", [&] { return riffOf(false, {{"fmt ", kItem + 1, {}}}); }, wav, CntWalk::too_large},
        {"a fact one past", [&] { return riffOf(false, {{"fact", kItem + 1, {}}}); }, wav, CntWalk::too_large},
        {"two LISTs at the bound of all",
         [&] { return riffOf(false, {{"LIST", kItem, {}}, {"LIST", kAll - kItem, {}}}); }, wav, CntWalk::ok},
        {"three LISTs past the bound of all",
         [&] { return riffOf(false, {{"LIST", kItem, {}}, {"LIST", kAll - kItem, {}}, {"LIST", 1, {}}}); }, wav,
         CntWalk::too_large},
        {"a gigabyte of sound and padding", [&] { return riffOf(false, {{"data", big, {}}, {"JUNK", big, {}}}); },
         wav, CntWalk::ok},
        {"an ID3 tag at the bound", [&] { return riffOf(false, {{"ID3 ", kItem, id3Header(kItem - 10)}}); }, wav,
         CntWalk::ok},
        {"an ID3 tag one past", [&] { return riffOf(false, {{"ID3 ", kItem + 1, id3Header(kItem - 9)}}); }, wav,
         CntWalk::too_large},
        // TagLib reads the tag at its own size, past a small chunk's end.
        {"an id3 chunk whose tag declares more",
         [&] { return riffOf(false, {{"id3 ", 10, id3Header(200u << 20)}, {"data", big, {}}}); }, wav,
         CntWalk::too_large},
        {"an AIFF COMM one past", [&] { return riffOf(true, {{"COMM", kItem + 1, {}}}); }, aiff, CntWalk::too_large},
        {"an AIFF ID3 tag one past", [&] { return riffOf(true, {{"ID3 ", kItem + 1, id3Header(kItem - 9)}}); }, aiff,
         CntWalk::too_large},
        {"AIFF sound", [&] { return riffOf(true, {{"SSND", big, {}}}); }, aiff, CntWalk::ok},
        {"FLAC blocks at the bound of all", [&] { return flacOf({kItem - 1, kAll - 34 - (kItem - 1)}); }, flac,
         CntWalk::ok},
        {"FLAC blocks one past", [&] { return flacOf({kItem - 1, kAll - 34 - (kItem - 1) + 1}); }, flac,
         CntWalk::too_large},
        {"FLAC sixty-four largest blocks", [&] { return flacOf(std::vector<u64>(64, kItem - 1)); }, flac,
         CntWalk::too_large},
        {"a FLAC leading tag one past",
         [&] {
             SparseSource file;
             file.put(id3Header(kItem - 9)).skip(kItem - 9);
             file.put(text("fLaC") + block(0, Bytes(34, 0), true));
             return file;
         },
         flac, CntWalk::too_large},
        {"an ilst item at the bound", [&] { return mp4Of("\xa9nam", kItem); }, mp4, CntWalk::ok},
        {"an ilst item one past", [&] { return mp4Of("\xa9nam", kItem + 1); }, mp4, CntWalk::too_large},
        {"a cover item one past", [&] { return mp4Of("covr", kItem + 1); }, mp4, CntWalk::too_large},
        {"a movie header one past", [&] { return mp4Of("\xa9nam", 16, kItem + 1); }, mp4, CntWalk::too_large},
        {"a gigabyte of media data",
         [&] {
             SparseSource file = mp4Of("\xa9nam", 16);
             file.put(be(big, 4) + text("mdat")).skip(big - 8);
             return file;
         },
         mp4, CntWalk::ok},
    };
    for (const Case &c : cases) {
        SparseSource file = c.file();
        EXPECT_EQ(c.walk(file), c.want) << c.name;
    }
    EXPECT_STRNE(cnt_walk_text(CntWalk::too_large), "");
}

// ---- Files ----

TEST(CntWalkFile, ByFormatThroughTheFile) {
    orvtest::TempDir dir;
    const std::string path = dir.file("song");
    orvtest::writeFileBytes(path, nestedAtoms(CNT_WALK_MAX_DEPTH + 1));
    EXPECT_EQ(cnt_walk_song_file(path.c_str(), "MP4"), CntWalk::too_deep);
    EXPECT_EQ(cnt_walk_song_file(path.c_str(), "WAV"), CntWalk::ok);
    // TagLib would guess a reader of its own for these: none goes unwalked.
    EXPECT_EQ(cnt_walk_song_file(path.c_str(), "OGG"), CntWalk::hidden);
    EXPECT_EQ(cnt_walk_song_file(path.c_str(), nullptr), CntWalk::hidden);
    EXPECT_EQ(cnt_walk_song_file(dir.file("missing").c_str(), "MP4"), CntWalk::ok);
    EXPECT_EQ(cnt_walk_song_file(dir.path().c_str(), "MP4"), CntWalk::hidden);
    EXPECT_STREQ(cnt_walk_text(CntWalk::ok), "");
    EXPECT_STRNE(cnt_walk_text(CntWalk::too_deep), "");
}

} // namespace cnt_walk_test

namespace cnt_walk_test {

// The stack a reader takes, measured: the reader runs on a thread whose stack is a buffer of our
// own, filled with a pattern; what is overwritten from the top down is what it used.
struct StackRun {
    std::function<void()> work;
};

std::size_t stackUsed(std::size_t size, const std::function<void()> &work) {
    std::vector<unsigned char> stack(size, 0xA5);
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstack(&attr, stack.data(), stack.size());
    StackRun run{work};
    pthread_t thread;
    if (pthread_create(&thread, &attr, [](void *arg) -> void * {
            static_cast<StackRun *>(arg)->work();
            return nullptr;
        }, &run) != 0)
        return size;
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
    std::size_t untouched = 0;
    while (untouched < stack.size() && stack[untouched] == 0xA5) ++untouched;
    return stack.size() - untouched;
}

#ifdef ORV_SANITIZED
constexpr std::size_t kStackFactor = 4; // as the thread helper gives every thread
#else
constexpr std::size_t kStackFactor = 1;
#endif

// Files at the walk's bounds, read as the drive set-up thread reads them: the reader takes at
// most a quarter of that thread's stack.
TEST(CntWalkStack, ReaderAtTheBoundsFitsTheSetUpThread) {
    orvtest::TempDir dir;
    const unsigned max = CNT_WALK_MAX_DEPTH;
    const Id3 v3, v4{4, 0};
    struct Case {
        const char *name;
        Bytes file;
    };
    const Case cases[] = {
        {"deep.m4a", nestedAtoms(max)},
        {"meta.m4a", atom("moov", atom("udta", atom("meta", Bytes{0, 0, 0, 0} + nestedAtoms(max - 3))))},
        {"chapters.wav", riff(chunk("id3 ", id3Tag(v3, nestedFrames(v3, max)), false), false)},
        {"tables.wav", riff(chunk("ID3 ", id3Tag(v4, nestedFrames(v4, max, true)), false), false)},
        {"chapters.aiff", riff(chunk("ID3 ", id3Tag(v4, nestedFrames(v4, max)), true), true)},
        {"chapters.flac", id3Tag(v3, nestedFrames(v3, max)) + blocks(CNT_WALK_MAX_BLOCKS)},
        {"chunks.wav", riff(times(chunk("JUNK", {}, false), CNT_WALK_MAX_CHUNKS), false)},
    };
    const std::size_t stack = CNT_TAG_READER_STACK * kStackFactor;
    for (const Case &c : cases) {
        const std::string path = dir.file(c.name);
        orvtest::writeFileBytes(path, c.file);
        ASSERT_EQ(cnt_walk_song_file(path.c_str(), cnt_format_of(path.c_str())), CntWalk::ok) << c.name;
        const std::size_t used = stackUsed(stack, [&] {
            DbSongRec *song = cnt_new_song_rec(1, 1, path.c_str(), 0);
            cnt_read_file_tags(path.c_str(), c.file.size(), song);
            db_free_song_rec(song);
        });
        EXPECT_LT(used, stack / 4) << c.name;
        std::printf("%s: %zu bytes of stack\n", c.name, used);
    }
}

} // namespace cnt_walk_test

namespace cnt_walk_inflate_test {

using namespace id3build;

struct Walked {
    CntWalk result;
    u64 bytes;
    CntWalkMarks marks;
};

Walked walkWithMarks(const Bytes &file) {
    Walked w{CntWalk::ok, 0, {}};
    const auto source = cnt_walk_bytes_source(file.data(), file.size());
    w.result = cnt_walk_id3(*source, 0, true, &w.bytes, &w.marks);
    return w;
}

// Walks a WAV file whose "ID3 " chunk holds tag, as TagLib is to read it.
CntWalk walkWavOf(const Bytes &tag) {
    Bytes chunk = join(join(bytesOf("ID3 "), littleEndian(tag.size(), 4)), tag);
    if (tag.size() % 2 != 0) chunk.push_back(0);
    const Bytes file = join(join(bytesOf("RIFF"), littleEndian(4 + chunk.size(), 4)), join(bytesOf("WAVE"), chunk));
    const auto source = cnt_walk_bytes_source(file.data(), file.size());
    CntWalkMarks marks;
    return cnt_walk_riff(*source, false, &marks);
}

// A chapter frame embedding frames (its data unsynchronised on its own in an ID3v2.4 tag when
// form says so).
Bytes chapterOf(const Form &form, const Bytes &embedded) {
    return plainFrame(form, "CHAP", join(join(bytesOf("c"), Bytes(17, 0)), embedded));
}

// Compressed frames are inflated as TagLib will inflate them: a frame whose data ends within it
// and within the bound is left to TagLib and counted; any other gets a mark at its second flag
// byte that shows it encrypted, where TagLib reads that byte (in a tag unsynchronised as a whole,
// the byte it was decoded from).
TEST(CntWalkId3, CompressedFramesAreMarkedWhereTagLibWouldInflatePastTheBound) {
    const Bytes title = compressedText(kV24, "TIT2", latin1("Title"));
    const Bytes past = latin1(std::string(CNT_ID3_MAX_TEXT_FRAME, 'p'));
    // A zlib stream cut in two: the frame holds its first half, a private frame after it the rest.
    const Bytes whole = deflated(past);
    const Bytes firstHalf(whole.begin(), whole.begin() + static_cast<long>(whole.size() / 2));
    const Bytes secondHalf(whole.begin() + static_cast<long>(whole.size() / 2), whole.end());
    // Bytes 0xFF before the frame: unsynchronisation adds a byte for each.
    const Bytes ffs = plainFrame(kV23, "TXXX", Bytes(40, 0xFF));
    struct Case {
        const char *name;
        Bytes file;
        CntWalk want;
        std::vector<u64> marked; // where, in the file
        unsigned char shown;     // what TagLib is shown at the first
    };
    const Case cases[] = {
        {"within the bound", tag(kV24, title), CntWalk::ok, {}, 0},
        {"ID3v2.4 past the bound", tag(kV24, compressedText(kV24, "TIT2", past)), CntWalk::ok, {19}, 0x0D},
        {"ID3v2.3 past the bound", tag(kV23, compressedText(kV23, "TIT2", past)), CntWalk::ok, {19}, 0xC0},
        {"ID3v2.4 unsynchronised frame past the bound", tag(kV24Unsync, compressedText(kV24Unsync, "TIT2", past)),
         CntWalk::ok, {19}, 0x0F},
        {"ID3v2.3 unsynchronised as a whole, after bytes 0xFF",
         tag(kV23Unsync, join(ffs, compressedText(kV23Unsync, "TIT2", past))), CntWalk::ok, {10 + 50 + 40 + 9}, 0xC0},
        {"data that runs on into the next frame",
         tag(kV24, join(compressedFrame(kV24, "TIT2", firstHalf, past.size()), plainFrame(kV24, "PRIV", secondHalf))),
         CntWalk::ok, {19}, 0x0D},
        {"data that is no zlib data", tag(kV24, compressedFrame(kV24, "TIT2", bytesOf("plain text"), 10)), CntWalk::ok,
         {19}, 0x0D},
        {"in a chapter", tag(kV24, chapterOf(kV24, compressedText(kV24, "TIT2", past))), CntWalk::ok,
         {10 + 10 + 18 + 9}, 0x0D},
        {"in a chapter decoded on its own", tag(kV24Unsync, chapterOf(kV24Unsync, compressedText(kV24, "TIT2", past))),
         CntWalk::too_large, {}, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const Walked w = walkWithMarks(c.file);
        EXPECT_EQ(w.result, c.want);
        if (w.result != CntWalk::ok) continue;
        ASSERT_EQ(w.marks.size(), c.marked.size());
        for (std::size_t i = 0; i < c.marked.size(); ++i) {
            EXPECT_EQ(w.marks[i].offset, c.marked[i]);
            EXPECT_STREQ(w.marks[i].frame, "TIT2");
            // The mark's byte is the frame's flag byte as it stands in the file.
            const unsigned char flags = c.file[static_cast<std::size_t>(c.marked[i])];
            EXPECT_TRUE(flags == 0x80 || (flags & 0x08) != 0) << int(flags);
        }
        if (!c.marked.empty()) {
            EXPECT_EQ(w.marks[0].value, c.shown);
        }
    }
    // What a frame left to TagLib inflates to counts among what it reads whole; without marks
    // asked for, nothing is inflated.
    const Bytes file = tag(kV24, title);
    EXPECT_EQ(walkWithMarks(file).bytes, file.size() + 6);
    const auto source = cnt_walk_bytes_source(file.data(), file.size());
    u64 bytes = 0;
    EXPECT_EQ(cnt_walk_id3(*source, 0, true, &bytes), CntWalk::ok);
    EXPECT_EQ(bytes, file.size());
}

// An encrypted frame is never inflated by TagLib, whatever its compression flag says; frames
// within the bound that together inflate past what TagLib may read make the tag too large.
TEST(CntWalkId3, EncryptedFramesAndTheBytesFramesInflateTo) {
    Bytes encrypted = compressedFrame(kV24, "TIT2", zerosDeflated(16), 16u << 20);
    encrypted[9] |= 0x04;
    EXPECT_TRUE(walkWithMarks(tag(kV24, encrypted)).marks.empty());
    const Bytes full = compressedText(kV24, "TPE1", Bytes(CNT_ID3_MAX_TEXT_FRAME, 0));
    const auto many = [&](std::size_t n) {
        Bytes frames;
        for (std::size_t i = 0; i < n; ++i) frames.insert(frames.end(), full.begin(), full.end());
        return walkWavOf(tag(kV24, frames));
    };
    const std::size_t fit = CNT_WALK_MAX_ITEM_BYTES / CNT_ID3_MAX_TEXT_FRAME;
    EXPECT_EQ(many(fit / 2), CntWalk::ok);
    EXPECT_EQ(many(fit + 1), CntWalk::too_large);
}

} // namespace cnt_walk_inflate_test
