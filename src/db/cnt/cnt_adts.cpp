#include "db/cnt/cnt_adts.h"
#include "db/cnt/cnt_id3.h"
#include "db/cnt/cnt_song_check.h"
#include "db/cnt/cnt_song_file.h"

#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstddef>
#include <span>

namespace {

constexpr std::size_t kId3HeaderBytes = 10;
constexpr std::size_t kAdtsHeaderBytes = 7;

// Returns: the number of bytes read at offset, up to out.size(); 0 on a failure.
std::size_t readAt(int fd, u64 offset, std::span<unsigned char> out) {
    std::size_t got = 0;
    while (got < out.size()) {
        const ssize_t n = pread(fd, out.data() + got, out.size() - got, static_cast<off_t>(offset + got));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    return got;
}

// Returns: the bytes an ID3v2 tag takes at the file's start (header, body and footer), 0 when
// there is none. The size is sync-safe: a byte with its top bit set is no tag of ours.
u64 id3v2Size(int fd) {
    std::array<unsigned char, kId3HeaderBytes> h{};
    if (readAt(fd, 0, h) != h.size() || h[0] != 'I' || h[1] != 'D' || h[2] != '3') return 0;
    u64 body = 0;
    for (std::size_t i = 6; i < 10; ++i) {
        if (h[i] & 0x80) return 0;
        body = (body << 7) | h[i];
    }
    const bool footer = (h[5] & 0x10) != 0;
    return kId3HeaderBytes + body + (footer ? kId3HeaderBytes : 0);
}

// Returns: the frame length an ADTS header at h gives, 0 when h is not one (sync word, layer
// 0, a sampling index the format defines, a length that holds at least the header).
std::size_t adtsFrameLength(std::span<const unsigned char, kAdtsHeaderBytes> h) {
    if (h[0] != 0xFF || (h[1] & 0xF6) != 0xF0) return 0;
    if (((h[2] >> 2) & 0x0F) > 12) return 0;
    const std::size_t length = (static_cast<std::size_t>(h[3] & 0x03) << 11) | (static_cast<std::size_t>(h[4]) << 3) |
                               (h[5] >> 5);
    return length >= kAdtsHeaderBytes ? length : 0;
}

} // namespace

bool cnt_is_adts_file(const char *path) {
    if (path == nullptr) return false;
    const CntSongFile file(path);
    if (!file.ok()) return false;
    const u64 start = id3v2Size(file.fd());
    std::array<unsigned char, kAdtsHeaderBytes> header{};
    if (readAt(file.fd(), start, header) != header.size()) return false;
    const std::size_t length = adtsFrameLength(header);
    if (length == 0) return false;
    // One header could be chance; the next frame's header, where the file goes on, makes it a
    // stream.
    const std::size_t next = readAt(file.fd(), start + length, header);
    return next == 0 || (next == header.size() && adtsFrameLength(header) != 0);
}

int cnt_read_adts_tags(const char *path, DbSongRec *song) {
    if (path == nullptr || song == nullptr || !cnt_is_adts_file(path)) return -1;
    // A stream without a tag reads as one with no frames; the fields stay empty.
    cnt_read_id3_tags(path, song);
    cnt_read_decoder_times(song);
    return 0;
}
