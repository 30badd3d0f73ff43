/*
 * Writes a 16-bit PCM WAV file from chosen channels of a device's interleaved samples. open
 * creates the file with a header whose sizes are zero, append converts and writes frames, and
 * patchHeader rewrites the header in place with the current sizes. The header is patched after
 * each second of frames and on checkpoint and close. Any failed write or header update goes
 * through fail, which prints one line and closes the file; after that, append, checkpoint, flush
 * and close do nothing until the next open.
 */
#include "platform/pcm/sim_wav.h"

#include "orvsys/lebytes.h"
#include "orvsys/wavformat.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace pcmsim {
namespace {

constexpr std::uint32_t kHeaderBytes = 44;
// RIFF sizes are 32-bit: the data stops growing before they would wrap.
constexpr std::uint64_t kMaxDataBytes = 0xFFFFFFFFull - kHeaderBytes;

// The RIFF size counts everything after its first 8 bytes. For example, 2 channels at 48000 Hz
// with 400 data bytes give a RIFF size of 436, a block align of 4 and a byte rate of 192000.
std::array<unsigned char, kHeaderBytes> header(unsigned channels, unsigned rate, std::uint64_t dataBytes) {
    std::array<unsigned char, kHeaderBytes> out{};
    const auto riff = orv::encodeRiff(static_cast<u32>(dataBytes + kHeaderBytes - 8));
    const u16 align = static_cast<u16>(channels * 2);
    const auto fmt = orv::encodeFmt({orv::kWavFormatPcm, static_cast<u16>(channels), rate, rate * align, align, 16});
    std::memcpy(out.data(), riff.data(), riff.size());
    std::memcpy(out.data() + riff.size(), fmt.data(), fmt.size());
    orv::encodeChunkHeader(out.data() + riff.size() + fmt.size(),
                           {orv::fourccLE("data"), static_cast<u32>(dataBytes)});
    return out;
}

} // namespace

int WavTap::open(const std::string &path, std::vector<int> pick, unsigned rate) {
    close();
    // O_NOFOLLOW refuses a final path part that is a symbolic link, and O_TRUNC drops any earlier
    // audio.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return -errno;
    file_ = fdopen(fd, "wb");
    if (file_ == nullptr) {
        const int err = errno;
        ::close(fd);
        return -err;
    }
    path_ = path;
    pick_ = std::move(pick);
    rate_ = rate;
    frames_ = 0;
    sinceHeader_ = 0;
    const auto head = header(static_cast<unsigned>(pick_.size()), rate_, 0);
    if (std::fwrite(head.data(), 1, head.size(), file_) != head.size()) {
        // fwrite need not set errno, so EIO is used when errno is zero.
        const int err = errno != 0 ? errno : EIO;
        std::fclose(file_);
        file_ = nullptr;
        return -err;
    }
    return 0;
}

void WavTap::fail(const char *what) {
    std::fprintf(stderr, "sim: %s: %s failed: %s\n", path_.c_str(), what, std::strerror(errno));
    std::fclose(file_);
    file_ = nullptr;
}

void WavTap::append(const std::int16_t *samples, unsigned deviceChannels, std::size_t frames) {
    if (file_ == nullptr) return;
    const std::size_t frameBytes = pick_.size() * 2;
    // Stops before the 32-bit sizes would wrap. For stereo (4 bytes a frame) this allows about
    // 1,073,741,812 frames, roughly 6.2 hours at 48000 Hz.
    if ((frames_ + frames) * frameBytes > kMaxDataBytes) {
        errno = EFBIG;
        fail("write");
        return;
    }
    // bytes_ is reused across calls, so it reallocates only when a call needs more than before.
    bytes_.resize(frames * frameBytes);
    unsigned char *p = bytes_.data();
    for (std::size_t f = 0; f < frames; ++f) {
        for (const int c : pick_) {
            // A pick of -1, or a channel the device lacks, writes silence.
            const bool present = c >= 0 && static_cast<unsigned>(c) < deviceChannels;
            const std::int16_t v = present ? samples[f * deviceChannels + static_cast<unsigned>(c)] : 0;
            orv::putLE16(p, static_cast<u16>(v));
            p += 2;
        }
    }
    if (std::fwrite(bytes_.data(), 1, bytes_.size(), file_) != bytes_.size()) {
        fail("write");
        return;
    }
    frames_ += frames;
    sinceHeader_ += frames;
    if (sinceHeader_ >= rate_) {
        sinceHeader_ = 0;
        patchHeader();
    }
}

void WavTap::patchHeader() {
    const auto head = header(static_cast<unsigned>(pick_.size()), rate_, frames_ * pick_.size() * 2);
    // Buffered data is flushed before the header is rewritten, and the file position goes back to
    // the end so that the next append continues there; if any step fails, the tap closes.
    if (std::fflush(file_) != 0 || std::fseek(file_, 0, SEEK_SET) != 0 ||
        std::fwrite(head.data(), 1, head.size(), file_) != head.size() || std::fseek(file_, 0, SEEK_END) != 0 ||
        std::fflush(file_) != 0)
        fail("header update");
}

void WavTap::checkpoint() {
    if (file_ != nullptr) patchHeader();
}

void WavTap::flush() {
    if (file_ != nullptr && std::fflush(file_) != 0) fail("write");
}

void WavTap::close() {
    if (file_ == nullptr) return;
    patchHeader();
    // patchHeader may already have closed the file through fail, hence the check again.
    if (file_ != nullptr && std::fclose(file_) != 0)
        std::fprintf(stderr, "sim: %s: close failed: %s\n", path_.c_str(), std::strerror(errno));
    file_ = nullptr;
}

} // namespace pcmsim
