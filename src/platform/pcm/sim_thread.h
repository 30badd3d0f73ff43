// The simulated card's own thread. It does the card's file work, so that a device call does
// none of it on its caller's thread (the engine's audio thread among them): it creates and
// writes the taps (every period a device plays; their headers every second of audio and at
// each close), writes the stats files, decodes the microphones ahead of their devices and
// prints the card's lines. The devices hand their work over through a lock-free ring and wake
// the thread with sem_post; the thread never takes the card's lock.
#pragma once

#include "platform/pcm/pcm_sim.h"
#include "platform/pcm/sim_mic.h"
#include "platform/pcm/sim_options.h"
#include "platform/pcm/sim_ring.h"
#include "platform/pcm/sim_wav.h"

#include <semaphore.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace pcmsim {

// One device's files. The device fills in name and options when it is made; from then on only
// the card's thread touches the taps and the microphone (the device takes from the feed).
struct DeviceFiles {
    const std::string *name = nullptr;
    const Options *options = nullptr;
    WavTap out4, main, hp;
    MicSource mic;
    MicFeed feed;
    std::atomic<int> tapsMade{0}; // kAsked while the thread makes them, then 0 or a negative errno
    static constexpr int kAsked = 1;
};

class CardThread {
  public:
    CardThread(); // starts the thread
    CardThread(const CardThread &) = delete;
    CardThread &operator=(const CardThread &) = delete;

    // The hand-overs. Each runs under the card's lock (so one at a time), neither allocates nor
    // opens nor prints, and returns at once while the ring has room; a thread that has fallen
    // behind by a whole ring (an unpaced card outrunning the drive) is waited for, as a device
    // call waits on its device.

    // A period the device played (interleaved, channels a frame), for its taps.
    void period(DeviceFiles *files, const std::int16_t *samples, unsigned channels, std::size_t frames);
    // The device closes: its taps' headers are patched and their data flushed; they stay open
    // for what it plays after its next open.
    void checkpoint(DeviceFiles *files);
    // The device closes: its stats= file is written with these stats.
    void stats(DeviceFiles *files, const pcm_sim_stats &stats);
    // A line for standard error, formatted here (at most 511 characters are kept).
    void line(const char *format, ...) __attribute__((format(printf, 2, 3)));
    // The device's first set-up: its taps are created (truncated) for rate and channels.
    // Waits for the answer: 0, or -EINVAL after the thread printed which file failed.
    int makeTaps(DeviceFiles *files, unsigned rate, unsigned channels);
    // The device's microphone, open: the thread decodes it ahead into its feed from now on.
    void feed(DeviceFiles *files);
    // Takes the next frames of the device's microphone (channels a frame), waiting for the
    // thread while it has not decoded them yet; silence once the file has ended.
    void takeMic(DeviceFiles *files, std::int16_t *samples, unsigned channels, std::size_t frames);

    // For a normal thread, without the card's lock: returns once everything handed over before
    // the call is done and flushed to its files.
    void sync();

  private:
    enum Kind : std::uint32_t { kPeriod = 1, kCheckpoint, kStats, kLine, kMakeTaps, kFeed };

    static void *run(void *self);
    void drain();
    void handle(std::uint32_t kind, const void *payload);
    void refillMics();
    void flushTaps();
    void wake();
    template <typename Ready>
    void waitFor(Ready ready);
    void *reserve(std::size_t bytes);
    void commit(Kind kind);

    RecordRing ring_;
    sem_t wake_{};
    std::atomic<std::uint64_t> handed_{0}; // records committed (by the devices, under the card's lock)
    std::atomic<std::uint64_t> done_{0};   // records done and flushed (by the thread)
    // The thread's own.
    std::uint64_t handled_ = 0;
    std::vector<DeviceFiles *> mics_;
    std::vector<WavTap *> unflushed_;
};

} // namespace pcmsim
