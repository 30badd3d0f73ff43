// ID3v2 tags written byte by byte for the tag readers' tests, with frames flagged compressed:
// ID3v2.3 (its inflated size before the data; the tag unsynchronised as a whole or not) and
// ID3v2.4 (its data-length indicator; each frame unsynchronised on its own or not).
#pragma once

#include <zlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace id3build {

using Bytes = std::vector<unsigned char>;

struct Form {
    unsigned major;   // 3 or 4
    bool frameUnsync; // ID3v2.4: every frame's data unsynchronised on its own
    bool tagUnsync;   // ID3v2.3: the tag unsynchronised as a whole
    const char *name;
};

inline constexpr Form kV23{3, false, false, "ID3v2.3"};
inline constexpr Form kV23Unsync{3, false, true, "ID3v2.3 unsynchronised as a whole"};
inline constexpr Form kV24{4, false, false, "ID3v2.4"};
inline constexpr Form kV24Unsync{4, true, false, "ID3v2.4, each frame unsynchronised"};
inline constexpr Form kForms[] = {kV23, kV23Unsync, kV24, kV24Unsync};

inline Bytes join(Bytes a, const Bytes &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

inline Bytes bytesOf(const std::string &s) {
    return Bytes(s.begin(), s.end());
}

inline Bytes syncsafe(std::uint64_t v) {
    return {static_cast<unsigned char>((v >> 21) & 0x7F), static_cast<unsigned char>((v >> 14) & 0x7F),
            static_cast<unsigned char>((v >> 7) & 0x7F), static_cast<unsigned char>(v & 0x7F)};
}

inline Bytes bigEndian(std::uint64_t v, int n) {
    Bytes b(static_cast<std::size_t>(n));
    for (int i = n - 1; i >= 0; --i, v >>= 8) b[static_cast<std::size_t>(i)] = static_cast<unsigned char>(v);
    return b;
}

inline Bytes littleEndian(std::uint64_t v, int n) {
    Bytes b(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i, v >>= 8) b[static_cast<std::size_t>(i)] = static_cast<unsigned char>(v);
    return b;
}

// Every 0xFF followed by a 0x00, as both readers undo it.
inline Bytes unsynchronised(const Bytes &data) {
    Bytes out;
    for (const unsigned char b : data) {
        out.push_back(b);
        if (b == 0xFF) out.push_back(0);
    }
    return out;
}

// A text frame's data: encoding 0 (Latin-1), then the text.
inline Bytes latin1(const std::string &text) {
    return join(Bytes{0}, bytesOf(text));
}

inline Bytes deflated(const Bytes &plain) {
    uLongf size = compressBound(static_cast<uLong>(plain.size()));
    Bytes out(size);
    if (compress2(out.data(), &size, plain.data(), static_cast<uLong>(plain.size()), 9) != Z_OK) return {};
    out.resize(size);
    return out;
}

// zlib data of mib MiB of zero bytes, made from one MiB compressed once: after a full flush each
// MiB compresses to the same bytes, so a GiB takes about 1 MB and no GiB is ever made.
inline Bytes zerosDeflated(std::size_t mib) {
    const Bytes zeros(1u << 20, 0);
    Bytes piece(compressBound(static_cast<uLong>(zeros.size())) + 64);
    z_stream z{};
    deflateInit(&z, 9);
    for (int round = 0; round < 2; ++round) {
        z.next_in = const_cast<unsigned char *>(zeros.data());
        z.avail_in = static_cast<uInt>(zeros.size());
        z.next_out = piece.data();
        z.avail_out = static_cast<uInt>(piece.size());
        deflate(&z, Z_FULL_FLUSH);
    }
    piece.resize(piece.size() - z.avail_out);
    deflateEnd(&z);
    Bytes out{0x78, 0xDA};
    for (std::size_t i = 0; i < mib; ++i) out.insert(out.end(), piece.begin(), piece.end());
    // An empty last block, then the Adler-32 of the zeros: its low half stays 1, its high half
    // counts them.
    out.push_back(0x03);
    out.push_back(0x00);
    return join(out, bigEndian((((static_cast<std::uint64_t>(mib) << 20) % 65521) << 16) | 1, 4));
}

inline Bytes frameHeader(const Form &form, const char *id, std::size_t size, unsigned char flags) {
    return join(join(bytesOf(id), form.major == 4 ? syncsafe(size) : bigEndian(size, 4)), Bytes{0, flags});
}

inline Bytes plainFrame(const Form &form, const char *id, const Bytes &data) {
    const Bytes stored = form.frameUnsync ? unsynchronised(data) : data;
    return join(frameHeader(form, id, stored.size(), form.frameUnsync ? 0x02 : 0), stored);
}

// A frame flagged compressed whose zlib data is zdata, declaring inflated bytes.
inline Bytes compressedFrame(const Form &form, const char *id, const Bytes &zdata, std::uint64_t inflated) {
    if (form.major == 3) return join(frameHeader(form, id, 4 + zdata.size(), 0x80), join(bigEndian(inflated, 4), zdata));
    Bytes data = join(syncsafe(std::min<std::uint64_t>(inflated, (1u << 28) - 1)), zdata);
    if (form.frameUnsync) data = unsynchronised(data);
    return join(frameHeader(form, id, data.size(), form.frameUnsync ? 0x0B : 0x09), data);
}

inline Bytes compressedText(const Form &form, const char *id, const Bytes &text) {
    return compressedFrame(form, id, deflated(text), text.size());
}

// A tag around frames; footer: with an ID3v2.4 footer, as a tag appended at a file's end has.
inline Bytes tag(const Form &form, const Bytes &frames, bool footer = false) {
    const Bytes body = form.tagUnsync ? unsynchronised(frames) : frames;
    const unsigned char flags = static_cast<unsigned char>((form.tagUnsync ? 0x80 : 0) | (footer ? 0x10 : 0));
    const Bytes head = join(Bytes{'I', 'D', '3', static_cast<unsigned char>(form.major), 0, flags}, syncsafe(body.size()));
    Bytes out = join(head, body);
    if (footer) out = join(join(out, Bytes{'3', 'D', 'I'}), Bytes(head.begin() + 3, head.end()));
    return out;
}

} // namespace id3build
