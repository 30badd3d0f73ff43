/*
 * Supplies two CntWalkSource readers that copy bytes from a given offset: one reads an open file
 * descriptor through a 16 KiB window, the other copies from a memory buffer. Both clip a read at
 * the source's size, so a read at or past the end returns 0 and one that crosses the end returns
 * only the bytes that remain. The factories return owned objects, but the descriptor and the
 * buffer stay the caller's and must outlive them.
 */
#include "db/cnt/cnt_walk.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

namespace {

// Headers come in runs (chunk after chunk, atom after atom), so one pread of a window serves
// many of them; a header that lies beyond the window moves it.
class FileSource final : public CntWalkSource {
  public:
    FileSource(int fd, u64 size) : fd_(fd), size_(size), window_(kWindow) {}

    std::size_t read(u64 offset, unsigned char *out, std::size_t n) override {
        if (offset >= size_) return 0;
        n = static_cast<std::size_t>(std::min<u64>(n, size_ - offset));
        std::size_t done = 0;
        while (done < n) {
            const u64 at = offset + done;
            // An offset outside the window refills it from that offset. For example, with 16384
            // bytes loaded from 0, a 10-byte read at 16380 copies 4 bytes, then refills from 16384
            // for the other 6.
            if (at < start_ || at >= start_ + filled_) {
                // If a fill gets no bytes, the loop ends and the caller receives fewer bytes than
                // it asked for.
                if (!fill(at)) break;
            }
            const std::size_t from = static_cast<std::size_t>(at - start_);
            const std::size_t take = std::min(n - done, filled_ - from);
            std::memcpy(out + done, window_.data() + from, take);
            done += take;
        }
        return done;
    }

    u64 size() const override { return size_; }

  private:
    static constexpr std::size_t kWindow = 16u << 10;

    bool fill(u64 at) {
        start_ = at;
        filled_ = 0;
        while (filled_ < kWindow) {
            const ssize_t got = pread(fd_, window_.data() + filled_, kWindow - filled_,
                                      static_cast<off_t>(at + filled_));
            // An interrupted pread is retried; end of file or another error stops filling and
            // keeps what the window already holds.
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) break;
            filled_ += static_cast<std::size_t>(got);
        }
        return filled_ > 0;
    }

    int fd_;
    u64 size_;
    std::vector<unsigned char> window_;
    u64 start_ = 0;
    std::size_t filled_ = 0;
};

class BytesSource final : public CntWalkSource {
  public:
    BytesSource(const unsigned char *data, std::size_t size) : data_(data), size_(size) {}

    std::size_t read(u64 offset, unsigned char *out, std::size_t n) override {
        if (offset >= size_) return 0;
        n = static_cast<std::size_t>(std::min<u64>(n, size_ - offset));
        std::memcpy(out, data_ + offset, n);
        return n;
    }

    u64 size() const override { return size_; }

  private:
    const unsigned char *data_;
    std::size_t size_;
};

} // namespace

std::unique_ptr<CntWalkSource> cnt_walk_file_source(int fd, u64 size) {
    return std::make_unique<FileSource>(fd, size);
}

std::unique_ptr<CntWalkSource> cnt_walk_bytes_source(const unsigned char *data, std::size_t size) {
    return std::make_unique<BytesSource>(data, size);
}
