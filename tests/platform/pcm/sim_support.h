// Helpers of the simulated card's tests: a device closed with its test, set up the way the
// engine sets its devices up.
#pragma once

#include "platform/pcm/pcm.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

namespace pcmtest {

// An open device, closed when the test is done with it.
class Pcm {
  public:
    Pcm() = default;
    Pcm(const Pcm &) = delete;
    Pcm &operator=(const Pcm &) = delete;
    ~Pcm() { pcm_close(h); }
    int open(const char *name, snd_pcm_stream_t stream, int mode = 0) { return pcm_open(&h, name, stream, mode); }
    pcm_t *h = nullptr;
};

struct DeviceSetup {
    unsigned channels = 2;
    unsigned rate = 44100;
    snd_pcm_uframes_t buffer = 512;
    snd_pcm_uframes_t period = 256;
    snd_pcm_uframes_t stop = 0; // the stop threshold; 0: the boundary ("never"), as the engine sets it
};

// Sets up h as s asks, non-interleaved 16-bit, never starting by itself. Returns the first error, or 0.
inline int setUp(pcm_t *h, const DeviceSetup &s) {
    pcm_hw_params_t hw{};
    pcm_sw_params_t sw{};
    int err = pcm_hw_params_any(h, &hw);
    if (err >= 0) err = pcm_hw_params_set_access(h, &hw, SND_PCM_ACCESS_RW_NONINTERLEAVED);
    if (err >= 0) err = pcm_hw_params_set_format(h, &hw, SND_PCM_FORMAT_S16_LE);
    if (err >= 0) err = pcm_hw_params_set_channels(h, &hw, s.channels);
    unsigned rate = s.rate;
    if (err >= 0) err = pcm_hw_params_set_rate_near(h, &hw, &rate, nullptr);
    snd_pcm_uframes_t buffer = s.buffer, period = s.period;
    if (err >= 0) err = pcm_hw_params_set_buffer_size_near(h, &hw, &buffer);
    int dir = 0;
    if (err >= 0) err = pcm_hw_params_set_period_size_near(h, &hw, &period, &dir);
    if (err >= 0) err = pcm_hw_params(h, &hw);
    if (err >= 0) err = pcm_sw_params_current(h, &sw);
    snd_pcm_uframes_t boundary = 0;
    if (err >= 0) err = pcm_sw_params_get_boundary(h, &sw, &boundary);
    // The start threshold is "never" throughout: the tests start their devices themselves.
    if (err >= 0) err = pcm_sw_params_set_start_threshold(h, &sw, boundary);
    if (err >= 0) err = pcm_sw_params_set_stop_threshold(h, &sw, s.stop != 0 ? s.stop : boundary);
    if (err >= 0) err = pcm_sw_params_set_avail_min(h, &sw, period);
    if (err >= 0) err = pcm_sw_params(h, &sw);
    return err;
}

// Channel buffers for non-interleaved transfers of up to frames frames.
class Channels {
  public:
    Channels(unsigned channels, std::size_t frames) : data_(channels, std::vector<std::int16_t>(frames)) {
        for (auto &c : data_) ptrs_.push_back(c.data());
    }
    void **bufs() { return ptrs_.data(); }
    std::vector<std::int16_t> &operator[](std::size_t c) { return data_[c]; }

  private:
    std::vector<std::vector<std::int16_t>> data_;
    std::vector<void *> ptrs_;
};

} // namespace pcmtest
