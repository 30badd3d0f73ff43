// The simulated microphone: an audio file decoded at 44100 Hz into the capture device's first
// two channels, then silence.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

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

  private:
    decoder_struct *decoder_ = nullptr;
    bool ended_ = false;
};

} // namespace pcmsim
