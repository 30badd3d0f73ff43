#include "db/cnt/cnt_id3_bounded.h"
#include "db/cnt/cnt_picture.h"

#include "orvsys/driveopen.h"
#include "orvsys/orvint.h"
#include "orvsys/ufopen.h"

#include <array>
#include <fcntl.h>
#include <unistd.h>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <utility>
#include <vector>

namespace {

constexpr std::size_t kHeaderBytes = 10;
// A tag this small holds no frame large enough to matter: it goes to libid3tag as it is.
constexpr u32 kSmallTag = 64 * 1024;
// A larger tag is filtered whatever its frames (a 20 MB private frame is kept by libid3tag too).
constexpr u32 kLargeTag = 8u << 20;
// Comment frames kept: the library reads the first one with text.
constexpr int kCommentsKept = 4;

constexpr std::array<std::string_view, 12> kFrames4{"TIT2", "TPE1", "TALB", "TCON", "COMM", "TDRC",
                                                    "TYER", "TLEN", "TRCK", "TBPM", "TKEY", "APIC"};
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
    Body(FILE *file, u32 size, bool unsync) : file_(file), left_(size), unsync_(unsync) {}
    // Reads n bytes into out, or skips them when out is null. Returns: false at the tag's end.
    bool read(unsigned char *out, u32 n) {
        for (u32 i = 0; i < n; ++i) {
            const int c = next();
            if (c < 0) return false;
            if (out != nullptr) out[i] = static_cast<unsigned char>(c);
        }
        return true;
    }
    bool atEnd() const { return left_ == 0; }

  private:
    int next() {
        for (;;) {
            if (left_ == 0) return -1;
            const int c = std::fgetc(file_);
            if (c == EOF) return -1;
            --left_;
            if (unsync_ && lastFF_ && c == 0) {
                lastFF_ = false;
                continue;
            }
            lastFF_ = c == 0xFF;
            return c;
        }
    }
    FILE *file_;
    u32 left_;
    bool unsync_;
    bool lastFF_ = false;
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
    unsigned char flags1;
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
    f->flags1 = l.major == 2 ? 0 : header[9];
    return true;
}

bool wanted(const Layout &l, std::string_view id) {
    if (l.major == 2) {
        for (std::string_view w : kFrames2)
            if (w == id) return true;
        return false;
    }
    for (std::string_view w : kFrames4)
        if (w == id) return true;
    return false;
}

bool isPicture(std::string_view id) {
    return id == "APIC" || id == "PIC";
}

// Returns: true when a frame's data is stored in a form a cut would break (compressed,
// encrypted, unsynchronised on its own, with a data length in front).
bool uncuttable(const Layout &l, unsigned char flags1) {
    if (l.major == 3) return (flags1 & 0xC0) != 0;
    if (l.major == 4) return (flags1 & 0x0F) != 0;
    return false;
}

// Whether the tag needs the filter: a frame the library reads that is larger than it needs, or a
// tag larger than any the library reads whole.
bool needsFilter(Body body, const Layout &l, u32 tagSize) {
    // body is a copy: the caller's stays where the frames begin.
    if (tagSize > kLargeTag) return true;
    std::array<unsigned char, kHeaderBytes> header{};
    Frame f{};
    while (readFrameHeader(body, l, header.data(), &f)) {
        if (wanted(l, f.id) && !isPicture(f.id) && f.size > CNT_ID3_MAX_TEXT_FRAME) return true;
        if (isPicture(f.id) && f.size > CNT_MAX_PICTURE_BYTES) return true;
        if (!body.read(nullptr, f.size)) break;
    }
    return false;
}

// Builds the filtered tag: a header without tag-wide flags, then the kept frames.
std::vector<unsigned char> filtered(Body body, const Layout &l, bool with_picture) {
    std::vector<unsigned char> out(kHeaderBytes, 0);
    std::array<unsigned char, kHeaderBytes> header{};
    Frame f{};
    int comments = 0;
    while (readFrameHeader(body, l, header.data(), &f)) {
        u32 keep = 0;
        const bool picture = isPicture(f.id);
        if (wanted(l, f.id) && (!picture || (with_picture && f.size <= CNT_MAX_PICTURE_BYTES))) {
            keep = picture ? f.size : std::min<u32>(f.size, CNT_ID3_MAX_TEXT_FRAME);
            if (f.id == "COMM" || f.id == "COM") keep = ++comments <= kCommentsKept ? keep : 0;
            if (keep < f.size && uncuttable(l, f.flags1)) keep = 0;
        }
        if (keep == 0) {
            if (!body.read(nullptr, f.size)) break;
            continue;
        }
        const std::size_t at = out.size();
        out.resize(at + static_cast<std::size_t>(l.frameHeader) + keep);
        unsigned char *frame = out.data() + at;
        std::memcpy(frame, header.data(), static_cast<std::size_t>(l.frameHeader));
        unsigned char *data = frame + l.frameHeader;
        if (!body.read(data, keep) || !body.read(nullptr, f.size - keep)) {
            out.resize(at);
            break;
        }
        // A cut text in UTF-16 (encodings 1 and 2) keeps whole 16-bit units.
        if (keep < f.size && keep > 1 && (data[0] == 1 || data[0] == 2) && (keep - 1) % 2 != 0) {
            --keep;
            out.resize(at + static_cast<std::size_t>(l.frameHeader) + keep);
            frame = out.data() + at;
        }
        if (l.major == 2)
            putBigEndian(frame + 3, 3, keep);
        else if (l.major == 4)
            putSyncsafe(frame + 4, keep);
        else
            putBigEndian(frame + 4, 4, keep);
    }
    const std::array<unsigned char, 5> head{'I', 'D', '3', static_cast<unsigned char>(l.major), 0};
    std::memcpy(out.data(), head.data(), head.size());
    out[5] = 0; // no unsynchronisation, extended header or footer any more
    putSyncsafe(out.data() + 6, static_cast<u32>(out.size() - kHeaderBytes));
    return out;
}

} // namespace

CntId3Tag::CntId3Tag(CntId3Tag &&other) noexcept
    : file_(other.file_), parsed_(other.parsed_), tag_(other.tag_) {
    other.file_ = nullptr;
    other.parsed_ = nullptr;
    other.tag_ = nullptr;
}

CntId3Tag &CntId3Tag::operator=(CntId3Tag &&other) noexcept {
    if (this != &other) {
        reset();
        std::swap(file_, other.file_);
        std::swap(parsed_, other.parsed_);
        std::swap(tag_, other.tag_);
    }
    return *this;
}

CntId3Tag::~CntId3Tag() {
    reset();
}

void CntId3Tag::reset() {
    if (file_ != nullptr) id3_file_close(file_);
    if (parsed_ != nullptr) id3_tag_delete(parsed_);
    file_ = nullptr;
    parsed_ = nullptr;
    tag_ = nullptr;
}

CntId3Tag cnt_id3_open_tag(const char *path, bool with_picture) {
    CntId3Tag result;
    if (path == nullptr) return result;
    std::vector<unsigned char> tag;
    // The file is opened confined to its drive, as every read of a song (ufopen).
    if (FILE *in = ufopen(path, "rb"); in != nullptr) {
        std::array<unsigned char, kHeaderBytes> h{};
        const bool v2 = std::fread(h.data(), 1, h.size(), in) == h.size() && h[0] == 'I' && h[1] == 'D' &&
                        h[2] == '3' && h[3] >= 2 && h[3] <= 4;
        const u32 size = v2 ? syncsafe(h.data() + 6) : 0;
        if (v2 && size > kSmallTag) {
            const int major = h[3];
            const Layout l{major, major == 2 ? 3 : 4, major == 2 ? 6 : 10, major != 4 && (h[5] & 0x80) != 0};
            Body body(in, size, l.wholeUnsync);
            bool ok = true;
            // An extended header (ID3v2.3, 2.4) comes first: skipped by its own size.
            if (major != 2 && (h[5] & 0x40) != 0) {
                std::array<unsigned char, 4> ext{};
                ok = body.read(ext.data(), 4);
                const u32 extSize = major == 4 ? syncsafe(ext.data()) : bigEndian(ext.data(), 4);
                ok = ok && (major == 3 || extSize >= 4) && body.read(nullptr, major == 4 ? extSize - 4 : extSize);
            }
            // The frames are read twice: a look at their sizes, then the copy when it is needed.
            const long start = std::ftell(in);
            if (ok && start >= 0 && needsFilter(body, l, size) && std::fseek(in, start, SEEK_SET) == 0)
                tag = filtered(body, l, with_picture);
        }
        std::fclose(in);
    }
    if (!tag.empty()) {
        result.parsed_ = id3_tag_parse(tag.data(), tag.size());
        result.tag_ = result.parsed_;
        return result;
    }
    // libid3tag would open the path itself, following what stands there: it gets the file opened
    // here instead, and closes it with its own.
    const int fd = orv_drive_open_path(path, O_RDONLY);
    if (fd < 0) return result;
    result.file_ = id3_file_fdopen(fd, ID3_FILE_MODE_READONLY);
    if (result.file_ == nullptr) close(fd);
    result.tag_ = result.file_ != nullptr ? id3_file_tag(result.file_) : nullptr;
    return result;
}
