// The simulated microphone: an audio file decoded at 44100 Hz into the capture device's first
// two channels, then silence. The card's own thread decodes it ahead into a feed, from which
// the device takes its periods: no file is read on the caller's thread.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct decoder_struct;

namespace pcmsim {

class MicSource {
  public:
    MicSource() = default;
    MicSource(const MicSource &) = delete;
    MicSource &operator=(const MicSource &) = delete;
    ~MicSource();

    // Returns: 0 with file open for decoding, or -EINVAL (after one line on standard error)
    // when it cannot be opened as audio.
    int open(const std::string &file);
    // Fills frames of interleaved samples (channels a frame): channels 0 and 1 from the file
    // (while it lasts), every other sample 0. Without an open file, silence.
    void fill(std::int16_t *samples, unsigned channels, std::size_t frames);
    // Whether the file has ended (or none is open): every fill from now on is silence.
    bool ended() const { return decoder_ == nullptr || ended_; }

  private:
    decoder_struct *decoder_ = nullptr;
    bool ended_ = false;
};

// Decoded stereo frames on their way from the card's thread (the one producer) to the capture
// device (the one consumer, under the card's lock), lock-free.
class MicFeed {
  public:
    static constexpr std::size_t kFrames = 16384; // a power of two

    MicFeed() : frames_(kFrames * 2) {}
    MicFeed(const MicFeed &) = delete;
    MicFeed &operator=(const MicFeed &) = delete;

    // Producer: the frames there is room for now, and the frames to add (at most that room).
    std::size_t room() const;
    void put(const std::int16_t *stereo, std::size_t frames);
    // Producer: the file has ended; what was put before still comes out.
    void end() { ended_.store(true, std::memory_order_release); }

    // Consumer: moves up to frames frames into samples (channels a frame; channels 0 and 1
    // from the feed, the others 0). Returns the frames moved.
    std::size_t take(std::int16_t *samples, unsigned channels, std::size_t frames);
    // Consumer: nothing more will come once the feed is empty.
    bool ended() const { return ended_.load(std::memory_order_acquire); }

  private:
    std::vector<std::int16_t> frames_;
    std::atomic<std::uint64_t> head_{0}; // frames ever put
    std::atomic<std::uint64_t> tail_{0}; // frames ever taken
    std::atomic<bool> ended_{false};
};

} // namespace pcmsim
