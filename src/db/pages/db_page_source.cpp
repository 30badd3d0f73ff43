/*
 * Reads bytes at offsets from either an owned descriptor or a borrowed span, a negative fd_
 * choosing the span; the size is fixed at construction and bounds every read, and reads_ counts
 * each call, failed or not.
 */
#include "db/pages/db_page_source.h"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace db_pages {

ByteSource::ByteSource(int fd) : fd_(fd) {
    struct stat st {};
    // A failed fstat or an empty file leaves size_ 0, so every read of one byte or more then
    // fails.
    if (fd_ >= 0 && fstat(fd_, &st) == 0 && st.st_size > 0) size_ = static_cast<u64>(st.st_size);
}

ByteSource::ByteSource(std::span<const unsigned char> bytes) : bytes_(bytes), size_(bytes.size()) {}

ByteSource::ByteSource(ByteSource &&other) noexcept
    : fd_(std::exchange(other.fd_, -1)), bytes_(std::exchange(other.bytes_, {})),
      size_(std::exchange(other.size_, 0)), reads_(std::exchange(other.reads_, 0)) {}

ByteSource &ByteSource::operator=(ByteSource &&other) noexcept {
    if (this != &other) {
        // The descriptor held before is closed before the other's is taken.
        if (fd_ >= 0) close(fd_);
        fd_ = std::exchange(other.fd_, -1);
        bytes_ = std::exchange(other.bytes_, {});
        size_ = std::exchange(other.size_, 0);
        reads_ = std::exchange(other.reads_, 0);
    }
    return *this;
}

ByteSource::~ByteSource() {
    if (fd_ >= 0) close(fd_);
}

bool ByteSource::read(u64 offset, unsigned char *out, std::size_t n) const {
    ++reads_;
    // Two steps, so offset + n cannot overflow: with size 100, offset 96 and n 8, the read fails
    // because 8 > 4.
    if (offset > size_ || n > size_ - offset) return false;
    if (fd_ < 0) {
        // With n 0, memcpy is skipped, so an empty span's null data never reaches it.
        if (n > 0) std::memcpy(out, bytes_.data() + offset, n);
        return true;
    }
    std::size_t done = 0;
    // pread may return fewer bytes than asked; the loop goes on from where it stopped, and an
    // interrupted call is retried.
    while (done < n) {
        const ssize_t got = pread(fd_, out + done, n - done, static_cast<off_t>(offset + done));
        if (got < 0 && errno == EINTR) continue;
        // The file shrank under the read, or the medium failed: the page is not there.
        if (got <= 0) return false;
        done += static_cast<std::size_t>(got);
    }
    return true;
}

} // namespace db_pages
