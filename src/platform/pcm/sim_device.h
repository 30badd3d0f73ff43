// One device of the simulated card (see pcm_sim.h for what it does and its options). Every
// call takes the card's lock, which serialises the devices of the process; a transfer that
// waits for the card's clock releases it while it sleeps. A device's record outlives its
// close: the card keeps it, and the next open of its name and stream takes it again with its
// buffers, its taps (which go on growing) and its microphone (which goes on where it was).
// Only a device's first open allocates (and its first set-up when it is larger than the room a
// device is made with) and creates its taps (through the card's thread, waiting for it); a
// reopen and everything after it are device calls that do neither.
#pragma once

#include "platform/pcm/pcm.h"
#include "platform/pcm/pcm_handle.h"
#include "platform/pcm/pcm_sim.h"
#include "platform/pcm/sim_options.h"
#include "platform/pcm/sim_thread.h"

#include <cstdint>
#include <vector>

namespace pcmsim {

struct KnownName;
class CardLock;

// What one open of a device holds; a reopen starts it afresh, as a newly opened device.
struct DeviceState {
    int mode_ = 0;
    int node_ = -1; // the device node's stand-in
    snd_pcm_state_t state_ = SND_PCM_STATE_OPEN;
    snd_pcm_state_t suspendedFrom_ = SND_PCM_STATE_OPEN;
    int group_ = 0; // 0: not linked

    // Installed set-up.
    snd_pcm_access_t access_ = SND_PCM_ACCESS_RW_NONINTERLEAVED;
    unsigned channels_ = 0;
    unsigned rate_ = 0;
    std::int64_t buffer_ = 0;
    std::int64_t period_ = 0;
    pcm_sim_sw sw_{};

    // Frame positions since the last prepare: the card's (hw_) and the program's (appl_).
    // Playback may run the card past the program (appl_ < hw_) below a finite stop threshold.
    std::int64_t hw_ = 0;
    std::int64_t appl_ = 0;
    std::int64_t startNs_ = 0; // card time of the last start or resume
    std::int64_t startHw_ = 0; // hw_ then
    std::uint64_t periodsRun_ = 0;
    bool xrunFired_ = false;
    bool suspendFired_ = false;
    unsigned eagainLeft_ = 0;
    bool warnedForever_ = false;
    bool tapsTake_ = false; // set up at the taps' rate: they take what plays

    // Measurements.
    std::uint64_t late_ = 0, underruns_ = 0, overruns_ = 0;
    std::int64_t largestLateNs_ = 0;
    std::uint64_t transfers_ = 0;
    std::int64_t firstTransferNs_ = 0, lastTransferNs_ = 0;
};

class Device : private DeviceState {
  public:
    // Needs: name begins "sim:". Returns: 0 with *out the open device, -EBUSY while the name's
    // busy= count lasts, -ENODEV for fail=open, -EINVAL (one line on standard error) for a
    // bad option list or microphone file (a bad tap fails the set-up).
    static int open(const char *name, snd_pcm_stream_t stream, int mode, Device **out);
    // Closes: the card runs up to now, the taps' headers are patched and the stats file is
    // written (both by the card's thread); the record stays with the card.
    void close();

    pcm_t *handle() { return &handle_; }

    Device(const Device &) = delete;
    Device &operator=(const Device &) = delete;

    int hw_any(pcm_sim_hw *hw);
    static int hw_set_resample(pcm_sim_hw *hw, unsigned val);
    static int hw_set_access(pcm_sim_hw *hw, snd_pcm_access_t access);
    static int hw_set_format(pcm_sim_hw *hw, snd_pcm_format_t format);
    static int hw_set_channels(pcm_sim_hw *hw, unsigned val);
    static int hw_set_rate_near(pcm_sim_hw *hw, unsigned *val, int *dir);
    static int hw_set_buffer_near(pcm_sim_hw *hw, snd_pcm_uframes_t *val);
    static int hw_get_buffer(const pcm_sim_hw *hw, snd_pcm_uframes_t *val);
    static int hw_set_period_near(pcm_sim_hw *hw, snd_pcm_uframes_t *val, int *dir);
    static int hw_get_period(const pcm_sim_hw *hw, snd_pcm_uframes_t *val, int *dir);
    int hw_apply(const pcm_sim_hw *hw);

    int sw_current(pcm_sim_sw *sw);
    int sw_apply(const pcm_sim_sw *sw);

    int prepare();
    int start();
    int drop();
    int resume();
    snd_pcm_state_t state();
    int link(Device *other);
    int unlink();

    snd_pcm_sframes_t readn(void **bufs, snd_pcm_uframes_t size);
    snd_pcm_sframes_t writen(void **bufs, snd_pcm_uframes_t size);
    snd_pcm_sframes_t avail_update();

    int dump(FILE *out);
    void stats(pcm_sim_stats *out);

  private:
    Device(const KnownName *known, snd_pcm_stream_t stream);
    // Takes a closed device for name and stream, made now when the card has none. Returns 0 or
    // -EINVAL (a microphone file that cannot be decoded). Under the card's lock.
    static int take(const KnownName *known, snd_pcm_stream_t stream, Device **out);
    void reopen(int mode);
    const std::string &name() const;
    const Options &options() const;

    // All of these run under the card's lock.
    std::int64_t now() const;
    std::int64_t framesToNs(std::int64_t frames) const;
    std::int64_t nsToFrames(std::int64_t ns) const;
    std::int64_t nextPeriodDeadline() const;
    void advance();
    void runPeriod();
    void runPlaybackPeriod();
    void runCapturePeriod();
    void enterState(snd_pcm_state_t state); // the whole link group
    // Runs each(device) for every open member of the link group (this one alone when
    // unlinked) until one returns non-zero; returns that, or 0.
    template <typename Each>
    int forGroup(Each each);
    void leaveGroup();
    int startLocked();
    void record(std::int64_t boundary);
    void waitUntil(CardLock &lock, std::int64_t deadline);
    snd_pcm_sframes_t transfer(void **bufs, snd_pcm_uframes_t size, snd_pcm_stream_t direction);
    std::int64_t putFrames(void **bufs, snd_pcm_uframes_t from, snd_pcm_uframes_t size);  // playback
    std::int64_t takeFrames(void **bufs, snd_pcm_uframes_t from, snd_pcm_uframes_t size); // capture
    bool checkTransfer(snd_pcm_sframes_t *err) const;
    snd_pcm_sframes_t endTransfer(snd_pcm_uframes_t done, snd_pcm_sframes_t err);
    snd_pcm_sframes_t cannotWait(snd_pcm_uframes_t done);
    pcm_sim_stats measured() const;

    const KnownName *known_;
    const snd_pcm_stream_t stream_;
    pcm_t handle_{nullptr, this};
    bool open_ = false;
    std::vector<std::int16_t> ring_;      // buffer_ frames, interleaved
    std::vector<std::int16_t> periodBuf_; // one period, interleaved
    // The taps are made at the first set-up, at its rate.
    bool tapsMade_ = false;
    unsigned tapRate_ = 0;
    DeviceFiles files_;
};

} // namespace pcmsim
