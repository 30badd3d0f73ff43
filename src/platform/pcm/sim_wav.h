// A WAV tap of the simulated card: 16-bit samples of chosen device channels, written as they
// are played, with a header whose sizes are patched every second of audio and at each
// checkpoint, so that a file read while the card runs is at most a second short. Only the
// card's own thread uses a tap.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace pcmsim {

class WavTap {
  public:
    WavTap() = default;
    WavTap(const WavTap &) = delete;
    WavTap &operator=(const WavTap &) = delete;
    ~WavTap() { close(); }

    // Needs: pick not empty, each entry a device channel (or -1 for silence); rate > 0.
    // Returns: 0 with path created (truncated, never through a link) and its header written,
    // or a negative errno.
    int open(const std::string &path, std::vector<int> pick, unsigned rate);
    // Appends frames of the device's interleaved samples (deviceChannels a frame), taking the
    // picked channels. A failed write prints one line on standard error and stops the tap.
    void append(const std::int16_t *samples, unsigned deviceChannels, std::size_t frames);
    // Patches the header and flushes; the tap stays open for more. Nothing when closed.
    void checkpoint();
    // Hands what was appended to the file; nothing when closed.
    void flush();
    // Patches the header and closes; nothing when closed.
    void close();

    bool is_open() const { return file_ != nullptr; }
    std::uint64_t frames() const { return frames_; }

  private:
    void patchHeader();
    void fail(const char *what);

    FILE *file_ = nullptr;
    std::string path_;
    std::vector<int> pick_;
    unsigned rate_ = 0;
    std::uint64_t frames_ = 0;
    std::uint64_t sinceHeader_ = 0; // frames since the last patch
    std::vector<unsigned char> bytes_;
};

} // namespace pcmsim
