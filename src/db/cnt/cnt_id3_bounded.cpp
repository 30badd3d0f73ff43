#include "db/cnt/cnt_id3_bounded.h"
#include "db/cnt/cnt_picture.h"
#include "db/cnt/cnt_walk.h"

#include "orvsys/orvint.h"
#include "orvsys/ufopen.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

constexpr std::size_t kHeaderBytes = 10;
constexpr long kV1Bytes = 128;
// Comment frames kept: the library reads the first one with text.
constexpr int kCommentsKept = 4;
// Tags followed through SEEK frames, one after another (a real file has at most one).
constexpr int kSeekedTags = 8;
// A frame's data is read through a buffer of this size.
constexpr std::size_t kPiece = 4096;

// The frames the library reads, and SEEK, which leads libid3tag to a further tag.
constexpr std::array<std::string_view, 13> kFrames4{"TIT2", "TPE1", "TALB", "TCON", "COMM", "TDRC", "TYER",
                                                    "TLEN", "TRCK", "TBPM", "TKEY", "APIC", "SEEK"};
constexpr std::array<std::string_view, 11> kFrames2{"TT2", "TP1", "TAL", "TCO", "COM", "TYE",
                                                    "TLE", "TRK", "TBP", "TKE", "PIC"};

u32 syncsafe(const unsigned char *b) {
    return (static_cast<u32>(b[0] & 0x7F) << 21) | (static_cast<u32>(b[1] & 0x7F) << 14) |
           (static_cast<u32>(b[2] & 0x7F) << 7) | static_cast<u32>(b[3] & 0x7F);
}

void putSyncsafe(unsigned char *b, u32 v) {
    for (int i = 3; i >= 0; --i) {
        b[i] = static_cast<unsigned char>(v & 0x7F);
        v >>= 7;
    }
}

u32 bigEndian(const unsigned char *b, int n) {
    u32 v = 0;
    for (int i = 0; i < n; ++i) v = (v << 8) | b[i];
    return v;
}

void putBigEndian(unsigned char *b, int n, u32 v) {
    for (int i = n - 1; i >= 0; --i) {
        b[i] = static_cast<unsigned char>(v & 0xFF);
        v >>= 8;
    }
}

// The body of a tag as a stream of bytes, unsynchronisation of the whole tag undone (ID3v2.2 and
// 2.3 apply it to the tag as a whole), read through stdio's buffer whatever the tag's size.
class Body {
  public:
    // Needs: file at the body's first byte, size bytes of it within the file.
    Body(FILE *file, u32 size, bool unsync) : file_(file), left_(size), unsync_(unsync) {}
    // Reads n bytes into out, or skips them when out is null. Returns: false at the tag's end.
    bool read(unsigned char *out, u32 n) {
        if (!unsync_) {
            if (n > left_) return false;
            left_ -= n;
            if (out == nullptr) return std::fseek(file_, static_cast<long>(n), SEEK_CUR) == 0;
            return std::fread(out, 1, n, file_) == n;
        }
        for (u32 i = 0; i < n; ++i) {
            const int c = next();
            if (c < 0) return false;
            if (out != nullptr) out[i] = static_cast<unsigned char>(c);
        }
        return true;
    }

  private:
    int next() {
        for (;;) {
            if (left_ == 0) return -1;
            const int c = getc_unlocked(file_);
            if (c == EOF) return -1;
            --left_;
            if (deunsync_.keep(static_cast<unsigned char>(c))) return c;
        }
    }
    FILE *file_;
    u32 left_;
    bool unsync_;
    CntDeunsync deunsync_;
};

struct Layout {
    int major;         // 2, 3 or 4
    int idBytes;       // 3 or 4
    int frameHeader;   // 6 or 10
    bool wholeUnsync;  // the tag as a whole is unsynchronised
};

struct Frame {
    std::string_view id;
    u32 size;
    unsigned char flags; // the second flag byte: how the data is stored
};

// Returns: false at padding or the tag's end.
bool readFrameHeader(Body &body, const Layout &l, unsigned char *header, Frame *f) {
    if (!body.read(header, static_cast<u32>(l.frameHeader))) return false;
    for (int i = 0; i < l.idBytes; ++i) {
        const unsigned char c = header[i];
        if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
    }
    f->id = std::string_view(reinterpret_cast<const char *>(header), static_cast<std::size_t>(l.idBytes));
    f->size = l.major == 2   ? bigEndian(header + 3, 3)
              : l.major == 4 ? syncsafe(header + 4)
                             : bigEndian(header + 4, 4);
    f->flags = l.major == 2 ? 0 : header[9];
    return true;
}

bool isPicture(std::string_view id) {
    return id == "APIC" || id == "PIC";
}

bool isComment(std::string_view id) {
    return id == "COMM" || id == "COM";
}

// The frames kept of one tag: those the library reads, the first of each kind (the library reads
// the first; a frame dropped still counts, as libid3tag would have read it in that place), the
// first few comments, the picture only when asked for.
class Wanted {
  public:
    Wanted(const Layout &l, bool with_picture) : l_(l), withPicture_(with_picture) {}
    bool take(std::string_view id) {
        if (isPicture(id) && !withPicture_) return false;
        const auto known = [&](const auto &list) { return std::find(list.begin(), list.end(), id) != list.end(); };
        if (!(l_.major == 2 ? known(kFrames2) : known(kFrames4))) return false;
        const int seen = static_cast<int>(std::count(seen_.begin(), seen_.end(), id));
        if (seen >= (isComment(id) ? kCommentsKept : 1)) return false;
        seen_.emplace_back(id);
        return true;
    }

  private:
    const Layout &l_;
    bool withPicture_;
    std::vector<std::string> seen_;
};

// How a frame's data is stored, as libid3tag reads the flags of its header.
struct Form {
    bool readable = true;   // libid3tag gives its fields: not encrypted, no flag it does not know
    bool compressed = false;
    bool unsync = false;    // unsynchronised on its own (ID3v2.4)
    u32 added = 0;          // bytes the flags put before the data (sizes, group, method)
};

Form formOf(const Layout &l, const Frame &f) {
    Form form;
    const unsigned char flags = f.flags;
    if (l.major == 3) {
        form.readable = (flags & 0x1F) == 0 && (flags & 0x40) == 0;
        form.compressed = (flags & 0x80) != 0;
        form.added = (form.compressed ? 4u : 0u) + ((flags & 0x40) != 0 ? 1u : 0u) + ((flags & 0x20) != 0 ? 1u : 0u);
    } else if (l.major == 4) {
        form.compressed = (flags & 0x08) != 0;
        // A compressed frame without its data length is one libid3tag refuses.
        form.readable = (flags & 0xB4) == 0 && (!form.compressed || (flags & 0x01) != 0);
        form.unsync = (flags & 0x02) != 0;
        form.added = ((flags & 0x40) != 0 ? 1u : 0u) + ((flags & 0x04) != 0 ? 1u : 0u) + ((flags & 0x01) != 0 ? 4u : 0u);
    }
    if (form.added > f.size) form.readable = false;
    return form;
}

enum class Got {
    whole,   // the data, decoded, within its bound
    cut,     // a text longer than its bound, cut to it
    past,    // data past its bound that cannot be cut (a picture), or compressed data that
             // inflates past it
    damaged, // compressed data that does not inflate to its end within the frame
    short_,  // the tag ends inside the frame
};

// Reads the n bytes of a frame's data (after what its flags add) into data, as libid3tag would
// read them: the frame's own unsynchronisation undone, inflated when compressed, at most limit
// bytes (a text longer than that is cut when cuttable); the rest of the frame skipped.
Got readData(Body &body, u32 n, const Form &form, std::size_t limit, bool cuttable, std::vector<unsigned char> *data) {
    // Data that is stored as it is read needs no look when it is too large to keep whole.
    if (!form.compressed && !form.unsync && !cuttable && n > limit) return body.read(nullptr, n) ? Got::past : Got::short_;
    std::optional<CntInflate> inflater;
    if (form.compressed) inflater.emplace(limit, data);
    CntDeunsync deunsync;
    std::array<unsigned char, kPiece> piece;
    while (n > 0) {
        // Once the data is settled the rest is skipped, not read.
        const bool settled = inflater ? inflater->state() != CntInflate::State::running : data->size() > limit;
        if (settled) {
            if (!body.read(nullptr, n)) return Got::short_;
            break;
        }
        const u32 take = std::min<u32>(n, static_cast<u32>(piece.size()));
        if (!body.read(piece.data(), take)) return Got::short_;
        n -= take;
        std::size_t kept = 0;
        for (u32 i = 0; i < take; ++i)
            if (!form.unsync || deunsync.keep(piece[i])) piece[kept++] = piece[i];
        if (inflater) {
            inflater->feed(piece.data(), kept);
        } else {
            const std::size_t room = limit + 1 - std::min(limit + 1, data->size());
            data->insert(data->end(), piece.begin(), piece.begin() + static_cast<long>(std::min(kept, room)));
        }
    }
    if (inflater) {
        switch (inflater->state()) {
        case CntInflate::State::ended:
            return Got::whole;
        case CntInflate::State::past:
            return Got::past;
        default:
            return Got::damaged;
        }
    }
    if (data->size() <= limit) return Got::whole;
    if (!cuttable) return Got::past;
    data->resize(limit);
    return Got::cut;
}

// The ID3v2 tag at the file's position rebuilt: a header without tag-wide flags, then the kept
// frames, each with its data as read (no flags). starts gets where each frame begins.
std::vector<unsigned char> rebuilt(Body body, const Layout &l, bool with_picture, const char *path,
                                   std::vector<std::size_t> *starts) {
    std::vector<unsigned char> out(kHeaderBytes, 0);
    std::array<unsigned char, kHeaderBytes> header{};
    Frame f{};
    Wanted wanted(l, with_picture);
    for (u32 frames = 0; frames < CNT_WALK_MAX_FRAMES && readFrameHeader(body, l, header.data(), &f); ++frames) {
        const Form form = formOf(l, f);
        if (!wanted.take(f.id) || !form.readable) {
            if (!body.read(nullptr, f.size)) break;
            continue;
        }
        const bool picture = isPicture(f.id);
        const std::size_t limit = picture ? CNT_MAX_PICTURE_BYTES : CNT_ID3_MAX_TEXT_FRAME;
        std::vector<unsigned char> data;
        if (!body.read(nullptr, form.added)) break;
        const Got got = readData(body, f.size - form.added, form, limit, !picture, &data);
        if (got == Got::short_) break;
        const std::string id(f.id);
        if (got == Got::past && form.compressed) {
            printf("Tag frame %s of %s not read: it inflates past %zu bytes\n", id.c_str(), path, limit);
            continue;
        }
        if (got == Got::damaged) {
            printf("Tag frame %s of %s not read: its compressed data does not inflate\n", id.c_str(), path);
            continue;
        }
        // A picture is not cut; an empty frame is no frame to libid3tag.
        if (got == Got::past || data.empty()) continue;
        // A cut text in UTF-16 (encodings 1 and 2) keeps whole 16-bit units.
        if (got == Got::cut && data.size() > 1 && (data[0] == 1 || data[0] == 2) && (data.size() - 1) % 2 != 0)
            data.pop_back();
        starts->push_back(out.size());
        const std::size_t at = out.size();
        out.resize(at + static_cast<std::size_t>(l.frameHeader));
        unsigned char *frame = out.data() + at;
        std::memcpy(frame, header.data(), static_cast<std::size_t>(l.idBytes));
        const u32 size = static_cast<u32>(data.size());
        if (l.major == 2)
            putBigEndian(frame + 3, 3, size);
        else if (l.major == 4)
            putSyncsafe(frame + 4, size);
        else
            putBigEndian(frame + 4, 4, size);
        out.insert(out.end(), data.begin(), data.end());
    }
    const std::array<unsigned char, 5> head{'I', 'D', '3', static_cast<unsigned char>(l.major), 0};
    std::memcpy(out.data(), head.data(), head.size());
    out[5] = 0; // no unsynchronisation, extended header or footer any more
    putSyncsafe(out.data() + 6, static_cast<u32>(out.size() - kHeaderBytes));
    return out;
}

void attachAll(id3_tag *to, const id3_tag *from) {
    for (unsigned i = 0; id3_frame *frame = id3_tag_findframe(from, nullptr, i); ++i) id3_tag_attachframe(to, frame);
}

// The rebuilt tag parsed. A frame libid3tag cannot parse fails its whole tag: then each frame is
// parsed on its own, and those that parse are kept.
id3_tag *parseRebuilt(const std::vector<unsigned char> &tag, const std::vector<std::size_t> &starts) {
    if (id3_tag *whole = id3_tag_parse(tag.data(), tag.size()); whole != nullptr) return whole;
    id3_tag *kept = id3_tag_new();
    for (std::size_t i = 0; kept != nullptr && i < starts.size(); ++i) {
        const std::size_t end = i + 1 < starts.size() ? starts[i + 1] : tag.size();
        std::vector<unsigned char> one(tag.begin(), tag.begin() + kHeaderBytes);
        one.insert(one.end(), tag.begin() + static_cast<long>(starts[i]), tag.begin() + static_cast<long>(end));
        putSyncsafe(one.data() + 6, static_cast<u32>(one.size() - kHeaderBytes));
        if (id3_tag *single = id3_tag_parse(one.data(), one.size()); single != nullptr) {
            attachAll(kept, single);
            id3_tag_delete(single);
        }
    }
    return kept;
}

struct ReadTag {
    id3_tag *tag = nullptr;
    bool update = false; // an ID3v2.4 tag that adds to those before it
};

// The ID3v2 tag whose header h was read, the file at the byte after it.
ReadTag readV2(FILE *in, const unsigned char *h, bool with_picture, const char *path) {
    ReadTag result;
    const int major = h[3];
    // An ID3v2.2 tag flagged compressed is one libid3tag refuses.
    if (major < 2 || major > 4 || (major == 2 && (h[5] & 0x40) != 0)) return result;
    const Layout l{major, major == 2 ? 3 : 4, major == 2 ? 6 : 10, major != 4 && (h[5] & 0x80) != 0};
    Body body(in, syncsafe(h + 6), l.wholeUnsync);
    // An extended header comes first: skipped by its own size, read for the update flag.
    if (major != 2 && (h[5] & 0x40) != 0) {
        std::array<unsigned char, 6> ext{};
        if (!body.read(ext.data(), 4)) return result;
        if (major == 3) {
            if (!body.read(nullptr, bigEndian(ext.data(), 4))) return result;
        } else {
            const u32 size = syncsafe(ext.data());
            if (size < 6 || !body.read(ext.data() + 4, 2) || ext[4] < 1 || !body.read(nullptr, size - 6)) return result;
            result.update = (ext[5] & 0x40) != 0;
        }
    }
    std::vector<std::size_t> starts;
    const std::vector<unsigned char> tag = rebuilt(body, l, with_picture, path, &starts);
    result.tag = parseRebuilt(tag, starts);
    return result;
}

// The tags of one file, found and merged as libid3tag finds and merges them.
class FileTags {
  public:
    FileTags(FILE *in, long size, bool with_picture, const char *path, id3_tag *merged)
        : in_(in), size_(size), withPicture_(with_picture), path_(path), merged_(merged) {}
    FileTags(const FileTags &) = delete;
    FileTags &operator=(const FileTags &) = delete;
    ~FileTags() {
        for (const Found &f : found_)
            if (f.tag != nullptr) id3_tag_delete(f.tag);
    }

    // Returns: what a tag's header at `at` says of it (libid3tag's query: its length, the
    // negative length of the tag before a footer, 0 for none).
    long query(long at) {
        std::array<unsigned char, kHeaderBytes> h{};
        if (at < 0 || std::fseek(in_, at, SEEK_SET) != 0) return 0;
        const std::size_t got = std::fread(h.data(), 1, h.size(), in_);
        return id3_tag_query(h.data(), got);
    }

    // Reads the tag of length bytes at `at` and merges it. Returns: the tag, or null when there is
    // none there, or it overlaps one read before.
    const id3_tag *add(long at, long length) {
        for (const Found &f : found_) {
            if (f.at == at && f.length == length) return f.tag;
            if (at < f.at + f.length && at + length > f.at) return nullptr;
        }
        Found f{at, length, nullptr};
        if (length <= size_ - at) f.tag = read(at, length);
        found_.push_back(f);
        return f.tag;
    }

  private:
    struct Found {
        long at;
        long length;
        id3_tag *tag;
    };

    id3_tag *read(long at, long length) {
        std::array<unsigned char, kV1Bytes> h{};
        if (std::fseek(in_, at, SEEK_SET) != 0 || std::fread(h.data(), 1, kHeaderBytes, in_) != kHeaderBytes)
            return nullptr;
        ReadTag read;
        if (std::memcmp(h.data(), "TAG", 3) == 0) {
            if (length != kV1Bytes || std::fread(h.data() + kHeaderBytes, 1, h.size() - kHeaderBytes, in_) !=
                                          h.size() - kHeaderBytes)
                return nullptr;
            read.tag = id3_tag_parse(h.data(), h.size());
        } else {
            read = readV2(in_, h.data(), withPicture_, path_);
        }
        if (read.tag == nullptr) return nullptr;
        // A tag that is no update replaces what the tags before it said.
        if (!read.update) id3_tag_clearframes(merged_);
        attachAll(merged_, read.tag);
        return read.tag;
    }

    FILE *in_;
    long size_;
    bool withPicture_;
    const char *path_;
    id3_tag *merged_;
    std::vector<Found> found_;
};

// Returns: the offset a SEEK frame of tag gives to the next tag, or -1 without one.
long seekOf(const id3_tag *tag) {
    const id3_frame *frame = tag != nullptr ? id3_tag_findframe(tag, "SEEK", 0) : nullptr;
    const id3_field *field = frame != nullptr ? id3_frame_field(frame, 0) : nullptr;
    if (field == nullptr || id3_field_type(field) != ID3_FIELD_TYPE_INT32) return -1;
    return id3_field_getint(field);
}

} // namespace

CntId3Tag::CntId3Tag(CntId3Tag &&other) noexcept : tag_(std::exchange(other.tag_, nullptr)) {}

CntId3Tag &CntId3Tag::operator=(CntId3Tag &&other) noexcept {
    if (this != &other) std::swap(tag_, other.tag_);
    return *this;
}

CntId3Tag::~CntId3Tag() {
    if (tag_ != nullptr) id3_tag_delete(tag_);
}

CntId3Tag cnt_id3_open_tag(const char *path, bool with_picture) {
    CntId3Tag result;
    if (path == nullptr) return result;
    // The file is opened confined to its drive, as every read of a song (ufopen).
    FILE *in = ufopen(path, "rb");
    if (in == nullptr) return result;
    result.tag_ = id3_tag_new();
    const long size = std::fseek(in, 0, SEEK_END) == 0 ? std::ftell(in) : -1;
    if (result.tag_ != nullptr && size >= 0) {
        FileTags tags(in, size, with_picture, path, result.tag_);
        // An ID3v1 tag at the end; then an ID3v2 tag at the start, and those its SEEK frames
        // lead to; then one appended at the end, before the ID3v1 tag, found by its footer.
        bool v1 = false;
        if (const long at = size - kV1Bytes, length = tags.query(at); at >= 0 && length > 0) {
            const id3_tag *tag = tags.add(at, length);
            v1 = tag != nullptr && ID3_TAG_VERSION_MAJOR(id3_tag_version(tag)) == 1;
        }
        if (const long length = tags.query(0); length > 0) {
            long at = 0, taken = length;
            const id3_tag *tag = tags.add(at, taken);
            for (int seeked = 0; tag != nullptr && seeked < kSeekedTags; ++seeked) {
                const long seek = seekOf(tag);
                if (seek < 0 || seek > size) break;
                at += taken + seek;
                taken = tags.query(at);
                tag = taken > 0 ? tags.add(at, taken) : nullptr;
            }
        }
        if (const long footer = size - (v1 ? kV1Bytes : 0) - static_cast<long>(kHeaderBytes); footer >= 0) {
            if (const long back = tags.query(footer); back < 0 && footer + back >= 0) {
                if (const long length = tags.query(footer + back); length > 0) tags.add(footer + back, length);
            }
        }
    }
    std::fclose(in);
    return result;
}
